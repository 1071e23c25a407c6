/*
 * Turns the direct runtime's running counters and timers into the profile of one call. A snapshot
 * is taken before and after the call's work; each field is subtracted, and the differences are
 * merged with the times the caller measured itself to give the report. The work between the two
 * snapshots must run on the same lane, since the counters carry totals from earlier calls. Counts
 * saturate and differences stop at zero, so no figure can wrap around.
 */
#include "engine/recurrence/lane/recurrence_profile.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"

namespace trindle {
namespace {

// Clamps at the largest 64-bit value: adding 5 to max - 1 gives max, where plain addition would
// wrap to 3.
std::uint64_t profile_sum_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Growth from 5 to 9 is 4, while a counter that went down, say from 7 to 5, counts as 0 rather
// than a huge unsigned difference. A counter already saturated in both snapshots also shows 0.
std::uint64_t profile_counter_growth(std::uint64_t before, std::uint64_t after) noexcept {
  return after < before ? 0 : after - before;
}

std::chrono::nanoseconds profile_duration_growth(std::chrono::nanoseconds before, std::chrono::nanoseconds after) noexcept {
  return after < before ? std::chrono::nanoseconds{0} : after - before;
}

// Goes through ElapsedSum so that runtime durations are converted to seconds in the same way as
// the caller's own times.
double profile_seconds(std::chrono::nanoseconds duration) {
  ElapsedSum sum;
  sum.add(duration);
  return sum.seconds();
}

}  // namespace

// Copies values only, so the snapshot stays valid after the runtime moves on or the pool is gone.
// The pool may be null, in which case the JIT traffic fields keep their initial values.
RecurrenceCounterSnapshot recurrence_counter_snapshot(const DirectRuntimeProfile& profile,
                                                      const ProcessExecutorPool* pool) {
  RecurrenceCounterSnapshot s;
  for (std::size_t r = 0; r < s.roles.size(); ++r) {
    // One row group counts as one call of its role. The index r is shared by counts and kernel
    // times, so both arrays must keep the same role order.
    s.roles[r] = {profile.role_counters.roles[r].groups, profile.role_counters.roles[r].rows};
    s.role_kernels[r] = profile.roles.roles[r];
  }
  // The union source fill is a source call of its own, outside the row groups.
  RecurrenceRoleCounts& source = s.roles[static_cast<std::size_t>(DirectExecutorRole::Source)];
  // Must come before the totals below, which sum the roles: with 10 source rows from row groups
  // and 4 from the fill, the source role holds 14 and the total rows include all 14.
  source.calls = profile_sum_saturating(source.calls, profile.source_calls);
  source.rows = profile_sum_saturating(source.rows, profile.source_rows);
  for (const RecurrenceRoleCounts& role : s.roles) {
    s.calls = profile_sum_saturating(s.calls, role.calls);
    s.rows = profile_sum_saturating(s.rows, role.rows);
  }
  s.momentum_scalar_values = profile.momentum_values;
  s.schedule_executions = profile.profiled_runs;
  s.replay_schedule_executions = profile.replay_mapping_calls;
  s.replay_output_values = profile.replay_output_values;
  s.union_source_rows = profile.union_source_rows;
  s.union_schedule_executions = profile.union_schedule_executions;
  if (pool != nullptr) {
    for (const std::unique_ptr<RecurrencePlaneExecutor>& executor : pool->catalog.applications) {
      // Catalog slots may be empty and add nothing.
      if (executor == nullptr) continue;
      s.jit_scratch_traffic = profile_sum_saturating(s.jit_scratch_traffic, executor->scratch_traffic);
      s.jit_broadcast_traffic = profile_sum_saturating(s.jit_broadcast_traffic, executor->broadcast_traffic);
    }
  }
  s.momentum_form_fill = profile.momentum_fill;
  s.union_source_fill = profile.union_source_fill;
  s.schedule = profile.schedule;
  s.replay_output_mapping = profile.replay_output_mapping;
  return s;
}

RecurrenceCounterSnapshot DirectRecurrenceLane::counter_snapshot() const {
  return recurrence_counter_snapshot(runtime_.profile(), executor_pool_.get());
}

// Expects differences, not raw snapshots. The literal role indices 0 to 3 mean source,
// contribution, finalization and closure, so reordering the roles in the runtime would mislabel
// these fields without any error.
NativeProfile recurrence_lane_profile_report(const RecurrenceCallTimes& times, const RecurrenceCounterSnapshot& delta) {
  NativeProfile p;
  p.wall_time_s = times.wall.seconds();
  p.model_parameter_setup_time_s = times.model_parameter_setup.seconds();
  p.momentum_input_setup_time_s = times.momentum_fill.seconds();
  // Works on a copy, so the input setup time above remains the caller's fill alone. With 2 ms of
  // input fill and 3 ms of form fill, input setup reports 2 ms and momentum setup 5 ms.
  ElapsedSum momentum_setup = times.momentum_fill;
  momentum_setup.add(delta.momentum_form_fill);
  p.momentum_setup_time_s = momentum_setup.seconds();
  p.reduction_time_s = times.accumulation.seconds();
  p.stage_evaluator_call_time_s = profile_seconds(delta.schedule);
  // The schedule time appears under three names with one value, so adding these fields together
  // would count it repeatedly.
  p.stage_evaluator_time_s = p.stage_evaluator_call_time_s;
  p.recurrence_momentum_fill_time_s = profile_seconds(delta.momentum_form_fill);
  p.recurrence_union_source_fill_time_s = profile_seconds(delta.union_source_fill);
  p.recurrence_schedule_time_s = p.stage_evaluator_call_time_s;
  p.recurrence_source_kernel_time_s = profile_seconds(delta.role_kernels[0]);
  p.recurrence_contribution_kernel_time_s = profile_seconds(delta.role_kernels[1]);
  p.recurrence_finalization_time_s = profile_seconds(delta.role_kernels[2]);
  p.recurrence_closure_time_s = profile_seconds(delta.role_kernels[3]);
  p.recurrence_replay_output_mapping_time_s = profile_seconds(delta.replay_output_mapping);
  p.recurrence_momentum_scalar_value_count = delta.momentum_scalar_values;
  p.recurrence_schedule_execution_count = delta.schedule_executions;
  p.recurrence_replay_schedule_execution_count = delta.replay_schedule_executions;
  p.recurrence_union_schedule_execution_count = delta.union_schedule_executions;
  p.recurrence_union_source_row_count = delta.union_source_rows;
  p.recurrence_replay_output_value_count = delta.replay_output_values;
  p.recurrence_source_call_count = delta.roles[0].calls;
  p.recurrence_source_row_count = delta.roles[0].rows;
  p.recurrence_contribution_call_count = delta.roles[1].calls;
  p.recurrence_contribution_row_count = delta.roles[1].rows;
  p.recurrence_finalization_call_count = delta.roles[2].calls;
  p.recurrence_finalization_row_count = delta.roles[2].rows;
  p.recurrence_closure_call_count = delta.roles[3].calls;
  p.recurrence_closure_row_count = delta.roles[3].rows;
  // The snapshot supplies the first two entries; the third is fixed at zero.
  p.legacy_boundary_traffic_counts = {delta.legacy_boundary_traffic[0], delta.legacy_boundary_traffic[1], 0};
  p.forbidden_traffic_counts = delta.forbidden_traffic;
  return p;
}

// Passing the snapshots in the wrong order raises no error: every field that grew would simply
// read zero.
NativeProfile recurrence_profile_delta(const RecurrenceCallTimes& times, const RecurrenceCounterSnapshot& before,
                                       const RecurrenceCounterSnapshot& after) {
  using Snapshot = RecurrenceCounterSnapshot;
  // A scalar counter added to the snapshot must also be listed here, or its difference stays at
  // its initial value. Durations have their own table because they subtract as a different type,
  // and array fields are handled by the loops below.
  static constexpr std::uint64_t Snapshot::*kCounts[] = {
      &Snapshot::calls,                      &Snapshot::rows,
      &Snapshot::momentum_scalar_values,     &Snapshot::schedule_executions,
      &Snapshot::replay_schedule_executions, &Snapshot::replay_output_values,
      &Snapshot::union_source_rows,          &Snapshot::union_schedule_executions,
      &Snapshot::jit_scratch_traffic,        &Snapshot::jit_broadcast_traffic};
  static constexpr std::chrono::nanoseconds Snapshot::*kDurations[] = {
      &Snapshot::momentum_form_fill, &Snapshot::union_source_fill, &Snapshot::schedule,
      &Snapshot::replay_output_mapping};
  Snapshot d;
  for (const auto field : kCounts) d.*field = profile_counter_growth(before.*field, after.*field);
  for (const auto field : kDurations) d.*field = profile_duration_growth(before.*field, after.*field);
  for (std::size_t r = 0; r < d.roles.size(); ++r) {
    d.roles[r] = {profile_counter_growth(before.roles[r].calls, after.roles[r].calls),
                  profile_counter_growth(before.roles[r].rows, after.roles[r].rows)};
    d.role_kernels[r] = profile_duration_growth(before.role_kernels[r], after.role_kernels[r]);
  }
  for (std::size_t i = 0; i < d.forbidden_traffic.size(); ++i) {
    d.forbidden_traffic[i] = profile_counter_growth(before.forbidden_traffic[i], after.forbidden_traffic[i]);
  }
  for (std::size_t i = 0; i < d.legacy_boundary_traffic.size(); ++i) {
    d.legacy_boundary_traffic[i] =
        profile_counter_growth(before.legacy_boundary_traffic[i], after.legacy_boundary_traffic[i]);
  }
  return recurrence_lane_profile_report(times, d);
}

}  // namespace trindle
