// Execution manifests parsed by kind: the lenient first look at a manifest's header, the
// execution-set manifest, and the turning of a manifest's bytes into the typed manifest of its
// kind. Nothing here touches the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "records/execution_summary.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

struct ArtifactProcess;

inline constexpr std::uint32_t kEvaluatorSchemaVersion = 3;
inline constexpr std::string_view kCompiledManifestKind = "velmorra-runtime-execution";
inline constexpr std::string_view kEagerManifestKind = "velmorra-runtime-eager-execution";
inline constexpr std::string_view kRecurrenceManifestKind = "velmorra-runtime-recurrence-execution";
inline constexpr std::string_view kOnTheFlyManifestKind = "velmorra-runtime-on-the-fly-execution";
inline constexpr std::string_view kExecutionSetManifestKind = "velmorra-runtime-execution-set";

// The first look at any execution manifest: both fields take their defaults (0, "") when absent,
// every other key is passed over, a key given twice is refused. Family `kHeaderRecords`.
struct ExecutionManifestHeader {
  std::uint32_t schema_version = 0;
  std::string kind;

  // Reads the header of a whole document (only whitespace may follow it). Throws JsonReadError.
  static ExecutionManifestHeader deserialize(std::string_view bytes);
};
const RecordSpec& json_record_spec(const ExecutionManifestHeader*);

// The manifest of a process-set artifact that names one execution manifest per process. Read
// strictly; `required_runtime_capabilities` is empty when left out. Values are judged by
// execution-manifest loading.
struct ExecutionSetManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::vector<ExecutionSetEntry> processes;

  // Reads a whole document. Throws JsonReadError.
  static ExecutionSetManifest deserialize(std::string_view bytes);
};
const RecordSpec& json_record_spec(const ExecutionSetManifest*);

// The header of a manifest's bytes: Serialization "could not parse evaluator manifest {path}:
// {reader message}" when they are not one JSON value.
ExecutionManifestHeader read_execution_manifest_header(std::span<const std::uint8_t> bytes,
                                                       std::string_view manifest_path);

// The header of a document in object form whose first two members are `schema_version` and
// `kind` (in either order), read without looking further; none for any other document. Reading
// a compiled or execution-set manifest strictly and whole proves that the full header read would
// have passed with the same values, so such a route may start from this header, provided that on
// any failure it first gives the full header read the chance to fail
// (`with_execution_manifest_header`).
std::optional<ExecutionManifestHeader> peek_execution_manifest_header(std::span<const std::uint8_t> bytes);

// Runs `route` with the manifest's header: the peeked one for the compiled and execution-set
// kinds (the full header read then runs only when the route fails, so that its error comes
// first as if it had run before), else the header read whole first.
template <typename Route>
decltype(auto) with_execution_manifest_header(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                              Route&& route);

// The schema gate of evaluator manifests: 3 passes; 1 and 2 are refused as unsafe to migrate,
// anything else as unsupported (Compatibility).
void check_evaluator_schema_version(std::uint32_t version);

// The manifest of `outer` parsed by the kind its header names. Compiled manifests are
// schema-gated and read strictly here; eager and recurrence manifests go to their kinds' readers;
// on-the-fly manifests are read by the on-the-fly reader and checked here against the outer
// process, their capabilities, kernel-pack paths and runtime options. A kind without a loader in
// `loaders` is refused (`refuse_unbuilt_kind`). `manifest_path` names the manifest in messages.
ParsedExecutionManifest parse_execution_manifest(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                 const ArtifactProcess& outer, const KindLoaders& loaders);

// The same with the header already read from `bytes`.
ParsedExecutionManifest parse_execution_manifest(const ExecutionManifestHeader& header,
                                                 std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                 const ArtifactProcess& outer, const KindLoaders& loaders);

// The error of a failed strict read of a compiled manifest: Compatibility for manifests written
// before typed source or amplitude-contraction metadata (told apart by the reader's missing-field
// text), Serialization "could not parse schema-v3 evaluator manifest {}: {}" otherwise.
TrindleError explain_execution_manifest_error(std::string_view manifest_path, const TrindleError& error);

// ---------------------------------------------------------------------------------------------

template <typename Route>
decltype(auto) with_execution_manifest_header(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                              Route&& route) {
  const std::optional<ExecutionManifestHeader> peeked = peek_execution_manifest_header(bytes);
  if (peeked && (peeked->kind == kCompiledManifestKind || peeked->kind == kExecutionSetManifestKind)) {
    try {
      return route(*peeked);
    } catch (const TrindleError&) {
      read_execution_manifest_header(bytes, manifest_path);
      throw;
    }
  }
  return route(read_execution_manifest_header(bytes, manifest_path));
}

}  // namespace trindle
