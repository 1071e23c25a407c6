/*
 * Turns table layouts into a byte stream and a hexadecimal digest, and reads the same layouts from
 * JSON. The parser fills the tables through the two record specs and then checks each dtype text.
 * The digest hashes exactly what the stream function writes, so a change to the order, width or
 * prefix of a written value changes every digest. The consumed flag is read from JSON but never
 * enters the stream.
 */
#include "eager/lowering/schema.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace trindle {

namespace {

constexpr std::array<std::string_view, 5> kSchemaDtypeTexts = {"|u1", "<u4", "<u8", "<i4", "<f8"};

// Grows the stream by resize and copy: g++ 12 at -O3 warns falsely about range inserts into it.
void append_schema_bytes(std::vector<std::uint8_t>& stream, const void* bytes, std::size_t size) {
  // An empty text may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size == 0) return;
  const std::size_t at = stream.size();
  stream.resize(at + size);
  // The data pointer is taken after the resize, which may have moved the buffer.
  std::memcpy(stream.data() + at, bytes, size);
}

// Copies the value's bytes in host order. The width of T is part of the layout, so callers spell
// the type out.
template <typename T>
void append_schema_value(std::vector<std::uint8_t>& stream, T value) {
  append_schema_bytes(stream, &value, sizeof value);
}

// The length prefix keeps neighbouring texts apart: "ab", "c" and "a", "bc" give different
// streams.
void append_schema_text(std::vector<std::uint8_t>& stream, std::string_view text) {
  append_schema_value<std::uint64_t>(stream, text.size());
  append_schema_bytes(stream, text.data(), text.size());
}

}  // namespace

// The pointer only selects the overload and is never read; the spec is built once, on the first
// call.
const RecordSpec& json_record_spec(const EagerLoweringSchemaColumn*) {
  using R = EagerLoweringSchemaColumn;
  static const RecordSpec spec = make_record_spec<R>("EagerLoweringSchemaColumn", kManifestRecords, {
      field<&R::name>("name"),
      field<&R::dtype>("dtype"),
      field<&R::trailing_dims>("trailing_dims", Presence::Defaulted),
      field<&R::consumed>("consumed", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerLoweringSchemaTable*) {
  using R = EagerLoweringSchemaTable;
  static const RecordSpec spec = make_record_spec<R>("EagerLoweringSchemaTable", kManifestRecords, {
      field<&R::name>("name"),
      field<&R::columns>("columns"),
  });
  return spec;
}

EagerLoweringSchemaColumn eager_lowering_schema_column(std::string_view name, std::string_view dtype,
                                                       std::span<const std::uint64_t> shape) {
  // Without a first dimension, begin() + 1 below would step past the end.
  TRINDLE_INVARIANT(!shape.empty(), "eager lowering column shape");
  // Shape {10, 4, 3} keeps {4, 3}, which is rank 3 again. The dtype is copied unchecked and
  // consumed stays false.
  return {std::string(name), std::string(dtype), {shape.begin() + 1, shape.end()}};
}

std::vector<std::uint8_t> eager_lowering_schema_stream(std::span<const EagerLoweringSchemaTable> tables) {
  std::vector<std::uint8_t> stream;
  append_schema_value<std::uint64_t>(stream, tables.size());
  for (const EagerLoweringSchemaTable& table : tables) {
    append_schema_text(stream, table.name);
    if (table.columns.size() > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "eager lowering count exceeds u32");
    }
    append_schema_value<std::uint32_t>(stream, static_cast<std::uint32_t>(table.columns.size()));
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      append_schema_text(stream, column.name);
      append_schema_text(stream, column.dtype);
      if (column.rank() > std::numeric_limits<std::uint8_t>::max()) {
        fail(ErrorKind::InvalidArgument, "eager lowering rank exceeds u8");
      }
      // The rank precedes the dimensions and counts the row dimension, so a plain column writes 1
      // and no dimensions, and 254 trailing dimensions are the limit.
      append_schema_value<std::uint8_t>(stream, static_cast<std::uint8_t>(column.rank()));
      for (const std::uint64_t dim : column.trailing_dims) append_schema_value<std::uint64_t>(stream, dim);
    }
  }
  return stream;
}

std::string eager_lowering_schema_digest(std::span<const EagerLoweringSchemaTable> tables) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : sha256(eager_lowering_schema_stream(tables))) {
    // High half first: byte 0xa7 becomes "a7".
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0f]);
  }
  return text;
}

std::vector<EagerLoweringSchemaTable> parse_eager_lowering_schema(std::string_view text) {
  std::vector<EagerLoweringSchemaTable> tables = read_json_document<std::vector<EagerLoweringSchemaTable>>(text);
  for (const EagerLoweringSchemaTable& table : tables) {
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      // The record reader takes any string as dtype, so the allowed set is enforced here.
      if (std::find(kSchemaDtypeTexts.begin(), kSchemaDtypeTexts.end(), column.dtype) == kSchemaDtypeTexts.end()) {
        fail(ErrorKind::Serialization, "eager lowering schema column {}.{} has unsupported dtype {}", table.name,
             column.name, quoted(column.dtype));
      }
    }
  }
  return tables;
}

}  // namespace trindle
