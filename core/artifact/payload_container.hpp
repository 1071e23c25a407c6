// The evaluator payload container: one declared kolvex payload, named by the manifest extension
// "evaluator_payload_container", that packs many small evaluator payloads. Its extension record
// says how many members the index holds, how many bytes they hold together and the SHA-256 of the
// index; the container is opened, authenticated and compared with that record and with the
// declared payload table before any member is read. Messages call it "evaluators.kolvex",
// whatever path it has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payloads.hpp"
#include "json/record_fwd.hpp"
#include "kolvex/format.hpp"

namespace trindle {

class KolvexContainer;

inline constexpr std::string_view kEvaluatorPayloadContainerExtensionName = "evaluator_payload_container";
inline constexpr std::string_view kEvaluatorPayloadContainerKind = "velmorra-evaluator-payload-container";
inline constexpr std::uint32_t kEvaluatorPayloadContainerSchemaVersion = 1;
inline constexpr std::string_view kEvaluatorPayloadContainerStorageAbi = "kolvex-v1";

// The manifest extension naming the container. Read strictly (object form with exactly these
// keys, or array form of exactly seven elements in this order; family `kArtifactRecords`).
struct EvaluatorPayloadContainerExtension {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::string storage_abi;
  std::string path;  // artifact-relative path of the container file
  std::uint64_t member_count = 0;
  std::uint64_t unpacked_size_bytes = 0;
  std::string index_sha256;

  // Reads one record from a complete JSON document. Throws the reader's JsonReadError.
  static EvaluatorPayloadContainerExtension deserialize(std::string_view json_text);

  // Appends the record in the compact record encoding: the fields in order, texts as a u64
  // varint length and their bytes, `schema_version` as a u32 varint, the counts as u64 varints.
  void encode(std::vector<std::uint8_t>& out) const;

  bool operator==(const EvaluatorPayloadContainerExtension&) const = default;
};
const RecordSpec& json_record_spec(const EvaluatorPayloadContainerExtension*);

// The sum of the members' lengths; Integrity "packed evaluator size exceeds u64" on overflow.
std::uint64_t sum_packed_member_lengths(std::span<const KolvexIndexEntry> entries);

// Checks the record against this build and the table without reading any file, and returns the
// container's declaration in `table`. In order: kind, schema version and storage ABI
// (Compatibility), the path rule (Security), the index digest text (Artifact), declared
// (Security), a root evaluator-state "application/octet-stream" payload (Artifact), and its digest
// text (Artifact).
const Payload& check_evaluator_payload_container_extension(const EvaluatorPayloadContainerExtension& extension,
                                                           const DeclaredPayloadTable& table);

// Checks the record, opens the container file through the verified opener, authenticates it
// against the declared digest, and compares its index with the record (version, member count,
// index digest, total size, all Integrity) and every member with the table: a normalized confined
// path (Security) that is not declared, not the container's own path, and of a kind the container
// may hold (`OstrelApplication`, `QuillaraExactState`, `ColorContraction`): Integrity
// "invalid packed evaluator member {}".
std::shared_ptr<const KolvexContainer> open_evaluator_payload_container(
    const std::filesystem::path& root, const EvaluatorPayloadContainerExtension& extension,
    const DeclaredPayloadTable& table);

// The container of a validated manifest: null when its extensions have no
// "evaluator_payload_container", otherwise the container opened by
// `open_evaluator_payload_container`. A value that does not read as the record fails with Artifact
// "artifact extension \"evaluator_payload_container\" is invalid: {reading error}".
std::shared_ptr<const KolvexContainer> parse_evaluator_payload_container(const std::filesystem::path& root,
                                                                         const ArtifactManifest& manifest,
                                                                         const DeclaredPayloadTable& table);

}  // namespace trindle
