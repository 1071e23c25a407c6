/*
 * Holds check_helicity_dispatch_against_plan to its exact outcomes. Each test takes a dispatch
 * derived from a small plan, which the check accepts, changes it, and compares the resulting error
 * kind and message through agreement_outcome. The cases cover the plan's strategy, the layout
 * digest, the dimension counts and the way split groups cover the base row groups.
 */
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The 3-leg all-flow-union plan with two contribution rows in its one contribution group: row
// groups source (stage 0), contribution rows 0..2, finalization row 0, closure row 0 (stage 1).
DirectRecurrencePlan agreement_plan(RecurrenceStrategy strategy = RecurrenceStrategy::AllFlowUnion) {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(strategy, 3);
  // The second row and the raised row count belong together: the group has to cover both rows, and
  // with only one row there would be nothing to split between two groups.
  parts.contributions.push_back(DirectContributionRow{1, 0, 1, 0, 3, 0, 0, 0});
  parts.row_groups.at(1).row_count = 2;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// Stage, role and executor are copied from the base group, so a case built with this differs from
// its base only in the range of rows, start up to start + count.
SplitRowGroup split_of(const DirectRowGroup& base, std::uint64_t start, std::uint32_t count) {
  return SplitRowGroup{base.stage, base.role, base.executor, start, count, 0};
}

// Turns the call into a value, so success and each failure can be compared with one equality that
// includes the message text.
Outcome agreement_outcome(const RecurrenceHelicityDispatch& dispatch, const DirectRecurrencePlan& plan) {
  return outcome_of([&] { check_helicity_dispatch_against_plan(dispatch, plan); });
}

TEST(HelicityDispatchAgreement, OnlyAllFlowUnionPlansBeforeTheDigests) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::ContractedColorUnion}) {
    const DirectRecurrencePlan plan = agreement_plan(strategy);
    EXPECT_EQ(agreement_outcome(test::plan_row_group_dispatch(plan), plan),
              invalid_argument("recurrence helicity dispatch: helicity dispatch requires an all-flow-union direct plan"));
  }
  const DirectRecurrencePlan plan = agreement_plan();
  EXPECT_EQ(agreement_outcome(test::plan_row_group_dispatch(plan), plan), ok());
  RecurrenceHelicityDispatch other = test::plan_row_group_dispatch(plan);
  // One flipped bit is enough to break the digest. The closure row count is made wrong as well,
  // and the digest message expected below shows that the digest is compared before the dimensions.
  other.runtime_layout_digest[31] ^= 1;
  other.closure_row_count = 9;
  EXPECT_EQ(agreement_outcome(other, plan),
            integrity("recurrence helicity dispatch runtime-layout digest does not match its plan"));
}

TEST(HelicityDispatchAgreement, DimensionsAreThePlans) {
  const DirectRecurrencePlan plan = agreement_plan();
  // Each edit raises a single count by one, so a field left out of the comparison would make its
  // own case fail. The index printed on failure names the edit.
  const std::vector<std::function<void(RecurrenceHelicityDispatch&)>> edits = {
      [](auto& d) { d.source_row_count += 1; },         [](auto& d) { d.contribution_row_count += 1; },
      [](auto& d) { d.finalization_row_count += 1; },   [](auto& d) { d.closure_row_count += 1; },
      [](auto& d) { d.amplitude_destination_count += 1; }, [](auto& d) { d.direct_executor_count += 1; },
      [](auto& d) { d.resolved_helicity_count += 1; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // A fresh dispatch per edit keeps earlier changes from piling up and hiding which count was
    // noticed.
    RecurrenceHelicityDispatch d = test::plan_row_group_dispatch(plan);
    edits[i](d);
    EXPECT_EQ(agreement_outcome(d, plan), integrity("recurrence helicity dispatch dimensions do not match its plan"))
        << i;
  }
}

TEST(HelicityDispatchAgreement, SplitGroupsSubdivideTheBaseGroups) {
  const DirectRecurrencePlan plan = agreement_plan();
  // Row group 0 is the source group and has no split group of its own, so entry 0 of the split
  // list stands for this group. The two asserts guard the cases below, whose ranges assume exactly
  // two contribution rows.
  const DirectRowGroup& contribution = plan.row_groups()[1];
  ASSERT_EQ(contribution.role, DirectExecutorRole::Contribution);
  ASSERT_EQ(contribution.row_count, 2u);
  const Outcome mismatch = integrity("recurrence helicity dispatch split group does not match its base row group");
  struct SplitCase {
    const char* name;
    std::function<void(std::vector<SplitRowGroup>&)> edit;
    Outcome outcome;
  };
  const std::vector<SplitCase> cases = {
      {"one per base group", [](auto&) {}, ok()},
      {"the contribution group in two",
       [&](auto& s) {
         // Rows 0..1 and 1..2 join without a gap and end at the base count of 2, so this division
         // is accepted.
         s[0] = split_of(contribution, 0, 1);
         s.insert(s.begin() + 1, split_of(contribution, 1, 1));
       },
       ok()},
      {"a gap",
       [&](auto& s) {
         // The second range starts at row 2, so row 1 would belong to no split group.
         s[0] = split_of(contribution, 0, 1);
         s.insert(s.begin() + 1, split_of(contribution, 2, 1));
       },
       mismatch},
      {"an earlier start",
       [&](auto& s) {
         // The second range starts at row 0 again, so row 0 would be listed twice and row 1 not at
         // all, although the counts still add up to 2.
         s[0] = split_of(contribution, 0, 1);
         s.insert(s.begin() + 1, split_of(contribution, 0, 1));
       },
       mismatch},
      {"a source split group", [&](auto& s) { s.insert(s.begin(), split_of(plan.row_groups()[0], 0, 3)); }, mismatch},
      {"past the base group", [&](auto& s) { s[0] = split_of(contribution, 0, 3); },
       integrity("recurrence helicity dispatch split group crosses a base row-group boundary")},
      {"a missing suffix", [](auto& s) { s.pop_back(); },
       integrity("recurrence helicity dispatch omits a base-plan row-group suffix")},
      {"a group too many", [](auto& s) { s.push_back(s.back()); },
       integrity("recurrence helicity dispatch has groups beyond the base-plan schedule")},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecurrenceHelicityDispatch d = test::plan_row_group_dispatch(plan);
    c.edit(d.split_row_groups);
    EXPECT_EQ(agreement_outcome(d, plan), c.outcome);
  }
}

}  // namespace
}  // namespace trindle
