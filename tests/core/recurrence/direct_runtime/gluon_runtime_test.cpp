// Colour-ordered gluon amplitudes through the direct recurrence runtime, under topology replay,
// all-flow union and contracted colour, against the Parke-Taylor formula (support/parton_kinematics).
// The plans' factors follow the colour-ordered rules with g = 1, so the comparison is absolute.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

using test::expect_parke_taylor;
using test::parton_amplitude;
using test::parton_labels;
using test::parton_mhv_size;
using test::parton_points;
using test::PartonPoints;

// The binding is made from the plan before the plan is moved into the runtime. Reversing the two
// would bind executors to a moved-from plan, and create refuses a binding that belongs to another
// plan.
DirectRecurrenceRuntime gluon_runtime(const test::GluonKernelPack& pack, DirectRecurrencePlanParts parts) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  DirectExecutorBinding binding = pack.bind(plan);
  return DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
}

constexpr std::uint32_t kPartonPoints = 3;

// Replay: every helicity's representative, every ordering replayed from it.
void check_replayed_orderings(std::uint32_t legs, std::span<const std::uint32_t> masks) {
  const test::GluonKernelPack pack;
  const PartonPoints kinematics = parton_points(legs, kPartonPoints, 7 + legs);
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(legs);
  for (const std::uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    const std::vector<std::int32_t> spins = test::gluon_helicity_states(legs, mask);
    // The spins are part of the replay plan, so a new mask needs a new runtime, while the
    // orderings share one runtime and differ just in the selector bound for them.
    DirectRecurrenceRuntime runtime = gluon_runtime(pack, test::gluon_replay_plan_parts(spins));
    for (std::uint32_t flow = 0; flow < orderings.size(); ++flow) {
      const DirectReplaySelector selector = runtime.bind_replay_selector(flow);
      const DirectRecurrenceOutput out = evaluate_point_major(runtime, selector, kPartonPoints, kinematics.point_major);
      // Representative slot s carries leg order[s] with spin spins[s].
      const std::vector<std::uint32_t>& order = orderings[flow];
      std::vector<std::int32_t> leg_spins(legs);
      // Slots and legs differ once the ordering is permuted. With order (0, 2, 1, 3), the spin of
      // slot 1 goes to leg 2 and that of slot 2 to leg 1. Using spins unpermuted would compare
      // against the wrong helicity labels.
      for (std::uint32_t s = 0; s < legs; ++s) leg_spins[order[s]] = spins[s];
      for (std::uint32_t p = 0; p < kPartonPoints; ++p) {
        // The destination is 0 for every flow, because a replay writes into the representative's
        // destination. The flow enters the expected value through order and leg_spins instead.
        expect_parke_taylor(parton_amplitude(out, 0, p), kinematics.points[p], order,
                            parton_labels(kinematics.points[p], leg_spins));
      }
    }
  }
}

// All-flow union: every ordering at once, the sources dispatched per helicity.
void check_union_orderings(std::uint32_t legs, std::span<const std::uint32_t> masks) {
  const test::GluonKernelPack pack;
  // Declared ahead of the runtime so that it outlives it: the dispatcher keeps this object's
  // address and uses it in each source fill.
  const OnTheFlySourceDomainBinding domains = test::gluon_union_source_domains(legs);
  const PartonPoints kinematics = parton_points(legs, kPartonPoints, 17 + legs);
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(legs);
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(legs));
  DirectExecutorBinding binding = pack.bind(plan);
  // Unlike the replay helper, one runtime serves all masks here. The helicity is chosen at the
  // source fill and is not fixed in the plan. The const_cast is needed because the dispatcher
  // takes its context as a pointer to non-const.
  DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::new_union(
      std::move(plan), std::move(binding), 4,
      DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&domains)});
  for (const std::uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    const std::vector<std::int32_t> spins = test::gluon_helicity_states(legs, mask);
    // The mask doubles as the index of the resolved helicity, so the plan must list its helicities
    // in mask order.
    const DirectUnionHelicitySelector selector = bind_union_helicity_selector(runtime, mask);
    const DirectRecurrenceOutput out = run_union_source_fill(runtime, selector, kPartonPoints, kinematics.point_major);
    // The ordering index is also the amplitude destination. The spins need no permutation here,
    // since they are already given per leg.
    for (std::uint32_t o = 0; o < orderings.size(); ++o) {
      for (std::uint32_t p = 0; p < kPartonPoints; ++p) {
        expect_parke_taylor(parton_amplitude(out, o, p), kinematics.points[p], orderings[o],
                            parton_labels(kinematics.points[p], spins));
      }
    }
  }
}

// Contracted colour: one destination per ordering and helicity.
void check_contracted_orderings(std::uint32_t legs, std::span<const std::uint32_t> masks) {
  const test::GluonKernelPack pack;
  const PartonPoints kinematics = parton_points(legs, kPartonPoints, 27 + legs);
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(legs);
  // The masks go into the plan itself, so a single run yields all orderings and helicities, and
  // their order in the list fixes the destination numbers read below.
  DirectRecurrenceRuntime runtime = gluon_runtime(pack, test::gluon_contracted_plan_parts(legs, masks));
  const DirectRecurrenceOutput out = run_direct_plan_contracted(runtime, kPartonPoints, kinematics.point_major);
  const auto helicities = static_cast<std::uint32_t>(masks.size());
  for (std::uint32_t h = 0; h < helicities; ++h) {
    const std::vector<std::int32_t> spins = test::gluon_helicity_states(legs, masks[h]);
    for (std::uint32_t o = 0; o < orderings.size(); ++o) {
      for (std::uint32_t p = 0; p < kPartonPoints; ++p) {
        // Helicities vary fastest among the destinations. With 16 masks, ordering 2 and helicity 3
        // are found at 2 * 16 + 3 = 35.
        expect_parke_taylor(parton_amplitude(out, o * helicities + h, p), kinematics.points[p], orderings[o],
                            parton_labels(kinematics.points[p], spins));
      }
    }
  }
}

// Bit s of a mask is set when leg s has spin +1, so the numbers below 2^legs give each spin
// assignment once: 16 for four legs, 32 for five.
std::vector<std::uint32_t> every_parton_helicity(std::uint32_t legs) {
  std::vector<std::uint32_t> masks(1U << legs);
  for (std::uint32_t h = 0; h < masks.size(); ++h) masks[h] = h;
  return masks;
}

// Spins (-, +, +, -, +, +): with legs 0 and 1 incoming, the labels of legs 1 and 3 are negative.
constexpr std::uint32_t kSixGluonMhv = 0b110110;

// For four and five gluons the nonzero tree amplitudes are MHV or the conjugate of MHV, so a
// closed formula is known for each mask. Six gluons also have nonzero amplitudes outside that
// class, which is why the six-leg run takes one chosen MHV mask and not all 64.
TEST(GluonRuntime, EveryHelicityAndOrderingMatchesParkeTaylorUnderReplay) {
  for (const std::uint32_t legs : {4u, 5u}) {
    SCOPED_TRACE(legs);
    check_replayed_orderings(legs, every_parton_helicity(legs));
  }
  const std::uint32_t mhv[] = {kSixGluonMhv};
  check_replayed_orderings(6, mhv);
}

TEST(GluonRuntime, EveryHelicityAndOrderingMatchesParkeTaylorUnderAllFlowUnion) {
  for (const std::uint32_t legs : {4u, 5u}) {
    SCOPED_TRACE(legs);
    check_union_orderings(legs, every_parton_helicity(legs));
  }
  // The union plan for six legs is still built for the whole set of helicities; the mask list just
  // limits which of them are filled and compared.
  const std::uint32_t mhv[] = {kSixGluonMhv};
  check_union_orderings(6, mhv);
}

TEST(GluonRuntime, EveryHelicityAndOrderingMatchesParkeTaylorUnderContractedColour) {
  for (const std::uint32_t legs : {4u, 5u}) {
    SCOPED_TRACE(legs);
    check_contracted_orderings(legs, every_parton_helicity(legs));
  }
  // Here the one-entry list also shrinks the plan: helicities is 1, so the destination index
  // reduces to the ordering index.
  const std::uint32_t mhv[] = {kSixGluonMhv};
  check_contracted_orderings(6, mhv);
}

// The source executor with leg 0's polarization replaced by its momentum.
struct GaugedSourceContext {
  // A copy of the handle that the wrapper replaces in the binding, kept so the wrapper can still
  // call it.
  DirectKernelHandle source;
};

// Runs the wrapped executor on all rows first and then overwrites the current of external slot 0.
// The order matters: calling the executor second would put the polarization back.
std::int32_t gauged_gluon_source(void* context, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                 DirectWorkspaceView w, DirectMomentumView m, DirectSplitPlanes parameters,
                                 DirectSplitPlanes factors) {
  const DirectKernelHandle& source = static_cast<GaugedSourceContext*>(context)->source;
  // A nonzero status is passed on unchanged, before any current is overwritten, so the runtime
  // sees the wrapped executor's own failure.
  if (const std::int32_t status = source.entry(source.context, rows, row_count, points, w, m, parameters, factors)) {
    return status;
  }
  const auto* row = static_cast<const DirectSourceRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    // The other legs keep the polarizations written by the wrapped executor; the decoupling needs
    // just one leg to be longitudinal.
    if (row->external_slot != 0) continue;
    for (std::uint64_t mu = 0; mu < 4; ++mu) {
      for (std::uint64_t p = 0; p < points; ++p) {
        // A destination counts components while a momentum form counts groups of four, hence the
        // factor 4 on one side alone. Component 1 of form 2 is plane 9. The two views carry their
        // own pitches, so neither may be used to index the other.
        w.current_re[(row->destination + mu) * w.point_pitch + p] = m.momenta[(row->momentum_form * 4 + mu) * m.point_pitch + p];
        // The momentum is real, so the imaginary part of the polarization has to be wiped as well;
        // otherwise the current would be a mix of the two.
        w.current_im[(row->destination + mu) * w.point_pitch + p] = 0.0;
      }
    }
  }
  return 0;
}

// By gauge invariance a tree amplitude vanishes when one gluon's polarization is replaced by its
// momentum and the other legs are physical. The cancellation runs across all diagrams of the
// ordering, so it tests the relative factors of the vertices without any reference formula.
TEST(GluonRuntime, ALongitudinalPolarizationDecouples) {
  const test::GluonKernelPack pack;
  for (const std::uint32_t legs : {4u, 5u}) {
    SCOPED_TRACE(legs);
    const PartonPoints kinematics = parton_points(legs, kPartonPoints, 37 + legs);
    // Labels (-, +, -, +, ...): leg 0 incoming with spin +1, leg 1 incoming with spin -1.
    const std::uint32_t mhv = 1U | (((1U << legs) - 1U) & ~0b111U);
    // The mask is 1 | (15 & ~7) = 9 for four legs and 1 | (31 & ~7) = 25 for five. It is a
    // helicity with a nonzero amplitude on purpose: a vanishing one would pass whatever
    // polarization leg 0 had.
    DirectRecurrencePlan plan =
        DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(test::gluon_helicity_states(legs, mhv)));
    DirectExecutorBinding binding = pack.bind(plan);
    // The original handle must be copied here before the next statement overwrites its place in
    // the binding. The context also has to live until the last run, since the new handle holds its
    // address.
    GaugedSourceContext gauged{binding.handles[0]};
    binding.handles[0] = {DirectExecutorRole::Source, &gauged, gauged_gluon_source};
    DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
    const DirectReplaySelector selector = runtime.bind_replay_selector(0);
    const DirectRecurrenceOutput out = evaluate_point_major(runtime, selector, kPartonPoints, kinematics.point_major);
    const std::vector<std::uint32_t> order = test::gluon_orderings(legs)[0];
    for (std::uint32_t p = 0; p < kPartonPoints; ++p) {
      // Rounding leaves a small remainder in place of an exact zero. The bound is relative, taken
      // from the size of the ordinary MHV amplitude at the same point and ordering.
      EXPECT_LT(std::abs(parton_amplitude(out, 0, p)), 1e-12 * std::sqrt(parton_mhv_size(kinematics.points[p], order)));
    }
  }
}

// p0 + p1 = (3, 0, 0, 3) has square 9 - 9 = 0, so the propagator of that pair divides by zero. The
// run must hand the result back as it is and not throw.
TEST(GluonRuntime, ALightLikePropagatorGivesInfinitiesWithoutAnError) {
  const test::GluonKernelPack pack;
  DirectRecurrenceRuntime runtime = gluon_runtime(pack, test::gluon_replay_plan_parts(test::gluon_helicity_states(4, 0b0011)));
  const DirectReplaySelector selector = runtime.bind_replay_selector(0);
  // Legs 0 and 1 collinear: p0 + p1 is light-like.
  const std::vector<double> momenta = {1.0, 0.0, 0.0, 1.0, 2.0, 0.0, 0.0, 2.0,
                                       -1.5, 0.6, 0.0, -1.5, -1.5, -0.6, 0.0, -1.5};
  const DirectRecurrenceOutput out = evaluate_point_major(runtime, selector, 1, momenta);
  const std::complex<double> amplitude = parton_amplitude(out, 0, 0);
  // One non-finite part is enough: complex arithmetic with an infinity may spoil one part or both,
  // and may give NaN as well as infinity.
  EXPECT_FALSE(std::isfinite(amplitude.real()) && std::isfinite(amplitude.imag()));
#ifndef NDEBUG
  // Non-finite outputs are counted in builds without NDEBUG; with NDEBUG defined the counter stays
  // at 0 although the amplitude is just as non-finite.
  EXPECT_EQ(runtime.profile().nonfinite_outputs, 1u);
#else
  EXPECT_EQ(runtime.profile().nonfinite_outputs, 0u);
#endif
}

// Compares points run one at a time with the same points run in tiles, so a value that leaked from
// a neighbouring point or from an earlier, fuller tile would show.
TEST(GluonRuntime, TilesOfAnySizeEqualSinglePointRuns) {
  const test::GluonKernelPack pack;
  const std::uint32_t legs = 5;
  DirectRecurrenceRuntime runtime = gluon_runtime(pack, test::gluon_replay_plan_parts(test::gluon_helicity_states(legs, 0b11010)));
  const DirectReplaySelector selector = runtime.bind_replay_selector(5);
  for (const std::uint32_t tile : {1u, 3u, 9u}) {
    SCOPED_TRACE(tile);
    // Two full tiles and one point over, so that the last tile is short for tiles above 1: tile 3
    // gives 7 points split 3, 3, 1, and tile 9 gives 19 split 9, 9, 1.
    const std::uint32_t total = 2 * tile + 1;
    const PartonPoints kinematics = parton_points(legs, total, 47 + tile);
    const std::uint64_t stride = std::uint64_t{legs} * 4;
    std::vector<std::complex<double>> single, tiled;
    for (std::uint32_t p = 0; p < total; ++p) {
      const std::span<const double> one(kinematics.point_major.data() + p * stride, stride);
      // The single points go through a separate fill and evaluation, while the tiles below use the
      // combined call, so both routes are compared as well.
      fill_external_momenta(runtime, selector, 1, one);
      single.push_back(parton_amplitude(evaluate_replay(runtime, selector, 1), 0, 0));
    }
    for (std::uint32_t first = 0; first < total; first += tile) {
      // The last tile takes what remains, which also keeps the slice inside the momentum vector.
      const std::uint32_t count = std::min(tile, total - first);
      const std::span<const double> slice(kinematics.point_major.data() + first * stride, count * stride);
      const DirectRecurrenceOutput out = evaluate_point_major(runtime, selector, count, slice);
      for (std::uint32_t p = 0; p < count; ++p) tiled.push_back(parton_amplitude(out, 0, p));
    }
    ASSERT_EQ(tiled.size(), single.size());
    for (std::uint32_t p = 0; p < total; ++p) {
      EXPECT_LE(std::abs(tiled[p] - single[p]), 1e-12 * std::abs(single[p])) << p;
      // Were the amplitude zero, the relative bound above would be zero too and two empty results
      // would agree.
      EXPECT_GT(std::abs(single[p]), 0.0);
    }
  }
}

TEST(GluonRuntime, UnionHelicitiesRunTogetherEqualEachHelicityAlone) {
  const test::GluonKernelPack pack;
  const std::uint32_t legs = 5;
  const OnTheFlySourceDomainBinding domains = test::gluon_union_source_domains(legs);
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(legs));
  DirectExecutorBinding binding = pack.bind(plan);
  DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::new_union(
      std::move(plan), std::move(binding), 4,
      DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&domains)});
  const std::uint32_t points = 2;
  const PartonPoints kinematics = parton_points(legs, points, 57);
  // The order of this list fixes the order of the results: selector k owns points k * points up to
  // (k + 1) * points of the joint run.
  const std::vector<DirectUnionHelicitySelector> selectors = {bind_union_helicity_selector(runtime, 0b01101),
                                                              bind_union_helicity_selector(runtime, 0b10011),
                                                              bind_union_helicity_selector(runtime, 0b00110)};
  // All helicities share one tile, so 3 * 2 = 6 points must fit in it.
  ASSERT_LE(selectors.size() * points, runtime.point_tile());
  std::vector<std::complex<double>> alone;  // per helicity, destination, point
  for (const DirectUnionHelicitySelector& selector : selectors) {
    const DirectRecurrenceOutput out =
        run_union_source_fill_unprofiled(runtime, selector, points, kinematics.point_major);
    // The amplitudes are copied out before the next run. The nesting of helicity, destination and
    // point matches the loops after the joint run, so the two vectors line up element by element.
    for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) {
      for (std::uint32_t p = 0; p < points; ++p) alone.push_back(parton_amplitude(out, d, p));
    }
  }
  const DirectRecurrenceOutput out = run_union_source_fills(runtime, selectors, points, kinematics.point_major);
  ASSERT_EQ(out.point_count, selectors.size() * points);
  std::vector<std::complex<double>> together;
  for (std::uint32_t k = 0; k < selectors.size(); ++k) {
    for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) {
      // Helicity k's points start at k * points, so point 1 of helicity 2 is column 5 of the joint
      // tile.
      for (std::uint32_t p = 0; p < points; ++p) together.push_back(parton_amplitude(out, d, k * points + p));
    }
  }
  // The same bits, helicity by helicity: each took its own sources and nothing of the others'.
  const auto bits = [](const std::vector<std::complex<double>>& values) {
    // Bit patterns are stricter than a comparison of doubles, which treats 0.0 and -0.0 as equal
    // and a NaN as different from itself.
    std::vector<std::uint64_t> out;
    for (const std::complex<double>& v : values) {
      out.push_back(std::bit_cast<std::uint64_t>(v.real()));
      out.push_back(std::bit_cast<std::uint64_t>(v.imag()));
    }
    return out;
  };
  EXPECT_EQ(bits(together), bits(alone));
  // A third of the way in, the second helicity's values begin. Its first amplitude must differ
  // from the first helicity's, or a run that ignored the selectors could pass the comparison
  // above.
  EXPECT_NE(alone.front(), alone[alone.size() / 3]);
}

}  // namespace
}  // namespace trindle
