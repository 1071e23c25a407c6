// An eager lane assembled by hand around a decoded process (support/eager_decoded_process.hpp), its
// plan identity and its native kernels (support/eager_process_kernels.hpp): every model parameter a
// real runtime parameter at its default, the coherent groups the plan's reduction groups (unit
// scale), the runtime's global scale factor `kLaneScale`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/two_to_two_points.hpp"

namespace trindle::test {

inline constexpr double kLaneScale = 2.0;

// The coherent groups of a decoded plan: each reduction group's amplitude members, unit scale.
std::vector<EagerCoherentGroup> lane_coherent_groups(const EagerPlanV3& plan);

// The plan's colour-contraction entries over the positions of its reduction groups: weight the
// contraction factor, symmetry factor the real part of the symmetry factor (1 without one).
GenericColorContraction lane_color_contraction(const EagerPlanV3& plan);

// The replays' amplitude groups of a decoded plan, with the retained colour sector of each.
std::vector<CoherentAmplitudeGroup> lane_replay_amplitude_groups(const EagerPlanV3& plan);

enum class LaneReplay : std::uint8_t { None, Color, Lc };

struct LaneFixture {
  // `adjust` may change the coherent groups before the lane takes them. `selected_schedule` sets
  // the lane's selected-schedule flag; `contracted` attaches the plan's colour contraction.
  LaneFixture(DecodedEagerProcess decoded, const EagerProcessKernels& kernels,
              const std::function<void(std::vector<EagerCoherentGroup>&)>& adjust = {}, bool selected_schedule = false,
              bool contracted = false);

  // Hands the lane the replay its plan carries, as the load would, and turns the replay's flag on
  // in `call()`: `permutations`, when given, replace the replay's label permutations; `edit` may
  // change the colour replay runtime before the lane takes it.
  void attach_replay(LaneReplay kind, std::optional<std::vector<LcLabelPermutation>> permutations = std::nullopt,
                     void (*edit)(ColorTopologyReplayRuntime&) = nullptr);

  // The runtime's inputs: the physics, the parameters, the identity's particle masses (their
  // defaults), `kLaneScale` and the flag of `replay`.
  EagerCallInputs call() const;

  std::vector<double> evaluate(const std::vector<TwoToTwoPoint>& points);
  std::vector<double> evaluate_selected(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities,
                                        const CheckedSelection* colors);
  ResolvedValues resolve(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities,
                         const CheckedSelection* colors);
  ProfiledResolvedValues profiled(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities,
                                  const CheckedSelection* colors);

  DecodedEagerProcess process;
  EagerPlanIdentity identity;
  std::vector<double> runtime_parameters;
  std::optional<DirectEagerLane> lane;
  LaneReplay replay = LaneReplay::None;
};

}  // namespace trindle::test
