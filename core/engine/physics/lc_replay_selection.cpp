#include "engine/physics/lc_replay_selection.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "common/error.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {
namespace {

std::vector<std::uint64_t> whole_axis_or(const std::optional<std::vector<std::uint64_t>>& positions, std::uint64_t count) {
  if (positions) return *positions;
  std::vector<std::uint64_t> all(count);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  return all;
}

std::vector<std::uint64_t> distinct_sorted(std::vector<std::uint64_t> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::uint64_t rank_in(const std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  return static_cast<std::uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// The ids of the positions, in ascending byte order.
template <typename IdOf>
std::vector<std::string> ids_of(const std::vector<std::uint64_t>& positions, IdOf id_of) {
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (const std::uint64_t p : positions) ids.push_back(id_of(p));
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

LcTopologyReplaySelection build_topology_replay_selection(const ResolvedPhysicsMetadata& metadata,
                                                          const ResolvedLcTopologyReplay& replay,
                                                          const SelectionComponents& selection) {
  const ProcessPhysics& physics = metadata.physics;
  LcTopologyReplaySelection out;
  out.selected_helicity_positions = whole_axis_or(selection.helicity_positions, physics.helicities.size());
  out.selected_color_positions = whole_axis_or(selection.color_positions, replay.color_count);
  const std::uint64_t c = replay.color_count;
  const std::uint64_t selected_colors = out.selected_color_positions.size();

  std::map<std::uint64_t, std::uint64_t> targets;  // resolved index -> output position
  for (std::uint64_t i = 0; i < out.selected_helicity_positions.size(); ++i) {
    for (std::uint64_t j = 0; j < selected_colors; ++j) {
      targets.emplace(out.selected_helicity_positions[i] * c + out.selected_color_positions[j], i * selected_colors + j);
    }
  }

  struct RawEntry {
    std::uint64_t source = 0;
    std::uint64_t output_position = 0;
    double factor = 0;
  };
  std::map<std::uint64_t, std::vector<RawEntry>> by_mapping;
  for (const auto& [target, output] : targets) {
    if (target >= replay.routes_by_target.size()) {
      throw TrindleError::integrity("LC topology replay target index is outside its route index");
    }
    for (const ReplayRouteEntry& route : replay.routes_by_target[target]) {
      by_mapping[route.mapping].push_back({route.source, output, route.factor});
    }
  }

  using GroupKey = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;
  std::map<GroupKey, ReplaySourceGroup> groups;
  std::vector<std::uint64_t> helicities;
  std::vector<std::uint64_t> colors;
  for (const auto& [mapping, raw] : by_mapping) {
    helicities.clear();
    colors.clear();
    for (const RawEntry& entry : raw) {
      helicities.push_back(entry.source / c);
      colors.push_back(entry.source % c);
    }
    GroupKey key{distinct_sorted(helicities), distinct_sorted(colors)};
    std::vector<ReplaySelectionEntry> entries;
    entries.reserve(raw.size());
    const std::uint64_t color_width = key.second.size();
    for (const RawEntry& entry : raw) {
      const std::uint64_t compact = rank_in(key.first, entry.source / c) * color_width + rank_in(key.second, entry.source % c);
      entries.push_back({compact, entry.output_position, entry.factor});
    }
    ReplaySourceGroup& group = groups[key];
    group.mapping_indices.push_back(mapping);
    group.entries.push_back(std::move(entries));
  }

  out.source_groups.reserve(groups.size());
  for (auto& [key, group] : groups) {
    if (group.mapping_indices.size() != group.entries.size()) {
      throw TrindleError::integrity("LC topology replay selection has inconsistent mappings and entries");
    }
    group.source_helicity_ids = ids_of(key.first, [&](std::uint64_t h) { return physics.helicities[h].id; });
    group.source_color_ids = ids_of(key.second, [&](std::uint64_t k) { return color_component_id(physics.color_components[k]); });
    group.materialized_component_count = key.first.size() * key.second.size();
    group.source_helicity_positions = key.first;
    group.source_color_positions = key.second;
    out.source_groups.push_back(std::move(group));
  }
  return out;
}

}  // namespace trindle
