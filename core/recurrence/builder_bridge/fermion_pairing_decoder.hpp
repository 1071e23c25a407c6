// The fermion-pairing tables of a recurrence builder input decoded into the fermion-pairing
// section: one row record per row of each row table, owned copies of the flat tables, the section
// ABI and the declared digest, authenticated against the tables. Decoding interprets no value
// (recurrence-process validation checks the section); every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"

namespace trindle::builder_bridge {

using FermionPairingSection = ::trindle::FermionPairingTables;

// Absent when the input has neither fermion-pairing tables nor their declared digest; otherwise
// "recurrence fermion-pairing tables have no declared digest" or "recurrence fermion-pairing digest
// has no fixed-width tables" for one without the other. Then the row tables (`header`,
// `endpoints`, `pairing_classes`, `rules`, `rule_class_pairing_indices`, `exact_integers`), the
// declared digest ("recurrence fermion-pairing digest must be a lowercase SHA-256 digest",
// "semantic digest must not be all zero"), the flat tables and the string ranges, each in that
// order; last the declared digest against `fermion_pairing_tables_digest` of the tables:
// "fermion pairing digest mismatch".
std::optional<FermionPairingSection> decode_fermion_pairing_tables(const RecurrenceBuilderInput& input);

// The digest of the fermion-pairing tables by the recipe `schema::kFermionPairingDigestRecipe`:
// SHA-256 of `sha256_update_table_set` over the tables, which are the 19 of the inventory in its
// order (as the intake keeps them).
Sha256Digest fermion_pairing_tables_digest(const NamedTableSet& tables);

// The fermion-pairing table of this exact name: "recurrence fermion pairing has no table {}".
const BuilderTable& fermion_pairing_table(const RecurrenceBuilderInput& input, std::string_view table);

// A column's whole element sequence: `fermion_pairing_table`, then the typed accessor's errors.
std::span<const std::uint8_t> fermion_pairing_u8_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                        std::string_view column);
std::span<const std::uint32_t> fermion_pairing_u32_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                          std::string_view column);
std::span<const std::uint64_t> fermion_pairing_u64_column(const RecurrenceBuilderInput& input, std::string_view table,
                                                          std::string_view column);
// `endpoint_color_representations.value` (i32).
std::span<const std::int32_t> fermion_pairing_color_representations(const RecurrenceBuilderInput& input);

// The u64 columns "{prefix}_start" and "{prefix}_count" at the row.
ColumnRange fermion_pairing_range(const RecurrenceBuilderInput& input, std::string_view table, std::string_view prefix,
                                  std::uint64_t row);

// Bytes 32 row to 32 row + 31 of the u8 column: "fermion-pairing digest offset exceeds usize",
// "fermion-pairing digest row is truncated".
Sha256Digest fermion_pairing_digest_cell(const RecurrenceBuilderInput& input, std::string_view table,
                                         std::string_view column, std::uint64_t row);

// The rows of one table each, in row order.
std::vector<RuleClassPairingIndexRow> read_rule_class_pairing_indices(const RecurrenceBuilderInput& input);
std::vector<FermionExactIntegerRow> read_fermion_exact_integers(const RecurrenceBuilderInput& input);
// `class_reference_pairings` or `rule_endpoint_pairings`.
std::vector<SourceSlotPair> read_source_slot_pairs(const RecurrenceBuilderInput& input, std::string_view table);
// The (`start`, `count`) of each string; its `string_id` must be its row: "fermion_pairing.string_ranges
// ids are not dense".
std::vector<ColumnRange> read_fermion_string_ranges(const RecurrenceBuilderInput& input);

}  // namespace trindle::builder_bridge
