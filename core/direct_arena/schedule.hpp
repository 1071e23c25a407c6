// The schedule of a compiled Direct-Arena: the check that a choice of leaves per stage is well
// formed (one producer per current component, sources never produced, every read made earlier),
// the current liveness that maps canonical components onto shared physical planes, and the
// production schedule that sizes the per-point storage and the tiles.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "direct_arena/prototype.hpp"

namespace trindle {

// The leaf records of one stage, as the checks read them.
using CompiledStageLeaves = std::span<const CompiledLeafLiveness>;

struct CompiledScheduleCheck {
  std::vector<std::vector<std::uint64_t>> stage_schedules;
  std::vector<std::uint64_t> amplitude_schedule;
  std::vector<std::uint64_t> unwritten_amplitude_planes;  // ascending

  bool operator==(const CompiledScheduleCheck&) const = default;
};

// All failures Integrity; inputs are not modified.
CompiledScheduleCheck check_compiled_schedule(std::span<const CompiledStageLeaves> stages,
                                              CompiledStageLeaves amplitude_leaves,
                                              std::uint64_t current_component_count,
                                              std::span<const std::uint64_t> source_components,
                                              std::uint64_t amplitude_plane_count,
                                              std::span<const std::vector<std::uint64_t>> stage_schedules,
                                              std::span<const std::uint64_t> amplitude_schedule);

// ---------------------------------------------------------------------------------------------
// Liveness.

struct CurrentLifetime {
  std::uint64_t component = 0;
  std::uint64_t definition_stage = 0;  // 0 the source fill, 1..S the current stages, S + 1 the amplitude stage
  std::uint64_t last_use_stage = 0;

  bool operator==(const CurrentLifetime&) const = default;
};

struct CurrentLivenessAssignment {
  std::vector<std::uint32_t> physical_planes;  // per canonical component; kNoPhysicalCurrent without a lifetime
  std::uint32_t physical_plane_count = 0;
  std::uint64_t lifetime_count = 0;
};

// Lifetimes from the stages, then a linear-scan plane assignment that reuses the lowest free
// plane, verified before it is returned. All failures Integrity.
CurrentLivenessAssignment assign_compiled_current_liveness(std::span<const CompiledStageLeaves> stages,
                                                           CompiledStageLeaves amplitude_leaves,
                                                           std::span<const std::uint64_t> source_components,
                                                           std::uint64_t current_component_count);

void verify_compiled_liveness_assignment(const CurrentLivenessAssignment& assignment,
                                         std::span<const CurrentLifetime> lifetimes,
                                         std::span<const CompiledStageLeaves> stages,
                                         CompiledStageLeaves amplitude_leaves);

// No two distinct inputs, two distinct outputs, or an input and an output of one stage on one
// plane; `label` names the stage.
void check_stage_plane_aliasing(const CurrentLivenessAssignment& assignment, CompiledStageLeaves leaves,
                                std::string_view label);

struct CompiledProductionSchedule {
  std::uint64_t effective_tile_capacity = 0;
  std::uint64_t full_tile_capacity = 0;
  std::uint64_t physical_scalar_values_per_point = 0;
  std::uint64_t persistent_scalar_count = 0;
  std::uint64_t hot_scalar_values_per_point = 0;
  std::uint64_t source_scalar_values_per_point = 0;
  std::uint64_t reduction_scalar_values_per_point = 0;

  bool operator==(const CompiledProductionSchedule&) const = default;
};

// The tile points of a production schedule at most (32; 1 for a single point) and its cache budget.
inline constexpr std::uint32_t kCompiledDirectArenaMaximumTile = 32;
inline constexpr std::uint64_t kCompiledDirectArenaCacheBudget = 4'194'304;

CompiledProductionSchedule plan_compiled_production_schedule(std::span<const CompiledStageLeaves> stages,
                                                             CompiledStageLeaves amplitude_leaves,
                                                             std::uint64_t physical_planes,
                                                             std::uint64_t current_component_count,
                                                             std::uint64_t momentum_scalars,
                                                             std::uint64_t amplitude_components, bool single_point,
                                                             std::uint64_t reduction_scalars);

}  // namespace trindle
