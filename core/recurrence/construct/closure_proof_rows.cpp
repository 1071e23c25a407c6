/*
 * Turns pending closures into flat proof rows: a contribution per candidate and a group spanning a
 * closure's contributions. Row building and the standalone candidate digest both start from the
 * same private helpers, which hash the parents and fill the fields that depend only on key and
 * candidate; row building then adds row numbers, runtime parents, destination and helicity. Both
 * also take their selector digest from one word list, so a change to a helper or to that list
 * moves both results together. The caller's tables carry state between calls: IDs and ranges are
 * positions in them, so rows must stay in append order.
 */
#include "recurrence/construct/closure_proof_rows.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {

namespace {

// Stands in for an absent quantum flow in the proof row, whose field is filled with a plain number
// here; a real flow with this ID would be indistinguishable from none.
constexpr std::uint32_t kNoQuantumFlow = 0xFFFFFFFFu;

struct ParentDigests {
  std::vector<Sha256Digest> semantic;
  std::vector<Sha256Digest> color;
};

// Yields two parallel lists in parent order, so entry i of each describes parents[i]. Both indices
// are range-checked before use, and the caller supplies the error texts because row building and
// candidate digests report the same failures differently. No parents gives two empty lists.
ParentDigests closure_parent_digests(std::span<const std::uint32_t> parents, std::span<const PendingCurrent> currents,
                                     std::span<const LCColorState> color_states, std::string_view absent_parent,
                                     std::string_view absent_color) {
  ParentDigests digests;
  for (const std::uint32_t parent : parents) {
    if (parent >= currents.size()) throw invalid_argument_error(absent_parent);
    const RecurrenceKey& key = currents[parent].key;
    digests.semantic.push_back(closure_parent_current_digest(parent, key.current_state_template(), key.color_state()));
    if (key.color_state() >= color_states.size()) throw invalid_argument_error(absent_color);
    digests.color.push_back(dynamic_lc_color_identity_digest(color_states[key.color_state()]));
  }
  return digests;
}

// The fields of a proof contribution that identify the candidate, before any runtime binding.
ClosureProofContribution candidate_fields(const PendingClosureKey& key, const ClosureCandidate& candidate,
                                          ParentDigests digests) {
  // Row number, runtime parents, destination, helicity and three-line certificate number stay
  // unset here, since they depend on the tables or on runtime numbering rather than on the
  // candidate.
  ClosureProofContribution c;
  c.target_sector = key.sector;
  c.template_id = key.closure_template_id;
  c.template_semantic_digest = candidate.closure_semantic_digest;
  c.quantum_flow = key.quantum_flow.value_or(kNoQuantumFlow);
  c.color_witness_term = candidate.witness_term_id;
  c.color_witness_proof_digest = candidate.witness_proof_digest;
  c.factor = candidate.factor;
  // Each candidate gets its own row, so equal candidates are not merged into a higher count here.
  c.multiplicity = 1;
  c.builder_parent_ids.assign(candidate.state_parents.begin(), candidate.state_parents.end());
  c.parent_semantic_digests = std::move(digests.semantic);
  c.parent_color_digests = std::move(digests.color);
  c.construction_parent_permutation.assign(candidate.parent_order.begin(), candidate.parent_order.end());
  c.reconstruction_parent_permutation.assign(candidate.witness_input_order.begin(),
                                             candidate.witness_input_order.end());
  c.evaluator_parent_permutation.assign(candidate.evaluator_permutation.begin(), candidate.evaluator_permutation.end());
  // Sorted and deduplicated so that the order and repetition in which rules were collected do not
  // show in the row: rules 4, 2, 4 become 2, 4. The sort must come first because unique only drops
  // adjacent repeats.
  c.pairing_certificates = candidate.pairing_rules;
  std::ranges::sort(c.pairing_certificates);
  c.pairing_certificates.erase(std::unique(c.pairing_certificates.begin(), c.pairing_certificates.end()),
                               c.pairing_certificates.end());
  c.reflection_certificate = candidate.reflection;
  return c;
}

}  // namespace

// The parent's ID is hashed along with its state, so two currents with the same template and
// colour state still differ, and renumbering the currents changes the digest.
Sha256Digest closure_parent_current_digest(std::uint32_t parent, std::uint32_t state_template,
                                           std::uint32_t color_state) {
  SemanticDigestStream stream(schema::kClosureParentCurrentDigestTag);
  stream.u32(parent);
  stream.u32(state_template);
  stream.u32(color_state);
  return stream.finish_semantic().bytes();
}

// The pair count precedes the pairs, so the list states its own length. Sector 7 without a
// helicity and pairs (0,1) and (2,3) gives 7, 4294967295, 2, 0, 1, 2, 3. Pairs keep the order of
// the assignment, so reordering them changes the words.
std::vector<std::uint64_t> closure_selector_domain_words(std::uint32_t sector, std::optional<std::uint32_t> resolved_helicity,
                                                         std::span<const RecurrenceSourceState> assignment) {
  std::vector<std::uint64_t> words;
  words.reserve(3 + 2 * assignment.size());
  words.push_back(sector);
  words.push_back(resolved_helicity.value_or(0xFFFFFFFFu));
  words.push_back(assignment.size());
  for (const RecurrenceSourceState& pair : assignment) {
    words.push_back(pair.slot);
    words.push_back(pair.state);
  }
  return words;
}

void build_closure_proof_rows(const ClosureProofContext& context, const PendingClosureKey& key,
                              const PendingClosure& closure, std::optional<std::uint32_t> destination,
                              std::optional<std::uint32_t> resolved_helicity, std::optional<std::uint32_t> runtime_term,
                              ClosureProofTables& tables) {
  // A runtime term must be present exactly when the summed factor is nonzero. Factors 1/2 and -1/2
  // cancel, so that closure must come without a term, yet both of its rows are still recorded.
  if (runtime_term.has_value() == closure.sum.is_zero()) {
    throw invalid_argument_error("closure proof runtime binding does not match its exact aggregate factor");
  }
  if (runtime_term && !destination) throw invalid_argument_error("nonzero closure proof group has no amplitude destination");
  const std::size_t first_row = tables.contributions.size();
  std::vector<ExactComplexRational> component_factors;
  component_factors.reserve(closure.terms.size());
  for (const ClosureCandidate& candidate : closure.terms) {
    // One entry per parent in the same order, empty where the parent has no live counterpart.
    // Exact-zero closures may keep empty entries; with a runtime term a single one is an error, so
    // a missing live map then fails for any candidate that has parents.
    std::vector<std::optional<std::uint32_t>> runtime_parents;
    for (const std::uint32_t parent : candidate.state_parents) {
      std::optional<std::uint32_t> mapped;
      if (context.live_currents != nullptr) {
        const auto found = context.live_currents->find(parent);
        if (found != context.live_currents->end()) mapped = found->second;
      }
      runtime_parents.push_back(mapped);
    }
    if (runtime_term && std::ranges::any_of(runtime_parents, [](const auto& p) { return !p.has_value(); })) {
      throw invalid_argument_error("nonzero closure proof contribution has a dead runtime parent");
    }
    ClosureProofContribution fields =
        candidate_fields(key, candidate,
                         closure_parent_digests(candidate.state_parents, context.currents, context.color_states,
                                                "closure proof source parent is absent",
                                                "closure proof parent color state is absent"));
    if (tables.contributions.size() > kConstructionU32Limit) throw invalid_argument_error("closure proof contribution count exceeds u32");
    // The ID is the row's index, taken before the row is appended.
    fields.id = static_cast<std::uint32_t>(tables.contributions.size());
    fields.runtime_parent_ids = std::move(runtime_parents);
    fields.target_destination = destination;
    fields.target_helicity = resolved_helicity;
    if (candidate.three_line) {
      // The numbering is needed only once a candidate carries a three-line certificate, and it
      // must already contain that certificate.
      TRINDLE_INVARIANT(context.three_line_numbers != nullptr, "three-line certificate numbering");
      const auto number = context.three_line_numbers->find(*candidate.three_line);
      TRINDLE_INVARIANT(number != context.three_line_numbers->end(), "three-line certificate number");
      fields.three_line_certificate = number->second;
    }
    tables.contributions.push_back(closure_parent_permutations(std::move(fields)));
    component_factors.push_back(candidate.factor);
  }
  if (tables.contributions.size() < first_row) throw invalid_argument_error("closure proof contribution range underflows");
  const std::vector<std::uint64_t> words =
      closure_selector_domain_words(key.sector, resolved_helicity, key.source_state_assignment);
  if (tables.groups.size() > kConstructionU32Limit) throw invalid_argument_error("closure proof group count exceeds u32");
  ClosureProofGroup group;
  group.id = static_cast<std::uint32_t>(tables.groups.size());
  group.runtime_term = runtime_term;
  // The group covers one contiguous run: with 5 rows present and 3 candidates, start is 5 and
  // count is 3.
  group.contribution_start = first_row;
  group.contribution_count = tables.contributions.size() - first_row;
  group.summed_factor = closure.sum;
  // Digests the separate factors in row order, which the sum alone cannot tell apart: 1 and 2 add
  // up to the same as 3 and 0.
  group.component_factor_digest = closure_component_factors_digest(component_factors).bytes();
  group.selector_domain_digest = closure_selector_domain_digest(words).bytes();
  group.candidate_selector_digest = group.selector_domain_digest;
  tables.groups.push_back(check_exact_zero_proof_group(std::move(group)));
}

// Needs no proof tables: certificates enter by their digests instead of their row numbers, and the
// helicity enters through the selector words, so the result does not depend on where the rows
// land.
Sha256Digest closure_term_candidate_digest(const PendingClosureKey& key, const ClosureCandidate& candidate,
                                           std::optional<std::uint32_t> resolved_helicity,
                                           std::span<const PendingCurrent> currents,
                                           std::span<const LCColorState> color_states,
                                           std::span<const PendingReflectionCertificate> certificates) {
  const SemanticDigest selector = closure_selector_domain_digest(
      closure_selector_domain_words(key.sector, resolved_helicity, key.source_state_assignment));
  ClosureProofContribution fields =
      candidate_fields(key, candidate,
                       closure_parent_digests(candidate.state_parents, currents, color_states,
                                              "closure candidate source parent is absent",
                                              "closure candidate parent color state is absent"));
  // Stays null when the candidate has no reflection. Otherwise it points into the caller's
  // certificates, and the index is checked first.
  const Sha256Digest* reflection = nullptr;
  if (candidate.reflection) {
    if (*candidate.reflection >= certificates.size()) {
      fail(ErrorKind::InvalidArgument, "closure candidate references absent reflection certificate {}",
           *candidate.reflection);
    }
    reflection = &certificates[*candidate.reflection].proof_digest;
  }
  const Sha256Digest* three_line = candidate.three_line ? &candidate.three_line->digest : nullptr;
  return closure_candidate_contribution_digest(selector.bytes(), fields, three_line, reflection).bytes();
}

}  // namespace trindle
