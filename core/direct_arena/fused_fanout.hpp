// Fused contribution fanout kernels: for a single-point tile, the rows of a contribution group that
// share their parents (a run) get the intrinsic's vertex computed once, scaled, multiplied once per
// bundle by the bundle's exact factor and written to every destination of the bundle. The
// colour-ordered three-vector, antisymmetric tensor-vector and vector-wedge-vector intrinsics have
// such a kernel; everything is read and written at point 0 (index component x pitch).
//
// The vertex is multiplied by the scale first and by the factor second, where the row executors
// multiply scale and factor first: the two paths may differ in the last bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "arena_plan/abi.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {

// Rows [row_start, row_start + row_count) of the group share the parents (and momenta) of their
// first row, the representative; bundles [bundle_start, bundle_start + bundle_count) of the group
// scatter its value. `scratch_component_row` belongs to the fanout bundles of the backend.
struct FusedFanoutRun {
  std::uint64_t row_start = 0;
  std::uint64_t bundle_start = 0;
  std::uint32_t row_count = 0;
  std::uint32_t scratch_component_row = 0;
  std::uint32_t bundle_count = 0;
};

// Rows [row_start, row_start + row_count) each receive the run's value times factor
// `exact_factor` (kDirectRowAbsent: none) at their destination, overwritten when the row's flags
// bit 0 is set, added otherwise. The rows' own exact factors are not read.
struct FusedFanoutBundle {
  std::uint64_t row_start = 0;
  std::uint32_t row_count = 0;
  std::uint32_t exact_factor = kDirectRowAbsent;
};

// A group's rows, runs and bundles, borrowed for a call.
struct FusedFanoutView {
  const DirectContributionRow* rows = nullptr;
  std::uint64_t row_count = 0;
  const FusedFanoutRun* runs = nullptr;
  std::uint64_t run_count = 0;
  const FusedFanoutBundle* bundles = nullptr;
  std::uint64_t bundle_count = 0;
};

static_assert(std::is_standard_layout_v<FusedFanoutRun> && sizeof(FusedFanoutRun) == 32 &&
              offsetof(FusedFanoutRun, row_count) == 16 && offsetof(FusedFanoutRun, bundle_count) == 24);
static_assert(std::is_standard_layout_v<FusedFanoutBundle> && sizeof(FusedFanoutBundle) == 16);

// The kernels. The caller compiled the runs and bundles and guarantees the current planes and
// every parent, destination and momentum they reach (checked once per run or row: Internal
// "{}: internal invariant violated"); the kernels check the run, bundle and factor references:
//   Evaluation "color-ordered fused fanout requires four-component momenta at the arena point
//     stride" (colour-ordered only, first), "fused contribution fanout scale is unavailable";
//   Integrity "fused fanout row range overflows usize", "fused fanout row range is out of bounds",
//     "fused fanout run has no representative row", "fused fanout bundle range overflows usize",
//     "fused fanout bundle range is out of bounds", "fused contribution fanout requires an explicit
//     destination factor", "fused contribution fanout factor is out of bounds", "fused fanout bundle
//     row range overflows usize", "fused fanout bundle row range is out of bounds".
// Destinations written by earlier bundles and runs keep their values on failure.
using FusedFanoutKernel = void (*)(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                                   const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                   const DirectSplitPlanes& factors, const FusedFanoutView& fanout);

void fused_color_ordered_three_vector_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                                             const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                             const DirectSplitPlanes& factors, const FusedFanoutView& fanout);
void fused_antisymmetric_tensor_vector_fanout(const DirectIntrinsicScale& scale,
                                              const DirectWorkspaceView& workspace,
                                              const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                              const DirectSplitPlanes& factors, const FusedFanoutView& fanout);
void fused_vector_wedge_vector_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                                      const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                      const DirectSplitPlanes& factors, const FusedFanoutView& fanout);

}  // namespace trindle
