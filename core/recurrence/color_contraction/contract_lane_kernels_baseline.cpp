// The contraction's lane kernels for the x86-64 baseline (SSE2).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recurrence/color_contraction/contract_lane_kernels.hpp"

namespace trindle::contract_lanes_baseline {
#include "recurrence/color_contraction/contract_lane_kernels.inc"
}  // namespace trindle::contract_lanes_baseline

const trindle::ContractLaneKernels trindle::kContractLaneKernelsBaseline =
    trindle::contract_lanes_baseline::kContractLaneKernelTable;
