/*
 * Turns a caller's path into a canonical artifact root, a manifest path and a typed manifest.
 * Control runs from checks on the name, through the walk to the root, to a read through a
 * descriptor; the status taken by name is carried into that read so that the two can be compared.
 * The bytes are read once and parsed twice, first as a generic JSON value for the gates on schema,
 * identity and explicit keys, then by the strict typed reader. That order decides which error a
 * caller sees: a manifest of another schema is refused as incompatible before the typed read can
 * object to its shape.
 */
#include "artifact/open_manifest.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artifact/artifact_path.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kMissingIdentity =
    "artifact predates the required runtime-payload identity contract; regenerate it with the current VelMorra";
constexpr std::string_view kWrongIdentity =
    "artifact uses an unsupported artifact identity contract; regenerate it with the current VelMorra";

// A path object may hold a NUL, but `c_str()` ends at the first one for a system call, which would
// then act on a shorter name than the path really has.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// stat() following links; on failure the system error text, else nullopt.
std::optional<std::string> stat_follow(const std::filesystem::path& path, struct stat& info) {
  // Without this test "a\0b" would be answered with the status of "a".
  if (has_nul(path)) return std::string(kNulInPath);
  if (::stat(path.c_str(), &info) != 0) return os_error_text(errno);
  return std::nullopt;
}

#ifdef TRINDLE_TEST_HOOKS
std::atomic<artifact_manifest_testing::OpenHook> g_manifest_open_hook{nullptr};
std::atomic<artifact_manifest_testing::OpenHook> g_manifest_opened_hook{nullptr};
std::atomic<artifact_manifest_testing::OpenHook> g_resolve_hook{nullptr};
std::atomic<artifact_manifest_testing::OpenHook> g_resolved_hook{nullptr};
// The pointer is loaded once and kept, so the hook that was tested is the one called even if
// another thread clears it in between.
#define TRINDLE_MANIFEST_HOOK(hook) \
  if (const auto call = hook.load()) call()
#else
// Still a statement that wants its semicolon, and the argument is dropped unexpanded because the
// hook variables do not exist in this build.
#define TRINDLE_MANIFEST_HOOK(hook) static_cast<void>(0)
#endif

// The artifact root: the directory named by the first `length` bytes of `path`, walked to through
// real directories only, so that a directory on the path swapped for a link is never followed to
// another artifact; a link met is the named check's refusal.
WalkedDirectory walk_to_root(const std::filesystem::path& path, std::size_t length) {
  TRINDLE_MANIFEST_HOOK(g_resolve_hook);
  WalkedDirectory root = walk_to_directory(path, length);
  TRINDLE_MANIFEST_HOOK(g_resolved_hook);
  // Only ELOOP becomes a refusal here. Other errors stay in `root.error`, so a caller must test
  // that field before it uses `root.canonical`.
  if (root.error == ELOOP) fail_symlinked_path(path, root.reached);
  return root;
}

// Reads the manifest through a descriptor reached from "/" one directory descriptor at a time and
// through no link, so that what is read is what the walk passed whatever is renamed meanwhile. It
// must be the file that `checked` describes (the named checks' status of the path), and a regular
// file itself; a FIFO does not make the open wait.
std::string read_manifest_file(const std::filesystem::path& path, const struct stat& checked) {
  TRINDLE_MANIFEST_HOOK(g_manifest_open_hook);
  PathWalk opened = open_no_follow_walk(path);
  TRINDLE_MANIFEST_HOOK(g_manifest_opened_hook);
  if (!opened.file) {
    // A link met on the way: the same refusal as the named check.
    if (opened.error == ELOOP) fail_symlinked_path(path, opened.reached);
    fail(ErrorKind::Artifact, "could not read artifact manifest {}: {}", display_path(path),
         os_error_text(opened.error));
  }
  struct stat info {};
  // The status comes from the descriptor and not the name, so it describes the file that will be
  // read wherever the name leads by now.
  if (::fstat(opened.file.get(), &info) != 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int error = errno;
    fail(ErrorKind::Artifact, "could not inspect artifact manifest {}: {}", display_path(path), os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    fail(ErrorKind::Security, "artifact manifest {} is not a regular file", display_path(path));
  }
  // Device and inode together tell one file from another. If the name was checked as inode 41 and
  // the open reached inode 57 on the same device, the manifest is refused even when the contents
  // are equal.
  if (info.st_dev != checked.st_dev || info.st_ino != checked.st_ino) {
    fail(ErrorKind::Security, "artifact manifest {} was replaced while being opened", display_path(path));
  }
  std::string bytes;
  if (auto error = read_to_end(opened.file.get(), static_cast<std::uint64_t>(info.st_size), bytes)) {
    fail(ErrorKind::Artifact, "could not read artifact manifest {}: {}", display_path(path), *error);
  }
  return bytes;
}

}  // namespace

#ifdef TRINDLE_TEST_HOOKS
namespace artifact_manifest_testing {
void set_open_hook(OpenHook hook) noexcept { g_manifest_open_hook.store(hook); }
void set_opened_hook(OpenHook hook) noexcept { g_manifest_opened_hook.store(hook); }
void set_resolve_hook(OpenHook hook) noexcept { g_resolve_hook.store(hook); }
void set_resolved_hook(OpenHook hook) noexcept { g_resolved_hook.store(hook); }
}  // namespace artifact_manifest_testing
#endif

namespace {

// The identity contract checked on the value found under "artifact_identity" (or none).
void check_identity_value(const JsonValue* identity) {
  // No value, or one that is not an object, counts as an artifact without the contract; an object
  // with the wrong contents gets the other message below.
  if (identity == nullptr || !identity->is_object()) throw TrindleError::compatibility(std::string(kMissingIdentity));
  const JsonObject& members = identity->as_object();
  const JsonValue* kind = identity->find("kind");
  const JsonValue* version = identity->find("schema_version");
  // Exactly two members plus both lookups leaves no room for further keys: adding a "note" to a
  // correct object makes three members and is refused. Each type test stands before its accessor,
  // so the accessor is not reached for a value of another type.
  const bool ok = members.size() == 2 && kind != nullptr && kind->is_string() &&
                  kind->as_string() == "velmorra-runtime-payload-identity" && version != nullptr &&
                  version->is_unsigned() && version->as_unsigned() == 1;
  if (!ok) throw TrindleError::compatibility(std::string(kWrongIdentity));
}

// An absent key and a document that is not an object give the same null, so callers handle a
// top-level array like a missing key.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// Tells an absent key (null pointer) from a key written as null (a value that is null), and
// refuses only the second, for example as "payloads[2].target". A list or an element of the wrong
// shape is passed over without an error, since judging shapes is not the task here.
void check_no_explicit_null(const JsonValue* entries, std::string_view list, std::initializer_list<std::string_view> keys) {
  if (entries == nullptr || !entries->is_array()) return;
  const JsonArray& elements = entries->as_array();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].is_object()) continue;
    for (const std::string_view key : keys) {
      const JsonValue* value = elements[i].find(key);
      if (value != nullptr && value->is_null()) {
        fail(ErrorKind::Artifact, "{}[{}].{} may be omitted but may not be null", list, i, key);
      }
    }
  }
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> resolve_artifact_manifest_path(
    const std::filesystem::path& path) {
  // This status follows links and serves only to choose between the directory form and the file
  // form of the path; the walk below does not rely on it for the root.
  struct stat info {};
  if (auto error = stat_follow(path, info)) {
    fail(ErrorKind::Artifact, "could not inspect artifact path {}: {}", display_path(path), *error);
  }
  if (S_ISDIR(info.st_mode)) {
    // The whole length is given, so the last name of the path must be a real directory too.
    const WalkedDirectory root = walk_to_root(path, path.native().size());
    if (root.error != 0) {
      fail(ErrorKind::Artifact, "could not resolve artifact directory {}: {}", display_path(path),
           os_error_text(root.error));
    }
    std::filesystem::path manifest = root.canonical / kArtifactManifestFileName;
    struct stat manifest_info {};
    // Whatever the reason the lookup fails, the caller is told that the manifest is absent; the
    // system's error text is dropped.
    if (stat_follow(manifest, manifest_info)) {
      fail(ErrorKind::Artifact, "artifact directory does not contain {}", kArtifactManifestFileName);
    }
    return {root.canonical, std::move(manifest)};
  }
  if (S_ISREG(info.st_mode)) {
    // The returned path is rebuilt from the constant name, so a file of another name must be
    // refused here or a different file would be opened in its place.
    if (path.filename().native() != kArtifactManifestFileName) {
      fail(ErrorKind::Artifact, "artifact manifest must be named {}", kArtifactManifestFileName);
    }
    // The manifest's own name is looked at by the opening's checks; its directory is walked to.
    const std::vector<PathComponent> components = path_component_ranges(path.native());
    // The end of the last component but one cuts off the file name: "run/artifact.json" gives 3,
    // the bytes "run". A bare "artifact.json" has no component before it and gives 0.
    const std::size_t parent_length = components.size() > 1 ? components[components.size() - 2].end : 0;
    const WalkedDirectory root = walk_to_root(path, parent_length);
    if (root.error != 0) {
      fail(ErrorKind::Artifact, "could not resolve artifact manifest {}: {}", display_path(path),
           os_error_text(root.error));
    }
    std::filesystem::path manifest = root.canonical / kArtifactManifestFileName;
    if (!manifest.has_parent_path() || manifest == manifest.root_path()) {
      throw TrindleError::artifact("artifact manifest has no containing directory");
    }
    return {root.canonical, std::move(manifest)};
  }
  // Reached by what is left after the two branches, such as a FIFO, a socket or a device.
  fail(ErrorKind::Security, "artifact path {} is neither a regular file nor a directory", display_path(path));
}

JsonValue parse_manifest_json(std::string_view bytes) { return parse_json_document(bytes); }

void check_artifact_schema_version(const JsonValue& document) {
  const JsonValue* version = member(document, "schema_version");
  // A missing version and one that is not an unsigned integer both become 0, so a version written
  // as the string "3" is refused as schema 0.
  const std::uint64_t n = version != nullptr && version->is_unsigned() ? version->as_unsigned() : 0;
  if (n == 3) return;
  if (n == 1 || n == 2) {
    fail(ErrorKind::Compatibility,
         "process artifact schema v{} is unsupported and unsafe to migrate; regenerate it with `velmorra generate` "
         "to produce schema v3",
         n);
  }
  fail(ErrorKind::Compatibility, "unsupported process artifact schema {}; this runtime requires schema v{}", n, 3);
}

void check_payload_identity_contract(const JsonValue& document) {
  const JsonValue* extensions = member(document, "extensions");
  // Absent extensions get the same message as an absent identity, since either way no contract was
  // declared.
  if (extensions == nullptr || !extensions->is_object()) {
    throw TrindleError::compatibility(std::string(kMissingIdentity));
  }
  check_identity_value(extensions->find("artifact_identity"));
}

void check_artifact_identity_extension(const std::map<std::string, JsonValue, std::less<>>& extensions) {
  const auto it = extensions.find(std::string_view("artifact_identity"));
  // Null stands for an absent entry, which lets the typed map and the generic document share one
  // check and its messages.
  check_identity_value(it == extensions.end() ? nullptr : &it->second);
}

void check_manifest_explicit_keys(const JsonValue& document) {
  if (!document.is_object()) return;
  check_record_explicit_keys(document.find("runtime"), document.find("payloads"));
  check_no_explicit_null(document.find("dependencies"), "dependencies", {"content_sha256", "revision", "patch_sha256"});
}

void check_record_explicit_keys(const JsonValue* runtime, const JsonValue* payloads) {
  // Only absence is refused: a key written as null is found and passes, the opposite of the rule
  // for the payload keys below.
  if (runtime != nullptr && runtime->is_object() && runtime->find("api_bundle_path") == nullptr) {
    throw TrindleError::artifact("runtime.api_bundle_path is required and must be a relative path or null");
  }
  check_no_explicit_null(payloads, "payloads", {"target", "process_id"});
}

OpenedArtifactManifest open_artifact_manifest(const std::filesystem::path& path) {
  reject_symlinked_path(path);
  auto [root, manifest_path] = resolve_artifact_manifest_path(path);
  // The walk covered the directories only; the joined manifest name has not been tested for a link
  // until now.
  reject_symlinked_path(manifest_path);

  // This status is also what the opened descriptor is compared with later.
  struct stat info {};
  if (auto error = stat_follow(manifest_path, info)) {
    fail(ErrorKind::Artifact, "could not inspect artifact manifest {}: {}", display_path(manifest_path), *error);
  }
  if (!S_ISREG(info.st_mode)) {
    fail(ErrorKind::Security, "artifact manifest {} is not a regular file", display_path(manifest_path));
  }
  const std::string bytes = read_manifest_file(manifest_path, info);
  {
    // The enclosing block ends the generic value's life before the typed read builds its own, so
    // the two are not held in memory together.
    JsonValue document;
    try {
      document = parse_manifest_json(bytes);
    } catch (const TrindleError& error) {
      fail(ErrorKind::Serialization, "could not parse artifact manifest {} as JSON: {}", display_path(manifest_path),
           error.message());
    }
    check_artifact_schema_version(document);
    check_payload_identity_contract(document);
    check_manifest_explicit_keys(document);
  }
  // Both paths are moved from here on, so later messages must take the manifest path from
  // `opened`.
  OpenedArtifactManifest opened{std::move(root), std::move(manifest_path), {}};
  try {
    // Starts again from the raw bytes and not from the generic value, in which a repeated key has
    // already been reduced to its last value.
    opened.manifest = ArtifactManifest::from_json_bytes(bytes);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Serialization, "artifact manifest {} does not conform to schema v3: {}",
         display_path(opened.manifest_path), error.message());
  }
  return opened;
}

}  // namespace trindle
