// The wavefunctions of external legs: polarization vectors, two- and four-component spinors and
// the spin-2 polarization tensor, each computed from one four-momentum (E, px, py, pz).
//
// The kernels are pure functions: no state, no allocation, intermediates on the stack. They are
// called for every source of every phase-space point by the generic source fill, the compiled
// direct-arena sources and the external-leg fill, so every formula, sign, constant and operation
// order is fixed and the results are bit-for-bit reproducible (the engine is built with
// -ffp-contract=off; no fused multiply-add is used here).
//
// Conventions. The kernels give the wavefunctions of outgoing states; an incoming leg is passed
// crossed, with its four-momentum negated (non-positive energy). For a physical momentum k with
// polar angle θ and azimuth φ (φ = π taken along −z, φ = 0 at rest and along +z):
//   - vectors: ε*(k, h), the conjugates of the helicity vectors ε(±) = ∓(ê_θ ± i ê_φ)/√2 and of
//     the longitudinal (|k|, E k̂)/m; a negative-energy momentum −k with helicity h gives the
//     vector of k with helicity −h;
//   - four-component spinors in the chiral basis, left-handed components first: the particle
//     kernel gives ū(k, h) for E > 0 and v̄(k, h) for the crossed −k; the antiparticle kernel gives
//     v(k, h) and u(k, h) respectively, with the helicity two-spinors ξ± and η_h = iσ² ξ_h*;
//   - the two-component kernels give the non-zero half of the massless four-component spinor
//     selected by (helicity, chirality), and (0, 0) for a mismatched pair.
// Complex values are std::complex<double>, laid out as (real, imaginary) doubles.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>

namespace trindle {

// Sixteen components T[μ][ν], row-major: (μ, ν) at 4μ + ν.
using Spin2Tensor = std::array<std::complex<double>, 16>;

// ε0..ε3 of a massless vector boson with helicity `helicity` (±1).
void massless_polarization_vector(const std::array<double, 4>& momentum, std::int32_t helicity,
                                  std::span<std::complex<double>, 4> out) noexcept;

// ε0..ε3 of a vector boson of mass `mass` (not 0: every mass-divided component is then NaN or
// infinite; callers use the massless kernel for a mass of exactly 0) with helicity −1, 0 or 1.
void massive_polarization_vector(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                                 std::span<std::complex<double>, 4> out) noexcept;

// The two components of a massless fermion selected by helicity and chirality (±1 each).
void massless_particle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, std::int32_t chirality,
                              std::span<std::complex<double>, 2> out) noexcept;
void massless_antiparticle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity,
                                  std::int32_t chirality, std::span<std::complex<double>, 2> out) noexcept;

// The four components of a fermion of mass `mass` with helicity ±1; a mass below 1e-8 in magnitude
// (not NaN) takes the massless form. The massive form takes a helicity beyond ±1 by its sign (0 stays
// 0). The massless form uses h as given: h multiplies the off term, and only h = 1 at positive energy
// (−1 otherwise) fills the particle's first half, only h = −1 at positive energy (1 otherwise) the
// antiparticle's last half; every other value fills the other half.
void massive_particle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                             std::span<std::complex<double>, 4> out) noexcept;
void massive_antiparticle_spinor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass,
                                 std::span<std::complex<double>, 4> out) noexcept;

// The polarization tensor of a spin-2 particle. Mass exactly 0 accepts helicities −2 and 2
// (InvalidArgument "massless spin-2 sources only support helicities -2 and 2"); any other mass
// accepts −2..2 (InvalidArgument "unsupported massive spin-2 helicity {}").
Spin2Tensor spin2_polarization_tensor(const std::array<double, 4>& momentum, std::int32_t helicity, double mass);

}  // namespace trindle
