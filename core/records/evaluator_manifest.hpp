// The evaluator manifest: the tagged description of one compiled evaluator, and the descriptors
// of the compiled applications that its variants embed.
//
// `EvaluatorManifest` is internally tagged by "kind" and is read ahead before its variant is
// known, so its bodies and the descriptors inside them are always read from an in-memory value.
// Reading checks shape and value types only; which capabilities, ABIs, layouts and lengths a
// runtime can execute is decided when evaluators are loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
struct JsonValueContext;

// ---------------------------------------------------------------------------------------------
// Compiled application descriptors.

// A plane application compiled by the expression compiler (21 fields, all required).
struct OstrelPlaneApplicationManifest {
  std::string application_path;
  std::string application_abi;
  std::string storage_abi;
  std::string element_layout;
  std::string descriptor_order;
  std::uint64_t input_complex_count = 0;   // size
  std::uint64_t output_complex_count = 0;  // size
  std::uint64_t input_plane_count = 0;     // size
  std::uint64_t output_plane_count = 0;    // size
  std::string compiler_type;
  std::string translation_mode;
  std::uint8_t optimization_level = 0;
  bool simd = false;
  bool complex = false;
  bool fast_math = false;
  bool fast_complex = false;
  bool compression = false;
  bool threading = false;
  bool direct_arena = false;
  std::string source_digest;
  JsonValue target;  // kept as given; checked when the application is loaded

  bool operator==(const OstrelPlaneApplicationManifest&) const = default;

  // Reads the record from an already parsed value (no positions on errors).
  static OstrelPlaneApplicationManifest deserialize_from_value(const JsonValue& value);
  // The field's position in declaration order, or the unknown-field error.
  static std::size_t field_index(std::string_view key);
  static std::size_t field_index_bytes(ByteSpan key);
};
const RecordSpec& json_record_spec(const OstrelPlaneApplicationManifest*);

// The target a native evaluator library was compiled for.
struct NativeCompiledDirectTargetManifest {
  std::string triple;
  std::vector<std::string> cpu_features;

  bool operator==(const NativeCompiledDirectTargetManifest&) const = default;

  static std::size_t field_index_bytes(ByteSpan key);
};
const RecordSpec& json_record_spec(const NativeCompiledDirectTargetManifest*);

// The direct application exported by a native evaluator library (14 fields, all required).
struct NativeCompiledDirectApplicationManifest {
  std::string application_abi;
  std::string function_name;
  std::string source_path;
  std::string library_path;
  NativeCompiledDirectTargetManifest target;
  std::string evaluator_state_sha256;
  std::uint32_t instruction_count = 0;
  std::uint32_t temporary_count = 0;
  std::uint32_t input_plane_count = 0;
  std::uint32_t scalar_input_count = 0;
  std::uint32_t output_plane_count = 0;
  std::uint32_t simd_lane_width = 0;
  std::uint32_t logical_stack_bytes = 0;
  std::string output_semantics;

  bool operator==(const NativeCompiledDirectApplicationManifest&) const = default;

  static std::size_t field_index(std::string_view key);
  static std::size_t field_index_bytes(ByteSpan key);
};
const RecordSpec& json_record_spec(const NativeCompiledDirectApplicationManifest*);

// ---------------------------------------------------------------------------------------------
// The evaluator manifest.

struct EvaluatorManifest;

// "ostrel-application-evaluator": an application compiled by the expression compiler.
struct OstrelApplicationEvaluatorManifest {
  std::string runtime_capability;
  std::string application_path;
  std::string application_abi;
  std::uint64_t input_len = 0;   // size
  std::uint64_t output_len = 0;  // size
  std::string element_layout;
  std::string batch_layout;
  std::string compiler_type;
  std::string translation_mode;
  std::uint8_t optimization_level = 0;
  std::uint8_t word_bits = 0;
  std::string endianness;
  std::vector<std::string> required_defuns;
  std::optional<OstrelPlaneApplicationManifest> plane_application;  // may be left off
  std::optional<std::string> evaluator_state_path;
  std::optional<std::string> evaluator_state_runtime_capability;

  bool operator==(const OstrelApplicationEvaluatorManifest&) const = default;

  static std::size_t field_index(std::string_view key);
  static std::size_t field_index_bytes(ByteSpan key);
};
const RecordSpec& json_record_spec(const OstrelApplicationEvaluatorManifest*);

// "jit-quillara-evaluator": a JIT evaluator kept in an evaluator-state payload.
struct JitEvaluatorManifest {
  std::string runtime_capability;
  std::uint64_t input_len = 0;   // size
  std::uint64_t output_len = 0;  // size
  std::string evaluator_state_path;

  bool operator==(const JitEvaluatorManifest&) const = default;
};
const RecordSpec& json_record_spec(const JitEvaluatorManifest*);

// "compiled-complex-evaluator": a function of a native library.
struct CompiledComplexEvaluatorManifest {
  std::string runtime_capability;
  std::string function_name;
  std::uint64_t input_len = 0;   // size
  std::uint64_t output_len = 0;  // size
  std::string library_path;
  std::optional<std::string> evaluator_state_path;
  std::string number_type;
  std::optional<NativeCompiledDirectApplicationManifest> native_direct_application;  // may be left off

  bool operator==(const CompiledComplexEvaluatorManifest&) const = default;
};
const RecordSpec& json_record_spec(const CompiledComplexEvaluatorManifest*);

// "chunked-quillara-evaluator": the outputs of its chunks joined in chunk order. `input_len` and
// `chunk_input_indices` are given together (mapped form) or both left out (every chunk reads the
// whole input).
struct ChunkedEvaluatorManifest {
  std::vector<std::string> required_runtime_capabilities;
  std::optional<std::uint64_t> input_len;                                   // size
  std::optional<std::vector<std::vector<std::uint64_t>>> chunk_input_indices;  // sizes
  std::vector<EvaluatorManifest> chunks;

  bool operator==(const ChunkedEvaluatorManifest&) const;
};
const RecordSpec& json_record_spec(const ChunkedEvaluatorManifest*);

using EvaluatorManifestVariants = std::variant<OstrelApplicationEvaluatorManifest, JitEvaluatorManifest,
                                               CompiledComplexEvaluatorManifest, ChunkedEvaluatorManifest>;

// One compiled evaluator, tagged by "kind": "ostrel-application-evaluator" (0),
// "jit-quillara-evaluator" (1), "compiled-complex-evaluator" (2), "chunked-quillara-evaluator" (3).
struct EvaluatorManifest : EvaluatorManifestVariants {
  using OstrelApplication = OstrelApplicationEvaluatorManifest;
  using Jit = JitEvaluatorManifest;
  using CompiledComplex = CompiledComplexEvaluatorManifest;
  using Chunked = ChunkedEvaluatorManifest;

  using EvaluatorManifestVariants::EvaluatorManifestVariants;
  EvaluatorManifest() = default;

  const EvaluatorManifestVariants& variants() const noexcept { return *this; }
  bool operator==(const EvaluatorManifest& other) const { return variants() == other.variants(); }

  // Reads the manifest from an already parsed value (no positions on errors).
  static EvaluatorManifest deserialize_from_value(const JsonValue& value);
  // The variant position of a tag, or the unknown-variant error listing the four tags.
  static std::size_t tag_variant_index(std::string_view tag);
  static std::size_t tag_variant_index_bytes(ByteSpan tag);
};
const UnionSpec& json_union_spec(const EvaluatorManifest*);

// An element of `chunks`: an evaluator whose tag may also be given as its variant position.
struct EvaluatorChunkCodec {
  using value_type = EvaluatorManifest;
  static void read(JsonTextReader& reader, EvaluatorManifest& out);
  static void read(const JsonValue& value, JsonValueContext& context, EvaluatorManifest& out);
};

inline bool ChunkedEvaluatorManifest::operator==(const ChunkedEvaluatorManifest& other) const {
  return required_runtime_capabilities == other.required_runtime_capabilities && input_len == other.input_len &&
         chunk_input_indices == other.chunk_input_indices && chunks == other.chunks;
}

}  // namespace trindle

// The mechanism reads internally tagged unions as std::variant; the manifest is one with names.
template <>
struct std::variant_size<trindle::EvaluatorManifest> : std::variant_size<trindle::EvaluatorManifestVariants> {};
template <std::size_t I>
struct std::variant_alternative<I, trindle::EvaluatorManifest>
    : std::variant_alternative<I, trindle::EvaluatorManifestVariants> {};
