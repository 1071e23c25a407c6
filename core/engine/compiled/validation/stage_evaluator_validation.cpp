/*
 * Checks the serialized stage evaluators of a manifest against its runtime schema, and separately
 * the conditions for a symmetric-group FFT payload. validate_generic_stage_evaluators adds up the
 * global input length, checks the shared header, then sends each current stage and finally the
 * amplitude stage through validate_serialized_stage_evaluator. That function checks the output
 * slots, the inputs by the rules of the evaluator's parameter layout, and the match with its
 * stage. The header check has to come first, because it establishes that the list of evaluators is
 * as long as the list of stages it is indexed with.
 */
#include "engine/compiled/validation/stage_evaluator_validation.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/error.hpp"
#include "records/execution_manifest.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "engine/compiled/validation/stage_validation.hpp"

namespace trindle {
namespace {

constexpr std::string_view kGlobalLayout = "global-value-momentum";
constexpr std::string_view kLocalLayout = "stage-local-value-momentum";

// The lengths of the global input vector: value components, then real momentum components, then
// real model parameters.
struct GlobalInputs {
  std::uint64_t values = 0;
  std::uint64_t momenta = 0;
  std::uint64_t parameters = 0;
  // The sum of the three lengths above, filled in with overflow checks by
  // validate_generic_stage_evaluators.
  std::uint64_t total = 0;
};

// True if `indices` is exactly first, first + 1, ..., end - 1. For first 10 and end 13 only {10,
// 11, 12} passes, and an empty range needs an empty list. The test for end < first keeps the
// unsigned subtraction from wrapping.
bool is_real_range(std::span<const std::uint64_t> indices, std::uint64_t first, std::uint64_t end) {
  if (end < first || indices.size() != end - first) return false;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] != first + k) return false;
  }
  return true;
}

// With the local layout the header's counts must all be zero, since each evaluator then carries
// its own input map. With the global layout they must repeat the schema's counts, and the real
// inputs are everything after the complex values: 10 values, 8 momenta and 3 parameters make 10 to
// 20 real. An unknown layout leaves `layout` false and fails.
bool header_consistent(const GenericStageEvaluatorArtifactsManifest& a, const GlobalInputs& g, std::size_t stages) {
  bool layout = false;
  if (a.parameter_layout == kLocalLayout) {
    layout = a.parameter_count == 0 && a.value_parameter_count == 0 && a.momentum_parameter_count == 0 &&
             a.model_parameter_count == 0 && a.real_valued_inputs.empty();
  } else if (a.parameter_layout == kGlobalLayout) {
    layout = a.parameter_count == g.total && a.value_parameter_count == g.values &&
             a.momentum_parameter_count == g.momenta && a.model_parameter_count == g.parameters &&
             is_real_range(a.real_valued_inputs, g.values, g.total);
  }
  // The amplitude stage is included in stage_count but kept outside `stages`, hence the one extra.
  return layout && a.kind == "generic-dag-stage-evaluator-artifacts" && a.stage_count == stages + 1 &&
         a.stages.size() == stages && a.runtime_available && !a.runtime_unavailable_message;
}

}  // namespace

void validate_serialized_stage_output_slots(const GenericSerializedStageEvaluatorManifest& e) {
  if (e.output_slots.empty()) fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has no output slots", trindle::quoted(e.evaluator_label));
  const bool amplitude = e.stage_kind == "amplitude-roots";
  // The furthest output_stop seen so far, which must end up equal to output_length. Slots [0, 4)
  // and [4, 6) reach 6, so a length of 8 would fail.
  std::uint64_t covered = 0;
  for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
    if (slot.variant.empty() || slot.component_stop < slot.component_start || slot.output_stop <= slot.output_start ||
        slot.output_stop > e.output_length) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has invalid output slot", trindle::quoted(e.evaluator_label));
    }
    // Amplitude roots are not stored as currents, so both ids must be the marker -1. Slots of
    // every other stage need real, non-negative ids and may not use the amplitude variant.
    if (amplitude) {
      if (slot.value_slot_id != -1 || slot.current_id != -1 || slot.variant != "amplitude-root") {
        throw TrindleError::artifact("generic serialized amplitude evaluator has invalid output slot metadata");
      }
    } else if (slot.value_slot_id < 0 || slot.current_id < 0 || slot.variant == "amplitude-root") {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has invalid current output slot metadata",
           trindle::quoted(e.evaluator_label));
    }
    covered = std::max(covered, slot.output_stop);
  }
  if (covered != e.output_length) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} output slots do not cover evaluator outputs",
         trindle::quoted(e.evaluator_label));
  }
}

// The map must be a permutation: every parameter index lies below parameter_count, none repeats,
// and there are as many as parameter_count. With a count of 3, indices 2, 0, 1 pass, while 0, 0, 1
// fail at the repeat and 0, 1 fail as not dense.
void validate_serialized_stage_local_inputs(const GenericSerializedStageEvaluatorManifest& e, std::uint64_t global_inputs) {
  if (e.input_components.empty()) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has no local input components", trindle::quoted(e.evaluator_label));
  }
  const std::uint64_t n = e.parameter_count;
  std::unordered_set<std::uint64_t> parameters;
  parameters.reserve(e.input_components.size());
  std::size_t real_seen = 0;
  bool real_agrees = true;
  for (const GenericStageInputComponentManifest& c : e.input_components) {
    const bool real_kind = c.kind == "momentum" || c.kind == "model_parameter";
    if (!real_kind && c.kind != "value") {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has invalid local input kind {}", trindle::quoted(e.evaluator_label),
           trindle::quoted(c.kind));
    }
    // The insertion stands last in the condition, so an index is recorded only once the ranges
    // hold; a failed insertion means that the index was used before.
    if (c.global_component >= global_inputs || c.parameter_index >= n || c.source_id >= global_inputs ||
        c.component >= global_inputs || !parameters.insert(c.parameter_index).second) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has invalid local input component map",
           trindle::quoted(e.evaluator_label));
    }
    // Momentum and model parameter inputs may be marked real, but value components are complex and
    // may not.
    if (c.real_valued && !real_kind) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} marks a complex local input as real", trindle::quoted(e.evaluator_label));
    }
    // real_valued_inputs must list the real inputs in the order of the component map, not in
    // ascending order. Real components with parameter indices 2 and then 1 require {2, 1}. The
    // size test comes before the element access, and a disagreement is held back until the whole
    // map has been read, so that errors in the map itself are reported first.
    if (c.real_valued) {
      real_agrees = real_agrees && real_seen < e.real_valued_inputs.size() &&
                    e.real_valued_inputs[real_seen] == c.parameter_index;
      ++real_seen;
    }
  }
  if (parameters.size() != n) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} local input map is not dense", trindle::quoted(e.evaluator_label));
  }
  if (!real_agrees || real_seen != e.real_valued_inputs.size()) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} local real-input metadata is inconsistent",
         trindle::quoted(e.evaluator_label));
  }
}

// `target` selects the last group of checks: a current stage is compared by its slots and
// interactions, the amplitude stage by its output count. The evaluator's own shape is the
// reference for the record's input and output lengths.
void validate_serialized_stage_evaluator(const GenericSerializedStageEvaluatorManifest& e, std::uint64_t stage_index,
                                         std::string_view stage_kind, std::optional<std::uint64_t> subset_size,
                                         std::uint64_t global_inputs, SerializedStageTarget target) {
  const bool layout_known = e.parameter_layout == kGlobalLayout || e.parameter_layout == kLocalLayout;
  // An absent subset size matches only an absent one, which is what the amplitude stage passes.
  if (e.stage_index != stage_index || e.stage_kind != stage_kind || e.subset_size != subset_size || !layout_known ||
      !e.expression_ready || !e.blockers.empty() || e.evaluator_label.empty() || e.output_length == 0) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} is inconsistent", trindle::quoted(e.evaluator_label));
  }
  validate_serialized_stage_output_slots(e);
  const EvaluatorShape shape = evaluator_manifest_shape(e.evaluator);
  if (e.parameter_layout == kGlobalLayout) {
    // A global evaluator reads the whole input vector, so its length is fixed by the schema and no
    // component map is consulted.
    if (shape.input_length != global_inputs) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has inconsistent global evaluator input length",
           trindle::quoted(e.evaluator_label));
    }
  } else {
    validate_serialized_stage_local_inputs(e, global_inputs);
    // The three counts must add up to the evaluator's input length: 4 values, 3 momenta and 1
    // model parameter need 8 inputs. An overflow in either addition clears `sums` and fails the
    // evaluator.
    std::uint64_t counted = 0;
    const bool sums = checked_add(e.value_parameter_count, e.momentum_parameter_count, counted) &&
                      checked_add(counted, e.model_parameter_count, counted);
    const std::uint64_t inputs = shape.input_length;
    const bool consistent = e.parameter_count == inputs && e.input_components.size() == inputs && sums &&
                            counted == inputs &&
                            std::all_of(e.real_valued_inputs.begin(), e.real_valued_inputs.end(),
                                        [&](std::uint64_t i) { return i < inputs; });
    if (!consistent) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has inconsistent local evaluator input metadata",
           trindle::quoted(e.evaluator_label));
    }
  }
  if (shape.output_length != e.output_length) {
    fail(ErrorKind::Artifact, "generic serialized stage evaluator {} has inconsistent evaluator IO", trindle::quoted(e.evaluator_label));
  }
  // The target pointer must not be null whichever alternative it holds; a null one is an error of
  // the caller, not of the manifest, and therefore an invariant.
  if (const auto* stage = std::get_if<const GenericStageManifest*>(&target)) {
    TRINDLE_INVARIANT(*stage != nullptr, "runtime stage of a serialized stage evaluator");
    if (e.input_value_slot_ids != (*stage)->input_value_slot_ids ||
        e.output_value_slot_ids != (*stage)->output_value_slot_ids ||
        e.interaction_ids != stage_interaction_ids(**stage)) {
      fail(ErrorKind::Artifact, "generic serialized stage evaluator {} does not match runtime stage slots", trindle::quoted(e.evaluator_label));
    }
    return;
  }
  const GenericAmplitudeStageManifest* amplitude = std::get<const GenericAmplitudeStageManifest*>(target);
  TRINDLE_INVARIANT(amplitude != nullptr, "amplitude stage of the amplitude evaluator");
  // Amplitude outputs are not written to value slots and belong to no interaction, so both lists
  // must be empty and only the number of outputs can be matched.
  if (!e.output_value_slot_ids.empty() || !e.interaction_ids.empty() || e.output_length != amplitude->output_count) {
    throw TrindleError::artifact("generic serialized amplitude evaluator does not match amplitude stage");
  }
}

void validate_generic_stage_evaluators(const ExecutionManifest& manifest) {
  const auto& artifacts = manifest.compiled.stage_evaluators;
  // Serialized evaluators are optional; a manifest without them passes.
  if (!artifacts) return;
  const ExecutionPlan& plan = manifest.runtime_schema;
  const GenericParameterLayoutManifest& layout = plan.parameter_layout;
  GlobalInputs g{layout.value_component_count, layout.momentum_parameter_count, layout.model_parameter_count, 0};
  // The total is built in two checked steps. If either overflows, the header is not compared at
  // all and the manifest fails with the same error.
  const bool fits = checked_add(g.values, g.momenta, g.total) && checked_add(g.total, g.parameters, g.total);
  if (!fits || !header_consistent(*artifacts, g, plan.stages.size())) {
    throw TrindleError::artifact("generic stage evaluator artifact header is inconsistent with runtime schema");
  }
  for (std::size_t k = 0; k < plan.stages.size(); ++k) {
    const GenericStageManifest& stage = plan.stages[k];
    validate_serialized_stage_evaluator(artifacts->stages[k], stage.stage_index, "current-combine", stage.subset_size,
                                        g.total, &stage);
  }
  // The amplitude evaluator has the fixed stage index 0 and no subset size, whatever the number of
  // current stages.
  validate_serialized_stage_evaluator(artifacts->amplitude_stage, 0, "amplitude-roots", std::nullopt, g.total,
                                      &plan.amplitude_stage);
}

// A manifest without the payload passes. With one, an empty path or an execution mode that the
// payload does not support is a compatibility error, while contraction metadata that contradicts
// the payload is an integrity error.
void validate_symmetric_group_fft_diagnostic(const ExecutionManifest& manifest) {
  const auto& payload = manifest.color_contraction_payload;
  if (!payload) return;
  if (payload->path.empty()) throw TrindleError::compatibility("compiled symmetric-group FFT payload has an empty path");
  const GenericAmplitudeStageManifest& amplitude = manifest.runtime_schema.amplitude_stage;
  // Only a plain full-colour total qualifies: a helicity sum, selector executions, a helicity
  // recurrence or any of the three topology replays rules the payload out.
  const bool total_only = manifest.color_accuracy == "full" && !manifest.helicity_sum_execution &&
                          manifest.helicity_selector_executions.empty() && manifest.color_selector_executions.empty() &&
                          !manifest.runtime_schema.helicity_recurrence && !manifest.compiled.lc_topology_replay &&
                          !manifest.compiled.color_topology_replay && !amplitude.color_topology_replay;
  if (!total_only) {
    throw TrindleError::compatibility(
        "compiled symmetric-group FFT diagnostic supports only selected-helicity FullColour total execution without "
        "selector or topology-replay lanes");
  }
  if (!amplitude.color_contraction) {
    throw TrindleError::integrity("compiled symmetric-group FFT payload has no amplitude contraction metadata");
  }
  const GenericColorContractionManifest& contraction = *amplitude.color_contraction;
  // The contraction has to be supported and have at least one group, yet carry neither explicit
  // entries nor a repeated block, as the payload takes their place.
  if (!contraction.supported || contraction.group_count == 0 || !contraction.entries.empty() || contraction.repeated_block) {
    throw TrindleError::integrity("compiled symmetric-group FFT diagnostic requires a compact payload-only amplitude contraction");
  }
}

}  // namespace trindle
