// The two physics process inputs lower to the recursions their header describes, and the plans pass
// the plan validation with the kernel specs that go with them.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/plan/direct_plan.hpp"
#include "support/eager_process_inputs.hpp"

namespace trindle::test::process_inputs_test {
namespace {

// Lowers the phi3 and ee_mumu inputs directly, without publishing or decoding them, and checks the
// resulting plan tables row by row. Each test first runs the plan validation, then follows IDs
// between the tables: from invocations through value slots and attachments to currents, and from
// closures and reduction groups to helicity configurations. The small helpers before the tests do
// these lookups. Many checks use fixed row numbers, so they depend on the order in which lowering
// emits its rows.
constexpr std::uint32_t M = kEagerMissingId;
// Cast once to the byte type that slot_kinds collects, so the kinds compare directly.
constexpr auto kUnpropagated = static_cast<std::uint8_t>(EagerValueSlotKind::Unpropagated);
constexpr auto kPropagated = static_cast<std::uint8_t>(EagerValueSlotKind::Propagated);

// Taking the builder by value keeps the data behind its view alive until the plan has been
// lowered.
EagerPlanV3 lower(EagerLoweringInputBuilder builder) {
  return lower_eager_plan_v3(parse_eager_lowering_input(builder.view()));
}

// The kinds of the value slots of `current`, in slot order.
std::vector<std::uint8_t> slot_kinds(const EagerPlanV3& plan, std::uint32_t current) {
  std::vector<std::uint8_t> kinds;
  for (const EagerValueSlotRow& slot : plan.values) {
    if (slot.current_id == current) kinds.push_back(slot.kind);
  }
  return kinds;
}

// The checked access throws for an ID outside the table, M included, so a slot that should exist
// but does not fails the test.
std::uint32_t current_of(const EagerPlanV3& plan, std::uint32_t slot) { return plan.values.at(slot).current_id; }

// Copies the half-open range from member_start to member_start + member_count. In the phi3 plan,
// domain {0, 0} gives no members and domain {0, 1} gives {0}.
std::vector<std::uint32_t> domain_members(const EagerPlanV3& plan, std::uint32_t domain) {
  const EagerSelectorDomainRow& row = plan.selector_domains.at(domain);
  return {plan.selector_memberships.begin() + static_cast<std::ptrdiff_t>(row.member_start),
          plan.selector_memberships.begin() + static_cast<std::ptrdiff_t>(row.member_start + row.member_count)};
}

const std::string& parameter_name(const EagerPlanV3& plan, std::uint32_t parameter) {
  // Takes two steps: the parameter row holds a string ID, and the string table holds the text.
  return plan.strings.at(plan.parameters.at(parameter).name_string_id);
}

TEST(EagerProcessInputs, Phi3ClosesThreeExchangeChannelsOnTheFourthLeg) {
  using namespace phi3;
  const EagerPlanV3 plan = lower(phi3_eager_lowering_input());
  const std::vector<EagerPreparedKernel> specs = phi3_eager_kernel_specs();
  // Fatal, because the checks below index the plan's tables by fixed rows.
  ASSERT_NO_THROW(validate_eager_plan_v3(plan, specs, static_cast<std::uint32_t>(plan.parameters.size())));

  EXPECT_EQ(parameter_name(plan, kParameterG), "g");
  EXPECT_EQ(parameter_name(plan, kParameterM), "m");
  EXPECT_EQ(plan.couplings, (std::vector<EagerCouplingRow>{{kCouplingG, kParameterG, M, 1}}));
  EXPECT_EQ(plan.exact_factors.at(1).real, 2.0);
  EXPECT_EQ(plan.momenta.size(), 8u);
  // One mask for each distinct set of legs: 1, 2, 4 and 8 are the single legs, 3, 5 and 6 the
  // pairs 12, 13 and 23, and 7 the triple. That makes eight, as many as there are momenta.
  EXPECT_EQ(plan.bitsets.words, (std::vector<std::uint64_t>{1, 2, 4, 8, 3, 5, 6, 7}));

  // The pair currents are read by the next vertices with their propagator applied, so no
  // unpropagated slot is kept for them.
  for (const std::uint32_t pair : {kJ12, kJ13, kJ23}) {
    EXPECT_EQ(slot_kinds(plan, pair), std::vector<std::uint8_t>{kPropagated}) << "current " << pair;
  }
  // J123 goes straight into the closure with leg 4 and has no propagator of its own.
  EXPECT_EQ(slot_kinds(plan, kJ123), std::vector<std::uint8_t>{kUnpropagated});

  ASSERT_EQ(plan.stages.size(), 2u);
  EXPECT_EQ(plan.stages[0], (EagerStageRow{1, 2, 0, 3, 0, 3, 0, 3}));
  // The last pair reads as start 3, count 1: three invocations and three attachments feed the
  // single finalization of J123 in row 3.
  EXPECT_EQ(plan.stages[1], (EagerStageRow{2, 3, 3, 3, 3, 3, 3, 1}));
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(plan.finalizations[f].kernel_id, kPropagatorKernel);
    EXPECT_EQ(plan.finalizations[f].unpropagated_value_slot_id, M);
  }
  // M in place of a kernel means that no propagator is applied.
  EXPECT_EQ(plan.finalizations[3].kernel_id, M);
  EXPECT_EQ(plan.finalizations[3].current_id, kJ123);

  // The three channels: each its own invocation of the vertex kernel, all attached to J123.
  std::set<std::pair<std::uint32_t, std::uint32_t>> channels;
  // Rows 0 to 2 build the pair currents in the first stage, so the three channels start at row 3.
  for (std::size_t i = 3; i < 6; ++i) {
    const EagerInvocationRow& invocation = plan.invocations[i];
    EXPECT_EQ(invocation.kernel_id, kVertexKernel);
    EXPECT_EQ(invocation.coupling_id, kCouplingG);
    EXPECT_EQ(invocation.attachment_count, 1u);
    EXPECT_EQ(plan.attachments.at(invocation.attachment_start).result_current_id, kJ123);
    // A set ignores the order of the channels but not which current is the left input. A repeated
    // channel would leave fewer than three pairs and fail the comparison.
    channels.emplace(current_of(plan, invocation.left_value_slot_id), current_of(plan, invocation.right_value_slot_id));
  }
  EXPECT_EQ(channels, (std::set<std::pair<std::uint32_t, std::uint32_t>>{{kJ12, kJ3}, {kJ13, kJ2}, {kJ23, kJ1}}));

  ASSERT_EQ(plan.closures.size(), 1u);
  const EagerClosureRow& closure = plan.closures[0];
  // A direct closure: no kernel and no coupling, just one coefficient for the scalar product of
  // J123 and leg 4.
  EXPECT_EQ(closure.kernel_id, M);
  EXPECT_EQ(closure.coupling_id, M);
  EXPECT_EQ(closure.direct_coefficient_count, 1u);
  EXPECT_EQ(current_of(plan, closure.left_value_slot_id), kJ123);
  EXPECT_EQ(current_of(plan, closure.right_value_slot_id), kJ4);

  // One coherent group: every node that does work serves it.
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}, {0, 1}}));
  // The single member belongs to domain 1; domain 0 is empty.
  EXPECT_EQ(plan.selector_memberships, std::vector<std::uint32_t>{0});
  for (const EagerInvocationRow& invocation : plan.invocations) EXPECT_EQ(invocation.selector_domain_id, 1u);
  EXPECT_EQ(closure.selector_domain_id, 1u);
  // One zero helicity for each of the four scalar legs. The spin-state sequences of the sources
  // are empty and add no values.
  EXPECT_EQ(plan.i32_sequences.values, (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(EagerProcessInputs, EeMumuLowersOneAmplitudePerHelicityConfiguration) {
  using namespace ee_mumu;
  const EagerPlanV3 plan = lower(ee_mumu_eager_lowering_input());
  ASSERT_NO_THROW(validate_eager_plan_v3(plan, ee_mumu_eager_kernel_specs(),
                                         static_cast<std::uint32_t>(plan.parameters.size())));

  EXPECT_EQ(parameter_name(plan, kParameterE), "e");
  EXPECT_EQ(plan.couplings, (std::vector<EagerCouplingRow>{{kCouplingE, kParameterE, M, 1}}));
  // Eight sources, four photon currents and eight muon currents.
  EXPECT_EQ(plan.currents.size(), 20u);
  EXPECT_EQ(plan.sources.size(), 8u);
  // Helicities share momenta: four legs, the pair 12 and the triple 123 make six.
  EXPECT_EQ(plan.momenta.size(), 6u);

  // Stage 2: four photon currents, propagated only; stage 3: eight muon currents, unpropagated only.
  ASSERT_EQ(plan.stages.size(), 2u);
  EXPECT_EQ(plan.stages[0], (EagerStageRow{1, 2, 0, 4, 0, 4, 0, 4}));
  EXPECT_EQ(plan.stages[1], (EagerStageRow{2, 3, 4, 8, 4, 8, 4, 8}));
  for (const EagerFinalizationRow& finalization : plan.finalizations) {
    // IDs 0 to 7 are the sources, 8 to 11 the photons and 12 to 19 the muon currents, so 12
    // divides the finalized currents.
    const bool photon = finalization.current_id < 12;
    EXPECT_EQ(finalization.kernel_id, photon ? kPhotonPropagatorKernel : M);
    EXPECT_EQ(slot_kinds(plan, finalization.current_id), std::vector<std::uint8_t>{photon ? kPropagated : kUnpropagated});
  }

  ASSERT_EQ(plan.closures.size(), kConfigurationCount);
  ASSERT_EQ(plan.reduction_groups.size(), kConfigurationCount);
  // The contraction entries follow one amplitude entry and one selector entry per configuration,
  // hence the start at twice the count.
  EXPECT_EQ(plan.color_contraction_entries, (EagerRange{2 * kConfigurationCount, kConfigurationCount}));
  for (std::uint32_t r = 0; r < kConfigurationCount; ++r) {
    SCOPED_TRACE("configuration " + std::to_string(r));
    const std::int32_t h1 = helicity(r, 1), h2 = helicity(r, 2), h3 = helicity(r, 3), h4 = helicity(r, 4);

    const EagerClosureRow& closure = plan.closures[r];
    EXPECT_EQ(closure.kernel_id, M);
    // Four coefficients, against one in the scalar closure of phi3.
    EXPECT_EQ(closure.direct_coefficient_count, 4u);
    EXPECT_EQ(closure.coherent_group_id, r);
    // The muon current depends on the first three helicities only; the fourth enters through the
    // source of leg 4. Configurations that differ only in h4 therefore share their left input.
    EXPECT_EQ(current_of(plan, closure.left_value_slot_id), muon_current(h1, h2, h3));
    EXPECT_EQ(current_of(plan, closure.right_value_slot_id), source_current(4, h4));

    const EagerReductionGroupRow& group = plan.reduction_groups[r];
    ASSERT_EQ(group.amplitude_entry_count, 1u);
    ASSERT_EQ(group.selector_entry_count, 1u);
    EXPECT_EQ(plan.reduction_entries.at(group.amplitude_entry_start).first, r);
    const EagerReductionEntryRow& selector = plan.reduction_entries.at(group.selector_entry_start);
    EXPECT_EQ(std::make_pair(selector.first, selector.second), std::make_pair(r, 0u));
    const EagerReductionEntryRow& contraction = plan.reduction_entries.at(2 * kConfigurationCount + r);
    // Both indices are r: a configuration is contracted with itself, and different helicities do
    // not interfere.
    EXPECT_EQ(std::make_pair(contraction.first, contraction.second), std::make_pair(r, r));

    // The selector reaches its helicities through a sequence ID, whose range is then cut out of
    // the flat value table.
    const EagerRange values = plan.i32_sequences.ranges.at(plan.helicity_selectors.at(r).values_sequence_id);
    EXPECT_EQ(std::vector<std::int32_t>(plan.i32_sequences.values.begin() + static_cast<std::ptrdiff_t>(values.start),
                                        plan.i32_sequences.values.begin() +
                                            static_cast<std::ptrdiff_t>(values.start + values.count)),
              (std::vector<std::int32_t>{h1, h2, h3, h4}));

    // A configuration needs exactly its photon and its muon current, and nothing else.
    std::set<std::uint32_t> needed;
    for (const EagerInvocationRow& invocation : plan.invocations) {
      const std::vector<std::uint32_t> members = domain_members(plan, invocation.selector_domain_id);
      // An invocation counts as needed when its selector domain contains r. Since photon and muon
      // currents are shared between configurations, a domain can hold several members.
      if (std::find(members.begin(), members.end(), r) != members.end()) {
        needed.insert(plan.attachments.at(invocation.attachment_start).result_current_id);
      }
    }
    EXPECT_EQ(needed, (std::set<std::uint32_t>{photon_current(h1, h2), muon_current(h1, h2, h3)}));
  }

  // The photon vertex follows the e- chirality.
  for (std::size_t i = 0; i < 4; ++i) {
    const EagerInvocationRow& invocation = plan.invocations[i];
    // The right input is a source of leg 2, and helicity -1 there selects the left-handed kernel.
    const bool left_handed = current_of(plan, invocation.right_value_slot_id) == source_current(2, -1);
    EXPECT_EQ(invocation.kernel_id, left_handed ? kLeftVertexKernel : kRightVertexKernel);
  }
}

}  // namespace
}  // namespace trindle::test::process_inputs_test
