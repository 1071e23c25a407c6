// The helicity lane's profiled schedule runs against the unprofiled ones: resolved values and
// totals on the lane level of helicity_lane_fixture.hpp, on its own schedules and through its
// "nested-runtime" and "parent-closure" lanes, and the phases each run accounts.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/helicity_lane.hpp"
#include "engine/compiled/lane/profiled_route.hpp"
#include "engine/native_profile/native_profile.hpp"
#include "evaluation/helicity_lane_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

void expect_lane_twins(std::span<const double> profiled, std::span<const double> plain) {
  ASSERT_EQ(profiled.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_LE(std::abs(profiled[i] - plain[i]), 1e-12 * std::abs(plain[i])) << i;
  }
}

void expect_resolved_lane_twins(const ProfiledResolvedValues& profiled, const ResolvedValues& plain) {
  EXPECT_EQ(profiled.values.helicity_positions, plain.helicity_positions);
  EXPECT_EQ(profiled.values.color_positions, plain.color_positions);
  EXPECT_EQ(profiled.values.point_count, plain.point_count);
  expect_lane_twins(profiled.values.values, plain.values);
}

// The profile a compiled report accepts, whose phases fit in its wall time. Totals are made from
// the resolved values after the route's own wall time has closed (the profile entry measures the
// wall time of the whole call), so their materialization is left out here.
void expect_lane_profile_consistent(const NativeProfile& f) {
  NativeProfile route = f;
  route.total_materialization_time_s = 0.0;
  EXPECT_NO_THROW(validate_native_profile_report(ExecutionKind::Compiled, NativeProfileReport::from_profile(route)));
  EXPECT_GE(f.orchestration_time_s, 0.0);
  const double phases = f.orchestration_time_s + f.state_prepare_time_s + f.source_fill_time_s + f.momentum_setup_time_s +
                        f.stage_evaluator_time_s + f.amplitude_evaluator_time_s + f.reduction_time_s;
  EXPECT_LE(phases, f.wall_time_s + 1e-9);
}

// A profile of the lane's own schedule runs: they neither clear the state as a phase of their own
// nor copy totals out, and their reduction is the resolved values' materialization.
void expect_schedule_run_profile(const NativeProfile& f) {
  expect_lane_profile_consistent(f);
  EXPECT_EQ(f.state_clear_time_s, 0.0);
  EXPECT_EQ(f.final_output_copy_time_s, 0.0);
  EXPECT_EQ(f.reduction_time_s, f.resolved_reduction_materialization_inclusive_time_s);
}

class ProfiledHelicityLaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
    level_ = test::materialized_lane_level();
    points_.resize(kPoints);
    for (std::uint64_t p = 0; p < kPoints; ++p) point_momenta(view_, p, points_[p]);
  }

  const CheckedSelection* one(std::uint64_t h) { return &selections_.one(h); }

  std::vector<double> plain_totals(RouteSelection helicities, RouteSelection colors = nullptr) {
    std::vector<double> out(kPoints, -1.0);
    evaluate_compiled(*level_, view_, helicities, colors, out);
    return out;
  }

  static constexpr std::uint64_t kPoints = 3;
  std::vector<double> momenta_ = test::level_momenta(kPoints, 17);
  ValidatedMomentumView view_ = test::level_view(momenta_, kPoints);
  std::vector<PointLegs> points_;
  std::unique_ptr<CompiledExecution> level_;
  test::LaneSelections selections_;
};

TEST_F(ProfiledHelicityLaneTest, ResolvedSchedulesMatchTheUnprofiledRunsAndAccountTheirPhases) {
  const CheckedSelection c1{"c1"}, none;
  const CheckedSelection two{test::lane_helicity_id(2), test::lane_helicity_id(0)};
  struct LaneRow {
    RouteSelection helicities;
    RouteSelection colors;
    std::uint64_t runs;  // schedules run: the selected helicities that are not structural zeros
  };
  const LaneRow rows[] = {{nullptr, nullptr, 3}, {one(0), nullptr, 1}, {one(3), nullptr, 1}, {one(1), nullptr, 0},
                          {&two, nullptr, 2},    {one(0), &c1, 1},     {&none, nullptr, 0}};
  const std::uint64_t width = generic_state_row_width(*level_);
  for (const LaneRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "helicities " << (row.helicities ? row.helicities->size() : 4) << ", runs " << row.runs);
    const ResolvedValues plain = run_materialized_helicity_schedule_resolved(*level_, view_, row.helicities, row.colors, nullptr);
    const ProfiledResolvedValues profiled = run_materialized_helicity_schedule(*level_, points_, row.helicities, row.colors, nullptr);
    expect_resolved_lane_twins(profiled, plain);
    const NativeProfile& f = profiled.profile;
    expect_schedule_run_profile(f);
    EXPECT_EQ(f.state_component_count, row.runs * kPoints * width);
    EXPECT_EQ(f.stage_evaluator_call_by_stage_time_s.size(), row.runs == 0 ? 0u : 1u);
    EXPECT_EQ(f.total_materialized_value_count, 0u);
    if (row.runs == 0) {
      NativeProfile bare;  // lookups only: orchestration within the wall time
      bare.orchestration_time_s = f.orchestration_time_s;
      bare.wall_time_s = f.wall_time_s;
      EXPECT_EQ(f, bare);
    }
  }

  // The stage run alone: one helicity position, the schedule's, and the resolved colours.
  const MaterializedHelicitySchedule& h2 = *(*level_->helicity_schedules)[2];
  const ProfiledResolvedValues stages =
      run_helicity_schedule_stages_profiled(*level_, points_, *level_->resolved_physics, &c1, nullptr, h2, false);
  EXPECT_EQ(stages.values.helicity_positions, std::vector<std::uint64_t>{2});
  EXPECT_EQ(stages.values.color_positions, std::vector<std::uint64_t>{1});
  EXPECT_EQ(stages.profile.orchestration_time_s, 0.0);
  EXPECT_GT(stages.profile.wall_time_s, 0.0);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    const double expected = test::lane_expected(test::level_point_amplitudes(momenta_, p), 2, 1.5)[1];
    EXPECT_TRUE(test::level_close(stages.values.values[p], expected)) << p;
  }
  // The profiled runs take a non-empty list of points of the level's leg count.
  EXPECT_EQ(test::outcome_of([&] {
              run_helicity_schedule_stages_profiled(*level_, {}, *level_->resolved_physics, nullptr, nullptr, h2, false);
            }),
            test::invalid_argument("point_count must be positive"));
}

TEST_F(ProfiledHelicityLaneTest, ProfiledTotalsMatchEvaluate) {
  const CheckedSelection c1{"c1"};
  const CheckedSelection two{test::lane_helicity_id(0), test::lane_helicity_id(3)};
  struct TotalsRow {
    RouteSelection helicities;
    RouteSelection colors;
  };
  const TotalsRow rows[] = {{nullptr, nullptr}, {one(0), nullptr}, {one(1), nullptr}, {one(2), nullptr},
                            {one(3), nullptr},  {one(0), &c1},     {&two, nullptr},   {nullptr, &c1}};
  for (const TotalsRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    const ProfiledTotals profiled = evaluate_compiled_profiled(*level_, points_, row.helicities, row.colors);
    expect_lane_twins(profiled.totals, plain_totals(row.helicities, row.colors));
    expect_lane_profile_consistent(profiled.profile);
    EXPECT_EQ(profiled.profile.final_output_copy_time_s, 0.0);
    EXPECT_EQ(profiled.profile.total_materialized_value_count, kPoints);
  }
  const ProfiledTotals unselected = profile_compiled_totals(*level_, points_);
  expect_lane_twins(unselected.totals, plain_totals(nullptr));
  expect_lane_profile_consistent(unselected.profile);
  EXPECT_EQ(unselected.profile.state_component_count, 3 * kPoints * generic_state_row_width(*level_));
}

TEST_F(ProfiledHelicityLaneTest, LanesMatchTheirUnprofiledRuns) {
  std::unique_ptr<CompiledExecution> nested = test::level_execution_shell(1.25);
  test::add_level_generic_dag(*nested);
  nested->resolved_physics = test::lane_metadata();
  CompiledExecution& nested_level = *nested;
  level_->helicity_selector_executions.push_back(std::move(nested));
  level_->selector_domain_lanes = {{2, 0}};

  for (const SelectorScheduleMode mode : {SelectorScheduleMode::NestedRuntime, SelectorScheduleMode::ParentClosure}) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
    level_->helicity_selector_schedule_modes = {mode};
    if (mode == SelectorScheduleMode::ParentClosure) nested_level.resolved_physics.reset();
    for (const RouteSelection helicities : {RouteSelection{nullptr}, one(2), one(3)}) {
      expect_resolved_lane_twins(run_materialized_helicity_schedule(*level_, points_, helicities, nullptr, nullptr),
                                 run_materialized_helicity_schedule_resolved(*level_, view_, helicities, nullptr, nullptr));
      const ProfiledTotals totals = evaluate_compiled_profiled(*level_, points_, helicities, nullptr);
      expect_lane_twins(totals.totals, plain_totals(helicities));
      expect_lane_profile_consistent(totals.profile);
    }
    // A "nested-runtime" lane profiles the generic route of its level, which counts its resolved
    // values; a parent's schedule run on the lane does not.
    const NativeProfile lane = run_materialized_helicity_schedule(*level_, points_, one(3), nullptr, nullptr).profile;
    EXPECT_EQ(lane.resolved_materialized_component_count, mode == SelectorScheduleMode::NestedRuntime ? 2 * kPoints : 0u);
  }

  // The unprofiled route's refusals hold on the profiled one.
  level_->selector_domain_lanes = {{2, 4}};
  level_->helicity_selector_schedule_modes.resize(5, SelectorScheduleMode::ParentClosure);
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_profiled(*level_, points_, one(2), nullptr); }),
            test::integrity("helicity selector domain 2 maps to missing execution lane 4"));
  level_ = test::lane_level(true);
  level_->helicity_recurrence->materialization->selector_schedules[0].stage_chunks = {{0}, {0}};
  materialize_helicity_schedules(*level_, std::nullopt);
  EXPECT_EQ(test::outcome_of([&] { profile_compiled_totals(*level_, points_); }),
            test::integrity("helicity schedule 0 has 2 stage closures, expected 1"));
}

}  // namespace
}  // namespace trindle
