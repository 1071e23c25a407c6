// The profile entries: the batch frame and its kind routing, per-point selector groups and their
// figures, the profiled execution of each kind, repeated and warmed Direct-Arena profiling.
#include <limits>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/native_runtime/profile_support.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::RecordedRuntime;
using test::CallArguments;
using test::RouteCall;

// The crossed entries of `points` toy points.
std::vector<PointLegs> toy_point_legs(std::uint64_t points) {
  // Four legs with four components each, so `points` = 2 gives 32 doubles, point after point. The
  // view is taken with the same point and leg counts, which must match the array.
  const std::vector<double> momenta = test::toy_momenta(points);
  std::vector<PointLegs> out(points);
  for (std::uint64_t p = 0; p < points; ++p) point_momenta(MomentumBatch::validated_view(momenta, points, 4, std::nullopt), p, out[p]);
  return out;
}

// A report with its measured durations set to 0.
NativeProfileReport untimed(NativeProfileReport report) {
  // Two runs never measure the same durations, so these are cleared before two reports are
  // compared with ==. Everything not cleared here, counts and byte totals included, still has to
  // match exactly.
  report.wall_time_s = 0;
  report.native_input_pack_time_s = 0;
  report.native_input_crossing_time_s = 0;
  report.total_materialization_time_s = 0;
  report.selector_planner_time_s = 0;
  report.selector_gather_time_s = 0;
  report.selector_scatter_time_s = 0;
  return report;
}

test::Outcome unbuilt_capability(std::string_view capability) {
  // `capability` is the full versioned name as the error prints it. A recurrence runtime with no
  // lane and an on-the-fly lane that can't profile groups both end in this one error, each with
  // its own name.
  return test::failure(ErrorKind::UnsupportedRuntimeCapability,
                       fmt::format("unsupported runtime capability \"{}\": not part of this build yet", capability));
}

// ---------------------------------------------------------------------------------------------
// The frame.

TEST(RuntimeProfile, WithoutPerPointArraysTheCallIsTheBatchFrame) {
  // profile() and profile_phases() get the same input on two separate runtimes. Sharing one would
  // break the comparison: the compiled fake adds the number of the profiled call to each value, so
  // the second call would return 2002 where the first returned 2001.
  CallArguments a = CallArguments::of_points(3);
  a.helicities = std::vector<std::string>{"h1"};
  RecordedRuntime entry(ExecutionKind::Compiled), frame(ExecutionKind::Compiled);
  const ProfileResult via_entry = entry.runtime->profile(a.request());
  const ProfileResult via_frame = profile_phases(*frame.runtime, a.momenta, 3, a.requested_helicities(), std::nullopt);
  // Point p gives 10 p, plus 2000 for h1, plus 1 for the first profiled call: 2001, 2011, 2021.
  EXPECT_EQ(via_entry.values, (std::vector<double>{2001, 2011, 2021}));
  EXPECT_EQ(via_entry.values, via_frame.values);
  EXPECT_EQ(untimed(via_entry.report), untimed(via_frame.report));
  EXPECT_EQ(entry.recorder().calls, frame.recorder().calls);
  const NativeProfileReport& r = via_entry.report;
  EXPECT_EQ(r.selector_plan_kind, "none");
  // The fake reports 7 state components per point, hence 21 for three points. The input is 3
  // points × 4 legs × 4 components = 48 doubles, or 384 bytes. With no alias nothing is crossed,
  // so the crossing bytes stay 0.
  EXPECT_EQ(r.state_component_count, 21u);
  EXPECT_EQ(r.native_input_component_count, 48u);
  EXPECT_EQ(r.native_input_pack_bytes, 384u);
  EXPECT_EQ(r.native_input_crossing_bytes, 0u);
  EXPECT_EQ(r.native_output_allocation_count, 1u);
  EXPECT_EQ(r.total_materialized_value_count, 0u);
}

TEST(RuntimeProfile, TheFrameAndTheProfiledExecutionRouteByKind) {
  enum class Mark { None, ColorReplay, LcReplay };
  // Compiled and recurrence have a separate totals route for a call without selection. Eager and
  // on-the-fly use one route either way, and for eager the replay flags decide which one.
  // run_profiled is given h1 below, so its column matches the selected one.
  const struct {
    ExecutionKind kind;
    Mark mark;
    std::string batch, selected, per_point;  // the route of an unselected and a selected frame call, of run_profiled
  } cases[] = {
      {ExecutionKind::Compiled, Mark::None, "compiled.profile_totals", "compiled.profiled", "compiled.profiled"},
      {ExecutionKind::Eager, Mark::None, "eager.profiled", "eager.profiled", "eager.profiled"},
      {ExecutionKind::Eager, Mark::ColorReplay, "eager.color_replay_profiled", "eager.color_replay_profiled",
       "eager.color_replay_profiled"},
      {ExecutionKind::Eager, Mark::LcReplay, "eager.topology_replay_profiled", "eager.topology_replay_profiled",
       "eager.topology_replay_profiled"},
      {ExecutionKind::Recurrence, Mark::None, "recurrence.profile_totals", "recurrence.resolved_profiled",
       "recurrence.resolved_profiled"},
      {ExecutionKind::OnTheFly, Mark::None, "on-the-fly.profiled", "on-the-fly.profiled", "on-the-fly.profiled"},
  };
  CallArguments none = CallArguments::of_points(2);
  CallArguments selected = none;
  selected.helicities = std::vector<std::string>{"h1"};
  const CheckedSelection h1 = {"h1"};
  const std::vector<PointLegs> entries = toy_point_legs(2);
  for (const auto& c : cases) {
    RecordedRuntime r(c.kind);
    // Both flags are assigned in every row, so a row with Mark::None runs with both off whatever
    // the toy runtime starts with.
    r.runtime->execution().color_topology_replay_enabled = c.mark == Mark::ColorReplay;
    r.runtime->execution().lc_topology_replay_enabled = c.mark == Mark::LcReplay;
    const ProfileResult batch = r.runtime->profile(none.request());
    const ProfileResult with_selection = r.runtime->profile(selected.request());
    // run_profiled takes point legs that are already unpacked and bypasses the batch frame. It
    // returns bare totals and a profile instead of a finished report.
    const ProfiledTotals run = r.runtime->run_profiled(entries, 2, &h1, nullptr);
    // One comparison checks the route, the order and the number of calls: three entries, one route
    // call each. The selection reaches the route as h1, and "-" marks an axis without one.
    EXPECT_EQ(r.recorder().calls,
              (std::vector<RouteCall>{{c.batch, 2, "-", "-", 0}, {c.selected, 2, "h1", "-", 0}, {c.per_point, 2, "h1", "-", 0}}))
        << execution_kind_name(c.kind);
    EXPECT_EQ(batch.values.size(), 2u);
    // Point 1 under h1 is 10 + 2000. Only the compiled fake adds its call number, which is 2 here
    // because the unselected call came first: 2012 against 2010 for the other kinds.
    EXPECT_EQ(with_selection.values[1], 10 + 2000 + (c.kind == ExecutionKind::Compiled ? 2 : 0));
    EXPECT_EQ(run.totals.size(), 2u);
    EXPECT_EQ(batch.report.state_component_count, 14u);
  }

  // A kind without its lane gives the lane's not-built error.
  test::ToyRuntimeOptions options;
  // Built without the recording wrapper, so no recurrence lane is installed. The kind alone must
  // not be enough to run: the call has to end in an error that names the capability.
  options.kind = ExecutionKind::Recurrence;
  const std::unique_ptr<NativeRuntime> laneless = test::toy_runtime(std::move(options));
  EXPECT_EQ(test::outcome_of([&] { laneless->profile(none.request()); }),
            unbuilt_capability("trindle.recurrence-direct-arena.complex-f64.v1"));
}

TEST(RuntimeProfile, ARecurrenceRecordWithDirectArenaTrafficIsRefused) {
  // The second row sets both kinds of count and expects the legacy message, so the legacy counts
  // are checked first. The third sets only the last forbidden count, which shows that the check
  // reaches the end of the array.
  const struct {
    std::array<std::uint64_t, 3> legacy;
    std::array<std::uint64_t, 5> forbidden;
    test::Outcome outcome;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0, 0, 0}, test::ok()},
      {{0, 1, 0}, {1, 0, 0, 0, 0},
       test::integrity("recurrence Direct-Arena execution recorded legacy pack/scatter boundary traffic")},
      {{0, 0, 0}, {0, 0, 0, 0, 3}, test::integrity("recurrence Direct-Arena execution recorded packet/gather/scatter/remap traffic")},
  };
  const CallArguments a = CallArguments::of_points(2);
  for (const auto& c : cases) {
    RecordedRuntime r(ExecutionKind::Recurrence);
    // The hook edits the profile a route hands back, before the runtime inspects it. It holds `c`
    // by reference, which is fine because the runtime is used only within this iteration.
    r.recorder().profile_traffic = [&](NativeProfile& p) {
      p.legacy_boundary_traffic_counts = c.legacy;
      p.forbidden_traffic_counts = c.forbidden;
    };
    EXPECT_EQ(test::outcome_of([&] { r.runtime->profile(a.request()); }), c.outcome);
  }
  // The per-point path checks every kind.
  RecordedRuntime compiled(ExecutionKind::Compiled);
  // The per-point path applies the same check to a compiled runtime, and the message keeps its
  // recurrence wording whatever the kind.
  compiled.recorder().profile_traffic = [](NativeProfile& p) { p.forbidden_traffic_counts[2] = 1; };
  CallArguments per_point = a;
  per_point.helicity_by_point = std::vector<std::uint32_t>{0, 1};
  EXPECT_EQ(test::outcome_of([&] { compiled.runtime->profile(per_point.request()); }),
            test::integrity("recurrence Direct-Arena execution recorded packet/gather/scatter/remap traffic"));
}

TEST(RuntimeProfile, AReportWhosePhasesExceedItsWallTimeIsRefused) {
  RecordedRuntime r(ExecutionKind::Compiled);
  // A toy call finishes in far less than the 10 seconds claimed for its reduction, so the phases
  // can't fit into the measured wall time. Only the start of the message is compared, as far as
  // the fixed 10.0.
  r.recorder().profile_reduction_s = 10.0;
  const test::Failure failure = test::failure_of([&] { r.runtime->profile(CallArguments::of_points(1).request()); });
  EXPECT_EQ(failure.kind, "Internal");
  EXPECT_TRUE(failure.message.starts_with("native profile exclusive top-level phases account for 10.0")) << failure.message;
}

// ---------------------------------------------------------------------------------------------
// Per-point selectors.

TEST(RuntimeProfile, PerPointArgumentsAreCheckedHelicityFirst) {
  // Both axes conflict at once, so the first error shows which is checked first. Clearing the
  // helicity list then leaves only the color conflict. No route may have been called by the end.
  RecordedRuntime r(ExecutionKind::Compiled);
  CallArguments a = CallArguments::of_points(1);
  a.helicities = std::vector<std::string>{"h0"};
  a.helicity_by_point = std::vector<std::uint32_t>{0};
  a.color_flows = std::vector<std::string>{"c1"};
  a.color_flow_by_point = std::vector<std::uint32_t>{0};
  EXPECT_EQ(test::outcome_of([&] { r.runtime->profile(a.request()); }),
            test::failure(ErrorKind::Selector, "helicities and helicity_by_point are mutually exclusive"));
  a.helicities.reset();
  EXPECT_EQ(test::outcome_of([&] { r.runtime->profile(a.request()); }),
            test::failure(ErrorKind::Selector, "color_flows and color_flow_by_point are mutually exclusive"));
  EXPECT_TRUE(r.recorder().calls.empty());
}

TEST(SelectorPlanFigures, GroupSizesReorderingAndLaneOccupancy) {
  // Each group fills its own vectors of 4 lanes. Sizes 3 and 7 need 1 + 2 vectors, so 10 of 12
  // lanes are used; sizes 2 and 2 need two vectors, so 4 of 8. The order 0, 1, 0, 1 becomes points
  // 0, 2, 1, 3, where two points have moved. An empty batch has no groups and counts as fully
  // occupied, which avoids dividing 0 by 0.
  const struct {
    std::vector<std::uint32_t> helicity_by_point;
    std::string kind;
    std::vector<std::uint64_t> sizes;
    std::uint64_t reordered;
    double occupancy;
  } cases[] = {
      {std::vector<std::uint32_t>(10, 1), "homogeneous", {10}, 0, 10.0 / 12.0},
      {{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, "contiguous", {3, 7}, 0, 10.0 / 12.0},
      {{0, 1, 0, 1}, "stable-grouped", {2, 2}, 2, 4.0 / 8.0},
      {{}, "contiguous", {}, 0, 1.0},
  };
  // Shared by all cases, so a parse must not leave anything behind from a longer batch before it;
  // the last case, with no points, would show it.
  PointSelectors selectors;
  for (const auto& c : cases) {
    const PointSelectorPlan plan = parse_point_selectors(selectors, c.helicity_by_point.size(), c.helicity_by_point,
                                                         std::nullopt, 2, 1);
    std::vector<std::uint64_t> sizes;
    const SelectorPlanFigures figures = selector_plan_figures(plan, selectors, c.helicity_by_point.size(), 4, sizes);
    EXPECT_EQ(figures.kind, c.kind);
    EXPECT_EQ(std::vector<std::uint64_t>(figures.group_sizes.begin(), figures.group_sizes.end()), c.sizes) << c.kind;
    EXPECT_EQ(figures.reordered_point_count, c.reordered) << c.kind;
    EXPECT_EQ(figures.lane_width, 4u);
    EXPECT_EQ(figures.occupancy, c.occupancy) << c.kind;
  }

  // The figures as a report carries them: 5 gathered points of a 3-leg process are 480 bytes.
  NativeProfileReport report;
  const std::vector<std::uint64_t> sizes = {3, 2};
  ElapsedSum planner, gather, scatter;
  // Only the gather timer gets a duration: 1.5 billion nanoseconds must come out as 1.5 seconds.
  gather.add(std::chrono::nanoseconds(1'500'000'000));
  // The last argument holds the gathered points, the bytes per point (3 legs of 32 bytes) and the
  // scattered values. The report multiplies the first two: 5 × 96 = 480.
  ArenaProfile::record_phase_timings(report, {"stable-grouped", sizes, 2, 4, 0.625}, planner, gather, scatter, {5, 3 * 32, 5});
  EXPECT_EQ(report.selector_plan_kind, "stable-grouped");
  EXPECT_EQ(report.selector_group_sizes, sizes);
  EXPECT_EQ(report.selector_reordered_point_count, 2u);
  EXPECT_EQ(report.selector_simd_lane_width, 4u);
  EXPECT_EQ(report.selector_simd_occupancy, 0.625);
  EXPECT_EQ(report.selector_gather_time_s, 1.5);
  EXPECT_EQ(report.selector_gather_point_count, 5u);
  EXPECT_EQ(report.selector_gather_bytes, 480u);
  EXPECT_EQ(report.selector_scatter_value_count, 5u);
}

TEST(RuntimeProfile, SelectorGroupsRunOneByOneAndReportTheirFigures) {
  struct GroupCase {
    std::vector<std::uint32_t> helicity_by_point;
    std::string kind;
    std::vector<std::uint64_t> sizes;
    std::uint64_t reordered, gathered, scattered;
    std::vector<RouteCall> calls;
    std::vector<double> values;  // 10 p + 1000 × (helicity + 1) + the number of the profiled call
  };
  // In the first case h0 takes points 0 and 2 as call 1 and h1 takes points 1 and 3 as call 2. The
  // scatter puts the results back in caller order: 1001, 2012, 1021, 2032. Contiguous groups need
  // no gather, but their values are still counted as scattered. A homogeneous batch needs neither.
  // The last number of a call is the first leg's energy, 10 p for the group's first point, so 30
  // means the group starts at point 3.
  const GroupCase cases[] = {
      {{0, 1, 0, 1},
       "stable-grouped",
       {2, 2},
       2,
       4,
       4,
       {{"compiled.profiled", 2, "h0", "-", 0}, {"compiled.profiled", 2, "h1", "-", 10}},
       {1001, 2012, 1021, 2032}},
      {{0, 0, 0, 1},
       "contiguous",
       {3, 1},
       0,
       0,
       4,
       {{"compiled.profiled", 3, "h0", "-", 0}, {"compiled.profiled", 1, "h1", "-", 30}},
       {1001, 1011, 1021, 2032}},
      {{1, 1, 1, 1}, "homogeneous", {4}, 0, 0, 0, {{"compiled.profiled", 4, "h1", "-", 0}}, {2001, 2011, 2021, 2031}},
  };
  for (const GroupCase& c : cases) {
    RecordedRuntime r(ExecutionKind::Compiled);
    CallArguments a = CallArguments::of_points(4);
    a.helicity_by_point = c.helicity_by_point;
    const ProfileResult result = r.runtime->profile(a.request());
    EXPECT_EQ(r.recorder().calls, c.calls) << c.kind;
    EXPECT_EQ(result.values, c.values) << c.kind;
    const NativeProfileReport& report = result.report;
    EXPECT_EQ(report.selector_plan_kind, c.kind);
    EXPECT_EQ(report.selector_group_sizes, c.sizes) << c.kind;
    EXPECT_EQ(report.selector_reordered_point_count, c.reordered) << c.kind;
    // With a lane width of 1 no lane can stay empty, so the occupancy is 1 for any grouping.
    EXPECT_EQ(report.selector_simd_lane_width, 1u);
    EXPECT_EQ(report.selector_simd_occupancy, 1.0);
    EXPECT_EQ(report.selector_gather_point_count, c.gathered) << c.kind;
    // A gathered point is 4 legs of 32 bytes, so the stable-grouped case moves 4 × 128 = 512
    // bytes.
    EXPECT_EQ(report.selector_gather_bytes, c.gathered * 4 * 32) << c.kind;
    EXPECT_EQ(report.selector_scatter_value_count, c.scattered) << c.kind;
    EXPECT_EQ(report.state_component_count, 28u) << c.kind;  // the groups' profiles added up
    // The comparison is exact: a phase that moved nothing must add no time at all, not merely a
    // small amount.
    if (c.gathered == 0) {
      EXPECT_EQ(report.selector_gather_time_s, 0.0);
    }
    if (c.scattered == 0) {
      EXPECT_EQ(report.selector_scatter_time_s, 0.0);
    }
  }

  // A group that returns another number of values than it has points fails the call.
  RecordedRuntime r(ExecutionKind::Compiled);
  // Each group below has two points, so a single value is already wrong for the first group. The
  // count has to be checked before values are placed, or points would go without a result.
  r.recorder().profiled_value_count = 1;
  CallArguments a = CallArguments::of_points(4);
  a.helicity_by_point = std::vector<std::uint32_t>{0, 0, 1, 1};
  EXPECT_EQ(test::outcome_of([&] { r.runtime->profile(a.request()); }),
            test::integrity("per-point selector partition returned the wrong number of values"));
}

TEST(RuntimeProfile, NativeInputFiguresCountTheCrossing) {
  CallArguments a = CallArguments::of_points(3);
  a.helicity_by_point = std::vector<std::uint32_t>{0, 1, 1};
  for (const bool alias : {false, true}) {
    // The alias swaps the first two legs and leaves the others in place. Without it the runtime
    // has no input crossing, which the assertion confirms before any figure is read.
    RecordedRuntime r(ExecutionKind::Compiled, alias ? test::with_alias({1, 0, 2, 3}) : test::ToyRuntimeOptions{});
    ASSERT_EQ(r.runtime->input_crossing().has_value(), alias);
    const NativeProfileReport report = r.runtime->profile(a.request()).report;
    EXPECT_EQ(report.native_input_component_count, 48u);
    EXPECT_EQ(report.native_input_pack_bytes, 384u);
    // Crossing handles the whole batch once more, so it reports the same 384 bytes as packing.
    // Component count and pack bytes don't change with the alias.
    EXPECT_EQ(report.native_input_crossing_bytes, alias ? 384u : 0u);
    EXPECT_EQ(report.native_input_container_allocation_count, alias ? 4u + 5u : 4u);
    EXPECT_EQ(report.native_output_allocation_count, 1u);
    if (!alias) {
      EXPECT_EQ(report.native_input_crossing_time_s, 0.0);
    }
    // The routes see the crossed legs: leg 0 of point 0 is the caller's leg 1 under the alias.
    EXPECT_EQ(r.recorder().calls.front().first_leg_energy, alias ? 1.0 : 0.0);
  }
}

TEST(RuntimeProfile, OnTheFlyLaneWithoutGroupProfilingRefusesAndCompactCountsNeedItsLane) {
  // This kind does profile whole batches; only per-point groups are refused, since they need
  // support from the lane itself.
  RecordedRuntime on_the_fly(ExecutionKind::OnTheFly);
  CallArguments a = CallArguments::of_points(2);
  a.helicity_by_point = std::vector<std::uint32_t>{0, 1};
  EXPECT_EQ(test::outcome_of([&] { on_the_fly.runtime->profile(a.request()); }),
            unbuilt_capability("trindle.on-the-fly.complex-f64.v1"));
  // The explicit conversion turns the fake's pointer into a pointer to the interface, the type the
  // lane is built from. The default-constructed lane further down holds no runtime, so asking it
  // for counts is an internal error.
  ExecutionLane lane = std::unique_ptr<OnTheFlyRuntime>(std::make_unique<test::FakeOnTheFlyRuntime>());
  EXPECT_EQ(compact_selector_counts(ExecutionKind::OnTheFly, lane), (CompactSelectorCounts{2, 1}));
  const ExecutionLane none;
  EXPECT_EQ(test::outcome_of([&] { compact_selector_counts(ExecutionKind::Compiled, none); }),
            test::failure(ErrorKind::Internal, "compact selector counts require an on-the-fly execution lane"));
}

// ---------------------------------------------------------------------------------------------
// Repetitions.

TEST(RuntimeProfile, RepeatedProfilingSumsTheReportsAndKeepsTheLastValues) {
  RecordedRuntime r(ExecutionKind::Compiled);
  const CallArguments a = CallArguments::of_points(2);
  // Without a selection a value is 10 p plus the call number, so 3 and 13 can only come from the
  // third run.
  const ProfileResult result = r.runtime->profile_repeated(a.request(), 3);
  EXPECT_EQ(result.values, (std::vector<double>{3, 13}));  // the third run's
  const NativeProfileReport& report = result.report;
  // Each run adds its full figures: 7 × 2 state components, 2 backend calls, 32 input doubles or
  // 256 bytes, and one output allocation. Input packing is therefore repeated in every repetition,
  // not shared.
  EXPECT_EQ(report.state_component_count, 3u * 14);
  EXPECT_EQ(report.evaluator_backend_call_count, 3u * 2);
  EXPECT_EQ(report.native_input_component_count, 3u * 32);
  EXPECT_EQ(report.native_input_pack_bytes, 3u * 256);
  EXPECT_EQ(report.native_output_allocation_count, 3u);
  EXPECT_GE(report.wall_time_s, report.native_input_pack_time_s + report.native_input_crossing_time_s);

  // Repetitions 0 before anything else, bad momenta included.
  CallArguments empty = CallArguments::of_points(0);
  // The empty batch is invalid too, so the message proves that repetitions are checked first. The
  // call count remains at the three from above, so nothing ran.
  EXPECT_EQ(test::outcome_of([&] { r.runtime->profile_repeated(empty.request(), 0); }),
            test::invalid_argument("profile repetitions must be positive"));
  EXPECT_EQ(r.recorder().calls.size(), 3u);
}

TEST(RuntimeProfile, WarmedArenaProfilingChecksInOrder) {
  const CallArguments two = CallArguments::of_points(2);
  const auto arena = [&](NativeRuntime& runtime, const CallArguments& a, std::uint64_t repetitions) {
    return runtime.profile_arena_repeated(a.momenta, a.points, std::nullopt, std::nullopt, repetitions);
  };
  // The first call is wrong in three ways: no repetitions, no points, an unsupported kind. Each
  // later call corrects one of them, which exposes the next check in the order.
  RecordedRuntime recurrence(ExecutionKind::Recurrence);
  EXPECT_EQ(test::outcome_of([&] { arena(*recurrence.runtime, CallArguments::of_points(0), 0); }),
            test::invalid_argument("arena profile repetitions must be positive"));
  EXPECT_EQ(test::outcome_of([&] { arena(*recurrence.runtime, CallArguments::of_points(0), 1); }),
            test::invalid_argument("point_count must be positive"));
  EXPECT_EQ(test::outcome_of([&] { arena(*recurrence.runtime, two, 1); }),
            test::compatibility("warmed Arena profiling is available only for eager and compiled execution"));
  // The kind is accepted here, but the recording runtime has no Direct-Arena engine, and that is a
  // separate refusal.
  RecordedRuntime engineless(ExecutionKind::Compiled);
  EXPECT_EQ(test::outcome_of([&] { arena(*engineless.runtime, two, 1); }),
            test::compatibility("warmed Arena profiling requires a compiled Direct-Arena artifact"));

  RecordedRuntime eager(ExecutionKind::Eager);
  // 2 points × 2^63 repetitions is 2^64, one more than 64 bits can hold. In the next call 1 × 2^62
  // points fit, but 16 components for each make 2^66. Both must be caught before the warm-up, as
  // the empty call list confirms.
  EXPECT_EQ(test::outcome_of([&] { arena(*eager.runtime, two, std::uint64_t{1} << 63); }),
            test::invalid_argument("arena profile point count overflowed"));
  EXPECT_EQ(test::outcome_of([&] { arena(*eager.runtime, CallArguments::of_points(1), std::uint64_t{1} << 62); }),
            test::invalid_argument("arena profile native input component count overflowed"));
  EXPECT_TRUE(eager.recorder().calls.empty());

  const ProfileResult result = arena(*eager.runtime, two, 3);
  EXPECT_EQ(eager.recorder().calls.size(), 4u);  // the warm-up and three timed runs
  EXPECT_EQ(result.values, (std::vector<double>{0, 10}));
  // Totals cover the three timed runs only: 3 × 2 values and 3 × 32 input components. Counting the
  // warm-up would give 8 and 128.
  EXPECT_EQ(result.report.total_materialized_value_count, 6u);
  EXPECT_EQ(result.report.native_input_component_count, 96u);
  EXPECT_EQ(result.report.source_component_count, 0u);
  EXPECT_EQ(result.report.compiled_direct_arena_call_count, 0u);
  EXPECT_EQ(result.report.orchestration_time_s, result.report.wall_time_s);
}

// A compiled runtime over the formula level with a fake Direct-Arena engine of tile capacity 3.
class EngineRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ToyRuntimeOptions options;
    options.execution = test::level_execution_shell();
    // The pointer is taken while the execution is still held by `options`, since the runtime takes
    // `options` over two lines later. Tests use it to read and alter the engine behind the
    // runtime.
    engine_ = &test::add_level_engine(*options.execution, 3, 2);
    // The real compiled routes are installed here, not recording ones, so the figures below come
    // from actual engine runs. Four points with a tile capacity of 3 give tiles of 3 and 1.
    options.routes = &compiled_evaluation_routes();
    runtime_ = test::toy_runtime(std::move(options));
    momenta_ = test::level_momenta(4, 17);
  }
  // The reference result from the plain, unprofiled entry. It runs the same engine and so adds two
  // more tiles to what the engine has recorded; read engine counts before calling it.
  std::vector<double> evaluated() {
    std::vector<double> out(4);
    EvaluateRequest request;
    request.momenta = momenta_;
    request.point_count = 4;
    runtime_->evaluate(request, out);
    return out;
  }

  // Not owned. It is set before runtime_ is built and should be used only while runtime_ is alive.
  test::FormulaDirectArenaEngine* engine_ = nullptr;
  std::unique_ptr<NativeRuntime> runtime_;
  std::vector<double> momenta_;
};

TEST_F(EngineRuntimeTest, TheProfiledExecutionTakesTheEngineCountersAcrossTheRun) {
  std::vector<PointLegs> entries(4);
  for (std::uint64_t p = 0; p < 4; ++p) point_momenta(test::level_view(momenta_, 4), p, entries[p]);
  const ProfiledTotals run = runtime_->run_profiled(entries, 4, nullptr, nullptr);
  EXPECT_EQ(run.totals, evaluated());
  const NativeProfile& f = run.profile;
  // Per evaluation: two tiles (3 + 1 points) of one source, one momentum slot, two scalars, four planes.
  EXPECT_EQ(f.source_component_count, 4u);
  // Sources, momenta and cleared planes scale with points: 4 × 1, 4 × 4 components and 4 × 4
  // planes. The model parameters scale with tiles instead: 2 scalars × 2 tiles = 4.
  EXPECT_EQ(f.momentum_component_count, 16u);
  EXPECT_EQ(f.model_parameter_component_count, 4u);
  EXPECT_EQ(f.state_clear_component_count, 16u);
  EXPECT_EQ(f.evaluator_backend_call_count, 2u);
  EXPECT_EQ(f.compiled_direct_arena_call_count, 2u);
  EXPECT_EQ(f.compiled_direct_arena_engine_count, 1u);
  EXPECT_EQ(f.compiled_direct_arena_minimum_effective_tile_capacity, 3u);
  EXPECT_EQ(f.compiled_direct_arena_maximum_physical_scalar_values_per_point, 40u);
  EXPECT_EQ(f.compiled_direct_arena_maximum_reduction_scalar_values_per_point, 8u);
  EXPECT_EQ(f.total_materialized_value_count, 4u);
  EXPECT_EQ(f.orchestration_time_s, f.wall_time_s);

  // One leg short at point 2, after two good points: the leg count is checked for each point, not
  // just the first.
  entries[2].pop_back();
  EXPECT_EQ(test::outcome_of([&] { runtime_->run_profiled(entries, 4, nullptr, nullptr); }),
            test::invalid_argument("momentum point contains 3 external legs, expected 4"));
  // Developer boundary traffic fails the production check before the run.
  engine_->counters.boundary_input_bytes = 8;
  // Restores the leg count by repeating the last leg; otherwise the leg error would hide the
  // traffic error. The momenta no longer matter, because the call fails before they are evaluated.
  entries[2].push_back(entries[2].back());
  EXPECT_EQ(test::outcome_of([&] { runtime_->run_profiled(entries, 4, nullptr, nullptr); }),
            test::integrity("production compiled Direct-Arena profile observed developer boundary traffic"));
}

TEST_F(EngineRuntimeTest, WarmedArenaProfilingCountsTheTimedRunsOnly) {
  const ProfileResult result = runtime_->profile_arena_repeated(momenta_, 4, std::nullopt, std::nullopt, 3);
  // Must come before evaluated(), which would raise the number of runs from 8 to 10.
  EXPECT_EQ(engine_->runs.size(), 8u);  // the warm-up and three timed evaluations, two tiles each
  EXPECT_EQ(result.values, evaluated());
  const NativeProfileReport& r = result.report;
  // Three times the figures of a single evaluation: 3 × 4, 3 × 16, 3 × 4 and 3 × 16. The warm-up's
  // share has to be left out, or each would be four times as large.
  EXPECT_EQ(r.source_component_count, 12u);
  EXPECT_EQ(r.momentum_component_count, 48u);
  EXPECT_EQ(r.model_parameter_component_count, 12u);
  EXPECT_EQ(r.state_clear_component_count, 48u);
  EXPECT_EQ(r.compiled_direct_arena_call_count, 6u);
  // The engine count is summed over the timed runs, so one engine shows as 3. The tile capacity is
  // a minimum and the values per point are maxima, so they don't grow with repetitions: the
  // capacity stays 3, not 9.
  EXPECT_EQ(r.compiled_direct_arena_engine_count, 3u);
  EXPECT_EQ(r.compiled_direct_arena_minimum_effective_tile_capacity, 3u);
  EXPECT_EQ(r.compiled_direct_arena_maximum_hot_scalar_values_per_point, 30u);
  EXPECT_EQ(r.compiled_direct_arena_boundary_input_bytes, 0u);
  EXPECT_EQ(r.total_materialized_value_count, 12u);
  // The input is counted for each timed run, 4 points × 16 components = 64, yet no pack bytes or
  // output allocations are reported for the timed runs.
  EXPECT_EQ(r.native_input_component_count, 3u * 64);
  EXPECT_EQ(r.native_input_pack_bytes, 0u);
  EXPECT_EQ(r.native_output_allocation_count, 0u);
}

}  // namespace
}  // namespace trindle
