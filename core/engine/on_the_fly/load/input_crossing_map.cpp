/*
 * Turns an unordered list of crossing entries into a table that can be indexed by target leg,
 * refusing incomplete ones, and separately picks a SIMD batch width from the host's CPU features.
 */
#include "engine/on_the_fly/load/input_crossing_map.hpp"

#include <algorithm>
#include <string>

#include "artifact/target.hpp"
#include "common/error.hpp"

namespace trindle {

std::optional<std::vector<InputCrossingEntry>> validate_input_crossing(std::uint64_t leg_count,
                                                                       std::optional<std::vector<InputCrossingEntry>> entries) {
  if (!entries) return std::nullopt;
  if (entries->size() != leg_count) {
    fail(ErrorKind::InvalidArgument, "input crossing map has {} entries, expected {}", entries->size(), leg_count);
  }
  std::stable_sort(entries->begin(), entries->end(),
                   [](const InputCrossingEntry& a, const InputCrossingEntry& b) { return a.target < b.target; });
  // With the size already equal to the leg count, target k at position k means no leg is missing
  // or doubled: targets 0, 0, 2 fail at k = 1. Sources are held to the range alone.
  for (std::uint64_t k = 0; k < entries->size(); ++k) {
    const InputCrossingEntry& entry = (*entries)[k];
    if (entry.target != k || entry.source >= leg_count) {
      throw TrindleError::invalid_argument("input crossing map is not a complete in-range target lookup");
    }
  }
  return entries;
}

std::uint64_t host_jit_lane_width() {
  const std::vector<std::string> features = detect_host_cpu_features();  // ascending
  const auto offers = [&](std::string_view name) { return std::binary_search(features.begin(), features.end(), name); };
  if (offers("avx512f")) return 8;
  if (offers("avx2")) return 4;
  return 2;
}

}  // namespace trindle
