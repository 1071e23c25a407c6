// The declared payloads of an opened artifact as loading reaches them: every file other than
// "artifact.json" is found by its exact logical path in the declared-payload table and opened or
// read only through the verified payload operations (artifact/payloads.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "artifact/payloads.hpp"
#include "common/fd.hpp"

namespace trindle {

// The declaration of `path`, compared byte for byte (a//b does not find a/b): Security
// "artifact path {} is not a declared payload" when there is none.
const Payload& find_declared_payload(const DeclaredPayloadTable& table, std::string_view path);
const Payload& find_declared_payload(const VerifiedArtifact& artifact, std::string_view path);

// The verified open of the declared payload; the caller owns the descriptor.
UniqueFd open_declared_payload(const VerifiedArtifact& artifact, std::string_view path);

// The declared payload read whole: exactly `size_bytes` bytes whose SHA-256 is the declared one.
std::vector<std::uint8_t> read_declared_payload(const VerifiedArtifact& artifact, std::string_view path);

// The artifact root joined with `path` (not its canonical form), after a complete verified open
// of the declared payload whose descriptor is closed again at once.
std::filesystem::path resolve_declared_payload_path(const VerifiedArtifact& artifact, std::string_view path);

}  // namespace trindle
