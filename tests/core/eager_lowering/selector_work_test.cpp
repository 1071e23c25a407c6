#include "eager/lowering/selector_work.hpp"

#include <gtest/gtest.h>

#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// The reference plan: groups 0 and 1 share colour selector 0 and have helicity selectors 0 and 1;
// invocations 0 and 1 (domain [0, 1]) write current 3, invocation 2 (domain [1]) current 4; three
// source currents.
TEST(EagerSelectorWork, CountsWhatEachSelectorKeeps) {
  EagerPlanV3 plan = test::reference_eager_plan().plan;
  EXPECT_EQ(lower_eager_selectors(plan), (EagerV3SelectorWork{1, 5, 3, 3, 2, 5, 3, 3, 6, 3, 3}));

  // Invocation 2 stays selected for helicity 1, but its attachment (now domain [0]) does not: it is no
  // evaluation there, and helicity 0, which selects the attachment, skips the invocation. The colour
  // selector, holding both groups, keeps everything.
  plan.attachments[2].selector_domain_id = 1;
  EXPECT_EQ(lower_eager_selectors(plan), (EagerV3SelectorWork{1, 5, 3, 3, 2, 4, 2, 2, 6, 3, 3}));

  // The empty domain is never selected; a missing domain always is.
  plan = test::reference_eager_plan().plan;
  plan.attachments[0].selector_domain_id = 0;
  plan.attachments[1].selector_domain_id = 0;
  plan.invocations[2].selector_domain_id = kEagerMissingId;
  // Colour 0: invocation 2 only (currents 0, 1, 2, 4); helicity 0: nothing but the sources.
  EXPECT_EQ(lower_eager_selectors(plan), (EagerV3SelectorWork{1, 4, 1, 1, 2, 4, 1, 1, 6, 3, 3}));
  EXPECT_EQ(census_selector_kind(plan, {{0, {0}}}, "helicity selector"), (EagerSelectorCensus{3, 0, 0}));
}

TEST(EagerSelectorWork, Refusals) {
  const EagerPlanV3 reference = test::reference_eager_plan().plan;
  const auto outcome = [&](auto edit) {
    EagerPlanV3 plan = reference;
    edit(plan);
    return test::outcome_of([&] { lower_eager_selectors(plan); });
  };
  EXPECT_EQ(outcome([](EagerPlanV3& p) {
              std::erase_if(p.reduction_entries, [](const EagerReductionEntryRow& e) { return e.entry_kind == 2; });
            }),
            test::invalid_argument("eager selector-work census has no physical selector memberships"));
  EXPECT_EQ(outcome([](EagerPlanV3& p) { p.invocations[0].selector_domain_id = 4; }),
            test::invalid_argument("eager selector-work census references an unknown domain"));
  EXPECT_EQ(outcome([](EagerPlanV3& p) { p.selector_domains[3].member_count = 9; }),
            test::invalid_argument("selector-work domain memberships range exceeds table bounds"));
  EXPECT_EQ(outcome([](EagerPlanV3& p) { p.invocations[1].attachment_count = UINT64_MAX; }),
            test::invalid_argument("selector-work invocation attachments range exceeds u64"));
  EXPECT_EQ(test::outcome_of([&] { census_selector_kind(reference, {}, "color selector"); }),
            test::invalid_argument("eager selector-work census has no color selector"));
}

}  // namespace
}  // namespace trindle
