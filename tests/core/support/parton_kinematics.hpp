// Massless parton kinematics for amplitude tests, and the Parke-Taylor formula evaluated from the
// spinor products of the all-outgoing momenta: |A|^2 = |<ab>|^8 / |<12><23>...<n1>|^2 for two
// negative helicities a, b, the same with square brackets for two positive ones, and zero
// otherwise (colour-ordered, g = 1).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/direct_runtime/direct_runtime.hpp"

namespace trindle::test {

using PartonMomentum = std::array<double, 4>;

double parton_dot(const PartonMomentum& a, const PartonMomentum& b);

// The helicity label of a leg carrying spin state `spin`: crossing flips it on incoming legs.
std::int32_t parton_label(const PartonMomentum& p, std::int32_t spin);

// |A|^2 of the ordering `order` with helicity labels `labels` (by leg), from |<ij>|^2 = |[ij]|^2 =
// |2 p_i.p_j|.
double parke_taylor_square(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order,
                           std::span<const std::int32_t> labels);

// A of the ordering `order` with helicity labels `labels` (by leg), from the spinor products of
// the momenta (an incoming leg's spinor is that of its reversed momentum): <ab>^4 / (<12><23>...
// <n1>) for two negative helicities a, b, [ab]^4 / ([12]...[n1]) for two positive ones, zero
// otherwise. Spinor phases and the crossing of incoming legs multiply every ordering of one
// helicity alike, so the ratios between orderings, and with them colour sums, are those of the
// physical amplitudes.
std::complex<double> parke_taylor_amplitude(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order,
                                            std::span<const std::int32_t> labels);

// The size the vanishing amplitudes are measured against: the MHV value of (- - + ... +).
double parton_mhv_size(const std::vector<PartonMomentum>& p, std::span<const std::uint32_t> order);

// `amplitude` against Parke-Taylor: |A|^2 within 1e-10 relative, a vanishing one below 1e-12 of
// the MHV size.
void expect_parke_taylor(std::complex<double> amplitude, const std::vector<PartonMomentum>& p,
                         std::span<const std::uint32_t> order, std::span<const std::int32_t> labels);

struct PartonPoints {
  std::vector<std::vector<PartonMomentum>> points;
  std::vector<double> point_major;  // (point x legs + leg) x 4 + component
};

// `count` well-conditioned points (no invariant below 2% of the largest) of `legs` legs: two
// incoming beams along z (negative energy, all outgoing) and outgoing massless legs.
PartonPoints parton_points(std::uint32_t legs, std::uint32_t count, std::uint64_t seed);

// The physical momenta of `points`, what `evaluate` takes: point-major as `point_major`, the two
// incoming legs reversed (every energy positive).
std::vector<double> parton_physical_momenta(const PartonPoints& points);

// The labels of the legs of point `p` carrying the spin states `spins`.
std::vector<std::int32_t> parton_labels(const std::vector<PartonMomentum>& p, std::span<const std::int32_t> spins);

std::complex<double> parton_amplitude(const DirectRecurrenceOutput& out, std::uint32_t destination,
                                      std::uint32_t point);

}  // namespace trindle::test
