/*
 * Sends access to an artifact's files through one table lookup, so an undeclared path fails before
 * any open is tried. Opening, reading and resolving all build on the same lookup and hand the
 * declaration found to the verified operations together with the artifact root.
 */
#include "engine/loading/declared_payloads.hpp"

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {

const Payload& find_declared_payload(const DeclaredPayloadTable& table, std::string_view path) {
  const auto found = table.find(path);
  if (found == table.end()) fail(ErrorKind::Security, "artifact path {} is not a declared payload", trindle::quoted(path));
  return found->second;
}

const Payload& find_declared_payload(const VerifiedArtifact& artifact, std::string_view path) {
  // The table is held by pointer and must be set before any lookup; a null one is an internal
  // error, not a bad path.
  TRINDLE_INVARIANT(artifact.payload_table != nullptr, "verified artifact without its payload table");
  return find_declared_payload(*artifact.payload_table, path);
}

UniqueFd open_declared_payload(const VerifiedArtifact& artifact, std::string_view path) {
  return open_verified_payload(artifact.root, find_declared_payload(artifact, path));
}

std::vector<std::uint8_t> read_declared_payload(const VerifiedArtifact& artifact, std::string_view path) {
  return read_verified_payload(artifact.root, find_declared_payload(artifact, path));
}

std::filesystem::path resolve_declared_payload_path(const VerifiedArtifact& artifact, std::string_view path) {
  const Payload& payload = find_declared_payload(artifact, path);
  // Opened for its checks alone. The returned path keeps no hold on the file, so a later open by
  // that path does not repeat them.
  UniqueFd opened = open_verified_payload(artifact.root, payload);
  opened.reset();
  return artifact.root / payload.path;
}

}  // namespace trindle
