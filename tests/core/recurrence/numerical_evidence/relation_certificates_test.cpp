// Certificates of accepted relations: the factor of the kind, the observation digests of both
// captures, and the chain probe contract -> relation proof -> certificate row and mapping row, each
// digest re-derived here from the rows themselves.
#include "recurrence/numerical_evidence/relation_certificates.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace relation_certificates_test {
namespace {

using evidence_fixture::hand_capture;
using evidence_fixture::HandCapture;
using evidence_fixture::member;
using evidence_fixture::values_text;
using test::invalid_argument;
using test::outcome_of;

// A fixed digest that stands for the runtime parameter schema and must come back unchanged in the
// certificate row.
const std::string kSchema = evidence_fixture::digest_of("schema");

// The inputs of one certificate. In both captures current 1 is the exact negative of current 0,
// which fits the kind "opposite". Probe counts of 2 and 3 and different capture digests make an
// exchange of candidate and verification visible in the row.
struct Setting {
  NumericalSourceSemantics semantics = evidence_fixture::hand_semantics({{true, "A"}, {false, "A"}});
  HandCapture candidate = hand_capture({values_text({{"1", "0"}, {"2", "0"}}), values_text({{"-1", "0"}, {"-2", "0"}})},
                                       {1, 1}, 2, evidence_fixture::digest_of("candidate"));
  HandCapture verification = hand_capture({values_text({{"3", "0"}, {"4", "0"}}), values_text({{"-3", "0"}, {"-4", "0"}})},
                                          {1, 1}, 3, evidence_fixture::digest_of("verification"));
  // The residual texts are given, not computed from the captures, and go into the row as they
  // stand. The candidate's are all zero and the verification's all differ, so a misplaced field
  // would show.
  RelationResidualSummary candidate_summary{"0", "0", "0", UnboundedRational(0)};
  RelationResidualSummary verification_summary{"1/8", "1/16", "1", UnboundedRational(1)};
  // Kept across calls to certify, so a test that certifies twice sees the sum of both.
  EvidenceAuthenticationCounters counters;

  // The other verification capture is borrowed for the call only and replaces nothing but the
  // capture: summaries, seed and tolerances stay the same.
  NumericalRelationCertificate certify(std::string_view kind, bool with_representative,
                                       const ValidatedNumericalCapture* other_verification = nullptr) {
    // Representative 0 is passed even when the flag says there is none; the flag decides, and the
    // rows must then hold null. The tolerances come relative first, then absolute.
    return certify_numerical_relation(semantics, 1, 1, with_representative, 0, 0, kind, candidate.capture,
                                      other_verification ? *other_verification : verification.capture,
                                      candidate_summary, verification_summary, 50, 7, "0x1.0000000000000p-20",
                                      "0x1.0000000000000p-40", kSchema, kNumericalCertificateAlgorithm, counters);
  }
};

// Keeps the members' order and silently ignores a name that isn't there. A misspelt name would
// therefore drop nothing, which the size checks on the rows and the contract bring to light.
JsonObject without(const JsonValue& object, std::vector<std::string_view> dropped) {
  JsonObject out;
  for (const JsonMember& m : object.as_object()) {
    if (std::find(dropped.begin(), dropped.end(), m.first) == dropped.end()) out.push_back(m);
  }
  return out;
}

// Keys are sorted before hashing, so members may be appended in any order. The argument is taken
// by value, which leaves the caller's object usable after the call.
std::string digest(JsonObject members) {
  return builder_bridge::canonical_json_sha256_hex(key_ordered_object(std::move(members)), "test");
}

// The capture is emptied so that any attempt to read it fails with a message of its own. Getting
// the kind's message instead shows which check runs first.
TEST(RelationCertificates, UnsupportedKindsAreRefusedBeforeAnyCaptureIsRead) {
  Setting setting;
  setting.candidate = hand_capture({}, {}, 2, evidence_fixture::digest_of("empty"));
  // Kinds must match exactly: a capital letter, a longer word and an empty text are all refused.
  for (const char* kind : {"Zero", "equals", ""}) {
    EXPECT_EQ(outcome_of([&] { setting.certify(kind, true); }),
              invalid_argument("raw numerical relation kind is unsupported"));
  }
  // The same empty capture with a supported kind gets past that check and then fails on the
  // missing row.
  EXPECT_EQ(outcome_of([&] { setting.certify("equal", true); }),
            invalid_argument("raw relation current observations row is absent"));
  // None of the four refused calls may have counted a use of a rational text.
  EXPECT_EQ(setting.counters.rational_string_use_count, 0u);
}

// Everything is derived again from the finished row, in the order in which the digests depend on
// each other: contract, then proof, then mapping row.
TEST(RelationCertificates, TheRowsChainTheProbeContractAndTheProof) {
  Setting setting;
  const NumericalRelationCertificate certificate = setting.certify("opposite", true);
  EXPECT_EQ(setting.counters.rational_string_use_count, 12u);
  const JsonValue& row = certificate.certificate_row;
  // The exact sizes catch an added field even before the full comparison below, and stop the test
  // early if the row has another shape.
  ASSERT_EQ(row.as_object().size(), 28u);
  ASSERT_EQ(certificate.mapping_row.as_object().size(), 9u);

  // The proof is the row without its digest and with the two probe domains; the probe contract is
  // the proof without its nine proof fields.
  JsonObject proof = without(row, {"proof_sha256"});
  // The domains are hashed into the proof but do not appear in the row, so whoever recomputes the
  // proof from a row has to add both.
  proof.emplace_back("candidate_domain", JsonValue(std::string("candidate-current-probes-v1")));
  proof.emplace_back("verification_domain", JsonValue(std::string("independent-verification-current-probes-v1")));
  // The digest can't cover itself, so it is taken out of the row before hashing. The contract's
  // digest stays in, which ties the proof to the contract.
  const std::string proof_sha256 = digest(proof);
  EXPECT_EQ(member(row, "proof_sha256").as_string(), proof_sha256);
  const JsonObject contract = without(
      key_ordered_object(proof),
      {"proof_kind", "factor_integer", "candidate_maximum_absolute_residual", "candidate_maximum_relative_residual",
       "candidate_maximum_tolerance_ratio", "verification_maximum_absolute_residual",
       "verification_maximum_relative_residual", "verification_maximum_tolerance_ratio", "probe_contract_sha256"});
  // The count follows from the row: 28 fields less the proof digest plus two domains makes 29, and
  // 29 less the nine proof fields makes 20.
  EXPECT_EQ(contract.size(), 20u);
  EXPECT_EQ(member(row, "probe_contract_sha256").as_string(), digest(contract));

  // Computed apart for each capture from current 1, representative 0 and the kind. Both digests
  // belong to the contract and are repeated in the mapping row.
  const std::string candidate_observations =
      relation_observations_digest(1, 0, "opposite", setting.candidate.capture);
  const std::string verification_observations =
      relation_observations_digest(1, 0, "opposite", setting.verification.capture);
  // Comparing whole documents also pins the constants: seed 7, precision 50, and each tolerance
  // under its own name. Doubled braces in the format text stand for single ones.
  EXPECT_EQ(row, parse_json_document(fmt::format(
                     R"({{"absolute_tolerance_binary64":"0x1.0000000000000p-40","algorithm":"{}",)"
                     R"("candidate_capture_sha256":"{}","candidate_maximum_absolute_residual":"0",)"
                     R"("candidate_maximum_relative_residual":"0","candidate_maximum_tolerance_ratio":"0",)"
                     R"("candidate_observations_sha256":"{}","candidate_probe_count":2,"current_dimension":1,)"
                     R"("current_id":1,"execution_representative_id":0,"factor_integer":[-1,0],"precision_digits":50,)"
                     R"("probe_contract_sha256":"{}","proof_kind":"authenticated-numerical","proof_sha256":"{}",)"
                     R"("relation_kind":"opposite","relative_tolerance_binary64":"0x1.0000000000000p-20",)"
                     R"("representative_id":0,"runtime_parameter_schema_sha256":"{}","seed":7,)"
                     R"("source_semantics_sha256":"{}","verification_capture_sha256":"{}",)"
                     R"("verification_maximum_absolute_residual":"1/8","verification_maximum_relative_residual":"1/16",)"
                     R"("verification_maximum_tolerance_ratio":"1","verification_observations_sha256":"{}",)"
                     R"("verification_probe_count":3}})",
                     kNumericalCertificateAlgorithm, evidence_fixture::digest_of("candidate"), candidate_observations,
                     digest(contract), proof_sha256, kSchema,
                     builder_bridge::canonical_json_sha256_hex(setting.semantics.document, "semantics"),
                     evidence_fixture::digest_of("verification"), verification_observations)));
  // The mapping row carries the proof's digest under another name, certificate_proof_sha256, and
  // so points to the one certificate row it belongs to.
  EXPECT_EQ(certificate.mapping_row,
            parse_json_document(fmt::format(
                R"({{"candidate_observations_sha256":"{}","certificate_proof_sha256":"{}","current_dimension":1,)"
                R"("current_id":1,"execution_representative_id":0,"factor_integer":[-1,0],)"
                R"("relation_kind":"opposite","representative_id":0,"verification_observations_sha256":"{}"}})",
                candidate_observations, proof_sha256, verification_observations)));

  const NumericalRelationRecord& relation = certificate.relation;
  // The factor is held as an exact complex number, minus one with no imaginary part, where the
  // rows write it as the integer pair [-1,0].
  EXPECT_EQ(relation.factor, ExactComplexRational::checked_neg(ExactComplexRational::one()));
  EXPECT_EQ(relation.factor.real, ExactRational(-1, 1));
  EXPECT_EQ(relation.proof_sha256, proof_sha256);
  EXPECT_EQ(relation.candidate_observations_sha256, candidate_observations);
  EXPECT_EQ(relation.verification_observations_sha256, verification_observations);
  EXPECT_EQ(relation.relation_kind, "opposite");
  EXPECT_TRUE(relation.has_representative);
  EXPECT_EQ(relation.current_id, 1u);
}

// The missing representative has to show in all places alike: null in both rows, a false flag in
// the record, and no ID in the observation digests.
TEST(RelationCertificates, AZeroRelationHasNoRepresentativeAnywhere) {
  Setting setting;
  const NumericalRelationCertificate certificate = setting.certify("zero", false);
  for (const JsonValue* row : {&certificate.certificate_row, &certificate.mapping_row}) {
    EXPECT_TRUE(member(*row, "representative_id").is_null());
    EXPECT_EQ(member(*row, "factor_integer"), parse_json_document("[0,0]"));
  }
  // The digest is taken with no representative at all, not with ID 0, which would name a real
  // current.
  EXPECT_EQ(certificate.relation.candidate_observations_sha256,
            relation_observations_digest(1, std::nullopt, "zero", setting.candidate.capture));
  EXPECT_TRUE(certificate.relation.factor.is_zero());
  EXPECT_FALSE(certificate.relation.has_representative);
  // This is a second certification on the same setting, this time for the factor one.
  EXPECT_EQ(member(setting.certify("equal", true).mapping_row, "factor_integer"), parse_json_document("[1,0]"));
  // One call counted 12 in the test before; the two calls here, one of them without a
  // representative, add up to 24.
  EXPECT_EQ(setting.counters.rational_string_use_count, 24u);
}

// Shows that a change in one observed value travels along the chain even though nothing else in
// the certificate's inputs differs.
TEST(RelationCertificates, OtherVerificationObservationsChangeEveryDigestButTheCandidates) {
  Setting setting;
  // Only the last real part of current 1 changes, from -4 to -4.5. The capture's own digest is
  // deliberately given as before, so the differences below can come only from the observations.
  const HandCapture other = hand_capture({values_text({{"3", "0"}, {"4", "0"}}), values_text({{"-3", "0"}, {"-4.5", "0"}})},
                                         {1, 1}, 3, evidence_fixture::digest_of("verification"));
  const NumericalRelationCertificate a = setting.certify("opposite", true);
  const NumericalRelationCertificate b = setting.certify("opposite", true, &other.capture);
  EXPECT_EQ(a.relation.candidate_observations_sha256, b.relation.candidate_observations_sha256);
  EXPECT_NE(a.relation.verification_observations_sha256, b.relation.verification_observations_sha256);
  // The contract contains the verification observations' digest and the proof contains the
  // contract's, so both must change. The candidate's digest covers its own capture alone and
  // stays.
  EXPECT_NE(member(a.certificate_row, "probe_contract_sha256"), member(b.certificate_row, "probe_contract_sha256"));
  EXPECT_NE(a.relation.proof_sha256, b.relation.proof_sha256);
}

// The digest can be computed once from the semantics document and passed in by a caller that
// certifies many relations.
TEST(RelationCertificates, TheSemanticsDigestMayBeGivenTaken) {
  Setting setting;
  const NumericalRelationCertificate a = setting.certify("equal", true);
  // The digest must be the canonical one of the semantics document, as it is written into the row
  // unchanged. The remaining arguments repeat those of certify, so both rows must come out equal.
  const NumericalRelationCertificate b = certify_numerical_relation_with_semantics_digest(
      builder_bridge::canonical_json_sha256_hex(setting.semantics.document, "semantics"), 1, 1, true, 0, 0, "equal",
      setting.candidate.capture, setting.verification.capture, setting.candidate_summary, setting.verification_summary,
      50, 7, "0x1.0000000000000p-20", "0x1.0000000000000p-40", kSchema, kNumericalCertificateAlgorithm,
      setting.counters);
  EXPECT_EQ(a.certificate_row, b.certificate_row);
  EXPECT_EQ(a.mapping_row, b.mapping_row);
}

}  // namespace
}  // namespace relation_certificates_test
}  // namespace trindle
