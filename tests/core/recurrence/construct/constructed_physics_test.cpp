// Constructed programs lowered by the default lowering and run through the direct runtime on the
// gluon kernel pack: every public flow and helicity of g g -> g g (g) against Parke-Taylor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "recurrence/direct_plan/prepared_template_mapping.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kConstructedPoints = 2;

// Both gluon spin states under every source template of the model.
const OnTheFlySourceDomainBinding& constructed_source_states() {
  static const OnTheFlySourceDomainBinding states = [] {
    const std::vector<DirectSourceStateRecord> spins = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
    };
    return OnTheFlySourceDomainBinding(std::vector<std::vector<DirectSourceStateRecord>>(8, spins));
  }();
  return states;
}

std::vector<std::uint32_t> constructed_flow_word(const RecurrenceProcess& process, std::uint32_t flow) {
  const ColumnRange& range = process.input.u32_sequence_ranges.at(process.input.public_lc_flows.at(flow).word_sequence_id);
  const auto start = process.input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
  return {start, start + static_cast<std::ptrdiff_t>(range.count)};
}

TEST(ConstructedPhysics, TopologyReplayGivesParkeTaylorForEveryFlowAndHelicity) {
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  const test::GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const test::ConstructedGluonProgram constructed = test::construct_gluon_program(gluons, RecurrenceStrategy::TopologyReplay);
    const RecurrenceProcess& process = *constructed.process;
    Sha256Digest catalog{};
    catalog.fill(3);
    const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model.view(), catalog);
    Sha256Digest schedule{};
    schedule.fill(5);
    DirectRecurrencePlan plan = lower_direct_plan_default(constructed.program, model.view(), mapping, schedule,
                                                          model.view().prepared_pack_digest, mapping.catalog_digest, 4, 64);
    DirectExecutorBinding binding = pack.bind(plan);
    binding.handles[0].context = const_cast<OnTheFlySourceDomainBinding*>(&constructed_source_states());
    DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
    const DirectRecurrencePlan& lowered = runtime.plan();

    // The runtime takes physical momenta: the incoming beams enter with positive energy.
    const test::PartonPoints kinematics = test::parton_points(gluons, kConstructedPoints, 131 + gluons);
    std::vector<double> physical = kinematics.point_major;
    for (std::uint32_t point = 0; point < kConstructedPoints; ++point) {
      for (std::uint32_t leg = 0; leg < 2; ++leg) {
        for (std::uint32_t c = 0; c < 4; ++c) physical[(point * gluons + leg) * 4 + c] *= -1;
      }
    }
    ASSERT_EQ(lowered.replay_targets().size(), process.input.public_lc_flows.size());
    for (std::uint32_t flow = 0; flow < lowered.replay_targets().size(); ++flow) {
      const DirectReplayTarget& target = lowered.replay_targets()[flow];
      const std::span<const std::uint32_t> permutation =
          lowered.source_permutations().subspan(target.permutation_start, target.permutation_count);
      const std::vector<std::uint32_t> word = constructed_flow_word(process, target.public_flow);
      const DirectRecurrenceOutput out =
          evaluate_point_major(runtime, runtime.bind_replay_selector(flow), kConstructedPoints, physical);
      std::uint32_t checked = 0;
      for (std::uint32_t d = 0; d < lowered.amplitude_destinations().size(); ++d) {
        const DirectAmplitudeDestination& destination = lowered.amplitude_destinations()[d];
        if (destination.sector != target.representative) continue;
        const DirectResolvedHelicity& h = lowered.resolved_helicities()[destination.helicity];
        // Representative slot s reads external leg permutation[s] with its helicity.
        std::vector<std::int32_t> spins(gluons);
        for (std::uint32_t s = 0; s < gluons; ++s) {
          spins[permutation[s]] = lowered.public_helicities()[h.public_value_start + s];
        }
        SCOPED_TRACE(testing::Message() << "flow " << flow << " destination " << d);
        for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
          test::expect_parke_taylor(test::parton_amplitude(out, d, p), kinematics.points[p], word,
                                    test::parton_labels(kinematics.points[p], spins));
        }
        ++checked;
      }
      EXPECT_EQ(checked, 1u << gluons);
    }
  }
}

// Six gluons have helicities beyond Parke-Taylor: every helicity of three of the flows against
// the hand-written plan of the same leg helicities replayed to the same ordering, amplitude by
// amplitude.
TEST(ConstructedPhysics, SixGluonsEqualTheHandWrittenPlans) {
  constexpr std::uint32_t kGluons = 6;
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  const test::GluonKernelPack pack;
  const test::ConstructedGluonProgram constructed = test::construct_gluon_program(kGluons, RecurrenceStrategy::TopologyReplay);
  const RecurrenceProcess& process = *constructed.process;
  Sha256Digest catalog{};
  catalog.fill(3);
  const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model.view(), catalog);
  Sha256Digest schedule{};
  schedule.fill(7);
  DirectRecurrencePlan plan = lower_direct_plan_default(constructed.program, model.view(), mapping, schedule,
                                                        model.view().prepared_pack_digest, mapping.catalog_digest, 4, 64);
  DirectExecutorBinding binding = pack.bind(plan);
  binding.handles[0].context = const_cast<OnTheFlySourceDomainBinding*>(&constructed_source_states());
  DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
  const DirectRecurrencePlan& lowered = runtime.plan();
  const test::PartonPoints kinematics = test::parton_points(kGluons, kConstructedPoints, 171);
  std::vector<double> physical = kinematics.point_major;
  for (std::uint32_t point = 0; point < kConstructedPoints; ++point) {
    for (std::uint32_t leg = 0; leg < 2; ++leg) {
      for (std::uint32_t c = 0; c < 4; ++c) physical[(point * kGluons + leg) * 4 + c] *= -1;
    }
  }
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kGluons);
  for (const std::uint32_t flow : {0u, 17u, 101u}) {
    const DirectReplayTarget& target = lowered.replay_targets()[flow];
    const std::vector<std::uint32_t> word = constructed_flow_word(process, target.public_flow);
    const auto hand_flow = static_cast<std::uint32_t>(std::find(orderings.begin(), orderings.end(), word) - orderings.begin());
    ASSERT_LT(hand_flow, orderings.size());
    const DirectRecurrenceOutput out =
        evaluate_point_major(runtime, runtime.bind_replay_selector(flow), kConstructedPoints, physical);
    for (std::uint32_t d = 0; d < lowered.amplitude_destinations().size(); ++d) {
      const DirectAmplitudeDestination& destination = lowered.amplitude_destinations()[d];
      if (destination.sector != target.representative) continue;
      // The legs' spins under this flow, then the hand plan's representative spins that give them
      // (its representative is the identity ordering: slot s reads leg word[s]).
      const DirectResolvedHelicity& h = lowered.resolved_helicities()[destination.helicity];
      const std::span<const std::uint32_t> permutation =
          lowered.source_permutations().subspan(target.permutation_start, target.permutation_count);
      std::vector<std::int32_t> leg_spins(kGluons);
      for (std::uint32_t slot = 0; slot < kGluons; ++slot) {
        leg_spins[permutation[slot]] = lowered.public_helicities()[h.public_value_start + slot];
      }
      std::vector<std::int32_t> spins(kGluons);
      for (std::uint32_t slot = 0; slot < kGluons; ++slot) spins[slot] = leg_spins[word[slot]];
      DirectRecurrencePlan hand_plan = DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(spins));
      DirectExecutorBinding hand_binding = pack.bind(hand_plan);
      DirectRecurrenceRuntime hand =
          DirectRecurrenceRuntime::create(std::move(hand_plan), std::move(hand_binding), 4, std::nullopt);
      const DirectRecurrenceOutput expected = evaluate_point_major(hand, hand.bind_replay_selector(hand_flow),
                                                                   kConstructedPoints, kinematics.point_major);
      SCOPED_TRACE(testing::Message() << "flow " << flow << " destination " << d);
      for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
        const std::complex<double> a = test::parton_amplitude(out, d, p);
        const std::complex<double> b = test::parton_amplitude(expected, 0, p);
        EXPECT_LE(std::abs(a - b), 1e-12 * std::sqrt(test::parton_mhv_size(kinematics.points[p], word)));
      }
    }
  }
}

TEST(ConstructedPhysics, AllFlowUnionGivesParkeTaylorForEverySectorAndHelicity) {
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  const test::GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const test::ConstructedGluonProgram constructed = test::construct_gluon_program(gluons, RecurrenceStrategy::AllFlowUnion);
    const RecurrenceProcess& process = *constructed.process;
    Sha256Digest catalog{};
    catalog.fill(3);
    const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model.view(), catalog);
    Sha256Digest schedule{};
    schedule.fill(6);
    LoweredHelicityDispatchPlan lowered_plan = lower_direct_plan_with_helicity_dispatch(
        constructed.program, model.view(), mapping, schedule, model.view().prepared_pack_digest, mapping.catalog_digest,
        4, 64);
    EXPECT_NO_THROW(check_helicity_dispatch_against_plan(lowered_plan.dispatch, lowered_plan.plan));
    // Each dispatch variant's spin under its runtime-variant key, in its source row's template.
    std::vector<std::vector<DirectSourceStateRecord>> states;
    for (const DirectSourceDispatchVariant& v : lowered_plan.plan.source_dispatch_variants()) {
      const std::uint32_t source_template = lowered_plan.plan.sources()[v.source_row].template_index;
      if (states.size() <= source_template) states.resize(source_template + 1);
      states[source_template].push_back({DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                                         {0, 0, v.crossed_spin_state, v.crossed_spin_state, 0, 0, 3}});
    }
    const OnTheFlySourceDomainBinding domains(std::move(states));
    DirectExecutorBinding binding = pack.bind(lowered_plan.plan);
    DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::new_union(
        std::move(lowered_plan.plan), std::move(binding), 4,
        DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&domains)});
    const DirectRecurrencePlan& lowered = runtime.plan();

    const test::PartonPoints kinematics = test::parton_points(gluons, kConstructedPoints, 151 + gluons);
    std::vector<double> physical = kinematics.point_major;
    for (std::uint32_t point = 0; point < kConstructedPoints; ++point) {
      for (std::uint32_t leg = 0; leg < 2; ++leg) {
        for (std::uint32_t c = 0; c < 4; ++c) physical[(point * gluons + leg) * 4 + c] *= -1;
      }
    }
    ASSERT_EQ(lowered.resolved_helicities().size(), 1u << gluons);
    ASSERT_EQ(lowered.amplitude_destinations().size(), process.input.physical_lc_sectors.size());
    for (std::uint32_t r = 0; r < lowered.resolved_helicities().size(); ++r) {
      const DirectResolvedHelicity& h = lowered.resolved_helicities()[r];
      const std::vector<std::int32_t> spins(lowered.public_helicities().begin() + h.public_value_start,
                                            lowered.public_helicities().begin() + h.public_value_start + h.public_value_count);
      const DirectRecurrenceOutput out = run_union_source_fill(runtime, bind_union_helicity_selector(runtime, r),
                                                               kConstructedPoints, physical);
      for (std::uint32_t d = 0; d < lowered.amplitude_destinations().size(); ++d) {
        const std::uint32_t sector = lowered.amplitude_destinations()[d].sector;
        const ColumnRange& range =
            process.input.u32_sequence_ranges.at(process.input.physical_lc_sectors.at(sector).word_sequence_id);
        const auto start = process.input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
        const std::vector<std::uint32_t> word(start, start + static_cast<std::ptrdiff_t>(range.count));
        SCOPED_TRACE(testing::Message() << "helicity " << r << " sector " << sector);
        for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
          test::expect_parke_taylor(test::parton_amplitude(out, d, p), kinematics.points[p], word,
                                    test::parton_labels(kinematics.points[p], spins));
        }
      }
    }
  }
}

// Six gluons in the all-flow union: every helicity and sector against the hand-written union plan
// of that helicity and the sector's ordering, amplitude by amplitude.
TEST(ConstructedPhysics, SixGluonUnionEqualsTheHandWrittenPlan) {
  constexpr std::uint32_t kGluons = 6;
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  const test::GluonKernelPack pack;
  const test::ConstructedGluonProgram constructed = test::construct_gluon_program(kGluons, RecurrenceStrategy::AllFlowUnion);
  const RecurrenceProcess& process = *constructed.process;
  Sha256Digest catalog{};
  catalog.fill(3);
  const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model.view(), catalog);
  Sha256Digest schedule{};
  schedule.fill(8);
  LoweredHelicityDispatchPlan lowered_plan = lower_direct_plan_with_helicity_dispatch(
      constructed.program, model.view(), mapping, schedule, model.view().prepared_pack_digest, mapping.catalog_digest, 4,
      64);
  std::vector<std::vector<DirectSourceStateRecord>> states;
  for (const DirectSourceDispatchVariant& v : lowered_plan.plan.source_dispatch_variants()) {
    const std::uint32_t source_template = lowered_plan.plan.sources()[v.source_row].template_index;
    if (states.size() <= source_template) states.resize(source_template + 1);
    states[source_template].push_back({DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                                       {0, 0, v.crossed_spin_state, v.crossed_spin_state, 0, 0, 3}});
  }
  const OnTheFlySourceDomainBinding domains(std::move(states));
  const OnTheFlySourceDomainBinding hand_domains = test::gluon_union_source_domains(kGluons);
  const auto union_runtime = [&](DirectRecurrencePlan plan, const OnTheFlySourceDomainBinding& bound) {
    DirectExecutorBinding binding = pack.bind(plan);
    return DirectRecurrenceRuntime::new_union(
        std::move(plan), std::move(binding), 4,
        DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&bound)});
  };
  DirectRecurrenceRuntime runtime = union_runtime(std::move(lowered_plan.plan), domains);
  DirectRecurrenceRuntime hand =
      union_runtime(DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(kGluons)), hand_domains);
  const DirectRecurrencePlan& lowered = runtime.plan();
  const test::PartonPoints kinematics = test::parton_points(kGluons, kConstructedPoints, 181);
  std::vector<double> physical = kinematics.point_major;
  for (std::uint32_t point = 0; point < kConstructedPoints; ++point) {
    for (std::uint32_t leg = 0; leg < 2; ++leg) {
      for (std::uint32_t c = 0; c < 4; ++c) physical[(point * kGluons + leg) * 4 + c] *= -1;
    }
  }
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kGluons);
  ASSERT_EQ(lowered.resolved_helicities().size(), 1u << kGluons);
  for (std::uint32_t r = 0; r < lowered.resolved_helicities().size(); ++r) {
    const DirectResolvedHelicity& h = lowered.resolved_helicities()[r];
    std::uint32_t mask = 0;
    for (std::uint32_t leg = 0; leg < kGluons; ++leg) {
      if (lowered.public_helicities()[h.public_value_start + leg] > 0) mask |= 1u << leg;
    }
    const DirectRecurrenceOutput out =
        run_union_source_fill(runtime, bind_union_helicity_selector(runtime, r), kConstructedPoints, physical);
    const DirectRecurrenceOutput expected = run_union_source_fill(hand, bind_union_helicity_selector(hand, mask),
                                                                  kConstructedPoints, kinematics.point_major);
    for (std::uint32_t d = 0; d < lowered.amplitude_destinations().size(); ++d) {
      const std::uint32_t sector = lowered.amplitude_destinations()[d].sector;
      const ColumnRange& range =
          process.input.u32_sequence_ranges.at(process.input.physical_lc_sectors.at(sector).word_sequence_id);
      const auto start = process.input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
      const std::vector<std::uint32_t> word(start, start + static_cast<std::ptrdiff_t>(range.count));
      const auto o = static_cast<std::uint32_t>(std::find(orderings.begin(), orderings.end(), word) - orderings.begin());
      ASSERT_LT(o, orderings.size());
      SCOPED_TRACE(testing::Message() << "helicity " << mask << " sector " << sector);
      for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
        EXPECT_LE(std::abs(test::parton_amplitude(out, d, p) - test::parton_amplitude(expected, o, p)),
                  1e-12 * std::sqrt(test::parton_mhv_size(kinematics.points[p], word)));
      }
    }
  }
}

}  // namespace
}  // namespace trindle
