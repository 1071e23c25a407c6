/*
 * Exercises the functions that turn a caller's helicity and colour choice into axis positions,
 * check a colour treatment against the public axes, map replay destinations to public helicities
 * and fill a tile of point momenta. Most checks build small literal inputs and compare either the
 * returned value or the error kind and message that outcome_of captures, so the wording of an
 * error is part of the contract. The cases share one pattern: a good input first, then inputs that
 * break one rule at a time. For the momentum tile, the expected workspace is checked again after a
 * refusal to show that nothing was written.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/lane_selection.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::invalid_argument;
using test::outcome_of;

TEST(RecurrenceLaneSelection, ResolvedAxisPositions) {
  const IdPositionIndex ids = {{"a", 0}, {"b", 1}, {"c", 2}};
  const std::vector<std::string> c_and_a = {"a", "c"};
  // An empty list is not the same as no list: std::nullopt selects the whole axis, while this
  // selects nothing and is accepted.
  const std::vector<std::string> none;
  // Two ids are unknown here, and the expected message names x, the first of them in the caller's
  // order.
  const std::vector<std::string> unknown = {"a", "x", "y"};
  EXPECT_EQ(resolved_axis_positions("helicity", ids, std::nullopt), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(resolved_axis_positions("helicity", ids, c_and_a), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(resolved_axis_positions("helicity", ids, none).empty());
  EXPECT_EQ(outcome_of([&] { resolved_axis_positions("color component", ids, unknown); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id x"));
}

TEST(RecurrenceLaneSelection, SelectorCoverageByTreatment) {
  const std::string cover = "recurrence selectors do not cover the public physics axes";
  const RecurrenceColorTreatment replay = TopologyReplay{std::vector<DirectReplaySelector>(3), {0}};
  // The helicity table has two entries, the second of them empty. Coverage counts the entries, so
  // two helicities and three colours fit, but a lookup at position 1 is still refused below.
  const RecurrenceColorTreatment united = AllFlowUnion{{DirectUnionHelicitySelector{}, std::nullopt}, {4, 5, 6}};
  ContractedColorUnion contracted_value;
  // The largest value is 1, so the public axis needs at least two helicities; with one, the second
  // destination falls outside it.
  contracted_value.destination_public_helicity = {0, 1, 1};
  const RecurrenceColorTreatment contracted = std::move(contracted_value);
  struct CoverageCase {
    const RecurrenceColorTreatment* treatment;
    std::uint64_t helicities;
    std::uint64_t colors;
    test::Outcome outcome;
  } cases[] = {
      {&replay, 7, 3, test::ok()},
      {&replay, 7, 2, integrity(cover)},
      {&united, 2, 3, test::ok()},
      {&united, 3, 3, integrity(cover)},
      {&united, 2, 1, integrity(cover)},
      {&contracted, 2, 1, test::ok()},
      {&contracted, 2, 2, integrity(cover)},
      {&contracted, 1, 1, integrity("contracted recurrence maps a destination outside the public helicity axis")},
  };
  for (const CoverageCase& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_recurrence_selector_coverage(*c.treatment, c.helicities, c.colors); }), c.outcome)
        << c.treatment->index() << " " << c.helicities << " " << c.colors;
  }
  const std::vector<std::uint64_t> inside = {0, 1};
  const std::vector<std::uint64_t> outside = {0, 2};
  // Helicity positions come before colour positions. Position 2 fits three colours but not two
  // helicities, so swapping the two lists turns acceptance into refusal.
  EXPECT_EQ(outcome_of([&] { check_resolved_recurrence_axes(united, 2, 3, inside, outside); }), test::ok());
  EXPECT_EQ(outcome_of([&] { check_resolved_recurrence_axes(united, 2, 3, outside, inside); }),
            integrity("recurrence selector mapping is outside the public physics axes"));

  // Union lookups.
  EXPECT_EQ(union_color_destination(united, 1), 5u);
  EXPECT_EQ(union_helicity_selector(united, 0).resolved_helicity, 0u);
  const struct {
    const RecurrenceColorTreatment* treatment;
    std::uint64_t position;
    std::string color_message;
    std::string helicity_message;
  } lookups[] = {
      {&replay, 0, "union destination requested from topology replay", "union selector requested from topology replay"},
      {&contracted, 0, "union destination requested from contracted-color recurrence",
       "union selector requested from contracted-color recurrence"},
      {&united, 3, "all-flow-union color is outside retained public coverage",
       "all-flow-union helicity is outside retained public coverage"},
  };
  for (const auto& c : lookups) {
    EXPECT_EQ(outcome_of([&] { union_color_destination(*c.treatment, c.position); }), integrity(c.color_message));
    EXPECT_EQ(outcome_of([&] { union_helicity_selector(*c.treatment, c.position); }), integrity(c.helicity_message));
  }
  // Position 1 lies inside the two-entry table but holds no selector, and gives the same message
  // as a position past the end.
  EXPECT_EQ(outcome_of([&] { union_helicity_selector(united, 1); }),
            integrity("all-flow-union helicity is outside retained public coverage"));
}

TEST(RecurrenceLaneSelection, OutputShapeAndReplayHelicity) {
  // Zero points is a valid shape; a zero helicity or colour extent is not.
  EXPECT_EQ(resolved_lc_output_shape(0, 1, 1), std::make_tuple(std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1}));
  EXPECT_EQ(outcome_of([] { resolved_lc_output_shape(5, 0, 3); }), invalid_argument("resolved LC output shape is empty"));
  // The product is 2^32 × 2^16 × 2^16 = 2^64, one more than a 64-bit count can hold.
  EXPECT_EQ(outcome_of([] { resolved_lc_output_shape(std::uint64_t{1} << 32, 1u << 16, 1u << 16); }),
            invalid_argument("resolved LC output shape overflows"));

  // Destination 0 has helicity 1, helicity_map[1] is 0 and publics[0] is 9. The other ids each
  // break one link of that chain: 4 is past the destinations, 1 has no helicity, helicity 2 is
  // past the two-entry map, and destination 3 maps to 3, past the three publics.
  std::vector<DirectAmplitudeDestination> destinations(4);
  destinations[0].helicity = 1;
  destinations[1].helicity = kDirectRowAbsent;
  destinations[2].helicity = 2;
  destinations[3].helicity = 0;
  const std::vector<std::uint32_t> helicity_map = {3, 0};
  const std::vector<std::uint64_t> publics = {9, 8, 7};
  EXPECT_EQ(replay_destination_public_helicity(destinations, helicity_map, publics, 0), 9u);
  const struct {
    std::uint32_t id;
    std::string message;
  } cases[] = {
      {4, "recurrence destination-helicity mapping is incomplete"},
      {1, "topology-replay amplitude destination lacks a resolved helicity"},
      {2, "recurrence amplitude destination helicity is not replay-mapped"},
      {3, "recurrence replay helicity has no public physics mapping"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { replay_destination_public_helicity(destinations, helicity_map, publics, c.id); }),
              integrity(c.message));
  }
}

TEST(RecurrenceLaneSelection, PointMomentumTile) {
  const std::vector<PointLegs> points = {{{{1, 2, 3, 4}}, {{5, 6, 7, 8}}}, {{{9, 10, 11, 12}}, {{13, 14, 15, 16}}}};
  std::vector<double> workspace;
  // The workspace starts empty and must grow to 2 points × 2 legs × 4 components = 16 values; the
  // result is the point count, not the length.
  EXPECT_EQ(fill_point_momentum_tile(workspace, 2, 2, points), 2u);
  std::vector<double> expected;
  for (int v = 1; v <= 16; ++v) expected.push_back(v);
  EXPECT_EQ(workspace, expected);

  // The first point is well formed and the second has three legs. A fill that checked point by
  // point while writing would leave zeros at the front of the workspace.
  const std::vector<PointLegs> long_point = {{{{0, 0, 0, 0}}, {{0, 0, 0, 0}}}, {{{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}}};
  EXPECT_EQ(outcome_of([&] { fill_point_momentum_tile(workspace, 2, 2, long_point); }),
            invalid_argument("recurrence point has 3 external momenta, expected 2"));
  EXPECT_EQ(workspace, expected);
  EXPECT_EQ(outcome_of([&] { fill_point_momentum_tile(workspace, 2, 1, points); }),
            invalid_argument("recurrence point tile exceeds its persistent workspace"));
}

}  // namespace
}  // namespace trindle
