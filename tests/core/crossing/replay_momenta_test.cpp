/*
 * Checks how external momenta are reordered for topology replay, through three routes: a list of
 * points, a flat buffer filled from a validated view, and a gather that yields one leg at a time.
 * The test legs carry their own point and leg number, so an expected result can be written as a
 * list of origins. The refusals are compared by kind and exact text, and the flat route is also
 * held to allocating nothing when its buffer is already large enough.
 */
#include "evaluator/crossing/replay_momenta.hpp"

#include <gtest/gtest.h>

#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Leg l of point p is (p, l, 0, 1), so a leg's momentum names where it came from.
FourMomentum replay_leg(int p, int l) { return {static_cast<double>(p), static_cast<double>(l), 0.0, 1.0}; }

PointLegs replay_point(int p, int legs) {
  PointLegs point;
  for (int l = 0; l < legs; ++l) point.push_back(replay_leg(p, l));
  return point;
}

// Values run point by point, then leg by leg, four per leg, so leg l of point p starts at 4 * (p *
// legs + l): with 3 legs, leg 1 of point 1 starts at 16.
std::vector<double> flat_points(int points, int legs) {
  std::vector<double> values;
  for (int p = 0; p < points; ++p) {
    for (int l = 0; l < legs; ++l) {
      const FourMomentum leg = replay_leg(p, l);
      values.insert(values.end(), leg.begin(), leg.end());
    }
  }
  return values;
}

TEST(ReplayMomenta, PermutesEveryPointOfEveryPermutation) {
  const std::vector<PointLegs> points = {replay_point(0, 4), replay_point(1, 4), replay_point(2, 4)};
  // The first number of a pair is the position written and the second is the leg read. A position
  // that no pair names, here 3, keeps its own leg.
  const std::vector<LcLabelPermutation> permutations = {{{0, 2}, {2, 0}}, {{0, 1}, {1, 2}, {2, 0}}};
  const std::vector<PointLegs> out = topology_replay_permute_point_momenta(points, 4, permutations);
  // The permutation varies slowest, so the result for permutation k and point p is out[k * 3 + p]:
  // out[1] is the first permutation on point 1, out[5] the second on point 2.
  ASSERT_EQ(out.size(), 6u);
  // [a, b, c, d] -> [c, b, a, d]; then [b, c, a, d]: every write reads the unpermuted point.
  EXPECT_EQ(out[1], (PointLegs{replay_leg(1, 2), replay_leg(1, 1), replay_leg(1, 0), replay_leg(1, 3)}));
  EXPECT_EQ(out[5], (PointLegs{replay_leg(2, 1), replay_leg(2, 2), replay_leg(2, 0), replay_leg(2, 3)}));

  // A position written twice is refused, since the result would depend on the order of the pairs,
  // while reading one leg twice only copies it.
  const struct {
    std::vector<PointLegs> points;
    LcLabelPermutation permutation;
    test::Outcome expected;
  } cases[] = {
      {points, {{1, 0}, {1, 2}}, test::invalid_argument("LC topology replay label permutation contains a duplicate representative label")},
      {points, {{0, 1}, {2, 1}}, test::ok()},  // a repeated sector label is accepted
      {points, {{0, 4}}, test::invalid_argument("LC topology replay label permutation references an out-of-range external leg")},
      {{replay_point(0, 5)}, {{0, 1}}, test::invalid_argument("LC topology replay point has 5 external legs, expected 4")},
  };
  for (const auto& c : cases) {
    const std::vector<LcLabelPermutation> one = {c.permutation};
    EXPECT_EQ(test::outcome_of([&] { topology_replay_permute_point_momenta(c.points, 4, one); }), c.expected)
        << ::testing::PrintToString(c.permutation);
  }
}

TEST(ReplayMomenta, WritesAViewIntoAReusedBuffer) {
  const std::vector<double> values = flat_points(2, 3);
  const ValidatedMomentumView view = MomentumBatch::validated_view(values, 2, 3, std::nullopt);
  // The old 9.0 values and the surplus length would both show in the comparison, as 2 points of 3
  // legs need only 24 values.
  std::vector<double> out(100, 9.0);  // longer than needed: shortened
  topology_replay_permute_momenta(out, view, 3, {{0, 1}, {1, 2}, {2, 0}});
  std::vector<double> expected;
  for (const int p : {0, 1}) {
    for (const int l : {1, 2, 0}) {
      const FourMomentum leg = replay_leg(p, l);
      expected.insert(expected.end(), leg.begin(), leg.end());
    }
  }
  EXPECT_EQ(out, expected);
  out.resize(2);  // shorter: extended, in the storage it kept
  // The permutation is built before the measured call so that its own construction does not count
  // towards the heap peak, which has to be zero.
  const LcLabelPermutation rotation = {{0, 1}, {1, 2}, {2, 0}};
  EXPECT_EQ(test::heap_peak_of([&] { topology_replay_permute_momenta(out, view, 3, rotation); }), 0u);
  EXPECT_EQ(out, expected);

  // Through the runtime's crossing map: leg j of the view is the caller's leg `source`.
  const std::vector<InputCrossingEntry> crossing = {{0, 2, 1.0}, {1, 0, 1.0}, {2, 1, 1.0}};
  const ValidatedMomentumView crossed = MomentumBatch::validated_view(values, 2, 3, std::span<const InputCrossingEntry>(crossing));
  topology_replay_permute_momenta(out, crossed, 3, {{0, 1}});
  // Positions 0 and 1 both show the caller's leg 0: position 0 reads view leg 1, which the
  // crossing map takes from leg 0, and the unnamed position 1 reads the same one. Position 2 is
  // the caller's leg 1.
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 12), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1}));

  EXPECT_EQ(test::outcome_of([&] { topology_replay_permute_momenta(out, view, 4, {{0, 1}}); }),
            test::invalid_argument("LC topology replay input has 3 external legs, expected 4"));
  EXPECT_EQ(test::outcome_of([&] { topology_replay_permute_momenta(out, view, 3, {{0, 1}, {0, 2}}); }),
            test::invalid_argument("LC topology replay label permutation contains a duplicate representative label"));
}

TEST(ReplayMomenta, GathersThePointsLegsAndReportsAMissingOne) {
  const std::vector<PointLegs> entries = {replay_point(0, 3), replay_point(1, 2)};
  // The span covers only the first entry, because the second has 2 legs and does not fit the
  // expected count of 3.
  const ValidatedMomentumView view = check_point_leg_count(std::span<const PointLegs>(entries.data(), 1), 3);
  TopologyReplayLegGather gather(view, 0);
  PointLegs legs;
  while (const auto leg = gather.next()) legs.push_back(*leg);
  EXPECT_EQ(legs, entries[0]);
  EXPECT_FALSE(gather.error().has_value());

  // A per-point view whose entry is short: the gather stops at the missing leg.
  std::vector<PointLegs> shortened = {replay_point(0, 3), replay_point(1, 3)};
  // The view has to be made while both entries still have 3 legs; the entry is shortened
  // afterwards so that the gather, not this check, meets the gap.
  const ValidatedMomentumView view_of_short = check_point_leg_count(shortened, 3);
  shortened[1].pop_back();  // the view reads the entries in place
  TopologyReplayLegGather short_gather(view_of_short, 1);
  int yielded = 0;
  while (short_gather.next()) ++yielded;
  EXPECT_EQ(yielded, 2);
  // The loop ends in the same way after the last leg and at a missing one, so a caller has to look
  // at error() before using the legs.
  ASSERT_TRUE(short_gather.error().has_value());
  EXPECT_EQ(short_gather.error()->message(), "validated momentum view is missing an external leg during topology replay");
  std::vector<double> out;
  EXPECT_EQ(test::outcome_of([&] { topology_replay_permute_momenta(out, view_of_short, 3, {{0, 1}}); }),
            test::integrity("validated momentum view is missing an external leg during topology replay"));
  EXPECT_EQ(test::outcome_of([] { throw err_topology_replay_unknown_mapping(); }),
            test::integrity("LC topology replay references an unknown mapping"));
}

}  // namespace
}  // namespace trindle
