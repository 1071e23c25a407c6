/*
 * Tests how a program's currents, contributions, finalizations and closure terms become direct
 * rows, and how those rows are sorted, cut into groups and tied to proof groups. Most cases run
 * the lowering phases over the three-leg program and look at their combined output; others feed
 * hand-made drafts or damaged data to a single step. Order matters throughout: rows are sorted
 * before groups are cut, and the row that initializes a current is chosen by the sorted order, not
 * the program's.
 */
#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

TEST(DirectRowDrafts, FinalizationWithoutPropagatorNeedsAFactorOtherThanOne) {
  const LoweringTemplate tmpl;
  RecurrenceProgram program = three_leg_lowering_program();
  // With the propagator gone and the factor still one, finalizing would change nothing, so no row
  // is made and the current keeps the absent marker.
  program.finalizations[0].propagator_template.reset();
  const LoweredPhases identity = run_lowering_phases(program, tmpl.view(), lowering_mapping());
  EXPECT_TRUE(identity.finalizations.empty());
  EXPECT_EQ(identity.currents[3].finalization_row, kDirectRowAbsent);

  // The factor is now i, so the current has to be scaled even without a propagator, and a row
  // appears.
  program.finalizations[0].factor = lowering_exact(0, 1);
  const LoweredPhases scaled = run_lowering_phases(program, tmpl.view(), lowering_mapping());
  ASSERT_EQ(scaled.finalizations.size(), 1u);
  EXPECT_EQ(scaled.finalizations[0].executor, 4u);  // the identity finalizer
  // The row holds an ID into the factor table rather than the value itself.
  EXPECT_EQ(scaled.factors.values.at(scaled.finalizations[0].row.exact_factor), lowering_exact(0, 1));
  EXPECT_EQ(scaled.currents[3].finalization_row, 0u);
}

TEST(DirectRowDrafts, OnlyTheFirstWriterInFinalOrderInitializesItsCurrent) {
  // Current 3 from (1, 0) first in program order, then (0, 1): the latter sorts first (parent 0
  // at base 0) and is the one that initializes.
  LoweringProgramBuilder builder;
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  // Both parent pairs feed one current, so contribution 0 is (1, 0) and contribution 1 is (0, 1).
  const std::uint32_t joined = builder.propagated({{1, 0}, {0, 1}});
  builder.closure({joined, 2}, builder.destination(0));
  const LoweringTemplate tmpl;
  const LoweredPhases out = run_lowering_phases(builder.build(), tmpl.view(), lowering_mapping());
  ASSERT_EQ(out.contributions.size(), 2u);
  EXPECT_EQ(out.contributions[0].contribution_id, 1u);
  // Only the first row to run may overwrite. The flag on the later row would discard what the
  // first one wrote, and on neither would leave the current uninitialized.
  EXPECT_EQ(out.contributions[0].row.flags, kDirectContributionOverwrite);
  EXPECT_EQ(out.contributions[1].row.flags, 0u);
  EXPECT_EQ(out.row_groups.size(), 4u);  // both contributions in one group
}

TEST(DirectRowGroups, OnlyStageAndExecutorCutGroups) {
  std::vector<DirectSourceDraft> sources(3);
  sources[0].executor = sources[1].executor = sources[2].executor = 0;
  // Rows 0 and 1 differ only in selector domain and must stay in one group; row 2 has the same
  // executor but a later stage, so it starts a second group.
  sources[0].row.selector_domain = 1;
  sources[1].row.selector_domain = 2;
  sources[2].stage = 1;
  std::vector<DirectRowGroup> groups;
  build_direct_row_groups<DirectSourceDraft>(sources, DirectExecutorRole::Source, groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].row_count, 2u);
  EXPECT_EQ(groups[1].row_start, 2u);

  // Closures stay contiguous per destination; executors interleaved inside destinations cut groups.
  std::vector<DirectClosureDraft> closures(4);
  // As (destination, executor), terms 0 to 3 are (1,3), (0,5), (0,3) and (1,5). Sorted by
  // destination and then executor they run 2, 1, 0, 3.
  const std::uint32_t destinations[4] = {1, 0, 0, 1};
  const std::uint32_t executors[4] = {3, 5, 3, 5};
  for (std::uint32_t i = 0; i < 4; ++i) {
    closures[i].amplitude_destination = destinations[i];
    closures[i].executor = executors[i];
    closures[i].semantic_term = i;
  }
  std::vector<DirectSourceDraft> no_sources;
  std::vector<DirectContributionDraft> no_contributions;
  std::vector<DirectFinalizationDraft> no_finalizations;
  sort_direct_row_drafts(no_sources, no_contributions, no_finalizations, closures);
  std::vector<std::uint32_t> terms;
  for (const DirectClosureDraft& c : closures) terms.push_back(c.semantic_term);
  EXPECT_EQ(terms, (std::vector<std::uint32_t>{2, 1, 0, 3}));
  groups.clear();
  build_direct_row_groups<DirectClosureDraft>(closures, DirectExecutorRole::Closure, groups);
  // The sorted executors read 3, 5, 3, 5, so each row opens a new group. Sorting by executor first
  // would give two groups but would split the rows of each destination.
  EXPECT_EQ(groups.size(), 4u);
}

TEST(DirectRowDrafts, EachClosureTermIsLoweredOnceWithItsProofGroup) {
  const LoweringTemplate tmpl;
  const RecurrenceProgram program = three_leg_lowering_program();
  LoweredPhases out = run_lowering_phases(program, tmpl.view(), lowering_mapping());
  // Both rows name semantic term 0, so the second one is the duplicate.
  std::vector<DirectClosureDraft> twice{out.closures[0], out.closures[0]};
  EXPECT_EQ(failure_of([&] { tie_direct_closure_proof_groups(program, twice, out.factors.values, out.selectors.table); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: semantic closure term 0 lowered more than once"}));
  RecurrenceProgram unproven = program;
  // The term and its row remain, but no group is left to tie the row to.
  unproven.closure_proofs->groups.clear();
  EXPECT_EQ(failure_of([&] {
              tie_direct_closure_proof_groups(unproven, out.closures, out.factors.values, out.selectors.table);
            }),
            (Failure{"InvalidArgument", "recurrence direct lowering: semantic closure term 0 has no proof group"}));
  // With no rows at all there is nothing for a check per row to catch, so the missing term has to
  // be found by comparing totals.
  std::vector<DirectClosureDraft> none;
  EXPECT_EQ(failure_of([&] { tie_direct_closure_proof_groups(program, none, out.factors.values, out.selectors.table); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: not every semantic closure term was lowered to a direct row"}));
}

TEST(DirectRowDrafts, ParentsOfUnaryAndBinaryRows) {
  const LoweringTemplate tmpl;
  const RecurrenceProgram program = three_leg_lowering_program();
  const LoweredPhases out = run_lowering_phases(program, tmpl.view(), lowering_mapping());
  // A single parent fills the first parent and momentum fields, base 8 and form 3 for current 2,
  // and leaves the second pair absent.
  const std::uint32_t unary[1] = {2};
  EXPECT_EQ(direct_row_parents(program.currents, unary, out.arena.assignments, out.forms, 9),
            (DirectRowParents{8, kDirectRowAbsent, 3, kDirectRowAbsent}));
  // The 9 passed here and above is only the row number that messages quote.
  const std::uint32_t three[3] = {0, 1, 2};
  EXPECT_EQ(failure_of([&] { direct_row_parents(program.currents, three, out.arena.assignments, out.forms, 9); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: direct row 9 has unsupported parent arity 3; direct plan-v2 "
                     "supports only one or two parents"}));
  // The program has currents 0 to 3, so 7 is out of range. The message counts positions in the
  // parent list, hence "parent 1" and not 7.
  const std::uint32_t absent[2] = {0, 7};
  EXPECT_EQ(failure_of([&] { direct_row_parents(program.currents, absent, out.arena.assignments, out.forms, 9); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: direct parent 1 current is absent"}));
}

TEST(DirectRowDrafts, ExecutorsComeThroughThePreparedMappingByRole) {
  LoweringTemplate tmpl;
  // Binding 2 does have a mapping entry, but under another role, so finding the binding is not
  // enough.
  tmpl.closures[0].evaluator_binding = 2;  // a finalization binding
  EXPECT_EQ(failure_of([&] { run_lowering_phases(three_leg_lowering_program(), tmpl.view(), lowering_mapping()); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: prepared direct-template mapping for evaluator binding 2 has a "
                     "role mismatch; expected Closure"}));
  LoweringTemplate mismatched;
  // The contribution keeps its own projection, so changing the transition's is enough to make the
  // two disagree.
  mismatched.transitions[0].output_projection = 1;
  EXPECT_EQ(failure_of([&] {
              run_lowering_phases(three_leg_lowering_program(), mismatched.view(), lowering_mapping());
            }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: contribution 0 output projection does not match transition 0"}));
}

}  // namespace
}  // namespace trindle::test
