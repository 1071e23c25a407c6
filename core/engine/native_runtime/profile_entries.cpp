// The profile entries of the runtime object: profile with per-point selections (one profiled
// execution per selector group), the profiled execution of each kind, repeated profiling and the
// warmed Direct-Arena profile.
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/arena/compiled_loader.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/compiled/lane/profiled_route.hpp"
#include "engine/loading/selection_ids.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/native_runtime/profile_support.hpp"

namespace trindle {

// What `profile` hands to `profile_once`.
struct NativeRuntime::ProfileCallState {
  // The state borrows the caller's request, and metadata below is a raw pointer whose owner is a
  // local shared pointer in profile. The state must therefore not outlive that call.
  const EvaluateRequest& request;
  const ResolvedPhysicsMetadata* metadata;  // none for an on-the-fly runtime
  std::optional<CheckedSelection> helicities;  // the batch selections
  std::optional<CheckedSelection> colors;
  // Axis sizes come from the compact selector counts for an on-the-fly runtime and from the
  // resolved metadata otherwise. They are handed to the parser of the per-point selectors.
  std::uint64_t helicity_axis_size = 0;
  std::uint64_t color_axis_size = 0;
  // Holds the momenta of the whole batch after crossing. Contiguous groups are run as views into
  // its points, so it has to stay alive and unchanged until the last group has finished.
  CrossedInputMomenta crossed;
  ProfileEntryClock::time_point start;
  std::optional<SelectedOrdinals> on_the_fly;  // the batch selections as compact ordinals
};

namespace {

// Saturating after - before.
std::uint64_t counter_delta(std::uint64_t after, std::uint64_t before) { return after > before ? after - before : 0; }

// The profile of evaluations measured by compiled Direct-Arena counter snapshots.
NativeProfile snapshot_profile(const CompiledArenaProfileSummary& before, const CompiledArenaProfileSummary& after,
                               double elapsed) {
  // Work counters are differences between the two snapshots, so only what ran in between is
  // counted. The engine count, tile capacity and maximum figures describe a level rather than a
  // running sum and are taken from the later snapshot as they stand.
  NativeProfile profile;
  profile.orchestration_time_s = elapsed;
  profile.wall_time_s = elapsed;
  // The snapshots count bytes while the profile counts components, hence the divisors: a growth of
  // 160 bytes gives 10 components at 16 bytes each, but 20 momentum components at 8 bytes each.
  profile.state_clear_component_count = counter_delta(after.amplitude_clear_bytes, before.amplitude_clear_bytes) / 16;
  profile.source_component_count = counter_delta(after.source_fill_bytes, before.source_fill_bytes) / 16;
  profile.momentum_component_count = counter_delta(after.momentum_fill_bytes, before.momentum_fill_bytes) / 8;
  profile.model_parameter_component_count = counter_delta(after.model_scalar_fill_bytes, before.model_scalar_fill_bytes) / 16;
  profile.evaluator_backend_call_count = counter_delta(after.call_count, before.call_count);
  profile.compiled_direct_arena_call_count = profile.evaluator_backend_call_count;
  profile.compiled_direct_arena_engine_count = after.engine_count;
  profile.compiled_direct_arena_minimum_effective_tile_capacity = after.minimum_effective_tile_capacity;
  profile.compiled_direct_arena_maximum_physical_scalar_values_per_point = after.maximum_physical_scalar_values_per_point;
  profile.compiled_direct_arena_maximum_hot_scalar_values_per_point = after.maximum_hot_scalar_values_per_point;
  profile.compiled_direct_arena_maximum_source_scalar_values_per_point = after.maximum_source_scalar_values_per_point;
  profile.compiled_direct_arena_maximum_reduction_scalar_values_per_point = after.maximum_reduction_scalar_values_per_point;
  return profile;
}

}  // namespace

// Describes how a selector plan fills execution lanes. The lane width must not be zero, because
// the rounding below divides by it; profile_once passes 1 when no width is set. The caller's sizes
// buffer is overwritten with one entry per group.
SelectorPlanFigures selector_plan_figures(const PointSelectorPlan& plan, const PointSelectors& selectors,
                                          std::uint64_t point_count, std::uint64_t lane_width,
                                          std::vector<std::uint64_t>& sizes) {
  SelectorPlanFigures figures;
  figures.kind = plan.mode_name();
  figures.lane_width = lane_width;
  sizes.clear();
  // A homogeneous plan counts as one group holding the whole batch. A plan that is neither
  // homogeneous nor grouped leaves the sizes empty, which ends in an occupancy of 0 unless the
  // batch has no points.
  if (plan.kind == PointSelectorPlan::Kind::Homogeneous) {
    sizes.push_back(point_count);
  } else if (plan.grouped()) {
    for (const PointSelectorGroup& group : selectors.groups()) sizes.push_back(group.point_count());
  }
  // Counts the positions whose posting differs from their own index. Postings 0, 2, 1 give 2
  // reordered points, while an order that is already the identity gives 0.
  if (plan.kind == PointSelectorPlan::Kind::StableGrouped) {
    const std::span<const std::uint64_t> order = selectors.postings();
    for (std::uint64_t k = 0; k < order.size(); ++k) figures.reordered_point_count += order[k] != k ? 1 : 0;
  }
  std::uint64_t lanes = 0;
  // Each group is rounded up to whole lanes on its own, since two groups do not share a lane. With
  // a lane width of 4, groups of 5 and 3 points take 8 and 4 slots, so 8 points in 12 slots give
  // an occupancy of about 0.67.
  for (const std::uint64_t size : sizes) lanes += (size + lane_width - 1) / lane_width * lane_width;
  // An empty batch wastes no slot and is reported as fully occupied, which also keeps it away from
  // the division.
  if (point_count == 0) {
    figures.occupancy = 1.0;
  } else {
    figures.occupancy = lanes == 0 ? 0.0 : static_cast<double>(point_count) / static_cast<double>(lanes);
  }
  figures.group_sizes = sizes;
  return figures;
}

CompactSelectorCounts compact_selector_counts(ExecutionKind kind, const ExecutionLane& lane) {
  // get_if gives null when the lane holds another alternative, so a mismatch between kind and lane
  // ends as an internal error. A lane of the right type whose pointer is empty is a different case
  // and is refused as an unbuilt kind.
  const auto* on_the_fly = std::get_if<std::unique_ptr<OnTheFlyRuntime>>(&lane);
  if (kind != ExecutionKind::OnTheFly || on_the_fly == nullptr) {
    throw TrindleError::internal("compact selector counts require an on-the-fly execution lane");
  }
  if (*on_the_fly == nullptr) refuse_unbuilt_kind(ExecutionKind::OnTheFly);
  return (*on_the_fly)->compact_selector_counts();
}

// ---------------------------------------------------------------------------------------------
// Profile.

ProfileResult NativeRuntime::profile(const EvaluateRequest& request) {
  // A request without per-point selectors needs no partition into groups and takes the plain batch
  // path. Either selector alone is enough to take the grouped path below.
  if (!request.helicity_by_point && !request.color_flow_by_point) {
    return profile_phases(*this, request.momenta, request.point_count, request.helicities, request.color_flows);
  }
  check_request_selections(request);
  // The clock starts after the selection checks and before the crossing, so the reported wall time
  // covers id resolution, crossing, planning and every group, but not the checks.
  const ProfileEntryClock::time_point start = ProfileEntryClock::now();
  std::optional<CheckedSelection> helicities = batch_route_ids(request.helicities, kHelicityAxisLabel);
  std::optional<CheckedSelection> colors = batch_route_ids(request.color_flows, kColorComponentAxisLabel);
  // Crossing is applied once to the whole batch, before it is split. Groups then only select from
  // points that are already crossed, and none of them may cross again.
  CrossedInputMomenta crossed = apply_input_crossing(request.momenta, request.point_count, execution_->external_leg_count,
                                                     crossing_view(input_crossing_));
  std::shared_ptr<const ResolvedPhysicsMetadata> metadata;
  std::optional<SelectedOrdinals> on_the_fly;
  std::uint64_t helicity_axis_size = 0, color_axis_size = 0;
  if (kind_ == ExecutionKind::OnTheFly) {
    // The ordinals are derived from the checked ids here, before those ids are moved into the
    // state further down.
    on_the_fly = on_the_fly_runtime().compact_selector_ordinals(kind_, route_selection(helicities), route_selection(colors));
    const CompactSelectorCounts counts = compact_selector_counts(kind_, lane_);
    helicity_axis_size = counts.helicities;
    color_axis_size = counts.colors;
  } else {
    // This local shared pointer keeps the metadata alive while the state carries only the raw
    // pointer. Group selectors are turned into ids through it, so a runtime of this branch cannot
    // go on without it.
    metadata = execution_->resolved_physics;
    if (metadata == nullptr) throw err_missing_resolved_physics();
    helicity_axis_size = metadata->physics.helicities.size();
    color_axis_size = metadata->physics.color_components.size();
  }
  // Aggregate initialisation follows the declaration order of ProfileCallState, so a field added
  // or moved there has to be matched here.
  ProfileCallState state{request,
                         metadata.get(),
                         std::move(helicities),
                         std::move(colors),
                         helicity_axis_size,
                         color_axis_size,
                         std::move(crossed),
                         start,
                         std::move(on_the_fly)};

  // The call runs with a fresh call context, dropped afterwards; the runtime's own comes back on
  // every path.
  struct ContextSwap {
    // Restoring in the destructor covers a throwing profile_once as well as a normal return. The
    // fresh context is overwritten at that point, so nothing returned from profile_once may refer
    // to its selectors or gathered momenta.
    NativeRuntime& runtime;
    EvaluationCallContext previous;
    ~ContextSwap() { runtime.call_context_ = std::move(previous); }
  } swap{*this, std::exchange(call_context_, EvaluationCallContext::create())};
  return profile_once(state);
}

// Plans the batch, runs each selector group as its own profiled execution, puts the group totals
// back at their batch positions and sums the group profiles into one report. It expects
// call_context_ to be the fresh context installed by profile.
ProfileResult NativeRuntime::profile_once(ProfileCallState& state) {
  const EvaluateRequest& request = state.request;
  const std::uint64_t points = request.point_count;
  const std::uint64_t legs = execution_->external_leg_count;
  EvaluationCallContext& context = call_context_;

  ElapsedSum planner_time, gather_time, scatter_time;
  const ProfileEntryClock::time_point planning = ProfileEntryClock::now();
  // Parsing fills the selectors of the context. The figures below, the group loop and the postings
  // all read them from there, so this has to come first.
  const PointSelectorPlan plan = parse_point_selectors(context.selectors, points, request.helicity_by_point,
                                                       request.color_flow_by_point, state.helicity_axis_size,
                                                       state.color_axis_size);
  std::vector<std::uint64_t> group_sizes;
  // A lane width of 0 is replaced by 1, which makes the rounding in the figures a no-op instead of
  // a division by zero.
  const SelectorPlanFigures figures =
      selector_plan_figures(plan, context.selectors, points, jit_lane_width_ == 0 ? 1 : jit_lane_width_, group_sizes);
  planner_time.add(ProfileEntryClock::now() - planning);

  resolved_coverage_warnings(coverage_notes_, warnings_muted_, state.on_the_fly.has_value(), state.metadata,
                             listed_ids(request.helicities), listed_ids(request.color_flows));

  // Per-point selectors are axis indices, while the routes outside on-the-fly execution take ids.
  // The lookup uses at, so an index beyond the axis throws instead of reading past the end. Both
  // lambdas dereference the metadata and may run only when there are no compact ordinals.
  const auto helicity_of = [&](std::uint32_t index) {
    return CheckedSelection{state.metadata->physics.helicities.at(index).id};
  };
  const auto color_of = [&](std::uint32_t index) {
    return CheckedSelection{color_component_id(state.metadata->physics.color_components.at(index))};
  };
  // One execution of a group under its selectors, the batch selection standing for an axis
  // without one: on-the-fly runtimes run their compact ordinals.
  const auto run_group = [&](const SelectorPair& pair, std::span<const PointLegs> group_entries,
                             std::uint64_t group_points) {
    if (state.on_the_fly) {
      // A group selector replaces the batch selection on its axis rather than adding to it. With
      // batch ordinals 0 and 2, a group with selector 5 runs 5 alone, and a group without one runs
      // 0 and 2.
      const auto ordinals = [](std::optional<std::uint32_t> selector, const std::optional<std::vector<std::uint64_t>>& batch) {
        return selector ? std::optional<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{*selector}) : batch;
      };
      return on_the_fly_runtime().profile_on_the_fly_group(*this, group_entries,
                                                           ordinals(pair.helicity, state.on_the_fly->helicity_ordinals),
                                                           ordinals(pair.color, state.on_the_fly->lc_color_ordinals));
    }
    // These locals own the ids that run_profiled receives by pointer, so they must live until it
    // returns. A null pointer there means that neither the group nor the batch restricts the axis.
    const std::optional<CheckedSelection> helicity = pair.helicity ? helicity_of(*pair.helicity) : state.helicities;
    const std::optional<CheckedSelection> color = pair.color ? color_of(*pair.color) : state.colors;
    return run_profiled(group_entries, group_points, helicity ? &*helicity : nullptr, color ? &*color : nullptr);
  };
  const std::span<const PointLegs> entries = state.crossed.points;
  std::vector<double> values;
  NativeProfile profile;
  SelectorTrafficCounts traffic{0, legs * 32, 0};
  // With one selector pair for all points the batch runs in place and its totals become the result
  // directly. Nothing is gathered or scattered, so both traffic counts stay 0.
  if (plan.kind == PointSelectorPlan::Kind::Homogeneous) {
    ProfiledTotals run = run_group(plan.pair, entries, points);
    values = std::move(run.totals);
    profile.accumulate(run.profile);
  } else {
    values.assign(points, 0.0);
    std::vector<NativeProfile> group_profiles;
    const std::span<const std::uint64_t> postings = context.selectors.postings();
    for (const PointSelectorGroup& group : context.selectors.groups()) {
      std::span<const PointLegs> group_entries;
      // Points of a gathered group lie apart in the batch and are copied together through their
      // postings. The buffer belongs to the context and is reused, so a group must finish before
      // the next one is gathered.
      if (group.placement == PointSelectorGroup::Placement::Gathered) {
        const ProfileEntryClock::time_point gathering = ProfileEntryClock::now();
        gather_selector_groups(context.gathered_momenta, entries, selector_range(postings, group));
        gather_time.add(ProfileEntryClock::now() - gathering);
        traffic.gathered_point_count += group.point_count();
        group_entries = context.gathered_momenta;
      } else {
        // A contiguous group needs no copy and is a view of the crossed points. The bound is
        // checked first because subspan with a range past the end is undefined behaviour.
        TRINDLE_INVARIANT(group.end <= entries.size(), "contiguous selector group of the batch");
        group_entries = entries.subspan(group.start, group.point_count());
      }
      ProfiledTotals run = run_group(group.pair, group_entries, group.point_count());
      // The copy below pairs the totals of a run with the positions of its group one to one, so a
      // run that returns another number of values is stopped before it can touch the result.
      if (run.totals.size() != group.point_count()) {
        throw TrindleError::integrity("per-point selector partition returned the wrong number of values");
      }
      const ProfileEntryClock::time_point scattering = ProfileEntryClock::now();
      copy_selector_entries(values, run.totals, group, postings);
      scatter_time.add(ProfileEntryClock::now() - scattering);
      // Only the profile is kept from a run whose totals have been copied out. The profiles are
      // added up after the loop, in group order.
      group_profiles.push_back(std::move(run.profile));
    }
    for (const NativeProfile& group_profile : group_profiles) profile.accumulate(group_profile);
    traffic.scattered_value_count = points;
  }
  check_direct_arena_traffic(profile);

  ProfileResult out;
  // The report is built from the summed profile first; timings, input figures and the wall time
  // are then written onto it. Validation comes last so that it sees the finished report.
  out.report = NativeProfileReport::from_profile(profile);
  ArenaProfile::record_phase_timings(out.report, figures, planner_time, gather_time, scatter_time, traffic);
  const bool crossing = input_crossing_.has_value();
  record_native_input(out.report, state.crossed, request.momenta.size(), crossing);
  // The count depends on the batch size and on crossing: 10 points give 11 without a crossing and
  // 11 + 12 = 23 with one.
  out.report.native_input_container_allocation_count = points + 1 + (crossing ? points + 2 : 0);
  out.report.wall_time_s = profile_entry_seconds_since(state.start);
  validate_native_profile_report(kind_, out.report);
  out.values = std::move(values);
  return out;
}

// ---------------------------------------------------------------------------------------------
// One profiled execution.

ProfiledTotals NativeRuntime::run_profiled(std::span<const PointLegs> momenta, std::uint64_t point_count,
                                           RouteSelection helicities, RouteSelection colors) {
  const std::uint64_t legs = execution_->external_leg_count;
  switch (kind_) {
    case ExecutionKind::Compiled: {
      // The first snapshot serves two purposes. An engine count of 0 sends the call to the
      // separate profiled route, and otherwise it is the baseline for the counters of the ordinary
      // evaluation below.
      const CompiledArenaProfileSummary before = check_production_profile_traffic(*execution_);
      if (before.engine_count == 0) return compiled_routes().evaluate_compiled_profiled(*this, momenta, helicities, colors);
      const ValidatedMomentumView view = check_point_leg_count(momenta, legs);
      ProfiledTotals out;
      out.totals.assign(point_count, 0.0);
      // The clock starts once the momenta are checked and the totals allocated, and is read before
      // the second snapshot, so the elapsed time covers the evaluation alone.
      const ProfileEntryClock::time_point start = ProfileEntryClock::now();
      compiled_routes().evaluate_compiled(*this, view, helicities, colors, out.totals);
      const double elapsed = profile_entry_seconds_since(start);
      const CompiledArenaProfileSummary after = check_production_profile_traffic(*execution_);
      out.profile = snapshot_profile(before, after, elapsed);
      out.profile.compiled_direct_arena_boundary_input_bytes = after.boundary_input_bytes;
      out.profile.compiled_direct_arena_boundary_current_output_bytes = after.boundary_current_output_bytes;
      out.profile.compiled_direct_arena_boundary_amplitude_output_bytes = after.boundary_amplitude_output_bytes;
      out.profile.total_materialized_value_count = point_count;
      return out;
    }
    case ExecutionKind::Eager: {
      const ValidatedMomentumView view = check_point_leg_count(momenta, legs);
      return profiled_point_totals(route_eager_profiled_evaluation(*this, view, helicities, colors));
    }
    case ExecutionKind::Recurrence:
      return profiled_point_totals(recurrence_lane().evaluate_resolved_profiled(*this, momenta, point_count, helicities, colors));
    case ExecutionKind::OnTheFly: {
      const ValidatedMomentumView view = check_point_leg_count(momenta, legs);
      ProfiledTotals out;
      // The lane writes into a span and cannot grow it, so the totals need their full size
      // beforehand.
      out.totals.assign(point_count, 0.0);
      out.profile =
          on_the_fly_runtime().profile_on_the_fly(*this, view, route_id_set(helicities), route_id_set(colors), out.totals);
      return out;
    }
  }
  // Every enumerator returns from the switch, so this is reached only when kind_ holds a value
  // outside the enumeration.
  fail_invariant("execution kind of a runtime");
}

// ---------------------------------------------------------------------------------------------
// Repetitions.

ProfileResult NativeRuntime::profile_repeated(const EvaluateRequest& request, std::uint64_t repetitions,
                                              const RepetitionCheck& between_repetitions) {
  // Zero is refused because the first profile below runs unconditionally and supplies the report
  // the others are added to.
  if (repetitions == 0) throw TrindleError::invalid_argument("profile repetitions must be positive");
  const ProfileEntryClock::time_point start = ProfileEntryClock::now();
  ProfileResult out = profile(request);
  // The first repetition has already run, so 3 repetitions mean two passes here and two calls of
  // the check. Reports add up, while the values are those of the last repetition.
  for (std::uint64_t r = 1; r < repetitions; ++r) {
    if (between_repetitions) between_repetitions();
    ProfileResult next = profile(request);
    out.report.accumulate(next.report);
    out.values = std::move(next.values);
  }
  // Replaces the accumulated wall time by the span of the whole sequence, which includes the time
  // spent in the checks between repetitions. The report is validated again because it has changed
  // since each single profile was validated.
  out.report.wall_time_s = profile_entry_seconds_since(start);
  validate_native_profile_report(kind_, out.report);
  return out;
}

ProfileResult NativeRuntime::profile_arena_repeated(std::span<const double> momenta, std::uint64_t point_count,
                                                    RequestedSelection helicities, RequestedSelection color_flows,
                                                    std::uint64_t repetitions,
                                                    const RepetitionCheck& between_repetitions) {
  // Times repeated plain evaluations after one untimed warm-up, instead of running the profiled
  // routes. Invalid arguments and unsupported kinds are refused before the warm-up, so such a call
  // fails without evaluating anything.
  if (repetitions == 0) throw TrindleError::invalid_argument("arena profile repetitions must be positive");
  check_momenta_shape(momenta.size(), point_count, execution_->external_leg_count);
  std::optional<CompiledArenaProfileSummary> before;
  if (kind_ == ExecutionKind::Recurrence) {
    throw TrindleError::compatibility("warmed Arena profiling is available only for eager and compiled execution");
  }
  if (kind_ == ExecutionKind::Compiled) {
    before = check_production_profile_traffic(*execution_);
    if (before->engine_count == 0) {
      throw TrindleError::compatibility("warmed Arena profiling requires a compiled Direct-Arena artifact");
    }
  }
  std::uint64_t total_points = 0, total_values = 0;
  // Both products are checked before any work, since a wrapped total would put a small, plausible
  // number into the report. For example, 2^40 points times 2^30 repetitions does not fit into 64
  // bits.
  if (!checked_mul(point_count, repetitions, total_points)) {
    throw TrindleError::invalid_argument("arena profile point count overflowed");
  }
  if (!checked_mul(momenta.size(), repetitions, total_values)) {
    throw TrindleError::invalid_argument("arena profile native input component count overflowed");
  }
  ProfileResult out;
  out.values.assign(point_count, 0.0);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = point_count;
  request.helicities = helicities;
  request.color_flows = color_flows;
  // The warm-up uses the same request and output buffer as the timed loop, so first-use costs of
  // this request fall outside the measurement.
  evaluate(request, out.values);
  std::uint64_t engines = 0;
  bool engines_overflowed = false;
  if (before) {
    // The baseline is taken again after the warm-up. The earlier snapshot only decided whether the
    // artifact qualifies, and keeping it would count the warm-up evaluation in every difference.
    before = check_production_profile_traffic(*execution_);
    engines_overflowed = !checked_mul(repetitions, before->engine_count, engines);
  }
  const ProfileEntryClock::time_point start = ProfileEntryClock::now();
  for (std::uint64_t r = 0; r < repetitions; ++r) {
    // The check runs between evaluations only, not before the first or after the last. Its time is
    // part of the elapsed time, and an exception from it ends the call without a report.
    if (r != 0 && between_repetitions) between_repetitions();
    evaluate(request, out.values);
  }
  const double elapsed = profile_entry_seconds_since(start);
  NativeProfile profile;
  profile.orchestration_time_s = elapsed;
  profile.wall_time_s = elapsed;
  if (before) {
    const CompiledArenaProfileSummary after = check_production_profile_traffic(*execution_);
    if (engines_overflowed) throw TrindleError::invalid_argument("compiled Direct-Arena engine count overflowed");
    // This replaces the whole profile, which is why the elapsed time is passed in again and why
    // the fields set below must come after it.
    profile = snapshot_profile(*before, after, elapsed);
    // Engines are counted once per repetition, in line with the other totals: 2 engines over 5
    // repetitions are reported as 10.
    profile.compiled_direct_arena_engine_count = engines;
    profile.compiled_direct_arena_boundary_input_bytes = counter_delta(after.boundary_input_bytes, before->boundary_input_bytes);
    profile.compiled_direct_arena_boundary_current_output_bytes =
        counter_delta(after.boundary_current_output_bytes, before->boundary_current_output_bytes);
    profile.compiled_direct_arena_boundary_amplitude_output_bytes =
        counter_delta(after.boundary_amplitude_output_bytes, before->boundary_amplitude_output_bytes);
  }
  // Counts the values of all timed repetitions, so 100 points repeated 5 times give 500, although
  // the returned values hold only the 100 of the last one.
  profile.total_materialized_value_count = total_points;
  check_direct_arena_traffic(profile);
  out.report = NativeProfileReport::from_profile(profile);
  out.report.native_input_component_count = total_values;
  validate_native_profile_report(kind_, out.report);
  return out;
}

}  // namespace trindle
