// The closure map of recurrence construction: every exact closure of an anchor and a complement
// current, filed under the key of its destination (sector, source-state assignment, closure
// template, quantum flow, evaluator parents) and summed there; and the small decisions a closure
// candidate is built from (its fermion-pairing rule, evaluator permutation and source-state
// assignment).
//
// Every failure is InvalidArgument.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/closure_reflections.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "recurrence/construct/three_line_closures.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"

namespace trindle {

// Ordered field by field; an absent quantum flow before any present one.
struct PendingClosureKey {
  std::uint32_t sector = 0;
  SourceStateAssignment source_state_assignment;  // empty under all-flow union
  std::uint32_t closure_template_id = 0;
  std::optional<std::uint32_t> quantum_flow;
  std::vector<std::uint32_t> parents;  // the evaluator input pair

  friend auto operator<=>(const PendingClosureKey&, const PendingClosureKey&) = default;
};

struct ClosureCandidate {
  ExactComplexRational factor;
  Sha256Digest closure_semantic_digest{};
  Sha256Digest witness_proof_digest{};
  std::vector<std::uint32_t> pairing_rules;  // realized by the pair; at most one
  std::array<std::uint32_t, 2> state_parents{};  // ordered by the closure's input states
  std::array<std::uint32_t, 2> parent_order{0, 1};
  std::array<std::uint32_t, 2> witness_input_order{0, 1};
  std::array<std::uint32_t, 2> evaluator_permutation{0, 1};
  std::optional<ThreeLineTraversal> three_line;
  std::uint32_t witness_term_id = 0;
  std::optional<std::uint32_t> reflection;  // the closure reflection's certificate ID

  friend bool operator==(const ClosureCandidate&, const ClosureCandidate&) = default;
};

// The summed factor of a destination's candidates (it may cancel to zero and the closure stays)
// and the candidates in filing order.
using PendingClosure = ExactFactorBundle<ClosureCandidate>;
using PendingClosureMap = std::map<PendingClosureKey, PendingClosure>;

// The pairing rule of a closure that realizes `rules`: none without a catalog and without rules;
// "closure pairing certificate has no pairing catalog" for rules without a catalog; with one,
// "closure requires exactly one fermion pairing certificate" unless there is one rule, "closure
// references absent pairing rule {}" unless the catalog lists it.
const FermionPairingRuleRow* resolve_closure_pairing_rule(std::span<const std::uint32_t> rules,
                                                          const FermionPairingTables* catalog);

// (i, j) with evaluator[0] = state_parents[i] and evaluator[1] = state_parents[j]: "closure
// evaluator order cannot derive a permutation from duplicate parent IDs", "closure evaluator order
// references a foreign parent ID", "closure evaluator order is not a permutation".
std::array<std::uint32_t, 2> closure_evaluator_order_permutation(std::array<std::uint32_t, 2> state_parents,
                                                                 std::array<std::uint32_t, 2> evaluator);

// The source-state assignment of a closure of parents with these ancestries over `source_count`
// external slots: empty under all-flow union, else both ancestries' pairs in slot order covering
// every slot once. "closure parents use incompatible recurrence helicity strategies", "{layout}
// closure ancestry does not cover every external source", "{layout} closure ancestry is incomplete
// or overlapping" (layout "topology-replay" or "contracted-color").
SourceStateAssignment check_closure_ancestry_coverage(const HelicityAncestry& first, const HelicityAncestry& second,
                                                      std::uint32_t source_count);

// Files `candidate` under `key` (summing its factor in), and under a reflected v4 sector its twin
// with the factor times the reflection's phase. An overflow of a sum leaves that closure as it was.
void insert_closure_candidate(PendingClosureMap& closures, const PendingClosureKey& key, ClosureCandidate candidate,
                              const std::optional<ClosureReflection>& reflection);

// The total number of candidates: "closure proof-contribution count exceeds usize".
std::uint64_t count_closure_proof_contributions(const PendingClosureMap& closures);

}  // namespace trindle
