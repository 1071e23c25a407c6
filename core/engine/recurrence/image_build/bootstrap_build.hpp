// Building a recurrence process's bootstrap image at artifact-writing time, from the build context
// the artifact writer gives (the staged artifact's records and staging root) and the exact bytes of
// the process's execution manifest and physics as staged. The build runs the loads of the engine
// over the staged artifact: what they refuse, it refuses with their messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "common/bytes.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

inline constexpr std::uint16_t kRecurrenceBootstrapBuildContextVersion = 1;

// Read from JSON, object or array form, every field required, unknown and repeated keys refused.
struct RecurrenceBootstrapBuildContextV1 {
  std::uint16_t schema_version = 0;
  std::string staged_root;
  Producer producer;
  ArtifactRuntime runtime;
  ArtifactProcess process;
  std::vector<Payload> payloads;
  EvaluatorPayloadContainerExtension evaluator_payload_container;
};
const RecordSpec& json_record_spec(const RecurrenceBootstrapBuildContextV1*);

// The first inventory entry at `source_path`, which must declare exactly `source`: the role, media
// type "application/json", the process, not executable, its length and its lowercase SHA-256.
// `staged` holds the staged file at that path as a load read it, of the entry's length and SHA-256:
// `source` has them when it is those bytes, which is compared in their place.
// Integrity "recurrence bootstrap source {quoted path} is absent from the staged payload inventory",
// "recurrence bootstrap source {quoted path} disagrees with its staged payload declaration".
const Payload& check_bootstrap_payload_entry(std::span<const Payload> payloads, std::string_view source_path,
                                             PayloadRole role, std::string_view process_id, ByteSpan source,
                                             ByteSpan staged);

// The image file of the process the context names. In order: the context (Serialization "could not
// parse recurrence bootstrap build context: {}", Compatibility "unsupported recurrence bootstrap
// build-context schema {}; expected 1"), the keys of its runtime record and payloads that
// "artifact.json" must write; then the load through "artifact.json" of the staged artifact, with
// that load's code: the staging root, the records (`check_bootstrap_artifact_records`), the declared
// evaluator payload container opened, the evaluator manifest the runtime record names read and
// loaded for the process (`load_process_execution_manifest`: a direct manifest, or an execution
// set's own checks, its first pass and its second over the process's entry), whose execution
// manifest must be execution.json, of the recurrence kind, the physics read and matched to the
// process; then what the image adds: the given sources are the staged bytes of the two
// payload entries, the image's own rules of its records (its inventory as the load with the image
// takes it: path-sorted, without the image's own record), the recipe's capabilities; the
// process-ready recipe made from the recurrence load, the compact physics, the image. Errors of
// the called steps pass through.
std::vector<std::uint8_t> build_recurrence_bootstrap_image(ByteSpan context_json, ByteSpan execution_json,
                                                           ByteSpan physics_json);

}  // namespace trindle
