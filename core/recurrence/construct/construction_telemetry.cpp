/*
 * Holds the reporting names of the telemetry slots and the arithmetic that updates them. Counters
 * and durations treat overflow differently: a counter that would wrap raises an error, while a
 * duration sticks at the largest value, so timing cannot interrupt a construction.
 */
#include "recurrence/construct/construction_telemetry.hpp"

#include <limits>

#include "common/error.hpp"

namespace trindle {

// Position is the only link between a name and its slot, so a new slot needs its name at the same
// place here as in the enum. The array type rejects surplus names at compile time, but a missing
// one would leave an empty name at the end and shift those after the gap.
const std::array<std::string_view, kConstructionTelemetrySlotCount> kConstructionTelemetrySlotNames = {
    "transition-catalog",
    "structural-feasibility",
    "color-target-index",
    "structural-demand",
    "support-indexing",
    "candidate-processing",
    "closure-processing",
    "canonical-emission",
    "support_bucket_count",
    "support_bucket_probe_count",
    "support_bucket_cache_hit_count",
    "support_bucket_cache_miss_count",
    "candidate_parent_pair_theoretical_count",
    "candidate_parent_pair_visited_count",
    "structural_feasible_support_count",
    "structural_decomposition_count",
    "structural_forward_transition_probe_count",
    "structural_demand_support_count",
    "structural_demand_state_count",
    "structural_reject_count",
    "transition_index_hit_count",
    "transition_index_miss_count",
    "transition_candidate_count",
    "quantum_match_count",
    "coupling_match_count",
    "transition_accept_count",
    "color_shape_match_count",
    "color_result_count",
    "color_target_accept_count",
    "color_target_reject_count",
    "color_acceptance_cache_hit_count",
    "color_acceptance_cache_miss_count",
    "color_fragment_bucket_count",
    "color_fragment_hash_lookup_count",
    "color_posting_incidence_count",
    "color_sparse_posting_bucket_count",
    "color_dense_posting_bucket_count",
    "color_sparse_posting_bytes",
    "color_dense_posting_bytes",
    "accepted_parent_key_clone_count",
    "current_key_lookup_count",
    "current_key_hit_count",
    "current_insert_count",
    "current_key_clone_count",
    "indexed_hash_lookup_count",
    "contribution_attempt_count",
    "contribution_insert_count",
    "contribution_merge_count",
    "closure_candidate_theoretical_count",
    "closure_candidate_count",
    "closure_state_match_count",
    "closure_support_lookup_count",
    "closure_color_attempt_count",
    "closure_group_count",
    "closure_proof_contribution_count",
    "constructed_current_count",
    "constructed_contribution_count",
    "constructed_interaction_count",
    "constructed_dynamic_color_state_count",
    "emitted_current_count",
    "emitted_contribution_count",
    "emitted_interaction_count",
    "emitted_finalization_count",
    "emitted_closure_count",
};

// The sum goes to a local first, so the counter keeps its old value when the addition overflows
// and the error is thrown.
void record_construction_counter(std::uint64_t& counter, std::uint64_t delta, std::string_view label) {
  std::uint64_t sum = 0;
  if (!checked_add(counter, delta, sum)) fail(ErrorKind::InvalidArgument, "{} exceeds usize", label);
  counter = sum;
}

void record_phase_duration(std::uint64_t& slot, ConstructionClock::time_point start,
                           ConstructionClock::time_point now) noexcept {
  // Leaving early also ensures that the elapsed count is positive before it is converted to
  // unsigned.
  if (now <= start) return;
  __extension__ using Wide = unsigned __int128;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  // Two 64-bit values cannot overflow the 128-bit sum, so the comparison with the limit sees the
  // true total. A slot 5 below the maximum that gains 10 nanoseconds ends at the maximum instead
  // of wrapping to 4.
  const Wide sum = static_cast<Wide>(slot) + static_cast<Wide>(elapsed.count());
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  slot = sum > kLargest ? kLargest : static_cast<std::uint64_t>(sum);
}

void record_phase_duration(std::uint64_t& slot, ConstructionClock::time_point start) noexcept {
  record_phase_duration(slot, start, ConstructionClock::now());
}

}  // namespace trindle
