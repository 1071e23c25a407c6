/*
 * Draws reproducible two-body scattering points and evaluates a closed-form amplitude on them. The
 * generator builds each point in the centre-of-mass frame and boosts its four legs together, which
 * keeps the invariants. The amplitude reads a point only through those invariants, and the
 * flattening lays the same legs out as one batch.
 */
#include "support/two_to_two_points.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace trindle::test {

std::vector<TwoToTwoPoint> random_two_to_two_points(std::size_t count, double mass, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A uniform cosine, not a uniform polar angle, spreads the axes evenly over the sphere.
  const auto direction = [&] {
    const double cos_theta = 2.0 * unit(rng) - 1.0, phi = 2.0 * std::numbers::pi * unit(rng);
    const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
    return std::array<double, 3>{sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
  };
  std::vector<TwoToTwoPoint> points;
  for (std::size_t k = 0; k < count; ++k) {
    // The energy is at least mass + 0.2, so for a mass of zero or more the root below is real and
    // p is positive.
    const double energy = (mass + 0.2) * (1.0 + 3.0 * unit(rng));
    const double p = std::sqrt(energy * energy - mass * mass);
    const std::array<double, 3> in = direction(), out = direction();
    TwoToTwoPoint point = {LegMomentum{energy, p * in[0], p * in[1], p * in[2]},
                           LegMomentum{energy, -p * in[0], -p * in[1], -p * in[2]},
                           LegMomentum{energy, p * out[0], p * out[1], p * out[2]},
                           LegMomentum{energy, -p * out[0], -p * out[1], -p * out[2]}};
    const std::array<double, 3> axis = direction();
    const double speed = 0.6 * unit(rng), gamma = 1.0 / std::sqrt(1.0 - speed * speed);
    for (LegMomentum& leg : point) {
      const double along = axis[0] * leg[1] + axis[1] * leg[2] + axis[2] * leg[3];
      const double shift = (gamma - 1.0) * along + gamma * speed * leg[0];
      // The right side is built in full before the assignment, so each component uses the
      // unboosted energy and momentum.
      leg = {gamma * (leg[0] + speed * along), leg[1] + shift * axis[0], leg[2] + shift * axis[1],
             leg[3] + shift * axis[2]};
    }
    points.push_back(point);
  }
  return points;
}

double invariant_square(const LegMomentum& a, const LegMomentum& b, double sign) {
  double sum = 0.0;
  for (int c = 0; c < 4; ++c) sum += (c == 0 ? 1.0 : -1.0) * (a[c] + sign * b[c]) * (a[c] + sign * b[c]);
  return sum;
}

std::vector<double> flat_momenta(const std::vector<TwoToTwoPoint>& points) {
  std::vector<double> flat;
  // Component c of leg l (from 0) of point k lands at 16k + 4l + c.
  flat.reserve(points.size() * 16);
  for (const TwoToTwoPoint& point : points) {
    for (const LegMomentum& leg : point) flat.insert(flat.end(), leg.begin(), leg.end());
  }
  return flat;
}

double phi3_squared_amplitude(const TwoToTwoPoint& p, double g, double m) {
  const double m2 = m * m;
  // For example, m = 1, s = 8, t = -1, u = -3 gives the sum 1/7 - 1/2 - 1/4 = -17/28.
  const double s = invariant_square(p[0], p[1], 1.0), t = invariant_square(p[0], p[2], -1.0),
               u = invariant_square(p[1], p[2], -1.0);
  const double sum = 1.0 / (s - m2) + 1.0 / (t - m2) + 1.0 / (u - m2);
  return g * g * g * g * sum * sum;
}

}  // namespace trindle::test
