// The on-the-fly documents of the runtime object, and the refusals of an on-the-fly lane that
// lacks the per-point routes or the documents.
#include "common/error.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_state_census.hpp"

namespace trindle {

SelectedOrdinals OnTheFlyRuntime::compact_selector_ordinals(ExecutionKind, RouteSelection, RouteSelection) const {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

ProfiledTotals OnTheFlyRuntime::profile_on_the_fly_group(NativeRuntime&, std::span<const PointLegs>,
                                                         const std::optional<std::vector<std::uint64_t>>&,
                                                         const std::optional<std::vector<std::uint64_t>>&) {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

std::string OnTheFlyRuntime::runtime_state_census_json(const NativeRuntime&) const {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

std::string OnTheFlyRuntime::benchmark_context_json(const NativeRuntime&, RequestedSelection) const {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

std::string OnTheFlyRuntime::selector_ordinals_json(RequestedSelection, RequestedSelection) const {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

std::optional<std::string> NativeRuntime::on_the_fly_runtime_state_census_json() {
  if (kind_ == ExecutionKind::OnTheFly) return on_the_fly_runtime().runtime_state_census_json(*this);
  return recurrence_runtime_state_census_json(*this);
}

std::optional<std::string> NativeRuntime::on_the_fly_benchmark_context_json(RequestedSelection color_selectors) {
  if (kind_ != ExecutionKind::OnTheFly) return std::nullopt;
  return on_the_fly_runtime().benchmark_context_json(*this, color_selectors);
}

std::optional<std::string> NativeRuntime::on_the_fly_selector_ordinals_json(RequestedSelection helicity_ids,
                                                                           RequestedSelection color_ids) {
  if (kind_ != ExecutionKind::OnTheFly) return std::nullopt;
  return on_the_fly_runtime().selector_ordinals_json(helicity_ids, color_ids);
}

}  // namespace trindle
