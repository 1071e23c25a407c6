// Opening an artifact for the build-time readers of a process's exact sections: the artifact
// manifest opened and checked as a load checks it, the process selected by its own id, its
// execution manifest loaded and its physics proved to describe it; then the refusal of execution
// kinds that the reader does not serve.
#pragma once

#include <filesystem>
#include <string_view>

#include "artifact/payloads.hpp"
#include "artifact/process_selection.hpp"
#include "engine/loading/execution_manifest_loading.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "records/execution_manifest.hpp"
#include "records/process_physics.hpp"

namespace trindle {

// The three exact-section readers.
enum class ExactSectionReader : std::uint8_t { EagerExactSections, EagerReductionGroups, RecurrenceExactSections };

// Everything the opening produced, owned by the caller.
struct ExactSectionArtifact {
  VerifiedArtifact artifact;
  ProcessSelection selection;
  LoadedExecutionManifest execution;
  ProcessPhysics physics;
};

// The opening, stopping at the first failure: the artifact manifest (`open_artifact_manifest`:
// symlink-free paths, resolution, the schema gate, the identity contract, the explicit keys, the
// strict typed read), `validate_artifact_manifest`, the selection of `process_id` and its runtime
// capabilities, the declared-payload table, the payload references and the evaluator payload
// container; then the selection must be the process itself (InvalidArgument with the reader's
// representative text for an alias id or a permuted expression); then its execution manifest
// (`load_execution_manifest`, which refuses a kind without a loader in `loaders`), an on-the-fly
// process refused there by `check_exact_section_kind`; then its physics payload, read, parsed and
// checked against the process (`check_runtime_physics_matches_process`). The caller checks the
// other kinds.
ExactSectionArtifact open_exact_section_artifact(const std::filesystem::path& artifact_root, std::string_view process_id,
                                                 ExactSectionReader reader,
                                                 const KindLoaders& loaders = built_kind_loaders());

// The InvalidArgument text of a non-representative selection for `reader`.
std::string_view exact_section_representative_text(ExactSectionReader reader) noexcept;

// The execution kind `reader` serves: "eager" for the two eager readers, "recurrence" for the
// other.
ExecutionKind exact_section_kind(ExactSectionReader reader) noexcept;

// Compatibility with the reader's text for a process of a kind it does not serve; passes the kind
// it serves.
void check_exact_section_kind(ExactSectionReader reader, ExecutionKind kind);

}  // namespace trindle
