/*
 * Checks how the reflection proof of a contribution is built from the proofs of its two parents
 * and of the transition that joins them. The phases are multiplied, the lineages become one
 * ascending list without repeats, and the identity comes from the color state of the result. If an
 * input proof is missing or the result is not a single adjoint word, there is no proof; an
 * arithmetic overflow is an error instead. The last test covers the constructor that the parent
 * proofs go through.
 */
#include "recurrence/construct/contribution_reflection_proofs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "recurrence/construct/color_identity_digest.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Digests of one repeated byte compare like the byte itself, so 0x10 sorts before 0x30 and an
// expected lineage can be ordered by eye.
Sha256Digest contribution_proof_fill(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

ExactComplexRational contribution_proof_phase(__int128 re, __int128 im) {
  return {ExactRational(re, 1), ExactRational(im, 1)};
}

// Only the ports vary between callers, which lets a test change their order while the component
// stays the same.
LCColorState contribution_proof_word(std::vector<LCColorPort> ports) {
  return LCColorState(3, std::move(ports), {LCColorComponent({2, 7, 5}, LCColorComponentKind::AdjointSegment)});
}

// Goes through the checking constructor, so the phase must not be zero nor the lineage empty. The
// filler identity 0x99 would stand out in a result that had taken over a parent's identity.
CurrentReflectionProof contribution_proof_parent(const ExactComplexRational& phase, std::vector<Sha256Digest> lineage) {
  return new_current_reflection_proof(phase, std::move(lineage), contribution_proof_fill(0x99));
}

// A transition proof of phase 1 over semantic [0x40], witness [0x50, 0x51] and digest 0x60.
TransitionReflectionProof contribution_proof_transition() {
  return {{contribution_proof_fill(0x40)},
          {contribution_proof_fill(0x50), contribution_proof_fill(0x51)},
          contribution_proof_phase(1, 0),
          contribution_proof_fill(0x60)};
}

// The phases are i, i and 1, whose product is -1. The left parent brings 2 digests, the right 1
// and the transition 4, which makes 7; 0x60 occurs twice, so 6 remain.
TEST(ContributionReflectionProof, CombinesPhasesAndLineages) {
  const TransitionReflectionProof transition = contribution_proof_transition();
  const LCColorState result = contribution_proof_word({{0, 0}, {0, 1}});
  // The left lineage already holds the transition's digest: it appears once.
  const std::optional<CurrentReflectionProof> left = contribution_proof_parent(
      contribution_proof_phase(0, 1), {contribution_proof_fill(0x60), contribution_proof_fill(0x30)});
  const std::optional<CurrentReflectionProof> right =
      contribution_proof_parent(contribution_proof_phase(0, 1), {contribution_proof_fill(0x10)});

  const std::optional<CurrentReflectionProof> proof = build_contribution_reflection_proof(result, left, right, &transition);
  const Sha256Digest identity = dynamic_lc_color_identity_digest(result);
  const std::vector<Sha256Digest> lineage{contribution_proof_fill(0x10), contribution_proof_fill(0x30),
                                          contribution_proof_fill(0x40), contribution_proof_fill(0x50),
                                          contribution_proof_fill(0x51), contribution_proof_fill(0x60)};
  const ExactComplexRational minus_one = contribution_proof_phase(-1, 0);
  // The digest is computed again from the expected phase, lineage and identity, so a proof that
  // carried over a parent's digest would fail here.
  EXPECT_EQ(proof, (CurrentReflectionProof{lineage, minus_one, identity,
                                           current_reflection_proof_digest(minus_one, lineage, identity)}));
  // The ports in the other order qualify alike.
  EXPECT_TRUE(build_contribution_reflection_proof(contribution_proof_word({{0, 1}, {0, 0}}), left, right, &transition));
}

// A missing proof is an ordinary answer, not an error: each call spoils one condition and expects
// an empty optional. two_words exposes two ports as word does, but they sit on two separate
// components.
TEST(ContributionReflectionProof, NoneWithoutAnAdjointWordOrAProofOfEachInput) {
  const TransitionReflectionProof transition = contribution_proof_transition();
  const std::optional<CurrentReflectionProof> parent =
      contribution_proof_parent(contribution_proof_phase(1, 0), {contribution_proof_fill(0x10)});
  const LCColorState word = contribution_proof_word({{0, 0}, {0, 1}});
  const LCColorState two_words(3, {{0, 0}, {1, 1}},
                               {LCColorComponent({2}, LCColorComponentKind::AdjointSegment),
                                LCColorComponent({5}, LCColorComponentKind::AdjointSegment)});
  EXPECT_EQ(build_contribution_reflection_proof(two_words, parent, parent, &transition), std::nullopt);
  EXPECT_EQ(build_contribution_reflection_proof(word, parent, parent, nullptr), std::nullopt);
  EXPECT_EQ(build_contribution_reflection_proof(word, std::nullopt, parent, &transition), std::nullopt);
  EXPECT_EQ(build_contribution_reflection_proof(word, parent, std::nullopt, &transition), std::nullopt);
}

TEST(ContributionReflectionProof, PassesOnThePhaseOverflow) {
  const TransitionReflectionProof transition = contribution_proof_transition();
  // 2^100 fits in a signed 128-bit integer, but the product of the parent phases is 2^200, far
  // past the limit of 2^127 - 1. The arithmetic error has to come through, because an empty result
  // would read as "no proof exists".
  const __int128 big = static_cast<__int128>(1) << 100;
  const std::optional<CurrentReflectionProof> parent =
      contribution_proof_parent(contribution_proof_phase(big, 0), {contribution_proof_fill(0x10)});
  EXPECT_EQ(test::outcome_of([&] {
              build_contribution_reflection_proof(contribution_proof_word({{0, 0}, {0, 1}}), parent, parent, &transition);
            }),
            test::invalid_argument("exact rational multiplication numerator overflow"));
}

TEST(NewCurrentReflectionProof, RefusesAZeroPhaseOrAnEmptyLineage) {
  const Sha256Digest identity = contribution_proof_fill(0x99);
  EXPECT_EQ(test::outcome_of([&] { new_current_reflection_proof({}, {contribution_proof_fill(1)}, identity); }),
            test::invalid_argument("current reflection proof has zero phase"));
  // The phase 2i has a zero real part but is not zero, so only the lineage is at fault in this
  // call.
  EXPECT_EQ(test::outcome_of([&] { new_current_reflection_proof(contribution_proof_phase(0, 2), {}, identity); }),
            test::invalid_argument("current reflection proof has empty lineage"));
}

}  // namespace
}  // namespace trindle
