// Numerical relation evidence against the lowering options and the native baseline plan.
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/relation/numerical_evidence_checks.hpp"
#include "records/canonical_json.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The largest 32-bit value, 2^32 - 1. It is used below as the highest row number a finalization
// group can reach.
constexpr std::uint32_t kEvidenceNoRow = 4294967295u;

// Given two hex characters, this yields 64, the length of a SHA-256 digest written as text.
std::string evidence_hex(const std::string& byte) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += byte;
  return text;
}

// The canonical form has one spelling per value, so comparing strings compares content, key order
// and number format together.
std::string evidence_json_text(const JsonValue& value) {
  std::string text;
  write_canonical_json(value, text);
  return text;
}

// Only the mode is changed from the defaults. Evidence filled from the same options therefore
// agrees field by field until a case alters one side.
DirectLoweringOptions certified_reuse_options() {
  DirectLoweringOptions options;
  options.relation_discovery_mode = RelationDiscoveryMode::CertifiedReuse;
  return options;
}

// Agrees with certified_reuse_options: three accepted relations, two rejected in verification,
// nine hypotheses tested.
NumericalRelationEvidence agreeing_evidence() {
  const DirectLoweringOptions options = certified_reuse_options();
  NumericalRelationEvidence evidence;
  // The mode is stored as a number in the evidence: 2 stands for certified reuse, and the cases
  // below pair 1 with diagnostic and 0 with off.
  evidence.requested_mode = 2;
  evidence.certificate_algorithm = "authenticated-independent-recursive-decimal-raw-probes-v2";
  evidence.precision_digits = options.relation_discovery_precision_digits;
  evidence.probe_count = options.relation_discovery_probe_count;
  evidence.verification_probe_count = options.relation_discovery_verification_probe_count;
  evidence.relative_tolerance = options.relation_discovery_relative_tolerance;
  evidence.absolute_tolerance = options.relation_discovery_absolute_tolerance;
  evidence.seed = options.relation_discovery_seed;
  // The number of accepted relations is the size of this list, not a separate counter. The id on
  // the last entry lets a later test see that the list was carried over with its contents.
  evidence.relations.resize(3);
  evidence.relations[2].current_id = 11;
  evidence.verification_rejected_count = 2;
  // The counters depend on each other: candidates are accepted plus rejected in verification, 3 +
  // 2 = 5, and rejected hypotheses are tested minus accepted, 9 - 3 = 6. Changing one alone makes
  // the evidence inconsistent.
  evidence.numerical_candidate_count = 5;
  evidence.tested_hypothesis_count = 9;
  evidence.rejected_hypothesis_count = 6;
  return evidence;
}

// A case may edit the options, the evidence or both, starting from a pair that agrees. The outcome
// is either acceptance or the exact refusal.
struct EvidenceCase {
  const char* name;
  std::function<void(DirectLoweringOptions&, NumericalRelationEvidence&)> change;
  Outcome outcome;
};

// Refusals from relation discovery share this prefix and the invalid-argument kind, so cases spell
// out only the part that differs.
Outcome discovery_refusal(const std::string& message) {
  return invalid_argument("recurrence relation discovery: " + message);
}

TEST(NumericalRelationEvidenceCheck, RefusesEvidenceMadeUnderAnotherContract) {
  using Options = DirectLoweringOptions;
  using Evidence = NumericalRelationEvidence;
  const Outcome inconsistent = discovery_refusal("numerical evidence candidate counters are inconsistent");
  const Outcome contract = discovery_refusal("numerical evidence probe contract disagrees with lowering options");
  // The counter cases work from 3 accepted, 5 candidates, 9 tested and 6 rejected. A verification
  // count of 2^64 - 3 plus 3 passes the 64-bit maximum by one and must be caught before it wraps.
  // Testing 2 is below the 3 accepted, so the subtraction would underflow. Testing 4 avoids that
  // but is below the 5 candidates and leaves 1 rejected instead of 6. Rejected 7 and candidates 6
  // each miss the derived value by one.
  const std::vector<EvidenceCase> cases = {
      {"agreeing", [](Options&, Evidence&) {}, ok()},
      {"diagnostic agreeing",
       [](Options& o, Evidence& e) {
         o.relation_discovery_mode = RelationDiscoveryMode::Diagnostic;
         e.requested_mode = 1;
       },
       ok()},
      {"off, all else agreeing",
       [](Options& o, Evidence& e) {
         // Both sides say off, so the modes agree, and the evidence is still refused: with
         // discovery off there must be none.
         o.relation_discovery_mode = RelationDiscoveryMode::Off;
         e.requested_mode = 0;
       },
       discovery_refusal("off mode cannot carry numerical relation evidence")},
      {"diagnostic evidence, certified-reuse options", [](Options&, Evidence& e) { e.requested_mode = 1; },
       discovery_refusal("numerical evidence mode disagrees with lowering options")},
      {"algorithm differs in its last character",
       [](Options&, Evidence& e) { e.certificate_algorithm.back() = '3'; },
       discovery_refusal("numerical evidence uses an unsupported certificate algorithm")},
      {"absolute tolerance -0.0 against 0.0",
       [](Options& o, Evidence& e) {
         // The operator == treats -0.0 and 0.0 as equal, yet this pair must be refused. The
         // tolerances are thus compared more strictly than by ==, with the sign of zero included.
         o.relation_discovery_absolute_tolerance = 0.0;
         e.absolute_tolerance = -0.0;
       },
       contract},
      {"verification probe count", [](Options&, Evidence& e) { ++e.verification_probe_count; }, contract},
      {"seed", [](Options&, Evidence& e) { e.seed ^= 1; }, contract},
      {"candidates overflow",
       [](Options&, Evidence& e) { e.verification_rejected_count = std::numeric_limits<std::uint64_t>::max() - 2; },
       discovery_refusal("numerical evidence candidate count overflows usize")},
      {"tested below accepted", [](Options&, Evidence& e) { e.tested_hypothesis_count = 2; },
       discovery_refusal("numerical evidence rejected-hypothesis count underflows")},
      {"rejected 7", [](Options&, Evidence& e) { e.rejected_hypothesis_count = 7; }, inconsistent},
      {"tested 4", [](Options&, Evidence& e) { e.tested_hypothesis_count = 4; }, inconsistent},
      {"candidates 6", [](Options&, Evidence& e) { e.numerical_candidate_count = 6; }, inconsistent},
      {"tested exactly the candidates",
       [](Options&, Evidence& e) {
         // This is the lowest tested count that passes: 5 tested equals 5 candidates, and 5 - 3 =
         // 2 are rejected. Both values have to move together to stay consistent.
         e.tested_hypothesis_count = 5;
         e.rejected_hypothesis_count = 2;
       },
       ok()},
  };
  for (const EvidenceCase& c : cases) {
    // Options and evidence are rebuilt for each case, since the edits change them in place.
    DirectLoweringOptions options = certified_reuse_options();
    NumericalRelationEvidence evidence = agreeing_evidence();
    c.change(options, evidence);
    EXPECT_EQ(outcome_of([&] { check_numerical_relation_evidence(options, evidence); }), c.outcome) << c.name;
  }
}

TEST(NumericalRelationEvidenceCheck, AttachedEvidenceReplacesTheEarlierOne) {
  DirectLoweringOptions options = certified_reuse_options();
  // Evidence with a recognizable algorithm name is already present, so the test can tell
  // replacement from keeping the old record. The check returns options holding the new evidence,
  // with the discovery mode unchanged.
  options.relation_discovery_evidence = NumericalRelationEvidence{};
  options.relation_discovery_evidence->certificate_algorithm = "earlier";
  const DirectLoweringOptions checked = check_numerical_relation_evidence(options, agreeing_evidence());
  ASSERT_TRUE(checked.relation_discovery_evidence.has_value());
  EXPECT_EQ(checked.relation_discovery_evidence->certificate_algorithm,
            "authenticated-independent-recursive-decimal-raw-probes-v2");
  ASSERT_EQ(checked.relation_discovery_evidence->relations.size(), 3u);
  EXPECT_EQ(checked.relation_discovery_evidence->relations[2].current_id, 11u);
  EXPECT_EQ(checked.relation_discovery_mode, RelationDiscoveryMode::CertifiedReuse);
}

// The three-leg topology-replay plan with its finalization (current 3, row 0, executor 2) scaled by
// -3/4 + 5/7 i, and its replay target moved to public flow 2 of representative 1.
DirectRecurrencePlan evidence_baseline_plan() {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 3);
  // The sources' factor 1 already occupies index 0 of the factor table, so the appended value gets
  // index 1, and the finalization is pointed to it on the next line.
  parts.exact_factors.push_back(ExactComplexRational{ExactRational(-3, 4), ExactRational(5, 7)});
  parts.finalizations.at(0).exact_factor = 1;
  // Three sectors make flow 2 a valid index. Target index, flow and representative then have the
  // values 0, 2 and 1, so mixing them up would show in the document.
  parts.physical_lc_sectors = 3;
  parts.replay_targets.at(0).public_flow = 2;
  parts.replay_targets.at(0).representative = 1;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

TEST(NumericalEvidenceSourceSemantics, DocumentDescribesCurrentsAndReplaySchedule) {
  const DirectRecurrencePlan plan = evidence_baseline_plan();
  const std::string layout = digest_to_text(plan.runtime_layout_digest());
  // The whole document is written out, with keys in sorted order. Sources have 4294967295 in the
  // two finalization places of their contract, while current 3 has executor 2 there first. A
  // factor is four strings, numerator and denominator of the real and then the imaginary part, so
  // -3/4 + 5/7 i becomes "-3", "4", "5", "7". The schedule digest is "a5" followed by 31 times
  // "01", as substr(2) drops the first pair.
  const std::string expected =
      R"({"abi":"velmorra-recurrence-numerical-current-source-v3","baseline_runtime_layout_digest":")" + layout +
      R"(","currents":[)"
      R"({"contract":[0,0,0,1,0,0,4294967295,4294967295,["1","1","0","1"]],"current_id":0,"is_source":true},)"
      R"({"contract":[0,0,0,1,1,0,4294967295,4294967295,["1","1","0","1"]],"current_id":1,"is_source":true},)"
      R"({"contract":[0,0,0,1,2,0,4294967295,4294967295,["1","1","0","1"]],"current_id":2,"is_source":true},)"
      R"({"contract":[1,1,0,1,3,0,2,3,["-3","4","5","7"]],"current_id":3,"is_source":false}],)"
      R"("process_id":"g g > g","schedule_semantic_digest":"a5)" +
      evidence_hex("01").substr(2) +
      R"(","selector_schedule":{"policy":"seeded-replay-target-per-physical-point-v1","replay_targets":[)"
      R"({"public_flow_id":2,"representative_id":1,"selector_domain_id":0,"target_index":0}]},)"
      R"("strategy":"topology-replay"})";
  EXPECT_EQ(source_semantics_document(plan, "g g > g"), expected);
  // The digest is the SHA-256 of exactly this text. Any change to the document's spelling, even
  // with the same meaning, therefore changes the digest that stored evidence has to match.
  EXPECT_EQ(source_semantics_digest(plan, "g g > g"), digest_to_text(sha256(expected)));
}

TEST(NumericalEvidenceSourceSemantics, SelectorScheduleFollowsTheStrategy) {
  struct ScheduleCase {
    RecurrenceStrategy strategy;
    std::string tail;
  };
  // Sorted keys put the schedule and the strategy at the end, so the tail is enough to see what
  // differs between strategies; the test above covers the rest of the document.
  const std::vector<ScheduleCase> cases = {
      {RecurrenceStrategy::AllFlowUnion,
       R"("selector_schedule":{"policy":"seeded-helicity-per-selector-domain-and-physical-point-v1",)"
       R"("resolved_helicities":[{"helicity_id":0,"helicity_index":0,"selector_domain_id":0}]},)"
       R"("strategy":"all-flow-union"})"},
      {RecurrenceStrategy::ContractedColorUnion,
       R"("selector_schedule":{"fixed_source_schedule":true,"policy":"fixed-contracted-source-schedule-v1"},)"
       R"("strategy":"contracted-color-union"})"},
  };
  for (const ScheduleCase& c : cases) {
    const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts(c.strategy));
    const std::string document = source_semantics_document(plan, "p");
    // Stops the test if the document is shorter than the tail. The subtraction below is unsigned
    // and would otherwise wrap to a huge position, making substr throw.
    ASSERT_GE(document.size(), c.tail.size());
    EXPECT_EQ(document.substr(document.size() - c.tail.size()), c.tail);
  }
}

TEST(NumericalEvidenceSourceSemantics, ProcessIdThatIsNotUtf8CannotBeCanonicalized) {
  const DirectRecurrencePlan plan = evidence_baseline_plan();
  // The byte 0xff cannot occur in UTF-8. The error must surface as a discovery refusal that
  // carries the canonicalizer's own message, and no digest is produced.
  EXPECT_EQ(outcome_of([&] { source_semantics_digest(plan, "g\xff"); }),
            discovery_refusal("could not canonicalize source semantics: canonical JSON string must be UTF-8: "
                              "internal invariant violated"));
}

TEST(NumericalEvidenceSourceSemantics, CurrentObjectCarriesItsContract) {
  const DirectRecurrencePlan plan = evidence_baseline_plan();
  const FinalizationExecutorMap executors = finalization_executor_map(plan.row_groups());
  // A source current with every contract field distinct.
  const DirectCurrentRow source{7, DirectNodeKind::Source, 2, 3, 0, 4, 5, 6, 0, 1, 0, kDirectRowAbsent};
  // The distinct values show which fields enter the contract: 2, 3, 4, 5 and 6 appear in order
  // after the node kind, while the 0 between 3 and 4 is left out. The current id stands outside
  // the contract.
  EXPECT_EQ(evidence_json_text(baseline_current_semantics(source, plan, executors)),
            R"({"contract":[0,2,3,4,5,6,4294967295,4294967295,["1","1","0","1"]],"current_id":7,"is_source":true})");

  // The copy of a joined current is broken in two ways in turn. Row 1 is not in the plan's
  // finalization table; row 0 is, but the empty map then has no executor for it. The two lookups
  // fail with separate messages.
  DirectCurrentRow finalized = plan.currents()[3];
  finalized.finalization_row = 1;
  EXPECT_EQ(outcome_of([&] { baseline_current_semantics(finalized, plan, executors); }),
            discovery_refusal("baseline current finalization row is absent"));
  finalized.finalization_row = 0;
  EXPECT_EQ(outcome_of([&] { baseline_current_semantics(finalized, plan, FinalizationExecutorMap{}); }),
            discovery_refusal("baseline current finalization executor is absent"));
}

DirectRowGroup evidence_group(DirectExecutorRole role, std::uint32_t executor, std::uint64_t start,
                              std::uint32_t count) {
  // The operation is given the same underlying number as the role, so a caller chooses only role,
  // executor and row range.
  return DirectRowGroup{1, role, static_cast<DirectDestinationOperation>(role), executor, start, count};
}

TEST(NumericalEvidenceSourceSemantics, FinalizationGroupsMapEachRowToOneExecutor) {
  constexpr auto kFinal = DirectExecutorRole::Finalization;
  // Rows 0 and 1 go to executor 7 and row 2 to executor 9. The contribution group covers rows 0 to
  // 2 as well and must be ignored, or it would clash with both.
  const std::vector<DirectRowGroup> groups = {evidence_group(kFinal, 7, 0, 2),
                                              evidence_group(DirectExecutorRole::Contribution, 8, 0, 3),
                                              evidence_group(kFinal, 9, 2, 1)};
  EXPECT_EQ(finalization_executor_map(groups), (FinalizationExecutorMap{{0, 7}, {1, 7}, {2, 9}}));
  // Six rows from 4294967290 end at 4294967295, the last 32-bit number. The exclusive end is 2^32,
  // which no longer fits, so a bound check on that end in 32 bits would refuse a valid group.
  const std::vector<DirectRowGroup> last_rows = {evidence_group(kFinal, 3, 4294967290u, 6)};
  EXPECT_EQ(finalization_executor_map(last_rows).rbegin()->first, kEvidenceNoRow);

  struct GroupCase {
    const char* name;
    std::vector<DirectRowGroup> groups;
    std::string message;
  };
  // In the first case row 1 belongs to both groups. In the second the start itself does not fit in
  // 32 bits. In the third the start fits, but 4294967290 + 10 goes beyond 2^32.
  const std::vector<GroupCase> cases = {
      {"row in two groups", {evidence_group(kFinal, 7, 0, 2), evidence_group(kFinal, 9, 1, 1)},
       "baseline finalization row belongs to multiple executor groups"},
      {"start 2^32", {evidence_group(kFinal, 7, std::uint64_t{1} << 32, 1)},
       "finalization row-group start exceeds u32"},
      {"range past 2^32", {evidence_group(kFinal, 7, 4294967290u, 10)}, "finalization row-group range overflows u32"},
  };
  for (const GroupCase& c : cases) {
    EXPECT_EQ(outcome_of([&] { finalization_executor_map(c.groups); }), discovery_refusal(c.message)) << c.name;
  }
}

TEST(NumericalEvidenceBaseline, EvidenceMustNameTheNativeBaseline) {
  const DirectRecurrencePlan plan = evidence_baseline_plan();
  const std::string layout = digest_to_text(plan.runtime_layout_digest());
  const std::string semantics = source_semantics_digest(plan, "g g > g");
  const auto upper = [](std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  // A mismatch with the baseline is an integrity failure, unlike the invalid-argument refusals
  // used for evidence that disagrees with the options.
  const Outcome layout_mismatch =
      integrity("numerical relation evidence baseline runtime-layout digest does not match the native baseline");
  const Outcome semantics_mismatch =
      integrity("numerical relation evidence source-semantics digest does not match the native baseline");
  struct BaselineCase {
    const char* name;
    std::string layout;
    std::string semantics;
    std::string process_id;
    Outcome outcome;
  };
  // An uppercase digest denotes the same bytes but is refused, so the comparison is on the text as
  // stored. With both digests wrong the layout is reported, which fixes the order. The last case
  // keeps the evidence and changes the process id, from which the expected semantics digest is
  // computed anew.
  const std::vector<BaselineCase> cases = {
      {"matching", layout, semantics, "g g > g", ok()},
      {"uppercase layout digest", upper(layout), semantics, "g g > g", layout_mismatch},
      {"layout checked first", upper(layout), upper(semantics), "g g > g", layout_mismatch},
      {"uppercase semantics digest", layout, upper(semantics), "g g > g", semantics_mismatch},
      {"another process", layout, semantics, "g g > g g", semantics_mismatch},
  };
  for (const BaselineCase& c : cases) {
    // Only the two digests are filled in. The matching case passes with the other fields at their
    // defaults, so this check is separate from the one against the options.
    NumericalRelationEvidence evidence;
    evidence.baseline_runtime_layout_digest = c.layout;
    evidence.source_semantics_sha256 = c.semantics;
    EXPECT_EQ(outcome_of([&] { check_numerical_evidence_baseline(evidence, plan, c.process_id); }), c.outcome)
        << c.name;
  }
}

}  // namespace
}  // namespace trindle::test
