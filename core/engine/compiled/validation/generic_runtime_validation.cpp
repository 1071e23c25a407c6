/*
 * Validates an execution manifest as a fixed sequence of checks, from identity and counts through
 * layout, storage, sources and stages to topology replay, and stops at the first broken rule. The
 * steps read the manifest without changing it. Auxiliary executions come last: the rules for what
 * may be nested are applied to each, and it then goes through the same sequence as its parent.
 * Several checks lean on earlier ones, as the momentum slots do on the particle labels and the
 * parameter layout.
 */
#include "engine/compiled/validation/generic_runtime_validation.hpp"

#include <cmath>
#include <set>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/source_validation.hpp"
#include "engine/compiled/validation/stage_evaluator_validation.hpp"
#include "engine/compiled/validation/stage_validation.hpp"
#include "engine/compiled/validation/storage_validation.hpp"
#include "records/topology_replay_contract.hpp"

namespace trindle {
namespace {

// The whole collections are compared, so a missing or additional count name fails just as a wrong
// number does.
bool census_counts_match(const ExecutionMaterializationCensus::Counts& counts, const ExecutionSummary& summary) {
  const ExecutionMaterializationCensus::Counts expected = {
      {"amplitude_root_count", summary.amplitude_root_count},
      {"current_count", summary.current_count},
      {"interaction_count", summary.interaction_count},
      {"interaction_evaluation_count", summary.interaction_evaluation_count},
      {"source_count", summary.source_count},
  };
  return counts == expected;
}

void check_manifest_header(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  // Schema and kind are tested before other fields, so an artifact of another format gets a
  // request to regenerate it and not an error about some detail.
  if (manifest.schema_version != 3 || manifest.kind != "velmorra-runtime-execution") {
    fail(ErrorKind::Compatibility,
         "unsupported execution manifest kind {} schema {}; regenerate the artifact with VelMorra 0.1.0 or newer",
         trindle::quoted(manifest.kind), manifest.schema_version);
  }
  if (plan.schema_version != 3 || plan.kind != "velmorra-runtime-execution-plan") {
    fail(ErrorKind::Compatibility,
         "unsupported execution-plan kind {} schema {}; regenerate the artifact with VelMorra 0.1.0 or newer",
         trindle::quoted(plan.kind), plan.schema_version);
  }
  if (plan.process != manifest.process || plan.process_key != manifest.key) {
    throw TrindleError::artifact("generic runtime schema process identity does not match manifest");
  }
  if (manifest.compiled.kind != "generic-dag-stage-blueprint") {
    throw TrindleError::artifact("schema-v3 execution manifests require a generic-dag-stage-blueprint");
  }
  // Later steps run only after this test, so they can count on stage evaluators being present.
  if (!manifest.compiled.runtime_available || !manifest.compiled.stage_evaluators) {
    throw TrindleError::artifact("schema-v3 execution manifest has no serialized stage evaluators; regenerate the artifact");
  }
  const ExecutionSummary& summary = manifest.dag_summary;
  if (summary.truncated) throw TrindleError::artifact("generic DAG schema-v3 artifact was truncated during current construction");
  // Fewer evaluations than interactions are allowed, and so are equal numbers; only an excess is
  // contradictory.
  if (summary.interaction_evaluation_count > summary.interaction_count) {
    throw TrindleError::integrity("generic DAG interaction-evaluation count exceeds its interaction count");
  }
  const ExecutionMaterializationCensus& census = manifest.materialization_census;
  if (census.abi != "velmorra-fully-resident-materialization-census-v1" ||
      census.basis != "immutable-fully-resident-compiled-dag") {
    throw TrindleError::compatibility("compiled materialization census ABI or basis is unsupported");
  }
  // The final and peak counts are both held against the same DAG summary, so the final_equals_peak
  // flag is backed by the numbers and not taken on its word.
  if (!census.final_equals_peak || !census_counts_match(census.final, summary) || !census_counts_match(census.peak, summary)) {
    throw TrindleError::integrity("compiled materialization census disagrees with the persisted DAG");
  }
}

void check_external_particles(const ExecutionManifest& manifest) {
  const std::vector<GenericExternalParticleManifest>& particles = manifest.runtime_schema.external_particles;
  if (particles.size() != manifest.external_pdg_order.size()) {
    throw TrindleError::artifact("generic runtime schema external particle count does not match external_pdg_order");
  }
  // Position, index and momentum slot must coincide while labels start at 1, so the particle at
  // index 0 has label 1 and momentum slot 0. Code that turns a label into an index can therefore
  // subtract 1.
  for (std::uint64_t i = 0; i < particles.size(); ++i) {
    const GenericExternalParticleManifest& particle = particles[i];
    if (particle.index != i || particle.momentum_slot != i || particle.pdg != manifest.external_pdg_order[i]) {
      fail(ErrorKind::Artifact, "generic external particle metadata mismatch at index {}", i);
    }
    if (particle.label != i + 1) {
      fail(ErrorKind::Artifact, "generic external particle labels must be contiguous; got {} at index {}", particle.label, i);
    }
    if (particle.outgoing_pdg == 0 || (particle.role != "final" && particle.role != "initial")) {
      fail(ErrorKind::Artifact, "generic external particle {} has invalid role or outgoing PDG", i);
    }
  }
}

bool has_helicity_materialization(const ExecutionManifest& manifest) {
  const auto& recurrence = manifest.runtime_schema.helicity_recurrence;
  return recurrence && recurrence->materialization;
}

// The rules for what may be nested are checked before each recursive call. A helicity-sum
// execution may hold neither another sum nor helicity selectors, while color selectors are not
// refused there. Color-selector executions may hold no auxiliary executions at all, so the
// recursion ends at them.
void check_nested_executions(const ExecutionManifest& manifest) {
  if (const auto& sum = manifest.helicity_sum_execution) {
    if (sum->helicity_sum_execution || !sum->helicity_selector_executions.empty()) {
      throw TrindleError::integrity("compiled helicity-sum execution contains a recursively nested auxiliary execution");
    }
    validate_generic_runtime_schema(*sum);
  }

  // One set spans all selectors, so a domain id may repeat neither within one selector nor across
  // two.
  std::unordered_set<std::uint64_t> domains;
  for (const HelicitySelectorExecutionManifest& selector : manifest.helicity_selector_executions) {
    for (const std::uint64_t id : selector.selector_domain_ids) {
      if (!domains.insert(id).second) {
        fail(ErrorKind::Integrity, "compiled helicity-selector executions contain duplicate selector domain {}", id);
      }
    }
    TRINDLE_INVARIANT(selector.execution != nullptr, "helicity-selector execution");
    const ExecutionManifest& execution = *selector.execution;
    if (execution.helicity_sum_execution || !execution.color_selector_executions.empty()) {
      throw TrindleError::integrity("compiled helicity-selector execution contains an unsupported auxiliary execution");
    }
    // The schedule mode decides two things: only a nested runtime may hold further helicity
    // selectors, and materialization must be present for a nested runtime and absent otherwise.
    // The two materialization tests below are the two directions of that rule.
    const bool nested_runtime = selector.schedule_mode == SelectorScheduleMode::NestedRuntime;
    if (!execution.helicity_selector_executions.empty() && !nested_runtime) {
      throw TrindleError::integrity("only a nested-runtime helicity-selector execution may contain closure lanes");
    }
    const bool materialized = has_helicity_materialization(execution);
    if (nested_runtime && !materialized) {
      throw TrindleError::integrity("nested-runtime helicity-selector execution requires helicity materialization");
    }
    if (!nested_runtime && materialized) {
      throw TrindleError::integrity("parent-closure helicity-selector execution cannot contain helicity materialization");
    }
    validate_generic_runtime_schema(execution);
  }

  // Each materialized sector may have one color-selector execution at most, as a second would
  // leave the choice for that sector ambiguous.
  std::unordered_set<std::int64_t> sectors;
  for (const ColorSelectorExecutionManifest& selector : manifest.color_selector_executions) {
    if (!sectors.insert(selector.materialized_sector_id).second) {
      fail(ErrorKind::Integrity, "compiled color-selector executions contain duplicate materialized sector {}",
           selector.materialized_sector_id);
    }
    TRINDLE_INVARIANT(selector.execution != nullptr, "color-selector execution");
    const ExecutionManifest& execution = *selector.execution;
    if (execution.helicity_sum_execution || !execution.helicity_selector_executions.empty() ||
        !execution.color_selector_executions.empty()) {
      throw TrindleError::integrity("compiled color-selector execution cannot contain auxiliary executions");
    }
    validate_generic_runtime_schema(execution);
  }
}

}  // namespace

void validate_generic_parameter_layout(const ExecutionPlan& plan) {
  const GenericParameterLayoutManifest& layout = plan.parameter_layout;
  if (!layout.source_components_complex || !layout.momentum_components_real) {
    throw TrindleError::artifact("generic runtime schema requires complex source components and real momenta");
  }
  // The flattened vector is laid out as source components, then momenta, then model parameters.
  // With 8 source components, 4 momentum slots and 3 model parameters the counts are 8, 16 and 3,
  // and the total must be 27.
  const std::uint64_t s = layout.source_component_parameter_count;
  std::uint64_t flattened = 0;
  // The additions are checked for overflow, so a wrapped total cannot match by accident. The
  // second one runs only if the first succeeded.
  const bool sums = checked_add(s, layout.momentum_parameter_count, flattened) &&
                    checked_add(flattened, layout.model_parameter_count, flattened);
  if (!sums || flattened != layout.parameter_count_if_flattened) {
    throw TrindleError::artifact("generic runtime schema flattened parameter count is inconsistent");
  }
  std::uint64_t momenta = 0;
  if (!checked_mul(4, plan.momentum_slots.size(), momenta) || momenta != layout.momentum_parameter_count) {
    throw TrindleError::artifact("generic runtime schema momentum parameter count does not match momentum slots");
  }
  const std::vector<std::uint64_t>& real = layout.real_valued_inputs;
  // The real-valued inputs must be exactly the indices after the source components, in ascending
  // order. In the example above these are the 19 indices 8 to 26. The subtraction cannot
  // underflow, because `flattened` is a checked sum that started from s.
  bool real_ok = real.size() == flattened - s;
  for (std::size_t k = 0; real_ok && k < real.size(); ++k) real_ok = real[k] == s + k;
  if (!real_ok) throw TrindleError::artifact("generic runtime schema real-valued input indices are inconsistent");

  const std::uint64_t p = layout.model_parameter_count;
  // This equality makes the bound `parameter_index < p` below a valid bound for `indices` as well.
  if (p != plan.model_parameters.size()) throw TrindleError::artifact("generic runtime schema model-parameter count is inconsistent");
  std::vector<bool> indices(plan.model_parameters.size(), false);
  std::set<std::string_view> names;
  for (const GenericRuntimeModelParameterManifest& parameter : plan.model_parameters) {
    // The range test must precede the lookup in `indices`. As there are p records with distinct
    // indices below p, a full pass means that each parameter slot is described exactly once.
    bool valid = !parameter.name.empty() && parameter.parameter_index < p && std::isfinite(parameter.default_value) &&
                 !indices[static_cast<std::size_t>(parameter.parameter_index)] && names.insert(parameter.name).second;
    // A runtime name and a component go together: a record with a runtime name must be a real or
    // imaginary part, and one without must not name a component.
    if (parameter.runtime_name) {
      valid = valid && !parameter.runtime_name->empty() && parameter.complex_component &&
              (*parameter.complex_component == "real" || *parameter.complex_component == "imag");
    } else {
      valid = valid && !parameter.complex_component;
    }
    if (!valid) throw TrindleError::artifact("generic runtime schema contains invalid model-parameter metadata");
    indices[static_cast<std::size_t>(parameter.parameter_index)] = true;
  }
}

// Slot i owns the four components from 4 * i, so slot 2 covers 8 to 11 and has a stop of 12. The
// products cannot wrap when this runs after validate_generic_parameter_layout, which has already
// checked four times the slot count for overflow.
void validate_generic_momentum_slots(const ExecutionPlan& plan) {
  const std::uint64_t n = plan.external_particles.size();
  for (std::uint64_t i = 0; i < plan.momentum_slots.size(); ++i) {
    const GenericMomentumSlotManifest& slot = plan.momentum_slots[i];
    if (slot.momentum_slot_id != i || slot.component_start != 4 * i || slot.component_stop != 4 * i + 4 ||
        !slot.real_valued || slot.momentum_mask == 0 || slot.external_labels.empty()) {
      fail(ErrorKind::Artifact, "generic momentum slot {} is inconsistent", i);
    }
    for (const std::uint64_t label : slot.external_labels) {
      // External labels start at 1, so n itself is valid and 0 is not.
      if (label < 1 || label > n) fail(ErrorKind::Artifact, "generic momentum slot {} has invalid external label {}", i, label);
    }
  }
}

void validate_lc_topology_replay_mapping(const ExecutionManifest& manifest) {
  const auto& replay = manifest.compiled.lc_topology_replay;
  // An absent or disabled replay is accepted without further checks; only an enabled one has to
  // supply mappings.
  if (!replay || !replay->enabled) return;
  const LcTopologyReplayContract contract = load_lc_topology_replay_contract(replay);
  if (!contract.enabled()) throw TrindleError::artifact("enabled LC topology replay contains no sector mappings");
  const std::uint64_t n = manifest.external_pdg_order.size();
  // One vector serves all permutations: a leg counts as seen only if its entry equals the current
  // stamp, so nothing is cleared between mappings. The stamp is raised before each mapping, so the
  // first uses 1 and the initial zeros read as unseen.
  std::vector<std::uint32_t> seen(static_cast<std::size_t>(n), 0);
  std::uint32_t stamp = 0;
  for (const LcLabelPermutation& mapping : contract.label_permutations) {
    ++stamp;
    for (const auto& [representative, sector] : mapping) {
      // Legs are numbered from 0 here, unlike the external labels above, so n is already out of
      // range. The test also guards the subscript into `seen`.
      if (representative >= n || sector >= n) {
        throw TrindleError::artifact("LC topology replay mapping references an out-of-range external leg");
      }
      if (seen[static_cast<std::size_t>(representative)] == stamp) {
        throw TrindleError::artifact("LC topology replay mapping contains a duplicate representative label");
      }
      seen[static_cast<std::size_t>(representative)] = stamp;
    }
  }
}

// The header goes first because the other steps assume this schema, and the nested executions go
// last, so a parent has passed all its own checks before its children are examined.
void validate_generic_runtime_schema(const ExecutionManifest& manifest) {
  check_manifest_header(manifest);
  check_external_particles(manifest);
  validate_generic_parameter_layout(manifest.runtime_schema);
  validate_generic_current_storage(manifest);
  validate_generic_value_storage(manifest);
  validate_generic_sources(manifest);
  validate_generic_momentum_slots(manifest.runtime_schema);
  validate_generic_stages(manifest);
  validate_generic_amplitude_stage(manifest);
  validate_symmetric_group_fft_diagnostic(manifest);
  validate_generic_stage_evaluators(manifest);
  validate_lc_topology_replay_mapping(manifest);
  check_nested_executions(manifest);
}

}  // namespace trindle
