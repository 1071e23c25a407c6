// The serialized stage evaluators of a compiled process (one per DAG stage and one for the
// amplitude stage) checked against the runtime schema, and the preconditions of the compiled
// symmetric-group FFT colour diagnostic. Failures are Artifact unless a rule names another kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace trindle {

struct ExecutionManifest;
struct GenericAmplitudeStageManifest;
struct GenericSerializedStageEvaluatorManifest;
struct GenericStageManifest;

// The runtime-schema stage a serialized evaluator serves.
using SerializedStageTarget = std::variant<const GenericStageManifest*, const GenericAmplitudeStageManifest*>;

// The header of the stage evaluator artifacts, then every stage's evaluator and the amplitude
// evaluator. Nothing to check when the compiled route has no stage evaluators.
void validate_generic_stage_evaluators(const ExecutionManifest& manifest);

// One serialized stage evaluator; `subset_size` is given for DAG stages only; `global_inputs` is
// the length of the global input vector (value components, momentum components, model
// parameters).
void validate_serialized_stage_evaluator(const GenericSerializedStageEvaluatorManifest& evaluator,
                                         std::uint64_t stage_index, std::string_view stage_kind,
                                         std::optional<std::uint64_t> subset_size, std::uint64_t global_inputs,
                                         SerializedStageTarget target);

void validate_serialized_stage_output_slots(const GenericSerializedStageEvaluatorManifest& evaluator);
void validate_serialized_stage_local_inputs(const GenericSerializedStageEvaluatorManifest& evaluator,
                                            std::uint64_t global_inputs);

// A manifest with a compiled colour-contraction payload runs only as a selected-helicity
// full-colour total with a compact payload-only amplitude contraction (Compatibility, Integrity).
void validate_symmetric_group_fft_diagnostic(const ExecutionManifest& manifest);

}  // namespace trindle
