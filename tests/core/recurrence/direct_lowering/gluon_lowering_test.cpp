/*
 * Builds four- and five-gluon programs, lowers them to direct recurrence plans and compares the
 * table sizes with a count that gluon_recursion_size works out on its own. The two fixed
 * strategies go through plan(), while the all-flow union goes through dispatch_plan(), which also
 * returns a helicity dispatch that is checked against its plan. One leg stays out of the recursion
 * and enters only at the closure, so the helper is called with gluons - 1.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"

namespace trindle::test {
namespace {

// Currents per leg range and contributions per split, summed over the ranges of `legs` legs, for
// ranges taken per helicity of their legs (`per_helicity`) or once.
std::pair<std::uint64_t, std::uint64_t> gluon_recursion_size(std::uint32_t legs, bool per_helicity) {
  std::uint64_t currents = 0;
  std::uint64_t contributions = 0;
  for (std::uint32_t len = 2; len <= legs; ++len) {
    // A range of len legs has 2^len helicity assignments and len - 1 split points. For 3 legs per
    // helicity, length 2 gives 2 * 4 = 8 currents and 8 contributions, length 3 gives 8 and 16, so
    // the result is {16, 24}; taken once it is {3, 4}.
    const std::uint64_t copies = per_helicity ? std::uint64_t{1} << len : 1;
    currents += (legs - len + 1) * copies;
    contributions += (legs - len + 1) * copies * (len - 1);
  }
  return {currents, contributions};
}

TEST(GluonLowering, FixedStrategiesLowerEveryHelicity) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::ContractedColorUnion}) {
    for (const std::uint32_t gluons : {4u, 5u}) {
      const GluonLoweringCase gluon = gluon_lowering_case(gluons, strategy);
      const DirectRecurrencePlan plan = gluon.in.plan(gluon.program);
      const auto [currents, contributions] = gluon_recursion_size(gluons - 1, true);
      const std::uint32_t helicities = 1u << gluons;
      EXPECT_EQ(plan.strategy(), strategy);
      // Each leg adds two source currents, one per helicity state: 8 + 16 = 24 currents for 4
      // gluons.
      EXPECT_EQ(plan.currents().size(), 2 * gluons + currents);
      EXPECT_EQ(plan.contributions().size(), contributions);
      // The 2^(n-1) currents over all recursed legs each close with both states of the last leg,
      // so 4 gluons give 8 * 2 = 16 closures.
      EXPECT_EQ(plan.closures().size(), helicities);
      EXPECT_EQ(plan.amplitude_destinations().size(), helicities);
      EXPECT_EQ(plan.resolved_helicities().size(), helicities);
      EXPECT_EQ(plan.external_source_count(), gluons);
      // Both helicity states of a leg share the leg's momentum form.
      EXPECT_EQ(plan.sources()[0].momentum_form, plan.sources()[1].momentum_form);
    }
  }
}

TEST(GluonLowering, AllFlowUnionLowersWithItsHelicityDispatch) {
  for (const std::uint32_t gluons : {4u, 5u}) {
    const GluonLoweringCase gluon = gluon_lowering_case(gluons, RecurrenceStrategy::AllFlowUnion);
    const LoweredHelicityDispatchPlan lowered = gluon.in.dispatch_plan(gluon.program);
    const DirectRecurrencePlan& plan = lowered.plan;
    // A leg has one source current here whatever its helicity, so 4 gluons need 4 + 3 = 7
    // currents. The two states per leg show up as source dispatch variants instead, 8 in all.
    EXPECT_EQ(plan.currents().size(), gluons + gluon_recursion_size(gluons - 1, false).first);
    EXPECT_EQ(plan.resolved_helicities().size(), 1u << gluons);
    EXPECT_EQ(plan.source_dispatch_variants().size(), 2 * gluons);
    EXPECT_EQ(lowered.dispatch.resolved_helicity_count, 1u << gluons);
    EXPECT_GT(lowered.dispatch.support_domains.size(), 2u);  // rows differ in their helicities
    EXPECT_NO_THROW(check_helicity_dispatch_against_plan(lowered.dispatch, plan));
    // Lowering with the dispatch must leave the plan's runtime layout the same as lowering without
    // it.
    EXPECT_EQ(plan.runtime_layout_digest(), gluon.in.plan(gluon.program).runtime_layout_digest());
  }
}

}  // namespace
}  // namespace trindle::test
