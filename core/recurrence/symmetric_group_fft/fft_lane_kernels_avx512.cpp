// The transform's lane kernels for AVX-512 with 512-bit vectors.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/symmetric_group_fft/fft_lane_kernels.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma,prefer-vector-width=512")

namespace trindle::fft_lanes_avx512 {
#include "recurrence/symmetric_group_fft/fft_lane_kernels.inc"
}  // namespace trindle::fft_lanes_avx512

const trindle::FftLaneKernels trindle::kFftLaneKernelsAvx512 = trindle::fft_lanes_avx512::kFftLaneKernelTable;

#pragma GCC pop_options
