/*
 * Folds the symmetry-proof rows of one algorithm into a map keyed by transition ID. One pass over
 * the transitions first indexes them by template string, because a proof row names its subject by
 * that string. Each matching row is then checked in full before the table is touched, and either
 * starts a proof or extends the existing one. The proof's digest is refreshed after each row. A
 * failure throws out of the scan, and the partly built table is lost with it.
 */
#include "recurrence/construct/transition_reflection_proofs.hpp"

#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

// Hashes the lists exactly as given, without sorting them, so a different order of the same
// digests gives a different result. Callers pass lineages that are already canonical.
Sha256Digest current_word_reversal_digest(const ExactComplexRational& phase,
                                          std::span<const Sha256Digest> semantic_lineage,
                                          std::span<const Sha256Digest> witness_lineage) {
  SemanticDigestStream stream(schema::kTransitionReflectionProofDigestTag);
  stream.exact(phase);
  stream.digest_list(semantic_lineage);
  stream.digest_list(witness_lineage);
  return stream.finish_semantic().bytes();
}

namespace {

constexpr std::string_view kTransitionReflectionAlgorithm = "canonical-current-word-reversal-v1";

// The stored lineage followed by one more digest, in byte order without repeats.
std::vector<Sha256Digest> transition_reflection_lineage_with(const std::vector<Sha256Digest>& lineage,
                                                             const Sha256Digest& digest) {
  // The digest is viewed as a one-element list. One that the lineage already holds changes
  // nothing: {A, C} with B gives {A, B, C}, with C it stays {A, C}.
  return canonical_digest_lineage(concat_digest_lists(lineage, std::span<const Sha256Digest>(&digest, 1)));
}

}  // namespace

TransitionReflectionTable verify_current_word_reversal_proofs(const RecurrenceTemplateView& view,
                                                              const TemplateCatalogView& catalog) {
  std::map<std::uint32_t, std::uint32_t> subjects;
  for (const TemplateTransitionRecord& transition : view.transition_records) {
    subjects[transition.template_string_id] = transition.id;
  }
  TransitionReflectionTable proofs;
  for (const TemplateSymmetryProofRecord& row : view.symmetry_proof_records) {
    // The name is looked up before the row can be skipped, so a failing lookup ends the scan even
    // on a row of another algorithm.
    if (string_catalog_get(catalog.strings, "symmetry proof algorithm", row.proof_algorithm_string_id) !=
        kTransitionReflectionAlgorithm) {
      continue;
    }
    const std::span<const std::uint32_t> subject =
        u32_sequence_catalog_get(view, "current-word reversal proof subjects", row.subject_template_sequence_id);
    if (subject.size() != 1) {
      fail(ErrorKind::InvalidArgument, "current-word reversal proof must reference one transition");
    }
    const auto found = subjects.find(subject[0]);
    if (found == subjects.end()) {
      fail(ErrorKind::InvalidArgument, "current-word reversal proof subject is not a transition");
    }
    const std::span<const std::uint32_t> permutation =
        u32_sequence_catalog_get(view, "current-word reversal proof permutation", row.input_permutation_sequence_id);
    // Only the exchange {1, 0} passes; the identity {0, 1} is refused.
    if (permutation.size() != 2 || permutation[0] != 1 || permutation[1] != 0) {
      fail(ErrorKind::InvalidArgument, "current-word reversal proof must exchange two transition inputs");
    }
    const ExactComplexRational phase =
        exact_factor_catalog_get(catalog.exact_factors, "current-word reversal proof", row.exact_phase_factor_id);
    const Sha256Digest semantic =
        digest_catalog_get(catalog.digests, "current-word reversal semantic proof", row.semantic_digest_id);
    const Sha256Digest witness =
        digest_catalog_get(catalog.digests, "current-word reversal witness proof", row.witness_digest_id);
    // Tested before the table gains an entry, so no stored proof has a zero phase.
    if (phase.is_zero()) fail(ErrorKind::InvalidArgument, "transition reflection proof has zero phase");

    const auto [stored, inserted] = proofs.try_emplace(found->second);
    TransitionReflectionProof& proof = stored->second;
    if (inserted) {
      proof.semantic_lineage = {semantic};
      proof.witness_lineage = {witness};
      proof.phase = phase;
    } else {
      // Rows proving the same transition must agree exactly on the phase; only their digests
      // accumulate.
      if (proof.phase != phase) {
        fail(ErrorKind::InvalidArgument, "transition has conflicting current-word reversal phases");
      }
      proof.semantic_lineage = transition_reflection_lineage_with(proof.semantic_lineage, semantic);
      proof.witness_lineage = transition_reflection_lineage_with(proof.witness_lineage, witness);
    }
    // Recomputed per row because the lineages may just have grown. With sorted lineages and one
    // common phase, the final digest does not depend on the row order.
    proof.digest = current_word_reversal_digest(proof.phase, proof.semantic_lineage, proof.witness_lineage);
  }
  return proofs;
}

std::vector<Sha256Digest> concat_digest_lists(std::span<const Sha256Digest> first, std::span<const Sha256Digest> second) {
  std::vector<Sha256Digest> joined;
  joined.reserve(first.size() + second.size());
  joined.insert(joined.end(), first.begin(), first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

}  // namespace trindle
