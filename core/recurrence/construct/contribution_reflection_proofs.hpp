// The reflection proof a current built by a stage transition inherits from its two parents and
// its transition: when the result colour state is an adjoint word and all three carry proofs, the
// phases multiply and the lineages join. Every failure is InvalidArgument, unprefixed.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// The proof of a contribution whose result state is `result`; nothing when the state is not an
// adjoint word or a parent or the transition has no proof. The phase is left × right × transition
// (checked); the lineage is the parents' lineages, the transition's two lineages and its digest.
// The errors of the product, the identity digest and new_current_reflection_proof pass through.
std::optional<CurrentReflectionProof> build_contribution_reflection_proof(
    const LCColorState& result, const std::optional<CurrentReflectionProof>& left,
    const std::optional<CurrentReflectionProof>& right, const TransitionReflectionProof* transition);

// A proof of `phase` over `lineage` (any order, repeats allowed), its digest computed: "current
// reflection proof has zero phase", "current reflection proof has empty lineage", then the digest's
// error.
CurrentReflectionProof new_current_reflection_proof(const ExactComplexRational& phase, std::vector<Sha256Digest> lineage,
                                                    const Sha256Digest& color_identity_digest);

}  // namespace trindle
