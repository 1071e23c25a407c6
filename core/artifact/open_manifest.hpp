// Opening an artifact: from the path a caller names to the canonical artifact root, the canonical
// manifest path and the typed, strictly read "artifact.json".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "artifact/manifest.hpp"
#include "json/json_value.hpp"

namespace trindle {

inline constexpr std::string_view kArtifactManifestFileName = "artifact.json";

struct OpenedArtifactManifest {
  std::filesystem::path artifact_root;  // canonical artifact directory
  std::filesystem::path manifest_path;  // canonical path of "artifact.json" inside it
  ArtifactManifest manifest;
};

// The whole opening: symlink-free path checks, resolution, the schema gate, the identity
// contract, the explicit-key walk and the strict typed read, stopping at the first failure.
OpenedArtifactManifest open_artifact_manifest(const std::filesystem::path& path);

// The artifact root and the manifest path for a path naming the artifact directory or its
// "artifact.json". The root is the canonical path of the directory the path leads to through real
// directories only (`walk_to_directory`; a link met is the symlink refusal), and the manifest path
// is the root joined with "artifact.json".
std::pair<std::filesystem::path, std::filesystem::path> resolve_artifact_manifest_path(
    const std::filesystem::path& path);

// The generic value of the whole document (keys once, last wins).
JsonValue parse_manifest_json(std::string_view bytes);

// The schema gate: the top-level "schema_version" must be the unsigned integer 3.
void check_artifact_schema_version(const JsonValue& document);

// The runtime-payload identity contract, found in the document's "extensions" object.
void check_payload_identity_contract(const JsonValue& document);

// The identity contract in a map of extension name to value (the typed manifest's extensions).
void check_artifact_identity_extension(const std::map<std::string, JsonValue, std::less<>>& extensions);

// Keys that must be written (runtime.api_bundle_path) and keys that may be omitted but not
// written as null (payload and dependency entries).
void check_manifest_explicit_keys(const JsonValue& document);

// The checks of `check_manifest_explicit_keys` of the runtime record's value and the payload
// list's (either null when absent): what of them a recurrence bootstrap build context repeats.
void check_record_explicit_keys(const JsonValue* runtime, const JsonValue* payloads);

#ifdef TRINDLE_TEST_HOOKS
namespace artifact_manifest_testing {
// Test seam: when set, `open_artifact_manifest` calls it after the named checks of
// "artifact.json" and before opening it, so a test can swap the file in that window.
using OpenHook = void (*)();
void set_open_hook(OpenHook hook) noexcept;
// Test seam: when set, called as soon as the open of "artifact.json" returns, whether or not it
// opened it, and before what it returned is looked at, so a test can undo a swap made before it.
void set_opened_hook(OpenHook hook) noexcept;
// Test seams: when set, called just before the path of an artifact is resolved to its root and
// just after, so a test can swap a name on the path for a link in that window and back.
void set_resolve_hook(OpenHook hook) noexcept;
void set_resolved_hook(OpenHook hook) noexcept;
}  // namespace artifact_manifest_testing
#endif

}  // namespace trindle
