// The execution contracts of a compiled process: the part of its loaded state that the manifest
// alone determines, and the two checks the load runs on the finished state.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "records/execution_manifest.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/compiled/load/compiled_runtime.hpp"

namespace trindle {
namespace {

// The factors must give a finite, well-defined normalization: a zero, negative or non-finite
// average or identical factor, or a non-finite colour or global factor, would turn every result
// into infinity or NaN.
CompiledNormalization normalization_of(const ExecutionPlan& plan) {
  CompiledNormalization out;
  // A plan without a normalization returns here with the member defaults of CompiledNormalization,
  // and none of the checks below apply to it.
  if (!plan.normalization) return out;
  const GenericRuntimeNormalizationManifest& n = *plan.normalization;
  // Only the two divisors have to be positive. The colour and global factors are multiplied in, so
  // zero and negative values pass as long as they are finite.
  const bool consistent = std::isfinite(n.average_factor) && n.average_factor > 0.0 && std::isfinite(n.identical_factor) &&
                          n.identical_factor > 0.0 && std::isfinite(n.color_factor) &&
                          std::isfinite(n.global_coupling_factor);
  if (!consistent) throw TrindleError::artifact("generic runtime normalization is inconsistent");
  // The powers are narrowed to signed 32-bit integers below, so this range test has to come before
  // those casts: 2147483647 passes and 2147483648 throws.
  constexpr auto kLargestPower = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  for (const std::uint64_t power : {n.qcd_coupling_power, n.electroweak_coupling_power}) {
    if (power > kLargestPower) fail(ErrorKind::Artifact, "normalization coupling power {} exceeds i32", power);
  }
  const auto& contraction = plan.amplitude_stage.color_contraction;
  // A supported contraction that already includes the colour factor gets 1 here, so that the
  // factor is not applied twice. With global 2, colour 3, average 4 and identical 2, the overall
  // factor is 2 x 3 / 8 = 0.75, or 2 x 1 / 8 = 0.25 when the contraction includes the colour.
  const bool includes_color = contraction && contraction->supported && contraction->includes_color_factor;
  out.color_factor = includes_color ? 1.0 : n.color_factor;
  out.overall_factor = n.global_coupling_factor * out.color_factor / (n.average_factor * n.identical_factor);
  out.average_factor = n.average_factor;
  out.identical_factor = n.identical_factor;
  out.qcd_coupling_power = static_cast<std::int32_t>(n.qcd_coupling_power);
  out.electroweak_coupling_power = static_cast<std::int32_t>(n.electroweak_coupling_power);
  return out;
}

// Moves the model parameters out of `plan`, so anything that runs later has to read them from
// `state`.
void fill_model_tables(CompiledExecution& state, ExecutionPlan& plan) {
  state.external_leg_count = plan.external_particles.size();
  state.incoming.reserve(plan.external_particles.size());
  for (const GenericExternalParticleManifest& particle : plan.external_particles) {
    state.incoming.push_back(particle.role == "initial" ? 1 : 0);
  }
  if (plan.model) {
    for (const GenericRuntimeParticleManifest& particle : plan.model->particles) {
      state.particle_masses[particle.pdg] = particle.mass;
      if (particle.mass_parameter) state.particle_mass_parameters[particle.pdg] = *particle.mass_parameter;
    }
  }
  state.model_parameters = std::move(plan.model_parameters);
  // The value and name tables below are filled in this sorted order, so manifest indices 2, 0, 1
  // end up as 0, 1, 2. The sort is stable, so entries with an equal index keep their manifest
  // order.
  std::stable_sort(state.model_parameters.begin(), state.model_parameters.end(),
                   [](const auto& a, const auto& b) { return a.parameter_index < b.parameter_index; });
  state.model_parameter_values.reserve(state.model_parameters.size());
  state.model_parameter_names.reserve(state.model_parameters.size());
  for (const GenericRuntimeModelParameterManifest& p : state.model_parameters) {
    state.model_parameter_values.push_back(p.default_value);
    state.model_parameter_names.emplace_back(p.name, p.default_value);
    state.runtime_parameter_index.emplace(p.name, p.parameter_index);
  }
}

CompiledRuntimeCounts counts_of(const ExecutionManifest& m) {
  const ExecutionPlan& plan = m.runtime_schema;
  const GenericParameterLayoutManifest& layout = plan.parameter_layout;
  CompiledRuntimeCounts counts;
  counts.stages = plan.stages.size();
  counts.amplitude_outputs = plan.amplitude_stage.output_count;
  counts.currents = m.dag_summary.current_count;
  counts.sources = m.dag_summary.source_count;
  counts.interactions = m.dag_summary.interaction_count;
  counts.momentum_parameters = layout.momentum_parameter_count;
  counts.value_components = layout.value_component_count;
  // The second addition takes the partial sum as input and runs only if the first did not
  // overflow. 40 value components, 12 momentum parameters and 5 model parameters give 57.
  if (!checked_add(layout.value_component_count, layout.momentum_parameter_count, counts.stage_local_parameters) ||
      !checked_add(counts.stage_local_parameters, layout.model_parameter_count, counts.stage_local_parameters)) {
    throw TrindleError::artifact("compiled stage-local parameter count overflows usize");
  }
  return counts;
}

}  // namespace

// Consumes the manifest, which is destroyed on return, so the state has to own what it keeps. The
// nested executions are checked first, while the primary they are compared with is still whole;
// the steps after that read the manifest before its fields are moved out.
CompiledExecution load_compiled_execution_contracts(std::unique_ptr<ExecutionManifest> manifest) {
  TRINDLE_INVARIANT(manifest != nullptr, "compiled execution manifest");
  ExecutionManifest& m = *manifest;
  check_helicity_sum_execution(m);
  check_helicity_selector_executions(m);
  check_color_selector_executions(m);
  LcTopologyReplayContract lc = load_lc_topology_replay_contract(m.compiled.lc_topology_replay);
  LcTopologyReplayContract color = load_color_topology_replay_contract(m.compiled.color_topology_replay, m.color_accuracy);
  if (lc.enabled() && color.enabled()) {
    throw TrindleError::artifact("an artifact cannot enable LC and contracted-color topology replay together");
  }
  CompiledExecution state;
  if (m.compiled.stage_evaluators) {
    // Needs the sector ids still held by `lc`, so it has to run before `lc` is moved into the
    // state. Without stage evaluators the selector stays unset.
    state.compiled_color_selector = load_color_selector_schedules(*m.compiled.stage_evaluators, m, lc.materialized_sector_ids);
  }
  state.helicity_recurrence = load_helicity_recurrence_schema(m);
  ExecutionPlan& plan = m.runtime_schema;
  fill_model_tables(state, plan);
  state.runtime_model_parameters = build_runtime_model_parameters(state.model_parameters);
  state.normalization = normalization_of(plan);
  state.counts = counts_of(m);

  state.lc_topology_replay_enabled = lc.enabled();
  // Copies the permutations into their own shared vector before the next line moves the contract
  // away. The same order holds for both enabled flags, which are read before their contracts are
  // moved.
  state.lc_base_label_permutations = std::make_shared<const std::vector<LcLabelPermutation>>(lc.label_permutations);
  state.lc_topology_replay = std::move(lc);
  state.color_topology_replay_enabled = color.enabled();
  state.color_topology_replay = std::move(color);
  // These moves come last because the steps above still read the fields, such as `color_accuracy`
  // for the colour replay contract.
  state.process = std::move(m.process);
  state.key = std::move(m.key);
  state.color_accuracy = std::move(m.color_accuracy);
  state.external_pdg_order = std::move(m.external_pdg_order);
  state.physics_reduction = std::move(m.physics_reduction);
  state.sources = std::move(plan.source_fill.sources);
  state.momentum_slots = std::move(plan.momentum_slots);
  return state;
}

CompiledReplayBounds compute_lc_topology_replay_bounds(const CompiledExecution& state,
                                                       const CompiledAmplitudeEvaluators& evaluators,
                                                       const ResolvedPhysicsMetadata& physics) {
  if (!state.lc_topology_replay_enabled) return {};
  const LcTopologyReplayContract& contract = state.lc_topology_replay;
  // The coherent groups come from the built evaluators, so this can run only once the state's
  // amplitude stage exists. The bindings feed the resolved replay, and that feeds the selection
  // from which both bounds are taken.
  const ReplaySectorBindings bindings = build_topology_replay_coherent_groups(contract, physics, evaluators.coherent_groups());
  const ResolvedLcTopologyReplay replay =
      resolve_lc_topology_replay(physics, contract.label_permutations, contract.entries, bindings);
  const LcTopologyReplaySelection selection = build_topology_replay_selection(physics, replay, SelectionComponents{});
  if (selection.source_groups.empty()) {
    throw TrindleError::artifact("enabled LC topology replay has no authenticated source group");
  }
  CompiledReplayBounds bounds;
  // The first bound is the largest component count of a source group, the second the number of
  // selected helicity and colour pairs. Groups of 3, 5 and 4 components with 6 helicity and 2
  // colour positions give 5 and 12.
  for (const ReplaySourceGroup& group : selection.source_groups) {
    bounds.bound_a = std::max(bounds.bound_a, group.materialized_component_count);
  }
  if (!checked_mul(selection.selected_helicity_positions.size(), selection.selected_color_positions.size(), bounds.bound_b) ||
      bounds.bound_b == 0) {
    throw TrindleError::artifact("enabled LC topology replay has no authenticated target components");
  }
  return bounds;
}

// Holds the proof and the evaluators to each other in both directions: replay without a proof
// fails, and so does a proof without replay. With replay disabled, a null evaluator pointer is
// accepted.
void check_color_topology_replay_proof(const CompiledExecution& state) {
  const CompiledAmplitudeEvaluators* evaluators = state.amplitude_evaluators.get();
  if (!state.color_topology_replay_enabled) {
    if (evaluators != nullptr && evaluators->has_amplitude_color_replay()) {
      throw TrindleError::artifact("amplitude color replay is present without its proof certificate");
    }
    return;
  }
  if (evaluators == nullptr) throw TrindleError::artifact("color topology replay proof has no executable amplitude stage");
  const std::optional<std::vector<LcLabelPermutation>> gather = evaluators->color_replay_gather_mappings();
  if (!gather) throw TrindleError::artifact("color topology replay proof has no amplitude-level gather");
  // The vectors are compared element by element, so the same permutations in another order are
  // also rejected.
  if (*gather != state.color_topology_replay.label_permutations) {
    throw TrindleError::artifact("color topology replay proof and amplitude gather mappings disagree");
  }
}

}  // namespace trindle
