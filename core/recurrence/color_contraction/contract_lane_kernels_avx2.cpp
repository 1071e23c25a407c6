// The contraction's lane kernels for AVX2 and FMA.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/color_contraction/contract_lane_kernels.hpp"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace trindle::contract_lanes_avx2 {
#include "recurrence/color_contraction/contract_lane_kernels.inc"
}  // namespace trindle::contract_lanes_avx2

const trindle::ContractLaneKernels trindle::kContractLaneKernelsAvx2 =
    trindle::contract_lanes_avx2::kContractLaneKernelTable;

#pragma GCC pop_options
