// The retained tables: the inventory check over the intake's borrowed tables, and their layout as
// names catalog, table and column records and per-type value lists.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The full inventory with no rows and no columns; a test gives one table its columns.
std::vector<RetainedTableView> empty_inventory() {
  // Follows the order of kRetainedTableNames, which the check requires, so tests can reach a table
  // by its index and change just that one.
  std::vector<RetainedTableView> tables;
  for (const std::string_view name : kRetainedTableNames) tables.push_back({name, 0, {}});
  return tables;
}

// Drops the returned tables and keeps only success or the error, which is all the refusal tests
// compare.
Outcome check_outcome(const std::vector<RetainedTableView>& tables) {
  return outcome_of([&] { check_retained_table_inventory(tables); });
}

TEST(EagerRetainedInventory, TableCountComesBeforeNames) {
  std::vector<RetainedTableView> short_list = empty_inventory();
  short_list.pop_back();
  // The list now has two faults, a missing entry and a wrong first name. The expected message is
  // about the count, which shows that it is tested before any name.
  short_list[0].name = "not_a_table";
  EXPECT_EQ(check_outcome(short_list),
            invalid_argument("eager lowering retained table inventory has 63 entries, expected 64"));

  std::vector<RetainedTableView> long_list = empty_inventory();
  long_list.push_back({"zzz", 0, {}});
  EXPECT_EQ(check_outcome(long_list),
            invalid_argument("eager lowering retained table inventory has 65 entries, expected 64"));
}

TEST(EagerRetainedInventory, NamesAndRowCounts) {
  std::vector<RetainedTableView> swapped = empty_inventory();
  // Every name is still present, only two neighbours have traded places, so this shows that
  // position matters. The error names the first mismatch, index 20.
  std::swap(swapped[20], swapped[21]);  // "currents" and "exact_factors"
  EXPECT_EQ(check_outcome(swapped),
            invalid_argument("eager lowering retained table 20 is exact_factors, expected currents"));

  std::vector<RetainedTableView> wide = empty_inventory();
  // 4294967296 is the first count that does not fit in 32 bits; the 4294967295 tried next is the
  // largest that does. The table has no columns, so no element count gets in the way.
  wide[3].row_count = std::uint64_t{1} << 32;
  EXPECT_EQ(check_outcome(wide), invalid_argument("retained table color_contraction_entries row count exceeds u32"));
  wide[3].row_count = 0xFFFFFFFFu;
  EXPECT_EQ(check_outcome(wide), ok());
}

// A column must hold row count times elements per row values. Each case fills the same table, and
// the message shows which rule was applied first.
TEST(EagerRetainedInventory, ColumnChecksInOrder) {
  const std::vector<std::uint32_t> three = {1, 2, 3};
  const std::vector<std::uint8_t> none;
  // The views only borrow these vectors, so both must outlive every case below.
  const std::span<const std::uint32_t> three_span(three);
  const std::span<const std::uint8_t> empty_span(none);
  struct Case {
    const char* what;
    std::uint64_t row_count;
    std::vector<RetainedColumnView> columns;
    Outcome outcome;
  };
  // Worked counts: 0 rows * 3 = 0, so no values pass and three fail; 1 * 3 and 3 * 1 both accept
  // three. With zero elements per row the count would be wrong as well, 3 against 0, yet the zero
  // is what gets reported. A repeated name is found even when another column stands between the
  // two and the elements per row differ, and names compare by exact case.
  const std::vector<Case> cases = {
      {"zero rows, three per row, no values", 0, {{"a", empty_span, 3}}, ok()},
      {"zero rows, three per row, three values", 0, {{"a", three_span, 3}},
       invalid_argument("retained column roots.a has 3 elements, expected 0")},
      {"one row of three", 1, {{"a", three_span, 3}}, ok()},
      {"three rows of one", 3, {{"a", three_span, 1}}, ok()},
      {"empty name after a good column", 0, {{"a", empty_span, 1}, {"", empty_span, 1}},
       invalid_argument("retained table roots column 1 has an empty name")},
      {"repeated name", 0, {{"a", empty_span, 1}, {"b", empty_span, 1}, {"a", empty_span, 2}},
       invalid_argument("retained table roots repeats column a")},
      {"names differing in case", 0, {{"a", empty_span, 1}, {"A", empty_span, 1}}, ok()},
      {"zero per row before the count", 1, {{"a", three_span, 0}},
       invalid_argument("retained column roots.a has zero elements per row")},
      {"one value short", 1, {{"a", three_span.first(2), 3}},
       invalid_argument("retained column roots.a has 2 elements, expected 3")},
  };
  for (const Case& c : cases) {
    std::vector<RetainedTableView> tables = empty_inventory();
    // The row count and the columns are set together because the expected number of values depends
    // on both.
    tables[58].row_count = c.row_count;  // "roots"
    tables[58].columns = c.columns;
    EXPECT_EQ(check_outcome(tables), c.outcome) << c.what;
  }
}

TEST(EagerRetainedInventory, FloatColumnsMustBeFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double subnormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::vector<double> values;
    Outcome outcome;
  };
  // Negative zero and the smallest subnormals are finite and pass. When several values are bad,
  // the first is reported: infinity at element 2, not the NaN after it. The number counts values
  // across the whole column, not rows.
  const std::vector<Case> cases = {
      {{1.0, -0.0, subnormal, -subnormal}, ok()},
      {{1.0, 2.0, inf, nan}, invalid_argument("retained column exact_factors.real element 2 is not finite")},
      {{-inf, 0.0, 0.0, 0.0}, invalid_argument("retained column exact_factors.real element 0 is not finite")},
      {{0.0, 0.0, 0.0, nan}, invalid_argument("retained column exact_factors.real element 3 is not finite")},
  };
  for (const Case& c : cases) {
    // Two rows of two elements need four values, which every case supplies, so the count check
    // passes and only the finite check can fail.
    const std::vector<RetainedColumnView> columns = {{"real", std::span<const double>(c.values), 2}};
    std::vector<RetainedTableView> tables = empty_inventory();
    tables[21] = {"exact_factors", 2, columns};
    EXPECT_EQ(check_outcome(tables), c.outcome) << c.values[2];
  }
}

// Checks that the result owns its values with their types, order and exact contents, rather than
// just accepting the inventory.
TEST(EagerRetainedInventory, CopiesTablesAndColumns) {
  const std::vector<std::int32_t> components = {-1, 0, 1};
  const std::vector<double> defaults = {-0.0, 0.5, 1e300};
  const std::vector<RetainedColumnView> columns = {{"complex_component", std::span<const std::int32_t>(components), 1},
                                                   {"default_value", std::span<const double>(defaults), 1}};
  std::vector<RetainedTableView> views = empty_inventory();
  views[54] = {"model_parameters", 3, columns};

  const std::vector<RetainedTable> tables = check_retained_table_inventory(views);
  // Stops the test on a wrong size, since the lines below index up to 63.
  ASSERT_EQ(tables.size(), 64u);
  EXPECT_EQ(tables[63].name, "u32_sequence_values");
  const RetainedTable& parameters = tables[54];
  EXPECT_EQ(parameters.name, "model_parameters");
  EXPECT_EQ(parameters.row_count, 3u);
  ASSERT_EQ(parameters.columns.size(), 2u);
  EXPECT_EQ(parameters.columns[0].name, "complex_component");
  EXPECT_EQ(parameters.columns[0].type(), RetainedColumnType::I32);
  // std::get throws if the variant holds another type, so this also confirms that the stored list
  // agrees with type().
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(parameters.columns[0].values), components);
  EXPECT_EQ(parameters.columns[1].type(), RetainedColumnType::F64);
  const auto& copied = std::get<std::vector<double>>(parameters.columns[1].values);
  ASSERT_EQ(copied.size(), 3u);
  // Negative zero compares equal to zero, so an ordinary comparison would miss a lost sign;
  // signbit looks at the sign itself.
  EXPECT_TRUE(std::signbit(copied[0]));  // -0.0 kept as it is
  EXPECT_EQ(copied[2], 1e300);
}

// Builds an owned column directly, so the layout tests do not need a full inventory of 64 tables.
RetainedColumn column(std::string name, RetainedColumnValues values, std::uint32_t elements_per_row = 1) {
  return {std::move(name), std::move(values), elements_per_row};
}

// Two small tables share the u32 type, so the value positions have to carry on from one table into
// the next.
TEST(EagerRetainedLayout, NameIndicesColumnRecordsAndValues) {
  const std::vector<RetainedTable> tables = {
      {"first", 2,
       {column("a", std::vector<std::uint32_t>{1, 2}), column("b", std::vector<double>{-0.0, 1.5}),
        column("c", std::vector<std::uint32_t>{3, 4, 5, 6}, 2)}},
      {"second", 1, {column("d", std::vector<std::uint8_t>{7}), column("e", std::vector<std::uint32_t>{8})}},
  };
  const EagerRetainedTables layout = eager_retained_layout(tables);

  // Each table's name comes right before the names of its own columns. That puts "second" at index
  // 4, after "first" and its three columns.
  EXPECT_EQ(layout.names, (std::vector<std::string>{"first", "a", "b", "c", "second", "d", "e"}));
  // table, name index, row count, first column, column count
  EXPECT_EQ(layout.tables, (std::vector<EagerRetainedTable>{{0, 0, 2, 0, 3}, {1, 4, 1, 3, 2}}));
  // table, column, name index, element code (tag + 1), elements per row, value start, value count
  EXPECT_EQ(layout.columns, (std::vector<EagerRetainedColumn>{{0, 0, 1, 2, 1, 0, 2},
                                                              {0, 1, 2, 5, 1, 0, 2},
                                                              {0, 2, 3, 2, 2, 2, 4},
                                                              {1, 0, 5, 1, 1, 0, 1},
                                                              {1, 1, 6, 2, 1, 6, 1}}));
  EXPECT_EQ(layout.values_u32, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(layout.values_u8, (std::vector<std::uint8_t>{7}));
  // Doubles are kept as their raw bits, so negative zero appears as the sign bit alone and cannot
  // turn into plain zero.
  EXPECT_EQ(layout.values_f64_bits,
            (std::vector<std::uint64_t>{0x8000000000000000ull, std::bit_cast<std::uint64_t>(1.5)}));
  // A type that no column uses leaves its list empty.
  EXPECT_TRUE(layout.values_u64.empty());
  EXPECT_TRUE(layout.values_i32.empty());
}

// The empty table takes no column record, so it and "last" both give 1 as their first column, and
// only the column count, 0 against 1, tells them apart.
TEST(EagerRetainedLayout, TableWithoutColumnsPointsAtTheNextColumn) {
  const std::vector<RetainedTable> tables = {
      {"first", 1, {column("a", std::vector<std::uint64_t>{9})}},
      {"empty", 0, {}},
      {"last", 1, {column("b", std::vector<std::int32_t>{-1})}},
  };
  const EagerRetainedTables layout = eager_retained_layout(tables);
  EXPECT_EQ(layout.tables, (std::vector<EagerRetainedTable>{{0, 0, 1, 0, 1}, {1, 2, 0, 1, 0}, {2, 3, 1, 1, 1}}));
  // A table without columns still adds its own name, which moves "last" to index 3 and its column
  // "b" to index 4.
  EXPECT_EQ(layout.names, (std::vector<std::string>{"first", "a", "empty", "last", "b"}));
}

}  // namespace
}  // namespace trindle
