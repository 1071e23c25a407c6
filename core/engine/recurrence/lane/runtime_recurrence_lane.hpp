// The recurrence lane as the runtime object sees it: a built `DirectRecurrenceLane` serving the
// runtime's `RecurrenceLane` interface (execution kind 2). A call reads the process's resolved
// physics metadata, the runtime parameter values and the normalization factor of the runtime and
// hands them to the lane with the call's momenta and selections.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"

namespace trindle {

// What one call reads of the runtime: its own reference to the metadata for the length of the
// call, and the lane's inputs (`inputs.metadata` is `metadata.get()`).
struct RecurrenceRuntimeCall {
  std::shared_ptr<const ResolvedPhysicsMetadata> metadata;
  RecurrenceCallInputs inputs;
};

RecurrenceRuntimeCall recurrence_runtime_call(const NativeRuntime& runtime);

// A route selection as the lane takes it: absent for nullptr, else the checked ids.
RecurrenceHelicitySelection recurrence_route_selection(RouteSelection selection) noexcept;

class RuntimeRecurrenceLane final : public RecurrenceLane {
 public:
  explicit RuntimeRecurrenceLane(DirectRecurrenceLane lane) : lane_(std::move(lane)) {}

  // The lane's `kernel_backend` and `point_tile`, which the runtime metadata reports.
  std::string_view prepared_backend() const override { return lane_.kernel_backend(); }
  std::uint64_t effective_point_tile_size() const override { return lane_.point_tile(); }

  // `DirectRecurrenceLane::evaluate` with the runtime's call inputs; its errors unchanged.
  void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                RouteSelection colors, std::span<double> output) override;

  ResolvedValues evaluate_resolved(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                   std::uint64_t point_count, RouteSelection helicities,
                                   RouteSelection colors) override;
  void clear() override;
  ProfiledTotals profile_totals(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                std::uint64_t point_count) override;
  ProfiledResolvedValues evaluate_resolved_profiled(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                                    std::uint64_t point_count, RouteSelection helicities,
                                                    RouteSelection colors) override;

  DirectRecurrenceLane& lane() noexcept { return lane_; }
  const DirectRecurrenceLane& lane() const noexcept { return lane_; }

 private:
  DirectRecurrenceLane lane_;
};

}  // namespace trindle
