// The profiled compiled route against the unprofiled one: the generic route with and without
// selections, the totals without selections, the LC direct-total shortcut and the walk's refusals.
#include "engine/compiled/lane/profiled_route.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "engine/compiled/lane/helicity_lane.hpp"
#include "evaluation/color_topology_replay_fixture.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Builds the leg lists the profiled entry points take out of the flat momenta the unprofiled ones
// view, going through the same view, so both routes start from identical numbers.
std::vector<PointLegs> profiled_points_of(const std::vector<double>& momenta, std::uint64_t count) {
  std::vector<PointLegs> points(count);
  for (std::uint64_t p = 0; p < count; ++p) point_momenta(test::level_view(momenta, count), p, points[p]);
  return points;
}

// The tolerance is relative to the plain value: 2.0 allows a difference of 2e-12, while a plain
// value of exactly 0 demands an exact 0. A size mismatch ends only this helper, not the calling
// test.
void expect_twins(std::span<const double> profiled, std::span<const double> plain) {
  ASSERT_EQ(profiled.size(), plain.size());
  for (std::size_t p = 0; p < plain.size(); ++p) {
    EXPECT_LE(std::abs(profiled[p] - plain[p]), 1e-12 * std::abs(plain[p])) << p;
  }
}

// Starts each test from a level that has metadata but no generic DAG. Tests that run compiled code
// add the DAG themselves and do their own compiler check, so the refusal test also runs where
// there is no C compiler.
class ProfiledRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = test::level_execution_shell();
    level_->resolved_physics = test::level_metadata();
    // A factor other than 1 makes a route that left the normalization out disagree with one that
    // applied it.
    level_->normalization.overall_factor = 1.5;
    momenta_ = test::level_momenta(5, 13);
    points_ = profiled_points_of(momenta_, 5);
  }
  // The reference totals. The buffer must hold one value per point, here 5, before the call fills
  // it.
  std::vector<double> plain(RouteSelection helicities, RouteSelection colors) {
    std::vector<double> out(5);
    evaluate_compiled(*level_, test::level_view(momenta_, 5), helicities, colors, out);
    return out;
  }

  // Tests may swap in a fresh level partway through. `points_` holds the same momenta as
  // `momenta_`, so changing one without the other breaks the comparison.
  std::unique_ptr<CompiledExecution> level_;
  std::vector<double> momenta_;
  std::vector<PointLegs> points_;
};

TEST_F(ProfiledRouteTest, TheGenericRouteMatchesEvaluateAndLeavesTheEngineAlone) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  test::add_level_generic_dag(*level_);
  // The engine records its runs, which lets the test see which path a call took.
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*level_, 8, 8);
  const CheckedSelection h1 = {"h1"}, c1 = {"c1"}, both = {"h0", "h1"};
  struct SelectionRow {
    RouteSelection helicities;
    RouteSelection colors;
    std::uint64_t components;  // resolved values per point
  };
  // The component count is the product of the selected axes. No selection gives 2 helicities x 2
  // colours = 4, fixing one axis leaves 2, fixing both leaves 1, and two helicities with one
  // colour give 2 again.
  for (const SelectionRow& row : {SelectionRow{nullptr, nullptr, 4}, SelectionRow{&h1, nullptr, 2},
                                  SelectionRow{nullptr, &c1, 2}, SelectionRow{&h1, &c1, 1}, SelectionRow{&both, &c1, 2}}) {
    SCOPED_TRACE(testing::Message() << "components " << row.components);
    const std::vector<double> expected = plain(row.helicities, row.colors);
    // Read after the unprofiled call, so that engine runs made by that call are not held against
    // the profiled one.
    const std::size_t engine_runs = engine.runs.size();
    const ProfiledTotals profiled = evaluate_compiled_profiled(*level_, points_, row.helicities, row.colors);
    EXPECT_EQ(engine.runs.size(), engine_runs);  // the generic DAG, never the engine
    expect_twins(profiled.totals, expected);
    const NativeProfile& f = profiled.profile;
    // One value per point and component, so the unselected row counts 5 x 4 = 20 and the `h1`,
    // `c1` row counts 5.
    EXPECT_EQ(f.resolved_materialized_component_count, 5 * row.components);
    EXPECT_EQ(f.total_materialized_value_count, 10u);  // the DAG's totals, then the resolved values' totals
    // 50 over 5 points is 10 state components per point, the same for each row: a selection
    // narrows the resolved values, not the state that is filled.
    EXPECT_EQ(f.state_component_count, 50u);
    EXPECT_GE(f.resolved_reduction_materialization_inclusive_time_s, 0.0);
    // The materialization time is contained in the reduction time, so adding the two would count
    // it twice.
    EXPECT_GE(f.reduction_time_s, f.resolved_reduction_materialization_inclusive_time_s);
  }

  // Without selections, normalized as evaluate normalizes, "runtime.lc_sector_id" set to -1 for
  // the call only.
  const ProfiledTotals totals = profile_compiled_totals(*level_, points_);
  expect_twins(totals.totals, plain(nullptr, nullptr));
  // Half the count of the rows above: no totals are made from resolved values here, which leaves
  // one total for each of the 5 points.
  EXPECT_EQ(totals.profile.total_materialized_value_count, 5u);
  EXPECT_EQ(level_->model_parameter_values[1], 3.0);
}

// No DAG is added in this test, so the refusals are checked on levels that have no compiled code
// to run.
TEST_F(ProfiledRouteTest, TheWalkRefusesWhatItCannotServe) {
  // Only the reducer is changed. The level keeps its metadata, so the selection together with this
  // reducer is what gets refused.
  test::level_stages(*level_).stage.reducer.value = AmplitudeReducer::SymmetricGroupFft{};
  const CheckedSelection h0 = {"h0"};
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_profiled(*level_, points_, &h0, nullptr); }),
            test::compatibility("compiled symmetric-group FFT diagnostic does not support runtime selectors; use unselected "
                                "f64 total evaluation"));

  // A new shell drops both the reducer set above and the metadata, so the missing metadata is the
  // cause of the next refusal.
  level_ = test::level_execution_shell();
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_profiled(*level_, points_, nullptr, nullptr); }),
            test::invalid_argument(std::string(kMissingResolvedPhysicsText)));
  level_->resolved_physics = test::level_metadata();
  level_->helicity_schedules.emplace();  // a lane without schedules fails as the resolved route does
  // The expected outcome is taken from the unprofiled route instead of being written out, which
  // ties the two routes to the same error whatever its wording.
  EXPECT_EQ(test::outcome_of([&] { profile_compiled_totals(*level_, points_); }),
            test::outcome_of([&] { evaluate_generic_resolved(*level_, test::level_view(momenta_, 5), nullptr, nullptr); }));

  // The colour topology replay checks the points before it runs.
  std::vector<PointLegs> short_points = points_;
  // The second point is the short one, so a check that looked at the first point alone would miss
  // it.
  short_points[1].pop_back();
  EXPECT_EQ(test::outcome_of([&] { profile_color_topology_replay_totals(*level_, {}); }),
            test::invalid_argument("point_count must be positive"));
  EXPECT_EQ(test::outcome_of([&] { profile_color_topology_replay_resolved(*level_, short_points, nullptr, nullptr); }),
            test::invalid_argument("momentum point contains 3 external legs, expected 4"));
}

// The toy replay (colour "f2134" is flow f1234 of sector 0 under the exchange of labels 1 and 2)
// over a sector level that runs the generic DAG.
class ProfiledLcShortcutTest : public ::testing::Test {
 protected:
  // The root holds the replay contract and the physics of both colours but gets no DAG. The
  // numbers come from the sector level below, which it owns under sector id 0.
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
    root_ = std::make_unique<CompiledExecution>();
    root_->external_leg_count = 4;
    root_->lc_topology_replay = load_lc_topology_replay_contract(test::toy_replay_manifest());
    root_->lc_topology_replay_enabled = true;
    // The permutations are copied into a shared constant vector of their own, so this list does
    // not follow later edits of the contract.
    root_->lc_base_label_permutations =
        std::make_shared<const std::vector<LcLabelPermutation>>(root_->lc_topology_replay.label_permutations);
    GenericAmplitudeStage root_stage;
    root_stage.coherent_groups = test::toy_replay_coherent_groups();
    root_->amplitude_evaluators = std::make_unique<CompiledGenericStages>(std::move(root_stage));
    root_->resolved_physics = build_resolved_physics_metadata(test::toy_replay_physics());

    auto sector = test::level_execution_shell();
    ProcessPhysics physics = test::toy_replay_physics();
    // The sector knows a single group, helicity `h0` with colour `f1234`. A request for `f2134`
    // can therefore be served only by replaying that flow on permuted points.
    physics.reduction.groups = {test::toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234"})};
    sector->resolved_physics = build_resolved_physics_metadata(std::move(physics));
    test::level_stages(*sector).stage.coherent_groups = {test::toy_coherent_group(0, {0}, 1.0, 0.5)};
    test::add_level_generic_dag(*sector);
    root_->color_selector_executions.emplace(0, std::move(sector));
    momenta_ = test::level_momenta(3, 29);
    points_ = profiled_points_of(momenta_, 3);
  }

  // The cached selection of `color`, edited by `edit` and put back in the cache.
  template <typename Edit>
  void edit_cached_selection(const CheckedSelection& color, Edit&& edit) {
    const std::shared_ptr<const ResolvedLcTopologyReplay> replay = prepare_lc_topology_replay(*root_, *root_->resolved_physics);
    // The cached selection is shared as constant data, so the edit is made on a copy and a holder
    // of the old selection sees no change.
    LcTopologyReplaySelection copy = *select_lc_topology_replay(*root_, *root_->resolved_physics, *replay, std::nullopt, color);
    edit(copy.source_groups.front());
    // The cache pointer must be set by now. Tests reset it before calling this helper, and the
    // lookups above bring it back. A later call for the same colour then finds the edited plan.
    root_->lc_replay_selection_cache->selection = std::make_shared<const LcTopologyReplaySelection>(std::move(copy));
  }

  // Owns the sector level too, so resetting it would end both.
  std::unique_ptr<CompiledExecution> root_;
  std::vector<double> momenta_;
  std::vector<PointLegs> points_;
};

TEST_F(ProfiledLcShortcutTest, MatchesTheDirectTotalAndAccountsItsTime) {
  const CheckedSelection color = {"f2134"};
  std::vector<double> plain(3);
  evaluate_compiled(*root_, test::level_view(momenta_, 3), nullptr, &color, plain);
  const ProfiledTotals profiled = evaluate_compiled_profiled(*root_, points_, nullptr, &color);
  expect_twins(profiled.totals, plain);

  // A plan factor of exactly 1 leaves the sector's totals as they are.
  std::vector<PointLegs> exchanged = points_;
  // Exchanging the first two legs by hand does what the replay does for `f2134`, so the sector run
  // directly on these points must give the replay's totals.
  for (PointLegs& point : exchanged) std::swap(point[0], point[1]);
  const ProfiledTotals sector = profile_compiled_totals(*root_->color_selector_executions.at(0), exchanged);
  // Compared exactly, without a tolerance: both sides run the same level on the same points, and a
  // factor of 1 leaves no room for rounding.
  EXPECT_EQ(profiled.totals, sector.totals);

  // The shortcut's own time is orchestration; the nested run's phases fit in the rest.
  const NativeProfile& f = profiled.profile;
  EXPECT_GE(f.orchestration_time_s, 0.0);
  EXPECT_LE(f.orchestration_time_s, f.wall_time_s);
  const double nested = f.state_prepare_time_s + f.state_clear_time_s + f.source_fill_time_s + f.momentum_input_setup_time_s +
                        f.model_parameter_setup_time_s + f.stage_evaluator_call_time_s + f.reduction_time_s;
  // Orchestration is taken off the wall time first, so the shortcut's own time cannot hide nested
  // phases that add up to too much. The 1e-9 absorbs rounding in the sums.
  EXPECT_LE(nested, f.wall_time_s - f.orchestration_time_s + 1e-9);
  // One total per point from the sector run. Applying the plan factor does not count the values a
  // second time.
  EXPECT_EQ(f.total_materialized_value_count, 3u);

  // Another factor scales every total.
  edit_cached_selection(color, [](ReplaySourceGroup& group) { group.direct_total->factor = 0.25; });
  // 0.25 is a power of two, so the scaling is exact for ordinary values and can be compared with
  // equality.
  const ProfiledTotals scaled = evaluate_compiled_profiled(*root_, points_, nullptr, &color);
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(scaled.totals[p], sector.totals[p] * 0.25) << p;

  // A helicity selection never takes the shortcut.
  const CheckedSelection h0 = {"h0"};
  // Called directly because the general entry point would go on to another route and hide the
  // answer. An empty optional means that the shortcut does not apply, which is not an error.
  EXPECT_FALSE(try_profiled_lc_direct_total(*root_, points_, &h0, &color).has_value());
}

TEST_F(ProfiledLcShortcutTest, RefusesAnInconsistentPlan) {
  const CheckedSelection color = {"f2134"};
  struct PlanCase {
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(ReplaySourceGroup&);
    test::Outcome outcome;
  };
  const PlanCase cases[] = {
      {[](ReplaySourceGroup& g) { g.materialized_sectors.reset(); },
       test::integrity("LC topology replay selection is missing its materialized-sector cache")},
      {[](ReplaySourceGroup& g) { g.direct_total->sector = 7; },
       test::integrity("LC topology replay direct-total plan disagrees with its selected source")},
      {[](ReplaySourceGroup& g) { g.direct_total->mapping += 1; },
       test::integrity("LC topology replay direct-total plan disagrees with its selected source")},
      {[](ReplaySourceGroup& g) {
         // Both places get the same unknown index, so the plan still agrees with its source and
         // passes that check. Changing `mapping` alone would end in the disagreement error of the
         // case before.
         g.direct_total->mapping = 99;
         g.mapping_indices = {99};
       },
       test::integrity("LC topology replay selection references an unknown mapping")},
  };
  for (const PlanCase& c : cases) {
    // Without the reset the next edit could start from the plan the previous case had broken, and
    // the faults would pile up.
    root_->lc_replay_selection_cache.reset();
    edit_cached_selection(color, c.edit);
    EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_profiled(*root_, points_, nullptr, &color); }), c.outcome);
  }

  // Two sectors or no plan: the shortcut does not apply and the profiled replay serves the call.
  std::vector<double> plain(3);
  // The last case above left a broken plan in the cache, so it has to go before the reference
  // totals are computed.
  root_->lc_replay_selection_cache.reset();
  evaluate_compiled(*root_, test::level_view(momenta_, 3), nullptr, &color, plain);
  // The unary plus turns each lambda into a function pointer, giving the braced list one element
  // type. The root has a level for sector 0 only, so the inserted 4 serves just to make the set
  // larger than one.
  for (void (*edit)(ReplaySourceGroup&) : {+[](ReplaySourceGroup& g) { g.materialized_sectors->insert(4); },
                                           +[](ReplaySourceGroup& g) { g.direct_total.reset(); }}) {
    root_->lc_replay_selection_cache.reset();
    edit_cached_selection(color, edit);
    expect_twins(evaluate_compiled_profiled(*root_, points_, nullptr, &color).totals, plain);
  }
}

TEST_F(ProfiledLcShortcutTest, AHelicitySelectionOnALaneLevelTakesTheLaneAsTheReplayDoes) {
  // The replay level's own schedules cannot run directly: both routes refuse alike.
  const CheckedSelection h0 = {"h0"}, colors = {"f1234", "f2134"};
  auto schedule = std::make_shared<MaterializedHelicitySchedule>();
  // One entry per helicity, all sharing one default schedule. The refusal has to come from the
  // replay level having schedules, not from what they contain.
  root_->helicity_schedules.emplace(root_->resolved_physics->physics.helicities.size(), schedule);
  const test::Outcome refused =
      test::integrity("topology-replay runtime cannot execute its representative materialized helicity schedule directly");
  EXPECT_EQ(test::outcome_of([&] { evaluate_lc_topology_replay_resolved(*root_, test::level_view(momenta_, 3), &h0, &colors); }),
            refused);
  EXPECT_EQ(test::outcome_of([&] { profile_lc_topology_replay_resolved(*root_, points_, &h0, &colors); }), refused);
}

TEST_F(ProfiledLcShortcutTest, TheProfiledReplayMatchesTheReplayChunkByChunk) {
  const CheckedSelection colors = {"f1234", "f2134"};
  const ResolvedValues plain = evaluate_lc_topology_replay_resolved(*root_, test::level_view(momenta_, 3), nullptr, &colors);
  const ProfiledResolvedValues profiled = profile_lc_topology_replay_resolved(*root_, points_, nullptr, &colors);
  expect_twins(profiled.values.values, plain.values);
  EXPECT_EQ(profiled.values.helicity_positions, plain.helicity_positions);
  EXPECT_EQ(profiled.values.color_positions, plain.color_positions);
  // The count is that of the caller's points, not of the six points replayed underneath.
  EXPECT_EQ(profiled.values.point_count, 3u);
  // One chunk of both mappings: six replayed points on the sector level.
  const NativeProfile& f = profiled.profile;
  EXPECT_EQ(f.total_materialized_value_count, 6u);
  // The sector resolves one helicity and one colour, so the six replayed points (3 points x 2
  // mappings) give six components, as many as totals.
  EXPECT_EQ(f.resolved_materialized_component_count, 6u);
  EXPECT_GE(f.orchestration_time_s, 0.0);
  EXPECT_LE(f.reduction_time_s + f.orchestration_time_s, f.wall_time_s + 1e-9);
}

TEST(ProfiledColorReplay, ProfilesReportOnlyTheWallTimeAndTheTotalsCount) {
  auto replay = test::color_replay_level();
  test::add_level_engine(*replay, 4, 3);
  const std::vector<double> momenta = test::level_momenta(5, 31);
  const std::vector<PointLegs> points = profiled_points_of(momenta, 5);
  std::vector<double> plain(5);
  evaluate_color_topology_replay_total(*replay, test::level_view(momenta, 5), plain);

  // The second entry point is the general one. Matching the same profile shows that it hands a
  // colour replay level to the colour replay.
  for (const ProfiledTotals& profiled : {profile_color_topology_replay_totals(*replay, points),
                                         profile_compiled_totals(*replay, points)}) {
    expect_twins(profiled.totals, plain);
    // Starts from a default profile and sets two fields, so the equality below also requires the
    // remaining fields to keep their defaults. The wall time is copied because it cannot be
    // predicted.
    NativeProfile expected;
    expected.wall_time_s = profiled.profile.wall_time_s;
    expected.total_materialized_value_count = 5;
    EXPECT_EQ(profiled.profile, expected);
    EXPECT_GT(profiled.profile.wall_time_s, 0.0);
  }
  const ProfiledResolvedValues resolved = profile_color_topology_replay_resolved(*replay, points, nullptr, nullptr);
  // No totals count is set this time: the resolved call makes no totals, so only the wall time may
  // differ from a default profile.
  NativeProfile expected;
  expected.wall_time_s = resolved.profile.wall_time_s;
  EXPECT_EQ(resolved.profile, expected);
}

}  // namespace
}  // namespace trindle
