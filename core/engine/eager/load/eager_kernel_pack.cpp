/*
 * Loads the prepared kernel pack that an eager plan refers to and checks the payload files it
 * names before the caller receives it. The manifest is located among the declared payloads, read,
 * parsed, validated and matched to the artifact's target; only then is the payload root joined and
 * the walk over kernels and block variants started. One PackPayloadVerifier serves the whole pack,
 * so its set of names already read is shared by kernels and variants, and a declared file named
 * twice is streamed once. A failed check ends the load, so no partly checked pack is returned.
 */
#include "engine/eager/load/eager_kernel_pack.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/manifest/kernel_pack_reference.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/payload_ownership.hpp"
#include "records/evaluator_manifest.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The payload root below the artifact root, as "/"-joined text; none when it is not inside it.
std::optional<std::string> payload_root_below(const std::filesystem::path& artifact_root,
                                              const std::filesystem::path& payload_root) {
  // The comparison is lexical and works on whole components: after normalisation the root's
  // components must be a prefix of the inner path's. With root /a/b, the path /a/b/packs/x
  // consumes "/", "a" and "b" and gives packs/x, while /a/bc fails at the third component although
  // its characters begin alike.
  const std::filesystem::path root = artifact_root.lexically_normal();
  const std::filesystem::path inner = payload_root.lexically_normal();
  auto position = inner.begin();
  for (const std::filesystem::path& component : root) {
    // A root written with a trailing separator ends in an empty component that need not have a
    // counterpart in the inner path, so it is skipped instead of compared.
    if (component.empty()) continue;
    if (position == inner.end() || *position != component) return std::nullopt;
    ++position;
  }
  std::string relative;
  for (; position != inner.end(); ++position) {
    if (position->empty()) continue;
    // Normalisation leaves ".." only at the front of a relative path, so this catches cases such
    // as root ".." with inner path "../../x", where the prefix matches and the rest still climbs
    // out.
    if (*position == "..") return std::nullopt;
    if (!relative.empty()) relative.push_back('/');
    relative += position->string();
  }
  // Equal paths give an empty string. That is a valid result meaning the artifact root itself, and
  // callers must keep it apart from the empty optional.
  return relative;
}

// The text of a collected payload path, or the Artifact error naming what it should have been.
const std::string& payload_path_text(const JsonValue* value, std::uint32_t kernel_id, std::string_view what) {
  if (value == nullptr || !value->is_string()) {
    fail(ErrorKind::Artifact, "prepared kernel {} DirectTable {} must be text", kernel_id, what);
  }
  return value->as_string();
}

// The payload files a kernel's evaluator metadata names besides its evaluator manifest's own.
std::vector<std::string> kernel_metadata_payload_paths(const PreparedKernelManifest& kernel) {
  const JsonValue& metadata = kernel.f64_evaluator_manifest;
  if (!metadata.is_object()) fail(ErrorKind::Artifact, "prepared f64 evaluator manifest must be an object");
  const JsonValue* kind = metadata.find("kind");
  const std::uint32_t id = kernel.kernel_id;
  std::vector<std::string> paths;
  const JsonValue* table = metadata.find("direct_table");
  // A compiled evaluator must have a text source_path, but its table is optional here: a
  // direct_table that is absent or not an object adds no path, and an object without library_path
  // adds none either.
  if (is_json_text(kind, kCompiledComplexEvaluatorKind)) {
    const JsonValue* source = metadata.find("source_path");
    if (source == nullptr || !source->is_string()) {
      fail(ErrorKind::Artifact, "prepared kernel {} source path must be text", id);
    }
    paths.push_back(source->as_string());
    if (table != nullptr && table->is_object()) {
      if (const JsonValue* library = table->find("library_path")) {
        paths.push_back(payload_path_text(library, id, "library path"));
      }
    }
  } else if (is_json_text(kind, kOstrelApplicationEvaluatorKind)) {
    // For this kind an absent table is accepted, but one that is present is held to more than in
    // the branch above: it must be an object and name a descriptor, a library or both.
    if (table == nullptr) return paths;
    if (!table->is_object()) fail(ErrorKind::Artifact, "prepared kernel {} DirectTable metadata must be an object", id);
    const JsonValue* descriptor = table->find("descriptor_path");
    const JsonValue* library = table->find("library_path");
    if (descriptor == nullptr && library == nullptr) {
      fail(ErrorKind::Artifact, "prepared kernel {} DirectTable has no payload path", id);
    }
    if (descriptor != nullptr) paths.push_back(payload_path_text(descriptor, id, "descriptor path"));
    if (library != nullptr) paths.push_back(payload_path_text(library, id, "library path"));
  } else {
    fail(ErrorKind::Compatibility, "prepared kernel {} has an unsupported f64 evaluator kind", id);
  }
  return paths;
}

// Resolves pack payload paths under the relative payload root and reads each declared file once,
// checking its size and digest against the declaration.
class PackPayloadVerifier {
 public:
  PackPayloadVerifier(const VerifiedArtifact& artifact, std::string relative_root)
      : artifact_(artifact), relative_root_(std::move(relative_root)) {}

  // The resolved logical name, not the text passed in, is the key for both the declaration lookup
  // and the set of files already read, so different texts that resolve alike share one entry.
  void verify(std::string_view path) {
    const std::string logical = resolve_evaluator_state_path(*artifact_.payload_table,
                                                             artifact_.payload_container.get(), relative_root_, path);
    // The insertion below is reached only for declared names, and it reports false for a repeated
    // one, so either case returns before a stream is opened. The name is recorded before its bytes
    // are read; this works because a failed read abandons the whole verifier.
    const auto declared = artifact_.payload_table->find(logical);
    // An undeclared path is a member of the authenticated payload container.
    if (declared == artifact_.payload_table->end() || !verified_.insert(logical).second) return;
    VerifiedPayloadStream stream(artifact_.root, declared->second);
    // The content is thrown away; reading it to the end in pieces of 65536 bytes lets the stream
    // see the whole file without holding it in memory. finish must follow the last read, as the
    // check needs the complete content.
    std::array<std::uint8_t, 1 << 16> buffer;
    while (stream.read(buffer) != 0) {
    }
    stream.finish();
  }

  // The evaluator's references are declared (and a native direct application consistent), and
  // each file it names is intact.
  void check_evaluator(const EvaluatorManifest& evaluator) {
    // References are checked for the evaluator as a whole before its files are streamed, so an
    // inconsistent manifest is rejected without the cost of reading them.
    check_evaluator_manifest_references(artifact_, relative_root_, evaluator);
    verify_evaluator_files(evaluator);
  }

 private:
  void verify_evaluator_files(const EvaluatorManifest& evaluator) {
    const EvaluatorManifestVariants& variants = evaluator.variants();
    if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
      verify(ostrel->application_path);
      if (ostrel->plane_application) verify(ostrel->plane_application->application_path);
      if (ostrel->evaluator_state_path) verify(*ostrel->evaluator_state_path);
    } else if (const auto* jit = std::get_if<EvaluatorManifest::Jit>(&variants)) {
      verify(jit->evaluator_state_path);
    } else if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
      verify(native->library_path);
      if (native->evaluator_state_path) verify(*native->evaluator_state_path);
      if (const auto& direct = native->native_direct_application) {
        verify(direct->source_path);
        verify(direct->library_path);
      }
    } else {
      // The last branch takes the chunked alternative without testing for it, so a new alternative
      // in EvaluatorManifestVariants needs its own branch above, or std::get throws here. Chunks
      // are evaluators themselves and are walked recursively, sharing the same set of names.
      for (const EvaluatorManifest& chunk : std::get<EvaluatorManifest::Chunked>(variants).chunks) {
        verify_evaluator_files(chunk);
      }
    }
  }

  // Borrowed, so the artifact must outlive the verifier.
  const VerifiedArtifact& artifact_;
  std::string relative_root_;
  std::set<std::string, std::less<>> verified_;
};

}  // namespace

PreparedKernelPackManifest parse_prepared_kernel_pack_json(std::string_view bytes) {
  return read_json_document<PreparedKernelPackManifest>(bytes);
}

EagerKernelPack load_eager_kernel_pack(const VerifiedArtifact& artifact, const EagerV3KernelPackReference& reference) {
  const std::string& path = reference.manifest_path;
  require_confined_relative_path(path, "eager plan-v3 prepared kernel-pack manifest path");
  if (!is_valid_utf8(path)) fail(ErrorKind::Security, "prepared kernel-pack manifest path is not valid UTF-8");
  const Payload& declared = find_declared_payload(artifact, path);
  // The role is tested before the bytes are read, so a payload declared for another use never
  // reaches the JSON parser.
  if (declared.role != PayloadRole::EvaluatorManifest) {
    fail(ErrorKind::Security, "prepared kernel-pack path {} is not an evaluator-manifest payload", quoted(path));
  }
  const std::vector<std::uint8_t> bytes = read_declared_payload(artifact, path);
  EagerKernelPack pack;
  // Only the reader's own error is translated, to add the manifest path to its message; other
  // exceptions pass through unchanged.
  try {
    pack.manifest = parse_prepared_kernel_pack_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse prepared kernel pack {}: {}", quoted(path), error.message());
  }
  validate_prepared_kernel_pack(pack.manifest);
  check_portable_kernel_pack(pack.manifest, artifact.manifest.producer.target, "eager");
  // Confinement has to be established before the join below, because joining with an absolute
  // right-hand path would replace artifact.root instead of extending it.
  require_confined_relative_path(reference.payload_root, "eager plan-v3 prepared kernel payload root");
  pack.payload_root = artifact.root / reference.payload_root;
  check_prepared_kernel_payload_paths(artifact, pack.payload_root, pack.manifest);
  return pack;
}

void check_prepared_kernel_payload_paths(const VerifiedArtifact& artifact, const std::filesystem::path& payload_root,
                                         const PreparedKernelPackManifest& pack) {
  TRINDLE_INVARIANT(artifact.payload_table != nullptr, "verified artifact without its payload table");
  std::optional<std::string> relative_root = payload_root_below(artifact.root, payload_root);
  if (!relative_root) fail(ErrorKind::Security, "prepared kernel payload root escapes the verified artifact");
  PackPayloadVerifier verifier(artifact, std::move(*relative_root));
  for (const PreparedKernelManifest& kernel : pack.kernels) {
    // The exact evaluator state is named beside the evaluator metadata, not inside it, so it needs
    // a call of its own.
    verifier.verify(kernel.exact_evaluator_state_path);
    verifier.check_evaluator(parse_kernel_f64_evaluator_manifest(kernel));
    // Some of these paths may already have been met through check_evaluator; the verifier's set
    // makes the overlap harmless, so the two lists need not be kept disjoint.
    for (const std::string& path : kernel_metadata_payload_paths(kernel)) verifier.verify(path);
  }
  for (const PreparedKernelVariantManifest& variant : pack.kernel_variants) {
    verifier.check_evaluator(parse_kernel_variant_evaluator_manifest(variant));
    if (!variant.f64_evaluator_manifest.is_object()) {
      fail(ErrorKind::Artifact, "prepared block evaluator manifest must be an object");
    }
    // Kernels may carry either of two evaluator kinds, but a block variant is accepted with this
    // one only. The object test above has to come first, since find is called on the value.
    if (!is_json_text(variant.f64_evaluator_manifest.find("kind"), kOstrelApplicationEvaluatorKind)) {
      fail(ErrorKind::Compatibility, "prepared kernel {} variant {} has an unsupported evaluator kind",
           variant.base_kernel_id, quoted(variant.variant_id));
    }
  }
}

}  // namespace trindle
