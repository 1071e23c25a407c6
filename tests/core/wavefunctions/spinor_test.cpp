#include <algorithm>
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

// A two-spinor as the half of a four-spinor that the chirality selects, the other half zero.
CVec4 embed(const Spinor2& s, int chi) { return chi == 1 ? CVec4{s[0], s[1], C(), C()} : CVec4{C(), C(), s[0], s[1]}; }

// x0 y1 − x1 y0.
C wedge(const Spinor2& x, const Spinor2& y) { return x[0] * y[1] - x[1] * y[0]; }

// A momentum of size p at `angle` from the z axis on the side `axis` (±1), with azimuth φ.
Vec4 near_axis(double m, double p, double angle, double axis, double phi) {
  const double pt = p * std::sin(angle);
  return on_shell(m, pt * std::cos(phi), pt * std::sin(phi), axis * p * std::cos(angle));
}

// Σ_h a(h) b(h) as a matrix.
Matrix4 outer_sum(const CVec4& a_plus, const CVec4& b_plus, const CVec4& a_minus, const CVec4& b_minus) {
  Matrix4 m{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = a_plus[i] * b_plus[j] + a_minus[i] * b_minus[j];
  }
  return m;
}
void expect_matrix_close(const Matrix4& actual, const Matrix4& expected, double tol, const std::string& what) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_LE(std::abs(actual[i][j] - expected[i][j]), tol)
          << what << " (" << i << j << "): got " << actual[i][j] << ", expected " << expected[i][j];
    }
  }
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

// Close to the axis where the root term's square E + pz cancels (−z for positive energy, +z for a
// crossed momentum, so a momentum k near −z and its crossing −k both take it) the small root term and
// the large off term px/root must keep their relative accuracy. The angles run down to where px² + py²
// is subnormal (from about 1e-154 at |k| = 1) and where it vanishes (below about 1e-162); near +z nothing
// cancels. Checked per momentum, against a generic second momentum j:
//   - ⟨kj⟩[jk] = 2 k·j, with ⟨ij⟩ = a_i ∧ a_j and [ij] = b_j ∧ b_i from the χ = +1 halves a and the χ = −1
//     halves b of one kernel; the halves at −k are those at k up to a common sign, so −k gives 2 k·j too;
//   - Σ_h u ū = k̸ = Σ_h v v̄, each pairing the two kernels at k and −k;
//   - the textbook spinors, which fix the phase: it must follow the azimuth, not jump to the axis value.
TEST(WavefunctionMasslessSpinor, StaysAccurateCloseToTheZAxis) {
  constexpr double kRel = 1e-14, phi = 0.7;
  const Vec4 j = on_shell(0.0, 0.3, -1.2, 0.7);
  for (double angle :
       {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-155, 1e-160, 1e-162, 1e-170, 1e-200, 1e-300}) {
    for (double axis : {1.0, -1.0}) {
      const Vec4 k = near_axis(0.0, 1.0, angle, axis, phi);
      const std::string what = fmt::format("angle={} axis={}", angle, axis);
      const double two_kj = 2.0 * minkowski(k, j).real();
      for (bool antiparticle_kernel : {false, true}) {
        const auto kernel_half = [&](const Vec4& p, int chi) {
          const int h = p[0] > 0 ? chi : -chi;
          return antiparticle_kernel ? massless_antiparticle(p, h, chi) : massless_particle(p, h, chi);
        };
        for (const Vec4& p : {k, negated(k)}) {
          const C product =
              wedge(kernel_half(p, 1), kernel_half(j, 1)) * wedge(kernel_half(p, -1), kernel_half(j, -1));
          EXPECT_LE(std::abs(product - two_kj), kRel * std::abs(two_kj))
              << what << (antiparticle_kernel ? " antiparticle" : " particle") << " E=" << p[0]
              << ": <kj>[jk] = " << product << ", 2k.j = " << two_kj;
        }
      }
      const double tol = kRel * 2.0 * k[0];
      CVec4 u[2], u_bar[2], v[2], v_bar[2];
      for (int h : {1, -1}) {
        const int i = (1 - h) / 2;
        u_bar[i] = embed(massless_particle(k, h, h), h);
        v[i] = embed(massless_antiparticle(k, h, h), h);
        v_bar[i] = embed(massless_particle(negated(k), h, -h), -h);
        u[i] = embed(massless_antiparticle(negated(k), h, -h), -h);
        const double scale = kRel * std::sqrt(2.0 * k[0]);
        const std::string with_h = what + " h=" + std::to_string(h);
        expect_close(u_bar[i], dirac_bar(dirac_u(k, h)), scale, with_h + " u-bar");
        expect_close(v[i], dirac_v(k, h), scale, with_h + " v");
        expect_close(v_bar[i], dirac_bar(dirac_v(k, h)), scale, with_h + " v-bar");
        expect_close(u[i], dirac_u(k, h), scale, with_h + " u");
      }
      expect_matrix_close(outer_sum(u[0], u_bar[0], u[1], u_bar[1]), slash(k), tol, what + " sum u u-bar");
      expect_matrix_close(outer_sum(v[0], v_bar[0], v[1], v_bar[1]), slash(k), tol, what + " sum v v-bar");
    }
  }
}

// Where E + pz (−(E + pz) for a crossed momentum) does not cancel, the root term is the direct root of
// that sum to a unit or two in the last place, and on the z axis exactly, with the off term 0, or −h√(2|E|)
// where the root term vanishes.
TEST(WavefunctionMasslessSpinor, RootTermIsTheDirectRootAwayFromTheCancellation) {
  struct Case {
    Vec4 k;
    bool on_axis;
  };
  const Case cases[] = {{{2.0, 0.0, 0.0, 2.0}, true},          {{2.0, 0.0, 0.0, -2.0}, true},
                        {on_shell(0.0, -2.5, 0.4, -1.1), false}, {on_shell(0.0, 0.3, -1.2, -0.7), false},
                        {on_shell(0.0, 1.5, 2.0, -3.5), false},  {on_shell(0.0, 0.3, -1.2, 0.7), false}};
  for (const Case& c : cases) {
    for (const Vec4& p : {c.k, negated(c.k)}) {
      const double sign = p[0] > 0 ? 1.0 : -1.0;
      const double direct = std::sqrt(std::max(sign * (p[0] + p[3]), 0.0));
      for (bool antiparticle_kernel : {false, true}) {
        for (int chi : {1, -1}) {
          const int h = static_cast<int>(sign) * chi;
          const Spinor2 s = antiparticle_kernel ? massless_antiparticle(p, h, chi) : massless_particle(p, h, chi);
          // The particle kernel puts the root term first in its χ = +1 half, the antiparticle kernel in its
          // χ = −1 half.
          const int at = (chi == 1) != antiparticle_kernel ? 0 : 1;
          const std::string what =
              describe(p) + (antiparticle_kernel ? " antiparticle" : " particle") + " chi=" + std::to_string(chi);
          EXPECT_EQ(s[at].imag(), 0.0) << what;
          if (!c.on_axis) {
            EXPECT_LE(std::abs(std::abs(s[at].real()) - direct), 2.0 * std::numeric_limits<double>::epsilon() * direct)
                << what << ": root term " << s[at].real() << ", direct " << direct;
            continue;
          }
          EXPECT_EQ(std::abs(s[at].real()), direct) << what;
          EXPECT_EQ(s[1 - at], C(direct == 0.0 ? -h * std::sqrt(2.0 * std::abs(p[0])) : 0.0)) << what;
        }
      }
    }
  }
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

// Within about 1e-154 rad of the z axis at |p| = 1 the transverse square qx² + qy² is subnormal, below
// about 1e-162 it vanishes: the spinors must keep their normalization and the phase of the azimuth there.
TEST(WavefunctionMassiveSpinor, StaysAccurateWhereTheTransverseSquareUnderflows) {
  constexpr double m = 1.0, phi = 0.7, kRel = 1e-14;
  for (double angle : {1e-155, 1e-160, 1e-162, 1e-170, 1e-200, 1e-300}) {
    for (double axis : {1.0, -1.0}) {
      const Vec4 k = near_axis(m, 1.0, angle, axis, phi);
      const double tol = kRel * std::sqrt(2.0 * k[0]);
      for (int h : {1, -1}) {
        const std::string what = fmt::format("angle={} axis={} h={}", angle, axis, h);
        const CVec4 u_bar = particle(k, h, m), v = antiparticle(k, h, m);
        const CVec4 v_bar = particle(negated(k), h, m), u = antiparticle(negated(k), h, m);
        EXPECT_LE(std::abs(row_dot(u_bar, u) - 2.0 * m), kRel * 2.0 * m)
            << what << " u-bar u = " << row_dot(u_bar, u);
        EXPECT_LE(std::abs(row_dot(v_bar, v) + 2.0 * m), kRel * 2.0 * m)
            << what << " v-bar v = " << row_dot(v_bar, v);
        expect_close(u_bar, dirac_bar(dirac_u(k, h)), tol, what + " u-bar");
        expect_close(v, dirac_v(k, h), tol, what + " v");
        expect_close(v_bar, dirac_bar(dirac_v(k, h)), tol, what + " v-bar");
        expect_close(u, dirac_u(k, h), tol, what + " u");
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

// [ψ̄1 γ^μ χ1][ψ̄2 γ_μ χ2] in the chiral basis. With J^μ = a σ^μ b + c σ̄^μ d (a, c the halves of the row
// ψ̄, b, d the last and first half of the column χ), σ^μ_ab σ_μ,cd = σ̄^μ_ab σ̄_μ,cd = 2 ε_ac ε_bd and
// σ^μ_ab σ̄_μ,cd = 2 δ_ad δ_cb turn the contraction into products of two-spinor brackets, so a small
// amplitude comes from small brackets, not from cancelling current components.
C current_product(const CVec4& row1, const CVec4& col1, const CVec4& row2, const CVec4& col2) {
  const auto dot = [](const Spinor2& x, const Spinor2& y) { return x[0] * y[0] + x[1] * y[1]; };
  const Spinor2 a1 = half(row1, 1), c1 = half(row1, -1), b1 = half(col1, -1), d1 = half(col1, 1);
  const Spinor2 a2 = half(row2, 1), c2 = half(row2, -1), b2 = half(col2, -1), d2 = half(col2, 1);
  return 2.0 * (wedge(a1, a2) * wedge(b1, b2) + dot(a1, d2) * dot(c2, b1) + dot(a2, d1) * dot(c1, b2) +
                wedge(c1, c2) * wedge(d1, d2));
}

// e−(p1) e+(p2) → μ−(p3) μ+(p4) through a photon, M = e² [v̄(p2) γ^μ u(p1)] [ū(p3) γ_μ v(p4)] / s, from
// the four-component kernels at mass 0 with the incoming legs crossed. One pair of legs lies on the z
// axis, the other at a small angle θ from it with one of its legs near −z; taking each of the four legs
// there in turn puts the cancelling root term in both kernels and both energy branches. The non-zero
// cells are 4e⁴u²/s² for equal e− and μ− helicities and 4e⁴t²/s² for opposite ones, with −t and −u being
// s cos²(θ/2) and s sin²(θ/2), the small one u when the leg near −z is the e− or the μ−; the other cells
// vanish exactly.
TEST(WavefunctionMasslessSpinor, FermionPairProductionMatchesTheClosedFormsCloseToTheAxis) {
  constexpr double kE = 45.0, kCharge = 0.3, phi = 0.7, kRel = 1e-14;
  const double s = 4.0 * kE * kE, e4 = std::pow(kCharge, 4);
  const Vec4 plus_z = {kE, 0.0, 0.0, kE}, minus_z = {kE, 0.0, 0.0, -kE};
  for (double angle : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9}) {
    const Vec4 n_minus = near_axis(0.0, kE, angle, -1.0, phi);
    const Vec4 n_plus = {n_minus[0], -n_minus[1], -n_minus[2], -n_minus[3]};
    struct Config {
      const char* leg_near_minus_z;
      Vec4 p1, p2, p3, p4;
      bool small_u;
    };
    const Config configs[] = {
        {"mu-", plus_z, minus_z, n_minus, n_plus, true},
        {"mu+", plus_z, minus_z, n_plus, n_minus, false},
        {"e-", n_minus, n_plus, plus_z, minus_z, true},
        {"e+", n_plus, n_minus, plus_z, minus_z, false},
    };
    const double small = s * std::pow(std::sin(angle / 2), 2), large = s * std::pow(std::cos(angle / 2), 2);
    for (const Config& c : configs) {
      const double u = -(c.small_u ? small : large), t = -(c.small_u ? large : small);
      for (int h1 : {1, -1}) {
        for (int h2 : {1, -1}) {
          for (int h3 : {1, -1}) {
            for (int h4 : {1, -1}) {
              const CVec4 u1 = antiparticle(negated(c.p1), h1, 0.0), v_bar2 = particle(negated(c.p2), h2, 0.0);
              const CVec4 u_bar3 = particle(c.p3, h3, 0.0), v4 = antiparticle(c.p4, h4, 0.0);
              const double m2 = std::norm(kCharge * kCharge * current_product(v_bar2, u1, u_bar3, v4) / s);
              const std::string what = fmt::format("angle={} {} near -z, helicities {} {} {} {}", angle,
                                                   c.leg_near_minus_z, h1, h2, h3, h4);
              if (h2 != -h1 || h4 != -h3) {
                EXPECT_EQ(m2, 0.0) << what;
                continue;
              }
              const double expected = 4.0 * e4 * (h1 == h3 ? u * u : t * t) / (s * s);
              EXPECT_LE(std::abs(m2 - expected), kRel * expected)
                  << what << ": |M|^2 = " << m2 << ", expected " << expected;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace trindle
