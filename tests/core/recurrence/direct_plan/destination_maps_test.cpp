/*
 * Checks the map from each destination to the position of the row that writes it, and the
 * permutation derived from two such maps. A repeated destination gives no map, and unequal
 * destination sets give no permutation.
 */
#include "recurrence/direct_plan/destination_maps.hpp"

#include <gtest/gtest.h>

namespace trindle {
namespace {

std::vector<DirectContributionRow> rows_writing(std::initializer_list<std::uint32_t> destinations) {
  std::vector<DirectContributionRow> rows;
  for (const std::uint32_t d : destinations) rows.push_back({0, 1, 0, 1, d, 0, 0, 0});
  return rows;
}

TEST(DirectDestinationMaps, DistinctDestinationsMapToPositionsAndEqualSetsPermute) {
  EXPECT_FALSE(distinct_destination_map(rows_writing({4, 9, 4})));
  const auto a = distinct_destination_map(rows_writing({30, 10, 20}));
  const auto b = distinct_destination_map(rows_writing({10, 20, 30}));
  const auto c = distinct_destination_map(rows_writing({10, 20, 31}));
  const auto d = distinct_destination_map(rows_writing({10, 20}));
  ASSERT_TRUE(a && b && c && d);
  // Entries are ordered by destination, not by row: 10 is written by row 1, 20 by row 2 and 30 by
  // row 0.
  EXPECT_EQ(*a, (DirectDestinationMap{{10, 1}, {20, 2}, {30, 0}}));
  // Position 0 of a writes 30, which position 2 of b writes.
  EXPECT_EQ(destination_permutation(*a, *b), (std::vector<std::uint32_t>{2, 0, 1}));
  // Sets of equal size still fail when one member differs, here 30 against 31.
  EXPECT_FALSE(destination_permutation(*a, *c));
  EXPECT_FALSE(destination_permutation(*a, *d));
}

}  // namespace
}  // namespace trindle
