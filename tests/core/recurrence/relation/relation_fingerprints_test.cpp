/*
 * Pins down the arithmetic and the byte layouts behind relation discovery. The first tests check
 * how exact coefficients map into the integers modulo 2^61 - 1 and how normalised fingerprints of
 * proportional vectors become equal. The last one assembles each hash input byte by byte and
 * compares the SHA-256 with the library's result, so a change in field order, width or tag fails
 * here.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "recurrence/relation/relation_fingerprints.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

constexpr std::uint64_t kP = 2305843009213693951ull;

// Real numerator and denominator, then the imaginary pair; the defaults make a single argument a
// real integer.
ExactComplexRational fingerprint_exact(ExactInteger rn, ExactInteger rd = 1, ExactInteger in = 0, ExactInteger id = 1) {
  return {ExactRational(rn, rd), ExactRational(in, id)};
}

// Little-endian bytes as the digests lay them out.
void fingerprint_le(std::string& out, std::uint64_t value, int bytes) {
  // Shifting, instead of copying memory, gives the low byte first on any host. The value has 64
  // bits, so bytes must not exceed 8.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string fingerprint_hex(std::string_view bytes) { return digest_to_text(sha256(bytes)); }

TEST(RelationFingerprints, ProjectionIntoTheField) {
  EXPECT_EQ(project_exact_rational(ExactRational(-1, 1)), kP - 1);
  // 2 × 2^60 = 2^61, which is 1 modulo p, so 2^60 is the inverse of 2.
  EXPECT_EQ(project_exact_rational(ExactRational(1, 2)), std::uint64_t{1} << 60);
  EXPECT_EQ(project_exact_rational(ExactRational(0, 7)), 0u);
  EXPECT_EQ(project_exact_rational(ExactRational(kP + 5, 1)), 5u);
  const auto refused = test::invalid_argument(
      "recurrence relation discovery: an exact denominator is zero in the numerical projection field");
  EXPECT_EQ(outcome_of([] { (void)project_exact_rational(ExactRational(3, kP)); }), refused);
  // Any multiple of p is zero in the field, not just p itself. 3/(2p) is already in lowest terms,
  // so reducing it cannot remove the factor.
  EXPECT_EQ(outcome_of([] { (void)project_exact_rational(ExactRational(3, 2 * ExactInteger{kP})); }), refused);
  EXPECT_EQ(project_exact_complex(fingerprint_exact(0, 1, 1, 1)), (ProjectedComplex{0, 1}));
  // The real part is projected first, so its failure is the one reported.
  EXPECT_EQ(outcome_of([] { (void)project_exact_complex(fingerprint_exact(1, kP, 1, kP)); }), refused);
}

TEST(RelationFingerprints, NormalisationAndProportionalVectors) {
  // The first nonzero entry, i, is the divisor. The leading zero stays, i / i gives 1, and 2 / i =
  // -2i gives an imaginary part of p - 2.
  RelationFingerprint f{{0, 0}, {0, 1}, {2, 0}};
  EXPECT_TRUE(normalize_fingerprint(f));
  EXPECT_EQ(f, (RelationFingerprint{{0, 0}, {1, 0}, {0, kP - 2}}));
  // With no nonzero entry there is nothing to divide by, so the result is false and the entries
  // stay as they were.
  RelationFingerprint zeros{{0, 0}, {0, 0}};
  EXPECT_FALSE(normalize_fingerprint(zeros));
  EXPECT_EQ(zeros, (RelationFingerprint{{0, 0}, {0, 0}}));

  RelationTermVector a;
  a[{1, {0, 1}, {4, 5}}] = fingerprint_exact(1, 2, -3, 4);
  a[{2, {2}, {6}}] = fingerprint_exact(7);
  RelationTermVector b = a;
  for (auto& [key, coefficient] : b) coefficient = ExactComplexRational::checked_mul(coefficient, fingerprint_exact(3));
  // Seed 99 and five probes for both; proportional vectors can be compared only under the same
  // seed.
  RelationFingerprint fa = relation_fingerprint(a, 99, 5);
  RelationFingerprint fb = relation_fingerprint(b, 99, 5);
  ASSERT_EQ(fa.size(), 5u);
  for (std::size_t k = 0; k < fa.size(); ++k) {
    // fb = (3, 0) × fa.
    EXPECT_EQ(fb[k].re, static_cast<std::uint64_t>((static_cast<unsigned __int128>(fa[k].re) * 3) % kP));
    EXPECT_EQ(fb[k].im, static_cast<std::uint64_t>((static_cast<unsigned __int128>(fa[k].im) * 3) % kP));
  }
  // Has to come before the normalisation, which rewrites fa in place.
  EXPECT_NE(fa, relation_fingerprint(a, 100, 5));
  ASSERT_TRUE(normalize_fingerprint(fa));
  ASSERT_TRUE(normalize_fingerprint(fb));
  EXPECT_EQ(fa, fb);
  // Normalising divides by the first nonzero entry, here entry 0, so it becomes exactly 1.
  EXPECT_EQ(fa[0], (ProjectedComplex{1, 0}));
}

TEST(RelationFingerprints, DigestsOverTheirByteLayouts) {
  // The classes are deliberately unsorted: parent order is part of the key and is hashed as given.
  const RelationTermKey key{7, {3, 1}, {8, 9}};
  // The term hash: tag, seed, probe, executor, class count, classes, momenta.
  std::string bytes = "velmorra-recurrence-relation-probe-v1";
  fingerprint_le(bytes, 0x0123456789ABCDEFull, 8);
  fingerprint_le(bytes, 2, 4);
  fingerprint_le(bytes, 7, 4);
  // The count takes 8 bytes while the IDs around it take 4. It serves both lists, as the momenta
  // are as many as the classes.
  fingerprint_le(bytes, 2, 8);
  for (const std::uint32_t value : {3u, 1u, 8u, 9u}) fingerprint_le(bytes, value, 4);
  const Sha256Digest digest = sha256(bytes);
  std::uint64_t re = 0;
  std::uint64_t im = 0;
  // Bytes 0 to 7, low byte first, form the real part and bytes 8 to 15 the imaginary part. Both
  // are then reduced modulo p, and the other 16 bytes are not used.
  for (int i = 7; i >= 0; --i) re = (re << 8) | digest[i];
  for (int i = 15; i >= 8; --i) im = (im << 8) | digest[i];
  EXPECT_EQ(term_hash(0x0123456789ABCDEFull, 2, key), (ProjectedComplex{re % kP, im % kP}));

  // The exact factor text of 1/2 - 3/4 i.
  std::string text;
  append_exact_factor_text(text, fingerprint_exact(1, 2, -3, 4));
  std::string expected;
  for (const std::string part : {"1", "2", "-3", "4"}) {
    // The length prefix counts the sign, so "-3" has length 2. It also keeps 1 followed by 2 apart
    // from 12.
    fingerprint_le(expected, part.size(), 8);
    expected += part;
  }
  EXPECT_EQ(text, expected);

  // The term-vector digest: tag, entry count, then each key and its coefficient's text.
  RelationTermVector terms;
  terms[key] = fingerprint_exact(1, 2, -3, 4);
  terms[{2, {0}, {5}}] = fingerprint_exact(-1);
  std::string vector_bytes = "velmorra-recurrence-relation-row-vector-v1";
  fingerprint_le(vector_bytes, 2, 8);
  // Iterates in key order, not insertion order, so executor 2 is written before 7 and equal maps
  // give equal digests.
  for (const auto& [k, c] : terms) {
    fingerprint_le(vector_bytes, k.executor, 4);
    fingerprint_le(vector_bytes, k.parent_classes.size(), 8);
    for (const std::uint32_t v : k.parent_classes) fingerprint_le(vector_bytes, v, 4);
    for (const std::uint32_t v : k.parent_momenta) fingerprint_le(vector_bytes, v, 4);
    append_exact_factor_text(vector_bytes, c);
  }
  const std::string vector_digest = term_vector_digest(terms);
  EXPECT_EQ(vector_digest, fingerprint_hex(vector_bytes));
  EXPECT_EQ(terms.begin()->first.executor, 2u);  // executor 2 sorts first

  // The proof digest: the algorithm's 46 bytes, both IDs, the factor's text and both digest texts.
  std::string proof = "recurrence-exact-rational-row-vector-replay-v1";
  ASSERT_EQ(proof.size(), 46u);
  fingerprint_le(proof, 9, 4);
  fingerprint_le(proof, 4, 4);
  append_exact_factor_text(proof, fingerprint_exact(2));
  // Unlike vector_digest, so that swapping the two digests would change the hash.
  const std::string other(64, 'a');
  proof += vector_digest + other;
  EXPECT_EQ(relation_proof_digest(9, 4, fingerprint_exact(2), vector_digest, other), fingerprint_hex(proof));

  // The rejection root over its canonical JSON, the seed with all twenty digits.
  EXPECT_EQ(rejection_root(96, 4, UINT64_MAX),
            fingerprint_hex(R"({"abi":"velmorra-recurrence-rejected-decision-chain-v1","precision_digits":96,)"
                            R"("probe_count":4,"seed":18446744073709551615})"));
  // The seed is part of the root, so runs with different seeds start different chains.
  EXPECT_NE(rejection_root(96, 4, 0), rejection_root(96, 4, UINT64_MAX));

  // Folding: the chain's 64 characters and the message, nothing between.
  const std::string root = rejection_root(0, 0, 0);
  EXPECT_EQ(fold_rejection(root, "first"), fingerprint_hex(root + "first"));
  // Each step hashes the previous result, so the same messages in another order give another
  // chain.
  EXPECT_NE(fold_rejection(fold_rejection(root, "first"), "second"), fold_rejection(fold_rejection(root, "second"), "first"));
}

}  // namespace
}  // namespace trindle
