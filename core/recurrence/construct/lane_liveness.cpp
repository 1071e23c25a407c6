/*
 * Finds which currents a lane's closures need by a breadth-first walk from closure parents back
 * through contribution parents, then strips the lane's own range. The walk may enter the shared
 * prefix or the lane itself, and any other ID ends it with an error. Stripping starts only after
 * the walk is complete, so a bad reference leaves the currents unchanged.
 */
#include "recurrence/construct/lane_liveness.hpp"

#include <deque>
#include <limits>
#include <vector>

#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

void compact_lane_liveness(std::span<PendingCurrent> currents, const ConstructionLaneDomain& domain,
                           const PendingClosureMap& closures, ResidentContributionCount& resident) {
  if (domain.shared_end > domain.lane_start || domain.lane_start > domain.lane_end ||
      domain.lane_end > currents.size()) {
    throw invalid_argument_error("recurrence lane contribution compaction has an invalid domain");
  }
  // With shared_end 4 and lane [10, 15), IDs 3 and 12 are admissible while 7 and 15 are not.
  const auto admissible = [&domain](std::uint64_t id) {
    return id < domain.shared_end || (domain.lane_start <= id && id < domain.lane_end);
  };
  std::vector<bool> live(currents.size(), false);
  std::deque<std::uint32_t> queue;
  const auto reach = [&](std::uint32_t id, std::string_view foreign) {
    if (!admissible(id)) throw invalid_argument_error(foreign);
    // Marking before queueing means a current enters the queue at most once, which bounds the walk
    // even when many contributions share a parent.
    if (id < live.size() && live[id]) return;
    // An admissible ID lies below the lane end, so inside the table.
    live[id] = true;
    queue.push_back(id);
  };

  for (const auto& [key, closure] : closures) {
    if (closure.sum.is_zero()) continue;
    for (const std::uint32_t parent : key.parents) reach(parent, "recurrence lane closure references another construction lane");
  }
  while (!queue.empty()) {
    const std::uint32_t id = queue.front();
    queue.pop_front();
    if (id >= currents.size()) throw invalid_argument_error("recurrence lane liveness references an absent current");
    for (const auto& [key, factor] : currents[id].contributions) {
      // A zero factor adds nothing to the current, so its parents are not kept alive on its
      // account.
      if (factor.is_zero()) continue;
      for (const std::uint32_t parent : key.first) {
        reach(parent, "recurrence lane contribution references another construction lane");
      }
    }
  }

  // Shared currents are walked but not stripped, because this pass edits the lane range alone.
  for (std::uint64_t f = domain.lane_start; f < domain.lane_end; ++f) {
    if (f > std::numeric_limits<std::uint32_t>::max()) throw invalid_argument_error("recurrence lane current ID exceeds u32");
    auto& contributions = currents[f].contributions;
    const std::size_t before = contributions.size();
    if (live[f]) {
      std::erase_if(contributions, [](const auto& entry) { return entry.second.is_zero(); });
    } else {
      // The current keeps its slot and loses only its contributions, so IDs held elsewhere still
      // index the same entries.
      contributions.clear();
    }
    const std::size_t after = contributions.size();
    if (after > before) throw invalid_argument_error("recurrence lane contribution compaction underflowed");
    // A live current with five contributions, two of them zero, lowers the resident count by two;
    // a dead one lowers it by all five.
    resident.remove(before - after);
  }
}

}  // namespace trindle
