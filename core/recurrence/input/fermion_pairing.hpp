// Reading the fermion-pairing section of a recurrence builder input: its string catalog, its
// shape against the header counts, its exact integers, and the checks of endpoints, classes and
// rules, tied to the process's header roles, ID, external legs and LC open strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

// The pairing strings, borrowed from `bytes`: "fermion-pairing strings" packing, each row's range
// ("fermion-pairing string {}"), "fermion-pairing string row {} is empty or not canonical",
// "fermion-pairing string row {} is not UTF-8: {}".
std::vector<std::string_view> decode_pairing_strings(std::span<const ColumnRange> ranges,
                                                     std::span<const std::uint8_t> bytes);

// Row and value tables against the header counts, the lineage sentinel and the packing of every
// range column.
void check_fermion_pairing_shape(const FermionPairingTables& tables, const FermionPairingHeaderRow& header);

// Dense integer IDs, signs and canonical magnitudes (sign and limbs; any number of limbs).
void check_fermion_pairing_exact_integers(const FermionPairingTables& tables);

void check_fermion_pairing_endpoints(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                     std::uint32_t source_count);
void check_fermion_pairing_classes(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                   std::uint32_t source_count);
// Includes `check_rule_parity_factor` of every rule.
void check_fermion_pairing_rules(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                 std::uint32_t source_count);
// The rule's four exact integers spell fermion_parity + 0i in canonical form.
void check_rule_parity_factor(const FermionPairingTables& tables, const FermionPairingRuleRow& rule,
                              std::uint64_t rule_index);

// The section of `input` checked and summarised; nothing when the process has none.
std::optional<FermionPairingSummary> read_fermion_pairing_tables(
    const RecurrenceBuilderInputView& input, std::string_view process_id,
    const std::map<std::string, SemanticDigest, std::less<>>& additional_roles);

}  // namespace trindle
