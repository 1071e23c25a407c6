/*
 * Draws random massless phase-space points and compares colour-ordered amplitudes with the
 * Parke-Taylor value at them. parton_points draws from one seeded generator until each point is
 * well conditioned, and keeps the points both nested by leg and flattened. parton_physical_momenta
 * turns the flattened form into physical momenta, and parton_amplitude picks one complex value out
 * of a recurrence output. The expected value has two separate routes: parke_taylor_square needs
 * only dot products, while parke_taylor_amplitude builds spinors and so keeps the relative phases
 * between orderings.
 */
#include "support/parton_kinematics.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace trindle::test {
namespace {

// n - 3 outgoing legs of random direction, the last one fixing momentum conservation through the
// beam energies.
std::vector<PartonMomentum> parton_phase_space_point(std::uint32_t legs, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<PartonMomentum> out(2);
  PartonMomentum sum{};
  for (std::uint32_t leg = 2; leg + 1 < legs; ++leg) {
    const double energy = 0.5 + 2.0 * unit(random), cos_theta = 2.0 * unit(random) - 1.0;
    const double phi = 6.283185307179586 * unit(random), sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
    out.push_back({energy, energy * sin_theta * std::cos(phi), energy * sin_theta * std::sin(phi), energy * cos_theta});
    for (int mu = 0; mu < 4; ++mu) sum[mu] += out.back()[mu];
  }
  // Starting from sum[0] + 0.5 keeps the divisor below positive: 2 * beam_b - sum[0] + sum[3] is
  // at least sum[0] + sum[3] + 1, and sum[3] cannot fall below -sum[0] for massless legs.
  const double beam_b = sum[0] + 0.5 + unit(random);
  const double transverse = sum[1] * sum[1] + sum[2] * sum[2];
  // Solves the masslessness of the last leg for beam_a. With one free leg (1, 1, 0, 0) and beam_b
  // = 2, beam_a = (1/3 + 1) / 2 = 2/3, and the last leg (5/3, -1, 0, -4/3) has square 25/9 - 1 -
  // 16/9 = 0.
  const double beam_a = (transverse / (2 * beam_b - sum[0] + sum[3]) + sum[0] + sum[3]) / 2;
  out[0] = {-beam_a, 0.0, 0.0, -beam_a};
  out[1] = {-beam_b, 0.0, 0.0, beam_b};
  out.push_back({beam_a + beam_b - sum[0], -sum[1], -sum[2], beam_a - beam_b - sum[3]});
  return out;
}

}  // namespace

double parton_dot(const PartonMomentum& a, const PartonMomentum& b) {
  return a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
}

std::int32_t parton_label(const PartonMomentum& p, std::int32_t spin) { return p[0] > 0 ? spin : -spin; }

double parke_taylor_square(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order,
                           std::span<const std::int32_t> labels) {
  const auto n = static_cast<std::uint32_t>(order.size());
  // The absolute value is needed because a product of an incoming and an outgoing leg is negative
  // in the all-outgoing convention.
  const auto bracket = [&](std::uint32_t i, std::uint32_t j) { return std::abs(2 * parton_dot(p[i], p[j])); };
  std::vector<std::uint32_t> minus, plus;
  for (std::uint32_t leg = 0; leg < n; ++leg) (labels[leg] < 0 ? minus : plus).push_back(leg);
  // With four legs, two of each sign, both lists have size 2 and the negative pair is taken.
  const std::vector<std::uint32_t>* pair = minus.size() == 2 ? &minus : plus.size() == 2 ? &plus : nullptr;
  if (pair == nullptr) return 0.0;
  double denominator = 1.0;
  for (std::uint32_t k = 0; k < n; ++k) denominator *= bracket(order[k], order[(k + 1) % n]);
  // Each bracket is already a squared modulus, so the fourth power here is the eighth power of the
  // spinor product.
  return std::pow(bracket((*pair)[0], (*pair)[1]), 4) / denominator;
}

std::complex<double> parke_taylor_amplitude(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order,
                                            std::span<const std::int32_t> labels) {
  using Spinor = std::array<std::complex<double>, 2>;
  // The spinor of a massless momentum of positive energy, from the larger of q0 + q3 and q0 - q3.
  const auto spinor = [](PartonMomentum q) -> Spinor {
    if (q[0] < 0) {
      for (double& component : q) component = -component;
    }
    const double plus = q[0] + q[3], minus = q[0] - q[3];
    // The larger of the two is at least the energy, so the root divided by is not zero even for a
    // leg along the negative z axis, where plus is 0.
    if (plus >= minus) {
      const double root = std::sqrt(plus);
      return {root, std::complex<double>(q[1], q[2]) / root};
    }
    const double root = std::sqrt(minus);
    return {std::complex<double>(q[1], -q[2]) / root, root};
  };
  const auto n = static_cast<std::uint32_t>(order.size());
  std::vector<Spinor> spinors;
  for (std::uint32_t leg = 0; leg < n; ++leg) spinors.push_back(spinor(p[leg]));
  std::vector<std::uint32_t> minus, plus;
  for (std::uint32_t leg = 0; leg < n; ++leg) (labels[leg] < 0 ? minus : plus).push_back(leg);
  const bool angle = minus.size() == 2;
  if (!angle && plus.size() != 2) return 0.0;
  const auto bracket = [&](std::uint32_t i, std::uint32_t j) {
    const std::complex<double> a = spinors[i][0] * spinors[j][1] - spinors[i][1] * spinors[j][0];
    // The square bracket is taken as the conjugate of the angle bracket.
    return angle ? a : std::conj(a);
  };
  const std::vector<std::uint32_t>& pair = angle ? minus : plus;
  std::complex<double> denominator = 1.0;
  for (std::uint32_t k = 0; k < n; ++k) denominator *= bracket(order[k], order[(k + 1) % n]);
  return std::pow(bracket(pair[0], pair[1]), 4) / denominator;
}

double parton_mhv_size(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order) {
  std::vector<std::int32_t> labels(p.size(), 1);
  labels[0] = labels[1] = -1;
  return parke_taylor_square(p, order, labels);
}

void expect_parke_taylor(std::complex<double> amplitude, const std::vector<PartonMomentum>& p,
                         std::span<const std::uint32_t> order, std::span<const std::int32_t> labels) {
  const double expected = parke_taylor_square(p, order, labels);
  const double actual = std::norm(amplitude);
  // parke_taylor_square returns an exact 0.0 for the vanishing helicities, so this comparison
  // needs no tolerance; a relative bound would be meaningless there.
  if (expected == 0.0) {
    EXPECT_LT(std::abs(amplitude), 1e-12 * std::sqrt(parton_mhv_size(p, order)));
  } else {
    EXPECT_NEAR(actual, expected, 1e-10 * expected);
  }
}

PartonPoints parton_points(std::uint32_t legs, std::uint32_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  PartonPoints out;
  for (std::uint32_t p = 0; p < count; ++p) {
    std::vector<PartonMomentum> point;
    // A rejected point is redrawn from the same generator, so a seed fixes the whole sequence. At
    // least four legs are needed: with three, every invariant is zero and no draw passes the
    // strict comparison.
    for (bool conditioned = false; !conditioned;) {
      point = parton_phase_space_point(legs, random);
      double smallest = INFINITY, largest = 0.0;
      for (std::uint32_t i = 0; i < legs; ++i) {
        for (std::uint32_t j = i + 1; j < legs; ++j) {
          const double s = std::abs(2 * parton_dot(point[i], point[j]));
          smallest = std::min(smallest, s);
          largest = std::max(largest, s);
        }
      }
      conditioned = smallest > 0.02 * largest;
    }
    out.points.push_back(std::move(point));
    // Reads the stored copy because point has just been moved from.
    for (const PartonMomentum& leg : out.points.back()) out.point_major.insert(out.point_major.end(), leg.begin(), leg.end());
  }
  return out;
}

std::vector<double> parton_physical_momenta(const PartonPoints& points) {
  std::vector<double> momenta = points.point_major;
  const std::size_t stride = points.points.empty() ? 0 : points.points.front().size() * 4;
  for (std::size_t point = 0; point < points.points.size(); ++point) {
    // The incoming legs are the first eight numbers of a point: with five legs the stride is 20,
    // and point 1 has entries 20 to 27 reversed.
    for (std::size_t i = 0; i < 2 * 4; ++i) momenta[point * stride + i] = -momenta[point * stride + i];
  }
  return momenta;
}

std::vector<std::int32_t> parton_labels(const std::vector<PartonMomentum>& p, std::span<const std::int32_t> spins) {
  std::vector<std::int32_t> labels(p.size());
  for (std::size_t leg = 0; leg < p.size(); ++leg) labels[leg] = parton_label(p[leg], spins[leg]);
  return labels;
}

std::complex<double> parton_amplitude(const DirectRecurrenceOutput& out, std::uint32_t destination,
                                      std::uint32_t point) {
  // Widening destination first makes the product 64-bit, so a large output cannot wrap the index.
  const std::uint64_t index = std::uint64_t{destination} * out.active_pitch + point;
  return {out.amplitude_real[index], out.amplitude_imag[index]};
}

}  // namespace trindle::test
