// The catalog of the fermion-pairing section: endpoints in source-slot order, classes of equal
// fundamental and antifundamental slot lists with n! pairings each, and one rule per combination
// of class pairings, whose lines, lineage and exact parity factor agree.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/fermion_pairing.hpp"
#include "recurrence/input/process_flows.hpp"

namespace trindle {
namespace {

// The message that refuses `bytes` as a semantic digest, or nothing when they are one.
std::optional<std::string> pairing_digest_problem(const Sha256Digest& bytes) {
  // The digest is built only to run its checks. A TrindleError becomes text, so that the caller
  // can put the endpoint, class or rule row in front of it; other exceptions pass through.
  try {
    SemanticDigest::create(bytes);
  } catch (const TrindleError& error) {
    return error.message();
  }
  return std::nullopt;
}

// The values of `range` in `values`, checked against the table's length under `label`.
template <typename T>
std::span<const T> pairing_values(const std::vector<T>& values, ColumnRange range, std::string_view label) {
  // The subspan is formed only after the range has been checked. It borrows from `values`, so the
  // table must outlive the result and must not be resized meanwhile.
  const TableRange bounds = checked_table_range(range.start, range.count, values.size(), label);
  return std::span<const T>(values).subspan(bounds.start, bounds.size());
}

// A string-ID range of an endpoint: non-empty, strictly increasing IDs of the catalog.
void pairing_check_endpoint_ids(const std::vector<std::uint32_t>& ids, ColumnRange range, std::size_t row,
                                std::uint64_t string_count, std::string_view label) {
  const std::span<const std::uint32_t> values = pairing_values(ids, range, label);
  // `check_strict_id_list` accepts an empty list, so emptiness needs its own test.
  if (values.empty()) fail(ErrorKind::InvalidArgument, "fermion endpoint {} has empty {}", row, label);
  check_strict_id_list(values, string_count, label);
}

// An exact integer of the section as read by ID: its sign and all of its limbs.
struct PairingExactInteger {
  std::int32_t sign = 0;
  // Borrowed from the section's limb table, not owned.
  std::span<const std::uint64_t> limbs;
};

// The ID is checked before the row is read and the limb range before the limbs are. Callers can
// therefore pass an ID straight from a rule row; a bad one ends in an error.
PairingExactInteger pairing_exact_integer(const FermionPairingTables& tables, std::uint32_t id) {
  const FermionExactIntegerRow& row =
      tables.exact_integers[check_id_reference(id, tables.exact_integers.size(), "fermion-pairing exact integer")];
  return {row.sign, pairing_values(tables.exact_integer_limbs, row.limb, "fermion-pairing exact-integer magnitude")};
}

// The value is exactly `sign` (-1, 0 or +1) in canonical form: no limbs for zero, else the single
// limb 1. Every limb is looked at; a longer magnitude is never cut to its low limb.
bool pairing_integer_is_unit(const PairingExactInteger& value, std::int32_t sign) {
  if (value.sign != sign) return false;
  // Zero has one accepted form: sign 0 with a single limb 0 is refused, although its magnitude is
  // zero too.
  if (sign == 0) return value.limbs.empty();
  return value.limbs.size() == 1 && value.limbs[0] == 1;
}

}  // namespace

// Checks each endpoint on its own. Its species class is only shown to exist here; whether the
// endpoint agrees with that class is decided in `check_fermion_pairing_classes`.
void check_fermion_pairing_endpoints(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                     std::uint32_t source_count) {
  check_dense_catalog_ids("fermion-pairing endpoint IDs", tables.endpoints,
                          [](const FermionEndpointRow& row) { return row.endpoint_id; });
  for (std::size_t row = 0; row < tables.endpoints.size(); ++row) {
    const FermionEndpointRow& endpoint = tables.endpoints[row];
    check_id_reference(endpoint.source_slot, source_count, "fermion endpoint source");
    // The strict order also means that a source slot has at most one endpoint. Slots may be
    // skipped: endpoints at slots 0, 2, 3 pass, while 0, 2, 2 fails at row 2.
    if (row > 0 && endpoint.source_slot <= tables.endpoints[row - 1].source_slot) {
      fail(ErrorKind::InvalidArgument, "fermion endpoints are not in source-slot order at row {}", row);
    }
    check_id_reference(endpoint.species_class_id, tables.pairing_classes.size(), "fermion endpoint species class");
    check_id_reference(endpoint.species_string_id, strings.size(), "fermion endpoint species");
    // Both orientations are limited to 0 and 1. The class check relies on this for color, where 1
    // selects the antifundamental slots and the other value the fundamental ones.
    if (endpoint.particle_orientation > 1 || endpoint.color_orientation > 1) {
      fail(ErrorKind::InvalidArgument, "fermion endpoint {} has an invalid orientation", row);
    }
    if (const auto problem = pairing_digest_problem(endpoint.contract_digest)) {
      fail(ErrorKind::InvalidArgument, "fermion endpoint {} digest is invalid: {}", row, *problem);
    }
    pairing_check_endpoint_ids(tables.endpoint_state_template_ids, endpoint.state_template, row, strings.size(),
                               "endpoint state IDs");
    pairing_check_endpoint_ids(tables.endpoint_anti_state_template_ids, endpoint.anti_state_template, row,
                               strings.size(), "endpoint anti-state IDs");
    pairing_check_endpoint_ids(tables.endpoint_basis_ids, endpoint.basis, row, strings.size(), "endpoint basis IDs");

    constexpr std::string_view kColorLabel = "endpoint color representations";
    const std::span<const std::int32_t> colors =
        pairing_values(tables.endpoint_color_representations, endpoint.color_representation, kColorLabel);
    if (colors.empty()) fail(ErrorKind::InvalidArgument, "fermion endpoint {} has no color representation", row);
    // The search looks for a neighbour pair whose left value is not below the right one; finding
    // none means strictly increasing. The values -3, 3 pass, while 3, 3 and 3, -3 fail.
    if (std::adjacent_find(colors.begin(), colors.end(), std::greater_equal<>()) != colors.end()) {
      fail(ErrorKind::InvalidArgument, "{} are not in strict canonical order", kColorLabel);
    }
  }
}

// Works in two passes: the first checks every class by itself, the second ties each endpoint to
// its class. The second relies on the first for slot lists that are in range and sorted.
void check_fermion_pairing_classes(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                   std::uint32_t source_count) {
  check_dense_catalog_ids("fermion-pairing class IDs", tables.pairing_classes,
                          [](const FermionPairingClassRow& row) { return row.class_id; });
  std::set<std::string_view> species_seen;
  for (std::size_t row = 0; row < tables.pairing_classes.size(); ++row) {
    const FermionPairingClassRow& pairing_class = tables.pairing_classes[row];
    // Class IDs were shown to equal their rows, so this makes an endpoint's `species_class_id` a
    // direct index into `pairing_classes`.
    if (pairing_class.species_class_id != pairing_class.class_id) {
      fail(ErrorKind::InvalidArgument, "fermion class {} species-class ID is not aligned", row);
    }
    const std::string_view species = catalog_string(strings, pairing_class.species_string_id, "fermion class species");
    // Species are compared by text, so two classes with different string IDs but the same text
    // still count as a repeat.
    if (!species_seen.insert(species).second) {
      fail(ErrorKind::InvalidArgument, "fermion class {} repeats species {}", row, species);
    }
    const auto fundamentals =
        pairing_values(tables.class_fundamental_slots, pairing_class.fundamental_slot, "class fundamental slots");
    const auto antifundamentals = pairing_values(tables.class_antifundamental_slots,
                                                 pairing_class.antifundamental_slot, "class antifundamental slots");
    const auto references =
        pairing_values(tables.class_reference_pairings, pairing_class.reference_pairing, "class reference pairings");
    // Strict order rules out duplicate slots and is what the binary search of the second pass
    // depends on.
    check_strict_id_list(fundamentals, source_count, "class fundamental slots");
    check_strict_id_list(antifundamentals, source_count, "class antifundamental slots");

    const std::size_t n = fundamentals.size();
    // Equal lengths are needed before the loop below reads all three lists with the same index. A
    // class without any slots is refused, not treated as having one empty pairing.
    if (n == 0 || antifundamentals.size() != n || references.size() != n) {
      fail(ErrorKind::InvalidArgument, "fermion class {} has unbalanced endpoint ranges", row);
    }
    for (std::size_t k = 0; k < n; ++k) {
      // The reference joins the two sorted lists position by position: fundamental slots 0, 3 and
      // antifundamental slots 1, 2 must give the pairs (0, 1) and (3, 2).
      if (references[k] != SourceSlotPair{fundamentals[k], antifundamentals[k]}) {
        fail(ErrorKind::InvalidArgument, "fermion class {} reference pairings are stale", row);
      }
    }
    // n! overflows u64 from n = 21 on, so the loop stops early for any longer list.
    std::uint64_t pairings = 1;
    // For n = 3 the product runs 1, 2, 6; for n = 1 the loop does not run and the count stays 1.
    for (std::uint64_t factor = 2; factor <= n; ++factor) {
      if (!checked_mul(pairings, factor, pairings)) {
        fail(ErrorKind::InvalidArgument, "{} exceeds u64", fmt::format("fermion class {} pairing count", row));
      }
    }
    if (pairing_class.pairing_count != pairings) {
      fail(ErrorKind::InvalidArgument, "fermion class {} declares {} pairings, expected {}", row,
           pairing_class.pairing_count, pairings);
    }
    if (const auto problem = pairing_digest_problem(pairing_class.proof_digest)) {
      fail(ErrorKind::InvalidArgument, "fermion class {} proof digest is invalid: {}", row, *problem);
    }
  }

  for (const FermionEndpointRow& endpoint : tables.endpoints) {
    // The class reference is checked again before it is used as an index, so this pass does not
    // depend on the endpoint check having run first.
    const FermionPairingClassRow& pairing_class = tables.pairing_classes[check_id_reference(
        endpoint.species_class_id, tables.pairing_classes.size(), "fermion endpoint species class")];
    if (endpoint.species_string_id != pairing_class.species_string_id) {
      fail(ErrorKind::InvalidArgument, "fermion endpoint species disagrees with its pairing class");
    }
    // The class's ranges were checked above; its slot lists are sorted.
    const auto slots = endpoint.color_orientation == 1
                           ? pairing_values(tables.class_antifundamental_slots, pairing_class.antifundamental_slot,
                                            "class antifundamental slots")
                           : pairing_values(tables.class_fundamental_slots, pairing_class.fundamental_slot,
                                            "class fundamental slots");
    // The color orientation chose the list, so a slot that the class holds only under the opposite
    // orientation is refused.
    if (!std::binary_search(slots.begin(), slots.end(), endpoint.source_slot)) {
      fail(ErrorKind::InvalidArgument, "fermion endpoint is absent from its pairing class orientation");
    }
  }
}

void check_fermion_pairing_rules(const FermionPairingTables& tables, std::span<const std::string_view> strings,
                                 std::uint32_t source_count) {
  const std::vector<FermionPairingClassRow>& classes = tables.pairing_classes;
  // The product starts at 1, so a section without classes expects exactly one rule. Classes with 2
  // and 6 pairings expect 12.
  std::uint64_t expected_rules = 1;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (!checked_mul(expected_rules, classes[c].pairing_count, expected_rules)) {
      fail(ErrorKind::InvalidArgument, "combined fermion-pairing rule count overflows u64 at class {}", c);
    }
  }
  // The total is compared before any rule is looked at, so a wrong count is reported ahead of
  // errors inside the rules.
  if (tables.rules.size() != expected_rules) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing catalog contains {} rules, expected {}", tables.rules.size(),
         expected_rules);
  }
  check_dense_catalog_ids("fermion-pairing rule IDs", tables.rules,
                          [](const FermionPairingRuleRow& row) { return row.rule_id; });

  // Kept outside the loop so that the rules can reuse its storage; the label is formatted for
  // every rule, including those that pass.
  std::string permutation_label;
  for (std::size_t row = 0; row < tables.rules.size(); ++row) {
    const FermionPairingRuleRow& rule = tables.rules[row];

    const auto class_indices =
        pairing_values(tables.rule_class_pairing_indices, rule.class_pairing_index, "rule class indices");
    // With the sizes equal, the index `k` used below is valid for `class_indices` and for
    // `classes`.
    if (class_indices.size() != classes.size()) {
      fail(ErrorKind::InvalidArgument, "fermion rule {} does not reference every class", row);
    }
    for (std::size_t k = 0; k < class_indices.size(); ++k) {
      // Entry `k` must belong to class `k`, so the entries follow class order and name each class
      // once. With pairing counts 2 and 6, the indices 1 and 5 pass, while 1 and 6 fail on the
      // second class.
      if (class_indices[k].class_id != k || class_indices[k].pairing_index >= classes[k].pairing_count) {
        fail(ErrorKind::InvalidArgument, "fermion rule {} has an invalid class-local pairing index", row);
      }
    }

    const auto lines = pairing_values(tables.rule_endpoint_pairings, rule.endpoint_pairing, "rule endpoint pairings");
    // Strict order by the pair's own comparison gives a set of lines one spelling and rules out a
    // repeated line. It also fixes the line numbers that the lineage below refers to.
    if (std::adjacent_find(lines.begin(), lines.end(), std::greater_equal<>()) != lines.end()) {
      fail(ErrorKind::InvalidArgument, "fermion rule {} endpoint pairs are not canonical", row);
    }
    for (const SourceSlotPair& line : lines) {
      check_id_reference(line.fundamental_source_slot, source_count, "rule endpoint source");
      check_id_reference(line.antifundamental_source_slot, source_count, "rule endpoint source");
    }

    const auto permutation =
        pairing_values(tables.rule_source_slot_permutations, rule.source_permutation, "rule source permutation");
    permutation_label.clear();
    fmt::format_to(std::back_inserter(permutation_label), "fermion rule {} source permutation", row);
    check_source_slot_permutation(permutation, source_count, permutation_label);

    const auto lineage = pairing_values(tables.rule_lineages, rule.lineage, "rule lineage");
    // The lineage has one entry per source slot: `kNoFermionLine` or an index into this rule's
    // `lines`. With two lines, 0 and 1 are accepted and 2 is not. The length is tested first, so
    // entries are examined only when the count fits.
    const bool lineage_valid =
        lineage.size() == source_count && std::all_of(lineage.begin(), lineage.end(), [&](std::uint32_t line) {
          return line == kNoFermionLine || line < lines.size();
        });
    if (!lineage_valid) fail(ErrorKind::InvalidArgument, "fermion rule {} lineage is invalid", row);

    // A parity of 0 has to be refused here: the factor check at the end of the loop compares with
    // the declared parity and would accept 0 together with a zero numerator.
    if ((rule.fermion_parity != 1 && rule.fermion_parity != -1) || rule.multiplicity != 1) {
      fail(ErrorKind::InvalidArgument, "fermion rule {} parity or multiplicity is invalid", row);
    }
    // The algorithm is matched by its text, not by its string ID. Another text gives a
    // Compatibility error, while a bad ID stays an InvalidArgument.
    expect_catalog_string(strings, rule.proof_algorithm_string_id, kFermionPairingProofAlgorithm,
                          "fermion rule proof algorithm");
    if (const auto problem = pairing_digest_problem(rule.proof_digest)) {
      fail(ErrorKind::InvalidArgument, "fermion rule {} proof digest is invalid: {}", row, *problem);
    }
    check_rule_parity_factor(tables, rule, row);
  }
}

// Looks up each of the four integers by ID and compares it with the value its part must hold; the
// first part that differs is named in the error. An ID outside the table, or a bad limb range,
// fails earlier, inside `pairing_exact_integer`.
void check_rule_parity_factor(const FermionPairingTables& tables, const FermionPairingRuleRow& rule,
                              std::uint64_t rule_index) {
  // fermion_parity + 0i: each part's ID and the value it must hold.
  const struct {
    std::string_view label;
    std::uint32_t integer_id;
    std::int32_t value;
  } parts[] = {
      {"real numerator", rule.real_numerator_integer_id, rule.fermion_parity},
      {"real denominator", rule.real_denominator_integer_id, 1},
      {"imaginary numerator", rule.imag_numerator_integer_id, 0},
      {"imaginary denominator", rule.imag_denominator_integer_id, 1},
  };
  // For parity -1 the real numerator needs sign -1 and limb 1, both denominators sign 1 and limb
  // 1, and the imaginary numerator sign 0 and no limbs. Parts may share an ID, as the two
  // denominators can.
  for (const auto& part : parts) {
    if (!pairing_integer_is_unit(pairing_exact_integer(tables, part.integer_id), part.value)) {
      fail(ErrorKind::InvalidArgument, "fermion rule {} {} does not match its exact parity factor", rule_index,
           part.label);
    }
  }
}

}  // namespace trindle
