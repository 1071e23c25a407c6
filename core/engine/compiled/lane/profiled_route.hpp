// The profiled twin of the compiled route: the same level walk and choice of route as evaluate,
// every route returning its values with a `NativeProfile`. A profiled call always measures the
// generic DAG of stage evaluators, never the compiled Direct-Arena route.
//
// The momenta are per-point leg lists in the runtime's leg order; results are newly allocated.
#pragma once

#include <span>

#include "engine/native_runtime/execution_lanes.hpp"

namespace trindle {

struct CompiledExecution;

// One total per point and the profile: the level walk of evaluate (a helicity its lane serves goes
// to the lane's profiled schedule runs), then the profiled LC direct-total shortcut where it
// applies, else `run_generic_amplitude_route` and the totals of its resolved values.
ProfiledTotals evaluate_compiled_profiled(CompiledExecution& execution, std::span<const PointLegs> points,
                                          RouteSelection helicities, RouteSelection colors);

// The profiled twin of `evaluate_generic_resolved`: a level with a helicity lane runs its profiled
// schedule runs; otherwise the generic DAG run (its totals dropped, its profile kept), then the
// timed resolved values of the amplitude outputs.
ProfiledResolvedValues run_generic_amplitude_route(CompiledExecution& execution, std::span<const PointLegs> points,
                                                   RouteSelection helicities, RouteSelection colors);

// The totals without selections on the innermost helicity-sum level: the totals of every
// helicity's profiled schedule run on a level with a helicity lane, else the generic DAG run with
// "runtime.lc_sector_id" set to -1 for the call, its totals times the level's normalization.
ProfiledTotals profile_compiled_totals(CompiledExecution& execution, std::span<const PointLegs> points);

// The totals of resolved values, timed into `total_materialization_time_s` and counted into
// `total_materialized_value_count`.
ProfiledTotals profiled_point_totals(ProfiledResolvedValues resolved);

// The colour topology replay under a profile that holds only the elapsed time as `wall_time_s`
// (and, for the totals, the point count as `total_materialized_value_count`): InvalidArgument
// "point_count must be positive" without points, "momentum point contains {} external legs,
// expected {}" for a point of another leg count.
ProfiledResolvedValues profile_color_topology_replay_resolved(CompiledExecution& execution, std::span<const PointLegs> points,
                                                              RouteSelection helicities, RouteSelection colors);
ProfiledTotals profile_color_topology_replay_totals(CompiledExecution& execution, std::span<const PointLegs> points);

// The LC topology replay under a profile: every selected source group in chunks of at most
// max(1, 2048 / points) routes, each chunk's route-major batch evaluated with the group's own
// selections on its single materialized sector's level or on the generic DAG of the level, and
// projected onto the selection. The chunks' profiles add up; the time outside the chunk runs and
// projections counts as orchestration, the projections as reduction. A helicity selection on a
// level with a helicity lane runs the lane's schedules for the group's sectors.
ProfiledResolvedValues profile_lc_topology_replay_resolved(CompiledExecution& execution, std::span<const PointLegs> points,
                                                           RouteSelection helicities, RouteSelection colors);
ProfiledTotals profile_lc_topology_replay_totals(CompiledExecution& execution, std::span<const PointLegs> points);

// For a singleton colour selection on a level with LC topology replay: the totals of the one
// direct-total plan the selection reduces to, evaluated on its materialized sector's level by
// `profile_compiled_totals`, or none when the shortcut does not apply. The shortcut's own time
// beyond the nested run counts as orchestration and its whole time as the wall time. Integrity "LC
// topology replay selection is missing its materialized-sector cache", "LC topology replay
// direct-total plan disagrees with its selected source", "LC topology replay selection references
// an unknown mapping".
std::optional<ProfiledTotals> try_profiled_lc_direct_total(CompiledExecution& level, std::span<const PointLegs> points,
                                                           RouteSelection helicities, RouteSelection colors);

}  // namespace trindle
