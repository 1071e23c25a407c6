/*
 * Decodes the binary binding payload of a recurrence process and holds it against the JSON context
 * it was declared with. The loader finds the payload in the artifact, compares its declaration
 * with the binding and only then reads the bytes and passes them to the decoder. The decoder reads
 * a fixed-size header and then a body of consecutive parts: process key, executor target, support
 * mask, remap and executor descriptors. One cursor runs through the body, so the parts must be
 * read in that order, with lengths and counts taken from the header.
 */
#include "engine/recurrence/load/process_binding.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/recurrence/load/recurrence_sha256.hpp"

namespace trindle {
namespace {

namespace layout = process_binding_layout;

constexpr std::string_view kBindingOctetStream = "application/octet-stream";

// The eleven remap counts, in header order.
struct BindingCounts {
  // Index 0 counts sources, 1 public flows and 2 physical sectors. Indices 3 to 6 are the sizes of
  // the four bijections, and 7 to 10 the numbers of changed pairs stored for them, in the same
  // order.
  std::array<std::uint32_t, layout::kRemapCountCount> values{};
  std::uint32_t source_count() const noexcept { return values[0]; }
};

BindingCounts read_binding_counts(BindingCursor& cursor) {
  BindingCounts counts;
  for (std::uint32_t& value : counts.values) value = cursor.u32("recurrence remap counts");
  return counts;
}

// Reads at an absolute offset in the payload and leaves any cursor where it is.
Sha256Digest read_binding_digest(ByteSpan payload, std::size_t offset, std::string_view label) {
  if (payload.size() < offset + 32) fail(ErrorKind::Artifact, "truncated {} digest", label);
  Sha256Digest digest;
  std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), 32, digest.begin());
  return digest;
}

// The count comes straight from the header, so the reservation is capped by the bytes left: with
// 40 bytes remaining at most 10 entries are reserved, however large the count. The features keep
// their payload order.
std::vector<std::string> read_executor_cpu_features(BindingCursor& cursor, std::uint32_t count) {
  std::vector<std::string> features;
  // Each entry takes at least its length field.
  features.reserve(std::min<std::size_t>(count, cursor.rest().size() / 4));
  for (std::uint32_t k = 0; k < count; ++k) features.push_back(cursor.nonempty_utf8("executor CPU feature"));
  return features;
}

// `count` rows of `width` u32 each, little-endian.
std::vector<std::uint32_t> read_u32_rows(BindingCursor& cursor, std::uint64_t count, std::uint64_t width,
                                         std::string_view label) {
  // The largest case is 2^32 rows of one value or nearly 2^32 rows of two, about 2^35 bytes, which
  // 64-bit arithmetic holds. The loop below relies on the cursor returning the full length asked
  // for.
  const std::uint64_t values = count * width;  // count and width are at most 2^32 and 2
  const ByteSpan bytes = cursor.take(values * 4, label);
  std::vector<std::uint32_t> out(values);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_u32_le(bytes.data() + 4 * i);
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> read_u32_pairs(BindingCursor& cursor, std::uint64_t count,
                                                                     std::string_view label) {
  // Pair i sits at flat positions 2i and 2i + 1, so three pairs take six values and the last pair
  // is at 4 and 5.
  const std::vector<std::uint32_t> flat = read_u32_rows(cursor, count, 2, label);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(count);
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {flat[2 * i], flat[2 * i + 1]};
  return pairs;
}

std::vector<std::int32_t> read_i32_values(BindingCursor& cursor, std::uint64_t count, std::string_view label) {
  const ByteSpan bytes = cursor.take(count * 4, label);
  std::vector<std::int32_t> out(count);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_le<std::int32_t>(bytes.data() + 4 * i);
  return out;
}

// Rebuilds the remap in payload order, so that the decoder can compare it as a whole with the one
// from the JSON.
RecurrenceProcessRemap read_binary_remap(BindingCursor& cursor, const BindingCounts& counts,
                                         const RecurrenceProcessRemap& json) {
  const std::uint64_t n = counts.source_count();
  RecurrenceProcessRemap remap;
  // The digest is not read from the payload. It is copied from the JSON remap so that the two
  // objects can be compared member for member.
  remap.bijection_digest = json.bijection_digest;
  remap.source_slots = read_u32_rows(cursor, n, 1, "source-slot remap");
  remap.source_momentum_signs = read_i32_values(cursor, n, "source momentum signs");
  remap.source_helicity_signs = read_i32_values(cursor, n, "source helicity signs");
  // The offset table has one entry more than there are sources, and at this count that number
  // would no longer fit in 32 bits.
  if (n == std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Artifact, "recurrence source-state offset count overflows");
  }
  // There is at least one offset even with no sources, so taking the last one is valid. That last
  // offset is the number of indices that follow: for two sources with offsets 0, 3, 5, five
  // indices are read.
  remap.source_state_offsets = read_u32_rows(cursor, n + 1, 1, "source-state remap offsets");
  remap.source_state_indices = read_u32_rows(cursor, remap.source_state_offsets.back(), 1, "source-state remap indices");
  remap.public_flow_ids = read_u32_rows(cursor, counts.values[1], 1, "public-flow remap");
  remap.physical_sector_ids = read_u32_rows(cursor, counts.values[2], 1, "physical-sector remap");
  // The order here must match the labels and the header counts. For k = 2, the direct executors,
  // the size is count 5 and the number of changed pairs is count 9.
  RecurrenceSparseBijection* const bijections[] = {&remap.state_templates, &remap.source_templates,
                                                   &remap.direct_executors, &remap.parameter_slots};
  static constexpr std::string_view kPairLabels[] = {"state-template remap", "source-template remap",
                                                     "direct-executor remap", "parameter-slot remap"};
  for (std::size_t k = 0; k < 4; ++k) {
    bijections[k]->count = counts.values[3 + k];
    bijections[k]->changes = read_u32_pairs(cursor, counts.values[7 + k], kPairLabels[k]);
  }
  return remap;
}

// The path of the binding payload relative to the artifact root.
std::string binding_payload_path(const std::filesystem::path& root, const std::filesystem::path& process_directory,
                                 std::string_view binding_file) {
  // The comparison is purely on the path text and does not consult the file system. With root /a
  // and directory /a/p/x the result is p/x, to which a slash and the file name are added.
  const std::filesystem::path relative = process_directory.lexically_normal().lexically_relative(root.lexically_normal());
  // An empty result means that no relative path exists, a leading dot that the directory is the
  // root itself, and a leading double dot that it lies outside. The emptiness test comes first
  // because the others look at the first element.
  const bool inside = !relative.empty() && *relative.begin() != "." && *relative.begin() != "..";
  if (!inside || !process_directory.is_absolute()) {
    fail(ErrorKind::Security, "recurrence process root escapes the artifact");
  }
  std::string path = relative.generic_string();
  if (path.back() != '/') path += '/';
  path += binding_file;
  if (!is_valid_utf8(path)) fail(ErrorKind::Security, "recurrence process-binding path is not UTF-8");
  return path;
}

}  // namespace

// Checks run from the header to the body, and the first failure ends the decoding. Nothing is
// returned unless the whole payload has been consumed.
ProcessBindingPayload decode_recurrence_process_binding(ByteSpan payload, const RecurrenceContainerContext& context,
                                                        const Target& declared_target) {
  const RecurrenceProcessBinding& binding = context.process_binding;
  // The length test comes first, so the magic comparison and the later subtraction of the header
  // size stay within the payload.
  if (payload.size() < layout::kHeaderSize || !std::equal(layout::kMagic.begin(), layout::kMagic.end(), payload.begin())) {
    fail(ErrorKind::Compatibility, "unsupported recurrence process-binding payload");
  }
  BindingCursor cursor(payload, layout::kMagic.size());
  const std::uint32_t version = cursor.u32("recurrence process-binding version");
  const std::uint32_t header_size = cursor.u32("recurrence process-binding header size");
  if (version != layout::kVersion || header_size != layout::kHeaderSize) {
    fail(ErrorKind::Compatibility, "unsupported recurrence process-binding version");
  }
  // These lengths and counts describe parts of the body and are only held here until the cursor
  // gets there.
  const std::uint32_t key_length = cursor.u32("process-key length");
  const std::uint32_t support_word_count = cursor.u32("support word count");
  const std::uint32_t target_length = cursor.u32("executor target length");
  const std::uint32_t feature_count = cursor.u32("executor CPU feature count");
  const std::uint32_t descriptor_count = cursor.u32("executor descriptor count");
  const std::uint32_t catalog_domain = cursor.u32("executor catalog domain");

  RecurrenceProcessExecutorTarget target;
  target.backend = parse_process_executor_backend_tag(cursor.u8("backend tag"));
  const std::uint8_t portable = cursor.u8("portable");
  if (portable > 1) fail(ErrorKind::Artifact, "recurrence executor portability is not a canonical boolean");
  target.portable = portable == 1;
  const std::uint8_t pointer_width = cursor.u8("pointer width");
  const std::uint8_t endianness = cursor.u8("endianness");
  // Endianness tag 0 is the one value accepted, together with a pointer width of 64.
  if (pointer_width != 64 || endianness != 0) {
    fail(ErrorKind::Compatibility, "recurrence process executors require a 64-bit little-endian target");
  }

  const BindingCounts counts = read_binding_counts(cursor);
  // Count 5 is the size of the direct-executor bijection. It must equal the domain that bounds the
  // descriptors' executor IDs, so that both speak of the same ID range.
  if (counts.values[5] != catalog_domain) {
    fail(ErrorKind::Integrity, "recurrence executor catalog domain disagrees with its process remap");
  }

  // The position in this table is the digest's position in the header, and the index numbers used
  // below depend on it.
  static constexpr std::string_view kDigestLabels[layout::kDigestCount] = {
      "root schedule",          "process semantic",        "compiled model", "recurrence-template catalog",
      "prepared-kernel pack",   "direct-template catalog", "runtime layout", "process"};
  std::array<Sha256Digest, layout::kDigestCount> digests;
  for (std::size_t k = 0; k < layout::kDigestCount; ++k) {
    digests[k] = read_binding_digest(payload, layout::kDigestsAt + 32 * k, kDigestLabels[k]);
  }
  // Indices 2 to 6 are the five identities handed to the executor catalog, and an all-zero digest
  // is refused for each of them.
  for (std::size_t k = 2; k <= 6; ++k) require_nonzero_digest(digests[k], kDigestLabels[k]);
  // The schedule, process and semantic digests are decoded from hex for the comparison, while the
  // four catalog digests are turned into text to match the context's form. The runtime layout
  // digest, index 6, takes no part here and is passed on with the identities.
  const bool identities_agree = digests[0] == decode_recurrence_sha256_hex(binding.schedule_digest) &&
                                digests[7] == decode_recurrence_sha256_hex(binding.process_digest) &&
                                digests[1] == decode_recurrence_sha256_hex(binding.process_semantic_digest) &&
                                digest_to_text(digests[2]) == context.compiled_model_digest &&
                                digest_to_text(digests[3]) == context.template_catalog_digest &&
                                digest_to_text(digests[4]) == context.prepared_pack_digest &&
                                digest_to_text(digests[5]) == context.direct_catalog_digest;
  if (!identities_agree) fail(ErrorKind::Integrity, "recurrence process-executor identities disagree with execution.json");
  const ProcessExecutorIdentities identities{digests[2], digests[3], digests[4], digests[5], digests[6]};

  // The digests were read by offset, so the cursor is placed anew at the end of the header, where
  // the process key starts.
  cursor = BindingCursor(payload, layout::kHeaderSize);
  const std::string_view key = context.process_key;
  // The order of the tests matters: the remaining size is known to cover the key before the key
  // bytes are sliced out. A support mask of zero words is rejected here too.
  if (key_length != key.size() || payload.size() - layout::kHeaderSize < key_length ||
      as_text(payload.subspan(layout::kHeaderSize, key_length)) != key || support_word_count == 0) {
    fail(ErrorKind::Integrity, "recurrence process-binding payload is inconsistent");
  }
  cursor.advance(key_length);

  if (cursor.rest().size() < target_length) fail(ErrorKind::Artifact, "truncated recurrence process-executor target");
  const std::string_view target_text = as_text(cursor.take(target_length, "recurrence process-executor target"));
  if (!is_valid_utf8(target_text)) fail(ErrorKind::Artifact, "recurrence executor target is not UTF-8");
  if (target_text.empty()) fail(ErrorKind::Artifact, "recurrence process-executor target is empty");
  // Copied into an owned string, since the view points into the payload.
  target.triple = std::string(target_text);
  target.cpu_features = read_executor_cpu_features(cursor, feature_count);
  // Runs once backend, portability, triple and CPU features are all filled in, and before the
  // target is moved into the catalog.
  check_process_executor_target(target, declared_target);

  // Widened before the multiplication: 2^29 words would make 2^32 bytes, which wraps to 0 in 32
  // bits.
  const ByteSpan words = cursor.take(std::uint64_t{support_word_count} * 8, "recurrence support mask");
  const std::vector<std::uint64_t>& expected_words = binding.process_support_words;
  // Equal sizes are required first, which also keeps the index into the expected words in range.
  // The loop stops at the first word that differs.
  bool words_agree = expected_words.size() == support_word_count;
  for (std::size_t k = 0; words_agree && k < support_word_count; ++k) {
    words_agree = load_u64_le(words.data() + 8 * k) == expected_words[k];
  }
  if (!words_agree) fail(ErrorKind::Integrity, "recurrence process support mask is inconsistent");

  ProcessBindingPayload result;
  result.remap = read_binary_remap(cursor, counts, binding.remap);
  if (!(result.remap == binding.remap)) {
    fail(ErrorKind::Integrity, "recurrence process-binding binary remap disagrees with execution.json");
  }
  // The descriptors are the last part of the body, so the cursor must now stand exactly at the end
  // of the payload.
  result.catalog =
      decode_process_executor_descriptors(cursor, descriptor_count, catalog_domain, std::move(target), identities);
  if (cursor.position() != payload.size()) {
    fail(ErrorKind::Integrity, "recurrence process-binding payload has trailing bytes");
  }
  return result;
}

// The path, size and hash recorded in the binding must agree with the artifact's own declaration
// of the payload, and so must its role and process. All of this is settled before the bytes are
// read.
ProcessBindingPayload load_recurrence_process_binding(const VerifiedArtifact& artifact,
                                                      const std::filesystem::path& process_directory,
                                                      const RecurrenceContainerContext& context) {
  const RecurrenceProcessBinding& binding = context.process_binding;
  const std::string path = binding_payload_path(artifact.root, process_directory, binding.path);
  const Payload& declared = find_declared_payload(artifact, path);
  if (declared.role != PayloadRole::EvaluatorState || declared.process_id != context.process_key ||
      declared.size_bytes != binding.size_bytes || declared.sha256 != binding.sha256) {
    fail(ErrorKind::Integrity, "recurrence process-binding payload disagrees with execution.json");
  }
  if (declared.media_type != kBindingOctetStream || declared.executable) {
    fail(ErrorKind::Security, "recurrence process-binding payload must be a non-executable octet stream");
  }
  const std::vector<std::uint8_t> bytes = read_declared_payload(artifact, path);
  // A payload that declares no target of its own is checked against the target of the artifact's
  // producer.
  return decode_recurrence_process_binding(bytes, context,
                                           declared.target.value_or(artifact.manifest.producer.target));
}

}  // namespace trindle
