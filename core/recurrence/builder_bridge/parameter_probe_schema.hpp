// The context in which numerical relation evidence must have been measured, rebuilt by the direct
// lowering from its authenticated inputs: the runtime-parameter probe schema, listing every runtime
// parameter with its authenticated default as a binary64 number and the policy by which a prober
// treats it, with its canonical JSON digest; and the intake that decodes evidence against that
// context and attaches it to the relation-discovery options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/direct_lowering/closure_coefficients.hpp"
#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle::builder_bridge {

inline constexpr std::string_view kRuntimeParameterSchemaAbi = "velmorra-recurrence-runtime-parameter-schema-v2";
inline constexpr std::string_view kRuntimeParameterSchemaLabel = "native recurrence runtime-parameter schema";

// One per parameter projection row, in row order.
struct RuntimeParameterProbeRow {
  std::uint32_t runtime_slot = 0;  // the row's position
  std::string runtime_name;        // UTF-8
  std::uint32_t parameter_template_id = 0;
  std::optional<std::uint32_t> prepared_parameter_id;  // none where the row stores 4294967295
  std::uint32_t component = 0;                         // 0 real, 1 imaginary; not tested for derived parameters
  double default_binary64 = 0.0;                       // 0 for derived parameters
  UnboundedRational exact_default;                     // the exact value of `default_binary64`
  std::string probe_policy;  // kDerivedParameterProbeRule or kPerturbedParameterProbeRule
};

struct RuntimeParameterProbeSchema {
  std::vector<RuntimeParameterProbeRow> rows;
  // {"abi": kRuntimeParameterSchemaAbi, "parameters": [one seven-key object per row]}, keys ordered.
  JsonValue document;
};

// The schema of the parameter projection rows, the string catalog naming them and the template
// parameter defaults (in template ID order). InvalidArgument, the first failing row deciding:
// "authenticated runtime parameter projection is not dense", "runtime-parameter name string range
// is absent", the string range check's (label "runtime-parameter name string range"),
// "runtime-parameter name is not UTF-8", "runtime-parameter projection references an absent
// template", and for a non-derived parameter "material runtime parameter has no authenticated
// template default", "runtime-parameter component is not real or imaginary", "authenticated
// runtime-parameter default is outside binary64", "authenticated runtime-parameter default is not
// finite binary64". A default becomes the binary64 value nearest to it, ties to even.
RuntimeParameterProbeSchema build_runtime_parameter_probe_schema(std::span<const BuilderParameterProjectionRow> rows,
                                                                 std::span<const ColumnRange> string_ranges,
                                                                 std::span<const std::uint8_t> string_bytes,
                                                                 std::span<const TemplateParameterDefault> defaults);

// The evidence context of the schema: its canonical JSON digest, the rows' exact defaults and
// policies, the process ID and the physical PDG codes of the external legs in leg order.
NativeTemplateEvidenceContext runtime_parameter_evidence_context(const RuntimeParameterProbeSchema& schema,
                                                                 std::string process_id,
                                                                 std::vector<std::int32_t> physical_external_legs);

// The options with the evidence of `evidence` (plain or in its compressed envelope) attached, once
// it has been decoded against the schema rebuilt from `process` and `validated` and checked against
// the options by `check_numerical_relation_evidence`. Every error of the defaults, the schema, the
// decoder and the check passes through unchanged.
DirectLoweringOptions attach_relation_evidence(std::span<const std::uint8_t> evidence, DirectLoweringOptions options,
                                               const RecurrenceProcess& process, const RecurrenceTemplate& validated,
                                               std::string_view process_id);

}  // namespace trindle::builder_bridge
