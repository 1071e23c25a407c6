// Named-table access: exact lookups in the builder and template wordings, typed column access that
// never converts, flat digest rows; and the inventories' fixed order.
#include "recurrence/builder_bridge/named_tables.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace named_tables_test {
namespace {

using test::invalid_argument;
using test::outcome_of;

// T must have the width of `type`: the buffer is sized in elements of `type`, while the copy is
// sized in sizeof(T). The shape is stored as given, so its product has to agree with the number of
// values, as {2, 32} does with 64. Callers spell out T because a braced list cannot deduce it.
template <typename T>
BuilderColumn column_of(std::string name, ColumnElementType type, std::vector<std::size_t> shape,
                        const std::vector<T>& values) {
  BuilderColumn column{std::move(name), std::move(shape), ColumnElements::allocate(type, values.size())};
  // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
  if (!values.empty()) std::memcpy(column.elements.writable_bytes().data(), values.data(), values.size() * sizeof(T));
  return column;
}

// A set of two tables: "header" (1 row: schema_version u32, layout u8, physical_pdg i32, start u64)
// and "digest_catalog" (2 rows: id u32, value u8 x32), and the zero-row "string_bytes".
NamedTableSet sample_tables(TableWording wording) {
  // The same wording goes to the set and to each table, since a missing table is reported in the
  // set's wording and a missing column in the table's.
  NamedTableSet set(wording);
  BuilderTable header("header", 1, wording);
  header.add_column(column_of<std::uint32_t>("schema_version", ColumnElementType::u32, {1}, {2}));
  header.add_column(column_of<std::uint8_t>("layout", ColumnElementType::u8, {1}, {1}));
  header.add_column(column_of<std::int32_t>("physical_pdg", ColumnElementType::i32, {1}, {-21}));
  // 2^40 needs more than 32 bits, so a read that narrowed the value would return 0 instead.
  header.add_column(column_of<std::uint64_t>("start", ColumnElementType::u64, {1}, {1ull << 40}));
  set.add_table(std::move(header));
  std::vector<std::uint8_t> digests(64);
  // Each byte equals its flat index, which makes a wrong row offset visible. The largest is 63, so
  // the cast loses nothing.
  for (std::size_t i = 0; i < digests.size(); ++i) digests[i] = static_cast<std::uint8_t>(i);
  BuilderTable catalog("digest_catalog", 2, wording);
  catalog.add_column(column_of<std::uint32_t>("id", ColumnElementType::u32, {2}, {0, 1}));
  catalog.add_column(column_of<std::uint8_t>("value", ColumnElementType::u8, {2, 32}, digests));
  set.add_table(std::move(catalog));
  BuilderTable empty("string_bytes", 0, wording);
  empty.add_column(column_of<std::uint8_t>("value", ColumnElementType::u8, {0}, {}));
  set.add_table(std::move(empty));
  return set;
}

TEST(BridgeNamedTables, TypedAccessReturnsTheOwnedElements) {
  // The set stays a named local for the whole test because the digest span below does not own its
  // elements.
  const NamedTableSet set = sample_tables(TableWording::Builder);
  EXPECT_EQ(builder_u32_column(set, "header", "schema_version")[0], 2u);
  EXPECT_EQ(builder_u8_column(set, "header", "layout")[0], 1u);
  EXPECT_EQ(builder_i32_column(set, "header", "physical_pdg")[0], -21);
  EXPECT_EQ(builder_u64_column(set, "header", "start")[0], 1ull << 40);
  // A 32-byte digest column comes back flat: row r is elements 32 r to 32 r + 31.
  const std::span<const std::uint8_t> digests = builder_u8_column(set, "digest_catalog", "value");
  // A fatal check, since the indexing that follows would run past the end of a shorter span.
  ASSERT_EQ(digests.size(), 64u);
  // Element 32 is the first byte of row 1 and element 63 its last, so these two pin the row
  // stride.
  EXPECT_EQ(digests[32], 32u);
  EXPECT_EQ(digests[63], 63u);
  // A zero-row table gives empty sequences.
  EXPECT_TRUE(table_u8_column(builder_table(set, "string_bytes"), "value").empty());
  // Names are unique within a set and within a table.
  NamedTableSet again = sample_tables(TableWording::Builder);
  // A duplicate is reported through the return value, not an exception. The name alone decides:
  // this header has no rows, while the one already in the set has one.
  EXPECT_FALSE(again.add_table(BuilderTable("header", 0, TableWording::Builder)));
  BuilderTable table("t", 0, TableWording::Builder);
  EXPECT_TRUE(table.add_column(column_of<std::uint32_t>("c", ColumnElementType::u32, {0}, {})));
  // A different element type does not make the name distinct, and the refused column leaves the
  // table with its single first column.
  EXPECT_FALSE(table.add_column(column_of<std::uint8_t>("c", ColumnElementType::u8, {0}, {})));
  EXPECT_EQ(table.columns().size(), 1u);
}

TEST(BridgeNamedTables, WrongNamesAndTypesInEachWording) {
  const NamedTableSet builder = sample_tables(TableWording::Builder);
  const NamedTableSet templates = sample_tables(TableWording::Template);
  // Every case goes through the u64 accessor. The capitalised names show that lookup is
  // case-sensitive, and schema_version, which exists as u32, gets past both name lookups and fails
  // on type alone. The type message is the same in both wordings.
  const struct {
    const NamedTableSet* set;
    const char* table;
    const char* column;
    std::string message;
  } cases[] = {
      {&builder, "Header", "schema_version", "recurrence builder input has no table Header"},
      {&builder, "header", "Schema_version", "recurrence builder table header has no column Schema_version"},
      {&builder, "header", "schema_version", "header.schema_version is not a u64 recurrence column"},
      {&templates, "closures", "id", "recurrence template input has no table closures"},
      {&templates, "header", "id", "recurrence template table header has no column id"},
      {&templates, "header", "schema_version", "header.schema_version is not a u64 recurrence column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(outcome_of([&] { builder_u64_column(*c.set, c.table, c.column); }), invalid_argument(c.message));
  }
  // The type message names the requested type, never the actual one.
  const BuilderTable& header = builder_table(builder, "header");
  // i32 and u32 have the same width, yet the bytes are not reinterpreted. The next two checks
  // refuse widening u8 to i32 and narrowing u64 to u8.
  EXPECT_EQ(outcome_of([&] { table_u32_column(header, "physical_pdg"); }),
            invalid_argument("header.physical_pdg is not a u32 recurrence column"));
  EXPECT_EQ(outcome_of([&] { table_i32_column(header, "layout"); }),
            invalid_argument("header.layout is not a i32 recurrence column"));
  EXPECT_EQ(outcome_of([&] { table_u8_column(header, "start"); }),
            invalid_argument("header.start is not a u8 recurrence column"));
}

TEST(BridgeNamedTables, InventoriesAndDtypes) {
  // adjacent_find stops at the first neighbouring pair that is not strictly ascending, so reaching
  // the end proves both order and uniqueness. For example "a", "a" fails because "a" < "a" is
  // false.
  const auto sorted_unique = [](auto names) {
    return std::adjacent_find(names.begin(), names.end(), [](auto a, auto b) { return !(a < b); }) == names.end();
  };
  std::vector<std::string_view> builder_names;
  for (const TableSchema& table : BUILDER_TABLE_INVENTORY) builder_names.push_back(table.name);
  EXPECT_TRUE(sorted_unique(builder_names));
  std::vector<std::string_view> template_names;
  for (const TemplateTableCount& table : TEMPLATE_TABLE_INVENTORY) template_names.push_back(table.name);
  EXPECT_TRUE(sorted_unique(template_names));
  // This inventory is checked only at its two ends, not for sorted order.
  EXPECT_EQ(FERMION_PAIRING_TABLE_INVENTORY.front().name, "header");
  EXPECT_EQ(FERMION_PAIRING_TABLE_INVENTORY.back().name, "string_bytes");

  EXPECT_EQ(template_dtype_code("|u1"), ColumnElementType::u8);
  EXPECT_EQ(template_dtype_code("<u4"), ColumnElementType::u32);
  EXPECT_EQ(template_dtype_code("<u8"), ColumnElementType::u64);
  EXPECT_EQ(template_dtype_code("<i4"), ColumnElementType::i32);
  // Refusal is an empty optional, not an exception. Big-endian order, signed 64-bit, 16-bit width
  // and a missing order prefix are each turned down, although "|u1" and "<u4" differ from some of
  // them by one character.
  for (const char* refused : {">u4", "<i8", "<u2", "u1", ""}) EXPECT_EQ(template_dtype_code(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace named_tables_test
}  // namespace trindle::builder_bridge
