/*
 * Turns three JSON byte spans, a build context, a process's execution manifest and its physics,
 * into the encoded bytes of one bootstrap image. The sources are parsed and matched to the
 * context's process and payload entries first; then the staging root is resolved, the evaluator
 * payload container opened and the recipe built from the staged artifact. The checks borrow the
 * context's records and the image finally takes them by move, so a new check belongs before the
 * first move. A failing step leaves by exception, and no partial image is returned.
 */
#include "recurrence/bootstrap/bootstrap_build.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "artifact/bootstrap_staging.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/loading/execution_manifest_loading.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "json/record.hpp"
#include "metadata/runtime_physics.hpp"
#include "records/execution_manifest.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

// The unnamed pointer only selects this overload by record type and is never read. The spec is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const RecordSpec& json_record_spec(const RecurrenceBootstrapBuildContextV1*) {
  using R = RecurrenceBootstrapBuildContextV1;
  // The order matters for a context written as an array, where runtime is at index 3 and payloads
  // at index 5.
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

// Returns a reference into the caller's `payloads`, valid only while that storage stays unchanged.
// The first entry with the path decides: a later entry with the same path is not looked at, even
// if it would match.
const Payload& check_bootstrap_payload_entry(std::span<const Payload> payloads, std::string_view source_path,
                                             PayloadRole role, std::string_view process_id, ByteSpan source) {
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
  // Hashing the given bytes, not a staged file, ties the declaration to what the caller passed in.
  // Once the texts are equal, the entry's own `sha256` can serve as the digest of the source.
  const std::string digest = digest_to_text(sha256(source));
  // Matching bytes are not enough: the same content declared under another role or process, or
  // marked executable, is refused too.
  const bool declares_source = entry->role == role && entry->media_type == "application/json" &&
                               entry->process_id == process_id && !entry->executable &&
                               entry->size_bytes == source.size() && entry->sha256 == digest;
  if (!declares_source) {
    fail(ErrorKind::Integrity, "recurrence bootstrap source {} disagrees with its staged payload declaration",
         quoted(source_path));
  }
  return *entry;
}

std::vector<std::uint8_t> build_recurrence_bootstrap_image(ByteSpan context_json, ByteSpan execution_json,
                                                           ByteSpan physics_json) {
  RecurrenceBootstrapBuildContextV1 context;
  try {
    // Only a JSON read error is reworded as a Serialization failure; other exceptions pass through
    // unchanged.
    context = read_json_document<RecurrenceBootstrapBuildContextV1>(as_text(context_json));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse recurrence bootstrap build context: {}", error.message());
  }
  if (context.schema_version != kRecurrenceBootstrapBuildContextVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence bootstrap build-context schema {}; expected {}",
         context.schema_version, kRecurrenceBootstrapBuildContextVersion);
  }
  // This is an alias of `context.process`, not a copy, so it must not be read once that record has
  // been moved into the image.
  const ArtifactProcess& process = context.process;
  // For a process id "p1" this gives "processes/p1/execution.json", which is both the key looked
  // up in the payload list and the source path written to the image.
  const std::string execution_path = fmt::format("processes/{}/execution.json", process.id);
  // Read by the recurrence kind's own reader (`parse_recurrence_execution_manifest`), as the load reads it.
  const ParsedExecutionManifest parsed = recurrence_execution_loader().parse(execution_json, execution_path, process);
  // The manifest is owned by `parsed`, which must therefore outlive the recipe build below.
  const RecurrenceExecutionManifest& manifest =
      recurrence_execution_manifest_of(*std::get<std::unique_ptr<RecurrenceKindManifest>>(parsed));
  ProcessPhysics physics = parse_runtime_physics(physics_json, process.physics_path);
  check_bootstrap_physics_matches_process(physics, process);
  // The digest is kept as a separate string because the payload list that holds the entry is moved
  // away before the digest is stored.
  const std::string execution_sha256 =
      check_bootstrap_payload_entry(context.payloads, execution_path, PayloadRole::EvaluatorManifest, process.id,
                                    execution_json)
          .sha256;
  const std::string physics_sha256 =
      check_bootstrap_payload_entry(context.payloads, process.physics_path, PayloadRole::RuntimePhysics, process.id,
                                    physics_json)
          .sha256;
  VerifiedArtifact staged = resolve_bootstrap_staging_root(context.staged_root, context.producer, context.runtime,
                                                           context.process, context.payloads,
                                                           context.evaluator_payload_container);
  // The load reads the staged files through the declared evaluator payload container, opened and
  // checked as every load of the artifact opens it.
  staged.payload_container =
      open_evaluator_payload_container(staged.root, context.evaluator_payload_container, *staged.payload_table);
  // What the load proves of the manifest before it loads the process: its identity and runtime
  // capabilities against the outer records, and the payloads it names owned under its directory.
  (void)check_direct_execution_manifest(staged, process, execution_path, parsed);
  // The capabilities the load with the image checks of the recipe, which copies the manifest's.
  check_bootstrap_runtime_capabilities(context.runtime, process, manifest.required_runtime_capabilities);
  const std::filesystem::path process_directory = staged.root / "processes" / process.id;

  RecurrenceBootstrapImage image;
  image.schema_version = 1;
  // Built from the staged artifact and the parsed records while these are all intact; the moves
  // out of `context` start only after it.
  image.recipe = build_recurrence_process_ready_recipe(staged, process_directory, manifest, physics);
  image.compact_physics = encode_compact_recurrence_physics(physics);
  image.producer = std::move(context.producer);
  image.runtime = std::move(context.runtime);
  image.process = std::move(context.process);
  image.payloads = std::move(context.payloads);
  image.evaluator_payload_container = std::move(context.evaluator_payload_container);
  image.evaluator_manifest_source_path = execution_path;
  image.evaluator_manifest_source_sha256 = execution_sha256;
  // Read from `image.process`, since `process` now refers to a moved-from record.
  image.runtime_physics_source_path = image.process.physics_path;
  image.runtime_physics_source_sha256 = physics_sha256;
  return encode_recurrence_bootstrap_image(image);
}

}  // namespace trindle
