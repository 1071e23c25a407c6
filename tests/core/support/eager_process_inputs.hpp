// Two physics processes as eager lowering inputs, with the prepared kernel specs their plans bind:
// massless-external scalar phi^3 theory and e+ e- -> mu+ mu- in massless QED, both 2 -> 2. Each is
// a Berends-Giele recursion over legs 1, 2, 3 closed on leg 4, laid out so that kernels written from
// the textbook Feynman rules, sources filling the external wavefunctions and momentum slots filled
// as described below give the tree amplitude. The IR texts are placeholders ("ir:..."); the
// retained tables carry zeros (one row for each single-row table).
//
// Conventions shared by both:
// - Leg i (1 to 4) has external label i, momentum bit i - 1 and input momentum slot i - 1.
// - Momentum slot k holds the four-momentum (E, px, py, pz) of its bitset's legs summed with every
//   momentum taken incoming (an outgoing leg's momentum negated). Slots are ordered by population,
//   then value, one per distinct bitset. Invariants use the metric (+, -, -, -).
// - Every model parameter is real and "external": no runtime name (a runtime name would make the
//   row one component of a complex parameter), complex component -1 (the whole value), not
//   derived, its default an exact factor. Each coupling names one parameter, which supplies its
//   real part at run time; the constant factor is the parameter's default and supplies the
//   imaginary part 0.
// - Every interaction is its own evaluation group (ID = interaction ID), has coupling 0, canonical
//   input order (0, 1), output factor source 0 (the kernel reads the coupling itself) and unit
//   colour, evaluation and normalization factors. Every root is direct (no kernel, no coupling)
//   with unit colour, coupling, helicity-weight and normalization factors: the closing leg joins
//   without a vertex, so the root is a plain index contraction (a kernel root would need a coupling
//   it does not have). Coherent groups have unit weights; colour contraction is absent; the one
//   colour selector has the empty word (no coloured leg).
// - Kernel inputs are listed as (role, operand): L(c) the left current's component c, R(c) the
//   right one's, PL(c) the left momentum's component c, gr/gi the coupling's real/imaginary part
//   (the kernel forms the complex coupling gr + i gi), par(p) model parameter p.
// - With vertex -i x (coupling) x (Lorentz structure) and propagators i/(P^2 - m^2) (scalar) or
//   -i g_{mu nu}/q^2 (photon, Feynman gauge), the root holds i M. Any consistent phase convention
//   gives the same |M|^2.
//
// phi^3 (`phi3_eager_lowering_input`): process "phi phi > phi phi", model "phi3".
//   Parameters: 0 "g" (default 2), 1 "m" (default 1/2). Coupling 0 = g.
//   Momentum slots: 0 {1}, 1 {2}, 2 {3}, 3 {4}, 4 {1,2}, 5 {1,3}, 6 {2,3}, 7 {1,2,3}.
//   Currents (dimension 1; current k uses the momentum slot of its legs):
//     0-3  J1-J4, sources 0-3 (source k fills current k with the scalar wavefunction 1, state 0);
//     4-6  J12, J13, J23: stage 2, propagator kernel 1, so each has a propagated slot only;
//     7    J123: stage 3, amputated (no propagator), one unpropagated slot read by the root.
//   Interactions (kernel 0): 0 (J1, J2) -> J12, 1 (J1, J3) -> J13, 2 (J2, J3) -> J23; then the three
//     exchange channels into J123: 3 (J12, J3), 4 (J13, J2), 5 (J23, J1). The channels are three
//     groups sharing kernel 0: a group evaluates its representative's operands once and hands the
//     same output to every member, and the channels' operands differ.
//   Root 0: J123 . J4, one contraction coefficient 1, coherent group 0; helicity selector 0 with
//     helicities (0, 0, 0, 0); reduction member (0, 0, 0).
//   Kernels (pack order):
//     0 Vertex, arity 1, inputs L(0), R(0), gr, gi: -i g L R.
//     1 Propagator, arity 1, inputs L(0), PL(0..3), par(1): i L / (P^2 - m^2).
//   Result: M = -g^2 [1/(s - m^2) + 1/(t - m^2) + 1/(u - m^2)], s = (p1 + p2)^2, t = (p1 + p3)^2,
//   u = (p2 + p3)^2 with incoming momenta (s + t + u = 0).
//
// e+ e- -> mu+ mu- (`ee_mumu_eager_lowering_input`): process "e+ e- > mu+ mu-", model "qed".
//   Legs: 1 e+ (incoming), 2 e- (incoming), 3 mu+ (outgoing), 4 mu- (outgoing); helicities
//   h = -1 or +1, bit s = (h + 1) / 2. Helicity configuration r = 8 s1 + 4 s2 + 2 s3 + s4 is root,
//   amplitude, coherent group, helicity selector (values (h1, h2, h3, h4)) and reduction member
//   (r, r, 0) at once: 16 of each.
//   Parameter 0 "e" (default 1/2). Coupling 0 = e.
//   Momentum slots: 0 {1}, 1 {2}, 2 {3}, 3 {4}, 4 {1,2}, 5 {1,2,3}.
//   Currents (dimension 4), 20 in all:
//     0-7   sources: current 2 (i - 1) + s for leg i, helicity h (source ID = current ID, declared
//           state index s), holding Dirac components in one basis chosen by the source IR:
//           leg 1 vbar(p1, h) and leg 4 ubar(p4, h) as row spinors, leg 2 u(p2, h) and leg 3
//           v(p3, h) as column spinors;
//     8-11  photon currents A(h1, h2) = 8 + 2 s1 + s2 (slot 4, stage 2, Lorentz components
//           mu = 0..3, propagator kernel 2: a propagated slot only);
//     12-19 muon currents Psi(h1, h2, h3) = 12 + 4 s1 + 2 s2 + s3 (slot 5, stage 3, amputated
//           column spinors, an unpropagated slot only).
//   Interactions, 12 in all: 0-3 (stage 2) 2 s1 + s2: (e+ source h1, e- source h2) -> A(h1, h2)
//     through kernel 0 for h2 = -1 and kernel 1 for h2 = +1 (the chirality of the massless e-);
//     4-11 (stage 3) 4 + 4 s1 + 2 s2 + s3: (A(h1, h2), mu+ source h3) -> Psi(h1, h2, h3), kernel 3.
//   Roots, 16 in all: root r = Psi(h1, h2, h3) . (mu- source h4), four contraction coefficients 1
//     (sum over the Dirac index of ubar_k Psi_k).
//   Kernels (pack order), with gamma^mu, P_L = (1 - gamma^5)/2, P_R = (1 + gamma^5)/2 in the
//   sources' basis:
//     0 Vertex, arity 4, inputs L(0..3), R(0..3), gr, gi: j^mu = -i e vbar gamma^mu P_L u
//       (L = vbar of the e+, R = u of the e-);
//     1 Vertex, arity 4, the same inputs: j^mu = -i e vbar gamma^mu P_R u;
//     2 Propagator, arity 4, inputs L(0..3), PL(0..3): A^mu = -i j^mu / q^2 (q = p1 + p2);
//     3 Vertex, arity 4, inputs L(0..3), R(0..3), gr, gi: Psi = -i e (A^mu gamma_mu) v
//       (L = the photon current A^mu, R = v of the mu+).
//   The projectors select the e- chirality, which is its helicity for a massless spinor, and need
//   no particular basis; a configuration that violates helicity conservation gives zero.
//   Result: |M|^2 = e^4 (1 + h2 h4 cos theta)^2 where h1 = -h2 and h3 = -h4, else 0; summed over
//   the 16 configurations 4 e^4 (1 + cos^2 theta) = 8 e^4 (t^2 + u^2) / s^2, with theta the angle
//   between the e- and the mu-, t = (p2 - p4)^2 and u = (p2 - p3)^2 in physical momenta.
#pragma once

#include <cstdint>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

namespace phi3 {
inline constexpr std::uint32_t kParameterG = 0;
inline constexpr std::uint32_t kParameterM = 1;
inline constexpr std::uint32_t kCouplingG = 0;
inline constexpr std::uint32_t kVertexKernel = 0;
inline constexpr std::uint32_t kPropagatorKernel = 1;
inline constexpr std::uint32_t kJ1 = 0;
inline constexpr std::uint32_t kJ2 = 1;
inline constexpr std::uint32_t kJ3 = 2;
inline constexpr std::uint32_t kJ4 = 3;
inline constexpr std::uint32_t kJ12 = 4;
inline constexpr std::uint32_t kJ13 = 5;
inline constexpr std::uint32_t kJ23 = 6;
inline constexpr std::uint32_t kJ123 = 7;
}  // namespace phi3

namespace ee_mumu {
inline constexpr std::uint32_t kParameterE = 0;
inline constexpr std::uint32_t kCouplingE = 0;
inline constexpr std::uint32_t kLeftVertexKernel = 0;   // gamma^mu P_L
inline constexpr std::uint32_t kRightVertexKernel = 1;  // gamma^mu P_R
inline constexpr std::uint32_t kPhotonPropagatorKernel = 2;
inline constexpr std::uint32_t kMuonVertexKernel = 3;
inline constexpr std::uint32_t kConfigurationCount = 16;

// The helicity (-1 or +1) of `leg` (1 to 4) in configuration `r`.
constexpr std::int32_t helicity(std::uint32_t r, std::uint32_t leg) { return ((r >> (4 - leg)) & 1u) != 0 ? 1 : -1; }
constexpr std::uint32_t bit(std::int32_t h) { return h > 0 ? 1u : 0u; }
constexpr std::uint32_t source_current(std::uint32_t leg, std::int32_t h) { return 2 * (leg - 1) + bit(h); }
constexpr std::uint32_t photon_current(std::int32_t h1, std::int32_t h2) { return 8 + 2 * bit(h1) + bit(h2); }
constexpr std::uint32_t muon_current(std::int32_t h1, std::int32_t h2, std::int32_t h3) {
  return 12 + 4 * bit(h1) + 2 * bit(h2) + bit(h3);
}
}  // namespace ee_mumu

EagerLoweringInputBuilder phi3_eager_lowering_input();
std::vector<EagerPreparedKernel> phi3_eager_kernel_specs();

EagerLoweringInputBuilder ee_mumu_eager_lowering_input();
std::vector<EagerPreparedKernel> ee_mumu_eager_kernel_specs();

}  // namespace trindle::test
