// The records of a profiled evaluation: `NativeProfile`, which every profiled lane execution fills
// and several of which add up with `NativeProfile::accumulate`, and `NativeProfileReport`, which a
// profile entry returns: the profile's figures plus those only the entry knows, checked against the
// call's wall time before they are handed out.
//
// Durations are f64 seconds (`_time_s`; `_by_stage_time_s` are per-stage arrays), counts and byte
// figures u64. The fields are listed once, in report order, by `TRINDLE_NATIVE_PROFILE_FIELDS`;
// each entry names its field and its class, which fixes its type, whether `NativeProfile` holds it
// and how it accumulates:
//   wall        `wall_time_s`: in both; a profile keeps its own, a report sums
//   duration    in both, summed
//   entry_time  report only (0 when converted from a profile), summed
//   count       in both, summed
//   entry_count report only (0), summed
//   min_tile    in both; the smaller of two non-zero values (0 means none seen)
//   max         in both; the larger
//   stages      in both; element-wise sums, the shorter array extended with zeros
//   plan_*      report only; the selector plan, kept by the first report that carries one
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/loading/kind_loaders.hpp"  // ExecutionKind

namespace trindle {

#define TRINDLE_NATIVE_PROFILE_FIELDS(X)                                  \
  X(wall_time_s, wall)                                                    \
  X(native_input_pack_time_s, entry_time)                                 \
  X(native_input_crossing_time_s, entry_time)                             \
  X(orchestration_time_s, duration)                                       \
  X(state_prepare_time_s, duration)                                       \
  X(state_clear_time_s, duration)                                         \
  X(source_fill_time_s, duration)                                         \
  X(momentum_input_setup_time_s, duration)                                \
  X(momentum_setup_time_s, duration)                                      \
  X(model_parameter_setup_time_s, duration)                               \
  X(stage_input_pack_time_s, duration)                                    \
  X(stage_leaf_input_pack_time_s, duration)                               \
  X(stage_evaluator_call_time_s, duration)                                \
  X(stage_evaluator_time_s, duration)                                     \
  X(stage_backend_call_time_s, duration)                                  \
  X(stage_evaluator_output_gather_time_s, duration)                       \
  X(output_assign_time_s, duration)                                       \
  X(amplitude_input_pack_time_s, duration)                                \
  X(amplitude_evaluator_call_time_s, duration)                            \
  X(amplitude_leaf_input_pack_time_s, duration)                           \
  X(amplitude_backend_call_time_s, duration)                              \
  X(amplitude_evaluator_output_gather_time_s, duration)                   \
  X(amplitude_output_remap_time_s, duration)                              \
  X(amplitude_evaluator_time_s, duration)                                 \
  X(reduction_time_s, duration)                                           \
  X(resolved_reduction_materialization_inclusive_time_s, duration)        \
  X(total_materialization_time_s, duration)                               \
  X(final_output_copy_time_s, duration)                                   \
  X(stage_input_pack_by_stage_time_s, stages)                             \
  X(stage_evaluator_call_by_stage_time_s, stages)                         \
  X(stage_leaf_input_pack_by_stage_time_s, stages)                        \
  X(stage_backend_call_by_stage_time_s, stages)                           \
  X(stage_evaluator_output_gather_by_stage_time_s, stages)                \
  X(stage_output_assign_by_stage_time_s, stages)                          \
  X(eager_initialize_time_s, duration)                                    \
  X(eager_gather_time_s, duration)                                        \
  X(eager_kernel_call_time_s, duration)                                   \
  X(eager_invocation_scatter_time_s, duration)                            \
  X(eager_finalization_time_s, duration)                                  \
  X(eager_scatter_finalization_time_s, duration)                          \
  X(eager_closure_time_s, duration)                                       \
  X(eager_reduction_time_s, duration)                                     \
  X(eager_copy_out_time_s, duration)                                      \
  X(recurrence_momentum_fill_time_s, duration)                            \
  X(recurrence_union_source_fill_time_s, duration)                        \
  X(recurrence_schedule_time_s, duration)                                 \
  X(recurrence_source_kernel_time_s, duration)                            \
  X(recurrence_contribution_kernel_time_s, duration)                      \
  X(recurrence_finalization_time_s, duration)                             \
  X(recurrence_closure_time_s, duration)                                  \
  X(recurrence_replay_output_mapping_time_s, duration)                    \
  X(recurrence_momentum_scalar_value_count, count)                        \
  X(recurrence_schedule_execution_count, count)                           \
  X(recurrence_replay_schedule_execution_count, count)                    \
  X(recurrence_union_schedule_execution_count, count)                     \
  X(recurrence_union_source_row_count, count)                             \
  X(recurrence_replay_output_value_count, count)                          \
  X(recurrence_source_call_count, count)                                  \
  X(recurrence_source_row_count, count)                                   \
  X(recurrence_contribution_call_count, count)                            \
  X(recurrence_contribution_row_count, count)                             \
  X(recurrence_finalization_call_count, count)                            \
  X(recurrence_finalization_row_count, count)                             \
  X(recurrence_closure_call_count, count)                                 \
  X(recurrence_closure_row_count, count)                                  \
  X(selector_planner_time_s, entry_time)                                  \
  X(selector_gather_time_s, entry_time)                                   \
  X(selector_scatter_time_s, entry_time)                                  \
  X(selector_plan_kind, plan_kind)                                        \
  X(selector_group_sizes, plan_group_sizes)                               \
  X(selector_reordered_point_count, plan_count)                           \
  X(selector_simd_lane_width, plan_lane_width)                            \
  X(selector_simd_occupancy, plan_occupancy)                              \
  X(native_input_component_count, entry_count)                            \
  X(native_input_pack_bytes, entry_count)                                 \
  X(native_input_crossing_bytes, entry_count)                             \
  X(native_input_container_allocation_count, entry_count)                 \
  X(state_component_count, count)                                         \
  X(state_clear_component_count, count)                                   \
  X(source_component_count, count)                                        \
  X(momentum_component_count, count)                                      \
  X(model_parameter_component_count, count)                               \
  X(stage_input_copy_component_count, count)                              \
  X(stage_leaf_input_copy_component_count, count)                         \
  X(stage_evaluator_output_gather_component_count, count)                 \
  X(stage_output_assign_component_count, count)                           \
  X(amplitude_input_copy_component_count, count)                          \
  X(amplitude_leaf_input_copy_component_count, count)                     \
  X(amplitude_evaluator_output_gather_component_count, count)             \
  X(amplitude_output_remap_component_count, count)                        \
  X(evaluator_backend_call_count, count)                                  \
  X(compiled_direct_arena_engine_count, count)                            \
  X(compiled_direct_arena_call_count, count)                              \
  X(compiled_direct_arena_minimum_effective_tile_capacity, min_tile)      \
  X(compiled_direct_arena_maximum_physical_scalar_values_per_point, max)  \
  X(compiled_direct_arena_maximum_hot_scalar_values_per_point, max)       \
  X(compiled_direct_arena_maximum_source_scalar_values_per_point, max)    \
  X(compiled_direct_arena_maximum_reduction_scalar_values_per_point, max) \
  X(compiled_direct_arena_boundary_input_bytes, count)                    \
  X(compiled_direct_arena_boundary_current_output_bytes, count)           \
  X(compiled_direct_arena_boundary_amplitude_output_bytes, count)         \
  X(reduction_input_component_count, count)                               \
  X(selector_gather_point_count, entry_count)                             \
  X(selector_gather_bytes, entry_count)                                   \
  X(selector_scatter_value_count, entry_count)                            \
  X(resolved_materialized_component_count, count)                         \
  X(total_materialized_value_count, count)                                \
  X(final_output_copy_value_count, count)                                 \
  X(observed_scratch_reallocation_count, count)                           \
  X(native_output_allocation_count, entry_count)

// Member declarations by class; the `_IN_PROFILE` variants leave out the report-only classes.
#define TRINDLE_PROFILE_MEMBER_wall(name) double name = 0.0;
#define TRINDLE_PROFILE_MEMBER_duration(name) double name = 0.0;
#define TRINDLE_PROFILE_MEMBER_entry_time(name) double name = 0.0;
#define TRINDLE_PROFILE_MEMBER_count(name) std::uint64_t name = 0;
#define TRINDLE_PROFILE_MEMBER_entry_count(name) std::uint64_t name = 0;
#define TRINDLE_PROFILE_MEMBER_min_tile(name) std::uint64_t name = 0;
#define TRINDLE_PROFILE_MEMBER_max(name) std::uint64_t name = 0;
#define TRINDLE_PROFILE_MEMBER_stages(name) std::vector<double> name;
#define TRINDLE_PROFILE_MEMBER_plan_kind(name) std::string name = "none";
#define TRINDLE_PROFILE_MEMBER_plan_group_sizes(name) std::vector<std::uint64_t> name;
#define TRINDLE_PROFILE_MEMBER_plan_count(name) std::uint64_t name = 0;
#define TRINDLE_PROFILE_MEMBER_plan_lane_width(name) std::uint64_t name = 1;
#define TRINDLE_PROFILE_MEMBER_plan_occupancy(name) double name = 1.0;
#define TRINDLE_PROFILE_REPORT_MEMBER(name, kind) TRINDLE_PROFILE_MEMBER_##kind(name)

#define TRINDLE_PROFILE_IN_PROFILE_wall(name) TRINDLE_PROFILE_MEMBER_wall(name)
#define TRINDLE_PROFILE_IN_PROFILE_duration(name) TRINDLE_PROFILE_MEMBER_duration(name)
#define TRINDLE_PROFILE_IN_PROFILE_entry_time(name)
#define TRINDLE_PROFILE_IN_PROFILE_count(name) TRINDLE_PROFILE_MEMBER_count(name)
#define TRINDLE_PROFILE_IN_PROFILE_entry_count(name)
#define TRINDLE_PROFILE_IN_PROFILE_min_tile(name) TRINDLE_PROFILE_MEMBER_min_tile(name)
#define TRINDLE_PROFILE_IN_PROFILE_max(name) TRINDLE_PROFILE_MEMBER_max(name)
#define TRINDLE_PROFILE_IN_PROFILE_stages(name) TRINDLE_PROFILE_MEMBER_stages(name)
#define TRINDLE_PROFILE_IN_PROFILE_plan_kind(name)
#define TRINDLE_PROFILE_IN_PROFILE_plan_group_sizes(name)
#define TRINDLE_PROFILE_IN_PROFILE_plan_count(name)
#define TRINDLE_PROFILE_IN_PROFILE_plan_lane_width(name)
#define TRINDLE_PROFILE_IN_PROFILE_plan_occupancy(name)
#define TRINDLE_PROFILE_PROFILE_MEMBER(name, kind) TRINDLE_PROFILE_IN_PROFILE_##kind(name)

// The figures of one profiled lane execution. A fresh profile has every figure 0 and every array
// empty.
struct NativeProfile {
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_PROFILE_MEMBER)
  // Direct-Arena traffic counters that no report shows; zero after a production execution.
  std::array<std::uint64_t, 3> legacy_boundary_traffic_counts{};
  std::array<std::uint64_t, 5> forbidden_traffic_counts{};

  // Adds `other` into this profile; `wall_time_s` keeps this profile's value.
  void accumulate(const NativeProfile& other);

  bool operator==(const NativeProfile&) const = default;
};

// The record a profile entry returns, in report order.
struct NativeProfileReport {
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_REPORT_MEMBER)

  // The profile's figures, `wall_time_s` included; the entry's own figures at their defaults.
  static NativeProfileReport from_profile(const NativeProfile& profile);
  // Adds `other` into this report (repeated profiling); every duration is summed.
  void accumulate(const NativeProfileReport& other);

  bool operator==(const NativeProfileReport&) const = default;
};

// One exclusive top-level phase of a profiled call: its label and duration.
struct ProfilePhase {
  std::string_view label;
  double seconds = 0.0;
};

// Fails unless the wall time and every phase are valid durations (finite, not negative; -0 counts
// as 0) and the phases, summed in order, stay within the wall time plus the larger of 1e-12 × wall
// and 1e-9 s. Internal "native profile has invalid wall time {}s", "native profile has invalid {}
// time {}s", "native profile exclusive top-level phases account for {}s, exceeding wall time {}s";
// durations printed with nine decimals.
void check_phases_within_wall_time(const NativeProfileReport& report, const std::vector<ProfilePhase>& phases);

// The compiled (19 phases) or eager (14) phase list of a report, checked.
void native_profile_phase_table(const NativeProfileReport& report, bool eager);

// The recurrence phase list (18 phases) checked, then its schedule's sub-attribution against the
// inclusive schedule time: Internal "native recurrence profile has invalid {} time {}s", "native
// recurrence schedule sub-attribution accounts for {}s, exceeding inclusive recurrence schedule
// time {}s".
void validate_native_profile_phases(const NativeProfileReport& report);

// The check of a report of `kind`: compiled and eager by their tables, recurrence and on-the-fly by
// the recurrence phases.
void validate_native_profile_report(ExecutionKind kind, const NativeProfileReport& report);

// A duration as profile messages show it: nine decimals ("0.000012500"), "NaN", "inf", "-inf".
std::string profile_duration_text(double seconds);

}  // namespace trindle
