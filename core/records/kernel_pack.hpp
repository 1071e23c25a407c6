// The prepared kernel pack manifest ("model/eager-kernel-pack.json"): the pack's root record, its
// target, its scalar kernels with their input contracts, and the kernels' block variants.
//
// Shape only: ABI identifiers, backend, target, kernel identities, arities, proofs, variants and
// digests are checked afterwards by the pack validation, and the evaluator descriptions kept as
// value trees are read as evaluator manifests only when a kernel is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// One input of a scalar kernel; `model_parameter_name` and `model_parameter_index` are none when
// absent or null (in the array form all five elements must be present).
struct PreparedKernelInputManifest {
  std::string role;
  std::uint32_t component = 0;
  std::string symbol;
  std::optional<std::string> model_parameter_name;
  std::optional<std::uint32_t> model_parameter_index;

  bool operator==(const PreparedKernelInputManifest&) const = default;
};
const RecordSpec& json_record_spec(const PreparedKernelInputManifest*);

// One scalar kernel. `proof_classes` is empty when absent; the array form still needs all twelve
// elements, as the last two are required. `f64_evaluator_manifest` is any value, null included.
struct PreparedKernelManifest {
  std::uint32_t kernel_id = 0;
  std::string contract_kind;
  std::string canonical_signature;
  std::uint64_t input_arity = 0;
  std::uint32_t output_arity = 0;
  std::vector<std::string> input_layout;
  std::vector<PreparedKernelInputManifest> input_contracts;
  std::vector<std::string> output_layout;
  std::vector<std::string> exact_expressions;
  std::vector<std::string> proof_classes;
  std::string exact_evaluator_state_path;
  JsonValue f64_evaluator_manifest;

  bool operator==(const PreparedKernelManifest&) const = default;
};
const RecordSpec& json_record_spec(const PreparedKernelManifest*);

// A block variant of one scalar kernel: nineteen required fields.
struct PreparedKernelVariantManifest {
  std::string variant_id;
  std::string variant_abi;
  std::string kind;
  std::uint32_t block_size = 0;
  std::string lane_layout;
  std::uint32_t base_kernel_id = 0;
  std::string base_canonical_signature;
  std::string base_expression_digest;
  std::string base_input_contract_digest;
  std::string base_output_contract_digest;
  std::string backend;
  std::string optimization_settings_digest;
  std::uint64_t input_arity = 0;
  std::uint64_t output_arity = 0;
  std::uint64_t input_lane_stride = 0;
  std::uint64_t output_lane_stride = 0;
  std::vector<std::string> input_layout;
  std::vector<std::string> output_layout;
  JsonValue f64_evaluator_manifest;

  bool operator==(const PreparedKernelVariantManifest&) const = default;
};
const RecordSpec& json_record_spec(const PreparedKernelVariantManifest*);

// The machine the kernels were built for; `cpu_features` is empty when absent.
struct PreparedKernelTargetManifest {
  bool portable = false;
  std::uint8_t word_bits = 0;
  std::string endianness;
  std::string target_triple;
  std::vector<std::string> cpu_features;

  bool operator==(const PreparedKernelTargetManifest&) const = default;
};
const RecordSpec& json_record_spec(const PreparedKernelTargetManifest*);

// The pack's root record: twelve fields, the last three of which may be left out (and off the
// end of the array form). The five value-tree fields keep any value, null included; the two
// template fields keep the exact text of their value as written in the document (none for null),
// to be parsed by their consumers.
struct PreparedKernelPackManifest {
  std::string eager_kernel_abi;
  std::string backend;
  JsonValue optimization_settings;
  JsonValue producer;
  JsonValue dependency_abis;
  JsonValue provenance;
  PreparedKernelTargetManifest target;
  JsonValue resolver_manifest;
  std::vector<PreparedKernelManifest> kernels;
  std::vector<PreparedKernelVariantManifest> kernel_variants;
  std::optional<std::string> recurrence_template;
  std::optional<std::string> recurrence_direct_template;

  bool operator==(const PreparedKernelPackManifest&) const = default;
};
const RecordSpec& json_record_spec(const PreparedKernelPackManifest*);

}  // namespace trindle
