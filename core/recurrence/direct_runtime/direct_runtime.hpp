// The direct recurrence runtime: the executable state of one direct recurrence plan. It owns the
// plan, the executors bound to it, the direct backend assembled from both, and the Direct-Arena
// planes of one point tile (current, amplitude and momentum planes in a tiled layout and, for
// executors that run on single points, a packed single-point layout), with the parameter and
// exact-factor planes. The recurrence lane drives it tile by tile: fill the momentum planes, run
// the plan (by replay of a representative colour flow, after a union source fill, or as a
// contracted-colour run) and read the amplitudes through a `DirectRecurrenceOutput`.
//
// A runtime is used by one thread at a time; plans, bindings and the executors behind them are
// shared read-only.
#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/clear_maps.hpp"
#include "direct_arena/storage.hpp"
#include "recurrence/direct_plan/direct_backend.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// InvalidArgument "direct recurrence execution runtime: {}".
TrindleError err_direct_recurrence_execution_runtime(std::string_view message);
TrindleError err_direct_recurrence_execution_runtime(std::string&& message);

// The union source dispatcher of all-flow-union plans: the call of `execute_union_source_fill`
// (27 machine words: the context, the source rows, dispatch variants and embeddings with their
// counts, the four views, the embedding count, the helicity's source selections with their count
// and the point count). Returns 0 for success.
extern "C" {
typedef std::int32_t DirectUnionSourceDispatchEntry(
    void* context, const DirectSourceRow* source_rows, std::uint32_t row_count,
    const DirectSourceDispatchVariant* variants, std::uint32_t variant_count, const DirectSourceEmbedding* embeddings,
    DirectWorkspaceView workspace, DirectMomentumView momenta, DirectSplitPlanes parameters,
    DirectSplitPlanes factors, std::uint32_t embedding_count, const DirectResolvedSourceSelection* selections,
    std::uint32_t selection_count, std::uint32_t point_count);
}

struct DirectUnionSourceDispatcher {
  DirectUnionSourceDispatchEntry* entry = nullptr;
  void* context = nullptr;
};

// A workspace with the momentum planes of the same layout.
using DirectPointStorage = DirectArenaTileStorage;

// The view of the last evaluation: amplitude destination d at point p is element d x pitch + p of
// the amplitude planes. Valid until the runtime's next fill, run or layout switch.
struct DirectRecurrenceOutput {
  std::optional<std::uint32_t> public_flow;
  std::optional<std::uint32_t> representative;
  std::span<const double> amplitude_real;
  std::span<const double> amplitude_imag;
  std::span<const DirectAmplitudeDestination> amplitude_destinations;
  std::uint32_t point_count = 0;
  std::uint32_t active_pitch = 0;
  std::uint32_t amplitude_destination_count = 0;
};

// What profiled calls add up. Durations are wall time; every counter saturates.
struct DirectRuntimeProfile {
  std::chrono::nanoseconds momentum_fill{};
  std::chrono::nanoseconds union_source_fill{};
  std::chrono::nanoseconds replay_output_mapping{};
  std::chrono::nanoseconds schedule{};
  DirectBackendTimers roles;           // source, contribution, finalization, closure
  DirectBackendCounters role_counters;  // groups and rows per role, fanout scatter bytes
  DirectBackendTraffic executor_calls;  // executor calls and their rows
  std::uint64_t executor_points = 0;
  std::uint64_t profiled_runs = 0;
  std::uint64_t fill_calls = 0;
  std::uint64_t momentum_forms = 0;
  std::uint64_t momentum_terms = 0;
  std::uint64_t momentum_values = 0;
  std::uint64_t replay_mapping_calls = 0;
  std::uint64_t replay_output_values = 0;
  std::uint64_t source_calls = 0;
  std::uint64_t union_source_calls = 0;
  std::uint64_t source_rows = 0;
  std::uint64_t union_source_rows = 0;
  std::uint64_t union_schedule_executions = 0;
  // Debug builds only: non-finite amplitude values returned by evaluations (a light-like
  // propagator momentum yields infinities, not an error).
  std::uint64_t nonfinite_outputs = 0;
};

class DirectReplaySelector;
struct DirectUnionHelicitySelector;

class DirectRecurrenceRuntime {
 public:
  // Builds the runtime of `plan` over its bound executors (the construction steps are in the
  // implementation). The runtime's own refusals are InvalidArgument through
  // `err_direct_recurrence_execution_runtime`; plan inconsistencies Integrity.
  static DirectRecurrenceRuntime create(DirectRecurrencePlan plan, DirectExecutorBinding executor_binding,
                                        std::uint16_t lorentz_components,
                                        std::optional<DirectUnionSourceDispatcher> union_source_dispatcher);
  // The same for all-flow-union plans; any other strategy is refused with "union source dispatch
  // requires an all-flow-union recurrence plan".
  static DirectRecurrenceRuntime new_union(DirectRecurrencePlan plan, DirectExecutorBinding executor_binding,
                                           std::uint16_t lorentz_components,
                                           std::optional<DirectUnionSourceDispatcher> union_source_dispatcher);

  // Makes the active layout fit `point_count`: the single-point layout for one point, the tiled
  // one otherwise, when the executors run on single points; nothing otherwise.
  void prepare_layout_for_point_count(std::uint32_t point_count);

  // The replay selector of a retained public colour flow.
  DirectReplaySelector bind_replay_selector(std::uint32_t public_flow) const;

  // The planes the owner writes the model-parameter values into before each evaluation.
  std::span<double> parameter_real() noexcept { return parameter_real_.as_mut_slice(); }
  std::span<double> parameter_imag() noexcept { return parameter_imag_.as_mut_slice(); }

  const DirectRecurrencePlan& plan() const noexcept { return plan_; }
  const DirectExecutorBinding& executor_binding() const noexcept { return executor_binding_; }
  const DirectBackend& backend() const noexcept { return backend_; }
  std::span<const double> factor_real() const noexcept { return factor_real_.as_slice(); }
  std::span<const double> factor_imag() const noexcept { return factor_imag_.as_slice(); }
  std::span<const DirectClearRange> amplitude_clear_map() const noexcept { return amplitude_clear_map_; }
  const DirectPointStorage& active_storage() const noexcept { return active_; }
  bool has_alternate_storage() const noexcept { return alternate_.has_value(); }
  const std::optional<TrindleError>& deferred_tile_error() const noexcept { return deferred_tile_error_; }
  const DirectRuntimeProfile& profile() const noexcept { return profile_; }
  std::uint64_t allocation_request_count() const noexcept { return allocation_requests_; }
  std::uint64_t requested_byte_count() const noexcept { return requested_bytes_; }
  std::uint32_t momentum_form_count() const noexcept { return momentum_form_count_; }
  std::uint32_t current_arena_components() const noexcept { return current_arena_components_; }
  std::uint32_t momentum_component_planes() const noexcept { return momentum_component_planes_; }
  std::uint32_t point_tile() const noexcept { return point_tile_; }
  std::uint32_t active_pitch() const noexcept { return active_pitch_; }
  std::uint32_t filled_point_count() const noexcept { return filled_point_count_; }
  std::uint32_t last_run_point_count() const noexcept { return last_run_point_count_; }
  std::uint16_t lorentz_components() const noexcept { return lorentz_components_; }
  bool single_point_layout_active() const noexcept { return single_point_layout_active_; }
  bool fill_is_replay() const noexcept { return fill_is_replay_; }
  bool has_union_source_dispatcher() const noexcept { return union_source_dispatcher_.has_value(); }

  // The momentum planes of the active storage (plane q = form x Lorentz components + component,
  // point p at q x pitch + p).
  std::span<const double> momentum_planes() const noexcept { return active_.momentum.as_slice(); }

 private:
  explicit DirectRecurrenceRuntime(DirectRecurrencePlan plan) : plan_(std::move(plan)) {}

  void swap_storages() noexcept;
  void copy_point_zero_into_alternate();
  DirectPointStorage build_storage(bool single_point);
  DirectSplitPlanes parameter_planes() const noexcept;
  DirectSplitPlanes factor_planes() const noexcept;
  DirectBackendArena backend_arena();
  // The view of the last run; debug builds count its non-finite amplitudes.
  DirectRecurrenceOutput output(std::uint32_t point_count) noexcept;
  // The output of a union or contracted run of `point_count` points, recorded as the last run.
  DirectRecurrenceOutput complete_colour_output(std::uint32_t point_count) noexcept;

  DirectRecurrencePlan plan_;
  DirectPointStorage active_;
  DirectArenaBuffer parameter_real_;
  DirectArenaBuffer parameter_imag_;
  DirectArenaBuffer factor_real_;
  DirectArenaBuffer factor_imag_;
  std::vector<DirectClearRange> amplitude_clear_map_;
  std::optional<DirectPointStorage> alternate_;
  std::optional<TrindleError> deferred_tile_error_;
  std::optional<std::uint32_t> last_output_flow_;
  std::optional<std::uint32_t> last_output_representative_;
  DirectRuntimeProfile profile_;
  DirectExecutorBinding executor_binding_;
  DirectBackend backend_;
  std::optional<DirectUnionSourceDispatcher> union_source_dispatcher_;
  // What binding replay selectors looks up, filled as selectors are bound (the runtime's one
  // thread at a time covers them): each public flow's replay target index (or "repeated"), and
  // the rows and amplitude clear map of each representative sector, selected once and shared by
  // the selectors of every flow replaying that sector.
  struct ReplaySectorSelection {
    std::shared_ptr<const std::vector<DirectRowGroup>> rows;
    std::vector<DirectClearRange> clear_map;
  };
  static constexpr std::uint64_t kReplayFlowRepeated = ~std::uint64_t{0};
  mutable std::unordered_map<std::uint32_t, std::uint64_t> replay_target_of_flow_;
  mutable std::unordered_map<std::uint32_t, ReplaySectorSelection> replay_sector_selections_;
  std::uint64_t allocation_requests_ = 0;
  std::uint64_t requested_bytes_ = 0;
  bool fill_is_replay_ = false;
  Sha256Digest fill_selector_digest_{};
  std::uint32_t fill_selector_flow_ = 0;
  std::uint32_t fill_selector_representative_ = 0;
  std::uint32_t momentum_form_count_ = 0;
  std::uint32_t current_arena_components_ = 0;
  std::uint32_t momentum_component_planes_ = 0;
  std::uint32_t point_tile_ = 1;
  std::uint32_t active_pitch_ = 1;
  std::uint32_t filled_point_count_ = 0;
  std::uint32_t last_run_point_count_ = 0;
  std::uint16_t lorentz_components_ = 0;
  bool single_point_layout_active_ = false;

  friend void check_point_count_against_tile(const DirectRecurrenceRuntime& runtime, std::uint32_t point_count);
  template <bool kReplay, bool kProfiled>
  friend void fill_direct_momenta(DirectRecurrenceRuntime& runtime,
                                  std::span<const DirectReplaySelector* const> selectors, std::uint32_t copies,
                                  std::uint32_t point_count, std::span<const double> momenta);
  friend void check_replay_selector(const DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector);
  template <bool kProfiled>
  friend void run_direct_plan_for(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                  const DirectReplaySelector* binding);
  template <bool kProfiled>
  friend void apply_replay_phase_for(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                     std::uint32_t first_point, std::uint32_t point_count);
  friend DirectRecurrenceOutput evaluate_replay_flows(DirectRecurrenceRuntime& runtime,
                                                     std::span<const DirectReplaySelector* const> selectors,
                                                     std::uint32_t point_count, std::span<const double> momenta);
  friend DirectRecurrenceOutput run_union_source_fills(DirectRecurrenceRuntime& runtime,
                                                      std::span<const DirectUnionHelicitySelector> selectors,
                                                      std::uint32_t point_count, std::span<const double> momenta);
  template <bool kProfiled>
  friend DirectRecurrenceOutput evaluate_replay_for(DirectRecurrenceRuntime& runtime,
                                                    const DirectReplaySelector& selector, std::uint32_t point_count);
  template <bool kProfiled>
  friend void dispatch_union_sources(DirectRecurrenceRuntime& runtime, const DirectUnionHelicitySelector& selector,
                                     std::uint32_t point_count);
  template <bool kProfiled>
  friend DirectRecurrenceOutput run_union_source_fill_for(DirectRecurrenceRuntime& runtime,
                                                          const DirectUnionHelicitySelector& selector,
                                                          std::uint32_t point_count, std::span<const double> momenta);
  template <bool kProfiled>
  friend DirectRecurrenceOutput run_contracted_for(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                                   std::span<const double> momenta);
};

// InvalidArgument (prefixed) "point count must be positive", a copy of the deferred tile error
// (several points while only the single-point layout can exist), "point count {} exceeds point tile
// size {}".
void check_point_count_against_tile(const DirectRecurrenceRuntime& runtime, std::uint32_t point_count);

// ---------------------------------------------------------------------------------------------
// Replay of a representative colour flow.

// One public colour flow's replay target, bound to a plan: the representative's source
// permutation, momentum signs and helicity map, the rows its sector executes, the amplitude
// components they write, and the phase times multiplicity applied to the representative's
// amplitudes. Owns its arrays, except the sector's rows, which it shares (read-only) with the other
// selectors of its representative; refused by any runtime of another plan.
class DirectReplaySelector {
 public:
  std::span<const std::uint32_t> source_permutation() const noexcept { return source_permutation_; }
  std::span<const std::int32_t> momentum_signs() const noexcept { return momentum_signs_; }
  std::span<const std::uint32_t> helicity_map() const noexcept { return helicity_map_; }
  std::span<const DirectRowGroup> selected_rows() const noexcept {
    if (!selected_rows_) return {};
    return *selected_rows_;
  }
  std::span<const DirectClearRange> selected_amplitude_clear_map() const noexcept { return selected_clear_map_; }
  const Sha256Digest& plan_digest() const noexcept { return plan_digest_; }
  std::complex<double> phase() const noexcept { return phase_; }
  std::uint32_t public_flow() const noexcept { return public_flow_; }
  std::uint32_t representative() const noexcept { return representative_; }
  std::uint32_t multiplicity() const noexcept { return multiplicity_; }

 private:
  friend class DirectRecurrenceRuntime;
  friend struct DirectReplaySelectorEditor;  // tests build inconsistent selectors through it

  std::vector<std::uint32_t> source_permutation_;
  std::vector<std::int32_t> momentum_signs_;
  std::vector<std::uint32_t> helicity_map_;
  std::shared_ptr<const std::vector<DirectRowGroup>> selected_rows_;
  std::vector<DirectClearRange> selected_clear_map_;
  Sha256Digest plan_digest_{};
  std::complex<double> phase_;
  std::uint32_t public_flow_ = 0;
  std::uint32_t representative_ = 0;
  std::uint32_t multiplicity_ = 0;
};

// Integrity "direct recurrence replay selector belongs to a different plan", "... source
// permutation has an inconsistent length", "... has inconsistent momentum-sign coverage".
void check_replay_selector(const DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector);

// The momentum forms of `point_count` points from point-major external four-momenta (component c
// of slot s at point p is element (p x external sources + s) x 4 + c): through the selector's
// permutation and signs, or (identity fills, complete-colour plans only) as they stand. Every check
// precedes the first write; the profiled twins also time the fill.
void fill_external_momenta(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                           std::uint32_t point_count, std::span<const double> momenta);
void fill_external_momenta_profiled(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                    std::uint32_t point_count, std::span<const double> momenta);
void fill_identity_momenta(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                           std::span<const double> momenta);
void fill_identity_momenta_profiled(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                    std::span<const double> momenta);

// Runs the selector's sector for `point_count` points filled through it and rotates the
// representative's amplitudes by phase x multiplicity.
DirectRecurrenceOutput evaluate_replay(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                       std::uint32_t point_count);
DirectRecurrenceOutput evaluate_replay_profiled(DirectRecurrenceRuntime& runtime,
                                                const DirectReplaySelector& selector, std::uint32_t point_count);
// Several public colour flows of one representative sector replayed together, for a few points
// each: flow k takes points [k x point_count, (k + 1) x point_count) of the tile, its momentum
// forms filled from the same `point_count` points of `momenta` through its own permutation and
// signs, and its amplitudes rotated by its own phase and multiplicity. Each point's amplitudes are
// those of `fill_external_momenta` and `evaluate_replay` for its flow alone, so a small batch pays
// for one tile of many flows instead of one nearly empty tile per flow. The output covers all
// flows' points (no public flow, the shared representative). Refusals: InvalidArgument (prefixed)
// "replayed flows require at least one selector", "replayed flows must share their representative
// sector", "replayed flow point count overflows u32"; then those of the fill and the run. The fill
// is not recorded as a fill for any one selector.
DirectRecurrenceOutput evaluate_replay_flows(DirectRecurrenceRuntime& runtime,
                                             std::span<const DirectReplaySelector* const> selectors,
                                             std::uint32_t point_count, std::span<const double> momenta);
// The profiled fill, then the profiled evaluation.
DirectRecurrenceOutput evaluate_point_major(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                            std::uint32_t point_count, std::span<const double> momenta);
void apply_replay_phase(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                        std::uint32_t point_count);
void apply_replay_phase_profiled(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                 std::uint32_t point_count);

// ---------------------------------------------------------------------------------------------
// Complete-colour runs.

// One resolved helicity of an all-flow-union plan: its range of resolved source selections.
struct DirectUnionHelicitySelector {
  Sha256Digest plan_digest{};
  std::uint64_t source_selection_start = 0;
  std::uint64_t source_selection_count = 0;
  std::uint32_t resolved_helicity = 0;
};

DirectUnionHelicitySelector bind_union_helicity_selector(const DirectRecurrenceRuntime& runtime,
                                                         std::uint32_t resolved_helicity);
void check_union_helicity_selector(const DirectRecurrenceRuntime& runtime, const DirectUnionHelicitySelector& selector);
// The selections [start, start + count) when they select every external source, slot by slot,
// through valid variants, rows and embeddings; Integrity otherwise.
TableRange check_union_source_selections(const DirectRecurrenceRuntime& runtime, std::uint64_t start,
                                         std::uint32_t count);

// Identity fill, the dispatcher's source fill for the selector's helicity, then the whole plan.
DirectRecurrenceOutput run_union_source_fill_unprofiled(DirectRecurrenceRuntime& runtime,
                                                        const DirectUnionHelicitySelector& selector,
                                                        std::uint32_t point_count, std::span<const double> momenta);
DirectRecurrenceOutput run_union_source_fill(DirectRecurrenceRuntime& runtime,
                                             const DirectUnionHelicitySelector& selector, std::uint32_t point_count,
                                             std::span<const double> momenta);

// Several resolved helicities in one run, for a few points each: selector k takes points
// [k x point_count, (k + 1) x point_count) of the tile. The momentum forms of the same points are
// filled once per selector; the dispatcher writes each selector's sources at points
// [0, point_count), from where they are copied to the selector's own points (last selector first,
// so that the first one's stay where they were written); then the plan runs once over all points.
// Each point's amplitudes are those of `run_union_source_fill_unprofiled` for its helicity alone.
// Refusals: InvalidArgument (prefixed) "union helicities require at least one selector", "union
// helicity point count overflows u32"; the selector checks, the fill's and the dispatcher's, as
// `run_union_source_fill_unprofiled`; Integrity "direct recurrence union source current is outside
// the current arena"; the run's.
DirectRecurrenceOutput run_union_source_fills(DirectRecurrenceRuntime& runtime,
                                              std::span<const DirectUnionHelicitySelector> selectors,
                                              std::uint32_t point_count, std::span<const double> momenta);

// Identity fill and the whole plan, for contracted-colour plans.
DirectRecurrenceOutput run_direct_plan_contracted_unprofiled(DirectRecurrenceRuntime& runtime,
                                                             std::uint32_t point_count,
                                                             std::span<const double> momenta);
DirectRecurrenceOutput run_direct_plan_contracted(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                                  std::span<const double> momenta);

// ---------------------------------------------------------------------------------------------
// The plan run over the runtime's arena.

// One tile of `point_count` points: point-count check, layout, activation, amplitude clears (the
// binding's selected ranges, or the runtime's), then the backend (no binding) or the walk of the
// binding's selected row groups with sector-restricted stage clears.
void run_direct_plan(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                     const DirectReplaySelector* binding = nullptr);
// The same, timed and counted into the runtime's profile.
void run_direct_plan_profiled(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                              const DirectReplaySelector* binding = nullptr);

}  // namespace trindle
