/*
 * Validates a prepared kernel pack from the outside in: header fields and value trees first, then
 * the target, the kernels and the block variants. Later steps lean on earlier ones, because the
 * target check treats a backend that is not native as JIT, and the variant check looks up base
 * kernels by IDs that the kernel check has proved unique. Checks of a single evaluator or variant
 * are handed to other modules, with the pack passed along for comparison. A separate check ties
 * the pack to a portable artifact, and a small factory builds the payload root for a bare
 * directory.
 */
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"

#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/manifest.hpp"
#include "artifact/target.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "records/kernel_pack.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

constexpr std::string_view kPortableJitTriple = "ostrel-storage-v3-portable";
// This proof name and the next are spelled out again in kernel_variant.cpp. The copies must stay
// equal, or a kernel's proof would be recognised in one place and ignored in the other.
constexpr std::string_view kPackIndependentBlockProof = "prepared-kernel-independent-current-block-v1";
constexpr std::string_view kPackCurrentLinearityProof = "prepared-kernel-homogeneous-complex-linear-current-v1";

bool is_native_backend(std::string_view backend) { return backend == "asm" || backend == "cpp"; }

// The host may have more features than the pack asks for: a pack needing {a} runs on a host with
// {a, b}, but one needing {a, c} does not. An empty list passes.
bool has_feature_missing_from_host(std::span<const std::string> features) {
  const std::vector<std::string> host = detect_host_cpu_features();
  // The views point into `host`, so that vector has to stay alive as long as the set.
  const std::set<std::string_view> available(host.begin(), host.end());
  for (const std::string& feature : features) {
    if (!available.contains(feature)) return true;
  }
  return false;
}

// Byte order: std::string compares as unsigned bytes, common prefix first, then the shorter.
bool strings_not_strictly_ascending(std::span<const std::string> items) {
  // Starts at 1 because each step looks back one item, so lists of zero or one item pass. Equal
  // neighbours are not less than one another, which makes a duplicate fail as well as a wrong
  // order.
  for (std::size_t k = 1; k < items.size(); ++k) {
    if (!(items[k - 1] < items[k])) return true;
  }
  return false;
}

bool is_nonempty_object(const JsonValue& value) { return value.is_object() && !value.as_object().empty(); }

// Used for the pack's own target check and again for portable artifacts, so both apply the same
// level. A missing setting, or one that is not an unsigned 2, gives false.
bool uses_portable_jit_level(const PreparedKernelPackManifest& pack) {
  return pack.optimization_settings.is_object() &&
         is_json_unsigned(pack.optimization_settings.find("jit_optimization_level"), 2);
}

// A value that is not an object and a missing member both give false, so callers need no test
// before the call.
bool json_member_text(const JsonValue& object, std::string_view key, std::string_view expected) {
  return object.is_object() && is_json_text(object.find(key), expected);
}

// Word size and byte order apply to both routes; after that, native packs are compared with this
// host and the rest with the fixed portable JIT target.
void check_pack_target(const PreparedKernelPackManifest& pack) {
  const PreparedKernelTargetManifest& target = pack.target;
  if (target.word_bits != 64 || target.endianness != "little") {
    fail(ErrorKind::Compatibility, "prepared eager kernels require a 64-bit little-endian target");
  }
  if (strings_not_strictly_ascending(target.cpu_features)) {
    fail(ErrorKind::Integrity, "prepared target CPU features must be sorted and unique");
  }
  if (is_native_backend(pack.backend)) {
    // The triple must equal the host's exactly, whereas the features need only be a subset of the
    // host's.
    if (target.portable || target.target_triple != kHostTriple || has_feature_missing_from_host(target.cpu_features)) {
      fail(ErrorKind::Compatibility, "prepared {} kernels target {} with features {}, incompatible with host {}",
           pack.backend, quoted(target.target_triple), quoted_list(target.cpu_features), quoted(kHostTriple));
    }
    // Native packs stop here, since the OstRel ABI entries and the optimization level below
    // concern JIT packs.
    return;
  }
  if (!json_member_text(pack.dependency_abis, "ostrel_application", "ostrel-application-storage-v3")) {
    fail(ErrorKind::Compatibility, "prepared JIT kernels declare an unsupported OstRel application ABI");
  }
  if (!json_member_text(pack.dependency_abis, "ostrel_plane_application", "velmorra-ostrel-plane-application-v2")) {
    fail(ErrorKind::Compatibility,
         "prepared JIT kernels declare an unsupported OstRel plane-application ABI; regenerate the prepared model");
  }
  // Portable code may not depend on CPU features, so even one listed feature is refused.
  if (!target.portable || target.target_triple != kPortableJitTriple || !target.cpu_features.empty()) {
    fail(ErrorKind::Compatibility, "prepared JIT kernels target {}, expected portable target {}",
         quoted(target.target_triple), quoted(kPortableJitTriple));
  }
  if (!uses_portable_jit_level(pack)) {
    fail(ErrorKind::Compatibility, "prepared JIT kernels must use portable OstRel optimization level {}", 2);
  }
}

// Proves what the variant checks later assume: unique IDs, and arities that agree with the
// layouts.
void check_pack_kernels(const PreparedKernelPackManifest& pack) {
  std::set<std::uint32_t> ids;
  // Holds views of the signatures inside `pack`, which outlives this set.
  std::set<std::string_view> signatures;
  for (const PreparedKernelManifest& kernel : pack.kernels) {
    const std::uint32_t id = kernel.kernel_id;
    if (!ids.insert(id).second) fail(ErrorKind::Integrity, "prepared kernel pack repeats kernel id {}", id);
    if (kernel.canonical_signature.empty() || !signatures.insert(kernel.canonical_signature).second) {
      fail(ErrorKind::Integrity, "prepared kernel signatures must be nonempty and unique");
    }
    // Each arity is stored beside the lists it counts, so both lists must have that length: an
    // input arity of 3 needs 3 layout entries and 3 input contracts.
    if (kernel.input_arity != kernel.input_layout.size() || kernel.input_arity != kernel.input_contracts.size() ||
        kernel.output_arity != kernel.output_layout.size() || kernel.output_arity != kernel.exact_expressions.size()) {
      fail(ErrorKind::Integrity, "prepared kernel {} has inconsistent input/output arities", id);
    }
    if (kernel.exact_evaluator_state_path.empty()) {
      fail(ErrorKind::Integrity, "prepared kernel {} lacks exact evaluator state", id);
    }
    if (strings_not_strictly_ascending(kernel.proof_classes)) {
      fail(ErrorKind::Integrity, "prepared kernel {} proof classes must be sorted and unique", id);
    }
    // This proof belongs to propagators and the next one to vertices, so a kernel that declares
    // both fails one of the two tests.
    if (declares_proof_class(kernel, kPackCurrentLinearityProof) && kernel.contract_kind != "propagator") {
      fail(ErrorKind::Integrity, "prepared kernel {} applies a current-linearity proof to {}", id,
           quoted(kernel.contract_kind));
    }
    if (declares_proof_class(kernel, kPackIndependentBlockProof) &&
        (kernel.contract_kind != "vertex" || has_non_current_input_contract(kernel))) {
      fail(ErrorKind::Integrity, "prepared kernel {} applies an independent-block proof to a non-current vertex", id);
    }
    check_prepared_kernel_evaluator(kernel, pack);
  }
}

// Enforces the rules across variants, with at most one per kernel and an existing base, before
// each variant is compared with its base.
void check_pack_variants(const PreparedKernelPackManifest& pack) {
  if (is_native_backend(pack.backend) && !pack.kernel_variants.empty()) {
    fail(ErrorKind::Integrity, "prepared C++/ASM packs cannot contain JIT block variants");
  }
  // Kernel IDs are unique once the kernels passed.
  std::unordered_map<std::uint32_t, const PreparedKernelManifest*> kernels;
  kernels.reserve(pack.kernels.size());
  // Stores pointers into `pack.kernels`, which stay valid because the pack is not changed during
  // validation.
  for (const PreparedKernelManifest& kernel : pack.kernels) kernels.emplace(kernel.kernel_id, &kernel);
  std::set<std::pair<std::uint32_t, std::string_view>> seen_variants;
  std::set<std::uint32_t> varied_kernels;
  for (const PreparedKernelVariantManifest& variant : pack.kernel_variants) {
    const std::uint32_t id = variant.base_kernel_id;
    // Tested before the rule of one variant per kernel, so an exact repeat gets its own message:
    // kernel 7 with "a" twice is a repeat, while "a" and then "b" is more than one variant.
    if (!seen_variants.emplace(id, variant.variant_id).second) {
      fail(ErrorKind::Integrity, "prepared kernel pack repeats variant {} for kernel {}", quoted(variant.variant_id), id);
    }
    if (!varied_kernels.insert(id).second) {
      fail(ErrorKind::Integrity, "prepared kernel {} has more than one block variant", id);
    }
    const auto base = kernels.find(id);
    if (base == kernels.end()) {
      fail(ErrorKind::Integrity, "prepared variant {} references missing kernel {}", quoted(variant.variant_id), id);
    }
    // Runs last because it dereferences the base kernel found just above.
    validate_prepared_kernel_variant(variant, pack, *base->second);
  }
}

}  // namespace

void validate_prepared_kernel_pack(const PreparedKernelPackManifest& pack) {
  if (pack.eager_kernel_abi != "velmorra-eager-kernel-v1") {
    fail(ErrorKind::Compatibility, "unsupported eager kernel ABI {}", quoted(pack.eager_kernel_abi));
  }
  // Must come before `check_pack_target`, which takes a backend other than "asm" or "cpp" for JIT
  // without testing its name.
  if (!prepared_backend_route(pack.backend)) {
    fail(ErrorKind::Artifact, "unsupported prepared backend {}", quoted(pack.backend));
  }
  // Pairs each field with the name used in its error; the pointers avoid copying the JSON trees.
  // The order decides which field is reported when several are bad.
  const std::pair<std::string_view, const JsonValue*> objects[] = {
      {"optimization_settings", &pack.optimization_settings},
      {"producer", &pack.producer},
      {"dependency_abis", &pack.dependency_abis},
      {"provenance", &pack.provenance},
      {"resolver_manifest", &pack.resolver_manifest},
  };
  for (const auto& [name, value] : objects) {
    if (!is_nonempty_object(*value)) fail(ErrorKind::Artifact, "prepared kernel pack {} must be a nonempty object", name);
  }
  if (!json_member_text(pack.resolver_manifest, "abi", "velmorra-prepared-kernel-catalog-v1")) {
    fail(ErrorKind::Compatibility, "prepared kernel resolver manifest has an unsupported ABI");
  }
  if (pack.kernels.empty()) fail(ErrorKind::Artifact, "prepared kernel pack is empty");
  check_pack_target(pack);
  check_pack_kernels(pack);
  check_pack_variants(pack);
}

void check_portable_kernel_pack(const PreparedKernelPackManifest& pack, const Target& artifact_target,
                                std::string_view kind) {
  if (artifact_target.triple != kPortableTriple) return;
  // Repeats the target conditions because a native pack can pass the general validation on its own
  // host and still be unfit for an artifact meant for other hosts.
  const bool portable = artifact_target.cpu_features.empty() && pack.backend == "jit" && pack.target.portable &&
                        pack.target.target_triple == kPortableJitTriple && pack.target.cpu_features.empty() &&
                        uses_portable_jit_level(pack);
  if (!portable) {
    fail(ErrorKind::Compatibility,
         "portable-64le {} artifacts require an authenticated portable O2 OstRel prepared kernel pack; C++ and ASM "
         "packs remain target-specific",
         kind);
  }
}

// Each call creates its own library cache, so roots from separate calls do not share one. The
// directory is not examined here.
EvaluatorPayloadRoot standalone_evaluator_payload_root(const std::filesystem::path& directory) {
  EvaluatorPayloadRoot root;
  root.artifact_root = directory;
  root.payload_root = directory;
  root.library_cache = std::make_shared<NativeLibraryCache>();
  return root;
}

}  // namespace trindle
