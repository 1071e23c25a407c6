// How a helicity-selector execution is scheduled.
#pragma once

#include <cstdint>

#include "json/record_fwd.hpp"

namespace trindle {

// "parent-closure": evaluated inside its primary execution; "nested-runtime": runs as a nested
// runtime of its own, each selector domain with a materialized selector schedule.
enum class SelectorScheduleMode : std::uint8_t { ParentClosure, NestedRuntime };
const EnumSpec& json_enum_spec(const SelectorScheduleMode*);

}  // namespace trindle
