// The retained tables: every table of the eager lowering input, kept verbatim as typed raw columns
// and stored unchanged in the eager runtime container under retained/.
//
// `check_retained_table_inventory` verifies the borrowed tables the intake hands over and copies
// them into owned `RetainedTable` values; `eager_retained_layout` lays the owned tables out as the
// plan's retained records (names catalog, table and column records, one value list per element
// type), the form the container members store.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eager/plan/plan_v3.hpp"

namespace trindle {

// The 64 table names of the eager lowering input, in ascending byte order: the retained inventory.
inline constexpr std::size_t kRetainedTableCount = 64;
extern const std::array<std::string_view, kRetainedTableCount> kRetainedTableNames;

// A column's element type; the value is the type tag (the stored element code is the tag plus one).
enum class RetainedColumnType : std::uint8_t { U8 = 0, U32 = 1, U64 = 2, I32 = 3, F64 = 4 };

// Owned values of a column; the alternative's index is its `RetainedColumnType`.
using RetainedColumnValues = std::variant<std::vector<std::uint8_t>, std::vector<std::uint32_t>,
                                          std::vector<std::uint64_t>, std::vector<std::int32_t>,
                                          std::vector<double>>;

// Row r owns values [r * elements_per_row, (r + 1) * elements_per_row).
struct RetainedColumn {
  std::string name;
  RetainedColumnValues values;
  std::uint32_t elements_per_row = 1;

  RetainedColumnType type() const noexcept { return static_cast<RetainedColumnType>(values.index()); }
  bool operator==(const RetainedColumn&) const = default;
};

struct RetainedTable {
  std::string name;
  std::uint64_t row_count = 0;  // fits u32
  std::vector<RetainedColumn> columns;
  bool operator==(const RetainedTable&) const = default;
};

// Borrowed values of an input column; the alternative's index is its `RetainedColumnType`.
using RetainedColumnSlice = std::variant<std::span<const std::uint8_t>, std::span<const std::uint32_t>,
                                         std::span<const std::uint64_t>, std::span<const std::int32_t>,
                                         std::span<const double>>;

struct RetainedColumnView {
  std::string_view name;
  RetainedColumnSlice values;
  std::uint32_t elements_per_row = 1;
};

struct RetainedTableView {
  std::string_view name;
  std::uint64_t row_count = 0;
  std::span<const RetainedColumnView> columns;
};

// Verifies the input's tables against the inventory (the 64 names in order, row counts that fit
// u32, non-empty unique column names, nonzero elements per row, row count x elements per row
// values, finite f64 values) and returns owned copies. Every failure is InvalidArgument, the first
// one ends the check: "eager lowering retained table inventory has {} entries, expected {}",
// "eager lowering retained table {} is {}, expected {}", "retained table {} row count exceeds u32",
// "retained table {} column {} has an empty name", "retained table {} repeats column {}",
// "retained column {}.{} has zero elements per row", "retained column {}.{} shape exceeds u64",
// "retained column {}.{} has {} elements, expected {}", "retained column {}.{} element {} is not
// finite", and "could not reserve ..." when a copy cannot be allocated.
std::vector<RetainedTable> check_retained_table_inventory(std::span<const RetainedTableView> tables);

// Lays checked tables out as the retained records: the names catalog (each table's name, then its
// column names), one table record per table and one column record per column in order, each
// column's values appended to the value list of its type (f64 as IEEE-754 bits). Serialization
// errors: "retained column count exceeds usize", "text catalog byte count exceeds u64", "retained
// table ID exceeds u32", "retained name count exceeds u32", "retained value count exceeds u64".
EagerRetainedTables eager_retained_layout(std::span<const RetainedTable> tables);

}  // namespace trindle
