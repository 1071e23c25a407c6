/*
 * Reads and validates a prepared kernel pack, then loads each evaluator it describes from a
 * payload directory and counts the loads. Scalar kernels and block variants go first: they share
 * one loading context and stay alive together in a registry keyed by kernel id and block size.
 * Model-parameter kernels follow, each in a context of its own and released at once. The manifest
 * of an evaluator is checked, its shape last, before its payload is touched. Every refusal throws,
 * so a returned count means that the whole pack loaded.
 */
#include "engine/loading/kernel_pack_preflight.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "evaluator/backend/backend_evaluator.hpp"
#include "json/json_error.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

// The one capability a block variant may declare, whatever the pack's backend is; scalar kernels
// are compared with the capability of the backend's route instead.
constexpr std::string_view kBlockVariantCapability = "ostrel.application.complex-f64.v1";

// Read only from a regular file: a device or a FIFO (which the open does not wait on) could be
// read without end.
std::vector<std::uint8_t> read_pack_manifest(const fs::path& path) {
  // Callers turn errno into text in the argument itself, so it is read before the path formatting
  // in here can change it.
  const auto failed = [&](std::string_view reason) {
    fail(ErrorKind::Artifact, "could not read prepared kernel pack {}: {}", display_path(path), reason);
  };
  UniqueFd file = open_no_follow(path);
  if (!file) failed(os_error_text(errno));
  struct stat info {};
  // The status is taken from the open descriptor, not from the path, so the type and size checked
  // belong to the very file that is read below.
  if (::fstat(file.get(), &info) != 0) failed(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) failed("not a regular file");
  std::vector<std::uint8_t> bytes;
  if (auto failure = read_to_end(file.get(), static_cast<std::uint64_t>(info.st_size), bytes)) failed(*failure);
  return bytes;
}

// The loading context of the preflight: a bare payload directory whose files are each read once,
// hashed and declared before the loaders reach them, so that a library or application is loaded
// only from bytes that match the digest taken of it.
class PreflightLoadContext {
 public:
  // Members are initialised in declaration order, root_ before table_, so the table can be
  // attached only in the body. Both then hold the same table: what declare() adds through table_
  // is what the loaders find through root_.
  explicit PreflightLoadContext(const fs::path& payload_root)
      : root_(standalone_evaluator_payload_root(canonical_directory(payload_root))),
        table_(std::make_shared<DeclaredPayloadTable>()) {
    root_.payload_table = table_;
  }

  // Loads the evaluator after declaring the files its loaders read.
  BackendEvaluator load(const EvaluatorManifest& evaluator) {
    declare_loaded_files(evaluator);
    return load_canonical_evaluator_leaf(evaluator, root_);
  }

 private:
  // Resolves symbolic links and relative parts, and hands the directory back unchanged when it
  // can't be resolved, which leaves the error to whoever opens a file under it.
  static fs::path canonical_directory(const fs::path& directory) {
    // realpath reads a C string and would stop at an embedded NUL, resolving a shorter and
    // different path from the one given.
    if (directory.native().find('\0') != std::string::npos) return directory;
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) return directory;
    // With a null buffer realpath allocates its result, so the text is copied into the path and
    // then freed here.
    fs::path canonical(resolved);
    std::free(resolved);
    return canonical;
  }

  // A chunked evaluator names no file itself, so the walk goes down through its chunks, at any
  // depth, to the ones that do. A variant of another form declares nothing.
  void declare_loaded_files(const EvaluatorManifest& evaluator) {
    const EvaluatorManifestVariants& variants = evaluator.variants();
    if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
      declare(ostrel->application_path);
    } else if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
      declare(native->library_path);
    } else if (const auto* chunked = std::get_if<EvaluatorManifest::Chunked>(&variants)) {
      for (const EvaluatorManifest& chunk : chunked->chunks) declare_loaded_files(chunk);
    }
  }

  // Adds one file to the table under its path relative to the artifact root, with the size and
  // digest of the bytes read now. A later mismatch at load time can be noticed only because this
  // entry exists first.
  void declare(std::string_view path) {
    std::string relative = resolve_payload_file_path(root_, path);
    // Evaluators in one context may share a file; the first declaration stands and the file is not
    // read or hashed again.
    if (table_->contains(relative)) return;
    const fs::path joined = root_.artifact_root / relative;
    const EvaluatorPayloadBytes bytes = read_evaluator_payload(UnverifiedFile{joined, root_.artifact_root});
    struct stat info {};
    if (::stat(joined.c_str(), &info) != 0) {
      // errno is saved first because formatting the path, an argument of the same call, could
      // overwrite it.
      const int error = errno;
      fail(ErrorKind::Artifact, "could not read evaluator payload {}: {}", display_path(joined), os_error_text(error));
    }
    Payload payload;
    payload.path = relative;
    payload.role = PayloadRole::EvaluatorState;
    payload.media_type = "application/octet-stream";
    payload.size_bytes = bytes.bytes().size();
    payload.sha256 = digest_to_text(sha256(bytes.bytes()));
    // One execute bit of any class is enough: mode 0744 gives true, 0644 gives false.
    payload.executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    payload.target = Target{std::string(kHostTriple), {}};
    // The key can be moved from here because payload.path took its own copy above.
    table_->emplace(std::move(relative), std::move(payload));
  }

  EvaluatorPayloadRoot root_;
  std::shared_ptr<DeclaredPayloadTable> table_;
};

std::string capability_set_text(const CapabilitySet& capabilities) {
  const std::vector<std::string> listed(capabilities.begin(), capabilities.end());
  return quoted_set(listed);
}

// The size is tested first so that an empty set is never dereferenced; a set that holds the wanted
// capability and one more fails too.
bool is_only_capability(const CapabilitySet& capabilities, std::string_view capability) {
  return capabilities.size() == 1 && *capabilities.begin() == capability;
}

}  // namespace

std::uint64_t preflight_eager_kernel_pack(const fs::path& manifest_path, const fs::path& payload_root) {
  const std::vector<std::uint8_t> bytes = read_pack_manifest(manifest_path);
  PreparedKernelPackManifest pack;
  // Only a reading failure is reworded to name the pack file; errors of the validation after it
  // pass through as they are.
  try {
    pack = parse_prepared_kernel_pack_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse prepared kernel pack {}: {}", display_path(manifest_path),
         error.message());
  }
  validate_prepared_kernel_pack(pack);

  // The key is kernel id and block size, with 1 for a scalar kernel: kernel 7 is {7, 1} and its
  // variant of block size 4 is {7, 4}. Declared outside the block below, the registry keeps these
  // evaluators alive after their context is gone and until the function returns.
  std::map<std::pair<std::uint32_t, std::uint32_t>, BackendEvaluator> registry;
  std::uint64_t count = 0;
  {
    PreflightLoadContext context(payload_root);
    const std::optional<PreparedBackendRoute> route = prepared_backend_route(pack.backend);
    // An unsupported backend is refused before any load, even when the pack holds nothing but
    // model-parameter kernels.
    if (!route) fail(ErrorKind::Artifact, "unsupported prepared backend {}", pack.backend);

    for (const PreparedKernelManifest& kernel : pack.kernels) {
      if (kernel.contract_kind == "model-parameter") continue;
      const EvaluatorManifest evaluator = parse_kernel_f64_evaluator_manifest(kernel);
      const CapabilitySet capabilities = required_evaluator_capabilities(evaluator);
      if (!is_only_capability(capabilities, route->capability)) {
        fail(ErrorKind::Integrity, "prepared kernel {} backend {} declares evaluator capabilities {}", kernel.kernel_id,
             pack.backend, capability_set_text(capabilities));
      }
      check_evaluator_runtime_capabilities(evaluator);
      const EvaluatorShape shape = evaluator_manifest_shape(evaluator);
      if (shape.input_length != kernel.input_arity || shape.output_length != kernel.output_arity) {
        fail(ErrorKind::Integrity, "prepared kernel {} evaluator I/O ({}, {}) does not match ({}, {})",
             kernel.kernel_id, shape.input_length, shape.output_length, kernel.input_arity, kernel.output_arity);
      }
      BackendEvaluator loaded = context.load(evaluator);
      // try_emplace leaves an existing entry in place and reports false, so a repeated id is
      // refused after its load rather than replacing the first evaluator.
      if (!registry.try_emplace({kernel.kernel_id, 1}, std::move(loaded)).second) {
        fail(ErrorKind::Integrity, "prepared evaluator backend repeats kernel {}", kernel.kernel_id);
      }
    }

    for (const PreparedKernelVariantManifest& variant : pack.kernel_variants) {
      const EvaluatorManifest evaluator = parse_kernel_variant_evaluator_manifest(variant);
      const CapabilitySet capabilities = required_evaluator_capabilities(evaluator);
      if (!is_only_capability(capabilities, kBlockVariantCapability)) {
        fail(ErrorKind::Integrity, "prepared kernel {} block variant declares evaluator capabilities {}",
             variant.base_kernel_id, capability_set_text(capabilities));
      }
      check_evaluator_runtime_capabilities(evaluator);
      const EvaluatorShape shape = evaluator_manifest_shape(evaluator);
      if (shape.input_length != variant.input_arity || shape.output_length != variant.output_arity) {
        fail(ErrorKind::Integrity, "prepared kernel {} block evaluator I/O ({}, {}) does not match ({}, {})",
             variant.base_kernel_id, shape.input_length, shape.output_length, variant.input_arity,
             variant.output_arity);
      }
      BackendEvaluator loaded = context.load(evaluator);
      // A variant whose block size is 1 would meet the scalar entry of its base kernel and be
      // refused as a repeat.
      if (!registry.try_emplace({variant.base_kernel_id, variant.block_size}, std::move(loaded)).second) {
        fail(ErrorKind::Integrity, "prepared evaluator backend repeats kernel {} block size {}", variant.base_kernel_id,
             variant.block_size);
      }
    }
    // Repeats have thrown by now, so the registry size equals the number of loads so far.
    count = registry.size();
  }

  // Second pass, for the kernels skipped above. They must pass the runtime capability and shape
  // checks, but are not held to the single capability of the backend route.
  for (const PreparedKernelManifest& kernel : pack.kernels) {
    if (kernel.contract_kind != "model-parameter") continue;
    const EvaluatorManifest evaluator = parse_kernel_f64_evaluator_manifest(kernel);
    check_evaluator_runtime_capabilities(evaluator);
    const EvaluatorShape shape = evaluator_manifest_shape(evaluator);
    if (shape.input_length != kernel.input_arity || shape.output_length != kernel.output_arity) {
      fail(ErrorKind::Integrity, "prepared model-parameter kernel {} evaluator I/O ({}, {}) does not match ({}, {})",
           kernel.kernel_id, shape.input_length, shape.output_length, kernel.input_arity, kernel.output_arity);
    }
    // A new context starts with an empty table, so the files of this kernel are read and hashed
    // afresh, not taken from an earlier declaration. The loaded evaluator is a temporary,
    // destroyed before its context.
    PreflightLoadContext fresh(payload_root);
    fresh.load(evaluator);
    ++count;
  }
  return count;
}

}  // namespace trindle
