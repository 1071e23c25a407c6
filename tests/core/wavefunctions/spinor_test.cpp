#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "wavefunctions/external_wavefunctions.hpp"
#include "wavefunctions/textbook.hpp"

namespace trindle {
namespace {

using namespace test;

constexpr double kSpinorTol = 1e-12;

Spinor2 massless_particle(const Vec4& k, int h, int chi) {
  Spinor2 out;
  massless_particle_spinor(k, h, chi, out);
  return out;
}
Spinor2 massless_antiparticle(const Vec4& k, int h, int chi) {
  Spinor2 out;
  massless_antiparticle_spinor(k, h, chi, out);
  return out;
}
CVec4 particle(const Vec4& k, int h, double m) {
  CVec4 out;
  massive_particle_spinor(k, h, m, out);
  return out;
}
CVec4 antiparticle(const Vec4& k, int h, double m) {
  CVec4 out;
  massive_antiparticle_spinor(k, h, m, out);
  return out;
}

// The half of a four-spinor that a chirality selects: +1 the first two components, −1 the last two.
Spinor2 half(const CVec4& psi, int chi) { return chi == 1 ? Spinor2{psi[0], psi[1]} : Spinor2{psi[2], psi[3]}; }

// Row ψ̄ times M, or M times column ψ.
CVec4 row_times(const CVec4& row, const Matrix4& m) {
  CVec4 out{};
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) out[j] += row[i] * m[i][j];
  }
  return out;
}
CVec4 times_column(const Matrix4& m, const CVec4& col) {
  CVec4 out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[i] += m[i][j] * col[j];
  }
  return out;
}
Matrix4 slash_plus(const Vec4& k, double m) {
  Matrix4 s = slash(k);
  for (int j = 0; j < 4; ++j) s[j][j] += m;
  return s;
}
const CVec4 kZero4{};

// Σ_j row_j·col_j, without conjugation.
C row_dot(const CVec4& row, const CVec4& col) {
  C sum{};
  for (int j = 0; j < 4; ++j) sum += row[j] * col[j];
  return sum;
}

const std::vector<Vec4> kMasslessFermionMomenta = {
    on_shell(0.0, 0.3, -1.2, 0.7), on_shell(0.0, -2.5, 0.4, -1.1), {1.0, 0.0, 0.0, 1.0},
    {3.0, 0.0, 0.0, -3.0},         {2.0, 2.0, 0.0, 0.0},
};

constexpr double kTop = 173.0;
// Generic directions, the z axis both ways, at rest, and a fast one.
const std::vector<Vec4> kMassiveFermionMomenta = {
    on_shell(kTop, 10.0, -25.0, 40.0), on_shell(kTop, -3.0, 4.0, -60.0), on_shell(kTop, 0.0, 0.0, 30.0),
    on_shell(kTop, 0.0, 0.0, -30.0),   {kTop, 0.0, 0.0, 0.0},             on_shell(kTop, 300.0, 200.0, -900.0),
};

// The kernels give outgoing states: particle ū(k, h), antiparticle v(k, h); the crossed momentum
// −k gives v̄(k, h) and u(k, h). A massless two-component spinor is the non-zero half selected by
// its chirality: χ = h for positive energy, χ = −h for the crossed momentum.
TEST(WavefunctionMasslessSpinor, MatchesTheNonZeroHalfOfTheTextbookSpinor) {
  for (const Vec4& k : kMasslessFermionMomenta) {
    for (int h : {1, -1}) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      struct Check {
        Spinor2 actual;
        CVec4 textbook;
        int chi;
        const char* name;
      };
      const Check checks[] = {
          {massless_particle(k, h, h), dirac_bar(dirac_u(k, h)), h, "u-bar"},
          {massless_antiparticle(k, h, h), dirac_v(k, h), h, "v"},
          {massless_particle(negated(k), h, -h), dirac_bar(dirac_v(k, h)), -h, "v-bar"},
          {massless_antiparticle(negated(k), h, -h), dirac_u(k, h), -h, "u"},
      };
      for (const Check& c : checks) {
        const double scale = std::sqrt(2.0 * k[0]);
        expect_close(c.actual, half(c.textbook, c.chi), kSpinorTol * scale, what + " " + c.name);
        expect_close(half(c.textbook, -c.chi), Spinor2{}, kSpinorTol * scale, what + " " + c.name + " other half");
      }
    }
  }
}

TEST(WavefunctionMasslessSpinor, MismatchedHelicityAndChiralityGiveZero) {
  const Vec4 k = kMasslessFermionMomenta[0];
  for (const Vec4& p : {k, negated(k)}) {
    const int matching = p[0] > 0 ? 1 : -1;  // χ = matching·h gives the non-zero spinor
    for (int h : {1, -1}) {
      for (int chi : {1, -1}) {
        if (chi == matching * h) continue;
        const std::string what = describe(p) + " h=" + std::to_string(h) + " chi=" + std::to_string(chi);
        expect_bits(massless_particle(p, h, chi), Spinor2{}, what + " particle");
        expect_bits(massless_antiparticle(p, h, chi), Spinor2{}, what + " antiparticle");
      }
    }
  }
}

TEST(WavefunctionMasslessSpinor, WorkedExamplesAreExact) {
  // Along −z the root term is 0 and c = √(E + E)·(−h).
  expect_close(massless_particle({1, 0, 0, -1}, 1, 1), Spinor2{C(0), C(-std::sqrt(2.0))}, 0.0, "particle -z");
  expect_close(massless_antiparticle({2, 0, 0, -2}, -1, -1), Spinor2{C(0), C(2.0)}, 0.0, "antiparticle -z");
  // The fixed operation order at a generic momentum.
  const Vec4 k = {7.25, 1.5, -3.0, 0.25};
  const double root = std::sqrt(k[0] + k[3]);
  expect_bits(massless_particle(k, 1, 1), Spinor2{C(root), C((k[1] * 1.0) / root, (-k[2]) / root)}, "particle");
  expect_bits(massless_antiparticle(k, 1, 1), Spinor2{C((k[1] * -1.0) / -root, k[2] / -root), C(-root)},
              "antiparticle");
}

TEST(WavefunctionMassiveSpinor, MatchesTextbookSpinorsAndTheDiracEquation) {
  for (const Vec4& k : kMassiveFermionMomenta) {
    const Matrix4 minus_m = slash_plus(k, -kTop), plus_m = slash_plus(k, kTop);
    const double tol = kSpinorTol * std::sqrt(2.0 * k[0]);
    const double dirac_tol = tol * 2.0 * k[0];
    for (int h : {1, -1}) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      const CVec4 u_bar = particle(k, h, kTop), v = antiparticle(k, h, kTop);
      const CVec4 v_bar = particle(negated(k), h, kTop), u = antiparticle(negated(k), h, kTop);
      expect_close(u_bar, dirac_bar(dirac_u(k, h)), tol, what + " u-bar");
      expect_close(v, dirac_v(k, h), tol, what + " v");
      expect_close(v_bar, dirac_bar(dirac_v(k, h)), tol, what + " v-bar");
      expect_close(u, dirac_u(k, h), tol, what + " u");
      expect_close(row_times(u_bar, minus_m), kZero4, dirac_tol, what + " u-bar (k/ - m)");
      expect_close(times_column(plus_m, v), kZero4, dirac_tol, what + " (k/ + m) v");
      expect_close(row_times(v_bar, plus_m), kZero4, dirac_tol, what + " v-bar (k/ + m)");
      expect_close(times_column(minus_m, u), kZero4, dirac_tol, what + " (k/ - m) u");
    }
  }
}

// Σ_h u ū = k̸ + m and Σ_h v v̄ = k̸ − m, pairing the two kernels at k and −k. At rest this needs
// the two-spinors of the two helicities to be orthonormal.
TEST(WavefunctionMassiveSpinor, SpinSumsAreSlashPlusAndMinusMass) {
  for (const Vec4& k : kMassiveFermionMomenta) {
    const Matrix4 expected_u = slash_plus(k, kTop), expected_v = slash_plus(k, -kTop);
    Matrix4 sum_u{}, sum_v{};
    for (int h : {1, -1}) {
      const CVec4 u = antiparticle(negated(k), h, kTop), u_bar = particle(k, h, kTop);
      const CVec4 v = antiparticle(k, h, kTop), v_bar = particle(negated(k), h, kTop);
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          sum_u[a][b] += u[a] * u_bar[b];
          sum_v[a][b] += v[a] * v_bar[b];
        }
      }
    }
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        EXPECT_LE(std::abs(sum_u[a][b] - expected_u[a][b]), kSpinorTol * 2.0 * k[0]) << describe(k) << " u (" << a << b << ")";
        EXPECT_LE(std::abs(sum_v[a][b] - expected_v[a][b]), kSpinorTol * 2.0 * k[0]) << describe(k) << " v (" << a << b << ")";
      }
    }
  }
}

// Masses below 1e-8 in magnitude take the massless form: the suppressed half is exactly zero and
// the other half is the massless spinor. From 1e-8 on (and for NaN) the massive form is used.
TEST(WavefunctionMassiveSpinor, MassThresholdSelectsTheForm) {
  const Vec4 k = kMasslessFermionMomenta[0];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double m;
    bool massless_form;
  };
  const Case cases[] = {{5e-9, true}, {-5e-9, true}, {std::nextafter(1e-8, 0.0), true}, {1e-8, false},
                        {-1e-8, false}, {nan, false}};
  for (const Case& c : cases) {
    const std::string what = fmt::format("m={}", c.m);
    const CVec4 u_bar = particle(k, 1, c.m), v = antiparticle(k, 1, c.m);
    const double tol = kSpinorTol * std::sqrt(2.0 * k[0]);
    expect_close(half(u_bar, 1), half(dirac_bar(dirac_u(k, 1)), 1), tol, what + " u-bar");
    expect_close(half(v, 1), half(dirac_v(k, 1), 1), tol, what + " v");
    if (c.massless_form) {
      expect_bits(half(u_bar, -1), Spinor2{}, what + " u-bar suppressed half");
      expect_bits(half(v, -1), Spinor2{}, what + " v suppressed half");
    } else {
      // m/√(E + |p|) times the two-spinor: not zero (NaN for a NaN mass).
      EXPECT_FALSE(std::abs(u_bar[2]) == 0.0) << what;
      EXPECT_FALSE(std::abs(v[3]) == 0.0) << what;
    }
  }
}

// The fixed operation order at generic momenta, for a particle of positive energy and a crossed
// antiparticle, on both sides of qz = 0 (the second momentum points to −z). The last momentum has
// components whose squares do not sum exactly.
TEST(WavefunctionMassiveSpinor, FollowsTheFixedOperationOrder) {
  const double m = kTop;
  for (const Vec4& k : {kMassiveFermionMomenta[0], kMassiveFermionMomenta[1], Vec4{250.5, 21.1, 8.9, 112.7}}) {
    {
      const double e = k[0], px = k[1], py = k[2], pz = k[3];
      const double p = std::sqrt((px * px + py * py) + pz * pz);
      const double w0 = std::sqrt(std::abs(e) + p), w1 = m / w0;
      const double g = pz < 0.0 ? (px * px + py * py) / (p - pz) : std::max(pz + p, 0.0);
      const double chi0 = std::sqrt((0.5 * g) / p), root = std::sqrt((p + p) * g);
      const C chi1((1.0 * px) / root, (-py) / root);
      const CVec4 expected = {C(w0 * chi0, w0 * 0.0), C(w0 * chi1.real(), w0 * chi1.imag()), C(w1 * chi0, w1 * 0.0),
                              C(w1 * chi1.real(), w1 * chi1.imag())};
      expect_bits(particle(k, 1, m), expected, describe(k) + " particle h=1");
    }
    {
      // −k with h = −1: σ = −1, h′ = −1, q = k; (u_L, u_R) = (ω0, ω1) times (χ1, χ0).
      const Vec4 crossed = negated(k);
      const double e = crossed[0], qx = -crossed[1], qy = -crossed[2], qz = -crossed[3];
      const double p = std::sqrt((qx * qx + qy * qy) + qz * qz);
      const double w0 = std::sqrt(std::abs(e) + p), w1 = m / w0;
      const double g = qz < 0.0 ? (qx * qx + qy * qy) / (p - qz) : std::max(qz + p, 0.0);
      const double chi0 = std::sqrt((0.5 * g) / p), root = std::sqrt((p + p) * g);
      const C chi1((-1.0 * qx) / root, qy / root);
      const CVec4 expected = {C(w0 * chi1.real(), w0 * chi1.imag()), C(w0 * chi0, w0 * 0.0),
                              C(w1 * chi1.real(), w1 * chi1.imag()), C(w1 * chi0, w1 * 0.0)};
      expect_bits(antiparticle(crossed, -1, m), expected, describe(crossed) + " antiparticle h=-1");
    }
  }
}

// Near the z axis the two-spinor's upper component is small, from qz + |p| when the (sign-adjusted)
// momentum points to −z: a momentum near −z, or a crossed momentum near +z. Each case pairs the
// kernels at k and −k, so every momentum checks both directions; a fast light fermion makes the
// cancellation strong.
TEST(WavefunctionMassiveSpinor, StaysAccurateCloseToTheZAxis) {
  constexpr double m = 1.0, p = 100.0, phi = 0.7;
  constexpr double kRel = 1e-13;
  for (double angle : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9}) {
    for (double axis : {1.0, -1.0}) {
      const double pt = p * std::sin(angle);
      const Vec4 k = on_shell(m, pt * std::cos(phi), pt * std::sin(phi), axis * p * std::cos(angle));
      const Matrix4 minus_m = slash_plus(k, -m), plus_m = slash_plus(k, m);
      // |k̸ ± m| ~ 2E times a spinor of size √(2E).
      const double dirac_tol = kRel * 2.0 * k[0] * std::sqrt(2.0 * k[0]);
      for (int h : {1, -1}) {
        const std::string what = fmt::format("angle={} axis={} h={}", angle, axis, h);
        const CVec4 u_bar = particle(k, h, m), v = antiparticle(k, h, m);
        const CVec4 v_bar = particle(negated(k), h, m), u = antiparticle(negated(k), h, m);
        EXPECT_LE(std::abs(row_dot(u_bar, u) - 2.0 * m), kRel * 2.0 * m) << what << " u-bar u = " << row_dot(u_bar, u);
        EXPECT_LE(std::abs(row_dot(v_bar, v) + 2.0 * m), kRel * 2.0 * m) << what << " v-bar v = " << row_dot(v_bar, v);
        expect_close(row_times(u_bar, minus_m), kZero4, dirac_tol, what + " u-bar (k/ - m)");
        expect_close(times_column(plus_m, v), kZero4, dirac_tol, what + " (k/ + m) v");
        expect_close(row_times(v_bar, plus_m), kZero4, dirac_tol, what + " v-bar (k/ + m)");
        expect_close(times_column(minus_m, u), kZero4, dirac_tol, what + " (k/ - m) u");
      }
    }
  }
}

// At rest the two-spinors are the spin states along +z, (1, 0) and (0, 1).
TEST(WavefunctionMassiveSpinor, AtRestUsesTheSpinStatesAlongZ) {
  // √m, and m/√m for the other chirality.
  const double w0 = std::sqrt(kTop), w1 = kTop / w0;
  const Vec4 rest = {kTop, 0, 0, 0};
  expect_close(particle(rest, 1, kTop), CVec4{C(w0), C(0), C(w1), C(0)}, 0.0, "u-bar +");
  expect_close(particle(rest, -1, kTop), CVec4{C(0), C(w1), C(0), C(w0)}, 0.0, "u-bar -");
  expect_close(antiparticle(rest, 1, kTop), CVec4{C(0), C(-w0), C(0), C(w1)}, 0.0, "v +");
  expect_close(antiparticle(negated(rest), 1, kTop), CVec4{C(w1), C(0), C(w0), C(0)}, 0.0, "u +");
}

}  // namespace
}  // namespace trindle
