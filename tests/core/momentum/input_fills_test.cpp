/*
 * Checks how the inputs of one phase-space point are written into complex slots: signed sums of
 * external momenta, and the wavefunctions of external sources. Both fills read legs through a
 * PointMomenta, which picks one point out of a validated momentum view, and both address legs by
 * one-based labels. Failures are compared by error kind and full message, and many cases are built
 * so that two checks could fail, which fixes the order of the checks. Two short tests at the end
 * cover the mass lookup and the initial-state flags.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/plan_particles.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/input_fills.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle {
namespace {

using test::ok;
using test::Outcome;
using test::outcome_of;
using C = std::complex<double>;

// The outcome expected from a thrown invalid-argument error. Kind and message must both match
// exactly.
Outcome invalid(std::string message) { return {"InvalidArgument", std::move(message)}; }

// 1/√2 as a double, the size of the transverse components of a helicity ±1 polarization vector.
constexpr double r = 0.7071067811865476;
constexpr double kInf = std::numeric_limits<double>::infinity();

// u u~ > e+ e- style kinematics: two incoming beams along z and a back-to-back final pair.
const std::vector<double> kMomenta = {
    5, 0, 0, 5,    // 1, initial
    5, 0, 0, -5,   // 2, initial
    5, 3, 0, 4,    // 3, final
    5, -3, 0, -4,  // 4, final
};
// One flag per leg, so label n uses entry n - 1. A set flag makes the fill subtract that leg's
// momentum instead of adding it.
const std::vector<std::uint8_t> kInitial = {1, 1, 0, 0};

// The component range is half-open and counted from the row offset given to the fill, not from the
// start of the row.
GenericMomentumSlotManifest slot(std::uint64_t id, std::vector<std::uint64_t> labels, std::uint64_t start,
                                 std::uint64_t stop) {
  GenericMomentumSlotManifest s;
  s.momentum_slot_id = id;
  s.external_labels = std::move(labels);
  s.component_start = start;
  s.component_stop = stop;
  return s;
}

std::vector<C> four(double e, double x, double y, double z) { return {C(e), C(x), C(y), C(z)}; }

// Initial legs enter with a minus sign: labels 1 and 2 give -(5 + 5) = -10 for the energy, and
// labels 1 and 3 give (5 - 5, 3 - 0, 0, 4 - 5) = (0, 3, 0, -1).
TEST(InputFillMomentumSlots, WritesSignedSumsAtTheRowOffset) {
  const ValidatedMomentumView view = MomentumBatch::validated_view(kMomenta, 1, 4, std::nullopt);
  const PointMomenta point(view, 0);
  const std::vector<GenericMomentumSlotManifest> slots = {
      slot(0, {1, 2}, 0, 4),  // -(p1 + p2)
      slot(1, {1, 3}, 4, 8),  // p3 - p1
      slot(2, {3, 4}, 8, 12),
      slot(3, {}, 12, 16),
  };
  // Two entries ahead of the offset plus four slots of four. The (7, 7) filling makes a component
  // that was not written, or one written in the wrong place, visible.
  std::vector<C> row(18, C(7, 7));
  row[14] = C(9, 9);  // a slot without labels still writes its four zeros
  fill_generic_momentum_slots(slots, 2, 4, kInitial, row, point);

  const std::vector<C> expected_tail[] = {four(-10, 0, 0, 0), four(0, 3, 0, -1), four(10, 0, 0, 0), four(0, 0, 0, 0)};
  // The entries ahead of the offset belong to something else in the row and must keep their
  // values.
  EXPECT_EQ(row[0], C(7, 7));
  EXPECT_EQ(row[1], C(7, 7));
  for (int s = 0; s < 4; ++s) {
    // Slot s covers row entries 2 + 4s up to, but not including, 6 + 4s.
    EXPECT_EQ(std::vector<C>(row.begin() + 2 + 4 * s, row.begin() + 6 + 4 * s), expected_tail[s]) << "slot " << s;
  }

  // Without initial-state legs the labels add.
  const std::vector<std::uint8_t> none = {0, 0, 0, 0};
  std::vector<C> plain(4);
  // The same slot as before, now with every flag clear, so its energy is +10 instead of -10.
  fill_generic_momentum_slots(std::span(slots).first(1), 0, 4, none, plain, point);
  EXPECT_EQ(plain, four(10, 0, 0, 0));

  // Through a crossing map, label 1 reads caller leg 3.
  const std::vector<InputCrossingEntry> map = {{0, 2, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {3, 3, 1.0}};
  const ValidatedMomentumView crossed = MomentumBatch::validated_view(kMomenta, 1, 4, std::span(map));
  fill_generic_momentum_slots(std::vector{slot(0, {1}, 0, 4)}, 0, 4, none, plain, PointMomenta(crossed, 0));
  EXPECT_EQ(plain, four(5, 3, 0, 4));
}

// Fixes which error wins when a slot is wrong in more than one way, and what a failed fill leaves
// in the row.
TEST(InputFillMomentumSlots, RefusesBadRangesAndLabels) {
  const ValidatedMomentumView view = MomentumBatch::validated_view(kMomenta, 1, 4, std::nullopt);
  const PointMomenta point(view, 0);
  struct Case {
    GenericMomentumSlotManifest slot;
    std::uint64_t row_offset;
    std::uint64_t leg_count;
    Outcome expected;
  };
  // The row has 8 entries, so the range 4 to 8 just fits, while 5 to 9, or 0 to 4 at offset 5,
  // runs one past the end. With the largest 64-bit offset a plain sum would wrap, 2^64 - 1 + 4
  // giving 3, and would look in range. In the last case the leg count of 3 rules out label 4
  // although the flags and the view both have it.
  const Case cases[] = {
      // The range is checked before any label is read.
      {slot(4, {0}, 0, 3), 0, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {0}, 0, 5), 0, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {0}, 4, 0), 0, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {1}, 5, 9), 0, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {1}, 0, 4), 5, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {1}, 0, 4), ~std::uint64_t{0}, 4, invalid("generic momentum slot 4 has an invalid component range")},
      {slot(4, {1}, 4, 8), 0, 4, ok()},
      {slot(4, {1, 0}, 0, 4), 0, 4, invalid("generic momentum labels are one-based")},
      {slot(4, {5}, 0, 4), 0, 4, invalid("generic momentum slot 4 refers to unknown external label 5")},
      {slot(4, {4}, 0, 4), 0, 3, invalid("generic momentum slot 4 refers to unknown external label 4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    std::vector<C> row(8);
    EXPECT_EQ(outcome_of([&] {
                fill_generic_momentum_slots(std::span(&c.slot, 1), c.row_offset, c.leg_count, kInitial, row, point);
              }),
              c.expected);
  }

  // A label the flags do not cover is unknown; one the view does not hold is absent.
  std::vector<C> row(4);
  // The leg count is 5 in both calls. With four flags, label 5 fails at the flags; with five it
  // gets past them and fails at the view, which holds four legs.
  const std::vector<std::uint8_t> five_flags = {1, 1, 0, 0, 0};
  EXPECT_EQ(outcome_of([&] { fill_generic_momentum_slots(std::vector{slot(2, {5}, 0, 4)}, 0, 5, kInitial, row, point); }),
            invalid("generic momentum slot 2 refers to unknown external label 5"));
  EXPECT_EQ(outcome_of([&] { fill_generic_momentum_slots(std::vector{slot(2, {5}, 0, 4)}, 0, 5, five_flags, row, point); }),
            invalid("generic momentum slot 2 refers to absent external label 5"));

  // The first failure stops the fill; earlier slots stay written.
  std::vector<C> partial(8);
  const std::vector<GenericMomentumSlotManifest> slots = {slot(0, {3}, 0, 4), slot(1, {9}, 4, 8)};
  EXPECT_EQ(outcome_of([&] { fill_generic_momentum_slots(slots, 0, 4, kInitial, partial, point); }),
            invalid("generic momentum slot 1 refers to unknown external label 9"));
  // Leg 3 is final, so its momentum appears with its sign unchanged. After a failure the row may
  // therefore be partly written.
  EXPECT_EQ(std::vector<C>(partial.begin(), partial.begin() + 4), four(5, 3, 0, 4));
}

// The base record for the source tests. Its identity transform and phase of (1, 0) leave the
// wavefunction as computed, so each case changes just the property it is about. The id 3 shows up
// in the error messages, and 23 and -23 are the two labels under which a mass can be found.
GenericSourceRecordManifest source(WavefunctionFamily family, std::uint64_t dimension, std::uint64_t leg) {
  GenericSourceRecordManifest s;
  s.source_id = 3;
  s.source_kind = "external-wavefunction";
  s.leg_label = leg;
  s.source_ir.wavefunction_family = family;
  s.source_ir.component_dimension = dimension;
  s.source_ir.identity.pdg_label = 23;
  s.source_ir.identity.anti_pdg_label = -23;
  s.source_ir.identity.orientation = ParticleOrientation::Particle;
  s.applied_crossing.momentum_transform = MomentumTransform::Identity;
  s.applied_crossing.phase = {1.0, 0.0};
  return s;
}

// Legs for the wavefunctions: 1 along +z, 2 along -z, 3 with mass 4 along +z, 4 the negated leg 1.
const std::vector<double> kSourceMomenta = {
    1, 0, 0, 1,    //
    1, 0, 0, -1,   //
    5, 0, 0, 3,    //
    -1, 0, 0, -1,  //
};

using Edit = void (*)(GenericSourceRecordManifest&);
// Stands in for "no edit", so that fill() can call the edit without testing for null.
void unchanged(GenericSourceRecordManifest&) {}
void antiparticle(GenericSourceRecordManifest& s) { s.source_ir.identity.orientation = ParticleOrientation::Antiparticle; }
void self_conjugate(GenericSourceRecordManifest& s) {
  s.source_ir.identity.orientation = ParticleOrientation::SelfConjugate;
}
// Used with leg 4, which is leg 1 negated, so the fill must arrive at the same vector as for leg
// 1.
void negated(GenericSourceRecordManifest& s) {
  s.applied_crossing.momentum_transform = MomentumTransform::NegateFourMomentum;
}
// Multiplying by i turns (-r, 0) into (0, -r) and (0, r) into (-r, 0), which shows that the phase
// reaches each component.
void phase_i(GenericSourceRecordManifest& s) { s.applied_crossing.phase = {0.0, 1.0}; }
void current_kind(GenericSourceRecordManifest& s) { s.source_kind = "external-current"; }

// One source fill of a case table: the source, its state and the one mass entry (none for pdg 0).
struct Fill {
  WavefunctionFamily family;
  std::uint64_t dimension;
  std::uint64_t leg;
  Edit edit;
  std::int32_t helicity;
  std::int32_t chirality;
  // 0 means that the mass map stays empty.
  std::int32_t mass_pdg = 0;
  double mass = 0.0;
};

// Runs one source fill and returns the slot. The slot length is separate from the record's
// dimension, so that the refusal cases can make them disagree.
std::vector<C> fill(const Fill& f, std::size_t slot_length) {
  const ValidatedMomentumView view = MomentumBatch::validated_view(kSourceMomenta, 1, 4, std::nullopt);
  GenericSourceRecordManifest record = source(f.family, f.dimension, f.leg);
  f.edit(record);
  std::map<std::int32_t, double> masses;
  if (f.mass_pdg != 0) masses[f.mass_pdg] = f.mass;
  // A component the fill skips keeps (99, 99) and fails the comparison.
  std::vector<C> slot(slot_length, C(99, 99));
  // The 4 is the plan's number of legs, equal to the number the view holds. Labels above it are
  // refused before the view is read.
  fill_generic_source_wavefunctions(record, f.helicity, f.chirality, 4, masses, PointMomenta(view, 0), slot);
  return slot;
}

// Each case gives a source and the exact components it must produce. The energies and masses are
// chosen so that the results can be worked out by hand.
TEST(InputFillSources, WritesEachWavefunctionIntoItsSlot) {
  using F = WavefunctionFamily;
  const double s2 = std::sqrt(2.0);
  // Leg 3 has E = 5, |p| = 3 and mass 4, so this is √(5 + 3), about 2.828.
  const double w0 = std::sqrt(8.0);  // sqrt(|E| + |p|) of leg 3
  // About 1.414, which is also √(E - |p|) = √2, since the product of the two weights is the mass.
  const double w1 = 4.0 / w0;        // mass / w0
  struct Case {
    const char* what;
    Fill fill;
    std::vector<C> expected;
  };
  // The massless vector's only mass entry is under 21, which is neither 23 nor -23, so it is not
  // used. For the massive vector, 3/4 = 0.75 and 5/4 = 1.25. The mass 1e-320 is tiny but not zero,
  // so the massive formula applies and 3/m and 5/m overflow to infinity. The massless spinors have
  // size √(2E) = √2 at E = 1.
  const Case cases[] = {
      {"scalar", {F::Scalar, 1, 1, unchanged, 0, 0}, {C(1, 0)}},
      {"scalar times phase", {F::Scalar, 1, 1, phase_i, 0, 0}, {C(0, 1)}},
      // No mass entry for either PDG label: massless.
      {"massless vector", {F::Vector, 4, 1, unchanged, 1, 0, 21, 5.0}, {C(0), C(-r), C(0, r), C(0)}},
      {"negated momentum", {F::Vector, 4, 4, negated, 1, 0}, {C(0), C(-r), C(0, r), C(0)}},
      {"vector times phase", {F::Vector, 4, 1, phase_i, 1, 0}, {C(0), C(0, -r), C(-r), C(0)}},
      // Mass found under the antiparticle's label: longitudinal (pz/m, 0, 0, E/m).
      {"massive vector", {F::Vector, 4, 3, unchanged, 0, 0, -23, 4.0}, {C(0.75), C(0), C(0), C(1.25)}},
      // A phase of exactly (1, 0) is not multiplied in: infinite components keep imaginary part 0
      // instead of the NaN that inf·0 would give.
      {"phase (1, 0) leaves the slot alone",
       {F::Vector, 4, 3, unchanged, 0, 0, 23, 1e-320},
       {C(kInf), C(0), C(0), C(kInf)}},
      {"massless particle spinor", {F::Fermion, 2, 2, unchanged, 1, 1}, {C(0), C(-s2)}},
      {"massless particle spinor along +z", {F::Fermion, 2, 1, unchanged, 1, 1}, {C(s2), C(0)}},
      {"massless antiparticle spinor", {F::Fermion, 2, 1, antiparticle, 1, 1}, {C(0), C(-s2)}},
      {"massive particle spinor", {F::Fermion, 4, 3, unchanged, 1, 0, 23, 4.0}, {C(w0), C(0), C(w1), C(0)}},
      {"massive antiparticle spinor", {F::Fermion, 4, 3, antiparticle, 1, 0, 23, 4.0}, {C(0), C(-w0), C(0), C(w1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The slot gets the length of the expected vector, so each expected vector must be as long as
    // the source's dimension.
    EXPECT_EQ(fill(c.fill, c.expected.size()), c.expected);
  }

  // Massless spin 2 with helicity 2 along +z: the outer product of (0, -r, i r, 0) with itself.
  const std::vector<C> tensor = fill({F::Spin2, 16, 1, unchanged, 2, 0}, 16);
  // Component 0 of the vector is zero, so the first row and the first column of the product
  // vanish. Element (i, j) is stored at 4i + j.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tensor[i], C(0));
    EXPECT_EQ(tensor[4 * i], C(0));
  }
  // Elements (1,1), (1,2), (2,1) and (2,2): (-r)(-r) = r², (-r)(ir) = -ir² twice, and (ir)(ir) =
  // -r². They are written with r * r because that product rounds to slightly more than 0.5.
  EXPECT_EQ(tensor[5], C(r * r, 0));
  EXPECT_EQ(tensor[6], C(0, -r * r));
  EXPECT_EQ(tensor[9], C(0, -r * r));
  EXPECT_EQ(tensor[10], C(-r * r, 0));
}

// The slot length next to each fill shows which check comes first. A vector of dimension 1 with a
// slot of length 4 is reported as not implemented, not as a length mismatch, while a ghost of
// dimension 4 with a slot of length 3 is reported for its length.
TEST(InputFillSources, RefusesWhatItCannotFill) {
  using F = WavefunctionFamily;
  struct Case {
    Fill fill;
    std::size_t slot_length;
    Outcome expected;
  };
  const Case cases[] = {
      {{F::Scalar, 1, 1, current_kind, 0, 0}, 1, invalid("generic source kind external-current is not implemented")},
      {{F::Scalar, 1, 0, unchanged, 0, 0}, 1, invalid("generic source leg labels are one-based")},
      {{F::Scalar, 1, 5, unchanged, 0, 0}, 1, invalid("generic source 3 refers to unknown external label 5")},
      {{F::Scalar, 1, 1, unchanged, 0, 0}, 2, invalid("generic source 3 expected dimension 1 but slot has length 2")},
      {{F::Fermion, 2, 1, unchanged, 1, 1}, 4, invalid("generic source 3 expected dimension 2 but slot has length 4")},
      {{F::Vector, 4, 1, unchanged, 1, 0}, 2, invalid("generic source 3 expected dimension 4 but slot has length 2")},
      {{F::Spin2, 16, 1, unchanged, 2, 0}, 4, invalid("generic source 3 expected dimension 16 but slot has length 4")},
      // Self-conjugate fermions: the slot length is checked first.
      {{F::Fermion, 4, 1, self_conjugate, 1, 0}, 2, invalid("generic source 3 expected dimension 4 but slot has length 2")},
      {{F::Fermion, 4, 1, self_conjugate, 1, 0},
       4,
       invalid("generic source 3 uses an unsupported self-conjugate fermion wavefunction")},
      {{F::Fermion, 2, 1, self_conjugate, 1, 1},
       2,
       invalid("generic source 3 uses an unsupported self-conjugate fermion wavefunction")},
      // Family and dimension that have no wavefunction; at dimension 4 the slot is checked first.
      {{F::Ghost, 4, 1, unchanged, 0, 0}, 4, invalid("generic source kind ghost with dimension 4 is not implemented")},
      {{F::Ghost, 4, 1, unchanged, 0, 0}, 3, invalid("generic source 3 expected dimension 4 but slot has length 3")},
      {{F::Vector, 1, 1, unchanged, 0, 0}, 4, invalid("generic source kind vector with dimension 1 is not implemented")},
      {{F::Fermion, 16, 1, unchanged, 0, 0}, 3, invalid("generic source kind fermion with dimension 16 is not implemented")},
      {{F::Auxiliary, 3, 1, unchanged, 0, 0}, 3, invalid("generic source kind auxiliary with dimension 3 is not implemented")},
      // The tensor's own failure.
      {{F::Spin2, 16, 1, unchanged, 0, 0}, 16, invalid("massless spin-2 sources only support helicities -2 and 2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    EXPECT_EQ(outcome_of([&] { fill(c.fill, c.slot_length); }), c.expected);
  }

  // A label within the plan's legs that the view does not hold.
  const ValidatedMomentumView view = MomentumBatch::validated_view(kSourceMomenta, 1, 4, std::nullopt);
  // The call passes a leg count of 5 where fill() passes 4, so label 5 is no longer unknown to the
  // plan and the failure comes from the four-leg view.
  std::vector<C> slot(1);
  EXPECT_EQ(outcome_of([&] {
              fill_generic_source_wavefunctions(source(F::Scalar, 1, 5), 0, 0, 5, {}, PointMomenta(view, 0), slot);
            }),
            invalid("generic source 3 refers to absent external label 5"));
}

// The particle's own label wins when both are present: 6 gives 173.0, not the 172.5 stored under
// -6. 11 is missing, so -11 supplies the mass. With neither entry, or with an empty map, the
// result is 0.0, so a missing mass makes the particle massless and is not an error.
TEST(InputFillSources, MassComesFromTheLabelThenItsAntiparticle) {
  const std::map<std::int32_t, double> masses = {{-6, 172.5}, {6, 173.0}, {-11, 0.000511}};
  EXPECT_EQ(source_particle_mass({}, 6, -6), 0.0);
  EXPECT_EQ(source_particle_mass(masses, 6, -6), 173.0);
  EXPECT_EQ(source_particle_mass(masses, 11, -11), 0.000511);
  EXPECT_EQ(source_particle_mass(masses, 13, -13), 0.0);
}

// Gives one flag per particle, in particle order, the form the momentum fill takes. The comparison
// is exact and case-sensitive, so "Initial" does not count as an initial leg.
TEST(InputFillSources, InitialStateFlagsFollowTheRole) {
  std::vector<GenericExternalParticleManifest> particles(3);
  particles[0].role = "initial";
  particles[1].role = "final";
  particles[2].role = "Initial";
  EXPECT_EQ(generic_initial_state_flags(particles), (std::vector<std::uint8_t>{1, 0, 0}));
}

}  // namespace
}  // namespace trindle
