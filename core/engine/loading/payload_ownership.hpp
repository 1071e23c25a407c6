// Execution-manifest payload ownership: before anything an execution manifest names is loaded,
// proof without opening a file that the process directory lies inside the artifact and that every
// file the manifest will make a loader read is declared with the role, and where required the
// owning process, that it must have. Every failure is Security.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

class KolvexContainer;
struct EvaluatorManifest;

// Checks the files `manifest` names for its kind, relative to `process_directory` (the absolute
// directory that holds the manifest, under the artifact root).
void check_process_payload_ownership(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                     const ParsedExecutionManifest& manifest);

// The compiled branch: the model-parameter evaluator, every stage evaluator, the amplitude-stage
// evaluator, then the nested executions by the same rule.
void check_compiled_evaluator_references(const VerifiedArtifact& artifact,
                                         const std::filesystem::path& process_directory,
                                         const ExecutionManifest& manifest);

// Every file an evaluator tree names, in the order of the tree, under `process_root` (the
// process directory relative to the artifact root; empty at the root itself).
void check_evaluator_manifest_references(const VerifiedArtifact& artifact, std::string_view process_root,
                                         const EvaluatorManifest& evaluator);

// One evaluator file reference: a confined path ("evaluator-state path") that, joined under
// `process_root`, is a declared evaluator-state payload or, when it is not declared at all, a
// member of the evaluator payload container. Returns the logical path.
std::string resolve_evaluator_state_path(const DeclaredPayloadTable& table, const KolvexContainer* container,
                                         std::string_view process_root, std::string_view path);

}  // namespace trindle
