/*
 * Takes the valid primary plan as JSON text, changes a few members of its relation-discovery
 * summary, and compares what the whole plan check reports with an expected outcome. The edits go
 * through one helper that places them in the plan, reads the plan and runs the check, so a rule is
 * tested together with the schedule data it depends on. A table covers single faults and pairs of
 * faults, which also fixes which rule reports first. Separate tests cover probes marked
 * candidate-only, the limit on certificate samples, and the exact bytes behind the
 * retained-rejection digest.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::json_at;
using test::json_with;
using test::JsonEdit;
using test::Outcome;
using test::outcome_of;
using test::recurrence::hex64;
using test::recurrence::sha256_hex;
namespace fixture = test::recurrence;

// One row of the rule table. An empty edit list stands for the unchanged plan, which must pass;
// without that row, a broken fixture could make the failing rows look meaningful.
struct RelationRule {
  // The values are JSON text, not plain strings: 79 sets a number, null sets null, and a string
  // needs its own quotation marks.
  std::vector<JsonEdit> edits;  // paths inside the relation-discovery summary
  // Holds the kind of error as well as its message, so a rule that moves from integrity to
  // artifact fails its row even if the wording stays the same.
  Outcome expected;
};

// The primary plan with the summary edited, through the whole plan rule.
Outcome check_relation_edits(const std::vector<JsonEdit>& edits) {
  // The check takes a whole plan, so the paths, which are relative to the summary, get the
  // summary's own path in front: "state" becomes kRelationPath, a dot, then "state".
  std::vector<JsonEdit> in_plan;
  for (const JsonEdit& edit : edits) in_plan.push_back({std::string(fixture::kRelationPath) + "." + edit.path, edit.value});
  // Reading happens outside outcome_of, so an edit that makes the plan unreadable throws out of
  // this helper instead of giving an outcome. Edits used here must keep the document readable and
  // break rules of the check alone.
  const auto plan = read_json_document<RecurrencePlanSummary>(json_with(fixture::primary_plan_json(), in_plan));
  // The context is that of the unedited plan. An edited count or digest is therefore judged
  // against unchanged surroundings.
  return outcome_of([&] { check_recurrence_plan_summary(plan, fixture::primary_plan_context()); });
}

// The rows follow the order of the checks, because an edit may break several rules and just the
// first is reported. When a rule is added or moved, the neighbouring rows show whether another
// message now hides it.
TEST(RecurrenceRelationRules, EachRuleInTheLoadersOrder) {
  // Turns a plain string into JSON text with quotation marks and escapes, as string-valued edits
  // need.
  const auto& q = test::json_string;
  // The largest unsigned 64-bit value, 2^64 - 1. Adding even 1 to it wraps around, which the
  // overflow rows rely on.
  const std::string max = "18446744073709551615";
  const std::string census = "recurrence authenticated raw rejection census is inconsistent";
  const std::string schedule = "recurrence relation-discovery summary disagrees with the schedule";
  const std::string bounded = "recurrence relation-discovery bounded samples are inconsistent";
  const std::string diagnostics = "recurrence relation-discovery rejection diagnostics are inconsistent";
  const std::string zero = "recurrence relation factor denominator is zero";
  // Path of the four texts of the exact factor: 0 and 1 are the real numerator and denominator, 2
  // and 3 the imaginary ones. The rows show that numerators must fit a signed 128-bit integer,
  // from -2^127 to 2^127 - 1, with a leading plus sign allowed.
  const std::string F = "certificates.0.factor_exact_rational.";
  // Seventeen rows, one more than the sixteen samples accepted for certificates further down. The
  // first row goes without a comma, so the text stays valid JSON.
  const std::string seventeen_rejections = [] {
    std::string rows = "[";
    for (int i = 0; i < 17; ++i) rows += i == 0 ? R"({"reason": "r"})" : R"(, {"reason": "r"})";
    return rows + "]";
  }();
  // Taken from the fixture rather than written out, so the reordering case keeps the fixture's own
  // reasons and changes nothing but their order.
  const std::string rows = json_at(fixture::primary_plan_json(), std::string(fixture::kRelationPath) + ".rejected_candidates");
  // Exchanges rows 0 and 1. Both values are read from the untouched `rows`; reading the second
  // from the half-edited text would put row 1 in both places.
  const std::string swapped = json_with(json_with(rows, "0", json_at(rows, "1")), "1", json_at(rows, "0"));

  // The fixture's 3 numerical candidates are 1 certified plus 2 uncertified, so 4 candidates or 1
  // uncertified break the census. With the evaluation count after set to 2^64 - 1, adding the
  // scale-copy rows overflows, hence the three counts at the maximum and savings of 0. Order shows
  // where two faults meet: with imaginary numerator "x" and denominator "+0", the numerator is
  // reported, so the zero test comes after it.
  const std::vector<RelationRule> rules = {
      {{}, test::ok()},
      {{{"schema_version", "2"}}, compatibility("unsupported recurrence relation-discovery summary schema")},
      {{{"scope.lc_flow_layout", q("all-flow-union")}}, compatibility("unsupported recurrence relation-discovery scope")},
      {{{"scope.color_accuracy", q("nlc")}}, compatibility("unsupported recurrence relation-discovery scope")},
      {{{"scope.representation", q("recurrence-direct-plan-v1")}},
       compatibility("unsupported recurrence relation-discovery scope")},
      {{{"state", q("")}}, artifact("recurrence relation-discovery state is empty")},
      {{{"follow_up_boundary", q("")}}, artifact("recurrence relation-discovery follow-up boundary is empty")},
      {{{"probe.precision_digits", "79"}}, integrity("recurrence relation-discovery probe contract is invalid")},
      {{{"probe.effective_projection_count", "2"}}, integrity("recurrence relation-discovery probe contract is invalid")},
      {{{"probe.deterministic", "false"}}, integrity("recurrence relation-discovery probe contract is invalid")},
      {{{"probe.rejection_decision_sha256", q("x")}},
       artifact("recurrence rejected-hypothesis decisions SHA-256 must be 64 lowercase hexadecimal characters")},
      {{{"probe.decision_sha256", q(std::string(64, 'F'))}},
       artifact("recurrence full hypothesis decisions SHA-256 must be 64 lowercase hexadecimal characters")},
      {{{"probe.decision_sha256", "null"}}, integrity(census)},
      {{{"numerical_candidate_count", "4"}}, integrity(census)},
      {{{"uncertified_candidate_count", "1"}}, integrity(census)},
      {{{"probe.verification_rejected_count", max}}, integrity("recurrence raw candidate count overflows")},
      {{{"probe.tested_hypothesis_count", "0"}}, integrity("recurrence raw rejection count underflows")},
      {{{"rejected_hypothesis_count", "3"}}, integrity(census)},
      {{{"requested_mode", q("diagnostic")}}, integrity("diagnostic recurrence relation discovery altered the schedule")},
      {{{"scale_copy_row_count", "0"}}, integrity("certified recurrence relation-discovery counts disagree")},
      {{{"state", q("diagnostic-only")}}, integrity(schedule)},
      {{{"interaction_evaluation_count_after", "32"}}, integrity(schedule)},
      {{{"current_count_after", "19"}}, integrity(schedule)},
      {{{"contribution_count_before", "30"}}, integrity(schedule)},
      {{{"interaction_evaluation_savings", "3"}}, integrity(schedule)},
      {{{"interaction_evaluation_count_before", max},
        {"interaction_evaluation_count_after", max},
        {"contribution_count_before", max},
        {"interaction_evaluation_savings", "0"}},
       artifact("recurrence relation-discovery contribution count overflows")},
      // Diagnostic mode: the schedule keeps the contributions it had before.
      {{{"requested_mode", q("diagnostic")}, {"applied_relation_count", "0"}, {"scale_copy_row_count", "0"},
        {"state", q("diagnostic-only")}},
       integrity(schedule)},
      {{{"certificate_count", "2"}}, integrity(bounded)},
      {{{"certificates_truncated", "true"}}, integrity(bounded)},
      {{{"rejected_candidates", seventeen_rejections}}, integrity(bounded)},
      {{{"certificate_replay.algorithm", q("x")}},
       compatibility("unsupported recurrence relation-certificate replay contract")},
      {{{"certificate_replay.status", q("no-certified-relations")}},
       compatibility("unsupported recurrence relation-certificate replay contract")},
      {{{"certificate_replay.certificate_set_sha256", q("x")}},
       artifact("recurrence relation certificate set SHA-256 must be 64 lowercase hexadecimal characters")},
      {{{"certificates.0.representative_id", "5"}}, integrity("recurrence relation-certificate sample is inconsistent")},
      {{{"certificates.0.current_id", "20"}}, integrity("recurrence relation-certificate sample is inconsistent")},
      {{{F + "0", q("")}}, artifact("recurrence relation real numerator is empty")},
      {{{F + "0", q("+")}}, artifact("recurrence relation real numerator is not a bounded integer")},
      {{{F + "0", q(" 5")}}, artifact("recurrence relation real numerator is not a bounded integer")},
      {{{F + "0", q("+5")}}, test::ok()},
      {{{F + "0", q("-170141183460469231731687303715884105728")}}, test::ok()},
      {{{F + "0", q("170141183460469231731687303715884105727")}}, test::ok()},
      {{{F + "0", q("170141183460469231731687303715884105728")}},
       artifact("recurrence relation real numerator is not a bounded integer")},
      {{{F + "2", q("1234567890123456789012345678901234567890")}},
       artifact("recurrence relation imaginary numerator is not a bounded integer")},
      {{{F + "1", q("0")}}, artifact(zero)},
      {{{F + "1", q("00")}}, artifact(zero)},
      {{{F + "1", q("-0")}}, artifact(zero)},
      {{{F + "3", q("+0")}}, artifact(zero)},
      {{{F + "3", q("+0")}, {F + "2", q("x")}},
       artifact("recurrence relation imaginary numerator is not a bounded integer")},
      {{{"certificates.0.current_term_vector_sha256", q("x")}},
       artifact("recurrence current term vector SHA-256 must be 64 lowercase hexadecimal characters")},
      {{{"rejected_candidates.0.reason", q("")}}, artifact("recurrence relation-discovery rejection reason is empty")},
      {{{"rejected_candidate_diagnostics", "null"}},
       integrity("full recurrence numerical probes require rejected-candidate diagnostics")},
      {{{"rejected_candidate_diagnostics.truncation_policy", q("all")}}, integrity(diagnostics)},
      {{{"rejected_candidate_diagnostics.truncation_policy", q("none-authenticated-full-rejection-digest-v1")}},
       integrity(diagnostics)},
      {{{"rejected_candidate_diagnostics.total_rejected_hypothesis_count", "5"}}, integrity(diagnostics)},
      {{{"rejected_candidate_diagnostics.retained_count", "3"}}, integrity(diagnostics)},
      {{{"rejected_candidate_diagnostics.truncated", "true"}}, integrity(diagnostics)},
      // Reordering the retained rows changes their commitment.
      {{{"rejected_candidates", swapped}},
       integrity("recurrence retained rejection diagnostics commitment is inconsistent")},
      {{{"rejected_candidate_diagnostics.full_census_sha256", q(hex64('1'))}},
       integrity("recurrence full rejection census or decision commitment is inconsistent")},
      {{{"rejected_candidate_diagnostics.full_rejection_sha256", q(hex64('1'))}},
       integrity("recurrence full rejection census or decision commitment is inconsistent")},
  };
  // All rows share one expectation, so the edits are printed with a failure to tell which row it
  // was.
  for (const RelationRule& rule : rules) {
    EXPECT_EQ(check_relation_edits(rule.edits), rule.expected) << test::describe_edits(rule.edits);
  }
}

// A full probe is refused when its decision digest or its diagnostics are null, as the table above
// shows. Marking the probe candidate-only lifts both demands, but diagnostics that are present are
// still verified.
TEST(RecurrenceRelationRules, CandidateOnlyProbesNeedNeitherDigestsNorDiagnostics) {
  // Four digests become null. The rejection decision digest keeps its value, which is why the
  // census text below still carries one digest.
  const std::vector<JsonEdit> candidate_only = {
      {"probe.candidate_only", "true"},
      {"probe.runtime_parameter_schema_sha256", "null"},
      {"probe.candidate_observation_batch_sha256", "null"},
      {"probe.verification_observation_batch_sha256", "null"},
      {"probe.decision_sha256", "null"},
  };
  // A copy, because the shared edits are used again below with the diagnostics left in place.
  std::vector<JsonEdit> without_diagnostics = candidate_only;
  without_diagnostics.push_back({"rejected_candidate_diagnostics", "null"});
  EXPECT_EQ(check_relation_edits(without_diagnostics), test::ok());
  // With diagnostics, the census commits to null for each absent digest.
  const std::string census = fmt::format(
      R"({{"abi":"velmorra-recurrence-rejection-census-v1","applied_relation_count":1,)"
      R"("candidate_observation_batch_sha256":null,"certified_relation_count":1,"decision_sha256":null,)"
      R"("numerical_candidate_count":3,"rejected_hypothesis_count":4,"rejection_decision_sha256":"{}",)"
      R"("runtime_parameter_schema_sha256":null,"tested_hypothesis_count":5,"uncertified_candidate_count":2,)"
      R"("verification_observation_batch_sha256":null,"verification_rejected_count":2}})",
      hex64('5'));
  std::vector<JsonEdit> with_diagnostics = candidate_only;
  // The digest is recomputed from the text above, whose keys are in alphabetical order without
  // blanks; another key order or spacing would give another digest. The counts in it are the
  // fixture's own, since the edits touch none of them. The other diagnostics stay as they are and
  // still pass.
  with_diagnostics.push_back({"rejected_candidate_diagnostics.full_census_sha256", test::json_string(sha256_hex(census))});
  EXPECT_EQ(check_relation_edits(with_diagnostics), test::ok());
  // Here the fixture's census digest stays, although it was made with the digests that are now
  // null, so the commitment no longer matches. This shows that candidate-only does not switch the
  // diagnostics check off.
  EXPECT_EQ(check_relation_edits(candidate_only),
            integrity("recurrence full rejection census or decision commitment is inconsistent"));
}

// The limit applies to the listed samples, not to the certified relations: more relations may
// exist, provided the list is marked as truncated.
TEST(RecurrenceRelationRules, SixteenSamplesAtMost) {
  // One certificate is repeated to fill the lists. Its IDs and digests already pass the sample
  // checks, so the number of entries and the flag decide the outcome.
  const std::string sample = json_at(fixture::primary_plan_json(), std::string(fixture::kRelationPath) + ".certificates.0");
  // Builds a JSON array of n copies, with separators between entries but none before the first.
  const auto samples = [&](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i == 0 ? "" : ", ") + sample;
    return out + "]";
  };
  // `certified` relations, all applied, with the contributions after them matching the schedule's 30.
  const auto summary_with = [&](std::uint64_t certified, int sampled, bool truncated) {
    // Must not exceed 30, as 30 - certified is unsigned and would wrap. For 16, the count after is
    // 14 and the savings 17; for 17 they are 13 and 18. Both pairs add up to 31, so the unedited
    // count before still fits.
    const std::string n = std::to_string(certified);
    // The numerical candidate count stays 3 while 16 or 17 relations are certified, which the
    // census of a full probe would not accept. Candidate-only form without diagnostics leaves the
    // sample rule as the one under test.
    return check_relation_edits({
        {"probe.candidate_only", "true"},
        {"rejected_candidate_diagnostics", "null"},
        {"exact_certified_relation_count", n},
        {"applied_relation_count", n},
        {"scale_copy_row_count", n},
        {"certificate_count", n},
        {"interaction_evaluation_count_after", std::to_string(30 - certified)},
        {"interaction_evaluation_savings", std::to_string(1 + certified)},
        {"certificates", samples(sampled)},
        {"certificates_truncated", truncated ? "true" : "false"},
    });
  };
  // Exactly at the limit with nothing left out, so the truncation flag must be false.
  EXPECT_EQ(summary_with(16, 16, false), test::ok());
  // One relation more than can be listed: sixteen samples with the flag set describe it correctly.
  EXPECT_EQ(summary_with(17, 16, true), test::ok());
  // The flag has to agree with the counts: 16 samples of 17 relations are an incomplete list, so
  // false is refused.
  EXPECT_EQ(summary_with(17, 16, false), integrity("recurrence relation-discovery bounded samples are inconsistent"));
  // Setting the flag does not excuse a list of seventeen, even though it matches the certified
  // count.
  EXPECT_EQ(summary_with(17, 17, true), integrity("recurrence relation-discovery bounded samples are inconsistent"));
}

// Pins the hashed text byte by byte, since a change in key order, spacing or escaping would make
// stored digests stop matching.
TEST(RecurrenceRelationRules, RetainedCommitmentIsTheDigestOfItsCompactJson) {
  // These are the rows the commitment covers. Comparing them with a literal first means a changed
  // fixture fails there, and not as an unexplained digest mismatch.
  const std::string rows = json_at(fixture::primary_plan_json(), std::string(fixture::kRelationPath) + ".rejected_candidates");
  const std::string retained =
      json_at(fixture::primary_plan_json(), std::string(fixture::kRelationPath) + ".rejected_candidate_diagnostics.retained_sha256");
  // Quotation marks and the line feed escaped, the non-ASCII letter written as it is.
  EXPECT_EQ(rows,
            R"([{"reason":"scale mismatch"},{"reason":"phase \"drift\"\n"},{"reason":"ürsprung"},{"reason":"rank"}])");
  // The rows are wrapped in an object with an "abi" member before hashing, so a digest of the bare
  // array would differ. In the raw literals a backslash followed by n is two characters, as in the
  // JSON text. The digest is put in quotation marks because json_at returned JSON text.
  EXPECT_EQ(retained, test::json_string(sha256_hex(
                          R"({"abi":"velmorra-recurrence-retained-rejections-v1","rows":[{"reason":"scale mismatch"},)"
                          R"({"reason":"phase \"drift\"\n"},{"reason":"ürsprung"},{"reason":"rank"}]})")));
}

}  // namespace
}  // namespace trindle
