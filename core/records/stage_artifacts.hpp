// The header of the serialized stage evaluators of a compiled process: the member
// `stage_evaluators` of the compiled evaluator set, optional there (null and a left-out member
// are absent). Runtime loading checks it against the runtime schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/stage_evaluators.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// `required_runtime_capabilities` and `model_parameter_count` take their defaults only when left
// out; `runtime_unavailable_message` may be null or left out; the rest is required.
struct GenericStageEvaluatorArtifactsManifest {
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  bool runtime_available = false;
  std::optional<std::string> runtime_unavailable_message;
  std::uint64_t parameter_count = 0;
  std::uint64_t value_parameter_count = 0;
  std::uint64_t momentum_parameter_count = 0;
  std::uint64_t model_parameter_count = 0;
  std::vector<std::uint64_t> real_valued_inputs;
  std::string parameter_layout;
  std::uint64_t stage_count = 0;
  std::vector<GenericSerializedStageEvaluatorManifest> stages;
  GenericSerializedStageEvaluatorManifest amplitude_stage;

  bool operator==(const GenericStageEvaluatorArtifactsManifest&) const = default;

  static std::optional<GenericStageEvaluatorArtifactsManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericStageEvaluatorArtifactsManifest*);

}  // namespace trindle
