// The sectors a construction materializes and the lanes it builds them in: a lane is a set of
// materialized sectors whose stages and closures are built together.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

using ConstructionLane = std::set<std::uint32_t>;  // materialized sector IDs, ascending

// Every physical sector under all-flow union or without replay targets; else the sector each
// replay target materializes.
std::set<std::uint32_t> collect_materialized_sector_ids(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                        std::span<const RecurrenceReplayTarget> replay_targets);

// One lane per sector when replay targets materialize more than one sector (not under all-flow
// union); else one lane of them all.
std::vector<ConstructionLane> build_construction_lanes(RecurrenceStrategy layout,
                                                       std::span<const RecurrenceReplayTarget> replay_targets,
                                                       const std::set<std::uint32_t>& materialized_sector_ids);

}  // namespace trindle
