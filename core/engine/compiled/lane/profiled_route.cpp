// The profiled compiled route: the level walk of evaluate, the profiled LC direct-total shortcut,
// the profiled generic amplitude route and the profiled totals without selections.
#include "engine/compiled/lane/profiled_route.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/helicity_lane.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/backend/profile_clock.hpp"
#include "evaluator/crossing/replay_momenta.hpp"

namespace trindle {

namespace {

using RouteClock = std::chrono::steady_clock;

// Adding the steady-clock interval through `ElapsedSum` gives single intervals the same conversion
// to seconds as the sums the replay loop accumulates.
double route_seconds_since(RouteClock::time_point start) {
  ElapsedSum sum;
  sum.add(RouteClock::now() - start);
  return sum.seconds();
}

// Target size of one replay batch in points, counted over all its routes: 100 points allow 2048 /
// 100 = 20 routes per batch. It is not a hard cap, since one route over more than 2048 points
// still runs as a single batch.
constexpr std::uint64_t kProfiledReplayBatchPoints = 2048;

// The first three tests make sure `profile_compiled_totals` would neither descend from this level
// nor enter its LC replay or helicity lane. The null test on `stages` must stay ahead of the
// reducer test, which dereferences it.
bool leading_color_leaf(CompiledExecution& nested) {
  const CompiledGenericStages* stages = compiled_generic_stages(nested);
  return nested.helicity_sum_execution == nullptr && !nested.lc_topology_replay_enabled && !nested.helicity_schedules &&
         stages != nullptr && std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stages->stage.reducer.value);
}

// The generic DAG's profile on `points` (restricted to `sectors` when given), then the amplitude
// stage's resolved outputs for the selections, their reduction timed into that profile.
ProfiledResolvedValues profile_generic_amplitude_outputs(CompiledExecution& execution, std::span<const PointLegs> points,
                                                         const std::optional<SectorIdSet>& sectors,
                                                         const ResolvedPhysicsMetadata& metadata,
                                                         RouteSelection helicities, RouteSelection colors) {
  ProfiledResolvedValues out;
  // This run has to come first: it fills the amplitude stage that the reduction below reads. Only
  // its profile is kept, and its totals are dropped.
  out.profile = profile_generic_dag_totals(execution, points, sectors).profile;
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  TRINDLE_INVARIANT(stages != nullptr, "generic amplitude stage");
  // The clock starts after the DAG run, so `elapsed` covers the reduction alone and does not count
  // stage time twice.
  const RouteClock::time_point start = RouteClock::now();
  out.values = evaluate_generic_amplitude_outputs(stages->stage, points.size(), metadata, helicities, colors,
                                                  execution.normalization.overall_factor);
  const double elapsed = route_seconds_since(start);
  // The same interval goes into two fields, the second being an inclusive view of the first, so
  // adding them together would count the reduction twice. Both are added to what the DAG profile
  // already holds.
  out.profile.reduction_time_s += elapsed;
  out.profile.resolved_reduction_materialization_inclusive_time_s += elapsed;
  out.profile.resolved_materialized_component_count += out.values.values.size();
  return out;
}

}  // namespace

// Takes its argument by value so the profile can be moved out instead of copied. The summing time
// goes into its own field, and `wall_time_s` stays as the route reported it.
ProfiledTotals profiled_point_totals(ProfiledResolvedValues resolved) {
  const RouteClock::time_point start = RouteClock::now();
  ProfiledTotals out;
  out.totals = resolved_point_totals(resolved.values);
  out.profile = std::move(resolved.profile);
  out.profile.total_materialization_time_s += route_seconds_since(start);
  out.profile.total_materialized_value_count += out.totals.size();
  return out;
}

ProfiledTotals evaluate_compiled_profiled(CompiledExecution& execution, std::span<const PointLegs> points,
                                          RouteSelection helicities, RouteSelection colors) {
  // A pointer walks down the nested helicity-sum levels, and every later decision is made on the
  // level where the walk stops, not on the one passed in.
  CompiledExecution* level = &execution;
  for (;;) {
    // Tested before full selections are dropped, so on the outermost level even a selection that
    // names every id is refused.
    if ((helicities != nullptr || colors != nullptr) && level_reduces_through_symmetric_group(*level)) {
      refuse_symmetric_group_selection("runtime selectors");
    }
    // A selection covering the whole axis is treated as no selection, which lets the walk go on to
    // the helicity-sum level below. This is repeated per level because each has its own id maps.
    if (level->resolved_physics != nullptr) {
      helicities = drop_full_selection(helicities, level->resolved_physics->helicity_index_by_id);
      colors = drop_full_selection(colors, level->resolved_physics->color_index_by_id);
    }
    // The lane is tried before descending, so the outermost level able to serve the helicities
    // runs them.
    if (select_materialized_helicity(*level, helicities)) {
      return profiled_point_totals(run_materialized_helicity_schedule(*level, points, helicities, colors, nullptr));
    }
    if (level->helicity_sum_execution == nullptr) break;
    // With a helicity selection still in force, descent is allowed only past a level with a single
    // contracted colour axis; otherwise the walk stops here and this level resolves the selection.
    if (helicities != nullptr && !single_contracted_color_axis(*level)) break;
    level = level->helicity_sum_execution.get();
  }
  if (level->color_topology_replay_enabled) {
    return profiled_point_totals(profile_color_topology_replay_resolved(*level, points, helicities, colors));
  }
  if (level->lc_topology_replay_enabled && colors != nullptr && colors->size() == 1) {
    // An empty result means only that the shortcut does not fit, and control falls through to the
    // general route. Inconsistent replay data throws instead.
    if (std::optional<ProfiledTotals> shortcut = try_profiled_lc_direct_total(*level, points, helicities, colors)) {
      return std::move(*shortcut);
    }
  }
  return profiled_point_totals(run_generic_amplitude_route(*level, points, helicities, colors));
}

std::optional<ProfiledTotals> try_profiled_lc_direct_total(CompiledExecution& level, std::span<const PointLegs> points,
                                                           RouteSelection helicities, RouteSelection colors) {
  // Started before the selection is resolved, so that work ends up in the orchestration time.
  const RouteClock::time_point start = RouteClock::now();
  // `selection`, `group` and `plan` below are references reached through `call`, so it must stay
  // alive until the function returns.
  const LcReplayCall call = begin_lc_replay_call(level, helicities, colors);
  const LcTopologyReplaySelection& selection = *call.selection;
  // The shortcut needs a selection that collapses to one source group with one mapping, one entry
  // and a ready plan. Anything wider has to be projected by the full replay.
  if (selection.source_groups.size() != 1) return std::nullopt;
  const ReplaySourceGroup& group = selection.source_groups.front();
  if (group.mapping_indices.size() != 1 || group.entries.size() != 1 || !group.direct_total) return std::nullopt;
  if (!group.materialized_sectors) {
    throw TrindleError::integrity("LC topology replay selection is missing its materialized-sector cache");
  }
  // Exactly one sector is required, which also makes the dereference of `begin()` below valid.
  if (group.materialized_sectors->size() != 1) return std::nullopt;
  const DirectTotalPlan& plan = *group.direct_total;
  const std::int64_t sector = *group.materialized_sectors->begin();
  if (sector != plan.sector || plan.mapping != group.mapping_indices.front()) {
    throw TrindleError::integrity("LC topology replay direct-total plan disagrees with its selected source");
  }
  // A helicity selection rules the shortcut out because the nested totals run takes no selections.
  // The null test on the nested level precedes `leading_color_leaf`, which takes a reference.
  const auto nested = level.color_selector_executions.find(sector);
  if (nested == level.color_selector_executions.end() || nested->second == nullptr || helicities != nullptr ||
      !leading_color_leaf(*nested->second)) {
    return std::nullopt;
  }
  const LcLabelPermutation& mapping = lc_replay_mapping(level, plan.mapping);
  // Declared outside the branch because `batch` may view it until the nested run has finished.
  std::vector<PointLegs> permuted;
  std::span<const PointLegs> batch = points;
  // An empty mapping stands for the identity, so the caller's points are used directly without a
  // copy.
  if (!mapping.empty()) {
    permuted = topology_replay_permute_point_momenta(points, level.external_leg_count,
                                                     std::span<const LcLabelPermutation>(&mapping, 1));
    batch = permuted;
  }
  ProfiledTotals out = profile_compiled_totals(*nested->second, batch);
  // The plan's factor scales the nested totals, which already carry that level's normalization: a
  // total of 3.5 with factor 2 becomes 7.
  if (plan.factor != 1.0) {
    for (double& total : out.totals) total *= plan.factor;
  }
  const double elapsed = route_seconds_since(start);
  // The nested wall time must be read before the next line overwrites it. With 5 ms elapsed and 4
  // ms nested, 1 ms is added as orchestration; the clamp keeps the share from going negative.
  out.profile.orchestration_time_s += std::max(0.0, elapsed - out.profile.wall_time_s);
  out.profile.wall_time_s = elapsed;
  return out;
}

ProfiledResolvedValues run_generic_amplitude_route(CompiledExecution& execution, std::span<const PointLegs> points,
                                                   RouteSelection helicities, RouteSelection colors) {
  // Without helicities the walk goes to the innermost helicity-sum level. With them it stops at
  // the first level whose lane serves them, or where descent is not allowed. Selections are passed
  // on as given, with no dropping of full ones as in `evaluate_compiled_profiled`.
  CompiledExecution* level = &execution;
  for (;;) {
    if (helicities != nullptr) {
      if (select_materialized_helicity(*level, helicities)) {
        return run_materialized_helicity_schedule(*level, points, helicities, colors, nullptr);
      }
      if (level->helicity_sum_execution == nullptr || !single_contracted_color_axis(*level)) break;
    } else if (level->helicity_sum_execution == nullptr) {
      break;
    }
    level = level->helicity_sum_execution.get();
  }
  // The replay tests come before the lane test, so a replaying level that also has helicity
  // schedules goes through its replay, which may itself use the lane per source group.
  if (level->color_topology_replay_enabled) return profile_color_topology_replay_resolved(*level, points, helicities, colors);
  if (level->lc_topology_replay_enabled) return profile_lc_topology_replay_resolved(*level, points, helicities, colors);
  if (level->helicity_schedules) return run_materialized_helicity_schedule(*level, points, helicities, colors, nullptr);
  if (level->resolved_physics == nullptr) err_route_missing_resolved_physics();
  // Holding a shared pointer keeps the metadata alive for the whole run, since the calls below
  // take it by reference.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = level->resolved_physics;
  // One colour may be served by a smaller level built for its sector. The set is ordered, so
  // `begin()` is the lowest sector id; if no level is registered for it, the full DAG below runs
  // instead.
  if (colors != nullptr && colors->size() == 1 && !level->color_selector_executions.empty()) {
    const std::set<std::int64_t> sectors = topology_replay_materialized_sectors(*level, *metadata, *colors);
    if (!sectors.empty()) {
      const auto nested = level->color_selector_executions.find(*sectors.begin());
      if (nested != level->color_selector_executions.end()) {
        TRINDLE_INVARIANT(nested->second != nullptr, "colour selector execution");
        // The recursion repeats the whole walk on the nested level with the same selections, so
        // that level may choose its own lane or replay.
        return run_generic_amplitude_route(*nested->second, points, helicities, colors);
      }
    }
  }
  return profile_generic_amplitude_outputs(*level, points, std::nullopt, *metadata, helicities, colors);
}

ProfiledTotals profile_compiled_totals(CompiledExecution& execution, std::span<const PointLegs> points) {
  CompiledExecution* level = &execution;
  while (level->helicity_sum_execution != nullptr) level = level->helicity_sum_execution.get();
  if (level->color_topology_replay_enabled) return profile_color_topology_replay_totals(*level, points);
  if (level->lc_topology_replay_enabled) return profile_lc_topology_replay_totals(*level, points);
  if (level->helicity_schedules) {
    return profiled_point_totals(run_materialized_helicity_schedule(*level, points, nullptr, nullptr, nullptr));
  }
  // A named local, because the override has to last through the DAG run below; a temporary would
  // end before it.
  const LcSectorParameterOverride sector_override(*level);
  ProfiledTotals out = profile_generic_dag_totals(*level, points, std::nullopt);
  // The DAG's totals are the raw reduction; the route's totals carry the normalization, as
  // evaluate's do.
  const RouteClock::time_point start = RouteClock::now();
  // Applied only to the raw DAG totals; the replay and lane branches above return before reaching
  // it.
  const double normalization = level->normalization.overall_factor;
  for (double& total : out.totals) total *= normalization;
  out.profile.reduction_time_s += route_seconds_since(start);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Topology replays.

ProfiledResolvedValues profile_color_topology_replay_resolved(CompiledExecution& execution, std::span<const PointLegs> points,
                                                              RouteSelection helicities, RouteSelection colors) {
  const RouteClock::time_point start = RouteClock::now();
  // The leg count is checked before any evaluation, and the check falls inside the measured wall
  // time.
  const ValidatedMomentumView view = check_point_leg_count(points, execution.external_leg_count);
  ProfiledResolvedValues out;
  out.values = evaluate_color_topology_replay_resolved(execution, view, helicities, colors);
  out.profile.wall_time_s = route_seconds_since(start);
  return out;
}

ProfiledTotals profile_color_topology_replay_totals(CompiledExecution& execution, std::span<const PointLegs> points) {
  const RouteClock::time_point start = RouteClock::now();
  const ValidatedMomentumView view = check_point_leg_count(points, execution.external_leg_count);
  ProfiledTotals out;
  // The buffer is sized to one zeroed total per point first, because the evaluator receives it as
  // its output.
  out.totals.assign(points.size(), 0.0);
  evaluate_color_topology_replay_total(execution, view, out.totals);
  out.profile.wall_time_s = route_seconds_since(start);
  out.profile.total_materialized_value_count = points.size();
  return out;
}

namespace {

// One chunk's route-major batch evaluated with its source group's selections.
ProfiledResolvedValues profile_lc_replay_chunk(CompiledExecution& execution, std::span<const PointLegs> batch,
                                               const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                               const ReplaySourceGroup& source, const SectorIdSet& sectors) {
  // The group's own ids replace the caller's selections from here on. The caller's `helicities`
  // only tells whether a selection was made.
  const RouteSelection source_helicities = &source.source_helicity_ids;
  const RouteSelection source_colors = &source.source_color_ids;
  if (helicities != nullptr && execution.helicity_schedules) {
    // An empty sector set is passed as null, meaning no restriction; passed as a set, it would
    // intersect every chunk away.
    return run_materialized_helicity_schedule(execution, batch, source_helicities, source_colors,
                                              sectors.empty() ? nullptr : &sectors);
  }
  if (sectors.size() == 1) {
    const auto nested = execution.color_selector_executions.find(*sectors.begin());
    if (nested != execution.color_selector_executions.end() && nested->second != nullptr) {
      return run_generic_amplitude_route(*nested->second, batch, source_helicities, source_colors);
    }
  }
  return profile_generic_amplitude_outputs(execution, batch, sectors, metadata, source_helicities, source_colors);
}

}  // namespace

ProfiledResolvedValues profile_lc_topology_replay_resolved(CompiledExecution& execution, std::span<const PointLegs> points,
                                                           RouteSelection helicities, RouteSelection colors) {
  const RouteClock::time_point start = RouteClock::now();
  // Keeps the metadata and selection behind the two references below reachable for the whole
  // replay.
  const LcReplayCall call = begin_lc_replay_call(execution, helicities, colors);
  const ResolvedPhysicsMetadata& metadata = *call.metadata;
  const LcTopologyReplaySelection& selection = *call.selection;
  const std::uint64_t point_count = points.size();
  ProfiledResolvedValues out;
  out.values.helicity_positions = selection.selected_helicity_positions;
  out.values.color_positions = selection.selected_color_positions;
  out.values.point_count = point_count;
  std::uint64_t width = 0, length = 0;
  // `width` is the number of components per point and also the row stride for the projection. With
  // 4 helicities, 3 colours and 10 points, `width` is 12 and `length` 120. Both products are
  // checked before anything is allocated.
  if (!checked_mul(out.values.helicity_positions.size(), out.values.color_positions.size(), width) ||
      !checked_mul(point_count, width, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  // All source groups project into this one array, so it is zeroed once here and not per group.
  out.values.values.assign(length, 0.0);
  // Guards against dividing by zero points and against a zero step, which would keep the loop
  // below from advancing: 5000 points give 2048 / 5000 = 0, raised to 1.
  const std::uint64_t chunk = point_count == 0 ? 1 : std::max<std::uint64_t>(1, kProfiledReplayBatchPoints / point_count);

  std::vector<NativeProfile> chunk_profiles;
  ElapsedSum chunk_time, projection_time;
  std::vector<LcLabelPermutation> permutations;
  std::vector<PointLegs> batch;
  for (const ReplaySourceGroup& source : selection.source_groups) {
    // The sectors depend only on the group's colours, so they are found once and shared by all its
    // chunks.
    const SectorIdSet sectors = topology_replay_materialized_sectors(execution, metadata, source.source_color_ids);
    const std::uint64_t mappings = source.mapping_indices.size();
    // Entries and mappings run in parallel; the `subspan(first, count)` below relies on it to pair
    // each route with its entries.
    TRINDLE_INVARIANT(source.entries.size() == mappings, "LC topology replay source routes");
    // With 50 mappings and a chunk of 20, the batches hold 20, 20 and 10 routes.
    for (std::uint64_t first = 0; first < mappings; first += chunk) {
      const std::uint64_t count = std::min(chunk, mappings - first);
      permutations.clear();
      for (std::uint64_t i = first; i < first + count; ++i) {
        const std::uint64_t mapping = source.mapping_indices[i];
        if (mapping >= execution.lc_topology_replay.label_permutations.size()) throw err_topology_replay_unknown_mapping();
        permutations.push_back(execution.lc_topology_replay.label_permutations[mapping]);
      }
      std::span<const PointLegs> chunk_points = points;
      // Only a single identity route can use the caller's points as they are. Several routes
      // always need a built batch, one permuted copy of the points after another, even if some
      // mappings are empty.
      if (count != 1 || !permutations.front().empty()) {
        batch = topology_replay_permute_point_momenta(points, execution.external_leg_count, permutations);
        chunk_points = batch;
      }
      // Started after the permutation, so building the batch counts as orchestration and not as
      // chunk time.
      const RouteClock::time_point run = RouteClock::now();
      ProfiledResolvedValues evaluated =
          profile_lc_replay_chunk(execution, chunk_points, metadata, helicities, source, sectors);
      const RouteClock::time_point projecting = RouteClock::now();
      chunk_time.add(projecting - run);
      project_lc_topology_replay_result(out.values.values, point_count, evaluated.values,
                                        std::span<const std::vector<ReplaySelectionEntry>>(source.entries).subspan(first, count),
                                        source.materialized_component_count, width);
      projection_time.add(RouteClock::now() - projecting);
      // The profile is moved out only once the projection has read the values of the same result.
      chunk_profiles.push_back(std::move(evaluated.profile));
    }
  }
  for (const NativeProfile& profile : chunk_profiles) out.profile.accumulate(profile);
  // Taken after the profiles are summed, so that work is timed too. The final wall time replaces
  // the accumulated one, whereas orchestration and reduction add to the chunks' own shares.
  const double elapsed = route_seconds_since(start);
  // With 10 ms elapsed, 7 ms in chunk runs and 2 ms in projections, 1 ms is added here.
  out.profile.orchestration_time_s += std::max(0.0, elapsed - chunk_time.seconds() - projection_time.seconds());
  out.profile.reduction_time_s += projection_time.seconds();
  out.profile.wall_time_s = elapsed;
  return out;
}

ProfiledTotals profile_lc_topology_replay_totals(CompiledExecution& execution, std::span<const PointLegs> points) {
  // Null selections resolve every helicity and colour before summing, so the full resolved array
  // is built even though only totals are returned.
  return profiled_point_totals(profile_lc_topology_replay_resolved(execution, points, nullptr, nullptr));
}

ProfiledTotals CompiledEvaluationRoutes::evaluate_compiled_profiled(NativeRuntime& runtime, std::span<const PointLegs> points,
                                                                    RouteSelection helicities, RouteSelection colors) {
  // The `trindle::` qualifier is needed: unqualified, the name would find this member function
  // first and hide the free one.
  return trindle::evaluate_compiled_profiled(runtime.execution(), points, helicities, colors);
}

ProfiledTotals CompiledEvaluationRoutes::profile_compiled_totals(NativeRuntime& runtime, std::span<const PointLegs> points) {
  // Qualified for the same reason as above, to reach the free function that works on the
  // execution.
  return trindle::profile_compiled_totals(runtime.execution(), points);
}

}  // namespace trindle
