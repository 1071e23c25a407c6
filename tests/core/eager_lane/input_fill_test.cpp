// The input fill of the eager lane: the source schedule's classes, the component-major value and
// momentum planes over the e+ e- -> mu+ mu- sources and hand-made momentum slots, and each refusal.
#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/lane/input_fill.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::integrity;
using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;
using C = std::complex<double>;

// Empty mass table for the runtimes without sources. At namespace scope it outlives every view
// that momentum_fill_runtime builds from it.
const std::map<std::int32_t, double> kNoFillMasses;

const EagerPlanIdentity& ee_mumu_fill_identity() {
  // Resolved once, on first use, and then shared by the tests. The reference is const, so a test
  // that needs altered sources copies the vector first.
  static const EagerPlanIdentity identity = [] {
    test::DecodedEagerProcess process = test::decoded_ee_mumu_process();
    return resolve_eager_plan_identity(process.plan, process.manifest, process.physics);
  }();
  return identity;
}

// The e+ e- -> mu+ mu- runtime with `sources` in place of its own, and `value_components`.
EagerRuntimeInputView ee_mumu_fill_runtime(std::span<const GenericSourceRecordManifest> sources,
                                           std::uint64_t value_components) {
  // Leg count, momentum slots and negation flags stay those of the real process. `sources` is a
  // span, so the caller's vector must outlive the view and must not grow while the view is in use.
  EagerRuntimeInputView runtime = eager_runtime_input_view(ee_mumu_fill_identity());
  runtime.sources = sources;
  runtime.value_component_count = value_components;
  return runtime;
}

// A runtime of `legs` legs with momentum slots only.
EagerRuntimeInputView momentum_fill_runtime(std::span<const GenericMomentumSlotManifest> slots,
                                            std::span<const std::uint8_t> negated, std::uint64_t legs,
                                            std::uint64_t momentum_components) {
  // With no sources and zero value components a fill has only momentum work to do, so an error or
  // a value seen through this view comes from the momentum plane.
  return {.sources = {},
          .momentum_slots = slots,
          .momentum_leg_negated = negated,
          .external_leg_count = legs,
          .value_component_count = 0,
          .momentum_component_count = momentum_components,
          .particle_masses = kNoFillMasses};
}

// `labels` count legs from one, and [start, stop) is a half-open component range that must be
// exactly four wide to be accepted.
GenericMomentumSlotManifest fill_slot(std::uint64_t id, std::vector<std::uint64_t> labels, std::uint64_t start,
                                      std::uint64_t stop) {
  GenericMomentumSlotManifest slot;
  slot.momentum_slot_id = id;
  slot.external_labels = std::move(labels);
  slot.component_start = start;
  slot.component_stop = stop;
  return slot;
}

// Massless 2 -> 2 points: beams along ±z with energy e, the final pair back to back at polar
// cosine `cos_theta` and azimuth cosine `cos_phi` (sines positive).
PointLegs massless_fill_point(double e, double sin_theta, double cos_theta, double sin_phi, double cos_phi) {
  // Each sine and cosine pair must satisfy sin² + cos² = 1, or the legs are not massless. For the
  // first point, e = 3 gives (x, y, z) = (1.728, 0.504, 2.4), whose squares add up to 9 = e².
  const double x = e * sin_theta * cos_phi, y = e * sin_theta * sin_phi, z = e * cos_theta;
  return {{e, 0, 0, e}, {e, 0, 0, -e}, {e, x, y, z}, {e, -x, -y, -z}};
}

// The arguments run sine before cosine, theta before phi. The points differ in energy and angles,
// so values written for the wrong point do not match.
const std::vector<PointLegs> kFillPoints = {
    massless_fill_point(3.0, 0.6, 0.8, 0.28, 0.96),
    massless_fill_point(4.5, 0.96, -0.28, 0.8, -0.6),
    massless_fill_point(7.0, 0.8, 0.6, 0.6, 0.8),
};

// Order is point, then leg, then component, 16 numbers per four-leg point. The three fill points
// give 48 numbers, and the first 32 are exactly the first two points.
std::vector<double> flat_fill_momenta(std::span<const PointLegs> points) {
  std::vector<double> flat;
  for (const PointLegs& legs : points) {
    for (const FourMomentum& leg : legs) flat.insert(flat.end(), leg.begin(), leg.end());
  }
  return flat;
}

// The e+ e- -> mu+ mu- sources as the spinor kernels give them: leg, spinor kind, helicity. The
// beams are incoming, so their momenta enter negated; no source carries a mass or a phase.
struct QedFillSource {
  // Zero-based index into PointLegs, unlike the one-based labels of the momentum slots.
  std::uint64_t leg;
  bool antiparticle;
  std::int32_t helicity;
};
// The order must follow the source records of the process, because entry s is compared with the
// value slot of sources[s]. Entry 6, for example, is leg 3 as a particle with helicity -1.
constexpr QedFillSource kQedFillSources[] = {{0, false, -1}, {0, false, 1}, {1, true, -1}, {1, true, 1},
                                             {2, true, -1},  {2, true, 1},  {3, false, -1}, {3, false, 1}};

std::array<C, 4> qed_fill_spinor(const QedFillSource& source, const PointLegs& legs) {
  // A copy, so that negating a beam leaves the shared fill points untouched.
  FourMomentum p = legs[source.leg];
  if (source.leg < 2) {
    // All four components change sign, the energy included: beam (3, 0, 0, 3) enters the kernel as
    // (-3, 0, 0, -3).
    for (double& component : p) component = -component;
  }
  std::array<C, 4> out;
  if (source.antiparticle) {
    massive_antiparticle_spinor(p, source.helicity, 0.0, out);
  } else {
    massive_particle_spinor(p, source.helicity, 0.0, out);
  }
  return out;
}

// The four components of value slot [start, start + 4) at every point, read component-major.
std::vector<std::array<C, 4>> value_fill_slot(const EagerLaneInputs& inputs, std::uint64_t start,
                                              std::uint64_t points) {
  // The result is regrouped by point, while the workspace keeps all points of one component
  // together. Component 1 of the slot at 80, for point 2 of 3, sits at 81 × 3 + 2 = 245. The
  // checked access throws if the plane is too short.
  std::vector<std::array<C, 4>> out(points);
  for (std::uint64_t p = 0; p < points; ++p) {
    for (std::uint64_t i = 0; i < 4; ++i) out[p][i] = inputs.value_workspace.at((start + i) * points + p);
  }
  return out;
}

// The part of a schedule entry that the grouping decides: the source that is evaluated and the
// value-slot starts that receive its result.
struct ScheduleFillShape {
  std::uint64_t source_index;
  std::vector<std::uint64_t> destinations;
  bool operator==(const ScheduleFillShape&) const = default;
};

// Keeps the order of entries and destinations, so comparing two shapes also pins the order in
// which the schedule lists them.
std::vector<ScheduleFillShape> schedule_fill_shape(const EagerSourceSchedule& schedule) {
  std::vector<ScheduleFillShape> shape;
  for (const EagerSourceScheduleEntry& entry : schedule.entries) {
    shape.push_back({entry.source_index, entry.destinations});
  }
  return shape;
}

// The ee sources, with source 0 copied once more at value slot [80, 84) as source 8.
std::vector<GenericSourceRecordManifest> ee_sources_with_twin(double twin_phase_imag) {
  std::vector<GenericSourceRecordManifest> sources = ee_mumu_fill_identity().sources;
  GenericSourceRecordManifest twin = sources[0];
  twin.source_id = 8;
  twin.value_slot.value_slot_id = 99;
  twin.value_slot.component_start = 80;
  twin.value_slot.component_stop = 84;
  // The only field, besides the source id and the value slot, that can set the twin apart from
  // source 0. Passing -0.0 changes the sign bit alone, although 0.0 == -0.0 holds.
  twin.applied_crossing.phase[1] = twin_phase_imag;
  sources.push_back(twin);
  return sources;
}

TEST(EagerSourceSchedule, GroupsSourcesThatDifferOnlyInTheirValueSlot) {
  const std::vector<GenericSourceRecordManifest>& ee = ee_mumu_fill_identity().sources;
  // Without a twin each source forms its own class, with its own slot as the single destination.
  std::vector<ScheduleFillShape> eight;
  for (std::uint64_t s = 0; s < 8; ++s) eight.push_back({s, {ee[s].value_slot.component_start}});

  // A twin adds no entry: its start, 80, is appended to the destinations of source 0, leaving
  // eight entries for nine sources.
  std::vector<ScheduleFillShape> twinned = eight;
  twinned[0].destinations.push_back(80);
  // A negative zero phase is a different class, so source 8 gets a ninth entry. Comparing phases
  // with plain floating-point equality would merge the two and fail this case.
  std::vector<ScheduleFillShape> apart = eight;
  apart.push_back({8, {80}});

  struct Case {
    const char* name;
    std::vector<GenericSourceRecordManifest> sources;
    std::vector<ScheduleFillShape> shape;
  };
  const Case cases[] = {
      {"own sources", ee, eight},
      {"twin at another slot", ee_sources_with_twin(0.0), twinned},
      {"twin with phase (1, -0)", ee_sources_with_twin(-0.0), apart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EagerSourceSchedule schedule = build_eager_source_schedule(c.sources, 84);
    EXPECT_EQ(schedule_fill_shape(schedule), c.shape);
    // The scratch holds one source at a time: it stays at 4 with eight or nine entries instead of
    // growing with their number.
    EXPECT_EQ(schedule.scratch_length, 4u);
  }
  // An empty source list is accepted and needs no scratch.
  EXPECT_EQ(build_eager_source_schedule({}, 0).scratch_length, 0u);
}

TEST(EagerSourceSchedule, RefusesBadValueSlotsAndInconsistentTwins) {
  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint64_t stop;
    std::uint64_t dimension;
    Outcome expected;
  };
  // Source 8 is the twin and the runtime has 84 components. [80, 83) is three wide for dimension
  // 4, and [81, 85) has the right width but ends past 84. With dimension 3 the range [80, 83)
  // passes the range check, and the refusal then comes from joining the class of source 0, whose
  // dimension is 4.
  const Case cases[] = {
      {"one short", 80, 83, 4, artifact("eager source 8 has an invalid value-slot range")},
      {"past the components", 81, 85, 4, artifact("eager source 8 has an invalid value-slot range")},
      {"reversed", 84, 80, 4, artifact("eager source 8 has an invalid value-slot range")},
      {"equivalent, other dimension", 80, 83, 3,
       test::failure(ErrorKind::Internal, "equivalent eager sources have inconsistent dimensions")},
      {"fits", 80, 84, 4, ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GenericSourceRecordManifest> sources = ee_sources_with_twin(0.0);
    sources.back().value_slot.component_start = c.start;
    sources.back().value_slot.component_stop = c.stop;
    // Only the record's own dimension changes, which does not stop the twin from counting as
    // equivalent to source 0.
    sources.back().dimension = c.dimension;
    EXPECT_EQ(outcome_of([&] { build_eager_source_schedule(sources, 84); }), c.expected);
  }
}

// The sources of every point equal the spinor kernels at the source's own leg (leg 0 included:
// the eager records count legs from 0), in every form of the batch, and a class's twin slot holds
// the same values. A two-component copy of source 6 (mu-, helicity -1, chirality -1) at [84, 86)
// shows the chirality handed on. A refill with fewer points lays the planes out for the new count.
TEST(EagerInputFill, PlacesTheQedSpinorsOfEveryClassInEachDestination) {
  std::vector<GenericSourceRecordManifest> sources = ee_sources_with_twin(0.0);
  // The reference stays valid only while `sources` does not grow again, so this has to be the last
  // source added.
  GenericSourceRecordManifest& massless = sources.emplace_back(sources[6]);
  massless.source_id = 9;
  // The slot width is checked against the record's dimension, so the dimensions and the
  // two-component range below must change together.
  massless.source_ir.component_dimension = massless.dimension = 2;
  massless.value_slot.component_start = 84;
  massless.value_slot.component_stop = 86;
  const EagerRuntimeInputView runtime = ee_mumu_fill_runtime(sources, 86);
  const std::vector<double> flat = flat_fill_momenta(kFillPoints);

  // A failed ASSERT leaves only this lambda, so the forms of the batch that follow are still
  // tried. Comparisons are exact, with no tolerance, since both sides come from the same kernels.
  const auto expect_sources = [&](const EagerLaneInputs& inputs, std::uint64_t points) {
    ASSERT_EQ(inputs.value_workspace.size(), points * 86);
    for (std::uint64_t s = 0; s < 8; ++s) {
      SCOPED_TRACE(s);
      std::vector<std::array<C, 4>> expected;
      for (std::uint64_t p = 0; p < points; ++p) {
        expected.push_back(qed_fill_spinor(kQedFillSources[s], kFillPoints[p]));
      }
      EXPECT_EQ(value_fill_slot(inputs, sources[s].value_slot.component_start, points), expected);
    }
    // The twin is compared with the slot of source 0, which the loop above has already matched
    // against the kernel.
    EXPECT_EQ(value_fill_slot(inputs, 80, points),
              value_fill_slot(inputs, sources[0].value_slot.component_start, points));
    for (std::uint64_t p = 0; p < points; ++p) {
      std::array<C, 2> expected;
      massless_particle_spinor(kFillPoints[p][3], -1, -1, expected);
      // Guards the comparison below: if the expected component were zero, an unfilled slot could
      // match it.
      EXPECT_NE(expected[1], C());
      EXPECT_EQ((std::array<C, 2>{inputs.value_workspace[84 * points + p], inputs.value_workspace[85 * points + p]}),
                expected);
    }
  };

  {
    SCOPED_TRACE("contiguous");
    EagerLaneInputs inputs;
    inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 3, 4, std::nullopt));
    // Ten sources give nine entries: the twin shares the entry of source 0, while the
    // two-component copy of source 6 has its own.
    EXPECT_EQ(inputs.source_schedule->entries.size(), 9u);
    expect_sources(inputs, 3);
    // Same inputs object, now with two points. The stride drops from 3 to 2, so component 80
    // starts at index 160 instead of 240, and the workspace size must shrink to 172.
    inputs.fill_inputs(runtime, MomentumBatch::validated_view(std::span(flat).first(32), 2, 4, std::nullopt));
    expect_sources(inputs, 2);
  }
  {
    SCOPED_TRACE("per point");
    EagerLaneInputs inputs;
    inputs.fill_inputs(runtime, check_point_leg_count(kFillPoints, 4));
    expect_sources(inputs, 3);
  }
  {
    SCOPED_TRACE("leg lists");
    EagerLaneInputs inputs;
    const EagerInputFillTimes times = inputs.fill_sources(runtime, kFillPoints);
    // Bounds the reported time from above only; a time of zero passes.
    EXPECT_LT(times.source_fill_time.nanoseconds, 1'000'000'000u);
    expect_sources(inputs, 3);
  }
}

TEST(EagerInputFill, RefillingAnEqualBatchAllocatesNothing) {
  const EagerRuntimeInputView runtime = eager_runtime_input_view(ee_mumu_fill_identity());
  const std::vector<double> flat = flat_fill_momenta(kFillPoints);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 3, 4, std::nullopt);
  EagerLaneInputs inputs;
  // The first fill builds the schedule and sizes the planes; the fills measured below have the
  // same point count and can reuse both.
  inputs.fill_inputs(runtime, view);
  EXPECT_EQ(test::heap_peak_of([&] { inputs.fill_inputs(runtime, view); }), 0u);
  // The leg-list form runs on the buffers that the contiguous form sized, so switching forms costs
  // no allocation either.
  EXPECT_EQ(test::heap_peak_of([&] { inputs.fill_sources(runtime, kFillPoints); }), 0u);
}

// Slots over legs 1, 2 (leg 1 negated), none, and leg 3, at two points, in every form of the batch.
TEST(EagerInputFill, SumsMomentumSlotsComponentMajor) {
  // The component ranges are deliberately not in list order: the second slot owns [8, 12) and the
  // third [4, 8). Placement has to follow component_start, not the position in the list.
  const std::vector<GenericMomentumSlotManifest> slots = {fill_slot(0, {1, 2}, 0, 4), fill_slot(1, {}, 8, 12),
                                                          fill_slot(2, {3}, 4, 8)};
  // Flags are indexed by zero-based leg, so the first one belongs to label 1. The first slot's
  // energies are therefore 10 - 1 = 9 and 2 - 0.5 = 1.5.
  const std::vector<std::uint8_t> negated = {1, 0, 0};
  const EagerRuntimeInputView runtime = momentum_fill_runtime(slots, negated, 3, 12);
  const std::vector<PointLegs> points = {{{1, 2, 3, 4}, {10, 20, 30, 40}, {5, 6, 7, 8}},
                                         {{0.5, 0.25, 0, -1}, {2, 2, 2, 2}, {-1, -2, -3, -4}}};
  const std::vector<double> flat = flat_fill_momenta(points);
  // component-major: entry c × 2 + p
  const std::vector<double> expected = {9, 1.5, 18, 1.75, 27, 2, 36, 3,  // p2 - p1
                                        5, -1,  6, -2,   7, -3, 8, -4,  // p3
                                        0, 0,   0, 0,    0, 0,  0, 0};  // no legs
  // With the first leg crossed by sign -1 the first slot holds p2 + p1.
  const std::vector<InputCrossingEntry> crossing = {{0, 0, -1.0}, {1, 1, 1.0}, {2, 2, 1.0}};
  // The crossing sign multiplies the negation flag: (-1) × (-1) = +1 for leg 1, giving energies 10
  // + 1 = 11 and 2 + 0.5 = 2.5. Leg 3 has sign 1 and no negation, so its slot is unchanged.
  const std::vector<double> crossed = {11, 2.5, 22, 2.25, 33, 2, 44, 1,
                                       5,  -1,  6,  -2,   7,  -3, 8, -4,
                                       0,  0,   0,  0,    0,  0,  0, 0};

  EagerLaneInputs inputs;
  inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 2, 3, std::nullopt));
  EXPECT_EQ(inputs.momentum_input, expected);
  // Overwrites all 12 × 2 entries, so a stale value cannot pass for a filled one. The slot without
  // legs must be written with zeros too, not skipped.
  inputs.momentum_input.assign(24, 99.0);
  inputs.fill_inputs(runtime, check_point_leg_count(points, 3));
  EXPECT_EQ(inputs.momentum_input, expected);
  inputs.momentum_input.assign(24, 99.0);
  inputs.fill_sources(runtime, points);
  EXPECT_EQ(inputs.momentum_input, expected);
  inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 2, 3, std::span(crossing)));
  EXPECT_EQ(inputs.momentum_input, crossed);
  EXPECT_TRUE(inputs.value_workspace.empty());
}

TEST(EagerInputFill, RefusesBadMomentumSlots) {
  const std::vector<double> flat(12, 1.0);  // one point of three legs
  struct Case {
    const char* name;
    GenericMomentumSlotManifest slot;
    // How many of the three negation flags the runtime receives, which may be fewer than its legs.
    std::uint64_t negation_flags;
    Outcome expected;
  };
  const Outcome bad_range = invalid_argument("generic momentum slot 7 has an invalid component range");
  // The runtime has three legs and 8 momentum components. [5, 9) is four wide but ends past 8,
  // whereas [4, 8) may end exactly there. Label 3 names an existing leg, yet with two flags it is
  // refused in the same words as label 4, which has no leg.
  const Case cases[] = {
      {"three components", fill_slot(7, {1}, 0, 3), 3, bad_range},
      {"past the components", fill_slot(7, {1}, 5, 9), 3, bad_range},
      {"reversed", fill_slot(7, {1}, 4, 0), 3, bad_range},
      {"label 0", fill_slot(7, {0}, 0, 4), 3, invalid_argument("generic momentum labels are one-based")},
      {"past the legs", fill_slot(7, {1, 4}, 0, 4), 3,
       invalid_argument("generic momentum slot 7 refers to unknown external label 4")},
      {"past the flags", fill_slot(7, {3}, 0, 4), 2,
       invalid_argument("generic momentum slot 7 refers to unknown external label 3")},
      {"last leg", fill_slot(7, {3}, 4, 8), 3, ok()},
  };
  const std::vector<std::uint8_t> negated = {0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EagerRuntimeInputView runtime =
        momentum_fill_runtime(std::span(&c.slot, 1), std::span(negated).first(c.negation_flags), 3, 8);
    EagerLaneInputs inputs;
    EXPECT_EQ(outcome_of([&] { inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 1, 3, std::nullopt)); }),
              c.expected);
    // Without points no slot is looked at.
    EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, {}); }), ok());
  }

  // A leg list one short lacks the leg.
  const std::vector<GenericMomentumSlotManifest> slots = {fill_slot(0, {3}, 0, 4)};
  const EagerRuntimeInputView runtime = momentum_fill_runtime(slots, negated, 3, 4);
  // Label 3 is within the runtime's three legs, so the slot itself is accepted. The gap shows only
  // when the point's list of two legs is read, hence an integrity error and not an invalid
  // argument.
  const std::vector<PointLegs> short_list = {{{1, 1, 1, 1}, {1, 1, 1, 1}}};
  EagerLaneInputs inputs;
  EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, short_list); }),
            integrity("validated eager momentum view is missing an external leg"));
}

TEST(EagerInputFill, RefusesAViewWithAnotherLegCountBeforeResizing) {
  const EagerRuntimeInputView runtime = eager_runtime_input_view(ee_mumu_fill_identity());
  const std::vector<double> flat(12, 1.0);
  EagerLaneInputs inputs;
  // Marker contents: a fill that resized or cleared the workspace before checking the leg count
  // would destroy them.
  inputs.value_workspace.assign(5, C(7, 7));
  EXPECT_EQ(outcome_of([&] { inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 1, 3, std::nullopt)); }),
            invalid_argument("eager momentum input has 3 external legs, expected 4"));
  EXPECT_EQ(inputs.value_workspace, std::vector<C>(5, C(7, 7)));
  EXPECT_TRUE(inputs.momentum_input.empty());
  EXPECT_FALSE(inputs.source_schedule.has_value());
}

TEST(EagerInputFill, RefusesOverflowingPlanes) {
  const std::vector<GenericMomentumSlotManifest> slots;
  const std::vector<std::uint8_t> negated;
  const std::vector<PointLegs> points(2);
  // 2^63 components times two points is 2^64, which wraps to 0 in 64 bits. There are no slots or
  // legs, so nothing but the size computation can fail.
  EagerRuntimeInputView runtime = momentum_fill_runtime(slots, negated, 0, std::uint64_t{1} << 63);
  EagerLaneInputs inputs;
  EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, points); }),
            invalid_argument("eager momentum input overflows"));
  // The momentum count still overflows, yet the value error is the one reported: the value plane's
  // size is checked first.
  runtime.value_component_count = std::uint64_t{1} << 63;
  EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, points); }), invalid_argument("eager value input overflows"));
}

// A bad value slot fails every fill, with or without points, and the schedule stays absent.
TEST(EagerInputFill, ABadValueSlotFailsEveryFill) {
  std::vector<GenericSourceRecordManifest> sources = ee_mumu_fill_identity().sources;
  // Leaves the slot three components wide for a source of dimension 4.
  sources[3].value_slot.component_stop -= 1;
  const EagerRuntimeInputView runtime = ee_mumu_fill_runtime(sources, 80);
  const std::vector<double> flat = flat_fill_momenta(kFillPoints);
  const Outcome expected = artifact("eager source 3 has an invalid value-slot range");
  EagerLaneInputs inputs;
  // The schedule is built even for an empty batch, so the bad slot is found here, unlike a bad
  // momentum slot, which goes unnoticed without points.
  EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, {}); }), expected);
  EXPECT_EQ(outcome_of([&] { inputs.fill_inputs(runtime, MomentumBatch::validated_view(flat, 3, 4, std::nullopt)); }),
            expected);
  // Nothing half-built is kept, which is why the second fill above repeats the same refusal
  // instead of running on a partial schedule.
  EXPECT_FALSE(inputs.source_schedule.has_value());
}

// A source reads the leg of its input momentum slot, reported one-based when the process lacks it.
TEST(EagerInputFill, RefusesASourceBeyondTheLegs) {
  std::vector<GenericSourceRecordManifest> sources = ee_mumu_fill_identity().sources;
  // Zero-based index 4 means a fifth leg, and the process has legs 0 to 3. In the expected message
  // the first 5 is the source's id and the second is this index plus one.
  sources[5].input_momentum_slot = 4;
  const EagerRuntimeInputView runtime = ee_mumu_fill_runtime(sources, 80);
  EagerLaneInputs inputs;
  EXPECT_EQ(outcome_of([&] { inputs.fill_sources(runtime, kFillPoints); }),
            invalid_argument("generic source 5 refers to unknown external label 5"));
}

}  // namespace
}  // namespace trindle
