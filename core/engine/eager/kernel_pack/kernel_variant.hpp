// Block variants of prepared JIT kernels (one vertex kernel evaluated for four points at once,
// lane by lane), the digests that tie a variant to its base kernel's scalar contract, and the
// eager form of a pack's prepared kernels.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eager/plan/kernel_spec.hpp"

namespace trindle {

class JsonValue;
struct EvaluatorManifest;
struct PreparedKernelManifest;
struct PreparedKernelPackManifest;
struct PreparedKernelVariantManifest;

// Proves that a variant belongs to its base kernel and pack: metadata, backend, current-only
// vertex proof, scalar arities, lane-major layouts, contract digests, then its block evaluator
// metadata. The first failure is thrown.
void validate_prepared_kernel_variant(const PreparedKernelVariantManifest& variant,
                                      const PreparedKernelPackManifest& pack, const PreparedKernelManifest& base);

// The variant's evaluator manifest: Artifact "prepared kernel {} variant {} evaluator manifest must
// be an object", "... evaluator kind must be a nonempty string"; Compatibility "prepared kernel {}
// variant {} has unsupported evaluator kind {}"; the key-set check; Serialization "prepared
// kernel {} variant {} has invalid runtime evaluator metadata: {reader message}".
EvaluatorManifest parse_kernel_variant_evaluator_manifest(const PreparedKernelVariantManifest& variant);

// The SHA-256 of the value's canonical JSON text followed by one line feed, as 64 lowercase
// hexadecimal characters.
std::string canonical_value_line_sha256_hex(const JsonValue& value);

// Whether the kernel's proof classes list `proof`; whether some input contract's role is neither
// "left-current" nor "right-current".
bool declares_proof_class(const PreparedKernelManifest& kernel, std::string_view proof);
bool has_non_current_input_contract(const PreparedKernelManifest& kernel);

// True when some value of the object is not a number, or is negative (-0.0 is not) or not finite.
bool has_invalid_build_timing(const JsonValue& timings);

// One kernel of a validated pack in its eager form, with the block size of its variant from
// `variant_block_sizes` (1 without one); none for a "model-parameter" kernel. Artifact
// "unsupported prepared kernel contract kind {}"; the input operands' errors pass on.
std::optional<EagerPreparedKernel> parse_prepared_kernel_contract_kind(
    const PreparedKernelManifest& kernel, const std::map<std::uint32_t, std::uint32_t>& variant_block_sizes);

}  // namespace trindle
