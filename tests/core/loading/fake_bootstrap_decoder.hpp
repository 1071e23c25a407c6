// A stand-in for the recurrence bootstrap image reader: it hands out an image assembled in the
// test, whatever the bytes, and counts its calls. With it, the image records of the fixture
// manifest's process "uu_ddx" (an evaluator payload container, the process's execution manifest
// and physics) and the identity an artifact must carry for them. Header-only, so that the
// benchmarks use it too.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/bootstrap_staging.hpp"
#include "common/bytes.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "support/artifact_fixture.hpp"

namespace trindle::test {

class FakeBootstrapDecoder final : public RecurrenceBootstrapDecoder {
 public:
  explicit FakeBootstrapDecoder(LoadedRecurrenceBootstrap decoded) : image(std::move(decoded)) {}

  LoadedRecurrenceBootstrap decode_recurrence_bootstrap_image(std::span<const std::uint8_t>) const override {
    ++decodes;
    return image;
  }
  ProcessPhysics decode_compact_recurrence_physics_body(std::span<const std::uint8_t>) const override {
    return image.physics;
  }

  LoadedRecurrenceBootstrap image;
  mutable int decodes = 0;
};

// The runtime-payload identity of the image's inventory (put in path order, each path once) with
// the image file's own record.
inline std::string fixture_bootstrap_identity(const LoadedRecurrenceBootstrap& image, std::string_view image_bytes) {
  std::vector<Payload> inventory = image.payloads;
  inventory.push_back(recurrence_bootstrap_own_record(image.process.id, as_bytes(image_bytes), image.producer.target));
  std::stable_sort(inventory.begin(), inventory.end(),
                   [](const Payload& a, const Payload& b) { return a.path < b.path; });
  inventory.erase(std::unique(inventory.begin(), inventory.end(),
                              [](const Payload& a, const Payload& b) { return a.path == b.path; }),
                  inventory.end());
  return recurrence_artifact_identity_digest(inventory);
}

// The image of the fixture manifest's first process as the artifact of that process alone would
// hold it: its producer and process records, the runtime record with the process's capabilities
// and its execution manifest as the evaluator manifest, and an inventory of three payloads in path
// order.
inline LoadedRecurrenceBootstrap fixture_bootstrap_image() {
  const ArtifactManifest manifest = ArtifactManifest::from_json_bytes(valid_manifest_json());
  LoadedRecurrenceBootstrap image;
  image.producer = manifest.producer;
  image.runtime = manifest.runtime;
  image.process = manifest.processes[0];
  auto declared = [&](std::string path, PayloadRole role, std::string media_type, char digit) {
    Payload payload;
    payload.path = std::move(path);
    payload.role = role;
    payload.media_type = std::move(media_type);
    payload.size_bytes = 100;
    payload.sha256 = std::string(64, digit);
    return payload;
  };
  Payload container = declared("evaluators.kolvex", PayloadRole::EvaluatorState, "application/octet-stream", '1');
  container.target = manifest.producer.target;
  Payload execution = declared("processes/uu_ddx/execution.json", PayloadRole::EvaluatorManifest, "application/json", '2');
  execution.process_id = "uu_ddx";
  Payload physics = declared("processes/uu_ddx/physics.json", PayloadRole::RuntimePhysics, "application/json", '3');
  physics.process_id = "uu_ddx";
  image.payloads = {container, execution, physics};
  image.evaluator_payload_container = {std::string(kEvaluatorPayloadContainerKind), kEvaluatorPayloadContainerSchemaVersion,
                                       std::string(kEvaluatorPayloadContainerStorageAbi), container.path, 1, 10,
                                       std::string(64, '4')};
  image.runtime.required_runtime_capabilities = image.process.required_runtime_capabilities;
  image.runtime.evaluator_manifest_path = execution.path;
  image.execution_manifest_path = execution.path;
  image.execution_manifest_sha256 = execution.sha256;
  image.physics_path = physics.path;
  image.physics_sha256 = physics.sha256;
  image.recipe.key = image.process.id;
  image.recipe.process = image.process.expression;
  image.physics.process_id = image.process.id;
  return image;
}

}  // namespace trindle::test
