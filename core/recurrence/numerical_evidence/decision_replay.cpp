/*
 * Rebuilds the numerical decisions from the source semantics and two captures, and folds each
 * tested hypothesis into hash chains. Currents are first grouped by contract and indexed from the
 * candidate capture. The main loop then walks them in source order, screens earlier members of the
 * same contract, and tests the survivors until one is certified. Order is part of the result,
 * since each row takes the previous chain tail as input and the member lists grow as the loop
 * advances. The counts and the final decision tail are hashed into the census at the end.
 */
#include "recurrence/numerical_evidence/decision_replay.hpp"

#include <map>
#include <optional>
#include <set>

#include "common/error.hpp"
#include "json/json_value.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/candidate_index.hpp"
#include "recurrence/numerical_evidence/decision_rows.hpp"
#include "recurrence/numerical_evidence/relation_residuals.hpp"
#include "recurrence/numerical_evidence/selector_contexts.hpp"

namespace trindle {
namespace decision_replay {

constexpr std::string_view kDecisionChainAbi = "velmorra-recurrence-numerical-decision-chain-v1";
constexpr std::string_view kRejectionChainAbi = "velmorra-recurrence-rejected-numerical-decision-chain-v1";

JsonValue text(std::string_view value) { return JsonValue(std::string(value)); }

// On overflow the count keeps its old value and the given message is thrown.
void add_count(std::uint64_t& count, std::uint64_t amount, std::string_view message) {
  std::uint64_t sum = 0;
  if (!checked_add(count, amount, sum)) throw TrindleError(ErrorKind::InvalidArgument, std::string(message));
  count = sum;
}

// The root ties a chain to the source semantics and both captures, so the tail depends on these
// inputs even when no row is appended. The two chains' roots differ in their abi member alone.
std::string chain_root(std::string_view abi, std::string_view source_semantics_sha256,
                       const ValidatedNumericalCapture& candidate, const ValidatedNumericalCapture& verification,
                       std::string_view label) {
  JsonObject root;
  root.emplace_back("abi", text(abi));
  root.emplace_back("source_semantics_sha256", text(source_semantics_sha256));
  root.emplace_back("candidate_capture_sha256", text(candidate.capture_contract_sha256));
  root.emplace_back("verification_capture_sha256", text(verification.capture_contract_sha256));
  return builder_bridge::canonical_json_sha256_hex(key_ordered_object(std::move(root)), label);
}

// The selector domains whose currents take no decision: under "all-flow-union", those with two or
// more resolved helicities.
std::set<std::uint32_t> shared_selector_domains(const NumericalSourceSemantics& semantics) {
  std::set<std::uint32_t> shared;
  // Under another strategy the schedule is not read at all, so its errors cannot arise and no
  // current is skipped for its domain.
  if (semantics.strategy != "all-flow-union") return shared;
  for (const auto& [domain, choices] : read_union_selector_schedule(semantics)) {
    if (choices.size() >= 2) shared.insert(domain);
  }
  return shared;
}

// "zero", then for every screened ID in ascending order "equal" (when in the equal set) and
// "opposite" (when in the opposite set).
std::vector<RelationHypothesis> hypotheses_of(const std::vector<std::uint32_t>& equal,
                                              const std::vector<std::uint32_t>& opposite) {
  // Merges the two lists, which must both be ascending. Equal {2, 5} and opposite {2, 3} give
  // zero, equal 2, opposite 2, opposite 3, equal 5. This order decides which relation is certified
  // when several would pass.
  std::vector<RelationHypothesis> hypotheses;
  hypotheses.reserve(1 + equal.size() + opposite.size());
  hypotheses.push_back({"zero", false, 0});
  std::size_t e = 0;
  std::size_t o = 0;
  while (e < equal.size() || o < opposite.size()) {
    // Takes the smaller of the two heads, or the head of the list that is not used up. An ID in
    // both lists is picked once, and the two tests below then advance both positions.
    const std::uint32_t id = o == opposite.size() || (e < equal.size() && equal[e] < opposite[o]) ? equal[e] : opposite[o];
    if (e < equal.size() && equal[e] == id) {
      hypotheses.push_back({"equal", true, id});
      ++e;
    }
    if (o < opposite.size() && opposite[o] == id) {
      hypotheses.push_back({"opposite", true, id});
      ++o;
    }
  }
  return hypotheses;
}

// The decision tail is one of the members, so the census hash covers the chain as well as the
// totals. The totals, the rejected count included, must be final before this is called.
JsonValue census_document(const NumericalDecisionReplay& replay, std::string_view decision_tail) {
  JsonObject census;
  census.emplace_back("abi", text(kDecisionChainAbi));
  census.emplace_back("chain_tail_sha256", text(decision_tail));
  census.emplace_back("tested_hypothesis_count", JsonValue(replay.tested_hypothesis_count));
  census.emplace_back("theoretical_pair_hypothesis_count", JsonValue(replay.theoretical_pair_hypothesis_count));
  census.emplace_back("screened_pair_hypothesis_count", JsonValue(replay.screened_pair_hypothesis_count));
  census.emplace_back("zero_hypothesis_count", JsonValue(replay.zero_hypothesis_count));
  census.emplace_back("numerical_candidate_count", JsonValue(replay.numerical_candidate_count));
  census.emplace_back("verification_rejected_count", JsonValue(replay.verification_rejected_count));
  census.emplace_back("rejected_hypothesis_count", JsonValue(replay.rejected_hypothesis_count));
  census.emplace_back("certified_relation_count", JsonValue(std::uint64_t{replay.certificates.size()}));
  return key_ordered_object(std::move(census));
}

}  // namespace decision_replay

NumericalDecisionReplay replay_numerical_decision_chain(
    const NumericalSourceSemantics& semantics, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, std::uint32_t precision_digits, std::uint64_t seed,
    const UnboundedRational& relative_tolerance, const UnboundedRational& absolute_tolerance,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters) {
  using namespace decision_replay;
  ContractGroups groups;
  for (const NumericalSourceCurrent& current : semantics.currents) {
    groups[current.contract_canonical_json].push_back(current.current_id);
  }
  std::map<std::string_view, CandidateIndexEntry> index;
  {
    std::optional<TrindleError> slot;
    // The iterator walks the groups in place, so they must be complete and stay unchanged until
    // the loop ends.
    ContractGroupIterator iterator{.next = groups.begin(), .end = groups.end(), .error_slot = &slot};
    while (auto entry = next_candidate_index_entry(iterator, candidate)) {
      index.emplace_hint(index.end(), entry->first, std::move(entry->second));
    }
    // The loop also stops on a failed entry, so the slot must be checked before the index, which
    // may be partial, is used.
    if (slot) throw *slot;
  }
  const std::set<std::uint32_t> shared_domains = shared_selector_domains(semantics);
  const std::string source_semantics_sha256 =
      builder_bridge::canonical_json_sha256_hex(semantics.document, "raw numerical source semantics");
  std::string decision_tail = chain_root(kDecisionChainAbi, source_semantics_sha256, candidate, verification,
                                         "raw numerical decision-chain root");
  std::string rejection_tail = chain_root(kRejectionChainAbi, source_semantics_sha256, candidate, verification,
                                          "raw numerical rejection-chain root");

  NumericalDecisionReplay replay;
  const UnboundedRational one(1);
  // Holds, for each contract, the currents passed so far that may serve as earlier members. It
  // grows during the walk, unlike the groups above, which already contain later currents.
  std::map<std::string_view, std::vector<std::uint32_t>> recorded;
  for (const NumericalSourceCurrent& current : semantics.currents) {
    std::vector<std::uint32_t>& members = recorded[current.contract_canonical_json];
    // A source current is not tested, yet it joins the members, so it counts in later pair totals
    // and can be the first member that a zero relation falls back on.
    if (current.is_source) {
      members.push_back(current.current_id);
      continue;
    }
    // A current of a shared domain is passed over without joining the members, so it adds nothing
    // to the counts, the chains or later pair totals.
    if (shared_domains.contains(current.selector_domain)) continue;
    const auto found = index.find(current.contract_canonical_json);
    if (found == index.end()) fail(ErrorKind::InvalidArgument, "raw numerical candidate index contract is absent");
    const CandidateIndexEntry& entry = found->second;
    const UnboundedComplex& selected = find_selected_observation(entry, current.current_id).value;
    const std::vector<std::uint32_t> equal = screen_candidate_representatives(
        entry, selected, current.current_id, "equal", relative_tolerance, absolute_tolerance);
    const std::vector<std::uint32_t> opposite = screen_candidate_representatives(
        entry, selected, current.current_id, "opposite", relative_tolerance, absolute_tolerance);

    std::uint64_t pairs = 0;
    // Each earlier member could be tested as equal and as opposite, so 3 members add 6 pairs. The
    // second call then adds the running total, and the sum is stored only if neither step
    // overflowed.
    if (!checked_mul(members.size(), 2, pairs) || !checked_add(replay.theoretical_pair_hypothesis_count, pairs, pairs)) {
      fail(ErrorKind::InvalidArgument, "theoretical pair count overflows usize");
    }
    replay.theoretical_pair_hypothesis_count = pairs;
    add_count(replay.screened_pair_hypothesis_count, equal.size(), "screened pair count overflows usize");
    add_count(replay.screened_pair_hypothesis_count, opposite.size(), "screened pair count overflows usize");
    add_count(replay.zero_hypothesis_count, 1, "zero hypothesis count overflows usize");
    std::uint64_t load = 0;
    // The load is the running total over all currents so far, checked before this current's
    // hypotheses are tested, so excess work is refused before it is done. A load of exactly
    // 1000000 still passes.
    if (!checked_add(replay.screened_pair_hypothesis_count, replay.zero_hypothesis_count, load) ||
        load > kScreenedHypothesisBudget) {
      fail(ErrorKind::Integrity, "raw numerical candidate index exceeds the authenticated screened-hypothesis budget");
    }

    for (const RelationHypothesis& hypothesis : hypotheses_of(equal, opposite)) {
      const std::string_view kind = hypothesis.relation_kind;
      const bool has_representative = hypothesis.has_representative;
      const std::uint32_t representative = hypothesis.representative_id;
      add_count(replay.tested_hypothesis_count, 1, "numerical hypothesis count overflows usize");
      const RelationResidualSummary candidate_summary =
          relation_residual_summary(kind, current.current_id, has_representative, representative, candidate,
                                    relative_tolerance, absolute_tolerance, counters);
      // A ratio of exactly 1 is accepted; only a larger one rejects. The verification capture is
      // not consulted after a rejection here, so the decision row gets a null verification
      // summary.
      if (candidate_summary.tolerance_ratio > one) {
        decision_tail = append_decision_row(decision_tail, current.current_id, has_representative, representative, kind,
                                            candidate_summary, nullptr, false, counters);
        rejection_tail = append_rejected_hypothesis_row(rejection_tail, current.current_id, has_representative,
                                                        representative, kind, candidate_summary,
                                                        kCandidateRejectionReason, counters);
        continue;
      }
      add_count(replay.numerical_candidate_count, 1, "numerical candidate count overflows usize");
      const RelationResidualSummary verification_summary =
          relation_residual_summary(kind, current.current_id, has_representative, representative, verification,
                                    relative_tolerance, absolute_tolerance, counters);
      // The same limit applies to the second capture. The decision row carries both summaries,
      // while the rejection row carries the verification summary, the one that caused the
      // rejection.
      if (verification_summary.tolerance_ratio > one) {
        add_count(replay.verification_rejected_count, 1, "verification rejection count overflows usize");
        decision_tail = append_decision_row(decision_tail, current.current_id, has_representative, representative, kind,
                                            candidate_summary, &verification_summary, false, counters);
        rejection_tail = append_rejected_hypothesis_row(rejection_tail, current.current_id, has_representative,
                                                        representative, kind, verification_summary,
                                                        kVerificationRejectionReason, counters);
        continue;
      }
      // A zero relation has no representative of its own, so the first earlier member stands in,
      // or the current itself if there is none. With members 4 and 7, current 9 gets 4 for zero
      // and 7 for equal to 7; with no members, zero gives 9.
      const std::uint32_t execution_representative =
          kind != "zero" ? representative : members.empty() ? current.current_id : members.front();
      replay.certificates.push_back(certify_numerical_relation_with_semantics_digest(
          source_semantics_sha256, current.current_id, current.dimension, has_representative, representative,
          execution_representative, kind, candidate, verification, candidate_summary, verification_summary,
          precision_digits, seed, relative_tolerance_text, absolute_tolerance_text, runtime_parameter_schema_sha256,
          algorithm, counters));
      decision_tail = append_decision_row(decision_tail, current.current_id, has_representative, representative, kind,
                                          candidate_summary, &verification_summary, true, counters);
      // The first certified hypothesis ends the search. Those after it are neither tested nor
      // counted, so the tested count can be lower than the screened and zero counts together.
      break;
    }
    // Added after its own tests, certified or not, so a current is never counted as its own
    // earlier member but is available to the later ones.
    members.push_back(current.current_id);
  }

  // Each tested hypothesis adds at most one certificate, so this cannot go below zero: 5 tested
  // and 2 certified leave 3. It has to be set before the census is built, which includes it.
  replay.rejected_hypothesis_count = replay.tested_hypothesis_count - replay.certificates.size();
  replay.census_sha256 = builder_bridge::canonical_json_sha256_hex(census_document(replay, decision_tail),
                                                                   "raw numerical decision-chain census");
  replay.rejection_tail_sha256 = std::move(rejection_tail);
  check_rational_string_balance(counters);
  replay.contract_count = index.size();
  // The fallback count is all or nothing: a relative tolerance of 1 or more counts every indexed
  // contract, and a smaller one counts none. Like the contract count, it is set after the census
  // and is not part of its hash.
  replay.exhaustive_fallback_contract_count = relative_tolerance >= one ? replay.contract_count : 0;
  return replay;
}

}  // namespace trindle
