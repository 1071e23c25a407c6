/*
 * Turns what a loader produced into a working runtime, then serves its metadata, JSON state,
 * parameter updates and reset. Assembly first relabels the physics and the execution when the
 * selected process is an alias, binds the resolved metadata, converts the lane into the variant
 * alternative of its kind, and fixes the JIT width before moving everything into the object. From
 * then on the execution holds the shared state: parameter updates write to it, and the metadata
 * and state documents read from it. Lane access depends on the variant index matching the
 * execution kind, which the constructor checks once. A parameter file is applied last, through the
 * same path as later updates.
 */
#include "engine/native_runtime/native_runtime.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/alias_remap.hpp"
#include "engine/on_the_fly/load/input_crossing_map.hpp"
#include "engine/physics/runtime_replay.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kRuntimeAbiVersion = 1;
constexpr std::uint32_t kRuntimeSchemaVersion = 3;
// The capability name handed to the refusal when compiled routes are requested but the runtime
// holds no route pointer.
constexpr std::string_view kCompiledRouteCapability = "compiled";

// An empty permutation passes as the identity because the loop never runs, so assembly builds no
// crossing map for it. {0, 1, 2} passes too, while {0, 2, 1} fails at index 1.
bool is_identity_permutation(std::span<const std::uint64_t> permutation) {
  for (std::uint64_t i = 0; i < permutation.size(); ++i) {
    if (permutation[i] != i) return false;
  }
  return true;
}

// An alias leaves the initial state in place when the physics has no particles or no leading
// initial-state particle, or when the permutation keeps each of those (a permutation that ends
// before them counts as keeping them).
bool keeps_initial_state(const ProcessPhysics& physics, std::span<const std::uint64_t> permutation) {
  // Counts the unbroken run of initial-state particles at the front; an initial particle listed
  // after another role is not counted. With two leading initial particles, {0, 1, 3, 2} keeps the
  // initial state, while {1, 0, 2, 3} fails at index 0.
  std::uint64_t initial = 0;
  while (initial < physics.external_particles.size() && physics.external_particles[initial].role == ParticleRole::Initial) {
    ++initial;
  }
  for (std::uint64_t i = 0; i < initial && i < permutation.size(); ++i) {
    if (permutation[i] != i) return false;
  }
  return true;
}

// Row i of the handed-in physics to row i of the remapped one, on both axes.
std::pair<AliasIdMap, AliasIdMap> alias_id_maps(const ProcessPhysics& before, const ProcessPhysics& after) {
  // Rows are paired by position, so this relies on remapping keeping the row order. Rows beyond
  // the shorter table get no entry, and if an id occurs twice in the old table the later row's
  // mapping wins.
  AliasIdMap helicities;
  for (std::size_t i = 0; i < before.helicities.size() && i < after.helicities.size(); ++i) {
    helicities.insert_or_assign(before.helicities[i].id, after.helicities[i].id);
  }
  AliasIdMap colors;
  for (std::size_t i = 0; i < before.color_components.size() && i < after.color_components.size(); ++i) {
    colors.insert_or_assign(color_component_id(before.color_components[i]), color_component_id(after.color_components[i]));
  }
  return {std::move(helicities), std::move(colors)};
}

// Moves the type-erased lane into the variant alternative of its kind. A null lane for a
// non-compiled kind is accepted and becomes a null pointer in the right alternative, so the
// variant index still identifies the kind and the refusal waits until the lane is requested.
ExecutionLane lane_of_kind(ExecutionKind kind, std::unique_ptr<KindLaneState> lane) {
  const auto take = [&]<typename Lane>() -> std::unique_ptr<Lane> {
    if (lane == nullptr) return nullptr;
    auto* typed = dynamic_cast<Lane*>(lane.get());
    TRINDLE_INVARIANT(typed != nullptr, "lane of the runtime's execution kind");
    // Ownership is given up only after the cast has been checked. If the invariant throws instead,
    // `lane` still owns the object and frees it.
    lane.release();
    return std::unique_ptr<Lane>(typed);
  };
  switch (kind) {
    case ExecutionKind::Compiled:
      TRINDLE_INVARIANT(lane == nullptr, "a compiled runtime owns no lane");
      return std::monostate{};
    case ExecutionKind::Eager: return take.template operator()<EagerLane>();
    case ExecutionKind::Recurrence: return take.template operator()<RecurrenceLane>();
    case ExecutionKind::OnTheFly: return take.template operator()<OnTheFlyRuntime>();
  }
  // Reached only when the value matches none of the four cases, since each of them returns.
  fail_invariant("execution kind of a runtime");
}

// Eager and recurrence runtimes take the width from their lane's prepared backend, and a null lane
// gives 1. The other two kinds ask the compiled routes. The lane must already be the alternative
// of `kind`, because `std::get` throws on a mismatch.
std::uint64_t jit_lane_width_of(ExecutionKind kind, const ExecutionLane& lane, CompiledExecution& execution,
                                CompiledRoutes* routes, std::optional<std::span<const std::uint64_t>> alias_permutation) {
  const auto width_if = [](bool jit) { return jit ? host_jit_lane_width() : std::uint64_t{1}; };
  if (kind == ExecutionKind::Eager) {
    const auto& eager = std::get<std::unique_ptr<EagerLane>>(lane);
    return width_if(eager != nullptr && eager->prepared_backend() == "jit");
  }
  if (kind == ExecutionKind::Recurrence) {
    const auto& recurrence = std::get<std::unique_ptr<RecurrenceLane>>(lane);
    return width_if(recurrence != nullptr && recurrence->prepared_backend() == "jit");
  }
  if (routes == nullptr) return 1;
  // This function does more than compute a width: the helicity schedules are materialized here,
  // before the routes are asked about their kernels. The step is skipped for eager and recurrence
  // runtimes and when there are no routes.
  routes->materialize_helicity_schedules(execution, alias_permutation);
  return width_if(routes->runtime_uses_ostrel_kernels(execution));
}

}  // namespace

// Builds the error and returns it; throwing is left to the caller.
TrindleError err_missing_resolved_physics() { return TrindleError::artifact(std::string(kMissingResolvedPhysicsText)); }

// ---------------------------------------------------------------------------------------------
// The object.

NativeRuntime::NativeRuntime(NativeRuntimeParts parts)
    : execution_(std::move(parts.execution)),
      kind_(parts.kind),
      lane_(std::move(parts.lane)),
      compiled_routes_(parts.compiled_routes),
      loader_text_(std::move(parts.loader_text)),
      artifact_id_(std::move(parts.artifact_id)),
      process_(std::move(parts.process)),
      process_key_(std::move(parts.process_key)),
      representative_process_id_(std::move(parts.representative_process_id)),
      external_permutation_(std::move(parts.external_permutation)),
      input_crossing_(std::move(parts.input_crossing)),
      permutation_alias_of_(std::move(parts.permutation_alias_of)),
      final_state_permutation_alias_of_(std::move(parts.final_state_permutation_alias_of)),
      process_physics_(std::move(parts.process_physics)),
      jit_lane_width_(parts.jit_lane_width) {
  TRINDLE_INVARIANT(execution_ != nullptr, "root execution of a runtime");
  TRINDLE_INVARIANT(process_physics_ != nullptr, "process-physics cell of a runtime");
  // The lane accessors and the metadata code pick an alternative by type, so the order of
  // `ExecutionLane` must follow the numbering of `ExecutionKind`. Reordering one without the other
  // breaks this check. A null lane in the right alternative passes.
  TRINDLE_INVARIANT(lane_.index() == static_cast<std::size_t>(kind_), "lane of the runtime's execution kind");
}

// Defaulted here rather than in the header, where `CompiledExecution` is only forward declared:
// destroying the `unique_ptr` to it needs the complete type.
NativeRuntime::~NativeRuntime() = default;

namespace {

// The lane of `kind` held by `lane`; refused when the build has none.
template <typename Lane>
Lane& held_lane(ExecutionLane& lane, ExecutionKind kind) {
  // Two different failures are kept apart. A wrong alternative means the runtime is of another
  // kind and breaks an invariant; the right alternative holding null means the kind has no lane,
  // which is refused as an unbuilt capability.
  auto* held = std::get_if<std::unique_ptr<Lane>>(&lane);
  TRINDLE_INVARIANT(held != nullptr, "lane of the runtime's execution kind");
  if (*held == nullptr) refuse_unbuilt_capability(execution_kind_capability(kind));
  return **held;
}

}  // namespace

EagerLane& NativeRuntime::eager_lane() { return held_lane<EagerLane>(lane_, ExecutionKind::Eager); }
RecurrenceLane& NativeRuntime::recurrence_lane() { return held_lane<RecurrenceLane>(lane_, ExecutionKind::Recurrence); }
OnTheFlyRuntime& NativeRuntime::on_the_fly_runtime() { return held_lane<OnTheFlyRuntime>(lane_, ExecutionKind::OnTheFly); }

std::shared_ptr<const ResolvedPhysicsMetadata> NativeRuntime::resolved_physics() const { return execution_->resolved_physics; }
// The span views the execution's own storage, so it must not outlive the runtime.
std::span<const double> NativeRuntime::runtime_parameter_values() const noexcept { return execution_->model_parameter_values; }
double NativeRuntime::normalization_factor() const noexcept { return execution_->normalization.overall_factor; }

CompiledRoutes& NativeRuntime::compiled_routes() {
  if (compiled_routes_ == nullptr) refuse_unbuilt_capability(kCompiledRouteCapability);
  return *compiled_routes_;
}

// Gathers the metadata from the lane, the compiled routes, the runtime's own fields and the
// execution. Lanes are probed with `get_if` instead of the accessors, so a missing lane leaves its
// fields at their defaults rather than raising a refusal.
RuntimeMetadata NativeRuntime::runtime_metadata() const {
  const CompiledExecution& e = *execution_;
  RuntimeMetadata m;
  m.abi_version = kRuntimeAbiVersion;
  m.schema_version = kRuntimeSchemaVersion;
  m.execution_mode = execution_kind_name(kind_);
  if (const auto* eager = std::get_if<std::unique_ptr<EagerLane>>(&lane_); eager != nullptr && *eager != nullptr) {
    m.prepared_backend = std::string((*eager)->prepared_backend());
    m.eager_effective_point_tile_size = (*eager)->effective_point_tile_size();
    m.eager_workspace_bytes = (*eager)->workspace_bytes();
  }
  // A recurrence lane reports through the same backend and tile-size fields as an eager one,
  // despite the `eager_` prefix, but sets no workspace size. The two blocks cannot both run, since
  // the variant holds one alternative.
  if (const auto* lane = std::get_if<std::unique_ptr<RecurrenceLane>>(&lane_); lane != nullptr && *lane != nullptr) {
    m.prepared_backend = std::string((*lane)->prepared_backend());
    m.eager_effective_point_tile_size = (*lane)->effective_point_tile_size();
  }
  if (const auto* lane = std::get_if<std::unique_ptr<OnTheFlyRuntime>>(&lane_); lane != nullptr && *lane != nullptr) {
    m.on_the_fly_requested_query_construction_threads = (*lane)->requested_query_construction_threads();
    m.on_the_fly_effective_query_construction_threads = (*lane)->effective_query_construction_threads();
  }
  if (compiled_routes_ != nullptr) {
    // Asked whatever the execution kind is; without a summary the arena fields keep their
    // defaults.
    if (const std::optional<ArenaMetadataSummary> arena = compiled_routes_->arena_profile_summary(e)) {
      m.compiled_direct_minimum_effective_tile_capacity = arena->minimum_effective_tile_capacity;
      m.compiled_direct_maximum_physical_scalar_values_per_point = arena->maximum_physical_scalar_values_per_point;
      m.compiled_direct_maximum_hot_scalar_values_per_point = arena->maximum_hot_scalar_values_per_point;
      m.compiled_direct_maximum_source_scalar_values_per_point = arena->maximum_source_scalar_values_per_point;
      m.compiled_direct_maximum_reduction_scalar_values_per_point = arena->maximum_reduction_scalar_values_per_point;
    }
  }
  // The process fields come from the selected record and the representative ones from the
  // execution, so the two can differ for an alias. The PDG order below also comes from the
  // execution, but assembly has already replaced it with the alias's order there.
  m.process = process_;
  m.process_key = process_key_;
  m.representative_process = e.process;
  m.representative_process_key = e.key;
  m.external_permutation = external_permutation_;
  m.permutation_alias_of = permutation_alias_of_;
  m.final_state_permutation_alias_of = final_state_permutation_alias_of_;
  m.color_accuracy = e.color_accuracy;
  m.external_pdg_order = e.external_pdg_order;
  m.external_count = e.external_leg_count;
  m.current_count = e.counts.currents;
  m.source_count = e.counts.sources;
  m.interaction_count = e.counts.interactions;
  m.stage_count = e.counts.stages;
  m.amplitude_output_count = e.counts.amplitude_outputs;
  return m;
}

void NativeRuntime::clear() {
  switch (kind_) {
    case ExecutionKind::Compiled:
    // Returns rather than breaks, so the call context with its caches survives for these two
    // kinds.
    case ExecutionKind::Eager: return;
    case ExecutionKind::Recurrence: recurrence_lane().clear(); break;
    case ExecutionKind::OnTheFly: on_the_fly_runtime().clear(); break;
  }
  // Renewed only after the lane has cleared. If the lane throws, this line is not reached and the
  // old context stays in place.
  call_context_ = EvaluationCallContext::create();
}

// ---------------------------------------------------------------------------------------------
// Model parameters.

void NativeRuntime::set_model_parameters(const ModelParameterValues& values) {
  if (kind_ != ExecutionKind::OnTheFly) {
    // Holding the shared pointer keeps the declared parameters alive during the loop. The whole
    // list is checked before anything is applied, so a bad name in last place still leaves the
    // earlier values unapplied.
    const std::shared_ptr<const ProcessPhysics> physics = process_physics();
    for (const auto& [name, value] : values) {
      const auto& declared = physics->model_parameters;
      const auto found = std::find_if(declared.begin(), declared.end(), [&](const ModelParameter& p) { return p.name == name; });
      if (found == declared.end()) fail(ErrorKind::ModelParameter, "model parameter {} is not declared by process {}", name, process_);
      if (!found->is_mutable) fail(ErrorKind::ModelParameter, "model parameter {} is derived or immutable", name);
    }
  }
  try {
    apply_model_parameter_overrides(*execution_, values);
  } catch (const TrindleError& error) {
    // Rewraps the failure so callers see one error kind for updates, whatever kind the application
    // step raised. Exceptions of other types pass through unchanged.
    throw TrindleError(ErrorKind::ModelParameter, error.message());
  }
}

void NativeRuntime::set_model_parameter(std::string_view name, double real, double imag) {
  set_model_parameters(ModelParameterValues{{std::string(name), {real, imag}}});
}

void read_model_parameter_json(NativeRuntime& runtime, const std::filesystem::path& path) {
  runtime.set_model_parameters(read_model_parameter_file(path));
}

// ---------------------------------------------------------------------------------------------
// Documents.

std::string NativeRuntime::physics_json() const { return process_physics_json(*process_physics_); }

std::string NativeRuntime::metadata_json() const { return write_runtime_metadata_json(runtime_metadata()); }

// Writes the keys in ascending alphabetical order; keep that order when adding one if the text is
// compared or hashed. Arrays are appended by hand to the string returned for their key, so a
// permutation {1, 0, 2} becomes [1,0,2] and an empty one becomes [].
std::string NativeRuntime::exact_runtime_state_json() const {
  const CompiledExecution& e = *execution_;
  std::string out = "{";
  JsonEntryWriter writer(out);
  std::string& permutation = writer.key("external_permutation");
  permutation.push_back('[');
  for (std::size_t i = 0; i < external_permutation_.size(); ++i) {
    if (i > 0) permutation.push_back(',');
    permutation += std::to_string(external_permutation_[i]);
  }
  permutation.push_back(']');
  std::string& values = writer.key("model_parameter_values");
  values.push_back('[');
  for (std::size_t i = 0; i < e.model_parameter_values.size(); ++i) {
    if (i > 0) values.push_back(',');
    json_write_real(values, e.model_parameter_values[i]);
  }
  values.push_back(']');
  json_write_real(writer.key("normalization_factor"), e.normalization.overall_factor);
  json_write_entry_string(writer, "representative_process_id", representative_process_id_);
  json_write_entry_string(writer, "representative_process_key", e.key);
  out.push_back('}');
  return out;
}

// ---------------------------------------------------------------------------------------------
// Assembly.

std::unique_ptr<NativeRuntime> assemble_native_runtime(NativeRuntimeAssembly inputs) {
  TRINDLE_INVARIANT(inputs.execution != nullptr, "root execution handed to assembly");
  // `record` and `permutation` refer into `inputs`, whose process record is never moved from, so
  // they stay valid to the end. `execution` refers to the pointed-to object and also survives the
  // later move of its owning pointer.
  const ProcessSelection& record = inputs.process;
  CompiledExecution& execution = *inputs.execution;
  const std::vector<std::uint64_t>& permutation = record.external_permutation;
  const bool alias = record.alias.has_value() || record.permutation_match;
  // Has to be computed before the next lines move the physics out of `inputs`.
  const bool final_state_only = alias && keeps_initial_state(inputs.physics, permutation);

  std::optional<std::vector<InputCrossingEntry>> crossing;
  ProcessPhysics physics = std::move(inputs.physics);
  if (alias) {
    // Kept apart from `physics` because the id maps need the old and the new rows side by side;
    // the original is replaced only after the maps are built.
    ProcessPhysics remapped;
    try {
      remapped = remap_process_physics_metadata(physics, record);
    } catch (const TrindleError& error) {
      throw error.with_context("could not remap process physics metadata");
    }
    const auto [helicity_ids, color_ids] = alias_id_maps(physics, remapped);
    try {
      apply_alias_label_permutation(execution, permutation);
    } catch (const TrindleError& error) {
      throw error.with_context("could not remap process execution metadata");
    }
    remap_runtime_reduction_overrides(execution, helicity_ids, color_ids);
    physics = std::move(remapped);
    set_runtime_external_pdg_order(execution, record.external_pdgs);
    if (!is_identity_permutation(permutation)) {
      crossing.emplace();
      crossing->reserve(permutation.size());
      // Entry i pairs position i with `permutation[i]` and a factor of 1.0. For {1, 0, 2} the
      // entries are {0, 1, 1.0}, {1, 0, 1.0} and {2, 2, 1.0}, so unmoved legs are listed as well.
      for (std::uint64_t i = 0; i < permutation.size(); ++i) crossing->push_back({i, permutation[i], 1.0});
    }
  }
  // Also runs when no map was built, in which case it receives an empty optional.
  crossing = validate_input_crossing(execution.external_leg_count, std::move(crossing));
  // Must follow the remapping, so that an alias is bound to its own labels, and must come before
  // `physics` is moved into its cell below.
  bind_runtime_physics_metadata(execution, build_resolved_physics_metadata(physics));

  ExecutionLane lane = lane_of_kind(inputs.kind, std::move(inputs.lane));
  // An empty optional means "not an alias". An alias with an identity permutation still passes a
  // span, so the two cases remain distinguishable.
  std::optional<std::span<const std::uint64_t>> alias_permutation;
  if (alias) alias_permutation = std::span<const std::uint64_t>(permutation);
  // Needs the lane and the execution together, so it runs before both are moved into `parts`.
  const std::uint64_t width = jit_lane_width_of(inputs.kind, lane, execution, inputs.compiled_routes, alias_permutation);

  NativeRuntimeParts parts;
  parts.process = record.expression;
  parts.process_key = record.selected_id;
  parts.representative_process_id = std::move(inputs.representative_process_id);
  parts.external_permutation = permutation;
  // Reads the id from `parts`, because the one in `inputs` has just been moved from. The
  // final-state field below is set only for aliases, so whenever it is present this one is too.
  if (alias) parts.permutation_alias_of = parts.representative_process_id;
  if (final_state_only) parts.final_state_permutation_alias_of = parts.representative_process_id;
  parts.execution = std::move(inputs.execution);
  parts.kind = inputs.kind;
  parts.lane = std::move(lane);
  parts.compiled_routes = inputs.compiled_routes;
  parts.artifact_id = std::move(inputs.artifact_id);
  parts.loader_text = std::move(inputs.loader_text);
  parts.input_crossing = std::move(crossing);
  parts.process_physics = std::make_unique<ProcessPhysicsCell>(std::move(physics));
  parts.jit_lane_width = width;
  auto runtime = std::make_unique<NativeRuntime>(std::move(parts));
  // Needs the finished runtime, since the update checks names against its process physics. If
  // reading or applying the file throws, the local pointer destroys the runtime and the caller
  // receives the exception.
  if (inputs.model_parameter_file) read_model_parameter_json(*runtime, *inputs.model_parameter_file);
  return runtime;
}

}  // namespace trindle
