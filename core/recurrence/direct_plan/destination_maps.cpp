/*
 * Sorts row positions by destination so that two row classes can be matched entry by entry; the
 * matching relies on both maps being sorted and free of repeats, as the first function leaves
 * them.
 */
#include "recurrence/direct_plan/destination_maps.hpp"

#include <algorithm>

namespace trindle {

std::optional<DirectDestinationMap> distinct_destination_map(std::span<const DirectContributionRow> rows) {
  DirectDestinationMap map;
  map.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) map.emplace_back(rows[r].destination, static_cast<std::uint32_t>(r));
  std::sort(map.begin(), map.end());
  const bool repeated = std::adjacent_find(map.begin(), map.end(), [](const auto& x, const auto& y) {
                          return x.first == y.first;
                        }) != map.end();
  if (repeated) return std::nullopt;
  return map;
}

std::optional<std::vector<std::uint32_t>> destination_permutation(const DirectDestinationMap& a,
                                                                  const DirectDestinationMap& b) {
  if (a.size() != b.size()) return std::nullopt;
  std::vector<std::uint32_t> permutation(a.size());
  // Rows writing 7, 3 against rows writing 3, 7 give the maps (3,1) (7,0) and (3,0) (7,1), so the
  // permutation is 1, 0.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || a[i].second >= a.size()) return std::nullopt;
    permutation[a[i].second] = b[i].second;
  }
  return permutation;
}

}  // namespace trindle
