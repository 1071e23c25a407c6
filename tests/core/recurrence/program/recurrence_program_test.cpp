/*
 * Checks the helpers around a recurrence program one at a time: replay targets, helicity
 * identities, certificates, strategy decoding, arena intervals and the support view. Refusals are
 * compared by kind and full message through failure_of, next to accepted input close to the
 * refused one. The programs are filled in by hand with just the fields a helper reads, so they
 * would not pass complete validation. Some tests change one program or table step by step, and
 * there the order of statements matters.
 */
#include <gtest/gtest.h>

#include "recurrence/program/program_support_view.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// One as an exact complex number: real part 1/1, and a default-constructed rational as the zero
// imaginary part.
const ExactComplexRational kProgramTestOne{ExactRational(1, 1), ExactRational()};

Sha256Digest program_test_digest() {
  Sha256Digest digest{};
  digest[0] = 1;
  return digest;
}

// Only the structural-zero list and the sector count vary between calls. The digest is the same
// each time, so a refusal must come from comparing those two with the program.
ClosureTargetDomainCertificate program_test_certificate(std::vector<std::uint32_t> zero_sectors,
                                                        std::uint32_t sectors) {
  return {std::move(zero_sectors), SemanticDigest::create(program_test_digest()), sectors, 0};
}

// The four calls differ in one respect each. Signs {1, 0} have the right length and fail because 0
// is no sign; two empty lists agree in length and so need a message of their own; the third call
// has a valid map and fails on the zero factor.
TEST(RecurrenceProgramRecords, ReplayTargetsNeedOneSignPerSourceAndANonzeroPhase) {
  EXPECT_EQ(failure_of([] { replay_target_momentum_maps(0, 0, 1, {1, 0}, {1, 0}, kProgramTestOne); }),
            (Failure{"InvalidArgument", "recurrence replay target requires one signed momentum map per source"}));
  EXPECT_EQ(failure_of([] { replay_target_momentum_maps(0, 0, 1, {}, {}, kProgramTestOne); }),
            (Failure{"InvalidArgument", "recurrence replay target requires a source permutation"}));
  EXPECT_EQ(failure_of([] { replay_target_momentum_maps(0, 0, 1, {1, 0}, {-1, 1}, ExactComplexRational{}); }),
            (Failure{"InvalidArgument", "recurrence replay target factor must not be zero"}));
  // Id 3 is accepted for a single target. The helper knows nothing about the table the row will
  // join, so dense ids are left to program validation.
  const RecurrenceReplayTarget target = replay_target_momentum_maps(3, 0, 1, {1, 0}, {-1, 1}, kProgramTestOne);
  EXPECT_EQ(target.momentum_signs, (std::vector<std::int32_t>{-1, 1}));
  EXPECT_EQ(target.id, 3u);
}

// Slots must rise strictly: {0, 2} followed by {0, 3} repeats slot 0 and fails at row 1, counted
// from zero, even though the states differ.
TEST(RecurrenceProgramRecords, AncestriesAreStrictlyOrderedBySlot) {
  EXPECT_EQ(failure_of([] { closure_ancestry_domain_tag0(1, {{0, 2}, {0, 3}}); }),
            (Failure{"InvalidArgument", "local source-state ancestry are not strictly ordered at row 1"}));
  // Slots 0 and 3 may leave a gap, and the state may fall from 2 to 0, since only the slot is
  // ordered. The number in the function's name becomes the kind of the identity.
  const RecurrenceHelicityIdentity identity = closure_ancestry_domain_tag2(1, {{0, 2}, {3, 0}});
  EXPECT_EQ(identity.kind, 2u);
  EXPECT_EQ(identity.ancestry.size(), 2u);
  EXPECT_EQ(all_flow_helicity_identity(4), (RecurrenceHelicityIdentity{1, 4, {}}));
}

// One program passes through all the steps, and the strategy in force at each call decides the
// outcome, so these statements cannot be reordered freely.
TEST(RecurrenceProgramRecords, CertificatesAttachOnlyUnderTheirStrategies) {
  RecurrenceProgram program;
  program.physical_sector_count = 2;
  // The destination sits in sector 1 of two. That makes sector 1 active and leaves sector 0 free
  // to be declared a structural zero.
  program.amplitude_destinations.push_back({0, 1, std::nullopt, 0, 0});
  EXPECT_EQ(failure_of([&] { check_closure_target_domain_certificate(program, program_test_certificate({}, 2)); }),
            (Failure{"InvalidArgument", "closure target-domain certificate is restricted to contracted color"}));
  program.strategy = RecurrenceStrategy::ContractedColorUnion;
  // The strategy now fits, so the next rule is reached: a certificate for 3 sectors cannot
  // describe a program with 2.
  EXPECT_EQ(failure_of([&] { check_closure_target_domain_certificate(program, program_test_certificate({}, 3)); }),
            (Failure{"InvalidArgument", "closure target-domain certificate disagrees with its recurrence domain"}));
  EXPECT_EQ(failure_of([&] { check_closure_target_domain_certificate(program, program_test_certificate({1}, 2)); }),
            (Failure{"InvalidArgument", "closure target-domain certificate marks an active sector as structural zero"}));
  // An empty zero list is accepted although sector 0 has no destination. The second call then
  // attaches {0} over the first certificate, so attaching again replaces and does not fail or
  // merge.
  program = check_closure_target_domain_certificate(std::move(program), program_test_certificate({}, 2));
  program = check_closure_target_domain_certificate(std::move(program), program_test_certificate({0}, 2));
  EXPECT_EQ(program.closure_target_domain_certificate->structural_zero_sectors, (std::vector<std::uint32_t>{0}));

  // The program is still contracted color here, and a nonempty certificate is refused on strategy
  // alone. After the switch to topology replay the same helper gets as far as rejecting empty
  // bytes.
  EXPECT_EQ(failure_of([&] { attach_color_projection_certificate(program, {1}); }),
            (Failure{"InvalidArgument", "recurrence color projection is restricted to topology replay"}));
  program.strategy = RecurrenceStrategy::TopologyReplay;
  EXPECT_EQ(failure_of([&] { attach_color_projection_certificate(program, {}); }),
            (Failure{"InvalidArgument", "recurrence color-projection certificate is empty"}));
  program = attach_color_projection_certificate(std::move(program), {7, 8});
  EXPECT_EQ(program.color_projection_certificate, (std::vector<std::uint8_t>{7, 8}));
}

// Discriminants 1 and 2 decode to named strategies, while 3 is refused with its number in the
// message, so an unknown stored value cannot become an enum value.
TEST(RecurrenceProgramRecords, StrategiesDecodeByDiscriminant) {
  EXPECT_EQ(decode_recurrence_strategy(2), RecurrenceStrategy::ContractedColorUnion);
  EXPECT_EQ(recurrence_strategy_name(decode_recurrence_strategy(1)), "all-flow-union");
  EXPECT_EQ(failure_of([] { decode_recurrence_strategy(3); }),
            (Failure{"InvalidArgument", "unknown recurrence strategy discriminant 3"}));
}

// Each interval holds first use, last use, current id and width. Current 1 is used first and last
// at 2, which is valid: an interval may be one step long but may not end before it starts.
TEST(RecurrenceProgramRecords, ArenaIntervalsStopAtTheFirstBadCurrent) {
  std::vector<RecurrenceCurrent> currents(2);
  currents[1].id = 1;
  const std::vector<std::uint32_t> widths{4, 2};
  const std::vector<std::uint64_t> first{1, 2};
  const std::vector<std::uint64_t> last{2, 2};
  const std::vector<DirectArenaCurrentInterval> expected{{1, 2, 0, 4}, {2, 2, 1, 2}};
  EXPECT_EQ(direct_arena_current_intervals(currents, widths, first, last), expected);

  // Row 1 with id 2 breaks the rule that a current's id equals its row. The id is put back before
  // the next case, as otherwise this error would hide the later ones.
  currents[1].id = 2;
  EXPECT_EQ(failure_of([&] { direct_arena_current_intervals(currents, widths, first, last); }),
            (Failure{"InvalidArgument", "direct-arena lowering requires dense semantic current IDs"}));
  currents[1].id = 1;
  // Only current 0 is changed, now starting at 3 with its last use at 2.
  const std::vector<std::uint64_t> late{3, 2};
  EXPECT_EQ(failure_of([&] { direct_arena_current_intervals(currents, widths, late, last); }),
            (Failure{"InvalidArgument", "direct-arena current 0 starts at 3 after its last use 2"}));
  const std::vector<std::uint32_t> empty_width{4, 0};
  EXPECT_EQ(failure_of([&] { direct_arena_current_intervals(currents, empty_width, first, last); }),
            (Failure{"InvalidArgument", "direct-arena current 1 has no components"}));
  // The first-use table is cut to one row. Current 0 still passes, and the missing row is noticed
  // on reaching current 1 instead of being read past the end.
  EXPECT_EQ(failure_of([&] { direct_arena_current_intervals(currents, widths, std::span(first).first(1), last); }),
            (Failure{"InvalidArgument", "direct-arena current 1 has no liveness or component row"}));
}

// Follows single fields from a program into the flat view used for support analysis.
TEST(RecurrenceProgramRecords, SupportViewBorrowsTheProgram) {
  RecurrenceProgram program;
  program.strategy = RecurrenceStrategy::AllFlowUnion;
  program.public_helicity_count = 4;
  // The reference points into the vector's storage. Nothing may be added to the currents while it
  // is in use, or it could dangle.
  RecurrenceCurrent& source = program.currents.emplace_back();
  source.source_kind = kRecurrenceRuntimeDispatchSource;
  source.support_source_slots = {0};
  // The packed 64-bit value has 1 in its upper half and 5 in its lower half. The view must report
  // source state 5, so only the lower 32 bits may be taken.
  source.runtime_variants.push_back({kProgramTestOne, (std::uint64_t{1} << 32) | 5, 0, 0, 0, 0, -1});
  program.amplitude_destinations.push_back({0, 0, 3u, 0, 0});
  // The holder has to stay alive as long as the view is read, because view() returns a reference
  // obtained from it; the program must likewise outlive both.
  const ProgramSupportView holder(program);
  const AllFlowProgramView& view = holder.view();
  EXPECT_EQ(view.layout, RecurrenceLcFlowLayout::AllFlowUnion);
  // The count 4 comes from the public helicity count, as the resolved-helicity table is empty. The
  // one destination with helicity 3 set is counted separately as fixed.
  EXPECT_EQ(view.expected_resolved_helicity_count, 4u);
  EXPECT_EQ(view.fixed_helicity_destination_count, 1u);
  ASSERT_EQ(view.currents.size(), 1u);
  EXPECT_TRUE(view.currents[0].is_source && view.currents[0].runtime_dispatch_binding);
  ASSERT_EQ(view.currents[0].runtime_source_choices.size(), 1u);
  EXPECT_EQ(view.currents[0].runtime_source_choices[0].source_state, 5u);
  EXPECT_EQ(view.currents[0].runtime_source_choices[0].crossed_spin, -1);
}

}  // namespace
}  // namespace trindle::test
