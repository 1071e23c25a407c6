/*
 * Reduces an execution plan to the facts a helicity recurrence is checked against, then tests
 * single source mappings against them. The builder walks slots, sources, roots and external
 * particles in plan order and crosses each source's declared states as it goes. The source map it
 * fills, keyed by current id, is what the mapping check takes as its last argument, so the builder
 * has to run first.
 */
#include "engine/compiled/load/helicity_schema.hpp"

#include "common/error.hpp"
#include "records/execution_plan.hpp"
#include "evaluator/crossing/crossing.hpp"

namespace trindle {

HelicityFinalRuntimeSchema build_helicity_final_runtime_schema(const ExecutionPlan& plan) {
  HelicityFinalRuntimeSchema schema;
  const auto& slots = plan.current_storage.current_slots;
  schema.current_slots.reserve(slots.size());
  for (const GenericCurrentSlotManifest& slot : slots) schema.current_slots.push_back({slot.external_labels, slot.is_source});

  for (const GenericSourceRecordManifest& source : plan.source_fill.sources) {
    HelicitySourceMetadata metadata;
    metadata.declared_states.reserve(source.source_ir.states.size());
    for (const GenericSourceStateIrManifest& state : source.source_ir.states) {
      SpinStateCrossing crossed = cross_source_spin_state(state, source.applied_crossing);
      if (!crossed.ok()) {
        fail(ErrorKind::Artifact, "helicity recurrence source current {} has an invalid declared state: {}",
             source.current_id, crossed.failure);
      }
      // Crossed states keep the order of the SourceIR list, since a mapping's declared state index
      // is a position in this vector.
      metadata.declared_states.push_back(
          {std::move(crossed.state.spin_state), crossed.state.helicity, crossed.state.chirality});
    }
    if (!match_untagged_spin_state(source.spin_state, metadata.spin_state.value)) {
      fail(ErrorKind::Artifact, "helicity recurrence source current {} has an invalid spin state", source.current_id);
    }
    metadata.leg_label = source.leg_label;
    metadata.helicity = source.source_helicity;
    metadata.chirality = source.chirality;
    // A second source with the same current id fails here instead of being dropped, so a lookup by
    // id has one possible answer.
    if (!schema.source_metadata.emplace(source.current_id, std::move(metadata)).second) {
      fail(ErrorKind::Artifact, "helicity recurrence runtime schema repeats source current {}", source.current_id);
    }
  }

  const auto& roots = plan.amplitude_stage.roots;
  schema.amplitude_roots.reserve(roots.size());
  for (const GenericAmplitudeRootManifest& root : roots) {
    // A root's place in this vector follows the plan's list; its output index is carried as data
    // and does not decide the position.
    schema.amplitude_roots.push_back({root.output_index, root.left_current_id, root.right_current_id, root.helicity_weight});
  }
  schema.external_particle_count = plan.external_particles.size();
  return schema;
}

void check_source_mapping_against_source(std::uint64_t current_id, std::uint64_t external_label, std::int32_t helicity,
                                         std::int32_t chirality, const GenericSourceSpinStateManifest& spin_state,
                                         std::uint64_t declared_state_index,
                                         const std::map<std::uint64_t, HelicitySourceMetadata>& source_metadata) {
  const auto found = source_metadata.find(current_id);
  if (found == source_metadata.end()) {
    fail(ErrorKind::Artifact, "helicity source mapping current {} is not a runtime source", current_id);
  }
  const HelicitySourceMetadata& source = found->second;
  // Guards the subscript below: with two declared states, indices 0 and 1 pass and 2 fails, and a
  // source with none rejects every index.
  if (declared_state_index >= source.declared_states.size()) {
    fail(ErrorKind::Artifact, "helicity source mapping current {} has stale declared state index {}", current_id,
         declared_state_index);
  }
  const HelicityDeclaredState& state = source.declared_states[declared_state_index];
  // The mapping must equal both the source's own record and the chosen declared state. A source
  // whose recorded helicity is 1 therefore fails if the indexed state has helicity -1 after
  // crossing, even when the mapping itself says 1.
  const bool consistent = external_label == source.leg_label && helicity == source.helicity &&
                          chirality == source.chirality && spin_state == source.spin_state &&
                          state.helicity == helicity && state.chirality == chirality && state.spin_state == spin_state;
  if (!consistent) fail(ErrorKind::Artifact, "helicity source mapping current {} is inconsistent with its SourceIR", current_id);
}

}  // namespace trindle
