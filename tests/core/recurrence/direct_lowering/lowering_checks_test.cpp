/*
 * Exercises the small validation helpers of the direct lowering one at a time, on their limits and
 * on inputs they must refuse. Valid inputs come from the three-leg program and the hand-built
 * template of the fixture; a test then changes one field after another and compares the error type
 * and full message. Several edits stay in place within a test, so the later expectations also show
 * which check runs first.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

TEST(DirectLoweringChecks, CountsAndArities) {
  // Held in 64 bits so that u32_max + 1 is a real value one past the limit and does not wrap to 0.
  constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(checked_u32_count("exact factor", u32_max), u32_max);
  EXPECT_EQ(failure_of([&] { checked_u32_count("exact factor", u32_max + 1); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: exact factor count exceeds u32"}));
  for (const std::size_t arity : {std::size_t{0}, std::size_t{3}}) {
    EXPECT_EQ(failure_of([&] { check_parent_arity("closure", 4, arity); }),
              (Failure{"InvalidArgument",
                       fmt::format("recurrence direct lowering: closure 4 has unsupported parent arity {}; direct "
                                   "plan-v2 supports only one or two parents",
                                   arity)}));
  }
  const std::uint64_t words[2] = {1, 2};
  // The source mask has two words where one is expected; the width is refused, not cut down.
  EXPECT_EQ(failure_of([&] { copy_support_mask("closure", words, 1); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: closure support mask has 2 words, expected 1"}));
}

TEST(DirectLoweringChecks, QuantumFlowDigestZeroIsRefusedUnwrappedBeforeComparing) {
  LoweringTemplate tmpl;
  RecurrenceContribution contribution = three_leg_lowering_program().contributions[0];
  EXPECT_NO_THROW(check_quantum_flow_coupling(contribution, tmpl.view()));
  // The fixture gives the contribution and the template digest the same seed 7; seed 8 breaks the
  // match.
  contribution.runtime_coupling_digest = lowering_digest(8);
  EXPECT_EQ(failure_of([&] { check_quantum_flow_coupling(contribution, tmpl.view()); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: contribution 0 runtime coupling digest does not match quantum flow 0"}));
  // The contribution still carries seed 8, so a comparison would fail too. Getting the zero-digest
  // message shows that this check comes first, and its text lacks the lowering prefix.
  tmpl.digests[0] = Sha256Digest{};
  EXPECT_EQ(failure_of([&] { check_quantum_flow_coupling(contribution, tmpl.view()); }),
            (Failure{"InvalidArgument", "semantic digest must not be all zero"}));
  // The template has one quantum flow, so witness 1 is out of range. The zero digest is still
  // there, so the witness must be looked up before any digest is read.
  contribution.quantum_flow_witness = 1;
  EXPECT_EQ(failure_of([&] { check_quantum_flow_coupling(contribution, tmpl.view()); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: contribution 0 references absent quantum-flow witness 1"}));
}

TEST(DirectLoweringChecks, ParentMomentaMatchTheirCurrentsTermForTerm) {
  const RecurrenceProgram program = three_leg_lowering_program();
  RecurrenceContribution contribution = program.contributions[0];
  EXPECT_NO_THROW(check_parent_momenta(contribution, program.currents));
  // Parent 1 is source current 1 with the single term of coefficient 1 on slot 1; the source still
  // agrees, but the coefficient does not.
  contribution.parent_momenta[1][0].coefficient = 2;
  EXPECT_EQ(failure_of([&] { check_parent_momenta(contribution, program.currents); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: contribution 0 parent 1 momentum does not match "
                                        "current 1"}));
  // Drops the edited list as well, leaving one momentum list for two parents, so only the arity is
  // wrong now.
  contribution.parent_momenta.pop_back();
  EXPECT_EQ(failure_of([&] { check_parent_momenta(contribution, program.currents); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: contribution 0 parent-momentum arity is "
                                        "inconsistent"}));
}

TEST(DirectLoweringChecks, BinaryParentStateContracts) {
  const std::uint32_t inputs[2] = {5, 6};
  const std::uint32_t swapped_order[2] = {1, 0};
  const std::uint32_t in_order[2] = {5, 6};
  const std::uint32_t reversed[2] = {6, 5};
  // Order {1, 0} picks inputs[1] = 6 and then inputs[0] = 5, so with the flag false {6, 5} matches
  // and {5, 6} does not. With the flag true {5, 6} matches as well.
  EXPECT_TRUE(match_binary_parent_states(inputs, swapped_order, false, reversed));
  EXPECT_FALSE(match_binary_parent_states(inputs, swapped_order, false, in_order));
  EXPECT_TRUE(match_binary_parent_states(inputs, swapped_order, true, in_order));
  // Too few parent states is a plain mismatch and returns false, whereas a malformed input list or
  // order, as below, throws.
  EXPECT_FALSE(match_binary_parent_states(inputs, swapped_order, true, std::span(in_order).first(1)));
  // {0, 0} uses input 0 twice and never input 1, so it is no permutation.
  const std::uint32_t bad_order[2] = {0, 0};
  EXPECT_EQ(failure_of([&] { match_binary_parent_states(inputs, bad_order, false, in_order); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: direct canonical input order is not a binary "
                                        "permutation"}));
  EXPECT_EQ(failure_of([&] { match_binary_parent_states(std::span(inputs).first(1), swapped_order, false, in_order); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: direct parent-state contract is not binary"}));
}

TEST(DirectLoweringChecks, TemplateSequencesAreLookedUpByCanonicalId) {
  LoweringTemplate tmpl;
  EXPECT_EQ(template_u32_sequence(tmpl.view(), 1, "order").size(), 2u);
  // A sequence is found by position, and its stored ID must equal that position.
  tmpl.sequences[1].id = 5;
  EXPECT_EQ(failure_of([&] { template_u32_sequence(tmpl.view(), 1, "order"); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: order sequence 1 has noncanonical ID 5"}));
  // The ID is right again, but start 7 with count 2 ends at 9, past the 8 shared values.
  tmpl.sequences[1] = {1, 7, 2};
  EXPECT_EQ(failure_of([&] { template_sequence_get(tmpl.view(), 1, "order"); }),
            (Failure{"InvalidArgument", "order range 7..9 exceeds table length 8"}));
  // The fixture has only state template 0, so index 1 is one past the end.
  EXPECT_EQ(failure_of([&] { validated_state_template(tmpl.view().state_templates, 1); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: state template 1 is absent from the validated "
                                        "catalog"}));
}

}  // namespace
}  // namespace trindle::test
