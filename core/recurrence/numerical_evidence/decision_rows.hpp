// The rows of the two hash chains of the decision chain: a decision row for every tested relation
// hypothesis, a rejected-hypothesis row for every one that was not certified. A row is never kept:
// it is folded into its chain's tail, the SHA-256 of the 32 bytes the previous tail encodes followed
// by the row's canonical JSON bytes, written as 64 lowercase hexadecimal characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recurrence/numerical_evidence/residual_summaries.hpp"

namespace trindle {

inline constexpr std::string_view kCandidateRejectionReason = "candidate-observations-not-equal";
inline constexpr std::string_view kVerificationRejectionReason = "independent-verification-rejected-candidate";

// The next decision tail, after adding 6 (with a verification summary) or 3 uses to the counters.
// A summary accepts when its exact tolerance ratio is at most 1; without verification summary the
// four "verification_" keys are null. InvalidArgument: the counter's "... exceeds usize", the
// previous tail's refusal under "raw numerical decision-chain tail", the canonicalization failure
// under "raw numerical decision row".
std::string append_decision_row(std::string_view decision_tail, std::uint32_t current_id, bool has_representative,
                                std::uint32_t representative_id, std::string_view relation_kind,
                                const RelationResidualSummary& candidate,
                                const RelationResidualSummary* verification, bool selected,
                                EvidenceAuthenticationCounters& counters);

// The next rejection tail, after adding 3 uses: the summary that rejected the hypothesis and the
// reason. Labels "raw numerical rejection-chain predecessor" and "raw numerical rejected hypothesis".
std::string append_rejected_hypothesis_row(std::string_view rejection_tail, std::uint32_t current_id,
                                           bool has_representative, std::uint32_t representative_id,
                                           std::string_view relation_kind, const RelationResidualSummary& summary,
                                           std::string_view reason, EvidenceAuthenticationCounters& counters);

}  // namespace trindle
