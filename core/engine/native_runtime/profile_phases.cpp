// The profile of a batch without per-point selections, which frames every execution kind: the
// input crossing, the kind's profiled route, the traffic checks, the report and its phase check.
// Also the lanes' profiled entries that a lane without profiling refuses as not built.
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/arena/compiled_loader.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/compiled/lane/profiled_route.hpp"
#include "engine/loading/selection_ids.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/native_runtime/profile_support.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Lanes and routes without profiling.

ProfiledTotals CompiledRoutes::evaluate_compiled_profiled(NativeRuntime&, std::span<const PointLegs>, RouteSelection,
                                                          RouteSelection) {
  // The parameters are unnamed because the call is refused whatever they hold. As these functions
  // return a value but have no return statement, the refusing helpers must never return.
  // run_profiled comes here when the snapshot shows no Direct-Arena engine, and profile_phases
  // when a compiled batch has a selection.
  refuse_unbuilt_capability(execution_kind_name(ExecutionKind::Compiled));
}
// profile_phases takes this entry for a compiled batch with neither a helicity nor a color
// selection.
ProfiledTotals CompiledRoutes::profile_compiled_totals(NativeRuntime&, std::span<const PointLegs>) {
  refuse_unbuilt_capability(execution_kind_name(ExecutionKind::Compiled));
}
// The three eager entries are the targets of route_eager_profiled_evaluation, so an eager profile
// is refused whichever of them the replay flags choose.
ProfiledResolvedValues EagerLane::evaluate_profiled(NativeRuntime&, const ValidatedMomentumView&, RouteSelection, RouteSelection) {
  refuse_unbuilt_kind(ExecutionKind::Eager);
}
ProfiledResolvedValues EagerLane::evaluate_color_replay_profiled(NativeRuntime&, const ValidatedMomentumView&, RouteSelection,
                                                                 RouteSelection) {
  refuse_unbuilt_kind(ExecutionKind::Eager);
}
ProfiledResolvedValues EagerLane::evaluate_topology_replay_profiled(NativeRuntime&, const ValidatedMomentumView&,
                                                                    RouteSelection, RouteSelection) {
  refuse_unbuilt_kind(ExecutionKind::Eager);
}
// Serves a recurrence batch without selections; the resolved entry below serves batches with a
// selection and the groups of a per-point profile.
ProfiledTotals RecurrenceLane::profile_totals(NativeRuntime&, std::span<const PointLegs>, std::uint64_t) {
  refuse_unbuilt_kind(ExecutionKind::Recurrence);
}
ProfiledResolvedValues RecurrenceLane::evaluate_resolved_profiled(NativeRuntime&, std::span<const PointLegs>, std::uint64_t,
                                                                  RouteSelection, RouteSelection) {
  refuse_unbuilt_kind(ExecutionKind::Recurrence);
}
NativeProfile OnTheFlyRuntime::profile_on_the_fly(NativeRuntime&, const ValidatedMomentumView&, const OnTheFlyIdSet&,
                                                  const OnTheFlyIdSet&, std::span<double>) {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}
// The per-point profile of an on-the-fly runtime asks for these counts before it plans anything,
// so a refusal here ends that call before any group runs.
CompactSelectorCounts OnTheFlyRuntime::compact_selector_counts() const { refuse_unbuilt_kind(ExecutionKind::OnTheFly); }

// ---------------------------------------------------------------------------------------------
// Shared by the entries.

double profile_entry_seconds_since(ProfileEntryClock::time_point start) {
  // Going through ElapsedSum converts the clock's ticks to seconds in the same way as the phase
  // times of the report.
  ElapsedSum sum;
  sum.add(ProfileEntryClock::now() - start);
  return sum.seconds();
}

std::optional<CheckedSelection> batch_route_ids(RequestedSelection requested, std::string_view label) {
  // No value means that the axis is unrestricted, and this is passed on as such. Otherwise the ids
  // leave the set sorted and distinct, so a request for b and a yields a and b, and the order of
  // the request has no influence on the route.
  std::optional<std::set<std::string, std::less<>>> ids = unique_resolved_selection(requested, label);
  if (!ids) return std::nullopt;
  return CheckedSelection(ids->begin(), ids->end());
}

OnTheFlyIdSet route_id_set(RouteSelection selection) {
  // A null selection becomes an absent set, which is not the same as an empty one: absent means no
  // restriction. The ids are copied, so the result does not depend on the lifetime of the
  // selection.
  if (selection == nullptr) return std::nullopt;
  return std::set<std::string, std::less<>>(selection->begin(), selection->end());
}

// Fills the input fields of a finished report. The values are those of the caller's flat momenta,
// before they are packed into points.
void record_native_input(NativeProfileReport& report, const CrossedInputMomenta& crossed, std::uint64_t value_count,
                         bool has_crossing) {
  ElapsedSum pack, crossing;
  pack.add(crossed.pack_time);
  crossing.add(crossed.crossing_time);
  report.native_input_pack_time_s = pack.seconds();
  report.native_input_crossing_time_s = crossing.seconds();
  report.native_input_component_count = value_count;
  // Each value is a double of 8 bytes, so 20 values give 160 packed bytes. The crossing is charged
  // the same amount when the runtime has one and nothing otherwise.
  report.native_input_pack_bytes = 8 * value_count;
  report.native_input_crossing_bytes = has_crossing ? 8 * value_count : 0;
  report.native_output_allocation_count = 1;
}

ProfiledResolvedValues route_eager_profiled_evaluation(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                       RouteSelection helicities, RouteSelection colors) {
  EagerLane& lane = runtime.eager_lane();
  const CompiledExecution& execution = runtime.execution();
  // The order decides when both flags are set: color replay wins over topology replay. Without
  // either flag the direct evaluation is used.
  if (execution.color_topology_replay_enabled) return lane.evaluate_color_replay_profiled(runtime, view, helicities, colors);
  if (execution.lc_topology_replay_enabled) return lane.evaluate_topology_replay_profiled(runtime, view, helicities, colors);
  return lane.evaluate_profiled(runtime, view, helicities, colors);
}

// Turns forbidden data movement into an error instead of a reported figure. One nonzero entry in
// either group of counters is enough, and the legacy boundary counters are tested first, so their
// message appears when both are nonzero.
void check_direct_arena_traffic(const NativeProfile& profile) {
  const auto any = [](const auto& counts) {
    for (const std::uint64_t count : counts) {
      if (count != 0) return true;
    }
    return false;
  };
  if (any(profile.legacy_boundary_traffic_counts)) {
    throw TrindleError::integrity("recurrence Direct-Arena execution recorded legacy pack/scatter boundary traffic");
  }
  if (any(profile.forbidden_traffic_counts)) {
    throw TrindleError::integrity("recurrence Direct-Arena execution recorded packet/gather/scatter/remap traffic");
  }
}

// ---------------------------------------------------------------------------------------------
// The frame.

namespace {

ProfiledTotals phase_on_the_fly_totals(NativeRuntime& runtime, std::span<const PointLegs> points, RouteSelection helicities,
                                       RouteSelection colors) {
  // The leg count of the points is checked before the lane sees them, and the totals are sized
  // from the same points because the lane fills a span of fixed length.
  const ValidatedMomentumView view = check_point_leg_count(points, runtime.execution().external_leg_count);
  ProfiledTotals out;
  out.totals.assign(points.size(), 0.0);
  out.profile = runtime.on_the_fly_runtime().profile_on_the_fly(runtime, view, route_id_set(helicities),
                                                                route_id_set(colors), out.totals);
  return out;
}

}  // namespace

ProfileResult profile_phases(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t point_count,
                             RequestedSelection helicities, RequestedSelection color_flows) {
  // Starting before the crossing makes the wall time cover the entire call up to the report, not
  // only the lane's execution.
  const ProfileEntryClock::time_point start = ProfileEntryClock::now();
  CompiledExecution& execution = runtime.execution();
  // The points used below are a view into this object, so it has to live until the route has
  // returned. Its pack and crossing times are also read for the report at the end.
  const CrossedInputMomenta crossed = apply_input_crossing(momenta, point_count, execution.external_leg_count,
                                                           crossing_view(runtime.input_crossing()));
  const std::span<const PointLegs> points = crossed.points;
  const ExecutionKind kind = runtime.kind();
  // The returned summary is dropped on purpose: the call is made for its check, so that a failure
  // shows before the route runs.
  if (kind == ExecutionKind::Compiled) check_production_profile_traffic(execution);

  ProfiledTotals result;
  // Without any selection, compiled and recurrence runtimes have entries of their own that yield
  // totals directly. Eager and on-the-fly runtimes use the same route in both branches and receive
  // null selections here.
  if (!helicities && !color_flows) {
    switch (kind) {
      case ExecutionKind::Compiled: result = runtime.compiled_routes().profile_compiled_totals(runtime, points); break;
      case ExecutionKind::Eager: {
        const ValidatedMomentumView view = check_point_leg_count(points, execution.external_leg_count);
        result = profiled_point_totals(route_eager_profiled_evaluation(runtime, view, nullptr, nullptr));
        break;
      }
      case ExecutionKind::Recurrence: result = runtime.recurrence_lane().profile_totals(runtime, points, point_count); break;
      case ExecutionKind::OnTheFly: result = phase_on_the_fly_totals(runtime, points, nullptr, nullptr); break;
    }
  } else {
    // Support for the selected axes is tested first, so an unsupported combination fails before
    // any coverage warning is issued and before the ids are resolved.
    runtime.check_color_flow_selection_support(helicities.has_value(), color_flows.has_value());
    resolved_coverage_warnings(runtime.coverage_notes_, runtime.warnings_muted_, kind == ExecutionKind::OnTheFly,
                               execution.resolved_physics.get(), listed_ids(helicities), listed_ids(color_flows));
    // The route selections below are pointers into these optionals. They need names and must stay
    // in this scope until the switch has finished; passing a temporary would leave the route with
    // a dangling pointer.
    const std::optional<CheckedSelection> helicity_ids = batch_route_ids(helicities, kHelicityAxisLabel);
    const std::optional<CheckedSelection> color_ids = batch_route_ids(color_flows, kColorComponentAxisLabel);
    const RouteSelection helicity = route_selection(helicity_ids);
    const RouteSelection color = route_selection(color_ids);
    switch (kind) {
      case ExecutionKind::Recurrence:
        // This entry returns resolved values, which are reduced to one total per point so that all
        // kinds leave the switch with the same result type.
        result = profiled_point_totals(
            runtime.recurrence_lane().evaluate_resolved_profiled(runtime, points, point_count, helicity, color));
        break;
      case ExecutionKind::Eager: {
        const ValidatedMomentumView view = check_point_leg_count(points, execution.external_leg_count);
        result = profiled_point_totals(route_eager_profiled_evaluation(runtime, view, helicity, color));
        break;
      }
      case ExecutionKind::Compiled:
        result = runtime.compiled_routes().evaluate_compiled_profiled(runtime, points, helicity, color);
        break;
      case ExecutionKind::OnTheFly: result = phase_on_the_fly_totals(runtime, points, helicity, color); break;
    }
  }
  // Tested before the report is built, so a recurrence run with forbidden traffic throws and
  // yields neither values nor a report.
  if (kind == ExecutionKind::Recurrence) check_direct_arena_traffic(result.profile);

  ProfileResult out;
  out.report = NativeProfileReport::from_profile(result.profile);
  // The input figures and the wall time are written onto the report before it is validated,
  // because the validation has to see the complete set of timings.
  record_native_input(out.report, crossed, momenta.size(), runtime.input_crossing().has_value());
  out.report.wall_time_s = profile_entry_seconds_since(start);
  validate_native_profile_report(kind, out.report);
  out.values = std::move(result.totals);
  return out;
}

}  // namespace trindle
