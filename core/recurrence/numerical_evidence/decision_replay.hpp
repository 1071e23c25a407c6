// The numerical decision chain, replayed from the two validated captures in exact arithmetic: for
// every current that takes a decision, in source order, the hypotheses "zero", then "equal" and
// "opposite" for every earlier current of its contract that the candidate index lets through, each
// tested on the candidate capture and then on the verification capture; the first that both accept
// is certified. Every tested hypothesis is folded into the decision chain and every uncertified one
// into the rejection chain; a census closes the decision chain. Nothing is taken from the evidence
// document: the driver compares the document's claims with what this returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/relation_certificates.hpp"
#include "recurrence/numerical_evidence/residual_summaries.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// Screened pair hypotheses plus zero hypotheses that one replay may test.
inline constexpr std::uint64_t kScreenedHypothesisBudget = 1'000'000;

struct RelationHypothesis {
  std::string_view relation_kind;  // "zero", "equal" or "opposite"
  bool has_representative = false;
  std::uint32_t representative_id = 0;  // meaningful only with a representative
};

struct NumericalDecisionReplay {
  std::vector<NumericalRelationCertificate> certificates;  // in decision order
  std::string census_sha256;
  std::string rejection_tail_sha256;
  std::uint64_t numerical_candidate_count = 0;    // accepted by the candidate capture
  std::uint64_t verification_rejected_count = 0;  // of those, rejected by the verification capture
  std::uint64_t rejected_hypothesis_count = 0;    // tested and not certified
  std::uint64_t tested_hypothesis_count = 0;
  std::uint64_t theoretical_pair_hypothesis_count = 0;  // what testing every earlier member would take
  std::uint64_t screened_pair_hypothesis_count = 0;     // what the candidate index let through
  std::uint64_t zero_hypothesis_count = 0;
  std::uint64_t contract_count = 0;
  std::uint64_t exhaustive_fallback_contract_count = 0;  // contract_count when τr >= 1, else 0
};

// The replay. InvalidArgument: "raw numerical candidate index contract is absent", "theoretical pair
// count overflows usize", "screened pair count overflows usize", "zero hypothesis count overflows
// usize", "numerical hypothesis count overflows usize", "numerical candidate count overflows usize",
// "verification rejection count overflows usize"; Integrity "raw numerical candidate index exceeds
// the authenticated screened-hypothesis budget"; and the errors of the candidate index, the union
// selector schedule ("all-flow-union" only), screening, residual summaries, certification, rows,
// canonical JSON and the rational-string balance, unchanged. The counters keep what was added
// before an error.
NumericalDecisionReplay replay_numerical_decision_chain(
    const NumericalSourceSemantics& semantics, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, std::uint32_t precision_digits, std::uint64_t seed,
    const UnboundedRational& relative_tolerance, const UnboundedRational& absolute_tolerance,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters);

}  // namespace trindle
