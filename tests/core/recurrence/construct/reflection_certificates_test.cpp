/*
 * Checks how two current proofs and their adjoint colour words become a pending reflection
 * certificate, and how that becomes the program's ReflectionCertificate. The first test derives
 * the source permutation and rebuilds the digest input byte by byte, apart from the builder. The
 * second follows the pending fields into the final record and then breaks one field at a time, and
 * the third goes through inputs that the builder refuses.
 */
#include "recurrence/construct/reflection_certificates.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "recurrence/program/closure_proof.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational folded_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

LCColorState folded_adjoint_word(std::vector<std::uint32_t> slots) {
  return LCColorState(5, {{0, 0}, {0, 1}}, {LCColorComponent(std::move(slots), LCColorComponentKind::AdjointSegment)});
}

// The identity goes into the first byte of the colour identity digest and, raised by 100, into
// that of the proof digest: 1 gives 101 and 2 gives 102, the values the digest test writes out.
// Above 155 the cast would wrap.
CurrentReflectionProof folded_proof(const ExactComplexRational& phase, std::uint8_t identity) {
  CurrentReflectionProof proof;
  proof.lineage = {Sha256Digest{9}};
  proof.phase = phase;
  proof.color_identity_digest = Sha256Digest{identity};
  proof.digest = Sha256Digest{static_cast<std::uint8_t>(identity + 100)};
  return proof;
}

TEST(FoldedReflectionCertificates, PermutationAndDigest) {
  const PendingReflectionCertificate certificate = build_folded_reflection_certificate(
      7, 3, 4, folded_proof(folded_exact(0, 1), 1), folded_proof(folded_exact(0, -1), 2), folded_adjoint_word({2, 0, 3}),
      folded_adjoint_word({3, 0, 2}), 5);
  // The words are matched position by position: {2, 0, 3} against {3, 0, 2} sends 2 to 3, 0 to 0
  // and 3 to 2. Slots 1 and 4 are in neither word and map to themselves, which completes the
  // permutation for n = 5.
  EXPECT_EQ(certificate.source_permutation, (std::vector<std::uint32_t>{0, 1, 3, 2, 4}));
  EXPECT_EQ(certificate.id, 7u);
  EXPECT_EQ(certificate.first_member, 3u);
  EXPECT_EQ(certificate.second_member, 4u);
  EXPECT_EQ(certificate.orbit_size, 2u);
  EXPECT_FALSE(certificate.fixed_point);

  // The digest over bytes assembled here: the tag and its zero byte, the members, the identities,
  // the phases (four 16-byte integers each), the member digests, the permutation with its length,
  // then the fixed-point byte 0 and the orbit size 2.
  std::vector<std::uint8_t> bytes(schema::kPendingReflectionCertificateDigestTag.begin(),
                                  schema::kPendingReflectionCertificateDigestTag.end());
  bytes.push_back(0);
  // Appends a value low byte first, in as many bytes as its type has. The argument type is
  // therefore part of the layout: a uint32_t adds 4 bytes, a uint64_t 8 and an unsigned __int128
  // 16.
  const auto le = [&](auto value) {
    for (std::size_t k = 0; k < sizeof(value); ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  };
  const auto digest = [&](const Sha256Digest& d) { bytes.insert(bytes.end(), d.begin(), d.end()); };
  const auto exact = [&](const ExactComplexRational& z) {
    for (const ExactInteger v : {z.real.numerator, z.real.denominator, z.imag.numerator, z.imag.denominator}) {
      // The cast turns a negative numerator into its two's complement pattern, so the -1 in the
      // phase -i starts with a 0xFF byte and fills all sixteen with it.
      le(static_cast<unsigned __int128>(v));
    }
  };
  le(std::uint32_t{3});
  le(std::uint32_t{4});
  digest(Sha256Digest{1});
  digest(Sha256Digest{2});
  exact(folded_exact(0, 1));
  exact(folded_exact(0, -1));
  digest(Sha256Digest{101});
  digest(Sha256Digest{102});
  le(std::uint64_t{5});
  for (const std::uint32_t v : {0u, 1u, 3u, 2u, 4u}) le(v);
  bytes.push_back(0);
  le(std::uint32_t{2});
  // After the tag and its zero byte the layout holds 297 bytes: 8 for the members, 64 for the
  // identities, 128 for the phases, 64 for the member digests, 8 + 5 * 4 = 28 for the permutation
  // with its length, and 5 for the last two fields.
  EXPECT_EQ(certificate.proof_digest, sha256(std::span<const std::uint8_t>(bytes)));
  // Swapping the members changes it.
  EXPECT_NE(pending_reflection_certificate_digest(4, 3, Sha256Digest{1}, Sha256Digest{2}, folded_exact(0, 1),
                                                  folded_exact(0, -1), Sha256Digest{101}, Sha256Digest{102},
                                                  certificate.source_permutation),
            certificate.proof_digest);
}

TEST(FoldedReflectionCertificates, ProgramCertificates) {
  const PendingReflectionCertificate pending = build_folded_reflection_certificate(
      7, 3, 4, folded_proof(folded_exact(0, 1), 1), folded_proof(folded_exact(0, -1), 2), folded_adjoint_word({2, 0, 3}),
      folded_adjoint_word({3, 0, 2}), 5);
  const std::vector<ReflectionCertificate> certificates =
      reflection_certificates_of(std::vector<PendingReflectionCertificate>{pending});
  ASSERT_EQ(certificates.size(), 1u);
  const ReflectionCertificate& c = certificates[0];
  EXPECT_EQ(c.id, 7u);
  EXPECT_EQ(c.orbit_identity, pending.orbit_identity);
  EXPECT_EQ(c.reciprocal_identity, pending.reciprocal_identity);
  EXPECT_EQ(c.source_permutation, pending.source_permutation);
  EXPECT_EQ(c.exact_phase, pending.phase);
  EXPECT_EQ(c.orbit_size, 2u);
  EXPECT_FALSE(c.fixed_point);
  EXPECT_EQ(c.proof_algorithm, 1u);
  EXPECT_EQ(c.proof_digest, pending.proof_digest);
  // The orbit check of the program applies.
  PendingReflectionCertificate broken = pending;
  // Slot 0 appears twice and slot 1 is gone, so this is no permutation. The comparison takes just
  // the error kind, and the message given to invalid_argument plays no part.
  broken.source_permutation = {0, 0, 3, 2, 4};
  EXPECT_EQ(test::outcome_of([&] { (void)reflection_certificate_of(broken); }).kind, test::invalid_argument("").kind);
  broken = pending;
  // Equal identities describe a member that is its own reflection, which contradicts an orbit of
  // size 2 without the fixed-point flag.
  broken.reciprocal_identity = broken.orbit_identity;
  EXPECT_EQ(test::outcome_of([&] { (void)reflection_certificate_of(broken); }),
            test::invalid_argument("reflection fixed-point flag, orbit size, and reciprocal identities disagree"));
}

TEST(FoldedReflectionCertificates, Refusals) {
  const auto word = [](std::vector<std::uint32_t> slots) { return folded_adjoint_word(std::move(slots)); };
  const LCColorState trace(5, {}, {LCColorComponent({0, 2, 3}, LCColorComponentKind::Trace)});
  // The canonical side is fixed in the loop below: member 3, identity 1, phase 1. A row breaks the
  // pair by repeating the 3 or the 1, or with a phase such as -1, whose product with 1 is not 1.
  const struct {
    std::string name;
    std::uint32_t reflected_member;
    std::uint8_t reflected_identity;
    ExactComplexRational reflected_phase;
    LCColorState canonical;
    LCColorState reflected;
    // Slots must lie below n. With n = 5, a 5 in the canonical word is reported as an absent slot,
    // while a bad slot in the reflected word shows up in the mapping: {4, 0, 2} gives {0, 1, 4, 2,
    // 4}, where 4 appears twice and 3 is missing.
    std::uint64_t n;
    test::Outcome expected;
  } cases[] = {
      {"one member", 3, 2, folded_exact(1), word({2, 0, 3}), word({3, 0, 2}), 5,
       test::invalid_argument("folded reflection certificate requires two distinct orbit members")},
      {"one colour identity", 4, 1, folded_exact(1), word({2, 0, 3}), word({3, 0, 2}), 5,
       test::invalid_argument("folded reflection certificate requires two distinct orbit members")},
      {"phases 1 and -1", 4, 2, folded_exact(-1), word({2, 0, 3}), word({3, 0, 2}), 5,
       test::invalid_argument("folded reflection certificate phases are not reciprocal")},
      {"a trace", 4, 2, folded_exact(1), trace, word({3, 0, 2}), 5,
       test::invalid_argument("canonical reflection color has no adjoint word")},
      {"a reflected trace", 4, 2, folded_exact(1), word({2, 0, 3}), trace, 5,
       test::invalid_argument("reflected reflection color has no adjoint word")},
      {"words of two lengths", 4, 2, folded_exact(1), word({2, 0, 3}), word({3, 0}), 5,
       test::invalid_argument("reflection color words have inconsistent source counts")},
      {"a slot past n", 4, 2, folded_exact(1), word({2, 0, 5}), word({5, 0, 2}), 5,
       test::invalid_argument("reflection word references an absent source slot")},
      {"a reflected slot past n", 4, 2, folded_exact(1), word({2, 0, 3}), word({6, 0, 2}), 5,
       test::invalid_argument("reflection source mapping is not a complete permutation")},
      {"a reflected slot outside the word", 4, 2, folded_exact(1), word({2, 0, 3}), word({4, 0, 2}), 5,
       test::invalid_argument("reflection source mapping is not a complete permutation")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] {
                (void)build_folded_reflection_certificate(0, 3, c.reflected_member, folded_proof(folded_exact(1), 1),
                                                          folded_proof(c.reflected_phase, c.reflected_identity),
                                                          c.canonical, c.reflected, c.n);
              }),
              c.expected);
  }
}

}  // namespace
}  // namespace trindle
