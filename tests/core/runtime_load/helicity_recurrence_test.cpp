/*
 * Runs load_helicity_recurrence_schema over a small toy manifest, first unchanged and then with
 * one deliberate edit at a time, and compares the outcome with the exact error text expected. The
 * table cases hand an edit and an outcome to a shared runner, while the loops build their manifest
 * themselves. The small accessors return references into the manifest, so an edit changes the very
 * record that is loaded next. Where an edit would upset several rules, it also repairs counts, ids
 * or weights so that the intended refusal is the one reached. The last test calls the factor and
 * domain-list checks directly, without a manifest.
 */
#include "engine/compiled/load/helicity_recurrence_load.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::kToyCompleteDomain;
using test::ManifestCase;
using test::recurrence_of;
using test::ToyMaterialization;

// Drops the returned recurrence: the table cases look only at whether loading succeeds or which
// error it raises.
void load_recurrence_of(const ExecutionManifest& m) { load_helicity_recurrence_schema(m); }

// Passes a factory rather than a finished manifest, because the edits are destructive and one case
// must not see the changes of another. The default leaves the record unmaterialized, which matters
// for the domain cases: a materialized record reaches a different message for the same gap.
void expect_recurrence_cases(std::span<const ManifestCase> cases,
                             ToyMaterialization materialization = ToyMaterialization::None) {
  test::expect_manifest_cases(cases, load_recurrence_of, test::toy_recurrence_factory(materialization));
}

// In the toy record class k holds current k, and the cases rely on that when they name a current
// in the expected text. The reference points into the class list, so it must not be kept across an
// edit that adds or removes classes. An index past the end throws instead of reading beyond the
// list.
HelicityRecurrenceClassManifest& current_class(ExecutionManifest& m, std::size_t k) {
  return recurrence_of(m).recurrence_classes.at(k);
}
// Entry i maps source current i in the toy record, so the index given here is also the current id
// in the expected messages.
HelicitySourceStateMappingManifest& mapping(ExecutionManifest& m, std::size_t i) {
  return recurrence_of(m).source_state_mappings.at(i);
}
// The toy record has one amplitude class with one member, which stands for root 0.
HelicityAmplitudeReplayMemberManifest& amplitude_member(ExecutionManifest& m) {
  return recurrence_of(m).amplitude_classes.at(0).members.at(0);
}

// A second complete domain (leg 4 in helicity 1), served with domain 5 by the amplitude member:
// the root then stands for two domains.
void add_second_complete_domain(ExecutionManifest& m) {
  // Five things change together here: a new domain, its listing in the member, its assignment, the
  // helicity count and the root weight. Leaving one out would trip a different check than the one
  // a case is after.
  HelicityRecurrenceManifest& h = recurrence_of(m);
  // Taken as a copy, so the edits below leave domain 5 as it is and the new domain inherits its
  // complete flag.
  HelicitySelectorDomainManifest domain = h.selector_domains.at(kToyCompleteDomain);
  // Ids must equal positions. The toy record has domains 0 to 5, so the new one gets id 6.
  domain.id = h.selector_domains.size();
  // The last state belongs to leg 4. Without this change the assignment would equal that of domain
  // 5, and the loader refuses repeated assignments.
  domain.source_states.back().helicity = 1;
  h.selector_domains.push_back(domain);
  // Appended after 5, which keeps the list in the ascending order the loader requires: {5, 6}.
  amplitude_member(m).selector_domain_ids.push_back(domain.id);
  h.proof_counts.physical_helicity_count = 2;
  // The weight of a root has to agree with the number of domains its member covers, here two.
  test::amplitude_root(m).helicity_weight = 2.0;
}

// Checks the compiled form value by value, so a change in how a manifest field is carried over
// shows up here and not just in the error cases.
TEST(HelicityRecurrence, LoadsTheToyRecurrence) {
  const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest();
  const std::optional<CompiledHelicityRecurrence> loaded = load_helicity_recurrence_schema(*m);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->selector_domains.size(), 6u);
  // Each pair is a leg and its helicity. Legs count from 0 in the compiled form, so labels 1 to 4
  // become 0 to 3. This domain names all four legs and is therefore complete, while domain 1 below
  // names a single leg and is not.
  EXPECT_EQ(loaded->selector_domains[kToyCompleteDomain],
            (CompiledSelectorDomain{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true}));
  EXPECT_EQ(loaded->selector_domains[1], (CompiledSelectorDomain{{{1, 0}}, false}));
  ASSERT_EQ(loaded->source_mappings.size(), 4u);
  EXPECT_EQ(loaded->source_mappings[2], (CompiledSourceMapping{GenericSourceSpinStateManifest{0}, 2, 2, 0, 2, 2, 2, {1.0, 0.0}, 0, 0}));
  ASSERT_EQ(loaded->recurrence_classes.size(), 5u);
  // Current 4 combines legs 1 and 2, hence the zero-based legs 0 and 1. Its only member is also
  // its representative and so carries the identity factor 1 + 0i.
  EXPECT_EQ(loaded->recurrence_classes[4], (CompiledRecurrenceClass{{0, 1}, {{{1.0, 0.0}, 4, 4}}, 4, false}));
  EXPECT_TRUE(loaded->recurrence_classes[0].source_class);
  ASSERT_EQ(loaded->amplitude_classes.size(), 1u);
  EXPECT_EQ(loaded->amplitude_classes[0], (CompiledAmplitudeClass{{{{kToyCompleteDomain}, 0, {1.0, 0.0}}}, 0}));
  EXPECT_FALSE(loaded->materialization.has_value());

  // No record, no recurrence; the sources are summarized all the same.
  std::unique_ptr<ExecutionManifest> without = test::toy_manifest();
  EXPECT_FALSE(load_helicity_recurrence_schema(*without).has_value());
  // Source records 0 and 1 now both claim current 0. Getting the error instead of an empty result
  // shows that the source summary is built even when there is no recurrence to load.
  test::source_record(*without, 1).current_id = 0;
  EXPECT_EQ(test::outcome_of([&] { load_helicity_recurrence_schema(*without); }),
            test::artifact("helicity recurrence runtime schema repeats source current 0"));
}

// Separates the comparison that has a tolerance from those that have none. Weights may differ by
// rounding, but factors are compared by bit pattern: 1 - 0i equals 1 + 0i numerically and is still
// refused. Digests must be lowercase, and a class id must have the right prefix as well as the
// right digest.
TEST(HelicityRecurrence, ComparesFactorsWeightsAndDigestsExactlyAsPrescribed) {
  // The digest error of a class starts directly with the quoted class id, so the quotes are part
  // of the expected text.
  const std::string class0 = "\"" + test::toy::toy_current_class_id(0) + "\"";
  const ManifestCase cases[] = {
      {"a root of weight 2.0000000000005 for two domains",
       [](ExecutionManifest& m) {
         add_second_complete_domain(m);
         // Off by 5e-13 from the two domains covered, which still counts as equal.
         test::amplitude_root(m).helicity_weight = 2.0000000000005;
       },
       test::ok()},
      {"a root of weight 2.000000001 for two domains",
       [](ExecutionManifest& m) {
         add_second_complete_domain(m);
         // Off by 1e-9, which is already refused. The two cases bracket the tolerance between
         // 5e-13 and 1e-9 for a weight of 2.
         test::amplitude_root(m).helicity_weight = 2.000000001;
       },
       test::artifact("helicity amplitude root 0 selector coverage disagrees with its final runtime helicity weight")},
      {"a representative factor of 1 - 0i",
       [](ExecutionManifest& m) { current_class(m, 2).members[0].factor = {1.0, -0.0}; },
       test::artifact("helicity recurrence representative current 2 must carry the identity factor")},
      {"a representative factor of 0 + 0i", [](ExecutionManifest& m) { current_class(m, 2).members[0].factor = {0.0, 0.0}; },
       test::artifact("helicity recurrence current 2 has an invalid recurrence factor")},
      {"a mapping factor of another bit pattern", [](ExecutionManifest& m) { mapping(m, 1).factor = {1.0, -0.0}; },
       test::artifact("helicity source mapping current 1 is inconsistent with its recurrence class, selector domain, or "
                      "SourceIR")},
      {"an upper-case proof digest",
       [](ExecutionManifest& m) { current_class(m, 0).proof.digest[0] = 'C'; },
       test::artifact(class0 + " requires a lowercase SHA-256 digest")},
      {"a class id of another prefix",
       [](ExecutionManifest& m) { current_class(m, 0).class_id.replace(0, 16, "helicity-amplitu"); },
       test::artifact("helicity recurrence class \"helicity-amplitu-sha256:" + test::toy::toy_proof_digest(0) +
                      "\" has invalid proof metadata")},
      {"an upper-case mapping digest", [](ExecutionManifest& m) { mapping(m, 0).source_contract_digest[3] = 'D'; },
       test::artifact("helicity source mapping for current 0 requires a lowercase SHA-256 digest")},
  };
  expect_recurrence_cases(cases);
}

TEST(HelicityRecurrence, ChecksProofMetadata) {
  // Contract ids may be absent, but those present must be non-empty and strictly ascending. So
  // {"a", "b"} passes, {"a", "a"} fails as a repeat and {"b", "a"} fails on order.
  const struct {
    std::vector<std::string> contracts;
    bool valid;
  } cases[] = {{{}, true}, {{"a", "b"}, true}, {{"a", "a"}, false}, {{"b", "a"}, false}, {{"a", ""}, false}};
  for (const auto& c : cases) {
    // A fresh manifest per round keeps the contract ids of one round out of the next.
    const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest();
    current_class(*m, 1).proof.transition_contract_ids = c.contracts;
    const test::Outcome expected =
        c.valid ? test::ok()
                : test::artifact("helicity recurrence class \"" + test::toy::toy_current_class_id(1) +
                                 "\" has invalid proof metadata");
    EXPECT_EQ(test::outcome_of([&] { load_recurrence_of(*m); }), expected) << c.contracts.size();
  }
  // Both fields must hold an exact expected text, so one appended letter is enough for a refusal.
  for (const std::string_view field : {"status", "algorithm"}) {
    const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest();
    // The loop above edits a class of currents and this one an amplitude class. Both kinds go
    // through the same metadata rules and report with the same "helicity recurrence class"
    // wording.
    HelicityRecurrenceProofManifest& proof = recurrence_of(*m).amplitude_classes[0].proof;
    (field == "status" ? proof.status : proof.algorithm) += "x";
    EXPECT_EQ(test::outcome_of([&] { load_recurrence_of(*m); }),
              test::artifact("helicity recurrence class \"" + test::toy::toy_amplitude_class_id(0) +
                             "\" has invalid proof metadata"))
        << field;
  }
}

// Each edit breaks a rule that the record must keep within itself or towards the runtime schema.
// The expected text also pins the order of checks where one edit upsets more than one rule. An
// unsupported contract version is reported as a compatibility error, unlike the other cases, which
// are artifact errors.
TEST(HelicityRecurrence, RefusesRecordsThatBreakTheirOwnInvariants) {
  const ManifestCase cases[] = {
      {"another kind", [](ExecutionManifest& m) { recurrence_of(m).kind = "velmorra-helicity"; },
       test::artifact("unsupported helicity recurrence kind \"velmorra-helicity\"")},
      {"contract version 2", [](ExecutionManifest& m) { recurrence_of(m).contract_version = 2; },
       test::compatibility("unsupported helicity recurrence contract version 2; regenerate the artifact")},
      {"another proof algorithm", [](ExecutionManifest& m) { recurrence_of(m).proof_algorithm = "v0"; },
       test::artifact("unsupported helicity recurrence proof algorithm \"v0\"")},
      {"a current count beside the schema's", [](ExecutionManifest& m) { recurrence_of(m).current_count = 6; },
       test::artifact("helicity recurrence counts do not match the final runtime schema")},
      {"domain ids out of order", [](ExecutionManifest& m) { recurrence_of(m).selector_domains[1].id = 7; },
       test::artifact("helicity selector domain ids must be contiguous; expected 1, got 7")},
      {"a domain without states", [](ExecutionManifest& m) { recurrence_of(m).selector_domains[0].source_states.clear(); },
       test::artifact("helicity selector domain 0 contains invalid, duplicate, or unordered external labels")},
      {"a complete domain not marked so",
       [](ExecutionManifest& m) { recurrence_of(m).selector_domains[kToyCompleteDomain].complete = false; },
       test::artifact("helicity selector domain 5 has inconsistent complete coverage")},
      {"two domains of one assignment",
       [](ExecutionManifest& m) {
         // Only the states are copied. The ids stay contiguous and both domains stay incomplete,
         // which leaves the repeated assignment as the fault to find.
         auto& domains = recurrence_of(m).selector_domains;
         domains[1].source_states = domains[0].source_states;
       },
       test::artifact("helicity selector domains repeat a source-state assignment")},
      {"two classes of one id",
       [](ExecutionManifest& m) {
         current_class(m, 1).class_id = current_class(m, 0).class_id;
         // The digest follows the id, because a class id embeds its digest. With the id alone
         // copied, class 1 would disagree with its own proof.
         current_class(m, 1).proof.digest = current_class(m, 0).proof.digest;
       },
       test::artifact("helicity recurrence class ids must be unique")},
      {"a class without members", [](ExecutionManifest& m) { current_class(m, 4).members.clear(); },
       test::artifact("helicity recurrence class \"" + test::toy::toy_current_class_id(4) + "\" has no members")},
      {"a source class of two legs", [](ExecutionManifest& m) { current_class(m, 4).source_class = true; },
       test::artifact("helicity source recurrence class \"" + test::toy::toy_current_class_id(4) +
                      "\" must cover exactly one external label")},
      {"a member of a stale current", [](ExecutionManifest& m) { current_class(m, 4).members[0].current_id = 5; },
       test::artifact("helicity recurrence class \"" + test::toy::toy_current_class_id(4) + "\" references stale current id 5")},
      {"a member of an unknown domain", [](ExecutionManifest& m) { current_class(m, 4).members[0].selector_domain_id = 9; },
       test::artifact("helicity recurrence current 4 references unknown selector domain 9")},
      {"a member of another leg's domain", [](ExecutionManifest& m) { current_class(m, 0).members[0].selector_domain_id = 1; },
       test::artifact("helicity recurrence current 0 does not match class \"" + test::toy::toy_current_class_id(0) + "\"")},
      {"a class of a non-source current", [](ExecutionManifest& m) { current_class(m, 0).source_class = false; },
       test::artifact("helicity recurrence current 0 does not match class \"" + test::toy::toy_current_class_id(0) + "\"")},
      {"a representative outside the class", [](ExecutionManifest& m) { current_class(m, 4).representative_current_id = 3; },
       test::artifact("helicity recurrence representative current 3 is not a member of class \"" +
                      test::toy::toy_current_class_id(4) + "\"")},
      {"a root depending on a residual current",
       [](ExecutionManifest& m) {
         // Moves current 4 from its class to the residual list, so every current still has exactly
         // one owner. What remains wrong is that root 0, whose left current is 4, claims a proof
         // while resting on an unproven current.
         recurrence_of(m).recurrence_classes.pop_back();
         recurrence_of(m).residual_current_ids = {4};
         // Five classes less one leaves four, with one residual current beside them.
         recurrence_of(m).proof_counts.recurrence_class_count = 4;
         recurrence_of(m).proof_counts.residual_current_count = 1;
       },
       test::artifact("proven helicity amplitude root 0 depends on a residual current")},
      {"a residual source current",
       [](ExecutionManifest& m) {
         auto& classes = recurrence_of(m).recurrence_classes;
         // Class 3 holds source current 3. Unlike current 4, a source may not be residual at all.
         classes.erase(classes.begin() + 3);
         // The proof counts are left untouched here: the refusal comes before they are compared
         // with the contents.
         recurrence_of(m).residual_current_ids = {3};
       },
       test::artifact("helicity recurrence leaves a final runtime source current residual")},
      {"an empty domain list of an amplitude member",
       [](ExecutionManifest& m) { amplitude_member(m).selector_domain_ids.clear(); },
       test::artifact("helicity amplitude root 0 requires distinct ordered complete selector domains")},
      {"an incomplete domain of an amplitude member",
       [](ExecutionManifest& m) { amplitude_member(m).selector_domain_ids = {test::kToyPairDomain}; },
       test::artifact("helicity amplitude root 0 requires distinct ordered complete selector domains")},
      {"a stale root", [](ExecutionManifest& m) { amplitude_member(m).root_id = 1; },
       test::artifact("helicity amplitude class \"" + test::toy::toy_amplitude_class_id(0) + "\" references stale root id 1")},
      {"a representative root outside the class",
       [](ExecutionManifest& m) { recurrence_of(m).amplitude_classes[0].representative_root_id = 1; },
       test::artifact("helicity amplitude representative root 1 is not a member of class \"" +
                      test::toy::toy_amplitude_class_id(0) + "\"")},
      {"a mapping at another declared state", [](ExecutionManifest& m) { mapping(m, 0).declared_state_index = 1; },
       test::artifact("helicity source mapping current 0 has stale declared state index 1")},
      {"a mapping of another helicity", [](ExecutionManifest& m) { mapping(m, 0).helicity = 1; },
       test::artifact("helicity source mapping current 0 is inconsistent with its recurrence class, selector domain, or "
                      "SourceIR")},
      {"a mapping of an unknown domain", [](ExecutionManifest& m) { mapping(m, 0).selector_domain_id = 9; },
       test::artifact("helicity source mapping current 0 references unknown selector domain 9")},
      {"a domain only an amplitude member names",
       [](ExecutionManifest& m) {
         add_second_complete_domain(m);
         // Domain 6 is accepted when it shares the member with domain 5, as in the weight case of
         // two domains. Listed alone, its replay group has no domain that can be executed
         // directly, and the loader refuses it.
         amplitude_member(m).selector_domain_ids = {6};
         // The member now covers one domain again, so the weight set by the helper has to go back
         // from 2 to 1.
         test::amplitude_root(m).helicity_weight = 1.0;
       },
       test::artifact(
           "helicity selector domain 6 has no directly executable source-state anchor in its certified amplitude replay group")},
  };
  expect_recurrence_cases(cases);
}

// Every id, current, root and complete domain belongs to exactly one owner: a gap and an overlap
// of each are refused.
TEST(HelicityRecurrence, CoversEveryCurrentRootMappingAndDomainExactlyOnce) {
  // The checks build on one another: a member must first match its class, then be the only one for
  // its current, and only after that is the whole set tested for gaps.
  const ManifestCase cases[] = {
      {"a current in a class of other legs", [](ExecutionManifest& m) { current_class(m, 4).members.push_back(current_class(m, 3).members[0]); },
       test::artifact("helicity recurrence current 3 does not match class \"" + test::toy::toy_current_class_id(4) + "\"")},
      {"a current in two source classes",
       [](ExecutionManifest& m) {
         // The repeated member stays in its own class, whose leg it matches. Put into class 4, as
         // in the case before, it would be refused for not matching before the double membership
         // is noticed.
         current_class(m, 3).members.push_back(current_class(m, 3).members[0]);
       },
       test::artifact("helicity recurrence current 3 belongs to multiple classes")},
      {"a residual current in a class", [](ExecutionManifest& m) { recurrence_of(m).residual_current_ids = {4}; },
       test::artifact("helicity residual current 4 overlaps a proven recurrence class")},
      {"a current in no class", [](ExecutionManifest& m) { recurrence_of(m).recurrence_classes.pop_back(); },
       test::artifact("helicity recurrence classes and residual currents do not cover the proof DAG")},
      {"a source current mapped twice",
       [](ExecutionManifest& m) { recurrence_of(m).source_state_mappings.push_back(mapping(m, 2)); },
       test::artifact("helicity source current 2 has multiple state mappings")},
      {"a source current without mapping", [](ExecutionManifest& m) { recurrence_of(m).source_state_mappings.pop_back(); },
       test::artifact("helicity source-state mappings do not exactly cover proven source-class currents")},
      {"a mapping of a residual or stale current", [](ExecutionManifest& m) { mapping(m, 0).current_id = 7; },
       test::artifact("helicity source mapping references residual or stale current 7")},
      {"a root of two classes",
       [](ExecutionManifest& m) {
         // The second class claims the same root 0 but gets its own id and matching digest, so it
         // is not refused for a repeated class id first.
         auto& amplitude = recurrence_of(m).amplitude_classes;
         amplitude.push_back(amplitude[0]);
         amplitude[1].class_id = test::toy::toy_amplitude_class_id(1);
         amplitude[1].proof.digest = test::toy::toy_proof_digest(1, true);
       },
       test::artifact("helicity amplitude root 0 belongs to multiple classes")},
      {"a residual root in a class", [](ExecutionManifest& m) { recurrence_of(m).residual_root_ids = {0}; },
       test::artifact("helicity residual root 0 overlaps a proven amplitude class")},
      {"a root in no class",
       [](ExecutionManifest& m) {
         recurrence_of(m).amplitude_classes.clear();
         // Keeps the class count in step with the emptied list, leaving root 0 with neither a
         // class nor a place among the residual roots.
         recurrence_of(m).proof_counts.amplitude_class_count = 0;
       },
       test::artifact("helicity amplitude classes and residual roots do not cover the proof DAG")},
      {"a structural-zero domain an amplitude member covers",
       [](ExecutionManifest& m) { recurrence_of(m).structural_zero_selector_domain_ids = {kToyCompleteDomain}; },
       test::artifact("structural-zero helicity domains must be complete and disjoint from amplitude coverage")},
      {"a structural-zero domain that is not complete",
       [](ExecutionManifest& m) { recurrence_of(m).structural_zero_selector_domain_ids = {0}; },
       test::artifact("structural-zero helicity domains must be complete and disjoint from amplitude coverage")},
      {"a complete domain neither covered nor zero",
       [](ExecutionManifest& m) {
         // The new domain gets the next free id and a different helicity for leg 4, so it is a
         // valid complete domain. It is listed neither by the amplitude member nor as a structural
         // zero, which is the gap under test.
         auto& domains = recurrence_of(m).selector_domains;
         domains.push_back(domains[kToyCompleteDomain]);
         domains.back().id = 6;
         domains.back().source_states.back().helicity = 1;
       },
       test::artifact(
           "helicity selector domain 6 is neither directly executable nor covered by a certified amplitude replay group")},
  };
  expect_recurrence_cases(cases);

  // Without the direct-execution checks of an unmaterialized record, the gap is the coverage
  // test's own.
  std::unique_ptr<ExecutionManifest> materialized = test::toy_recurrence_manifest(ToyMaterialization::Quotient);
  auto& domains = recurrence_of(*materialized).selector_domains;
  // The same added domain as in the last table case, with the same id and helicity changes. Only
  // the materialization differs, and with it the check that finds the gap.
  domains.push_back(domains[kToyCompleteDomain]);
  domains.back().id = 6;
  domains.back().source_states.back().helicity = 1;
  EXPECT_EQ(test::outcome_of([&] { load_recurrence_of(*materialized); }),
            test::artifact("helicity amplitude and structural-zero domains do not cover every complete selector domain"));
}

TEST(HelicityRecurrence, ProofCountsMustMatchFieldByField) {
  using Counts = HelicityRecurrenceProofCountsManifest;
  // Walks the count fields through member pointers, so each one is shown to be compared by itself
  // and not as part of a sum. The list is written by hand: a count added to the struct is not
  // covered until it is added here.
  for (std::uint64_t Counts::*field :
       {&Counts::recurrence_class_count, &Counts::optimized_recurrence_class_count, &Counts::optimized_current_count,
        &Counts::residual_current_count, &Counts::amplitude_class_count, &Counts::optimized_amplitude_class_count,
        &Counts::residual_amplitude_count, &Counts::source_state_mapping_count, &Counts::physical_helicity_count,
        &Counts::structural_zero_helicity_count}) {
    const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest();
    // One too many is enough. The record has five classes, for example, so a count of 6 is
    // refused.
    recurrence_of(*m).proof_counts.*field += 1;
    EXPECT_EQ(test::outcome_of([&] { load_recurrence_of(*m); }),
              test::artifact("helicity recurrence proof counts do not match validated manifest contents"));
  }
}

// Calls the checks directly with made-up subjects "f" and "l", which appear at the start of the
// message.
TEST(HelicityRecurrence, SharedChecksRefuseWhatTheirRuleRefuses) {
  // A factor need not be real or positive; it has to be finite and not zero.
  EXPECT_EQ(test::outcome_of([] { check_recurrence_factor("f", {0.0, -1.0}); }), test::ok());
  // Negative zero counts as zero, and one infinite or undefined part spoils the factor even if the
  // other part is fine.
  for (const ComplexFactor factor : {ComplexFactor{0.0, 0.0}, ComplexFactor{-0.0, 0.0}, ComplexFactor{1.0, INFINITY},
                                     ComplexFactor{NAN, 1.0}}) {
    EXPECT_EQ(test::outcome_of([&] { check_recurrence_factor("f", factor); }),
              test::artifact("f has an invalid recurrence factor"));
  }
  // One flag per domain id: domain 0 is incomplete, domains 1 and 2 are complete, and id 3 is out
  // of range.
  const std::vector<std::uint8_t> complete = {0, 1, 1};
  EXPECT_EQ(test::outcome_of([&] { check_selector_domain_list(std::vector<std::uint64_t>{1, 2}, complete, "l", true); }),
            test::ok());
  // In turn: an empty list, a descending one, an incomplete domain, an unknown id and a repeat.
  // All give the same message, so the text alone does not tell which rule was broken.
  for (const std::vector<std::uint64_t>& ids :
       {std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{2, 1}, std::vector<std::uint64_t>{0},
        std::vector<std::uint64_t>{3}, std::vector<std::uint64_t>{1, 1}}) {
    EXPECT_EQ(test::outcome_of([&] { check_selector_domain_list(ids, complete, "l", true); }),
              test::artifact("l requires distinct ordered complete selector domains"));
  }
  // The amplitude routes take an empty list as valid.
  EXPECT_EQ(test::outcome_of([&] { check_selector_domain_list({}, complete, "l", false); }), test::ok());
}

}  // namespace
}  // namespace trindle
