// The transform's lane kernels for the x86-64 baseline (SSE2).
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/symmetric_group_fft/fft_lane_kernels.hpp"

namespace trindle::fft_lanes_baseline {
#include "recurrence/symmetric_group_fft/fft_lane_kernels.inc"
}  // namespace trindle::fft_lanes_baseline

const trindle::FftLaneKernels trindle::kFftLaneKernelsBaseline = trindle::fft_lanes_baseline::kFftLaneKernelTable;
