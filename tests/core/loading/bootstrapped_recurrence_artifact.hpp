// A generated recurrence artifact (support/recurrence_artifact_generator.hpp) made ready for the
// bootstrap fast path, in steps that the generator program takes one at a time too:
//   - the bootstrap-ready layout: an empty evaluator payload container "evaluators.kolvex",
//     declared in the inventory and named by the manifest extension "evaluator_payload_container",
//     and "artifact.json" beginning with its artifact id, the runtime-payload identity of its
//     payloads (written back with its members in key order, which puts the id first);
//   - the build context of the process's image, made from "artifact.json" alone;
//   - the image declared: the file written, its own record added to the inventory, the id
//     recomputed.
// `write_bootstrapped_recurrence_artifact` takes all the steps, with the image the builder makes
// of the written execution manifest and physics, or with a stand-in image (bytes "recurrence
// bootstrap image of <key>") whose decoded form, for a fake decoder, is assembled from the artifact
// as written: its records, its inventory (without the image's own record), the physics and the
// process-ready recipe that `build_recurrence_process_ready_recipe` builds on it. Header-only, so
// that the benchmarks use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "artifact/bootstrap_staging.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "engine/recurrence/image_build/bootstrap_build.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "kolvex/writer.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "metadata/runtime_physics.hpp"
#include "records/process_physics.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "support/json_edit.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// Which image the process gets: the stand-in that a fake decoder hands out, or the image that
// `build_recurrence_bootstrap_image` makes.
enum class BootstrapImageSource : std::uint8_t { Fake, Built };

struct BootstrappedRecurrenceArtifact {
  GeneratedRecurrenceArtifact generated;
  LoadedRecurrenceBootstrap image;  // a built image as `read_recurrence_bootstrap_image` reads the file
  std::filesystem::path image_path;
  std::string image_bytes;  // what the image file holds (the fake decoder ignores it)
};

// The image members of a decoded image, as the bootstrap builder fills them, without the compact
// physics.
inline RecurrenceBootstrapImage bootstrap_image_members(const LoadedRecurrenceBootstrap& loaded) {
  RecurrenceBootstrapImage image;
  image.producer = loaded.producer;
  image.runtime = loaded.runtime;
  image.process = loaded.process;
  image.payloads = loaded.payloads;
  image.evaluator_payload_container = loaded.evaluator_payload_container;
  image.evaluator_manifest_source_path = loaded.execution_manifest_path;
  image.evaluator_manifest_source_sha256 = loaded.execution_manifest_sha256;
  image.runtime_physics_source_path = loaded.physics_path;
  image.runtime_physics_source_sha256 = loaded.physics_sha256;
  image.recipe = loaded.recipe;
  return image;
}

inline std::string bootstrap_fixture_image_bytes(std::string_view process_key) {
  return fmt::format("recurrence bootstrap image of {}", process_key);
}

inline constexpr std::string_view kBootstrapContainerPath = "evaluators.kolvex";

inline std::string bootstrap_json_text(std::string_view text) { return to_json_text(JsonValue(std::string(text))); }

// A payload declaration as "artifact.json" holds it.
inline std::string bootstrap_payload_json(const Payload& payload) {
  const std::string_view role =
      json_enum_spec(static_cast<const PayloadRole*>(nullptr)).names.at(static_cast<std::size_t>(payload.role));
  std::string out = fmt::format(R"({{"path":{},"role":{},"media_type":{},"size_bytes":{},"sha256":{},"executable":{})",
                                bootstrap_json_text(payload.path), bootstrap_json_text(role),
                                bootstrap_json_text(payload.media_type), payload.size_bytes,
                                bootstrap_json_text(payload.sha256), payload.executable);
  if (payload.target) {
    std::vector<std::string> features;
    for (const std::string& feature : payload.target->cpu_features) features.push_back(bootstrap_json_text(feature));
    out += fmt::format(R"(,"target":{{"triple":{},"cpu_features":[{}]}})", bootstrap_json_text(payload.target->triple),
                       fmt::join(features, ","));
  }
  if (payload.process_id) out += fmt::format(R"(,"process_id":{})", bootstrap_json_text(*payload.process_id));
  out.push_back('}');
  return out;
}

// A payload list, in the given order, as "artifact.json" holds it.
inline std::string bootstrap_payloads_json(std::span<const Payload> payloads) {
  std::vector<std::string> entries;
  for (const Payload& payload : payloads) entries.push_back(bootstrap_payload_json(payload));
  return fmt::format("[{}]", fmt::join(entries, ","));
}

inline std::string evaluator_payload_container_json(const EvaluatorPayloadContainerExtension& record) {
  return fmt::format(R"({{"kind":{},"schema_version":{},"storage_abi":{},"path":{},"member_count":{},)"
                     R"("unpacked_size_bytes":{},"index_sha256":{}}})",
                     bootstrap_json_text(record.kind), record.schema_version, bootstrap_json_text(record.storage_abi),
                     bootstrap_json_text(record.path), record.member_count, record.unpacked_size_bytes,
                     bootstrap_json_text(record.index_sha256));
}

// Rewrites "artifact.json" under `root` with `payloads`, put in path order, as its inventory, the
// further `edits`, and the runtime-payload identity of that inventory as its artifact id.
inline void rewrite_bootstrap_artifact_manifest(const std::filesystem::path& root, std::vector<Payload> payloads,
                                                std::vector<JsonEdit> edits = {}) {
  std::stable_sort(payloads.begin(), payloads.end(), [](const Payload& a, const Payload& b) { return a.path < b.path; });
  edits.push_back({"payloads", bootstrap_payloads_json(payloads)});
  edits.push_back({"artifact_id", bootstrap_json_text(recurrence_artifact_identity_digest(payloads))});
  const std::filesystem::path manifest_path = root / "artifact.json";
  const std::string text = json_with(read_file(manifest_path), edits);
  if (!text.starts_with("{\"artifact_id\":\"")) {
    throw std::runtime_error("rewritten artifact.json does not begin with its artifact id");
  }
  write_file(manifest_path, text);
}

// "artifact.json" under `root` with `edits` made (null values and left-out keys as written), its
// artifact id the runtime-payload identity of the payloads it then declares.
inline void edit_artifact_json(const std::filesystem::path& root, const std::vector<JsonEdit>& edits) {
  const std::filesystem::path path = root / "artifact.json";
  const std::string text = json_with(read_file(path), edits);
  std::vector<Payload> payloads = ArtifactManifest::from_json_bytes(text).payloads;
  std::stable_sort(payloads.begin(), payloads.end(), [](const Payload& a, const Payload& b) { return a.path < b.path; });
  write_file(path, json_with(text, "artifact_id", json_string(recurrence_artifact_identity_digest(payloads))));
}

// The bootstrap-ready layout of the generated artifact under `root`: an empty evaluator payload
// container (the fixtures' executors are all intrinsic), declared and named by the manifest
// extension, whose record is returned. No image yet.
inline EvaluatorPayloadContainerExtension make_recurrence_artifact_bootstrap_ready(const std::filesystem::path& root) {
  const KolvexLayout layout = kolvex_publish_container(root / kBootstrapContainerPath, {});
  const std::string bytes = read_file(root / kBootstrapContainerPath);
  Payload container;
  container.path = std::string(kBootstrapContainerPath);
  container.role = PayloadRole::EvaluatorState;
  container.media_type = "application/octet-stream";
  container.size_bytes = bytes.size();
  container.sha256 = digest_to_text(sha256(bytes));
  container.target = Target{std::string(kHostTriple), {}};
  const EvaluatorPayloadContainerExtension record{std::string(kEvaluatorPayloadContainerKind),
                                                  kEvaluatorPayloadContainerSchemaVersion,
                                                  std::string(kEvaluatorPayloadContainerStorageAbi),
                                                  container.path,
                                                  0,
                                                  0,
                                                  digest_to_text(layout.index_sha256)};
  std::vector<Payload> payloads = open_artifact_manifest(root).manifest.payloads;
  payloads.push_back(std::move(container));
  rewrite_bootstrap_artifact_manifest(
      root, std::move(payloads),
      {{fmt::format("extensions.{}", kEvaluatorPayloadContainerExtensionName), evaluator_payload_container_json(record)}});
  return record;
}

// The build context of the image of process `process_key`, as JSON text, from "artifact.json"
// under `root` alone: schema version 1, `root` as the staging root, the producer, runtime and
// process records (the process of that id, or the artifact's only one), the payloads and the
// evaluator payload container extension as written there.
inline std::string recurrence_bootstrap_build_context(const std::filesystem::path& root, std::string_view process_key) {
  const std::string manifest = read_file(root / "artifact.json");
  const std::vector<std::string> processes = json_elements(json_at(manifest, "processes"));
  const auto named = std::find_if(processes.begin(), processes.end(), [&](const std::string& p) {
    return json_at(p, "id") == bootstrap_json_text(process_key);
  });
  if (named == processes.end() && processes.size() != 1) {
    throw std::runtime_error(fmt::format("artifact.json has no process {}", process_key));
  }
  const std::string& process = named != processes.end() ? *named : processes.front();
  return fmt::format(R"({{"schema_version":1,"staged_root":{},"producer":{},"runtime":{},"process":{},"payloads":{},)"
                     R"("evaluator_payload_container":{}}})",
                     bootstrap_json_text(root.string()), json_at(manifest, "producer"), json_at(manifest, "runtime"),
                     process, json_at(manifest, "payloads"),
                     json_at(manifest, fmt::format("extensions.{}", kEvaluatorPayloadContainerExtensionName)));
}

// Writes `image` as the bootstrap image of process `process_key` under `root` and declares it:
// its own record (`recurrence_bootstrap_own_record`, with the producer's target) replaces any
// record of that path in the inventory, and the artifact id is recomputed. Returns the file's path.
inline std::filesystem::path declare_recurrence_bootstrap_image(const std::filesystem::path& root,
                                                                std::string_view process_key,
                                                                std::span<const std::uint8_t> image) {
  const std::filesystem::path path = root / "processes" / process_key / kRecurrenceBootstrapFileName;
  write_file(path, as_text(image));
  const ArtifactManifest manifest = open_artifact_manifest(root).manifest;
  Payload own = recurrence_bootstrap_own_record(process_key, image, manifest.producer.target);
  std::vector<Payload> payloads;
  for (const Payload& payload : manifest.payloads) {
    if (payload.path != own.path) payloads.push_back(payload);
  }
  payloads.push_back(std::move(own));
  rewrite_bootstrap_artifact_manifest(root, std::move(payloads));
  return path;
}

// The image `build_recurrence_bootstrap_image` makes of the bootstrap-ready artifact under `root`
// for process `process_key`, from its build context and its execution.json and physics.json as
// written.
inline std::vector<std::uint8_t> build_recurrence_bootstrap_image_of(const std::filesystem::path& root,
                                                                     std::string_view process_key) {
  const std::filesystem::path directory = root / "processes" / process_key;
  const std::string context = recurrence_bootstrap_build_context(root, process_key);
  const std::string execution = read_file(directory / "execution.json");
  const std::string physics = read_file(directory / "physics.json");
  return build_recurrence_bootstrap_image(as_bytes(context), as_bytes(execution), as_bytes(physics));
}

// The decoded stand-in image of the artifact under `root`: see the head of the file.
inline LoadedRecurrenceBootstrap assemble_fake_recurrence_bootstrap(const GeneratedRecurrenceArtifact& generated,
                                                                   const EvaluatorPayloadContainerExtension& container) {
  const std::string& key = generated.process_key;
  const OpenedArtifactManifest opened = open_artifact_manifest(generated.root);
  const ArtifactManifest& manifest = opened.manifest;
  LoadedRecurrenceBootstrap image;
  image.producer = manifest.producer;
  image.runtime = manifest.runtime;
  image.process = manifest.processes.at(0);
  for (const Payload& payload : manifest.payloads) {
    if (payload.path != fmt::format("processes/{}/{}", key, kRecurrenceBootstrapFileName)) {
      image.payloads.push_back(payload);
    }
  }
  image.evaluator_payload_container = container;
  const auto table = std::make_shared<const DeclaredPayloadTable>(build_declared_payload_table(manifest));
  image.execution_manifest_path = fmt::format("processes/{}/execution.json", key);
  image.execution_manifest_sha256 = table->at(image.execution_manifest_path).sha256;
  image.physics_path = image.process.physics_path;
  image.physics_sha256 = table->at(image.physics_path).sha256;

  const VerifiedArtifact staged = make_verified_artifact(opened.artifact_root, manifest, table, nullptr);
  image.physics = parse_runtime_physics(as_bytes(std::string_view(generated.physics_json)), image.physics_path);
  const RecurrenceExecutionManifest execution =
      parse_recurrence_execution_manifest(generated.execution_json, image.execution_manifest_path, image.process);
  image.recipe = build_recurrence_process_ready_recipe(staged, opened.artifact_root / "processes" / key, execution,
                                                       image.physics);
  return image;
}

// Writes the artifact of `spec` under `root`, made ready for the fast path with the image of
// `source`, and gives its decoded image.
inline BootstrappedRecurrenceArtifact write_bootstrapped_recurrence_artifact(
    const std::filesystem::path& root, const RecurrenceArtifactSpec& spec,
    BootstrapImageSource source = BootstrapImageSource::Fake) {
  BootstrappedRecurrenceArtifact out{write_recurrence_artifact(root, spec), {}, {}, {}};
  const std::string& key = out.generated.process_key;
  const EvaluatorPayloadContainerExtension container = make_recurrence_artifact_bootstrap_ready(root);
  if (source == BootstrapImageSource::Built) {
    const std::vector<std::uint8_t> image = build_recurrence_bootstrap_image_of(root, key);
    out.image_bytes = std::string(as_text(image));
    out.image_path = declare_recurrence_bootstrap_image(root, key, image);
    out.image = read_recurrence_bootstrap_image(image);
    return out;
  }
  out.image_bytes = bootstrap_fixture_image_bytes(key);
  out.image_path = declare_recurrence_bootstrap_image(root, key, as_bytes(out.image_bytes));
  out.image = assemble_fake_recurrence_bootstrap(out.generated, container);
  return out;
}

}  // namespace trindle::test
