// The physical gluon programs lowered by each entry and run through the direct runtime: the same
// amplitudes as the hand-written plans of support/gluon_direct_plan and Parke-Taylor, for every
// ordering and helicity of four and five gluons.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::test {
namespace {

// The three strategies differ in where ordering and helicity live, and that decides how results
// are matched up. Topology replay picks the ordering with a selector and has one destination per
// helicity, the contracted union has a destination for each pair of the two, and the all-flow
// union picks the helicity with a selector and has one destination per ordering. Lowered
// destinations are therefore identified through their own helicity and sector records before they
// meet a hand-written value. The last two tests instead compare a contracted plan that reuses
// related currents with the same program lowered without reuse.
constexpr std::uint32_t kLoweredGluonPoints = 3;

// The bit mask (see gluon_helicity_states) of resolved helicity `r`, from its public values.
std::uint32_t lowered_helicity_mask(const DirectRecurrencePlan& plan, std::uint32_t r) {
  // Resolved helicities are looked up through their public values because their index in a lowered
  // plan need not equal the mask.
  const DirectResolvedHelicity& helicity = plan.resolved_helicities()[r];
  std::uint32_t mask = 0;
  for (std::uint32_t leg = 0; leg < helicity.public_value_count; ++leg) {
    // Leg k sets bit k when its value is positive, so the values (-1, 1, 1, -1) give binary 0110,
    // mask 6.
    if (plan.public_helicities()[helicity.public_value_start + leg] > 0) mask |= 1u << leg;
  }
  return mask;
}

// `lowered` against the hand-written plan's `hand` and against Parke-Taylor of `order` with the
// leg spins `spins`.
void expect_lowered_gluon_amplitude(std::complex<double> lowered, std::complex<double> hand,
                                    const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order,
                                    std::span<const std::int32_t> spins) {
  // The bound scales with the MHV size of the point, not with the hand value: tree amplitudes with
  // fewer than two gluons of either helicity vanish, and a relative bound on rounding noise would
  // mean nothing.
  EXPECT_LE(std::abs(lowered - hand), 1e-12 * std::sqrt(parton_mhv_size(p, order)));
  expect_parke_taylor(lowered, p, order, parton_labels(p, spins));
}

// The gluon pack's source states under both source templates of the lowered fixed programs (one
// per leg state).
const OnTheFlySourceDomainBinding& lowered_gluon_source_states() {
  // The table is a function static because runtimes keep its raw address as their source context,
  // so it has to outlive every runtime built from it.
  static const OnTheFlySourceDomainBinding states = [] {
    const std::vector<DirectSourceStateRecord> spins = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
    };
    // Both templates get the same two-state list, so a state is found by its spin key whichever of
    // the two templates a source row uses.
    return OnTheFlySourceDomainBinding({spins, spins});
  }();
  return states;
}

// Builds a runtime for plans whose source spins are fixed, lowered and hand-written alike, so both
// sides of a comparison share the same kernels and source states.
DirectRecurrenceRuntime lowered_gluon_runtime(const GluonKernelPack& pack, DirectRecurrencePlan plan) {
  // The binding is made from the plan while it is still intact; two lines further down the plan is
  // moved into the runtime.
  DirectExecutorBinding binding = pack.bind(plan);
  // Handle 0 is the source executor of the gluon pack, the one that needs the source-state table
  // as its context.
  binding.handles[0].context = const_cast<OnTheFlySourceDomainBinding*>(&lowered_gluon_source_states());
  return DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
}

// One lowered plan holds the identity ordering in all helicities, and each further ordering comes
// from replaying it. The hand-written replay plan is built for one set of spins, so a new hand
// runtime is made per helicity and then replayed over the same flows.
TEST(LoweredGluonPhysics, TopologyReplayMatchesTheHandWrittenPlansAndParkeTaylor) {
  const GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const GluonLoweringCase gluon = gluon_physics_lowering_case(gluons, RecurrenceStrategy::TopologyReplay);
    DirectRecurrenceRuntime lowered = lowered_gluon_runtime(pack, gluon.in.plan(gluon.program));
    const DirectRecurrencePlan& plan = lowered.plan();
    const PartonPoints kinematics = parton_points(gluons, kLoweredGluonPoints, 101 + gluons);
    const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(gluons);
    const auto destinations = static_cast<std::uint32_t>(plan.amplitude_destinations().size());
    // The count is 2^n, 16 or 32, with no factor for orderings, since replay selectors supply
    // those. The assertion stops the test before a wrong count could skew the indexing below.
    ASSERT_EQ(destinations, 1u << gluons);
    // values[(flow x destinations + d) x points + p]
    std::vector<std::complex<double>> values;
    // All flows of the lowered plan are run once and copied out here, so the helicity loop below
    // can read them in any order without evaluating the plan again.
    for (std::uint32_t flow = 0; flow < orderings.size(); ++flow) {
      const DirectReplaySelector selector = lowered.bind_replay_selector(flow);
      const DirectRecurrenceOutput out = evaluate_point_major(lowered, selector, kLoweredGluonPoints, kinematics.point_major);
      for (std::uint32_t d = 0; d < destinations; ++d) {
        for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) values.push_back(parton_amplitude(out, d, p));
      }
    }
    for (std::uint32_t d = 0; d < destinations; ++d) {
      // Destination d is translated to a mask through its helicity record, so the test does not
      // depend on the order in which lowering lays out destinations.
      const std::uint32_t mask = lowered_helicity_mask(plan, plan.amplitude_destinations()[d].helicity);
      const std::vector<std::int32_t> spins = gluon_helicity_states(gluons, mask);
      // These spins belong to the slots of the representative ordering, not to fixed external
      // legs; replay moves them onto other legs.
      DirectRecurrenceRuntime hand = lowered_gluon_runtime(pack, DirectRecurrencePlan::from_parts(gluon_replay_plan_parts(spins)));
      for (std::uint32_t flow = 0; flow < orderings.size(); ++flow) {
        SCOPED_TRACE(testing::Message() << "flow " << flow << " helicity " << mask);
        const DirectReplaySelector hand_selector = hand.bind_replay_selector(flow);
        const DirectRecurrenceOutput expected =
            evaluate_point_major(hand, hand_selector, kLoweredGluonPoints, kinematics.point_major);
        // Representative slot s carries leg order[s] with spin spins[s].
        std::vector<std::int32_t> leg_spins(gluons);
        // Parke-Taylor labels go by leg, so slot spins have to be permuted first. With ordering
        // (0, 2, 1, 3) and slot spins (-1, 1, -1, 1), the leg spins become (-1, -1, 1, 1).
        for (std::uint32_t s = 0; s < gluons; ++s) leg_spins[orderings[flow][s]] = spins[s];
        for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) {
          // For four gluons, flow 2, destination 5 and point 1 read entry (2 x 16 + 5) x 3 + 1 =
          // 112. The hand plan has its single helicity in destination 0.
          expect_lowered_gluon_amplitude(values[(flow * destinations + d) * kLoweredGluonPoints + p],
                                         parton_amplitude(expected, 0, p), kinematics.points[p], orderings[flow],
                                         leg_spins);
        }
      }
    }
  }
}

// A single evaluation of each plan yields every ordering and helicity at once, so no selector is
// needed and the loop only pairs up destinations.
TEST(LoweredGluonPhysics, ContractedColourMatchesTheHandWrittenPlansAndParkeTaylor) {
  const GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const GluonLoweringCase gluon = gluon_physics_lowering_case(gluons, RecurrenceStrategy::ContractedColorUnion);
    DirectRecurrenceRuntime lowered = lowered_gluon_runtime(pack, gluon.in.plan(gluon.program));
    std::vector<std::uint32_t> masks(1u << gluons);
    // Listing the masks in ascending order makes the hand plan's helicity index equal to the mask,
    // which the destination arithmetic below relies on.
    for (std::uint32_t h = 0; h < masks.size(); ++h) masks[h] = h;
    DirectRecurrenceRuntime hand =
        lowered_gluon_runtime(pack, DirectRecurrencePlan::from_parts(gluon_contracted_plan_parts(gluons, masks)));
    const PartonPoints kinematics = parton_points(gluons, kLoweredGluonPoints, 111 + gluons);
    const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(gluons);
    const DirectRecurrenceOutput expected = run_direct_plan_contracted(hand, kLoweredGluonPoints, kinematics.point_major);
    const DirectRecurrenceOutput out = run_direct_plan_contracted(lowered, kLoweredGluonPoints, kinematics.point_major);
    const DirectRecurrencePlan& plan = lowered.plan();
    // The shift multiplies the number of orderings by 2^n, one destination per ordering and
    // helicity.
    ASSERT_EQ(plan.amplitude_destinations().size(), orderings.size() << gluons);
    for (std::uint32_t d = 0; d < plan.amplitude_destinations().size(); ++d) {
      const DirectAmplitudeDestination& destination = plan.amplitude_destinations()[d];
      const std::uint32_t mask = lowered_helicity_mask(plan, destination.helicity);
      // The program creates each destination with its ordering's index as the sector, so the
      // sector leads straight back to the leg order.
      const std::uint32_t o = destination.sector;
      SCOPED_TRACE(testing::Message() << "ordering " << o << " helicity " << mask);
      const std::vector<std::int32_t> spins = gluon_helicity_states(gluons, mask);
      for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) {
        // The hand plan's destinations run over helicities within each ordering: for four gluons,
        // ordering 2 with mask 5 is destination 2 x 16 + 5 = 37.
        expect_lowered_gluon_amplitude(parton_amplitude(out, d, p),
                                       parton_amplitude(expected, (o << gluons) + mask, p), kinematics.points[p],
                                       orderings[o], spins);
      }
    }
  }
}

// Here one set of currents serves all helicities, and the source spins are chosen per run by a
// helicity selector. Source states are therefore keyed by source row and runtime variant instead
// of by spin.
TEST(LoweredGluonPhysics, AllFlowUnionWithItsDispatchMatchesTheHandWrittenPlansAndParkeTaylor) {
  const GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const GluonLoweringCase gluon = gluon_physics_lowering_case(gluons, RecurrenceStrategy::AllFlowUnion);
    LoweredHelicityDispatchPlan lowered_plan = gluon.in.dispatch_plan(gluon.program);
    // This check needs both halves of the lowered result, so it has to come before the plan is
    // moved into its runtime.
    EXPECT_NO_THROW(check_helicity_dispatch_against_plan(lowered_plan.dispatch, lowered_plan.plan));
    // The vector state of each dispatch variant's spin, under its runtime-variant key, in its
    // source row's template.
    std::vector<std::vector<DirectSourceStateRecord>> states;
    for (const DirectSourceDispatchVariant& v : lowered_plan.plan.source_dispatch_variants()) {
      const std::uint32_t source_template = lowered_plan.plan.sources()[v.source_row].template_index;
      // Variants may name templates in any order, so the table grows on demand; rows that share a
      // template append to the same list and stay distinct through the row in their key.
      if (states.size() <= source_template) states.resize(source_template + 1);
      states[source_template].push_back({DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                                           {0, 0, v.crossed_spin_state, v.crossed_spin_state, 0, 0, 3}});
    }
    // Both domain tables are named locals declared ahead of the runtimes, which store only their
    // addresses; being destroyed in reverse order, the runtimes go first.
    const OnTheFlySourceDomainBinding lowered_domains(std::move(states));
    const OnTheFlySourceDomainBinding hand_domains = gluon_union_source_domains(gluons);
    // The domains argument must be an object that outlives the returned runtime, never a
    // temporary, because its address goes into the source dispatcher.
    const auto union_runtime = [&](DirectRecurrencePlan plan, const OnTheFlySourceDomainBinding& domains) {
      DirectExecutorBinding binding = pack.bind(plan);
      return DirectRecurrenceRuntime::new_union(
          std::move(plan), std::move(binding), 4,
          DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&domains)});
    };
    // From here on the lowered plan belongs to the runtime and is read only through its plan
    // accessor.
    DirectRecurrenceRuntime lowered = union_runtime(std::move(lowered_plan.plan), lowered_domains);
    DirectRecurrenceRuntime hand = union_runtime(DirectRecurrencePlan::from_parts(gluon_union_plan_parts(gluons)), hand_domains);
    const PartonPoints kinematics = parton_points(gluons, kLoweredGluonPoints, 121 + gluons);
    const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(gluons);
    const DirectRecurrencePlan& plan = lowered.plan();
    ASSERT_EQ(plan.resolved_helicities().size(), 1u << gluons);
    ASSERT_EQ(plan.amplitude_destinations().size(), orderings.size());
    for (std::uint32_t r = 0; r < plan.resolved_helicities().size(); ++r) {
      const std::uint32_t mask = lowered_helicity_mask(plan, r);
      SCOPED_TRACE(mask);
      const std::vector<std::int32_t> spins = gluon_helicity_states(gluons, mask);
      std::vector<std::complex<double>> values;
      // The lowered plan is selected by its own index r, while the hand plan further down is
      // selected by the mask; the two indices need not agree.
      const DirectRecurrenceOutput out =
          run_union_source_fill(lowered, bind_union_helicity_selector(lowered, r), kLoweredGluonPoints, kinematics.point_major);
      for (std::uint32_t d = 0; d < orderings.size(); ++d) {
        for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) values.push_back(parton_amplitude(out, d, p));
      }
      const DirectRecurrenceOutput expected = run_union_source_fill(hand, bind_union_helicity_selector(hand, mask),
                                                                    kLoweredGluonPoints, kinematics.point_major);
      for (std::uint32_t d = 0; d < orderings.size(); ++d) {
        // Values were stored by lowered destination, whereas the hand plan is read by ordering
        // index, so the sector translates one into the other.
        const std::uint32_t o = plan.amplitude_destinations()[d].sector;
        for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) {
          expect_lowered_gluon_amplitude(values[d * kLoweredGluonPoints + p], parton_amplitude(expected, o, p),
                                         kinematics.points[p], orderings[o], spins);
        }
      }
    }
  }
}

// The exact relations of the contracted program that a discoverer would find among its two-leg
// currents: J(b, a) = -J(a, b) in the same leg states (the colour-ordered vertex is antisymmetric),
// certified on the later of the two, ascending current ID.
std::vector<RelationCertificate> reflected_gluon_pair_certificates(const RecurrenceProgram& program) {
  // Maps the ordered parent pair of each two-leg current already visited to that current's ID.
  // Source currents are separate per leg and state, so equal parent IDs also mean equal leg
  // states.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> by_parents;
  std::vector<RelationCertificate> certificates;
  for (const RecurrenceCurrent& current : program.currents) {
    // Keeps just the two-leg vector currents; state template 1 marks the tensor currents, which
    // also have two-leg members.
    if (current.kind == 0 || current.state_template != 0 || current.support_source_slots.size() != 2) continue;
    // A two-leg current has one split and no contact terms, as those need a part of at least two
    // legs, so its first contribution names both parents.
    const std::vector<std::uint32_t>& parents = program.contributions[current.contribution_start].parent_current_ids;
    // The lookup precedes the insertion below, so of a pair J(a, b) and J(b, a) only the one
    // visited second finds its partner, giving one certificate per pair.
    const auto reflected = by_parents.find({parents[1], parents[0]});
    if (reflected != by_parents.end()) {
      // The factor -1 expresses the later current, named first, in terms of the earlier one.
      certificates.push_back({lowering_exact(-1), "", "", "", current.id, reflected->second});
    }
    by_parents.emplace(std::pair{parents[0], parents[1]}, current.id);
  }
  return certificates;
}

// The amplitudes of `reused` equal those of the plan lowered with relation discovery off.
void expect_off_plan_amplitudes(const GluonKernelPack& pack, const GluonLoweringCase& gluon, std::uint32_t gluons,
                                const DirectRecurrencePlan& reused) {
  DirectRecurrenceRuntime off = lowered_gluon_runtime(pack, gluon.in.plan(gluon.program));
  DirectRecurrenceRuntime reuse = lowered_gluon_runtime(pack, reused);
  const PartonPoints kinematics = parton_points(gluons, kLoweredGluonPoints, 131 + gluons);
  const DirectRecurrenceOutput expected = run_direct_plan_contracted(off, kLoweredGluonPoints, kinematics.point_major);
  std::vector<std::complex<double>> values;
  for (std::uint32_t d = 0; d < off.plan().amplitude_destinations().size(); ++d) {
    for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) values.push_back(parton_amplitude(expected, d, p));
  }
  const DirectRecurrenceOutput out = run_direct_plan_contracted(reuse, kLoweredGluonPoints, kinematics.point_major);
  // Values are compared destination by destination with no translation, so both plans must have
  // the same number of them; reuse may drop contributions but not outputs.
  ASSERT_EQ(reuse.plan().amplitude_destinations().size(), off.plan().amplitude_destinations().size());
  std::size_t nonzero = 0;
  for (std::uint32_t d = 0; d < off.plan().amplitude_destinations().size(); ++d) {
    for (std::uint32_t p = 0; p < kLoweredGluonPoints; ++p) {
      const std::complex<double> before = values[d * kLoweredGluonPoints + p];
      const std::complex<double> after = parton_amplitude(out, d, p);
      // The size from the first ordering serves all destinations, as it only sets a scale and is
      // not an expected value.
      const double size = std::sqrt(parton_mhv_size(kinematics.points[p], gluon_orderings(gluons)[0]));
      // Amplitudes larger than the size are held to a relative bound, and smaller or vanishing
      // ones to an absolute bound set by the size.
      EXPECT_LE(std::abs(after - before), 1e-12 * std::max(std::abs(before), size)) << d << " " << p;
      nonzero += std::abs(before) > 1e-6 * size;
    }
  }
  // Without this, two plans that both returned zeros everywhere would pass the comparison above.
  EXPECT_GT(nonzero, 0u);
}

TEST(LoweredGluonPhysics, CertifiedReuseKeepsTheAmplitudesOfTheOffPlan) {
  const GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const GluonLoweringCase gluon = gluon_physics_lowering_case(gluons, RecurrenceStrategy::ContractedColorUnion);
    const std::vector<RelationCertificate> certificates = reflected_gluon_pair_certificates(gluon.program);
    // An empty list would turn the rest of the test into a comparison of two plans without reuse.
    ASSERT_FALSE(certificates.empty());
    DirectLoweringOptions options;
    options.relation_discovery_mode = RelationDiscoveryMode::CertifiedReuse;
    // The callback stands in for the discovery engine: it ignores the rows and options it is given
    // and returns the prepared certificates, so this test covers how relations are applied, not
    // how they are found.
    const LoweredDirectPlan reused = gluon.in.plan(
        gluon.program, options, [&](std::span<const RelationCurrentRow>, const RelationDiscoveryOptions&) {
          RelationDiscoveryResults results;
          results.certificates = certificates;
          results.tested_hypothesis_count = certificates.size();
          return results;
        });
    ASSERT_TRUE(reused.relation_discovery.has_value());
    EXPECT_EQ(reused.relation_discovery->applied_relation_count, certificates.size());
    // Shows that the certificates really removed contributions; otherwise the amplitudes could
    // agree simply because nothing had changed.
    EXPECT_LT(reused.relation_discovery->contribution_count_without_certified,
              reused.relation_discovery->contribution_count_before);
    expect_off_plan_amplitudes(pack, gluon, gluons, reused.plan);
  }
}

// The engine's own discovery over the same rows keeps the amplitudes too. (The reflected pairs
// above are related through parents in swapped order, which term vectors keep apart.)
TEST(LoweredGluonPhysics, DiscoveredReuseKeepsTheAmplitudesOfTheOffPlan) {
  const GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const GluonLoweringCase gluon = gluon_physics_lowering_case(gluons, RecurrenceStrategy::ContractedColorUnion);
    DirectLoweringOptions options;
    options.relation_discovery_mode = RelationDiscoveryMode::CertifiedReuse;
    // With no callback passed, the lowering runs its own discovery on the program.
    const LoweredDirectPlan reused = gluon.in.plan(gluon.program, options);
    ASSERT_TRUE(reused.relation_discovery.has_value());
    EXPECT_EQ(reused.relation_discovery->results.effective_projection_count, 7u);  // 96 digits
    // The number of relations found is left open; the test asks that each certificate was applied,
    // and the amplitude comparison then judges the result.
    EXPECT_EQ(reused.relation_discovery->applied_relation_count, reused.relation_discovery->results.certificates.size());
    expect_off_plan_amplitudes(pack, gluon, gluons, reused.plan);
  }
}

}  // namespace
}  // namespace trindle::test
