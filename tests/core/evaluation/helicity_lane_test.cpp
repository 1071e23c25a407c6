/*
 * Checks the helicity lane in two steps: binding the recurrence's schedules to physical
 * helicities, then evaluating through them. The materialization tests use levels without a generic
 * DAG, since binding works from the metadata, sources and recurrence. The route tests need a C
 * compiler and compare resolved values, totals and selections with results computed directly from
 * the amplitudes. Schedules are bound when materialize_helicity_schedules runs, so edits to the
 * recurrence come before that call, while lanes, modes and dropped schedules are changed on a
 * level already materialized.
 */
#include "engine/compiled/lane/helicity_lane.hpp"

#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation/helicity_lane_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// ---------------------------------------------------------------------------------------------
// Materialization.

HelicityMaterializedSourceRoute lane_source_route(std::uint64_t domain) {
  HelicityMaterializedSourceRoute route;
  route.materialized_current_id = 0;
  route.leg = 0;
  route.helicity = 0;
  route.selector_domain_id = domain;
  // Differs from the declared phase (1, 0), so the phase in a bound schedule shows whether it took
  // this route or the declared state.
  route.factor = {0.5, -0.5};
  return route;
}

// The bound schedules are indexed by physical helicity position, not by selector domain. Without a
// permutation the two agree, because the fixture lists its domains in the order of the metadata's
// helicities.
TEST(HelicityScheduleMaterialization, BindsEveryHelicityToTheScheduleOfItsExecutionDomain) {
  std::unique_ptr<CompiledExecution> level = test::lane_level(false);
  materialize_helicity_schedules(*level, std::nullopt);
  ASSERT_TRUE(level->helicity_schedules.has_value());
  const auto& schedules = *level->helicity_schedules;
  ASSERT_EQ(schedules.size(), 4u);

  const MaterializedHelicitySchedule& d0 = *schedules[0];
  EXPECT_EQ(d0.selector_domain_id, 0u);
  EXPECT_EQ(d0.physical_helicity, 0u);
  EXPECT_EQ(d0.helicity_selection, CheckedSelection{test::lane_helicity_id(0)});
  ASSERT_EQ(d0.source_states.size(), 1u);
  EXPECT_EQ(d0.source_states[0].helicity, 0);
  EXPECT_EQ(d0.source_states[0].phase, (std::array<double, 2>{1.0, 0.0}));  // the declared state
  // One slot per root of the level. Domain 0 routes all four roots with factor 1, so no slot is
  // empty here.
  EXPECT_EQ(d0.root_factors, (std::vector<MaterializedRootFactor>(4, std::complex<double>(1.0, 0.0))));
  EXPECT_EQ(d0.stage_closures, (std::vector<std::vector<std::uint64_t>>{{0}}));
  EXPECT_EQ(d0.amplitude_outputs, (std::vector<std::uint64_t>{0, 1}));

  // The structural zero is bound without source states.
  EXPECT_TRUE(schedules[1]->structural_zero);
  EXPECT_TRUE(schedules[1]->source_states.empty());
  EXPECT_EQ(schedules[1]->physical_helicity, 1u);

  // Replay domain 3 is served by its primary's schedule.
  EXPECT_EQ(schedules[3], schedules[2]);
  EXPECT_EQ(schedules[2]->physical_helicity, 2u);
  // Roots 1 and 2 have no route in domain 2 and stay empty, which is distinct from a factor of
  // zero. Roots 0 and 3 keep the routed factors i and 2.
  EXPECT_EQ(schedules[2]->root_factors,
            (std::vector<MaterializedRootFactor>{std::complex<double>(0.0, 1.0), std::nullopt, std::nullopt,
                                                 std::complex<double>(2.0, 0.0)}));
}

TEST(HelicityScheduleMaterialization, RoutesSourcesAndPermutesAliasLabels) {
  std::unique_ptr<CompiledExecution> level = test::lane_level(false);
  // A source route of domain 2 gives d2 the routed state and factor; d0's domain does not hold
  // d2's states, so d0 keeps the declared state.
  level->helicity_recurrence->materialization->source_routes = {lane_source_route(2)};

  // Labels 2 and 3 exchanged: d1 lands on h2, d2 on h1.
  const std::vector<std::uint64_t> permutation = {0, 2, 1, 3};
  materialize_helicity_schedules(*level, std::span<const std::uint64_t>(permutation));
  const auto& schedules = *level->helicity_schedules;
  EXPECT_TRUE(schedules[2]->structural_zero);
  // The schedule keeps the id of its recurrence domain; the physical helicity and the selection
  // built from it follow the permutation.
  EXPECT_EQ(schedules[1]->selector_domain_id, 2u);
  EXPECT_EQ(schedules[1]->physical_helicity, 1u);
  EXPECT_EQ(schedules[1]->helicity_selection, CheckedSelection{test::lane_helicity_id(1)});
  EXPECT_EQ(schedules[1]->source_states[0].phase, (std::array<double, 2>{0.5, -0.5}));
  EXPECT_EQ(schedules[0]->source_states[0].phase, (std::array<double, 2>{1.0, 0.0}));
}

// Each case breaks one rule of an otherwise valid level and expects the exact refusal. Dropping
// the last schedule removes the one of domain 3, and that is refused although domain 2 replays it:
// replay does not replace the domain's own entry in the schedule list.
TEST(HelicityScheduleMaterialization, RefusesInconsistentRecurrences) {
  using Edit = std::function<void(CompiledExecution&, std::vector<std::uint64_t>&)>;
  // Returns a reference into the level, so a case edits the stored materialization and not a copy.
  const auto materialization = [](CompiledExecution& level) -> HelicityRecurrenceMaterialization& {
    return *level.helicity_recurrence->materialization;
  };
  const struct {
    const char* name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"two domains on one helicity",
       [](CompiledExecution& level, auto&) {
         // Turns domain 1 from (0, 1, -1, 1) into (0, 1, 1, 1), the vector domain 0 already has.
         level.helicity_recurrence->selector_domains[1].source_states[2].second = 1;
       },
       test::integrity("physical helicity h:0,1,1,1 has multiple recurrence schedules")},
      {"a vector without a row",
       [](CompiledExecution& level, auto&) {
         // No helicity row has the value 5 on any leg, so the vector lookup for domain 0 fails.
         level.helicity_recurrence->selector_domains[0].source_states[1].second = 5;
       },
       test::artifact("helicity selector domain [0, 5, 1, 1] has no physical metadata entry")},
      {"a short permutation", [](CompiledExecution&, auto& permutation) { permutation = {0, 1, 2}; },
       test::integrity("process alias does not define a complete helicity-label permutation")},
      {"a repeating permutation", [](CompiledExecution&, auto& permutation) { permutation = {0, 1, 1, 3}; },
       test::integrity("process alias does not define a complete helicity-label permutation")},
      {"two declared states for one helicity",
       [](CompiledExecution& level, auto&) {
         // The copy has the same helicity as the original, so the source's phase for helicity 0
         // would be ambiguous.
         level.sources[0].source_ir.states.push_back(level.sources[0].source_ir.states[0]);
       },
       test::artifact("generic source 11 declares multiple runtime states for helicity 0")},
      {"two routes for one source",
       [&](CompiledExecution& level, auto&) { materialization(level).source_routes = {lane_source_route(0), lane_source_route(0)}; },
       test::artifact("active materialized source 11 has multiple routes for helicity 0")},
      {"a stale root",
       [&](CompiledExecution& level, auto&) {
         // The level has roots 0 to 3, so 9 names none of them.
         materialization(level).amplitude_routes.push_back(test::lane_root_route({2}, 9, {1.0, 0.0}));
       },
       test::integrity("helicity amplitude route has a stale materialized root")},
      {"a doubly routed root",
       [&](CompiledExecution& level, auto&) {
         // Domain 0 already routes root 0 as a primary and now receives it again as a replay, so
         // duplicates count across both roles. The list also makes domain 3 a primary although the
         // fixture replays it under 2, but the doubled root is what gets reported.
         materialization(level).amplitude_routes.push_back(test::lane_root_route({3, 0}, 0, {1.0, 0.0}));
       },
       test::artifact("materialized amplitude root 0 has multiple routes for selector domain 0")},
      {"routes beside the active roots",
       [&](CompiledExecution& level, auto&) { materialization(level).selector_schedules[2].active_root_ids = {0}; },
       test::artifact("selector domain 2 amplitude routes do not match its active-root closure")},
      {"an incomplete domain",
       [](CompiledExecution& level, auto&) { level.helicity_recurrence->selector_domains[2].source_states.pop_back(); },
       test::integrity("helicity selector domain is incomplete")},
      {"a second schedule for a domain",
       [&](CompiledExecution& level, auto&) {
         materialization(level).selector_schedules.push_back(materialization(level).selector_schedules[0]);
       },
       test::integrity("helicity selector domain 0 has multiple recurrence schedules")},
      {"a helicity without a schedule",
       [&](CompiledExecution& level, auto&) { materialization(level).selector_schedules.pop_back(); },
       test::integrity("helicity recurrence schedules do not cover every physical helicity")},
      {"no metadata", [](CompiledExecution& level, auto&) { level.resolved_physics.reset(); },
       test::artifact("helicity recurrence materialization requires resolved physics metadata")},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh level and the identity permutation, because the edits change them in
    // place and would otherwise pile up.
    std::unique_ptr<CompiledExecution> level = test::lane_level(false);
    std::vector<std::uint64_t> permutation = {0, 1, 2, 3};
    c.edit(*level, permutation);
    EXPECT_EQ(test::outcome_of([&] { materialize_helicity_schedules(*level, std::span<const std::uint64_t>(permutation)); }),
              c.expected)
        << c.name;
  }
}

// Missing domains or a missing materialization are a valid state and leave the level without
// schedules, in contrast to missing metadata, which is an error once a recurrence is there to
// bind.
TEST(HelicityScheduleMaterialization, ALevelWithoutDomainsOrMaterializationHasNoLane) {
  std::unique_ptr<CompiledExecution> level = test::lane_level(false);
  level->helicity_recurrence->selector_domains.clear();
  // Starts from a set value, so the check below proves that materialization clears old schedules
  // and does not merely leave them unset.
  level->helicity_schedules.emplace();
  materialize_helicity_schedules(*level, std::nullopt);
  EXPECT_FALSE(level->helicity_schedules.has_value());

  level = test::lane_level(false);
  level->helicity_recurrence->materialization.reset();
  materialize_helicity_schedules(*level, std::nullopt);
  EXPECT_FALSE(level->helicity_schedules.has_value());

  // The nested levels are materialized first: a nested failure stops the parent.
  level = test::lane_level(false);
  level->helicity_selector_executions.push_back(test::lane_level(false));
  // The parent keeps its own metadata, so the refusal can only come from the nested level.
  level->helicity_selector_executions[0]->resolved_physics.reset();
  EXPECT_EQ(test::outcome_of([&] { materialize_helicity_schedules(*level, std::nullopt); }),
            test::artifact("helicity recurrence materialization requires resolved physics metadata"));
  EXPECT_FALSE(level->helicity_schedules.has_value());
}

// ---------------------------------------------------------------------------------------------
// Routes.

class HelicityLaneRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test touches the level that was
    // never created.
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
    level_ = test::materialized_lane_level();
  }

  // The reference stays valid for the whole test, because the selections are held by pointer and
  // are not moved when more are added.
  const CheckedSelection& one(std::uint64_t h) { return selections_.one(h); }

  std::vector<double> totals(CompiledExecution& level, const CheckedSelection* helicities,
                             const CheckedSelection* colors = nullptr) {
    // The expected totals are sums of squares and cannot be negative, so a point left unwritten
    // shows up as -1.
    std::vector<double> out(kPoints, -1.0);
    evaluate_compiled(level, view_, helicities, colors, out);
    return out;
  }

  static constexpr std::uint64_t kPoints = 3;
  std::vector<double> momenta_ = test::level_momenta(kPoints, 11);
  // Built from momenta_, which has to stay declared before it, as members are initialized in
  // declaration order.
  ValidatedMomentumView view_ = test::level_view(momenta_, kPoints);
  std::unique_ptr<CompiledExecution> level_;
  test::LaneSelections selections_;
};

// Values are laid out by point, then helicity, then colour. With four helicities and two colours
// the index is (p * 4 + h) * 2 + c, so point 1, helicity 2, colour 1 is value 13 of 24.
TEST_F(HelicityLaneRouteTest, ResolvedValuesFollowTheSchedulesAndTotalsTheirColourSums) {
  const ResolvedValues all = evaluate_generic_resolved(*level_, view_, nullptr, nullptr);
  EXPECT_EQ(all.helicity_positions, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(all.color_positions, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(all.values.size(), kPoints * 8);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    const auto amplitudes = test::level_point_amplitudes(momenta_, p);
    for (std::uint64_t h = 0; h < 4; ++h) {
      // The factor 1.5 is the normalization set on the fixture level, which resolved values
      // already include.
      const std::array<double, 2> expected = test::lane_expected(amplitudes, h, 1.5);
      for (std::uint64_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(test::level_close(all.values[(p * 4 + h) * 2 + c], expected[c])) << p << " " << h << " " << c;
      }
    }
  }
  // The totals of one selected helicity are its slice summed over colours, through the totals route.
  for (std::uint64_t h = 0; h < 4; ++h) {
    std::vector<double> direct(kPoints, -1.0);
    // A true result means the helicity lane took the call and filled the output; false would leave
    // the work to another route.
    EXPECT_TRUE(evaluate_materialized_helicity_totals(*level_, view_, &one(h), nullptr, direct));
    const std::vector<double> routed = totals(*level_, &one(h));
    for (std::uint64_t p = 0; p < kPoints; ++p) {
      const double expected = all.values[(p * 4 + h) * 2] + all.values[(p * 4 + h) * 2 + 1];
      EXPECT_TRUE(test::level_close(direct[p], expected)) << h << " " << p;
      // Compared exactly, not within a tolerance: the general entry point has to give the same
      // bits as the direct call.
      EXPECT_EQ(routed[p], direct[p]) << h << " " << p;
    }
  }
  // A colour selection keeps its component.
  const CheckedSelection c1{"c1"};
  const std::vector<double> h0_c1 = totals(*level_, &one(0), &c1);
  // Helicity 0 with colour 1 is the second of the eight values of a point.
  for (std::uint64_t p = 0; p < kPoints; ++p) EXPECT_TRUE(test::level_close(h0_c1[p], all.values[p * 8 + 1])) << p;
  // Unselected totals run every schedule.
  const std::vector<double> unselected = totals(*level_, nullptr);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    double sum = 0.0;
    for (std::uint64_t k = 0; k < 8; ++k) sum += all.values[p * 8 + k];
    EXPECT_TRUE(test::level_close(unselected[p], sum)) << p;
  }
}

TEST_F(HelicityLaneRouteTest, SelectionsComeOutAscendingAndStructuralZerosAreHandled) {
  // Byte order puts h2 ("h:0,-1,...") before h0.
  const CheckedSelection two{test::lane_helicity_id(2), test::lane_helicity_id(0)};
  const ResolvedValues both = evaluate_generic_resolved(*level_, view_, &two, nullptr);
  const ResolvedValues all = evaluate_generic_resolved(*level_, view_, nullptr, nullptr);
  EXPECT_EQ(both.helicity_positions, (std::vector<std::uint64_t>{0, 2}));
  ASSERT_EQ(both.values.size(), kPoints * 4);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    for (std::uint64_t c = 0; c < 2; ++c) {
      EXPECT_EQ(both.values[(p * 2 + 0) * 2 + c], all.values[(p * 4 + 0) * 2 + c]);
      // Helicity 2 sits in the second slot of the two-helicity result but in the third of the full
      // one, so the two sides use different strides and offsets.
      EXPECT_EQ(both.values[(p * 2 + 1) * 2 + c], all.values[(p * 4 + 2) * 2 + c]);
    }
  }
  // Replay domain 3 answers under its own position.
  const ResolvedValues h3 = evaluate_generic_resolved(*level_, view_, &one(3), nullptr);
  EXPECT_EQ(h3.helicity_positions, (std::vector<std::uint64_t>{3}));

  std::vector<double> zero(kPoints, -1.0);
  // A structural zero is still a selectable helicity. The lane accepts it and writes zeros over
  // the -1 filling, so the caller needs no special case.
  EXPECT_TRUE(select_materialized_helicity(*level_, &one(1)));
  EXPECT_TRUE(evaluate_materialized_helicity_totals(*level_, view_, &one(1), nullptr, zero));
  EXPECT_EQ(zero, std::vector<double>(kPoints, 0.0));
  const ResolvedValues h1 = evaluate_generic_resolved(*level_, view_, &one(1), nullptr);
  // The resolved form keeps its full shape as well, one helicity by two colours at each point,
  // instead of dropping the zero helicity.
  EXPECT_EQ(h1.values, std::vector<double>(kPoints * 2, 0.0));

  // An empty selection asks for nothing and yields an empty result, whereas a null one stands for
  // all helicities.
  const CheckedSelection none;
  const ResolvedValues empty = run_materialized_helicity_schedule_resolved(*level_, view_, &none, nullptr, nullptr);
  EXPECT_TRUE(empty.values.empty());
  EXPECT_TRUE(empty.helicity_positions.empty());
}

// Separates two kinds of no. The totals route returns false when the selection is not exactly one
// helicity, while unknown ids, a wrong output length or an unbound schedule raise an error.
TEST_F(HelicityLaneRouteTest, SelectionDecisionsAndRefusals) {
  const CheckedSelection two{test::lane_helicity_id(0), test::lane_helicity_id(1)};
  EXPECT_FALSE(select_materialized_helicity(*level_, &two));
  EXPECT_FALSE(select_materialized_helicity(*level_, nullptr));
  std::vector<double> out(kPoints);
  EXPECT_FALSE(evaluate_materialized_helicity_totals(*level_, view_, &two, nullptr, out));

  const CheckedSelection unknown{"h:9"};
  EXPECT_EQ(test::outcome_of([&] { select_materialized_helicity(*level_, &unknown); }),
            test::failure(ErrorKind::Selector, "unknown resolved helicity id h:9"));
  const CheckedSelection bad_color{"c7"};
  EXPECT_EQ(test::outcome_of([&] { evaluate_materialized_helicity_totals(*level_, view_, &one(0), &bad_color, out); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id c7"));
  std::vector<double> short_out(kPoints - 1);
  EXPECT_EQ(test::outcome_of([&] { evaluate_materialized_helicity_totals(*level_, view_, &one(0), nullptr, short_out); }),
            test::invalid_argument("evaluation output has length 2, expected 3"));

  (*level_->helicity_schedules)[2].reset();
  EXPECT_EQ(test::outcome_of([&] { select_materialized_helicity(*level_, &one(2)); }),
            test::integrity("physical helicity h:0,-1,1,1 has no compiled recurrence schedule"));
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_resolved(*level_, view_, nullptr, nullptr); }),
            test::integrity("physical helicity h:0,-1,1,1 has no compiled recurrence schedule"));

  // LC topology replay: the totals route declines, the resolved route refuses a direct run.
  level_ = test::lane_level(true);
  materialize_helicity_schedules(*level_, std::nullopt);
  level_->lc_topology_replay_enabled = true;
  EXPECT_FALSE(select_materialized_helicity(*level_, &one(0)));
  EXPECT_TRUE(select_materialized_helicity(*level_, &one(1)));  // a structural zero
  EXPECT_FALSE(evaluate_materialized_helicity_totals(*level_, view_, &one(0), nullptr, out));
  // Returning false is how the totals route declines, but this call has no such result, so the
  // same situation becomes an error here.
  EXPECT_EQ(test::outcome_of([&] { run_materialized_helicity_schedule_resolved(*level_, view_, &one(0), nullptr, nullptr); }),
            test::integrity("topology-replay runtime cannot execute its representative materialized helicity schedule directly"));

  // A schedule whose closure count differs from the stages fails when it runs.
  level_ = test::lane_level(true);
  // The level has one stage and this schedule lists closures for two. Materialization accepts the
  // mismatch, and the count is compared with the stages when the schedule runs.
  level_->helicity_recurrence->materialization->selector_schedules[0].stage_chunks = {{0}, {0}};
  materialize_helicity_schedules(*level_, std::nullopt);
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_resolved(*level_, view_, &one(0), nullptr); }),
            test::integrity("helicity schedule 0 has 2 stage closures, expected 1"));
}

TEST_F(HelicityLaneRouteTest, LanesTakeTheCallOrRunTheParentsSchedule) {
  // The lane gets another value than the parent's 0.75, so its amplitudes differ and the results
  // show which level did the work. Its normalization is also left as the shell sets it, while the
  // parent's is 1.5.
  const double lane_g = 1.25;
  const auto lane_amplitudes = [&](std::uint64_t p) { return test::level_point_amplitudes(momenta_, p, lane_g); };

  // "nested-runtime": the lane level evaluates the schedule's helicity whole.
  std::unique_ptr<CompiledExecution> nested = test::level_execution_shell(lane_g);
  test::add_level_generic_dag(*nested);
  nested->resolved_physics = test::lane_metadata();
  // Taken before the pointer is moved away. The level itself stays where it is, so the reference
  // remains valid once the parent owns it.
  CompiledExecution& nested_level = *nested;
  level_->helicity_selector_executions.push_back(std::move(nested));
  // Maps domain 2 to lane 0. The modes in the next line are indexed by lane, not by domain.
  level_->selector_domain_lanes = {{2, 0}};
  level_->helicity_selector_schedule_modes = {SelectorScheduleMode::NestedRuntime};
  const ResolvedValues lane_h2 = evaluate_generic_resolved(nested_level, view_, &one(2), nullptr);
  // Helicity 3 is replayed by domain 2 and so reaches the same lane. The lane evaluates helicity
  // 2, the schedule's own, and the result is reported under the requested position 3.
  const ResolvedValues via_lane = evaluate_generic_resolved(*level_, view_, &one(3), nullptr);
  EXPECT_EQ(via_lane.helicity_positions, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(via_lane.values, lane_h2.values);
  std::vector<double> lane_totals(kPoints);
  sum_resolved_components(lane_h2, lane_totals);
  EXPECT_EQ(totals(*level_, &one(2)), lane_totals);

  // "parent-closure": the lane runs every chunk with the parent's schedule and metadata.
  level_->helicity_selector_schedule_modes = {SelectorScheduleMode::ParentClosure};
  // With its metadata gone the lane could not resolve helicities itself, so the calls below pass
  // only if the parent's metadata is used.
  nested_level.resolved_physics.reset();
  const ResolvedValues parent = evaluate_generic_resolved(*level_, view_, &one(2), nullptr);
  const std::vector<double> parent_totals = totals(*level_, &one(2));
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    // Mixes the two levels: amplitudes from the lane, root factors i and 2 and the group weights
    // from the parent. The normalization is the default 1, so the parent's 1.5 must not be
    // applied.
    const std::array<double, 2> expected = test::lane_expected(lane_amplitudes(p), 2);
    EXPECT_TRUE(test::level_close(parent.values[p * 2], expected[0])) << p;
    EXPECT_TRUE(test::level_close(parent.values[p * 2 + 1], expected[1])) << p;
    EXPECT_TRUE(test::level_close(parent_totals[p], expected[0] + expected[1])) << p;
  }
  // With a colour selection the parent runs its own schedule.
  const CheckedSelection c0{"c0"};
  // Here the expected value uses the parent's amplitudes and its normalization 1.5, which shows
  // that the lane was bypassed.
  const std::vector<double> own = totals(*level_, &one(2), &c0);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    EXPECT_TRUE(test::level_close(own[p], test::lane_expected(test::level_point_amplitudes(momenta_, p), 2, 1.5)[0])) << p;
  }

  level_->selector_domain_lanes = {{2, 4}};
  // Lane 4 now has a mode, but the parent still holds a single nested level, so the absent
  // execution is what fails. Both the totals and the resolved route have to report it.
  level_->helicity_selector_schedule_modes.resize(5, SelectorScheduleMode::ParentClosure);
  EXPECT_EQ(test::outcome_of([&] { totals(*level_, &one(2)); }),
            test::integrity("helicity selector domain 2 maps to missing execution lane 4"));
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_resolved(*level_, view_, &one(2), nullptr); }),
            test::integrity("helicity selector domain 2 maps to missing execution lane 4"));
}

}  // namespace
}  // namespace trindle
