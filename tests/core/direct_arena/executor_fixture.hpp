// A Direct-Arena tile for executor tests: current, amplitude, momentum, parameter and factor
// planes in plain vectors, filled with seeded random values, with the views the executors take and
// the textbook formulas the tests compare them with (std::complex arithmetic, explicit metric).
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/abi.hpp"

namespace trindle::test {

using Cx = std::complex<double>;
using CxVec = std::array<Cx, 4>;
using RealVec = std::array<double, 4>;

inline constexpr double kMetric[4] = {1.0, -1.0, -1.0, -1.0};

// The executor views in C, for the native executor libraries the tests compile.
inline constexpr std::string_view kDirectArenaCViews = R"(
#include <stdint.h>

typedef struct {
  double* current_re; double* current_im; uint64_t current_len;
  double* amplitude_re; double* amplitude_im; uint64_t amplitude_len;
  uint32_t pitch;
} workspace_t;
typedef struct {
  const double* momenta; uint64_t scalar_count; uint32_t planes; uint16_t lorentz; uint32_t pitch;
} momenta_t;
typedef struct { const double* re; const double* im; uint32_t count; } split_t;
)";

// a.b = a0 b0 - a1 b1 - a2 b2 - a3 b3, without conjugation.
template <typename A, typename B>
Cx minkowski(const A& a, const B& b) {
  Cx sum = 0;
  for (int mu = 0; mu < 4; ++mu) sum += kMetric[mu] * Cx(a[mu]) * Cx(b[mu]);
  return sum;
}

// Seeded uniform values in [-1, 1).
class ArenaRandom {
 public:
  explicit ArenaRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  double next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state_ >> 11) * 0x1.0p-52 - 1.0;
  }

 private:
  std::uint64_t state_;
};

struct ExecutorArena {
  std::uint32_t pitch;
  std::uint32_t components;
  std::uint32_t amplitudes;
  std::uint32_t momentum_planes;
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta;
  std::vector<double> parameter_re, parameter_im, factor_re, factor_im;

  ExecutorArena(std::uint32_t pitch_value, std::uint32_t component_count, std::uint32_t amplitude_count,
                std::uint32_t planes, std::uint32_t parameters = 2, std::uint32_t factors = 8)
      : pitch(pitch_value),
        components(component_count),
        amplitudes(amplitude_count),
        momentum_planes(planes),
        current_re(std::size_t{component_count} * pitch_value),
        current_im(current_re.size()),
        amplitude_re(std::size_t{amplitude_count} * pitch_value),
        amplitude_im(amplitude_re.size()),
        momenta(std::size_t{planes} * 4 * pitch_value),
        parameter_re(parameters),
        parameter_im(parameters),
        factor_re(factors),
        factor_im(factors) {}

  // Every plane from `seed`.
  void randomize(std::uint64_t seed) {
    ArenaRandom random(seed);
    for (auto* plane : {&current_re, &current_im, &amplitude_re, &amplitude_im, &momenta, &parameter_re,
                        &parameter_im, &factor_re, &factor_im}) {
      for (double& x : *plane) x = random.next();
    }
  }

  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(),
            amplitude_im.data(), amplitude_re.size(), pitch};
  }
  DirectMomentumView momentum_view() { return {momenta.data(), momenta.size(), momentum_planes, 4, pitch}; }
  DirectSplitPlanes parameters() {
    return {parameter_re.data(), parameter_im.data(), static_cast<std::uint32_t>(parameter_re.size())};
  }
  DirectSplitPlanes factors() {
    return {factor_re.data(), factor_im.data(), static_cast<std::uint32_t>(factor_re.size())};
  }

  Cx current(std::uint64_t component, std::uint64_t point) const {
    return {current_re[component * pitch + point], current_im[component * pitch + point]};
  }
  void set_current(std::uint64_t component, std::uint64_t point, Cx value) {
    current_re[component * pitch + point] = value.real();
    current_im[component * pitch + point] = value.imag();
  }
  Cx amplitude(std::uint64_t destination, std::uint64_t point) const {
    return {amplitude_re[destination * pitch + point], amplitude_im[destination * pitch + point]};
  }
  Cx factor(std::uint32_t index) const { return {factor_re[index], factor_im[index]}; }
  void set_factor(std::uint32_t index, Cx value) {
    factor_re[index] = value.real();
    factor_im[index] = value.imag();
  }
  // The n components from `base` at a point.
  template <std::size_t N>
  std::array<Cx, N> object(std::uint64_t base, std::uint64_t point) const {
    std::array<Cx, N> out;
    for (std::size_t c = 0; c < N; ++c) out[c] = current(base + c, point);
    return out;
  }
  RealVec momentum(std::uint64_t plane, std::uint64_t point) const {
    RealVec k;
    for (int mu = 0; mu < 4; ++mu) k[mu] = momenta[(4 * plane + mu) * pitch + point];
    return k;
  }
  void set_momentum(std::uint64_t plane, std::uint64_t point, const RealVec& k) {
    for (int mu = 0; mu < 4; ++mu) momenta[(4 * plane + mu) * pitch + point] = k[mu];
  }
  // The point alone on the packed layout (pitch 1), with the same parameters and factors.
  ExecutorArena point_alone(std::uint32_t point) const {
    ExecutorArena alone(1, components, amplitudes, momentum_planes);
    for (std::uint32_t c = 0; c < components; ++c) alone.set_current(c, 0, current(c, point));
    for (std::uint32_t d = 0; d < amplitudes; ++d) {
      alone.amplitude_re[d] = amplitude_re[d * pitch + point];
      alone.amplitude_im[d] = amplitude_im[d * pitch + point];
    }
    for (std::uint32_t m = 0; m < momentum_planes; ++m) alone.set_momentum(m, 0, momentum(m, point));
    alone.parameter_re = parameter_re, alone.parameter_im = parameter_im;
    alone.factor_re = factor_re, alone.factor_im = factor_im;
    return alone;
  }
};

// |actual - expected| within `relative` of max(1, |expected|).
inline ::testing::AssertionResult near_complex(Cx actual, Cx expected, double relative = 1e-12) {
  const double scale = std::max(1.0, std::abs(expected));
  if (std::abs(actual - expected) <= relative * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual (" << actual.real() << ", " << actual.imag() << ") expected ("
                                       << expected.real() << ", " << expected.imag() << ")";
}

// ---------------------------------------------------------------------------------------------
// Textbook values.

// 2[(e1.k2) e2 - (e2.k1) e1] + (k1 - k2)(e1.e2).
inline CxVec textbook_three_vector(const CxVec& e1, const CxVec& e2, const RealVec& k1, const RealVec& k2) {
  CxVec j;
  const Cx e1k2 = minkowski(e1, k2), e2k1 = minkowski(e2, k1), e1e2 = minkowski(e1, e2);
  for (int mu = 0; mu < 4; ++mu) j[mu] = 2.0 * (e1k2 * e2[mu] - e2k1 * e1[mu]) + (k1[mu] - k2[mu]) * e1e2;
  return j;
}

// W(X, Y) in the order (01), (02), (03), (12), (13), (23).
inline std::array<Cx, 6> textbook_wedge(const CxVec& x, const CxVec& y) {
  static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  std::array<Cx, 6> w;
  for (int c = 0; c < 6; ++c) w[c] = x[kPairs[c][0]] * y[kPairs[c][1]] - x[kPairs[c][1]] * y[kPairs[c][0]];
  return w;
}

// C(W(X, Y), V) = (V.X) Y - (V.Y) X.
inline CxVec textbook_wedge_contraction(const CxVec& x, const CxVec& y, const CxVec& v) {
  CxVec j;
  const Cx vx = minkowski(v, x), vy = minkowski(v, y);
  for (int mu = 0; mu < 4; ++mu) j[mu] = vx * y[mu] - vy * x[mu];
  return j;
}

// i (V0 1 -+ V.sigma)^T psi: sign -1 for Weyl a, +1 for Weyl b.
inline std::array<Cx, 2> textbook_weyl(const CxVec& v, const std::array<Cx, 2>& psi, double sign) {
  const Cx i(0, 1);
  // V.sigma = [[V3, V1 - i V2], [V1 + i V2, -V3]].
  const Cx s[2][2] = {{v[3], v[1] - i * v[2]}, {v[1] + i * v[2], -v[3]}};
  std::array<Cx, 2> chi;
  for (int a = 0; a < 2; ++a) {
    Cx sum = 0;
    for (int b = 0; b < 2; ++b) sum += ((a == b ? v[0] : Cx(0)) + sign * s[b][a]) * psi[b];
    chi[a] = i * sum;
  }
  return chi;
}

}  // namespace trindle::test
