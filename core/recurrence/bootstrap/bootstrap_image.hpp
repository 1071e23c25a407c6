// The recurrence bootstrap image "recurrence-bootstrap.bin" as the fast load path receives it
// decoded, and the decoders that turn the file's bytes into it. The image holds, behind one
// digest-protected header, the artifact records that describe the process, the paths and declared
// digests of its execution manifest and physics, the process-ready recipe and the physics in
// compact binary form; decoding checks the header, the body, the compact physics and their
// agreement with the process record, and nothing else: the payload inventory and the identities
// are the fast path's to judge.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "engine/physics/process_physics.hpp"
#include "engine/recurrence_load/process_ready_recipe.hpp"

namespace trindle {


// A decoded image: its members with the decoded physics in place of the compact physics bytes.
struct LoadedRecurrenceBootstrap {
  Producer producer;
  ArtifactRuntime runtime;
  ArtifactProcess process;
  // The artifact's payloads as the image declares them, without the image's own record.
  std::vector<Payload> payloads;
  EvaluatorPayloadContainerExtension evaluator_payload_container;
  std::string execution_manifest_path;    // "processes/<process id>/execution.json"
  std::string execution_manifest_sha256;  // its declared digest text
  std::string physics_path;
  std::string physics_sha256;
  RecurrenceProcessReadyRecipe recipe;
  ProcessPhysics physics;
};

// The image reader: `decode_recurrence_bootstrap_image` takes the bytes of a whole file and
// returns the decoded image or throws the reader's error; `decode_compact_recurrence_physics_body`
// takes the body of one compact physics binary and returns the physics it holds.
class RecurrenceBootstrapDecoder {
 public:
  virtual ~RecurrenceBootstrapDecoder() = default;
  virtual LoadedRecurrenceBootstrap decode_recurrence_bootstrap_image(std::span<const std::uint8_t> file) const = 0;
  virtual ProcessPhysics decode_compact_recurrence_physics_body(std::span<const std::uint8_t> body) const = 0;
};

// The reader this build carries, or null while the image format is not part of it (the fast path
// is then not tried and every process loads from its manifests).
const RecurrenceBootstrapDecoder* built_recurrence_bootstrap_decoder() noexcept;

}  // namespace trindle
