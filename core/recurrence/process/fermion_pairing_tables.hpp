// The optional fermion-pairing section of a recurrence builder input
// ("velmorra-recurrence-fermion-pairing-columnar-v1"): the coloured-fermion endpoints of a process,
// their pairing classes, one rule per combination of class pairings with its exact parity factor,
// the exact integers that spell those factors and the section's own string catalog. "Range" fields
// are (start, count) pairs into a value table of the section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/input/column_checks.hpp"

namespace trindle {

// This text names the pairing section's own format, separate from the ABI of the input that
// carries it, so the two can be versioned independently.
inline constexpr std::string_view kFermionPairingColumnarAbi = "velmorra-recurrence-fermion-pairing-columnar-v1";
inline constexpr std::string_view kFermionPairingProofAlgorithm = "canonical-external-fermion-pairing-v1";
// The lineage entry of a source slot on no fermion line.
inline constexpr std::uint32_t kNoFermionLine = 0xFFFFFFFF;

// Repeats the sizes of the section's tables beside its format identifiers. Row tables use u32
// counts because their rows are addressed by u32 IDs, while the flattened value tables use u64
// counts, matching the 64-bit ranges used elsewhere in the input.
struct FermionPairingHeaderRow {
  std::uint32_t schema_version = 0;
  std::uint32_t abi_string_id = 0;
  std::uint32_t process_key_string_id = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t source_count = 0;
  std::uint32_t endpoint_count = 0;
  std::uint32_t pairing_class_count = 0;
  std::uint32_t rule_count = 0;
  std::uint64_t endpoint_state_template_count = 0;
  std::uint64_t endpoint_anti_state_template_count = 0;
  std::uint64_t endpoint_basis_count = 0;
  std::uint64_t endpoint_color_representation_count = 0;
  std::uint64_t class_fundamental_slot_count = 0;
  std::uint64_t class_antifundamental_slot_count = 0;
  std::uint64_t class_reference_pairing_count = 0;
  std::uint64_t rule_class_pairing_index_count = 0;
  std::uint64_t rule_endpoint_pairing_count = 0;
  std::uint64_t rule_source_permutation_count = 0;
  std::uint64_t rule_lineage_count = 0;
  std::uint32_t exact_integer_count = 0;
  std::uint64_t exact_integer_limb_count = 0;
  std::uint32_t string_count = 0;
  std::uint64_t string_byte_count = 0;
  // The marker travels with the data as well as being a constant here. It is the one count or ID
  // in this row whose default is not zero.
  std::uint32_t no_fermion_line = kNoFermionLine;
  Sha256Digest topology_digest{};
  Sha256Digest semantic_digest{};
  friend bool operator==(const FermionPairingHeaderRow&, const FermionPairingHeaderRow&) = default;
};

// Variable-length properties are not stored in the row: each of the four ranges cuts a slice out
// of its own flat endpoint table. Changing one endpoint's list shifts the starts of the slices
// stored after it.
struct FermionEndpointRow {
  std::uint32_t endpoint_id = 0;
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  std::uint32_t species_class_id = 0;
  std::uint32_t species_string_id = 0;
  std::uint8_t particle_orientation = 0;
  std::uint8_t color_orientation = 0;  // 0 fundamental, 1 antifundamental
  ColumnRange state_template;
  ColumnRange anti_state_template;
  ColumnRange basis;
  ColumnRange color_representation;
  Sha256Digest contract_digest{};
  friend bool operator==(const FermionEndpointRow&, const FermionEndpointRow&) = default;
};

// Fundamental and antifundamental slots are kept as two separate ranges, while the reference
// pairing is a range of ready-made slot pairs.
struct FermionPairingClassRow {
  std::uint32_t class_id = 0;
  std::uint32_t species_class_id = 0;
  std::uint32_t species_string_id = 0;
  ColumnRange fundamental_slot;
  ColumnRange antifundamental_slot;
  ColumnRange reference_pairing;
  std::uint64_t pairing_count = 0;
  Sha256Digest proof_digest{};
  friend bool operator==(const FermionPairingClassRow&, const FermionPairingClassRow&) = default;
};

// A rule names the pairing chosen in each class and also spells out the resulting lines,
// permutation and lineage, so the same choice is present in several forms that must agree.
struct FermionPairingRuleRow {
  std::uint32_t rule_id = 0;
  ColumnRange class_pairing_index;
  ColumnRange endpoint_pairing;
  ColumnRange source_permutation;
  ColumnRange lineage;
  std::int32_t fermion_parity = 0;
  // The factor is spelled as two fractions, real and imaginary, by IDs into exact_integers. An
  // integer there may have many limbs, so the factor is not bound to 64 bits.
  std::uint32_t real_numerator_integer_id = 0;
  std::uint32_t real_denominator_integer_id = 0;
  std::uint32_t imag_numerator_integer_id = 0;
  std::uint32_t imag_denominator_integer_id = 0;
  std::uint64_t multiplicity = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  Sha256Digest proof_digest{};
  friend bool operator==(const FermionPairingRuleRow&, const FermionPairingRuleRow&) = default;
};

// Picks one pairing of one class. The index is 64 bits wide, like the class's pairing_count.
struct RuleClassPairingIndexRow {
  std::uint32_t class_id = 0;
  std::uint64_t pairing_index = 0;
  friend bool operator==(const RuleClassPairingIndexRow&, const RuleClassPairingIndexRow&) = default;
};

// One fermion line (rules) or one reference pairing (classes).
struct SourceSlotPair {
  std::uint32_t fundamental_source_slot = 0;
  std::uint32_t antifundamental_source_slot = 0;
  // The defaulted comparison orders pairs by fundamental slot first, so (1, 9) comes before (2,
  // 0). It also supplies the equality that the tables' own defaulted comparison needs.
  friend auto operator<=>(const SourceSlotPair&, const SourceSlotPair&) = default;
};

// sign x magnitude; the magnitude's base-2^64 digits are the limbs, least significant first.
struct FermionExactIntegerRow {
  std::uint32_t integer_id = 0;
  std::int32_t sign = 0;
  // With sign -1 and limbs {5, 1}, the value is -(5 + 1 x 2^64). Reading the limbs in the opposite
  // order would give a different integer.
  ColumnRange limb;
  friend bool operator==(const FermionExactIntegerRow&, const FermionExactIntegerRow&) = default;
};

// Rows sit in one set of tables and their variable-length parts in flat value tables beside them,
// reached through the rows' ranges. Equality is sensitive to row order and to unused entries,
// since it compares the vectors element by element.
struct FermionPairingTables {
  std::string abi;
  std::vector<FermionPairingHeaderRow> header;
  std::vector<FermionEndpointRow> endpoints;
  std::vector<std::uint32_t> endpoint_state_template_ids;       // pairing string IDs
  std::vector<std::uint32_t> endpoint_anti_state_template_ids;  // pairing string IDs
  std::vector<std::uint32_t> endpoint_basis_ids;                // pairing string IDs
  // These values are stored directly and are signed, unlike the three ID tables above, which lead
  // to strings.
  std::vector<std::int32_t> endpoint_color_representations;
  std::vector<FermionPairingClassRow> pairing_classes;
  std::vector<std::uint32_t> class_fundamental_slots;
  std::vector<std::uint32_t> class_antifundamental_slots;
  std::vector<SourceSlotPair> class_reference_pairings;
  std::vector<FermionPairingRuleRow> rules;
  std::vector<RuleClassPairingIndexRow> rule_class_pairing_indices;
  std::vector<SourceSlotPair> rule_endpoint_pairings;
  std::vector<std::uint32_t> rule_source_slot_permutations;
  // Rules share this table, each through its lineage range; a source slot on no fermion line holds
  // kNoFermionLine.
  std::vector<std::uint32_t> rule_lineages;
  std::vector<FermionExactIntegerRow> exact_integers;
  std::vector<std::uint64_t> exact_integer_limbs;
  // This catalog is separate from the string catalog of the enclosing input, so a string ID from
  // one must not be looked up in the other.
  std::vector<ColumnRange> string_ranges;
  std::vector<std::uint8_t> string_bytes;
  Sha256Digest fermion_pairing_digest{};
  friend bool operator==(const FermionPairingTables&, const FermionPairingTables&) = default;
};

}  // namespace trindle
