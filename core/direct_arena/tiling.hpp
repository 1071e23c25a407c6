// Sizing decisions made before a Direct-Arena is allocated: packing semantic values into physical
// components by their live intervals, and choosing the point tile under a workspace byte limit
// and a cache budget.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace trindle {

class TrindleError;

// "No limit" and "no cache budget": the checks against them are skipped.
inline constexpr std::uint64_t kNoDirectArenaByteLimit = UINT64_MAX;

struct DirectArenaValueInterval {
  std::uint64_t first_live_step = 0;
  std::uint64_t last_live_step = 0;  // inclusive
  std::uint32_t value_id = 0;
  std::uint32_t width = 0;
};

struct DirectArenaValueAssignment {
  std::uint64_t first_live_step = 0;
  std::uint64_t last_live_step = 0;
  std::uint32_t value_id = 0;
  std::uint32_t physical_offset = 0;
  std::uint32_t width = 0;

  bool operator==(const DirectArenaValueAssignment&) const = default;
};

struct DirectArenaValueLayout {
  std::vector<DirectArenaValueAssignment> assignments;  // by value ID
  std::uint64_t semantic_component_count = 0;
  std::uint64_t reused_component_count = 0;
  std::uint32_t physical_component_count = 0;
};

// The free physical ranges of one packing, indexed by start and by (length, start).
class DirectArenaFreeRanges {
 public:
  // Releases [start, start + length), merged with touching neighbours.
  void release(std::uint32_t start, std::uint32_t length);
  // Removes exactly that range from both indexes.
  void take(std::uint32_t start, std::uint32_t length);
  // The best fit for `width`: the shortest free range at least that long, lowest start first.
  const std::pair<std::uint32_t, std::uint32_t>* best_fit(std::uint32_t width) const;  // (length, start)

  const std::map<std::uint32_t, std::uint32_t>& by_start() const noexcept { return by_start_; }

 private:
  std::map<std::uint32_t, std::uint32_t> by_start_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> by_size_;
};

// Offsets such that values whose live intervals do not overlap may share components; all errors
// InvalidArgument.
DirectArenaValueLayout assign_direct_arena_value_intervals(std::span<const DirectArenaValueInterval> values);

// The point tile (see the implementation for the rule); `limit` and `budget` may be
// kNoDirectArenaByteLimit. All errors InvalidArgument.
std::uint32_t derive_direct_arena_tile(std::uint32_t points, std::uint64_t limit, std::uint64_t budget,
                                       std::uint64_t physical_scalars, std::uint64_t cache_scalars);

// InvalidArgument "direct recurrence execution runtime: could not derive a hard-budget Direct-Arena
// tile: {}".
TrindleError wrap_hard_budget_tile_error(const TrindleError& error);

}  // namespace trindle
