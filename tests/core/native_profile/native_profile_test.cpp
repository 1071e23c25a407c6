/*
 * Checks how a native profile's timings are validated and how profiles add up. Validation sums the
 * phases listed for an execution kind and rejects a sum above the wall time; the parts of the
 * recurrence schedule are held against their own inclusive time in the same way. Accumulation runs
 * in both orders on two unequal profiles and then on reports, because the two treat wall time
 * differently.
 */
#include "engine/native_profile/native_profile.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

// Turns a thrown error into a comparable value, so one EXPECT_EQ covers passing and failing rows.
test::Outcome compiled_check(const NativeProfileReport& report) {
  return test::outcome_of([&] { validate_native_profile_report(ExecutionKind::Compiled, report); });
}

// The sum may exceed the wall by a small tolerance: over a zero wall 1e-9 s passes and 2e-9 s
// fails. Sign is judged on the raw value, so -1e-300 is refused although it prints as zero, while
// -0.0 passes because it does not compare below zero.
TEST(NativeProfileChecks, PhasesStayWithinTheWallTime) {
  const struct {
    const char* name;
    double wall;
    double phase;  // the reduction phase; every other listed phase is 0
    test::Outcome expected;
  } cases[] = {
      {"all zero", 0.0, 0.0, test::ok()},
      {"1e-9 s over a zero wall", 0.0, 1e-9, test::ok()},
      {"2e-9 s over a zero wall", 0.0, 2e-9,
       test::failure(ErrorKind::Internal,
                     "native profile exclusive top-level phases account for 0.000000002s, exceeding wall time 0.000000000s")},
      {"1000 s tolerates 1e-9 s more", 1000.0, 1000.0 + 1e-9, test::ok()},
      {"a negative zero phase", 1.0, -0.0, test::ok()},
      {"a tiny negative phase", 1.0, -1e-300,
       test::failure(ErrorKind::Internal, "native profile has invalid reduction time -0.000000000s")},
      {"a NaN phase", 1.0, NAN, test::failure(ErrorKind::Internal, "native profile has invalid reduction time NaNs")},
      {"an infinite wall", INFINITY, 0.0, test::failure(ErrorKind::Internal, "native profile has invalid wall time infs")},
  };
  for (const auto& c : cases) {
    NativeProfileReport report;
    report.wall_time_s = c.wall;
    report.reduction_time_s = c.phase;
    EXPECT_EQ(compiled_check(report), c.expected) << c.name;
  }
  EXPECT_EQ(profile_duration_text(1.25e-5), "0.000012500");

  // Fields in no list are reported only; the eager list holds the inclusive execution alone.
  NativeProfileReport compiled;
  compiled.wall_time_s = 1.0;
  compiled.momentum_setup_time_s = 5.0;
  EXPECT_EQ(compiled_check(compiled), test::ok());
  NativeProfileReport eager;
  eager.wall_time_s = 1.0;
  eager.stage_backend_call_time_s = 5.0;
  eager.stage_evaluator_call_time_s = 0.5;
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_report(ExecutionKind::Eager, eager); }), test::ok());
  // With the evaluator's 0.5 s this would make 1.25 s against a 1 s wall, so passing shows that
  // the eager sum leaves it out.
  eager.output_assign_time_s = 0.75;  // in the compiled list only
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_report(ExecutionKind::Eager, eager); }), test::ok());
  // 0.75 s alone would fit in the wall, so this failure also needs a stage time from above to
  // count in the compiled sum.
  EXPECT_EQ(compiled_check(eager).kind, "Internal");
}

// The parts are held against the inclusive schedule time, not the wall: 0.25 + 0.25 equals 0.5 and
// passes, while 0.125 more gives 0.625 and fails although the wall is 1 s.
TEST(NativeProfileChecks, RecurrenceScheduleSubAttribution) {
  NativeProfileReport report;
  report.wall_time_s = 1.0;
  report.recurrence_schedule_time_s = 0.5;
  report.recurrence_source_kernel_time_s = 0.25;
  report.recurrence_closure_time_s = 0.25;
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_report(ExecutionKind::OnTheFly, report); }), test::ok());
  report.recurrence_finalization_time_s = 0.125;
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_report(ExecutionKind::Recurrence, report); }),
            test::failure(ErrorKind::Internal,
                          "native recurrence schedule sub-attribution accounts for 0.625000000s, exceeding inclusive "
                          "recurrence schedule time 0.500000000s"));
  report.recurrence_finalization_time_s = -1.0;
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_phases(report); }),
            test::failure(ErrorKind::Internal, "native recurrence profile has invalid current finalization time -1.000000000s"));
  // The finalization time is still -1, but the wall check comes first: 2.0 of source fill plus the
  // 0.5 inclusive schedule gives 2.5. The schedule's parts are not added again, as they already
  // lie inside that 0.5.
  report.source_fill_time_s = 2.0;
  EXPECT_EQ(test::outcome_of([&] { validate_native_profile_phases(report); }),
            test::failure(ErrorKind::Internal,
                          "native profile exclusive top-level phases account for 2.500000000s, exceeding wall time 1.000000000s"));
}

TEST(NativeProfileAccumulation, ProfilesAndReports) {
  NativeProfile two;
  two.stage_input_pack_by_stage_time_s = {1.0, 2.0};
  two.compiled_direct_arena_minimum_effective_tile_capacity = 64;
  two.compiled_direct_arena_maximum_hot_scalar_values_per_point = 7;
  two.wall_time_s = 0.5;
  two.reduction_time_s = 0.25;
  two.evaluator_backend_call_count = 3;
  two.forbidden_traffic_counts[4] = 1;
  NativeProfile five;
  five.stage_input_pack_by_stage_time_s = {10.0, 20.0, 30.0, 40.0, 50.0};
  five.compiled_direct_arena_minimum_effective_tile_capacity = 32;
  five.compiled_direct_arena_maximum_hot_scalar_values_per_point = 5;
  five.wall_time_s = 0.25;
  five.reduction_time_s = 0.5;
  five.evaluator_backend_call_count = 4;

  // The longer profile is the target here and the shorter one below, so the per-stage sum must
  // leave the tail 30, 40, 50 alone in one order and grow the vector in the other.
  NativeProfile into_five = five;
  into_five.accumulate(two);
  EXPECT_EQ(into_five.stage_input_pack_by_stage_time_s, (std::vector<double>{11.0, 22.0, 30.0, 40.0, 50.0}));
  EXPECT_EQ(into_five.compiled_direct_arena_minimum_effective_tile_capacity, 32u);
  EXPECT_EQ(into_five.compiled_direct_arena_maximum_hot_scalar_values_per_point, 7u);
  EXPECT_EQ(into_five.wall_time_s, 0.25);  // a profile keeps its own wall time
  EXPECT_EQ(into_five.reduction_time_s, 0.75);
  EXPECT_EQ(into_five.evaluator_backend_call_count, 7u);
  EXPECT_EQ(into_five.forbidden_traffic_counts[4], 1u);
  NativeProfile into_two = two;
  into_two.accumulate(five);
  EXPECT_EQ(into_two.stage_input_pack_by_stage_time_s, (std::vector<double>{11.0, 22.0, 30.0, 40.0, 50.0}));
  NativeProfile fresh;
  // A plain minimum of 0 and 64 would stay 0 and lose the capacity.
  fresh.accumulate(two);
  EXPECT_EQ(fresh.compiled_direct_arena_minimum_effective_tile_capacity, 64u);  // 0 means none seen
  EXPECT_EQ(fresh.wall_time_s, 0.0);

  const NativeProfileReport converted = NativeProfileReport::from_profile(two);
  EXPECT_EQ(converted.wall_time_s, 0.5);
  EXPECT_EQ(converted.stage_input_pack_by_stage_time_s, two.stage_input_pack_by_stage_time_s);
  EXPECT_EQ(converted.selector_plan_kind, "none");
  EXPECT_EQ(converted.selector_simd_lane_width, 1u);
  EXPECT_EQ(converted.selector_simd_occupancy, 1.0);

  NativeProfileReport none = converted;
  NativeProfileReport contiguous = NativeProfileReport::from_profile(five);
  contiguous.selector_plan_kind = "contiguous";
  contiguous.selector_group_sizes = {3, 1};
  contiguous.selector_simd_lane_width = 4;
  contiguous.native_output_allocation_count = 1;
  NativeProfileReport homogeneous;
  homogeneous.selector_plan_kind = "homogeneous";
  NativeProfileReport first = none;
  // A plan of "none" takes over the other report's plan along with its group sizes and lane width;
  // in the reverse order below, "none" replaces nothing.
  first.accumulate(contiguous);
  EXPECT_EQ(first.selector_plan_kind, "contiguous");
  EXPECT_EQ(first.selector_group_sizes, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(first.selector_simd_lane_width, 4u);
  EXPECT_EQ(first.wall_time_s, 0.75);  // reports sum their wall times
  EXPECT_EQ(first.native_output_allocation_count, 1u);
  NativeProfileReport second = contiguous;
  second.accumulate(none);
  EXPECT_EQ(second.selector_plan_kind, "contiguous");
  // Once a real plan is set it stays, and the other report's group sizes are not mixed into it.
  homogeneous.accumulate(contiguous);
  EXPECT_EQ(homogeneous.selector_plan_kind, "homogeneous");
  EXPECT_TRUE(homogeneous.selector_group_sizes.empty());
}

}  // namespace
}  // namespace trindle
