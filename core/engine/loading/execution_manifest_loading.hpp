// Execution-manifest loading: the artifact's runtime record names one evaluator manifest, either
// the execution manifest of its single process (direct) or an execution-set manifest naming one
// execution manifest per process. Loading finds, reads and checks it, parses the selected
// process's execution manifest by kind and proves that it belongs to that process: identity,
// runtime capabilities, target-compatible evaluators and payloads owned under its directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

struct LoadedExecutionManifest {
  ExecutionKind kind = ExecutionKind::Compiled;
  ParsedExecutionManifest manifest;
  // The absolute directory that holds the process's execution manifest, under the artifact root:
  // the root under which its evaluator payloads resolve.
  std::filesystem::path manifest_directory;
};

// Reads files only through the declared-payload operations. Every entry of an execution set is
// read, parsed and checked, whether or not it is the selected process; only the selected one is
// kept.
LoadedExecutionManifest load_execution_manifest(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                                const KindLoaders& loaders);

// Its two steps: the evaluator manifest the runtime record names, which must be an
// evaluator-manifest payload (Security "runtime evaluator path {} is not an evaluator-manifest
// payload"), read verified; and the load of those bytes.
std::vector<std::uint8_t> read_evaluator_manifest(const VerifiedArtifact& artifact);
LoadedExecutionManifest load_execution_manifest(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                                const KindLoaders& loaders, std::span<const std::uint8_t> bytes);

// The execution manifest of one process as the route of the runtime record's evaluator manifest
// reaches it: its logical path, its bytes as read, and its load.
struct ProcessExecutionManifest {
  std::string path;
  std::vector<std::uint8_t> bytes;
  LoadedExecutionManifest loaded;
};

// What that load proves of the evaluator manifest `bytes` for the process of `selection`, where
// `artifact` holds the records of that one process (the build of a bootstrap image, whose context
// carries no other): a direct manifest loaded as above; of an execution set, its own checks and
// the first pass over every entry, then the second pass over the process's entry. A set without
// that entry is refused as one whose processes are not the artifact's (Integrity "execution-set
// process ids do not exactly match the outer schema-v3 manifest"); the other entries' match with
// the artifact's processes and their second pass need those processes' records.
ProcessExecutionManifest load_process_execution_manifest(const VerifiedArtifact& artifact,
                                                         const ProcessSelection& selection, const KindLoaders& loaders,
                                                         std::vector<std::uint8_t> bytes);

// The logical path of an execution-set entry's manifest: its confined `entry_path` ("evaluator
// process path") joined to the directory of the evaluator manifest's logical path.
std::string resolve_execution_set_entry_path(std::string_view evaluator_manifest_path, std::string_view entry_path);

// On the target "portable-64le" a compiled manifest may hold only canonical O1/O2 OstRel
// evaluators, and at least one when its compiled route declares itself runtime-available
// (Compatibility); other targets and kinds pass.
void check_portable_compiled_manifest(std::string_view target, const ParsedExecutionManifest& manifest);

}  // namespace trindle
