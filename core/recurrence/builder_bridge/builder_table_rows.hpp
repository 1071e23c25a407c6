// Reading a named table row by row into owned row records. A table's columns are looked up once,
// through the typed accessors and in the order of the record's fields, before its first row; a
// table of no rows touches none of them. Values are copied unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "recurrence/builder_bridge/named_tables.hpp"

namespace trindle::builder_bridge {

// The column's elements as `T` (std::uint8_t, std::uint32_t, std::uint64_t or std::int32_t), with
// the typed accessors' errors, for reading one element per row of the table. The intake guarantees
// a value for every row; a column shorter than the table is an internal fault.
template <typename T>
std::span<const T> row_cells(const BuilderTable& table, std::string_view column) {
  std::span<const T> values;
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    values = table_u8_column(table, column);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    values = table_u32_column(table, column);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    values = table_u64_column(table, column);
  } else {
    static_assert(std::is_same_v<T, std::int32_t>);
    values = table_i32_column(table, column);
  }
  TRINDLE_INVARIANT(values.size() >= table.row_count(), "a table column holds a value for every row");
  return values;
}

// Rows 0 to `row_count` - 1 of `table`, in order: `bind(table)` looks up the columns (through
// `row_cells` or checks of its own, at least one column) and returns the reader of row r. The first
// error ends the table; nothing is returned with it.
template <typename Bind>
auto read_table_rows(const BuilderTable& table, Bind&& bind) {
  using Reader = std::invoke_result_t<Bind&, const BuilderTable&>;
  using Row = std::invoke_result_t<const Reader&, std::uint64_t>;
  std::vector<Row> rows;
  const std::uint64_t count = table.row_count();
  if (count == 0) return rows;
  const Reader read = bind(table);
  rows.reserve(count);
  for (std::uint64_t r = 0; r < count; ++r) rows.push_back(read(r));
  return rows;
}

}  // namespace trindle::builder_bridge
