// The resolved and profiled routes of the runtime's recurrence lane.
#include "common/error.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"

namespace trindle {

// Answers resolved and profiled requests by checking the momenta count, gathering the runtime's
// inputs and passing both to the wrapped lane. The plain resolved route runs the profiled one and
// keeps only its values, so the two share one check and one evaluation. Each call record is a
// named local because it owns the metadata reference that its inputs point to with a raw pointer.
ResolvedValues RuntimeRecurrenceLane::evaluate_resolved(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                                        std::uint64_t point_count, RouteSelection helicities,
                                                        RouteSelection colors) {
  return evaluate_resolved_profiled(runtime, momenta, point_count, helicities, colors).values;
}

ProfiledTotals RuntimeRecurrenceLane::profile_totals(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                                     std::uint64_t point_count) {
  TRINDLE_INVARIANT(momenta.size() == point_count, "recurrence profile point count");
  const RecurrenceRuntimeCall call = recurrence_runtime_call(runtime);
  return lane_.profile_totals(call.inputs, momenta);
}

ProfiledResolvedValues RuntimeRecurrenceLane::evaluate_resolved_profiled(NativeRuntime& runtime,
                                                                         std::span<const PointLegs> momenta,
                                                                         std::uint64_t point_count,
                                                                         RouteSelection helicities,
                                                                         RouteSelection colors) {
  // The lane gets only the span, so a separate count that disagrees with it has to be caught here.
  TRINDLE_INVARIANT(momenta.size() == point_count, "resolved recurrence point count");
  const RecurrenceRuntimeCall call = recurrence_runtime_call(runtime);
  // A null selection reaches the lane as absent, not as an empty list.
  return lane_.evaluate_resolved(call.inputs, momenta, recurrence_route_selection(helicities),
                                 recurrence_route_selection(colors));
}

}  // namespace trindle
