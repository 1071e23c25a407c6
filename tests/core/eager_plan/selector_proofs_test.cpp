// The selector proof domains of an eager plan: every closure, finalization output, attachment and
// invocation declares exactly the coherent groups whose amplitudes depend on it.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/plan/direct_plan.hpp"
#include "eager/plan/direct_plan_phases.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

const std::string kSelectorMismatch = " selector domain does not match its dependency closure";

// Three coherent groups A < B < C owning amplitudes 0, 1, 2. Selector domains: 0 {}, 1 {A}, 2 {B},
// 3 {A, B}, 4 {C}, 5 {A, B, C}. Value slots 0 and 1 hold current 0 before and after its propagator,
// slot 2 current 1 after it; slots 3, 4, 5 are sources.
//   stage 1: invocation (slots 3, 4) -> attachment -> current 0 -> slots 0 {B} and 1 {A, B}
//   stage 2: invocation (slots 1, 5) -> attachment -> current 1 -> slot 2 {A, B}, no unpropagated slot
//   closures: A reads slots 2 and 3, B slots 2 and 0, C slot 5 twice
struct SelectorChain {
  EagerPlanV3 plan;
  EagerPlanDerivations derivations;
  std::vector<EagerDirectReductionGroup> groups;
};

SelectorChain selector_chain(std::uint32_t a = 0, std::uint32_t b = 1, std::uint32_t c = 2) {
  SelectorChain t;
  t.plan.currents.resize(2);
  t.plan.values.resize(6);
  t.plan.stages = {{1, 0, 0, 1, 0, 1, 0, 1}, {2, 0, 1, 1, 1, 1, 1, 1}};
  t.plan.invocations = {
      {.left_value_slot_id = 3, .right_value_slot_id = 4, .attachment_start = 0, .attachment_count = 1,
       .selector_domain_id = 3},
      {.left_value_slot_id = 1, .right_value_slot_id = 5, .attachment_start = 1, .attachment_count = 1,
       .selector_domain_id = 3},
  };
  t.plan.attachments = {{.result_current_id = 0, .selector_domain_id = 3},
                        {.result_current_id = 1, .selector_domain_id = 3}};
  t.plan.finalizations = {
      {.current_id = 0, .unpropagated_value_slot_id = 0, .propagated_value_slot_id = 1,
       .unpropagated_selector_domain_id = 2, .propagated_selector_domain_id = 3},
      {.current_id = 1, .unpropagated_value_slot_id = kEagerMissingId, .propagated_value_slot_id = 2,
       .unpropagated_selector_domain_id = 0, .propagated_selector_domain_id = 3},
  };
  t.plan.closures = {
      {.left_value_slot_id = 2, .right_value_slot_id = 3, .amplitude_index = 0, .coherent_group_id = a,
       .selector_domain_id = 1},
      {.left_value_slot_id = 2, .right_value_slot_id = 0, .amplitude_index = 1, .coherent_group_id = b,
       .selector_domain_id = 2},
      {.left_value_slot_id = 5, .right_value_slot_id = 5, .amplitude_index = 2, .coherent_group_id = c,
       .selector_domain_id = 4},
  };
  t.derivations.selector_domains = {{}, {a}, {b}, {a, b}, {c}, {a, b, c}};
  t.derivations.coherent_group_ids = {a, b, c};
  t.derivations.amplitude_count = 3;
  t.groups = {{{0}, a}, {{1}, b}, {{2}, c}};
  return t;
}

test::Outcome selector_outcome(const SelectorChain& t) {
  return test::outcome_of([&] { eager_direct::prove_selector_domains(t.plan, t.derivations, t.groups); });
}

// Slot 2, read by the closures of A and B, must be stored under {A, B}: {A} leaves B's source
// member unmatched, {A, B, C} leaves C's target member unsupplied.
TEST(EagerSelectorProofs, SlotReadByTwoGroups) {
  EXPECT_EQ(selector_outcome(selector_chain()), test::ok());
  EXPECT_EQ(selector_outcome(selector_chain(3, 7, 11)), test::ok());
  for (const std::uint32_t domain : {1u, 5u}) {
    SelectorChain t = selector_chain();
    t.plan.finalizations[1].propagated_selector_domain_id = domain;
    EXPECT_EQ(selector_outcome(t), test::artifact("eager stage 2 propagated finalization 0" + kSelectorMismatch))
        << "domain " << domain;
  }
}

// Validation refuses amplitude indices that are not dense before this phase; the phase checks them
// anyway.
TEST(EagerSelectorProofs, ClosureAmplitudeIsStillChecked) {
  SelectorChain t = selector_chain();
  t.plan.closures[1].amplitude_index = kEagerMissingId;
  EXPECT_EQ(selector_outcome(t), test::artifact("eager closure amplitude uses the reserved missing ID"));
  t.plan.closures[1].amplitude_index = 3;
  EXPECT_EQ(selector_outcome(t), test::artifact("eager closure amplitude index 3 is outside 0..3"));
}

// The reference plan with one change. Its domains: d0 {}, d1 {0}, d2 {1}, d3 {0, 1}; seven value
// slots, six currents. Stage 1 finalizes current 3 into v3 {0} (read by closure 1) and v4 {0, 1}
// (read by closures 0 and 1 and by stage 2's invocation); stage 2 finalizes currents 4 and 5.
TEST(EagerSelectorProofs, RefusesTheChangedReferencePlan) {
  using Plan = test::EagerPlanFixture;
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t kNone = kEagerMissingId;
  const struct {
    const char* change;
    std::function<void(Plan&)> apply;
    std::string message;
  } cases[] = {
      // Closures.
      {"closure of another group than its amplitude's", [](Plan& f) { f.plan.closures[2].coherent_group_id = 0; },
       "eager closure 2 coherent group disagrees with reduction ownership"},
      {"closure domain missing", [](Plan& f) { f.plan.closures[1].selector_domain_id = kNone; },
       "eager selector proof domain uses the reserved missing ID"},
      {"closure domain beyond the domains", [](Plan& f) { f.plan.closures[1].selector_domain_id = 4; },
       "eager selector proof domain index 4 is outside 0..4"},
      {"closure domain of two, one its own group", [](Plan& f) { f.plan.closures[0].selector_domain_id = 3; },
       "eager closure 0" + kSelectorMismatch},
      {"closure domain of another group", [](Plan& f) { f.plan.closures[2].selector_domain_id = 1; },
       "eager closure 2" + kSelectorMismatch},
      {"closure left value missing", [](Plan& f) { f.plan.closures[0].left_value_slot_id = kNone; },
       "eager closure left value uses the reserved missing ID"},
      {"closure right value beyond the slots", [](Plan& f) { f.plan.closures[2].right_value_slot_id = 7; },
       "eager closure right value index 7 is outside 0..7"},
      // Stage ranges.
      {"stage invocation range overflows", [](Plan& f) { f.plan.stages[1].invocation_count = kHuge; },
       "eager selector stage invocations range overflows usize"},
      {"stage attachments checked before finalizations",
       [](Plan& f) {
         f.plan.stages[1].attachment_count = 2;
         f.plan.stages[1].finalization_count = 3;
       },
       "eager selector stage attachments range exceeds its table"},
      {"stage finalizations beyond the table", [](Plan& f) { f.plan.stages[1].finalization_count = 3; },
       "eager selector stage finalizations range exceeds its table"},
      // Finalizations.
      {"slot read by both groups stored under {0}",
       [](Plan& f) { f.plan.finalizations[0].propagated_selector_domain_id = 1; },
       "eager stage 1 propagated finalization 0" + kSelectorMismatch},
      {"no propagated slot but a nonempty domain",
       [](Plan& f) { f.plan.finalizations[2].propagated_selector_domain_id = 2; },
       "eager stage 2 propagated finalization 1" + kSelectorMismatch},
      {"a later stage's invocation reads the unpropagated slot",
       [](Plan& f) { f.plan.invocations[2].right_value_slot_id = 3; },
       "eager stage 1 unpropagated finalization 0" + kSelectorMismatch},
      {"unpropagated slot beyond the slots", [](Plan& f) { f.plan.finalizations[1].unpropagated_value_slot_id = 7; },
       "eager unpropagated finalization value index 7 is outside 0..7"},
      {"propagated slot beyond the slots", [](Plan& f) { f.plan.finalizations[0].propagated_value_slot_id = 9; },
       "eager propagated finalization value index 9 is outside 0..7"},
      {"proof target missing", [](Plan& f) { f.plan.finalizations[2].propagated_selector_domain_id = kNone; },
       "eager selector proof target domain uses the reserved missing ID"},
      {"proof target beyond the domains",
       [](Plan& f) { f.plan.finalizations[0].unpropagated_selector_domain_id = 4; },
       "eager selector proof target domain index 4 is outside 0..4"},
      {"finalization current missing", [](Plan& f) { f.plan.finalizations[1].current_id = kNone; },
       "eager selector finalization current uses the reserved missing ID"},
      {"finalization current beyond the currents", [](Plan& f) { f.plan.finalizations[2].current_id = 6; },
       "eager selector finalization current index 6 is outside 0..6"},
      // Attachments.
      {"attachment current missing", [](Plan& f) { f.plan.attachments[2].result_current_id = kNone; },
       "eager selector attachment current uses the reserved missing ID"},
      {"attachment current beyond the currents", [](Plan& f) { f.plan.attachments[1].result_current_id = 8; },
       "eager selector attachment current index 8 is outside 0..6"},
      {"attachment of a current finalized only in a later stage",
       [](Plan& f) { f.plan.attachments[0].result_current_id = 4; },
       "eager stage 1 attachment 0 has no finalized current"},
      {"attachment of a source current", [](Plan& f) { f.plan.attachments[1].result_current_id = 0; },
       "eager stage 1 attachment 1 has no finalized current"},
      {"attachment narrower than its finalization", [](Plan& f) { f.plan.attachments[2].selector_domain_id = 0; },
       "eager stage 2 attachment 0" + kSelectorMismatch},
      // Invocations.
      {"invocation narrower than its attachments", [](Plan& f) { f.plan.invocations[1].selector_domain_id = 1; },
       "eager stage 1 invocation 1" + kSelectorMismatch},
      {"invocation attachments before the stage's", [](Plan& f) { f.plan.invocations[2].attachment_start = 1; },
       "eager invocation attachment precedes its stage"},
      {"invocation attachment range overflows", [](Plan& f) { f.plan.invocations[1].attachment_count = kHuge; },
       "eager invocation attachment range overflows"},
      {"invocation attachments beyond the stage's", [](Plan& f) { f.plan.invocations[1].attachment_count = 2; },
       "eager invocation attachment range exceeds its stage"},
      {"invocation left value missing", [](Plan& f) { f.plan.invocations[2].left_value_slot_id = kNone; },
       "eager invocation left value uses the reserved missing ID"},
      {"invocation right value beyond the slots", [](Plan& f) { f.plan.invocations[0].right_value_slot_id = 7; },
       "eager invocation right value index 7 is outside 0..7"},
  };
  for (const auto& c : cases) {
    Plan f = test::reference_eager_plan();
    c.apply(f);
    EXPECT_EQ(test::outcome_of([&] { validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count); }),
              test::artifact(c.message))
        << c.change;
  }
}

// Groups 0, 1, 2; domains 0 {}, 1 {0}, 2 {1}, 3 {0, 1}, 4 {2}.
const std::vector<std::vector<std::uint32_t>> kProverDomains = {{}, {0}, {1}, {0, 1}, {2}};
const std::vector<std::uint32_t> kProverGroups = {0, 1, 2};

test::Outcome prover_outcome(eager_direct::SelectorDomainProver& prover, std::uint32_t target,
                             const std::vector<std::uint32_t>& sources) {
  return test::outcome_of([&] { prover.prove(target, sources, "eager closure 4"); });
}

TEST(EagerSelectorDomainProver, TargetEqualsTheUnionOfItsSources) {
  struct Case {
    std::uint32_t target;
    std::vector<std::uint32_t> sources;
    test::Outcome outcome;
  };
  const test::Outcome mismatch = test::artifact("eager closure 4" + kSelectorMismatch);
  const std::vector<Case> cases = {
      {3, {1, 2}, test::ok()},
      {3, {3, 1, 2, 3}, test::ok()},  // overlapping sources
      {0, {}, test::ok()},
      {0, {0, 0}, test::ok()},
      {1, {3}, mismatch},  // a source group outside the target
      {3, {1}, mismatch},  // a target group no source supplies
      {3, {1, 1}, mismatch},
      {0, {4}, mismatch},
      {kEagerMissingId, {}, test::artifact("eager selector proof target domain uses the reserved missing ID")},
      {5, {}, test::artifact("eager selector proof target domain index 5 is outside 0..5")},
  };
  // One prover for all rows: what a failed proof leaves behind never counts in the next.
  eager_direct::SelectorDomainProver prover(kProverDomains, kProverGroups);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sources));
    EXPECT_EQ(prover_outcome(prover, c.target, c.sources), c.outcome) << "target " << c.target;
  }
}

TEST(EagerSelectorDomainProver, GroupPositionsByIdOrThroughTheMap) {
  const test::Outcome unknown = test::artifact("eager selector proof references an unknown group");
  {
    // IDs 3 and 7 take positions 0 and 1.
    const std::vector<std::vector<std::uint32_t>> domains = {{}, {3}, {7}, {3, 7}, {3, 5}};
    eager_direct::SelectorDomainProver prover(domains, std::vector<std::uint32_t>{3, 7});
    EXPECT_EQ(prover_outcome(prover, 3, {1, 2}), test::ok());
    EXPECT_EQ(prover_outcome(prover, 3, {2}), test::artifact("eager closure 4" + kSelectorMismatch));
    EXPECT_EQ(prover_outcome(prover, 4, {1}), unknown);
  }
  {
    // Dense IDs are their own positions; one at or beyond the count is unknown.
    const std::vector<std::vector<std::uint32_t>> domains = {{0, 1}, {2}};
    eager_direct::SelectorDomainProver prover(domains, std::vector<std::uint32_t>{0, 1});
    EXPECT_EQ(prover_outcome(prover, 1, {}), unknown);
  }
}

TEST(EagerSelectorDomainProver, EpochAdvancesByTwoAndWrapsToTwo) {
  eager_direct::SelectorDomainProver prover(kProverDomains, kProverGroups);
  EXPECT_EQ(prover.epoch(), 0u);
  EXPECT_EQ(prover_outcome(prover, 3, {1, 2}), test::ok());
  EXPECT_EQ(prover.epoch(), 2u);
  prover.set_epoch_for_testing(0xFFFFFFFCu);
  EXPECT_EQ(prover_outcome(prover, 3, {1, 2}), test::ok());  // matched marks 0xFFFFFFFF
  EXPECT_EQ(prover.epoch(), 0xFFFFFFFEu);
  EXPECT_EQ(prover_outcome(prover, 3, {1, 2}), test::ok());
  EXPECT_EQ(prover.epoch(), 2u);
  EXPECT_EQ(prover_outcome(prover, 3, {1, 2}), test::ok());
  EXPECT_EQ(prover.epoch(), 4u);
}

// Marks left at 2 (unmatched) and 3 (matched) by a proof at epoch 2 would read as fresh in the
// proof at epoch 2 after the wrap if they were not cleared.
TEST(EagerSelectorDomainProver, StaleMarksNeverCount) {
  const test::Outcome mismatch = test::artifact("eager closure 4" + kSelectorMismatch);
  {
    // Without a wrap: group 0's matched mark 3 is stale at epoch 4.
    eager_direct::SelectorDomainProver prover(kProverDomains, kProverGroups);
    EXPECT_EQ(prover_outcome(prover, 1, {1}), test::ok());
    EXPECT_EQ(prover_outcome(prover, 0, {1}), mismatch);
  }
  {
    // Group 0 matched at epoch 2 (mark 3 = the new epoch plus one): an empty target would pass.
    eager_direct::SelectorDomainProver prover(kProverDomains, kProverGroups);
    EXPECT_EQ(prover_outcome(prover, 1, {1}), test::ok());
    prover.set_epoch_for_testing(0xFFFFFFFEu);
    EXPECT_EQ(prover_outcome(prover, 0, {1}), mismatch);
    EXPECT_EQ(prover.epoch(), 2u);
  }
  {
    // Group 1 left unmatched at epoch 2 (mark 2 = the new epoch): it would match target {0}.
    eager_direct::SelectorDomainProver prover(kProverDomains, kProverGroups);
    EXPECT_EQ(prover_outcome(prover, 3, {1}), mismatch);
    prover.set_epoch_for_testing(0xFFFFFFFEu);
    EXPECT_EQ(prover_outcome(prover, 1, {2}), mismatch);
    EXPECT_EQ(prover.epoch(), 2u);
  }
}

}  // namespace
}  // namespace trindle
