// The decision chain replayed over hand-made captures: who takes a decision, which hypotheses are
// tested and counted, the chain roots and census, and the screened-hypothesis budget. The golden
// documents (golden_replay_test.cpp) pin the rows and certificates against the reference producer.
#include "recurrence/numerical_evidence/decision_replay.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace decision_replay_test {
namespace {

using evidence_fixture::hand_capture;
using evidence_fixture::HandCapture;
using evidence_fixture::HandCurrent;
using evidence_fixture::member;
using evidence_fixture::values_text;
using test::integrity;
using test::invalid_argument;
using test::outcome_of;

// The replay reads the same currents from both captures, so one semantics object serves the pair
// and position i of either value list belongs to current i.
struct HandEvidence {
  NumericalSourceSemantics semantics;
  HandCapture candidate;
  HandCapture verification;
};

// Currents are listed by id, and a current can only be related to ones listed before it. The
// schedule defaults to a JSON null, which the default strategy accepts but "all-flow-union"
// refuses.
HandEvidence evidence_of(const std::vector<HandCurrent>& currents, const std::vector<std::string>& candidate,
                         const std::vector<std::string>& verification, std::string strategy = "contracted-color-union",
                         JsonValue schedule = JsonValue()) {
  // Both captures take their widths from the currents themselves, so a test that wants mismatched
  // widths changes a current's dimension, not the capture. The two digest names given below are
  // repeated in root(), and the expected roots hold only while they agree.
  std::vector<std::uint16_t> dimensions;
  for (const HandCurrent& current : currents) dimensions.push_back(current.dimension);
  return {evidence_fixture::hand_semantics(currents, std::move(strategy), std::move(schedule)),
          hand_capture(candidate, dimensions, 2, evidence_fixture::digest_of("candidate")),
          hand_capture(verification, dimensions, 2, evidence_fixture::digest_of("verification"))};
}

// τr = 2^-20 and τa = 2^-40 unless given.
NumericalDecisionReplay replay(const HandEvidence& evidence, EvidenceAuthenticationCounters& counters,
                               const UnboundedRational& relative = UnboundedRational(1) / UnboundedRational(1 << 20),
                               const UnboundedRational& absolute = UnboundedRational(0)) {
  // The two binary64 texts are fixed, so a test that passes other tolerances changes only the
  // rationals, and its decisions follow those. With the default arguments the absolute tolerance
  // is zero, so acceptance rests on the relative one alone.
  return replay_numerical_decision_chain(evidence.semantics, evidence.candidate.capture, evidence.verification.capture,
                                         50, 7, relative, absolute, "0x1.0000000000000p-20", "0x0.0p+0",
                                         evidence_fixture::digest_of("schema"), kNumericalCertificateAlgorithm,
                                         counters);
}

// Lowercase hex form of the digest, the form in which tails and the census are reported, so
// expected values can be compared as strings.
std::string sha256_text(std::string_view text) { return builder_bridge::digest_hex_string(sha256(text)); }

// Rebuilds a chain root without the code under test. The two chains share every input except the
// abi text, which alone keeps their roots apart. The JSON is hashed byte for byte, so key order
// and the absence of spaces matter; doubled braces are fmt's escape for single ones.
std::string root(const HandEvidence& evidence, std::string_view abi) {
  return sha256_text(fmt::format(
      R"({{"abi":"{}","candidate_capture_sha256":"{}","source_semantics_sha256":"{}","verification_capture_sha256":"{}"}})",
      abi, evidence_fixture::digest_of("candidate"),
      builder_bridge::canonical_json_sha256_hex(evidence.semantics.document, "semantics"),
      evidence_fixture::digest_of("verification")));
}

// Per current, (kind, representative or -1, execution representative).
std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>> relations(const NumericalDecisionReplay& replay) {
  std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>> out;
  // Certificates are walked in the order the replay emitted them, so an expected list checks order
  // as well as content. A current without a certificate leaves no entry.
  for (const NumericalRelationCertificate& certificate : replay.certificates) {
    const NumericalRelationRecord& r = certificate.relation;
    // Widening the id to a signed 64-bit value before choosing keeps -1 distinct from every 32-bit
    // id.
    out.emplace_back(r.relation_kind, r.has_representative ? std::int64_t{r.representative_id} : -1,
                     r.execution_representative_id);
  }
  return out;
}

// tested, theoretical, screened, zero, candidates, verification-rejected, rejected.
std::vector<std::uint64_t> counts(const NumericalDecisionReplay& replay) {
  // Expected vectors are compared by position, so a new count must go at the end or every vector
  // below has to change. In each of them tested equals certificates plus rejected, and candidates
  // equal certificates plus verification-rejected, which is a quick check when writing a new one.
  return {replay.tested_hypothesis_count,       replay.theoretical_pair_hypothesis_count,
          replay.screened_pair_hypothesis_count, replay.zero_hypothesis_count,
          replay.numerical_candidate_count,      replay.verification_rejected_count,
          replay.rejected_hypothesis_count};
}

// kS and kT are non-zero and not multiples of each other (5/1 is not 6/2), so neither "zero",
// "equal" nor "opposite" can link them by accident; kZero satisfies all three against itself.
const std::string kS = values_text({{"1", "0"}, {"2", "0"}});
const std::string kT = values_text({{"5", "0"}, {"6", "0"}});
const std::string kZero = values_text({{"0", "0"}, {"0", "0"}});

// With nothing to decide, no row is appended, so each tail must still be its root. This pins the
// root documents on their own, before any test relies on row hashing.
TEST(DecisionReplay, NoCurrentsLeaveBothRootsAndZeroCounts) {
  const HandEvidence evidence = evidence_of({}, {}, {});
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay result = replay(evidence, counters);
  EXPECT_TRUE(result.certificates.empty());
  EXPECT_EQ(counts(result), (std::vector<std::uint64_t>(7, 0)));
  EXPECT_EQ(result.contract_count, 0u);
  EXPECT_EQ(result.rejection_tail_sha256, root(evidence, "velmorra-recurrence-rejected-numerical-decision-chain-v1"));
  // The census hashes the decision chain's tail together with the counts. Here that tail is the
  // decision root, while the rejection tail does not appear in the document at all.
  EXPECT_EQ(result.census_sha256,
            sha256_text(fmt::format(
                R"({{"abi":"velmorra-recurrence-numerical-decision-chain-v1","certified_relation_count":0,)"
                R"("chain_tail_sha256":"{}","numerical_candidate_count":0,"rejected_hypothesis_count":0,)"
                R"("screened_pair_hypothesis_count":0,"tested_hypothesis_count":0,)"
                R"("theoretical_pair_hypothesis_count":0,"verification_rejected_count":0,"zero_hypothesis_count":0}})",
                root(evidence, "velmorra-recurrence-numerical-decision-chain-v1"))));
  // Only summaries written into rows or certificates count as uses, and this replay writes none.
  EXPECT_EQ(counters.rational_string_use_count, 0u);
}

TEST(DecisionReplay, ACurrentAloneInItsContractTestsOnlyZero) {
  // Both currents hold kS, so "equal" would succeed if they were compared; contracts "A" and "B"
  // keep them apart, which is why the pair counts stay at zero.
  const HandEvidence evidence = evidence_of({{true, "A"}, {false, "B"}}, {kS, kS}, {kS, kS});
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay result = replay(evidence, counters);
  // One hypothesis tested, the zero one of current 1, and one rejected. The source in "A" takes no
  // decision, yet its contract is still among the two counted below.
  EXPECT_EQ(counts(result), (std::vector<std::uint64_t>{1, 0, 0, 1, 0, 0, 1}));
  EXPECT_TRUE(result.certificates.empty());
  // The single rejected hypothesis moves the rejection tail off its root, even though no
  // certificate results.
  EXPECT_NE(result.rejection_tail_sha256, root(evidence, "velmorra-recurrence-rejected-numerical-decision-chain-v1"));
  EXPECT_EQ(result.contract_count, 2u);
  EXPECT_EQ(result.exhaustive_fallback_contract_count, 0u);
}

TEST(DecisionReplay, SourcesAreRecordedWithoutRowsAndCountedLater) {
  // The captures swap kS and kT, so current 2 follows current 0 in both although its values differ
  // between them. A relation must hold inside each capture; values are not compared across
  // captures.
  const HandEvidence evidence = evidence_of({{true, "A"}, {true, "A"}, {false, "A"}}, {kS, kT, kS}, {kT, kS, kT});
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay result = replay(evidence, counters);
  // Current 2: 2 x 2 theoretical pairs, ("equal", 0) screened and certified after "zero".
  EXPECT_EQ(counts(result), (std::vector<std::uint64_t>{2, 4, 1, 1, 1, 0, 1}));
  // The source is its own execution representative, so both ids are 0.
  EXPECT_EQ(relations(result), (std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>>{{"equal", 0, 0}}));
  // Three summaries; a rejected zero (3 + 3), a certified relation (12) and its row (6).
  EXPECT_EQ(counters.rational_string_materialization_count, 9u);
  // Behind the nine strings are three per summary: the candidate summary of "zero", then the
  // candidate and verification summaries of "equal". The rejected "zero" never reached
  // verification. The uses are more numerous because the same strings are written into several
  // documents: 6 + 12 + 6 = 24.
  EXPECT_EQ(counters.rational_string_use_count, 24u);
}

TEST(DecisionReplay, ACertifiedZeroEndsItsCurrentAfterOneRow) {
  // Currents 0 and 1 are zero in both captures, so current 1 also equals plus and minus current 0.
  // The zero hypothesis is tried first and its success settles the current.
  const HandEvidence evidence =
      evidence_of({{true, "A"}, {false, "A"}, {false, "A"}}, {kZero, kZero, kS}, {kZero, kZero, kS});
  // Theoretical pairs count two kinds for each earlier member: 2 for current 1 and 4 for current
  // 2, giving the 6 expected below.
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay result = replay(evidence, counters);
  // Current 1: "equal" and "opposite" of 0 screened (and counted) but untested; current 2: its zero
  // hypothesis rejected, no pair screened. Execution representatives: the contract's first.
  EXPECT_EQ(counts(result), (std::vector<std::uint64_t>{2, 6, 2, 2, 1, 0, 1}));
  EXPECT_EQ(relations(result), (std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>>{{"zero", -1, 0}}));
  // Here current 2 sits alone in contract "B". Its certified zero has no earlier member to execute
  // in its place, so it is its own execution representative, 2, while current 1 gets 0 from
  // contract "A".
  const HandEvidence zero_only = evidence_of({{true, "A"}, {false, "A"}, {false, "B"}}, {kZero, kZero, kZero},
                                             {kZero, kZero, kZero});
  const NumericalDecisionReplay zeros = replay(zero_only, counters);
  EXPECT_EQ(relations(zeros), (std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>>{
                                  {"zero", -1, 0}, {"zero", -1, 2}}));
  // Both zero hypotheses were certified, so nothing was appended to the rejection chain.
  EXPECT_EQ(zeros.rejection_tail_sha256,
            root(zero_only, "velmorra-recurrence-rejected-numerical-decision-chain-v1"));
}

TEST(DecisionReplay, SharedSelectorDomainsTakeNoDecisionUnderTheUnionStrategy) {
  // Domain 1 is listed for two helicities and domain 0 for one; that repetition is what makes
  // domain 1 shared.
  const JsonValue schedule = parse_json_document(
      R"({"policy":"seeded-helicity-per-selector-domain-and-physical-point-v1","resolved_helicities":[)"
      R"({"helicity_id":4,"helicity_index":0,"selector_domain_id":1},)"
      R"({"helicity_id":7,"helicity_index":1,"selector_domain_id":0},)"
      R"({"helicity_id":9,"helicity_index":2,"selector_domain_id":1}]})");
  // One contract: 0 a source and 1 in the shared domain 1, 2 in domain 0; 2 equals 1.
  const std::vector<HandCurrent> currents{{true, "A", 1, 1}, {false, "A", 1, 1}, {false, "A", 1, 0}};
  // The counters run on through every replay of this test; only the per-replay results are
  // checked, so the accumulation does no harm.
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay skipped =
      replay(evidence_of(currents, {kS, kT, kT}, {kS, kT, kT}, "all-flow-union", schedule), counters);
  // 1 takes no decision and is not recorded, but the index still offers it to 2.
  EXPECT_EQ(counts(skipped), (std::vector<std::uint64_t>{2, 2, 1, 1, 1, 0, 1}));
  // Current 1 holds no certificate, so it executes as itself and both ids are 1.
  EXPECT_EQ(relations(skipped), (std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>>{{"equal", 1, 1}}));
  // Under the default strategy current 1 decides too. Its rejected zero hypothesis is the third
  // test, its pairs with current 0 add 2, and once recorded it raises current 2's pairs from 2 to
  // 4, so the theoretical count goes from 2 to 6.
  const NumericalDecisionReplay taken = replay(evidence_of(currents, {kS, kT, kT}, {kS, kT, kT}), counters);
  EXPECT_EQ(counts(taken), (std::vector<std::uint64_t>{3, 6, 1, 2, 1, 0, 2}));
  EXPECT_EQ(relations(taken), relations(skipped));
  // The same strategy with the default null schedule is refused: shared domains can only be found
  // from a schedule object.
  EXPECT_EQ(outcome_of([&] { replay(evidence_of(currents, {kS, kT, kT}, {kS, kT, kT}, "all-flow-union"), counters); }),
            invalid_argument("recurrence numerical selector schedule must be a JSON object"));
}

TEST(DecisionReplay, AToleranceRatioOfExactlyOneAccepts) {
  // τr = 0, τa = 1/2: a largest magnitude of 1/2 gives t = 1.
  const std::string half = values_text({{"0.5", "0"}, {"-0.25", "0.5"}});
  // Only the second imaginary part grows, so t becomes 0.5000001 / 0.5 = 1.0000002, just past the
  // limit.
  const std::string over = values_text({{"0.5", "0"}, {"-0.25", "0.5000001"}});
  // Real and imaginary parts are measured separately. The modulus of (-0.25, 0.5) is about 0.559
  // and would give a ratio near 1.118, so the "1" expected below would fail if moduli were used.
  const UnboundedRational tau_a = UnboundedRational(1) / UnboundedRational(2);
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay accepted =
      replay(evidence_of({{false, "A"}}, {half}, {half}), counters, UnboundedRational(0), tau_a);
  EXPECT_EQ(counts(accepted), (std::vector<std::uint64_t>{1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(member(accepted.certificates.at(0).certificate_row, "candidate_maximum_tolerance_ratio").as_string(), "1");
  const NumericalDecisionReplay rejected =
      replay(evidence_of({{false, "A"}}, {half}, {over}), counters, UnboundedRational(0), tau_a);
  // The hypothesis passed on the candidate capture, so it still counts as a numerical candidate,
  // and then counts as both verification-rejected and rejected.
  EXPECT_EQ(counts(rejected), (std::vector<std::uint64_t>{1, 0, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(rejected.certificates.empty());
}

TEST(DecisionReplay, TheScreenedHypothesisBudgetAdmitsExactlyOneMillion) {
  // τr = 1 screens every earlier member: current j of one contract adds 2j pairs and one zero
  // hypothesis, 1000 currents 10^6 in all; each zero hypothesis is certified.
  std::vector<HandCurrent> currents(1000, HandCurrent{false, "A"});
  // All values are zero, so each current ends at its zero hypothesis and the screened pairs are
  // counted without being tested, which keeps the large case cheap.
  std::vector<std::string> values(1000, kZero);
  EvidenceAuthenticationCounters counters;
  const NumericalDecisionReplay full = replay(evidence_of(currents, values, values), counters, UnboundedRational(1));
  // The pairs sum to 2 x (0 + 1 + ... + 999) = 999,000, and the 1,000 zero hypotheses bring the
  // total to the limit itself.
  EXPECT_EQ(full.screened_pair_hypothesis_count + full.zero_hypothesis_count, 1'000'000u);
  EXPECT_EQ(full.certificates.size(), 1000u);
  EXPECT_EQ(full.exhaustive_fallback_contract_count, 1u);
  // The extra current opens a new contract, has no earlier member and so adds only its zero
  // hypothesis: 1,000,001, the smallest possible excess. Joining "A" would have added 2,001.
  currents.push_back({false, "B"});
  values.push_back(kZero);
  EXPECT_EQ(outcome_of([&] { replay(evidence_of(currents, values, values), counters, UnboundedRational(2)); }),
            integrity("raw numerical candidate index exceeds the authenticated screened-hypothesis budget"));
}

TEST(DecisionReplay, ARelativeToleranceOfOneOrMoreMakesEveryContractAFallback) {
  // Three contracts of one current each. The fallback count depends on the tolerance and not on
  // the values or on whether a contract decides anything, so "A", which holds only a source, is
  // counted too.
  const HandEvidence evidence = evidence_of({{true, "A"}, {false, "B"}, {false, "C"}}, {kS, kS, kT}, {kS, kS, kT});
  EvidenceAuthenticationCounters counters;
  EXPECT_EQ(replay(evidence, counters, UnboundedRational(1)).exhaustive_fallback_contract_count, 3u);
  EXPECT_EQ(replay(evidence, counters, UnboundedRational(5)).exhaustive_fallback_contract_count, 3u);
  // 999/1000 is just below one, so no contract falls back; together with the first check this
  // places the threshold at one, inclusive.
  EXPECT_EQ(replay(evidence, counters, UnboundedRational(999) / UnboundedRational(1000)).exhaustive_fallback_contract_count,
            0u);
}

TEST(DecisionReplay, CandidateIndexErrorsEndTheReplay) {
  // The two members of contract "A" have dimensions 1 and 2. Members of one contract are compared
  // component by component, so they must share a width, and the index's refusal reaches the caller
  // unchanged.
  HandEvidence evidence = evidence_of({{true, "A"}, {false, "A", 2}}, {kS, kS}, {kS, kS});
  EvidenceAuthenticationCounters counters;
  EXPECT_EQ(outcome_of([&] { replay(evidence, counters); }),
            invalid_argument("raw numerical candidate index has inconsistent widths"));
}

}  // namespace
}  // namespace decision_replay_test
}  // namespace trindle
