// A kernel pack for the quark kernels of the colour-ordered model template (massless QCD), next to
// the gluon kernels of the gluon pack, and the mapping of the model's evaluator bindings to it.
//
// Feynman rules. A fermion line between an incoming quark (leg q) and an incoming antiquark
// (leg qbar) is v̄(qbar) Γ u(q). Both ends are carried as row spinors absorbing gluons on their
// right: the antiquark's current starts from v̄(qbar), the quark's from v̄(q) = -u(q)^T C^-1, C =
// diag(iσ², -iσ²) in the chiral basis, which reads the line backwards (C^-1 γ^μ C = -γ^μT). With
// K the sum of the all-outgoing momenta a current carries:
//   - vertex (current, gluon J): the antiquark's current gains c γ·J, the quark's -c γ·J, with
//     c = -i / √2: the gluon pack's three-gluon vertex is i / √2 times the current of its parents
//     in colour order, and against it the quark-gluon coupling of the same ordering takes this sign;
//   - propagator: i K̸ / K² on either end (the quark's physical momentum along the line is -K);
//   - closure of a quark current r and an antiquark current ρ: ρ C r^T, one of them amputated;
//   - pair vertex (r, ρ) -> gluon: c ρ γ^μ C r^T, then the gluon's -i / K².
// A two-component current is the one half of the row spinor it lives in: the half contracted with
// the left-handed components (slot L), or with the right-handed ones (slot R); γ^μ and K̸ move it
// to the other half. In the stored vector x = half^T the in-process Weyl intrinsics act as
// x -> i (V·σ)^T x (a) and x -> i (V·σ̄)^T x (b), V·σ = V⁰ - V·σ⃗, V·σ̄ = V⁰ + V·σ⃗, so a current
// in slot L uses vertex a and propagator b, one in slot R vertex b and propagator a. Sources are
// the particle spinors of the crossed legs: the left-handed quark and the right-handed antiquark
// sit in slot L (v̄ of helicity -1), the other two in slot R (v̄ of helicity +1).
#pragma once

#include <cstdint>

#include "common/sha256.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle::test {

// The two chiral halves of a row spinor a two-component current lives in.
enum class WeylSlot : std::uint8_t { Left, Right };

// The context of the test-local pair vertex and Weyl closure executors. The slot decides the
// sign of C's block: for the pair vertex the slot of the propagated quark current (the antiquark
// current is in the other one), for a closure the slot of both parents, that of its first parent,
// the amputated current (a vertex's output, in the slot opposite to its state's propagated ones).
struct WeylPairContext {
  DirectIntrinsicScale scale;  // the pair vertex's coupling (not read by closures)
  WeylSlot slot = WeylSlot::Left;
  bool antiquark_first = false;  // the parents are (antiquark, quark)
};

extern "C" {

// Pair vertex rows: parent 0 the quark current r, parent 1 the antiquark current ρ (2 components
// each, propagated), destination a gluon current (4 components) gaining k x ρ γ^μ C r^T, k the
// scale times the row's exact factor. Statuses as the in-process intrinsics (1, 2, 4).
std::int32_t execute_weyl_pair_to_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                              std::uint64_t point_count, DirectWorkspaceView workspace,
                                              DirectMomentumView momenta, DirectSplitPlanes parameters,
                                              DirectSplitPlanes factors) noexcept;

// Weyl closure rows: the amplitude destination gains f x ρ C r^T of its two parents (in the
// context's order), f the row's exact factor.
std::int32_t execute_weyl_closure_rows(void* context, const void* rows, std::uint64_t row_count,
                                       std::uint64_t point_count, DirectWorkspaceView workspace,
                                       DirectMomentumView momenta, DirectSplitPlanes parameters,
                                       DirectSplitPlanes factors) noexcept;

}  // extern "C"

// Executors of the pack, by number: 0 sources, 1 three-gluon vertex, 2 wedge, 3 tensor-vector
// (the gluon pack's), 4 vector propagator, 5 the gluon closure (metric reduction), 6-9 the
// Weyl-vector vertices (prepared kernels 6-9), 10-11 the pair vertices (kernels 10-11), 12-15 the
// Weyl propagators (kernels 12-15), 16-19 the Weyl closures (closures 1-4 of the model).
inline constexpr std::uint32_t kQuarkPackExecutors = 20;

// The mapping of the model's bindings to the pack's executors, the (gluon, antiquark) vertices
// with their parents swapped so that the Weyl intrinsics read the spinor first.
PreparedDirectTemplateMapping quark_kernel_mapping(const RecurrenceTemplateView& view,
                                                   const Sha256Digest& catalog_digest);

class QuarkKernelPack {
 public:
  QuarkKernelPack();
  QuarkKernelPack(const QuarkKernelPack&) = delete;
  QuarkKernelPack& operator=(const QuarkKernelPack&) = delete;

  // The source states, by the model's source template (both spin-state keys of a template give
  // its one wavefunction).
  const OnTheFlySourceDomainBinding& sources() const { return sources_; }

  DirectExecutorBinding bind(const DirectRecurrencePlan& plan) const;

 private:
  OnTheFlySourceDomainBinding sources_;
  OwnedContributionIntrinsic vertex_;
  OwnedContributionIntrinsic wedge_;
  OwnedContributionIntrinsic contact_;
  OwnedContributionIntrinsic weyl_vertices_[4];  // kernels 6-9
  WeylPairContext pairs_[2];                     // kernels 10-11
  WeylPairContext closures_[4];                  // closures 1-4
};

}  // namespace trindle::test
