// Random physical 2 -> 2 phase-space points for tests that check amplitudes against closed forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trindle::test {

using LegMomentum = std::array<double, 4>;         // (E, px, py, pz)
using TwoToTwoPoint = std::array<LegMomentum, 4>;  // legs 1 and 2 incoming, 3 and 4 outgoing

// `count` points, every leg of mass `mass`: back to back along random axes in the centre-of-mass
// frame at a random energy, then boosted with a random velocity of up to 0.6.
std::vector<TwoToTwoPoint> random_two_to_two_points(std::size_t count, double mass, std::uint64_t seed);

// (a + sign b)^2 in the metric (+, -, -, -).
double invariant_square(const LegMomentum& a, const LegMomentum& b, double sign);

// φ³ 2 -> 2 at tree level: g^4 (1/(s - m^2) + 1/(t - m^2) + 1/(u - m^2))^2 with s = (p1 + p2)^2,
// t = (p1 - p3)^2, u = (p2 - p3)^2.
double phi3_squared_amplitude(const TwoToTwoPoint& p, double g, double m);

// The points as a flat batch: point-major, leg-major, components E, px, py, pz.
std::vector<double> flat_momenta(const std::vector<TwoToTwoPoint>& points);

}  // namespace trindle::test
