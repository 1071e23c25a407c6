// The digests of the build-time bridges: canonical JSON bytes ("velmorra-canonical-json-v1", the
// one canonical writer) and their SHA-256, the digest of an object without its self-describing
// digest field, the strict digest text parser, and the SHA-256 streams under which byte strings
// and sets of named tables are hashed. Failures are InvalidArgument.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/builder_bridge/named_tables.hpp"

namespace trindle::builder_bridge {

// The canonical bytes of `value`: "could not canonicalize {label}: {writer's message}".
std::string canonical_json_bytes(const JsonValue& value, std::string_view label);
// Their SHA-256 as 64 lowercase hexadecimal characters.
std::string canonical_json_sha256_hex(const JsonValue& value, std::string_view label);

// The SHA-256 of the canonical bytes of a copy of the object without `field` (the caller's value is
// untouched): "{label} must be a JSON object", "{label} has no {field} field", the canonicalization
// failure, and "semantic digest must not be all zero".
Sha256Digest semantic_digest_without_field(const JsonValue& value, std::string_view field, std::string_view label);

// Exactly 64 characters of 0-9 and a-f, not all zero: "{label} must be a lowercase SHA-256
// digest", "semantic digest must not be all zero" (whatever the label).
Sha256Digest parse_nonzero_sha256_hex(std::string_view text, std::string_view label);

// 64 lowercase hexadecimal characters, first byte first.
inline std::string digest_hex_string(const Sha256Digest& digest) { return digest_to_text(digest); }

// The byte length as u64 little-endian, then the bytes.
void sha256_update_len_prefixed(Sha256& hash, std::span<const std::uint8_t> bytes);
void sha256_update_len_prefixed(Sha256& hash, std::string_view bytes);

// A table as the table-set stream reads it, whoever holds its elements: its name, row count and
// columns, each column its name, dtype text, full shape and the bytes of its elements (in place,
// little-endian as stored).
struct StreamedColumn {
  std::string_view name;
  std::string_view dtype;
  std::span<const std::size_t> shape;
  std::span<const std::uint8_t> bytes;
};
struct StreamedTable {
  std::string_view name;
  std::uint64_t row_count = 0;
  std::vector<StreamedColumn> columns;
};

// How a bridge words the stream's two guards: more columns than a u32 counts, a rank beyond a u8.
struct TableStreamGuards {
  std::string_view column_count;
  std::string_view rank;
};

// The stream of a table set (integers little-endian): the table count (u64); per table its name
// (length-prefixed), row count (u64) and column count (u32), then per column its name and dtype
// text (length-prefixed), rank (u8), each dimension (u64) and its elements' bytes, in place.
// InvalidArgument with the guard's text when a count or a rank does not fit its field.
void sha256_update_table_set(Sha256& hash, std::span<const StreamedTable> tables, const TableStreamGuards& guards);
// The same over the bridges' owned tables: "recurrence table column count exceeds u32",
// "recurrence column rank exceeds u8".
void sha256_update_table_set(Sha256& hash, std::span<const BuilderTable> tables);

}  // namespace trindle::builder_bridge
