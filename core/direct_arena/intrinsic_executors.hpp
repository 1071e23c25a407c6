// The in-process row executors of contribution, finalization and closure row groups. They share
// the `DirectExecutorFn` calling convention with native executors and report failures by status
// alone (they never write the thread's executor error slot):
//   0 success; 1 a null context; 2 invalid call arguments or views, or a row with an absent
//   second parent or momentum; 3 a requested state is not supported (source executors);
//   4 a row or the scale refers outside the arenas or catalogs.
// Statuses 1 and 2 are returned before anything is written, a row's own status 2 or 4 before that
// row writes; rows before a failing row stay applied.
//
// Points are processed in pairs (the tensor contraction one by one), the rest one by one; under
// the AVX2 and AVX-512 lane instruction sets (`active_lane_isa()`, chosen once per call) in steps
// of 4 or 8 points, the rest in narrower steps. A point's result is the same whatever the number
// of points beside it and whatever the lane set.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>

#include "arena_plan/abi.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {

inline constexpr std::int32_t kDirectStatusOk = 0;
inline constexpr std::int32_t kDirectStatusNullContext = 1;
inline constexpr std::int32_t kDirectStatusInvalidCall = 2;
inline constexpr std::int32_t kDirectStatusUnsupported = 3;
inline constexpr std::int32_t kDirectStatusOutOfRange = 4;

// The context of a contribution intrinsic: kind 0 is the constant, kind 1 the constant times model
// parameter `parameter_index`, read from the parameter planes at every call. Made once per
// executor when the executor catalog is loaded, and immutable from then on.
struct DirectIntrinsicScale {
  std::uint32_t kind = 0;
  std::uint32_t parameter_index = 0;
  double constant_re = 1.0;
  double constant_im = 0.0;
};

static_assert(std::is_standard_layout_v<DirectIntrinsicScale> && sizeof(DirectIntrinsicScale) == 24);

// The effective scale: the constant for kind 0 (any kind but 1); for kind 1 the parameter value
// times the constant, which needs both parameter planes and the index below their count. 0, or 4
// with `scale` untouched.
std::int32_t resolve_intrinsic_scale(const DirectIntrinsicScale& scale, const DirectSplitPlanes& parameters,
                                     std::complex<double>& effective) noexcept;

// In builds with assertions, the number of non-finite values the propagator finalizations have
// written since the process started (a light-like momentum gives infinities, status 0); always 0
// otherwise.
std::uint64_t direct_nonfinite_output_count() noexcept;

extern "C" {

// Contribution rows (`DirectContributionRow`); the context is a `DirectIntrinsicScale`. Each row
// adds (flags bit 0 clear) or writes (bit set) k x V, k = scale x factor[exact_factor], V the
// intrinsic's value of the parents at each point.
std::int32_t execute_color_ordered_three_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                                     std::uint64_t point_count, DirectWorkspaceView workspace,
                                                     DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                     DirectSplitPlanes factors) noexcept;
std::int32_t execute_antisymmetric_tensor_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                                      std::uint64_t point_count, DirectWorkspaceView workspace,
                                                      DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                      DirectSplitPlanes factors) noexcept;
std::int32_t execute_vector_wedge_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                              std::uint64_t point_count, DirectWorkspaceView workspace,
                                              DirectMomentumView momenta, DirectSplitPlanes parameters,
                                              DirectSplitPlanes factors) noexcept;
std::int32_t execute_weyl_vector_to_weyl_a_rows(void* context, const void* rows, std::uint64_t row_count,
                                                std::uint64_t point_count, DirectWorkspaceView workspace,
                                                DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                DirectSplitPlanes factors) noexcept;
std::int32_t execute_weyl_vector_to_weyl_b_rows(void* context, const void* rows, std::uint64_t row_count,
                                                std::uint64_t point_count, DirectWorkspaceView workspace,
                                                DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                DirectSplitPlanes factors) noexcept;

// Finalization rows (`DirectFinalizationRow`), in place; the context is not read. The identity
// multiplies by the exact factor; the propagators use the row's momentum form as the momentum
// plane and multiply by factor / p^2 (no guard: p^2 = 0 gives infinities with status 0).
std::int32_t execute_identity_finalize_in_place_rows(void* context, const void* rows, std::uint64_t row_count,
                                                     std::uint64_t point_count, DirectWorkspaceView workspace,
                                                     DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                     DirectSplitPlanes factors) noexcept;
std::int32_t execute_weyl_propagator_a_rows(void* context, const void* rows, std::uint64_t row_count,
                                            std::uint64_t point_count, DirectWorkspaceView workspace,
                                            DirectMomentumView momenta, DirectSplitPlanes parameters,
                                            DirectSplitPlanes factors) noexcept;
std::int32_t execute_weyl_propagator_b_rows(void* context, const void* rows, std::uint64_t row_count,
                                            std::uint64_t point_count, DirectWorkspaceView workspace,
                                            DirectMomentumView momenta, DirectSplitPlanes parameters,
                                            DirectSplitPlanes factors) noexcept;
std::int32_t execute_vector_propagator_feynman_rows(void* context, const void* rows, std::uint64_t row_count,
                                                    std::uint64_t point_count, DirectWorkspaceView workspace,
                                                    DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                    DirectSplitPlanes factors) noexcept;

// Closure rows (`DirectClosureRow`): each adds, per component j, (g_j x f) x (a_j x b_j) to its
// amplitude destination; the context is not read, and no rows is success.
std::int32_t execute_closure_reduce_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept;

}  // extern "C"

// The by-reference form of `entry` when it is one of the executors above, else nothing.
DirectExecutorByReference contribution_executor_by_reference(DirectExecutorFn entry) noexcept;
DirectExecutorByReference finalization_executor_by_reference(DirectExecutorFn entry) noexcept;

// A built-in executor's call on `rows` at a point alone, given their field-wise largest row
// `bound` (from `contribution_rows_bound`, `finalization_rows_bound` or `closure_rows_bound`):
// what the executor returns, checking `bound` once where it would check the rows one by one or a
// few at a time.
using DirectRowsAtOnePoint = std::int32_t (*)(void* context, const void* rows, std::uint64_t row_count,
                                              const void* bound, const DirectWorkspaceView& workspace,
                                              const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                              const DirectSplitPlanes& factors) noexcept;
// That form of `entry` when it is one of the contribution, propagator or closure executors above,
// else nothing.
DirectRowsAtOnePoint contribution_executor_at_one_point(DirectExecutorFn entry) noexcept;
DirectRowsAtOnePoint finalization_executor_at_one_point(DirectExecutorFn entry) noexcept;
// The field-wise largest of `rows` (zero where there are none); of finalization rows with unequal
// component counts, a component count of 0, which no row kind has.
DirectContributionRow contribution_rows_bound(std::span<const DirectContributionRow> rows) noexcept;
DirectFinalizationRow finalization_rows_bound(std::span<const DirectFinalizationRow> rows) noexcept;

// What closure rows reach, the bound their form for a point alone takes: the end of their parents'
// components, of their component factors and exact factors, and of their amplitudes; whether every
// row has a second parent and a component.
struct DirectClosureRowsBound {
  std::uint64_t parent_end = 0;
  std::uint64_t factor_end = 0;
  std::uint64_t amplitude_end = 0;
  bool complete = true;
};
DirectClosureRowsBound closure_rows_bound(std::span<const DirectClosureRow> rows) noexcept;

}  // namespace trindle
