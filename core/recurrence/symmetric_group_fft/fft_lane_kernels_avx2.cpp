// The transform's lane kernels for AVX2 and FMA.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/symmetric_group_fft/fft_lane_kernels.hpp"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace trindle::fft_lanes_avx2 {
#include "recurrence/symmetric_group_fft/fft_lane_kernels.inc"
}  // namespace trindle::fft_lanes_avx2

const trindle::FftLaneKernels trindle::kFftLaneKernelsAvx2 = trindle::fft_lanes_avx2::kFftLaneKernelTable;

#pragma GCC pop_options
