// The contraction's lane kernels for AVX-512 with 512-bit vectors.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/color_contraction/contract_lane_kernels.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma,prefer-vector-width=512")

namespace trindle::contract_lanes_avx512 {
#include "recurrence/color_contraction/contract_lane_kernels.inc"
}  // namespace trindle::contract_lanes_avx512

// The qualified definition relies on the header's extern declaration, which gives this const table
// external linkage. contract_lane_kernels returns it for LaneIsa::avx512 alone, since its kernels
// need a processor with the instruction sets above.
const trindle::ContractLaneKernels trindle::kContractLaneKernelsAvx512 =
    trindle::contract_lanes_avx512::kContractLaneKernelTable;

#pragma GCC pop_options
