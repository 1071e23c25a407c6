// The load entry and the general load body: from an artifact path and an optional process request
// to the assembled runtime object of the selected process.
//
// A load is one ordered pass on the calling thread: each step adds to the state or fails, the
// first failure is thrown and everything built so far is released. Every file but
// "artifact.json" is reached through the declared-payload operations.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/loading/kind_loaders.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {

// The bootstrap fast path of the recurrence kind when it applies, else the general body.
std::unique_ptr<NativeRuntime> load_native_runtime(const std::filesystem::path& artifact,
                                                   std::optional<std::string_view> request,
                                                   const KindLoaders& loaders = built_kind_loaders());

// An opened artifact and the process a request selects in it.
struct SelectedArtifact {
  VerifiedArtifact artifact;
  ProcessSelection selection;
};

// Opens and checks "artifact.json" (`open_artifact_manifest`: symlink-free paths, the schema gate,
// the strict typed read from its bytes), validates it, selects the requested process and checks its
// runtime capabilities before any payload is touched, then builds the declared-payload table,
// checks the payload references and opens the evaluator payload container.
SelectedArtifact open_selected_artifact(const std::filesystem::path& artifact, std::optional<std::string_view> request);

// What `open_selected_artifact` checks of "artifact.json", made of the records a recurrence
// bootstrap image carries: `manifest` is the one-process manifest of those records
// (`build_bootstrap_artifact_manifest`). In that load's order and with its messages: the records'
// validation (`validate_artifact_records`), the process's runtime capabilities, the declared-payload
// table, which it gives, and the references the records make (`validate_record_payload_references`).
// The fields no image carries are not looked at.
DeclaredPayloadTable check_bootstrap_artifact_records(const ArtifactManifest& manifest);

// The general body: opens and checks "artifact.json" (symlink-free paths, the schema gate, the
// strict typed read from its bytes), validates it, checks the requested process's runtime
// capabilities before any payload is touched, builds the declared-payload table, the verified
// artifact and the evaluator payload container, selects the process, loads its execution manifest
// and, for the compiled, eager and recurrence kinds, reads its physics, proves that it describes
// the process, builds the kind's execution and lane and assembles the runtime
// (`assemble_native_runtime`, with the artifact root as loader text and no model-parameter file).
// On-the-fly processes are loaded and assembled by their kind.
std::unique_ptr<NativeRuntime> load_runtime_from_artifact(const std::filesystem::path& artifact,
                                                          std::optional<std::string_view> request,
                                                          const KindLoaders& loaders = built_kind_loaders());

// Validates the whole generic runtime schema of a compiled manifest, nested executions included,
// then hands it to the compiled kind's loader with the evaluator payload root and the resolved
// physics (`load_compiled_runtime`); a build without that loader refuses the process. The manifest
// is released on every failure.
std::unique_ptr<CompiledExecution> validate_generic_runtime(std::unique_ptr<ExecutionManifest> manifest,
                                                            EvaluatorPayloadRoot payload_root,
                                                            std::shared_ptr<const ResolvedPhysicsMetadata> physics,
                                                            CompiledKindLoader* loader);

// The identity a physics record of the selection's representative process must carry, with the
// selection's permutation when the selection is an alias or a permuted expression.
ProcessIdentity process_identity_of(const ProcessSelection& selection);

// Integrity "runtime physics payload {path} does not match process {id}" unless the record's
// process id, expression, colour accuracy and external PDG codes (in order) are the identity's.
void check_runtime_physics_matches_process(const ProcessPhysics& physics, const ProcessIdentity& identity,
                                           std::string_view payload_path);

// The services through which a process physics cell of `selection` resolves: declared payloads
// read verified from `artifact`, the match check above, and the alias remap onto `selection`.
// They keep what they need of the artifact alive.
PhysicsSourceServices bind_physics_source_services(const VerifiedArtifact& artifact, ProcessSelection selection);

}  // namespace trindle
