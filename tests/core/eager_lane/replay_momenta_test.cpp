#include "engine/eager/lane/replay_momenta.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Leg l of point p is (p, l, 0.5, -1), so a replayed leg names where it came from.
FourMomentum replay_rows_leg(std::uint64_t p, std::uint64_t l) {
  return {static_cast<double>(p), static_cast<double>(l), 0.5, -1.0};
}

std::vector<PointLegs> replay_rows_points(std::uint64_t points, std::uint64_t legs) {
  std::vector<PointLegs> out(points);
  for (std::uint64_t p = 0; p < points; ++p) {
    for (std::uint64_t l = 0; l < legs; ++l) out[p].push_back(replay_rows_leg(p, l));
  }
  return out;
}

std::vector<double> replay_rows_flat(std::span<const PointLegs> rows) {
  std::vector<double> values;
  for (const PointLegs& row : rows) {
    for (const FourMomentum& leg : row) values.insert(values.end(), leg.begin(), leg.end());
  }
  return values;
}

// Point p with its legs taken from `sources`: leg l of the row is leg sources[l] of the point.
PointLegs replay_rows_expected(std::uint64_t p, const std::vector<std::uint64_t>& sources) {
  PointLegs row;
  for (const std::uint64_t s : sources) row.push_back(replay_rows_leg(p, s));
  return row;
}

// Both builders over the same three-leg points: a contiguous view of them, and the leg lists.
struct ReplayRowsBatch {
  static constexpr std::uint64_t kLegs = 3;

  explicit ReplayRowsBatch(std::uint64_t points)
      : points(replay_rows_points(points, kLegs)), values(replay_rows_flat(this->points)) {}

  // A view has points: only for a batch that has some.
  ValidatedMomentumView view() const {
    return MomentumBatch::validated_view(values, points.size(), kLegs, std::nullopt);
  }

  // The rows of the contiguous builder, and the rows of the leg-list builder as flat values.
  std::vector<double> momenta(std::span<const std::uint64_t> ids, std::span<const LcLabelPermutation> table) {
    std::vector<double> out;
    build_permuted_replay_momenta(out, view(), kLegs, ids, table);
    return out;
  }
  std::vector<double> leg_lists(std::span<const std::uint64_t> ids, std::span<const LcLabelPermutation> table) {
    std::vector<PointLegs> rows;
    std::vector<std::uint8_t> marks;
    const std::uint64_t count = build_permuted_replay_leg_lists(rows, marks, points, points.size(), kLegs, ids, table);
    EXPECT_EQ(count, rows.size());
    EXPECT_EQ(marks.size(), kLegs);
    return replay_rows_flat(rows);
  }

  std::vector<PointLegs> points;
  std::vector<double> values;
};

TEST(EagerReplayRows, RelabelEveryPointFromTheUnpermutedPoint) {
  const struct {
    LcLabelPermutation permutation;
    std::vector<std::uint64_t> sources;  // leg l of a row is leg sources[l] of its point
  } cases[] = {
      {{}, {0, 1, 2}},                        // the identity
      {{{0, 1}, {1, 0}}, {1, 0, 2}},          // a swap
      {{{0, 1}, {1, 2}, {2, 0}}, {1, 2, 0}},  // no pair reads what an earlier one wrote
      {{{0, 2}, {1, 2}}, {2, 2, 2}},          // one physical leg feeds two labels
      {{{2, 0}}, {0, 1, 0}},                  // the last leg is in range
  };
  ReplayRowsBatch batch(2);
  const std::uint64_t ids[] = {0};
  for (const auto& c : cases) {
    const std::vector<LcLabelPermutation> table = {c.permutation};
    const PointLegs expected[] = {replay_rows_expected(0, c.sources), replay_rows_expected(1, c.sources)};
    EXPECT_EQ(batch.momenta(ids, table), replay_rows_flat(expected)) << ::testing::PrintToString(c.permutation);
    EXPECT_EQ(batch.leg_lists(ids, table), replay_rows_flat(expected)) << ::testing::PrintToString(c.permutation);
  }
}

TEST(EagerReplayRows, AreMappingMajorInTheOrderOfTheIds) {
  const std::vector<LcLabelPermutation> table = {{{0, 2}}, {}, {{1, 2}}, {{0, 1}, {1, 0}}};
  const std::uint64_t ids[] = {3, 1};
  ReplayRowsBatch batch(2);
  const PointLegs expected[] = {replay_rows_expected(0, {1, 0, 2}), replay_rows_expected(1, {1, 0, 2}),
                                replay_rows_expected(0, {0, 1, 2}), replay_rows_expected(1, {0, 1, 2})};
  EXPECT_EQ(batch.momenta(ids, table), replay_rows_flat(expected));
  EXPECT_EQ(batch.leg_lists(ids, table), replay_rows_flat(expected));
  EXPECT_TRUE(batch.momenta({}, table).empty());
  EXPECT_TRUE(batch.leg_lists({}, table).empty());
}

TEST(EagerReplayRows, CheckEachMappingBeforeItsRows) {
  const std::vector<LcLabelPermutation> table = {
      {{0, 1}},
      {{2, 0}, {2, 1}},  // a repeated representative label
      {{0, 3}},          // a sector label past the last leg
      {{0, 1}, {0, 3}},  // a pair out of range is refused as such, before its repetition
  };
  const test::Outcome duplicate =
      test::invalid_argument("LC topology replay label permutation contains a duplicate representative label");
  const test::Outcome out_of_range =
      test::invalid_argument("LC topology replay label permutation references an out-of-range external leg");
  const test::Outcome unknown = test::integrity("LC topology replay references an unknown mapping");
  const struct {
    std::vector<std::uint64_t> ids;
    test::Outcome expected;
  } cases[] = {
      {{1}, duplicate},
      {{2}, out_of_range},
      {{3}, out_of_range},
      {{4}, unknown},
      {{0, 4, 1}, unknown},  // ids are looked up one mapping at a time, in order
      {{0, 1, 4}, duplicate},
  };
  for (const std::uint64_t points : {std::uint64_t{2}, std::uint64_t{0}}) {  // without points the mappings are still checked
    ReplayRowsBatch batch(points);
    for (const auto& c : cases) {
      EXPECT_EQ(test::outcome_of([&] { batch.leg_lists(c.ids, table); }), c.expected)
          << points << " points, ids " << ::testing::PrintToString(c.ids);
      if (points == 0) continue;  // a view always has points
      EXPECT_EQ(test::outcome_of([&] { batch.momenta(c.ids, table); }), c.expected)
          << "ids " << ::testing::PrintToString(c.ids);
    }
  }
  // A view of no points and no legs: the lookup and the checks still run.
  std::vector<double> out;
  const ValidatedMomentumView empty{};
  const std::uint64_t first[] = {0}, second[] = {1};
  const std::vector<LcLabelPermutation> identity_then_pair = {{}, {{0, 0}}};
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_momenta(out, empty, 0, first, identity_then_pair); }), test::ok());
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_momenta(out, empty, 0, second, identity_then_pair); }),
            out_of_range);
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_momenta(out, empty, 0, second, {}); }), unknown);
}

TEST(EagerReplayMomenta, ReadLegsAsTheViewGivesThem) {
  // Through an input crossing that negates leg 1: wherever leg 1's momentum lands it is negated.
  const std::vector<PointLegs> points = replay_rows_points(2, 3);
  const std::vector<double> values = replay_rows_flat(points);
  const std::vector<InputCrossingEntry> crossing = {{0, 0, 1.0}, {1, 1, -1.0}, {2, 2, 1.0}};
  const ValidatedMomentumView crossed =
      MomentumBatch::validated_view(values, 2, 3, std::span<const InputCrossingEntry>(crossing));
  const std::vector<LcLabelPermutation> table = {{{0, 1}, {2, 0}}};
  const std::uint64_t ids[] = {0};
  std::vector<double> out;
  build_permuted_replay_momenta(out, crossed, 3, ids, table);
  std::vector<double> expected;
  for (const double p : {0.0, 1.0}) expected.insert(expected.end(), {-p, -1, -0.5, 1, -p, -1, -0.5, 1, p, 0, 0.5, -1});
  EXPECT_EQ(out, expected);

  // A per-point view whose second entry lost a leg after the view was made.
  std::vector<PointLegs> shortened = points;
  const ValidatedMomentumView per_point = check_point_leg_count(shortened, 3);
  shortened[1].pop_back();
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_momenta(out, per_point, 3, ids, table); }),
            test::integrity("validated momentum view is missing an external leg during topology replay"));
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_momenta(out, crossed, 4, ids, table); }),
            test::invalid_argument("LC topology replay input has 3 external legs, expected 4"));
}

TEST(EagerReplayRows, ReuseTheLaneBuffers) {
  ReplayRowsBatch batch(3);
  const ValidatedMomentumView view = batch.view();
  const std::vector<LcLabelPermutation> table = {{{0, 1}, {1, 0}}, {}};
  const std::uint64_t ids[] = {0, 1};
  std::vector<double> momenta(1000, 7.0);  // longer than needed: shortened
  build_permuted_replay_momenta(momenta, view, 3, ids, table);
  ASSERT_EQ(momenta.size(), 2u * 3u * 3u * 4u);
  const std::vector<double> first = momenta;
  EXPECT_EQ(test::heap_peak_of([&] { build_permuted_replay_momenta(momenta, view, 3, ids, table); }), 0u);
  EXPECT_EQ(momenta, first);

  std::vector<PointLegs> rows;
  std::vector<std::uint8_t> marks;
  EXPECT_EQ(build_permuted_replay_leg_lists(rows, marks, batch.points, 3, 3, ids, table), 6u);
  EXPECT_EQ(test::heap_peak_of([&] { build_permuted_replay_leg_lists(rows, marks, batch.points, 3, 3, ids, table); }), 0u);
  EXPECT_EQ(replay_rows_flat(rows), first);
  // Only the first `point_count` lists are points.
  EXPECT_EQ(build_permuted_replay_leg_lists(rows, marks, batch.points, 1, 3, ids, table), 2u);
  EXPECT_EQ(rows, (std::vector<PointLegs>{replay_rows_expected(0, {1, 0, 2}), replay_rows_expected(0, {0, 1, 2})}));
}

TEST(EagerReplayLegLists, RefuseAPointOfAnotherLegCountAndAnOverflowingBatch) {
  std::vector<PointLegs> points = replay_rows_points(2, 3);
  points[1].push_back(replay_rows_leg(1, 3));
  const std::vector<LcLabelPermutation> table = {{}};
  const std::uint64_t one[] = {0}, two[] = {0, 0};
  std::vector<PointLegs> rows;
  std::vector<std::uint8_t> marks;
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_leg_lists(rows, marks, points, 2, 3, one, table); }),
            test::invalid_argument("LC topology replay point has 4 external legs, expected 3"));
  const std::uint64_t huge = std::uint64_t{1} << 63;
  EXPECT_EQ(test::outcome_of([&] { build_permuted_replay_leg_lists(rows, marks, points, huge, 3, two, table); }),
            test::invalid_argument("LC topology replay batch overflows"));
}

}  // namespace
}  // namespace trindle
