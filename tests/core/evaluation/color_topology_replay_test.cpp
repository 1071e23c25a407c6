// Colour topology replay: the gather, its resolved reduction, and the replayed totals and resolved
// values against a plain level that computes every physical group directly.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/color_replay_gather.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "evaluation/color_topology_replay_fixture.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::color_replay_entries;
using test::color_replay_gather;
using test::color_replay_helicity;
using test::color_replay_level;
using test::color_replay_metadata;
using test::ColorReplayTarget;
using test::kColorReplayMappings;
using test::kColorReplayReuse;
using test::kColorReplayTargets;
using test::LevelComplex;

// The plain level: one amplitude plane per physical group, computed directly from the same formula
// on the permuted legs, contracted by the same entries.
std::unique_ptr<CompiledExecution> color_plain_level() {
  auto level = test::level_execution_shell();
  level->normalization.overall_factor = 1.5;
  level->resolved_physics = color_replay_metadata();
  GenericAmplitudeStage& stage = test::level_stages(*level).stage;
  // The shell arrives with the three representative groups. They give way to four physical groups,
  // where group t has the single root t, so plane t written by the engine below is already the
  // whole coherent amplitude of that group.
  stage.coherent_groups.clear();
  for (std::uint64_t t = 0; t < kColorReplayTargets.size(); ++t) {
    stage.coherent_groups.push_back(test::amplitude_group(static_cast<std::int64_t>(t), {t}, {0}, kColorReplayReuse[t]));
  }
  GenericColorContraction contraction;
  // The off-diagonal entries couple only groups 0 with 1 and 2 with 3. Each pair shares one
  // helicity, which is what lets the same contraction also be split by helicity in the resolved
  // comparisons.
  contraction.expanded_entries = color_replay_entries();
  contraction.coherent_group_count = kColorReplayTargets.size();
  stage.reducer.value = AmplitudeReducer::ContractionEntries{std::move(contraction)};
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*level, 4, 3);
  // Taken from a fresh stage because this level's own groups were replaced above. The lambda
  // captures the vector by value, since the engine keeps the lambda after this function has
  // returned.
  const std::vector<CoherentAmplitudeGroup> representative = test::level_amplitude_stage().coherent_groups;
  engine.amplitudes = [representative](const ValidatedMomentumView& tile, std::uint64_t k, std::span<const double> scalars) {
    std::array<LevelComplex, test::kLevelAmplitudes> out{};
    for (std::uint64_t t = 0; t < kColorReplayTargets.size(); ++t) {
      const ColorReplayTarget& target = kColorReplayTargets[t];
      // Evaluates the formula as if the legs were relabelled. Exchanging legs 0 and 2 flips the
      // sign of both E and X, so c1 = E X + g keeps its value and only c2 = E - g changes. Of the
      // four amplitudes only A0 therefore depends on the mapping, and target 2, which reads A0 +
      // A1 under mapping 1, is the one that shows whether the permutation was applied.
      const auto a = test::level_amplitudes(
          [&](std::uint64_t leg) {
            std::uint64_t from = leg;
            // Each pair (r, s) makes leg r read the momentum of leg s. A leg without a pair keeps
            // its own momentum, so the empty mapping 0 is the identity.
            for (const auto& [r, s] : kColorReplayMappings[target.mapping]) {
              if (r == leg) from = s;
            }
            return leg_momentum(tile, k, from);
          },
          scalars[0]);
      // The roots are summed before the factor is applied, as the gather does. Target 1, for
      // example, has source group 2 with the single root A3, so its plane holds (0.5 - 0.25i) A3.
      // The weights of the representative groups (0.5, 2, 0.25) are not read here; the physical
      // groups carry the reuse weights instead.
      LevelComplex sum;
      for (const std::uint64_t m : representative[target.source].root_positions) sum += a[m];
      out[t] = target.factor * sum;
    }
    return out;
  };
  return level;
}

// Compares element by element with a tolerance of 1e-12, absolute for expected values up to
// magnitude 1 and relative above that. A NaN on either side fails, because the comparison is then
// false. A size mismatch returns before any indexing, but only from this helper, so the calling
// test goes on.
void expect_color_replay_close(std::span<const double> got, std::span<const double> want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(std::abs(got[i] - want[i]) <= 1e-12 * std::max(1.0, std::abs(want[i]))) << i << ": " << got[i] << " vs " << want[i];
  }
}

// Totals and resolved values (every helicity, one helicity with the contracted colour) of the
// replay level equal the plain level's.
void expect_replay_matches_plain(CompiledExecution& replay, CompiledExecution& plain, std::uint64_t points) {
  // Both levels read the same momenta. The replay level is evaluated four times below (total, all
  // helicities, h1 with the contracted colour, total of h1), and the fill counts expected by the
  // calling test depend on that number.
  const std::vector<double> momenta = test::level_momenta(points, 31);
  const ValidatedMomentumView view = test::level_view(momenta, points);
  std::vector<double> got(points), want(points);
  evaluate_compiled(replay, view, nullptr, nullptr, got);
  evaluate_compiled(plain, view, nullptr, nullptr, want);
  expect_color_replay_close(got, want);
  // Without this, two levels that both returned zeros would pass the comparison.
  for (const double v : want) EXPECT_NE(v, 0.0);

  // "h1" has no physical group listed under its own values: it is the negation of "h0" and is
  // reached only through the reuse weight 2 of groups 0 and 1. Selecting it checks that the replay
  // attributes a share to the reused helicity.
  const CheckedSelection h1 = {"h1"}, contracted = {"color:contracted"};
  const ResolvedValues all = evaluate_generic_resolved(replay, view, nullptr, nullptr);
  const ResolvedValues all_plain = evaluate_generic_resolved(plain, view, nullptr, nullptr);
  EXPECT_EQ(all.helicity_positions, all_plain.helicity_positions);
  EXPECT_EQ(all.color_positions, all_plain.color_positions);
  EXPECT_EQ(all.point_count, points);
  expect_color_replay_close(all.values, all_plain.values);
  const ResolvedValues one = evaluate_generic_resolved(replay, view, &h1, &contracted);
  const ResolvedValues one_plain = evaluate_generic_resolved(plain, view, &h1, &contracted);
  // Positions refer to the metadata's helicity list, so a selection of one helicity reports its
  // original position 1 and is not renumbered from 0.
  EXPECT_EQ(one.helicity_positions, std::vector<std::uint64_t>{1});
  expect_color_replay_close(one.values, one_plain.values);
  evaluate_compiled(replay, view, &h1, nullptr, got);
  evaluate_compiled(plain, view, &h1, nullptr, want);
  expect_color_replay_close(got, want);
}

// Runs the comparison twice, first with the fake Direct-Arena engine and then, where a C compiler
// is available, with the generic DAG, so both ways of producing the representative amplitudes face
// the same plain level.
TEST(ColorTopologyReplay, ReplayedTotalsAndResolvedValuesEqualThePlainLevel) {
  auto plain = color_plain_level();
  auto replay = color_replay_level();
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*replay, 4, 3);
  expect_replay_matches_plain(*replay, *plain, 7);  // three tiles of the route's point tile size
  // Seven points in tiles of three give fills of 3, 3 and 1. That pattern repeats once per mapping
  // in each of the four evaluations, 2 x 4 = 8 times. A change to the number of mappings, points
  // or evaluations must change this list.
  EXPECT_EQ(engine.fills, (std::vector<std::uint64_t>{3, 3, 1, 3, 3, 1, 3, 3, 1, 3, 3, 1, 3, 3, 1, 3, 3, 1, 3, 3, 1, 3, 3, 1}));
  EXPECT_EQ(replay->replay_momenta.size(), 7u * 4 * 4);  // the scratch is back in the level

  if (!test::have_c_compiler()) return;
  // Dropping the engine makes the level use the generic DAG added next. It also destroys the
  // object that `engine` refers to, so its records must be read before this line. The plain level
  // keeps its own engine.
  replay->direct_arena_sources.reset();
  test::add_level_generic_dag(*replay);
  expect_replay_matches_plain(*replay, *plain, 5);
}

// Calls the total route directly with three points in one tile and changes only the normalization
// between runs, so any difference in the totals comes from that factor.
TEST(ColorTopologyReplay, NormalizationOneLeavesTotalsAndNanMultiplies) {
  auto replay = color_replay_level();
  test::add_level_engine(*replay, 4, 4);
  const std::vector<double> momenta = test::level_momenta(3, 9);
  const ValidatedMomentumView view = test::level_view(momenta, 3);
  std::vector<double> scaled(3), unit(3), nan(3);
  evaluate_color_topology_replay_total(*replay, view, scaled);
  replay->normalization.overall_factor = 1.0;
  evaluate_color_topology_replay_total(*replay, view, unit);
  // Exact equality is intended: the factor has to multiply the finished total once. Folding it
  // into the separate terms of the sum could round differently and fail here.
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(scaled[p], unit[p] * 1.5);
  // A NaN factor is not equal to one, so it must not be treated like the factor that leaves totals
  // alone; it has to reach each total.
  replay->normalization.overall_factor = std::nan("");
  evaluate_color_topology_replay_total(*replay, view, nan);
  for (const double v : nan) EXPECT_TRUE(std::isnan(v));

  // Two output values for three points must be refused.
  std::vector<double> short_output(2);
  EXPECT_EQ(test::outcome_of([&] { evaluate_color_topology_replay_total(*replay, view, short_output); }),
            test::invalid_argument("color topology replay output shape is inconsistent"));
}

TEST(ColorTopologyReplay, AnIdentityMappingRunsOnTheCallersMomentaWithoutACopy) {
  auto replay = color_replay_level();
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*replay, 4, 4);
  // One mapping, the identity, serving every physical group from the unpermuted momenta.
  replay->color_topology_replay.label_permutations = {{}};
  // The gather's mappings and the level's label permutations are parallel lists, one permutation
  // per mapping, so both are replaced together. The reference stays valid while only members of
  // the gather are assigned.
  ColorTopologyReplayGather& gather = *test::level_stages(*replay).stage.replay_gather;
  // Each route is (factor, source group, physical group). All four physical groups are served
  // here, with source 0 used twice, because a physical group left without a route would fail the
  // materialization check.
  gather.mappings = {ColorReplayMapping{{}, {{{1, 0}, 0, 0}, {{1, 0}, 2, 1}, {{1, 0}, 0, 2}, {{1, 0}, 1, 3}}}};
  const std::vector<double> momenta = test::level_momenta(2, 4);
  std::vector<double> totals(2);
  evaluate_compiled(*replay, test::level_view(momenta, 2), nullptr, nullptr, totals);
  // Checks the capacity and not the size, so a scratch that was filled and then cleared would be
  // noticed too.
  EXPECT_EQ(replay->replay_momenta.capacity(), 0u);
  EXPECT_EQ(engine.fills, (std::vector<std::uint64_t>{2}));

  // From the second call on, the scratch and the physical buffer are reused: nothing is allocated.
  replay->color_topology_replay.label_permutations = kColorReplayMappings;
  // Restores both mappings. Mapping 1 needs permuted momenta, so the next call is the one that
  // grows the scratch, and only the call after it is measured.
  gather.mappings = color_replay_gather().mappings;
  evaluate_compiled(*replay, test::level_view(momenta, 2), nullptr, nullptr, totals);
  // The fake engine appends to these records on each tile, and a growing vector would count as
  // heap use. Reserving room keeps the engine's own bookkeeping out of the measurement.
  engine.fills.reserve(64);
  engine.runs.reserve(64);
  EXPECT_EQ(test::heap_peak_of([&] { evaluate_compiled(*replay, test::level_view(momenta, 2), nullptr, nullptr, totals); }), 0u);
}

// Breaks one piece of the level at a time and checks the exact error. Each piece is repaired
// before the next is broken, since a leftover fault could be reported in place of the one under
// test.
TEST(ColorTopologyReplay, RoutesAndResolvedMetadataFailures) {
  auto replay = color_replay_level();
  test::add_level_engine(*replay, 4, 4);
  const std::vector<double> momenta = test::level_momenta(2, 4);
  const ValidatedMomentumView view = test::level_view(momenta, 2);
  std::vector<double> totals(2);
  // Captures the level by reference, so each call sees the edits made just before it.
  const auto total_failure = [&] { return test::outcome_of([&] { evaluate_compiled(*replay, view, nullptr, nullptr, totals); }); };

  GenericAmplitudeStage& stage = test::level_stages(*replay).stage;
  // Mapping 1 routes to physical groups 2 and 3. Without its last route group 3 is never marked,
  // which shows only after both mappings have run.
  stage.replay_gather->mappings[1].routes.pop_back();
  EXPECT_EQ(total_failure(), test::integrity("color topology replay did not materialize every physical amplitude group"));
  stage.replay_gather = color_replay_gather();
  // The level still lists two label permutations while the gather now has one mapping, so the run
  // for mapping 1 has nothing to look up.
  stage.replay_gather->mappings.pop_back();
  EXPECT_EQ(total_failure(), test::integrity("color topology replay requested an unknown external-label mapping"));
  stage.replay_gather.reset();
  EXPECT_EQ(total_failure(), test::integrity("color topology replay was requested without its amplitude gather"));
  stage.replay_gather = color_replay_gather();
  // The engine still provides four amplitude planes, so a stage that claims three disagrees with
  // it.
  stage.output_count = 3;
  EXPECT_EQ(total_failure(), test::integrity("color topology replay direct amplitude width is inconsistent"));
  stage.output_count = test::kLevelAmplitudes;
  stage.reducer.value = AmplitudeReducer::Absent{};
  EXPECT_EQ(total_failure(), test::integrity("compiled color replay selected an incomplete Direct-Arena runtime"));
  stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};

  // A bad label permutation is refused before any run.
  replay->color_topology_replay.label_permutations[1] = {{0, 2}, {0, 1}};
  EXPECT_EQ(total_failure(), test::invalid_argument("LC topology replay label permutation contains a duplicate representative label"));
  replay->color_topology_replay.label_permutations[1] = {{0, 5}};
  EXPECT_EQ(total_failure(),
            test::invalid_argument("LC topology replay label permutation references an out-of-range external leg"));
  replay->color_topology_replay.label_permutations = kColorReplayMappings;

  const CheckedSelection h0 = {"h0"};
  // The resolved route needs the metadata to place each physical helicity in an output row, so it
  // refuses to run without it.
  replay->resolved_physics.reset();
  EXPECT_EQ(test::outcome_of([&] { evaluate_color_topology_replay_resolved(*replay, view, &h0, nullptr); }),
            test::artifact("color topology replay requires resolved physics metadata"));
  // This destroys the stage that `stage` refers to, so the reference must not be used from here on
  // and this case has to stay last.
  replay->amplitude_evaluators.reset();
  EXPECT_EQ(total_failure(), test::integrity("color topology replay has no executable amplitude stage"));
}

// ---------------------------------------------------------------------------------------------
// The gather and the resolved reduction, called directly.

// A stage of two single-root representative groups over two rows, and a gather of two physical
// groups whose two mappings route into `targets` (mapping i: source i into targets[i]).
GenericAmplitudeStage gather_stage(std::vector<std::uint64_t> targets) {
  GenericAmplitudeStage stage;
  stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  stage.output_count = 2;
  stage.coherent_groups = {test::amplitude_group(0, {0}), test::amplitude_group(1, {1})};
  stage.grouped = true;
  ColorTopologyReplayGather gather;
  gather.physical_groups = {test::amplitude_group(0, {0}), test::amplitude_group(1, {1})};
  // The two helicities differ on purpose: (+1, -1, +1) has a distinct negation, while (0, 0) is
  // its own. The reduction tests rely on this to tell a reused helicity from one that cannot be
  // split.
  gather.physical_helicities = {{1, -1, 1}, {0, 0}};
  gather.contraction.expanded_entries = {{0, 0, 1.0, 0.0, 1.0}, {1, 1, 1.0, 0.0, 1.0}};
  gather.contraction.coherent_group_count = 2;
  for (std::uint64_t i = 0; i < targets.size(); ++i) {
    // The complex factor 2 + i makes a missing factor, or a conjugated one, visible in the
    // gathered values. The mapping's own label moves stay empty because these tests hand the
    // amplitudes over directly.
    gather.mappings.push_back(ColorReplayMapping{{}, {{{2.0, 1.0}, i, targets[i]}}});
  }
  stage.replay_gather = std::move(gather);
  return stage;
}

// Follows the order a replay needs: the check sizes the physical buffer and clears the marks, one
// gather per mapping fills and marks its targets, and a last check confirms that no target was
// left out.
TEST(ColorTopologyReplayGatherRun, GathersFactorTimesTheSourceSumAndMarksEachTargetOnce) {
  GenericAmplitudeStage stage = gather_stage({1, 0});
  check_color_topology_replay_gather(stage, 2);
  // Rows are stored point by point, two amplitudes each. Mapping 0 sends source 0 to target 1, so
  // for point 0 the value 1 + 2i lands at index 1 as (2 + i)(1 + 2i) = 5i, and mapping 1 puts (2 +
  // i)(3 - i) = 7 + i at index 0.
  const std::vector<LevelComplex> rows = {{1, 2}, {3, -1}, {0.5, 0}, {0, 4}};
  gather_color_topology_replay(stage, rows, 2, 0);
  gather_color_topology_replay(stage, rows, 2, 1);
  const std::vector<LevelComplex>& physical = stage.replay_gather->physical_amplitudes;
  const LevelComplex f(2.0, 1.0);
  EXPECT_EQ(physical, (std::vector<LevelComplex>{f * rows[1], f * rows[0], f * rows[3], f * rows[2]}));
  check_color_replay_materialized(stage);

  // Two mappings routing into one physical group: the second fails, whichever runs first.
  for (const std::uint64_t first : {0u, 1u}) {
    GenericAmplitudeStage twice = gather_stage({0, 0});
    check_color_topology_replay_gather(twice, 2);
    gather_color_topology_replay(twice, rows, 2, first);
    EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(twice, rows, 2, 1 - first); }),
              test::integrity("color topology replay attempted to materialize a physical group twice"));
  }
  // No points still marks the targets.
  check_color_topology_replay_gather(stage, 0);
  gather_color_topology_replay(stage, {}, 0, 0);
  // Only mapping 0 has run and it routes to target 1, so target 0 is still unmarked. The preceding
  // check must have cleared the marks of the earlier complete run for this to hold.
  EXPECT_EQ(stage.replay_gather->materialized, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, {}, 0, 0); }),
            test::integrity("color topology replay attempted to materialize a physical group twice"));

  // Clears the mark that the zero-point run left on target 1, so that the refusals below are not
  // preceded by a second materialization of that target.
  check_color_topology_replay_gather(stage, 2);
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, std::span(rows).first(3), 2, 0); }),
            test::invalid_argument("eager amplitude output buffer has length 3, expected 4"));
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, rows, 2, 2); }),
            test::integrity("color topology replay requested an unknown external-label mapping"));
  // 2^63 points times two amplitudes is 2^64, one more than 64 bits can hold. The product has to
  // be checked before it is compared with a buffer length, as a wrapped result would be 0.
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, rows, std::uint64_t{1} << 63, 0); }),
            test::invalid_argument("eager amplitude output dimensions overflow"));
  EXPECT_EQ(test::outcome_of([&] { check_color_topology_replay_gather(stage, std::uint64_t{1} << 63); }),
            test::invalid_argument("color topology replay physical amplitude shape overflows usize"));
  // Two points of two physical groups need four values, so a buffer of three cannot hold the last
  // row.
  stage.replay_gather->physical_amplitudes.resize(3);
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, rows, 2, 0); }),
            test::integrity("color topology replay target row range exceeds its physical scratch"));
  // Target 2 does not exist among two physical groups. The buffer is put back to four values
  // first, so its length is not what fails.
  stage.replay_gather->mappings[0].routes[0].target = 2;
  stage.replay_gather->physical_amplitudes.resize(4);
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay(stage, rows, 2, 0); }).kind, error_kind_name(ErrorKind::Internal));
}

// A mapping's points may arrive in several tiles. The tile at point 0 marks the targets, and later
// tiles add rows to targets that are already marked, so marking twice is an error only for a first
// tile.
TEST(ColorTopologyReplayGatherRun, DirectTilesAfterTheFirstRequireTheirTargetsMarked) {
  GenericAmplitudeStage stage = gather_stage({1, 0});
  check_color_topology_replay_gather(stage, 4);
  // Sixteen doubles are two amplitude planes at a pitch of eight. In the calls below the three
  // numbers after the pitch are the first point, the point count and the mapping.
  test::AlignedDoubles real(16), imag(16);
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay_planes(stage, real.span(), imag.span(), 8, 2, 2, 0); }),
            test::integrity("color topology replay direct tiles arrived out of order"));
  gather_color_topology_replay_planes(stage, real.span(), imag.span(), 8, 0, 2, 0);
  gather_color_topology_replay_planes(stage, real.span(), imag.span(), 8, 2, 2, 0);
  // The buffer was prepared for four points, so a tile that starts at point 4 lies just past its
  // end.
  EXPECT_EQ(test::outcome_of([&] { gather_color_topology_replay_planes(stage, real.span(), imag.span(), 8, 4, 1, 0); }),
            test::integrity("color topology replay target row range exceeds its physical scratch"));
}

// Physical group 0 (|a|² = 25) and group 1 (|a|² = 5), each contracted with itself.
GenericAmplitudeStage reduced_stage(double reuse0, std::vector<std::int32_t> helicity1 = {0, 0}, double reuse1 = 2.0) {
  GenericAmplitudeStage stage = gather_stage({0, 1});
  ColorTopologyReplayGather& gather = *stage.replay_gather;
  gather.physical_groups[0].helicity_raw_sum_weight = reuse0;
  gather.physical_groups[1].helicity_raw_sum_weight = reuse1;
  gather.physical_helicities[1] = std::move(helicity1);
  // Writes the gathered amplitudes and their marks by hand, so the reduction can be tested without
  // running the gather. The marks are required, since the reduction refuses a group that was not
  // materialized.
  gather.physical_amplitudes = {{3, 4}, {1, 2}};
  gather.materialized = {1, 1};
  return stage;
}

// Helicity "b" is the exact negation of "a", and "z" is its own negation. No evaluator groups are
// filled in, because the replay reduction finds its rows by comparing helicity values.
std::shared_ptr<ResolvedPhysicsMetadata> reduced_metadata() {
  auto m = std::make_shared<ResolvedPhysicsMetadata>();
  m->physics.helicities = {color_replay_helicity("a", 0, {1, -1, 1}), color_replay_helicity("b", 1, {-1, 1, -1}),
                           color_replay_helicity("z", 2, {0, 0})};
  m->helicity_index_by_id = {{"a", 0}, {"b", 1}, {"z", 2}};
  m->color_index_by_id = {{"color:contracted", 0}};
  m->physics.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
  return m;
}

TEST(ColorTopologyReplayReduction, HelicityReuseAndEntriesLandInTheirLeftGroupsRows) {
  const auto metadata = reduced_metadata();
  // Reuse weight 2: (+1, -1, +1) also counts (-1, +1, -1), half each; (0, 0) counts once.
  GenericAmplitudeStage stage = reduced_stage(2.0);
  ResolvedValues values = reduce_color_topology_replay(stage, 1, *metadata, nullptr, nullptr, 2.0);
  // Group 0 gives 25 x 0.5 x 2.0 = 25 to each of "a" and "b", and group 1 gives 5 x 2.0 = 10 to
  // "z". The last argument is the normalization 2.0; the reuse weight sets how a value is shared
  // and does not scale it.
  EXPECT_EQ(values.values, (std::vector<double>{25.0, 25.0, 10.0}));
  EXPECT_EQ(values.helicity_positions, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(values.color_positions, std::vector<std::uint64_t>{0});
  EXPECT_EQ(values.point_count, 1u);
  // With either weight the whole 25 stays with "a" and "b" gets nothing. The result for 0.5 is not
  // halved, which again shows that the weight only selects the sharing.
  for (const double reuse : {0.5, 1.0}) {
    GenericAmplitudeStage once = reduced_stage(reuse);
    EXPECT_EQ(reduce_color_topology_replay(once, 1, *metadata, nullptr, nullptr, 1.0).values,
              (std::vector<double>{25.0, 0.0, 5.0}));
  }
  GenericAmplitudeStage odd = reduced_stage(1.5);
  EXPECT_EQ(test::outcome_of([&] { reduce_color_topology_replay(odd, 1, *metadata, nullptr, nullptr, 1.0); }),
            test::artifact("color topology replay has an unsupported helicity reuse weight"));

  // Selections: the one contracted colour; a helicity subset.
  const CheckedSelection contracted = {"color:contracted"}, b_only = {"b"};
  GenericAmplitudeStage selected = reduced_stage(2.0);
  values = reduce_color_topology_replay(selected, 1, *metadata, &b_only, &contracted, 1.0);
  // "b" receives its half of group 0, 25 x 0.5 = 12.5, at normalization 1. The half for "a" is
  // dropped and not moved to "b", and group 1 lies outside the selection.
  EXPECT_EQ(values.values, std::vector<double>{12.5});
  EXPECT_EQ(values.helicity_positions, std::vector<std::uint64_t>{1});
}

// A table of single edits, each applied to a stage and metadata that would otherwise reduce
// without error, with the expected kind and message.
TEST(ColorTopologyReplayReduction, RefusesWhatItCannotReduce) {
  struct ColorReplayRefusal {
    const char* name;
    std::function<void(GenericAmplitudeStage&, ResolvedPhysicsMetadata&)> edit;
    test::Outcome expected;
  };
  const CheckedSelection flow = {"flow:1,2"}, unknown = {"flow:9"};
  const std::vector<ColorReplayRefusal> cases = {
      {"unmaterialized", [](GenericAmplitudeStage& s, ResolvedPhysicsMetadata&) { s.replay_gather->materialized[1] = 0; },
       test::integrity("color topology replay did not materialize every physical amplitude group")},
      {"lc colour axis",
       [](GenericAmplitudeStage&, ResolvedPhysicsMetadata& m) {
         // Replaces the contracted component with a colour flow: the replayed groups are already
         // contracted over colour, so their values cannot be given per flow.
         m.physics.color_components = {LcColorFlow{"flow:1,2", 0, {1, 2}, true, "flow:1,2", 1.0}};
       },
       test::artifact("color topology replay resolved reduction requires contracted color")},
      {"absent helicity",
       [](GenericAmplitudeStage& s, ResolvedPhysicsMetadata&) { s.replay_gather->physical_helicities[1] = {1, 1}; },
       test::artifact("color topology replay physical helicity is absent from public metadata")},
      {"no positive weight",
       [](GenericAmplitudeStage&, ResolvedPhysicsMetadata& m) { m.physics.helicities[2].coefficient = 0.0; },
       test::artifact("color topology replay physical helicity has no positive weight")},
      {"mixed entry",
       [](GenericAmplitudeStage& s, ResolvedPhysicsMetadata&) {
         // This entry couples group 0 at (+1, -1, +1) with group 1 at (0, 0). An interference term
         // between different helicities belongs to no single output row.
         s.replay_gather->contraction.expanded_entries.push_back({0, 1, 1.0, 0.0, 2.0});
       },
       test::artifact("color contraction mixes distinct replayed physical helicities")},
      {"lost contraction",
       [](GenericAmplitudeStage& s, ResolvedPhysicsMetadata&) { s.replay_gather->contraction.expanded_entries.clear(); },
       test::integrity("color topology replay lost its authenticated color contraction")},
      {"no gather", [](GenericAmplitudeStage& s, ResolvedPhysicsMetadata&) { s.replay_gather.reset(); },
       test::integrity("color topology replay was requested without its amplitude gather")},
  };
  for (const ColorReplayRefusal& c : cases) {
    // Built anew for each case, so one edit cannot affect the next.
    GenericAmplitudeStage stage = reduced_stage(2.0);
    auto metadata = reduced_metadata();
    c.edit(stage, *metadata);
    EXPECT_EQ(test::outcome_of([&] { reduce_color_topology_replay(stage, 1, *metadata, nullptr, nullptr, 1.0); }), c.expected)
        << c.name;
  }
  // A colour other than the contracted one: unknown, or a second position the metadata lists.
  auto metadata = reduced_metadata();
  GenericAmplitudeStage stage = reduced_stage(2.0);
  EXPECT_EQ(test::outcome_of([&] { reduce_color_topology_replay(stage, 1, *metadata, nullptr, &unknown, 1.0); }).kind,
            error_kind_name(ErrorKind::Selector));
  // Makes the flow's name resolve to position 1, which gets past the unknown-name refusal above
  // and reaches the separate rule that only the contracted component can be selected.
  metadata->color_index_by_id.emplace("flow:1,2", 1);
  EXPECT_EQ(test::outcome_of([&] { reduce_color_topology_replay(stage, 1, *metadata, nullptr, &flow, 1.0); }),
            test::failure(ErrorKind::Selector, "color topology replay exposes one contracted color component"));
}

}  // namespace
}  // namespace trindle
