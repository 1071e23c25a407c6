// Small amplitude stages built in code: coherent groups, roots, stage and evaluator manifests, and
// colour contraction manifests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/plan_stages.hpp"
#include "records/stage_evaluators.hpp"
#include "engine/physics/lc_topology_replay.hpp"

namespace trindle::test {

// One weight fills both raw-sum fields, so a group whose helicity and all-sector weights differ
// has to be edited after the call. The members are positions in the stage's root list, not
// identifiers: id -3 with members {1, 5} is group -3 made of the second and the sixth root.
inline CoherentAmplitudeGroup amplitude_group(std::int64_t id, std::vector<std::uint64_t> members,
                                              std::vector<std::int64_t> sectors = {}, double weight = 1.0) {
  CoherentAmplitudeGroup g;
  g.group_id = id;
  g.root_positions = std::move(members);
  g.color_sector_ids = std::move(sectors);
  g.helicity_raw_sum_weight = weight;
  g.all_sector_raw_sum_weight = weight;
  return g;
}

// Groups 0..n-1, each its own root and its own identifier.
inline std::vector<CoherentAmplitudeGroup> single_root_groups(std::uint64_t n) {
  std::vector<CoherentAmplitudeGroup> groups;
  // The number i serves both as identifier and as root position, and each group lies in colour
  // sector 0.
  for (std::uint64_t i = 0; i < n; ++i) groups.push_back(amplitude_group(static_cast<std::int64_t>(i), {i}, {0}));
  return groups;
}

// What is left out stays unset here, so the stage applies its own rule: a root without a group id
// becomes a group of its own once another root is grouped, and a missing all-sector weight is
// replaced by the helicity weight.
inline GenericAmplitudeRootManifest amplitude_root(double helicity_weight, std::optional<JsonValue> group_id = std::nullopt,
                                                   std::optional<std::int64_t> sector = std::nullopt,
                                                   std::optional<double> all_sector_weight = std::nullopt) {
  GenericAmplitudeRootManifest root;
  root.helicity_weight = helicity_weight;
  root.coherent_group_id = std::move(group_id);
  root.color_sector_id = sector;
  root.all_sector_weight = all_sector_weight;
  return root;
}

// Group ids come in two JSON forms that the stage reads into one signed integer, so the text "+7"
// and the number 7 name the same group.
inline JsonValue text_id(const char* text) { return JsonValue(std::string(text)); }
inline JsonValue number_id(std::int64_t id) { return JsonValue(id); }

inline GenericAmplitudeStageManifest amplitude_stage_manifest(std::vector<GenericAmplitudeRootManifest> roots) {
  GenericAmplitudeStageManifest stage;
  stage.stage_kind = "amplitude-roots";
  // The count has to be read before the next line moves the roots away.
  stage.output_count = roots.size();
  stage.roots = std::move(roots);
  return stage;
}

// An "amplitude-roots" evaluator whose outputs map to the components one to one, in order.
inline GenericSerializedStageEvaluatorManifest amplitude_evaluator_manifest(std::uint64_t outputs) {
  GenericSerializedStageEvaluatorManifest e;
  e.stage_kind = "amplitude-roots";
  e.output_length = outputs;
  // The first pair of numbers is the component range and the second the output range, both
  // half-open. Two equal ranges starting at 0 give the identity mapping.
  e.output_slots.push_back({-1, -1, "amplitude-root", 0, outputs, 0, outputs, {}});
  return e;
}

// left and right are coherent group ids, not root positions.
inline GenericColorContractionEntryManifest expanded_entry(std::int64_t left, std::int64_t right, std::vector<double> weight,
                                                           double symmetry = 1.0) {
  return {left, right, std::move(weight), symmetry};
}

// The group count is passed apart from the entries, so an empty list still describes a contraction
// over that many groups. With a topology replay it counts the physical groups: two materialized
// groups replayed into one go with a count of 1.
inline GenericColorContractionManifest expanded_contraction(std::uint64_t group_count,
                                                            std::vector<GenericColorContractionEntryManifest> entries) {
  GenericColorContractionManifest m;
  m.supported = true;
  m.group_count = group_count;
  m.entries = std::move(entries);
  return m;
}

inline GenericColorContractionManifest repeated_contraction(std::uint64_t components, std::vector<std::int64_t> group_ids,
                                                            std::vector<GenericRepeatedColorContractionEntryManifest> entries) {
  GenericColorContractionManifest m;
  m.supported = true;
  // Read before group_ids is moved into the block below.
  m.group_count = group_ids.size();
  m.repeated_block = GenericRepeatedColorContractionBlockManifest{components, std::move(group_ids), std::move(entries), std::nullopt};
  return m;
}

// A replay of one physical group filled from the materialized group `source` under `labels`.
inline GenericColorTopologyReplayAmplitudeManifest one_group_replay(std::int64_t source,
                                                                    std::vector<LcTopologyReplayLabelPermutationManifest> labels = {}) {
  GenericColorTopologyReplayAmplitudeManifest replay;
  replay.contract_version = 1;
  replay.physical_group_count = 1;
  replay.physical_groups = {{0, {1}, 0, {1}, 1.0}};
  // One mapping with one entry: the group with identifier `source` goes to physical group 0 with
  // the factor (1.0, 0.0).
  replay.mappings.push_back({std::move(labels), {{source, 0, {1.0, 0.0}}}});
  return replay;
}

}  // namespace trindle::test
