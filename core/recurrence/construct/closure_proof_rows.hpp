// The proof material a program keeps of its closures: one closure proof group per pending closure
// (emitted or exact zero) with one proof contribution per closure candidate, and the candidate
// digests by which the closure certificates identify each candidate independently of its rows.
//
// Every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/construct/three_line_closures.hpp"
#include "recurrence/program/closure_proof.hpp"

namespace trindle {

// SHA-256 over the closure parent-current tag and a zero byte, then the parent's ID, current-state
// template and dynamic colour state (u32 each); "semantic digest must not be all zero".
Sha256Digest closure_parent_current_digest(std::uint32_t parent, std::uint32_t state_template,
                                           std::uint32_t color_state);

// The sector, the resolved helicity (4294967295 when none), the number of assignment pairs and
// each pair's slot and state, every value widened to 64 bits.
std::vector<std::uint64_t> closure_selector_domain_words(std::uint32_t sector, std::optional<std::uint32_t> resolved_helicity,
                                                         std::span<const RecurrenceSourceState> assignment);

struct ClosureProofTables {
  std::vector<ClosureProofContribution> contributions;
  std::vector<ClosureProofGroup> groups;
};

// What the proof rows of every closure read.
struct ClosureProofContext {
  std::span<const PendingCurrent> currents;
  std::span<const LCColorState> color_states;
  const std::map<std::uint32_t, std::uint32_t>* live_currents = nullptr;  // none: runtime parents absent
  const std::map<ThreeLineTraversal, std::uint32_t>* three_line_numbers = nullptr;
};

// Appends the group of one pending closure and a row per candidate. "closure proof runtime binding
// does not match its exact aggregate factor", "nonzero closure proof group has no amplitude
// destination", "nonzero closure proof contribution has a dead runtime parent", "closure proof
// source parent is absent", "closure proof parent color state is absent", "closure proof
// contribution count exceeds u32", the row and group constructors' messages, "closure proof group
// count exceeds u32".
void build_closure_proof_rows(const ClosureProofContext& context, const PendingClosureKey& key,
                              const PendingClosure& closure, std::optional<std::uint32_t> destination,
                              std::optional<std::uint32_t> resolved_helicity, std::optional<std::uint32_t> runtime_term,
                              ClosureProofTables& tables);

// The candidate digest of one candidate of the closure under `key`, as the candidate-domain
// certificate recomputes it from the proof rows: "closure candidate source parent is absent",
// "closure candidate parent color state is absent", "closure candidate references absent
// reflection certificate {}".
Sha256Digest closure_term_candidate_digest(const PendingClosureKey& key, const ClosureCandidate& candidate,
                                           std::optional<std::uint32_t> resolved_helicity,
                                           std::span<const PendingCurrent> currents,
                                           std::span<const LCColorState> color_states,
                                           std::span<const PendingReflectionCertificate> certificates);

}  // namespace trindle
