/*
 * Packs values with live step intervals into one shared run of components, and derives how many
 * points a tile may hold. The packing sweeps the values by first live step: ranges of values that
 * have ended go back to a free list, and each new value takes the best fitting free range or
 * extends the run. The free list's two indexes must change together. The tile derivation shares no
 * state with the packing; it is integer arithmetic with its products checked for overflow.
 */
#include "direct_arena/tiling.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/error.hpp"

namespace trindle {

namespace {

constexpr std::uint64_t kTilingU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail_free_range_overflow() {
  fail(ErrorKind::InvalidArgument, "direct-arena free range overflows u32");
}
[[noreturn]] void fail_free_ranges_overlap() { fail(ErrorKind::InvalidArgument, "released direct-arena ranges overlap"); }
[[noreturn]] void fail_merged_range_overflow() {
  fail(ErrorKind::InvalidArgument, "direct-arena merged range overflows u32");
}

}  // namespace

// Merges with the touching range before, then the one after, so no two stored ranges touch and
// best_fit sees the full length of a gap. With [0, 4) and [8, 12) free, releasing (4, 4) becomes
// [0, 8), then [0, 12).
void DirectArenaFreeRanges::release(std::uint32_t start, std::uint32_t length) {
  if (length == 0) fail(ErrorKind::InvalidArgument, "cannot release an empty direct-arena range");
  auto successor = by_start_.lower_bound(start);
  // Finds the first range starting at or after `start`, so a stored range with the same start
  // counts as the successor and fails its overlap check.
  if (successor != by_start_.begin()) {
    const auto predecessor = std::prev(successor);
    const std::uint64_t end = std::uint64_t{predecessor->first} + predecessor->second;
    if (end > kTilingU32Max) fail_free_range_overflow();
    if (end > start) fail_free_ranges_overlap();
    if (end == start) {
      const std::uint64_t merged = std::uint64_t{length} + predecessor->second;
      if (merged > kTilingU32Max) fail_merged_range_overflow();
      start = predecessor->first;
      length = static_cast<std::uint32_t>(merged);
      take(predecessor->first, predecessor->second);
      successor = by_start_.lower_bound(start);
    }
  }
  const std::uint64_t end = std::uint64_t{start} + length;
  if (end > kTilingU32Max) fail_free_range_overflow();
  if (successor != by_start_.end()) {
    if (successor->first < end) fail_free_ranges_overlap();
    if (successor->first == end) {
      const std::uint64_t merged = std::uint64_t{length} + successor->second;
      if (merged > kTilingU32Max) fail_merged_range_overflow();
      length = static_cast<std::uint32_t>(merged);
      take(successor->first, successor->second);
    }
  }
  const bool fresh_start = by_start_.emplace(start, length).second;
  const bool fresh_size = by_size_.emplace(length, start).second;
  if (!fresh_start || !fresh_size) fail(ErrorKind::InvalidArgument, "released direct-arena range repeats its base");
}

void DirectArenaFreeRanges::take(std::uint32_t start, std::uint32_t length) {
  const auto found = by_start_.find(start);
  if (found == by_start_.end() || found->second != length || by_size_.erase({length, start}) != 1) {
    fail(ErrorKind::InvalidArgument, "direct-arena free-range indexes disagree");
  }
  by_start_.erase(found);
}

const std::pair<std::uint32_t, std::uint32_t>* DirectArenaFreeRanges::best_fit(std::uint32_t width) const {
  // Entries sort by length, then start: for width 5 among (4, 10), (6, 0) and (6, 20) this finds
  // (6, 0). The pointer is good only until that entry is taken.
  const auto found = by_size_.lower_bound({width, 0});
  return found == by_size_.end() ? nullptr : &*found;
}

// For example, id 0 lives over steps 0 to 1 with width 4, id 1 over 1 to 2 with width 2, id 2 over
// 2 to 3 with width 3. Their offsets are 0, 4 and 0, with [3, 4) left free: 9 semantic, 6 physical
// and 3 reused components.
DirectArenaValueLayout assign_direct_arena_value_intervals(std::span<const DirectArenaValueInterval> values) {
  DirectArenaValueLayout layout;
  if (values.empty()) return layout;
  std::vector<DirectArenaValueInterval> by_first(values.begin(), values.end());
  std::vector<DirectArenaValueInterval> by_last(values.begin(), values.end());
  // Ties break by value ID, which must be unique, so the layout does not depend on the order of
  // the input.
  std::sort(by_first.begin(), by_first.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first_live_step, a.value_id) < std::pair(b.first_live_step, b.value_id);
  });
  std::sort(by_last.begin(), by_last.end(), [](const auto& a, const auto& b) {
    return std::pair(a.last_live_step, a.value_id) < std::pair(b.last_live_step, b.value_id);
  });
  const std::size_t count = values.size();
  std::vector<char> seen(count, 0);
  for (const DirectArenaValueInterval& value : by_first) {
    // `count` distinct IDs below `count` cover the whole range; the bound is tested first because
    // it guards the index into `seen`.
    if (value.value_id >= count || seen[value.value_id] != 0) {
      fail(ErrorKind::InvalidArgument, "direct-arena semantic value IDs must be dense and unique");
    }
    seen[value.value_id] = 1;
    if (value.width == 0 || value.last_live_step < value.first_live_step) {
      fail(ErrorKind::InvalidArgument, "direct-arena value {} has invalid width or liveness", value.value_id);
    }
  }
  std::vector<std::optional<DirectArenaValueAssignment>> assigned(count);
  DirectArenaFreeRanges free;
  std::uint64_t physical = 0;
  std::uint64_t semantic = 0;
  std::size_t cursor = 0;
  for (const DirectArenaValueInterval& value : by_first) {
    // The last live step is inclusive, hence the strict comparison: a value ending at step 2 still
    // blocks one starting at step 2. The cursor only moves forward, so each value is released at
    // most once.
    while (cursor < count && by_last[cursor].last_live_step < value.first_live_step) {
      const auto& released = assigned[by_last[cursor].value_id];
      if (!released) fail(ErrorKind::InvalidArgument, "direct-arena interval was released before it was assigned");
      free.release(released->physical_offset, released->width);
      ++cursor;
    }
    std::uint32_t offset = 0;
    if (const auto* fit = free.best_fit(value.width)) {
      // Copies the pair, since take destroys the set entry that `fit` points to.
      const auto [length, start] = *fit;
      free.take(start, length);
      offset = start;
      if (length > value.width) {
        if (std::uint64_t{start} + value.width > kTilingU32Max) fail_free_range_overflow();
        free.release(start + value.width, length - value.width);
      }
    } else {
      if (physical + value.width > kTilingU32Max) {
        fail(ErrorKind::InvalidArgument, "direct-arena physical component count exceeds u32");
      }
      offset = static_cast<std::uint32_t>(physical);
      physical += value.width;
    }
    assigned[value.value_id] =
        DirectArenaValueAssignment{value.first_live_step, value.last_live_step, value.value_id, offset, value.width};
    if (!checked_add(semantic, value.width, semantic)) {
      fail(ErrorKind::InvalidArgument, "direct-arena semantic component count exceeds u64");
    }
  }
  layout.assignments.reserve(count);
  for (std::size_t id = 0; id < count; ++id) {
    if (!assigned[id]) fail(ErrorKind::InvalidArgument, "direct-arena value {} was not assigned a physical range", id);
    layout.assignments.push_back(*assigned[id]);
  }
  layout.semantic_component_count = semantic;
  layout.reused_component_count = semantic - physical;
  layout.physical_component_count = static_cast<std::uint32_t>(physical);
  return layout;
}

// The tile is the smallest of points, workspace cap and cache term. With 1000 points, limit
// 1000000, budget 32768, 100 physical and 20 cache scalars, the cap is 1000000 / 800 = 1250,
// rounded down to 1248; 32768 / 160 = 204 is cut to the power 128, so the tile is 128.
std::uint32_t derive_direct_arena_tile(std::uint32_t points, std::uint64_t limit, std::uint64_t budget,
                                       std::uint64_t physical_scalars, std::uint64_t cache_scalars) {
  if (points == 0 || physical_scalars == 0 || cache_scalars == 0) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena tiling requires positive points and physical/cache per-point shapes");
  }
  std::uint64_t point_bytes = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t minimum_bytes = 0;
  if (!checked_mul(physical_scalars, 8, point_bytes)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena per-point byte count overflows usize");
  }
  if (!checked_mul(cache_scalars, 8, cache_bytes)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena cache footprint overflows usize");
  }
  // 64 bytes are eight points of one eight-byte scalar, the smallest nonzero pitch.
  if (!checked_mul(physical_scalars, 64, minimum_bytes)) {
    fail(ErrorKind::InvalidArgument, "minimum aligned Direct-Arena tile byte count overflows usize");
  }
  const bool limited = limit != kNoDirectArenaByteLimit;
  if (limited && minimum_bytes > limit) {
    fail(ErrorKind::InvalidArgument, "minimum aligned Direct-Arena pitch requires {} bytes, exceeding workspace limit {}",
         minimum_bytes, limit);
  }
  // The constant is the largest multiple of eight in u32. Rounding the cap down to a multiple of
  // eight keeps the later rounding up of the pitch within the limit.
  const std::uint64_t workspace_cap = std::min<std::uint64_t>(limit / point_bytes, 4'294'967'288ULL) & ~std::uint64_t{7};
  std::uint64_t cache_term = workspace_cap;
  if (budget != kNoDirectArenaByteLimit) {
    // At least 1, because the leading-zero builtin is undefined for 0; a budget smaller than one
    // point gives a term of 1.
    const std::uint64_t fitting = std::max<std::uint64_t>(budget / cache_bytes, 1);
    const std::uint64_t power = std::uint64_t{1} << (63 - __builtin_clzll(fitting));
    if (power <= kTilingU32Max) cache_term = power;
  }
  const std::uint64_t tile = std::min({std::uint64_t{points}, workspace_cap, cache_term});
  // Only the pitch is padded: a tile of 13 has pitch 16, the byte check uses 16, and the function
  // returns 13.
  const std::uint32_t pitch = tile == 0 ? 0 : [&] {
    const std::uint64_t rounded = (tile + 7) & ~std::uint64_t{7};
    if (rounded > kTilingU32Max) fail(ErrorKind::InvalidArgument, "aligned Direct-Arena point stride exceeds u32");
    return static_cast<std::uint32_t>(rounded);
  }();
  std::uint64_t padded = 0;
  if (!checked_mul(pitch, point_bytes, padded)) {
    fail(ErrorKind::InvalidArgument, "padded Direct-Arena tile byte count overflows usize");
  }
  if (limited && padded > limit) {
    fail(ErrorKind::InvalidArgument, "padded Direct-Arena tile requires {} bytes, exceeding authenticated workspace limit {}",
         padded, limit);
  }
  return static_cast<std::uint32_t>(tile);
}

// Keeps only the message; the result is InvalidArgument whatever kind came in.
TrindleError wrap_hard_budget_tile_error(const TrindleError& error) {
  return TrindleError::invalid_argument(
      fmt::format("direct recurrence execution runtime: could not derive a hard-budget Direct-Arena tile: {}",
                  error.message()));
}

}  // namespace trindle
