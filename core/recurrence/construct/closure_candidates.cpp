/*
 * Collects closure candidates in an ordered map and derives the pieces a candidate needs before it
 * is filed. The pairing rule, evaluator permutation and source-state assignment are computed by
 * independent functions that do not touch the map. Filing goes through file_candidate, once for
 * the given key and once more when a reflection supplies another sector, and the final count
 * therefore includes reflected twins.
 */
#include "recurrence/construct/closure_candidates.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

namespace {

// A first candidate creates an empty bundle under its key; later ones with an equal key join that
// bundle, so their factors are summed and their terms kept apart.
void file_candidate(PendingClosureMap& closures, const PendingClosureKey& key, ClosureCandidate candidate) {
  auto entry = closures.find(key);
  if (entry == closures.end()) entry = closures.emplace(key, PendingClosure{}).first;
  entry->second.push(std::move(candidate));
}

}  // namespace

// The result points into the catalog's rows and must not be used after the catalog is gone. Null
// means that there is neither a catalog nor a rule, which is a valid outcome.
const FermionPairingRuleRow* resolve_closure_pairing_rule(std::span<const std::uint32_t> rules,
                                                          const FermionPairingTables* catalog) {
  if (catalog == nullptr) {
    if (!rules.empty()) throw invalid_argument_error("closure pairing certificate has no pairing catalog");
    return nullptr;
  }
  if (rules.size() != 1) throw invalid_argument_error("closure requires exactly one fermion pairing certificate");
  for (const FermionPairingRuleRow& rule : catalog->rules) {
    if (rule.rule_id == rules[0]) return &rule;
  }
  fail(ErrorKind::InvalidArgument, "closure references absent pairing rule {}", rules[0]);
}

// Each evaluator parent is replaced by its position among the state parents. With state parents
// {7, 3} and evaluator {3, 7} the result is {1, 0}; evaluator {3, 3} gives {1, 1} and is rejected
// by the last check. Equal state parents are refused first because a position would be ambiguous.
std::array<std::uint32_t, 2> closure_evaluator_order_permutation(std::array<std::uint32_t, 2> state_parents,
                                                                 std::array<std::uint32_t, 2> evaluator) {
  if (state_parents[0] == state_parents[1]) {
    throw invalid_argument_error("closure evaluator order cannot derive a permutation from duplicate parent IDs");
  }
  std::array<std::uint32_t, 2> permutation{};
  for (std::size_t k = 0; k < 2; ++k) {
    if (evaluator[k] == state_parents[0]) {
      permutation[k] = 0;
    } else if (evaluator[k] == state_parents[1]) {
      permutation[k] = 1;
    } else {
      throw invalid_argument_error("closure evaluator order references a foreign parent ID");
    }
  }
  if (permutation[0] == permutation[1]) throw invalid_argument_error("closure evaluator order is not a permutation");
  return permutation;
}

SourceStateAssignment check_closure_ancestry_coverage(const HelicityAncestry& first, const HelicityAncestry& second,
                                                      std::uint32_t source_count) {
  if (first.layout != second.layout) {
    throw invalid_argument_error("closure parents use incompatible recurrence helicity strategies");
  }
  // This layout carries no assignment in its keys, so coverage is not tested and source_count is
  // ignored.
  if (first.layout == RecurrenceStrategy::AllFlowUnion) return {};
  const bool replay = first.layout == RecurrenceStrategy::TopologyReplay;
  SourceStateAssignment assignment;
  assignment.reserve(first.pairs.size() + second.pairs.size());
  assignment.insert(assignment.end(), first.pairs.begin(), first.pairs.end());
  assignment.insert(assignment.end(), second.pairs.begin(), second.pairs.end());
  std::ranges::sort(assignment);
  if (assignment.size() != source_count) {
    throw invalid_argument_error(replay ? "topology-replay closure ancestry does not cover every external source"
                                        : "contracted-color closure ancestry does not cover every external source");
  }
  // With the count already right and the pairs sorted by slot, requiring slot i at position i
  // catches both gaps and overlaps. For four sources, slots {0, 2} and {1, 3} sort to 0, 1, 2, 3
  // and pass; {0, 1} and {1, 3} sort to 0, 1, 1, 3 and fail at position 2.
  for (std::size_t i = 0; i < assignment.size(); ++i) {
    if (assignment[i].slot != i) {
      throw invalid_argument_error(replay ? "topology-replay closure ancestry is incomplete or overlapping"
                                          : "contracted-color closure ancestry is incomplete or overlapping");
    }
  }
  return assignment;
}

void insert_closure_candidate(PendingClosureMap& closures, const PendingClosureKey& key, ClosureCandidate candidate,
                              const std::optional<ClosureReflection>& reflection) {
  if (!reflection || !reflection->reflected_sector) {
    file_candidate(closures, key, std::move(candidate));
    return;
  }
  // The twin is copied and its product formed before the candidate is moved away and before
  // anything is filed, so a failing multiplication leaves the map untouched.
  ClosureCandidate twin = candidate;
  twin.factor = ExactComplexRational::checked_mul(candidate.factor, reflection->phase);
  file_candidate(closures, key, std::move(candidate));
  PendingClosureKey twin_key = key;
  twin_key.sector = *reflection->reflected_sector;
  file_candidate(closures, twin_key, std::move(twin));
}

std::uint64_t count_closure_proof_contributions(const PendingClosureMap& closures) {
  std::uint64_t total = 0;
  for (const auto& [key, closure] : closures) {
    if (!checked_add(total, static_cast<std::uint64_t>(closure.terms.size()), total)) {
      throw invalid_argument_error("closure proof-contribution count exceeds usize");
    }
  }
  return total;
}

}  // namespace trindle
