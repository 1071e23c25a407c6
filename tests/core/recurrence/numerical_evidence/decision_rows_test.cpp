// The decision rows and rejected-hypothesis rows, each folded into its chain's tail as the SHA-256
// of the previous tail's 32 bytes and the row's canonical JSON; the rows are written out here by
// hand, keys in byte order.
#include "recurrence/numerical_evidence/decision_rows.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "evidence_fixture.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace decision_rows_test {
namespace {

using test::invalid_argument;
using test::outcome_of;

// Recomputes one link of the chain independently, so the tests compare the code under test with a
// hash made from a visible row text.
std::string step(std::string_view tail, std::string_view row) {
  // The hex tail is decoded first, because hashing its 64 characters instead of the 32 bytes would
  // give another digest. The fixed length also marks where the row begins, so no separator is
  // needed.
  const Sha256Digest previous = builder_bridge::parse_nonzero_sha256_hex(tail, "test tail");
  Sha256 hash;
  hash.update(std::span<const std::uint8_t>(previous));
  hash.update(row);
  return builder_bridge::digest_hex_string(hash.finish());
}

// The ratio is passed twice, as the text that goes into the row and as an exact rational, and
// nothing here ties the two together. A caller must write both alike, as in "7/2" with 7 and 2.
RelationResidualSummary summary(std::string absolute, std::string relative, std::string ratio, std::int64_t numerator,
                                std::int64_t denominator = 1) {
  return {std::move(absolute), std::move(relative), std::move(ratio),
          UnboundedRational(numerator) / UnboundedRational(denominator)};
}

// An arbitrary non-zero digest serves as the first tail; the row functions fold onto whatever tail
// they receive and do not ask where it came from.
const std::string kRoot = evidence_fixture::digest_of("root");

TEST(DecisionRows, DecisionRowsRecordBothSummariesAndTheSelection) {
  // The three ratios lie around the acceptance limit of 1: far above it, exactly on it, and one
  // millionth above it. The last two would be hard to tell apart after rounding, so they check
  // that acceptance is decided exactly.
  const RelationResidualSummary rejected = summary("3", "1", "1024", 1024);
  const RelationResidualSummary exactly_one = summary("1/2", "1/2", "1", 1);
  const RelationResidualSummary slightly_over = summary("5", "1/3", "1000001/1000000", 1000001, 1000000);
  EvidenceAuthenticationCounters counters;

  // A candidate rejection: no verification summary, four null verification keys.
  const std::string first =
      append_decision_row(kRoot, 2, false, 0, "zero", rejected, nullptr, false, counters);
  // No argument states acceptance; the row's false comes from the ratio 1024 being above 1. The
  // null representative comes from the false flag before the id, not from the id 0, which is a
  // valid representative in the next row.
  EXPECT_EQ(first, step(kRoot, R"({"candidate_accepted":false,"candidate_maximum_absolute_residual":"3",)"
                               R"("candidate_maximum_relative_residual":"1","candidate_maximum_tolerance_ratio":"1024",)"
                               R"("current_id":2,"relation_kind":"zero","representative_id":null,"selected":false,)"
                               R"("verification_accepted":null,"verification_maximum_absolute_residual":null,)"
                               R"("verification_maximum_relative_residual":null,)"
                               R"("verification_maximum_tolerance_ratio":null})"));
  // One summary contributes its three strings; the null verification keys add nothing.
  EXPECT_EQ(counters.rational_string_use_count, 3u);

  // A verification rejection just above 1 after a candidate ratio of exactly 1.
  const std::string second =
      append_decision_row(first, 2, true, 0, "equal", exactly_one, &slightly_over, false, counters);
  // The row builds on the first tail, so an error in the first link would show here too.
  // Representative 0 is now written as a number because its flag is true.
  EXPECT_EQ(second, step(first, R"({"candidate_accepted":true,"candidate_maximum_absolute_residual":"1/2",)"
                                R"("candidate_maximum_relative_residual":"1/2","candidate_maximum_tolerance_ratio":"1",)"
                                R"("current_id":2,"relation_kind":"equal","representative_id":0,"selected":false,)"
                                R"("verification_accepted":false,"verification_maximum_absolute_residual":"5",)"
                                R"("verification_maximum_relative_residual":"1/3",)"
                                R"("verification_maximum_tolerance_ratio":"1000001/1000000"})"));
  // Two summaries are written, so the count goes from 3 to 9.
  EXPECT_EQ(counters.rational_string_use_count, 9u);

  // The certified hypothesis: both accepted, selected.
  const std::string third =
      append_decision_row(second, 4294967295u, true, 7, "opposite", exactly_one, &exactly_one, true, counters);
  // Current id 4294967295 is the largest 32-bit unsigned value, which shows that ids are written
  // unsigned and not wrapped to -1.
  EXPECT_EQ(third, step(second, R"({"candidate_accepted":true,"candidate_maximum_absolute_residual":"1/2",)"
                                R"("candidate_maximum_relative_residual":"1/2","candidate_maximum_tolerance_ratio":"1",)"
                                R"("current_id":4294967295,"relation_kind":"opposite","representative_id":7,)"
                                R"("selected":true,"verification_accepted":true,)"
                                R"("verification_maximum_absolute_residual":"1/2",)"
                                R"("verification_maximum_relative_residual":"1/2",)"
                                R"("verification_maximum_tolerance_ratio":"1"})"));
  // The same summary object serves both sides and is still counted twice, since uses are counted
  // per string written: 9 + 6 = 15.
  EXPECT_EQ(counters.rational_string_use_count, 15u);
}

TEST(DecisionRows, RejectedRowsRecordTheRejectingSummaryAndReason) {
  EvidenceAuthenticationCounters counters;
  // A rejected row holds one summary, that of the capture that did the rejecting, under keys
  // without a candidate or verification prefix. The reason text is what tells the two cases apart.
  const RelationResidualSummary rejecting = summary("5", "1/3", "7/2", 7, 2);
  const std::string tail = append_rejected_hypothesis_row(kRoot, 3, true, 1, "opposite", rejecting,
                                                          kVerificationRejectionReason, counters);
  EXPECT_EQ(tail, step(kRoot, R"({"current_id":3,"maximum_absolute_residual":"5","maximum_relative_residual":"1/3",)"
                              R"("maximum_tolerance_ratio":"7/2",)"
                              R"("reason":"independent-verification-rejected-candidate","relation_kind":"opposite",)"
                              R"("representative_id":1})"));
  // Three strings for the single summary, against six for a decision row with both.
  EXPECT_EQ(counters.rational_string_use_count, 3u);
  // The representative argument is 1 here but its flag is false, so the row must say null. The
  // link starts again from kRoot and is independent of the one above.
  const std::string zero =
      append_rejected_hypothesis_row(kRoot, 3, false, 1, "zero", rejecting, kCandidateRejectionReason, counters);
  EXPECT_EQ(zero, step(kRoot, R"({"current_id":3,"maximum_absolute_residual":"5","maximum_relative_residual":"1/3",)"
                              R"("maximum_tolerance_ratio":"7/2","reason":"candidate-observations-not-equal",)"
                              R"("relation_kind":"zero","representative_id":null})"));
}

TEST(DecisionRows, TheTailCommitsToTheOrderOfRows) {
  EvidenceAuthenticationCounters counters;
  // The rows differ only in current id, so the tails compared below can differ only through the
  // order in which the rows were folded.
  const RelationResidualSummary s = summary("0", "0", "0", 0);
  const auto row = [&](const std::string& tail, std::uint32_t current) {
    return append_decision_row(tail, current, false, 0, "zero", s, &s, true, counters);
  };
  // The inner call runs first: currents 1 then 2 on the left, 2 then 1 on the right. A hash that
  // merely combined a set of rows would give equal tails.
  EXPECT_NE(row(row(kRoot, 1), 2), row(row(kRoot, 2), 1));
  const auto rejected = [&](const std::string& tail, std::uint32_t current) {
    return append_rejected_hypothesis_row(tail, current, false, 0, "zero", s, kCandidateRejectionReason, counters);
  };
  // The same property for the rejection chain, whose rows have a different layout and their own
  // append function.
  EXPECT_NE(rejected(rejected(kRoot, 1), 2), rejected(rejected(kRoot, 2), 1));
}

TEST(DecisionRows, RefusalsKeepTheCounterAdditionAndAdvanceNothing) {
  const RelationResidualSummary s = summary("0", "0", "0", 0);
  EvidenceAuthenticationCounters counters;
  // The tail has the right length but uses uppercase letters, and only lowercase hex is accepted,
  // so that a digest has a single spelling.
  EXPECT_EQ(outcome_of([&] { append_decision_row(std::string(64, 'A'), 1, false, 0, "zero", s, &s, true, counters); }),
            invalid_argument("raw numerical decision-chain tail must be a lowercase SHA-256 digest"));
  // Both summaries were counted, 2 x 3 = 6, before the tail was looked at, so the refused call
  // still leaves its addition behind.
  EXPECT_EQ(counters.rational_string_use_count, 6u);
  // Sixty-four zeros have the right form and pass the lowercase check; the digest parser then
  // refuses the value, hence the different message.
  EXPECT_EQ(outcome_of([&] {
              append_rejected_hypothesis_row(std::string(64, '0'), 1, false, 0, "zero", s, kCandidateRejectionReason,
                                             counters);
            }),
            invalid_argument("semantic digest must not be all zero"));
  // Dropping one character leaves 63, so the form check fails, with the rejection chain's own
  // wording.
  EXPECT_EQ(outcome_of([&] {
              append_rejected_hypothesis_row(kRoot.substr(1), 1, false, 0, "zero", s, kCandidateRejectionReason, counters);
            }),
            invalid_argument("raw numerical rejection-chain predecessor must be a lowercase SHA-256 digest"));
  // The two refused rejection rows added 3 each to the earlier 6.
  EXPECT_EQ(counters.rational_string_use_count, 12u);
  // Five below the maximum leaves room for five more uses, and a decision row with two summaries
  // needs six, so the addition overflows by exactly one.
  counters.rational_string_use_count = std::numeric_limits<std::uint64_t>::max() - 5;
  EXPECT_EQ(outcome_of([&] { append_decision_row(kRoot, 1, false, 0, "zero", s, &s, true, counters); }),
            invalid_argument("evidence-authentication rational-string use count exceeds usize"));
  // An overflowing addition is refused as a whole: the counter neither wraps nor stops at the
  // maximum.
  EXPECT_EQ(counters.rational_string_use_count, std::numeric_limits<std::uint64_t>::max() - 5);
}

}  // namespace
}  // namespace decision_rows_test
}  // namespace trindle
