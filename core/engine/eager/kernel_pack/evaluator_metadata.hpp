// Evaluator metadata of prepared kernels: the JSON object a kernel or block variant carries to
// describe its compiled evaluator. Its required string fields, its exact key set per evaluator
// kind, and the plane application that JIT metadata embeds. Canonical texts for the digests over
// such values come from the one canonical JSON writer (write_canonical_json).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trindle {

class JsonValue;

inline constexpr std::string_view kCompiledComplexEvaluatorKind = "compiled-complex-evaluator";
inline constexpr std::string_view kOstrelApplicationEvaluatorKind = "ostrel-application-evaluator";

// The value of `key` in the metadata object when it is a nonempty string; else Artifact
// "prepared kernel {id} evaluator field {quoted key} must be a nonempty string".
const std::string& required_evaluator_string_field(const JsonValue& metadata, std::string_view key,
                                                   std::uint32_t kernel_id);

// Proves that the metadata object has exactly the keys of `kind` ("direct_table" alone may be
// missing): Compatibility "prepared JIT kernel {} predates the OstRel plane-application ABI;
// regenerate the prepared model" for JIT metadata without "plane_application", Compatibility
// "prepared kernel {} has unsupported evaluator kind {}" for another kind, Artifact "prepared
// kernel {} evaluator fields {...} do not match {...}" for another key set.
void check_evaluator_metadata_fields(std::uint32_t kernel_id, std::string_view kind, const JsonValue& metadata);

// Reads the metadata's "plane_application" and checks it against the expected complex counts at
// optimisation level 2: Compatibility "prepared JIT kernel {} predates ..." when it is missing,
// "prepared JIT kernel {} has invalid OstRel plane-application metadata; regenerate the prepared
// model: {reader message}" when it is not a plane-application record; the record check's own
// errors otherwise.
void check_evaluator_plane_application(std::uint32_t kernel_id, const JsonValue& metadata, std::uint64_t input_count,
                                       std::uint64_t output_count);

// Small readers of metadata values: a present JSON unsigned integer equal to `expected`; a present
// JSON string equal to `expected`; a copy of the object without the `removed` keys.
bool is_json_unsigned(const JsonValue* value, std::uint64_t expected) noexcept;
bool is_json_text(const JsonValue* value, std::string_view expected) noexcept;
JsonValue without_metadata_keys(const JsonValue& metadata, std::span<const std::string_view> removed);

}  // namespace trindle
