/*
 * Table-driven tests for the checks on packed ranges, bounds, column references and distinct
 * source slots. Each call runs inside outcome_of, and the result is compared with an expected
 * outcome that carries both the kind of error and its full text. The first argument of a check is
 * a label that opens its message, so a change of wording, of a reported row or of the order of two
 * checks shows up as a failure here.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/input/column_checks.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

using Ranges = std::vector<ColumnRange>;
using Ids = std::vector<std::uint32_t>;

// A range is {start, count}, and packed means that a start equals the sum of the counts before it.
// {0, 2}, {2, 0}, {2, 3} gives offsets 0, 2, 2 and a total of 5, so an empty range is legal and
// moves nothing.
TEST(ColumnChecks, PackedRanges) {
  const struct {
    Ranges ranges;
    std::uint64_t values;
    Outcome expected;
  } cases[] = {
      {{{0, 2}, {2, 0}, {2, 3}}, 5, test::ok()},
      {{{0, 2}, {2, 0}, {2, 3}}, 6,
       test::invalid_argument("physical LC open strings packed ranges cover 5 values, table contains 6")},
      {{{0, 2}, {3, 2}}, 5,
       test::invalid_argument("physical LC open strings range 1 starts at 3, expected packed offset 2")},
      // Every range is bounds-checked before the first packing check.
      {{{0, 2}, {3, 1}, {1, 9}}, 5,
       test::invalid_argument("physical LC open strings 2 range 1..10 exceeds table length 5")},
      {{{0, 1}, {1, UINT64_MAX}}, 5,
       test::invalid_argument("physical LC open strings 1 range start 1 plus count 18446744073709551615 exceeds u64")},
      {{}, 3, test::invalid_argument("physical LC open strings packed ranges cover 0 values, table contains 3")},
      {{}, 0, test::ok()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_packed_ranges("physical LC open strings", c.ranges, c.values); }), c.expected);
  }
  // The first half alone accepts misplaced ranges that stay inside the table.
  EXPECT_EQ(outcome_of([] { check_ranges_within_table("sector 3 trace", Ranges{{3, 2}, {0, 1}}, 5); }), test::ok());
  // Range 1 starts exactly at the table's end, 5, and its one element would reach 6.
  EXPECT_EQ(outcome_of([] { check_ranges_within_table("sector 3 trace", Ranges{{3, 2}, {5, 1}}, 5); }),
            test::invalid_argument("sector 3 trace 1 range 5..6 exceeds table length 5"));
}

TEST(ColumnChecks, ColumnReferences) {
  EXPECT_EQ(outcome_of([] { check_column_references("process string references", Ids{0, 3, 2}, 4); }), test::ok());
  EXPECT_EQ(outcome_of([] { check_column_references("process string references", Ids{0, 4, 2}, 4); }),
            test::invalid_argument("process string references row 1 references id 4, target length is 4"));
  // The target length is judged even when there are no ids: 2^32 is one more than a u32 can hold.
  EXPECT_EQ(outcome_of([] { check_column_references("process string references", Ids{}, std::uint64_t{1} << 32); }),
            test::invalid_argument("process string references target length 4294967296 exceeds u32"));
  EXPECT_EQ(outcome_of([] { check_column_references("process string references", Ids{7}, 0); }),
            test::invalid_argument("process string references row 0 references id 7, target length is 0"));
}

// Slots are judged in row order, and the outcome names the offending slot value, not its row.
TEST(ColumnChecks, DistinctSourceSlots) {
  // The last case pairs 2^40 sources with three slots, so storage sized by the source count would
  // be impractical. That count is also past u32, yet the reported error is the repeat.
  const struct {
    Ids slots;
    std::uint64_t sources;
    Outcome expected;
  } cases[] = {
      {{3, 1, 0}, 4, test::ok()},
      {{}, 0, test::ok()},
      {{3, 1, 3}, 4, test::invalid_argument("adjoint sources repeats external source slot 3")},
      {{1, 7}, 4, test::invalid_argument("adjoint sources references id 7, target length is 4")},
      // The first failing slot decides: a repeat before a slot out of range.
      {{2, 2, 9}, 4, test::invalid_argument("adjoint sources repeats external source slot 2")},
      {{9, 2, 2}, 4, test::invalid_argument("adjoint sources references id 9, target length is 4")},
      // Many sources, few slots.
      {{4000000000u, 5, 4000000000u}, std::uint64_t{1} << 40,
       test::invalid_argument("adjoint sources repeats external source slot 4000000000")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_distinct_source_slots("adjoint sources", c.slots, c.sources); }), c.expected);
  }
}

}  // namespace
}  // namespace trindle
