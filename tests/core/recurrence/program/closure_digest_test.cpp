/*
 * Checks how closure proof rows are reduced to digests and how stored digests are compared with
 * the rows they stand for. Each candidate row is hashed together with its group's selector and its
 * certificates, and the resulting digests form a candidate domain with a count. A second digest,
 * the completeness digest, covers the proof tables themselves. The fixture supplies the tables of
 * a small plan; tests edit their own copy and recompute, so a stored value and a changed row can
 * be set against each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "recurrence/program/closure_proof_digests.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::outcome_of;
using test::tiny_plan_digest;

// SHA-256 of a tag, one zero byte and a zero u64 count.
Sha256Digest empty_list_digest(const std::string& tag) {
  std::string bytes = tag;
  // Nine zeros in one go: the separator byte and the eight bytes of the u64 count.
  bytes.append(9, '\0');
  return sha256(bytes);
}

// The tiny plan's proof tables.
struct DigestProofFixture {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts();
  // Returns a reference into the fixture's own table, so it is valid only while the fixture lives
  // and that vector is not reallocated.
  const ClosureProofContribution& candidate() const { return parts.closure_proof_contributions[0]; }
  // Recomputed from the tables at each call, so an edit to parts shows up in the next certificate.
  ClosureCandidateDomainCertificate certificate() const {
    return closure_candidate_domain_certificate(parts.closure_proof_contributions, parts.closure_proof_groups,
                                                parts.reflection_certificates, parts.three_line_certificates);
  }
  // The stored digest, count and completeness value come in as arguments, which lets a test pair
  // unchanged tables with wrong stored values.
  ClosureProofBundle verify(const SemanticDigest& digest, std::uint64_t count, const SemanticDigest& completeness) const {
    return verify_persisted_closure_proofs(parts.closure_proof_contributions, parts.closure_proof_groups,
                                           parts.reflection_certificates, parts.three_line_certificates, digest, count,
                                           completeness);
  }
};

TEST(ClosureProofDigests, EmptyListsHashTheirTagAndAZeroCount) {
  EXPECT_EQ(closure_selector_domain_digest({}).bytes(),
            empty_list_digest("velmorra-recurrence-closure-selector-domain-v2"));
  EXPECT_EQ(closure_component_factors_digest({}).bytes(),
            empty_list_digest("velmorra-recurrence-closure-component-factors-v2"));
  const ClosureCandidateDomainCertificate empty = closure_candidate_domain_digest({});
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.digest.bytes(), empty_list_digest("velmorra-recurrence-closure-candidate-domain-v1"));
  EXPECT_EQ(outcome_of([] { SemanticDigest::create(Sha256Digest{}); }),
            invalid_argument("semantic digest must not be all zero"));
  // One nonzero byte at the very end is enough to be accepted, so the zero check has to look at
  // the whole digest and not at a prefix.
  Sha256Digest last_byte{};
  last_byte[31] = 1;
  EXPECT_EQ(SemanticDigest::create(last_byte).bytes(), last_byte);
}

// The domain behaves as a multiset: {a, b} and {b, a} hash alike, while {a, a} has count 2 and a
// digest different from that of {a}. Removing duplicates would hide a repeated candidate.
TEST(ClosureProofDigests, CandidateDomainIgnoresOrderAndCountsDuplicates) {
  const Sha256Digest a = tiny_plan_digest(1);
  const Sha256Digest b = tiny_plan_digest(2);
  EXPECT_EQ(closure_candidate_domain_digest({a, b}).digest, closure_candidate_domain_digest({b, a}).digest);
  const ClosureCandidateDomainCertificate twice = closure_candidate_domain_digest({a, a});
  EXPECT_EQ(twice.count, 2u);
  EXPECT_NE(twice.digest, closure_candidate_domain_digest({a}).digest);
}

TEST(ClosureProofDigests, CandidateDigestCoversSelectorCertificatesAndParents) {
  const DigestProofFixture fixture;
  const ClosureProofContribution& c = fixture.candidate();
  const Sha256Digest selector = tiny_plan_digest(10);
  const SemanticDigest plain = closure_candidate_contribution_digest(selector, c, nullptr, nullptr);
  const Sha256Digest reflection = tiny_plan_digest(30);
  EXPECT_NE(closure_candidate_contribution_digest(selector, c, nullptr, &reflection), plain);
  // An all-zero certificate digest counts as no certificate: passing pointers to zeros gives the
  // same result as passing null pointers.
  const Sha256Digest zeros{};
  EXPECT_EQ(closure_candidate_contribution_digest(selector, c, &zeros, &zeros), plain);
  EXPECT_NE(closure_candidate_contribution_digest(tiny_plan_digest(11), c, nullptr, nullptr), plain);

  ClosureProofContribution mismatched = c;
  // The parent IDs and the two digest lists run in parallel, so a list that is one entry short is
  // refused before anything is hashed from it.
  mismatched.builder_parent_ids = {4, 7};
  mismatched.parent_color_digests.pop_back();
  EXPECT_EQ(outcome_of([&] { closure_candidate_contribution_digest(selector, mismatched, nullptr, nullptr); }),
            invalid_argument("closure candidate parent IDs and semantic/color digests have inconsistent lengths"));

  // Two equal candidates under one candidate-selector digest count twice.
  DigestProofFixture doubled;
  ClosureProofContribution copy = c;
  // Ids equal row positions in these tables, so the appended copy takes id 1, and the group's
  // count has to grow to 2 for its range to take in the new row.
  copy.id = 1;
  doubled.parts.closure_proof_contributions.push_back(copy);
  doubled.parts.closure_proof_groups[0].contribution_count = 2;
  const ClosureCandidateDomainCertificate certificate = doubled.certificate();
  EXPECT_EQ(certificate.count, 2u);
  // Both rows hash to the same digest although their ids differ, so the row id is not part of the
  // candidate digest.
  EXPECT_EQ(certificate.digest, closure_candidate_domain_digest({plain.bytes(), plain.bytes()}).digest);
}

TEST(ClosureProofDigests, CertificateRefusesAbsentCertificatesAndBadRanges) {
  DigestProofFixture fixture;
  fixture.parts.closure_proof_contributions[0].three_line_certificate = 2;
  EXPECT_EQ(outcome_of([&] { fixture.certificate(); }),
            invalid_argument("closure candidate references absent three-line certificate 2"));
  // Each bad reference is reset before the next one is set, so that the later message cannot be
  // masked by the earlier fault.
  fixture.parts.closure_proof_contributions[0].three_line_certificate.reset();
  fixture.parts.closure_proof_contributions[0].reflection_certificate = 1;
  EXPECT_EQ(outcome_of([&] { fixture.certificate(); }),
            invalid_argument("closure candidate references absent reflection certificate 1"));
  fixture.parts.closure_proof_contributions[0].reflection_certificate.reset();
  // The range 0..2 is half-open and needs two rows, but the table has one.
  fixture.parts.closure_proof_groups[0].contribution_count = 2;
  EXPECT_EQ(outcome_of([&] { fixture.certificate(); }),
            invalid_argument("closure candidate-domain contribution range 0..2 exceeds table length 1"));
}

TEST(ClosureProofDigests, PersistedProofsAreVerifiedAgainstTheirDigests) {
  const DigestProofFixture fixture;
  const ClosureCandidateDomainCertificate certificate = fixture.certificate();
  // The completeness digest comes from the plan as stored, while the domain certificate is
  // recomputed; verification has to accept both against the same rows.
  const SemanticDigest completeness = SemanticDigest::create(fixture.parts.closure_proof_completeness_digest);
  const ClosureProofBundle bundle = fixture.verify(certificate.digest, certificate.count, completeness);
  EXPECT_EQ(bundle.groups, fixture.parts.closure_proof_groups);
  EXPECT_EQ(bundle.candidate_domain_count, 1u);
  EXPECT_EQ(bundle.completeness_digest, completeness);

  Sha256Digest flipped = completeness.bytes();
  // A single changed bit must be enough to fail the comparison.
  flipped[12] ^= 1;
  EXPECT_EQ(outcome_of([&] { fixture.verify(certificate.digest, 1, SemanticDigest::create(flipped)); }),
            invalid_argument("closure proof semantic completeness digest mismatch"));
  // Count and completeness digest are both wrong here, and the domain message wins, so the
  // candidate domain is compared before the completeness digest.
  EXPECT_EQ(outcome_of([&] { fixture.verify(certificate.digest, 2, SemanticDigest::create(flipped)); }),
            invalid_argument("closure candidate-domain certificate does not match persisted proof rows"));

  // The completeness digest depends on every row, in table order.
  DigestProofFixture changed;
  // Just one field of one row differs from the tables verified above.
  changed.parts.closure_proof_contributions[0].quantum_flow = 1;
  EXPECT_NE(closure_proof_semantic_completeness_digest(changed.parts.closure_proof_contributions,
                                                       changed.parts.closure_proof_groups, {}, {}),
            completeness);
}

}  // namespace
}  // namespace trindle
