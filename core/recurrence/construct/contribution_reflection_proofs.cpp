/*
 * Derives the reflection proof of a contribution from the proofs of its two parents and its
 * transition, and holds the constructor that puts any such proof into canonical form before its
 * digest is taken.
 */
#include "recurrence/construct/contribution_reflection_proofs.hpp"

#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/color_identity_digest.hpp"

namespace trindle {

std::optional<CurrentReflectionProof> build_contribution_reflection_proof(
    const LCColorState& result, const std::optional<CurrentReflectionProof>& left,
    const std::optional<CurrentReflectionProof>& right, const TransitionReflectionProof* transition) {
  // A missing proof is an ordinary outcome and not an error, so these tests come before the
  // checked products, which can fail.
  if (!is_lc_adjoint_word(result) || transition == nullptr || !left || !right) return std::nullopt;
  const ExactComplexRational phase =
      ExactComplexRational::checked_mul(ExactComplexRational::checked_mul(left->phase, right->phase), transition->phase);
  const Sha256Digest identity = dynamic_lc_color_identity_digest(result);
  std::vector<Sha256Digest> lineage;
  lineage.reserve(left->lineage.size() + right->lineage.size() + transition->semantic_lineage.size() +
                  transition->witness_lineage.size() + 1);
  for (const std::vector<Sha256Digest>* part :
       {&left->lineage, &right->lineage, &transition->semantic_lineage, &transition->witness_lineage}) {
    lineage.insert(lineage.end(), part->begin(), part->end());
  }
  // The transition's own digest joins its two lineages, so the result also depends on the
  // transition as a whole.
  lineage.push_back(transition->digest);
  return new_current_reflection_proof(phase, std::move(lineage), identity);
}

CurrentReflectionProof new_current_reflection_proof(const ExactComplexRational& phase, std::vector<Sha256Digest> lineage,
                                                    const Sha256Digest& color_identity_digest) {
  if (phase.is_zero()) fail(ErrorKind::InvalidArgument, "current reflection proof has zero phase");
  // Sorting and removing repeats must precede the digest, so that parents sharing an ancestor, or
  // given in another order, do not change it.
  lineage = canonical_digest_lineage(std::move(lineage));
  if (lineage.empty()) fail(ErrorKind::InvalidArgument, "current reflection proof has empty lineage");
  CurrentReflectionProof proof;
  // Computed before `lineage` is moved into the proof on the next line.
  proof.digest = current_reflection_proof_digest(phase, lineage, color_identity_digest);
  proof.lineage = std::move(lineage);
  proof.phase = phase;
  proof.color_identity_digest = color_identity_digest;
  return proof;
}

}  // namespace trindle
