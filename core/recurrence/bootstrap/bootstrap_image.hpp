// The recurrence bootstrap image "recurrence-bootstrap.bin" as the fast load path receives it
// decoded, and the decoders that turn the file's bytes into it. The image holds, behind one
// digest-protected header, the artifact records that describe the process, the paths and declared
// digests of its execution manifest and physics, the process-ready recipe and the physics in
// compact binary form; decoding checks the header, the body, the compact physics and their
// agreement with the process record, and nothing else: the payload inventory and the identities
// are the fast path's to judge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "records/process_physics.hpp"
#include "recurrence/bootstrap/bootstrap_body.hpp"
#include "recurrence/bootstrap/ready_recipe.hpp"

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

// The file: a 64-byte header (magic "KOLRBIN1", u16 version 1, u16 flags 0, u32 header size 64,
// u64 body length of at most 128 MiB, the body's SHA-256, eight zero bytes; little-endian) and the
// body (bootstrap_body.hpp), which the writer fills as `RecurrenceBootstrapImage`.
using RecurrenceBootstrapImage = RecurrenceBootstrapBody;

inline constexpr std::size_t kRecurrenceBootstrapHeaderSize = 64;
inline constexpr std::uint16_t kRecurrenceBootstrapVersion = 1;

// The whole file. Failures: Artifact "{schema} body contains {} bytes, exceeding the {}-byte
// limit"; Artifact "{schema} body exceeds the {}-byte decode budget" for a body the reader would
// refuse for what it decodes to; Artifact "could not allocate {} bytes for {schema}: {}".
std::vector<std::uint8_t> encode_recurrence_bootstrap_image(const RecurrenceBootstrapImage& image);

// A whole file, checked in order: header, declared and actual length, body digest, body, trailing
// bytes, body schema, compact physics, physics against the process, recipe against the process.
// The first failure is thrown.
LoadedRecurrenceBootstrap read_recurrence_bootstrap_image(std::span<const std::uint8_t> file);

// Integrity "recurrence bootstrap physics does not match process {id}" unless the physics names the
// process's id, expression and colour accuracy and its particles carry the process's PDG codes in
// order.
void check_bootstrap_physics_matches_process(const ProcessPhysics& physics, const ArtifactProcess& process);

// The recipe against its process: identity (Integrity "recurrence process-ready recipe does not
// match outer process {id}"), the kernel-pack paths (Security "recurrence process-ready recipe has
// non-canonical prepared-pack paths"), the four digests (Integrity "recurrence process-ready {label}
// digest is not canonical SHA-256"), the runtime capabilities as sets.
void check_process_ready_recipe(const RecurrenceProcessReadyRecipe& recipe, const ArtifactProcess& process);

// The image reader: `decode_recurrence_bootstrap_image` takes the bytes of a whole file and
// returns the decoded image or throws the reader's error; `decode_compact_recurrence_physics_body`
// takes the body of one compact physics binary and returns the physics it holds.
class RecurrenceBootstrapDecoder {
 public:
  virtual ~RecurrenceBootstrapDecoder() = default;
  virtual LoadedRecurrenceBootstrap decode_recurrence_bootstrap_image(std::span<const std::uint8_t> file) const = 0;
  virtual ProcessPhysics decode_compact_recurrence_physics_body(std::span<const std::uint8_t> body) const = 0;
};

// The reader this build carries: `read_recurrence_bootstrap_image`, and the compact physics body
// decoder with its extensions read back.
const RecurrenceBootstrapDecoder* built_recurrence_bootstrap_decoder() noexcept;

}  // namespace trindle
