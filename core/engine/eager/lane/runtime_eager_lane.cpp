/*
 * Forwards each evaluation from the runtime to the direct lane it owns, with a fresh set of call
 * inputs built from the runtime's present state. Plain, selected and replay calls pass the
 * momentum view on unchanged, while the profiled calls first turn it into one leg list per point.
 * Those lists may live in a buffer that the object reuses, so one profiled call must be done with
 * them before the next begins. Results come back through the caller's span or as a returned value.
 */
#include "engine/eager/lane/runtime_eager_lane.hpp"

#include <utility>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_runtime/native_runtime.hpp"

namespace trindle {

EagerCallInputs eager_call_inputs(const NativeRuntime& runtime) {
  const CompiledExecution& execution = runtime.execution();
  // The masses are passed as a pointer into the runtime's execution, so the result must not
  // outlive the runtime. The methods below build it inside the call that consumes it and do not
  // keep it.
  return EagerCallInputs{
      .metadata = runtime.resolved_physics(),
      .runtime_parameters = runtime.runtime_parameter_values(),
      .particle_masses = &execution.particle_masses,
      .global_scale_factor = runtime.normalization_factor(),
      .color_topology_replay_enabled = execution.color_topology_replay_enabled,
      .lc_topology_replay_enabled = execution.lc_topology_replay_enabled,
  };
}

// Takes over the lane and the backend name by move. The tile size and workspace bytes are stored
// for the getters to report; setting them here does not configure the lane.
RuntimeEagerLane::RuntimeEagerLane(DirectEagerLane lane, std::string prepared_backend,
                                   std::uint64_t effective_point_tile_size, std::uint64_t workspace_bytes)
    : lane_(std::move(lane)),
      prepared_backend_(std::move(prepared_backend)),
      effective_point_tile_size_(effective_point_tile_size),
      workspace_bytes_(workspace_bytes) {}

std::span<const PointLegs> RuntimeEagerLane::point_legs(const ValidatedMomentumView& view) {
  // A per-point view already has the wanted shape, so its own lists are returned without a copy
  // and the span is good only while the view's entries are.
  if (view.form() == ValidatedMomentumView::Form::PerPoint) return view.entries();
  // Resizing the member reuses its capacity from batch to batch. The returned span points into it,
  // so the next contiguous view overwrites or reallocates what an earlier span refers to, and two
  // profiled calls on one object must not overlap.
  point_legs_.resize(view.point_count());
  for (std::uint64_t p = 0; p < view.point_count(); ++p) point_momenta(view, p, point_legs_[p]);
  return point_legs_;
}

void RuntimeEagerLane::evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, std::span<double> output) {
  // The output span goes to the lane as it came; its length is not examined here.
  lane_.evaluate(eager_call_inputs(runtime), view, output);
}

void RuntimeEagerLane::evaluate_eager_selection(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                RouteSelection helicities, RouteSelection colors,
                                                std::span<double> output) {
  lane_.evaluate_selected(eager_call_inputs(runtime), view, helicities, colors, output);
}

ResolvedValues RuntimeEagerLane::run_color_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                  RouteSelection helicities, RouteSelection colors) {
  return lane_.run_color_replay(eager_call_inputs(runtime), view, helicities, colors);
}

ResolvedValues RuntimeEagerLane::run_topology_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                     RouteSelection helicities, RouteSelection colors) {
  ResolvedValues out;
  // The result arrives in two parts: the lane writes the numbers straight into out.values and
  // returns the selection, whose helicity and color positions are copied below. The point count
  // comes from the view. All four are needed to tell which value belongs to which point, helicity
  // and color.
  const auto selection = lane_.run_topology_replay(eager_call_inputs(runtime), view, helicities, colors, out.values);
  out.helicity_positions = selection->selected_helicity_positions;
  out.color_positions = selection->selected_color_positions;
  out.point_count = view.point_count();
  return out;
}

ResolvedValues RuntimeEagerLane::resolve_amplitude_buffer(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                          RouteSelection helicities, RouteSelection colors) {
  ResolvedValues out;
  // Here the lane receives the whole result object, so nothing is filled in afterwards, unlike in
  // run_topology_replay.
  lane_.resolve_amplitude_buffer(eager_call_inputs(runtime), view, helicities, colors, out);
  return out;
}

ProfiledResolvedValues RuntimeEagerLane::evaluate_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                           RouteSelection helicities, RouteSelection colors) {
  // The profiled entry points of the lane take leg lists, not a view, hence the conversion. The
  // lists need to last only until this call returns.
  return lane_.evaluate_profiled(eager_call_inputs(runtime), point_legs(view), helicities, colors);
}

ProfiledResolvedValues RuntimeEagerLane::evaluate_color_replay_profiled(NativeRuntime& runtime,
                                                                        const ValidatedMomentumView& view,
                                                                        RouteSelection helicities,
                                                                        RouteSelection colors) {
  return lane_.evaluate_color_replay_profiled(eager_call_inputs(runtime), point_legs(view), helicities, colors);
}

ProfiledResolvedValues RuntimeEagerLane::evaluate_topology_replay_profiled(NativeRuntime& runtime,
                                                                           const ValidatedMomentumView& view,
                                                                           RouteSelection helicities,
                                                                           RouteSelection colors) {
  return lane_.evaluate_topology_replay_profiled(eager_call_inputs(runtime), point_legs(view), helicities, colors);
}

}  // namespace trindle
