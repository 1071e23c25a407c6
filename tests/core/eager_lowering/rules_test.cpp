// The shared rules of the eager lowering input: row counts, flags, text catalogs, range catalogs,
// sequence lookups, ID references, dense IDs, the bitset order and the kernel binding.
#include "eager/lowering/rules.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle::eager_lowering {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Runs the shared checks of the lowering input on small tables of cases, each pairing an input
// with the exact outcome expected. Passing and failing calls go through outcome_of, so the wording
// of an error, the row it names and the check that fires first are all fixed by these tests.
// Several inputs break more than one rule on purpose, to pin down the order of the checks. Others
// sit on the edge of u32 or u64, where a sum or a conversion could wrap.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMissing = kEagerMissingId;

// The first column sets the expected count, even when it is the one that is short: with 2, 3, 3
// the message blames the second column and expects 2.
TEST(EagerLoweringRulesCounts, TableRowCountComparesEveryColumnWithTheFirst) {
  struct Case {
    const char* name;
    // The counts are given as plain 64-bit numbers, so sizes beyond u32 can be tried without
    // building such tables.
    std::uint64_t id, dimension, is_source;
    Outcome expected;
  };
  // Columns are compared in order and the first mismatch is reported: 3, 1, 2 names dimension, not
  // is_source. The u32 limit is tested after that, so 0x100000000 rows against 1 is still reported
  // as a mismatch.
  const std::vector<Case> cases = {
      {"equal", 3, 3, 3, ok()},
      {"empty", 0, 0, 0, ok()},
      {"second short", 3, 2, 3, invalid_argument("currents.dimension has 2 rows, expected 3")},
      {"first short", 2, 3, 3, invalid_argument("currents.dimension has 3 rows, expected 2")},
      {"third long", 3, 3, 4, invalid_argument("currents.is_source has 4 rows, expected 3")},
      {"second and third differ", 3, 1, 2, invalid_argument("currents.dimension has 1 rows, expected 3")},
      {"largest u32", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ok()},
      {"beyond u32", 0x100000000, 0x100000000, 0x100000000, invalid_argument("currents row count exceeds u32")},
      {"mismatch before size", 0x100000000, 1, 1,
       invalid_argument("currents.dimension has 1 rows, expected 4294967296")},
  };
  for (const Case& c : cases) {
    std::uint32_t count = 0;
    EXPECT_EQ(outcome_of([&] {
                count = check_table_row_count(
                    "currents", {{"id", c.id}, {"dimension", c.dimension}, {"is_source", c.is_source}});
              }),
              c.expected)
        << c.name;
    // A failed call never assigns count, so the returned value is checked only on success.
    if (c.expected == ok()) {
      EXPECT_EQ(count, c.id) << c.name;
    }
  }
}

TEST(EagerLoweringRulesCounts, CountAsU32) {
  // The largest u32 is a valid count. Its last row ID would be 0xFFFFFFFE, so the missing ID still
  // names no row.
  EXPECT_EQ(count_as_u32(0xFFFFFFFF, "string catalog count"), 0xFFFFFFFFu);
  EXPECT_EQ(outcome_of([] { count_as_u32(0x100000000, "string catalog count"); }),
            invalid_argument("string catalog count exceeds u32"));
}

TEST(EagerLoweringRulesCounts, ReserveRowsReportsTheAllocatorText) {
  const std::vector<InputCurrent> rows = reserve_rows<InputCurrent>("currents", 5);
  EXPECT_TRUE(rows.empty());
  // A vector may reserve more than it was asked for, so the capacity is only bounded from below.
  EXPECT_GE(rows.capacity(), 5u);
  // No vector can hold 2^64 - 1 rows of this type, so the failure does not depend on how much
  // memory is free.
  EXPECT_EQ(outcome_of([] { reserve_rows<InputCurrent>("currents", kU64Max); }),
            invalid_argument("could not reserve currents (18446744073709551615 rows): " +
                             std::string(kCapacityOverflowText)));
}

TEST(EagerLoweringRulesCounts, CollectValuesCopiesTheColumn) {
  // The values include the extremes of each type. 0xFFFFFFFF, which serves as the missing ID
  // elsewhere, must pass through as an ordinary value.
  const std::vector<std::uint32_t> u32 = {4, 0xFFFFFFFF, 0};
  const std::vector<std::int32_t> i32 = {-1, 0, std::numeric_limits<std::int32_t>::min()};
  const std::vector<std::uint64_t> u64 = {kU64Max, 1};
  EXPECT_EQ(collect_u32_values(u32, "u32 sequence values"), u32);
  EXPECT_EQ(collect_i32_values(i32, "i32 sequence values"), i32);
  EXPECT_EQ(collect_u64_values(u64, "bitset words"), u64);
  EXPECT_TRUE(collect_u32_values({}, "interaction group members").empty());
}

// A cell check names the column and the row in its message; a check on a single flag has no row to
// name.
TEST(EagerLoweringRulesFlags, FlagCellsAndFlags) {
  EXPECT_FALSE(read_flag_cell(0, "currents.is_source", 3));
  EXPECT_TRUE(read_flag_cell(1, "currents.is_source", 3));
  EXPECT_EQ(outcome_of([] { read_flag_cell(2, "currents.is_source", 3); }),
            invalid_argument("currents.is_source[3] must be zero or one"));
  // The largest byte value is refused as well: a nonzero cell other than one is an error and is
  // not read as true.
  EXPECT_EQ(outcome_of([] { read_flag_cell(255, "model_parameters.derived", 0); }),
            invalid_argument("model_parameters.derived[0] must be zero or one"));

  EXPECT_FALSE(check_flag(0, "color contraction present"));
  EXPECT_TRUE(check_flag(1, "color contraction present"));
  EXPECT_EQ(outcome_of([] { check_flag(2, "color contraction present"); }),
            invalid_argument("color contraction present must be zero or one"));
}

TEST(EagerLoweringRulesTextCatalogs, ReadTextCatalog) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::vector<std::string_view> texts;
    Outcome expected;
  };
  // The sv suffix keeps the bytes after an embedded zero. As plain literals, those texts would
  // both end at the zero and equal "x". On a repeat, the reported row is that of the later copy:
  // in x, y, y, x row 2 repeats y before row 3 repeats x. Two empty texts are reported as a
  // repeat, not as empty text.
  const std::vector<Case> cases = {
      {"empty", {}, ok()},
      {"unique", {"a", "b", "c"}, ok()},
      {"letter case differs", {"A", "a"}, ok()},
      {"bytes after a zero differ", {"x\0y"sv, "x\0z"sv, "x"}, ok()},
      {"third repeats first", {"a", "b", "a"}, invalid_argument("string catalog contains duplicate value at row 2")},
      {"first repeat in row order", {"x", "y", "y", "x"},
       invalid_argument("string catalog contains duplicate value at row 2")},
      {"empty text twice", {"", "q", ""}, invalid_argument("string catalog contains duplicate value at row 2")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> read;
    EXPECT_EQ(outcome_of([&] { read = read_text_catalog(c.texts, "string catalog"); }), c.expected) << c.name;
    if (c.expected == ok()) {
      // The texts must come back in input order, because a row number serves as the ID of its
      // text.
      EXPECT_EQ(read, std::vector<std::string>(c.texts.begin(), c.texts.end())) << c.name;
    }
  }
}

TEST(EagerLoweringRulesTextCatalogs, SemanticLimitationsMayRepeatButNotBeEmpty) {
  const std::vector<std::string_view> repeated = {"b", "a", "b"};
  // Neither sorted nor reduced to distinct values: both copies of b stay in place.
  EXPECT_EQ(read_semantic_limitations(repeated), (std::vector<std::string>{"b", "a", "b"}));
  // Rows 1 and 3 are both empty, and the error names the first of them.
  const std::vector<std::string_view> with_empty = {"a", "", "b", ""};
  EXPECT_EQ(outcome_of([&] { read_semantic_limitations(with_empty); }),
            invalid_argument("semantic limitations row 1 must not be empty"));
}

// A partition must start at 0, each range must begin where the one before it ended, and the last
// end must equal the length of the flat table.
TEST(EagerLoweringRulesRanges, RangePartition) {
  struct Case {
    const char* name;
    std::vector<InputSequenceRange> ranges;
    std::uint64_t flat_length;
    Outcome expected;
  };
  // For the gap, range 0 ends at 0 + 1 = 1, so a start of 2 is refused. An empty range must also
  // sit at the running position: after {0, 3} a start of 4 fails although it covers nothing. In
  // the overflow case 1 + (2^64 - 1) would wrap to 0, so it has its own error. Ranges that join
  // correctly but end too early or too late are caught by the total at the end.
  const std::vector<Case> cases = {
      {"no ranges over nothing", {}, 0, ok()},
      {"no ranges over values", {}, 3, invalid_argument("u32 sequence catalog ranges cover 0 rows, expected 3")},
      {"tiling with an empty range", {{0, 2}, {2, 0}, {2, 1}}, 3, ok()},
      {"only empty ranges", {{0, 0}, {0, 0}}, 0, ok()},
      {"first starts late", {{1, 2}}, 3, invalid_argument("u32 sequence catalog range 0 starts at 1, expected 0")},
      {"gap", {{0, 1}, {2, 1}}, 3, invalid_argument("u32 sequence catalog range 1 starts at 2, expected 1")},
      {"overlap", {{0, 2}, {1, 1}}, 3, invalid_argument("u32 sequence catalog range 1 starts at 1, expected 2")},
      {"empty range off the end", {{0, 3}, {4, 0}}, 3,
       invalid_argument("u32 sequence catalog range 1 starts at 4, expected 3")},
      {"end overflows", {{0, 1}, {1, kU64Max}}, 3, invalid_argument("u32 sequence catalog range 1 exceeds u64")},
      {"short", {{0, 1}, {1, 1}}, 3, invalid_argument("u32 sequence catalog ranges cover 2 rows, expected 3")},
      {"long", {{0, 4}}, 3, invalid_argument("u32 sequence catalog ranges cover 4 rows, expected 3")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_range_partition(c.ranges, c.flat_length, "u32 sequence catalog"); }), c.expected)
        << c.name;
  }
}

TEST(EagerLoweringRulesRanges, BitsetAndGroupRangesUseTheirStartAndCount) {
  // The third cell is the population and plays no part here: the two ranges cover 1 + 1 = 2 words,
  // whatever 64 and 5 say.
  const std::vector<InputBitsetRange> bitsets = {{0, 1, 64}, {1, 1, 5}};
  EXPECT_EQ(outcome_of([&] { check_range_partition(bitsets, 2, "bitset catalog"); }), ok());
  EXPECT_EQ(outcome_of([&] { check_range_partition(bitsets, 3, "bitset catalog"); }),
            invalid_argument("bitset catalog ranges cover 2 rows, expected 3"));

  // The first cell is the group's ID, followed by start and count. Group 7 ends at 0 + 2 = 2, so
  // the start of 3 leaves a gap.
  const std::vector<InputInteractionGroup> groups = {{7, 0, 2}, {9, 3, 1}};
  EXPECT_EQ(outcome_of([&] { check_range_partition(groups, 4, "interaction groups"); }),
            invalid_argument("interaction groups range 1 starts at 3, expected 2"));
  // The IDs 7, 1, 9 are neither dense nor sorted, which this check ignores. The empty group at 2
  // leaves the running position unchanged.
  const std::vector<InputInteractionGroup> tiling = {{7, 0, 2}, {1, 2, 0}, {9, 2, 1}};
  EXPECT_EQ(outcome_of([&] { check_range_partition(tiling, 3, "interaction groups"); }), ok());
}

// A slice is judged on its own against the table's length, with no regard to neighbouring ranges.
TEST(EagerLoweringRulesRanges, SlicesStayInsideTheirTable) {
  struct Case {
    const char* name;
    std::uint64_t start, count;
    Outcome expected;
  };
  // A start equal to the length is allowed when the count is 0, but a start of 4 in a table of 3
  // fails even though nothing would be read. With a start of 2^64 - 1 and a count of 1 the end
  // would wrap to 0 and look as if it were in bounds, so overflow must be tested before the
  // bounds.
  const std::vector<Case> cases = {
      {"whole table", 0, 3, ok()},
      {"tail", 1, 2, ok()},
      {"empty at the end", 3, 0, ok()},
      {"past the end", 2, 2, invalid_argument("bitset words range exceeds table bounds")},
      {"empty past the end", 4, 0, invalid_argument("bitset words range exceeds table bounds")},
      {"end overflows", kU64Max, 1, invalid_argument("bitset words range exceeds u64")},
  };
  const std::vector<std::uint64_t> words = {10, 20, 30};
  const std::vector<std::uint32_t> values = {1, 2, 3};
  // Both slice functions run on the same cases with the same label, so their limits and messages
  // must agree.
  for (const Case& c : cases) {
    std::span<const std::uint64_t> word_slice;
    EXPECT_EQ(outcome_of([&] { word_slice = slice_bitset_words(words, c.start, c.count, "bitset words"); }),
              c.expected)
        << c.name;
    std::span<const std::uint32_t> value_slice;
    const Outcome value_outcome =
        outcome_of([&] { value_slice = slice_u32_range(values, c.start, c.count, "bitset words"); });
    EXPECT_EQ(value_outcome, c.expected) << c.name;
    if (c.expected == ok()) {
      // Comparing addresses shows that the slice is a view into the table and not a copy. For the
      // empty slice at the end this is the one-past-the-end pointer, which may be compared but not
      // read.
      EXPECT_EQ(word_slice.data(), words.data() + c.start) << c.name;
      EXPECT_EQ(word_slice.size(), c.count) << c.name;
      EXPECT_EQ(value_slice.data(), values.data() + c.start) << c.name;
      EXPECT_EQ(value_slice.size(), c.count) << c.name;
    }
  }
}

TEST(EagerLoweringRulesSequences, LookupResolvesIdsAndRanges) {
  EagerLoweringInput input;
  // Sequences 0 .. 2 tile the values; 3 and 4 are broken ranges that only a lookup meets.
  input.u32_sequence_ranges = {{0, 2}, {2, 0}, {2, 1}, {1, kU64Max}, {2, 5}};
  input.u32_sequence_values = {5, 6, 7};
  // IDs 0 to 2 tile the three values, the last of them as an empty range at the end. ID 3
  // overflows u64, and ID 4 is empty but starts past the values.
  input.i32_sequence_ranges = {{0, 1}, {1, 2}, {3, 0}, {kU64Max, 1}, {4, 0}};
  input.i32_sequence_values = {-1, 0, std::numeric_limits<std::int32_t>::min()};

  // Copies the slice into a vector, since a span has no equality operator. Errors from the lookup
  // pass straight through to outcome_of.
  const auto u32 = [&](std::uint32_t id) {
    const auto slice = lookup_u32_sequence(input, id);
    return std::vector<std::uint32_t>(slice.begin(), slice.end());
  };
  const auto i32 = [&](std::uint32_t id) {
    const auto slice = lookup_i32_sequence(input, id);
    return std::vector<std::int32_t>(slice.begin(), slice.end());
  };
  // The good sequences resolve although the same catalog holds broken ranges: a lookup checks the
  // range it was asked for, not the whole partition.
  EXPECT_EQ(u32(0), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_TRUE(u32(1).empty());
  EXPECT_EQ(u32(2), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(i32(1), (std::vector<std::int32_t>{0, std::numeric_limits<std::int32_t>::min()}));
  EXPECT_TRUE(i32(2).empty());

  struct Case {
    const char* name;
    std::function<void()> call;
    Outcome expected;
  };
  // The ID is checked first, so 5 fails against the count of 5 before a range is read. For u32 ID
  // 4 the range {2, 5} ends at 7, beyond the three values.
  const std::vector<Case> cases = {
      {"u32 id equal to the count", [&] { u32(5); },
       invalid_argument("u32 sequence ID 5 references an absent row (count 5)")},
      {"u32 missing id", [&] { u32(kMissing); },
       invalid_argument("u32 sequence ID 4294967295 references an absent row (count 5)")},
      {"u32 range overflows", [&] { u32(3); }, invalid_argument("u32 sequence values range exceeds u64")},
      {"u32 range past the values", [&] { u32(4); },
       invalid_argument("u32 sequence values range exceeds table bounds")},
      {"i32 id equal to the count", [&] { i32(5); },
       invalid_argument("i32 sequence ID 5 references an absent row (count 5)")},
      {"i32 range overflows", [&] { i32(3); }, invalid_argument("i32 sequence values range exceeds u64")},
      {"i32 empty range past the values", [&] { i32(4); },
       invalid_argument("i32 sequence values range exceeds table bounds")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.call), c.expected) << c.name;
}

// Runs each ID through the required and the optional check. They differ only for the missing ID,
// which the optional one accepts.
TEST(EagerLoweringRulesIds, RowIdReferences) {
  struct Case {
    std::uint32_t id;
    std::uint64_t count;
    Outcome required;
    Outcome optional;
  };
  const auto absent = [](std::uint32_t id, std::uint64_t count) {
    return invalid_argument("source current ID " + std::to_string(id) + " references an absent row (count " +
                            std::to_string(count) + ")");
  };
  // An ID must be below the count, so 4 of 5 passes and 5 of 5 does not; with no rows, even 0 is
  // absent. The optional check still refuses ID 5, because only the missing ID stands for no
  // reference. The last case uses the largest u32 count: 0xFFFFFFFF is equal to it, not below it,
  // and stays absent.
  const std::vector<Case> cases = {
      {0, 1, ok(), ok()},
      {4, 5, ok(), ok()},
      {5, 5, absent(5, 5), absent(5, 5)},
      {0, 0, absent(0, 0), absent(0, 0)},
      {kMissing, 5, absent(kMissing, 5), ok()},
      {kMissing, 0xFFFFFFFF, absent(kMissing, 0xFFFFFFFF), ok()},
  };
  for (const Case& c : cases) {
    std::size_t row = 0;
    EXPECT_EQ(outcome_of([&] { row = check_row_id(c.id, c.count, "source current"); }), c.required) << c.id;
    if (c.required == ok()) {
      // The accepted ID comes back unchanged as the row index.
      EXPECT_EQ(row, c.id);
    }
    EXPECT_EQ(outcome_of([&] { check_optional_row_id(c.id, c.count, "source current"); }), c.optional) << c.id;
  }
}

// Dense means that row n holds ID n. This lets other tables use an ID directly as a row index.
TEST(EagerLoweringRulesIds, DenseIdsReportTheFirstRowOutOfPlace) {
  struct Case {
    const char* name;
    std::function<void()> call;
    Outcome expected;
  };
  const auto currents = [](std::vector<std::uint32_t> ids) {
    std::vector<InputCurrent> rows;
    // The dimension of 99 matches no row number, so a check that read this column instead of the
    // ID would fail the dense case.
    for (const std::uint32_t id : ids) rows.push_back({.id = id, .dimension = 99});
    return rows;
  };
  // For the IDs 0, 2, 1 row 1 is the first out of place, so the message reports 2 and row 2 is
  // never named. A repeated ID needs no rule of its own: in the roots 0, 0 the second row holds 0
  // where 1 is expected.
  const std::vector<Case> cases = {
      {"no rows", [&] { check_dense_ids(currents({}), "current"); }, ok()},
      {"dense", [&] { check_dense_ids(currents({0, 1, 2}), "current"); }, ok()},
      {"swapped", [&] { check_dense_ids(currents({0, 2, 1}), "current"); },
       invalid_argument("current IDs must be dense: found 2, expected 1")},
      {"missing id", [&] { check_dense_ids(currents({kMissing}), "current"); },
       invalid_argument("current IDs must be dense: found 4294967295, expected 0")},
      // Each table's own ID column decides, whatever its other columns hold.
      {"sources", [] { check_dense_ids(std::vector<InputSource>{{0, 7}, {1, 0}}, "source"); }, ok()},
      {"sources out of place", [] { check_dense_ids(std::vector<InputSource>{{1, 0}}, "source"); },
       invalid_argument("source IDs must be dense: found 1, expected 0")},
      {"interactions",
       [] {
         // The subset size of 3 in row 0 is there to be ignored; the error comes from ID 3 in row
         // 1.
         check_dense_ids(std::vector<InputInteraction>{{.id = 0, .stage_subset_size = 3}, {.id = 3}}, "interaction");
       },
       invalid_argument("interaction IDs must be dense: found 3, expected 1")},
      {"roots", [] { check_dense_ids(std::vector<InputRoot>{{.id = 0, .left_current_id = 5}, {.id = 0}}, "root"); },
       invalid_argument("root IDs must be dense: found 0, expected 1")},
      {"coherent groups", [] { check_dense_ids(std::vector<InputCoherentGroup>{{2, 0, 1}}, "coherent group"); },
       invalid_argument("coherent group IDs must be dense: found 2, expected 0")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.call), c.expected) << c.name;
}

TEST(EagerLoweringRulesBitsets, Population) {
  EXPECT_EQ(bitset_population({}), 0u);
  // The words contribute 8, 1, 64 and 0 bits. The second has just its top bit set, and the last
  // shows that a zero word is accepted and adds nothing.
  const std::vector<std::uint64_t> words = {0xFF, std::uint64_t{1} << 63, kU64Max, 0};
  EXPECT_EQ(bitset_population(words), 8u + 1u + 64u);
}

// A bitset catalog laid out in the order of `bitsets`; each entry is its words and its declared
// population (which the comparison trusts, canonical or not).
EagerLoweringInput lowering_bitset_catalog(
    const std::vector<std::pair<std::vector<std::uint64_t>, std::uint64_t>>& bitsets) {
  EagerLoweringInput input;
  for (const auto& [words, population] : bitsets) {
    // The range must be recorded before the words are appended: the current size of the word table
    // is the start of this bitset. The population is stored as given and not counted from the
    // words.
    input.bitset_ranges.push_back({input.bitset_words.size(), words.size(), population});
    input.bitset_words.insert(input.bitset_words.end(), words.begin(), words.end());
  }
  return input;
}

TEST(EagerLoweringRulesBitsets, CompareByPopulationThenWordCountThenWordsFromTheTop) {
  // IDs follow the position in this list. Entries 1 and 3 hold equal words in different places, to
  // separate equality of content from equality of storage.
  EagerLoweringInput input = lowering_bitset_catalog({
      {{}, 0},                              // 0: empty
      {{0b1}, 1},                           // 1
      {{0b10}, 1},                          // 2
      {{0b1}, 1},                           // 3: the words of 1, stored again
      {{0b1, 0}, 1},                        // 4: a trailing zero word
      {{0b11}, 2},                          // 5
      {{0, 1}, 1},                          // 6
      {{1, 1}, 1},                          // 7: declared population below the words'
      {{std::uint64_t{1} << 63}, 1},        // 8: the top bit
  });
  // Appended by hand, since the helper can only produce ranges that fit its words. With these two
  // the catalog has 11 rows, the count that the ID errors below report.
  input.bitset_ranges.push_back({100, 1, 1});  // 9: words past the table
  input.bitset_ranges.push_back({kU64Max, 1, 1});  // 10: words beyond u64

  struct Case {
    std::uint32_t left, right;
    std::strong_ordering expected;
  };
  // Bitsets 4 and 6 hold {1, 0} and {0, 1}, least significant word first. Populations and word
  // counts match, so the top words 0 and 1 decide and 4 is smaller, although its word 0 is larger.
  // Bitset 7 has two bits but declares one, which makes it tie with 6 on population and lets the
  // words decide. For 2 against 8, a signed comparison would read the top bit as negative and
  // reverse the result.
  const std::vector<Case> cases = {
      {1, 1, std::strong_ordering::equal},
      {1, 3, std::strong_ordering::equal},    // same population and words, other storage
      {1, 2, std::strong_ordering::less},
      {2, 1, std::strong_ordering::greater},
      {0, 1, std::strong_ordering::less},     // population first
      {5, 6, std::strong_ordering::greater},  // population before value
      {1, 4, std::strong_ordering::less},     // fewer words is smaller
      {4, 1, std::strong_ordering::greater},
      {4, 6, std::strong_ordering::less},     // highest differing word decides
      {6, 7, std::strong_ordering::less},     // top words equal, word 0 decides
      {2, 8, std::strong_ordering::less},     // words compare unsigned
      {9, 0, std::strong_ordering::greater},  // populations differ: the words are never resolved
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_bitsets(input, c.left, c.right), c.expected) << c.left << " vs " << c.right;
  }

  struct ErrorCase {
    std::uint32_t left, right;
    Outcome expected;
  };
  // The order is left ID, right ID, left words, right words. Bitsets 1, 9 and 10 all declare
  // population 1, so the populations tie and the words must be resolved. With 9 and 10 both
  // broken, swapping the sides changes the error, because the left one is always reported.
  const std::vector<ErrorCase> errors = {
      {11, 0, invalid_argument("left bitset ID 11 references an absent row (count 11)")},
      {0, 11, invalid_argument("right bitset ID 11 references an absent row (count 11)")},
      {kMissing, kMissing, invalid_argument("left bitset ID 4294967295 references an absent row (count 11)")},
      {9, 1, invalid_argument("left bitset words range exceeds table bounds")},
      {1, 9, invalid_argument("right bitset words range exceeds table bounds")},
      {10, 9, invalid_argument("left bitset words range exceeds u64")},
      {9, 10, invalid_argument("left bitset words range exceeds table bounds")},
      {1, 10, invalid_argument("right bitset words range exceeds u64")},
  };
  for (const ErrorCase& c : errors) {
    EXPECT_EQ(outcome_of([&] { compare_bitsets(input, c.left, c.right); }), c.expected) << c.left << " vs " << c.right;
  }
}

// One call makes four checks in turn: a kernel is present, or may be absent; the input order is a
// permutation of 0 and 1; the output factor source is 0, 1 or 2; and a direct root uses source 0.
TEST(EagerLoweringRulesKernelBinding, ChecksInOrder) {
  struct Case {
    std::uint32_t kernel;
    CanonicalInputOrder order;
    std::uint8_t output_factor_source;
    // Whether a missing kernel is accepted. It is set for the roots in these cases and not for the
    // interactions.
    bool direct_allowed;
    const char* object;
    Outcome expected;
  };
  // Several cases break more than one rule. The interaction with a missing kernel, order {1, 1}
  // and source 9 reports only the kernel. The direct root with order {0, 2} and source 1 reports
  // the order, and the one with source 255 reports an unsupported source before the rule for
  // direct roots applies. Sources 1 and 2 are fine with a prepared kernel but refused for a direct
  // root.
  const std::vector<Case> cases = {
      {7, {0, 1}, 0, false, "interaction", ok()},
      {7, {1, 0}, 2, false, "interaction", ok()},
      {0, {0, 1}, 1, true, "root", ok()},
      {kMissing, {0, 1}, 0, true, "root", ok()},
      {kMissing, {0, 1}, 0, false, "interaction", invalid_argument("interaction 4 has no prepared kernel")},
      {kMissing, {1, 1}, 9, false, "interaction", invalid_argument("interaction 4 has no prepared kernel")},
      {7, {1, 1}, 0, false, "interaction",
       invalid_argument("interaction 4 canonical input order is not a permutation")},
      {7, {0, 0}, 0, false, "interaction",
       invalid_argument("interaction 4 canonical input order is not a permutation")},
      {7, {2, 0}, 0, true, "root", invalid_argument("root 4 canonical input order is not a permutation")},
      {kMissing, {0, 2}, 1, true, "root", invalid_argument("root 4 canonical input order is not a permutation")},
      {7, {0, 1}, 3, false, "interaction", invalid_argument("interaction 4 has unsupported output factor source 3")},
      {kMissing, {1, 0}, 255, true, "root", invalid_argument("root 4 has unsupported output factor source 255")},
      {kMissing, {0, 1}, 1, true, "root", invalid_argument("direct root 4 cannot use a prepared-kernel output factor")},
      {kMissing, {1, 0}, 2, true, "root", invalid_argument("direct root 4 cannot use a prepared-kernel output factor")},
  };
  // The final argument, 4, is the row number that appears in the messages. The casts to int in the
  // failure text are needed because a uint8_t would be printed as a character.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] {
                check_kernel_binding(c.kernel, c.order, c.output_factor_source, c.direct_allowed, c.object, 4);
              }),
              c.expected)
        << c.object << " kernel " << c.kernel << " order (" << int(c.order[0]) << ", " << int(c.order[1])
        << ") source " << int(c.output_factor_source);
  }
}

}  // namespace
}  // namespace trindle::eager_lowering
