// The layout of the eager lowering input: the schema file of the source tree against the inventory
// and the columns the lowering and the eager loaders read, and the schema digest over it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "eager/container/retained.hpp"
#include "eager/lowering/schema.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::failure;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// TRINDLE_SOURCE_ROOT has to be defined by the build as a string, since it converts to a path
// here; without it the test does not compile.
std::filesystem::path schema_source_root() { return TRINDLE_SOURCE_ROOT; }

// Hands out one shared list, parsed from the schema file on the first call. It is const and lives
// until the program ends, so pointers into it stay valid, and a test that wants a changed schema
// has to copy it first.
const std::vector<EagerLoweringSchemaTable>& schema_file() {
  static const std::vector<EagerLoweringSchemaTable> tables =
      parse_eager_lowering_schema(test::read_file(schema_source_root() / kEagerLoweringSchemaPath));
  return tables;
}

// Linear search by exact table name, then exact column name. The result points into the static
// list of `schema_file`, so the caller neither owns nor frees it; null means that no table of that
// name has such a column.
const EagerLoweringSchemaColumn* schema_column(std::string_view table, std::string_view column) {
  for (const EagerLoweringSchemaTable& t : schema_file()) {
    if (t.name != table) continue;
    for (const EagerLoweringSchemaColumn& c : t.columns) {
      if (c.name == column) return &c;
    }
  }
  return nullptr;
}

TEST(EagerLoweringSchemaFile, HoldsTheInventoryInOrderWithUniqueColumnNames) {
  const std::vector<EagerLoweringSchemaTable>& tables = schema_file();
  // A fatal check, because the loop below uses the same index for `kRetainedTableNames`: a file
  // with more tables than the inventory would read past its end.
  ASSERT_EQ(tables.size(), kRetainedTableCount);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].name, kRetainedTableNames[i]);
    EXPECT_FALSE(tables[i].columns.empty()) << tables[i].name;
    // The set is new for each table, so two tables may share a column name, as
    // `canonical_input_order` of interactions and roots does, while a repeat within one table
    // makes `insert` return false.
    std::unordered_set<std::string> names;
    for (const EagerLoweringSchemaColumn& column : tables[i].columns) {
      EXPECT_FALSE(column.name.empty()) << tables[i].name;
      EXPECT_TRUE(names.insert(column.name).second) << tables[i].name << "." << column.name;
    }
  }
}

TEST(EagerLoweringSchemaFile, ConsumesNinetyNineColumnsOfTwentyThreeTables) {
  std::size_t columns = 0;
  std::size_t tables = 0;
  for (const EagerLoweringSchemaTable& table : schema_file()) {
    // Counted per table first, so that a table with several consumed columns adds each of them to
    // `columns` but only one to `tables`. Both totals are pinned: flipping the consumed flag of a
    // single column changes the first, and the second too if it was the table's only one.
    std::size_t consumed = 0;
    for (const EagerLoweringSchemaColumn& column : table.columns) consumed += column.consumed ? 1 : 0;
    columns += consumed;
    tables += consumed > 0 ? 1 : 0;
  }
  EXPECT_EQ(columns, 99u);
  EXPECT_EQ(tables, 23u);
}

TEST(EagerLoweringSchemaFile, CarriesTheColumnsReadByName) {
  struct Case {
    std::string_view table;
    std::string_view column;
    std::string_view dtype;
    std::vector<std::uint64_t> trailing_dims;
    bool consumed;
  };
  // The trailing dimensions leave out the row count: {2} means two values per row, as for the
  // operand order of an interaction, and {} one value per row. Rows marked false pin the type of
  // columns that are present in the file but not counted as consumed.
  const Case cases[] = {
      {"interactions", "canonical_input_order", "|u1", {2}, true},
      {"roots", "canonical_input_order", "|u1", {2}, true},
      {"exact_factors", "real", "<f8", {}, true},
      {"i32_sequence_values", "value", "<i4", {}, true},
      {"color_contraction_metadata", "group_count", "<u8", {}, true},
      {"currents", "particle_id", "<i4", {}, false},
      {"currents", "helicity_ancestry_bitset_id", "<u4", {}, false},
      {"lc_replay_metadata", "replay_kind", "|u1", {}, false},
      {"lc_replay_members", "sign", "<i4", {}, false},
      {"lc_replay_partitions", "member_count", "<u8", {}, false},
      {"color_replay_contraction_metadata", "repeated", "|u1", {}, false},
      {"color_replay_contraction_entries", "right_group_index", "<u4", {}, false},
      {"metadata", "normalization_ir_id", "<u4", {}, false},
      {"model_parameters", "pdg", "<i4", {}, false},
      {"coherent_groups", "color_sector_id", "<u4", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + std::string(c.column));
    const EagerLoweringSchemaColumn* column = schema_column(c.table, c.column);
    // Fatal, since the checks after it dereference the pointer; a missing column therefore ends
    // the whole test, and the trace above names the pair that was being looked up.
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->dtype, c.dtype);
    EXPECT_EQ(column->trailing_dims, c.trailing_dims);
    EXPECT_EQ(column->consumed, c.consumed);
  }
}

TEST(EagerLoweringSchemaFile, RefusesAnUnsupportedDtype) {
  EXPECT_EQ(outcome_of([] { parse_eager_lowering_schema(R"([{"name": "t", "columns": [{"name": "c", "dtype": "<f4"}]}])"); }),
            failure(ErrorKind::Serialization, "eager lowering schema column t.c has unsupported dtype \"<f4\""));
}

// Ties the schema file to the compiled constant. A change to column order, a dtype or a trailing
// shape makes this fail until the constant follows; a change to a consumed flag alone does not.
TEST(EagerLoweringSchemaDigest, OfTheFileIsTheFixedDigest) {
  EXPECT_EQ(eager_lowering_schema_digest(schema_file()), schema::kEagerLoweringInputSchemaDigest);
}

TEST(EagerLoweringSchemaDigest, StreamLayout) {
  // Seven rows of three values. The rank byte below is 2 because it counts the row dimension, yet
  // the 7 itself appears nowhere in the stream.
  const std::uint64_t shape[] = {7, 3};
  const std::vector<EagerLoweringSchemaTable> tables = {{"t", {eager_lowering_schema_column("ab", "<u4", shape)}}};
  // Integers are little-endian with fixed widths: eight bytes for the table count, text lengths
  // and dimensions, four for the column count, one for the rank. Texts carry their length and no
  // terminator, which makes 51 bytes here.
  const std::vector<std::uint8_t> expected = {
      1, 0, 0, 0, 0, 0, 0, 0,                    // table count
      1, 0, 0, 0, 0, 0, 0, 0, 't',               // table name
      1, 0, 0, 0,                                // column count
      2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b',          // column name
      3, 0, 0, 0, 0, 0, 0, 0, '<', 'u', '4',     // dtype text
      2,                                         // rank
      3, 0, 0, 0, 0, 0, 0, 0,                    // the dimension after the row count
  };
  EXPECT_EQ(eager_lowering_schema_stream(tables), expected);
}

TEST(EagerLoweringSchemaDigest, SeesOrderDtypesAndTrailingShapeButNotRowCountsOrConsumption) {
  const std::string original = eager_lowering_schema_digest(schema_file());
  const auto digest_after = [](auto&& change) {
    // Each change works on its own copy, so the cases do not add up and the shared list stays as
    // parsed.
    std::vector<EagerLoweringSchemaTable> tables = schema_file();
    change(tables);
    return eager_lowering_schema_digest(tables);
  };
  const auto reshaped = [](std::vector<std::uint64_t> shape) {
    // The shape is captured by value because the returned lambda runs after the parameter of
    // `reshaped` is gone.
    return [shape](std::vector<EagerLoweringSchemaTable>& tables) {
      EagerLoweringSchemaColumn& column = tables[0].columns[0];
      column = eager_lowering_schema_column(column.name, column.dtype, shape);
    };
  };
  const std::string n3 = digest_after(reshaped({5, 3}));
  EXPECT_NE(n3, original);
  // The extra dimension of one leaves the number of values per row at three, but the rank goes
  // from 2 to 3, and that alone must change the digest.
  EXPECT_NE(digest_after(reshaped({5, 1, 3})), n3);
  EXPECT_EQ(digest_after(reshaped({0, 3})), n3);
  // A shape of only a row count gives back the original digest, which holds because the first
  // column of the file's first table has no trailing dimensions.
  EXPECT_EQ(digest_after(reshaped({5})), original);
  EXPECT_NE(digest_after([](auto& tables) { std::swap(tables[0].columns[0], tables[0].columns[1]); }), original);
  EXPECT_NE(digest_after([](auto& tables) { tables[0].columns[0].dtype = "<i4"; }), original);
  EXPECT_EQ(digest_after([](auto& tables) { tables[0].columns[0].consumed = !tables[0].columns[0].consumed; }),
            original);
}

TEST(EagerLoweringSchemaDigest, RefusesARankAbove255) {
  // The rank includes the row dimension, so `rank - 1` trailing dimensions are built: 254 of them
  // give rank 255, the largest that one byte holds, and 255 give the refused rank 256.
  const auto outcome_for_rank = [](std::size_t rank) {
    const std::vector<EagerLoweringSchemaTable> tables = {
        {"t", {{"c", "|u1", std::vector<std::uint64_t>(rank - 1, 1), false}}}};
    return outcome_of([&] { eager_lowering_schema_digest(tables); });
  };
  EXPECT_EQ(outcome_for_rank(255), ok());
  EXPECT_EQ(outcome_for_rank(256), invalid_argument("eager lowering rank exceeds u8"));
}

}  // namespace
}  // namespace trindle
