/*
 * Follows a current's reflection proof through its digest, its start at a source and its merging
 * with a further contribution. The helpers write the hashed bytes by hand, in little-endian fields
 * of fixed width, so the byte layout itself is under test and a change to it breaks the digests
 * expected here. The merge tests then take the digest function as given and build their expected
 * proofs with it. A proof survives merging only if both sides have one with the same phase and
 * identity.
 */
#include "recurrence/construct/current_reflection_proofs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "recurrence/construct/color_identity_digest.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Little-endian bytes of an integer of `width` bytes (two's complement for a negative one).
void current_proof_put(std::vector<std::uint8_t>& bytes, __int128 value, int width) {
  // The cast to unsigned reduces a negative value modulo 2^128, which yields its two's complement
  // bits: -3 in 16 bytes becomes FD followed by fifteen FF bytes. The width must not exceed 16, or
  // the shift would reach the full 128 bits.
  const auto bits = static_cast<unsigned __int128>(value);
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The zero byte ends the tag, so its text cannot run into the bytes of the field that follows.
void current_proof_put_tag(std::vector<std::uint8_t>& bytes, std::string_view tag) {
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  bytes.push_back(0);
}

void current_proof_put_digest(std::vector<std::uint8_t>& bytes, const Sha256Digest& digest) {
  bytes.insert(bytes.end(), digest.begin(), digest.end());
}

// Writes 64 bytes: the real part before the imaginary, each as numerator and then denominator,
// with 16 bytes per integer.
void current_proof_put_phase(std::vector<std::uint8_t>& bytes, const ExactComplexRational& phase) {
  for (const __int128 part : {phase.real.numerator, phase.real.denominator, phase.imag.numerator, phase.imag.denominator}) {
    current_proof_put(bytes, part, 16);
  }
}

Sha256Digest current_proof_fill(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

ExactComplexRational current_proof_phase(__int128 re, __int128 re_den, __int128 im, __int128 im_den) {
  return {ExactRational(re, re_den), ExactRational(im, im_den)};
}

// A single component of `kind` over `slots`, exposing `ports`.
LCColorState current_proof_state(LCColorComponentKind kind, std::vector<std::uint32_t> slots,
                                 std::vector<LCColorPort> ports) {
  return LCColorState(5, std::move(ports), {LCColorComponent(std::move(slots), kind)});
}

// Keeps the lineage in the order given and checks nothing, so a caller describing an expected
// merge has to list it in ascending order.
CurrentReflectionProof current_proof_of(const ExactComplexRational& phase, std::vector<Sha256Digest> lineage,
                                        const Sha256Digest& identity) {
  // The lineage is copied and not moved, because the next line still has to hash it.
  CurrentReflectionProof proof{lineage, phase, identity, {}};
  proof.digest = current_reflection_proof_digest(phase, lineage, identity);
  return proof;
}

// After the tag come 64 bytes of phase, 8 of count, 32 for each of the two lineage digests and 32
// for the identity, 168 in all. The count settles where the lineage ends and the identity begins.
TEST(CurrentReflectionProofDigest, HashesTheTagPhaseLineageAndIdentity) {
  const ExactComplexRational phase = current_proof_phase(-3, 4, 5, 7);
  const std::vector<Sha256Digest> lineage{current_proof_fill(0x11), current_proof_fill(0x22)};
  std::vector<std::uint8_t> bytes;
  current_proof_put_tag(bytes, "velmorra-recurrence-current-reflection-proof-v1");
  current_proof_put_phase(bytes, phase);
  current_proof_put(bytes, 2, 8);
  for (const Sha256Digest& digest : lineage) current_proof_put_digest(bytes, digest);
  current_proof_put_digest(bytes, current_proof_fill(0x33));
  EXPECT_EQ(current_reflection_proof_digest(phase, lineage, current_proof_fill(0x33)), sha256(bytes));
}

// A source proof has phase 1 and a lineage of one root digest, which hashes a tag, the slot in 4
// bytes, the seed and the color identity. The ports are listed with end 1 first, so their order
// does not matter.
TEST(SourceReflectionProof, StartsAtAnAdjointSegmentExposedAtBothEnds) {
  const LCColorState state = current_proof_state(LCColorComponentKind::AdjointSegment, {4}, {{0, 1}, {0, 0}});
  // The state under test sits at index 1, behind one without components, so a lookup that ignored
  // the id would find nothing to prove.
  const std::vector<LCColorState> interned{LCColorState(1, {}, {}), state};
  const Sha256Digest seed = current_proof_fill(0xA5);
  const std::optional<CurrentReflectionProof> proof = build_source_reflection_proof(interned, 1, 4, seed);
  ASSERT_TRUE(proof.has_value());

  const Sha256Digest identity = dynamic_lc_color_identity_digest(state);
  std::vector<std::uint8_t> root;
  current_proof_put_tag(root, "velmorra-recurrence-color-reflection-root-v1");
  current_proof_put(root, 4, 4);
  current_proof_put_digest(root, seed);
  current_proof_put_digest(root, identity);
  const std::vector<Sha256Digest> lineage{sha256(root)};
  const ExactComplexRational one = current_proof_phase(1, 1, 0, 1);
  EXPECT_EQ(*proof,
            (CurrentReflectionProof{lineage, one, identity, current_reflection_proof_digest(one, lineage, identity)}));
}

// Index 0 is the control that gets a proof. After it come a trace, an open string, a segment with
// only one port, and two segments with one port each.
TEST(SourceReflectionProof, OtherStatesGetNone) {
  using K = LCColorComponentKind;
  const std::vector<LCColorState> interned{
      current_proof_state(K::AdjointSegment, {4, 5}, {{0, 0}, {0, 1}}),  // the one that qualifies
      current_proof_state(K::Trace, {4, 5}, {}),
      current_proof_state(K::OpenString, {4}, {{0, 0}, {0, 1}}),
      current_proof_state(K::AdjointSegment, {4}, {{0, 0}}),
      LCColorState(5, {{0, 0}, {1, 1}},
                   {LCColorComponent({4}, K::AdjointSegment), LCColorComponent({6}, K::AdjointSegment)}),
  };
  EXPECT_TRUE(build_source_reflection_proof(interned, 0, 4, current_proof_fill(1)).has_value());
  for (std::uint32_t id = 1; id < interned.size(); ++id) {
    EXPECT_EQ(build_source_reflection_proof(interned, id, 4, current_proof_fill(1)), std::nullopt) << id;
  }
  // The list holds 5 states, so id 5 is the first past the end. That is an error, unlike a valid
  // state that merely has no proof.
  EXPECT_EQ(test::outcome_of([&] { build_source_reflection_proof(interned, 5, 4, current_proof_fill(1)); }),
            test::invalid_argument("source dynamic color state disappeared"));
}

// Both proofs have phase -i and one identity. {0xF0} joined with {0x01} gives {0x01, 0xF0}, and
// the digest must be the one for the joined list.
TEST(MergeCurrentReflectionProof, JoinsLineagesOfEquivalentProofs) {
  const ExactComplexRational phase = current_proof_phase(0, 1, -1, 1);
  const Sha256Digest low = current_proof_fill(0x01);
  const Sha256Digest high = current_proof_fill(0xF0);
  const Sha256Digest identity = current_proof_fill(0x77);

  std::optional<CurrentReflectionProof> accumulated = current_proof_of(phase, {high}, identity);
  merge_current_reflection_proof(accumulated, current_proof_of(phase, {low}, identity));
  EXPECT_EQ(accumulated, current_proof_of(phase, {low, high}, identity));

  // Merging a proof with its own copy must change nothing: repeated digests collapse, so the
  // lineage and its digest stay as they were.
  const CurrentReflectionProof before = *accumulated;
  merge_current_reflection_proof(accumulated, before);
  EXPECT_EQ(accumulated, before);
}

// An absent side is not neutral: it clears the proof that the other side has. An accumulation
// therefore has to start from the first contribution, since an empty start would stay empty.
TEST(MergeCurrentReflectionProof, DropsTheProofUnlessBothCarryEquivalentOnes) {
  const Sha256Digest identity = current_proof_fill(0x77);
  // The phase is 1 + i/2. The row with 1 + i/3 differs from it in a single denominator, so
  // comparing numerators alone would not be enough.
  const CurrentReflectionProof base = current_proof_of(current_proof_phase(1, 1, 1, 2), {current_proof_fill(1)}, identity);
  struct Case {
    std::string_view name;
    std::optional<CurrentReflectionProof> accumulated;
    std::optional<CurrentReflectionProof> contribution;
  };
  const std::vector<Case> cases{
      {"contribution absent", base, std::nullopt},
      {"accumulated absent", std::nullopt, base},
      {"imaginary denominators differ", base,
       current_proof_of(current_proof_phase(1, 1, 1, 3), {current_proof_fill(1)}, identity)},
      {"identities differ", base, current_proof_of(base.phase, {current_proof_fill(1)}, current_proof_fill(0x78))},
  };
  // Taken by value because the merge overwrites accumulated and the table is const.
  for (Case c : cases) {
    merge_current_reflection_proof(c.accumulated, c.contribution);
    EXPECT_EQ(c.accumulated, std::nullopt) << c.name;
  }
}

TEST(MergeCurrentReflectionProof, RefusesAZeroPhaseOrAnEmptyLineage) {
  const Sha256Digest identity = current_proof_fill(0x77);
  // One object serves as both arguments, so the two sides are sure to agree and a difference
  // cannot be the reason to drop the proof. It is filled in directly, since
  // new_current_reflection_proof would refuse these values.
  std::optional<CurrentReflectionProof> zero{CurrentReflectionProof{{current_proof_fill(1)}, {}, identity, {}}};
  EXPECT_EQ(test::outcome_of([&] { merge_current_reflection_proof(zero, zero); }),
            test::invalid_argument("current reflection proof has zero phase"));
  // The phase is 1 here, which leaves the empty lineage as the only thing to refuse.
  std::optional<CurrentReflectionProof> empty{CurrentReflectionProof{{}, current_proof_phase(1, 1, 0, 1), identity, {}}};
  EXPECT_EQ(test::outcome_of([&] { merge_current_reflection_proof(empty, empty); }),
            test::invalid_argument("current reflection proof has empty lineage"));
}

}  // namespace
}  // namespace trindle
