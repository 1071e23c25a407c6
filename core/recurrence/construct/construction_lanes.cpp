/*
 * Picks the sectors to build and then splits them into lanes. The set from the first function is
 * meant as input to the second, with the same layout and replay targets.
 */
#include "recurrence/construct/construction_lanes.hpp"

namespace trindle {

std::set<std::uint32_t> collect_materialized_sector_ids(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                        std::span<const RecurrenceReplayTarget> replay_targets) {
  std::set<std::uint32_t> sectors;
  if (layout == RecurrenceStrategy::AllFlowUnion || replay_targets.empty()) {
    for (const BuilderPhysicalSectorRow& row : process.input.physical_lc_sectors) sectors.insert(row.sector_id);
  } else {
    // Targets sharing a representative collapse in the set: representatives 4, 1, 4 give sectors 1
    // and 4, and so the lanes {1} and {4}.
    for (const RecurrenceReplayTarget& target : replay_targets) sectors.insert(target.representative_sector);
  }
  return sectors;
}

std::vector<ConstructionLane> build_construction_lanes(RecurrenceStrategy layout,
                                                       std::span<const RecurrenceReplayTarget> replay_targets,
                                                       const std::set<std::uint32_t>& materialized_sector_ids) {
  if (layout != RecurrenceStrategy::AllFlowUnion && !replay_targets.empty() && materialized_sector_ids.size() > 1) {
    std::vector<ConstructionLane> lanes;
    for (const std::uint32_t sector : materialized_sector_ids) lanes.push_back({sector});
    return lanes;
  }
  // An empty sector set still yields one lane, itself empty.
  return {materialized_sector_ids};
}

}  // namespace trindle
