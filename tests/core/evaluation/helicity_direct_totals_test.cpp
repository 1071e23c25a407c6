// The helicity lane on the compiled Direct-Arena route (a fake engine whose domain schedules write
// only their chunks' planes) and the direct-total plans and their caches.
#include "engine/compiled/lane/helicity_direct_totals.hpp"

#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation/helicity_lane_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Fixture for a level with four helicities and two colours on a fake engine. Helicity 1 is a
// structural zero, and helicities 2 and 3 share selector domain 2.
class HelicityDirectArenaTest : public ::testing::Test {
 protected:
  // Five points leave a partial last tile on both routes: 3 + 2 with the tile capacity, 2 + 2 + 1
  // with the point tile.
  static constexpr std::uint64_t kPoints = 5;

  void SetUp() override { rebuild(false); }

  // The lane level on the fake engine (tile capacity 3, point tile 2), materialized.
  void rebuild(bool contracted, bool with_dag = false) {
    level_ = test::lane_level(with_dag);
    // The order matters: the level takes its final form first, then gets its engine, and
    // materializing comes last so that it works on both.
    if (contracted) test::make_lane_contracted(*level_);
    level_->normalization.overall_factor = 1.5;
    engine_ = &test::add_level_engine(*level_, 3, 2);
    materialize_helicity_schedules(*level_, std::nullopt);
  }

  // Builds a selection of one helicity. The selections sit behind unique_ptr, so a returned
  // reference stays valid while the vector grows, and its address can be passed on as a
  // RouteSelection.
  const CheckedSelection& one(std::uint64_t h) {
    selections_.push_back(std::make_unique<CheckedSelection>(CheckedSelection{test::lane_helicity_id(h)}));
    return *selections_.back();
  }
  // There is no check, so h must be a helicity that has a schedule.
  const MaterializedHelicitySchedule& schedule(std::uint64_t h) const { return *(*level_->helicity_schedules)[h]; }
  std::array<test::LevelComplex, test::kLevelAmplitudes> amplitudes(std::uint64_t p) const {
    return test::level_point_amplitudes(momenta_, p);
  }

  std::vector<double> momenta_ = test::level_momenta(kPoints, 5);
  // Declared after momenta_, because members are initialized in declaration order and the view is
  // built from those values.
  ValidatedMomentumView view_ = test::level_view(momenta_, kPoints);
  std::unique_ptr<CompiledExecution> level_;
  test::FormulaDirectArenaEngine* engine_ = nullptr;
  std::vector<std::unique_ptr<CheckedSelection>> selections_;
};

TEST_F(HelicityDirectArenaTest, TotalsAndResolvedValuesRunTheDomainsColdSchedules) {
  // Bound at load: the domains whose schedules serve a helicity, structural zeros apart.
  EXPECT_EQ(engine_->helicity_chunks.size(), 2u);
  EXPECT_TRUE(engine_->helicity_chunks.contains(0) && engine_->helicity_chunks.contains(2));

  // The resolved values are first checked against the formula and then serve as the reference for
  // the totals of the single helicities.
  const ResolvedValues all = evaluate_generic_resolved(*level_, view_, nullptr, nullptr);
  ASSERT_EQ(all.values.size(), kPoints * 8);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    for (std::uint64_t h = 0; h < 4; ++h) {
      const std::array<double, 2> expected = test::lane_expected(amplitudes(p), h, 1.5);
      // Values run by point, helicity and colour: point 1 with helicity 2 is at (1 * 4 + 2) * 2 =
      // 12 and 13.
      EXPECT_TRUE(test::level_close(all.values[(p * 4 + h) * 2], expected[0])) << p << " " << h;
      EXPECT_TRUE(test::level_close(all.values[(p * 4 + h) * 2 + 1], expected[1])) << p << " " << h;
    }
  }
  // Resolved runs use the point tile (2): three tiles for each of the three non-zero helicities.
  EXPECT_EQ(engine_->helicity_runs, (std::vector<std::uint64_t>{0, 0, 0, 2, 2, 2, 2, 2, 2}));

  for (std::uint64_t h = 0; h < 4; ++h) {
    engine_->helicity_runs.clear();
    // The -1.0 shows that the output is overwritten even for helicity 1, for which the engine does
    // not run at all.
    std::vector<double> totals(kPoints, -1.0);
    evaluate_compiled(*level_, view_, &one(h), nullptr, totals);
    for (std::uint64_t p = 0; p < kPoints; ++p) {
      EXPECT_TRUE(test::level_close(totals[p], all.values[(p * 4 + h) * 2] + all.values[(p * 4 + h) * 2 + 1])) << h << " " << p;
    }
    // Totals use the workspace's tile capacity (3): two tiles.
    EXPECT_EQ(engine_->helicity_runs.size(), h == 1 ? 0u : 2u) << h;
  }
  EXPECT_TRUE(engine_->runs.empty());  // no whole-tile run
}

// A routed source state carries its route's factor as its weight; the engine must receive it with
// the state, or the Direct-Arena route would drop the factor that the generic route applies.
TEST_F(HelicityDirectArenaTest, RoutedSourceFactorsReachTheEngineWithTheirStates) {
  level_ = test::lane_level(false);
  level_->normalization.overall_factor = 1.5;
  HelicityMaterializedSourceRoute routed;
  routed.materialized_current_id = 0;
  routed.leg = 0;
  routed.helicity = 0;
  // The route belongs to domain 2, so it concerns helicity 2 below and must leave helicity 0 in
  // domain 0 alone.
  routed.selector_domain_id = 2;
  routed.factor = {0.5, -0.5};
  // Set before the engine is added and the schedules are materialized, so the factor is in place
  // when the schedules are made.
  level_->helicity_recurrence->materialization->source_routes = {routed};
  engine_ = &test::add_level_engine(*level_, 3, 2);
  materialize_helicity_schedules(*level_, std::nullopt);

  std::vector<double> totals(kPoints);
  evaluate_compiled(*level_, view_, &one(2), nullptr, totals);
  EXPECT_EQ(engine_->last_source_weights, (std::vector<std::complex<double>>{{0.5, -0.5}}));
  evaluate_compiled(*level_, view_, &one(0), nullptr, totals);
  // Helicity 0 has no route and gets the neutral weight 1 + 0i. Run after helicity 2, it also
  // shows that the routed factor is not carried over.
  EXPECT_EQ(engine_->last_source_weights, (std::vector<std::complex<double>>{{1.0, 0.0}}));
}

TEST_F(HelicityDirectArenaTest, ADomainScheduleWritesOnlyItsPlanesAndAParentScheduleTheWholeTile) {
  // d2 bound with the first amplitude chunk only: A2 and A3 stay zero.
  level_ = test::lane_level(false);
  // Chunk 0 writes planes 0 and 1. The planes of the chunks left out must read as zero, not as
  // what an earlier run put there.
  level_->helicity_recurrence->materialization->selector_schedules[2].amplitude_chunks = {0};
  engine_ = &test::add_level_engine(*level_, 3, 2);
  materialize_helicity_schedules(*level_, std::nullopt);
  std::vector<double> totals(kPoints);
  evaluate_compiled(*level_, view_, &one(2), nullptr, totals);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    auto a = amplitudes(p);
    a[2] = a[3] = 0.0;
    // This level was built without the fixture's factor 1.5, so no factor is passed here.
    const std::array<double, 2> expected = test::lane_expected(a, 2);
    EXPECT_TRUE(test::level_close(totals[p], expected[0] + expected[1])) << p;
  }

  // A "parent-closure" lane on its own engine runs the whole tile with the parent's schedule.
  std::unique_ptr<CompiledExecution> lane = test::level_execution_shell(1.25);
  // The lane's factor 1.25 and its tile size 4 both differ from the parent level's, so the values
  // and the run sizes reveal which engine did the work.
  test::FormulaDirectArenaEngine& lane_engine = test::add_level_engine(*lane, 4, 4);
  level_->helicity_selector_executions.push_back(std::move(lane));
  // Domain 2 is sent to lane 0, and the mode on the next line belongs to that same lane. The two
  // lists have to agree on the lane index.
  level_->selector_domain_lanes = {{2, 0}};
  level_->helicity_selector_schedule_modes = {SelectorScheduleMode::ParentClosure};
  evaluate_compiled(*level_, view_, &one(2), nullptr, totals);
  // Helicity 3 is in domain 2 as well, so it takes the lane too. One helicity is selected, which
  // leaves two values per point.
  const ResolvedValues resolved = evaluate_generic_resolved(*level_, view_, &one(3), nullptr);
  EXPECT_EQ(resolved.helicity_positions, (std::vector<std::uint64_t>{3}));
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    const std::array<double, 2> expected = test::lane_expected(test::level_point_amplitudes(momenta_, p, 1.25), 2);
    EXPECT_TRUE(test::level_close(totals[p], expected[0] + expected[1])) << p;
    EXPECT_TRUE(test::level_close(resolved.values[p * 2], expected[0])) << p;
  }
  // Five points in tiles of four give runs of 4 and 1, once for the totals and once for the
  // resolved values.
  EXPECT_EQ(lane_engine.runs, (std::vector<std::uint32_t>{4, 1, 4, 1}));
  EXPECT_TRUE(lane_engine.helicity_runs.empty());
}

TEST_F(HelicityDirectArenaTest, ContractedTotalsUseTheQuickCacheUntilTheirPlanIsReplaced) {
  rebuild(true);
  std::vector<double> totals(kPoints);
  // The output is cleared on each call because this entry point adds to what is there, unlike
  // evaluate_compiled, which overwrites it.
  const auto h2_totals = [&] {
    std::fill(totals.begin(), totals.end(), 0.0);
    evaluate_compiled_direct_arena_helicity_totals(*level_, view_, *level_->resolved_physics, nullptr, schedule(2), false, totals);
  };
  h2_totals();
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    EXPECT_TRUE(test::level_close(totals[p], test::lane_contracted_expected(amplitudes(p), 2, 1.5))) << p;
  }
  MaterializedHelicityDirectTotalPlans& plans = *level_->helicity_direct_total_plans;
  EXPECT_EQ(plans.capacity, 16u);  // four helicity rows
  ASSERT_EQ(plans.plans.size(), 1u);
  // The quick cache is indexed by selector domain, so the first use of domain 2 creates slots 0 to
  // 2 and the unused ones stay invalid.
  ASSERT_EQ(plans.quick_cache.size(), 3u);  // grown up to domain 2
  EXPECT_FALSE(plans.quick_cache[0].valid);
  EXPECT_TRUE(plans.quick_cache[2].valid);
  EXPECT_EQ(plans.quick_cache[2].plan_index, 0u);
  h2_totals();
  EXPECT_EQ(plans.plans.size(), 1u);  // the cached plan

  // Fifteen more distinct plans fill the list; the seventeenth replaces plan 0 at the cursor.
  const GenericAmplitudeStage& stage = test::level_stages(*level_).stage;
  std::vector<MaterializedRootFactor> factors(4);
  for (std::uint64_t k = 1; k <= 16; ++k) {
    // The first factor alone changes with k, which is enough to make a new key and therefore a new
    // plan.
    factors[0] = std::complex<double>(static_cast<double>(k), 0.0);
    const std::uint64_t index =
        build_materialized_helicity_direct_total_plan(plans, stage, *level_->resolved_physics, 0, factors, nullptr);
    // Plan 0 came from the first call. Keys 1 to 15 take indices 1 to 15 and fill the 16 places,
    // so key 16 goes to index 0 and moves the cursor to 1.
    EXPECT_EQ(index, k == 16 ? 0u : k) << k;
  }
  EXPECT_EQ(plans.plans.size(), 16u);
  EXPECT_EQ(plans.cursor, 1u);
  // Plan 0 now holds key 16. Had the slot stayed valid, domain 2 would silently be evaluated with
  // the wrong plan.
  EXPECT_FALSE(plans.quick_cache[2].valid);
  // An existing key is found, not rebuilt.
  factors[0] = std::complex<double>(5.0, 0.0);
  // Key 5 still sits at index 5: a hit neither replaces a plan nor moves the cursor, which is
  // still 1 when the next plan is built.
  EXPECT_EQ(build_materialized_helicity_direct_total_plan(plans, stage, *level_->resolved_physics, 0, factors, nullptr), 5u);
  // The next quick-cache call rebuilds its plan at the cursor.
  h2_totals();
  EXPECT_EQ(plans.quick_cache[2].plan_index, 1u);
  EXPECT_EQ(plans.cursor, 2u);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    EXPECT_TRUE(test::level_close(totals[p], test::lane_contracted_expected(amplitudes(p), 2, 1.5))) << p;
  }
}

TEST_F(HelicityDirectArenaTest, PlansOfAbsentFactorsAddNothingAndKeepTheirColourPositions) {
  // A copy, so that removing the factors does not touch the level's own schedule.
  MaterializedHelicitySchedule silent = schedule(0);
  silent.root_factors.assign(4, std::nullopt);
  std::vector<double> totals(kPoints, 2.5);
  evaluate_compiled_direct_arena_helicity_totals(*level_, view_, *level_->resolved_physics, nullptr, silent, false, totals);
  // Exact equality with the starting value: with no factor left, nothing is added.
  EXPECT_EQ(totals, std::vector<double>(kPoints, 2.5));
  const MaterializedHelicityDirectTotalPlan& plan = level_->helicity_direct_total_plans->plans.back();
  EXPECT_TRUE(plan.term_groups.empty());
  // The colour axis survives although no group does, so the plan still has one range, here an
  // empty one, for each of the two colours.
  EXPECT_EQ(plan.color_positions, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(plan.color_ranges.size(), 2u);
}

// The refusals of both paths: with the route (the fake engine) and without it (the generic DAG).
TEST_F(HelicityDirectArenaTest, BothPathsRefuseTheirOwnWay) {
  // The level for the generic path is the one built with its DAG, and the test compiles C code for
  // it.
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  std::unique_ptr<CompiledExecution> generic = test::lane_level(true);
  test::make_lane_contracted(*generic);
  generic->normalization.overall_factor = 1.5;
  materialize_helicity_schedules(*generic, std::nullopt);
  rebuild(true);
  // Runs helicity 2 with the given colour selection and output length and returns the outcome, so
  // both levels face the same call.
  const auto totals_of = [&](CompiledExecution& level, RouteSelection colors, std::uint64_t length) {
    std::vector<double> out(length);
    return test::outcome_of([&] {
      evaluate_compiled_direct_arena_helicity_totals(level, view_, *level.resolved_physics, colors,
                                                     *(*level.helicity_schedules)[2], false, out);
    });
  };
  const CheckedSelection empty, unknown{"c9"}, contracted{"color:contracted"};
  const test::Outcome mismatch =
      test::failure(ErrorKind::Selector, "materialized-helicity color selection does not match the contracted axis");
  EXPECT_EQ(totals_of(*level_, &empty, kPoints), mismatch);
  EXPECT_EQ(totals_of(*generic, &empty, kPoints), mismatch);
  // The route looks up the ids first and can name the unknown one. The generic path just compares
  // the selection with the contracted axis, so it reports c9 like an empty list.
  EXPECT_EQ(totals_of(*level_, &unknown, kPoints), test::failure(ErrorKind::Selector, "unknown resolved color component id c9"));
  EXPECT_EQ(totals_of(*generic, &unknown, kPoints), mismatch);
  EXPECT_EQ(totals_of(*level_, &contracted, kPoints), test::ok());
  EXPECT_EQ(totals_of(*generic, &contracted, kPoints), test::ok());
  // Four values for five points. The two messages differ in a hyphen, so the text tells which path
  // refused.
  EXPECT_EQ(totals_of(*level_, nullptr, kPoints - 1),
            test::invalid_argument("materialized-helicity output has length 4, expected 5"));
  EXPECT_EQ(totals_of(*generic, nullptr, kPoints - 1),
            test::invalid_argument("materialized helicity output has length 4, expected 5"));

  // The generic path agrees with the route.
  std::vector<double> generic_totals(kPoints), direct_totals(kPoints);
  // Both paths are checked against the same formula as well as run side by side, so an error
  // common to both would not pass unnoticed.
  evaluate_compiled(*generic, view_, &one(3), nullptr, generic_totals);
  evaluate_compiled(*level_, view_, &one(3), nullptr, direct_totals);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    const double expected = test::lane_contracted_expected(amplitudes(p), 3, 1.5);
    EXPECT_TRUE(test::level_close(generic_totals[p], expected)) << p;
    EXPECT_TRUE(test::level_close(direct_totals[p], expected)) << p;
  }

  // A missing cold-bound schedule, a stage without reducer.
  engine_->helicity_chunks.erase(2);
  EXPECT_EQ(totals_of(*level_, nullptr, kPoints),
            test::integrity("compiled Direct-Arena has no cold-bound helicity schedule for selector domain 2"));
  // Domain 2's schedule is still missing, but the error is now the one about the incomplete
  // runtime. The reducer is therefore checked before the schedule is looked up.
  test::level_stages(*level_).stage.reducer.value = AmplitudeReducer::Absent{};
  EXPECT_EQ(totals_of(*level_, nullptr, kPoints),
            test::integrity("compiled Direct-Arena helicity totals were selected without a complete runtime"));
  // The function that runs the schedule makes the same check itself, with its own message, so
  // calling it directly does not get past it.
  EXPECT_EQ(test::outcome_of([&] {
              run_compiled_helicity_schedule(*level_, view_, *level_->resolved_physics, nullptr, nullptr, schedule(2), false);
            }),
            test::integrity("compiled Direct-Arena helicity execution was selected without a complete runtime"));
}

}  // namespace
}  // namespace trindle
