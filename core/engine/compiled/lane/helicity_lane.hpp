// The helicity lane of a compiled level: the routes that serve a selected helicity by its
// materialized schedule instead of the whole generic DAG. A schedule runs on the level itself, on
// a helicity selector level on the parent's behalf ("parent-closure", every chunk of that level),
// or the call is handed whole to a helicity selector level ("nested-runtime").
//
// Index bounds that load guarantees (lanes, domains, stages) are still checked: Internal "{}:
// internal invariant violated".
#pragma once

#include <cstdint>
#include <span>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/materialized_helicity_schedule.hpp"

namespace trindle {

// The resolved values of one schedule: one helicity position (the schedule's physical helicity),
// the resolved colour positions of `colors` (all without a selection), the view's point count.
// The level's stages run for the schedule (`run_helicity_schedule_stages`) and their amplitude
// roots are reduced by `reduce_materialized_helicity` with the schedule's root factors.
ResolvedValues run_compiled_helicity_schedule(CompiledExecution& execution, const ValidatedMomentumView& view,
                                              const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                              const SectorIdSet* sectors, const MaterializedHelicitySchedule& schedule,
                                              bool parent_schedule);

// Adds the schedule's per-point totals, summed over the selected colour components (leading
// colour) or over the contracted colour axis, to `totals` (one per point, zeroed by the caller).
// InvalidArgument "materialized helicity output has length {}, expected {}", "generic amplitude
// output dimensions overflow", "generic amplitude output buffer has length {}, expected {}",
// "materialized helicity reduction requires coherent amplitude-group metadata", "resolved metadata
// is missing coherent group {}", "materialized-helicity color contraction requires one contracted
// color component", "colour contraction group count does not match coherent groups"; Integrity
// "helicity recurrence route table has {} roots, expected {}"; Selector "runtime helicity index {}
// is out of range", "materialized-helicity color selection does not match the contracted axis",
// the resolver's "unknown resolved {} id {}".
void evaluate_compiled_direct_arena_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                    const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                                    const MaterializedHelicitySchedule& schedule, bool parent_schedule,
                                                    std::span<double> totals);

// Per-point totals of one selected helicity through its schedule; false (nothing decided) when the
// selection does not hold exactly one id or no schedule run serves the call here.
bool evaluate_materialized_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                           RouteSelection helicities, RouteSelection colors, std::span<double> totals);

// The resolved values of the selected helicities (all without a selection), one schedule run per
// helicity, the selected colour components and, when given, only the selected materialized colour
// sectors.
ResolvedValues run_materialized_helicity_schedule_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                           RouteSelection helicities, RouteSelection colors,
                                                           const SectorIdSet* sectors);

// The profiled twin over a list of points: each schedule runs profiled on the generic DAG (a
// "nested-runtime" lane through `run_generic_amplitude_route`). With one selected helicity that
// run's profile is returned, else the sum of the runs' profiles; the lookups, routing and copies
// count as orchestration and the whole call as the wall time.
ProfiledResolvedValues run_materialized_helicity_schedule(CompiledExecution& execution, std::span<const PointLegs> points,
                                                          RouteSelection helicities, RouteSelection colors,
                                                          const SectorIdSet* sectors);

}  // namespace trindle
