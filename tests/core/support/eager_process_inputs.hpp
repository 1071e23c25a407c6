// Two physics processes as eager lowering inputs, with the prepared kernel specs their plans bind:
// scalar phi^3 theory and e+ e- -> mu+ mu- in massless QED, both 2 -> 2. Each is a Berends-Giele
// recursion over legs 1, 2, 3 closed on leg 4, laid out so that kernels written from the textbook
// Feynman rules, sources filling the external wavefunctions and momentum slots filled as described
// below give the tree amplitude. Besides its numbers, each input describes its process whole: its
// source, crossing, propagator and normalization IR texts and its retained current, parameter and
// replay tables agree with the process physics of support/eager_process_physics.hpp.
//
// Conventions shared by both:
// - The process key is the process id ("phi3_pp_pp", "epem_mupmum"). Legs 1 and 2 are the initial
//   state, legs 3 and 4 the final state.
// - Leg i (1 to 4) is external particle i - 1 of the physics: its sources carry external label
//   i - 1 (the particle's index) and input momentum slot i - 1; its momentum is bit i - 1.
// - Momentum slot k holds the four-momentum (E, px, py, pz) of its bitset's legs summed with every
//   momentum taken incoming (an outgoing leg's momentum negated). Slots are ordered by population,
//   then value, one per distinct bitset. Invariants use the metric (+, -, -, -). (A runtime that
//   takes every momentum outgoing, subtracting the initial-state ones, fills the negatives: the
//   invariants are the same.)
// - Every model parameter is a real scalar: no runtime name (a runtime name would make the row one
//   component of a complex parameter), complex component -1 (the whole value), not derived, its
//   default an exact factor, its retained "pdg" -2147483648 (none) unless it is a particle's mass.
//   Kinds are the eager kind texts "external_parameter" (physics kind "external") and
//   "particle_mass" (physics kind "mass"). Each coupling names one parameter, which supplies its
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
// What the inputs say about their process beyond the numbers:
// - The source, crossing, propagator and normalization IR texts are compact JSON, the keys of every
//   object in ascending order. A source's IR text is a `GenericSourceIrManifest` describing the
//   leg's particle as an outgoing one, so an initial-state leg's IR is that of its antiparticle:
//   its physical PDG code is the IR's `anti_pdg_label`, a final-state leg's the IR's `pdg_label`.
//   The IR's own crossing is the one an initial-state leg applies: momentum negated
//   ("negate-four-momentum"), helicity reversed (factor -1), chirality kept (factor 1), phase
//   [1.0, 0.0]; a final-state leg applies the identity crossing ("identity", 1, 1, 1, [1.0, 0.0]).
//   A source's crossing IR text is the `GenericCrossingIrManifest` of the crossing it applies, and
//   its crossing factor the unit factor, equal to the phase. Its declared state index names the IR
//   state that this crossing takes to the source's physical helicity. All sources of one particle
//   name one IR text.
// - A current with a propagator kernel names a `GenericPropagatorIrManifest` text (backend
//   "eager-prepared-kernel", kernel "prepared-kernel:{kernel ID}", applies_propagator and
//   full_tensor_network_ready true, Goldstone policy "not-applicable", no width, custom source or
//   auxiliary policy); every other current names "ir:propagator:none". Contraction and exact-factor
//   IRs stay tags ("ir:contraction:{name}", "ir:exact:{canonical text}").
// - The retained "currents" columns, per current. A source current: "particle_id" the leg's
//   physical PDG code, "source_leg_label" the leg's index i - 1, "source_helicity" and "chirality"
//   the crossed state's, "spin_state_sequence_id" the i32 sequence holding the crossed spin state
//   (one value, or the values of a structured state), "helicity_ancestry_bitset_id" the bitset of
//   its leg (its momentum bitset). Any other current: "particle_id" the particle it carries, taking
//   its legs as outgoing; "source_leg_label" and "spin_state_sequence_id" 0xFFFFFFFF, helicity and
//   chirality 0; its ancestry the bitset of the legs it grows from (its momentum bitset). The
//   spin-state sequences are interned and come first in the i32 catalog, before the helicity
//   selectors' values.
// - "metadata"."normalization_ir_id" names the normalization text: all six
//   `EagerRuntimeNormalization` fields, colour and global coupling factors 1 and QCD power 0 for
//   both processes; the values that differ are given with each process below.
// - No topology replay: "lc_replay_metadata" has one row (present 0, replay kind 0, both sector
//   sequence ids 0xFFFFFFFF), "color_replay_metadata" and "color_replay_contraction_metadata" one
//   row of zeros, and every other "lc_replay_" and "color_replay_" table no row.
//
// phi^3 (`phi3_eager_lowering_input`): process "phi phi > phi phi" (id "phi3_pp_pp"), model "phi3":
// one self-conjugate scalar phi (PDG 25) of mass m.
//   Parameters: 0 "g" (default 2, "external_parameter"), 1 "m" (default 1/2, "particle_mass", PDG
//   25). Coupling 0 = g.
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
//   Source IR, one for the four legs: identity "phi" (canonical, species and display names, PDG 25
//     both ways, "self-conjugate"), "boson", "scalar", dimension 1, basis "scalar", mass parameter
//     "m", no width, one state: helicity 0, chirality 0 and the empty structured spin state [] (a
//     spin-0 particle carries no spin label); its crossing ("negate-four-momentum", -1, 1, 1,
//     [1.0, 0.0]) keeps the structured state (spin-state factor 1).
//   Retained currents: 0-3 particle 25, label i - 1, helicity 0, chirality 0, spin state [] (the
//     empty i32 sequence 0), ancestry {i}; 4-7 particle 25.
//   Propagator IR of J12, J13, J23: identity "phi", particle 25, chirality 0, kind "scalar", basis
//     "scalar", kernel "prepared-kernel:1", "massive", no gauge, numerator "i", denominator
//     "p^2 - m^2", mass parameter "m".
//   Normalization: {"average_factor":1.0,"color_factor":1.0,"electroweak_coupling_power":0,
//     "global_coupling_factor":1.0,"identical_factor":2.0,"qcd_coupling_power":0}: the two phi of
//     the final state are identical (global normalization 1/2), nothing to average.
//   Kernels (pack order):
//     0 Vertex, arity 1, inputs L(0), R(0), gr, gi: -i g L R.
//     1 Propagator, arity 1, inputs L(0), PL(0..3), par(1): i L / (P^2 - m^2).
//   Result: M = -g^2 [1/(s - m^2) + 1/(t - m^2) + 1/(u - m^2)], s = (p1 + p2)^2, t = (p1 + p3)^2,
//   u = (p2 + p3)^2 with incoming momenta (s + t + u = 4 m^2 on shell; the formula holds for any
//   momenta, the scalar wavefunction being 1).
//
// e+ e- -> mu+ mu- (`ee_mumu_eager_lowering_input`): process "e+ e- > mu+ mu-" (id "epem_mupmum"),
// model "qed".
//   Legs: 1 e+ (incoming), 2 e- (incoming), 3 mu+ (outgoing), 4 mu- (outgoing); PDG codes -11, 11,
//   -13, 13; helicities h = -1 or +1, bit s = (h + 1) / 2. Helicity configuration
//   r = 8 s1 + 4 s2 + 2 s3 + s4 is root, amplitude, coherent group, helicity selector (values
//   (h1, h2, h3, h4)) and reduction member (r, r, 0) at once: 16 of each.
//   Parameter 0 "e" (default 1/2, "external_parameter"). Coupling 0 = e.
//   Momentum slots: 0 {1}, 1 {2}, 2 {3}, 3 {4}, 4 {1,2}, 5 {1,2,3}.
//   Currents (dimension 4), 20 in all:
//     0-7   sources: current 2 (i - 1) + s for leg i, helicity h (source ID = current ID), holding
//           Dirac components in one basis chosen by the source IR: leg 1 vbar(p1, h) and leg 4
//           ubar(p4, h) as row spinors, leg 2 u(p2, h) and leg 3 v(p3, h) as column spinors;
//     8-11  photon currents A(h1, h2) = 8 + 2 s1 + s2 (slot 4, stage 2, Lorentz components
//           mu = 0..3, propagator kernel 2: a propagated slot only);
//     12-19 muon currents Psi(h1, h2, h3) = 12 + 4 s1 + 2 s2 + s3 (slot 5, stage 3, amputated
//           column spinors, an unpropagated slot only).
//   Interactions, 12 in all: 0-3 (stage 2) 2 s1 + s2: (e+ source h1, e- source h2) -> A(h1, h2)
//     through kernel 0 for h2 = -1 and kernel 1 for h2 = +1 (the chirality of the massless e-);
//     4-11 (stage 3) 4 + 4 s1 + 2 s2 + s3: (A(h1, h2), mu+ source h3) -> Psi(h1, h2, h3), kernel 3.
//   Roots, 16 in all: root r = Psi(h1, h2, h3) . (mu- source h4), four contraction coefficients 1
//     (sum over the Dirac index of ubar_k Psi_k).
//   Source IRs, by outgoing particle: "fermion" statistics and family, dimension 4, no mass or
//     width, states in the order helicity -1, +1, each with its helicity as spin state and the
//     chirality of its spinor (the helicity for e- and mu-, minus it for e+ and mu+); crossing
//     ("negate-four-momentum", -1, 1, -1, [1.0, 0.0]). Identity names: canonical and display name
//     the particle ("e-", "e+", "mu-", "mu+"), anti names its antiparticle's, species "electron"
//     or "muon"; orientation "particle" for e- and mu-, "antiparticle" for e+ and mu+.
//       leg 1 (e+ in): IR e- (PDG 11, anti -11), basis "dirac-row-spinor", declared state -h1,
//         crossed to helicity h1, chirality -h1, spin state h1;
//       leg 2 (e- in): IR e+ (PDG -11, anti 11), basis "dirac-column-spinor", declared state -h2,
//         crossed to helicity h2, chirality h2, spin state h2;
//       leg 3 (mu+ out): IR mu+ (PDG -13, anti 13), "dirac-column-spinor", state h3: chirality -h3;
//       leg 4 (mu- out): IR mu- (PDG 13, anti -13), "dirac-row-spinor", state h4: chirality h4.
//     Helicity conservation at each vertex is then the equality of the two fermions' chiralities.
//   Retained currents: the sources as above (particles -11, 11, -13, 13; spin states the i32
//     sequences 0 = [-1] and 1 = [1]; ancestry {i}); photon currents particle 22, ancestry {1,2};
//     muon currents particle -13 (an outgoing e-, e+ and mu+ carry the charge of a mu+), ancestry
//     {1,2,3}.
//   Propagator IR of the photon currents: identity "a" (species "photon", PDG 22 both ways,
//     "self-conjugate"), particle 22, chirality 0, kind "vector", basis "lorentz", kernel
//     "prepared-kernel:2", "massless", gauge "feynman", numerator "-i g^{mu nu}", denominator
//     "q^2", no mass parameter.
//   Normalization: {"average_factor":4.0,"color_factor":1.0,"electroweak_coupling_power":2,
//     "global_coupling_factor":1.0,"identical_factor":1.0,"qcd_coupling_power":0}: the average over
//     the 2 x 2 spin states of the e+ e- pair, no identical particles, the amplitude of order e^2.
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
//   between the e- and the mu-, t = (p2 - p4)^2 and u = (p2 - p3)^2 in physical momenta; the
//   normalization's average makes it e^4 (1 + cos^2 theta).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

namespace phi3 {
inline constexpr std::string_view kProcessId = "phi3_pp_pp";
inline constexpr std::string_view kProcess = "phi phi > phi phi";
inline constexpr std::string_view kModel = "phi3";
inline constexpr std::int32_t kPhiPdg = 25;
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
inline constexpr std::string_view kProcessId = "epem_mupmum";
inline constexpr std::string_view kProcess = "e+ e- > mu+ mu-";
inline constexpr std::string_view kModel = "qed";
inline constexpr std::array<std::int32_t, 4> kLegPdgs = {-11, 11, -13, 13};
inline constexpr std::int32_t kPhotonPdg = 22;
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
// The chirality of the spinor of `leg` (1 to 4) at helicity `h`: the helicity for the e- and the
// mu-, minus it for the e+ and the mu+.
constexpr std::int32_t chirality(std::uint32_t leg, std::int32_t h) { return leg == 1 || leg == 3 ? -h : h; }
}  // namespace ee_mumu

EagerLoweringInputBuilder phi3_eager_lowering_input();
std::vector<EagerPreparedKernel> phi3_eager_kernel_specs();

EagerLoweringInputBuilder ee_mumu_eager_lowering_input();
std::vector<EagerPreparedKernel> ee_mumu_eager_kernel_specs();

// Colour-ordered phi^3 (`colored_phi3_eager_lowering_input`): process "phi phi > phi phi" (id
// "phi3_adjoint_pp_pp"), model "phi3_adjoint": one real scalar phi (PDG 9000001) of mass m in the
// adjoint representation, its cubic vertex colour-ordered (a constant coupling g times the trace
// of three generators). Written with the conventions, parameters, source and propagator IRs,
// kernels and retained current metadata of the phi^3 input above (PDG aside), so that
// `phi3_eager_kernel_specs()` serves it; what differs is the colour.
//   Colour sectors: the leading-colour orderings of the four legs, up to cyclic order and
//   reflection, each written as one word of one-based labels: sector 0 (1,2,3,4), sector 1
//   (2,1,3,4), sector 2 (1,3,2,4) ("color_sectors" row s holds the u32 sequence of sector s's word;
//   all three rows in every input). The ordered amplitude of a sector is the sum of its two planar
//   channels: its word turned to end on leg 4, (x, y, z, 4), gives a vertex joining the two-leg
//   current J{x,y} with leg z and one joining J{y,z} with leg x, both closed on leg 4:
//     A0 = V(J12, J3) + V(J23, J1)   (channels s12, s23)
//     A1 = V(J12, J3) + V(J13, J2)   (channels s12, s13)
//     A2 = V(J13, J2) + V(J23, J1)   (channels s13, s23)
//   A1 is A0 with the momenta of legs 1 and 2 exchanged, at any momenta (both legs are initial,
//   so their momenta enter the slots with one sign); A2 is symmetric under that exchange, and
//   relating it to A0 would exchange an initial with a final leg, which a relabelling of momenta
//   does not do (the momentum slots take an initial and a final momentum with opposite signs).
//   An input computes the sectors of `ColoredPhi3Layout::sectors`, in that order, and holds the
//   rows those sectors need, numbered in this order:
//     currents  J1-J4 (sources 0-3, as in phi^3); the two-leg currents the sectors' channels use,
//               in the order J12, J13, J23 (stage 2, propagator kernel 1, a propagated slot only);
//               then one amputated three-leg current per computed sector (stage 3, slot {1,2,3});
//     slots     {1}, {2}, {3}, {4}, the two-leg currents' bitsets, {1,2,3};
//     interactions (kernel 0, coupling g) J_a x J_b -> J{a,b} per two-leg current (a < b), then per
//               computed sector its two channels in bitset order, (J{a,b}, leg c) -> its current;
//     roots     root k = (current of the k-th computed sector) . J4, one contraction coefficient 1,
//               in coherent group k, whose retained "color_sector_id" is that sector.
//   Every group is reduced with one shared computed helicity selector, helicities (0, 0, 0, 0),
//   and a colour selector: with LC flows (`contracted` false) its sector's word, computed and its
//   own representative; with contracted colour the empty word, one selector shared by all groups.
//   `color_contraction` adds the coherent groups' colour contraction (present, supported,
//   including the colour factor), expanded over the pairs k <= l of groups: weight the colour
//   matrix of their sectors (diagonal 23/3, off-diagonal -4/3: the colour sums of products of the
//   sectors' colour factors, each the trace of the four generators in the order of its word plus
//   the trace in the reversed order, with T = lambda / 2 of SU(3)),
//   symmetry factor 1 on the diagonal and 2 off it. Otherwise the contraction is absent.
//   Normalization: {"average_factor":64.0,"color_factor":1.0,"electroweak_coupling_power":0,
//     "global_coupling_factor":1.0,"identical_factor":2.0,"qcd_coupling_power":0}: the colours of
//     the two initial adjoint phi averaged (8 x 8), the two final-state phi identical.
//   Replay tables: absent, as in the inputs above (support/eager_replay_fixtures.hpp adds them).
namespace colored_phi3 {
inline constexpr std::string_view kProcessId = "phi3_adjoint_pp_pp";
inline constexpr std::string_view kProcess = "phi phi > phi phi";
inline constexpr std::string_view kModel = "phi3_adjoint";
inline constexpr std::int32_t kPhiPdg = 9000001;
inline constexpr std::uint32_t kSectorCount = 3;
inline constexpr std::array<std::array<std::uint32_t, 4>, kSectorCount> kSectorWords = {
    {{1, 2, 3, 4}, {2, 1, 3, 4}, {1, 3, 2, 4}}};
inline constexpr double kColorAverage = 64.0;

// An exact rational as its binary64 value and its canonical text.
struct ColorFactorValue {
  double value = 0.0;
  std::string_view text;
};
inline constexpr ColorFactorValue kColorDiagonal{23.0 / 3.0, "23/3"};
inline constexpr ColorFactorValue kColorOffDiagonal{-4.0 / 3.0, "-4/3"};
}  // namespace colored_phi3

struct ColoredPhi3Layout {
  std::vector<std::uint32_t> sectors;  // the computed sectors, one coherent group each, in this order
  bool contracted = false;             // one contracted colour selector instead of the sectors' flows
  bool color_contraction = false;      // the groups' colour contraction
};

EagerLoweringInputBuilder colored_phi3_eager_lowering_input(const ColoredPhi3Layout& layout);

}  // namespace trindle::test
