// The layout of the fermion-pairing section: its string catalog, its tables against the header
// counts and the packing of its range columns, and its exact integers.
#include <string>
#include <vector>

#include "common/deferred_label.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/input/fermion_pairing.hpp"

namespace trindle {
namespace {

// A row table against its header count: the row count fits in u32 and equals the count.
void pairing_check_row_count(std::string_view label, std::size_t rows, std::uint32_t header_count) {
  if (table_length_u32(label, rows) != header_count) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing header {} count does not match its table", label);
  }
}

// Value tables have 64-bit header counts, so they are compared at full width and, unlike row
// tables, are not limited to u32.
void pairing_check_value_count(std::string_view label, std::size_t values, std::uint64_t header_count) {
  if (std::uint64_t{values} != header_count) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing header {} count does not match its table", label);
  }
}

// The ranges of one range column, in row order, pack the value table of `value_count` values.
template <typename Row>
void pairing_check_packed_column(std::string_view label, const std::vector<Row>& rows, ColumnRange Row::*column,
                                 std::size_t value_count, std::vector<ColumnRange>& scratch) {
  // clear keeps the capacity, so the caller can pass one scratch vector through many columns
  // without a fresh allocation for each.
  scratch.clear();
  scratch.reserve(rows.size());
  for (const Row& row : rows) scratch.push_back(row.*column);
  check_packed_ranges(label, scratch, value_count);
}

}  // namespace

// Turns the string catalog into views indexed by string ID. The views point into bytes, which must
// outlive the result. Since the texts have to be strictly ascending, two different IDs never name
// the same text.
std::vector<std::string_view> decode_pairing_strings(std::span<const ColumnRange> ranges,
                                                     std::span<const std::uint8_t> bytes) {
  check_packed_ranges("fermion-pairing strings", ranges, bytes.size());
  // One view over the whole byte table; each string is cut out of it by substr, so no text is
  // copied.
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string_view> strings;
  strings.reserve(ranges.size());
  // Filled by the UTF-8 test and read only when that test refuses a row; declared outside the loop
  // so that rows share it.
  std::string problem;
  for (std::size_t row = 0; row < ranges.size(); ++row) {
    const ColumnRange range = ranges[row];
    checked_table_range_with(range.start, range.count, bytes.size(), deferred_label("fermion-pairing string {}", row));
    const std::string_view text = all.substr(range.start, range.count);
    // string_view compares by unsigned byte value, and >= refuses equal neighbours as well as
    // descending ones. The rows "a", "ab", "b" pass, while "a", "a" or "b", "a" fail at row 1.
    // strings.back() exists whenever row > 0, because each earlier row was either stored or ended
    // the function.
    if (text.empty() || (row > 0 && strings.back() >= text)) {
      fail(ErrorKind::InvalidArgument, "fermion-pairing string row {} is empty or not canonical", row);
    }
    if (!utf8_text_or_problem(text, problem)) {
      fail(ErrorKind::InvalidArgument, "fermion-pairing string row {} is not UTF-8: {}", row, problem);
    }
    strings.push_back(text);
  }
  return strings;
}

// Works in three passes: table sizes against the header counts, the lineage sentinel, then the
// packing of the range columns. It looks at no IDs or values inside the tables and does not judge
// header.source_count; those are left to its caller and the other checks.
void check_fermion_pairing_shape(const FermionPairingTables& tables, const FermionPairingHeaderRow& header) {
  // Tables with one row per item are counted in u32, so a table too long for that type fails here
  // even before the comparison.
  pairing_check_row_count("endpoints", tables.endpoints.size(), header.endpoint_count);
  pairing_check_row_count("pairing classes", tables.pairing_classes.size(), header.pairing_class_count);
  pairing_check_row_count("rules", tables.rules.size(), header.rule_count);
  pairing_check_row_count("exact integers", tables.exact_integers.size(), header.exact_integer_count);
  pairing_check_row_count("strings", tables.string_ranges.size(), header.string_count);

  // These tables hold the flattened lists that the row tables point into by range, and a single
  // row may own several values. Their lengths are therefore independent of the row counts above.
  pairing_check_value_count("endpoint state IDs", tables.endpoint_state_template_ids.size(),
                            header.endpoint_state_template_count);
  pairing_check_value_count("endpoint anti-state IDs", tables.endpoint_anti_state_template_ids.size(),
                            header.endpoint_anti_state_template_count);
  pairing_check_value_count("endpoint basis IDs", tables.endpoint_basis_ids.size(), header.endpoint_basis_count);
  pairing_check_value_count("endpoint color representations", tables.endpoint_color_representations.size(),
                            header.endpoint_color_representation_count);
  pairing_check_value_count("class fundamental slots", tables.class_fundamental_slots.size(),
                            header.class_fundamental_slot_count);
  pairing_check_value_count("class antifundamental slots", tables.class_antifundamental_slots.size(),
                            header.class_antifundamental_slot_count);
  pairing_check_value_count("class reference pairings", tables.class_reference_pairings.size(),
                            header.class_reference_pairing_count);
  pairing_check_value_count("rule class indices", tables.rule_class_pairing_indices.size(),
                            header.rule_class_pairing_index_count);
  pairing_check_value_count("rule endpoint pairings", tables.rule_endpoint_pairings.size(),
                            header.rule_endpoint_pairing_count);
  pairing_check_value_count("rule source permutations", tables.rule_source_slot_permutations.size(),
                            header.rule_source_permutation_count);
  pairing_check_value_count("rule lineages", tables.rule_lineages.size(), header.rule_lineage_count);
  pairing_check_value_count("exact-integer limbs", tables.exact_integer_limbs.size(), header.exact_integer_limb_count);
  pairing_check_value_count("string bytes", tables.string_bytes.size(), header.string_byte_count);

  // Lineage values are read with the compiled-in kNoFermionLine as their marker. Tables written
  // with another marker would have it taken for an ordinary value, so the header must repeat the
  // same constant.
  if (header.no_fermion_line != kNoFermionLine) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing lineage sentinel is stale");
  }

  // Scratch space shared by all the packing calls below; each call clears it first, so nothing
  // carries over from one column to the next.
  std::vector<ColumnRange> ranges;
  // Each range column is checked against its own value table. The pointer to member picks the
  // column, so a wrong pairing of column and table here would still compile as long as the row
  // type fits.
  pairing_check_packed_column("endpoint state IDs", tables.endpoints, &FermionEndpointRow::state_template,
                              tables.endpoint_state_template_ids.size(), ranges);
  pairing_check_packed_column("endpoint anti-state IDs", tables.endpoints, &FermionEndpointRow::anti_state_template,
                              tables.endpoint_anti_state_template_ids.size(), ranges);
  pairing_check_packed_column("endpoint basis IDs", tables.endpoints, &FermionEndpointRow::basis,
                              tables.endpoint_basis_ids.size(), ranges);
  pairing_check_packed_column("endpoint color representations", tables.endpoints,
                              &FermionEndpointRow::color_representation, tables.endpoint_color_representations.size(),
                              ranges);
  // Fundamental and antifundamental slots are separate tables with separate ranges, so each has to
  // be packed on its own; equal lengths per class are not tested here.
  pairing_check_packed_column("class fundamental slots", tables.pairing_classes,
                              &FermionPairingClassRow::fundamental_slot, tables.class_fundamental_slots.size(), ranges);
  pairing_check_packed_column("class antifundamental slots", tables.pairing_classes,
                              &FermionPairingClassRow::antifundamental_slot, tables.class_antifundamental_slots.size(),
                              ranges);
  pairing_check_packed_column("class reference pairings", tables.pairing_classes,
                              &FermionPairingClassRow::reference_pairing, tables.class_reference_pairings.size(),
                              ranges);
  pairing_check_packed_column("rule class indices", tables.rules, &FermionPairingRuleRow::class_pairing_index,
                              tables.rule_class_pairing_indices.size(), ranges);
  pairing_check_packed_column("rule endpoint pairings", tables.rules, &FermionPairingRuleRow::endpoint_pairing,
                              tables.rule_endpoint_pairings.size(), ranges);
  pairing_check_packed_column("rule source permutations", tables.rules, &FermionPairingRuleRow::source_permutation,
                              tables.rule_source_slot_permutations.size(), ranges);
  pairing_check_packed_column("rule lineages", tables.rules, &FermionPairingRuleRow::lineage,
                              tables.rule_lineages.size(), ranges);
  // Limb ranges get the same treatment as the other columns, which leaves the exact-integer check
  // below to deal with IDs, signs and magnitudes.
  pairing_check_packed_column("exact-integer limbs", tables.exact_integers, &FermionExactIntegerRow::limb,
                              tables.exact_integer_limbs.size(), ranges);
}

// Integers are stored as a sign and a magnitude in 64-bit limbs, least significant first. Five is
// sign 1 with limbs {5}, and minus 2^64 is sign -1 with limbs {0, 1}. Limbs {5, 0} are refused,
// because the top limb is zero, although they would spell the same value as {5}.
void check_fermion_pairing_exact_integers(const FermionPairingTables& tables) {
  check_dense_catalog_ids("fermion exact-integer IDs", tables.exact_integers,
                          [](const FermionExactIntegerRow& row) { return row.integer_id; });
  const std::vector<std::uint64_t>& limbs = tables.exact_integer_limbs;
  for (std::size_t row = 0; row < tables.exact_integers.size(); ++row) {
    const FermionExactIntegerRow& integer = tables.exact_integers[row];
    // The sign is limited to -1, 0 and 1 first, so that the test below can treat every non-zero
    // sign as a signed magnitude.
    if (integer.sign < -1 || integer.sign > 1) {
      fail(ErrorKind::InvalidArgument, "exact integer {} has an invalid sign", row);
    }
    // The range is held to the limb table here, so reading limbs[range.end - 1] below stays in
    // bounds once the range is known not to be empty.
    const TableRange range = checked_table_range(integer.limb.start, integer.limb.count, limbs.size(),
                                                 "exact-integer limbs");
    // Zero has no limbs; any other value ends with a non-zero most significant limb.
    const bool canonical = integer.sign == 0 ? range.empty() : !range.empty() && limbs[range.end - 1] != 0;
    // This leaves exactly one encoding per value: zero with limbs and a non-zero sign without
    // limbs are both refused.
    if (!canonical) fail(ErrorKind::InvalidArgument, "exact integer {} has a noncanonical magnitude", row);
  }
}

}  // namespace trindle
