// Running the bound kernels of a compiled Direct-Arena over its active tile: one list of kernels,
// a whole schedule with the forbidden-traffic check, and the run of a colour-sector selection.
// Single-threaded: the calling thread owns the workspace and the counters for the call.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "direct_arena/binding.hpp"
#include "direct_arena/profile.hpp"

namespace trindle {

// Per current stage the kernel indices to run, in order, and the amplitude stage's.
struct CompiledRunSchedule {
  std::vector<std::vector<std::uint64_t>> stages;
  std::vector<std::uint64_t> amplitude;
};

// The cold-bound schedule of one materialized colour sector and the amplitude components (ascending)
// it clears before it runs.
struct CompiledSectorSchedule {
  CompiledRunSchedule schedule;
  std::vector<std::uint64_t> amplitude_clears;
};

using CompiledSectorSchedules = std::map<std::int64_t, CompiledSectorSchedule>;

// The bound kernels of a prototype.
struct CompiledBoundStages {
  std::vector<std::vector<BoundCompiledKernel>> stages;
  std::vector<BoundCompiledKernel> amplitude;
};

// The point count of a run over the active tile: InvalidArgument "compiled point count exceeds u32",
// then "compiled Direct-Arena point count does not match the active tile" for 0 or any count other
// than the tile's.
std::uint32_t checked_tile_points(const DirectArenaWorkspace& workspace, std::uint64_t point_count);

// Runs the listed kernels over points 0..point_count; the first failing kernel ends the run.
void run_compiled_kernel_list(std::span<BoundCompiledKernel> kernels, std::uint32_t point_count,
                              std::span<const std::uint64_t> indices, DirectArenaProfile& profile);

// Every stage's list, then the amplitude list; then the forbidden-traffic check.
void check_no_forbidden_direct_traffic(CompiledBoundStages& kernels, const CompiledRunSchedule& schedule,
                                       std::uint32_t point_count, DirectArenaProfile& profile);

// The full schedule without a selection; one sector's cold-bound schedule after its clears; the
// full schedule for several sectors that all have one.
void execute_compiled_direct_arena_sector(CompiledBoundStages& kernels, const CompiledRunSchedule& full_schedule,
                                          DirectArenaWorkspace& workspace, DirectArenaProfile& profile,
                                          const CompiledSectorSchedules& sectors,
                                          const std::set<std::int64_t>* selection, std::uint64_t point_count);

}  // namespace trindle
