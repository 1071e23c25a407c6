// What the direct lowering hands to the numerical relation evidence from its authenticated native
// template input: the runtime-parameter schema with its digest and defaults, and the process it
// lowers. The evidence only reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// The default of one runtime-parameter slot and how the parameter probes treat it.
inline constexpr std::string_view kDerivedParameterProbeRule = "derived-overwritten-fixed-zero-v1";
inline constexpr std::string_view kPerturbedParameterProbeRule = "native-template-default-perturbed-v1";

struct RuntimeParameterDefault {
  UnboundedRational value;
  std::string rule;  // kDerivedParameterProbeRule (value 0) or kPerturbedParameterProbeRule
};

struct NativeTemplateEvidenceContext {
  // The lowering builds it from its authenticated template input; tests build it from the fields.
  NativeTemplateEvidenceContext(std::string runtime_parameter_schema_sha256,
                                std::vector<RuntimeParameterDefault> runtime_parameter_defaults,
                                std::string process_id, std::vector<std::int32_t> physical_external_legs,
                                JsonValue runtime_parameter_schema)
      : runtime_parameter_schema_sha256(std::move(runtime_parameter_schema_sha256)),
        runtime_parameter_defaults(std::move(runtime_parameter_defaults)),
        process_id(std::move(process_id)),
        physical_external_legs(std::move(physical_external_legs)),
        runtime_parameter_schema(std::move(runtime_parameter_schema)) {}

  // The canonical JSON digest of `runtime_parameter_schema`, 64 lowercase hexadecimal characters.
  std::string runtime_parameter_schema_sha256;
  // One per runtime-parameter slot, in slot order.
  std::vector<RuntimeParameterDefault> runtime_parameter_defaults;
  std::string process_id;
  // The PDG codes of the process's physical external particles, in leg order.
  std::vector<std::int32_t> physical_external_legs;
  // {"abi": "velmorra-recurrence-runtime-parameter-schema-v2", "parameters": [...]}.
  JsonValue runtime_parameter_schema;
};

}  // namespace trindle
