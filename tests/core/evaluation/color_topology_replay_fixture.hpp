// The colour topology replay level of the tests: the formula level of compiled_level_fixture.hpp
// whose amplitude stage gathers its representative amplitudes under two external-label mappings
// into four physical groups, contracted over the one contracted colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/compiled/lane/color_replay_gather.hpp"
#include "evaluation/compiled_level_fixture.hpp"

namespace trindle::test {

// The physical groups of the replay: (mapping, source coherent group, factor) per target.
struct ColorReplayTarget {
  std::uint64_t mapping = 0;
  std::uint64_t source = 0;
  LevelComplex factor;
};

// Mapping 0 is the identity; mapping 1 exchanges legs 1 and 3 (zero-based 0 and 2), which the
// level's formula reads.
inline const std::vector<LcLabelPermutation> kColorReplayMappings = {{}, {{0, 2}, {2, 0}}};
inline const std::vector<ColorReplayTarget> kColorReplayTargets = {
    {0, 0, {1.0, 0.0}}, {0, 2, {0.5, -0.25}}, {1, 0, {0.0, 1.0}}, {1, 1, {-0.3, 0.7}}};

// Groups 0 and 1 are helicity "h0" reused for its negation "h1" (raw-sum weight 2); groups 2 and
// 3 are "h2".
inline const std::vector<std::vector<std::int32_t>> kColorReplayHelicities = {{1, -1, 1, -1}, {1, -1, 1, -1}, {-1, 1, 1, 1},
                                                                        {-1, 1, 1, 1}};
inline const std::vector<double> kColorReplayReuse = {2.0, 2.0, 1.0, 1.0};

inline std::vector<GenericContractionEntry> color_replay_entries() {
  return {{0, 0, 1.0, 0.0, 1.0}, {1, 1, 0.8, 0.0, 1.0}, {0, 1, 0.3, 0.2, 2.0},
          {2, 2, 1.0, 0.0, 1.0}, {3, 3, 0.5, 0.0, 1.0}, {2, 3, -0.4, 0.1, 2.0}};
}

inline Helicity color_replay_helicity(std::string id, std::uint64_t index, std::vector<std::int32_t> values) {
  Helicity h;
  h.id = std::move(id);
  h.index = index;
  h.values = std::move(values);
  h.computed = true;
  h.representative_id = h.id;
  h.coefficient = 1.0;
  return h;
}

inline std::shared_ptr<ResolvedPhysicsMetadata> color_replay_metadata() {
  auto m = std::make_shared<ResolvedPhysicsMetadata>();
  m->physics.helicities = {color_replay_helicity("h0", 0, {1, -1, 1, -1}), color_replay_helicity("h1", 1, {-1, 1, -1, 1}),
                           color_replay_helicity("h2", 2, {-1, 1, 1, 1})};
  m->helicity_index_by_id = {{"h0", 0}, {"h1", 1}, {"h2", 2}};
  m->color_index_by_id = {{"color:contracted", 0}};
  m->physics.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
  ResolvedReductionGroup reused, single;
  reused.helicity_positions = {0, 1};
  reused.helicity_weights = {{0, 0.5}, {1, 0.5}};
  single.helicity_positions = {2};
  single.helicity_weights = {{2, 1.0}};
  m->resolved_groups_by_evaluator_id = {{0, reused}, {1, reused}, {2, single}, {3, single}};
  return m;
}

inline ColorTopologyReplayGather color_replay_gather() {
  ColorTopologyReplayGather gather;
  for (std::uint64_t t = 0; t < kColorReplayTargets.size(); ++t) {
    gather.physical_groups.push_back({{t}, {0}, static_cast<std::int64_t>(t), kColorReplayReuse[t], kColorReplayReuse[t]});
    gather.physical_helicities.push_back(kColorReplayHelicities[t]);
  }
  gather.contraction.expanded_entries = color_replay_entries();
  gather.contraction.coherent_group_count = kColorReplayTargets.size();
  gather.mappings.resize(kColorReplayMappings.size());
  for (std::uint64_t i = 0; i < kColorReplayMappings.size(); ++i) gather.mappings[i].label_moves = kColorReplayMappings[i];
  for (std::uint64_t t = 0; t < kColorReplayTargets.size(); ++t) {
    const ColorReplayTarget& target = kColorReplayTargets[t];
    gather.mappings[target.mapping].routes.push_back({target.factor, target.source, t});
  }
  return gather;
}

// The replay level: the fixture's formula level with the gather above and normalization 1.5.
inline std::unique_ptr<CompiledExecution> color_replay_level() {
  auto level = level_execution_shell();
  level->normalization.overall_factor = 1.5;
  level->resolved_physics = color_replay_metadata();
  level->color_topology_replay.label_permutations = kColorReplayMappings;
  level->color_topology_replay_enabled = true;
  level_stages(*level).stage.replay_gather = color_replay_gather();
  return level;
}

}  // namespace trindle::test
