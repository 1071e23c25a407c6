// Eager lowering inputs for tests: every table of the input schema held whole, as the artifact
// writer hands them over, and the borrowed view the module's intake makes of them.
//
// The builder starts from the schema file of the source tree: all 64 tables with their columns,
// no rows, the ABI text and empty texts and catalogs. A test sets row counts and column values,
// then takes `view()`: consumed columns become typed slices of the parsed tables (as they are,
// whatever their length), the single colour-contraction row becomes its four scalars, and every
// other column travels as a retained column (a table with only consumed columns stays among the
// retained tables with no column and its row count).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eager/container/retained.hpp"
#include "eager/lowering/input.hpp"
#include "eager/lowering/schema.hpp"

namespace trindle::test {

// The root of the source tree (programs using the builder define TRINDLE_SOURCE_ROOT).
std::filesystem::path source_root();

class EagerLoweringInputBuilder {
 public:
  EagerLoweringInputBuilder();

  std::string abi;
  std::string process_key;
  std::string model_name;
  std::vector<std::string> string_catalog;
  std::vector<std::string> canonical_ir_catalog;
  std::vector<std::string> semantic_limitations;
  std::vector<std::string> unsupported_tables;

  // Gives `table` `rows` rows: every column is resized to rows x elements per row, new elements zero.
  EagerLoweringInputBuilder& set_rows(std::string_view table, std::uint64_t rows);

  // The flattened values of a column; `Value` must be its element type. A test may give a column
  // any length: the view passes it on as it is.
  template <typename Value>
  std::vector<Value>& column(std::string_view table, std::string_view column);
  std::vector<std::uint8_t>& u8(std::string_view table, std::string_view name) {
    return column<std::uint8_t>(table, name);
  }
  std::vector<std::uint32_t>& u32(std::string_view table, std::string_view name) {
    return column<std::uint32_t>(table, name);
  }
  std::vector<std::uint64_t>& u64(std::string_view table, std::string_view name) {
    return column<std::uint64_t>(table, name);
  }
  std::vector<std::int32_t>& i32(std::string_view table, std::string_view name) {
    return column<std::int32_t>(table, name);
  }
  std::vector<double>& f64(std::string_view table, std::string_view name) { return column<double>(table, name); }

  // The view of the current tables and texts; valid until the builder changes or goes.
  const EagerLoweringInputView& view();

  // The layout of the tables as held and as `view()` reads them: each column's dtype from its
  // element type, its trailing dimension from its elements per row, and as consumed exactly when the
  // view reads it as a typed slice or a colour-contraction scalar.
  std::vector<EagerLoweringSchemaTable> layout();

 private:
  struct Column {
    std::string name;
    RetainedColumnValues values;
    std::uint32_t elements_per_row = 1;
    bool read_by_view = false;
  };
  struct Table {
    std::string name;
    std::uint64_t row_count = 0;
    std::vector<Column> columns;
  };

  Column& find(std::string_view table, std::string_view column);
  Table& find_table(std::string_view table);
  template <typename Value>
  std::span<const Value> slice(std::string_view table, std::string_view column);

  std::vector<Table> tables_;
  EagerLoweringInputView view_;
  std::vector<std::string_view> string_views_;
  std::vector<std::string_view> ir_views_;
  std::vector<std::string_view> limitation_views_;
  std::vector<std::string_view> unsupported_views_;
  std::vector<std::vector<RetainedColumnView>> retained_columns_;
  std::vector<RetainedTableView> retained_tables_;
};

template <typename Value>
std::vector<Value>& EagerLoweringInputBuilder::column(std::string_view table, std::string_view name) {
  auto* values = std::get_if<std::vector<Value>>(&find(table, name).values);
  if (values == nullptr) throw std::logic_error(std::string(table) + "." + std::string(name) + " has another type");
  return *values;
}

// The smallest valid input: 3 source currents (bitsets {0}, {1}, {2} on momentum slots 0-2), one
// interaction of stage 2 joining currents 0 and 1 into current 3 (bitset {0, 1}, slot 3), one
// root contracting currents 3 and 2 with a prepared kernel and coupling 0, in one coherent group
// with one helicity and one colour selector; one exact factor 1 + 0i, one coupling naming the model
// parameter "gscale" (default 1.0), no colour contraction. The retained tables carry zeros, one
// row for each single-row table. `parse_eager_lowering_input(builder.view())` gives the record.
EagerLoweringInputBuilder minimal_eager_lowering_input();

}  // namespace trindle::test
