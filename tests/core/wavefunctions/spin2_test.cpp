/*
 * Checks the spin-2 polarization tensors against independent and exact references. The helpers
 * build helicity states from textbook vectors as flat 4×4 tensors, and the massive and massless
 * tests compare the kernel with their conjugates, also for crossed momenta, and test the defining
 * properties of the tensor itself. A further test covers the refused helicities. The last one
 * rebuilds the tensors from the kernel's own vectors to pin the rounding, which a tolerance would
 * not notice.
 */
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "wavefunctions/external_wavefunctions.hpp"
#include "wavefunctions/textbook.hpp"

namespace trindle {
namespace {

using namespace test;

constexpr double kTensorTol = 1e-12;
constexpr double kMass = 1.3;

using Tensor = std::array<C, 16>;

// Stores a[mu] * b[nu] at 4 * mu + nu without conjugating, so swapping the arguments transposes
// the result.
Tensor outer(const CVec4& a, const CVec4& b) {
  Tensor t;
  for (int mu = 0; mu < 4; ++mu) {
    for (int nu = 0; nu < 4; ++nu) t[4 * mu + nu] = a[mu] * b[nu];
  }
  return t;
}
// The tensor must start at zero because the weighted terms are added into it.
Tensor combine(std::initializer_list<std::pair<double, Tensor>> terms) {
  Tensor t{};
  for (const auto& [w, term] : terms) {
    for (int j = 0; j < 16; ++j) t[j] += w * term[j];
  }
  return t;
}
Tensor conj_tensor(const Tensor& t) {
  Tensor c;
  for (int j = 0; j < 16; ++j) c[j] = std::conj(t[j]);
  return c;
}

// The spin-2 helicity states from the helicity vectors with the Clebsch-Gordan coefficients of 1 ⊗ 1:
// ε±ε±, (ε±ε0 + ε0ε±)/√2, (ε+ε− + ε−ε+ + 2ε0ε0)/√6.
Tensor textbook_tensor(const Vec4& k, int h, double m) {
  // Helicities ±2 need just the transverse vectors and return before e0 is computed. That lets the
  // massless test use this function too, as a massless momentum has no helicity-0 vector.
  const CVec4 ep = helicity_vector(k, 1, m), em = helicity_vector(k, -1, m);
  switch (h) {
    case 2: return outer(ep, ep);
    case -2: return outer(em, em);
    default: break;
  }
  const CVec4 e0 = helicity_vector(k, 0, m);
  const double r2 = 1 / std::sqrt(2.0), r6 = 1 / std::sqrt(6.0);
  if (h == 1) return combine({{r2, outer(ep, e0)}, {r2, outer(e0, ep)}});
  if (h == -1) return combine({{r2, outer(em, e0)}, {r2, outer(e0, em)}});
  // The squared weights add up to (1 + 1 + 4)/6 = 1, which gives the unit norm.
  return combine({{r6, outer(ep, em)}, {r6, outer(em, ep)}, {2 * r6, outer(e0, e0)}});
}

// Symmetric, traceless, transverse to k and of unit norm T^μν T*_μν = 1.
void expect_physical(const Spin2Tensor& t, const Vec4& k, const std::string& what) {
  // Indices are lowered by multiplying with the diagonal metric: once for the trace and the
  // contraction with k, twice for the norm.
  C trace = 0.0, norm = 0.0;
  for (int mu = 0; mu < 4; ++mu) {
    trace += kMetric[mu] * t[4 * mu + mu];
    C contracted = 0.0;
    for (int nu = 0; nu < 4; ++nu) {
      // Symmetry is required exactly, not within a tolerance, so both orders of the indices must
      // round to the same value.
      EXPECT_EQ(t[4 * mu + nu], t[4 * nu + mu]) << what << ": not symmetric at " << mu << nu;
      contracted += kMetric[nu] * k[nu] * t[4 * nu + mu];
      norm += kMetric[mu] * kMetric[nu] * t[4 * mu + nu] * std::conj(t[4 * mu + nu]);
    }
    // The contraction grows with the momentum, so the bound scales with the energy. k must
    // therefore have positive energy; the callers pass k and not its crossing.
    EXPECT_LE(std::abs(contracted), kTensorTol * k[0]) << what << ": not transverse in " << mu;
  }
  EXPECT_LE(std::abs(trace), kTensorTol) << what << ": not traceless";
  EXPECT_LE(std::abs(norm - 1.0), kTensorTol) << what << ": not normalised";
}

// Like the vectors, the tensors are the conjugates of the helicity states; the crossed momentum
// −k with helicity h gives the state of k with helicity −h.
TEST(WavefunctionSpin2, MassiveMatchesClebschGordanCombinations) {
  // Two generic directions, the −z axis, and a momentum at rest, where no direction of motion
  // defines the helicity axis.
  const std::vector<Vec4> momenta = {on_shell(kMass, 0.4, -0.9, 1.7), on_shell(kMass, -2.0, 0.5, -0.3),
                                     on_shell(kMass, 0.0, 0.0, -2.0), {kMass, 0.0, 0.0, 0.0}};
  for (const Vec4& k : momenta) {
    for (int h = -2; h <= 2; ++h) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      const Spin2Tensor t = spin2_polarization_tensor(k, h, kMass);
      expect_close(t, conj_tensor(textbook_tensor(k, h, kMass)), kTensorTol, what);
      expect_close(spin2_polarization_tensor(negated(k), h, kMass), conj_tensor(textbook_tensor(k, -h, kMass)), kTensorTol,
                   what + " crossed");
      expect_physical(t, k, what);
    }
  }
}

TEST(WavefunctionSpin2, MasslessIsTheSquareOfTheHelicityVector) {
  for (const Vec4& k : {on_shell(0.0, 0.4, -0.9, 1.7), Vec4{2.0, 0.0, 0.0, -2.0}}) {
    // A massless spin-2 state has no other helicities; the test below checks that they are
    // refused.
    for (int h : {2, -2}) {
      const std::string what = describe(k) + " h=" + std::to_string(h);
      const Spin2Tensor t = spin2_polarization_tensor(k, h, 0.0);
      expect_close(t, conj_tensor(textbook_tensor(k, h, 0.0)), kTensorTol, what);
      expect_close(spin2_polarization_tensor(negated(k), h, 0.0), conj_tensor(textbook_tensor(k, -h, 0.0)), kTensorTol,
                   what + " crossed");
      expect_physical(t, k, what);
    }
  }
}

TEST(WavefunctionSpin2, RejectsUnsupportedHelicities) {
  const std::string massless = "massless spin-2 sources only support helicities -2 and 2";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double m;
    int h;
    std::string message;
  };
  // Negative zero compares equal to zero and gets the massless message. NaN compares unequal to
  // zero, so it falls to the massive one.
  const Case cases[] = {
      {0.0, 1, massless},
      {0.0, 0, massless},
      {-0.0, -1, massless},
      {0.0, 4, massless},
      {kMass, 3, "unsupported massive spin-2 helicity 3"},
      {kMass, -3, "unsupported massive spin-2 helicity -3"},
      {nan, 5, "unsupported massive spin-2 helicity 5"},
  };
  for (const Case& c : cases) {
    try {
      // This momentum has k² = 4 − 1 = 3 and is on shell for none of the masses, so the error must
      // come from the helicity alone.
      spin2_polarization_tensor({2.0, 0.0, 0.0, 1.0}, c.h, c.m);
      // Reached only if the call returns. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error for m=" << c.m << " h=" << c.h;
    } catch (const TrindleError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::InvalidArgument);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

// The tensor is composed from the kernel's own vectors in a fixed order: ordinary complex
// products, the helicity-1 factor 0.7071067811865475 (one unit in the last place below the
// vectors' 1/√2), and for helicity 0 the factor 0.4082482904638631 applied to
// (ε+ε− + ε−ε+) + (2·ε0)·ε0.
TEST(WavefunctionSpin2, FollowsTheFixedOperationOrder) {
  // Spelled out so that the order of the real products is fixed here instead of being left to the
  // operator* of std::complex.
  const auto mul = [](C a, C b) {
    return C(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
  };
  // Taking the kernel's own vectors leaves the composition of the tensor as the only source of a
  // difference.
  const auto vector = [](const Vec4& k, int h) {
    CVec4 e;
    massive_polarization_vector(k, h, kMass, e);
    return e;
  };
  // The second momentum has negative energy and covers the crossed branch. It need not be on
  // shell, since both sides use the same vectors.
  for (const Vec4& k : {on_shell(kMass, 0.4, -0.9, 1.7), Vec4{-3.5, 0.75, 2.0, -1.25}}) {
    const CVec4 ep = vector(k, 1), em = vector(k, -1), e0 = vector(k, 0);
    Tensor plus_two, plus_one, zero;
    for (int mu = 0; mu < 4; ++mu) {
      for (int nu = 0; nu < 4; ++nu) {
        plus_two[4 * mu + nu] = mul(ep[mu], ep[nu]);
        // The two products are added first and the real and imaginary parts scaled afterwards;
        // scaling each product before the sum could round differently.
        const C one = mul(ep[mu], e0[nu]) + mul(e0[mu], ep[nu]);
        plus_one[4 * mu + nu] = C(0.7071067811865475 * one.real(), 0.7071067811865475 * one.imag());
        // The brackets matter: the transverse pair is summed first, and 2·ε0 is formed before the
        // second factor ε0.
        const C sum = (mul(ep[mu], em[nu]) + mul(em[mu], ep[nu])) + mul(mul(C(2.0, 0.0), e0[mu]), e0[nu]);
        zero[4 * mu + nu] = C(0.4082482904638631 * sum.real(), 0.4082482904638631 * sum.imag());
      }
    }
    expect_bits(spin2_polarization_tensor(k, 2, kMass), plus_two, describe(k) + " h=2");
    expect_bits(spin2_polarization_tensor(k, 1, kMass), plus_one, describe(k) + " h=1");
    expect_bits(spin2_polarization_tensor(k, 0, kMass), zero, describe(k) + " h=0");
  }
}

}  // namespace
}  // namespace trindle
