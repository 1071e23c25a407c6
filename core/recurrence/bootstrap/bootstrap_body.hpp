// The body of the recurrence bootstrap image: the artifact records that describe the process (as
// "artifact.json" declares them, field for field), the paths and digests of its execution manifest
// and physics, the process-ready recipe and the compact physics binary, in that order, in the
// compact record encoding under the image body's decode budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "recurrence/bootstrap/ready_recipe.hpp"

namespace trindle {

class RecordDecoder;

struct RecurrenceBootstrapBody {
  std::uint16_t schema_version = 1;
  Producer producer;
  ArtifactRuntime runtime;
  ArtifactProcess process;
  std::vector<Payload> payloads;
  EvaluatorPayloadContainerExtension evaluator_payload_container;
  std::string evaluator_manifest_source_path;
  std::string evaluator_manifest_source_sha256;
  std::string runtime_physics_source_path;
  std::string runtime_physics_source_sha256;
  RecurrenceProcessReadyRecipe recipe;
  std::vector<std::uint8_t> compact_physics;  // carried as it is: the compact physics reader judges it

  bool operator==(const RecurrenceBootstrapBody&) const = default;
};

// Reads one body from a decoder at its first byte. The schema version, the bytes after the body
// and the compact physics are not looked at: the image reader judges them. Failures are those of
// the compact record encoding (Serialization), the first one ending the read.
RecurrenceBootstrapBody decode_recurrence_bootstrap_body(RecordDecoder& decoder);

// Appends the body's encoding; its exact length, for writers that allocate once.
void encode_recurrence_bootstrap_body(std::vector<std::uint8_t>& out, const RecurrenceBootstrapBody& body);
std::uint64_t recurrence_bootstrap_body_size(const RecurrenceBootstrapBody& body);

// The records of the body that other records share.
std::optional<Target> bootstrap_decode_option_target(RecordDecoder& decoder);
std::vector<ProcessAlias> bootstrap_decode_process_aliases(RecordDecoder& decoder);
void bootstrap_encode_process_aliases(std::vector<std::uint8_t>& out, std::span<const ProcessAlias> aliases);
void bootstrap_encode_payloads(std::vector<std::uint8_t>& out, std::span<const Payload> payloads);

}  // namespace trindle
