// Validation of a typed artifact manifest against the contracts of this build, in one pass and a
// fixed order; the first failing check is reported.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "artifact/manifest.hpp"

namespace trindle {

// The runtime capability names a manifest may declare.
std::span<const std::string_view> known_runtime_capabilities();

void validate_artifact_manifest(const ArtifactManifest& manifest);

// The checks `validate_artifact_manifest` makes of the producer, runtime, process and payload
// records, with their messages and in its order: what of "artifact.json" a recurrence bootstrap
// image carries, its `processes` the artifact's (an image's: its one process, whose capabilities
// are then the union the runtime must declare).
void validate_artifact_records(const Producer& producer, const ArtifactRuntime& runtime,
                               std::span<const ArtifactProcess> processes, std::span<const Payload> payloads);

// 1 to 255 bytes: an ASCII letter or digit, then ASCII letters, digits and "+,-.:_~".
// Artifact "invalid {label} {quoted value}".
void validate_artifact_identifier(std::string_view value, std::string_view label);

// Non-empty, unique, strictly ascending and known; returns the names as an ordered set.
std::set<std::string, std::less<>> validate_capability_list(std::span<const std::string> names, std::string_view label);

// A complete zero-based permutation of `external_count` indices.
void validate_alias_permutation(std::span<const std::uint64_t> permutation, std::size_t external_count,
                                std::string_view alias_id);

// Every "-dev." replaced by ".dev", scanning from the left without overlaps.
std::string normalize_package_version(std::string_view version);
bool is_compatible_package_version(std::string_view version);

// A "portable-64le" producer may not declare the target-specific evaluator families.
void check_portable_evaluator_families(std::string_view triple, const std::set<std::string, std::less<>>& declared);

// RFC 3339 date-time as artifacts write it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace trindle
