// How the derived model parameters of a compiled process are computed: the member
// `model_parameter_evaluator` of the compiled evaluator set, optional there (null and a left-out
// member are absent). Runtime loading checks the kind and the capabilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/compiled_route_records.hpp"
#include "records/evaluator_manifest.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// `required_runtime_capabilities` is empty when left out (null is refused); the rest is required.
struct GenericModelParameterEvaluatorManifest {
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::vector<std::uint64_t> input_parameter_indices;
  std::vector<GenericDerivedParameterOutputManifest> outputs;
  EvaluatorManifest evaluator;

  bool operator==(const GenericModelParameterEvaluatorManifest&) const = default;

  static std::optional<GenericModelParameterEvaluatorManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericModelParameterEvaluatorManifest*);

}  // namespace trindle
