/*
 * Turns the columnar fermion-pairing tables of a builder input into a section that owns its data.
 * For a row table, a bind function looks up the columns and returns a reader that builds the
 * record of one row; flat tables are copied whole. The reading helpers sit in an inner namespace
 * and also serve the public accessors, which return views or single cells of the input.
 * `decode_fermion_pairing_tables` runs the whole sequence and hashes the input's tables last, so a
 * section is returned only after its digest has matched.
 */
#include "recurrence/builder_bridge/fermion_pairing_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/builder_table_rows.hpp"

namespace trindle::builder_bridge {
namespace fermion_pairing_decoder {

// Row `row` of a column of 32 bytes per row.
Sha256Digest digest_row(std::span<const std::uint8_t> bytes, std::uint64_t row) {
  // Row 2 starts at byte 64. Row 2^59 is the first whose product no longer fits 64 bits; the
  // second test matters where size_t is narrower than 64 bits.
  std::uint64_t offset = 0;
  if (!checked_mul(row, 32, offset) || offset > std::numeric_limits<std::size_t>::max()) {
    throw err_fermion_pairing_digest_offset_exceeds_usize();
  }
  // The test uses the last byte needed, not the first, so a partly present row is refused before
  // the copy. Row 2 needs bytes 64 to 95: a column of 96 bytes passes, one of 95 fails. An empty
  // column fails already at row 0, where the last byte is 31.
  std::uint64_t last = 0;
  if (!checked_add(offset, 31, last) || last >= bytes.size()) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing digest row is truncated");
  }
  Sha256Digest digest;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), digest.size(), digest.begin());
  return digest;
}

// A digest column bound for reading its rows.
struct DigestCells {
  // A view into the table's storage; the table must outlive it.
  std::span<const std::uint8_t> bytes;
  // Goes through the checked `digest_row`, so a digest column that is too short is reported when
  // the first row it cannot fill is read, not when the column is bound.
  Sha256Digest operator[](std::uint64_t row) const { return digest_row(bytes, row); }
};

// Takes the plain u8 accessor and not `row_cells`, because this column holds 32 elements for a row
// where the other bound columns hold one.
DigestCells digest_cells(const BuilderTable& table, std::string_view column) {
  return {table_u8_column(table, column)};
}

// The two columns of a range bound for reading their rows.
struct RangeCells {
  // Both spans are indexed without a bounds check, unlike the digest cells, so the row must lie
  // inside both columns before `operator[]` is called.
  std::span<const std::uint64_t> start;
  std::span<const std::uint64_t> count;
  ColumnRange operator[](std::uint64_t row) const { return {start[row], count[row]}; }
};

// The prefix `limb` binds the columns `limb_start` and `limb_count`, in that order. The names are
// built at run time, so a misspelt prefix shows up only when the table is read.
RangeCells range_cells(const BuilderTable& table, std::string_view prefix) {
  RangeCells cells;
  cells.start = row_cells<std::uint64_t>(table, fmt::format("{}_start", prefix));
  cells.count = row_cells<std::uint64_t>(table, fmt::format("{}_count", prefix));
  return cells;
}

// A binder works in two stages: called with the table it looks up the columns, and the function it
// returns maps a row number to a record. Name lookups therefore stay out of the per-row work.
// Named functions and lambdas both fit as `Bind`.
template <typename Bind>
auto read_pairing_rows(const RecurrenceBuilderInput& input, std::string_view table, Bind&& bind) {
  return read_table_rows(fermion_pairing_table(input, table), std::forward<Bind>(bind));
}

// Copying cuts the tie to the input's storage, so the section may outlive the input. Order and
// duplicates are kept, and an empty span gives an empty vector.
template <typename T>
std::vector<T> copied(std::span<const T> values) {
  return {values.begin(), values.end()};
}

// The pattern of the binders below as well: each column is bound to a local before the reader is
// made, so column lookups run in declaration order and ahead of any row. A new field needs three
// edits that must agree: the bound column, its cell type and the assignment in the reader. The
// counts are carried over as declared; they are not compared here with the sizes of the tables
// they speak of.
auto bind_header_rows(const BuilderTable& t) {
  const auto schema_version = row_cells<std::uint32_t>(t, "schema_version");
  const auto abi_string_id = row_cells<std::uint32_t>(t, "abi_string_id");
  const auto process_key_string_id = row_cells<std::uint32_t>(t, "process_key_string_id");
  const auto proof_algorithm_string_id = row_cells<std::uint32_t>(t, "proof_algorithm_string_id");
  const auto source_count = row_cells<std::uint32_t>(t, "source_count");
  const auto endpoint_count = row_cells<std::uint32_t>(t, "endpoint_count");
  const auto pairing_class_count = row_cells<std::uint32_t>(t, "pairing_class_count");
  const auto rule_count = row_cells<std::uint32_t>(t, "rule_count");
  const auto endpoint_state_template_count = row_cells<std::uint64_t>(t, "endpoint_state_template_count");
  const auto endpoint_anti_state_template_count = row_cells<std::uint64_t>(t, "endpoint_anti_state_template_count");
  const auto endpoint_basis_count = row_cells<std::uint64_t>(t, "endpoint_basis_count");
  const auto endpoint_color_representation_count = row_cells<std::uint64_t>(t, "endpoint_color_representation_count");
  const auto class_fundamental_slot_count = row_cells<std::uint64_t>(t, "class_fundamental_slot_count");
  const auto class_antifundamental_slot_count = row_cells<std::uint64_t>(t, "class_antifundamental_slot_count");
  const auto class_reference_pairing_count = row_cells<std::uint64_t>(t, "class_reference_pairing_count");
  const auto rule_class_pairing_index_count = row_cells<std::uint64_t>(t, "rule_class_pairing_index_count");
  const auto rule_endpoint_pairing_count = row_cells<std::uint64_t>(t, "rule_endpoint_pairing_count");
  const auto rule_source_permutation_count = row_cells<std::uint64_t>(t, "rule_source_permutation_count");
  const auto rule_lineage_count = row_cells<std::uint64_t>(t, "rule_lineage_count");
  const auto exact_integer_count = row_cells<std::uint32_t>(t, "exact_integer_count");
  const auto exact_integer_limb_count = row_cells<std::uint64_t>(t, "exact_integer_limb_count");
  const auto string_count = row_cells<std::uint32_t>(t, "string_count");
  const auto string_byte_count = row_cells<std::uint64_t>(t, "string_byte_count");
  const auto no_fermion_line = row_cells<std::uint32_t>(t, "no_fermion_line");
  const DigestCells topology_digest = digest_cells(t, "topology_digest");
  const DigestCells semantic_digest = digest_cells(t, "semantic_digest");
  // Captures by value, which copies the spans (a pointer and a length) and not the cells. A
  // capture by reference would dangle, since the locals end when the binder returns.
  return [=](std::uint64_t r) {
    FermionPairingHeaderRow row;
    row.schema_version = schema_version[r];
    row.abi_string_id = abi_string_id[r];
    row.process_key_string_id = process_key_string_id[r];
    row.proof_algorithm_string_id = proof_algorithm_string_id[r];
    row.source_count = source_count[r];
    row.endpoint_count = endpoint_count[r];
    row.pairing_class_count = pairing_class_count[r];
    row.rule_count = rule_count[r];
    row.endpoint_state_template_count = endpoint_state_template_count[r];
    row.endpoint_anti_state_template_count = endpoint_anti_state_template_count[r];
    row.endpoint_basis_count = endpoint_basis_count[r];
    row.endpoint_color_representation_count = endpoint_color_representation_count[r];
    row.class_fundamental_slot_count = class_fundamental_slot_count[r];
    row.class_antifundamental_slot_count = class_antifundamental_slot_count[r];
    row.class_reference_pairing_count = class_reference_pairing_count[r];
    row.rule_class_pairing_index_count = rule_class_pairing_index_count[r];
    row.rule_endpoint_pairing_count = rule_endpoint_pairing_count[r];
    row.rule_source_permutation_count = rule_source_permutation_count[r];
    row.rule_lineage_count = rule_lineage_count[r];
    row.exact_integer_count = exact_integer_count[r];
    row.exact_integer_limb_count = exact_integer_limb_count[r];
    row.string_count = string_count[r];
    row.string_byte_count = string_byte_count[r];
    row.no_fermion_line = no_fermion_line[r];
    row.topology_digest = topology_digest[r];
    row.semantic_digest = semantic_digest[r];
    return row;
  };
}

// The four ranges select runs of elements by position: start 4 with count 2 stands for elements 4
// and 5. They are stored as read, and a run that leaves its flat table is not noticed at this
// stage.
auto bind_endpoint_rows(const BuilderTable& t) {
  const auto endpoint_id = row_cells<std::uint32_t>(t, "endpoint_id");
  const auto source_slot = row_cells<std::uint32_t>(t, "source_slot");
  const auto public_label = row_cells<std::uint32_t>(t, "public_label");
  const auto species_class_id = row_cells<std::uint32_t>(t, "species_class_id");
  const auto species_string_id = row_cells<std::uint32_t>(t, "species_string_id");
  // Both orientations stay raw bytes; no value is refused or mapped to an enumeration here.
  const auto particle_orientation = row_cells<std::uint8_t>(t, "particle_orientation");
  const auto color_orientation = row_cells<std::uint8_t>(t, "color_orientation");
  const RangeCells state_template = range_cells(t, "state_template");
  const RangeCells anti_state_template = range_cells(t, "anti_state_template");
  const RangeCells basis = range_cells(t, "basis");
  const RangeCells color_representation = range_cells(t, "color_representation");
  const DigestCells contract_digest = digest_cells(t, "contract_digest");
  return [=](std::uint64_t r) {
    FermionEndpointRow row;
    row.endpoint_id = endpoint_id[r];
    row.source_slot = source_slot[r];
    row.public_label = public_label[r];
    row.species_class_id = species_class_id[r];
    row.species_string_id = species_string_id[r];
    row.particle_orientation = particle_orientation[r];
    row.color_orientation = color_orientation[r];
    row.state_template = state_template[r];
    row.anti_state_template = anti_state_template[r];
    row.basis = basis[r];
    row.color_representation = color_representation[r];
    row.contract_digest = contract_digest[r];
    return row;
  };
}

// A class carries three ranges and, apart from them, its own `pairing_count` column. That column
// is independent of `reference_pairing_count`, the length half of the `reference_pairing` range,
// and the two are not compared here, so neither may be assumed to equal the other.
auto bind_pairing_class_rows(const BuilderTable& t) {
  const auto class_id = row_cells<std::uint32_t>(t, "class_id");
  const auto species_class_id = row_cells<std::uint32_t>(t, "species_class_id");
  const auto species_string_id = row_cells<std::uint32_t>(t, "species_string_id");
  const RangeCells fundamental_slot = range_cells(t, "fundamental_slot");
  const RangeCells antifundamental_slot = range_cells(t, "antifundamental_slot");
  const RangeCells reference_pairing = range_cells(t, "reference_pairing");
  const auto pairing_count = row_cells<std::uint64_t>(t, "pairing_count");
  const DigestCells proof_digest = digest_cells(t, "proof_digest");
  return [=](std::uint64_t r) {
    FermionPairingClassRow row;
    row.class_id = class_id[r];
    row.species_class_id = species_class_id[r];
    row.species_string_id = species_string_id[r];
    row.fundamental_slot = fundamental_slot[r];
    row.antifundamental_slot = antifundamental_slot[r];
    row.reference_pairing = reference_pairing[r];
    row.pairing_count = pairing_count[r];
    row.proof_digest = proof_digest[r];
    return row;
  };
}

// The four columns ending in `_integer_id` are copied as ids; no number is looked up and no
// denominator is tested for zero at this point. `fermion_parity` is a signed column, so negative
// values survive the copy, and its range is not checked either.
auto bind_rule_rows(const BuilderTable& t) {
  const auto rule_id = row_cells<std::uint32_t>(t, "rule_id");
  const RangeCells class_pairing_index = range_cells(t, "class_pairing_index");
  const RangeCells endpoint_pairing = range_cells(t, "endpoint_pairing");
  const RangeCells source_permutation = range_cells(t, "source_permutation");
  const RangeCells lineage = range_cells(t, "lineage");
  const auto fermion_parity = row_cells<std::int32_t>(t, "fermion_parity");
  const auto real_numerator_integer_id = row_cells<std::uint32_t>(t, "real_numerator_integer_id");
  const auto real_denominator_integer_id = row_cells<std::uint32_t>(t, "real_denominator_integer_id");
  const auto imag_numerator_integer_id = row_cells<std::uint32_t>(t, "imag_numerator_integer_id");
  const auto imag_denominator_integer_id = row_cells<std::uint32_t>(t, "imag_denominator_integer_id");
  const auto multiplicity = row_cells<std::uint64_t>(t, "multiplicity");
  const auto proof_algorithm_string_id = row_cells<std::uint32_t>(t, "proof_algorithm_string_id");
  const DigestCells proof_digest = digest_cells(t, "proof_digest");
  return [=](std::uint64_t r) {
    FermionPairingRuleRow row;
    row.rule_id = rule_id[r];
    row.class_pairing_index = class_pairing_index[r];
    row.endpoint_pairing = endpoint_pairing[r];
    row.source_permutation = source_permutation[r];
    row.lineage = lineage[r];
    row.fermion_parity = fermion_parity[r];
    row.real_numerator_integer_id = real_numerator_integer_id[r];
    row.real_denominator_integer_id = real_denominator_integer_id[r];
    row.imag_numerator_integer_id = imag_numerator_integer_id[r];
    row.imag_denominator_integer_id = imag_denominator_integer_id[r];
    row.multiplicity = multiplicity[r];
    row.proof_algorithm_string_id = proof_algorithm_string_id[r];
    row.proof_digest = proof_digest[r];
    return row;
  };
}

}  // namespace fermion_pairing_decoder

// The table lookup shared by the accessors and row readers below, so an absent table gives the
// same message whichever of them asks. The reference and the spans taken from it point into the
// input, which must stay alive and unchanged while they are used.
const BuilderTable& fermion_pairing_table(const RecurrenceBuilderInput& input, std::string_view table) {
  const BuilderTable* found = input.fermion_pairing_tables.find_table(table);
  if (found == nullptr) fail(ErrorKind::InvalidArgument, "recurrence fermion pairing has no table {}", table);
  return *found;
}

// Returns elements, not rows: for a digest column the span is 32 times as long as the number of
// digests.
std::span<const std::uint8_t> fermion_pairing_u8_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                        std::string_view column) {
  return table_u8_column(fermion_pairing_table(input, table), column);
}

std::span<const std::uint32_t> fermion_pairing_u32_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                          std::string_view column) {
  return table_u32_column(fermion_pairing_table(input, table), column);
}

std::span<const std::uint64_t> fermion_pairing_u64_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                          std::string_view column) {
  return table_u64_column(fermion_pairing_table(input, table), column);
}

// Among the flat tables copied into the section this is the one with signed cells, hence an
// accessor with its table and column names fixed.
std::span<const std::int32_t> fermion_pairing_color_representations(const RecurrenceBuilderInput& input) {
  return table_i32_column(fermion_pairing_table(input, "endpoint_color_representations"), "value");
}

// Finds the table and formats both column names on each call. That suits a single lookup; a loop
// over many rows does less work by binding the range once, as the binders do.
ColumnRange fermion_pairing_range(const RecurrenceBuilderInput& input, std::string_view table, std::string_view prefix,
                                  std::uint64_t row) {
  const BuilderTable& found = fermion_pairing_table(input, table);
  // Must come before the read, because the range cells are indexed unchecked. In a table of 5 rows
  // the last accepted row is 4, and an empty table accepts none. The row is the caller's duty, so
  // a bad one counts as a broken invariant and not as invalid input.
  TRINDLE_INVARIANT(row < found.row_count(), "a fermion-pairing range is read inside its table");
  return fermion_pairing_decoder::range_cells(found, prefix)[row];
}

// The row is checked against the column's bytes and not against the table's row count, so a row
// past the end gives the truncation error instead of a broken invariant.
Sha256Digest fermion_pairing_digest_cell(const RecurrenceBuilderInput& input, std::string_view table,
                                         std::string_view column, std::uint64_t row) {
  return fermion_pairing_decoder::digest_row(fermion_pairing_u8_column(input, table, column), row);
}

std::vector<RuleClassPairingIndexRow> read_rule_class_pairing_indices(const RecurrenceBuilderInput& input) {
  return fermion_pairing_decoder::read_pairing_rows(input, "rule_class_pairing_indices", [](const BuilderTable& t) {
    const auto class_id = row_cells<std::uint32_t>(t, "class_id");
    const auto pairing_index = row_cells<std::uint64_t>(t, "pairing_index");
    return [=](std::uint64_t r) { return RuleClassPairingIndexRow{class_id[r], pairing_index[r]}; };
  });
}

// Each record holds a sign and a range, not the integer itself: a range of start 3 and count 2
// means elements 3 and 4 of the separately copied limbs. The sign is kept as read, and
// `integer_id` is not required to equal the row, unlike `string_id` in the string ranges.
std::vector<FermionExactIntegerRow> read_fermion_exact_integers(const RecurrenceBuilderInput& input) {
  return fermion_pairing_decoder::read_pairing_rows(input, "exact_integers", [](const BuilderTable& t) {
    const auto integer_id = row_cells<std::uint32_t>(t, "integer_id");
    const auto sign = row_cells<std::int32_t>(t, "sign");
    const fermion_pairing_decoder::RangeCells limb = fermion_pairing_decoder::range_cells(t, "limb");
    return [=](std::uint64_t r) { return FermionExactIntegerRow{integer_id[r], sign[r], limb[r]}; };
  });
}

// One reader serves both pairing tables because they share the same two column names. The table
// name comes from the caller and is not limited here to those two.
std::vector<SourceSlotPair> read_source_slot_pairs(const RecurrenceBuilderInput& input, std::string_view table) {
  return fermion_pairing_decoder::read_pairing_rows(input, table, [](const BuilderTable& t) {
    const auto fundamental = row_cells<std::uint32_t>(t, "fundamental_source_slot");
    const auto antifundamental = row_cells<std::uint32_t>(t, "antifundamental_source_slot");
    // Both values have the same type, so swapping them would still compile and would exchange the
    // two slots in every pair; keep them in the record's field order.
    return [=](std::uint64_t r) { return SourceSlotPair{fundamental[r], antifundamental[r]}; };
  });
}

// The ids are dropped from the result, which is sound only because each id is proved equal to its
// row: the range of string 5 is element 5 of the vector.
std::vector<ColumnRange> read_fermion_string_ranges(const RecurrenceBuilderInput& input) {
  return fermion_pairing_decoder::read_pairing_rows(input, "string_ranges", [](const BuilderTable& t) {
    const auto string_id = row_cells<std::uint32_t>(t, "string_id");
    const auto start = row_cells<std::uint64_t>(t, "start");
    const auto count = row_cells<std::uint64_t>(t, "count");
    return [=](std::uint64_t r) {
      // Ids 0, 1, 2 pass; 0, 2, 1 fails at row 1, and so does a repeated 0, 0. An empty table
      // passes.
      if (string_id[r] != r) fail(ErrorKind::InvalidArgument, "fermion_pairing.string_ranges ids are not dense");
      return ColumnRange{start[r], count[r]};
    };
  });
}

Sha256Digest fermion_pairing_tables_digest(const NamedTableSet& tables) {
  const std::span<const BuilderTable> set = tables.tables();
  // The tables are hashed in sequence, so the order is settled before any hashing. The size test
  // has to come first: `std::equal` is given no end for the inventory and would run past it if the
  // set were longer. Two swapped tables pass the size test and fail at the first position whose
  // name differs.
  TRINDLE_INVARIANT(set.size() == FERMION_PAIRING_TABLE_INVENTORY.size() &&
                        std::equal(set.begin(), set.end(), FERMION_PAIRING_TABLE_INVENTORY.begin(),
                                   [](const BuilderTable& table, const TableSchema& schema) {
                                     return table.name() == schema.name;
                                   }),
                    "the fermion-pairing tables follow their inventory");
  Sha256 hash;
  sha256_update_table_set(hash, set);
  return hash.finish();
}

std::optional<FermionPairingSection> decode_fermion_pairing_tables(const RecurrenceBuilderInput& input) {
  using namespace fermion_pairing_decoder;
  // One table is enough to count as having tables. A partial set with a declared digest goes on,
  // and fails at the first lookup of a table it lacks.
  const bool has_tables = !input.fermion_pairing_tables.tables().empty();
  if (!input.fermion_pairing_digest) {
    if (!has_tables) return std::nullopt;
    fail(ErrorKind::InvalidArgument, "recurrence fermion-pairing tables have no declared digest");
  }
  if (!has_tables) fail(ErrorKind::InvalidArgument, "recurrence fermion-pairing digest has no fixed-width tables");

  // The order of the reads decides which error an input with several faults reports, so moving a
  // statement changes visible behaviour. Row tables come first, even before the declared digest is
  // parsed.
  FermionPairingSection section;
  section.header = read_pairing_rows(input, "header", bind_header_rows);
  section.endpoints = read_pairing_rows(input, "endpoints", bind_endpoint_rows);
  section.pairing_classes = read_pairing_rows(input, "pairing_classes", bind_pairing_class_rows);
  section.rules = read_pairing_rows(input, "rules", bind_rule_rows);
  section.rule_class_pairing_indices = read_rule_class_pairing_indices(input);
  section.exact_integers = read_fermion_exact_integers(input);

  // A constant set by the decoder, not text read from the tables. The header row's own
  // `abi_string_id` is kept beside it and is not compared with it here.
  section.abi = std::string(kFermionPairingColumnarAbi);
  // The optional is known to hold a value, since the early exits above handled its absence.
  // Parsing the hex to bytes lets the final comparison work on digests and not on text.
  section.fermion_pairing_digest =
      parse_nonzero_sha256_hex(*input.fermion_pairing_digest, "recurrence fermion-pairing digest");

  // The flat tables are copied element for element, because the ranges in the row records refer to
  // positions: sorting a copy or removing duplicates would make those ranges select other values.
  section.endpoint_state_template_ids =
      copied(fermion_pairing_u32_column(input, "endpoint_state_template_ids", "string_id"));
  section.endpoint_anti_state_template_ids =
      copied(fermion_pairing_u32_column(input, "endpoint_anti_state_template_ids", "string_id"));
  section.endpoint_basis_ids = copied(fermion_pairing_u32_column(input, "endpoint_basis_ids", "string_id"));
  section.endpoint_color_representations = copied(fermion_pairing_color_representations(input));
  section.class_fundamental_slots = copied(fermion_pairing_u32_column(input, "class_fundamental_slots", "source_slot"));
  section.class_antifundamental_slots =
      copied(fermion_pairing_u32_column(input, "class_antifundamental_slots", "source_slot"));
  section.class_reference_pairings = read_source_slot_pairs(input, "class_reference_pairings");
  section.rule_endpoint_pairings = read_source_slot_pairs(input, "rule_endpoint_pairings");
  section.rule_source_slot_permutations =
      copied(fermion_pairing_u32_column(input, "rule_source_slot_permutations", "source_slot"));
  section.rule_lineages = copied(fermion_pairing_u32_column(input, "rule_lineages", "line_id"));
  section.exact_integer_limbs = copied(fermion_pairing_u64_column(input, "exact_integer_limbs", "value"));
  // Ranges and bytes together hold the strings: a range of start 10 and count 4 means bytes 10 to
  // 13 of `string_bytes`. Neither the bounds nor the text encoding is tested here.
  section.string_ranges = read_fermion_string_ranges(input);
  section.string_bytes = copied(fermion_pairing_u8_column(input, "string_bytes", "value"));

  // Hashes the input's tables, not the decoded copies, so a mistake in copying would not show up
  // as a mismatch. The reads above have looked up each of the 19 tables by now, so an absent one
  // has already been reported as invalid input before the inventory invariant is tested. The
  // section is still local, so on a mismatch the caller gets none of it.
  if (fermion_pairing_tables_digest(input.fermion_pairing_tables) != section.fermion_pairing_digest) {
    fail(ErrorKind::InvalidArgument, "fermion pairing digest mismatch");
  }
  return section;
}

}  // namespace trindle::builder_bridge
