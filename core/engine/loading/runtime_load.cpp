/*
 * Turns an artifact path and an optional request into an assembled runtime, or throws at the first
 * step that fails. Opening yields the artifact and the selection, the execution manifest is read
 * next, and its kind decides which loader takes it over. On-the-fly manifests go to their loader
 * before any physics is read here; the other kinds need a physics record that matches the selected
 * process before their loader runs. Manifest, physics and selection are moved along rather than
 * copied, so the order of the last steps matters.
 */
#include "engine/loading/runtime_load.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "artifact/open_manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/alias_remap.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/execution_manifest_loading.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/generic_runtime_validation.hpp"
#include "json/record.hpp"
#include "metadata/runtime_physics.hpp"

namespace trindle {
namespace {

// The colour accuracy of a validated artifact process ("lc", "nlc" or "full").
ColorAccuracy color_accuracy_of(std::string_view text) {
  // The null pointer only carries the enum type to the lookup. The index found is cast straight to
  // the enum, so the order of its JSON names has to follow the enumerator values.
  const int index = json_enum_spec(static_cast<const ColorAccuracy*>(nullptr)).find(text);
  TRINDLE_INVARIANT(index >= 0, "colour accuracy of a validated artifact process");
  return static_cast<ColorAccuracy>(index);
}

// Gives an execution without separate lane state: the second member stays null, and the caller
// requires only the first one to be set.
LoadedLane load_compiled_lane(const VerifiedArtifact& artifact, LoadedExecutionManifest& loaded, const ProcessPhysics& physics,
                              CompiledKindLoader* loader) {
  reject_native_reduction_groups(physics.extensions);
  EvaluatorPayloadRoot payload_root = resolve_evaluator_payload_root(artifact, loaded.manifest_directory);
  std::shared_ptr<const ResolvedPhysicsMetadata> resolved = build_resolved_physics_metadata(physics);
  // Leaves a null pointer in the variant, but `loaded.kind` stays readable, and the caller still
  // needs it for the assembly.
  std::unique_ptr<ExecutionManifest> manifest = std::move(std::get<std::unique_ptr<ExecutionManifest>>(loaded.manifest));
  return {validate_generic_runtime(std::move(manifest), std::move(payload_root), std::move(resolved), loader), nullptr};
}

// The kind and the variant alternative must agree, since `std::get` throws on a mismatch. Whatever
// the kind, the manifest is moved out of `loaded`, so this can run once per loaded manifest.
LoadedLane load_lane_state(const VerifiedArtifact& artifact, LoadedExecutionManifest& loaded, ProcessPhysics& physics,
                           const KindLoaders& loaders) {
  switch (loaded.kind) {
    case ExecutionKind::Recurrence: {
      auto manifest = std::move(std::get<std::unique_ptr<RecurrenceKindManifest>>(loaded.manifest));
      TRINDLE_INVARIANT(loaders.recurrence != nullptr, "recurrence manifest without its loader");
      return loaders.recurrence->load(artifact, loaded.manifest_directory, std::move(manifest), physics);
    }
    case ExecutionKind::Eager: {
      auto manifest = std::move(std::get<std::unique_ptr<EagerKindManifest>>(loaded.manifest));
      TRINDLE_INVARIANT(loaders.eager != nullptr, "eager manifest without its loader");
      return loaders.eager->load(artifact, loaded.manifest_directory, std::move(manifest), physics);
    }
    // A null loader is allowed through here: `validate_generic_runtime` answers it with a refusal,
    // where the two kinds above treat it as a broken invariant.
    case ExecutionKind::Compiled:
      return load_compiled_lane(artifact, loaded, physics, loaders.compiled);
    // Ends in the invariant failure below, because the load body returns for this kind before it
    // asks for a lane.
    case ExecutionKind::OnTheFly:
      break;
  }
  fail_invariant("lane state of an on-the-fly process");
}

}  // namespace

ProcessIdentity process_identity_of(const ProcessSelection& selection) {
  const ArtifactProcess& process = selection.process;
  ProcessIdentity identity{process.id, process.expression, color_accuracy_of(process.color_accuracy),
                           process.external_pdgs, std::nullopt};
  // An alias gets its permutation even when that leaves every particle in place, so an empty value
  // means a direct selection and not merely an unchanged order.
  if (selection.alias || selection.permutation_match) identity.alias_permutation = selection.external_permutation;
  return identity;
}

void check_runtime_physics_matches_process(const ProcessPhysics& physics, const ProcessIdentity& identity,
                                           std::string_view payload_path) {
  // The sizes are compared here so that the loop can index both lists: when they differ, `same` is
  // already false and the loop body never runs.
  bool same = physics.process_id == identity.process_id && physics.process == identity.process &&
              physics.color_accuracy == identity.color_accuracy &&
              physics.external_particles.size() == identity.external_pdgs.size();
  for (std::size_t i = 0; same && i < identity.external_pdgs.size(); ++i) {
    // Position counts: codes [1, -1, 23] against [-1, 1, 23] already fail at the first entry,
    // although both hold the same particles.
    same = physics.external_particles[i].pdg == identity.external_pdgs[i];
  }
  if (!same) {
    fail(ErrorKind::Integrity, "runtime physics payload {} does not match process {}", trindle::quoted(payload_path),
         trindle::quoted(identity.process_id));
  }
}

PhysicsSourceServices bind_physics_source_services(const VerifiedArtifact& artifact, ProcessSelection selection) {
  TRINDLE_INVARIANT(artifact.payload_table != nullptr, "verified artifact without its payload table");
  PhysicsSourceServices services;
  // The closure copies the root and the shared pointer to the table, so it can be called after
  // `artifact` itself is gone.
  services.read_payload = [root = artifact.root, table = artifact.payload_table](std::string_view path) {
    return read_verified_payload(root, find_declared_payload(*table, path));
  };
  services.check_matches_process = check_runtime_physics_matches_process;
  // The identity argument goes unused because the selection already holds what the remap needs.
  // The captured selection is constant inside the closure, so one call cannot alter it for the
  // next.
  services.remap_for_alias = [selection = std::move(selection)](ProcessPhysics physics, const ProcessIdentity&) {
    return remap_process_physics_metadata(std::move(physics), selection);
  };
  return services;
}

std::unique_ptr<CompiledExecution> validate_generic_runtime(std::unique_ptr<ExecutionManifest> manifest,
                                                            EvaluatorPayloadRoot payload_root,
                                                            std::shared_ptr<const ResolvedPhysicsMetadata> physics,
                                                            CompiledKindLoader* loader) {
  TRINDLE_INVARIANT(manifest != nullptr, "compiled execution manifest");
  // Comes before the loader test, so a malformed manifest reports its schema error even in a build
  // that cannot execute the kind.
  validate_generic_runtime_schema(*manifest);
  if (loader == nullptr) refuse_unbuilt_kind(ExecutionKind::Compiled);
  return loader->load(std::move(manifest), std::move(payload_root), std::move(physics));
}

SelectedArtifact open_selected_artifact(const std::filesystem::path& artifact_path,
                                        std::optional<std::string_view> request) {
  OpenedArtifactManifest opened = open_artifact_manifest(artifact_path);
  validate_artifact_manifest(opened.manifest);

  // Capabilities of the requested process, before any payload is touched. Selection is a pure
  // function of the manifest and the request, so this selection is the load's selection.
  ProcessSelection selection = select_artifact_process(opened.manifest, request);
  check_required_runtime_capabilities(selection.process.required_runtime_capabilities);

  // Shared because the artifact and the physics services bound to it later both hold on to the
  // table.
  auto table = std::make_shared<const DeclaredPayloadTable>(build_declared_payload_table(opened.manifest));
  validate_payload_references(opened.manifest, *table);
  // Has to run while `opened` still owns its root and manifest; the next statement moves both
  // away.
  std::shared_ptr<const KolvexContainer> container =
      parse_evaluator_payload_container(opened.artifact_root, opened.manifest, *table);
  VerifiedArtifact artifact =
      make_verified_artifact(std::move(opened.artifact_root), std::move(opened.manifest), std::move(table), std::move(container));
  artifact.manifest_path = std::move(opened.manifest_path);
  return {std::move(artifact), std::move(selection)};
}

DeclaredPayloadTable check_bootstrap_artifact_records(const ArtifactManifest& manifest) {
  // `front()` below relies on this. With a single process there is nothing to select, so no
  // request is needed.
  TRINDLE_INVARIANT(manifest.processes.size() == 1, "the one process of a bootstrap image's records");
  validate_artifact_records(manifest.producer, manifest.runtime, manifest.processes, manifest.payloads);
  check_required_runtime_capabilities(manifest.processes.front().required_runtime_capabilities);
  DeclaredPayloadTable table = build_declared_payload_table(manifest);
  validate_record_payload_references(manifest.runtime, manifest.processes, table);
  return table;
}

std::unique_ptr<NativeRuntime> load_native_runtime(const std::filesystem::path& artifact,
                                                   std::optional<std::string_view> request, const KindLoaders& loaders) {
  // A null result means that the fast path does not apply, and the general body then starts afresh
  // from the path. An exception from the attempt is not caught, so it ends the load instead of
  // falling back.
  if (loaders.recurrence != nullptr) {
    if (std::unique_ptr<NativeRuntime> bootstrapped = loaders.recurrence->try_bootstrap(artifact, request)) {
      return bootstrapped;
    }
  }
  return load_runtime_from_artifact(artifact, request, loaders);
}

std::unique_ptr<NativeRuntime> load_runtime_from_artifact(const std::filesystem::path& artifact_path,
                                                          std::optional<std::string_view> request,
                                                          const KindLoaders& loaders) {
  auto [artifact, selection] = open_selected_artifact(artifact_path, request);
  std::string artifact_id = artifact.manifest.artifact_id;

  LoadedExecutionManifest loaded = load_execution_manifest(artifact, selection, loaders);
  if (loaded.kind == ExecutionKind::OnTheFly) {
    auto manifest = std::move(std::get<std::unique_ptr<OnTheFlyKindManifest>>(loaded.manifest));
    TRINDLE_INVARIANT(loaders.on_the_fly != nullptr, "on-the-fly manifest without its loader");
    return loaders.on_the_fly->load(artifact, std::move(selection), std::move(manifest), loaded.manifest_directory);
  }

  // Refers into `selection`, so it must not be used once the selection has moved into the
  // assembly.
  const ArtifactProcess& process = selection.process;
  const std::vector<std::uint8_t> physics_bytes = read_declared_payload(artifact, process.physics_path);
  ProcessPhysics physics = parse_runtime_physics(physics_bytes, process.physics_path);
  ProcessIdentity representative = process_identity_of(selection);
  // The record describes the representative process in its own particle order, so the identity it
  // is checked against carries no permutation.
  representative.alias_permutation.reset();
  check_runtime_physics_matches_process(physics, representative, process.physics_path);

  LoadedLane lane = load_lane_state(artifact, loaded, physics, loaders);
  TRINDLE_INVARIANT(lane.execution != nullptr, "root execution of a loaded process");
  NativeRuntimeAssembly assembly;
  // Must stay ahead of the next line, which moves the object that `process` refers to.
  assembly.representative_process_id = process.id;
  assembly.process = std::move(selection);
  assembly.physics = std::move(physics);
  assembly.execution = std::move(lane.execution);
  assembly.kind = loaded.kind;
  assembly.lane = std::move(lane.lane);
  assembly.artifact_id = std::move(artifact_id);
  assembly.loader_text = artifact.root.string();
  assembly.compiled_routes = loaders.compiled_routes;
  return assemble_native_runtime(std::move(assembly));
}

}  // namespace trindle
