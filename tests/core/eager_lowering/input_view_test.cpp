// The input view of a received eager lowering input: a table set lent as the builder's tables, read
// into the same view the test builder makes, and the view's refusals.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "eager/lowering/input_view.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace input_view_test {
namespace {

using test::EagerLoweringInputBuilder;
using test::invalid_argument;
using test::outcome_of;

// The position in kDtypes is cast straight to the enum, so the list has to follow the enumerators'
// order. For example "<u8" sits at index 2 and must come out as U64.
RetainedColumnType type_of_dtype(std::string_view dtype) {
  constexpr std::string_view kDtypes[] = {"|u1", "<u4", "<u8", "<i4", "<f8"};
  for (std::size_t k = 0; k < std::size(kDtypes); ++k) {
    if (kDtypes[k] == dtype) return static_cast<RetainedColumnType>(k);
  }
  // An unlisted dtype means the schema and this helper disagree; throwing stops the test instead
  // of lending a column under a wrong type.
  throw std::logic_error("dtype " + std::string(dtype));
}

// Returns the address of the builder's own storage, without copying. The builder therefore has to
// outlive the table set, and its columns must not be resized while the set is in use.
const void* column_data(EagerLoweringInputBuilder& b, const std::string& table, const EagerLoweringSchemaColumn& c) {
  switch (type_of_dtype(c.dtype)) {
    case RetainedColumnType::U8: return b.u8(table, c.name).data();
    case RetainedColumnType::U32: return b.u32(table, c.name).data();
    case RetainedColumnType::U64: return b.u64(table, c.name).data();
    case RetainedColumnType::I32: return b.i32(table, c.name).data();
    case RetainedColumnType::F64: return b.f64(table, c.name).data();
  }
  // Reached only if the type is none of the enumerators handled above.
  return nullptr;
}

// The builder's tables lent as a received table set; `edit` may change a column before it is added.
EagerInputTableSet lent_tables(EagerLoweringInputBuilder& b,
                               const std::function<void(const std::string&, EagerInputColumn&)>& edit = {},
                               const std::function<std::uint64_t(const std::string&, std::uint64_t)>& rows = {}) {
  // The layout and the view's retained tables are walked with one index t, so both have to list
  // the tables in the same order.
  const std::vector<EagerLoweringSchemaTable> layout = b.layout();
  const EagerLoweringInputView& view = b.view();
  EagerInputTableSet set;
  for (std::size_t t = 0; t < layout.size(); ++t) {
    // The override changes the table's row count alone. The columns below still take their first
    // dimension from the view, so a test can declare 0 or 2 metadata rows without touching the
    // column data.
    const std::uint64_t row_count =
        rows ? rows(layout[t].name, view.retained_tables[t].row_count) : view.retained_tables[t].row_count;
    EagerInputTable table(layout[t].name, row_count);
    for (const EagerLoweringSchemaColumn& c : layout[t].columns) {
      // The shape starts as the row count alone, and the column is marked contiguous; an edit can
      // change either afterwards.
      EagerInputColumn column{c.name, type_of_dtype(c.dtype), {view.retained_tables[t].row_count},
                              column_data(b, layout[t].name, c), true};
      // Trailing dimensions follow the row count, so a column with one row and trailing dimension
      // 2 gets the shape (1, 2).
      column.shape.insert(column.shape.end(), c.trailing_dims.begin(), c.trailing_dims.end());
      // The edit runs once the shape is complete and before the column is handed over. It gets the
      // layout's table name and the column's original name, even when it goes on to rename the
      // column.
      if (edit) edit(layout[t].name, column);
      table.add_column(std::move(column));
    }
    set.add_table(std::move(table));
  }
  return set;
}

// The same elements: one type, one address, one length.
bool same_slice(const RetainedColumnSlice& a, const RetainedColumnSlice& b) {
  // The type indices are compared first, and && stops there on a mismatch; std::get on the other
  // alternative would otherwise throw. Comparing addresses instead of elements is what proves that
  // nothing was copied.
  return a.index() == b.index() && std::visit(
                                       [&](auto x) {
                                         const auto y = std::get<decltype(x)>(b);
                                         return x.data() == y.data() && x.size() == y.size();
                                       },
                                       a);
}

// The fields are given by position, so their order has to match the members of EagerInputTexts.
EagerInputTexts texts_of(const EagerLoweringInputBuilder& b) {
  return {b.abi, b.process_key, b.model_name, b.string_catalog, b.canonical_ir_catalog, b.semantic_limitations};
}

// Lends the builder's tables, builds the view from them and compares it with the builder's own
// view: retained columns by address, some consumed columns directly, and the rest through the
// lowered plan.
TEST(EagerInputView, IsTheBuildersViewOfTheSameTables) {
  EagerLoweringInputBuilder b = test::minimal_eager_lowering_input();
  const EagerInputTableSet set = lent_tables(b);
  const EagerInputTexts texts = texts_of(b);  // the view borrows them
  const EagerInputViewStorage built = build_eager_lowering_input_view(set, texts);
  const EagerLoweringInputView& expected = b.view();

  // Every table retained in order, with the builder's columns (the same memory) and row counts; a table
  // of consumed columns only stays with none.
  ASSERT_EQ(built.view.retained_tables.size(), expected.retained_tables.size());
  // The sizes were asserted equal above, so one index is valid in both lists; a difference in
  // table order shows up as a name mismatch.
  for (std::size_t t = 0; t < expected.retained_tables.size(); ++t) {
    const RetainedTableView& got = built.view.retained_tables[t];
    const RetainedTableView& want = expected.retained_tables[t];
    SCOPED_TRACE(std::string(want.name));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.row_count, want.row_count);
    ASSERT_EQ(got.columns.size(), want.columns.size());
    for (std::size_t c = 0; c < want.columns.size(); ++c) {
      EXPECT_EQ(got.columns[c].name, want.columns[c].name);
      EXPECT_EQ(got.columns[c].elements_per_row, want.columns[c].elements_per_row);
      EXPECT_TRUE(same_slice(got.columns[c].values, want.columns[c].values));
    }
  }
  // Table 0 has no retained column, so its row count of 4 cannot be recovered from any column in
  // the view and has to come from the table itself.
  const auto& bitset_ranges = built.view.retained_tables[0];
  EXPECT_EQ(bitset_ranges.name, "bitset_ranges");
  EXPECT_TRUE(bitset_ranges.columns.empty());
  EXPECT_EQ(bitset_ranges.row_count, 4u);

  // The consumed columns read by meaning: the canonical input order as (n, 2) bytes, the scalars, the
  // texts; the lowered plans agree.
  EXPECT_EQ(built.view.interactions.canonical_input_order.data(), expected.interactions.canonical_input_order.data());
  // The input order is flattened: one root with a pair of bytes gives 2 elements, not 1.
  EXPECT_EQ(built.view.roots.canonical_input_order.size(), 2u);
  EXPECT_EQ(built.view.color_contraction, expected.color_contraction);
  EXPECT_TRUE(built.view.unsupported_tables.empty());
  // Parsing and lowering both views reaches consumed columns that are not compared one by one
  // here; a misread column that affects the plan makes the two plans differ.
  EXPECT_TRUE(lower_eager_plan_v3(parse_eager_lowering_input(built.view)) ==
              lower_eager_plan_v3(parse_eager_lowering_input(expected)));
}

// Each case spoils one thing in an otherwise valid input and expects an exact message. The last
// case is the counterpart: a change that must still be accepted.
TEST(EagerInputView, Refusals) {
  using Edit = std::function<void(const std::string&, EagerInputColumn&)>;
  using Rows = std::function<std::uint64_t(const std::string&, std::uint64_t)>;
  // The leading dimension of the two oversized shapes. With zero rows they describe no elements,
  // so the limits have to be checked on the trailing dimensions and not on the amount of data.
  const std::uint64_t no_element = 0;
  // Seven is odd and cannot be split into (left, right) pairs of bytes. The array is static, so
  // the lambda below can use it without a capture and the pointer stays valid.
  static const std::uint8_t seven_bytes[7] = {0, 1, 0, 1, 0, 1, 0};
  // An empty edit or rows function means no change; lent_tables tests both before calling them.
  struct Case {
    std::string name;
    Edit edit;
    Rows rows;
    test::Outcome expected;
  };
  // Wraps a change so that it applies to one column of one table. The names and the change are
  // captured by value, because the returned function outlives this call's parameters.
  const auto on = [](std::string table, std::string column, std::function<void(EagerInputColumn&)> change) {
    return Edit([=](const std::string& t, EagerInputColumn& c) {
      if (t == table && c.name == column) change(c);
    });
  };
  // Overrides the row count of color_contraction_metadata and passes the other tables' counts
  // through unchanged.
  const auto metadata_rows = [](std::uint64_t count) {
    return Rows([=](const std::string& t, std::uint64_t rows) { return t == "color_contraction_metadata" ? count : rows; });
  };
  // In the first case each dimension fits u32 but the product does not: 65536 * 65536 = 2^32, one
  // more than 4294967295. In the second a single dimension is already 2^32, and the message
  // differs accordingly.
  const Case cases[] = {
      {"a retained (0, 65536, 65536) column", on("color_open_lines", "line_id",
                                                  [&](EagerInputColumn& c) { c.shape = {no_element, 65536, 65536}; }),
       {}, invalid_argument("color_open_lines.line_id elements per row exceed u32")},
      {"a retained (0, 2^32) column", on("color_open_lines", "line_id",
                                         [&](EagerInputColumn& c) { c.shape = {no_element, 4294967296u}; }),
       {}, invalid_argument("color_open_lines.line_id trailing shape exceeds u32")},
      {"7 canonical input order bytes", on("interactions", "canonical_input_order",
                                           [](EagerInputColumn& c) {
                                             // Replaces the shape together with the pointer, so
                                             // the described length of 7 matches the memory behind
                                             // it.
                                             c.shape = {7};
                                             c.data = seven_bytes;
                                           }),
       {}, invalid_argument("interactions.canonical_input_order has an invalid flattened shape")},
      {"no colour-contraction row", {}, metadata_rows(0),
       invalid_argument("color_contraction_metadata must contain exactly one row")},
      {"two colour-contraction rows", {}, metadata_rows(2),
       invalid_argument("color_contraction_metadata must contain exactly one row")},
      {"an empty colour-contraction row", on("color_contraction_metadata", "supported",
                                             [](EagerInputColumn& c) { c.shape = {1, 0}; }),
       {}, invalid_argument("color_contraction_metadata.supported has no element")},
      {"a u64 current id", on("currents", "id", [](EagerInputColumn& c) { c.type = RetainedColumnType::U64; }),
       {}, invalid_argument("currents.id is not a u32 column")},
      {"a renamed consumed column", on("sources", "current_id", [](EagerInputColumn& c) { c.name = "current"; }),
       {}, invalid_argument("eager lowering table \"sources\" has no column \"current_id\"")},
      {"a misaligned consumed column", on("roots", "kernel_id", [](EagerInputColumn& c) { c.contiguous = false; }),
       {}, invalid_argument("NumPy column is not contiguous: The given array is not contiguous or is misaligned.")},
      {"a misaligned empty column", on("color_open_lines", "line_id",
                                       [](EagerInputColumn& c) { c.contiguous = false; c.data = nullptr; }),
       {}, test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh builder per case keeps one case's change from reaching the next; it is declared
    // before the set because the set points into its columns.
    EagerLoweringInputBuilder b = test::minimal_eager_lowering_input();
    const EagerInputTableSet set = lent_tables(b, c.edit, c.rows);
    const EagerInputTexts texts = texts_of(b);
    // The view is discarded; outcome_of turns either a normal return or the exception into a value
    // that can be compared with the expected outcome.
    EXPECT_EQ(outcome_of([&] { build_eager_lowering_input_view(set, texts); }), c.expected);
  }
}

// Covers the lookups on their own: an unknown table, a column read under the right type and under
// a wrong one, and duplicate names on insertion.
TEST(EagerInputView, LooksUpTablesAndColumnsByName) {
  EagerLoweringInputBuilder b = test::minimal_eager_lowering_input();
  EagerInputTableSet set = lent_tables(b);
  EXPECT_EQ(outcome_of([&] { eager_input_table(set, "tables"); }),
            invalid_argument("eager lowering input has no table \"tables\""));
  EXPECT_EQ(eager_u32_column(set, "momentum_masks", "bitset_id").size(), 4u);
  // A column is not converted on reading: asking for f64 on a u32 column is refused with the
  // column's full name.
  EXPECT_EQ(outcome_of([&] { eager_f64_column(set, "momentum_masks", "bitset_id"); }),
            invalid_argument("momentum_masks.bitset_id is not a f64 column"));
  EagerInputTable table("t", 0);
  EXPECT_TRUE(table.add_column({"c", RetainedColumnType::U8, {0}, nullptr, true}));
  // The name alone decides: a second "c" is refused even though its type differs, and the table
  // keeps a single column.
  EXPECT_FALSE(table.add_column({"c", RetainedColumnType::U32, {0}, nullptr, true}));
  EXPECT_EQ(table.columns().size(), 1u);
  // lent_tables already added "currents", so a second table of that name is refused even with no
  // rows or columns.
  EXPECT_FALSE(set.add_table(EagerInputTable("currents", 0)));
}

}  // namespace
}  // namespace input_view_test
}  // namespace trindle
