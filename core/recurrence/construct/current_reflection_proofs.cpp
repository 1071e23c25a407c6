/*
 * Creates, compares and merges the reflection proofs that currents carry. A source proof starts
 * from a single root digest, and merging folds in one contribution at a time, so that the lineage
 * grows while phase and colour identity stay fixed. Each change of lineage goes through the same
 * canonical ordering and is followed by a new digest, which keeps the stored digest in step with
 * the other three fields.
 */
#include "recurrence/construct/current_reflection_proofs.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

bool equivalent_reflection_proofs(const CurrentReflectionProof& a, const CurrentReflectionProof& b) noexcept {
  return a.phase == b.phase && a.color_identity_digest == b.color_identity_digest;
}

bool is_lc_adjoint_word(const LCColorState& state) noexcept {
  // A state with no single carrier fails here too, since an empty optional never equals 0.
  if (state.single_carrier() != std::optional<std::uint32_t>(0)) return false;
  if (state.components().size() != 1 || state.components()[0].kind() != LCColorComponentKind::AdjointSegment) {
    return false;
  }
  const std::span<const LCColorPort> ports = state.result_ports();
  if (ports.size() != 2 || ports[0].component != 0 || ports[1].component != 0) return false;
  // The two ports must name different ends: 0 and 1 or 1 and 0 pass, while 0 and 0 does not.
  return (ports[0].end == 0 && ports[1].end == 1) || (ports[0].end == 1 && ports[1].end == 0);
}

std::vector<Sha256Digest> canonical_digest_lineage(std::vector<Sha256Digest> digests) {
  // `std::unique` removes adjacent repeats only, so the sort has to come first.
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  digests.shrink_to_fit();
  return digests;
}

Sha256Digest current_reflection_proof_digest(const ExactComplexRational& phase, std::span<const Sha256Digest> lineage,
                                             const Sha256Digest& color_identity_digest) {
  // The order of these writes is part of the digest's meaning; changing it changes every proof
  // digest.
  SemanticDigestStream stream(schema::kCurrentReflectionProofDigestTag);
  stream.exact(phase);
  stream.digest_list(lineage);
  stream.digest(color_identity_digest);
  return stream.finish_semantic().bytes();
}

std::optional<CurrentReflectionProof> build_source_reflection_proof(std::span<const LCColorState> interned_states,
                                                                    std::uint32_t color_state,
                                                                    std::uint32_t source_slot,
                                                                    const Sha256Digest& source_color_proof_digest) {
  if (color_state >= interned_states.size()) {
    fail(ErrorKind::InvalidArgument, "source dynamic color state disappeared");
  }
  const LCColorState& state = interned_states[color_state];
  if (!is_lc_adjoint_word(state)) return std::nullopt;
  CurrentReflectionProof proof;
  proof.color_identity_digest = dynamic_lc_color_identity_digest(state);
  SemanticDigestStream root(schema::kColorReflectionRootDigestTag);
  root.u32(source_slot);
  root.digest(source_color_proof_digest);
  root.digest(proof.color_identity_digest);
  proof.lineage = {root.finish_semantic().bytes()};
  proof.phase.real = ExactRational(1, 1);
  proof.digest = current_reflection_proof_digest(proof.phase, proof.lineage, proof.color_identity_digest);
  return proof;
}

void merge_current_reflection_proof(std::optional<CurrentReflectionProof>& accumulated,
                                    const std::optional<CurrentReflectionProof>& contribution) {
  // Absence is final: once a contribution has cleared the proof, later ones cannot restore it. The
  // caller therefore has to start the fold from a proof that is present.
  if (!accumulated) return;
  if (!contribution || !equivalent_reflection_proofs(*accumulated, *contribution)) {
    accumulated.reset();
    return;
  }
  if (accumulated->phase.is_zero()) fail(ErrorKind::InvalidArgument, "current reflection proof has zero phase");
  std::vector<Sha256Digest> lineage;
  lineage.reserve(accumulated->lineage.size() + contribution->lineage.size());
  lineage.insert(lineage.end(), accumulated->lineage.begin(), accumulated->lineage.end());
  lineage.insert(lineage.end(), contribution->lineage.begin(), contribution->lineage.end());
  // Lineages {A, C} and {A, B} join to {A, B, C}, with the shared root kept once.
  lineage = canonical_digest_lineage(std::move(lineage));
  if (lineage.empty()) fail(ErrorKind::InvalidArgument, "current reflection proof has empty lineage");
  // The digest reads `lineage`, so it is taken before the move below empties it.
  accumulated->digest = current_reflection_proof_digest(accumulated->phase, lineage, accumulated->color_identity_digest);
  accumulated->lineage = std::move(lineage);
}

}  // namespace trindle
