/*
 * Opens the packed evaluator file that a manifest may name, and accepts it only when the extension
 * record, the payload declaration and the index inside the file agree. The extension value is read
 * into a record, the record is checked without touching the file, and only then is the file opened
 * and its index compared. That first check must come before the opening because it yields the
 * declaration whose size, mode and digest the opening relies on.
 */
#include "artifact/payload_container.hpp"

#include <utility>

#include <fmt/core.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"
#include "compact/record.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "kolvex/reader.hpp"
#include "compact/bootstrap_codec.hpp"

namespace trindle {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Kinds 3 to 9 (native libraries, eager runtime data, recurrence plans and certificates,
// on-the-fly seeds) never travel in the container.
bool container_may_hold(KolvexMemberKind kind) noexcept {
  const auto code = static_cast<std::uint16_t>(kind);
  return code < 3 || code > 9;
}

}  // namespace

// The pointer is unnamed and unread; its type alone selects this overload. The spec is built on
// the first call and shared by later ones.
const RecordSpec& json_record_spec(const EvaluatorPayloadContainerExtension*) {
  using Record = EvaluatorPayloadContainerExtension;
  static const RecordSpec spec = make_record_spec<Record>("EvaluatorPayloadContainerExtension", kArtifactRecords, {
      field<&Record::kind>("kind"),
      field<&Record::schema_version>("schema_version"),
      field<&Record::storage_abi>("storage_abi"),
      field<&Record::path>("path"),
      field<&Record::member_count>("member_count"),
      field<&Record::unpacked_size_bytes>("unpacked_size_bytes"),
      field<&Record::index_sha256>("index_sha256"),
  });
  return spec;
}

EvaluatorPayloadContainerExtension EvaluatorPayloadContainerExtension::deserialize(std::string_view json_text) {
  return read_json_document<EvaluatorPayloadContainerExtension>(json_text);
}

// Neither field names nor a field count are written, so the order of these calls is the format and
// a reader must take the fields in the same order.
void EvaluatorPayloadContainerExtension::encode(std::vector<std::uint8_t>& out) const {
  bootstrap_encode_bytes(out, std::string_view(kind));
  write_varint_u32(out, schema_version);
  bootstrap_encode_bytes(out, std::string_view(storage_abi));
  bootstrap_encode_bytes(out, std::string_view(path));
  write_varint_u64(out, member_count);
  write_varint_u64(out, unpacked_size_bytes);
  bootstrap_encode_bytes(out, std::string_view(index_sha256));
}

std::uint64_t sum_packed_member_lengths(std::span<const KolvexIndexEntry> entries) {
  std::uint64_t total = 0;
  for (const KolvexIndexEntry& entry : entries) {
    // A wrapped sum could match a small declared size: lengths of 2^64-1 and 2 would add up to 1.
    if (!checked_add(total, entry.length, total)) throw TrindleError::integrity("packed evaluator size exceeds u64");
  }
  return total;
}

const Payload& check_evaluator_payload_container_extension(const EvaluatorPayloadContainerExtension& extension,
                                                           const DeclaredPayloadTable& table) {
  // Tested first, so that a record of another version is called unsupported before its remaining
  // fields are judged by the rules of this one.
  if (extension.kind != kEvaluatorPayloadContainerKind ||
      extension.schema_version != kEvaluatorPayloadContainerSchemaVersion ||
      extension.storage_abi != kEvaluatorPayloadContainerStorageAbi) {
    fail(ErrorKind::Compatibility, "unsupported evaluator payload container kind/version/ABI: {}/{}/{}",
         trindle::quoted(extension.kind), extension.schema_version, extension.storage_abi);
  }
  validate_normalized_relative_path(extension.path, "evaluator payload container path");
  check_digest_text(extension.index_sha256, "evaluator payload container index_sha256");

  const auto found = table.find(extension.path);
  if (found == table.end()) {
    fail(ErrorKind::Security, "evaluator payload container {} is not a declared payload",
         trindle::quoted(extension.path));
  }
  const Payload& payload = found->second;
  // A payload with a process id belongs to one process, while the container must belong to the
  // artifact as a whole.
  if (payload.role != PayloadRole::EvaluatorState || payload.media_type != kOctetStream || payload.process_id) {
    throw TrindleError::artifact("evaluator payload container must be a root evaluator-state octet-stream payload");
  }
  check_digest_text(payload.sha256, "evaluator payload container payload SHA-256");
  // The reference points into `table`, which must outlive its use.
  return payload;
}

std::shared_ptr<const KolvexContainer> open_evaluator_payload_container(
    const std::filesystem::path& root, const EvaluatorPayloadContainerExtension& extension,
    const DeclaredPayloadTable& table) {
  const Payload& declared = check_evaluator_payload_container_extension(extension, table);
  const Sha256Digest expected = decode_digest_text(declared.sha256);
  const std::filesystem::path file_path = root / extension.path;
  // The opener compares size, mode and identity but reads no content; the digest goes to the
  // container reader as `expected`.
  UniqueFd file = open_verified_payload(root, declared);
  KolvexContainer container = open_kolvex_container(std::move(file), file_path, expected);

  const KolvexLayout& layout = container.layout();
  if (layout.version != 1 || layout.entries.size() != extension.member_count ||
      digest_to_text(layout.index_sha256) != extension.index_sha256) {
    throw TrindleError::integrity("evaluator payload container metadata disagrees with its authenticated index");
  }
  // Compared only after the count and the index digest have matched, so a difference here lies in
  // the record's size field.
  if (sum_packed_member_lengths(layout.entries) != extension.unpacked_size_bytes) {
    throw TrindleError::integrity("evaluator payload container unpacked size disagrees with its index");
  }
  for (const KolvexIndexEntry& entry : layout.entries) {
    validate_normalized_relative_path(entry.path, "packed evaluator logical path");
    // A member path that is also a declared payload would give one logical path two sources.
    if (table.contains(entry.path) || entry.path == extension.path || !container_may_hold(entry.kind)) {
      fail(ErrorKind::Integrity, "invalid packed evaluator member {}", trindle::quoted(entry.path));
    }
  }
  // `layout` refers to the container being moved from, so it must not be used after this line.
  return std::make_shared<const KolvexContainer>(std::move(container));
}

std::shared_ptr<const KolvexContainer> parse_evaluator_payload_container(const std::filesystem::path& root,
                                                                         const ArtifactManifest& manifest,
                                                                         const DeclaredPayloadTable& table) {
  const auto found = manifest.extensions.find(kEvaluatorPayloadContainerExtensionName);
  // A manifest without a container is an ordinary case: null is returned and no error is raised.
  if (found == manifest.extensions.end()) return nullptr;
  EvaluatorPayloadContainerExtension extension;
  try {
    // Only the reading of the record is inside the try, so errors from opening the container keep
    // their own kind and text.
    extension = read_json_value<EvaluatorPayloadContainerExtension>(found->second);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Artifact, "artifact extension {} is invalid: {}",
         trindle::quoted(kEvaluatorPayloadContainerExtensionName), error.message());
  }
  return open_evaluator_payload_container(root, extension, table);
}

}  // namespace trindle
