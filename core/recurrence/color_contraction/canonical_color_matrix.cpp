/*
 * Stores a sparse symmetric matrix as sorted keys with parallel values, searched by bisection, and
 * inverts a Walsh coset listing into per-group places.
 */
#include "recurrence/color_contraction/canonical_color_matrix.hpp"

#include <algorithm>
#include <numeric>

#include "common/error.hpp"

namespace trindle {

CanonicalColorMatrix::CanonicalColorMatrix(std::span<const ColorContractionEntry> entries) {
  std::vector<std::size_t> by_pair(entries.size());
  std::iota(by_pair.begin(), by_pair.end(), std::size_t{0});
  // The left group fills the high 32 bits, so keys sort by left group, then right.
  const auto key_of = [&](std::size_t i) {
    return std::uint64_t{entries[i].left_group} << 32 | entries[i].right_group;
  };
  std::sort(by_pair.begin(), by_pair.end(), [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
  keys_.reserve(entries.size());
  values_.reserve(entries.size());
  for (const std::size_t i : by_pair) {
    const ColorContractionEntry& entry = entries[i];
    const double folded = entry.real_weight * entry.symmetry_factor;
    keys_.push_back(key_of(i));
    // An off-diagonal entry stands for both orders of its pair: weight 2 and factor 3 store 3, and
    // the two reads sum to 6.
    values_.push_back(entry.left_group == entry.right_group ? folded : folded * 0.5);
  }
}

double CanonicalColorMatrix::at(std::uint32_t a, std::uint32_t b) const {
  const std::uint64_t key = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
  const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
  return found != keys_.end() && *found == key ? values_[static_cast<std::size_t>(found - keys_.begin())] : 0.0;
}

WalshCosetPlaces::WalshCosetPlaces(std::span<const std::uint32_t> coset_indices, std::size_t order)
    : coset(coset_indices.size()), position(coset_indices.size()) {
  for (std::size_t k = 0; k < coset_indices.size(); ++k) {
    TRINDLE_INVARIANT(coset_indices[k] < coset_indices.size(), "Walsh coset map");
    // With order 4, the group listed at k = 6 gets coset 1, position 2. The order must be nonzero
    // unless the list is empty.
    coset[coset_indices[k]] = static_cast<std::uint32_t>(k / order);
    position[coset_indices[k]] = static_cast<std::uint32_t>(k % order);
  }
}

}  // namespace trindle
