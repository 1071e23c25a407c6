// Current reflection proofs: the optional certificate a recurrence current carries that its
// leading-colour state, an adjoint word, relates to its reflection by an exact phase. A proof
// starts at a source current and is merged over the contributions of a composite current, which
// keeps it only while every contribution carries an equivalent one. Every failure is
// InvalidArgument, unprefixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

struct CurrentReflectionProof {
  // The colour-reflection roots of every source the current descends from through proven
  // contributions: not empty, strictly increasing in byte order.
  std::vector<Sha256Digest> lineage;
  ExactComplexRational phase;  // never zero
  Sha256Digest color_identity_digest{};
  Sha256Digest digest{};  // current_reflection_proof_digest of the three fields above

  friend bool operator==(const CurrentReflectionProof&, const CurrentReflectionProof&) = default;
};

// Equal phases (all four integers) and equal colour identities; the lineages may differ.
bool equivalent_reflection_proofs(const CurrentReflectionProof& a, const CurrentReflectionProof& b) noexcept;

// An adjoint word: one adjoint-segment component, carried by every port (the single carrier 0),
// exposed at exactly its two ends, start and finish in either order.
bool is_lc_adjoint_word(const LCColorState& state) noexcept;

// The digests sorted in byte order, repeats removed, the storage shrunk to the length.
std::vector<Sha256Digest> canonical_digest_lineage(std::vector<Sha256Digest> digests);

// SHA-256 over the proof's tag, the phase, the lineage (its length first) and the colour identity;
// "semantic digest must not be all zero".
Sha256Digest current_reflection_proof_digest(const ExactComplexRational& phase, std::span<const Sha256Digest> lineage,
                                             const Sha256Digest& color_identity_digest);

// The proof of a source current whose interned colour state `color_state` is an adjoint word:
// lineage [its colour-reflection root], phase 1. Nothing for any other state. "source dynamic
// color state disappeared" when `color_state` names no interned state; the identity digest's and
// the root's errors pass through.
std::optional<CurrentReflectionProof> build_source_reflection_proof(std::span<const LCColorState> interned_states,
                                                                    std::uint32_t color_state,
                                                                    std::uint32_t source_slot,
                                                                    const Sha256Digest& source_color_proof_digest);

// Folds a contribution's proof into the proof accumulated for its current: absent when either is
// absent or they are not equivalent; otherwise the lineages are joined and the digest recomputed.
// "current reflection proof has zero phase", "current reflection proof has empty lineage"; after
// a failure the accumulated proof is unusable.
void merge_current_reflection_proof(std::optional<CurrentReflectionProof>& accumulated,
                                    const std::optional<CurrentReflectionProof>& contribution);

}  // namespace trindle
