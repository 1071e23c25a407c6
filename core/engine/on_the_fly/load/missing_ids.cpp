/*
 * Scans the values in order with one set lookup apiece and stops at the first miss; {3, 7, 5}
 * against {3, 5} gives 7.
 */
#include "engine/on_the_fly/load/missing_ids.hpp"

namespace trindle {

std::optional<std::uint32_t> find_first_missing_u32(std::span<const std::uint32_t> values,
                                                    const std::set<std::uint32_t>& known) {
  for (const std::uint32_t value : values) {
    if (!known.contains(value)) return value;
  }
  return std::nullopt;
}

}  // namespace trindle
