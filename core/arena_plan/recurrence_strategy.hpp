// How a recurrence plan resolves its sources and colour flows; stored as u32 in the plan header.
#pragma once

#include <cstdint>

namespace trindle {

// 0 "topology-replay", 1 "all-flow-union", 2 "contracted-color-union".
enum class RecurrenceStrategy : std::uint32_t { TopologyReplay = 0, AllFlowUnion = 1, ContractedColorUnion = 2 };

}  // namespace trindle
