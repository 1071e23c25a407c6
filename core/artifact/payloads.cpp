/*
 * Decides which files an artifact may use and reads them only as they were declared. The
 * manifest's payload list becomes a table keyed by path, and the reference checks then require
 * that paths named elsewhere in the manifest lead to entries with the right role. Opening a
 * payload compares the file's size, mode and identity with its declaration, but the digest is
 * known only after the content has been read to its end. Bytes taken from a stream therefore count
 * as verified only once its `finish` has returned.
 */
#include "artifact/payloads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "artifact/artifact_path.hpp"
#include "artifact/evaluator_payloads.hpp"
#include "artifact/text_rules.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestName = "artifact.json";
constexpr std::string_view kJsonMediaType = "application/json";

#ifdef TRINDLE_TEST_HOOKS
std::atomic<payload_testing::OpenHook> g_open_hook{nullptr};
#endif

}  // namespace

// ---------------------------------------------------------------------------------------------
// Declarations and the table.

void validate_payload_declaration(const Payload& payload) {
  // The texts of the messages are made only for a failure.
  if (!sha256_from_lower_hex(payload.sha256)) {
    check_digest_text(payload.sha256, fmt::format("payload {} sha256", payload.path));
  }
  const auto path = [&payload] { return trindle::quoted(payload.path); };
  if (payload.media_type.empty()) fail(ErrorKind::Artifact, "payload {} has an empty media type", path());
  // Checked before the id is built into the required path below.
  if (payload.process_id) validate_artifact_identifier(*payload.process_id, "payload process id");

  switch (payload.role) {
    case PayloadRole::StructuralSourceProof: {
      if (!payload.process_id) {
        fail(ErrorKind::Artifact, "structural-source-proof payload {} is missing required process id", path());
      }
      // One process has exactly one place for its proof: the id "p1" allows only
      // "processes/p1/structural-source-proof.json".
      const std::string required = fmt::format("processes/{}/structural-source-proof.json", *payload.process_id);
      if (payload.path != required) {
        fail(ErrorKind::Artifact, "structural-source-proof payload {} must use exact path {}", path(),
             trindle::quoted(required));
      }
      if (payload.media_type != kJsonMediaType) {
        fail(ErrorKind::Artifact, "structural-source-proof payload {} must use media type application/json", path());
      }
      if (payload.target) {
        fail(ErrorKind::Artifact, "structural-source-proof payload {} may not declare target metadata", path());
      }
      break;
    }
    case PayloadRole::EvaluatorState:
      if (!payload.target) {
        fail(ErrorKind::Artifact, "evaluator-state payload {} is missing required target metadata", path());
      }
      break;
    // The remaining roles have no rules of their own beyond the general ones before and after this
    // switch.
    default:
      break;
  }

  // Only the declared flag is judged here, by role; whether the file's mode agrees with it is
  // tested when the payload is opened.
  const bool may_be_executable = payload.role == PayloadRole::EvaluatorState ||
                                 payload.role == PayloadRole::ApiSource || payload.role == PayloadRole::ApiBuildFile;
  if (payload.executable && !may_be_executable) {
    fail(ErrorKind::Security, "payload {} has role {}, which may not be executable", path(),
         payload_role_name(payload.role));
  }
}

DeclaredPayloadTable build_declared_payload_table(const ArtifactManifest& manifest) {
  DeclaredPayloadTable table;
  // Holds lower-cased copies only to find collisions, while the table keeps the declared spelling.
  // "Data/A.json" and "data/a.json" both fold to "data/a.json", so the second is refused; a file
  // system that ignores case would hold them as one file.
  std::set<std::string> folded_paths;
  for (const Payload& payload : manifest.payloads) {
    validate_payload_declaration(payload);
    validate_normalized_relative_path(payload.path, "payload path");
    if (payload.path == kManifestName) {
      fail(ErrorKind::Security, "{} is reserved for the artifact manifest", trindle::quoted(kManifestName));
    }
    if (!folded_paths.insert(ascii_lowercase(payload.path)).second) {
      fail(ErrorKind::Security, "duplicate or case-colliding payload path {}", trindle::quoted(payload.path));
    }
    // An equal path has already been refused by the folded set, so this insertion does not meet an
    // existing key.
    table.emplace(payload.path, payload);
  }
  return table;
}

void check_payload_reference(const DeclaredPayloadTable& table, std::string_view path, PayloadRole expected_role,
                             std::optional<std::string_view> expected_process) {
  const auto found = table.find(path);
  if (found == table.end()) {
    fail(ErrorKind::Security, "referenced artifact path {} is not a declared payload", trindle::quoted(path));
  }
  const Payload& payload = found->second;
  if (payload.role != expected_role) {
    fail(ErrorKind::Security, "referenced payload {} has role {}, expected {}", trindle::quoted(path),
         payload_role_name(payload.role), payload_role_name(expected_role));
  }
  // Processes are compared only when both sides name one, so a payload declared without a process
  // may be referenced from any of them.
  if (expected_process && payload.process_id && *payload.process_id != *expected_process) {
    fail(ErrorKind::Artifact, "payload {} belongs to process {}, expected {}", trindle::quoted(path),
         trindle::quoted(*payload.process_id), trindle::quoted(*expected_process));
  }
}

void validate_payload_references(const ArtifactManifest& manifest, const DeclaredPayloadTable& table) {
  check_payload_reference(table, manifest.configuration.requested_path, PayloadRole::ConfigurationRequested,
                          std::nullopt);
  check_payload_reference(table, manifest.configuration.effective_path, PayloadRole::ConfigurationEffective,
                          std::nullopt);
  // The configuration paths stay in this function because the shared checks take only the runtime
  // record and the processes.
  validate_record_payload_references(manifest.runtime, manifest.processes, table);
}

void validate_record_payload_references(const ArtifactRuntime& runtime, std::span<const ArtifactProcess> processes,
                                        const DeclaredPayloadTable& table) {
  check_payload_reference(table, runtime.evaluator_manifest_path, PayloadRole::EvaluatorManifest, std::nullopt);
  for (const ArtifactProcess& process : processes) {
    check_payload_reference(table, process.physics_path, PayloadRole::RuntimePhysics, process.id);
  }

  // The views point into `processes`, which outlives the set.
  std::set<std::string_view> process_ids;
  for (const ArtifactProcess& process : processes) process_ids.insert(process.id);
  // Goes the opposite way from the checks above, from payload to process: no reference tested here
  // names a proof, so one left for an unknown process would otherwise go unnoticed.
  for (const auto& [path, payload] : table) {
    if (payload.role == PayloadRole::StructuralSourceProof && payload.process_id &&
        !process_ids.contains(*payload.process_id)) {
      fail(ErrorKind::Artifact, "structural-source-proof payload {} belongs to unknown process {}", trindle::quoted(path),
           trindle::quoted(*payload.process_id));
    }
  }

  if (const auto& bundle = runtime.api_bundle_path) {
    std::string prefix = *bundle;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // The slash makes the match end at a whole directory name: the bundle "api" becomes "api/" and
    // is not satisfied by "api-x/a".
    prefix.push_back('/');
    // Paths that share a prefix lie together in the ordered table, and the first of them is the
    // first key not less than the prefix. One lookup therefore settles whether there is such a
    // path: among "api-x/a" and "api/b" the search for "api/" lands on "api/b".
    const auto first = table.lower_bound(prefix);
    if (first == table.end() || !first->first.starts_with(prefix)) {
      fail(ErrorKind::Artifact, "API bundle path {} contains no declared payload", trindle::quoted(*bundle));
    }
  }
}

void check_bootstrap_source_declaration(const DeclaredPayloadTable& table, std::string_view path,
                                        std::string_view sha256_text, PayloadRole expected_role,
                                        std::string_view process_id) {
  const auto found = table.find(path);
  if (found == table.end()) {
    fail(ErrorKind::Security, "recurrence bootstrap source {} is not a declared payload", trindle::quoted(path));
  }
  const Payload& payload = found->second;
  // An unset process id does not equal any id, so here the payload must name the process, unlike
  // in `check_payload_reference`. The digests are compared as text, with no decoding.
  const bool agrees = payload.role == expected_role && payload.media_type == kJsonMediaType &&
                      payload.process_id == process_id && !payload.executable && payload.sha256 == sha256_text;
  if (!agrees) {
    fail(ErrorKind::Integrity, "recurrence bootstrap source {} disagrees with its payload declaration", trindle::quoted(path));
  }
}

// ---------------------------------------------------------------------------------------------
// Evaluator payload paths.

std::string_view require_confined_relative_path(std::string_view path, std::string_view label) {
  bool ok = !path.empty() && path.find('\\') == std::string_view::npos && path.front() != '/';
  if (ok) {
    // Each whole component is compared, so "a..b" is allowed, while "a/../b" is refused although
    // it would not lead outside. The file system is not consulted.
    for (const std::string_view component : path_components(path)) {
      if (component == "." || component == "..") ok = false;
    }
  }
  if (!ok) fail(ErrorKind::Security, "{} {} is not a confined relative path", label, trindle::quoted(path));
  // Returns the very view it was given, which stays valid only as long as the caller's text.
  return path;
}

std::string_view check_confined_relative_path(std::string_view path) {
  return require_confined_relative_path(path, "evaluator payload path");
}

std::string artifact_relative_payload_path(const fs::path& root, const fs::path& resolved) {
  const std::optional<std::string_view> rest = path_text_below(root.native(), resolved.native());
  if (!rest) fail(ErrorKind::Security, "evaluator payload path escapes the artifact root");
  // POSIX file names are plain bytes, so a path that came from the file system need not be UTF-8.
  if (!is_valid_utf8(*rest)) fail(ErrorKind::Security, "evaluator payload path is not valid UTF-8");
  return std::string(*rest);
}

// ---------------------------------------------------------------------------------------------
// Verified opening and reading.

UniqueFd open_verified_payload(const fs::path& root, const Payload& payload) {
  const std::string path = trindle::quoted(payload.path);
  const fs::path joined = root / payload.path;

  // Must come before `realpath`, which follows links silently and would hide them from this check.
  reject_symlinked_path(joined);

  if (joined.native().find('\0') != std::string::npos) {
    fail(ErrorKind::Security, "could not resolve payload {}: {}", path, "path contains a NUL byte");
  }
  // Given a null buffer, `realpath` allocates the result itself, hence the `free` once it has been
  // copied.
  char* resolved = ::realpath(joined.c_str(), nullptr);
  if (resolved == nullptr) {
    const int error = errno;
    fail(ErrorKind::Security, "could not resolve payload {}: {}", path, os_error_text(error));
  }
  const fs::path canonical(resolved);
  std::free(resolved);
  // Both sides are compared as text, so `root` must itself be canonical; another spelling of the
  // same directory would not match.
  if (!lies_within(root.native(), canonical.native())) fail(ErrorKind::Security, "payload {} escapes the artifact root", path);

  // Not waiting on a FIFO or a device lets the type check below refuse it.
  UniqueFd file = open_no_follow(joined);
  if (!file) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not open payload {}: {}", path, os_error_text(error));
  }

  struct stat opened {};
  // From here to the hook the checks use the descriptor, so renaming the path cannot change what
  // they see.
  if (::fstat(file.get(), &opened) != 0) {
    const int error = errno;
    fail(ErrorKind::Security, "could not inspect payload {}: {}", path, os_error_text(error));
  }
  if (!S_ISREG(opened.st_mode)) fail(ErrorKind::Security, "payload {} is not a regular file", path);
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  // Refuses a file of the wrong length before any content is read or memory is set aside for it.
  if (size != payload.size_bytes) {
    fail(ErrorKind::Integrity, "payload {} has size {}, expected {}", path, size, payload.size_bytes);
  }
  // One execute bit is enough: mode 0644 counts as not executable and 0744 as executable. The
  // comparison works both ways, so a payload declared executable is refused when its file has no
  // such bit.
  const bool executable = (opened.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (executable != payload.executable) {
    fail(ErrorKind::Security, "payload {} executable mode is {}, but the manifest declares {}", path, executable,
         payload.executable);
  }

#ifdef TRINDLE_TEST_HOOKS
  if (const auto hook = g_open_hook.load()) hook(file.get());
#endif

  // The name must still lead, through no link, to the file that was opened.
  reject_symlinked_path(joined);
  struct stat named {};
  // `lstat` reports on a link itself instead of its target, so a link put in place of the name
  // fails the regular-file test.
  if (::lstat(joined.c_str(), &named) != 0) {
    const int error = errno;
    fail(ErrorKind::Security, "could not re-inspect payload {}: {}", path, os_error_text(error));
  }
  if (!S_ISREG(named.st_mode)) fail(ErrorKind::Security, "payload {} is not a regular non-symlink file", path);
  // Same device and inode means the name still leads to the open file; a new file renamed over it
  // has another inode, even with the same size and mode.
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    fail(ErrorKind::Security, "payload {} was replaced while being opened", path);
  }
  return file;
}

VerifiedPayloadStream::VerifiedPayloadStream(const fs::path& root, const Payload& payload) : payload_(payload) {
  // Runs before the file system is touched, and ensures that the digest text later compared in
  // `finish` is well formed.
  validate_payload_declaration(payload_);
  file_ = open_verified_payload(root, payload_);
}

std::size_t VerifiedPayloadStream::read(std::span<std::uint8_t> out) {
  // `finish` gives up the descriptor, so a read after it is a caller's error and not an end of
  // file.
  TRINDLE_INVARIANT(file_.valid(), "verified payload read after finish");
  // This 0 looks the same as the one for end of file, so a loop that waits for 0 must pass a
  // buffer with room in it.
  if (out.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(file_.get(), out.data(), out.size());
    if (n >= 0) {
      const auto got = static_cast<std::size_t>(n);
      // Only the bytes actually received are hashed, and before the caller gets them, so changes
      // it makes to the buffer do not affect the digest.
      sha_.update(out.first(got));
      count_ += got;
      return got;
    }
    const int error = errno;
    // An interrupted call has delivered nothing and is simply repeated.
    if (error != EINTR) {
      fail(ErrorKind::Artifact, "could not read payload {}: {}", trindle::quoted(payload_.path), os_error_text(error));
    }
  }
}

void VerifiedPayloadStream::finish() {
  // A caller may stop early; the rest is read through `read` so that the digest and the count
  // still cover the whole file.
  std::array<std::uint8_t, 4096> rest;
  while (read(rest) > 0) {
  }
  file_.reset();
  const std::string path = trindle::quoted(payload_.path);
  // The size matched at opening, so a different count means the file changed since. Testing it
  // before the digest gives that case its own message.
  if (count_ != payload_.size_bytes) {
    fail(ErrorKind::Integrity, "payload {} changed while being read: expected {} bytes, read {}", path,
         payload_.size_bytes, count_);
  }
  const std::string digest = digest_to_text(sha_.finish());
  if (digest != payload_.sha256) {
    fail(ErrorKind::Integrity, "payload {} digest mismatch: declared {}, read {}", path, payload_.sha256, digest);
  }
}

std::vector<std::uint8_t> read_verified_payload(const fs::path& root, const Payload& payload) {
  // Opening compares the declared size with the real file, so a wrong size in the manifest fails
  // here and not in the allocation below.
  VerifiedPayloadStream stream(root, payload);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(payload.size_bytes);
  } catch (const std::bad_alloc&) {
    fail(ErrorKind::Artifact, "could not allocate {} bytes for payload {}: {}", payload.size_bytes,
         trindle::quoted(payload.path), "memory allocation failed");
  } catch (const std::length_error&) {
    fail(ErrorKind::Artifact, "could not allocate {} bytes for payload {}: {}", payload.size_bytes,
         trindle::quoted(payload.path), "memory allocation failed");
  }
  // A read may return less than was asked for: for 10 bytes arriving as 6 and then 4, `at` goes 0,
  // 6, 10. An empty payload skips the loop and is checked by `finish` alone.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t got = stream.read(std::span(bytes).subspan(at));
    // A 0 with room left means the file ended early. The zero-filled tail is not returned, because
    // `finish` then fails on the count.
    if (got == 0) break;
    at += got;
  }
  // A file that grew is read on to its end and counted; one that shrank is reported short.
  stream.finish();
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Evaluator payload roots.

EvaluatorPayloadRoot resolve_evaluator_payload_root(const VerifiedArtifact& artifact, const fs::path& payload_root) {
  const std::vector<std::string_view> components = path_components(payload_root.native());
  // Holds how many components lie below the root, or nothing when the path is not under it. With
  // the root "/a/r", the path "/a/r/x/../.." has three below, and the ".." among them causes the
  // refusal.
  const std::optional<std::size_t> below = components_below(path_components(artifact.root.native()), components);
  // Compared without the file system, a ".." below the root could lead back out of it.
  const bool inside = below.has_value() && std::find(components.end() - static_cast<std::ptrdiff_t>(*below),
                                                     components.end(), "..") == components.end();
  if (!inside) fail(ErrorKind::Security, "evaluator payload root escapes the artifact root");
  // The table, the library cache and the container are passed on from the artifact, so nothing is
  // opened or loaded again for this root.
  return EvaluatorPayloadRoot{artifact.root, payload_root, artifact.payload_table, artifact.library_cache,
                              artifact.payload_container};
}

VerifiedArtifact make_verified_artifact(fs::path root, ArtifactManifest manifest,
                                        std::shared_ptr<const DeclaredPayloadTable> payload_table,
                                        std::shared_ptr<const KolvexContainer> payload_container) {
  // Built before the return statement, which moves `root` away.
  fs::path manifest_path = root / kManifestName;
  // The initializers follow the order of the struct's fields. Each artifact made here starts with
  // a new library cache, while the container may be null.
  return VerifiedArtifact{std::move(root),          std::move(payload_table),
                          std::move(manifest_path), std::move(manifest),
                          std::make_shared<NativeLibraryCache>(), std::move(payload_container)};
}

#ifdef TRINDLE_TEST_HOOKS
namespace payload_testing {
void set_open_hook(OpenHook hook) noexcept { g_open_hook.store(hook); }
}  // namespace payload_testing
#endif

}  // namespace trindle
