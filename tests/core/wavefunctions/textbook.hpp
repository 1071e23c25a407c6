// Textbook wavefunctions built from angle definitions, for checking the kernels against values
// computed another way: helicity two-spinors, Dirac spinors in the chiral basis (ψ_L, ψ_R) with
// γ^μ = [[0, σ^μ], [σ̄^μ, 0]], and helicity polarization vectors.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace trindle::test {

using C = std::complex<double>;
using Vec4 = std::array<double, 4>;
using CVec4 = std::array<C, 4>;
using Spinor2 = std::array<C, 2>;
using Matrix4 = std::array<std::array<C, 4>, 4>;

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kInvSqrt2 = 0.7071067811865476;

inline Vec4 negated(const Vec4& k) { return {-k[0], -k[1], -k[2], -k[3]}; }
inline double abs3(const Vec4& k) { return std::sqrt(k[1] * k[1] + k[2] * k[2] + k[3] * k[3]); }

// An on-shell momentum of mass m and three-momentum (x, y, z).
inline Vec4 on_shell(double m, double x, double y, double z) {
  return {std::sqrt(m * m + x * x + y * y + z * z), x, y, z};
}

// Polar angle θ and azimuth φ of k. On the z axis φ is 0 (+z and at rest) or π (−z).
struct Direction {
  double theta;
  double phi;
};
inline Direction direction_of(const Vec4& k) {
  const double pt = std::hypot(k[1], k[2]);
  if (pt == 0.0) return k[3] < 0.0 ? Direction{kPi, kPi} : Direction{0.0, 0.0};
  return {std::atan2(pt, k[3]), std::atan2(k[2], k[1])};
}

// Eigenstates of σ·k̂ with eigenvalue h: ξ+ = (cos θ/2, e^{iφ} sin θ/2), ξ− = (−e^{−iφ} sin θ/2, cos θ/2).
inline Spinor2 xi(int h, const Direction& d) {
  const double c = std::cos(d.theta / 2), s = std::sin(d.theta / 2);
  if (h > 0) return {C(c, 0.0), std::polar(s, d.phi)};
  return {-std::polar(s, -d.phi), C(c, 0.0)};
}
// The antiparticle two-spinor η_h = iσ² ξ_h*.
inline Spinor2 eta(int h, const Direction& d) {
  const Spinor2 x = xi(h, d);
  return {std::conj(x[1]), -std::conj(x[0])};
}

inline double root_or_zero(double x) { return std::sqrt(std::max(x, 0.0)); }

// u(k, h) = (√(E − h|k|) ξ_h, √(E + h|k|) ξ_h).
inline CVec4 dirac_u(const Vec4& k, int h) {
  const Spinor2 x = xi(h, direction_of(k));
  const double p = abs3(k), left = root_or_zero(k[0] - h * p), right = root_or_zero(k[0] + h * p);
  return {left * x[0], left * x[1], right * x[0], right * x[1]};
}
// v(k, h) = (√(E + h|k|) η_h, −√(E − h|k|) η_h).
inline CVec4 dirac_v(const Vec4& k, int h) {
  const Spinor2 y = eta(h, direction_of(k));
  const double p = abs3(k), left = root_or_zero(k[0] + h * p), right = -root_or_zero(k[0] - h * p);
  return {left * y[0], left * y[1], right * y[0], right * y[1]};
}
// ψ̄ = ψ†γ⁰ = (ψ_R*, ψ_L*), a row.
inline CVec4 dirac_bar(const CVec4& psi) {
  return {std::conj(psi[2]), std::conj(psi[3]), std::conj(psi[0]), std::conj(psi[1])};
}

// k̸ = [[0, k·σ], [k·σ̄, 0]] with k·σ = E − σ⃗·k⃗ and k·σ̄ = E + σ⃗·k⃗.
inline Matrix4 slash(const Vec4& k) {
  const C e = k[0], x = k[1], y = k[2], z = k[3], i(0.0, 1.0);
  Matrix4 m{};
  m[0][2] = e - z, m[0][3] = -(x - i * y), m[1][2] = -(x + i * y), m[1][3] = e + z;
  m[2][0] = e + z, m[2][1] = x - i * y, m[3][0] = x + i * y, m[3][1] = e - z;
  return m;
}

// Helicity vectors ε(±1) = ∓(ê_θ ± i ê_φ)/√2 and ε(0) = (|k|, E k̂)/m.
inline CVec4 helicity_vector(const Vec4& k, int h, double m) {
  const Direction d = direction_of(k);
  const double ct = std::cos(d.theta), st = std::sin(d.theta), cp = std::cos(d.phi), sp = std::sin(d.phi);
  if (h == 0) {
    const double p = abs3(k);
    return {C(p / m), C(k[0] * st * cp / m), C(k[0] * st * sp / m), C(k[0] * ct / m)};
  }
  const C i(0.0, 1.0);
  const double s = h, f = -s / std::sqrt(2.0);
  return {C(0.0), f * (ct * cp - s * i * sp), f * (ct * sp + s * i * cp), f * C(-st)};
}

inline CVec4 conj(const CVec4& a) { return {std::conj(a[0]), std::conj(a[1]), std::conj(a[2]), std::conj(a[3])}; }

// a·b = a⁰b⁰ − a⃗·b⃗, without conjugation.
template <typename A, typename B>
C minkowski(const A& a, const B& b) {
  return C(a[0]) * C(b[0]) - C(a[1]) * C(b[1]) - C(a[2]) * C(b[2]) - C(a[3]) * C(b[3]);
}
inline constexpr std::array<double, 4> kMetric{1.0, -1.0, -1.0, -1.0};

// Component-wise closeness within `tol` (absolute).
inline void expect_close(std::span<const C> actual, std::span<const C> expected, double tol, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t j = 0; j < actual.size(); ++j) {
    EXPECT_LE(std::abs(actual[j] - expected[j]), tol)
        << what << " component " << j << ": got " << actual[j] << ", expected " << expected[j];
  }
}

// Bit-for-bit equality of both parts of every component.
inline void expect_bits(std::span<const C> actual, std::span<const C> expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t j = 0; j < actual.size(); ++j) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual[j].real()), std::bit_cast<std::uint64_t>(expected[j].real()))
        << what << " component " << j << " real: got " << actual[j].real() << ", expected " << expected[j].real();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(actual[j].imag()), std::bit_cast<std::uint64_t>(expected[j].imag()))
        << what << " component " << j << " imag: got " << actual[j].imag() << ", expected " << expected[j].imag();
  }
}

inline std::string describe(const Vec4& k) {
  return fmt::format("({}, {}, {}, {})", k[0], k[1], k[2], k[3]);
}

}  // namespace trindle::test
