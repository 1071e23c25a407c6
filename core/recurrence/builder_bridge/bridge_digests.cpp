/*
 * Turns JSON values and column tables into SHA-256 input that is the same for equal content. JSON
 * goes through its canonical text before hashing, while tables are streamed into a caller's
 * running hash with counts and lengths ahead of the variable-sized parts. The builder-table
 * overload only repackages its tables and delegates to the general one, so both produce the same
 * stream layout. Semantic digests that are computed or parsed here are refused when all zero.
 */
#include "recurrence/builder_bridge/bridge_digests.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/error.hpp"
#include "records/canonical_json.hpp"

namespace trindle::builder_bridge {
namespace bridge_digests {

// Writes the low byte first by shifting, whatever the host's byte order: 258 becomes 02 01
// followed by six zero bytes.
void feed_u64(Sha256& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes));
}

void feed_u32(Sha256& hash, std::uint32_t value) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes));
}

bool all_zero(const Sha256Digest& digest) {
  return std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; });
}

[[noreturn]] void fail_all_zero() { fail(ErrorKind::InvalidArgument, "semantic digest must not be all zero"); }

}  // namespace bridge_digests

// Errors from the canonical writer are raised again as InvalidArgument with the label added, so
// the caller learns which value failed.
std::string canonical_json_bytes(const JsonValue& value, std::string_view label) {
  std::string out;
  out.reserve(128);
  try {
    write_canonical_json(value, out);
  } catch (const TrindleError& error) {
    fail(ErrorKind::InvalidArgument, "could not canonicalize {}: {}", label, error.message());
  }
  return out;
}

std::string canonical_json_sha256_hex(const JsonValue& value, std::string_view label) {
  return digest_hex_string(sha256(canonical_json_bytes(value, label)));
}

// The digest does not depend on the named field's value, so an object can carry its own digest in
// that field. Only top-level members are compared by name; a nested member of the same name is
// still hashed.
Sha256Digest semantic_digest_without_field(const JsonValue& value, std::string_view field, std::string_view label) {
  if (!value.is_object()) fail(ErrorKind::InvalidArgument, "{} must be a JSON object", label);
  const JsonObject& members = value.as_object();
  JsonObject kept;
  kept.reserve(members.size());
  bool found = false;
  for (const JsonMember& member : members) {
    if (member.first == field) {
      found = true;
    } else {
      kept.push_back(member);
    }
  }
  // A missing field is an error, since otherwise the digest would silently cover the whole object.
  if (!found) fail(ErrorKind::InvalidArgument, "{} has no {} field", label, field);
  const Sha256Digest digest = sha256(canonical_json_bytes(JsonValue(std::move(kept)), label));
  if (bridge_digests::all_zero(digest)) bridge_digests::fail_all_zero();
  return digest;
}

Sha256Digest parse_nonzero_sha256_hex(std::string_view text, std::string_view label) {
  // The length is tested first, so text of any other size is never passed to the hex parser and
  // gets the same error as bad digits.
  const std::optional<Sha256Digest> digest = text.size() == 64 ? sha256_from_lower_hex(text) : std::nullopt;
  if (!digest) fail(ErrorKind::InvalidArgument, "{} must be a lowercase SHA-256 digest", label);
  if (bridge_digests::all_zero(*digest)) bridge_digests::fail_all_zero();
  return *digest;
}

// The length prefix keeps neighbouring fields apart: without it, "ab" then "c" would hash the same
// as "a" then "bc".
void sha256_update_len_prefixed(Sha256& hash, std::span<const std::uint8_t> bytes) {
  bridge_digests::feed_u64(hash, bytes.size());
  hash.update(bytes);
}

void sha256_update_len_prefixed(Sha256& hash, std::string_view bytes) {
  bridge_digests::feed_u64(hash, bytes.size());
  hash.update(bytes);
}

// Table and column order both affect the result. The hash is fed as the loop goes, so after a
// guard failure it already holds part of the stream and must not be finalized as a digest.
void sha256_update_table_set(Sha256& hash, std::span<const StreamedTable> tables, const TableStreamGuards& guards) {
  bridge_digests::feed_u64(hash, tables.size());
  for (const StreamedTable& table : tables) {
    // Checked before the cast to 32 bits below, which would otherwise drop the high bits and
    // record a wrong count.
    if (table.columns.size() > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "{}", guards.column_count);
    }
    sha256_update_len_prefixed(hash, table.name);
    bridge_digests::feed_u64(hash, table.row_count);
    bridge_digests::feed_u32(hash, static_cast<std::uint32_t>(table.columns.size()));
    for (const StreamedColumn& column : table.columns) {
      if (column.shape.size() > std::numeric_limits<std::uint8_t>::max()) {
        fail(ErrorKind::InvalidArgument, "{}", guards.rank);
      }
      sha256_update_len_prefixed(hash, column.name);
      sha256_update_len_prefixed(hash, column.dtype);
      // The rank takes one byte and precedes the dimensions, marking where they end: shape {3, 2}
      // gives the byte 2, then 3 and 2 as eight bytes each.
      const std::uint8_t rank = static_cast<std::uint8_t>(column.shape.size());
      hash.update(std::span<const std::uint8_t>(&rank, 1));
      for (const std::size_t dimension : column.shape) bridge_digests::feed_u64(hash, dimension);
      // The host stores elements little-endian: the stored bytes are the stream's bytes.
      hash.update(column.bytes);
    }
  }
}

void sha256_update_table_set(Sha256& hash, std::span<const BuilderTable> tables) {
  std::vector<StreamedTable> streamed;
  streamed.reserve(tables.size());
  for (const BuilderTable& table : tables) {
    StreamedTable& out = streamed.emplace_back(StreamedTable{table.name(), table.row_count(), {}});
    out.columns.reserve(table.columns().size());
    for (const BuilderColumn& column : table.columns()) {
      out.columns.push_back({column.name, column.dtype(), column.shape, column.elements.bytes()});
    }
  }
  sha256_update_table_set(hash, streamed,
                          {"recurrence table column count exceeds u32", "recurrence column rank exceeds u8"});
}

}  // namespace trindle::builder_bridge
