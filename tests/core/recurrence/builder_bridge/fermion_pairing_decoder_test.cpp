// The fermion-pairing tables decoded into their section: absent or present with the declared
// digest, values taken as given, the dense string IDs, the cell readers, and the declared digest
// authenticating every byte and every table of the section.
#include "recurrence/builder_bridge/fermion_pairing_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/process_input_reader.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/builder_input_columns.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle::builder_bridge {
namespace fermion_pairing_decoder_test {
namespace {

using test::columnar_builder_input;
using test::edited_table_set;
using test::fermion_pairing_columns;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// q q~ > g: one pairing class, one rule.
::trindle::RecurrenceBuilderInput quark_rows() {
  return test::quark_gluon_builder_input(1, RecurrenceStrategy::AllFlowUnion);
}

// `input` with its pairing tables replaced by those of `section`, under the declared digest `digest`.
RecurrenceBuilderInput with_pairing(const RecurrenceBuilderInput& input, const FermionPairingTables& section,
                                    std::optional<std::string> digest) {
  // The process tables and their digest are carried over unchanged, so an outcome that differs
  // from that of `input` comes from the pairing part. `digest` is stored as given and is not
  // compared with `section` here, which lets callers declare a missing, malformed or mismatched
  // one.
  RecurrenceBuilderInput out;
  out.abi = input.abi;
  out.digest = input.digest;
  // The edit does nothing, so this rebuilds the table set with its columns as they stand.
  out.tables = edited_table_set(input.tables, [](std::string_view, auto&) {});
  out.fermion_pairing_tables = fermion_pairing_columns(section);
  out.fermion_pairing_digest = std::move(digest);
  return out;
}

RecurrenceBuilderInput with_pairing_tables(const RecurrenceBuilderInput& input, NamedTableSet tables) {
  // The empty section is a placeholder whose tables are overwritten on the next line. What matters
  // is that the digest of `input` stays declared: if `tables` differ from the original ones, that
  // digest no longer matches them.
  RecurrenceBuilderInput out = with_pairing(input, {}, input.fermion_pairing_digest);
  out.fermion_pairing_tables = std::move(tables);
  return out;
}

TEST(BridgeFermionPairing, TheQuarkSectionDecodesAndPassesValidation) {
  const ::trindle::RecurrenceBuilderInput rows = quark_rows();
  const RecurrenceBuilderInput input = columnar_builder_input(rows);
  const std::optional<FermionPairingSection> section = decode_fermion_pairing_tables(input);
  ASSERT_TRUE(section.has_value());
  // The expected section is the row form the columns were built from, with its digest replaced by
  // the one taken over the columnar tables, because that is the digest the decoder puts in the
  // section it returns.
  FermionPairingSection expected = *rows.fermion_pairing;
  expected.fermion_pairing_digest = fermion_pairing_tables_digest(input.fermion_pairing_tables);
  EXPECT_TRUE(*section == expected);
  EXPECT_EQ(section->abi, "velmorra-recurrence-fermion-pairing-columnar-v1");
  EXPECT_EQ(section->pairing_classes.size(), 1u);
  EXPECT_EQ(section->rules.size(), 1u);
  // The same input then goes through the process reader and the parser's validation, and the
  // digest must arrive unchanged in the parsed process.
  const RecurrenceProcess process = parse_recurrence_builder_input(read_recurrence_process_input(input));
  ASSERT_TRUE(process.fermion_pairing.has_value());
  EXPECT_EQ(process.fermion_pairing->fermion_pairing_digest, expected.fermion_pairing_digest);
}

TEST(BridgeFermionPairing, TablesAndDeclaredDigestGoTogether) {
  const RecurrenceBuilderInput gluons = columnar_builder_input(test::gluon_sample_builder_input());
  // An input with neither pairing tables nor a declared digest is valid and decodes to no section.
  // The refusals below start when one is there without the other.
  EXPECT_FALSE(decode_fermion_pairing_tables(gluons).has_value());
  const ::trindle::RecurrenceBuilderInput rows = quark_rows();
  const RecurrenceBuilderInput quark = columnar_builder_input(rows);
  const FermionPairingTables& section = *rows.fermion_pairing;
  // Tables of no rows are still a full table set with its own digest, unlike the empty
  // NamedTableSet of the "digest without tables" case, which holds no tables at all.
  const FermionPairingTables no_rows;
  const std::string no_rows_digest = digest_to_text(fermion_pairing_tables_digest(fermion_pairing_columns(no_rows)));
  // The zero and upper-case digests match no tables here, yet they are refused for their form and
  // not as a mismatch, so the declared text is checked before it is compared with the computed
  // digest.
  const struct {
    const char* name;
    RecurrenceBuilderInput input;
    test::Outcome outcome;
  } cases[] = {
      {"tables without digest", with_pairing(quark, section, std::nullopt),
       invalid_argument("recurrence fermion-pairing tables have no declared digest")},
      {"digest without tables", with_pairing_tables(quark, NamedTableSet(TableWording::Builder)),
       invalid_argument("recurrence fermion-pairing digest has no fixed-width tables")},
      {"zero digest", with_pairing(quark, section, std::string(64, '0')),
       invalid_argument("semantic digest must not be all zero")},
      {"zero digest, tables of no rows", with_pairing(quark, no_rows, std::string(64, '0')),
       invalid_argument("semantic digest must not be all zero")},
      {"upper-case digest", with_pairing(quark, section, std::string(64, 'A')),
       invalid_argument("recurrence fermion-pairing digest must be a lowercase SHA-256 digest")},
      {"tables of no rows", with_pairing(quark, no_rows, no_rows_digest), ok()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(c.input); }), c.outcome);
  }
  // Tables of no rows: a section of empty sequences.
  const std::optional<FermionPairingSection> empty =
      decode_fermion_pairing_tables(with_pairing(quark, no_rows, no_rows_digest));
  ASSERT_TRUE(empty.has_value());
  // Even without rows the decoded section carries the ABI name and the declared digest, so both
  // have to be filled in for the comparison to hold.
  FermionPairingTables expected;
  expected.abi = std::string(kFermionPairingColumnarAbi);
  // The optional can be dereferenced because the text was written by digest_to_text and is
  // therefore 64 lowercase hex digits.
  expected.fermion_pairing_digest = *sha256_from_lower_hex(no_rows_digest);
  EXPECT_TRUE(*empty == expected);
}

TEST(BridgeFermionPairing, ValuesAreTakenAsGiven) {
  const RecurrenceBuilderInput quark = columnar_builder_input(quark_rows());
  // The section is copied out of the temporary within this statement, so the edits below do not
  // reach the rows that `quark` was built from.
  FermionPairingTables section = *quark_rows().fermion_pairing;
  // A second header row and an endpoint range beyond its table.
  section.header.push_back(section.header.front());
  section.endpoints.front().state_template = {5, 2};
  // The digest is taken after the edits. With the old one, decoding would stop at a digest
  // mismatch and never show that odd values pass through it.
  const std::string digest = digest_to_text(fermion_pairing_tables_digest(fermion_pairing_columns(section)));
  const RecurrenceBuilderInput input = with_pairing(quark, section, digest);
  const std::optional<FermionPairingSection> decoded = decode_fermion_pairing_tables(input);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->header.size(), 2u);
  EXPECT_EQ(decoded->endpoints.front().state_template, (ColumnRange{5, 2}));
  // The cell reader takes the range straight from the columns of `input`, not from the decoded
  // section, and must give the same unclamped value.
  EXPECT_EQ(fermion_pairing_range(input, "endpoints", "state_template", 0), (ColumnRange{5, 2}));
  // Validation refuses them.
  EXPECT_EQ(outcome_of([&] { parse_recurrence_builder_input(read_recurrence_process_input(input)); }),
            invalid_argument("fermion-pairing header must contain one row, found 2"));
}

TEST(BridgeFermionPairing, StringIdsMustBeTheirRows) {
  const RecurrenceBuilderInput quark = columnar_builder_input(quark_rows());
  // The declared digest stays that of the original tables, so this input is wrong in two ways. The
  // refusal names the IDs, which shows that the density check runs before the digest comparison.
  const auto second_id_zero = [](std::string_view table, std::vector<BuilderColumn>& columns) {
    if (table != "string_ranges") return;
    // The first column holds the u32 string IDs, and a dense column counts 0, 1, 2 and so on.
    // Writing 0 into element 1, bytes 4 to 7, makes it start 0, 0. The table needs at least two
    // rows for this write to stay inside the column.
    reinterpret_cast<std::uint32_t*>(columns[0].elements.writable_bytes().data())[1] = 0;
  };
  const RecurrenceBuilderInput input =
      with_pairing_tables(quark, edited_table_set(quark.fermion_pairing_tables, second_id_zero));
  EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(input); }),
            invalid_argument("fermion_pairing.string_ranges ids are not dense"));
}

TEST(BridgeFermionPairing, CellReaders) {
  const ::trindle::RecurrenceBuilderInput rows = quark_rows();
  const RecurrenceBuilderInput input = columnar_builder_input(rows);
  const FermionPairingTables& section = *rows.fermion_pairing;
  // Row 1 is the last endpoint row. The refusal of row 2 below marks the exact end of the table.
  EXPECT_EQ(fermion_pairing_digest_cell(input, "endpoints", "contract_digest", 1),
            section.endpoints[1].contract_digest);
  EXPECT_EQ(fermion_pairing_digest_cell(input, "header", "semantic_digest", 0), section.header[0].semantic_digest);
  EXPECT_EQ(fermion_pairing_range(input, "rules", "lineage", 0), section.rules[0].lineage);
  // Just the number of color representations is compared here, not their values.
  EXPECT_EQ(fermion_pairing_color_representations(input).size(), section.endpoint_color_representations.size());
  EXPECT_EQ(read_source_slot_pairs(input, "rule_endpoint_pairings"), section.rule_endpoint_pairings);
  // A digest takes 32 bytes, so row 2^59 would begin at byte 2^59 * 32 = 2^64, one more than a
  // 64-bit offset can hold. This is refused as an overflow of its own; if the product wrapped to
  // 0, the reader would return row 0. The other cases cover a table name that belongs to the
  // process tables, an unknown column and a column read as the wrong integer width.
  const struct {
    const char* name;
    std::function<void()> read;
    test::Outcome outcome;
  } cases[] = {
      {"digest row past the end", [&] { fermion_pairing_digest_cell(input, "endpoints", "contract_digest", 2); },
       invalid_argument("fermion-pairing digest row is truncated")},
      {"digest offset past usize",
       [&] { fermion_pairing_digest_cell(input, "endpoints", "contract_digest", std::uint64_t{1} << 59); },
       invalid_argument("fermion-pairing digest offset exceeds usize")},
      {"a builder table", [&] { fermion_pairing_table(input, "bitset_ranges"); },
       invalid_argument("recurrence fermion pairing has no table bitset_ranges")},
      {"no such column", [&] { fermion_pairing_u32_column(input, "rules", "rule"); },
       invalid_argument("recurrence builder table rules has no column rule")},
      {"another type", [&] { fermion_pairing_u64_column(input, "rules", "rule_id"); },
       invalid_argument("rules.rule_id is not a u64 recurrence column")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.read), c.outcome);
  }
}

TEST(BridgeFermionPairing, TheDigestAuthenticatesEveryTable) {
  const ::trindle::RecurrenceBuilderInput rows = quark_rows();
  const RecurrenceBuilderInput quark = columnar_builder_input(rows);
  const test::Outcome mismatch = invalid_argument("fermion pairing digest mismatch");
  // One byte of any table changed (the first of its last column).
  for (const TableSchema& schema : FERMION_PAIRING_TABLE_INVENTORY) {
    SCOPED_TRACE(schema.name);
    // An empty table has no first byte to change, so the edit below needs at least one row.
    ASSERT_GT(fermion_pairing_table(quark, schema.name).row_count(), 0u);
    const auto flip = [&](std::string_view table, std::vector<BuilderColumn>& columns) {
      // Flipping the lowest bit always changes the byte. The last column is used because changing
      // the first ID in string_ranges would trigger the density refusal before the digest is
      // compared.
      if (table == schema.name) columns.back().elements.writable_bytes()[0] ^= std::byte{1};
    };
    const RecurrenceBuilderInput input =
        with_pairing_tables(quark, edited_table_set(quark.fermion_pairing_tables, flip));
    EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(input); }), mismatch);
  }
  // The rows of two tables exchanged, and two rows of one table.
  FermionPairingTables exchanged = *rows.fermion_pairing;
  // Both members have the same type, so the swap keeps the tables well formed and moves rows from
  // one table to the other. The digest must therefore depend on which table a row is in.
  std::swap(exchanged.endpoint_state_template_ids, exchanged.endpoint_anti_state_template_ids);
  FermionPairingTables reordered = *rows.fermion_pairing;
  // The same rows in another order must also give a different digest.
  std::swap(reordered.endpoints[0], reordered.endpoints[1]);
  for (const FermionPairingTables* section : {&exchanged, &reordered}) {
    // If the swapped parts were equal, the section would be unchanged and the expected mismatch
    // could not occur, so the fixture is checked first.
    ASSERT_FALSE(*section == *rows.fermion_pairing);
    const RecurrenceBuilderInput input = with_pairing(quark, *section, quark.fermion_pairing_digest);
    EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(input); }), mismatch);
  }
  // A digest taken by another recipe (here, of the tables with a leading tag) fails the same way.
  Sha256 tagged;
  tagged.update(std::string_view("velmorra-fermion-pairing"));
  sha256_update_table_set(tagged, quark.fermion_pairing_tables.tables());
  const RecurrenceBuilderInput tagged_input =
      with_pairing(quark, *rows.fermion_pairing, digest_to_text(tagged.finish()));
  EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(tagged_input); }), mismatch);
  // The untouched input decodes, so the mismatches above come from the edits and not from the
  // fixture.
  EXPECT_EQ(outcome_of([&] { decode_fermion_pairing_tables(quark); }), ok());
}

}  // namespace
}  // namespace fermion_pairing_decoder_test
}  // namespace trindle::builder_bridge
