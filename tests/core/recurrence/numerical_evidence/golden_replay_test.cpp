// The decision chain replayed over the golden documents of fixtures/make_numerical_evidence.py, whose
// producer replays the chain in its own exact arithmetic: every count, both chain digests, the
// candidate-index record, the certificates and the mappings are reproduced. Each replay mutant (one
// observation digit changed, the captures resealed, the claims kept) replays to the producer's claims
// for the mutant, not the document's.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/candidate_index_record.hpp"
#include "recurrence/numerical_evidence/decision_replay.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace golden_replay_test {
namespace {

using evidence_fixture::kCaptureRoles;
using evidence_fixture::member;
using test::ok;
using test::Outcome;
using test::outcome_of;

// A replay's result together with the counters filled while it ran, returned as one value because
// the balance check on the counters only makes sense after the replay that filled them.
struct GoldenReplay {
  NumericalDecisionReplay replay;
  EvidenceAuthenticationCounters counters;
};

// Runs one document through the chain: both captures are validated first, each under its own role,
// and the replay then takes them with the semantics, the seed and the settings read from the
// metadata. It serves the golden documents and the edited ones alike, so differences in their
// results come from the document.
GoldenReplay replay_golden(const evidence_fixture::GoldenEvidence& golden) {
  const JsonValue& metadata = golden.metadata;
  const ValidatedNumericalCapture candidate =
      evidence_fixture::validate_golden_capture(golden, kCaptureRoles[0], member(metadata, "candidate_capture"));
  const ValidatedNumericalCapture verification =
      evidence_fixture::validate_golden_capture(golden, kCaptureRoles[1], member(metadata, "verification_capture"));
  // Each tolerance is handed over twice, as its text and as the exact rational parsed from that
  // text. The parser throws on a non-canonical spelling, so such a document fails before any
  // replay starts.
  const std::string& relative = member(metadata, "relative_tolerance_binary64").as_string();
  const std::string& absolute = member(metadata, "absolute_tolerance_binary64").as_string();
  GoldenReplay out;
  out.replay = replay_numerical_decision_chain(
      golden.semantics, candidate, verification,
      static_cast<std::uint32_t>(member(metadata, "precision_digits").as_unsigned()), golden.seed,
      parse_canonical_nonnegative_binary64("relative", relative).exact,
      parse_canonical_nonnegative_binary64("absolute", absolute).exact, relative, absolute,
      member(metadata, "runtime_parameter_schema_sha256").as_string(),
      member(metadata, "certificate_algorithm").as_string(), out.counters);
  return out;
}

// The claims of `claims` (a document, or a mutant's claims) that the replay does not reproduce.
std::vector<std::string> differing_claims(const JsonValue& claims, const NumericalDecisionReplay& replay) {
  // Names are collected in a fixed order rather than stopping at the first mismatch, so a failing
  // test shows every claim that went wrong. An empty list means full reproduction.
  std::vector<std::string> out;
  // This check reports by throwing, so outcome_of turns the result into a comparable value. Any
  // failure counts here, and its kind and message are dropped.
  if (outcome_of([&] { check_candidate_index_record(member(claims, "candidate_index"), replay); }) != ok()) {
    out.push_back("candidate_index");
  }
  const auto count = [&](const char* name, std::uint64_t derived) {
    if (member(claims, name).as_unsigned() != derived) out.push_back(name);
  };
  count("numerical_candidate_count", replay.numerical_candidate_count);
  count("verification_rejected_count", replay.verification_rejected_count);
  count("rejected_hypothesis_count", replay.rejected_hypothesis_count);
  count("tested_hypothesis_count", replay.tested_hypothesis_count);
  // The two digests carry different names on the two sides: the decision claim is the replay's
  // census digest, and the rejection claim is its rejection tail digest.
  if (member(claims, "decision_sha256").as_string() != replay.census_sha256) out.push_back("decision_sha256");
  if (member(claims, "rejection_decision_sha256").as_string() != replay.rejection_tail_sha256) {
    out.push_back("rejection_decision_sha256");
  }
  // Both arrays are rebuilt from the same certificate list and compared whole, so a missing or
  // extra row counts as a difference just as a changed one does.
  JsonArray certificates;
  JsonArray mappings;
  for (const NumericalRelationCertificate& certificate : replay.certificates) {
    certificates.push_back(certificate.certificate_row);
    mappings.push_back(certificate.mapping_row);
  }
  if (member(claims, "certificates") != JsonValue(std::move(certificates))) out.push_back("certificates");
  if (member(claims, "mappings") != JsonValue(std::move(mappings))) out.push_back("mappings");
  return out;
}

TEST(GoldenReplay, TheGoldenDocumentsReplayToTheProducersClaims) {
  for (const char* name : {"evidence.json", "relations_evidence.json"}) {
    SCOPED_TRACE(name);
    const evidence_fixture::GoldenEvidence golden = evidence_fixture::golden_evidence(name);
    const GoldenReplay replayed = replay_golden(golden);
    // Comparing with an empty vector, instead of testing empty(), makes a failure print the names
    // of the claims that differ.
    EXPECT_EQ(differing_claims(golden.metadata, replayed.replay), std::vector<std::string>{});
    EXPECT_EQ(outcome_of([&] { check_rational_string_balance(replayed.counters); }), ok());
    // Each relation record is its mapping row's relation.
    for (const NumericalRelationCertificate& certificate : replayed.replay.certificates) {
      const NumericalRelationRecord& relation = certificate.relation;
      const JsonValue& mapping = certificate.mapping_row;
      EXPECT_EQ(member(mapping, "current_id").as_unsigned(), relation.current_id);
      EXPECT_EQ(member(mapping, "relation_kind").as_string(), relation.relation_kind);
      // A null representative_id must go with has_representative being false, and the other way
      // round. The execution representative is read as a number in either case.
      EXPECT_EQ(member(mapping, "representative_id").is_null(), !relation.has_representative);
      EXPECT_EQ(member(mapping, "execution_representative_id").as_unsigned(), relation.execution_representative_id);
      EXPECT_EQ(member(mapping, "certificate_proof_sha256").as_string(), relation.proof_sha256);
      EXPECT_EQ(member(mapping, "current_dimension").as_unsigned(), relation.current_dimension);
      // Only the first element is compared, against the numerator of the factor's real part. The
      // JSON number may be held as signed or unsigned, so the accessor is chosen by is_signed(); a
      // factor such as -1 can only be read through the signed one.
      const JsonValue& factor = member(mapping, "factor_integer").as_array()[0];
      EXPECT_EQ(static_cast<std::int64_t>(relation.factor.real.numerator),
                factor.is_signed() ? factor.as_signed() : static_cast<std::int64_t>(factor.as_unsigned()));
    }
  }
}

// Guards the fixture itself: if the document lost a relation kind or its rejections, the claims
// test above could still pass while covering less.
TEST(GoldenReplay, TheRelationsDocumentHoldsEveryKindAndRejectionsBeforeAcceptance) {
  const GoldenReplay replayed = replay_golden(evidence_fixture::golden_evidence("relations_evidence.json"));
  std::set<std::string> kinds;
  for (const NumericalRelationCertificate& certificate : replayed.replay.certificates) {
    kinds.insert(certificate.relation.relation_kind);
  }
  // Set equality works in both directions: repeated kinds collapse, a missing kind fails, and so
  // does a kind outside these three.
  EXPECT_EQ(kinds, (std::set<std::string>{"equal", "opposite", "zero"}));
  EXPECT_GT(replayed.replay.verification_rejected_count, 0u);
  // Even if every zero hypothesis had been rejected, a larger rejection count means that some
  // hypothesis of another kind was rejected too.
  EXPECT_GT(replayed.replay.rejected_hypothesis_count, replayed.replay.zero_hypothesis_count);
}

TEST(GoldenReplay, AChangedObservationDigitReplaysToTheMutantsOwnClaims) {
  const JsonValue table = parse_json_document(evidence_fixture::fixture_text("replay_mutations.json"));
  // An empty or shortened table would let the loop below pass without testing much, so the test
  // stops here if fewer than four rows are present.
  ASSERT_GE(table.as_array().size(), 4u);
  for (const JsonValue& row : table.as_array()) {
    SCOPED_TRACE(member(row, "name").as_string());
    const std::string base = evidence_fixture::fixture_text(member(row, "document").as_string());
    // The edits are applied to the document's text before it is parsed, so the mutant goes through
    // the same reading and validation as an unedited document.
    const evidence_fixture::GoldenEvidence mutant =
        evidence_fixture::read_golden_evidence(evidence_fixture::with_edits(base, member(row, "edits")));
    const GoldenReplay replayed = replay_golden(mutant);
    EXPECT_EQ(differing_claims(member(row, "claims"), replayed.replay), std::vector<std::string>{});
    // The same replay is now held against the claims still stored in the mutant. The decision
    // digest has to be among the stale ones; which others differ depends on the row, so they are
    // not pinned.
    const std::vector<std::string> stale = differing_claims(mutant.metadata, replayed.replay);
    EXPECT_NE(std::find(stale.begin(), stale.end(), "decision_sha256"), stale.end());
    // A changed digit need not upset the candidate index, so a row may expect "ok" here even
    // though the decision digest is stale. Otherwise it gives the exact kind and message, which
    // differing_claims would have dropped.
    const Outcome expected = member(row, "index_kind").as_string() == "ok"
                                 ? ok()
                                 : Outcome{member(row, "index_kind").as_string(), member(row, "index_message").as_string()};
    EXPECT_EQ(outcome_of([&] { check_candidate_index_record(member(mutant.metadata, "candidate_index"), replayed.replay); }),
              expected);
  }
}

}  // namespace
}  // namespace golden_replay_test
}  // namespace trindle
