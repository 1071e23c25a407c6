// The clear of one stage's accumulation currents before its contributions run.
#pragma once

#include <cstdint>

#include "arena_plan/abi.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// Zeroes, for the first `point_count` points, the component rows of every propagated current of
// `stage` in both current planes of `arena`; with `selected`, only the currents whose selector
// domain contains `sector` (the membership errors end the clear). Integrity "direct recurrence
// current plane count exceeds u32 during stage clear"; the errors of `clear_direct_plane_range`
// under "recurrence current arena".
void clear_direct_stage_currents(const DirectWorkspaceView& arena, const DirectRecurrencePlan& plan,
                                 std::uint16_t stage, std::uint32_t point_count, bool selected,
                                 std::uint32_t sector);

}  // namespace trindle
