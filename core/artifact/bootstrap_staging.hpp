// Checks of the records a recurrence bootstrap image carries, the one-process manifest built from
// them, the identity of a payload inventory, and the discovery of a default bootstrap image.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"

namespace trindle {

inline constexpr std::string_view kRecurrenceBootstrapFileName = "recurrence-bootstrap.bin";

// The staging directory of a bootstrap build with the records of its build context, checked and
// turned into a verified artifact rooted at the canonical staging directory.
VerifiedArtifact resolve_bootstrap_staging_root(const std::string& staged_root, Producer producer,
                                                ArtifactRuntime runtime, ArtifactProcess process,
                                                std::vector<Payload> payloads,
                                                EvaluatorPayloadContainerExtension evaluator_payload_container);

ArtifactManifest build_bootstrap_artifact_manifest(std::string artifact_id, Producer producer, ArtifactRuntime runtime,
                                                   ArtifactProcess process, std::vector<Payload> payloads);

void check_bootstrap_producer_runtime(const Producer& producer, const ArtifactRuntime& runtime);
void check_bootstrap_process(const ArtifactProcess& process);

// The runtime-payload identity text of an inventory (canonical JSON and a line feed) and its
// SHA-256 as 64 lowercase hexadecimal characters.
std::string recurrence_artifact_identity_text(std::span<const Payload> payloads);
std::string recurrence_artifact_identity_digest(std::span<const Payload> payloads);

// The id of the one process directory under "processes" that holds a bootstrap image, or none.
// An image is offered only when it belongs to the process that loading without a request would
// select; otherwise (or when no default can be selected) there is none and loading takes the
// full path.
std::optional<std::string> discover_default_recurrence_bootstrap(const std::filesystem::path& artifact_root);

}  // namespace trindle
