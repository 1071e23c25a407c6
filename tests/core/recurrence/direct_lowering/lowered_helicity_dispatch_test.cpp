/*
 * Checks how per-row helicity masks are turned into a dispatch that tells, for each resolved
 * helicity, which runs of rows take part. A small all-flow-union plan and a matching set of masks
 * go into lower_helicity_dispatch; the result is compared table by table and then passed to the
 * agreement check against the same plan. Neighbouring rows of one group with equal masks form one
 * run, and runs with the same support share a domain. The last test feeds mismatched plans and
 * masks and expects an exact refusal message for each.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The 3-leg plan with two rows in its one contribution group; groups in schedule order: source,
// contribution rows 0..2, finalization row 0, closure row 0. One resolved helicity.
DirectRecurrencePlan dispatch_lowering_plan(RecurrenceStrategy strategy = RecurrenceStrategy::AllFlowUnion) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts(strategy, 3);
  parts.contributions.push_back(DirectContributionRow{1, 0, 1, 0, 3, 0, 0, 0});
  // The pushed row belongs to the group only once row_count covers it. Lowering wants one mask per
  // row, which is why the accepted cases pass two contribution masks.
  parts.row_groups.at(1).row_count = 2;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// Each inner vector is the mask of one row, with bit h standing for resolved helicity h: {1} is
// active at helicity 0 and {0} at none. The defaults fit the plan's single finalization and
// closure rows, the closure being inactive.
LoweredHelicitySupport dispatch_lowering_support(std::vector<std::vector<std::uint64_t>> contributions,
                                                 std::vector<std::vector<std::uint64_t>> finalizations = {{1}},
                                                 std::vector<std::vector<std::uint64_t>> closures = {{0}}) {
  LoweredHelicitySupport support;
  support.resolved_helicity_count = 1;
  support.mask_words = 1;
  support.contribution_masks = std::move(contributions);
  support.finalization_masks = std::move(finalizations);
  support.closure_masks = std::move(closures);
  return support;
}

TEST(LoweredHelicityDispatch, EqualMasksShareRunsWithinAGroupAndDomainsAcrossGroups) {
  const DirectRecurrencePlan plan = dispatch_lowering_plan();
  const RecurrenceHelicityDispatch dispatch = lower_helicity_dispatch(plan, dispatch_lowering_support({{1}, {1}}));
  // Domains are start and length in support_words. Domain 0 is the one word holding 1; domain 1
  // starts after it with length 0 and stands for rows active nowhere.
  EXPECT_EQ(dispatch.support_domains, (std::vector<HelicitySupportDomain>{{0, 1}, {1, 0}}));
  EXPECT_EQ(dispatch.support_words, (std::vector<std::uint64_t>{1}));
  const DirectRowGroup& contribution = plan.row_groups()[1];
  const DirectRowGroup& finalization = plan.row_groups()[2];
  const DirectRowGroup& closure = plan.row_groups()[3];
  // The source group gets no split group. The two contribution rows merge into one run of 2, while
  // the finalization keeps its own run though it shares domain 0, because a run never crosses a
  // row group.
  EXPECT_EQ(dispatch.split_row_groups,
            (std::vector<SplitRowGroup>{
                {contribution.stage, contribution.role, contribution.executor, 0, 2, 0},
                {finalization.stage, finalization.role, finalization.executor, 0, 1, 0},
                {closure.stage, closure.role, closure.executor, 0, 1, 1},  // all-zero: the empty domain
            }));
  // Helicity 0 takes the 2 entries from position 0 of group_ids, split groups 0 and 1. Split group
  // 2, the closure, has the empty domain and is left out.
  EXPECT_EQ(dispatch.dispatches, (std::vector<ResolvedHelicityDispatch>{{0, 0, 2}}));
  EXPECT_EQ(dispatch.group_ids, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(dispatch.runtime_layout_digest, plan.runtime_layout_digest());
  EXPECT_NO_THROW(check_helicity_dispatch_against_plan(dispatch, plan));
}

TEST(LoweredHelicityDispatch, TrailingZeroWordsShareTheDomainButNotTheRun) {
  const DirectRecurrencePlan plan = dispatch_lowering_plan();
  const RecurrenceHelicityDispatch dispatch = lower_helicity_dispatch(plan, dispatch_lowering_support({{1}, {1, 0}}));
  // Runs are split by comparing the mask vectors as given, so {1} and {1, 0} give two contribution
  // runs; with finalization and closure that makes 4. Domains ignore the trailing zero word, so
  // both runs still point to domain 0.
  ASSERT_EQ(dispatch.split_row_groups.size(), 4u);
  EXPECT_EQ(dispatch.split_row_groups[0].row_count, 1u);
  EXPECT_EQ(dispatch.split_row_groups[1].row_start, 1u);
  EXPECT_EQ(dispatch.split_row_groups[1].support_domain, 0u);
  EXPECT_EQ(dispatch.support_domains.size(), 2u);
  // The extra run adds one entry: split groups 0, 1 and 2 are active at helicity 0, and the empty
  // closure run 3 is again left out.
  EXPECT_EQ(dispatch.group_ids, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_NO_THROW(check_helicity_dispatch_against_plan(dispatch, plan));
}

TEST(LoweredHelicityDispatch, RefusesAxesRowCountsAndStrayBits) {
  const DirectRecurrencePlan plan = dispatch_lowering_plan();
  const DirectRecurrencePlan replay = dispatch_lowering_plan(RecurrenceStrategy::TopologyReplay);
  const std::string axis = "helicity dispatch lowering requires one matching all-flow resolved axis";
  // The plan has one resolved helicity, so a support claiming 2 must be refused even though its
  // masks and row counts fit.
  LoweredHelicitySupport wide_axis = dispatch_lowering_support({{1}, {1}});
  wide_axis.resolved_helicity_count = 2;
  // The struct holds the plan by reference; plan and replay are locals that outlive the array. The
  // last two cases set a bit beyond the one-helicity axis: {2} sets bit 1 of the first word and
  // {0, 1} sets the lowest bit of a second word, which is accepted only when zero.
  const struct {
    const DirectRecurrencePlan& plan;
    LoweredHelicitySupport support;
    std::string message;
  } cases[] = {
      {replay, dispatch_lowering_support({{1}, {1}}), axis},
      {plan, wide_axis, axis},
      {plan, dispatch_lowering_support({{1}}), "helicity contribution support has 1 rows, expected 2"},
      {plan, dispatch_lowering_support({{1}, {1}}, {}), "helicity finalization support has 0 rows, expected 1"},
      {plan, dispatch_lowering_support({{1}, {1}}, {{1}}, {{1}, {1}}), "helicity closure support has 2 rows, expected 1"},
      {plan, dispatch_lowering_support({{1}, {2}}), "helicity support mask exceeds the resolved axis"},
      {plan, dispatch_lowering_support({{1}, {0, 1}}), "helicity support mask exceeds the resolved axis"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { lower_helicity_dispatch(c.plan, c.support); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: " + c.message}));
  }
}

}  // namespace
}  // namespace trindle::test
