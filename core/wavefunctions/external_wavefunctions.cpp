#include "wavefunctions/external_wavefunctions.hpp"

#include <algorithm>
#include <cmath>

#include "common/error.hpp"

namespace trindle {
namespace {

using Complex = std::complex<double>;

// The double nearest 1/√2.
constexpr double kR = 0.7071067811865476;
// The spin-2 Clebsch-Gordan factors: 1/√2 rounded one unit in the last place below kR, and 1/√6.
constexpr double kSpin2HelicityOne = 0.7071067811865475;
constexpr double kSpin2HelicityZero = 0.4082482904638631;
// Fermion masses below this magnitude take the massless spinor form.
constexpr double kMasslessSpinorMass = 1e-8;
// A transverse square px² + py² below 2^-600 (components under about 2^-300: within ~1e-90 rad of the z
// axis at unit momentum) lies close to or in the subnormal range, where it keeps few digits or vanishes.
// Where a spinor's large component is a transverse component over the root of such a square, both are
// formed from px and py scaled by 2^600: exactly, so the ratio is the unscaled one wherever nothing
// underflows, and with the scaled square below 2^600 nothing overflows either.
constexpr double kTinyTransverseSquare = 0x1p-600;
constexpr double kTransverseScale = 0x1p600;
constexpr double kTransverseUnscale = 0x1p-600;

// The ordinary complex product, without the library's NaN recovery.
inline Complex mul(Complex a, Complex b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline Complex add(Complex a, Complex b) noexcept { return {a.real() + b.real(), a.imag() + b.imag()}; }
inline Complex scale(double w, Complex a) noexcept { return {w * a.real(), w * a.imag()}; }

// "The smaller of a and b", a when the comparison yields NaN.
inline double smaller_or_first(double a, double b) noexcept { return b < a ? b : a; }

// Massless vector for a momentum of positive energy (or one already flipped once), s = helicity.
void massless_vector(double e, double px, double py, double pz, double s, std::span<Complex, 4> out) noexcept {
  const double pt2 = px * px + py * py;
  const double pt = std::sqrt(pt2);
  out[0] = {0.0, 0.0};
  out[3] = {((pt * s) / e) * kR, 0.0};
  if (pt2 != 0.0) {
    const double d = ((pz / (e * pt)) * kR) * s;
    out[1] = {(-px) * d, kR * ((-py) / pt)};
    out[2] = {(-py) * d, (px / pt) * kR};
  } else {
    out[1] = {s * (-kR), 0.0};
    out[2] = {0.0, std::copysign(kR, pz)};
  }
}

// The shared pieces of the massless spinors: the root term s± and the off term c, for the
// positive-energy (E > 0) or the non-positive-energy branch.
struct MasslessPieces {
  bool positive;
  double root;
  Complex off;
};

// px² + py², with px and py scaled by 2^600 in place (and `scaled` set) where the square is tiny.
inline double transverse_square(double& px, double& py, bool& scaled) noexcept {
  const double t2 = px * px + py * py;
  if (!(t2 < kTinyTransverseSquare)) return t2;
  px *= kTransverseScale, py *= kTransverseScale;
  scaled = true;
  return px * px + py * py;
}

MasslessPieces massless_pieces(const std::array<double, 4>& p, double s, bool antiparticle) noexcept {
  const double e = p[0], pz = p[3];
  double px = p[1], py = p[2];
  const bool on_z = px == 0.0 && py == 0.0;
  // The root term is √(E + pz) for E > 0 and √(−(E + pz)) otherwise. The sum cancels near −z (near +z for
  // E ≤ 0), so there it is formed as (px² + py²)/(E − pz), respectively (px² + py²)/(pz − E): the same on
  // shell, with no cancellation, and 0 on the axis. Where px and py come back scaled, so does that root
  // term; the off term px/root is unchanged by it, and the root term is scaled back at the end (0 on the
  // axis stays 0).
  bool scaled = false;
  MasslessPieces pieces{};
  if (e > 0.0) {
    pieces.positive = true;
    const double root = pz < 0.0 ? std::sqrt(transverse_square(px, py, scaled) / (e - pz))
                                 : std::sqrt(std::max(e + pz, 0.0));
    pieces.root = (on_z && pz < 0.0) ? 0.0 : (antiparticle ? -root : root);
    if (pieces.root != 0.0) {
      pieces.off = antiparticle ? Complex{(px * (-s)) / pieces.root, py / pieces.root}
                                : Complex{(px * s) / pieces.root, (-py) / pieces.root};
    } else {
      pieces.off = {std::sqrt(e + e) * (-s), 0.0};
    }
  } else {
    pieces.positive = false;
    const double root = pz > 0.0 ? std::sqrt(transverse_square(px, py, scaled) / (pz - e))
                                 : std::sqrt(std::max(-(e + pz), 0.0));
    pieces.root = (on_z && pz > 0.0) ? 0.0 : (antiparticle ? root : -root);
    if (pieces.root != 0.0) {
      pieces.off = antiparticle ? Complex{(px * (-s)) / pieces.root, (-py) / pieces.root}
                                : Complex{(px * s) / pieces.root, py / pieces.root};
    } else {
      const double abs_e = std::fabs(e);
      pieces.off = {std::sqrt(abs_e + abs_e) * (-s), 0.0};
    }
  }
  if (scaled) pieces.root *= kTransverseUnscale;
  return pieces;
}

// The massive four-component spinors.
//
// At rest (|p|² = 0) the two-spinor is (1, 0), the spin state along +z, the same axis the
// polarization vectors use at rest. Along −z (qx = qy = 0, qz < 0) it is (0, −h′).
void massive_spinor(const std::array<double, 4>& p, std::int32_t helicity, double m, bool antiparticle,
                    std::span<Complex, 4> out) noexcept {
  const double e = p[0];
  const bool positive = e > 0.0;
  const double sigma = positive ? 1.0 : -1.0;
  // Helicities beyond ±1 are taken by their sign.
  const int sign = (helicity > 0) - (helicity < 0);
  const int h_prime = (positive != antiparticle) ? sign : -sign;
  const double hp = h_prime;

  const double qx = sigma * p[1];
  const double qy = sigma * p[2];
  const double qz = sigma * p[3];
  const double qt2 = qx * qx + qy * qy;
  const double p2 = qt2 + qz * qz;
  const double pp = std::sqrt(p2);
  const double abs_e = std::fabs(e);
  double omega[2];
  omega[0] = std::sqrt(abs_e + pp);
  omega[1] = m / omega[0];
  const int ip = (1 + h_prime) / 2;
  const int im = (1 - h_prime) / 2;

  Complex chi[2];
  // g = |p| + qz. For qz < 0 the sum cancels near the −z axis (losing every digit of the small
  // upper component), so it is formed there as (qx² + qy²)/(|p| − qz): the same in exact arithmetic,
  // with no cancellation, and 0 on the axis itself.
  const double g = qz < 0.0 ? qt2 / (pp - qz) : std::max(qz + pp, 0.0);
  if (p2 == 0.0) {
    chi[0] = {1.0, 0.0};
    chi[1] = {0.0, 0.0};
  } else {
    // χ0 = √(g/2|p|) is small near −z and needs only its absolute accuracy. χ1 = h′(qx ∓ i qy)/√(2|p| g)
    // needs its relative accuracy, so for a tiny transverse square it is formed from qx and qy scaled
    // (g scales by 2^1200, χ1 not at all).
    chi[0] = {std::sqrt((0.5 * g) / pp), 0.0};
    double tx = qx, ty = qy, gt = g;
    if (qz < 0.0 && qt2 < kTinyTransverseSquare) {
      tx *= kTransverseScale, ty *= kTransverseScale;
      gt = (tx * tx + ty * ty) / (pp - qz);
    }
    if (gt == 0.0) {
      chi[1] = {-hp, 0.0};
    } else {
      const double root = std::sqrt((pp + pp) * gt);
      chi[1] = {(hp * tx) / root, (antiparticle ? ty : -ty) / root};
    }
  }

  // Particle: (1, 1) for positive energy, (−h′, h′) otherwise; antiparticle the other way round.
  const bool signed_factors = positive == antiparticle;
  const double f_top = signed_factors ? -hp : 1.0;
  const double f_bottom = signed_factors ? hp : 1.0;
  const double w_top = f_top * omega[im];
  const double w_bottom = f_bottom * omega[ip];
  const double w_first = antiparticle ? w_bottom : w_top;
  const double w_second = antiparticle ? w_top : w_bottom;
  out[0] = scale(w_first, chi[im]);
  out[1] = scale(w_first, chi[ip]);
  out[2] = scale(w_second, chi[im]);
  out[3] = scale(w_second, chi[ip]);
}

}  // namespace

void massless_polarization_vector(const std::array<double, 4>& momentum, std::int32_t helicity,
                                  std::span<Complex, 4> out) noexcept {
  const double s = helicity;
  const double e = momentum[0];
  if (e > 0.0) {
    massless_vector(e, momentum[1], momentum[2], momentum[3], s, out);
  } else {
    // Zero and NaN energies included; the flip is made once.
    massless_vector(-e, -momentum[1], -momentum[2], -momentum[3], -s, out);
  }
}

void massive_polarization_vector(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                                 std::span<Complex, 4> out) noexcept {
  double e = momentum[0], px = momentum[1], py = momentum[2], pz = momentum[3];
  double s = helicity;
  if (e < 0.0) {
    e = -e, px = -px, py = -py, pz = -pz;
    s = -s;
  }
  const double a = std::fabs(s);
  const double m = mass;
  const double pt2 = px * px + py * py;
  const double pt = std::sqrt(pt2);
  const double abs_p = std::sqrt(pt2 + pz * pz);
  // Rounding can leave |p| above E; the energy bounds it.
  const double big_p = smaller_or_first(e, abs_p);
  const double big_pt = smaller_or_first(big_p, pt);
  const double q = e / (m * big_p);

  if (big_p == 0.0) {
    out[0] = {0.0, 0.0};
    out[1] = {s * (-kR), 0.0};
    out[2] = {0.0, a * kR};
    out[3] = {1.0 - a, 0.0};
    return;
  }
  out[0] = {((1.0 - a) * big_p) / m, 0.0};
  out[3] = {((big_pt * s) / big_p) * kR + ((1.0 - a) * pz) * q, 0.0};
  if (big_pt != 0.0) {
    const double d = ((pz / (big_p * big_pt)) * kR) * s;
    out[1] = {q * ((1.0 - a) * px) - d * px, (((-a) * py) / big_pt) * kR};
    out[2] = {q * ((1.0 - a) * py) - d * py, ((a * px) / big_pt) * kR};
  } else {
    out[1] = {s * (-kR), 0.0};
    out[2] = {0.0, std::copysign(kR, pz) * a};
  }
}

void massless_particle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, std::int32_t chirality,
                              std::span<Complex, 2> out) noexcept {
  const MasslessPieces pieces = massless_pieces(momentum, helicity, false);
  const Complex root{pieces.root, 0.0};
  // Positive energy pairs equal signs, non-positive energy opposite signs.
  const std::int32_t first_helicity = pieces.positive ? 1 : -1;
  if (helicity == first_helicity && chirality == 1) {
    out[0] = root, out[1] = pieces.off;
  } else if (helicity == -first_helicity && chirality == -1) {
    out[0] = pieces.off, out[1] = root;
  } else {
    out[0] = {0.0, 0.0}, out[1] = {0.0, 0.0};
  }
}

void massless_antiparticle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity,
                                  std::int32_t chirality, std::span<Complex, 2> out) noexcept {
  const MasslessPieces pieces = massless_pieces(momentum, helicity, true);
  const Complex root{pieces.root, 0.0};
  const std::int32_t first_helicity = pieces.positive ? 1 : -1;
  if (helicity == first_helicity && chirality == 1) {
    out[0] = pieces.off, out[1] = root;
  } else if (helicity == -first_helicity && chirality == -1) {
    out[0] = root, out[1] = pieces.off;
  } else {
    out[0] = {0.0, 0.0}, out[1] = {0.0, 0.0};
  }
}

void massive_particle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                             std::span<Complex, 4> out) noexcept {
  if (!(std::fabs(mass) < kMasslessSpinorMass)) {
    massive_spinor(momentum, helicity, mass, false, out);
    return;
  }
  const MasslessPieces pieces = massless_pieces(momentum, helicity, false);
  const Complex root{pieces.root, 0.0};
  const Complex zero{0.0, 0.0};
  if (helicity == (pieces.positive ? 1 : -1)) {
    out[0] = root, out[1] = pieces.off, out[2] = zero, out[3] = zero;
  } else {
    out[0] = zero, out[1] = zero, out[2] = pieces.off, out[3] = root;
  }
}

void massive_antiparticle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                                 std::span<Complex, 4> out) noexcept {
  if (!(std::fabs(mass) < kMasslessSpinorMass)) {
    massive_spinor(momentum, helicity, mass, true, out);
    return;
  }
  const MasslessPieces pieces = massless_pieces(momentum, helicity, true);
  const Complex root{pieces.root, 0.0};
  const Complex zero{0.0, 0.0};
  if (helicity == (pieces.positive ? -1 : 1)) {
    out[0] = zero, out[1] = zero, out[2] = root, out[3] = pieces.off;
  } else {
    out[0] = pieces.off, out[1] = root, out[2] = zero, out[3] = zero;
  }
}

Spin2Tensor spin2_polarization_tensor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass) {
  Spin2Tensor t;
  if (mass == 0.0) {
    if (helicity != 2 && helicity != -2) {
      fail(ErrorKind::InvalidArgument, "massless spin-2 sources only support helicities -2 and 2");
    }
    std::array<Complex, 4> e;
    massless_polarization_vector(momentum, helicity / 2, e);
    for (int mu = 0; mu < 4; ++mu) {
      for (int nu = 0; nu < 4; ++nu) t[4 * mu + nu] = mul(e[mu], e[nu]);
    }
    return t;
  }
  if (helicity < -2 || helicity > 2) {
    fail(ErrorKind::InvalidArgument, "unsupported massive spin-2 helicity {}", helicity);
  }
  if (helicity == 2 || helicity == -2) {
    std::array<Complex, 4> e;
    massive_polarization_vector(momentum, helicity / 2, mass, e);
    for (int mu = 0; mu < 4; ++mu) {
      for (int nu = 0; nu < 4; ++nu) t[4 * mu + nu] = mul(e[mu], e[nu]);
    }
    return t;
  }
  std::array<Complex, 4> e0;
  massive_polarization_vector(momentum, 0, mass, e0);
  if (helicity != 0) {
    std::array<Complex, 4> e;
    massive_polarization_vector(momentum, helicity, mass, e);
    for (int mu = 0; mu < 4; ++mu) {
      for (int nu = 0; nu < 4; ++nu) {
        t[4 * mu + nu] = scale(kSpin2HelicityOne, add(mul(e[mu], e0[nu]), mul(e0[mu], e[nu])));
      }
    }
    return t;
  }
  std::array<Complex, 4> ep, em;
  massive_polarization_vector(momentum, 1, mass, ep);
  massive_polarization_vector(momentum, -1, mass, em);
  const Complex two{2.0, 0.0};
  for (int mu = 0; mu < 4; ++mu) {
    for (int nu = 0; nu < 4; ++nu) {
      const Complex transverse = add(mul(ep[mu], em[nu]), mul(em[mu], ep[nu]));
      t[4 * mu + nu] = scale(kSpin2HelicityZero, add(transverse, mul(mul(two, e0[mu]), e0[nu])));
    }
  }
  return t;
}

}  // namespace trindle
