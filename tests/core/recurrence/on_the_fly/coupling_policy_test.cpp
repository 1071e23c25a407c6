// The coupling-order policy: minimal coupling-order sets, the order and interning of global
// topology keys, the hierarchy-weighted degree and the resolution of the limits.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/coupling_policy.hpp"
#include "support/outcome.hpp"

namespace trindle::coupling_policy_test {

using Orders = std::vector<std::vector<std::uint32_t>>;
using Limits = std::vector<std::optional<std::uint32_t>>;

// Inserts the vectors one at a time, in the order given, so the result is what repeated insertion
// leaves and not always the whole list. For {2, 0}, {0, 1}, {1, 3} the set holds only (0, 1) and
// (2, 0), because (0, 1) is no larger than (1, 3) in either entry.
MinimalCouplingOrderSet set_of(const Orders& vectors) {
  MinimalCouplingOrderSet set;
  for (const std::vector<std::uint32_t>& v : vectors) insert_minimal_coupling_order(set, v);
  return set;
}

// Copying into plain vectors makes the checks compare whole sequences, so a wrong order of members
// fails as well as a wrong member.
Orders members(const MinimalCouplingOrderSet& set) { return {set.members().begin(), set.members().end()}; }

TEST(CouplingPolicy, MinimalSetsKeepOnlyUndominatedVectorsInOrder) {
  struct Case {
    Orders start;
    std::vector<std::uint32_t> inserted;
    Orders expected;
  };
  // The first column is itself built by insertion, so its vectors must not dominate one another or
  // the case would start from a smaller set. One insertion can evict several members: (0, 0)
  // replaces both (0, 1) and (1, 0). An equal vector is not stored twice.
  const Case cases[] = {
      {{{0, 1}}, {0, 1}, {{0, 1}}},
      {{{0, 1}}, {1, 0}, {{0, 1}, {1, 0}}},
      {{{0, 1}, {1, 0}}, {0, 0}, {{0, 0}}},
      {{{0, 1}, {1, 0}}, {1, 1}, {{0, 1}, {1, 0}}},
      {{{1, 3}, {3, 1}}, {2, 2}, {{1, 3}, {2, 2}, {3, 1}}},
      {{{1, 3}, {3, 1}}, {1, 1}, {{1, 1}}},
      // Vectors of different lengths never dominate each other; the shorter prefix sorts first.
      {{{1, 1}}, {1}, {{1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    MinimalCouplingOrderSet set = set_of(c.start);
    insert_minimal_coupling_order(set, c.inserted);
    EXPECT_EQ(members(set), c.expected) << ::testing::PrintToString(c.inserted);
  }
}

// Every field but the flavour flow and the open endpoint is fixed, so two keys from here can
// differ in those two alone, and a comparison between them tests just that field.
GlobalTopologyKey key_with(std::vector<std::uint32_t> flavour_flow, std::optional<std::uint32_t> open_endpoint) {
  return {{0},
          1,
          -1,
          std::move(flavour_flow),
          0,
          LCColorState(7, {{0, 1}}, {LCColorComponent({0}, LCColorComponentKind::AdjointSegment)}),
          {{}, open_endpoint}};
}

TEST(CouplingPolicy, KeysOrderAnAbsentOpenEndpointFirstAndFlavoursAsSignedCodes) {
  // An absent endpoint sorts before the smallest present one, 0, so absence must not be treated as
  // equal to zero.
  EXPECT_LT(key_with({21}, std::nullopt), key_with({21}, 0));
  // Compared as unsigned numbers, 4294967294 would come after 2; this line fails if the signed
  // reading is lost.
  EXPECT_LT(key_with({0xFFFFFFFEu}, std::nullopt), key_with({2}, std::nullopt));  // -2 before 2
  GlobalTopologyKey reversed = key_with({21}, std::nullopt);
  // Only the second number of the port pair changes, from 1 to 0; the rest of the colour state
  // repeats what key_with builds.
  reversed.color_state = LCColorState(7, {{0, 0}}, {LCColorComponent({0}, LCColorComponentKind::AdjointSegment)});
  EXPECT_LT(reversed, key_with({21}, std::nullopt));  // the port's end decides
}

TEST(CouplingPolicy, ClassTableInternsKeysAndMergesTheirCouplingOrders) {
  // Classes are numbered by first appearance, not by key order: the key without an endpoint sorts
  // first but is met second, so it gets index 1. In class 0, (0, 1) joins (2, 0), and (3, 3) is
  // then dropped because both entries exceed those of (0, 1).
  GlobalTopologyTable table;
  build_global_coupling_orders(table, key_with({21}, 0), {2, 0});
  build_global_coupling_orders(table, key_with({21}, std::nullopt), {1, 1});
  build_global_coupling_orders(table, key_with({21}, 0), {0, 1});
  build_global_coupling_orders(table, key_with({21}, 0), {3, 3});
  // This has to stop the test on failure, since the lines below index into classes.
  ASSERT_EQ(table.classes.size(), 2u);
  EXPECT_EQ(table.classes[0].key, key_with({21}, 0));
  EXPECT_EQ(members(table.classes[0].coupling_orders), (Orders{{0, 1}, {2, 0}}));
  EXPECT_EQ(members(table.classes[1].coupling_orders), (Orders{{1, 1}}));
  EXPECT_EQ(table.index.at(key_with({21}, std::nullopt)), 1u);
}

// Each limit is the maximum of its own entry over the vectors of least degree. Here 2 comes from
// (2, 0) and 1 from (0, 1), giving (2, 1), although no single vector has those orders. The
// explicit limits matter only when the set is empty.
TEST(CouplingPolicy, MinimalLimitsAreTheLargestOrdersOfTheLeastDegree) {
  // (2, 0) and (0, 1) both have degree 2 under weights (1, 2); (1, 3) has 7.
  EXPECT_EQ(resolve_minimal_coupling_limits(set_of({{2, 0}, {0, 1}, {1, 3}}), std::vector<std::uint32_t>{1, 2},
                                            Limits{std::nullopt, 5}),
            (Limits{2, 1}));
  // A least degree of zero is still a result: the limits become 0 and 0, and the explicit 3 and 4
  // do not act as a floor.
  EXPECT_EQ(resolve_minimal_coupling_limits(set_of({{0, 0}}), std::vector<std::uint32_t>{1, 2}, Limits{3, 4}),
            (Limits{0, 0}));
  // No complete amplitude: the explicit limits, absent ones included.
  EXPECT_EQ(resolve_minimal_coupling_limits({}, std::vector<std::uint32_t>{1, 2}, Limits{std::nullopt, 4}),
            (Limits{std::nullopt, 4}));
}

TEST(CouplingPolicy, DegreeRefusesOtherDimensionsAndOverflow) {
  // The vector has three orders against two weights, so no degree can be formed, and the mismatch
  // is reported as an integrity error.
  EXPECT_EQ(test::outcome_of([] {
              resolve_minimal_coupling_limits(set_of({{1, 1, 1}}), std::vector<std::uint32_t>{1, 2}, Limits{1, 1});
            }),
            test::integrity("on-the-fly recurrence: global coupling order and hierarchy dimensions disagree"));
  // The largest single product, 2^64 - 2^33 + 1, still fits in 64 bits. The expected value widens
  // one factor first, as a 32-bit multiplication would wrap.
  EXPECT_EQ(hierarchy_weighted_coupling_degree(std::vector<std::uint32_t>{UINT32_MAX},
                                               std::vector<std::uint32_t>{UINT32_MAX}),
            std::uint64_t{UINT32_MAX} * UINT32_MAX);
  // Each product fits on its own, but their sum is 2^65 - 2^34 + 2, so it is the addition that
  // must be checked and refused instead of wrapping.
  EXPECT_EQ(test::outcome_of([] {
              hierarchy_weighted_coupling_degree(std::vector<std::uint32_t>{UINT32_MAX, UINT32_MAX},
                                                 std::vector<std::uint32_t>{UINT32_MAX, UINT32_MAX});
            }),
            test::invalid_argument("on-the-fly recurrence: hierarchy-weighted coupling degree exceeds u64"));
}

}  // namespace trindle::coupling_policy_test
