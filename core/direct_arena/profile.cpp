/*
 * Turns the counters of compiled engines into summaries and fills the selector part of a profile
 * report. `of_engine` refuses a profile with traffic that must be zero and copies the others into
 * a summary of one engine. `merge` folds such summaries together, and an empty summary is its
 * neutral start, which lets a tree walk pass through nodes without an engine.
 * `record_phase_timings` is independent of both and describes the selector phases of one call.
 */
#include "direct_arena/profile.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "engine/native_profile/native_profile.hpp"

namespace trindle {

void check_forbidden_direct_traffic(const DirectArenaProfile& profile) {
  if (profile.has_forbidden_traffic()) {
    fail(ErrorKind::Integrity, "Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic");
  }
}

CompiledArenaProfileSummary CompiledArenaProfileSummary::of_engine(const DirectArenaProfile& profile) {
  // Both refusals come before any copying. A profile with both kinds of traffic is reported as
  // forbidden traffic, since that is tested first.
  check_forbidden_direct_traffic(profile);
  if (profile.has_boundary_traffic()) {
    fail(ErrorKind::Integrity, "production compiled Direct-Arena profile observed developer boundary traffic");
  }
  CompiledArenaProfileSummary summary;
  summary.engine_count = 1;
  // One engine's figure is both its minimum and its maximum; `merge` separates them.
  summary.minimum_effective_tile_capacity = profile.schedule.effective_tile_capacity;
  summary.maximum_physical_scalar_values_per_point = profile.schedule.physical_scalar_values_per_point;
  summary.maximum_hot_scalar_values_per_point = profile.schedule.hot_scalar_values_per_point;
  summary.maximum_source_scalar_values_per_point = profile.schedule.source_scalar_values_per_point;
  summary.maximum_reduction_scalar_values_per_point = profile.schedule.reduction_scalar_values_per_point;
  summary.source_fill_bytes = profile.source_fill_bytes;
  summary.momentum_fill_bytes = profile.momentum_fill_bytes;
  summary.model_scalar_fill_bytes = profile.model_scalar_fill_bytes;
  summary.scalar_broadcast_refresh_bytes = profile.scalar_broadcast_refresh_bytes;
  summary.amplitude_clear_bytes = profile.amplitude_clear_bytes;
  summary.call_count = profile.call_count;
  return summary;
}

void CompiledArenaProfileSummary::merge(const CompiledArenaProfileSummary& other) noexcept {
  add_saturating(engine_count, other.engine_count);
  // Zero stands for no engine and must not win as the smaller value: 0 merged with 64 gives 64, 64
  // with 0 stays 64, and 64 with 32 gives 32. The maxima below need no such case, because zero
  // never exceeds a real figure.
  if (minimum_effective_tile_capacity == 0 ||
      (other.minimum_effective_tile_capacity != 0 && other.minimum_effective_tile_capacity < minimum_effective_tile_capacity)) {
    minimum_effective_tile_capacity = other.minimum_effective_tile_capacity;
  }
  maximum_physical_scalar_values_per_point =
      std::max(maximum_physical_scalar_values_per_point, other.maximum_physical_scalar_values_per_point);
  maximum_hot_scalar_values_per_point = std::max(maximum_hot_scalar_values_per_point, other.maximum_hot_scalar_values_per_point);
  maximum_source_scalar_values_per_point =
      std::max(maximum_source_scalar_values_per_point, other.maximum_source_scalar_values_per_point);
  maximum_reduction_scalar_values_per_point =
      std::max(maximum_reduction_scalar_values_per_point, other.maximum_reduction_scalar_values_per_point);
  add_saturating(source_fill_bytes, other.source_fill_bytes);
  add_saturating(momentum_fill_bytes, other.momentum_fill_bytes);
  add_saturating(model_scalar_fill_bytes, other.model_scalar_fill_bytes);
  add_saturating(scalar_broadcast_refresh_bytes, other.scalar_broadcast_refresh_bytes);
  add_saturating(amplitude_clear_bytes, other.amplitude_clear_bytes);
  add_saturating(call_count, other.call_count);
  // `of_engine` leaves these three at zero, so they stay zero when only its summaries are merged.
  add_saturating(boundary_input_bytes, other.boundary_input_bytes);
  add_saturating(boundary_current_output_bytes, other.boundary_current_output_bytes);
  add_saturating(boundary_amplitude_output_bytes, other.boundary_amplitude_output_bytes);
}

void ArenaProfile::record_phase_timings(NativeProfileReport& report, const SelectorPlanFigures& plan,
                                        const ElapsedSum& planner, const ElapsedSum& gather, const ElapsedSum& scatter,
                                        const SelectorTrafficCounts& traffic) {
  report.selector_planner_time_s = planner.seconds();
  report.selector_gather_time_s = gather.seconds();
  report.selector_scatter_time_s = scatter.seconds();
  // The plan only views its kind text and group sizes; `assign` copies them, so the report does
  // not depend on the caller's storage.
  report.selector_plan_kind.assign(plan.kind);
  report.selector_group_sizes.assign(plan.group_sizes.begin(), plan.group_sizes.end());
  report.selector_reordered_point_count = plan.reordered_point_count;
  report.selector_simd_lane_width = plan.lane_width;
  report.selector_simd_occupancy = plan.occupancy;
  report.selector_gather_point_count = traffic.gathered_point_count;
  std::uint64_t bytes = 0;
  // The builtin returns true on overflow and leaves the wrapped product in `bytes`, which is then
  // replaced by the largest value. Without overflow, 1000 points of 64 bytes give 64000.
  if (__builtin_mul_overflow(traffic.gathered_point_count, traffic.bytes_per_point, &bytes)) {
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  report.selector_gather_bytes = bytes;
  report.selector_scatter_value_count = traffic.scattered_value_count;
}

}  // namespace trindle
