// The inner loops of the symmetric-group transform, once per lane instruction set. Arguments are
// trusted: the public entry points check every shape and invariant before they call in. Complex
// values are handled as their two doubles, so a coefficient of w doubles is one lane (w = 2) or a
// batch of w / 2 lanes, lanes innermost.
#pragma once

#include <cstddef>

#include "arena_plan/lane_isa.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {

struct FftLaneKernels {
  // One level step over `order` coefficients of 2 doubles.
  void (*level_step_one)(const YoungLevel& level, const YoungLevel& child_level, const double* source,
                         double* destination, double* block, std::size_t order);
  // One level step over `order` coefficients of `width` doubles.
  void (*level_step_lanes)(const YoungLevel& level, const YoungLevel& child_level, const double* source,
                           double* destination, double* block, std::size_t order, std::size_t width);
  // The degree-3 transform of one lane: 6 complex inputs to 6 complex outputs.
  void (*compiled_s3)(const CompiledS3Transform& transform, const double* input, double* output);
};

extern const FftLaneKernels kFftLaneKernelsBaseline;
extern const FftLaneKernels kFftLaneKernelsAvx2;
extern const FftLaneKernels kFftLaneKernelsAvx512;

inline const FftLaneKernels& fft_lane_kernels(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return kFftLaneKernelsAvx512;
    case LaneIsa::avx2: return kFftLaneKernelsAvx2;
    case LaneIsa::baseline: break;
  }
  return kFftLaneKernelsBaseline;
}

}  // namespace trindle
