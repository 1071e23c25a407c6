// The per-point totals of one materialized helicity on a level's compiled Direct-Arena route: the
// schedule runs tile by tile through the domain's cold-bound schedule and each tile's amplitude
// planes are reduced by a cached direct-total plan. Plans are keyed by metadata instance,
// physical helicity, active roots with their factors and selected colour positions; the list is
// bounded and, once full, replaced in rotation. A quick cache by selector domain serves the
// common contracted call without a colour selection without searching the list.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/compiled/lane/helicity_direct_total_plan.hpp"
#include "engine/compiled/lane/materialized_helicity_schedule.hpp"

namespace trindle {

struct MaterializedHelicityQuickCacheEntry {
  bool valid = false;
  std::uint64_t metadata_instance_id = 0;
  std::uint64_t physical_helicity = 0;
  std::uint64_t plan_index = 0;
};

// The plans of one level's amplitude stage and the scratch of their use.
struct MaterializedHelicityDirectTotalPlans {
  std::vector<MaterializedHelicityDirectTotalPlan> plans;
  std::uint64_t capacity = 0;
  std::uint64_t cursor = 0;  // the next plan replaced once the list is full
  std::vector<MaterializedHelicityQuickCacheEntry> quick_cache;  // by selector domain id
  // Reused by every call.
  std::vector<std::uint64_t> color_positions;
  std::vector<std::pair<std::uint64_t, std::complex<double>>> active_roots;
  std::vector<std::complex<double>> group_scratch;
};

// The contraction entries whose two coherent groups both have a term group, in entry order, as
// terms between term groups (`term_group_of`: per coherent group position, its term group).
std::vector<GenericContractionEntry> contraction_term_groups(GenericColorContractionEntries entries,
                                                             std::span<const std::optional<std::uint64_t>> term_group_of);

// The index of the plan for (metadata, helicity, root factors, colour selection), built and stored
// when no plan has that key. Integrity "helicity recurrence route table has {} roots, expected
// {}", "coherent group {} references missing amplitude root {}"; Selector "runtime helicity index
// {} is out of range", "materialized-helicity color selection does not match the contracted
// axis", the resolver's errors; InvalidArgument "resolved metadata is missing coherent group {}",
// "materialized helicity reduction requires coherent amplitude-group metadata",
// "materialized-helicity color contraction requires one contracted color component", "colour
// contraction group count does not match coherent groups".
std::uint64_t build_materialized_helicity_direct_total_plan(MaterializedHelicityDirectTotalPlans& plans,
                                                            const GenericAmplitudeStage& stage,
                                                            const ResolvedPhysicsMetadata& metadata,
                                                            std::uint64_t physical_helicity,
                                                            std::span<const MaterializedRootFactor> root_factors,
                                                            RouteSelection colors);

// Fills one tile [start, end) of `view` with the schedule's source states and runs it: the whole
// tile for a parent's schedule, else the domain's cold-bound schedule.
void run_cold_bound_helicity_tile(CompiledExecution& execution, const ValidatedMomentumView& view, std::uint64_t start,
                                  std::uint64_t end, const MaterializedHelicitySchedule& schedule, bool parent_schedule);

// The workspace's amplitude planes after a run, checked: InvalidArgument "direct plane component
// count exceeds u32", "direct amplitude plane count is {}, expected {}".
DirectAmplitudePlanes helicity_amplitude_planes(CompiledDirectArenaEngine& engine, std::uint64_t expected_planes);

// The Direct-Arena path of `evaluate_compiled_direct_arena_helicity_totals`: InvalidArgument
// "materialized-helicity output has length {}, expected {}", "materialized helicity output has
// length {}, expected {}" (a tile whose active count differs), the plane checks; Integrity
// "compiled Direct-Arena helicity totals were selected without a complete runtime",
// "materialized-helicity direct-total plan {} is not bound"; the plan's and the run's failures.
void add_direct_arena_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                      const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                      const MaterializedHelicitySchedule& schedule, bool parent_schedule,
                                      std::span<double> totals);

}  // namespace trindle
