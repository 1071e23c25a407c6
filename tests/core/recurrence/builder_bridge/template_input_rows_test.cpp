// Reading template tables into row records: values copied as stored (codes the gate refuses
// included), rows without an `id` numbered by position, the digest catalog's byte count, value
// columns, and the first missing or mistyped column ending a table's reading.
#include "recurrence/builder_bridge/template_input_rows.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/template_input_reader.hpp"
#include "support/outcome.hpp"
#include "support/template_input_fixture.hpp"

namespace trindle::builder_bridge {
namespace template_input_rows_test {
namespace {

using test::invalid_argument;
using test::outcome_of;
using test::template_column;
using test::TemplateColumnDraft;
using test::TemplateTableDraft;

// Turns hand-made or edited table drafts into records and checks the values, or the error that
// ends the reading. A draft becomes an intake, TemplateTableIntakeColumns gives column access to
// it, and one of the read functions takes it from there: rows into records, the digest catalog, or
// a single value column. rows_of covers the first of these for the tests that expect success. The
// failure test goes through the adapter itself, so that different read functions can share one
// table of cases.
template <typename Record>
std::vector<Record> rows_of(const TemplateTableDraft& draft) {
  // Named, so that the intake lives until the rows have been read through the adapter.
  const TemplateTableIntake table = draft.intake();
  return read_template_table_rows<Record>(TemplateTableIntakeColumns(table));
}

// The column's elements rewritten at the width of `type` (values kept where they fit).
TemplateColumnDraft retyped(TemplateColumnDraft column, ColumnElementType type) {
  // The old width must be read before the type is replaced further down.
  const std::size_t from = column_element_width(column.type);
  const std::size_t to = column_element_width(type);
  // Element count times new width: 12 bytes of u8 become 48 bytes of u32, and 16 bytes of u64
  // become 8 bytes of u32.
  std::vector<std::uint8_t> bytes(column.bytes.size() / from * to);
  for (std::size_t i = 0; i < column.bytes.size() / from; ++i) {
    // Zeroed for each element, so widening fills the upper bytes with zeros. There is no sign
    // extension: an i32 of -1 widened to u64 becomes 0xFFFFFFFF.
    std::uint64_t value = 0;
    std::memcpy(&value, column.bytes.data() + i * from, from);
    // Copies the first bytes of the value, which on a little-endian host are the low ones, so
    // narrowing keeps a value that fits.
    std::memcpy(bytes.data() + i * to, &value, to);
  }
  column.type = type;
  column.bytes = std::move(bytes);
  return column;
}

// Reads good tables, including odd but well-formed values, and checks that nothing is corrected,
// sorted or narrowed on the way.
TEST(BridgeTemplateInputRows, ValuesAreCopiedAsStored) {
  test::TemplateTablesDraft model = test::python_model_template_tables();
  // Codes the gate refuses reach the records unchanged.
  model.table("current_states").column("orientation").bytes[1] = 7;
  // Offset 0 is the first row, which is checked as transitions[0] below.
  model.table("transitions").column("output_factor_source").bytes[0] = 5;
  const auto states = rows_of<TemplateCurrentStateRecord>(model.table("current_states"));
  const auto transitions = rows_of<TemplateTransitionRecord>(model.table("transitions"));
  // The sizes are asserted because single rows are indexed below.
  ASSERT_EQ(states.size(), 6u);
  ASSERT_EQ(transitions.size(), 9u);
  EXPECT_EQ(states[1].orientation, 7u);
  EXPECT_EQ(transitions[0].output_factor_source, 5u);
  // One row alone decodes to the same record.
  const TemplateTableIntake table = model.table("current_states").intake();
  // Decoding by row index must agree with reading the whole table, here for the row whose
  // orientation was edited.
  EXPECT_EQ(decode_template_row<TemplateCurrentStateRecord>(TemplateTableIntakeColumns(table), 1), states[1]);

  // `string_ranges` has no `id`: its rows are strings 0, 1, ...; u64 values keep their width.
  const TemplateTableDraft strings{"string_ranges",
                                   2,
                                   {template_column<std::uint64_t>("start", ColumnElementType::u64, {0, 3}),
                                    template_column<std::uint64_t>("count", ColumnElementType::u64, {3, 1ull << 40})}};
  // 1 << 40 does not fit in 32 bits and would come out as 0 if a count were narrowed, so it shows
  // that the full width is kept.
  EXPECT_EQ(rows_of<TemplateStringRange>(strings), (std::vector<TemplateStringRange>{{0, 3}, {3, 1ull << 40}}));

  // Digest entries in row order, whatever their ids.
  std::vector<std::uint8_t> digest_bytes(64, 0x01);
  // The first 32 bytes belong to row 0 and the next 32 to row 1, so the two entries differ in
  // every byte.
  std::fill(digest_bytes.begin() + 32, digest_bytes.end(), 0x02);
  const TemplateTableIntake digests =
      TemplateTableDraft{"digest_catalog",
                         2,
                         {template_column<std::uint32_t>("id", ColumnElementType::u32, {7, 5}),
                          template_column<std::uint8_t>("value", ColumnElementType::u8, digest_bytes, {2, 32})}}
          .intake();
  const std::vector<TemplateDigestRecord> entries = read_template_digest_catalog(TemplateTableIntakeColumns(digests));
  ASSERT_EQ(entries.size(), 2u);
  Sha256Digest ones;
  Sha256Digest twos;
  ones.fill(0x01);
  twos.fill(0x02);
  // The ids 7 and 5 are neither ascending nor equal to the row positions, so sorting or
  // renumbering the entries would fail here.
  EXPECT_EQ(entries[0].id, 7u);
  EXPECT_EQ(entries[0].value, ones);
  EXPECT_EQ(entries[1].id, 5u);
  EXPECT_EQ(entries[1].value, twos);

  // A zero-row table reads as empty without any column looked up; a value column is copied whole.
  EXPECT_TRUE(rows_of<TemplateSourceRecord>(TemplateTableDraft{"sources", 0, {}}).empty());
  const TemplateTableIntake values =
      TemplateTableDraft{"i32_sequence_values",
                         3,
                         {template_column<std::int32_t>("value", ColumnElementType::i32, {-1, 0, 8})}}
          .intake();
  // The -1 shows that the signed type survives, and the 0 that a zero is an ordinary value and not
  // an end mark.
  EXPECT_EQ(read_template_value_column<std::int32_t>(TemplateTableIntakeColumns(values)),
            (std::vector<std::int32_t>{-1, 0, 8}));
}

// Each case has one defect and an exact message, so the test also fixes which check reports it.
TEST(BridgeTemplateInputRows, FirstMissingOrMistypedColumnEndsTheTable) {
  test::TemplateTablesDraft model = test::python_model_template_tables();
  using Read = std::function<void(const TemplateTableColumns&)>;
  // Shared by the three digest catalog cases; the result is dropped because only the error
  // matters.
  const Read digest_catalog = [](const TemplateTableColumns& t) { read_template_digest_catalog(t); };
  struct Case {
    const char* label;
    TemplateTableDraft table;
    Read read;
    test::Outcome expected;
  };
  TemplateTableDraft parameters = model.table("parameters");
  // The values are widened along with the type, so the byte count stays right for u32 and only the
  // type can be refused.
  parameters.column("mutable") = retyped(parameters.column("mutable"), ColumnElementType::u32);
  TemplateTableDraft sources = model.table("sources");
  // Only the last letter is missing, so a lookup that accepted a prefix or cut long names short
  // would wrongly find the column.
  sources.column("lc_color_seed_component_role").name = "lc_color_seed_component_rol";
  TemplateTableDraft contractions = model.table("color_contractions");
  // Narrowed from u64, the opposite direction to the widened column above; a narrower type is
  // refused as well.
  contractions.column("witness_start") = retyped(contractions.column("witness_start"), ColumnElementType::u32);
  TemplateTableDraft short_column = model.table("string_ranges");
  // Takes away exactly one 8-byte element, leaving one fewer than the table has rows. The expected
  // error is of the Internal kind, unlike the invalid_argument of the other cases.
  short_column.column("count").bytes.resize(short_column.column("count").bytes.size() - 8);
  // The digest catalog's size is checked in bytes: three rows of 31 bytes give 93, while three
  // digests need 3 * 32 = 96. The zero-row cases show that the digest catalog and the value
  // columns are looked up and type-checked even when there is nothing to read, whereas tables read
  // into row records skip the lookup.
  const std::vector<Case> cases = {
      {"a (3, 31) digest catalog value",
       {"digest_catalog",
        3,
        {template_column<std::uint32_t>("id", ColumnElementType::u32, {0, 1, 2}),
         template_column<std::uint8_t>("value", ColumnElementType::u8, std::vector<std::uint8_t>(93), {3, 31})}},
       digest_catalog,
       invalid_argument("digest_catalog.value has 93 bytes, expected 96")},
      {"a zero-row digest catalog without id",
       {"digest_catalog", 0, {template_column<std::uint8_t>("value", ColumnElementType::u8, {}, {0, 32})}},
       digest_catalog,
       invalid_argument("recurrence template table digest_catalog has no column id")},
      {"a zero-row digest catalog with a u32 value",
       {"digest_catalog",
        0,
        {template_column<std::uint32_t>("id", ColumnElementType::u32, {}),
         template_column<std::uint32_t>("value", ColumnElementType::u32, {})}},
       digest_catalog,
       invalid_argument("digest_catalog.value is not a u8 recurrence column")},
      {"a zero-row value table of another type",
       {"i32_sequence_values", 0, {template_column<std::uint32_t>("value", ColumnElementType::u32, {})}},
       [](const TemplateTableColumns& t) { read_template_value_column<std::int32_t>(t); },
       invalid_argument("i32_sequence_values.value is not a i32 recurrence column")},
      // The sixth of eleven columns, on every row: no row is returned.
      {"parameters.mutable stored as u32", parameters,
       [](const TemplateTableColumns& t) { read_template_table_rows<TemplateParameterRecord>(t); },
       invalid_argument("parameters.mutable is not a u8 recurrence column")},
      {"a misspelt column among 20", sources,
       [](const TemplateTableColumns& t) { read_template_table_rows<TemplateSourceRecord>(t); },
       invalid_argument("recurrence template table sources has no column lc_color_seed_component_role")},
      {"witness_start stored as u32", contractions,
       [](const TemplateTableColumns& t) { read_template_table_rows<TemplateColorContractionRecord>(t); },
       invalid_argument("color_contractions.witness_start is not a u64 recurrence column")},
      {"a column shorter than the table", short_column,
       [](const TemplateTableColumns& t) { read_template_table_rows<TemplateStringRange>(t); },
       test::failure(ErrorKind::Internal,
                     "template table column holds an element per row: internal invariant violated")},
  };
  for (const Case& c : cases) {
    // Kept in a variable so that it outlives the adapter, which is created inside the lambda.
    const TemplateTableIntake table = c.table.intake();
    EXPECT_EQ(outcome_of([&] { c.read(TemplateTableIntakeColumns(table)); }), c.expected) << c.label;
  }
  // The same sources table without rows reads as empty.
  sources.row_count = 0;
  // Shapes and bytes are emptied to agree with the row count. The misspelt column name stays, so
  // an empty result shows that no column was looked up.
  for (TemplateColumnDraft& column : sources.columns) {
    column.shape = {0};
    column.bytes.clear();
  }
  EXPECT_TRUE(rows_of<TemplateSourceRecord>(sources).empty());
}

}  // namespace
}  // namespace template_input_rows_test
}  // namespace trindle::builder_bridge
