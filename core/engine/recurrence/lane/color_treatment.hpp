// How a recurrence lane maps the amplitude destinations of its direct plan onto the process's
// public colour and helicity axes: one variant per plan strategy.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/recurrence/lane/color_maps.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"

namespace trindle {

using ContractedReplayRoute = BasicContractedReplayRoute<DirectReplaySelector>;

// Strategy 0, "topology-replay": one replay selector per public colour flow, in public colour
// order, and the public helicity of every resolved helicity of the plan.
struct TopologyReplay {
  std::vector<DirectReplaySelector> selectors;
  std::vector<std::uint64_t> resolved_public_helicity;
};

// Strategy 1, "all-flow-union": the union selector of every public helicity and the amplitude
// destination of every public colour flow.
struct AllFlowUnion {
  std::vector<std::optional<DirectUnionHelicitySelector>> helicity_selectors;
  std::vector<std::uint32_t> color_destinations;
};

// Strategy 2, "contracted-color-union": the colour contraction, the public helicity of each of
// its Direct-Arena destinations and the replay routes into its layout.
struct ContractedColorUnion {
  RecurrenceColorContraction contraction;
  std::vector<std::uint64_t> destination_public_helicity;
  std::vector<ContractedReplayRoute> replay_routes;
};

using RecurrenceColorTreatment = std::variant<TopologyReplay, AllFlowUnion, ContractedColorUnion>;

}  // namespace trindle
