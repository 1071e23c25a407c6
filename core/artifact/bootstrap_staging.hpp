// The staging directory of a recurrence bootstrap build, the image's own rules of the records it
// carries, the one-process manifest built from them, the identity of a payload inventory, and the
// discovery of a default bootstrap image.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"

namespace trindle {

inline constexpr std::string_view kRecurrenceBootstrapFileName = "recurrence-bootstrap.bin";

// The staging directory of a bootstrap build: the canonical path (links resolved) of a directory.
// Artifact "could not resolve recurrence bootstrap staging root {}: {}" (the text as given and the
// system's error), "recurrence bootstrap staging root {} is not a directory".
std::filesystem::path resolve_bootstrap_staging_directory(const std::string& staged_root);

// The one-process manifest of the records a bootstrap image carries, the fields it does not carry
// filled with fixed placeholders.
ArtifactManifest build_bootstrap_artifact_manifest(std::string artifact_id, Producer producer, ArtifactRuntime runtime,
                                                   ArtifactProcess process, std::vector<Payload> payloads);

// The image's own rules of its records, stricter than the load through "artifact.json": its
// producer and runtime (the engine version the producer's, canonical paths, the capabilities, the
// producer's target usable here) and its process (canonical physics path, aliases on their sides).
void check_bootstrap_producer_runtime(const Producer& producer, const ArtifactRuntime& runtime);
void check_bootstrap_process(const ArtifactProcess& process);

// The runtime-payload identity text of an inventory (canonical JSON and a line feed) and its
// SHA-256 as 64 lowercase hexadecimal characters.
std::string recurrence_artifact_identity_text(std::span<const Payload> payloads);
std::string recurrence_artifact_identity_digest(std::span<const Payload> payloads);

// The id of the one process directory under "processes" that holds a bootstrap image, or none;
// "artifact.json" is not read (the image proves that it belongs to the artifact when it is
// opened).
std::optional<std::string> discover_default_recurrence_bootstrap(const std::filesystem::path& artifact_root);

}  // namespace trindle
