/*
 * Proves that a block variant is the four-lane form of one scalar kernel, and turns prepared
 * kernel records into the forms the eager runtime uses. A variant is compared with its base in
 * stages: fixed identity, backend, proof, arities, lane layout, digests of the scalar contract,
 * and last its evaluator metadata. The evaluator is checked as JSON against the pack and then
 * parsed into a manifest, whose capabilities and shape must fit the block. The predicates on
 * proofs, input roles and timings are shared with the checks of the whole pack or written for
 * reuse.
 */
#include "engine/eager/kernel_pack/kernel_variant.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "recurrence/eager_steps/eager_kernel_steps.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace {

// Block size of the one supported variant. It scales arities and layouts alike, and the "4" in the
// accepted variant ID has to agree with it.
constexpr std::uint64_t kVariantLanes = 4;
constexpr std::string_view kIndependentBlockProof = "prepared-kernel-independent-current-block-v1";
constexpr std::string_view kCurrentLinearityProof = "prepared-kernel-homogeneous-complex-linear-current-v1";
constexpr std::string_view kJitEvaluatorCapability = "ostrel.application.complex-f64.v1";

// Lane 0's entries, then lane 1's, ..., each "lane:{lane}:{entry}".
bool is_lane_major_expansion(const std::vector<std::string>& layout, const std::vector<std::string>& base) {
  // Comes first because the loop indexes `layout` by a running position without a bounds test.
  if (layout.size() != kVariantLanes * base.size()) return false;
  std::size_t position = 0;
  for (std::uint64_t lane = 0; lane < kVariantLanes; ++lane) {
    for (const std::string& entry : base) {
      // A base of {a, b} must expand to lane:0:a, lane:0:b, lane:1:a, and so on to lane:3:b, 8
      // entries in all. An order that groups the lanes of one entry together fails at the second
      // position.
      if (layout[position++] != fmt::format("lane:{}:{}", lane, entry)) return false;
    }
  }
  return true;
}

// Keeps the order of the items, so two layouts with the same names in another order give different
// digests.
JsonValue json_string_array(const std::vector<std::string>& items) {
  JsonArray out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return JsonValue(std::move(out));
}

// Builds the form that goes into the input digest. Member names, and the choice to write an absent
// parameter as a default value instead of leaving it out, are part of the digested text; changing
// either breaks the match with stored digests.
JsonValue input_contract_json(const PreparedKernelInputManifest& input) {
  JsonObject members;
  members.emplace_back("role", JsonValue(input.role));
  members.emplace_back("component", JsonValue(std::uint64_t{input.component}));
  members.emplace_back("symbol", JsonValue(input.symbol));
  members.emplace_back("model_parameter_name",
                       input.model_parameter_name ? JsonValue(*input.model_parameter_name) : JsonValue());
  members.emplace_back("model_parameter_index", input.model_parameter_index
                                                    ? JsonValue(std::uint64_t{*input.model_parameter_index})
                                                    : JsonValue());
  return JsonValue(std::move(members));
}

// Recomputes four digests, over the base's expressions, inputs and outputs and over the pack's
// optimization settings, and compares them with those stored in the variant. A variant built from
// an edited kernel or under other settings is caught here even when its arities and layouts still
// fit.
bool scalar_contract_digests_match(const PreparedKernelVariantManifest& variant, const PreparedKernelPackManifest& pack,
                                   const PreparedKernelManifest& base) {
  JsonObject expressions;
  expressions.emplace_back("exact_expressions", json_string_array(base.exact_expressions));
  if (canonical_value_line_sha256_hex(JsonValue(std::move(expressions))) != variant.base_expression_digest) {
    return false;
  }
  JsonArray contracts;
  contracts.reserve(base.input_contracts.size());
  for (const PreparedKernelInputManifest& input : base.input_contracts) contracts.push_back(input_contract_json(input));
  JsonObject inputs;
  // The stride stands in for the base's input arity; the caller has already proved them equal, as
  // it has for the output side below.
  inputs.emplace_back("input_arity", JsonValue(variant.input_lane_stride));
  inputs.emplace_back("input_layout", json_string_array(base.input_layout));
  inputs.emplace_back("input_contracts", JsonValue(std::move(contracts)));
  if (canonical_value_line_sha256_hex(JsonValue(std::move(inputs))) != variant.base_input_contract_digest) {
    return false;
  }
  JsonObject outputs;
  outputs.emplace_back("output_arity", JsonValue(variant.output_lane_stride));
  outputs.emplace_back("output_layout", json_string_array(base.output_layout));
  if (canonical_value_line_sha256_hex(JsonValue(std::move(outputs))) != variant.base_output_contract_digest) {
    return false;
  }
  return canonical_value_line_sha256_hex(pack.optimization_settings) == variant.optimization_settings_digest;
}

// Compares the evaluator metadata first with the pack and then, once parsed, with the variant's
// block arities. It relies on the caller having proved those arities against the base.
void check_block_evaluator(const PreparedKernelVariantManifest& variant, const PreparedKernelPackManifest& pack) {
  const std::uint32_t id = variant.base_kernel_id;
  const JsonValue& metadata = variant.f64_evaluator_manifest;
  if (!metadata.is_object()) fail(ErrorKind::Artifact, "prepared block evaluator manifest must be an object");
  // Kind, backend and settings share this one message, since a difference in any of them means the
  // evaluator was not built for this pack.
  const auto mismatch = [id] {
    fail(ErrorKind::Integrity, "prepared kernel {} block evaluator does not match its JIT pack", id);
  };
  if (required_evaluator_string_field(metadata, "kind", id) != kOstrelApplicationEvaluatorKind) mismatch();
  if (required_evaluator_string_field(metadata, "backend", id) != "jit") mismatch();
  const JsonValue* settings = metadata.find("settings");
  // Compares the whole settings value, not selected members.
  if (settings == nullptr || !(*settings == pack.optimization_settings)) mismatch();
  if (!is_json_unsigned(metadata.find("optimization_level"), 2)) {
    fail(ErrorKind::Compatibility, "prepared kernel {} block evaluator must use portable OstRel optimization level {}",
         id, 2);
  }
  const JsonValue* timing = metadata.find("build_timing");
  // The object test has to come before `has_invalid_build_timing`, which reads the value as an
  // object directly.
  if (timing == nullptr || !timing->is_object()) fail(ErrorKind::Artifact, "prepared block build_timing must be an object");
  if (has_invalid_build_timing(*timing)) {
    fail(ErrorKind::Artifact, "prepared block build timings must be finite nonnegative numbers");
  }
  // Called for the check alone; this result and the next are dropped.
  required_evaluator_string_field(metadata, "label", id);
  required_evaluator_string_field(metadata, "evaluator_state_path", id);
  // Passes the block arities, not the scalar ones, because the evaluator handles the four lanes in
  // one call.
  check_evaluator_plane_application(id, metadata, variant.input_arity, variant.output_arity);
  const std::string& abi = required_evaluator_string_field(metadata, "application_abi", id);
  const JsonValue* pack_abi = pack.dependency_abis.is_object() ? pack.dependency_abis.find("ostrel_application") : nullptr;
  // A pack without the entry gives a null pointer, which `is_json_text` reports as no match.
  if (!is_json_text(pack_abi, abi)) {
    fail(ErrorKind::Compatibility, "prepared kernel {} block evaluator OstRel ABI does not match its pack", id);
  }
  const EvaluatorManifest evaluator = parse_kernel_variant_evaluator_manifest(variant);
  const CapabilitySet capabilities = required_evaluator_capabilities(evaluator);
  // The size is tested first, so `begin` is dereferenced only on a set with one element.
  if (capabilities.size() != 1 || *capabilities.begin() != kJitEvaluatorCapability) {
    fail(ErrorKind::Integrity, "prepared kernel {} block evaluator has incompatible capabilities", id);
  }
  // A scalar kernel with 3 inputs and 1 output needs a block evaluator of shape (12, 4).
  const EvaluatorShape shape = evaluator_manifest_shape(evaluator);
  if (shape.input_length != variant.input_arity || shape.output_length != variant.output_arity) {
    fail(ErrorKind::Integrity, "prepared kernel {} block evaluator I/O ({}, {}) does not match ({}, {})", id,
         shape.input_length, shape.output_length, variant.input_arity, variant.output_arity);
  }
}

}  // namespace

// The order of the checks matters: the digests use strides proved equal to the base's arities, and
// the evaluator check uses the block arities proved here.
void validate_prepared_kernel_variant(const PreparedKernelVariantManifest& variant,
                                      const PreparedKernelPackManifest& pack, const PreparedKernelManifest& base) {
  const std::uint32_t id = variant.base_kernel_id;
  if (variant.variant_abi != "velmorra-prepared-kernel-variant-v2" || variant.variant_id != "independent-block-4" ||
      variant.kind != "independent-block" || variant.block_size != kVariantLanes || variant.lane_layout != "lane-major") {
    fail(ErrorKind::Compatibility,
         "prepared kernel {} has unsupported block variant metadata; regenerate the artifact with the current "
         "`velmorra generate`",
         id);
  }
  if (pack.backend != "jit" || variant.backend != pack.backend) {
    fail(ErrorKind::Integrity, "prepared kernel {} block variant backend does not match its JIT pack", id);
  }
  // The proof class alone is not enough: the base must also be a vertex whose inputs are currents,
  // so an input such as a model parameter rules a block variant out.
  if (base.contract_kind != "vertex" || !declares_proof_class(base, kIndependentBlockProof) ||
      has_non_current_input_contract(base)) {
    fail(ErrorKind::Integrity, "prepared kernel {} block variant lacks its current-only vertex proof", id);
  }
  // Filled by `checked_mul` and read only after it succeeds, thanks to the short-circuit order of
  // the condition. With a stride of 6 the block arity must be 24; a product that overflows is
  // rejected, so a wrapped value cannot match by chance.
  std::uint64_t inputs = 0;
  std::uint64_t outputs = 0;
  if (variant.base_canonical_signature != base.canonical_signature || variant.input_lane_stride != base.input_arity ||
      variant.output_lane_stride != base.output_arity ||
      !checked_mul(variant.input_lane_stride, kVariantLanes, inputs) || variant.input_arity != inputs ||
      !checked_mul(variant.output_lane_stride, kVariantLanes, outputs) || variant.output_arity != outputs) {
    fail(ErrorKind::Integrity, "prepared kernel {} block variant does not match its scalar arities", id);
  }
  if (!is_lane_major_expansion(variant.input_layout, base.input_layout) ||
      !is_lane_major_expansion(variant.output_layout, base.output_layout)) {
    fail(ErrorKind::Integrity, "prepared kernel {} block variant has an incompatible lane layout", id);
  }
  if (!scalar_contract_digests_match(variant, pack, base)) {
    fail(ErrorKind::Integrity, "prepared kernel {} block variant digest does not match its scalar contract", id);
  }
  check_block_evaluator(variant, pack);
}

// Can be called without the variant validation, so it tests the object and its kind itself before
// reading further.
EvaluatorManifest parse_kernel_variant_evaluator_manifest(const PreparedKernelVariantManifest& variant) {
  const std::uint32_t id = variant.base_kernel_id;
  const std::string variant_id = quoted(variant.variant_id);
  const JsonValue& metadata = variant.f64_evaluator_manifest;
  if (!metadata.is_object()) {
    fail(ErrorKind::Artifact, "prepared kernel {} variant {} evaluator manifest must be an object", id, variant_id);
  }
  const JsonValue* kind = metadata.find("kind");
  if (kind == nullptr || !kind->is_string()) {
    fail(ErrorKind::Artifact, "prepared kernel {} variant {} evaluator kind must be a nonempty string", id, variant_id);
  }
  if (kind->as_string() != kOstrelApplicationEvaluatorKind) {
    fail(ErrorKind::Compatibility, "prepared kernel {} variant {} has unsupported evaluator kind {}", id, variant_id,
         quoted(kind->as_string()));
  }
  // Has to run on the full metadata, because the four keys removed below belong to the exact key
  // set.
  check_evaluator_metadata_fields(id, kind->as_string(), metadata);
  // Keys that describe the build or the pack and are not passed to the manifest reader.
  // "direct_table", when present, stays in.
  static constexpr std::string_view kRemoved[] = {"backend", "label", "settings", "build_timing"};
  try {
    return EvaluatorManifest::deserialize_from_value(without_metadata_keys(metadata, kRemoved));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "prepared kernel {} variant {} has invalid runtime evaluator metadata: {}", id,
         variant_id, error.message());
  }
}

// The trailing newline is part of the digested bytes; without it the result would not equal
// digests stored in this form.
std::string canonical_value_line_sha256_hex(const JsonValue& value) {
  std::string text;
  write_canonical_json(value, text);
  text.push_back('\n');
  return digest_to_text(sha256(text));
}

bool declares_proof_class(const PreparedKernelManifest& kernel, std::string_view proof) {
  for (const std::string& item : kernel.proof_classes) {
    if (item == proof) return true;
  }
  return false;
}

// A kernel without inputs gives false and so counts as current-only.
bool has_non_current_input_contract(const PreparedKernelManifest& kernel) {
  for (const PreparedKernelInputManifest& input : kernel.input_contracts) {
    if (input.role != "left-current" && input.role != "right-current") return true;
  }
  return false;
}

// `timings` must be an object; an empty one is accepted.
bool has_invalid_build_timing(const JsonValue& timings) {
  for (const JsonMember& member : timings.as_object()) {
    if (!member.second.is_number()) return true;
    const double seconds = member.second.number_as_double();
    // The finite test is needed beside the sign test: NaN compares false with 0, and positive
    // infinity is not negative, so both would pass the second test alone.
    if (!std::isfinite(seconds) || seconds < 0.0) return true;
  }
  return false;
}

// Translates a kernel record into its runtime description. An empty result means the kernel is a
// model-parameter kernel and has no such description; it is not an error, whereas an unknown kind
// fails.
std::optional<EagerPreparedKernel> parse_prepared_kernel_contract_kind(
    const PreparedKernelManifest& kernel, const std::map<std::uint32_t, std::uint32_t>& variant_block_sizes) {
  if (kernel.contract_kind == "model-parameter") return std::nullopt;
  EagerPreparedKernel out;
  if (kernel.contract_kind == "vertex") {
    out.contract = EagerKernelContract::Vertex;
  } else if (kernel.contract_kind == "propagator") {
    out.contract = EagerKernelContract::Propagator;
  } else if (kernel.contract_kind == "closure") {
    out.contract = EagerKernelContract::Closure;
  } else {
    fail(ErrorKind::Artifact, "unsupported prepared kernel contract kind {}", quoted(kernel.contract_kind));
  }
  out.inputs.reserve(kernel.input_contracts.size());
  for (const PreparedKernelInputManifest& input : kernel.input_contracts) {
    // Operands keep the order of the input contracts, so position k in one list describes position
    // k in the other.
    out.inputs.push_back(prepared_kernel_input_operand(input));
  }
  out.kernel_id = kernel.kernel_id;
  out.output_arity = kernel.output_arity;
  const auto found = variant_block_sizes.find(kernel.kernel_id);
  // A kernel without an entry runs one item at a time: with the map {7: 4}, kernel 7 gets 4 and
  // kernel 8 gets 1.
  out.block_size = found != variant_block_sizes.end() ? found->second : 1;
  // Taken from the declared proof without looking at the contract kind; pack validation is what
  // limits this proof to propagators.
  out.homogeneous_current = declares_proof_class(kernel, kCurrentLinearityProof);
  return out;
}

}  // namespace trindle
