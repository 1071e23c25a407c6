/*
 * Turns an artifact's evaluator manifest into the parsed execution manifest of one process. The
 * kind in its header picks the route: a direct manifest stands for the artifact's single process,
 * while an execution set points to one manifest per process. Either way a parsed manifest must
 * match its outer process in identity and capabilities, meet the portable target's limits and own
 * its payloads before it is returned. load_execution_manifest loads every entry of a set and keeps
 * the selected one; load_process_execution_manifest loads just the selected entry and also returns
 * its path and bytes.
 */
#include "engine/loading/execution_manifest_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artifact/payloads.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/manifest_parsing.hpp"
#include "engine/loading/payload_ownership.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/execution_manifest.hpp"
#include "json/json_error.hpp"

namespace trindle {
namespace {

constexpr std::string_view kPortableTarget = "portable-64le";
constexpr std::string_view kPortableRefusal =
    "portable-64le compiled artifacts require only canonical O1/O2 OstRel evaluators; O0, O3, C++, ASM, and legacy "
    "JIT evaluators remain target-specific";

// The levels are the O1 and O2 of the refusal text; 0 and 3 are both turned away.
bool is_portable_level(std::uint8_t level) noexcept { return level == 1 || level == 2; }

// The running total is both an operand and the place of the result, so callers just keep adding to
// it. An overflow is an error because a wrapped total could read as zero, which
// check_portable_compiled_manifest treats as having no evaluators.
void add_leaf_count(std::uint64_t& total, std::uint64_t count) {
  if (!checked_add(total, count, total)) throw TrindleError::integrity("portable evaluator leaf count overflows");
}

// Counts the leaves and refuses the first one that is not portable. An OstRel application is one
// leaf, and a chunked evaluator is the sum of its chunks, taken recursively: two applications
// beside a chunked evaluator of three give 5. A chunked evaluator without chunks gives 0. Any
// other variant is refused outright.
std::uint64_t count_portable_evaluator_leaves(const EvaluatorManifest& evaluator) {
  const EvaluatorManifestVariants& variants = evaluator.variants();
  if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    // An application may carry a second one for planes with its own level, and both must be
    // portable. The pair still counts as one leaf.
    const bool portable = is_portable_level(ostrel->optimization_level) &&
                          (!ostrel->plane_application || is_portable_level(ostrel->plane_application->optimization_level));
    if (!portable) throw TrindleError::compatibility(std::string(kPortableRefusal));
    return 1;
  }
  if (const auto* chunked = std::get_if<EvaluatorManifest::Chunked>(&variants)) {
    std::uint64_t total = 0;
    for (const EvaluatorManifest& chunk : chunked->chunks) add_leaf_count(total, count_portable_evaluator_leaves(chunk));
    return total;
  }
  throw TrindleError::compatibility(std::string(kPortableRefusal));
}

// Visits the evaluators of a manifest and of the executions nested in it. The refusals thrown on
// the way are the main check; the sum serves to tell a manifest with evaluators from one without.
std::uint64_t check_portable_evaluators(const ExecutionManifest& manifest) {
  std::uint64_t total = 0;
  if (const auto& parameters = manifest.compiled.model_parameter_evaluator) {
    add_leaf_count(total, count_portable_evaluator_leaves(parameters->evaluator));
  }
  if (const auto& stages = manifest.compiled.stage_evaluators) {
    // Shared by the ordinary stages and the amplitude stage, which is stored apart from them.
    // Plane arena leaves have their levels checked but add nothing to the count, so an arena alone
    // does not make a manifest count as having evaluators.
    auto count_stage = [&](const GenericSerializedStageEvaluatorManifest& stage) {
      add_leaf_count(total, count_portable_evaluator_leaves(stage.evaluator));
      if (stage.compiled_plane_arena) {
        for (const CompiledPlaneLeafManifest& leaf : stage.compiled_plane_arena->leaves) {
          if (!is_portable_level(leaf.optimization_level)) throw TrindleError::compatibility(std::string(kPortableRefusal));
        }
      }
    };
    for (const GenericSerializedStageEvaluatorManifest& stage : stages->stages) count_stage(stage);
    count_stage(stages->amplitude_stage);
  }
  // The helicity sum and the selectors each hold a whole execution manifest, so the function calls
  // itself on them. One unportable evaluator at any depth refuses the outer manifest.
  if (manifest.helicity_sum_execution) add_leaf_count(total, check_portable_evaluators(*manifest.helicity_sum_execution));
  for (const HelicitySelectorExecutionManifest& selector : manifest.helicity_selector_executions) {
    TRINDLE_INVARIANT(selector.execution != nullptr, "helicity-selector execution");
    add_leaf_count(total, check_portable_evaluators(*selector.execution));
  }
  for (const ColorSelectorExecutionManifest& selector : manifest.color_selector_executions) {
    TRINDLE_INVARIANT(selector.execution != nullptr, "color-selector execution");
    add_leaf_count(total, check_portable_evaluators(*selector.execution));
  }
  return total;
}

// Gives a pointer into the manifest's own list, or null when no process has the id; it is valid
// while that list is unchanged.
const ArtifactProcess* find_process(const ArtifactManifest& manifest, std::string_view id) {
  const auto it = std::find_if(manifest.processes.begin(), manifest.processes.end(),
                               [&](const ArtifactProcess& process) { return process.id == id; });
  return it == manifest.processes.end() ? nullptr : &*it;
}

void check_manifest_identity(const ParsedExecutionManifest& manifest, const ArtifactProcess& process,
                             std::string_view manifest_path) {
  const ExecutionManifestIdentity identity = execution_manifest_identity(manifest);
  // The PDG codes are compared in order and in number: the four-iterator form of std::equal gives
  // false for lists of different length, so {1, -1} does not match {1, -1, 21}.
  const bool same = identity.key == process.id && identity.process == process.expression &&
                    identity.color_accuracy == process.color_accuracy &&
                    std::equal(identity.external_pdg_order.begin(), identity.external_pdg_order.end(),
                               process.external_pdgs.begin(), process.external_pdgs.end());
  if (!same) {
    fail(ErrorKind::Integrity, "execution manifest {} does not match outer process {}", trindle::quoted(manifest_path),
         trindle::quoted(process.id));
  }
}

// The directory of a manifest whose verified open just succeeded.
std::filesystem::path containing_directory(const VerifiedArtifact& artifact, std::string_view logical_path) {
  const std::filesystem::path resolved = resolve_declared_payload_path(artifact, logical_path);
  // A bare file name has no parent, and a root directory is its own parent. Neither gives a
  // directory for the payloads to lie under.
  if (!resolved.has_parent_path() || resolved.parent_path() == resolved) {
    throw TrindleError::artifact("evaluator manifest has no containing directory");
  }
  return resolved.parent_path();
}

// What the direct route proves of the parsed execution manifest at logical `path` of the
// artifact's one `process` before its kind loads it, in this order: its identity is the process's,
// its runtime capabilities are, as sets, the outer runtime's and the process's, a portable
// target's compiled evaluators, and the payloads it names are declared and owned under its
// directory. Gives that directory, absolute.
std::filesystem::path check_direct_execution_manifest(const VerifiedArtifact& artifact, const ArtifactProcess& process,
                                                      std::string_view path, const ParsedExecutionManifest& manifest) {
  const ArtifactManifest& outer = artifact.manifest;
  check_manifest_identity(manifest, process, path);
  // With a single process there is no union to form: the outer runtime's list and the process's
  // list are both held against the manifest's own. The span views the manifest, which must stay in
  // place while it is used.
  const std::span<const std::string> declared = execution_manifest_identity(manifest).required_runtime_capabilities;
  unique_runtime_capabilities(outer.runtime.required_runtime_capabilities, declared,
                              "outer runtime and direct execution manifest");
  unique_runtime_capabilities(process.required_runtime_capabilities, declared,
                              "outer process and direct execution manifest");
  check_portable_compiled_manifest(outer.producer.target.triple, manifest);
  std::filesystem::path directory = containing_directory(artifact, path);
  check_process_payload_ownership(artifact, directory, manifest);
  return directory;
}

void check_direct_manifest_kind(std::string_view kind) {
  // The callers branch off the execution-set kind before this, so its absence from the list does
  // not refuse sets.
  const bool direct = kind == kCompiledManifestKind || kind == kEagerManifestKind || kind == kRecurrenceManifestKind ||
                      kind == kOnTheFlyManifestKind;
  if (!direct) fail(ErrorKind::Compatibility, "unsupported internal evaluator manifest kind {}", trindle::quoted(kind));
}

LoadedExecutionManifest load_direct_manifest(const VerifiedArtifact& artifact, const ExecutionManifestHeader& header,
                                             std::span<const std::uint8_t> bytes, const KindLoaders& loaders) {
  const ArtifactManifest& outer = artifact.manifest;
  // A direct manifest carries one identity, so it can answer for exactly one process; an artifact
  // with none is refused here as well.
  if (outer.processes.size() != 1) {
    throw TrindleError::integrity("a direct execution manifest cannot represent multiple outer processes");
  }
  const ArtifactProcess& process = outer.processes.front();
  const std::string& path = outer.runtime.evaluator_manifest_path;
  ParsedExecutionManifest manifest = parse_execution_manifest(header, bytes, path, process, loaders);
  std::filesystem::path directory = check_direct_execution_manifest(artifact, process, path, manifest);
  // Read before the manifest is moved into the result, since the kind comes from the manifest
  // itself.
  const ExecutionKind kind = execution_kind_of(manifest);
  return {kind, std::move(manifest), std::move(directory)};
}

// The set's own checks and the first pass over its entries, which looks them up without reading
// them; then their capabilities against the set's and the set's against the outer runtime's.
ExecutionSetManifest check_execution_set(const VerifiedArtifact& artifact, std::span<const std::uint8_t> bytes) {
  const ArtifactManifest& outer = artifact.manifest;
  const std::string& set_path = outer.runtime.evaluator_manifest_path;
  ExecutionSetManifest set;
  // A JSON failure is reported again as a Serialization error that names the manifest path, which
  // the reader's own message is not given here.
  try {
    set = ExecutionSetManifest::deserialize(as_text(bytes));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse evaluator process-set manifest {}: {}", trindle::quoted(set_path),
         error.message());
  }
  // Schema version, kind and an empty list share one refusal. The later passes can then count on
  // at least one entry.
  if (set.schema_version != kEvaluatorSchemaVersion || set.kind != kExecutionSetManifestKind || set.processes.empty()) {
    throw TrindleError::compatibility("invalid schema-v3 execution-set manifest; regenerate the artifact");
  }
  // The ids are views into set.processes, which does not change during the loop. The folded paths
  // are owned strings because each path is a local of one iteration.
  std::set<std::string_view> process_ids;
  std::set<std::string> folded_paths;
  CapabilitySet capability_union;
  for (const ExecutionSetEntry& entry : set.processes) {
    if (!process_ids.insert(entry.process_id).second) {
      fail(ErrorKind::Integrity, "execution-set manifest contains duplicate process id {}", trindle::quoted(entry.process_id));
    }
    const std::string path = resolve_execution_set_entry_path(set_path, entry.manifest_path);
    // Paths are compared with ASCII case folded, so "p/M.json" and "p/m.json" count as reuse: on a
    // file system that ignores case they would be the same file. The lookup below still uses the
    // exact spelling.
    if (!folded_paths.insert(ascii_lowercase(path)).second) {
      fail(ErrorKind::Integrity, "execution-set manifest reuses manifest path {}", trindle::quoted(path));
    }
    // An undeclared path already fails inside the lookup; this test adds that the declared payload
    // has the right role. No file is read in this pass.
    if (find_declared_payload(artifact, path).role != PayloadRole::EvaluatorManifest) {
      fail(ErrorKind::Security, "internal evaluator path {} is not an evaluator-manifest payload", trindle::quoted(path));
    }
    const CapabilitySet entry_capabilities(entry.required_runtime_capabilities.begin(),
                                           entry.required_runtime_capabilities.end());
    // A set drops repeats, so a smaller size reveals them: {a, b, a} has three names but two
    // elements. It has to be tested per entry, because the union below would hide the repeat.
    if (entry_capabilities.size() != entry.required_runtime_capabilities.size()) {
      fail(ErrorKind::Integrity, "execution-set entry {} contains duplicate runtime capabilities", trindle::quoted(entry.process_id));
    }
    capability_union.insert(entry_capabilities.begin(), entry_capabilities.end());
  }
  // Entries {a, b} and {b, c} give the union {a, b, c}, which is held against the list the set
  // declares. The outer runtime is then compared with that declared list, which ties it to the
  // entries.
  match_runtime_capabilities(set.required_runtime_capabilities, capability_union, "execution-set manifest");
  unique_runtime_capabilities(outer.runtime.required_runtime_capabilities, set.required_runtime_capabilities,
                              "outer runtime and execution-set manifest");
  return set;
}

[[noreturn]] void refuse_execution_set_processes() {
  throw TrindleError::integrity("execution-set process ids do not exactly match the outer schema-v3 manifest");
}

// The second pass over the entry of `process`: its execution manifest read, parsed and proved to
// be that process's.
ProcessExecutionManifest load_execution_set_entry(const VerifiedArtifact& artifact, const ExecutionSetEntry& entry,
                                                  const ArtifactProcess& process, const KindLoaders& loaders) {
  const ArtifactManifest& outer = artifact.manifest;
  ProcessExecutionManifest loaded;
  // Entry paths are relative to the directory of the set manifest, so they are joined again here
  // just as in the first pass.
  loaded.path = resolve_execution_set_entry_path(outer.runtime.evaluator_manifest_path, entry.manifest_path);
  loaded.bytes = read_declared_payload(artifact, loaded.path);
  ParsedExecutionManifest manifest = parse_execution_manifest(loaded.bytes, loaded.path, process, loaders);
  // Compared pairwise along a chain: process with entry here, entry with parsed manifest below.
  // Together the two steps tie the process to the manifest, and the label of each error tells
  // which link broke.
  unique_runtime_capabilities(process.required_runtime_capabilities, entry.required_runtime_capabilities,
                              fmt::format("outer process {} and execution-set entry", trindle::quoted(process.id)));
  check_manifest_identity(manifest, process, loaded.path);
  unique_runtime_capabilities(entry.required_runtime_capabilities,
                              execution_manifest_identity(manifest).required_runtime_capabilities,
                              fmt::format("execution-set entry {}", trindle::quoted(process.id)));
  check_portable_compiled_manifest(outer.producer.target.triple, manifest);
  // The directory is that of the entry's own manifest, not of the set, so ownership is judged
  // against the place where this process's files lie.
  std::filesystem::path directory = containing_directory(artifact, loaded.path);
  check_process_payload_ownership(artifact, directory, manifest);
  const ExecutionKind kind = execution_kind_of(manifest);
  loaded.loaded = LoadedExecutionManifest{kind, std::move(manifest), std::move(directory)};
  return loaded;
}

LoadedExecutionManifest load_execution_set(const VerifiedArtifact& artifact, std::span<const std::uint8_t> bytes,
                                           const ProcessSelection& selection, const KindLoaders& loaders) {
  const ArtifactManifest& outer = artifact.manifest;
  const ExecutionSetManifest set = check_execution_set(artifact, bytes);
  std::set<std::string_view> process_ids;
  for (const ExecutionSetEntry& entry : set.processes) process_ids.insert(entry.process_id);
  // The ids in the set are already known to be distinct. The size test catches an extra entry, {a,
  // b, c} against outer {a, b}, and the search catches an exchanged one, {a, c} against {a, b}.
  const bool same_processes =
      process_ids.size() == outer.processes.size() &&
      std::all_of(outer.processes.begin(), outer.processes.end(),
                  [&](const ArtifactProcess& process) { return process_ids.contains(process.id); });
  if (!same_processes) refuse_execution_set_processes();

  // Second pass: every entry read, parsed and checked; the selected one kept.
  std::optional<LoadedExecutionManifest> kept;
  for (const ExecutionSetEntry& entry : set.processes) {
    const ArtifactProcess* process = find_process(outer, entry.process_id);
    TRINDLE_INVARIANT(process != nullptr, "execution-set entry of an artifact process");
    // Entries that were not selected go through the same checks, so a broken manifest of another
    // process fails this load too. Their results are dropped at the end of each turn.
    ProcessExecutionManifest loaded = load_execution_set_entry(artifact, entry, *process, loaders);
    // Ids are unique within the set, so this happens at most once.
    if (entry.process_id == selection.process.id) kept.emplace(std::move(loaded.loaded));
  }
  if (!kept) {
    fail(ErrorKind::Integrity, "execution set does not contain selected outer process {}", trindle::quoted(selection.process.id));
  }
  return std::move(*kept);
}

}  // namespace

std::string resolve_execution_set_entry_path(std::string_view evaluator_manifest_path, std::string_view entry_path) {
  // "eval/set.json" with entry "p1/m.json" gives "eval/p1/m.json". A manifest path without a slash
  // has an empty parent, and the entry path is then returned without a leading slash.
  const std::size_t slash = evaluator_manifest_path.rfind('/');
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : evaluator_manifest_path.substr(0, slash);
  // Checked before joining, while the entry path still stands alone: the check is on what the
  // entry itself says, not on the joined result.
  require_confined_relative_path(entry_path, "evaluator process path");
  std::string joined(parent);
  if (!joined.empty()) joined.push_back('/');
  joined.append(entry_path);
  return joined;
}

void check_portable_compiled_manifest(std::string_view target, const ParsedExecutionManifest& manifest) {
  // The kind is tested before std::get below, which would throw for a manifest holding another
  // alternative. Other targets and kinds pass without a look at their evaluators.
  if (target != kPortableTarget || execution_kind_of(manifest) != ExecutionKind::Compiled) return;
  const ExecutionManifest& compiled = *std::get<std::unique_ptr<ExecutionManifest>>(manifest);
  // The walk comes first in the condition, so an unportable evaluator is refused even when the
  // runtime is marked unavailable. Finding no evaluators at all is refused only for a manifest
  // that claims an available runtime.
  if (check_portable_evaluators(compiled) == 0 && compiled.compiled.runtime_available) {
    throw TrindleError::compatibility(std::string(kPortableRefusal));
  }
}

std::vector<std::uint8_t> read_evaluator_manifest(const VerifiedArtifact& artifact) {
  const std::string& path = artifact.manifest.runtime.evaluator_manifest_path;
  // The role is tested before the read, so a payload declared for another use is never parsed as a
  // manifest.
  if (find_declared_payload(artifact, path).role != PayloadRole::EvaluatorManifest) {
    fail(ErrorKind::Security, "runtime evaluator path {} is not an evaluator-manifest payload", trindle::quoted(path));
  }
  return read_declared_payload(artifact, path);
}

LoadedExecutionManifest load_execution_manifest(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                                const KindLoaders& loaders) {
  // The temporary byte vector lives until the whole call has returned, so the span taken from it
  // stays valid throughout the load.
  return load_execution_manifest(artifact, selection, loaders, read_evaluator_manifest(artifact));
}

LoadedExecutionManifest load_execution_manifest(const VerifiedArtifact& artifact, const ProcessSelection& selection,
                                                const KindLoaders& loaders, std::span<const std::uint8_t> bytes) {
  const std::string& path = artifact.manifest.runtime.evaluator_manifest_path;
  return with_execution_manifest_header(bytes, path, [&](const ExecutionManifestHeader& header) {
    // The version comes before the kind, so a manifest of another schema is reported as such and
    // not as an unknown kind.
    check_evaluator_schema_version(header.schema_version);
    if (header.kind == kExecutionSetManifestKind) return load_execution_set(artifact, bytes, selection, loaders);
    check_direct_manifest_kind(header.kind);
    return load_direct_manifest(artifact, header, bytes, loaders);
  });
}

ProcessExecutionManifest load_process_execution_manifest(const VerifiedArtifact& artifact,
                                                         const ProcessSelection& selection, const KindLoaders& loaders,
                                                         std::vector<std::uint8_t> bytes) {
  const std::string& path = artifact.manifest.runtime.evaluator_manifest_path;
  // Records which route was taken, because the two leave the bytes in different states: a set
  // entry brings its own, a direct manifest leaves them empty for the caller's buffer to be moved
  // in.
  bool direct = false;
  ProcessExecutionManifest loaded =
      with_execution_manifest_header(bytes, path, [&](const ExecutionManifestHeader& header) {
        check_evaluator_schema_version(header.schema_version);
        if (header.kind == kExecutionSetManifestKind) {
          const ExecutionSetManifest set = check_execution_set(artifact, bytes);
          // The first match is enough, as check_execution_set has refused duplicate ids. It has
          // also looked up the path of every entry, though only this one's manifest is read.
          const auto entry = std::find_if(set.processes.begin(), set.processes.end(), [&](const ExecutionSetEntry& e) {
            return e.process_id == selection.process.id;
          });
          // The process is one of the artifact's: a set without it does not list the artifact's processes.
          if (entry == set.processes.end()) refuse_execution_set_processes();
          return load_execution_set_entry(artifact, *entry, selection.process, loaders);
        }
        check_direct_manifest_kind(header.kind);
        direct = true;
        return ProcessExecutionManifest{path, {}, load_direct_manifest(artifact, header, bytes, loaders)};
      });
  // Moved only after the callback is done, since it parses from this same buffer. On the set route
  // the buffer holds the set manifest, not the process's, and is simply discarded.
  if (direct) loaded.bytes = std::move(bytes);
  return loaded;
}

}  // namespace trindle
