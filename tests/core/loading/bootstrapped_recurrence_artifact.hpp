// A generated recurrence artifact (support/recurrence_artifact_generator.hpp) made ready for the
// bootstrap fast path: its "artifact.json" declares, besides the generated payloads, an empty
// evaluator payload container and the bootstrap image file of the process,
// begins with its artifact id, and that id is the runtime-payload identity of its payloads. The
// decoded image that a fake decoder hands out is assembled from the artifact as written: its
// records, its inventory (without the image's own record), the physics and the process-ready
// recipe that `build_recurrence_process_ready_recipe` builds on it. Header-only, so that the
// benchmarks use it too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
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
#include "engine/recurrence_load/process_ready_recipe.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "engine/physics/process_physics.hpp"
#include "kolvex/writer.hpp"
#include "metadata/runtime_physics.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

struct BootstrappedRecurrenceArtifact {
  GeneratedRecurrenceArtifact generated;
  LoadedRecurrenceBootstrap image;
  std::filesystem::path image_path;
  std::string image_bytes;  // what the image file holds (the fake decoder ignores it)
};

inline std::string bootstrap_fixture_image_bytes(std::string_view process_key) {
  return fmt::format("recurrence bootstrap image of {}", process_key);
}

// Writes the artifact of `spec` under `root`, made ready for the fast path, and assembles its
// decoded image.
inline BootstrappedRecurrenceArtifact write_bootstrapped_recurrence_artifact(const std::filesystem::path& root,
                                                                             RecurrenceArtifactSpec spec) {
  std::vector<Payload> declared;
  std::filesystem::create_directories(root);
  // An empty evaluator payload container: the fixtures' executors are all intrinsic.
  const KolvexLayout layout = kolvex_publish_container(root / "evaluators.kolvex", {});
  const std::string container_bytes = read_file(root / "evaluators.kolvex");
  Payload container;
  container.path = "evaluators.kolvex";
  container.role = PayloadRole::EvaluatorState;
  container.media_type = "application/octet-stream";
  container.size_bytes = container_bytes.size();
  container.sha256 = digest_to_text(sha256(container_bytes));
  container.target = Target{std::string(kHostTriple), {}};
  spec.edit_payloads = [&, previous = spec.edit_payloads](std::vector<Payload>& payloads) {
    if (previous) previous(payloads);
    std::string key;
    for (const Payload& payload : payloads) {
      if (payload.role == PayloadRole::RuntimePhysics && payload.process_id) key = *payload.process_id;
    }
    payloads.push_back(container);
    const std::string image_bytes = bootstrap_fixture_image_bytes(key);
    payloads.push_back(recurrence_bootstrap_own_record(key, as_bytes(image_bytes), *container.target));
    std::sort(payloads.begin(), payloads.end(), [](const Payload& a, const Payload& b) { return a.path < b.path; });
    declared = payloads;
  };
  BootstrappedRecurrenceArtifact out{write_recurrence_artifact(root, spec), {}, {}, {}};
  const std::string& key = out.generated.process_key;
  out.image_bytes = bootstrap_fixture_image_bytes(key);
  out.image_path = out.generated.process_directory / kRecurrenceBootstrapFileName;
  write_file(out.image_path, out.image_bytes);

  // "artifact.json" rewritten to begin with the identity of its payloads as its id.
  const std::filesystem::path manifest_path = root / "artifact.json";
  std::string text = read_file(manifest_path);
  const std::size_t at = text.find("\"artifact_id\":\"");
  const std::size_t member = std::string_view("\"artifact_id\":\"\",").size() + 64;
  if (at == std::string::npos || text.compare(at + member - 2, 2, "\",") != 0) {
    throw std::runtime_error("generated artifact.json has no compact artifact_id member");
  }
  text.erase(at, member);
  text.insert(1, fmt::format("\"artifact_id\":\"{}\",", recurrence_artifact_identity_digest(declared)));
  write_file(manifest_path, text);

  const OpenedArtifactManifest opened = open_artifact_manifest(root);
  const ArtifactManifest& manifest = opened.manifest;
  LoadedRecurrenceBootstrap& image = out.image;
  image.producer = manifest.producer;
  image.runtime = manifest.runtime;
  image.process = manifest.processes.at(0);
  for (const Payload& payload : manifest.payloads) {
    if (payload.path != fmt::format("processes/{}/{}", key, kRecurrenceBootstrapFileName)) {
      image.payloads.push_back(payload);
    }
  }
  image.evaluator_payload_container = {std::string(kEvaluatorPayloadContainerKind),
                                       kEvaluatorPayloadContainerSchemaVersion,
                                       std::string(kEvaluatorPayloadContainerStorageAbi),
                                       container.path,
                                       0,
                                       0,
                                       digest_to_text(layout.index_sha256)};
  const auto table = std::make_shared<const DeclaredPayloadTable>(build_declared_payload_table(manifest));
  image.execution_manifest_path = fmt::format("processes/{}/execution.json", key);
  image.execution_manifest_sha256 = table->at(image.execution_manifest_path).sha256;
  image.physics_path = image.process.physics_path;
  image.physics_sha256 = table->at(image.physics_path).sha256;

  const VerifiedArtifact staged = make_verified_artifact(opened.artifact_root, manifest, table, nullptr);
  image.physics = parse_runtime_physics(as_bytes(std::string_view(out.generated.physics_json)), image.physics_path);
  const RecurrenceExecutionManifest execution =
      parse_recurrence_execution_manifest(out.generated.execution_json, image.execution_manifest_path, image.process);
  image.recipe = build_recurrence_process_ready_recipe(staged, opened.artifact_root / "processes" / key, execution,
                                                       image.physics);
  return out;
}

}  // namespace trindle::test
