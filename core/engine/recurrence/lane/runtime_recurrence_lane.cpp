/*
 * Turns the runtime's state and route selections into the form the wrapped lane takes, then
 * forwards the call.
 */
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"

namespace trindle {

RecurrenceRuntimeCall recurrence_runtime_call(const NativeRuntime& runtime) {
  RecurrenceRuntimeCall call;
  call.metadata = runtime.resolved_physics();
  // The raw pointer is valid only while the shared reference stored beside it lives.
  call.inputs = {call.metadata.get(), runtime.runtime_parameter_values(), runtime.normalization_factor()};
  return call;
}

RecurrenceHelicitySelection recurrence_route_selection(RouteSelection selection) noexcept {
  if (selection == nullptr) return std::nullopt;
  // The span borrows the caller's strings, so they must outlive the lane call; an empty vector
  // stays a present, empty selection.
  return std::span<const std::string>(*selection);
}

void RuntimeRecurrenceLane::evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                     RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  const RecurrenceRuntimeCall call = recurrence_runtime_call(runtime);
  lane_.evaluate(call.inputs, view, recurrence_route_selection(helicities), recurrence_route_selection(colors), output);
}

}  // namespace trindle
