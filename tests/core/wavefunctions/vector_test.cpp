#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "wavefunctions/external_wavefunctions.hpp"
#include "wavefunctions/textbook.hpp"

namespace trindle {
namespace {

using namespace test;

constexpr double r = kInvSqrt2;
constexpr double kVectorTol = 1e-13;
const C i(0.0, 1.0);

CVec4 massless(const Vec4& k, int h) {
  CVec4 out;
  massless_polarization_vector(k, h, out);
  return out;
}
CVec4 massive(const Vec4& k, int h, double m) {
  CVec4 out;
  massive_polarization_vector(k, h, m, out);
  return out;
}

// Physical momenta of massless bosons: generic directions, the z axis both ways, the x axis, −y.
const std::vector<Vec4> kMasslessBosonMomenta = {
    on_shell(0.0, 0.3, -1.2, 0.7), on_shell(0.0, -2.5, 0.4, -1.1), {1.0, 0.0, 0.0, 1.0},
    {3.0, 0.0, 0.0, -3.0},         {2.0, 2.0, 0.0, 0.0},           {0.5, 0.0, -0.5, 0.0},
};

constexpr double kW = 80.4;
const std::vector<Vec4> kMassiveBosonMomenta = {
    on_shell(kW, 10.0, -25.0, 40.0), on_shell(kW, -3.0, 4.0, -60.0), on_shell(kW, 0.0, 0.0, 30.0),
    on_shell(kW, 0.0, 0.0, -30.0),   {kW, 0.0, 0.0, 0.0},
};

// The outgoing vector of k is ε*(k, h); the crossed momentum −k with helicity h gives ε*(k, −h).
TEST(WavefunctionMasslessVector, MatchesConjugatedHelicityVectors) {
  for (const Vec4& k : kMasslessBosonMomenta) {
    for (int h : {1, -1}) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      const CVec4 e = massless(k, h);
      expect_close(e, conj(helicity_vector(k, h, 0.0)), kVectorTol, what);
      expect_close(massless(negated(k), h), conj(helicity_vector(k, -h, 0.0)), kVectorTol, what + " crossed");
      EXPECT_LE(std::abs(minkowski(k, e)), kVectorTol * k[0]) << what << ": not transverse";
      EXPECT_LE(std::abs(minkowski(e, conj(e)) + 1.0), kVectorTol) << what << ": not normalised";
    }
  }
}

TEST(WavefunctionMasslessVector, WorkedExamplesAreExact) {
  struct Case {
    Vec4 k;
    int h;
    CVec4 expected;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, 1, {C(0), C(-r), i * r, C(0)}},
      {{1, 0, 0, -1}, 1, {C(0), C(-r), -i * r, C(0)}},
      {{1, 0, 0, 1}, -1, {C(0), C(r), i * r, C(0)}},
      {{-1, 0, 0, -1}, 1, {C(0), C(r), i * r, C(0)}},
  };
  for (const Case& c : cases) expect_close(massless(c.k, c.h), c.expected, 0.0, describe(c.k));
}

// Zero and NaN energies are flipped once, like negative ones: (E, 0, 0, 1) with h = 1 becomes
// (−E, 0, 0, −1) with h = −1 (ε1 = r, ε2 = −i·r). ε3 divides by that energy and is not checked.
TEST(WavefunctionMasslessVector, ZeroAndNaNEnergiesAreFlipped) {
  for (double e : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
    const CVec4 v = massless({e, 0, 0, 1}, 1);
    EXPECT_EQ(v[1], C(r)) << "E=" << e;
    EXPECT_EQ(v[2], -i * r) << "E=" << e;
  }
}

// The components in the fixed operation order (no reassociation, no fused multiply-add). The last
// momentum has components whose squares do not sum exactly, so a regrouped sum shows.
TEST(WavefunctionMasslessVector, FollowsTheFixedOperationOrder) {
  for (const Vec4& k : {kMasslessBosonMomenta[0], kMasslessBosonMomenta[1], Vec4{121.5, 21.1, 8.9, 112.7}}) {
    for (int h : {1, -1}) {
      const double e = k[0], px = k[1], py = k[2], pz = k[3], s = h;
      const double pt = std::sqrt(px * px + py * py);
      const double d = ((pz / (e * pt)) * r) * s;
      const CVec4 expected = {C(0.0, 0.0), C((-px) * d, r * ((-py) / pt)), C((-py) * d, (px / pt) * r),
                              C(((pt * s) / e) * r, 0.0)};
      expect_bits(massless(k, h), expected, describe(k) + " h=" + std::to_string(h));
    }
  }
}

TEST(WavefunctionMassiveVector, MatchesConjugatedHelicityVectors) {
  for (const Vec4& k : kMassiveBosonMomenta) {
    for (int h : {1, 0, -1}) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      const CVec4 e = massive(k, h, kW);
      expect_close(e, conj(helicity_vector(k, h, kW)), kVectorTol, what);
      expect_close(massive(negated(k), h, kW), conj(helicity_vector(k, -h, kW)), kVectorTol, what + " crossed");
      EXPECT_LE(std::abs(minkowski(k, e)), kVectorTol * k[0]) << what << ": not transverse";
      EXPECT_LE(std::abs(minkowski(e, conj(e)) + 1.0), kVectorTol) << what << ": not normalised";
    }
  }
}

// Σ_h ε^μ ε^ν* = −g^μν + k^μ k^ν / m², for outgoing and crossed momenta alike.
TEST(WavefunctionMassiveVector, PolarizationSumIsTheMassiveProjector) {
  for (const Vec4& k : kMassiveBosonMomenta) {
    for (const Vec4& p : {k, negated(k)}) {
      std::array<CVec4, 3> e = {massive(p, 1, kW), massive(p, 0, kW), massive(p, -1, kW)};
      for (int mu = 0; mu < 4; ++mu) {
        for (int nu = 0; nu < 4; ++nu) {
          C sum = 0.0;
          for (const CVec4& v : e) sum += v[mu] * std::conj(v[nu]);
          const double expected = (mu == nu ? -kMetric[mu] : 0.0) + k[mu] * k[nu] / (kW * kW);
          EXPECT_LE(std::abs(sum - expected), kVectorTol) << describe(p) << " (" << mu << ", " << nu << ")";
        }
      }
    }
  }
}

TEST(WavefunctionMassiveVector, WorkedExamplesAreExact) {
  const double above_one = std::nextafter(1.0, 2.0);
  struct Case {
    Vec4 k;
    int h;
    double m;
    CVec4 expected;
  };
  const Case cases[] = {
      // At rest, with the transverse vectors of the +z axis.
      {{2, 0, 0, 0}, 0, 2.0, {C(0), C(0), C(0), C(1)}},
      {{2, 0, 0, 0}, 1, 2.0, {C(0), C(-r), i * r, C(0)}},
      {{2, 0, 0, 0}, -1, 2.0, {C(0), C(r), i * r, C(0)}},
      // Longitudinal along +z: (pz/m, 0, 0, E/m).
      {{5, 0, 0, 4}, 0, 3.0, {C(4.0 / 3.0), C(0), C(0), C(5.0 / 3.0)}},
      // |p| one unit in the last place above E is replaced by E: ε0 = E/m, not |p|/m.
      {{1, 0, 0, above_one}, 0, 0.5, {C(2.0), C(0), C(0), C(2.0 * above_one)}},
      // Zero energy is not flipped: the rest vector of h = 1, not that of h = −1.
      {{0, 0, 0, 1}, 1, 1.0, {C(0), C(-r), i * r, C(0)}},
  };
  for (const Case& c : cases) {
    expect_close(massive(c.k, c.h, c.m), c.expected, 0.0, describe(c.k) + " h=" + std::to_string(c.h));
  }
}

TEST(WavefunctionMassiveVector, FollowsTheFixedOperationOrder) {
  for (const Vec4& k : {kMassiveBosonMomenta[0], kMassiveBosonMomenta[1], Vec4{141.5, 21.1, 8.9, 112.7}}) {
    for (int h : {1, 0, -1}) {
      const double e = k[0], px = k[1], py = k[2], pz = k[3], s = h, a = std::abs(h), m = kW;
      const double pt = std::sqrt(px * px + py * py);
      const double p = std::sqrt((px * px + py * py) + pz * pz);
      const double q = e / (m * p);
      const double d = ((pz / (p * pt)) * r) * s;
      const CVec4 expected = {
          C(((1 - a) * p) / m, 0.0),
          C(q * ((1 - a) * px) - d * px, (((-a) * py) / pt) * r),
          C(q * ((1 - a) * py) - d * py, ((a * px) / pt) * r),
          C(((pt * s) / p) * r + ((1 - a) * pz) * q, 0.0),
      };
      expect_bits(massive(k, h, kW), expected, describe(k) + " h=" + std::to_string(h));
    }
  }
}

}  // namespace
}  // namespace trindle
