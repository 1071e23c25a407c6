/*
 * Turns a manifest into a tree of executions by one recursive pass. Contracts between the manifest
 * and its nested manifests are checked first, then the nested parts and payloads are moved out,
 * the base state is built, the nested executions go through the same function, and the evaluators
 * and Direct-Arena sources come last. The order matters because the manifest is given away midway:
 * later steps work on what was taken or copied before that. Resolved physics and replay bounds
 * flow from an execution down to its nested ones.
 */
#include "engine/compiled/load/compiled_runtime.hpp"

#include <algorithm>
#include <variant>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/payloads.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/execution_manifest.hpp"
#include "engine/model_parameters/model_parameters.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/compiled/load/plane_arena_contract.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"

namespace trindle {
namespace {

// The physics of an execution: the given physics, or with its own reduction resolved again.
std::shared_ptr<const ResolvedPhysicsMetadata> execution_physics(std::shared_ptr<const ResolvedPhysicsMetadata> given,
                                                                 const std::optional<Reduction>& reduction) {
  // Without an override the parent's object is shared as it is. With one, the physics is copied
  // first, because the given object is const and also used by other executions.
  if (!reduction) return given;
  ProcessPhysics physics = given->physics;
  physics.reduction = *reduction;
  return build_resolved_physics_metadata(std::move(physics));
}

// The bounds the nested executions are loaded with.
CompiledLoadContext child_context(const CompiledExecution& state, const CompiledLoadContext& context,
                                  const std::optional<GenericStageEvaluatorArtifactsManifest>& artifacts,
                                  const GenericAmplitudeStageManifest& amplitude_stage,
                                  const ResolvedPhysicsMetadata& physics, CompiledStageServices& services) {
  // An execution without LC replay adds no bounds of its own, so its children get what it was
  // given.
  if (!state.lc_topology_replay_enabled) return context;
  if (!artifacts) return std::nullopt;
  // These evaluators serve only the bound computation and are released on return; the ones the
  // execution keeps are built after the nested loads.
  const std::unique_ptr<CompiledAmplitudeEvaluators> evaluators =
      services.build_amplitude_evaluators(amplitude_stage, *artifacts, nullptr);
  // Computed before the context is looked at, so a replay that fails its checks is reported even
  // when the result would be dropped.
  const CompiledReplayBounds computed = compute_lc_topology_replay_bounds(state, *evaluators, physics);
  if (!context) return std::nullopt;
  // Each bound is raised separately and never shrinks on the way down: a context of (4, 10) with
  // computed bounds (6, 3) gives (6, 10).
  return CompiledReplayBounds{std::max(context->bound_a, computed.bound_a), std::max(context->bound_b, computed.bound_b)};
}

void load_model_parameter_evaluator(CompiledExecution& state, GenericModelParameterEvaluatorManifest manifest,
                                    const EvaluatorPayloadRoot& payload_root, CompiledStageServices& services) {
  if (manifest.kind != "generic-model-parameter-evaluator") {
    fail(ErrorKind::InvalidArgument, "unsupported model-parameter evaluator kind {}", trindle::quoted(manifest.kind));
  }
  CompiledModelParameterEvaluator loaded;
  loaded.evaluator = services.load_canonical_evaluator_leaf(manifest.evaluator, payload_root);
  loaded.input_parameter_indices = std::move(manifest.input_parameter_indices);
  loaded.outputs = std::move(manifest.outputs);
  // Evaluated while still a local, so an evaluator that throws here is never stored in the state.
  evaluate_derived_model_parameters(&loaded, state.model_parameter_values);
  state.model_parameter_evaluator = std::move(loaded);
}

}  // namespace

std::shared_ptr<const RecurrenceColorContraction> load_symmetric_group_fft_diagnostic(
    const std::optional<CompiledColorContractionPayloadManifest>& payload, const EvaluatorPayloadRoot& payload_root,
    const ResolvedPhysicsMetadata& resolved) {
  if (!payload) return nullptr;
  const ProcessPhysics& physics = resolved.physics;
  // The size test comes first and guards the access to element 0.
  if (physics.color_components.size() != 1 || !std::holds_alternative<ContractedColor>(physics.color_components[0])) {
    throw TrindleError::compatibility("compiled symmetric-group FFT diagnostic requires one contracted FullColour axis");
  }
  if (physics.coverage.helicities != "selected") {
    throw TrindleError::compatibility("compiled symmetric-group FFT diagnostic requires generation-time selected helicity coverage");
  }
  // Counts the helicities that can contribute: of three computed ones, with one a structural zero
  // and one with coefficient 0.0, a single one is left and the check below passes.
  const auto selected = std::count_if(physics.helicities.begin(), physics.helicities.end(), [](const Helicity& h) {
    return h.computed && !h.structural_zero && !(h.coefficient == 0.0);
  });
  if (selected != 1) {
    throw TrindleError::compatibility("compiled symmetric-group FFT diagnostic requires exactly one generation-time selected helicity");
  }
  const EvaluatorPayloadBytes bytes = read_typed_evaluator_payload(payload_root, payload->path, KolvexMemberKind::ColorContraction);
  return std::make_shared<const RecurrenceColorContraction>(decode_color_contraction_payload(bytes.bytes()));
}

std::unique_ptr<CompiledExecution> load_compiled_runtime(std::unique_ptr<ExecutionManifest> manifest,
                                                            const EvaluatorPayloadRoot& payload_root,
                                                            std::shared_ptr<const ResolvedPhysicsMetadata> physics,
                                                            CompiledLoadContext context, CompiledStageServices& services) {
  TRINDLE_INVARIANT(manifest != nullptr && physics != nullptr, "compiled runtime load inputs");
  // Refers into the object owned by `manifest`, so it must not be used once the manifest is moved
  // into load_compiled_execution_contracts.
  ExecutionManifest& m = *manifest;
  // These checks read the nested manifests in place and have to run before the moves below take
  // them out.
  check_helicity_sum_execution(m);
  check_helicity_selector_executions(m);
  check_color_selector_executions(m);
  const PlaneArenaRoute route = check_compiled_plane_arena_contract(m);
  check_compiled_runtime_capabilities(m);

  // The base state is built from a manifest without these parts. The optional needs its reset,
  // since a moved-from optional still holds a value.
  std::unique_ptr<ExecutionManifest> helicity_sum = std::move(m.helicity_sum_execution);
  std::vector<HelicitySelectorExecutionManifest> helicity_selectors = std::move(m.helicity_selector_executions);
  m.helicity_selector_executions.clear();
  std::vector<ColorSelectorExecutionManifest> color_selectors = std::move(m.color_selector_executions);
  m.color_selector_executions.clear();
  std::optional<CompiledColorContractionPayloadManifest> contraction_payload = std::move(m.color_contraction_payload);
  m.color_contraction_payload.reset();

  LoadedCompiledHelicityRecurrence recurrence = load_compiled_helicity_recurrence(m);
  // A reference into the local `recurrence`, used to the end of the function; only the other
  // member, `recurrence.recurrence`, is moved out later.
  const std::optional<GenericStageEvaluatorArtifactsManifest>& artifacts = recurrence.stage_evaluators;
  TRINDLE_INVARIANT(artifacts.has_value() == (route == PlaneArenaRoute::PlaneArena), "plane-arena route");
  std::optional<GenericModelParameterEvaluatorManifest> parameter_evaluator = std::move(m.compiled.model_parameter_evaluator);
  m.compiled.model_parameter_evaluator.reset();

  std::optional<ColorSelectorScheduleMap> schedules;
  if (artifacts) {
    const LcTopologyReplayContract lc = load_lc_topology_replay_contract(m.compiled.lc_topology_replay);
    schedules = load_color_selector_schedules(*artifacts, m, lc.materialized_sector_ids);
  }
  // Copied rather than referenced, because it is needed for the child context and the final
  // evaluators, after the manifest is gone.
  const GenericAmplitudeStageManifest amplitude_stage = m.runtime_schema.amplitude_stage;

  auto state = std::make_unique<CompiledExecution>(load_compiled_execution_contracts(std::move(manifest)));
  state->helicity_recurrence = std::move(recurrence.recurrence);
  state->compiled_color_selector = std::move(schedules);
  // From here on `physics` includes this execution's own reduction, and the nested executions
  // start from it.
  physics = execution_physics(std::move(physics), state->physics_reduction);
  const std::shared_ptr<const RecurrenceColorContraction> diagnostic =
      load_symmetric_group_fft_diagnostic(contraction_payload, payload_root, *physics);
  const CompiledLoadContext child = child_context(*state, context, artifacts, amplitude_stage, *physics, services);

  if (helicity_sum) {
    state->helicity_sum_execution = load_compiled_runtime(std::move(helicity_sum), payload_root, physics, child, services);
  }
  state->helicity_selector_executions.reserve(helicity_selectors.size());
  for (std::size_t i = 0; i < helicity_selectors.size(); ++i) {
    HelicitySelectorExecutionManifest& selector = helicity_selectors[i];
    // The lane is the position in helicity_selector_executions: selectors with domains {0, 2} and
    // {1} map 0 and 2 to lane 0 and 1 to lane 1. No entry is overwritten, as
    // check_helicity_selector_executions refused repeated domains.
    for (const std::uint64_t d : selector.selector_domain_ids) state->selector_domain_lanes[d] = i;
    state->helicity_selector_schedule_modes.push_back(selector.schedule_mode);
    state->helicity_selector_executions.push_back(
        load_compiled_runtime(std::move(selector.execution), payload_root, physics, child, services));
  }
  for (ColorSelectorExecutionManifest& selector : color_selectors) {
    state->color_selector_executions.emplace(
        selector.materialized_sector_id,
        load_compiled_runtime(std::move(selector.execution), payload_root, physics, child, services));
  }
  if (parameter_evaluator) load_model_parameter_evaluator(*state, std::move(*parameter_evaluator), payload_root, services);
  record_load_normalization(*state);

  // Without plane-arena artifacts there are no evaluators or sources to build, but the replay
  // proof is still checked.
  if (!artifacts) {
    check_color_topology_replay_proof(*state);
    return state;
  }
  state->amplitude_evaluators = services.build_amplitude_evaluators(amplitude_stage, *artifacts, diagnostic);
  services.build_generic_stage_evaluators(*state->amplitude_evaluators, *artifacts, payload_root);
  std::uint64_t footprint = 0;
  // Helicities times colour components, so 8 and 6 give 48; an overflowing product stops the load
  // before it is used as a size.
  if (!checked_mul(physics->physics.helicities.size(), physics->physics.color_components.size(), footprint)) {
    throw TrindleError::integrity("compiled Direct-Arena resolved footprint overflows");
  }
  std::shared_ptr<const SymmetricGroupRuntimeReducer> reducer;
  // Uses the child bounds, which include this execution's own replay. Bounds of (0, 0) still
  // request a reducer; only absent bounds leave it null.
  if (child) {
    reducer = services.symmetric_group_runtime_reducer(*state->amplitude_evaluators, footprint, child->bound_a, child->bound_b);
  }
  state->direct_arena_sources = services.build_compiled_direct_arena_sources(
      {artifacts->stages, *artifacts, payload_root, state->sources, state->counts.value_components,
       state->counts.momentum_parameters, state->model_parameters.size(), artifacts->amplitude_stage.output_length,
       std::move(reducer)});
  // Needs both the evaluators and the sources, so it follows their construction, as does the
  // ownership check below.
  services.prepare_symmetric_group_workspace(*state->amplitude_evaluators, *state->direct_arena_sources);
  if (state->compiled_color_selector) {
    for (const auto& [sector, schedule] : *state->compiled_color_selector) {
      state->source_ownership.emplace(sector, services.check_compiled_direct_source_ownership(*state->direct_arena_sources, *schedule));
    }
  }
  check_color_topology_replay_proof(*state);
  return state;
}

std::unique_ptr<CompiledExecution> CompiledRuntimeLoader::load(std::unique_ptr<ExecutionManifest> manifest,
                                                               EvaluatorPayloadRoot payload_root,
                                                               std::shared_ptr<const ResolvedPhysicsMetadata> physics) {
  // The root starts with present bounds of zero, not absent ones, so that child_context can raise
  // them. `payload_root` is held by value here and outlives the nested loads that borrow it.
  return load_compiled_runtime(std::move(manifest), payload_root, std::move(physics), kTopLevelCompiledLoadContext, services_);
}

}  // namespace trindle
