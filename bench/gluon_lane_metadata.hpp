// The resolved physics metadata of the gluon recurrence lanes the benchmarks evaluate: every
// helicity of `legs` gluons ("h000", ...) with coefficient 1, and either one LC flow of weight 1
// per ordering ("c000", ...) or, for a contracted lane, the one contracted colour "full".
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "engine/physics/resolved_metadata.hpp"
#include "support/gluon_direct_plan.hpp"

namespace trindle::bench {

inline ResolvedPhysicsMetadata gluon_lane_metadata(std::uint32_t legs, bool contracted) {
  ResolvedPhysicsMetadata metadata;
  for (std::uint64_t h = 0; h < (std::uint64_t{1} << legs); ++h) {
    Helicity record;
    record.id = fmt::format("h{:03}", h);
    record.index = h;
    record.computed = true;
    record.coefficient = 1.0;
    metadata.physics.helicities.push_back(record);
    metadata.helicity_members.push_back({h});
    metadata.helicity_index_by_id.emplace(record.id, h);
  }
  if (contracted) {
    metadata.physics.color_components = {ContractedColor{"full", 0, ""}};
    metadata.color_index_by_id = {{"full", 0}};
    return metadata;
  }
  const std::size_t flows = test::gluon_orderings(legs).size();
  for (std::uint64_t c = 0; c < flows; ++c) {
    LcColorFlow flow;
    flow.id = fmt::format("c{:03}", c);
    flow.index = c;
    flow.computed = true;
    flow.coefficient = 1.0;
    metadata.physics.color_components.emplace_back(flow);
    metadata.color_index_by_id.emplace(flow.id, c);
  }
  return metadata;
}

}  // namespace trindle::bench
