// The template validation's view of a recurrence template input: the fixed schema of its 33 tables,
// the tables as admitted from Python (each column a typed run of elements that stays in the
// caller's array, found by name), the typed lookups on them, and their reading into the template
// record through the shared row readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle::builder_bridge::template_validation {

// The element type of a column, by its code: 0 u8 "|u1", 1 u32 "<u4", 2 u64 "<u8", 3 i32 "<i4".
using TemplateColumnDtype = ColumnElementType;

// The 33 tables in ascending byte order of their names, which is the order the input presents
// them in; each table's columns in order with their element type and tail dimension (32 for
// `digest_catalog.value`, none elsewhere).
using TemplateInputSchema = std::array<TableSchema, 33>;
extern const TemplateInputSchema TEMPLATE_INPUT_SCHEMA;

// The elements of an admitted column: its type, the address of its first element and the number
// of elements (rows times the tail). The elements belong to the caller's array, which the caller
// keeps alive and unchanged while anything reads them.
struct TemplateColumnData {
  TemplateColumnDtype dtype = TemplateColumnDtype::u8;
  const std::byte* address = nullptr;
  std::size_t count = 0;

  // The elements' bytes, as stored.
  std::span<const std::uint8_t> bytes() const noexcept;
};

struct TemplateInputColumn {
  TemplateColumnData data;
  std::string name;
  std::vector<std::size_t> shape;  // the array's full shape; the first dimension is the row count
  std::string_view dtype_text;     // the schema's dtype text, three characters
};

struct TemplateInputTable {
  std::string name;
  std::vector<TemplateInputColumn> columns;  // in schema order
  std::uint64_t row_count = 0;
  std::map<std::string, std::size_t, std::less<>> column_index;
};

// The admitted input: its ABI, its declared digest texts, its 33 tables in schema order and its
// three envelope digests.
struct RecurrenceTemplateInputTables {
  std::string abi;
  std::string digest;
  std::string canonical_digest;
  std::vector<TemplateInputTable> tables;
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  std::map<std::string, std::size_t, std::less<>> table_index;
};

// The three envelope digests, field by field.
TemplateInputEnvelope template_input_envelope(const RecurrenceTemplateInputTables& tables) noexcept;

// The table of this name: InvalidArgument "recurrence template input has no table {}".
const TemplateInputTable& template_input_table(const RecurrenceTemplateInputTables& tables, std::string_view name);
// The column of this name: InvalidArgument "recurrence template table {} has no column {}" (the
// table's name, then the column's).
const TemplateInputColumn& template_input_column(const TemplateInputTable& table, std::string_view name);

// A column's elements, all of them in buffer order, which must be of the accessor's type: the
// lookup's error, then InvalidArgument "{table}.{column} is not a {u8|u32|u64|i32} recurrence
// template column".
std::span<const std::uint8_t> template_u8_column(const TemplateInputTable& table, std::string_view column);
std::span<const std::uint32_t> template_u32_column(const TemplateInputTable& table, std::string_view column);
std::span<const std::uint64_t> template_u64_column(const TemplateInputTable& table, std::string_view column);
std::span<const std::int32_t> template_i32_column(const TemplateInputTable& table, std::string_view column);

// The raw template input: the 33 tables read in the template record's order by the shared row
// readers, through the lookups above (the first failure is thrown and the tables after it are not
// read), with the ABI moved in and the envelope digests copied. Nothing of the result refers to
// the admitted columns' elements.
RecurrenceTemplateInput read_template_tables(RecurrenceTemplateInputTables tables);

}  // namespace trindle::builder_bridge::template_validation
