/*
 * Checks that helicity masks known per semantic contribution, finalization and closure are carried
 * over to the final rows of the lowered plan, and pins the default lowering options. A shared
 * fixture pairs the three-leg program with mask tables and one draft row of each kind; lower()
 * runs lower_helicity_support on whatever state the fixture is in. The tests use it unchanged,
 * with an empty helicity axis, and with a single broken field per expected message, apart from one
 * case that breaks two to fix the order of the checks.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The three-leg program under all-flow-union over 70 resolved helicities (two mask words), with a
// support whose rows are told apart by their words, and one final row of each kind: contribution 0
// of current 3, a certified-reuse row copying current 1 into current 3, the finalization of current
// 3 and closure 0.
struct HelicitySupportLoweringCase {
  RecurrenceProgram program = three_leg_lowering_program(RecurrenceStrategy::AllFlowUnion);
  AllFlowHelicitySupport support;
  std::vector<DirectContributionDraft> contributions;
  std::vector<DirectFinalizationDraft> finalizations;
  std::vector<DirectClosureDraft> closures;

  HelicitySupportLoweringCase() {
    // 70 helicities need 64 + 6 bits, so a mask has two words and only the low six bits of the
    // second are in range. The program and the support must state the same count.
    program.public_helicity_count = 70;
    support.resolved_helicity_count = 70;
    support.current_support = HelicityMaskTable(4, 2);
    for (std::size_t c = 0; c < 4; ++c) {
      // Or-ing in c makes the first words differ: current 1 has 0xF0F1 and current 3 has 0xF0F3.
      // 0x3F sets all six valid bits of the second word.
      support.current_support.mutable_mask(c)[0] = 0xF0F0 | c;
      support.current_support.mutable_mask(c)[1] = 0x3F;
    }
    // Narrows current 1 in the second word, so its intersection with current 3 differs from
    // current 3's own mask in both words.
    support.current_support.mutable_mask(1)[1] = 0x05;
    support.contribution_support = HelicityMaskTable(1, 2);
    support.contribution_support.mutable_mask(0)[0] = 0xAA;
    support.contribution_support.mutable_mask(0)[1] = 0x01;
    support.finalization_support = HelicityMaskTable(1, 2);
    support.finalization_support.mutable_mask(0)[0] = 0xBB;
    support.closure_support = HelicityMaskTable(1, 2);
    // Bit 5 of the second word is helicity 64 + 5 = 69, the last on the axis. The first word stays
    // zero, which shows that words are kept in place.
    support.closure_support.mutable_mask(0)[1] = 0x20;

    DirectContributionDraft semantic;
    semantic.contribution_id = 0;
    semantic.result_current = 3;
    semantic.parent_currents = {0, 1};
    DirectContributionDraft reuse;
    // A reuse row has no semantic contribution behind it, so its contribution_id names no row of
    // contribution_support. Its mask has to come from the supports of the result current and of
    // the representative in parent_currents[0].
    reuse.row.flags = kDirectContributionCertifiedReuse | 1;
    reuse.contribution_id = 0xFFFFFFFF;
    reuse.result_current = 3;
    reuse.parent_currents = {1, kDirectRowAbsent};
    contributions = {semantic, reuse};
    DirectFinalizationDraft finalization;
    // The draft names the current, not the finalization: the mask is found through current 3's
    // finalization, which is row 0 of finalization_support.
    finalization.semantic_current = 3;
    finalizations = {finalization};
    DirectClosureDraft closure;
    closure.semantic_term = 0;
    closures = {closure};
  }

  LoweredHelicitySupport lower() const {
    return lower_helicity_support(program, support, contributions, finalizations, closures);
  }
};

using Masks = std::vector<std::vector<std::uint64_t>>;

TEST(LoweredHelicitySupport, CarriesMasksToFinalRowsAndIntersectsCertifiedReuse) {
  const HelicitySupportLoweringCase fixture;
  const LoweredHelicitySupport lowered = fixture.lower();
  EXPECT_EQ(lowered.resolved_helicity_count, 70u);
  EXPECT_EQ(lowered.mask_words, 2u);
  // Current 3 (0xF0F3, 0x3F) and its representative current 1 (0xF0F1, 0x05).
  EXPECT_EQ(lowered.contribution_masks, (Masks{{0xAA, 0x01}, {0xF0F1, 0x05}}));
  EXPECT_EQ(lowered.finalization_masks, (Masks{{0xBB, 0}}));
  EXPECT_EQ(lowered.closure_masks, (Masks{{0, 0x20}}));
}

TEST(LoweredHelicitySupport, EmptyAxisGivesZeroWordMasksForEveryRow) {
  HelicitySupportLoweringCase fixture;
  fixture.program.public_helicity_count = 0;
  // A default support has empty tables, yet no row is refused as absent when the axis is empty.
  // Each final row still gets its own zero-length mask, so the row counts stay 2, 1 and 1.
  fixture.support = AllFlowHelicitySupport{};
  const LoweredHelicitySupport lowered = fixture.lower();
  EXPECT_EQ(lowered.mask_words, 0u);
  EXPECT_EQ(lowered.contribution_masks, (Masks{{}, {}}));
  EXPECT_EQ(lowered.finalization_masks, (Masks{{}}));
  EXPECT_EQ(lowered.closure_masks, (Masks{{}}));
}

TEST(LoweredHelicitySupport, RefusesTheFirstFaultyRow) {
  struct SupportFault {
    std::string message;
    std::function<void(HelicitySupportLoweringCase&)> edit;
  };
  // Each edit breaks a fresh fixture. 69 against 70 still needs two words, so the counts
  // themselves must be compared, not just the widths. Current 4 lies one past the four currents 0
  // to 3, and current 2 exists but is a source, so it has no finalization.
  const std::vector<SupportFault> faults = {
      {"semantic helicity support does not match the all-flow program axis",
       [](auto& f) {
         f.program.strategy = RecurrenceStrategy::TopologyReplay;
         f.closures[0].semantic_term = 9;  // the axis is refused before any row
       }},
      {"semantic helicity support does not match the all-flow program axis",
       [](auto& f) { f.program.public_helicity_count = 69; }},
      {"semantic contribution support is absent", [](auto& f) { f.contributions[0].contribution_id = 1; }},
      {"contribution support mask has 1 words, expected 2",
       [](auto& f) { f.support.contribution_support = HelicityMaskTable(1, 1); }},
      {"certified-reuse result current support is absent", [](auto& f) { f.contributions[1].result_current = 4; }},
      {"certified-reuse contribution has no representative current",
       [](auto& f) { f.contributions[1].parent_currents[0] = kDirectRowAbsent; }},
      {"certified-reuse representative current support is absent",
       [](auto& f) { f.contributions[1].parent_currents[0] = 7; }},
      {"certified-reuse current support mask has the wrong width",
       [](auto& f) { f.support.current_support = HelicityMaskTable(4, 3); }},
      {"finalization current is absent", [](auto& f) { f.finalizations[0].semantic_current = 4; }},
      {"finalization current has no semantic finalization", [](auto& f) { f.finalizations[0].semantic_current = 2; }},
      {"semantic finalization support is absent",
       [](auto& f) { f.support.finalization_support = HelicityMaskTable(); }},
      {"finalization support mask has 3 words, expected 2",
       [](auto& f) { f.support.finalization_support = HelicityMaskTable(1, 3); }},
      {"semantic closure support is absent", [](auto& f) { f.closures[0].semantic_term = 1; }},
      {"closure support mask has 1 words, expected 2",
       [](auto& f) { f.support.closure_support = HelicityMaskTable(1, 1); }},
  };
  for (const SupportFault& fault : faults) {
    // A new fixture per fault keeps edits from adding up, so each message comes from its own edit.
    HelicitySupportLoweringCase fixture;
    fault.edit(fixture);
    EXPECT_EQ(failure_of([&] { fixture.lower(); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: " + fault.message}));
  }
}

TEST(DirectLoweringOptions, DefaultsAreTheBuiltInOnes) {
  const DirectLoweringOptions options;
  EXPECT_EQ(options.color_accuracy, "lc");
  EXPECT_FALSE(options.relation_discovery_evidence.has_value());
  // The tolerances are compared exactly as doubles, so a changed default fails here however small
  // the change.
  EXPECT_EQ(options.relation_discovery_relative_tolerance, 1e-70);
  EXPECT_EQ(options.relation_discovery_absolute_tolerance, 1e-80);
  EXPECT_EQ(options.relation_discovery_seed, 0x56454C4Du);
  EXPECT_EQ(options.relation_discovery_precision_digits, 96u);
  EXPECT_EQ(options.relation_discovery_probe_count, 4u);
  EXPECT_EQ(options.relation_discovery_verification_probe_count, 4u);
  EXPECT_EQ(options.relation_discovery_mode, RelationDiscoveryMode::Off);
  // The mode names are matched as exact strings, so renaming one breaks this test.
  EXPECT_EQ(relation_discovery_mode_name(RelationDiscoveryMode::Off), "off");
  EXPECT_EQ(relation_discovery_mode_name(RelationDiscoveryMode::Diagnostic), "diagnostic");
  EXPECT_EQ(relation_discovery_mode_name(RelationDiscoveryMode::CertifiedReuse), "certified-reuse");
}

}  // namespace
}  // namespace trindle::test
