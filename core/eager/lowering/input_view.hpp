// The eager lowering input as the module's intake receives it, and the borrowed view the lowering
// reads of it.
//
// `EagerInputTableSet` holds the tables in input order, each with its columns in input order; a
// column keeps its name, element type, full shape and the address of its elements, which stay
// where the intake found them (the intake keeps them alive and unchanged for the whole call).
// `build_eager_lowering_input_view` turns a table set into the `EagerLoweringInputView` that
// `parse_eager_lowering_input` reads: the 95 consumed column slices, the four colour-contraction
// scalars, and every other column of every table as a retained column. Nothing is copied; every
// failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eager/container/retained.hpp"
#include "eager/lowering/input.hpp"

namespace trindle {

// A received column. `type` uses the codes of the retained columns (U8, U32, U64, I32, F64, with
// elements of 1, 4, 8, 4 and 8 bytes); `shape` has one entry per dimension, the first the table's
// row count. `data` addresses the first element (it may be null when there is none); `contiguous`
// says whether the elements lie in memory as one aligned run, in C or Fortran order.
struct EagerInputColumn {
  std::string name;
  RetainedColumnType type = RetainedColumnType::U8;
  std::vector<std::uint64_t> shape;
  const void* data = nullptr;
  bool contiguous = false;

  // The product of all dimensions.
  std::uint64_t element_count() const;
};

class EagerInputTable {
 public:
  EagerInputTable(std::string name, std::uint64_t row_count);

  const std::string& name() const noexcept { return name_; }
  std::uint64_t row_count() const noexcept { return row_count_; }
  std::span<const EagerInputColumn> columns() const noexcept { return columns_; }
  // The column of that name, or none.
  const EagerInputColumn* find_column(std::string_view name) const;
  // Appends `column`; false (and nothing added) when the table has a column of its name.
  bool add_column(EagerInputColumn column);
  void reserve_columns(std::size_t count) { columns_.reserve(count); }

 private:
  std::string name_;
  std::uint64_t row_count_ = 0;
  std::vector<EagerInputColumn> columns_;
  std::unordered_map<std::string, std::size_t> positions_;
};

class EagerInputTableSet {
 public:
  std::span<const EagerInputTable> tables() const noexcept { return tables_; }
  const EagerInputTable* find_table(std::string_view name) const;
  // Appends `table`; false (and nothing added) when the set has a table of its name.
  bool add_table(EagerInputTable table);
  void reserve_tables(std::size_t count) { tables_.reserve(count); }

 private:
  std::vector<EagerInputTable> tables_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// The elements of a column as bytes, in memory order (none when the column has no element).
// InvalidArgument "NumPy column is not contiguous: The given array is not contiguous or is
// misaligned." when a column with elements is not one contiguous aligned run or has no address.
std::span<const std::uint8_t> eager_column_bytes(const EagerInputColumn& column);

// The table of that name: "eager lowering input has no table {}" (quoted).
const EagerInputTable& eager_input_table(const EagerInputTableSet& tables, std::string_view table);
// Its column of that name: "eager lowering table {} has no column {}" (both quoted).
const EagerInputColumn& eager_input_column(const EagerInputTableSet& tables, std::string_view table,
                                           std::string_view column);
// The typed elements of a column, with the errors of `eager_column_bytes`.
RetainedColumnSlice eager_column_slice(const EagerInputColumn& column);

// A column of one element type: the lookup, the slice, then "{table}.{column} is not a {} column"
// naming "u8", "u32", "u64", "i32" or "f64" for a column of another type.
std::span<const std::uint8_t> eager_u8_column(const EagerInputTableSet& tables, std::string_view table,
                                              std::string_view column);
std::span<const std::uint32_t> eager_u32_column(const EagerInputTableSet& tables, std::string_view table,
                                                std::string_view column);
std::span<const std::uint64_t> eager_u64_column(const EagerInputTableSet& tables, std::string_view table,
                                                std::string_view column);
std::span<const std::int32_t> eager_i32_column(const EagerInputTableSet& tables, std::string_view table,
                                               std::string_view column);
std::span<const double> eager_f64_column(const EagerInputTableSet& tables, std::string_view table,
                                         std::string_view column);

// The "canonical_input_order" column of `table` as flattened byte pairs: `eager_u8_column`, then
// "{table}.canonical_input_order has an invalid flattened shape" for an odd element count.
std::span<const std::uint8_t> eager_u8_pair_column(const EagerInputTableSet& tables, std::string_view table);

// The columns of `table` the view does not read by name, in input order, each with its elements
// per row (the product of its dimensions after the first): "{table}.{column} trailing shape
// exceeds u32" for a dimension above 2^32 - 1, "{table}.{column} elements per row exceed u32" for a
// product above it, then the errors of `eager_column_slice`.
std::vector<RetainedColumnView> collect_retained_columns(const EagerInputTable& table);

// What the intake read besides the tables.
struct EagerInputTexts {
  std::string abi;
  std::string process_key;
  std::string model_name;
  std::vector<std::string> string_catalog;
  std::vector<std::string> canonical_ir_catalog;
  std::vector<std::string> semantic_limitations;
};

// The view and the lists it points into. It borrows the table set's elements and the texts, which
// must outlive it; moving it keeps the view valid.
struct EagerInputViewStorage {
  EagerLoweringInputView view;
  std::vector<std::string_view> string_catalog;
  std::vector<std::string_view> canonical_ir_catalog;
  std::vector<std::string_view> semantic_limitations;
  std::vector<std::vector<RetainedColumnView>> retained_columns;
  std::vector<RetainedTableView> retained_tables;

  EagerInputViewStorage() = default;
  EagerInputViewStorage(EagerInputViewStorage&&) = default;
  EagerInputViewStorage& operator=(EagerInputViewStorage&&) = default;
  EagerInputViewStorage(const EagerInputViewStorage&) = delete;
  EagerInputViewStorage& operator=(const EagerInputViewStorage&) = delete;
};

// The view, built in this order: the retained tables (every table, in order, with its retained
// columns and row count); "color_contraction_metadata must contain exactly one row" unless that
// table has one row; the consumed columns, table by table in the lowering's reading order; the
// first element of each of the four colour-contraction columns ("color_contraction_metadata.{}
// has no element" when its row is empty). The unsupported-table list stays empty.
EagerInputViewStorage build_eager_lowering_input_view(const EagerInputTableSet& tables, const EagerInputTexts& texts);

}  // namespace trindle
