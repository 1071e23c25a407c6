// Constructed programs lowered by the default lowering and run through the direct runtime on the
// gluon kernel pack: every public flow and helicity of g g -> g g (g) against Parke-Taylor, and
// g g -> 4 g, beyond Parke-Taylor, against the hand-written plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/source_executors.hpp"
#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

// Generation, evaluation and the comparison loops share this count, so they must change together.
constexpr std::uint32_t kConstructedPoints = 2;

// Both gluon spin states under every source template of the model.
const OnTheFlySourceDomainBinding& constructed_source_states() {
  // Static, because a runtime's executor handle keeps a plain pointer to this object and it must
  // outlive each of them.
  static const OnTheFlySourceDomainBinding states = [] {
    const std::vector<DirectSourceStateRecord> spins = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
    };
    // Eight equal lists, one per source template index, so a lookup gives the same two states
    // whichever template a source uses.
    return OnTheFlySourceDomainBinding(std::vector<std::vector<DirectSourceStateRecord>>(8, spins));
  }();
  return states;
}

std::vector<std::uint32_t> constructed_word(const RecurrenceProcess& process, std::uint32_t sequence) {
  // Words lie end to end in one value array, and the range picks one out: start 4 with count 4
  // gives entries 4 to 7. The index is checked by at(); the range itself is taken as it is.
  const ColumnRange& range = process.input.u32_sequence_ranges.at(sequence);
  const auto start = process.input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
  // The braces hold two iterators, which cannot convert to integers, so the vector is built from
  // the range and not from two elements.
  return {start, start + static_cast<std::ptrdiff_t>(range.count)};
}

// The kinematics of `gluons` legs and the physical momenta the runtime takes (the incoming beams
// with positive energy).
struct ConstructedPoints {
  // Used for the reference amplitudes and, in its own point-major form, for the hand-written
  // plans.
  test::PartonPoints kinematics;
  std::vector<double> physical;
};

ConstructedPoints constructed_points(std::uint32_t gluons, std::uint64_t seed) {
  ConstructedPoints out{test::parton_points(gluons, kConstructedPoints, seed), {}};
  // Derived from the stored points, so runtime and reference amplitudes describe the same event.
  out.physical = test::parton_physical_momenta(out.kinematics);
  return out;
}

// The constructed program of g g -> (n - 2) g lowered and bound to the gluon kernel pack: a fixed
// runtime in topology replay, a union runtime (through its helicity dispatch) in the all-flow union.
struct ConstructedRuntime {
  // Kept next to the runtime because the tests read flows, sectors and words from its process.
  test::ConstructedGluonProgram constructed;
  // On the heap so that its address survives a move of this struct: the union dispatcher holds a
  // plain pointer to it. Stays null in topology replay.
  std::unique_ptr<OnTheFlySourceDomainBinding> domains;  // the union's dispatch variants
  // Declared last, so it is destroyed before the domains it may point to.
  std::optional<DirectRecurrenceRuntime> runtime;
};

// Builds the program, lowers it with the model's mapping, binds the kernels and creates the
// runtime. The strategy selects one of two paths, which differ in how the source spins reach the
// runtime.
ConstructedRuntime constructed_runtime(const test::GluonKernelPack& pack, std::uint32_t gluons,
                                       RecurrenceStrategy strategy) {
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  ConstructedRuntime out{test::construct_gluon_program(gluons, strategy), nullptr, std::nullopt};
  // The same catalog digest goes to the mapping and to the lowering.
  Sha256Digest catalog{};
  catalog.fill(3);
  const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model.view(), catalog);
  // Filled with the gluon number, so programs of different size get different schedule digests.
  Sha256Digest schedule{};
  schedule.fill(static_cast<std::uint8_t>(gluons));
  if (strategy != RecurrenceStrategy::AllFlowUnion) {
    DirectRecurrencePlan plan = lower_direct_plan_default(out.constructed.program, model.view(), mapping, schedule,
                                                          model.view().prepared_pack_digest, catalog, 4, 64);
    // The binding is made from the plan, so this must come before the plan is moved into the
    // runtime.
    DirectExecutorBinding binding = pack.bind(plan);
    // Handle 0 receives the two spin states as its context. The context is a pointer to non-const,
    // hence the cast.
    binding.handles[0].context = const_cast<OnTheFlySourceDomainBinding*>(&constructed_source_states());
    out.runtime.emplace(DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt));
    return out;
  }
  LoweredHelicityDispatchPlan lowered = lower_direct_plan_with_helicity_dispatch(
      out.constructed.program, model.view(), mapping, schedule, model.view().prepared_pack_digest, catalog, 4, 64);
  // An EXPECT, since the fatal ASSERT forms need a function that returns void. It must run while
  // `lowered` still owns its plan.
  EXPECT_NO_THROW(check_helicity_dispatch_against_plan(lowered.dispatch, lowered.plan));
  // Each dispatch variant's spin under its runtime-variant key, in its source row's template.
  std::vector<std::vector<DirectSourceStateRecord>> states;
  // Groups the variants by the template of their source row, because the binding is indexed by
  // template.
  for (const DirectSourceDispatchVariant& v : lowered.plan.source_dispatch_variants()) {
    const std::uint32_t source_template = lowered.plan.sources()[v.source_row].template_index;
    // Variants may name templates in any order. If the first one names template 3, four lists
    // appear and 0 to 2 stay empty until a variant fills them.
    if (states.size() <= source_template) states.resize(source_template + 1);
    states[source_template].push_back({DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                                       {0, 0, v.crossed_spin_state, v.crossed_spin_state, 0, 0, 3}});
  }
  out.domains = std::make_unique<OnTheFlySourceDomainBinding>(std::move(states));
  // Bound in its own statement, before the next one moves the plan away.
  DirectExecutorBinding binding = pack.bind(lowered.plan);
  // The dispatcher gets the raw address of out.domains, so the domains have to be in place by now.
  out.runtime.emplace(DirectRecurrenceRuntime::new_union(
      std::move(lowered.plan), std::move(binding), 4,
      DirectUnionSourceDispatcher{execute_union_source_fill, out.domains.get()}));
  return out;
}

// The public helicities of resolved helicity `r`, one per source slot.
std::vector<std::int32_t> resolved_spins(const DirectRecurrencePlan& plan, std::uint32_t r) {
  // The values of all helicities lie in one array; the record gives the start and length of this
  // slice. `r` must be below the number of resolved helicities, as the index is not checked.
  const DirectResolvedHelicity& h = plan.resolved_helicities()[r];
  const auto start = plan.public_helicities().begin() + h.public_value_start;
  return {start, start + h.public_value_count};
}

// Each replay target's flow: every destination of its representative with the legs' spins
// (representative slot s reads leg permutation[s]); `check` receives (flow word, leg spins,
// destination, output).
template <typename Check>
void for_each_replayed_destination(DirectRecurrenceRuntime& runtime, const RecurrenceProcess& process,
                                   std::span<const std::uint32_t> flows, const std::vector<double>& physical,
                                   Check&& check) {
  const DirectRecurrencePlan& plan = runtime.plan();
  const auto gluons = static_cast<std::uint32_t>(process.input.external_legs.size());
  for (const std::uint32_t flow : flows) {
    // A target names a representative sector and the permutation that carries it to the wanted
    // flow, so several flows can reuse one set of amplitudes.
    const DirectReplayTarget& target = plan.replay_targets()[flow];
    const std::span<const std::uint32_t> permutation =
        plan.source_permutations().subspan(target.permutation_start, target.permutation_count);
    // The word is looked up through the target's public flow, which need not have the same number
    // as the target.
    const std::vector<std::uint32_t> word =
        constructed_word(process, process.input.public_lc_flows.at(target.public_flow).word_sequence_id);
    // One evaluation per flow; the destinations below all read from this output.
    const DirectRecurrenceOutput out =
        evaluate_point_major(runtime, runtime.bind_replay_selector(flow), kConstructedPoints, physical);
    // Counts the destinations passed to `check`, for the test after the loop.
    std::uint32_t checked = 0;
    for (std::uint32_t d = 0; d < plan.amplitude_destinations().size(); ++d) {
      const DirectAmplitudeDestination& destination = plan.amplitude_destinations()[d];
      // Destinations of other sectors do not belong to this flow's replay.
      if (destination.sector != target.representative) continue;
      const std::vector<std::int32_t> spins = resolved_spins(plan, destination.helicity);
      std::vector<std::int32_t> leg_spins(gluons);
      // Spins are stored by representative slot and moved to legs here. With permutation {0, 2, 1,
      // 3}, slot spins + - + - become leg spins + + - -.
      for (std::uint32_t s = 0; s < gluons; ++s) leg_spins[permutation[s]] = spins[s];
      SCOPED_TRACE(testing::Message() << "flow " << flow << " destination " << d);
      check(word, leg_spins, d, out);
      ++checked;
    }
    // Two spins per gluon: 16 destinations for four gluons, 32 for five, 64 for six. Without this
    // a filter that matched nothing would let the test pass unchecked.
    EXPECT_EQ(checked, 1u << gluons);
  }
}

TEST(ConstructedPhysics, TopologyReplayGivesParkeTaylorForEveryFlowAndHelicity) {
  const test::GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    ConstructedRuntime c = constructed_runtime(pack, gluons, RecurrenceStrategy::TopologyReplay);
    const RecurrenceProcess& process = *c.constructed.process;
    // The seed depends on the gluon number: 135 for four, 136 for five.
    const ConstructedPoints points = constructed_points(gluons, 131 + gluons);
    // Target numbers and flow numbers cover the same range, so the list 0, 1, 2, ... built below
    // reaches each target once.
    ASSERT_EQ(c.runtime->plan().replay_targets().size(), process.input.public_lc_flows.size());
    std::vector<std::uint32_t> flows(process.input.public_lc_flows.size());
    for (std::uint32_t f = 0; f < flows.size(); ++f) flows[f] = f;
    for_each_replayed_destination(
        *c.runtime, process, flows, points.physical,
        [&](const std::vector<std::uint32_t>& word, const std::vector<std::int32_t>& spins, std::uint32_t d,
            const DirectRecurrenceOutput& out) {
          // The runtime ran on the physical momenta, while the formula takes the generated point,
          // with momenta and leg spins joined into labels.
          for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
            const std::vector<test::PartonMomentum>& point = points.kinematics.points[p];
            test::expect_parke_taylor(test::parton_amplitude(out, d, p), point, word, test::parton_labels(point, spins));
          }
        });
  }
}

// Six gluons have helicities beyond Parke-Taylor: every helicity of three of the flows against
// the hand-written plan of the same leg helicities replayed to the same ordering.
TEST(ConstructedPhysics, SixGluonsEqualTheHandWrittenPlans) {
  constexpr std::uint32_t kGluons = 6;
  const test::GluonKernelPack pack;
  ConstructedRuntime c = constructed_runtime(pack, kGluons, RecurrenceStrategy::TopologyReplay);
  const ConstructedPoints points = constructed_points(kGluons, 171);
  // A hand-written plan numbers its flows by position in this list.
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kGluons);
  // For each comparison a hand-written plan and runtime are built anew: three flows with 64
  // helicities give 192 of them.
  const std::uint32_t flows[] = {0, 17, 101};
  for_each_replayed_destination(
      *c.runtime, *c.constructed.process, flows, points.physical,
      [&](const std::vector<std::uint32_t>& word, const std::vector<std::int32_t>& leg_spins, std::uint32_t d,
          const DirectRecurrenceOutput& out) {
        // The hand plan's representative is the identity ordering: its slot s reads leg word[s].
        const auto hand_flow =
            static_cast<std::uint32_t>(std::find(orderings.begin(), orderings.end(), word) - orderings.begin());
        // find() returns the end for an unknown word, which makes the index equal to the size and
        // fails here. The ASSERT leaves the lambda alone, not the whole test.
        ASSERT_LT(hand_flow, orderings.size());
        std::vector<std::int32_t> spins(kGluons);
        // The opposite direction to the replay above: leg spins go back to slots along the word.
        // With word {0, 2, 1, 3, 4, 5}, slot 1 takes the spin of leg 2.
        for (std::uint32_t s = 0; s < kGluons; ++s) spins[s] = leg_spins[word[s]];
        DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(spins));
        // Again bound before the plan is moved into its runtime.
        DirectExecutorBinding binding = pack.bind(plan);
        DirectRecurrenceRuntime hand = DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
        // The hand-written plan takes the generated momenta in point-major form, not the physical
        // ones given to the constructed runtime.
        const DirectRecurrenceOutput expected = evaluate_point_major(hand, hand.bind_replay_selector(hand_flow),
                                                                     kConstructedPoints, points.kinematics.point_major);
        for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
          // The hand plan is built for one helicity, so its destination is 0. The tolerance scales
          // with the size for this point and word, not with the amplitude, which would leave no
          // room for rounding where it vanishes.
          EXPECT_LE(std::abs(test::parton_amplitude(out, d, p) - test::parton_amplitude(expected, 0, p)),
                    1e-12 * std::sqrt(test::parton_mhv_size(points.kinematics.points[p], word)));
        }
      });
}

// The all-flow union: every helicity and sector against Parke-Taylor (four and five gluons) and
// against the hand-written union plan of the sector's ordering (six gluons).
TEST(ConstructedPhysics, AllFlowUnionGivesParkeTaylorAndTheHandWrittenPlan) {
  const test::GluonKernelPack pack;
  for (const std::uint32_t gluons : {4u, 5u, 6u}) {
    SCOPED_TRACE(gluons);
    ConstructedRuntime c = constructed_runtime(pack, gluons, RecurrenceStrategy::AllFlowUnion);
    const RecurrenceProcess& process = *c.constructed.process;
    DirectRecurrenceRuntime& runtime = *c.runtime;
    const DirectRecurrencePlan& plan = runtime.plan();
    const ConstructedPoints points = constructed_points(gluons, 151 + gluons);
    const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(gluons);
    // Declared before `hand`, whose dispatcher keeps its address, so it is destroyed after that
    // runtime.
    const OnTheFlySourceDomainBinding hand_domains = test::gluon_union_source_domains(gluons);
    std::optional<DirectRecurrenceRuntime> hand;
    // For four and five gluons `hand` stays empty, and that choice selects the Parke-Taylor branch
    // below.
    if (gluons == 6) {
      DirectRecurrencePlan hand_plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(gluons));
      DirectExecutorBinding binding = pack.bind(hand_plan);
      hand.emplace(DirectRecurrenceRuntime::new_union(
          std::move(hand_plan), std::move(binding), 4,
          DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&hand_domains)}));
    }
    // Two spins per leg, so 16, 32 or 64 resolved helicities.
    ASSERT_EQ(plan.resolved_helicities().size(), 1u << gluons);
    // One destination per sector: a single union evaluation holds the amplitudes of all orderings
    // for the chosen helicity.
    ASSERT_EQ(plan.amplitude_destinations().size(), process.input.physical_lc_sectors.size());
    for (std::uint32_t r = 0; r < plan.resolved_helicities().size(); ++r) {
      const std::vector<std::int32_t> spins = resolved_spins(plan, r);
      std::uint32_t mask = 0;
      // Bit `leg` is set for positive spin: spins - + + - give 2 + 4 = 6. In the union the spins
      // are read by leg, with no permutation.
      for (std::uint32_t leg = 0; leg < gluons; ++leg) mask |= spins[leg] > 0 ? 1u << leg : 0u;
      // Run once per helicity; the loop over destinations reads its sectors from this output.
      const DirectRecurrenceOutput out =
          run_union_source_fill(runtime, bind_union_helicity_selector(runtime, r), kConstructedPoints, points.physical);
      std::optional<DirectRecurrenceOutput> expected;
      if (hand) {
        // The hand-written plan is selected by the spin mask and the constructed one by `r`, so
        // the two need not number their helicities alike.
        expected = run_union_source_fill(*hand, bind_union_helicity_selector(*hand, mask), kConstructedPoints,
                                         points.kinematics.point_major);
      }
      for (std::uint32_t d = 0; d < plan.amplitude_destinations().size(); ++d) {
        // The sector is read from the destination, since the destination number is not assumed to
        // equal it.
        const std::uint32_t sector = plan.amplitude_destinations()[d].sector;
        const std::vector<std::uint32_t> word =
            constructed_word(process, process.input.physical_lc_sectors.at(sector).word_sequence_id);
        SCOPED_TRACE(testing::Message() << "helicity " << mask << " sector " << sector);
        for (std::uint32_t p = 0; p < kConstructedPoints; ++p) {
          const std::vector<test::PartonMomentum>& point = points.kinematics.points[p];
          const std::complex<double> amplitude = test::parton_amplitude(out, d, p);
          // No hand-written result means four or five gluons, where the closed formula covers each
          // helicity.
          if (!expected) {
            test::expect_parke_taylor(amplitude, point, word, test::parton_labels(point, spins));
            continue;
          }
          // The position of the word in the orderings is also the hand plan's destination number,
          // so it picks the matching amplitude from `expected`.
          const auto o = static_cast<std::uint32_t>(std::find(orderings.begin(), orderings.end(), word) - orderings.begin());
          ASSERT_LT(o, orderings.size());
          EXPECT_LE(std::abs(amplitude - test::parton_amplitude(*expected, o, p)),
                    1e-12 * std::sqrt(test::parton_mhv_size(point, word)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace trindle
