// The engine-side runtime object of one opened process: assembled once as the last step of loading,
// it owns everything loading produced and serves the evaluation entries, the model-parameter
// updates, the JSON documents and `clear`.
//
// Call protocol of the evaluation entries: the call takes its own reference to the resolved physics
// metadata, takes the input crossing out of the runtime and detaches the reusable call context
// (leaving a fresh one), runs, and puts both back on every path. The detached context is the one
// that persists, so its caches and buffers serve the next call. Momenta are crossed on input,
// inside the validated view; per-point outputs are not crossed back.
//
// A runtime is used by one thread at a time.
#pragma once

#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "artifact/process_selection.hpp"
#include "engine/model_parameters/model_parameters.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_warm_up_report.hpp"
#include "engine/physics/physics_json.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/physics/selections.hpp"
#include "engine/point_selectors/point_selectors.hpp"
#include "recurrence/on_the_fly/runtime_state_events.hpp"

namespace trindle {

struct CompiledExecution;

// Artifact at the entries, InvalidArgument inside the routes.
inline constexpr std::string_view kMissingResolvedPhysicsText =
    "schema-v3 artifact is missing resolved physics metadata; regenerate it with VelMorra 0.1.0 or newer";

// Artifact `kMissingResolvedPhysicsText`.
TrindleError err_missing_resolved_physics();

// The reusable per-runtime scratch of the evaluation entries, kept between calls. A new context has
// every array, cache and table empty.
struct EvaluationCallContext {
  PointSelectors selectors;               // the groups, their counts and fill offsets, the point indices
  std::vector<PointLegs> gathered_momenta;  // of one gathered group
  std::vector<double> group_outputs;      // one value per point of one group
  std::vector<double> point_outputs;      // one value per point of the batch
  SelectionCache helicity_selection_cache;
  SelectionCache color_selection_cache;
  std::vector<CheckedSelection> single_helicity_selections;  // one id each, in row order
  std::vector<CheckedSelection> single_color_selections;

  static EvaluationCallContext create() { return {}; }
};

// The execution kind's lane: none for "compiled"; a lane of the kind, or none where this build has
// none yet, for the others. The alternative's index is the kind's number.
using ExecutionLane = std::variant<std::monostate, std::unique_ptr<EagerLane>, std::unique_ptr<RecurrenceLane>,
                                   std::unique_ptr<OnTheFlyRuntime>>;

// The result of `evaluate_resolved`: P × H × C values, value (p, h, c) at (p × H + h) × C + c, with
// the ids of the selected helicities and colour components in value order.
struct ResolvedEvaluationRecord {
  std::vector<double> values;
  std::vector<std::string> helicity_ids;
  std::vector<std::string> color_ids;
  std::uint64_t point_count = 0;

  bool operator==(const ResolvedEvaluationRecord&) const = default;
};

// What a profile entry returns: one total per point, in the caller's point order, and the checked
// report.
struct ProfileResult {
  std::vector<double> values;
  NativeProfileReport report;
};

class NativeRuntime;

// The profile of a batch without per-point selections, for every execution kind (profile_phases.cpp).
ProfileResult profile_phases(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t point_count,
                             RequestedSelection helicities, RequestedSelection color_flows);

// Everything a runtime is made of, as its assembly (or a loader that assembles its runtime itself)
// hands it over.
struct NativeRuntimeParts {
  std::unique_ptr<CompiledExecution> execution;
  ExecutionKind kind = ExecutionKind::Compiled;
  ExecutionLane lane;
  CompiledRoutes* compiled_routes = nullptr;  // not owned; none where this build has no compiled route
  std::string loader_text;
  std::string artifact_id;
  std::string process;
  std::string process_key;
  std::string representative_process_id;
  std::vector<std::uint64_t> external_permutation;
  std::optional<std::vector<InputCrossingEntry>> input_crossing;  // a checked target lookup
  std::optional<std::string> permutation_alias_of;
  std::optional<std::string> final_state_permutation_alias_of;
  std::unique_ptr<ProcessPhysicsCell> process_physics;
  std::uint64_t jit_lane_width = 1;
};

class NativeRuntime {
 public:
  explicit NativeRuntime(NativeRuntimeParts parts);
  ~NativeRuntime();
  NativeRuntime(const NativeRuntime&) = delete;
  NativeRuntime& operator=(const NativeRuntime&) = delete;

  // ---------------------------------------------------------------------------------------------
  // Evaluation entries.

  // One total per point into `output` (one value per point), in this order of checks: the momenta
  // shape, the output length (InvalidArgument "evaluation output has length {}, expected {}"), a
  // batch and a per-point selection of one axis together (Selector "helicities and
  // helicity_by_point are mutually exclusive", "color_flows and color_flow_by_point are mutually
  // exclusive"), the colour-flow support; on-the-fly runtimes then take the whole call; the others
  // need resolved physics metadata, check the batch selections, the momenta and the per-point
  // selectors, and evaluate without selections, with one common selection, or group by group into
  // a buffer that reaches `output` only when every group succeeded. Coverage warnings are recorded
  // only when a per-point selection is given.
  void evaluate(const EvaluateRequest& request, std::span<double> output);

  // The values of every selected helicity and colour component at every point, with their ids.
  ResolvedEvaluationRecord evaluate_resolved(std::span<const double> momenta, std::uint64_t point_count,
                                             RequestedSelection helicities, RequestedSelection color_flows);

  // Run between two repetitions of a repeated call; it ends the call by throwing (the binding
  // raises an interruption that arrived meanwhile this way). Empty: nothing runs.
  using RepetitionCheck = std::function<void()>;

  // The seconds `repetitions` calls of `evaluate` take (monotonic clock, 0 when it went back).
  // InvalidArgument "benchmark repetitions must be positive", then the momenta shape.
  double benchmark_f64_wall_time(const EvaluateRequest& request, std::uint64_t repetitions,
                                 const RepetitionCheck& between_repetitions = {});

  // Selector "on-the-fly color selection is available only for LC artifacts" (on-the-fly); else
  // the process physics' own failure, Selector "this artifact does not support physical helicity
  // selection", "this artifact does not support physical color-flow selection", "LC color-flow
  // selection is unavailable for NLC/full artifacts; their resolved color axis is contracted".
  void check_color_flow_selection_support(bool helicity_selected, bool color_selected) const;

  // A batch and a per-point selection of one axis together (Selector "helicities and
  // helicity_by_point are mutually exclusive", then "color_flows and color_flow_by_point are
  // mutually exclusive"), then the colour-flow support of what the request selects.
  void check_request_selections(const EvaluateRequest& request) const;

  // The batch without selections to the kind's route.
  void dispatch_execution_kind(const ValidatedMomentumView& view, std::span<double> output);

  // ---------------------------------------------------------------------------------------------
  // Profiling (profile_entries.cpp).

  // The batch like `evaluate`, with a report of where the time went: a call without per-point
  // selections through `profile_phases`, one with them execution by execution.
  ProfileResult profile(const EvaluateRequest& request);
  // `repetitions` calls of `profile`: the last values, the reports summed, the wall time covering
  // all. InvalidArgument "profile repetitions must be positive".
  ProfileResult profile_repeated(const EvaluateRequest& request, std::uint64_t repetitions,
                                 const RepetitionCheck& between_repetitions = {});
  // A warm-up `evaluate`, then `repetitions` timed ones with the batch selections, the compiled
  // Direct-Arena counters taken around them (eager, on-the-fly and compiled Direct-Arena runtimes).
  ProfileResult profile_arena_repeated(std::span<const double> momenta, std::uint64_t point_count,
                                       RequestedSelection helicities, RequestedSelection color_flows,
                                       std::uint64_t repetitions, const RepetitionCheck& between_repetitions = {});
  // One profiled execution of the runtime's kind over crossed momentum entries.
  ProfiledTotals run_profiled(std::span<const PointLegs> momenta, std::uint64_t point_count, RouteSelection helicities,
                              RouteSelection colors);

  // ---------------------------------------------------------------------------------------------
  // Model parameters.

  // Checks every name against the process's declared, mutable model parameters (ModelParameter
  // "model parameter {} is not declared by process {}", "model parameter {} is derived or
  // immutable"; on-the-fly runtimes skip this), then applies all values or none; a failure of the
  // application is reported with its message and kind ModelParameter.
  void set_model_parameters(const ModelParameterValues& values);
  void set_model_parameter(std::string_view name, double real, double imag);

  // ---------------------------------------------------------------------------------------------
  // Documents and state.

  RuntimeMetadata runtime_metadata() const;
  std::string physics_json() const;
  std::string metadata_json() const;
  std::string exact_runtime_state_json() const;

  // The on-the-fly documents (on_the_fly_runtime_documents.cpp): the runtime state census (also of
  // a recurrence runtime that keeps persisted helicity state), the benchmark context of the given
  // colour selectors and the public ordinals of the given IDs. None where the runtime has no such
  // document.
  std::optional<std::string> on_the_fly_runtime_state_census_json();
  std::optional<std::string> on_the_fly_benchmark_context_json(RequestedSelection color_selectors);
  std::optional<std::string> on_the_fly_selector_ordinals_json(RequestedSelection helicity_ids,
                                                               RequestedSelection color_ids);

  // The explicit warm-up of an on-the-fly runtime for one point (on_the_fly_warm_up.cpp): the
  // process preparation, the query families of the selection prepared, one evaluation that
  // finalizes and retains them; the selection is then the retained one. Progress reaches
  // `observer` (when given) as runtime-state events; it can cancel at the required ones.
  OnTheFlyWarmUpSummary on_the_fly_warm_up_f64_json(std::span<const double> momenta, RequestedSelection helicity_ids,
                                                    RequestedSelection color_flow_ids,
                                                    const RuntimeStateObserver& observer = {});

  // Releases what the lane prepared and retained (recurrence and on-the-fly) and renews the call
  // context; a lane's refusal is returned with nothing changed. Compiled and eager runtimes keep
  // everything.
  void clear();

  // ---------------------------------------------------------------------------------------------
  // Accessors.

  ExecutionKind kind() const noexcept { return kind_; }
  CompiledExecution& execution() noexcept { return *execution_; }
  const CompiledExecution& execution() const noexcept { return *execution_; }
  const std::string& artifact_id() const noexcept { return artifact_id_; }
  const std::string& loader_text() const noexcept { return loader_text_; }
  const std::string& process() const noexcept { return process_; }
  const std::string& process_key() const noexcept { return process_key_; }
  const std::string& representative_process_id() const noexcept { return representative_process_id_; }
  std::span<const std::uint64_t> external_permutation() const noexcept { return external_permutation_; }
  const std::optional<std::vector<InputCrossingEntry>>& input_crossing() const noexcept { return input_crossing_; }
  const std::optional<std::string>& permutation_alias_of() const noexcept { return permutation_alias_of_; }
  const std::optional<std::string>& final_state_permutation_alias_of() const noexcept {
    return final_state_permutation_alias_of_;
  }
  std::uint64_t jit_lane_width() const noexcept { return jit_lane_width_; }
  const EvaluationCallContext& call_context() const noexcept { return call_context_; }

  // What a lane reads of the runtime during a call: the process's resolved physics metadata (may be
  // absent), the runtime parameter values (one per runtime parameter slot, kept current by the
  // model-parameter updates) and the process normalization factor.
  std::shared_ptr<const ResolvedPhysicsMetadata> resolved_physics() const;
  std::span<const double> runtime_parameter_values() const noexcept;
  double normalization_factor() const noexcept;

  // The process physics, produced on first use where it was left to later; a failure is thrown
  // again, a copy of the same error, on every read.
  std::shared_ptr<const ProcessPhysics> process_physics() const { return process_physics_->get(); }

  bool warnings_muted() const noexcept { return warnings_muted_; }
  void set_warnings_muted(bool muted) noexcept { warnings_muted_ = muted; }
  const std::vector<std::string>& pending_warnings() const noexcept { return coverage_notes_.pending(); }
  std::vector<std::string> take_pending_warnings() noexcept { return coverage_notes_.take_pending(); }

  // The kind's lane and the compiled routes; a missing one is refused (`refuse_unbuilt_capability`).
  EagerLane& eager_lane();
  RecurrenceLane& recurrence_lane();
  OnTheFlyRuntime& on_the_fly_runtime();
  CompiledRoutes& compiled_routes();

 private:
  class CallScope;

  void evaluate_prepared(std::span<double> output, EvaluationCallContext& context, const ResolvedPhysicsMetadata& metadata,
                         const EvaluateRequest& request, const std::optional<std::vector<InputCrossingEntry>>& crossing);
  ResolvedValues prepare_resolved_evaluation(const ResolvedPhysicsMetadata& metadata, RequestedSelection helicities,
                                             RequestedSelection color_flows, EvaluationCallContext& context,
                                             std::span<const double> momenta, std::uint64_t point_count,
                                             const std::optional<std::vector<InputCrossingEntry>>& crossing);
  ResolvedValues evaluate_resolved_view(const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors);

  struct ProfileCallState;
  ProfileResult profile_once(ProfileCallState& state);
  friend ProfileResult profile_phases(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t point_count,
                                      RequestedSelection helicities, RequestedSelection color_flows);

  std::unique_ptr<CompiledExecution> execution_;
  ExecutionKind kind_ = ExecutionKind::Compiled;
  ExecutionLane lane_;
  CompiledRoutes* compiled_routes_ = nullptr;
  std::string loader_text_;
  std::string artifact_id_;
  std::string process_;
  std::string process_key_;
  std::string representative_process_id_;
  std::vector<std::uint64_t> external_permutation_;
  EvaluationCallContext call_context_;
  std::optional<std::vector<InputCrossingEntry>> input_crossing_;
  std::optional<std::string> permutation_alias_of_;
  std::optional<std::string> final_state_permutation_alias_of_;
  std::unique_ptr<ProcessPhysicsCell> process_physics_;
  CoverageNotes coverage_notes_;  // the pending warnings and the codes already issued
  std::uint64_t jit_lane_width_ = 1;
  bool warnings_muted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Assembly.

// What a loader hands to `assemble_native_runtime`; consumed whole, released on failure.
struct NativeRuntimeAssembly {
  ProcessSelection process;               // the selected process record
  ProcessPhysics physics;                 // the representative process's physics
  std::string representative_process_id;  // the representative process's id
  std::unique_ptr<CompiledExecution> execution;
  ExecutionKind kind = ExecutionKind::Compiled;
  std::unique_ptr<KindLaneState> lane;  // none for "compiled"; else the kind's lane, or none
  std::string artifact_id;
  std::string loader_text;
  std::optional<std::filesystem::path> model_parameter_file;
  CompiledRoutes* compiled_routes = nullptr;
};

// The runtime of a loaded process. For a permutation alias: the physics remapped onto the alias
// (failure: "could not remap process physics metadata: {}", the cause's kind), the replay mappings
// relabelled ("could not remap process execution metadata: {}", the cause's kind), the reduction
// overrides renamed, the alias's PDG order installed and, unless the permutation is the identity,
// the input crossing map; then the resolved physics metadata built and bound to every level, the
// helicity schedules materialized, the JIT lane width fixed, and the model-parameter file (when
// given) applied. Every step's own failure passes on.
std::unique_ptr<NativeRuntime> assemble_native_runtime(NativeRuntimeAssembly inputs);

// Applies the values of a model-parameter file through `set_model_parameters`.
void read_model_parameter_json(NativeRuntime& runtime, const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Helpers of the entries.

// The values per point (legs × 4) of a flat batch: InvalidArgument "point_count must be positive",
// "momentum shape overflow", "momenta contain {} values, expected {} for shape ({}, {}, 4)".
std::uint64_t check_momenta_shape(std::uint64_t value_count, std::uint64_t point_count, std::uint64_t leg_count);

// Selector "unknown resolved {label} id {id}" for the first requested id (in list order) the
// index does not hold; an absent or empty list passes.
void err_unknown_resolved_id(RequestedSelection requested, const IdPositionIndex& index, std::string_view label);

// The ids of the rows at `positions`, in order.
std::vector<std::string> resolved_helicity_ids(std::span<const std::uint64_t> positions, const ResolvedPhysicsMetadata& metadata);
std::vector<std::string> resolved_color_ids(std::span<const std::uint64_t> positions, const ResolvedPhysicsMetadata& metadata);

// Refuses a lane profile that recorded Direct-Arena traffic: Integrity "recurrence Direct-Arena
// execution recorded legacy pack/scatter boundary traffic" for legacy boundary traffic, else
// "recurrence Direct-Arena execution recorded packet/gather/scatter/remap traffic".
void check_direct_arena_traffic(const NativeProfile& profile);

// The compact selector axis sizes of an on-the-fly runtime's lane; Internal "compact selector
// counts require an on-the-fly execution lane" for any other kind.
CompactSelectorCounts compact_selector_counts(ExecutionKind kind, const ExecutionLane& lane);

// One total per point: the sums, from -0, of consecutive blocks of H × C values (the last block
// may be shorter). H × C must be positive.
std::vector<double> resolved_totals(std::span<const double> values, std::uint64_t helicity_count, std::uint64_t color_count);

}  // namespace trindle
