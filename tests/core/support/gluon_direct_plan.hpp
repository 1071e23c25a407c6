// Colour-ordered n-gluon direct recurrence plans (n = 4 to 8) for backend tests and benchmarks, and
// a kernel pack binding their executors to the in-process intrinsics.
//
// Legs 0 .. n-2 recurse into Berends-Giele currents J(i..j) of contiguous leg ranges; leg n-1
// closes J(0..n-2) into amplitude 0 through a closure-reduce row with component factors
// (1, -1, -1, -1). Stage s holds the currents of ranges of s + 1 legs, in row groups: the
// colour-ordered three-vertex rows (one per split), the contact vertex as tensor-vector rows
// C(B(i..k), J(k+1..j)) - C(B(k+1..j), J(i..k)) on the tensor currents B(x..z), the sum over splits
// of the wedges W(J(x..y), J(y+1..z)), the wedge rows building the stage's own tensor currents, and
// Feynman propagators as finalizations (all but the amputated J(0..n-2)). Executors: 0 sources,
// 1 three-vertex, 2 wedge, 3 tensor-vector, 4 propagator, 5 closure reduce. Exact factors: 1, -1,
// then the metric.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle::test {

// The plan of `legs` gluons of the given helicities (spin states of the all-outgoing legs).
DirectRecurrencePlanParts gluon_direct_plan_parts(std::span<const std::int32_t> helicities);

// The plan's exact factors as binary64 pairs, then the private unit factor a backend may use.
void gluon_factor_planes(std::vector<double>& real, std::vector<double>& imag);

// Every momentum form of the plan at point `point` of a tile of `pitch` points, from the legs'
// all-outgoing momenta (form m, component mu at (m x 4 + mu) x pitch + point).
void fill_gluon_momentum_forms(const DirectRecurrencePlan& plan, std::span<const std::array<double, 4>> legs,
                               std::uint32_t pitch, std::uint32_t point, std::vector<double>& momenta);

// Every row group of `plan` in order, its executor from `binding` called by hand on its rows with
// the views (groups without executor skipped): what a backend run is held against. The first
// non-zero status, else 0.
std::int32_t call_plan_row_groups(const DirectRecurrencePlan& plan, const DirectExecutorBinding& binding,
                                  std::uint64_t points, const DirectWorkspaceView& workspace,
                                  const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                  const DirectSplitPlanes& factors);

// The in-process executors of the gluon plans; holds the contexts the binding points into.
class GluonKernelPack {
 public:
  GluonKernelPack();
  GluonKernelPack(const GluonKernelPack&) = delete;
  GluonKernelPack& operator=(const GluonKernelPack&) = delete;

  DirectExecutorBinding bind(const DirectRecurrencePlan& plan) const;

 private:
  OnTheFlySourceDomainBinding sources_;
  OwnedContributionIntrinsic vertex_;
  OwnedContributionIntrinsic wedge_;
  OwnedContributionIntrinsic contact_;
};

// Runtime modes, built from copies of the representative recursion (legs 0 .. n-1 in order), which
// share every current and momentum form they compute alike (the same leg sequence of the same
// source states), so that each is computed once:
//   - replay: the representative of one helicity with a replay target per ordering (0, σ) of the
//     other legs: representative slot s reads external leg σ(s), public flow = the ordering's
//     index in `gluon_orderings`;
//   - all-flow-union: every ordering's recursion over shared source currents, one amplitude
//     destination (and physical sector) per ordering, the sources dispatched per resolved
//     helicity (2^n of them, helicity h giving leg k the spin state +1 when bit k of h is set);
//   - contracted: every ordering and every helicity, sources of both spin states per leg, one
//     destination per (ordering, helicity).

// The orderings (0, σ(1), ..., σ(n-1)) of n legs, lexicographic.
std::vector<std::vector<std::uint32_t>> gluon_orderings(std::uint32_t legs);

// The spin states of resolved helicity `h` of n legs: leg k is +1 when bit k of h is set, else -1.
std::vector<std::int32_t> gluon_helicity_states(std::uint32_t legs, std::uint32_t h);

DirectRecurrencePlanParts gluon_replay_plan_parts(std::span<const std::int32_t> spin_states);
// A replay plan whose representative (the identity ordering) computes every helicity of
// `helicities` (bit masks, resolved helicity i being helicities[i], destination i), with a replay
// target per ordering whose helicity map sends each representative helicity to the resolved
// helicity of the legs it lands on (the set must be closed under the orderings' permutations).
DirectRecurrencePlanParts gluon_replay_plan_parts(std::uint32_t legs, std::span<const std::uint32_t> helicities);
DirectRecurrencePlanParts gluon_union_plan_parts(std::uint32_t legs);
// `helicities` lists the resolved helicities as bit masks (see gluon_helicity_states); resolved
// helicity i of the plan is helicities[i], and destination o x helicities.size() + i its ordering o.
DirectRecurrencePlanParts gluon_contracted_plan_parts(std::uint32_t legs, std::span<const std::uint32_t> helicities);
// The colour contraction of a contracted plan of `legs` legs and `helicities` resolved helicities
// in repeated storage: one group per (ordering o, helicity h) at destination o x helicities + h,
// one local group and physical sector per ordering, and no entries.
RecurrenceColorContraction gluon_grid_contraction(std::uint32_t legs, std::uint32_t helicities);

// The union source dispatcher's context for a gluon union plan of `legs` legs: the vector source
// state of each spin under the runtime-variant key of every source row.
OnTheFlySourceDomainBinding gluon_union_source_domains(std::uint32_t legs);

}  // namespace trindle::test
