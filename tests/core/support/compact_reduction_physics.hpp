// The compact-reduction form of a process physics record, as an eager artifact writer stores it
// when the reduction groups live in the runtime container: the public group list emptied and the
// "native_reduction_groups" descriptor added to the extensions.
#pragma once

#include <cstdint>

#include "records/process_physics.hpp"
#include "json/json_value.hpp"

namespace trindle::test {

// The current descriptor of a container with `group_count` reduction group rows (an object, keys
// in ascending order).
JsonValue native_reduction_groups_descriptor(std::uint64_t group_count);

// `physics` without its reduction groups, carrying the descriptor of `group_count` group rows.
ProcessPhysics compact_reduction_physics(ProcessPhysics physics, std::uint64_t group_count);

}  // namespace trindle::test
