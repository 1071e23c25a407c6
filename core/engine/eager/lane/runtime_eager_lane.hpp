#pragma once
// The runtime object's eager lane: a `DirectEagerLane` behind the runtime's lane interface. Each
// call reads what it needs of the runtime (resolved physics, runtime parameter values, global
// scale factor, replay flags) and hands it to the lane.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/native_runtime/execution_lanes.hpp"

namespace trindle {

class RuntimeEagerLane final : public EagerLane {
 public:
  RuntimeEagerLane(DirectEagerLane lane, std::string prepared_backend, std::uint64_t effective_point_tile_size,
                   std::uint64_t workspace_bytes);

  DirectEagerLane& lane() noexcept { return lane_; }

  std::string_view prepared_backend() const override { return prepared_backend_; }
  std::uint64_t effective_point_tile_size() const override { return effective_point_tile_size_; }
  std::uint64_t workspace_bytes() const override { return workspace_bytes_; }

  void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, std::span<double> output) override;
  void evaluate_eager_selection(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                RouteSelection colors, std::span<double> output) override;
  ResolvedValues run_color_replay(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                  RouteSelection colors) override;
  ResolvedValues run_topology_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                     RouteSelection helicities, RouteSelection colors) override;
  ResolvedValues resolve_amplitude_buffer(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                          RouteSelection helicities, RouteSelection colors) override;
  ProfiledResolvedValues evaluate_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           RouteSelection helicities, RouteSelection colors) override;
  ProfiledResolvedValues evaluate_color_replay_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                        RouteSelection helicities, RouteSelection colors) override;
  ProfiledResolvedValues evaluate_topology_replay_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                           RouteSelection helicities, RouteSelection colors) override;

 private:
  // The batch as one leg list per point: the view's own lists, or lists made from a contiguous
  // view (crossing applied) in the lane's kept storage.
  std::span<const PointLegs> point_legs(const ValidatedMomentumView& view);

  DirectEagerLane lane_;
  std::string prepared_backend_;
  std::uint64_t effective_point_tile_size_ = 0;
  std::uint64_t workspace_bytes_ = 0;
  std::vector<PointLegs> point_legs_;
};

// What a call of `runtime` hands to its eager lane.
EagerCallInputs eager_call_inputs(const NativeRuntime& runtime);

}  // namespace trindle
