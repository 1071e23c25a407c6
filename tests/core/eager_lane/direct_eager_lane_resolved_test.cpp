// Resolved and profiled eager evaluation: per-helicity cells of e+ e- -> mu+ mu- against their
// closed forms, selections with and without the selected schedule, the contracted colour-ordered
// φ³ lane against its plain totals, and the resolution of hand-made amplitude lists.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/eager_process_physics.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/outcome.hpp"
#include "support/two_to_two_points.hpp"

namespace trindle {
namespace {

using test::kLaneScale;
using test::LaneFixture;
using test::TwoToTwoPoint;

// The bound scales with the expected value, so an expected 0 passes only for an exact 0, and a NaN
// on either side fails because the comparison is false. Cells that should merely be negligible
// need an absolute bound or one tied to another cell.
bool resolved_close(double got, double expected, double relative = 1e-12) {
  return std::abs(got - expected) <= relative * std::abs(expected);
}

// The size check returns from this helper alone: it keeps the loop inside both vectors, but the
// calling test carries on after a mismatch.
void expect_resolved_close(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(resolved_close(got[i], expected[i])) << i << ": " << got[i] << " against " << expected[i];
}

// The cells of `all` (every helicity, one colour) at the given helicity positions.
std::vector<double> resolved_cells(const ResolvedValues& all, const std::vector<std::uint64_t>& helicities) {
  // The result is ordered by point and then by the order of `helicities`, the same layout a
  // resolution of just those helicities has, so the two can be compared entry by entry.
  std::vector<double> cells;
  // The row width is the helicity count alone, which holds only while there is a single colour.
  // With 16 helicities, helicity 3 of point 2 sits at 2 × 16 + 3 = 35.
  const std::uint64_t block = all.helicity_positions.size();
  for (std::uint64_t p = 0; p < all.point_count; ++p) {
    for (const std::uint64_t h : helicities) cells.push_back(all.values[p * block + h]);
  }
  return cells;
}

// The closed forms say which values occur at a point but not which helicity position holds which.
// Each point's 16 cells are therefore sorted and compared as a set: four against the formulas,
// twelve against zero, and their sum against the plain evaluation.
TEST(DirectEagerLaneResolved, HelicityCellsAreTheClosedForms) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_ee_mumu_process(), kernels);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(3, 0.0, 11);
  const ResolvedValues resolved = fixture.resolve(points, nullptr, nullptr);
  ASSERT_EQ(resolved.helicity_positions.size(), 16u);
  EXPECT_EQ(resolved.color_positions, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(resolved.point_count, 3u);
  // 3 points × 16 helicities × 1 colour make 48 values. The assertion has to stop the test on any
  // other size, since the loop below slices 16 cells per point by iterator arithmetic.
  ASSERT_EQ(resolved.values.size(), 48u);
  const std::vector<double> totals = fixture.evaluate(points);
  // This is 0.0625, so the factor 4 * e4 in the four cells is 0.25.
  const double e4 = std::pow(0.5, 4);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const double s = test::invariant_square(points[p][0], points[p][1], 1.0);
    const double t = test::invariant_square(points[p][0], points[p][2], -1.0);
    const double u = test::invariant_square(points[p][0], points[p][3], -1.0);
    // Two cells go as t²/s² and two as u²/s². The pairs are written in a fixed order, although
    // either of t² and u² may be the larger at a random point, so this list needs sorting as well
    // as the computed one.
    std::vector<double> expected = {4 * e4 * t * t / (s * s), 4 * e4 * t * t / (s * s), 4 * e4 * u * u / (s * s),
                                    4 * e4 * u * u / (s * s)};
    for (double& value : expected) value *= kLaneScale;
    std::sort(expected.begin(), expected.end(), std::greater<>());
    std::vector<double> cells(resolved.values.begin() + 16 * p, resolved.values.begin() + 16 * (p + 1));
    std::sort(cells.begin(), cells.end(), std::greater<>());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(resolved_close(cells[i], expected[i], 1e-10)) << p << " " << i;
    // After the descending sort cells[0] is the largest cell and sets the scale for what counts as
    // zero. A relative comparison with an expected 0 would demand exact zeros and fail on rounding
    // residue.
    for (std::size_t i = 4; i < 16; ++i) EXPECT_LE(std::abs(cells[i]), 1e-12 * cells[0]) << p << " " << i;
    double sum = 0.0;
    for (const double cell : cells) sum += cell;
    // The plain evaluation is a separate call on the same lane, so this ties the resolved cells to
    // the total, the global scale included.
    EXPECT_TRUE(resolved_close(sum, totals[p], 1e-10)) << p;
  }
}

// The e+ e- -> mu+ mu- lane with and without the selected schedule give the cells of the
// selected helicities, and the selected schedule runs exactly the groups the selection touches.
TEST(DirectEagerLaneResolved, SelectionsPickTheirCellsWithAndWithoutTheSelectedSchedule) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(5, 0.0, 23);
  LaneFixture reference(test::decoded_ee_mumu_process(), kernels);
  // The full table from an unscheduled lane is the yardstick: the expected values of each case
  // below are picked out of it rather than computed afresh.
  const ResolvedValues all = reference.resolve(points, nullptr, nullptr);

  // The names are listed out of order on purpose of the check: the resolved positions are expected
  // ascending, {3, 12}, so the order within a selection must not reach the layout of the values.
  const CheckedSelection two = {"h12", "h3"};
  // An empty selection is not the same as a null pointer. Null leaves that axis unrestricted,
  // while an empty list selects nothing and leaves no cell at all.
  const CheckedSelection none;
  const CheckedSelection singlet = {"singlet"};
  std::vector<std::uint64_t> every(16);
  for (std::uint64_t h = 0; h < 16; ++h) every[h] = h;
  struct Case {
    const char* name;
    const CheckedSelection* helicities;
    const CheckedSelection* colors;
    std::vector<std::uint64_t> positions;
    std::vector<std::uint32_t> active;  // with the selected schedule
  };
  // The active list of the first case is a placeholder, as the check below skips a call without
  // any selection. Selecting only the colour still activates all 16 groups, because each of them
  // feeds the single colour.
  const std::vector<Case> cases = {
      {"both absent", nullptr, nullptr, every, {}},
      {"two helicities", &two, nullptr, {3, 12}, {3, 12}},
      {"colour only", nullptr, &singlet, every, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"empty helicity selection", &none, nullptr, {}, {}},
  };
  for (const bool scheduled : {false, true}) {
    // One lane serves all the cases in turn, so state kept from one selection meets the next. The
    // empty selection runs right after the case with 16 active groups, and a list that was not
    // cleared would show there.
    LaneFixture fixture(test::decoded_ee_mumu_process(), kernels, {}, scheduled);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (scheduled ? ", scheduled" : ""));
      const ResolvedValues resolved = fixture.resolve(points, c.helicities, c.colors);
      EXPECT_EQ(resolved.helicity_positions, c.positions);
      EXPECT_EQ(resolved.color_positions, (std::vector<std::uint64_t>{0}));
      expect_resolved_close(resolved.values, resolved_cells(all, c.positions));
      if (scheduled && (c.helicities != nullptr || c.colors != nullptr)) {
        EXPECT_EQ(std::vector<std::uint32_t>(fixture.lane->active_selector_groups().begin(),
                                             fixture.lane->active_selector_groups().end()),
                  c.active);
      }
    }
  }

  // A helicity that owns no coherent group of the lane (its group left out): zeros, and no
  // active group.
  const std::vector<EagerCoherentGroup> groups = test::lane_coherent_groups(reference.process.plan);
  // The amplitude buffer's length is checked against the largest index the groups use, as the
  // hand-made lists further down show. Leaving out the group that holds this index would change
  // the expected length, so the search below takes a group without it.
  std::uint64_t largest = 0;
  for (const EagerCoherentGroup& group : groups) {
    for (const std::uint64_t k : group.amplitude_indices) largest = std::max(largest, k);
  }
  const auto orphan = std::find_if(groups.begin(), groups.end(), [&](const EagerCoherentGroup& group) {
    return std::find(group.amplitude_indices.begin(), group.amplitude_indices.end(), largest) == group.amplitude_indices.end();
  });
  ASSERT_NE(orphan, groups.end());
  // A position is kept instead of the iterator because the erase below acts on the lane's own
  // vector of groups, where an iterator into `groups` would be invalid.
  const std::size_t left_out = static_cast<std::size_t>(orphan - groups.begin());
  // In this process helicity "hN" belongs to coherent group N, which is also why the cases above
  // expect groups 3 and 12 for h3 and h12.
  const CheckedSelection orphan_helicity = {"h" + std::to_string(orphan->coherent_group_id)};
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "all amplitudes");
    LaneFixture fixture(
        test::decoded_ee_mumu_process(), kernels,
        [&](std::vector<EagerCoherentGroup>& lane_groups) { lane_groups.erase(lane_groups.begin() + left_out); },
        scheduled);
    const ResolvedValues resolved = fixture.resolve(points, &orphan_helicity, nullptr);
    // One helicity and one colour leave one cell a point, so five points give five values. The
    // helicity is still known to the metadata, so it keeps its cells and is not refused; they must
    // be exact zeros.
    EXPECT_EQ(resolved.values, std::vector<double>(points.size(), 0.0));
    EXPECT_TRUE(fixture.lane->active_selector_groups().empty());
  }
}

TEST(DirectEagerLaneResolved, ProfiledValuesEqualThePlainResolution) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(4, 0.0, 31);
  const CheckedSelection two = {"h12", "h3"};
  for (const bool scheduled : {false, true}) {
    LaneFixture fixture(test::decoded_ee_mumu_process(), kernels, {}, scheduled);
    // The cast gives both list elements the same pointer type; a bare nullptr beside &two would
    // leave the type of the braced list undeducible.
    for (const CheckedSelection* helicities : {static_cast<const CheckedSelection*>(nullptr), &two}) {
      SCOPED_TRACE(testing::Message() << (scheduled ? "scheduled" : "all amplitudes") << (helicities ? ", two" : ""));
      const ResolvedValues plain = fixture.resolve(points, helicities, nullptr);
      const ProfiledResolvedValues profiled = fixture.profiled(points, helicities, nullptr);
      EXPECT_EQ(profiled.values.helicity_positions, plain.helicity_positions);
      EXPECT_EQ(profiled.values.color_positions, plain.color_positions);
      EXPECT_EQ(profiled.values.point_count, plain.point_count);
      expect_resolved_close(profiled.values.values, plain.values);

      const NativeProfile& profile = profiled.profile;
      // These three pairs are compared exactly, not within a tolerance, so both fields of a pair
      // must carry the same measurement. Timing them separately would break the equality.
      EXPECT_EQ(profile.momentum_input_setup_time_s, profile.momentum_setup_time_s);
      EXPECT_EQ(profile.stage_evaluator_call_time_s, profile.stage_evaluator_time_s);
      EXPECT_EQ(profile.reduction_time_s, profile.eager_reduction_time_s);
      // This field is the sum of two others, so a nanosecond is allowed for rounding or for the
      // way the parts are added up.
      EXPECT_NEAR(profile.eager_scatter_finalization_time_s,
                  profile.eager_invocation_scatter_time_s + profile.eager_finalization_time_s, 1e-9);
      EXPECT_GT(profile.evaluator_backend_call_count, 0u);
      EXPECT_GE(profile.wall_time_s, profile.stage_evaluator_time_s - profile.reduction_time_s);
    }
  }

  // No point: refused first, even before the missing metadata.
  LaneFixture fixture(test::decoded_ee_mumu_process(), kernels);
  EagerCallInputs without_physics = fixture.call();
  without_physics.metadata = nullptr;
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_profiled(without_physics, {}, nullptr, nullptr); }),
            test::invalid_argument("eager evaluation requires at least one point"));
}

// The contracted colour-ordered φ³ lane: its one resolved cell is the plain total, and the
// profiled route agrees.
TEST(DirectEagerLaneResolved, ContractedLaneCellIsThePlainTotal) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_colored_phi3_contracted_plain(), kernels, {}, false, true);
  // The φ³ points are drawn with mass 0.5, the mass parameter of these fixtures, unlike the
  // massless points of the e+ e- tests.
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(4, 0.5, 41);
  const std::vector<double> totals = fixture.evaluate(points);
  const ResolvedValues resolved = fixture.resolve(points, nullptr, nullptr);
  EXPECT_EQ(resolved.helicity_positions, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(resolved.color_positions, (std::vector<std::uint64_t>{0}));
  // One helicity and one colour make a row one value wide, so values[p] is already the whole of
  // point p and can be set against the plain total without summing.
  ASSERT_EQ(resolved.values.size(), points.size());
  for (std::size_t p = 0; p < points.size(); ++p) EXPECT_TRUE(resolved_close(resolved.values[p], totals[p], 1e-10)) << p;
  expect_resolved_close(fixture.profiled(points, nullptr, nullptr).values.values, resolved.values);
}

// Resolution of hand-made amplitude lists.

const std::shared_ptr<const ResolvedPhysicsMetadata>& resolved_ee_mumu_metadata() {
  // The metadata is built on the first call and lives until the program ends, so the tests may
  // hold a plain reference to the object behind the returned pointer.
  static const std::shared_ptr<const ResolvedPhysicsMetadata> metadata =
      build_resolved_physics_metadata(test::ee_mumu_process_physics());
  return metadata;
}

const std::shared_ptr<const ResolvedPhysicsMetadata>& resolved_contracted_metadata() {
  static const std::shared_ptr<const ResolvedPhysicsMetadata> metadata =
      build_resolved_physics_metadata(test::colored_phi3_contracted_physics());
  return metadata;
}

TEST(DirectEagerLaneResolved, ResolvesIncoherentGroupsOfAmplitudeLists) {
  const ResolvedPhysicsMetadata& metadata = *resolved_ee_mumu_metadata();
  // Group 0 has no amplitude; group 1 is amplitude 0 with scale 0.5; two points.
  const std::vector<EagerCoherentGroup> groups = {{{}, 0, 1.0}, {{0}, 1, 0.5}};
  // Amplitudes are stored point by point. The largest index in the groups is 0, so there is one
  // amplitude a point: 1 + 2i for the first and 3 - i for the second.
  const std::vector<std::complex<double>> amplitudes = {{1.0, 2.0}, {3.0, -1.0}};
  // The same buffer goes into the later calls too, refused ones included, so a resolution must not
  // depend on what an earlier one left in it.
  std::vector<std::complex<double>> sums;
  const double global = 3.0;
  // The null in fourth place means no colour contraction: each group's squared sum goes to the
  // cell of its own helicity. The two later nulls select all helicities and all colours.
  const ResolvedValues resolved =
      DirectEagerLane::resolve_amplitude_values(amplitudes, 2, groups, nullptr, sums, metadata, nullptr, nullptr, global);
  std::vector<double> expected(32, 0.0);
  // |1 + 2i|² = 5 gives 5 × 0.5 × 3 = 7.5 at helicity 1 of point 0. |3 - i|² = 10 gives 15 one row
  // of 16 further on. These numbers are exact in binary, so the vectors can be compared for
  // equality.
  expected[1] = 5.0 * 0.5 * global;
  expected[16 + 1] = 10.0 * 0.5 * global;
  EXPECT_EQ(resolved.values, expected);

  struct Case {
    const char* name;
    std::vector<EagerCoherentGroup> groups;
    std::vector<std::complex<double>> amplitudes;
    test::Outcome outcome;
  };
  // The expected length is the point count times the largest index plus one, or 0 when no group
  // has an index. For two points, index 0 needs 2 entries, so 3 are refused, and index-free groups
  // accept only an empty buffer. The last case has the right length, so it gets as far as the
  // group lookup.
  const std::vector<Case> cases = {
      {"one entry too long", groups, {{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}},
       test::integrity("eager amplitude buffer has length 3, expected 2")},
      {"no index, empty buffer", {{{}, 0, 1.0}}, {}, test::ok()},
      {"no index, one amplitude", {{{}, 0, 1.0}}, {{1.0, 0.0}}, test::integrity("eager amplitude buffer has length 1, expected 0")},
      {"unknown group", {{{0}, 99, 1.0}}, {{1.0, 0.0}, {2.0, 0.0}},
       test::integrity("resolved eager metadata is missing coherent group 99")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] {
                const ResolvedValues values = DirectEagerLane::resolve_amplitude_values(
                    c.amplitudes, 2, c.groups, nullptr, sums, metadata, nullptr, nullptr, global);
                // Only the case expected to succeed gets here; a refusal leaves the lambda first.
                // The 32 zeros are 2 points × 16 helicities, present although the group has no
                // amplitude.
                EXPECT_EQ(values.values, std::vector<double>(32, 0.0));
              }),
              c.outcome);
  }
}

TEST(DirectEagerLaneResolved, ContractsAmplitudeListsThroughTheirEntries) {
  const ResolvedPhysicsMetadata& metadata = *resolved_contracted_metadata();
  // Group 1 sums amplitudes 1 and 2 before squaring, and group 2 is empty but still counts towards
  // the three groups. The largest index, 2, makes the one point three amplitudes long.
  const std::vector<EagerCoherentGroup> groups = {{{0}, 0, 1.0}, {{1, 2}, 1, 1.0}, {{}, 2, 1.0}};
  const std::vector<std::complex<double>> amplitudes = {{0.5, 1.0}, {1.5, -2.0}, {-0.25, 0.75}};
  std::vector<std::complex<double>> sums;
  const double global = 3.0;
  // The group count is passed apart from the entries, so a case can contradict the metadata's
  // count while its entries stay valid. An entry reads: two group numbers, Re(w), Im(w), symmetry.
  const auto contraction_of = [](std::vector<GenericContractionEntry> entries, std::uint64_t group_count = 3) {
    GenericColorContraction contraction;
    contraction.expanded_entries = std::move(entries);
    contraction.coherent_group_count = group_count;
    return contraction;
  };

  // A self-paired entry: |S|² Re(w) × symmetry × global × the helicity weight (1); Im(w) drops out.
  const GenericColorContraction self = contraction_of({{1, 1, 0.75, 5.0, 2.0}});
  const ResolvedValues resolved =
      DirectEagerLane::resolve_amplitude_values(amplitudes, 1, groups, &self, sums, metadata, nullptr, nullptr, global);
  // The sum is 1.25 - 1.25i with modulus squared 3.125, so the cell is 3.125 × 0.75 × 2 × 3 =
  // 14.0625. Squaring the amplitudes separately would give 6.875 instead of 3.125, and any use of
  // the imaginary weight 5 would show as well.
  const double modulus = std::norm(amplitudes[1] + amplitudes[2]);
  ASSERT_EQ(resolved.values.size(), 1u);
  EXPECT_TRUE(resolved_close(resolved.values[0], modulus * 0.75 * 2.0 * global)) << resolved.values[0];

  // With colour position 0 unselected the entries do not run: an entry over a group the metadata
  // lacks passes, and is refused once the colour is selected.
  std::vector<EagerCoherentGroup> unknown = groups;
  // Only the id changes. The group has no amplitudes, so the buffer length stays right and the
  // entry's contribution would be zero; the refusal below can come only from looking up the id.
  unknown[2].coherent_group_id = 99;
  const GenericColorContraction over_unknown = contraction_of({{2, 2, 1.0, 0.0, 1.0}});
  const CheckedSelection no_color;
  const ResolvedValues excluded = DirectEagerLane::resolve_amplitude_values(amplitudes, 1, unknown, &over_unknown, sums,
                                                                            metadata, nullptr, &no_color, global);
  EXPECT_TRUE(excluded.values.empty());
  EXPECT_TRUE(excluded.color_positions.empty());
  EXPECT_EQ(test::outcome_of([&] {
              DirectEagerLane::resolve_amplitude_values(amplitudes, 1, unknown, &over_unknown, sums, metadata, nullptr,
                                                        nullptr, global);
            }),
            test::integrity("resolved eager metadata is missing coherent group 99"));

  // A contraction the metadata does not describe: LC colour components, or another group count.
  const std::shared_ptr<const ResolvedPhysicsMetadata> lc =
      build_resolved_physics_metadata(test::colored_phi3_plain_physics());
  const GenericColorContraction short_count = contraction_of({{0, 0, 1.0, 0.0, 1.0}}, 2);
  // Each pair has a single fault: the first sets a matching contraction against LC metadata, the
  // second sets the contracted metadata against a count of 2 where it has 3 groups.
  for (const auto& [meta, contraction] : {std::pair{lc.get(), &self}, std::pair{&metadata, &short_count}}) {
    EXPECT_EQ(test::outcome_of([&] {
                DirectEagerLane::resolve_amplitude_values(amplitudes, 1, groups, contraction, sums, *meta, nullptr,
                                                          nullptr, global);
              }),
              test::integrity("resolved eager color contraction does not match physics metadata"));
  }
}

TEST(DirectEagerLaneResolved, MapsSelectedPositions) {
  // The old entry 7 checks that the map is rebuilt, not extended. Selecting positions 0 and 2 out
  // of 4 sends 0 to 0 and 2 to 1, and leaves 1 and 3 without a target.
  std::vector<std::optional<std::uint64_t>> map = {7};
  DirectEagerLane::build_selection_position_map(4, std::vector<std::uint64_t>{0, 2}, "helicity", map);
  EXPECT_EQ(map, (std::vector<std::optional<std::uint64_t>>{0, std::nullopt, 1, std::nullopt}));
  for (const char* label : {"helicity", "color"}) {
    // With a count of 2 the valid positions are 0 and 1, so the selected 2 is the first one out of
    // range. The label serves to name the axis in the message.
    EXPECT_EQ(test::outcome_of([&] {
                DirectEagerLane::build_selection_position_map(2, std::vector<std::uint64_t>{1, 2}, label, map);
              }),
              test::integrity(std::string("resolved eager ") + label + " index is out of range"));
  }

  // The map keeps position 1 as 0 and position 3 as 1. The weights are rewritten in place: {3,
  // 0.25} becomes {1, 0.25}, {1, 0.5} becomes {0, 0.5}, and those at 0 and 2 drop out. The
  // survivors keep their order and are not sorted by new position.
  std::vector<PositionWeight> weights = {{3, 0.25}, {1, 0.5}, {0, 0.125}, {2, 1.0}};
  const std::vector<std::optional<std::uint64_t>> helicity_map = {std::nullopt, 0, std::nullopt, 1};
  DirectEagerLane::map_selected_helicity_weights(helicity_map, weights);
  EXPECT_EQ(weights, (std::vector<PositionWeight>{{1, 0.25}, {0, 0.5}}));
}

}  // namespace
}  // namespace trindle
