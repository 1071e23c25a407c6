// The columnar builder input read into the recurrence process input: generated processes read back
// as the rows they were written from and pass validation; every value copied unchanged, whatever
// validation will think of it; empty and surplus rows; the declared digest; the accessors' errors
// and the read order.
#include "recurrence/builder_bridge/process_input_reader.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/builder_input_columns.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle::builder_bridge {
namespace process_input_reader_test {
namespace {

using test::columnar_builder_input;
using test::edited_table_set;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// The ends of the integer ranges, used below so that a narrowing or clamping copy would change the
// value.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

// The rows as they come back from their columns: with the declared digests of the columns.
RecurrenceProcessInput as_read(RecurrenceProcessInput rows, const RecurrenceBuilderInput& columns) {
  // The digests are declared beside the tables and not held in them, so the expected rows must
  // take them from the columns before the two sides can compare equal.
  rows.input_digest = parse_nonzero_sha256_hex(columns.digest, "input digest");
  // The pairing digest is dereferenced unchecked, so columns built from rows with a pairing
  // section must declare one.
  if (rows.fermion_pairing) {
    rows.fermion_pairing->fermion_pairing_digest =
        parse_nonzero_sha256_hex(*columns.fermion_pairing_digest, "pairing digest");
  }
  return rows;
}

// Consecutive bytes starting at `first`: starts of 0 and 32 give 0..31 and 32..63, so two such
// digests laid end to end hold their own flat index at every byte.
Sha256Digest counting_digest(std::uint8_t first) {
  Sha256Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + i);
  return digest;
}

TEST(BridgeProcessInput, GeneratedInputsReadBackAsTheirRowsAndPassValidation) {
  const struct {
    const char* name;
    std::function<::trindle::RecurrenceBuilderInput()> make;
    std::size_t pairing_rules;  // 0: no pairing section
  } cases[] = {
      {"g g > g sample", test::gluon_sample_builder_input, 0},
      {"4 gluons, replay", [] { return test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay); }, 0},
      {"5 gluons, union", [] { return test::gluon_builder_input(5, RecurrenceStrategy::AllFlowUnion); }, 0},
      {"4 gluons, contracted",
       [] { return test::gluon_builder_input(4, RecurrenceStrategy::ContractedColorUnion); }, 0},
      {"q q~ g, replay", [] { return test::quark_gluon_builder_input(1, RecurrenceStrategy::TopologyReplay); }, 1},
      {"q q~ g g, union", [] { return test::quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion); }, 1},
      {"u u~ > d d~ g, replay",
       [] { return test::quark_pair_builder_input(1, false, RecurrenceStrategy::TopologyReplay); }, 1},
      {"u u~ > u u~ g, contracted",
       [] { return test::quark_pair_builder_input(1, true, RecurrenceStrategy::ContractedColorUnion); }, 2},
  };
  // Rows are written to columns, read back and compared, then validated. The original rows are
  // kept because the counts are checked against them after the read input has been moved away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ::trindle::RecurrenceBuilderInput rows = c.make();
    const RecurrenceBuilderInput columns = columnar_builder_input(rows);
    RecurrenceProcessInput read = read_recurrence_process_input(columns);
    EXPECT_TRUE(read == as_read(rows, columns));
    // Validation consumes the input, so the comparison above has to come first.
    const RecurrenceProcess process = parse_recurrence_builder_input(std::move(read));
    EXPECT_EQ(process.external_leg_count, rows.external_legs.size());
    EXPECT_EQ(process.public_flow_count, rows.public_lc_flows.size());
    // An absent pairing section counts as zero rules, which is how the table of cases marks it.
    EXPECT_EQ(process.fermion_pairing ? process.fermion_pairing->rule_count : 0u, c.pairing_rules);
  }
}

// One or two rows per table, with values validation refuses or never sees: non-dense IDs, flags
// and kinds out of range, negative codes, full 64-bit starts and counts, a wrong population.
::trindle::RecurrenceBuilderInput unchecked_values() {
  ::trindle::RecurrenceBuilderInput in;
  in.abi = std::string(kRecurrenceBuilderInputAbi);
  // The start 2^40 lies far beyond the two bitset words below. The reader copies ranges without
  // resolving them, so this must not matter.
  in.bitset_ranges = {{7, 1ull << 40, 3, kU64Max}};
  in.bitset_words = {0x8000000000000001ull, 0};
  in.coupling_limits = {{9, 5, 2}};
  // Both rows carry ID 1. A reader that indexed rows by ID would lose one of them.
  in.digest_catalog = {{1, counting_digest(0)}, {1, counting_digest(32)}};
  in.exact_factors = {{3, 1, 2, 3, 4}};
  // 2^63 + 5 exposes a detour through double, which would round it to 2^63, and the flag value 2
  // exposes one through bool, which would turn it into 1.
  in.external_legs = {{7, 99, -21, -2, 2, 255, (1ull << 63) + 5, kU64Max, 4, 5}, {0, 0, 0, kI32Min, 0, 1, 0, 0, 0, 0}};
  in.header = {{2, 1, 1, 3, 2, 7, 1, 2, 3, 4, 5, 6, 7}};
  in.header_digests = {{1, 2}};
  in.lc_open_strings = {{1, 2, 3, 4, 5, 6}};
  in.normalization = {{1, 2, 3}, {4, 5, 6}};
  in.parameter_projection = {{9, 8, 7, 6, 5}};
  in.physical_lc_sectors = {{5, 6, 255, 7, 8, 9, 1ull << 63, 1ull << 62, 10, 11, 12, 13},
                            {0, 0, 3, 0, 0, 0, 0, kU64Max, 0, 0, 0, 0}};
  in.public_lc_flows = {{4, 5, 6, 7, 8, 9}};
  in.replay_partitions = {{1, 2, 3, 1ull << 33, kU64Max, 4, 5}};
  in.replay_targets = {{1, 2, 3, 4, 5, -1}, {0, 0, 0, 0, 0, kI32Min}};
  // Neither sorted nor free of repeats: the expected result keeps 3, 1, 3 in this order.
  in.selected_public_flow_coverage = {3, 1, 3};
  in.selected_source_coverage = {{2, 9}};
  in.semantic_template_references = {{1, 2, 3, 0xFFFFFFFF}};
  in.source_states = {{0, 1, -1, -3, kI32Min, 2, 3, -1, 4}};
  // Not valid UTF-8, and with a zero byte in the middle: a copy that stopped at a terminator would
  // lose the last two bytes.
  in.string_bytes = {0xFF, 0x00, 'a'};
  in.string_ranges = {{1ull << 40, 2}};
  in.u32_sequence_ranges = {{0, 1ull << 35}};
  in.u32_sequence_values = {0xFFFFFFFF, 0};
  return in;
}

TEST(BridgeProcessInput, EveryValueIsCopiedUnchanged) {
  const ::trindle::RecurrenceBuilderInput rows = unchecked_values();
  const RecurrenceBuilderInput columns = columnar_builder_input(rows);
  const RecurrenceProcessInput read = read_recurrence_process_input(columns);
  EXPECT_TRUE(read == as_read(rows, columns));
  // The rows have no pairing section, and the reader must leave it absent instead of creating an
  // empty one.
  EXPECT_FALSE(read.fermion_pairing.has_value());
  // Digest row r is bytes 32 r to 32 r + 31 of the flat column.
  const std::span<const std::uint8_t> flat = builder_u8_column(columns.tables, "digest_catalog", "value");
  ASSERT_EQ(read.digest_catalog.size(), 2u);
  // Row 1 starts at flat byte 32, and counting_digest(32) put the value 32 there, which the next
  // check reads directly.
  EXPECT_TRUE(std::equal(read.digest_catalog[1].value.begin(), read.digest_catalog[1].value.end(), flat.begin() + 32));
  EXPECT_EQ(read.digest_catalog[1].value[0], 32u);
  EXPECT_EQ(read.external_legs[0].is_initial, 2u);
  EXPECT_EQ(read.physical_lc_sectors[1].kind, 3u);
  EXPECT_EQ(read.source_states[0].spin_state, kI32Min);
  EXPECT_EQ(read.external_legs[0].source_state_start, (1ull << 63) + 5);
}

TEST(BridgeProcessInput, EmptyTablesAndSurplusHeaderRowsAreLeftToValidation) {
  // Every table empty: a record of empty sequences, refused for its missing header row.
  ::trindle::RecurrenceBuilderInput empty;
  // Only the ABI is filled in, so the read gets as far as the tables and finds no rows in them.
  empty.abi = std::string(kRecurrenceBuilderInputAbi);
  const RecurrenceBuilderInput empty_columns = columnar_builder_input(empty);
  RecurrenceProcessInput read = read_recurrence_process_input(empty_columns);
  EXPECT_TRUE(read == as_read(empty, empty_columns));
  EXPECT_TRUE(read.string_bytes.empty() && read.bitset_words.empty() && read.u32_sequence_values.empty());
  // `read` is moved from here and must be assigned again before its next use, as it is for the
  // doubled header below.
  EXPECT_EQ(outcome_of([&] { parse_recurrence_builder_input(std::move(read)); }),
            invalid_argument("recurrence process header must contain one row, found 0"));

  // A second header row is read without complaint and refused by validation.
  ::trindle::RecurrenceBuilderInput doubled = test::gluon_sample_builder_input();
  doubled.header.push_back(doubled.header.front());
  read = read_recurrence_process_input(columnar_builder_input(doubled));
  // The row count is checked before validation takes the input, which shows that the reader itself
  // let the second row through.
  EXPECT_EQ(read.header.size(), 2u);
  EXPECT_EQ(outcome_of([&] { parse_recurrence_builder_input(std::move(read)); }),
            invalid_argument("recurrence process header must contain one row, found 2"));
}

TEST(BridgeProcessInput, DeclaredDigest) {
  const RecurrenceBuilderInput sample = columnar_builder_input(test::gluon_sample_builder_input());
  // Uppercase digits and a length of 63 share one message about the form. Sixty-four zeros have
  // the right form and are refused separately, for their value.
  const struct {
    std::string digest;
    test::Outcome outcome;
  } cases[] = {
      {std::string(64, '0'), invalid_argument("semantic digest must not be all zero")},
      {std::string(64, 'A'), invalid_argument("recurrence process input digest must be a lowercase SHA-256 digest")},
      {std::string(63, '1'), invalid_argument("recurrence process input digest must be a lowercase SHA-256 digest")},
      // Taken as declared: the comparison with the tables is the driver's.
      {std::string(64, '1'), ok()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    RecurrenceBuilderInput input;
    input.abi = sample.abi;
    input.digest = c.digest;
    // The edit does nothing, so the tables are the sample's and the declared digest alone decides
    // the outcome.
    input.tables = edited_table_set(sample.tables, [](std::string_view, auto&) {});
    EXPECT_EQ(outcome_of([&] { read_recurrence_process_input(input); }), c.outcome);
  }
}

// The sample's tables with one column edited.
using ColumnEdit = std::function<void(std::string_view table, std::vector<BuilderColumn>& columns)>;

// The returned edit copies the string_views, not their text, so the names passed in must outlive
// it. The callers here pass string literals.
ColumnEdit drop_column(std::string_view table, std::string_view column) {
  return [=](std::string_view name, std::vector<BuilderColumn>& columns) {
    if (name != table) return;
    std::erase_if(columns, [&](const BuilderColumn& c) { return c.name == column; });
  };
}

// Emptying the column list is how an edit asks for the table to be left out: the cases below then
// expect the missing-table message, not a missing-column one.
ColumnEdit drop_table(std::string_view table) {
  return [=](std::string_view name, std::vector<BuilderColumn>& columns) {
    if (name == table) columns.clear();
  };
}

// The column's elements reinterpreted as `type`, of the same width.
ColumnEdit retype_column(std::string_view table, std::string_view column, ColumnElementType type) {
  // Equal width is required because the buffer is allocated for the same number of elements of the
  // new type but filled with the old byte count. The cases swap only i32 and u32, both 4 bytes.
  // Name and shape stay as they were.
  return [=](std::string_view name, std::vector<BuilderColumn>& columns) {
    if (name != table) return;
    for (BuilderColumn& c : columns) {
      if (c.name != column) continue;
      ColumnElements elements = ColumnElements::allocate(type, c.elements.size());
      // An empty column has nothing to copy, and its data pointers may be null.
      if (c.elements.size() > 0) {
        std::memcpy(elements.writable_bytes().data(), c.elements.bytes().data(), c.elements.bytes().size());
      }
      c.elements = std::move(elements);
    }
  };
}

// The column without its last element.
ColumnEdit shorten_column(std::string_view table, std::string_view column) {
  // The column must have at least one element, since size() - 1 would wrap around at zero. The
  // shape is left alone and still states the full size.
  return [=](std::string_view name, std::vector<BuilderColumn>& columns) {
    if (name != table) return;
    for (BuilderColumn& c : columns) {
      if (c.name != column) continue;
      ColumnElements elements = ColumnElements::allocate(c.type(), c.elements.size() - 1);
      // The length comes from the new, shorter buffer, so the copy stops one element early and
      // stays within both.
      std::memcpy(elements.writable_bytes().data(), c.elements.bytes().data(), elements.bytes().size());
      c.elements = std::move(elements);
    }
  };
}

TEST(BridgeProcessInput, TableAndColumnErrorsEndTheRead) {
  const RecurrenceBuilderInput sample = columnar_builder_input(test::gluon_sample_builder_input());
  // One case below removes a column from this table and still expects success, which holds only
  // while the sample has no coupling limits. If the sample gains some, this stops the test with a
  // clear cause.
  ASSERT_EQ(builder_table(sample.tables, "coupling_limits").row_count(), 0u);
  // The edits cover a missing table, a missing column, a type of equal width and a short column.
  // Cutting one byte from the digest column leaves 31 bytes for its last row, which is reported as
  // truncated.
  const struct {
    const char* name;
    ColumnEdit edit;
    test::Outcome outcome;
  } cases[] = {
      {"no external legs", drop_table("external_legs"),
       invalid_argument("recurrence builder input has no table external_legs")},
      {"no layout", drop_column("header", "layout"),
       invalid_argument("recurrence builder table header has no column layout")},
      {"u32 pdg", retype_column("external_legs", "physical_pdg", ColumnElementType::u32),
       invalid_argument("external_legs.physical_pdg is not a i32 recurrence column")},
      {"i32 sequence values", retype_column("u32_sequence_values", "value", ColumnElementType::i32),
       invalid_argument("u32_sequence_values.value is not a u32 recurrence column")},
      {"short digest catalog", shorten_column("digest_catalog", "value"),
       invalid_argument("process digest catalog row is truncated")},
      // A table of no rows is not looked into.
      {"no minimum in an empty table", drop_column("coupling_limits", "minimum"), ok()},
      // The first table in the read order decides.
      {"two tables missing", [](std::string_view name, std::vector<BuilderColumn>& columns) {
         // Both tables go, but the message names only coupling_limits, so it is read before
         // source_states.
         if (name == "source_states" || name == "coupling_limits") columns.clear();
       },
       invalid_argument("recurrence builder input has no table coupling_limits")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecurrenceBuilderInput input;
    input.abi = sample.abi;
    input.digest = sample.digest;
    // ABI and digest are the sample's own, so the edit is the sole difference from an input that
    // reads without error.
    input.tables = edited_table_set(sample.tables, c.edit);
    EXPECT_EQ(outcome_of([&] { read_recurrence_process_input(input); }), c.outcome);
  }
}

TEST(BridgeProcessInput, ThePairingSectionIsReadFirst) {
  const RecurrenceBuilderInput quark =
      columnar_builder_input(test::quark_gluon_builder_input(1, RecurrenceStrategy::AllFlowUnion));
  RecurrenceBuilderInput input;
  input.abi = quark.abi;
  // The input now has three faults: this digest, which DeclaredDigest shows is refused, the
  // dropped bitset_ranges, and pairing tables without their digest. Which one is reported reveals
  // the read order.
  input.digest = std::string(64, '0');
  input.tables = edited_table_set(quark.tables, drop_table("bitset_ranges"));
  input.fermion_pairing_tables = edited_table_set(quark.fermion_pairing_tables, [](std::string_view, auto&) {});
  EXPECT_EQ(outcome_of([&] { read_recurrence_process_input(input); }),
            invalid_argument("recurrence fermion-pairing tables have no declared digest"));
  // With the pairing section in order, the builder tables come next.
  input.fermion_pairing_digest = quark.fermion_pairing_digest;
  // The zero digest is still in place, yet the missing table is reported, so bitset_ranges is
  // looked up before the input digest is judged.
  EXPECT_EQ(outcome_of([&] { read_recurrence_process_input(input); }),
            invalid_argument("recurrence builder input has no table bitset_ranges"));
}

TEST(BridgePackedRanges, ReadAsStartAndCount) {
  const ::trindle::RecurrenceBuilderInput rows = unchecked_values();
  const RecurrenceBuilderInput columns = columnar_builder_input(rows);
  // The one row is start 0 and count 2^35, which does not fit in 32 bits, so a narrowed count
  // would fail the comparison.
  EXPECT_EQ(read_packed_ranges_table(columns, "u32_sequence_ranges"), rows.u32_sequence_ranges);
  // The table is chosen by name and must have a start column. bitset_words exists without one, so
  // the error is the column accessor's.
  EXPECT_EQ(outcome_of([&] { read_packed_ranges_table(columns, "bitset_words"); }),
            invalid_argument("recurrence builder table bitset_words has no column start"));
}

}  // namespace
}  // namespace process_input_reader_test
}  // namespace trindle::builder_bridge
