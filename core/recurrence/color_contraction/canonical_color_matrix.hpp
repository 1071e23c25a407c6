// The canonical colour matrix of a factorized payload over its local colour groups, held sparsely:
// one value per stored entry, M[left][right] = real weight x symmetry factor on the diagonal and
// half of it off the diagonal, every other element 0. Memory and lookups go with the number of
// entries, never with the square of the group count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/color_contraction/color_contraction_payload.hpp"

namespace trindle {

class CanonicalColorMatrix {
 public:
  // `entries` hold canonical (left <= right), distinct group pairs.
  explicit CanonicalColorMatrix(std::span<const ColorContractionEntry> entries);

  // M[min(a, b)][max(a, b)], 0 where no entry is stored.
  double at(std::uint32_t a, std::uint32_t b) const;

 private:
  std::vector<std::uint64_t> keys_;  // (left << 32) | right, ascending
  std::vector<double> values_;
};

// Where each local colour group stands in a Walsh factorization: its coset and its position there.
struct WalshCosetPlaces {
  std::vector<std::uint32_t> coset;
  std::vector<std::uint32_t> position;

  WalshCosetPlaces(std::span<const std::uint32_t> coset_indices, std::size_t order);
};

}  // namespace trindle
