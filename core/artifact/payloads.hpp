// Declared payloads of an artifact: the table of its payload files by declared path, the checks
// of every path the manifest refers to, the confinement of evaluator payload paths, and the
// verified opening and reading of a payload file.
//
// In messages a payload is shown by its declared path, quoted, and a role by its name
// (`CompiledModel`); the joined file-system paths of the symlink check are shown unquoted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "common/fd.hpp"
#include "common/sha256.hpp"

namespace trindle {

// An artifact's payloads by their exact declared path, in bytewise order (a key that is a
// prefix of another comes first). Built once per opened artifact and only read afterwards.
using DeclaredPayloadTable = std::map<std::string, Payload, std::less<>>;

// ---------------------------------------------------------------------------------------------
// Declarations and the table.

// The rules one declaration must satisfy on its own: digest text form, a media type, a valid
// process id, the rules of the structural-source-proof and evaluator-state roles, and execute
// permission only for the roles that may carry it. Kind Artifact; Security for the last rule.
void validate_payload_declaration(const Payload& payload);

// Every payload of the manifest checked and keyed by its declared path. Refuses paths that are
// not normalized confined relative paths, the path "artifact.json", and paths equal after ASCII
// case folding (Security).
DeclaredPayloadTable build_declared_payload_table(const ArtifactManifest& manifest);

// Checks that every path the manifest refers to is a declared payload of the right role and
// process, that every structural-source-proof payload belongs to a declared process, and that
// the API bundle path, when given, holds at least one payload.
void validate_payload_references(const ArtifactManifest& manifest, const DeclaredPayloadTable& table);

// The checks of `validate_payload_references` after the configuration paths: the references that
// the runtime and process records make (the evaluator manifest, each process's physics, the API
// bundle) and the owners of structural-source-proof payloads among `processes`.
void validate_record_payload_references(const ArtifactRuntime& runtime, std::span<const ArtifactProcess> processes,
                                        const DeclaredPayloadTable& table);

// Checks one referenced path: declared (Security), of `expected_role` (Security), and, when a
// process is expected and the payload names one, belonging to that process (Artifact).
void check_payload_reference(const DeclaredPayloadTable& table, std::string_view path, PayloadRole expected_role,
                             std::optional<std::string_view> expected_process);

// Checks a source recorded in a recurrence bootstrap image against its declaration: declared
// (Security), then of `expected_role`, "application/json", of `process_id`, not executable and
// with exactly `sha256_text` as its digest (Integrity).
void check_bootstrap_source_declaration(const DeclaredPayloadTable& table, std::string_view path,
                                        std::string_view sha256_text, PayloadRole expected_role,
                                        std::string_view process_id);

// ---------------------------------------------------------------------------------------------
// Evaluator payload paths.

// Returns `path` unless it is empty, holds a backslash, begins with "/", begins with a "."
// segment or holds a ".." segment: Security "{label} {quoted path} is not a confined relative
// path". Doubled slashes, inner "." segments and a trailing "/" pass; such a path is then simply
// not found in the table. Nothing is resolved against the file system.
std::string_view require_confined_relative_path(std::string_view path, std::string_view label);

// `require_confined_relative_path` with the label "evaluator payload path".
std::string_view check_confined_relative_path(std::string_view path);

// The part of `resolved` below `root`, compared by components, as text (separators inside it
// kept as written). Security "evaluator payload path escapes the artifact root" when `resolved`
// does not begin with every component of `root`; "evaluator payload path is not valid UTF-8"
// when the rest is not UTF-8.
std::string artifact_relative_payload_path(const std::filesystem::path& root, const std::filesystem::path& resolved);

// ---------------------------------------------------------------------------------------------
// Verified opening and reading. `root` is the verified artifact root: the canonical artifact
// directory.

// Opens the payload's file read-only, positioned at its start: a file inside `root`, reached
// through no symbolic link, regular, of exactly `size_bytes` bytes, executable exactly when
// declared so, and not replaced while being opened. The caller owns the descriptor. The content
// is not read: callers read through `VerifiedPayloadStream` or `read_verified_payload`, which
// check the declared digest.
UniqueFd open_verified_payload(const std::filesystem::path& root, const Payload& payload);

// A payload read piece by piece from its verified file, hashed as it is read. `finish` reads
// whatever is left and checks the count and the digest against the declaration; bytes read
// before `finish` has passed are unverified and must not be acted on.
class VerifiedPayloadStream {
 public:
  // Checks the declaration, then opens the file with `open_verified_payload`.
  VerifiedPayloadStream(const std::filesystem::path& root, const Payload& payload);

  // Reads up to `out.size()` bytes into `out`; 0 at the end of the file.
  // Artifact "could not read payload {}: {}".
  std::size_t read(std::span<std::uint8_t> out);

  // Reads to the end of the file and closes it, then fails with Integrity
  // "payload {} changed while being read: expected {} bytes, read {}" when the count read is
  // not `size_bytes`, or "payload {} digest mismatch: declared {}, read {}" when the bytes' SHA-256
  // is not the declared `sha256`.
  void finish();

 private:
  Payload payload_;
  UniqueFd file_;
  Sha256 sha_;
  std::uint64_t count_ = 0;
};

// The whole payload: exactly `size_bytes` bytes whose SHA-256 is the declared `sha256`. The file
// is closed before the call returns. Besides the failures of the declaration check, the opening
// and `VerifiedPayloadStream`: Artifact "could not allocate {} bytes for payload {}: {}".
std::vector<std::uint8_t> read_verified_payload(const std::filesystem::path& root, const Payload& payload);

// ---------------------------------------------------------------------------------------------
// The opened artifact and the roots evaluators read their payloads through.

class KolvexContainer;
class NativeLibraryCache;  // artifact/evaluator_payloads.hpp

// An opened and validated artifact with the handles it shares, by reference count, with every
// evaluator payload root derived from it; they live as long as the longest holder.
struct VerifiedArtifact {
  std::filesystem::path root;  // the canonical artifact root directory
  std::shared_ptr<const DeclaredPayloadTable> payload_table;
  std::filesystem::path manifest_path = {};  // "artifact.json" under the root
  ArtifactManifest manifest = {};
  // The artifact's own native library cache; `make_verified_artifact` creates it empty.
  std::shared_ptr<NativeLibraryCache> library_cache = {};
  // The opened evaluator payload container, or null when the manifest names none.
  std::shared_ptr<const KolvexContainer> payload_container = {};
};

// An opened artifact at the canonical `root`, with a new, empty native library cache.
VerifiedArtifact make_verified_artifact(std::filesystem::path root, ArtifactManifest manifest,
                                        std::shared_ptr<const DeclaredPayloadTable> payload_table,
                                        std::shared_ptr<const KolvexContainer> payload_container);

// The view through which evaluators resolve and read payloads: its own copies of the artifact
// root and of a payload root inside it, and references to the artifact's shared handles.
struct EvaluatorPayloadRoot {
  std::filesystem::path artifact_root;
  std::filesystem::path payload_root;
  // Null for a root that resolves its payloads as plain files (build time only).
  std::shared_ptr<const DeclaredPayloadTable> payload_table;
  std::shared_ptr<NativeLibraryCache> library_cache = {};
  // Null when the artifact has no evaluator payload container.
  std::shared_ptr<const KolvexContainer> payload_container = {};
};

// The evaluator payload root of `artifact` at `payload_root`, which must lie inside the
// artifact root, compared by components without touching the file system, and hold no ".."
// component below it: Security "evaluator payload root escapes the artifact root".
EvaluatorPayloadRoot resolve_evaluator_payload_root(const VerifiedArtifact& artifact,
                                                    const std::filesystem::path& payload_root);

#ifdef TRINDLE_TEST_HOOKS
namespace payload_testing {
// Test seam: when set, `open_verified_payload` calls it with the open file after the size and
// mode checks and before the path is inspected again, so a test can swap or resize the file in
// that window. Tests only.
using OpenHook = void (*)(int fd);
void set_open_hook(OpenHook hook) noexcept;
}  // namespace payload_testing
#endif

}  // namespace trindle
