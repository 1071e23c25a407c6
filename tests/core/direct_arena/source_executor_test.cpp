/*
 * Tests the code that fills the current arena with external wavefunctions, along four paths: rows
 * executed against a binding, the same rows resolved for one point, the union fill that embeds
 * selected variants, and an evaluator whose embeddings are bound at construction. Successful runs
 * are compared with the wavefunction kernels called directly, and cells outside the destination
 * with a copy of the arena kept from before the run. The first three paths return a status: 1 for
 * a null context, 2 for shapes or selections that disagree, 4 for an index or state that is not
 * there, 3 for something present but refused. The evaluator throws instead.
 */
#include "direct_arena/source_executors.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "support/outcome.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::ExecutorArena;
using test::failure;
using test::ok;
using test::Outcome;
using Wave = std::vector<Cx>;

// A state keyed by spin state: (mass tag, mass parameter, helicity, chirality, orientation, kind).
DirectSourceStateRecord spin_record(std::int32_t spin, std::uint32_t mass_tag, std::int32_t helicity,
                                    std::int32_t chirality, std::uint8_t orientation, std::uint8_t kind) {
  // The mass parameter is always index 0. The zero after it is the crossed spin state, which the
  // row paths leave at 0 and union_binding() sets to 7.
  return {DirectSourceStateKey::spin_state(spin), {mass_tag, 0, 0, helicity, chirality, orientation, kind}};
}

// Template 0: states keyed by spin state. Parameter 0 is a mass; the tests set it.
OnTheFlySourceDomainBinding spin_binding() {
  // No record is keyed by spin state 0, and the cases asking for it rely on that to get status 4.
  // Orientation 2, self-conjugate, is accepted for kinds 0, 3 and 4 but refused for the spinors,
  // kinds 1 and 2.
  return OnTheFlySourceDomainBinding({{
      spin_record(-3, 0, 1, 0, 0, 3),   // massless vector
      spin_record(1, 1, -1, 0, 0, 3),   // vector whose mass is parameter 0
      spin_record(2, 0, 1, 1, 0, 1),    // Weyl particle
      spin_record(3, 0, -1, -1, 1, 1),  // Weyl antiparticle
      spin_record(4, 1, 1, 0, 0, 2),    // Dirac particle
      spin_record(5, 1, -1, 0, 1, 2),   // Dirac antiparticle
      spin_record(6, 0, 0, 0, 0, 0),    // scalar
      spin_record(7, 1, 2, 0, 0, 4),    // spin-2
      spin_record(8, 0, 1, 1, 2, 1),    // self-conjugate Weyl
      spin_record(9, 0, 1, 0, 2, 2),    // self-conjugate Dirac
      spin_record(10, 0, 0, 0, 2, 0),   // self-conjugate scalar
      spin_record(11, 0, 1, 0, 2, 3),   // self-conjugate vector
      spin_record(12, 0, 2, 0, 2, 4),   // self-conjugate spin-2
      spin_record(13, 0, 1, 0, 0, 4),   // massless spin-2 of helicity 1
      spin_record(14, 0, 1, 0, 0, 9),   // an unknown kind
  }});
}

// The wavefunction the executor must call for a state, from the wavefunction kernels themselves.
Wave expected_wave(const DirectSourceStateDescriptor& s, const test::RealVec& p, double mass) {
  // The spinor and vector branches hand the kernel a prefix of this buffer and return that prefix.
  // The length of the result is thus the number of components a state occupies: 1, 2, 4, 4 and 16
  // for kinds 0 to 4.
  std::array<std::complex<double>, 16> w{};
  switch (s.wavefunction_kind) {
    case 0: return {Cx(1.0)};
    case 1:
      // Any orientation other than 0 counts as an antiparticle here. That is enough because the
      // tests ask for no reference wave of a self-conjugate spinor, which the executor refuses
      // with status 3.
      if (s.orientation == 0) {
        massless_particle_spinor(p, s.helicity, s.chirality, std::span<std::complex<double>, 2>(w.data(), 2));
      } else {
        massless_antiparticle_spinor(p, s.helicity, s.chirality, std::span<std::complex<double>, 2>(w.data(), 2));
      }
      return Wave(w.begin(), w.begin() + 2);
    case 2:
      if (s.orientation == 0) {
        massive_particle_spinor(p, s.helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      } else {
        massive_antiparticle_spinor(p, s.helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      }
      return Wave(w.begin(), w.begin() + 4);
    case 3:
      // Both the tag and the value matter: spin state 1 has tag 1 but at mass 0 must equal the
      // massless vector. NaN is not equal to 0.0, so it counts as massive.
      if (s.mass_tag == 1 && mass != 0.0) {
        massive_polarization_vector(p, s.helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      } else {
        massless_polarization_vector(p, s.helicity, std::span<std::complex<double>, 4>(w.data(), 4));
      }
      return Wave(w.begin(), w.begin() + 4);
    default: {
      // The mass is passed whatever the tag, so a massless state needs the caller to give 0, as
      // the case for spin state 12 does. An unknown kind would land here too, so callers must keep
      // to kinds 0 to 4.
      const Spin2Tensor t = spin2_polarization_tensor(p, s.helicity, mass);
      return Wave(t.begin(), t.end());
    }
  }
}

// Four points on a pitch of 8, 20 components, two momentum planes (massive-safe: E > |p|).
ExecutorArena source_arena() {
  // The boundary cases depend on these sizes: the first invalid component is 20, the first invalid
  // momentum plane 2 and the first invalid factor 4.
  ExecutorArena arena(8, 20, 1, 2, 1, 4);
  arena.randomize(51);
  for (std::uint32_t plane = 0; plane < 2; ++plane) {
    // All 8 lanes of the pitch are raised, not just the 4 points in use, because the tests also
    // compute reference waves in the unused lanes while checking that those were left alone.
    for (std::uint32_t j = 0; j < 8; ++j) {
      const test::RealVec k = arena.momentum(plane, j);
      arena.set_momentum(plane, j, {3.0 + k[0], k[1], k[2], k[3]});
    }
  }
  // Factor 0 must be exactly 1, since the union fill refuses rows with any other factor. Factor 3
  // is not set here; the union test that checks values sets it to i.
  arena.set_factor(0, 1.0);
  arena.set_factor(1, -1.0);
  arena.set_factor(2, Cx(0.25, -1.5));
  return arena;
}

std::int32_t run_sources(const OnTheFlySourceDomainBinding* binding, ExecutorArena& arena,
                         const std::vector<DirectSourceRow>& rows, std::uint64_t points = 4) {
  // The executor takes its context as non-const, hence the cast. The bindings in these tests are
  // const objects, so a write through this pointer would be undefined behavior.
  return execute_source_rows(const_cast<OnTheFlySourceDomainBinding*>(binding), rows.data(), rows.size(), points,
                             arena.workspace(), arena.momentum_view(), arena.parameters(), arena.factors());
}

TEST(SourceRows, WriteTheStateWavefunctionTimesTheRowFactor) {
  const OnTheFlySourceDomainBinding binding = spin_binding();
  struct WaveCase {
    const char* what;
    std::int32_t spin;
    std::uint32_t factor;
    double mass;
  };
  const WaveCase cases[] = {
      {"massless vector", -3, 2, 0.0},       {"vector of mass 0 is massless", 1, 0, 0.0},
      {"massive vector", 1, 2, 1.7},         {"Weyl particle, factor -1", 2, 1, 0.0},
      {"Weyl antiparticle", 3, 2, 0.0},      {"Dirac particle", 4, 2, 0.8},
      {"Dirac antiparticle, factor -1", 5, 1, 0.8}, {"scalar", 6, 2, 0.0},
      {"spin-2", 7, 2, 1.2},                 {"self-conjugate vector", 11, 0, 0.0},
      {"self-conjugate spin-2", 12, 0, 0.0}, {"self-conjugate scalar", 10, 1, 0.0},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The executor writes in place, so the starting arena is kept apart: its momenta feed the
    // reference wave and its currents show what must not change.
    ExecutorArena initial = source_arena();
    initial.parameter_re[0] = c.mass;
    ExecutorArena arena = initial;
    // The fields are external slot 0, destination 3, momentum plane 1 and template 0, then the
    // spin state and the factor. A nonzero destination and plane show that both are really
    // applied.
    const DirectSourceRow row{0, 3, 1, 0, c.spin, c.factor, 0};
    ASSERT_EQ(run_sources(&binding, arena, {row}), 0);
    const auto states = binding.states(0);
    // The reference chooses its kernel from the descriptor stored in the binding, so a case has to
    // name just the spin state.
    const DirectSourceStateDescriptor state =
        find_source_state_descriptor(states.data(), states.size(), DirectSourceStateKey::spin_state(c.spin));
    for (std::uint32_t j = 0; j < 8; ++j) {
      const Wave w = expected_wave(state, initial.momentum(1, j), c.mass);
      for (std::uint32_t comp = 0; comp < 20; ++comp) {
        // The row owns components 3 to 3 + w.size() - 1 in lanes 0 to 3. A scalar changes
        // component 3 alone, while a spin-2 tensor changes 3 to 18 and leaves 19. Every other cell
        // must keep its value, so it is compared without a tolerance.
        if (j < 4 && comp >= 3 && comp < 3 + w.size()) {
          EXPECT_TRUE(test::near_complex(arena.current(comp, j), initial.factor(c.factor) * w[comp - 3], 1e-15))
              << j << " " << comp;
        } else {
          EXPECT_EQ(arena.current(comp, j), initial.current(comp, j)) << j << " " << comp;
        }
      }
    }
  }

  // A NaN mass takes the massive branch: every component is NaN, where the massless ones are not.
  ExecutorArena arena = source_arena();
  // A condition such as mass > 0 would be false for NaN and would hide the bad parameter behind a
  // finite massless wave. Comparing with 0 lets it show in the result.
  arena.parameter_re[0] = std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(run_sources(&binding, arena, {{0, 3, 1, 0, 1, 0, 0}}), 0);
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isnan(arena.current(3 + c, 0).real())) << c;
}

TEST(SourceRows, StatusesInTheirOrder) {
  const OnTheFlySourceDomainBinding binding = spin_binding();
  const DirectSourceRow good{0, 3, 1, 0, -3, 2, 0};
  // Each edited row starts from the valid one, so its status can be put down to the fields the
  // lambda changes.
  const auto with = [&](auto edit) {
    DirectSourceRow row = good;
    edit(row);
    return row;
  };
  using ViewEdit = std::function<void(DirectWorkspaceView&, DirectMomentumView&, DirectSplitPlanes&)>;
  const ViewEdit keep = [](auto&, auto&, auto&) {};
  struct StatusCase {
    const char* what;
    bool binding;
    std::vector<DirectSourceRow> rows;
    std::uint64_t points;
    ViewEdit edit;
    std::int32_t status;
  };
  // Limits are tried at the first value that fails, such as 9 points on a pitch of 8. A vector at
  // 17 would end at 17 + 4 = 21, past the 20 components; a spin-2 tensor fits at 4, as 4 + 16 =
  // 20, but not at 5. Rows for refused states keep valid indices, so that status 4 cannot mask the
  // 3: at destination 3 even 16 components end at 19.
  const StatusCase cases[] = {
      {"valid", true, {good}, 4, keep, 0},
      {"null context", false, {good}, 4, keep, 1},
      {"no rows", true, {}, 4, keep, 2},
      {"no points", true, {good}, 0, keep, 2},
      {"above the pitch", true, {good}, 9, keep, 2},
      {"momentum pitch differs", true, {good}, 4, [](auto&, auto& m, auto&) { m.point_pitch = 16; }, 2},
      {"three Lorentz components", true, {good}, 4, [](auto&, auto& m, auto&) { m.lorentz_component_count = 3; }, 2},
      {"null factor plane", true, {good}, 4, [](auto&, auto&, auto& f) { f.re = nullptr; }, 2},
      {"template outside the binding", true, {with([](auto& r) { r.template_index = 1; })}, 4, keep, 4},
      {"no such state", true, {with([](auto& r) { r.spin_state = 0; })}, 4, keep, 4},
      {"momentum plane equal to the count", true, {with([](auto& r) { r.momentum_form = 2; })}, 4, keep, 4},
      {"factor equal to the count", true, {with([](auto& r) { r.exact_factor = 4; })}, 4, keep, 4},
      {"destination past the arena", true, {with([](auto& r) { r.destination = 17; })}, 4, keep, 4},
      {"spin-2 at the arena's end", true, {with([](auto& r) { r.destination = 4, r.spin_state = 7; })}, 4, keep, 0},
      {"spin-2 past the arena", true, {with([](auto& r) { r.destination = 5, r.spin_state = 7; })}, 4, keep, 4},
      {"self-conjugate Weyl", true, {with([](auto& r) { r.spin_state = 8; })}, 4, keep, 3},
      {"self-conjugate Dirac", true, {with([](auto& r) { r.spin_state = 9; })}, 4, keep, 3},
      {"refused spin-2 helicity", true, {with([](auto& r) { r.spin_state = 13; })}, 4, keep, 3},
      {"unknown kind", true, {with([](auto& r) { r.spin_state = 14; })}, 4, keep, 3},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorArena arena = source_arena();
    // Spin state 7 has mass tag 1, so the spin-2 rows at destinations 4 and 5 read this as their
    // mass.
    arena.parameter_re[0] = 1.5;
    // The edits act on these local views, so pitches, counts and pointers can disagree while the
    // arena's storage stays whole.
    DirectWorkspaceView workspace = arena.workspace();
    DirectMomentumView momenta = arena.momentum_view();
    DirectSplitPlanes factors = arena.factors();
    c.edit(workspace, momenta, factors);
    // Called directly because run_sources() would take new views from the arena and lose the
    // edits.
    EXPECT_EQ(execute_source_rows(c.binding ? const_cast<OnTheFlySourceDomainBinding*>(&binding) : nullptr,
                                  c.rows.data(), c.rows.size(), c.points, workspace, momenta, arena.parameters(),
                                  factors),
              c.status);
  }
  // A massive state whose mass parameter is missing.
  ExecutorArena arena = source_arena();
  // Empty parameter planes are no error in themselves. The massless row still returns 0, and the
  // row whose state has mass tag 1 returns 4, so this check belongs to the row and not to the
  // views.
  DirectSplitPlanes no_parameters{};
  EXPECT_EQ(execute_source_rows(const_cast<OnTheFlySourceDomainBinding*>(&binding), &good, 1, 4, arena.workspace(),
                                arena.momentum_view(), no_parameters, arena.factors()),
            0);
  const DirectSourceRow massive = with([](auto& r) { r.spin_state = 1; });
  EXPECT_EQ(execute_source_rows(const_cast<OnTheFlySourceDomainBinding*>(&binding), &massive, 1, 4,
                                arena.workspace(), arena.momentum_view(), no_parameters, arena.factors()),
            4);
}

// Rows resolved against their binding for a point alone write what the executor writes at one point
// on the packed layout, bit for bit, and refuse what it refuses with its status, the rows before the
// refused one written: a row whose template or state is absent or unsupported leaves the rows
// unresolved; one past the views, or whose mass parameter is missing, is met as the rows run.
TEST(SourceRows, ResolvedForAPointAloneWriteAndRefuseAsTheExecutor) {
  const OnTheFlySourceDomainBinding binding = spin_binding();
  // This valid row comes first in every case and fills components 12 and 13 before the second is
  // met, which shows that a refusal neither undoes nor prevents earlier writes.
  const DirectSourceRow first{0, 12, 0, 0, 2, 2, 0};  // a Weyl particle at 12
  const DirectSourceRow good{0, 3, 1, 0, -3, 2, 0};
  const auto with = [&](auto edit) {
    DirectSourceRow row = good;
    edit(row);
    return row;
  };
  struct ResolvedCase {
    const char* what;
    DirectSourceRow second;
    bool parameters;
    // What resolving alone must report, apart from the status. The same status can arise at either
    // stage: a self-conjugate Weyl row fails to resolve and gives 3, while a spin-2 row of
    // helicity 1 resolves and gives 3 when it runs.
    bool resolved;
    std::int32_t status;
  };
  const ResolvedCase cases[] = {
      {"valid", good, true, true, 0},
      {"massive, with its mass", with([](auto& r) { r.spin_state = 1; }), true, true, 0},
      {"massive, without its mass", with([](auto& r) { r.spin_state = 1; }), false, true, 4},
      {"template outside the binding", with([](auto& r) { r.template_index = 1; }), true, false, 4},
      {"no such state", with([](auto& r) { r.spin_state = 0; }), true, false, 4},
      {"self-conjugate Weyl", with([](auto& r) { r.spin_state = 8; }), true, false, 3},
      {"refused spin-2 helicity", with([](auto& r) { r.spin_state = 13; }), true, true, 3},
      {"momentum plane equal to the count", with([](auto& r) { r.momentum_form = 2; }), true, true, 4},
      {"factor equal to the count", with([](auto& r) { r.exact_factor = 4; }), true, true, 4},
      {"destination past the arena", with([](auto& r) { r.destination = 17; }), true, true, 4},
      {"spin-2 at the arena's end", with([](auto& r) { r.destination = 4, r.spin_state = 7; }), true, true, 0},
  };
  for (const ResolvedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cuts the arena down to point 0, so that both paths run on the one-point layout with the same
    // momenta.
    ExecutorArena initial = source_arena().point_alone(0);
    initial.parameter_re[0] = 1.5;
    const std::vector<DirectSourceRow> rows = {first, c.second};
    const OnePointSourceRows resolved = resolve_source_rows_at_one_point(binding, rows);
    EXPECT_EQ(resolved.resolved, c.resolved);
    // Two copies of the same start, so neither path sees what the other wrote.
    ExecutorArena by_executor = initial, by_resolved = initial;
    // Both paths receive this same view. With the empty planes a massive row still resolves, as
    // resolving is not given the parameters, and is refused with 4 when run.
    const DirectSplitPlanes parameters = c.parameters ? initial.parameters() : DirectSplitPlanes{};
    EXPECT_EQ(execute_source_rows(const_cast<OnTheFlySourceDomainBinding*>(&binding), rows.data(), rows.size(), 1,
                                  by_executor.workspace(), by_executor.momentum_view(), parameters,
                                  by_executor.factors()),
              c.status);
    // Called even when resolving failed: the rows must then still return the executor's status and
    // leave the first row written.
    EXPECT_EQ(run_source_rows_at_one_point(binding, resolved, by_resolved.workspace(), by_resolved.momentum_view(),
                                           parameters, by_resolved.factors()),
              c.status);
    // Whole planes are compared exactly, so a stray write or a different rounding in one path
    // fails. In the spin-2 case the second row covers components 4 to 19 and overwrites 12 and 13,
    // so the rows must also run in the order given.
    EXPECT_EQ(by_resolved.current_re, by_executor.current_re);
    EXPECT_EQ(by_resolved.current_im, by_executor.current_im);
    EXPECT_NE(by_resolved.current(12, 0), initial.current(12, 0));  // the first row is written
  }
}

// ---------------------------------------------------------------------------------------------
// The union fill.

// Template 1 is dispatch domain 1: a vector keyed (source row 0, variant 5) and a Weyl spinor keyed
// (source row 1, variant 6), both with crossed spin state 7.
OnTheFlySourceDomainBinding union_binding() {
  // The key is the pair of source row and variant: variant 6 exists for row 1 but not for row 0.
  // The 7 is the crossed spin state, which an entry of the variant table has to repeat to be
  // accepted.
  const auto variant_record = [](std::uint32_t row, std::uint32_t variant, std::int32_t helicity,
                                 std::int32_t chirality, std::uint8_t kind) {
    return DirectSourceStateRecord{DirectSourceStateKey::runtime_variant(row, variant),
                                   {0, 0, 7, helicity, chirality, 0, kind}};
  };
  // The empty first domain puts these states at index 1. A variant that says domain 0 is refused
  // with status 4.
  return OnTheFlySourceDomainBinding({{}, {variant_record(0, 5, 1, 0, 3), variant_record(1, 6, -1, -1, 1)}});
}

// A selection names a variant; the variant names its source row and a range of embeddings; the row
// gives the destination and the momentum plane. The cell at destination + full_component receives
// the crossing factor times the embedding factor times the chosen source component.
struct UnionTables {
  // Slot 0 writes from component 0 with momentum plane 0, slot 1 from component 10 with plane 1,
  // and both name template 1. Both rows use factor 0, because the fill accepts no row factor other
  // than 1.
  std::vector<DirectSourceRow> rows = {{0, 0, 0, 1, 0, 0, 0}, {1, 10, 1, 1, 0, 0, 0}};
  // The first field is the start of the embedding range and the last two are the number of
  // embeddings and of source components. The vector takes entries 0 to 3 and the spinor 4 to 6,
  // with 3 embeddings for its 2 components. Their crossing factors are 2 and 3.
  std::vector<DirectSourceDispatchVariant> variants = {
      {0, 0, 0, 1, 5, 0, 0, 0, 0, 7, 0, 2, 4, 4},
      {4, 0, 1, 1, 6, 0, 0, 0, 0, 7, 0, 3, 3, 2},
  };
  // The vector embeds component by component with factor 0 (1); the spinor embeds its component 1,
  // nothing, its component 0, with factors 2 and 3.
  std::vector<DirectSourceEmbedding> embeddings = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0},
                                                   {0, 1, 2}, {1, kDirectRowAbsent, 2}, {2, 0, 3}};
  // Selections stand in slot order: if entry 0 names slot 1, the fill returns 2.
  std::vector<DirectResolvedSourceSelection> selections = {{0, 0}, {1, 1}};

  // The sizes are read from the vectors at each call, so a case that clears a table is seen with
  // its new length.
  std::int32_t fill(const OnTheFlySourceDomainBinding* binding, ExecutorArena& arena, std::uint32_t points = 4) {
    return execute_union_source_fill(const_cast<OnTheFlySourceDomainBinding*>(binding), rows.data(),
                                     static_cast<std::uint32_t>(rows.size()), variants.data(),
                                     static_cast<std::uint32_t>(variants.size()), embeddings.data(), arena.workspace(),
                                     arena.momentum_view(), arena.parameters(), arena.factors(),
                                     static_cast<std::uint32_t>(embeddings.size()), selections.data(),
                                     static_cast<std::uint32_t>(selections.size()), points);
  }
};

TEST(UnionSourceFill, EmbedsEachSelectedVariant) {
  const OnTheFlySourceDomainBinding binding = union_binding();
  UnionTables tables;
  ExecutorArena initial = source_arena();
  // Makes the spinor's crossing factor i. Component 10 then holds (0.25 - 1.5i) * i = 1.5 + 0.25i
  // times spinor[1], and component 12 holds i * i = -1 times spinor[0].
  initial.set_factor(3, Cx(0.0, 1.0));
  ExecutorArena arena = initial;
  ASSERT_EQ(tables.fill(&binding, arena), 0);
  for (std::uint32_t j = 0; j < 4; ++j) {
    std::array<std::complex<double>, 4> vector;
    // The references must use the planes of the rows, 0 for the vector and 1 for the spinor, and
    // the helicities stored in the binding, 1 and -1.
    massless_polarization_vector(initial.momentum(0, j), 1, vector);
    std::array<std::complex<double>, 2> spinor;
    massless_particle_spinor(initial.momentum(1, j), -1, -1, spinor);
    const Cx crossing_vector = initial.factor(2), crossing_spinor = initial.factor(3);
    for (int c = 0; c < 4; ++c) {
      EXPECT_TRUE(test::near_complex(arena.current(c, j), crossing_vector * vector[c], 1e-15)) << j << " " << c;
    }
    EXPECT_TRUE(test::near_complex(arena.current(10, j), initial.factor(2) * crossing_spinor * spinor[1], 1e-15));
    // An absent source component is written as an exact zero rather than skipped; otherwise the
    // arena's old value would remain in the destination.
    EXPECT_EQ(arena.current(11, j), Cx(0.0));  // no source component
    EXPECT_TRUE(test::near_complex(arena.current(12, j), initial.factor(3) * crossing_spinor * spinor[0], 1e-15));
  }
  // The spinor's embeddings end at component 12 and the points at lane 3, so the next component
  // and the next lane must be unchanged.
  EXPECT_EQ(arena.current(13, 0), initial.current(13, 0));
  EXPECT_EQ(arena.current(0, 4), initial.current(0, 4));
}

TEST(UnionSourceFill, StatusesInTheirOrder) {
  const OnTheFlySourceDomainBinding binding = union_binding();
  struct StatusCase {
    const char* what;
    std::function<void(UnionTables&, ExecutorArena&)> edit;
    std::int32_t status;
  };
  // Four embeddings from entry 4 would end at 8 in a table of 7, and destination 18 with 3
  // embeddings would end at 21 of 20 components. Setting the first variant to 6 asks for the key
  // (0, 6), which has no state. An imaginary part of 1e-300 is enough to refuse the row factor, so
  // it is compared with 1 exactly and not within a tolerance.
  const StatusCase cases[] = {
      {"valid", [](auto&, auto&) {}, 0},
      {"selection 0 naming slot 1", [](auto& t, auto&) { t.selections[0].slot = 1; }, 2},
      {"no selections", [](auto& t, auto&) { t.selections.clear(); }, 2},
      {"variant outside", [](auto& t, auto&) { t.selections[1].variant = 2; }, 4},
      {"source row outside", [](auto& t, auto&) { t.variants[1].source_row = 2; }, 4},
      {"row of another slot", [](auto& t, auto&) { t.rows[1].external_slot = 0; }, 4},
      {"domain differs", [](auto& t, auto&) { t.variants[0].domain = 0; }, 4},
      {"crossing factor outside", [](auto& t, auto&) { t.variants[0].crossing_factor = 4; }, 4},
      {"row factor -1", [](auto& t, auto&) { t.rows[0].exact_factor = 1; }, 3},
      {"row factor 1 + tiny i", [](auto&, auto& a) { a.factor_im[0] = 1e-300; }, 3},
      {"no state for the variant", [](auto& t, auto&) { t.variants[0].runtime_variant = 6; }, 4},
      {"crossed spin state differs", [](auto& t, auto&) { t.variants[1].crossed_spin_state = 6; }, 3},
      {"projection count differs", [](auto& t, auto&) { t.variants[1].projection_count = 4; }, 3},
      {"embedding range past the table", [](auto& t, auto&) { t.variants[1].embedding_count = 4; }, 4},
      {"destination past the arena", [](auto& t, auto&) { t.rows[1].destination = 18; }, 4},
      {"embedding out of order", [](auto& t, auto&) { t.embeddings[5].full_component = 2; }, 4},
      {"embedding factor outside", [](auto& t, auto&) { t.embeddings[6].factor = 4; }, 4},
      {"source component past the spinor", [](auto& t, auto&) { t.embeddings[4].source_component = 2; }, 4},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Tables and arena are both built anew, since an edit may change either in place.
    UnionTables tables;
    ExecutorArena arena = source_arena();
    c.edit(tables, arena);
    EXPECT_EQ(tables.fill(&binding, arena), c.status);
  }
  UnionTables tables;
  ExecutorArena arena = source_arena();
  EXPECT_EQ(tables.fill(nullptr, arena), 1);
}

// ---------------------------------------------------------------------------------------------
// The cold-bound union source.

TEST(ColdBoundUnionSource, WritesItsBoundEmbeddingsAndChecksOnlyShapes) {
  // A massive vector (mass parameter 0) at 0 with its components reversed and the last one absent,
  // then a scalar at 6.
  const std::vector<ColdBoundSourceEntry> entries = {{1, 0, 1, 0, 0, 3, 0, 1, 0, 4}, {0, 0, 0, 0, 0, 0, 6, 0, 4, 1}};
  // Each pair is a factor and a source component, and its position within the entry's range gives
  // the offset from the entry's destination. The vector uses pairs 0 to 3 and the scalar pair 4.
  // The factors are held as values, so evaluate() takes no factor table.
  const std::vector<ColdBoundSourceEmbedding> embeddings = {
      {Cx(0, 2), 3}, {Cx(1, 0), 2}, {Cx(-1, 0.5), 1}, {Cx(3, 0), kDirectRowAbsent}, {Cx(0.5, 0.5), 0}};
  // The shape bound here, 20 components, 2 momentum planes and 1 parameter, is what the views of
  // each later call are checked against.
  const ColdBoundUnionSourceEvaluator evaluator(20, 2, 1, entries, embeddings);
  ExecutorArena initial = source_arena();
  initial.parameter_re[0] = 2.5;
  ExecutorArena arena = initial;
  evaluator.evaluate(arena.workspace(), arena.momentum_view(), arena.parameters(), 3);
  // With 3 points, lanes 3 to 7 must keep their initial values; the reference is computed for them
  // as well but not used.
  for (std::uint32_t j = 0; j < 8; ++j) {
    std::array<std::complex<double>, 4> v;
    massive_polarization_vector(initial.momentum(1, j), 1, 2.5, v);
    // Component 0 takes 2i times v[3] and component 2 takes (-1 + 0.5i) times v[1]. Component 3
    // has no source and is set to 0, and component 6 is the scalar wave 1 times its factor.
    const Cx expected[5] = {Cx(0, 2) * v[3], v[2], Cx(-1, 0.5) * v[1], 0.0, Cx(0.5, 0.5)};
    const std::uint32_t components[5] = {0, 1, 2, 3, 6};
    for (int e = 0; e < 5; ++e) {
      EXPECT_TRUE(test::near_complex(arena.current(components[e], j),
                                     j < 3 ? expected[e] : initial.current(components[e], j), 1e-15))
          << j << " " << e;
    }
  }

  // Edits local views of a new copy of the arena, so each refusal below comes from one change to
  // an otherwise valid call.
  const auto run = [&](auto edit) {
    ExecutorArena copy = initial;
    DirectWorkspaceView workspace = copy.workspace();
    DirectMomentumView momenta = copy.momentum_view();
    DirectSplitPlanes parameters = copy.parameters();
    std::uint32_t points = 3;
    edit(workspace, momenta, parameters, points);
    return test::outcome_of([&] { evaluator.evaluate(workspace, momenta, parameters, points); });
  };
  const Outcome shape = failure(ErrorKind::Integrity,
                                "cold-bound recurrence union source: warm Direct-Arena views disagree with the "
                                "cold-bound shape");
  EXPECT_EQ(run([](auto&, auto&, auto&, auto& points) { points = 0; }), shape);
  EXPECT_EQ(run([](auto&, auto&, auto&, auto& points) { points = 9; }), shape);
  // Eight values are one component's lanes, which leaves the current planes one component short of
  // the 20 bound.
  EXPECT_EQ(run([](auto& w, auto&, auto&, auto&) { w.current_len -= 8; }), shape);
  EXPECT_EQ(run([](auto&, auto& m, auto&, auto&) { m.momentum_plane_count = 1; }), shape);
  EXPECT_EQ(run([](auto&, auto&, auto& p, auto&) { p.re = nullptr; }), shape);
  // The momentum size is (2^32 - 1) planes times 4 Lorentz components times 2^31 lanes, just under
  // 2^65 and so too large for a u64. The plane count of the view passed in disagrees as well, so
  // the overflow must be detected before that mismatch is reported.
  const ColdBoundUnionSourceEvaluator wide(20, 0xFFFFFFFF, 1, {}, {});
  DirectWorkspaceView wide_workspace = initial.workspace();
  wide_workspace.point_pitch = 0x80000000;
  EXPECT_EQ(test::outcome_of([&] {
              wide.evaluate(wide_workspace, initial.momentum_view(), initial.parameters(), 3);
            }),
            failure(ErrorKind::Integrity, "cold-bound recurrence union source: momentum arena shape overflows u64"));

  // Self-conjugate fermions and a refused spin-2 helicity.
  const auto single = [&](std::uint8_t orientation, std::uint8_t kind, std::int32_t helicity) {
    // An entry may embed fewer components than its wave has: the vector accepted below has 4, and
    // this embeds component 0 alone. The evaluator is built outside outcome_of(), so building one
    // with a refused orientation or helicity has to succeed and the failure has to come from
    // evaluate().
    const ColdBoundUnionSourceEvaluator one(20, 2, 1, {{0, 0, helicity, 1, orientation, kind, 0, 0, 0, 1}},
                                            {{Cx(1, 0), 0}});
    ExecutorArena copy = initial;
    return test::outcome_of(
        [&] { one.evaluate(copy.workspace(), copy.momentum_view(), copy.parameters(), 2); });
  };
  EXPECT_EQ(single(2, 1, 1),
            failure(ErrorKind::Integrity, "cold-bound recurrence union source: Weyl source has self-conjugate orientation"));
  EXPECT_EQ(single(2, 2, 1),
            failure(ErrorKind::Integrity, "cold-bound recurrence union source: Dirac source has self-conjugate orientation"));
  // A helicity the spin-2 kernel refuses is an Evaluation failure, whereas an orientation that
  // does not suit the kind is an Integrity failure.
  EXPECT_EQ(single(0, 4, 1), failure(ErrorKind::Evaluation, "cold-bound recurrence spin-2 source evaluation failed"));
  // Orientation 2 is refused for the two spinor kinds but not for a vector.
  EXPECT_EQ(single(2, 3, 1), ok());

  // Bound indices are checked once, when the evaluator is built.
  EXPECT_EQ(test::outcome_of([] { ColdBoundUnionSourceEvaluator(4, 2, 1, {{0, 0, 1, 0, 0, 3, 1, 0, 0, 4}}, {{}, {}, {}, {}}); }),
            failure(ErrorKind::Internal, "cold-bound union source entry: internal invariant violated"));
}

}  // namespace
}  // namespace trindle
