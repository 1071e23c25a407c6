#include "engine/recurrence/image_build/bootstrap_build.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "artifact/bootstrap_staging.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/process_selection.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/execution_manifest_loading.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "kolvex/reader.hpp"
#include "metadata/runtime_physics.hpp"
#include "records/execution_manifest.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const RecurrenceBootstrapBuildContextV1*) {
  using R = RecurrenceBootstrapBuildContextV1;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceBootstrapBuildContextV1", kArtifactRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::staged_root>("staged_root"),
      field<&R::producer>("producer"),
      field<&R::runtime>("runtime"),
      field<&R::process>("process"),
      field<&R::payloads>("payloads"),
      field<&R::evaluator_payload_container>("evaluator_payload_container"),
  });
  return spec;
}

namespace {

// The id the records of a build are checked under: the image carries none (the load with it reads
// the artifact's own), and the records' checks do not look at it.
const std::string kUncheckedArtifactId(64, '0');

// The context, read strictly, of schema 1; its runtime record and payload list (members 3 and 5 of
// its array form) with the keys "artifact.json" must write.
RecurrenceBootstrapBuildContextV1 read_build_context(std::string_view text) {
  RecurrenceBootstrapBuildContextV1 context;
  try {
    context = read_json_document<RecurrenceBootstrapBuildContextV1>(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse recurrence bootstrap build context: {}", error.message());
  }
  if (context.schema_version != kRecurrenceBootstrapBuildContextVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence bootstrap build-context schema {}; expected {}",
         context.schema_version, kRecurrenceBootstrapBuildContextVersion);
  }
  const JsonValue document = parse_json_document(text);
  if (document.is_object()) {
    check_record_explicit_keys(document.find("runtime"), document.find("payloads"));
  } else {
    const JsonArray& members = document.as_array();
    check_record_explicit_keys(&members.at(3), &members.at(5));
  }
  return context;
}

// The execution manifest the load reads for the process, at `loaded_path`, must be the image's own,
// execution.json at `source_path`: named by the runtime record itself (Integrity "recurrence
// bootstrap evaluator manifest path disagrees with the artifact runtime"), or by the process's
// entry of the execution set it names (Integrity "recurrence bootstrap execution-set entry {}
// names {}, not {}": the process, the entry's manifest, the image's).
void check_image_execution_manifest(const ArtifactRuntime& runtime, std::string_view process_id,
                                    std::string_view loaded_path, std::string_view source_path) {
  if (loaded_path == source_path) return;
  if (loaded_path == runtime.evaluator_manifest_path) {
    throw TrindleError::integrity("recurrence bootstrap evaluator manifest path disagrees with the artifact runtime");
  }
  fail(ErrorKind::Integrity, "recurrence bootstrap execution-set entry {} names {}, not {}", quoted(process_id),
       quoted(loaded_path), quoted(source_path));
}

}  // namespace

const Payload& check_bootstrap_payload_entry(std::span<const Payload> payloads, std::string_view source_path,
                                             PayloadRole role, std::string_view process_id, ByteSpan source,
                                             ByteSpan staged) {
  const Payload* entry = nullptr;
  for (const Payload& payload : payloads) {
    if (payload.path == source_path) {
      entry = &payload;
      break;
    }
  }
  if (entry == nullptr) {
    fail(ErrorKind::Integrity, "recurrence bootstrap source {} is absent from the staged payload inventory",
         quoted(source_path));
  }
  // The staged bytes have the declared length and SHA-256: the source has them when it is those bytes.
  const bool declares_source = entry->role == role && entry->media_type == "application/json" &&
                               entry->process_id == process_id && !entry->executable &&
                               entry->size_bytes == source.size() && std::ranges::equal(source, staged);
  if (!declares_source) {
    fail(ErrorKind::Integrity, "recurrence bootstrap source {} disagrees with its staged payload declaration",
         quoted(source_path));
  }
  return *entry;
}

std::vector<std::uint8_t> build_recurrence_bootstrap_image(ByteSpan context_json, ByteSpan execution_json,
                                                           ByteSpan physics_json) {
  RecurrenceBootstrapBuildContextV1 context = read_build_context(as_text(context_json));
  const ArtifactProcess& process = context.process;
  const std::string execution_path = fmt::format("processes/{}/execution.json", process.id);

  // The load through "artifact.json" of the staged artifact the context describes, with that load's
  // code and in its order: the records (what the image carries of "artifact.json"), the declared
  // evaluator payload container, the execution manifest its runtime record names and the physics,
  // read from the staged files and checked against the records.
  std::filesystem::path root = resolve_bootstrap_staging_directory(context.staged_root);
  ArtifactManifest records = build_bootstrap_artifact_manifest(kUncheckedArtifactId, context.producer, context.runtime,
                                                               process, context.payloads);
  auto table = std::make_shared<const DeclaredPayloadTable>(check_bootstrap_artifact_records(records));
  std::shared_ptr<const KolvexContainer> container =
      open_evaluator_payload_container(root, context.evaluator_payload_container, *table);
  const VerifiedArtifact staged = make_verified_artifact(std::move(root), std::move(records), table, container);
  const ProcessSelection selection = selection_from_process(process);
  ProcessExecutionManifest loaded =
      load_process_execution_manifest(staged, selection, built_kind_loaders(), read_evaluator_manifest(staged));
  // The image is made of execution.json: it stands for the manifest the load reads only where that
  // is the file, and it describes a recurrence process only: the recurrence kind's reader refuses
  // the manifest of another kind.
  check_image_execution_manifest(context.runtime, process.id, loaded.path, execution_path);
  if (loaded.loaded.kind != ExecutionKind::Recurrence) {
    (void)recurrence_execution_loader().parse(loaded.bytes, execution_path, process);
    fail_invariant("an execution manifest of another kind read as a recurrence one");
  }
  const RecurrenceExecutionManifest& manifest =
      recurrence_execution_manifest_of(*std::get<std::unique_ptr<RecurrenceKindManifest>>(loaded.loaded.manifest));
  const std::vector<std::uint8_t> staged_physics = read_declared_payload(staged, process.physics_path);
  const ProcessPhysics physics = parse_runtime_physics(staged_physics, process.physics_path);
  check_runtime_physics_matches_process(physics, process_identity_of(selection), process.physics_path);

  // What the image adds: the given sources are the staged ones, and its own rules of the records.
  check_bootstrap_physics_matches_process(physics, process);
  const std::string execution_sha256 =
      check_bootstrap_payload_entry(context.payloads, execution_path, PayloadRole::EvaluatorManifest, process.id,
                                    execution_json, loaded.bytes)
          .sha256;
  const std::string physics_sha256 =
      check_bootstrap_payload_entry(context.payloads, process.physics_path, PayloadRole::RuntimePhysics, process.id,
                                    physics_json, staged_physics)
          .sha256;
  check_bootstrap_producer_runtime(context.producer, context.runtime);
  check_bootstrap_inventory(context.payloads,
                            fmt::format("processes/{}/{}", process.id, kRecurrenceBootstrapFileName));
  check_bootstrap_process(process);
  // The capabilities the load with the image checks of the recipe, which copies the manifest's.
  check_bootstrap_runtime_capabilities(context.runtime, manifest.required_runtime_capabilities);

  RecurrenceBootstrapImage image;
  image.schema_version = 1;
  image.recipe = build_recurrence_process_ready_recipe(staged, loaded.loaded.manifest_directory, manifest, physics);
  image.compact_physics = encode_compact_recurrence_physics(physics);
  image.producer = std::move(context.producer);
  image.runtime = std::move(context.runtime);
  image.process = std::move(context.process);
  image.payloads = std::move(context.payloads);
  image.evaluator_payload_container = std::move(context.evaluator_payload_container);
  image.evaluator_manifest_source_path = execution_path;
  image.evaluator_manifest_source_sha256 = execution_sha256;
  image.runtime_physics_source_path = image.process.physics_path;
  image.runtime_physics_source_sha256 = physics_sha256;
  return encode_recurrence_bootstrap_image(image);
}

}  // namespace trindle
