// The table and column layout of the eager lowering input and its schema digest.
//
// The layout of ABI v1 (every table in inventory order, its columns in order with dtype text and
// trailing dimensions, and which of them the lowering reads by name) is kept as one data file in
// the source tree, `kEagerLoweringSchemaPath`, which whatever writes lowering inputs must follow.
// Its digest is fixed as `schema::kEagerLoweringInputSchemaDigest`, and the intake compares the
// digest of the tables it received with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

// The schema file, relative to the source tree's root.
inline constexpr std::string_view kEagerLoweringSchemaPath = "core/eager/lowering/lowering_input_schema_v1.json";

struct EagerLoweringSchemaColumn {
  std::string name;
  std::string dtype;  // "|u1", "<u4", "<u8", "<i4" or "<f8"
  // Every dimension after the first (the first is the table's row count); the rank is one more
  // than their number.
  std::vector<std::uint64_t> trailing_dims;
  // Read by the lowering by name; the other columns travel as retained columns. Not part of the
  // layout: the digest does not see it.
  bool consumed = false;

  std::uint64_t rank() const noexcept { return trailing_dims.size() + 1; }
  bool operator==(const EagerLoweringSchemaColumn&) const = default;
};

struct EagerLoweringSchemaTable {
  std::string name;
  std::vector<EagerLoweringSchemaColumn> columns;
  bool operator==(const EagerLoweringSchemaTable&) const = default;
};

// The layout of a received column of shape `shape` (at least one dimension, the first being the
// row count, which the layout leaves out).
EagerLoweringSchemaColumn eager_lowering_schema_column(std::string_view name, std::string_view dtype,
                                                       std::span<const std::uint64_t> shape);

const RecordSpec& json_record_spec(const EagerLoweringSchemaColumn*);
const RecordSpec& json_record_spec(const EagerLoweringSchemaTable*);

// The bytes the schema digest hashes, all little-endian: the table count (u64); per table its
// name (u64 byte length, then the bytes) and its column count (u32); per column its name and its
// dtype text (each length-prefixed like the table name), its rank (u8) and every trailing
// dimension (u64). Row counts never enter. Fails with InvalidArgument "eager lowering count
// exceeds u32" for a table of more than 2^32 - 1 columns and "eager lowering rank exceeds u8" for a
// rank above 255.
std::vector<std::uint8_t> eager_lowering_schema_stream(std::span<const EagerLoweringSchemaTable> tables);

// The SHA-256 of that stream as 64 lowercase hexadecimal characters.
std::string eager_lowering_schema_digest(std::span<const EagerLoweringSchemaTable> tables);

// Reads the schema file's text: a JSON array of tables {"name", "columns"}, each column
// {"name", "dtype", "trailing_dims" (default []), "consumed" (default false)}. The strict reader's
// errors pass through; a dtype other than the five texts fails with Serialization "eager lowering
// schema column {}.{} has unsupported dtype {}" (table, column, the dtype quoted).
std::vector<EagerLoweringSchemaTable> parse_eager_lowering_schema(std::string_view text);

}  // namespace trindle
