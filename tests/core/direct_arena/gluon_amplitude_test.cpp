// The colour-ordered four-gluon amplitude A(1, 2, 3, 4), wired by hand through the in-process
// executors as a Berends-Giele recursion: sources, three-vertex contributions, the four-vertex as
// wedge currents contracted with a vector (V4 = C(W(J1, J2), J3) - C(W(J2, J3), J1)), Feynman
// propagators and a closure with the last leg. Momenta and helicities are all outgoing.
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/source_executors.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::ExecutorArena;
using test::RealVec;

constexpr std::uint32_t kGluonPoints = 3;

// Momentum planes: the four legs, then p1 + p2, p2 + p3, p1 + p2 + p3.
enum : std::uint32_t { kP1, kP2, kP3, kP4, kP12, kP23, kP123 };
// Current components.
enum : std::uint32_t { kJ1 = 0, kJ2 = 4, kJ3 = 8, kJ4 = 12, kJ12 = 16, kJ23 = 20, kB12 = 24, kB23 = 30, kJ123 = 36 };
constexpr std::uint32_t kGluonComponents = 40;
// Factors: 1, -1, then the metric (1, -1, -1, -1) as the closure's component factors.
constexpr std::uint32_t kUnit = 0, kMinusOne = 1, kMetricFactors = 2;

// 2 -> 2 at energy E per beam, scattered by (theta, phi), written all outgoing.
std::array<RealVec, 4> gluon_momenta(double energy, double theta, double phi) {
  const double s = std::sin(theta), c = std::cos(theta);
  const RealVec out = {energy, energy * s * std::cos(phi), energy * s * std::sin(phi), energy * c};
  return {RealVec{-energy, 0.0, 0.0, -energy}, RealVec{-energy, 0.0, 0.0, energy}, out,
          RealVec{energy, -out[1], -out[2], -out[3]}};
}

const std::array<RealVec, 4> kKinematics[kGluonPoints] = {gluon_momenta(1.0, 0.7, 0.3), gluon_momenta(3.5, 2.1, -1.2),
                                                          gluon_momenta(0.25, 1.3, 2.9)};

// One amplitude per point. With `gauge_leg_one`, leg 1's polarization is replaced by its momentum.
std::array<Cx, kGluonPoints> gluon_amplitude(const std::array<std::int32_t, 4>& helicities,
                                             bool gauge_leg_one = false) {
  ExecutorArena arena(8, kGluonComponents, 1, 7, 0, 6);
  for (std::uint32_t j = 0; j < kGluonPoints; ++j) {
    const auto& p = kKinematics[j];
    RealVec sums[3];
    for (int mu = 0; mu < 4; ++mu) {
      sums[0][mu] = p[0][mu] + p[1][mu];
      sums[1][mu] = p[1][mu] + p[2][mu];
      sums[2][mu] = sums[0][mu] + p[2][mu];
    }
    for (std::uint32_t leg = 0; leg < 4; ++leg) arena.set_momentum(leg, j, p[leg]);
    arena.set_momentum(kP12, j, sums[0]);
    arena.set_momentum(kP23, j, sums[1]);
    arena.set_momentum(kP123, j, sums[2]);
  }
  arena.set_factor(kUnit, 1.0);
  arena.set_factor(kMinusOne, -1.0);
  for (int mu = 0; mu < 4; ++mu) arena.set_factor(kMetricFactors + mu, test::kMetric[mu]);
  const auto call = [&](DirectExecutorFn executor, const void* context, const auto& rows) {
    ASSERT_EQ(executor(const_cast<void*>(context), rows.data(), rows.size(), kGluonPoints, arena.workspace(),
                       arena.momentum_view(), arena.parameters(), arena.factors()),
              0);
  };

  // Massless vector sources keyed by their helicity.
  const OnTheFlySourceDomainBinding binding({{
      {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
      {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
  }});
  // The wavefunctions take an incoming leg's physical helicity with its crossed momentum: the
  // all-outgoing label of legs 1 and 2 (negative energy) is its negation.
  const std::vector<DirectSourceRow> sources = {{0, kJ1, kP1, 0, -helicities[0], kUnit, 0},
                                                {1, kJ2, kP2, 0, -helicities[1], kUnit, 0},
                                                {2, kJ3, kP3, 0, helicities[2], kUnit, 0},
                                                {3, kJ4, kP4, 0, helicities[3], kUnit, 0}};
  call(execute_source_rows, &binding, sources);
  if (gauge_leg_one) {
    for (std::uint32_t j = 0; j < kGluonPoints; ++j) {
      for (int mu = 0; mu < 4; ++mu) arena.set_current(kJ1 + mu, j, kKinematics[j][0][mu]);
    }
  }

  // The colour-ordered vertices: V3 = (i / sqrt 2) V, V4 = (i / 2) [C(W12, J3) - C(W23, J1)].
  const DirectIntrinsicScale three_vertex{0, 0, 0.0, 1.0 / std::sqrt(2.0)};
  const DirectIntrinsicScale unit{0, 0, 1.0, 0.0};
  const DirectIntrinsicScale contact{0, 0, 0.0, 0.5};
  constexpr std::uint32_t kWrite = kDirectContributionOverwrite;

  call(execute_color_ordered_three_vector_rows, &three_vertex,
       std::vector<DirectContributionRow>{{kJ1, kJ2, kP1, kP2, kJ12, kUnit, 0, kWrite},
                                          {kJ2, kJ3, kP2, kP3, kJ23, kUnit, 0, kWrite}});
  call(execute_vector_wedge_vector_rows, &unit,
       std::vector<DirectContributionRow>{{kJ1, kJ2, 0, 0, kB12, kUnit, 0, kWrite},
                                          {kJ2, kJ3, 0, 0, kB23, kUnit, 0, kWrite}});
  call(execute_vector_propagator_feynman_rows, nullptr,
       std::vector<DirectFinalizationRow>{{kJ12, 4, 0, kP12, kUnit, 0, 0}, {kJ23, 4, 0, kP23, kUnit, 0, 0}});
  call(execute_color_ordered_three_vector_rows, &three_vertex,
       std::vector<DirectContributionRow>{{kJ12, kJ3, kP12, kP3, kJ123, kUnit, 0, kWrite},
                                          {kJ1, kJ23, kP1, kP23, kJ123, kUnit, 0, 0}});
  call(execute_antisymmetric_tensor_vector_rows, &contact,
       std::vector<DirectContributionRow>{{kB12, kJ3, 0, 0, kJ123, kUnit, 0, 0},
                                          {kB23, kJ1, 0, 0, kJ123, kMinusOne, 0, 0}});
  // The amputated J123 closed with leg 4.
  std::fill(arena.amplitude_re.begin(), arena.amplitude_re.end(), 0.0);
  std::fill(arena.amplitude_im.begin(), arena.amplitude_im.end(), 0.0);
  call(execute_closure_reduce_rows, nullptr,
       std::vector<DirectClosureRow>{{kJ123, kJ4, 0, 0, 0, kUnit, kMetricFactors, 4, 0, 0, 0}});

  std::array<Cx, kGluonPoints> amplitudes;
  for (std::uint32_t j = 0; j < kGluonPoints; ++j) amplitudes[j] = arena.amplitude(0, j);
  return amplitudes;
}

double invariant(const RealVec& a, const RealVec& b) {
  const RealVec sum = {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
  return test::minkowski(sum, sum).real();
}

TEST(GluonAmplitude, MaximallyHelicityViolatingRatiosAndVanishingAmplitudes) {
  const auto mhv_adjacent = gluon_amplitude({-1, -1, 1, 1});
  const auto mhv_split = gluon_amplitude({-1, 1, -1, 1});
  for (std::uint32_t j = 0; j < kGluonPoints; ++j) {
    SCOPED_TRACE(j);
    const auto& p = kKinematics[j];
    const double s = invariant(p[0], p[1]), u = invariant(p[0], p[2]);
    const double size = std::abs(mhv_adjacent[j]);
    ASSERT_GT(size, 0.0);
    // |A(1-2-3+4+)|^2 / |A(1-2+3-4+)|^2 = s^4 / u^4.
    EXPECT_NEAR(std::norm(mhv_adjacent[j]) / std::norm(mhv_split[j]), std::pow(s / u, 4), 1e-10 * std::pow(s / u, 4));
    const std::array<std::int32_t, 4> vanishing[] = {{1, 1, 1, 1},  {-1, 1, 1, 1}, {1, -1, 1, 1},
                                                      {1, 1, -1, 1}, {1, 1, 1, -1}, {-1, -1, -1, -1}};
    for (const auto& helicities : vanishing) {
      EXPECT_LT(std::abs(gluon_amplitude(helicities)[j]), 1e-12 * size)
          << helicities[0] << helicities[1] << helicities[2] << helicities[3];
    }
    // The Ward identity: leg 1's polarization replaced by its momentum.
    EXPECT_LT(std::abs(gluon_amplitude({-1, -1, 1, 1}, true)[j]), 1e-12 * size);
    EXPECT_LT(std::abs(gluon_amplitude({-1, 1, -1, 1}, true)[j]), 1e-12 * size);
  }
}

}  // namespace
}  // namespace trindle
