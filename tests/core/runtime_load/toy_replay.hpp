// The toy process as a leading-colour process whose colour sectors replay each other under the LC
// topology replay `toy_replay_manifest` (the `two_sector_group` of validation_support.hpp with unit
// weights): sector 0 is materialized and replayed onto sector 1 by exchanging legs 1 and 2, sector 2
// is a residual sector.
//
// Physics: one helicity "h0" (all legs 0) and three LC flows: "f1234" (computed, sector 0),
// "f2134" (the exchange of "f1234", represented by it; sector 1) and "f1324" (computed, sector 2).
// Reduction groups "group:0" (f1234 and f2134) and "group:1" (f1324); the amplitude stage has one
// coherent group per reduction group, binding sector 0 to f1234 and sector 2 to f1324.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/topology_replay.hpp"
#include "engine/physics/lc_topology_replay.hpp"
#include "runtime_load/runtime_load_support.hpp"

namespace trindle::test {

inline LcColorFlow toy_flow(std::string id, std::vector<std::uint64_t> word, bool computed, std::string representative,
                            double coefficient = 1.0) {
  LcColorFlow flow;
  flow.id = std::move(id);
  flow.word = std::move(word);
  flow.computed = computed;
  flow.representative_id = std::move(representative);
  flow.coefficient = coefficient;
  return flow;
}

inline ReductionGroup toy_group(std::string id, std::string helicity, std::string color,
                                std::vector<std::string> helicities, std::vector<std::string> colors) {
  return {std::move(id), std::move(helicity), std::move(color), std::move(helicities), std::move(colors)};
}

// The toy physics with `flows` as its colour components (indices renumbered) and `groups` as its
// reduction.
inline ProcessPhysics toy_physics_with_flows(std::vector<LcColorFlow> flows, std::vector<ReductionGroup> groups) {
  ProcessPhysics physics = toy_physics();
  physics.color_components.clear();
  for (std::size_t k = 0; k < flows.size(); ++k) {
    flows[k].index = k;
    physics.color_components.emplace_back(std::move(flows[k]));
  }
  physics.reduction.groups = std::move(groups);
  return physics;
}

inline ProcessPhysics toy_replay_physics() {
  return toy_physics_with_flows({toy_flow("f1234", {1, 2, 3, 4}, true, "f1234"), toy_flow("f2134", {2, 1, 3, 4}, false, "f1234"),
                                 toy_flow("f1324", {1, 3, 2, 4}, true, "f1324")},
                                {toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234", "f2134"}),
                                 toy_group("group:1", "h0", "f1324", {"h0"}, {"f1324"})});
}

inline LcTopologyReplayManifest toy_replay_manifest() {
  LcTopologyReplayManifest m = two_sector_group();
  m.groups[0].sector_permutations[1] = replay_permutation(1, {{1, 2}, {2, 1}}, 1.0);
  return m;
}

inline CoherentAmplitudeGroup toy_coherent_group(std::int64_t id, std::vector<std::int64_t> sectors, double helicity_weight = 1.0,
                                                 double all_sector_weight = 1.0) {
  return {{static_cast<std::uint64_t>(id)}, std::move(sectors), id, helicity_weight, all_sector_weight};
}

inline std::vector<CoherentAmplitudeGroup> toy_replay_coherent_groups() {
  return {toy_coherent_group(0, {0}), toy_coherent_group(1, {2})};
}

}  // namespace trindle::test
