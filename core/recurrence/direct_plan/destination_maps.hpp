// Destination maps of contribution row classes: which row of a class writes which destination,
// and how the rows of two classes with the same destination set correspond.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "arena_plan/direct_rows.hpp"

namespace trindle {

// (destination, row position) pairs sorted by destination.
using DirectDestinationMap = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The map destination -> row position when the rows' destinations are pairwise distinct.
std::optional<DirectDestinationMap> distinct_destination_map(std::span<const DirectContributionRow> rows);

// When both maps cover the same destinations: entry a is the position in `b` of the row writing
// the destination that position a writes in `a`.
std::optional<std::vector<std::uint32_t>> destination_permutation(const DirectDestinationMap& a,
                                                                  const DirectDestinationMap& b);

}  // namespace trindle
