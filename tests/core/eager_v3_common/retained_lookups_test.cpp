// The typed lookups of retained tables and the catalog accessors: each refusal with its message,
// and the values found.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::Outcome;
using test::outcome_of;

// The element type of the vector passed as values decides the column's primitive, so a test picks
// u8, u32, u64 or i32 by the vector it writes. The width counts values per row and stays 1 unless
// given.
RetainedColumn lookup_column(std::string name, RetainedColumnValues values, std::uint32_t width = 1) {
  return RetainedColumn{std::move(name), std::move(values), width};
}

// "metadata": one row, "id" u32 7, "flag" u8 1, "wide" u32 of width 2; "rows": two rows,
// "values" i32, "repeated" u64 twice; "twin" twice.
EagerRetainedTables lookup_tables() {
  // Each column holds rows times width values: "wide" has 1 row of width 2 and so 2 values, while
  // "values" has 2 rows of width 1. Both "twin" tables are empty because only their shared name
  // matters.
  std::vector<RetainedTable> tables = {
      {"metadata", 1,
       {lookup_column("id", std::vector<std::uint32_t>{7}), lookup_column("flag", std::vector<std::uint8_t>{1}),
        lookup_column("wide", std::vector<std::uint32_t>{1, 2}, 2)}},
      {"rows", 2,
       {lookup_column("values", std::vector<std::int32_t>{-3, 4}),
        lookup_column("repeated", std::vector<std::uint64_t>{1, 2}),
        lookup_column("repeated", std::vector<std::uint64_t>{3, 4})}},
      {"twin", 0, {}},
      {"twin", 0, {}},
  };
  return eager_retained_layout(tables);
}

TEST(RetainedLookups, FindTypedColumnsAndScalars) {
  const EagerRetainedTables tables = lookup_tables();
  const EagerRetainedTableRef metadata = retained_table(tables, "metadata");
  EXPECT_EQ(retained_u32_scalar(metadata, "id"), 7u);
  EXPECT_EQ(retained_u8_scalar(metadata, "flag"), 1u);
  const auto values = retained_i32_column(retained_table(tables, "rows"), "values");
  // The column is copied out through its iterators so that it compares with a plain vector.
  EXPECT_EQ(std::vector<std::int32_t>(values.begin(), values.end()), (std::vector<std::int32_t>{-3, 4}));
}

TEST(RetainedLookups, RefuseWithTheirMessages) {
  const EagerRetainedTables tables = lookup_tables();
  // The tables are looked up again inside each case, so nothing is resolved while the case list is
  // being built.
  const auto metadata = [&] { return retained_table(tables, "metadata"); };
  const auto rows = [&] { return retained_table(tables, "rows"); };
  struct Case {
    const char* name;
    std::function<void()> lookup;
    Outcome expected;
  };
  // "Metadata" and "ID" differ from stored names only in case, so they show that matching is
  // case-sensitive. "repeated" has the right primitive and width, which leaves its duplication as
  // the sole reason for refusal. "values" has two rows as well as the wrong primitive for a u8
  // scalar, and the expected message shows that the primitive is judged before the scalar shape.
  const std::vector<Case> cases = {
      {"absent table", [&] { retained_table(tables, "Metadata"); }, integrity("retained eager table Metadata is absent")},
      {"duplicated table", [&] { retained_table(tables, "twin"); }, integrity("retained eager table twin is duplicated")},
      {"absent column", [&] { retained_u32_column(metadata(), "ID"); },
       integrity("retained eager column metadata.ID is absent")},
      {"repeated column", [&] { retained_u64_column(rows(), "repeated"); },
       integrity("retained eager column rows.repeated has a non-canonical shape")},
      {"width 2", [&] { retained_u32_column(metadata(), "wide"); },
       integrity("retained eager column metadata.wide has a non-canonical shape")},
      {"other primitive", [&] { retained_u64_scalar(metadata(), "id"); },
       integrity("retained eager column metadata.id is not u64")},
      {"i32 read as u32", [&] { retained_u32_column(rows(), "values"); },
       integrity("retained eager column rows.values is not u32")},
      {"i32 read as a u8 scalar", [&] { retained_u8_scalar(rows(), "values"); },
       integrity("retained eager column rows.values is not u8")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.lookup), c.expected) << c.name;

  // A scalar of a two-row table with the right primitive.
  std::vector<RetainedTable> two_rows = {{"pair", 2, {lookup_column("count", std::vector<std::uint64_t>{1, 2})}}};
  const EagerRetainedTables pair = eager_retained_layout(two_rows);
  // The primitive is u64 and the width 1, so the two rows are all that is left to refuse.
  EXPECT_EQ(outcome_of([&] { retained_u64_scalar(retained_table(pair, "pair"), "count"); }),
            integrity("retained eager scalar pair.count has the wrong shape"));
}

TEST(RetainedLookups, CatalogAccessorsBoundTheirRanges) {
  EagerPlanV3 plan = test::reference_eager_plan().plan;
  // Ranges are start and count: sequence 0 is {-1, 1} and sequence 1 starts at 2 with one value,
  // {5}.
  plan.i32_sequences = {{{0, 2}, {2, 1}}, {-1, 1, 5}};
  plan.u32_sequences = {{{0, 3}}, {4, 5, 6}};
  plan.bitsets = {{{0, 2}}, {1}, {0, 1}};
  EXPECT_EQ(eager_i32_sequence(plan, 1), (std::vector<std::int32_t>{5}));
  // The last argument is the noun used in the refusals, as the "LC physical sectors" case shows.
  EXPECT_EQ(eager_u32_sequence(plan, 0, "word"), (std::vector<std::uint32_t>{4, 5, 6}));
  EXPECT_EQ(eager_bitset_words(plan, 0).size(), 2u);
  // Id 2 equals the number of ranges, the first id that is absent.
  EXPECT_EQ(outcome_of([&] { eager_i32_sequence(plan, 2); }),
            integrity("retained current references absent i32 sequence"));
  EXPECT_EQ(outcome_of([&] { eager_u32_sequence(plan, 1, "LC physical sectors"); }),
            integrity("eager metadata references absent LC physical sectors"));
  EXPECT_EQ(outcome_of([&] { eager_bitset_words(plan, 1); }), integrity("eager metadata references absent bitset"));

  // Start 2 plus count 2 ends at 4, past the three stored values.
  plan.i32_sequences.ranges[1] = {2, 2};
  EXPECT_EQ(outcome_of([&] { eager_i32_sequence(plan, 1); }), integrity("eager i32 sequence range is out of bounds"));
  // 1 plus the largest u64 wraps to 0, which a bare bounds comparison would accept. The overflow
  // is therefore refused by itself, and as an artifact error instead of an integrity error.
  plan.u32_sequences.ranges[0] = {1, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(outcome_of([&] { eager_u32_sequence(plan, 0, "word"); }),
            test::artifact("eager word range overflows"));
  // The id is taken from the catalog's size, so the case holds however many strings the reference
  // plan has.
  EXPECT_EQ(outcome_of([&] { eager_catalog_string(plan.strings, static_cast<std::uint32_t>(plan.strings.size()), "LC replay proof digest"); }),
            integrity(fmt::format("LC replay proof digest string {} is absent", plan.strings.size())));
}

}  // namespace
}  // namespace trindle
