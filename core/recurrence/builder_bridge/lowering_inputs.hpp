// What the recurrence direct lowering takes in as tables: the builder input (23 tables and,
// optionally, the 19 fermion-pairing tables with their digest) and the template input (33 tables
// with its envelope digests), each an owned copy of what Python handed over, and the fixed
// inventories the intake checks them against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/builder_bridge/named_tables.hpp"

namespace trindle::builder_bridge {

inline constexpr std::string_view kRecurrenceBuilderInputAbi = "velmorra-recurrence-builder-input-v2";
inline constexpr std::string_view kRecurrenceTemplateInputAbi = "velmorra-recurrence-template-input-v1";

// One column of a table's schema: its name, element type and the extent of its one tail
// dimension (32 for the 32-byte digest columns); 0 means no tail dimension.
struct ColumnSchema {
  std::string_view name;
  ColumnElementType type = ColumnElementType::u32;
  std::size_t tail = 0;
};

struct TableSchema {
  std::string_view name;
  std::span<const ColumnSchema> columns;
};

// The 23 builder tables, in byte order of their names.
extern const std::array<TableSchema, 23> BUILDER_TABLE_INVENTORY;
// The 19 fermion-pairing tables, in their own (unsorted) order.
extern const std::array<TableSchema, 19> FERMION_PAIRING_TABLE_INVENTORY;

// The 33 template tables, by name and column count only: the template intake does not fix the
// columns' names, order or types.
struct TemplateTableCount {
  std::string_view name;
  std::size_t column_count = 0;
};
extern const std::array<TemplateTableCount, 33> TEMPLATE_TABLE_INVENTORY;

// The element type of a template column's dtype text ("|u1", "<u4", "<u8", "<i4"); none for any
// other text.
std::optional<ColumnElementType> template_dtype_code(std::string_view dtype) noexcept;

// InvalidArgument "fermion-pairing digest offset exceeds usize".
TrindleError err_fermion_pairing_digest_offset_exceeds_usize();

// The builder input as taken in: the ABI text, the declared digest text (64 lowercase hexadecimal
// characters, compared later), the 23 tables in inventory order, and either none or all 19
// fermion-pairing tables (separately indexed: the two sets share table names) with their declared
// digest text.
struct RecurrenceBuilderInput {
  std::string abi;
  std::string digest;
  NamedTableSet tables{TableWording::Builder};
  NamedTableSet fermion_pairing_tables{TableWording::Builder};
  std::optional<std::string> fermion_pairing_digest;  // present exactly when the 19 tables are
};

// The template input as taken in: its ABI text, the declared and canonical digest texts, the three
// envelope digests (none all zero) and its 33 tables in inventory order. Its tables and columns are
// the same structure as the builder input's; lookups on them use the template wording.
using TemplateTableIntake = BuilderTable;
using TemplateColumnIntake = BuilderColumn;
struct RecurrenceTemplateInputTables {
  std::string abi;
  std::string digest;
  std::string canonical_digest;
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  NamedTableSet tables{TableWording::Template};
};

}  // namespace trindle::builder_bridge
