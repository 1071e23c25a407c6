#include "recurrence/direct_plan/lane_runs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The 4-leg plan: sources 0..3 (stage 0), current 4 = 0 x 1 (stage 1, finalized, contribution 0),
// current 5 = 4 x 2 (stage 2, contribution 1), closure 0 of 5 and 3 at stage 2. As a replay plan it
// runs two representative sectors, 0 and 1; selector domain 1 holds sector 0 alone, domain 2 none.
DirectRecurrencePlanParts two_sector_plan() {
  DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 4);
  p.physical_lc_sectors = 2;
  DirectReplayTarget second = p.replay_targets.front();
  second.public_flow = 1;
  second.representative = 1;
  second.permutation_start = p.source_permutations.size();
  second.helicity_map_start = p.replay_helicity_map.size();
  p.replay_targets.push_back(second);
  for (std::uint32_t i = 0; i < second.permutation_count; ++i) {
    p.source_permutations.push_back(i);
    p.replay_momentum_signs.push_back(1);
  }
  p.replay_helicity_map.push_back(0);
  p.selector_domains.push_back({p.selector_words.size(), 1});
  p.selector_words.push_back(0);
  return p;
}

// A second row writing current 5 (adding the same product), in the group of contribution 1.
void add_second_writer(DirectRecurrencePlanParts& p) {
  p.contributions.push_back(DirectContributionRow{4, 2, 4, 2, 5, 0, 0, 0});
  p.row_groups.at(3).row_count = 2;
}

// Moves current `c` and its finalization into `domain`.
void move_current(DirectRecurrencePlanParts& p, std::uint32_t c, std::uint32_t domain) {
  p.currents.at(c).selector_domain = domain;
  if (p.currents[c].finalization_row != kDirectRowAbsent) p.finalizations[p.currents[c].finalization_row].selector_domain = domain;
  if (p.currents[c].source_row != kDirectRowAbsent) p.sources[p.currents[c].source_row].selector_domain = domain;
}

// A certified reuse, in a group of its own after the stage-2 contributions, copying current 4 into
// a new current 6 that no row reads.
void add_copy_of_current_4(DirectRecurrencePlanParts& p) {
  DirectCurrentRow copy = p.currents.at(4);
  copy.semantic_id = 6;
  copy.stage = 2;
  copy.component_base = p.current_arena_components++;
  copy.first_use = copy.last_use = 2;
  copy.finalization_row = kDirectRowAbsent;
  p.currents.push_back(copy);
  p.contributions.push_back(DirectContributionRow{4, kDirectRowAbsent, 1, kDirectRowAbsent, copy.component_base, 0, 0,
                                                  kDirectContributionOverwrite | kDirectContributionCertifiedReuse});
  DirectRowGroup group = p.row_groups.at(3);
  group.executor = kDirectRowAbsent;
  group.row_start = 2;
  group.row_count = 1;
  p.row_groups.insert(p.row_groups.begin() + 4, group);
}

Outcome plan_outcome(DirectRecurrencePlanParts p) {
  return outcome_of([&] { (void)DirectRecurrencePlan::from_parts(std::move(p)); });
}

std::string plan_refusal(const std::string& message) { return "recurrence direct plan: " + message; }

TEST(DirectRunLanes, EverySectorARunExecutesFindsWhatItsRowsRead) {
  struct Case {
    const char* what;
    std::function<void(DirectRecurrencePlanParts&)> edit;
    Outcome expected;
  };
  const Case cases[] = {
      {"as built", [](auto&) {}, ok()},
      {"rows in no representative sector run nowhere",
       [](auto& p) {
         add_second_writer(p);
         p.contributions[2].selector_domain = 2;
       },
       ok()},
      // The initializer runs in sector 0 alone; in sector 1 the stage clear zeroes the current and
      // the other row adds into it: a sum of its own in each sector.
      {"a sector-specific sum",
       [](auto& p) {
         add_second_writer(p);
         p.contributions[1].selector_domain = 1;
       },
       ok()},
      {"an addition in a sector that neither initializes nor clears its current",
       [](auto& p) {
         add_second_writer(p);
         p.contributions[1].selector_domain = 1;
         move_current(p, 5, 1);
       },
       invalid_argument(plan_refusal(
           "contribution 2 adds into current 5 at stage 2 in sector 1, where it is neither initialized nor cleared"))},
      {"a parent not finalized in a sector", [](auto& p) { move_current(p, 4, 1); },
       invalid_argument(
           plan_refusal("contribution 1 parent 0 reads current 4 at stage 2 in sector 1, where it is not finalized"))},
      {"a parent no row writes in a sector, its stage not cleared there",
       [](auto& p) { p.contributions[0].selector_domain = 1; },
       invalid_argument(
           plan_refusal("contribution 1 parent 0 reads current 4 at stage 2 in sector 1, where it is not written"))},
      {"a source that does not run in a sector", [](auto& p) { move_current(p, 1, 2); },
       invalid_argument(
           plan_refusal("contribution 0 parent 1 reads current 1 at stage 1 in sector 0, where it is not written"))},
      {"a closure parent no row writes in a sector",
       [](auto& p) {
         p.contributions[1].selector_domain = 1;
         move_current(p, 5, 1);
       },
       invalid_argument(
           plan_refusal("closure 0 parent 0 reads current 5 at stage 2 in sector 1, where it is not written"))},
      {"a certified reuse of a source not finalized in a sector",
       [](auto& p) {
         add_copy_of_current_4(p);
         move_current(p, 4, 1);
         p.contributions[1].selector_domain = 1;
       },
       invalid_argument(plan_refusal(
           "certified-reuse contribution 2 copies current 4 at stage 2 in sector 1, where it is not finalized"))},
      {"a certified reuse in its source's sectors", [](auto& p) { add_copy_of_current_4(p); }, ok()},
      // A contracted-colour plan runs its replay targets' sectors through its replay routes.
      {"a contracted plan's parent not finalized in a sector",
       [](auto& p) {
         p.strategy = RecurrenceStrategy::ContractedColorUnion;
         move_current(p, 4, 1);
       },
       invalid_argument(
           plan_refusal("contribution 1 parent 0 reads current 4 at stage 2 in sector 1, where it is not finalized"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectRecurrencePlanParts p = two_sector_plan();
    c.edit(p);
    EXPECT_EQ(plan_outcome(std::move(p)), c.expected);
  }
}

// Appends a resolved helicity of an all-flow-union plan made as the tiny plans' first, but that
// slot 0 takes dispatch variant `variant0` in source state `state0`.
void add_resolved_helicity(DirectRecurrencePlanParts& p, std::uint32_t variant0, std::uint32_t state0) {
  DirectResolvedHelicity helicity = p.resolved_helicities.at(0);
  helicity.id = static_cast<std::uint32_t>(p.resolved_helicities.size());
  helicity.source_state_start = p.source_state_assignments.size();
  helicity.source_selection_start = p.resolved_source_selections.size();
  helicity.public_value_start = p.public_helicities.size();
  p.resolved_helicities.push_back(helicity);
  for (std::uint32_t i = 0; i < p.external_source_count; ++i) {
    p.source_state_assignments.push_back({i, i == 0 ? state0 : 0U});
    p.resolved_source_selections.push_back({i, i == 0 ? variant0 : i});
    p.public_helicities.push_back(p.public_helicities[i]);
  }
  p.retained_helicities = p.resolved_helicities.size();
}

// The 3-leg all-flow-union plan with a second resolved helicity, which fills slot 0 from a second
// source row (current 4, read by no row) and slots 1 and 2 as the first does.
DirectRecurrencePlanParts two_helicity_union_plan() {
  DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 3);
  DirectCurrentRow current = p.currents.at(0);
  current.semantic_id = 4;
  current.component_base = p.current_arena_components++;
  current.source_row = 3;
  p.currents.push_back(current);
  DirectSourceRow source = p.sources.at(0);
  source.destination = current.component_base;
  p.sources.push_back(source);
  p.row_groups.at(0).row_count = 4;
  DirectSourceDispatchVariant variant = p.source_dispatch_variants.at(0);
  variant.source_row = 3;
  variant.source_state_index = 1;
  variant.embedding_start = p.source_embeddings.size();
  variant.projection_start = p.source_projections.size();
  p.source_dispatch_variants.push_back(variant);
  p.source_embeddings.push_back({0, 0, 0});
  p.source_projections.push_back({0, 0});
  add_resolved_helicity(p, 3, 1);
  return p;
}

TEST(DirectRunLanes, AUnionRunReadsOnlySourcesItsHelicityFills) {
  EXPECT_EQ(plan_outcome(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 3)), ok());
  // Helicity 1 fills current 4 in place of current 0, which contribution 0 reads.
  EXPECT_EQ(plan_outcome(two_helicity_union_plan()),
            invalid_argument(plan_refusal(
                "contribution 0 parent 0 reads current 0 at stage 1 in resolved helicity 1, where it is not written")));
  // Read by no row, an unfilled source is no fault.
  DirectRecurrencePlanParts p = two_helicity_union_plan();
  p.resolved_source_selections[3].variant = 0;
  p.source_state_assignments[3].state_index = 0;
  EXPECT_EQ(plan_outcome(std::move(p)), ok());
}

// The 4-leg union plan with two resolved helicities filling the same sources, and the dispatch
// lowered from per-row support masks (bit h: helicity h), every row supporting both unless edited.
struct FamilyCase {
  DirectRecurrencePlan plan;
  LoweredHelicitySupport support;
};

FamilyCase two_helicity_family(const std::function<void(DirectRecurrencePlanParts&)>& edit = {}) {
  DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 4);
  add_resolved_helicity(p, 0, 0);
  if (edit) edit(p);
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(p));
  LoweredHelicitySupport support = test::every_row_helicity_support(plan);
  return FamilyCase{std::move(plan), std::move(support)};
}

Outcome family_outcome(const FamilyCase& family) {
  return outcome_of([&] {
    check_helicity_dispatch_against_plan(lower_helicity_dispatch(family.plan, family.support), family.plan);
  });
}

std::string dispatch_refusal(const std::string& message) { return "recurrence helicity dispatch: " + message; }

TEST(DirectRunLanes, EveryHelicityAPersistedFamilyRunsFindsWhatItsRowsRead) {
  FamilyCase family = two_helicity_family();
  EXPECT_EQ(family_outcome(family), ok());
  // A family clears nothing; the first write of a current initializes it, whichever row it is.
  family.support.contribution_masks[0] = {1};
  family.support.contribution_masks[1] = {1};
  family.support.closure_masks[0] = {1};
  EXPECT_EQ(family_outcome(family), ok());

  family = two_helicity_family();
  family.support.contribution_masks[0] = {1};
  EXPECT_EQ(family_outcome(family), invalid_argument(dispatch_refusal(
                                        "contribution 1 parent 0 reads current 4 at stage 2 in resolved helicity 1, "
                                        "where it is not written")));
  family = two_helicity_family();
  family.support.finalization_masks[0] = {2};
  EXPECT_EQ(family_outcome(family), invalid_argument(dispatch_refusal(
                                        "contribution 1 parent 0 reads current 4 at stage 2 in resolved helicity 0, "
                                        "where it is not finalized")));
  family = two_helicity_family();
  family.support.contribution_masks[1] = {2};
  EXPECT_EQ(family_outcome(family), invalid_argument(dispatch_refusal(
                                        "closure 0 parent 0 reads current 5 at stage 2 in resolved helicity 0, "
                                        "where it is not written")));
}

TEST(DirectRunLanes, APersistedFamilyTakesMomentumFormsInCanonicalFormOnly) {
  // Form 4 (legs 0 + 1) read by contribution 1, given again as form 6 in the other order, or with
  // leg 0's coefficient split in two terms.
  for (const std::vector<DirectMomentumTerm>& terms :
       {std::vector<DirectMomentumTerm>{{1, 1}, {0, 1}}, std::vector<DirectMomentumTerm>{{0, 2}, {0, -1}, {1, 1}}}) {
    const FamilyCase family = two_helicity_family([&](DirectRecurrencePlanParts& p) {
      p.momentum_forms.push_back({p.momentum_terms.size(), static_cast<std::uint32_t>(terms.size())});
      p.momentum_terms.insert(p.momentum_terms.end(), terms.begin(), terms.end());
      p.contributions.at(1).momentum0 = 6;
    });
    EXPECT_EQ(family_outcome(family),
              invalid_argument(dispatch_refusal(
                  "momentum form 6: momentum terms are not strictly source-slot ordered at row 1")));
  }
  const FamilyCase canonical = two_helicity_family([](DirectRecurrencePlanParts& p) {
    p.momentum_forms.push_back({p.momentum_terms.size(), 2});
    p.momentum_terms.insert(p.momentum_terms.end(), {{0, 1}, {1, 1}});
    p.contributions.at(1).momentum0 = 6;
  });
  EXPECT_EQ(family_outcome(canonical), ok());
}

}  // namespace
}  // namespace trindle
