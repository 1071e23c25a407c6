// Selections over an LC topology replay: which mappings must be evaluated on which materialized
// helicities and colours so that a resolved selection gets one value per selected component, and
// how each evaluated value is scattered, with its factor, into the output. Mappings that need the
// same materialized helicities and colours form one source group, evaluated once.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/physics/lc_topology_replay.hpp"
#include "engine/physics/selections.hpp"

namespace trindle {

// One evaluated value scattered into the output: the value of the group's compact source
// (rank of its helicity × number of source colours + rank of its colour) times `factor`, added at
// output position i × (selected colours) + j.
struct ReplaySelectionEntry {
  std::uint64_t compact_source = 0;
  std::uint64_t output_position = 0;
  double factor = 0;

  bool operator==(const ReplaySelectionEntry&) const = default;
};

// Every output position of a source group equals `factor` times the total that the nested runtime
// of sector `sector` computes for the group's source helicities and colours.
struct DirectTotalPlan {
  std::uint64_t mapping = 0;
  std::int64_t sector = 0;
  double factor = 0;

  bool operator==(const DirectTotalPlan&) const = default;
};

struct ReplaySourceGroup {
  std::optional<std::set<std::int64_t>> materialized_sectors;  // filled by `select_lc_topology_replay`
  std::optional<DirectTotalPlan> direct_total;                 // likewise, where one exists
  std::vector<std::uint64_t> mapping_indices;                  // ascending
  std::vector<std::vector<ReplaySelectionEntry>> entries;      // per mapping, in the same order
  // The group's key: the distinct source helicity and colour positions, each ascending.
  std::vector<std::uint64_t> source_helicity_positions;
  std::vector<std::uint64_t> source_color_positions;
  std::vector<std::string> source_helicity_ids;  // ascending byte order
  std::vector<std::string> source_color_ids;     // ascending byte order
  std::uint64_t materialized_component_count = 0;

  bool operator==(const ReplaySourceGroup&) const = default;
};

struct LcTopologyReplaySelection {
  std::vector<ReplaySourceGroup> source_groups;  // ascending key
  std::vector<std::uint64_t> selected_helicity_positions;
  std::vector<std::uint64_t> selected_color_positions;

  // The number of output positions: selected helicities × selected colours (fits: both lists
  // hold distinct positions of the replay's resolved components).
  std::uint64_t selected_component_count() const noexcept {
    return selected_helicity_positions.size() * selected_color_positions.size();
  }
  bool operator==(const LcTopologyReplaySelection&) const = default;
};

// The selection of the resolved positions (an absent list is the whole axis), without
// materialized sectors or direct total plans. Integrity "LC topology replay target index is
// outside its route index" for a target the replay does not route.
LcTopologyReplaySelection build_topology_replay_selection(const ResolvedPhysicsMetadata& metadata,
                                                          const ResolvedLcTopologyReplay& replay,
                                                          const SelectionComponents& selection);

}  // namespace trindle
