// The kernels the plans of the two eager process inputs (support/eager_process_inputs.hpp) bind,
// written in C from the textbook Feynman rules and compiled into a "cpp" prepared kernel pack
// (support/prepared_kernel_pack.hpp): per process the plan's kernel specs, the same kernels as the
// pack writer takes them (each with its C body), the pack, and the eager DirectTable entries of the
// pack's library, ready for an eager invocation arena.
//
// Every kernel is a function of complex values; an input the runtime fills with a real number
// (a momentum component, a coupling part, a parameter) is used as the complex number it is. A
// vertex forms its coupling g = gr + i gi from the coupling's two parts. Pack inputs are named by
// the symbols below, outputs "out:{k}"; no kernel declares a proof class.
//
// phi^3 (kernels 0 and 1):
//   0 vertex (l, r, gr, gi):                 v = -i g l r
//   1 propagator (l, p0..p3, m):             v = i l / (p^2 - m^2), p^2 = p0^2 - p1^2 - p2^2 - p3^2;
//     m is model parameter "m" (index 1).
//   The colour-ordered phi^3 input binds the same specs, so these kernels serve it too.
//   For a "jit" pack the two kernels are also written as expression-compiler programs over the
//   same inputs (phi3_jit_pack_kernels): the vertex as -i g l r with g = gr + i gi, the
//   propagator as i l (p0^2 - p1^2 - p2^2 - p3^2 - m^2)^-1, each difference a sum with -1
//   factors and the inverse an integer power -1.
//
// QED, massless, in the chiral (Weyl) basis of `massless_particle_spinor` and
// `massless_antiparticle_spinor`, left-handed components first; metric (+, -, -, -):
//   gamma^mu = [[0, sigma^mu], [sigma-bar^mu, 0]], sigma^mu = (1, s1, s2, s3),
//   sigma-bar^mu = (1, -s1, -s2, -s3) with the Pauli matrices s_k, gamma^5 = diag(-1, -1, 1, 1).
//   P_L = (1 - gamma^5) / 2 keeps components 0, 1 of a column spinor psi = (psi_L, psi_R), P_R
//   components 2, 3. For a row spinor x = (x_a, x_b) (components 0, 1 and 2, 3):
//   x gamma^mu psi = x_a sigma^mu psi_R + x_b sigma-bar^mu psi_L.
//   0 vertex (vbar0..3, u0..3, gr, gi):      j^mu = -i g vbar gamma^mu P_L u = -i g vbar_b sigma-bar^mu u_L
//   1 vertex (the same inputs):              j^mu = -i g vbar gamma^mu P_R u = -i g vbar_a sigma^mu u_R
//   2 propagator (j0..3, q0..3):             A^mu = -i g^{mu nu} j_nu / q^2 = -i j^mu / q^2 (Feynman gauge)
//   3 vertex (a0..3, v0..3, gr, gi):         psi = -i g (A^mu gamma_mu) v, that is
//                                            psi_L = -i g (a0 - a.s) v_R, psi_R = -i g (a0 + a.s) v_L,
//                                            a.s = a1 s1 + a2 s2 + a3 s3
//   The process input binds one vertex kernel per chirality of the incoming e- (0 for h = -1,
//   1 for h = +1); each is the whole vertex on the spinor it is bound to, and zero on the other.
//   The closing root contracts psi with the mu- row spinor, sum over k of ubar_k psi_k, so the
//   amplitude is i M = ubar(p4) (-i e gamma_mu) v(p3) (-i g^{mu nu} / q^2) vbar(p1) (-i e gamma_nu) u(p2).
//
// The four-component spinors these kernels read are the two-component kernels' halves: the two
// components `massless_particle_spinor` / `massless_antiparticle_spinor` give for (helicity h,
// chirality c) at components 0, 1 for c = +1 and 2, 3 for c = -1, zero elsewhere, where the
// chirality that pairs with h at momentum k is h for positive energy and -h otherwise (the other
// gives zero) -- the layout of the massless forms of `massive_particle_spinor` and
// `massive_antiparticle_spinor`. The particle kernel (a source of orientation "particle") gives
// the row spinors ubar (outgoing) and vbar (crossed incoming), the antiparticle kernel the column
// spinors v and u. The sources' recorded chirality is that of the Dirac spinor (gamma^5 of u or v),
// which for the antiparticle kernel is minus the chirality it pairs with h.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "direct_arena/eager/eager_arena.hpp"
#include "direct_arena/eager/eager_binding.hpp"
#include "direct_arena/eager/eager_evaluation.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/prepared_kernel_pack.hpp"

namespace trindle::test {

struct EagerProcessKernels {
  std::vector<EagerPreparedKernel> specs;    // the plan's kernel specs, in pack order
  std::vector<PackKernelSpec> pack_kernels;  // the same kernels for the pack writer, with their C bodies
  PreparedPackFiles pack;                    // the "cpp" pack of `pack_kernels`
  // The pack's library, loaded, and one DirectTable entry per kernel it serves; null and empty
  // when the system has no C compiler.
  std::shared_ptr<const PinnedNativeLibrary> library;
  std::vector<PreparedEagerDirectKernelEntry> entries;
};

EagerProcessKernels phi3_process_kernels();
EagerProcessKernels ee_mumu_process_kernels();

// The kernels of each process for the pack writer, compiling nothing: the `pack_kernels` of
// phi3_process_kernels() and ee_mumu_process_kernels() with their C bodies, and the phi^3 kernels
// for a "jit" pack, the same with their expression-compiler programs in place of the C bodies.
std::vector<PackKernelSpec> phi3_pack_kernels();
std::vector<PackKernelSpec> phi3_jit_pack_kernels();
std::vector<PackKernelSpec> ee_mumu_pack_kernels();

// An evaluation state of `process` on `kernels`: the arena of the decoded plan with the kernels'
// specs and entries (one model parameter per entry of `parameters`, at most `tile` points per
// tile), the parameters set; the batch buffers are left to the caller.
EagerDirectEvaluationState eager_process_evaluation_state(const DecodedEagerProcess& process,
                                                          const EagerProcessKernels& kernels,
                                                          std::vector<std::complex<double>> parameters,
                                                          std::uint64_t tile = kEagerDirectMaxTile);

}  // namespace trindle::test
