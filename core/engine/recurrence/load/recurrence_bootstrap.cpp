/*
 * Loads a process from its bootstrap image in two stages: the first verifies the image and
 * rebuilds an artifact record from it, the second assembles a native runtime. An empty result from
 * the first stage means this route does not apply and becomes a null pointer for the caller, while
 * a thrown error means the artifact is refused. Trust rests on one comparison: the identity digest
 * of the image's inventory, completed with a record of the image itself, must equal the identity
 * read from the artifact manifest. The verified bundle is then passed by value, and its parts are
 * moved into the runtime.
 */
#include "engine/recurrence/load/recurrence_bootstrap.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "artifact/artifact_path.hpp"
#include "artifact/bootstrap_staging.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/text_rules.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "engine/recurrence/load/bootstrap_files.hpp"
#include "engine/recurrence/load/recipe_load.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"

namespace trindle {
namespace {

// Turns the validator's exception into false, so a malformed request makes the route decline
// instead of fail. It also keeps such text from being placed into the processes/<id>/ path.
// Exceptions of other types still pass through.
bool is_requestable_process_id(std::string_view id) {
  try {
    validate_artifact_identifier(id, "requested process id");
  } catch (const TrindleError&) {
    return false;
  }
  return true;
}

// The image's inventory, checked, with the own record in its place.
std::vector<Payload> complete_bootstrap_inventory(std::vector<Payload> inventory, Payload own) {
  // The check must come first: the search below finds the right place only in a sorted list, and
  // inserting a path already present would create a duplicate.
  check_bootstrap_inventory(inventory, own.path);
  // Finds the first path greater than the own one, or the end if there is none: b goes between a
  // and c, and d goes after both. The result stays strictly sorted.
  const auto at = std::find_if(inventory.begin(), inventory.end(), [&](const Payload& p) { return own.path < p.path; });
  inventory.insert(at, std::move(own));
  return inventory;
}

}  // namespace

// Equal neighbours fail the strict comparison, so duplicate paths are refused along with unsorted
// ones. An empty inventory passes.
void check_bootstrap_inventory(std::span<const Payload> inventory, std::string_view own_path) {
  for (std::size_t i = 0; i < inventory.size(); ++i) {
    if (i > 0 && !(inventory[i - 1].path < inventory[i].path)) {
      throw TrindleError::integrity("recurrence bootstrap payload inventory must be strictly path-sorted");
    }
    // An image cannot state the digest of its own bytes, so its record is computed from the bytes
    // read and added afterwards; an entry already under that path would conflict with it.
    if (inventory[i].path == own_path) {
      fail(ErrorKind::Integrity, "recurrence bootstrap inventory illegally contains its own record {}",
           trindle::quoted(own_path));
    }
  }
}

// Size and digest come from the bytes in memory, not from anything the image claims. The remaining
// fields must match the record the artifact identity was computed with, since this record joins
// the inventory that is digested.
Payload recurrence_bootstrap_own_record(std::string_view process_id, std::span<const std::uint8_t> bytes,
                                        const Target& target) {
  Payload own;
  own.path = fmt::format("processes/{}/{}", process_id, kRecurrenceBootstrapFileName);
  own.role = PayloadRole::EvaluatorState;
  own.media_type = "application/octet-stream";
  own.size_bytes = bytes.size();
  own.sha256 = digest_to_text(sha256(bytes));
  own.executable = false;
  own.target = target;
  own.process_id = std::string(process_id);
  return own;
}

std::optional<VerifiedRecurrenceBootstrap> try_recurrence_bootstrap(const std::filesystem::path& artifact_path,
                                                                    std::optional<std::string_view> request,
                                                                    const RecurrenceBootstrapDecoder& decoder) {
  if (request && !is_requestable_process_id(*request)) return std::nullopt;
  // Links are refused on the path as given, before it is resolved, and again on the manifest path
  // that resolution yields.
  reject_symlinked_path(artifact_path);
  auto [root, manifest_path] = resolve_artifact_manifest_path(artifact_path);
  reject_symlinked_path(manifest_path);

  std::string process_id;
  // Remembered because a process found by discovery follows stricter rules below than one named by
  // the caller.
  const bool discovered = !request.has_value();
  if (request) {
    process_id = *request;
  } else {
    std::optional<std::string> found = discover_default_recurrence_bootstrap(root);
    if (!found) return std::nullopt;
    process_id = std::move(*found);
  }

  std::string logical_path = fmt::format("processes/{}/{}", process_id, kRecurrenceBootstrapFileName);
  std::optional<std::vector<std::uint8_t>> bytes = read_recurrence_bootstrap(root, root / logical_path);
  if (!bytes) {
    // A requested process without an image is an ordinary case and is declined. A discovered one
    // was found a moment ago, so its absence now is an error.
    if (!discovered) return std::nullopt;
    fail(ErrorKind::Integrity, "discovered default recurrence bootstrap {} disappeared before opening",
         trindle::quoted(logical_path));
  }

  LoadedRecurrenceBootstrap image = decoder.decode_recurrence_bootstrap_image(*bytes);
  // Without a request the load is of the artifact's default process, which only "artifact.json"
  // names where the runtime record names an evaluator manifest other than the image's own (an
  // execution set): the general body selects it.
  if (discovered && image.runtime.evaluator_manifest_path != image.execution_manifest_path) return std::nullopt;
  // The id inside the image must match the directory it was read from, which catches an image
  // copied under another process.
  if (image.process.id != process_id) {
    fail(ErrorKind::Integrity, "recurrence bootstrap at {} belongs to process {}", trindle::quoted(logical_path),
         trindle::quoted(image.process.id));
  }
  check_bootstrap_producer_runtime(image.producer, image.runtime);

  // The record needs the raw bytes, so it is built before they are released on the next line.
  Payload own = recurrence_bootstrap_own_record(process_id, *bytes, image.producer.target);
  bytes.reset();
  std::vector<Payload> inventory = complete_bootstrap_inventory(std::move(image.payloads), std::move(own));
  // The vector was moved from, and clearing it gives it a definite empty state before the image is
  // returned.
  image.payloads.clear();

  std::string artifact_id = read_artifact_id_prefix(manifest_path);
  std::string identity = recurrence_artifact_identity_digest(inventory);
  // The inventory carries the digest of the image's own bytes, so this comparison ties the image
  // to the artifact manifest as well as the payloads it lists.
  if (identity != artifact_id) {
    fail(ErrorKind::Integrity, "recurrence bootstrap payload identity {} disagrees with artifact manifest identity {}",
         identity, artifact_id);
  }
  check_bootstrap_process(image.process);

  ProcessSelection selection = selection_from_process(image.process);
  // The identity and inventory are moved into the manifest, while the image keeps its process
  // record for the checks below.
  ArtifactManifest manifest = build_bootstrap_artifact_manifest(std::move(identity), image.producer, image.runtime,
                                                                image.process, std::move(inventory));
  // What the load through "artifact.json" checks of these records (the payload targets among
  // them), with its code: an image of records that load refuses is refused.
  auto table = std::make_shared<const DeclaredPayloadTable>(check_bootstrap_artifact_records(manifest));
  check_bootstrap_source_declaration(*table, image.execution_manifest_path, image.execution_manifest_sha256,
                                     PayloadRole::EvaluatorManifest, process_id);
  check_bootstrap_source_declaration(*table, image.physics_path, image.physics_sha256, PayloadRole::RuntimePhysics,
                                     process_id);
  // The physics path is stated twice, by the image and by its process record, and the two must be
  // the same text.
  if (image.physics_path != image.process.physics_path) {
    throw TrindleError::integrity("recurrence bootstrap physics path disagrees with the selected process");
  }
  check_evaluator_payload_container_extension(image.evaluator_payload_container, *table);

  // The root, manifest and table are handed over here, so later code reaches them through the
  // artifact.
  VerifiedArtifact artifact = make_verified_artifact(std::move(root), std::move(manifest), std::move(table), nullptr);
  artifact.manifest_path = std::move(manifest_path);
  return VerifiedRecurrenceBootstrap{std::move(image), std::move(artifact), std::move(selection)};
}

// The call is made for its checks and its merged result is dropped; a refusal leaves as an
// exception.
void check_bootstrap_runtime_capabilities(const ArtifactRuntime& runtime,
                                          std::span<const std::string> recipe_capabilities) {
  unique_runtime_capabilities(runtime.required_runtime_capabilities, recipe_capabilities,
                              "outer runtime and recurrence process-ready recipe");
}

// The bundle is taken by value and worked on through references, so the order of the moves
// matters. The physics and selection stay in place until the loader has finished with them.
std::unique_ptr<NativeRuntime> assemble_from_recurrence_bootstrap(VerifiedRecurrenceBootstrap bootstrap) {
  LoadedRecurrenceBootstrap& image = bootstrap.image;
  VerifiedArtifact& artifact = bootstrap.artifact;
  const ArtifactProcess& process = bootstrap.selection.process;
  check_bootstrap_runtime_capabilities(image.runtime, image.recipe.required_runtime_capabilities);
  check_runtime_physics_matches_process(image.physics, process_identity_of(bootstrap.selection), image.physics_path);

  const std::filesystem::path process_directory = artifact.root / "processes" / process.id;
  LoadedRecurrenceRuntime loaded = load_recurrence_from_recipe(artifact, process_directory, image.recipe, image.physics,
                                                               image.evaluator_payload_container);
  // The leg count is read before the lane is moved into its wrapper.
  const std::uint64_t legs = loaded.lane.external_leg_count();
  NativeRuntimeAssembly assembly;
  // The id is copied here because the process reference points into the selection, which is moved
  // into the assembly further down.
  assembly.representative_process_id = process.id;
  assembly.execution = build_recurrence_root_execution(std::move(loaded.domain), legs);
  assembly.kind = ExecutionKind::Recurrence;
  assembly.lane = std::make_unique<RuntimeRecurrenceLane>(std::move(loaded.lane));
  assembly.physics = std::move(image.physics);
  assembly.process = std::move(bootstrap.selection);
  assembly.artifact_id = artifact.manifest.artifact_id;
  assembly.loader_text = artifact.root.string();
  return assemble_native_runtime(std::move(assembly));
}

// Errors from either stage pass through unchanged, so null means exactly that the first stage
// declined.
std::unique_ptr<NativeRuntime> load_from_recurrence_bootstrap(const std::filesystem::path& artifact,
                                                              std::optional<std::string_view> request,
                                                              const RecurrenceBootstrapDecoder& decoder) {
  std::optional<VerifiedRecurrenceBootstrap> verified = try_recurrence_bootstrap(artifact, request, decoder);
  if (!verified) return nullptr;
  return assemble_from_recurrence_bootstrap(std::move(*verified));
}

}  // namespace trindle
