// The Direct-Arena profile of a compiled engine: the figures of its production schedule and the
// counters of what its runs moved, and the summaries over a runtime tree.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "direct_arena/schedule.hpp"
#include "evaluator/backend/profile_clock.hpp"

namespace trindle {

struct NativeProfileReport;

inline void add_saturating(std::uint64_t& counter, std::uint64_t amount) noexcept {
  counter = saturating_add(counter, amount);
}

struct DirectArenaProfile {
  CompiledProductionSchedule schedule;
  std::uint64_t call_count = 0;
  std::uint64_t kernel_launch_count = 0;
  std::uint64_t points_processed = 0;
  // Must stay zero.
  std::uint64_t packet_traffic_bytes = 0;
  std::uint64_t gather_traffic_bytes = 0;
  std::uint64_t scatter_traffic_bytes = 0;
  std::uint64_t remap_traffic_bytes = 0;
  std::uint64_t transpose_traffic_bytes = 0;
  // The input fill's writes.
  std::uint64_t source_fill_bytes = 0;
  std::uint64_t momentum_fill_bytes = 0;
  std::uint64_t model_scalar_fill_bytes = 0;
  std::uint64_t scalar_broadcast_refresh_bytes = 0;
  std::uint64_t amplitude_clear_bytes = 0;
  // Developer boundary traffic; must stay zero in production.
  std::uint64_t boundary_input_bytes = 0;
  std::uint64_t boundary_current_output_bytes = 0;
  std::uint64_t boundary_amplitude_output_bytes = 0;

  bool has_forbidden_traffic() const noexcept {
    return (packet_traffic_bytes | gather_traffic_bytes | scatter_traffic_bytes | remap_traffic_bytes |
            transpose_traffic_bytes) != 0;
  }
  bool has_boundary_traffic() const noexcept {
    return (boundary_input_bytes | boundary_current_output_bytes | boundary_amplitude_output_bytes) != 0;
  }
};

// Integrity "Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic".
void check_forbidden_direct_traffic(const DirectArenaProfile& profile);

// The production check's summary, merged over a runtime tree.
struct CompiledArenaProfileSummary {
  std::uint64_t engine_count = 0;
  std::uint64_t minimum_effective_tile_capacity = 0;  // 0: no engine
  std::uint64_t maximum_physical_scalar_values_per_point = 0;
  std::uint64_t maximum_hot_scalar_values_per_point = 0;
  std::uint64_t maximum_source_scalar_values_per_point = 0;
  std::uint64_t maximum_reduction_scalar_values_per_point = 0;
  std::uint64_t source_fill_bytes = 0;
  std::uint64_t momentum_fill_bytes = 0;
  std::uint64_t model_scalar_fill_bytes = 0;
  std::uint64_t scalar_broadcast_refresh_bytes = 0;
  std::uint64_t amplitude_clear_bytes = 0;
  std::uint64_t call_count = 0;
  std::uint64_t boundary_input_bytes = 0;
  std::uint64_t boundary_current_output_bytes = 0;
  std::uint64_t boundary_amplitude_output_bytes = 0;

  bool operator==(const CompiledArenaProfileSummary&) const = default;

  // One engine's contribution: its figures and counters, after the two traffic checks (Integrity
  // "Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic", "production
  // compiled Direct-Arena profile observed developer boundary traffic").
  static CompiledArenaProfileSummary of_engine(const DirectArenaProfile& profile);
  // Counters add saturating, the capacity takes the smaller positive value, the figures the larger.
  void merge(const CompiledArenaProfileSummary& other) noexcept;
};

// The tree walks: the node's own engine, then its nested runtimes in walk order, each merged.
// `Node` offers `engine_profile()` (a pointer, null without an engine) and `for_each_nested(f)`.
template <typename Node>
CompiledArenaProfileSummary check_production_profile_traffic(const Node& node) {
  CompiledArenaProfileSummary summary;
  if (const DirectArenaProfile* profile = node.engine_profile()) summary = CompiledArenaProfileSummary::of_engine(*profile);
  node.for_each_nested([&](const Node& nested) { summary.merge(check_production_profile_traffic(nested)); });
  return summary;
}

// ---------------------------------------------------------------------------------------------
// The selector phases of a profiled call.

// The per-point selector plan of one call as its report shows it: the plan's kind text ("none",
// "homogeneous", "contiguous", "stable-grouped"), its group sizes in group order, the number of
// reordered points, the lane width and the lane occupancy.
struct SelectorPlanFigures {
  std::string_view kind = "none";
  std::span<const std::uint64_t> group_sizes;
  std::uint64_t reordered_point_count = 0;
  std::uint64_t lane_width = 1;
  double occupancy = 1.0;
};

// What the selector gather and scatter moved: the gathered points, the bytes each gathered point
// occupies, and the scattered values.
struct SelectorTrafficCounts {
  std::uint64_t gathered_point_count = 0;
  std::uint64_t bytes_per_point = 0;
  std::uint64_t scattered_value_count = 0;
};

struct ArenaProfile {
  // Writes the plan, the planner, gather and scatter durations (as seconds) and the traffic into
  // the report's selector figures; the gathered bytes are points × bytes per point (saturating).
  static void record_phase_timings(NativeProfileReport& report, const SelectorPlanFigures& plan, const ElapsedSum& planner,
                                   const ElapsedSum& gather, const ElapsedSum& scatter, const SelectorTrafficCounts& traffic);
};

}  // namespace trindle
