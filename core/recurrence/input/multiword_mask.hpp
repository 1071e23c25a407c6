// The multiword mask catalog: bit sets of any width as runs of u64 words in one word table, each
// with a declared population; and the check that the columns of one table agree in length.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "recurrence/input/column_checks.hpp"

namespace trindle {

// Mask i owns words ranges[i]; bit 64w + b is bit b of its word w.
struct MultiwordMaskCatalog {
  std::span<const ColumnRange> ranges;
  std::span<const std::uint64_t> populations;
  std::span<const std::uint64_t> words;
};

struct NamedColumnLength {
  std::string_view name;
  std::uint64_t rows = 0;
};

// The common row count: "{table} has no columns", "{table}.{column} length {} exceeds u32",
// "{table} column {} has length {}, expected {} from {}".
std::uint64_t check_column_lengths(std::string_view table, std::span<const NamedColumnLength> columns);

// Packing, canonical words, declared populations and, with `canonical`, strictly increasing masks
// (fewer words first, then from the most significant word down).
void check_multiword_mask_catalog(const MultiwordMaskCatalog& catalog, bool canonical);

// The words of mask `id`; "multiword mask id {} exceeds catalog length {}" for an unknown ID.
std::span<const std::uint64_t> multiword_mask(const MultiwordMaskCatalog& catalog, std::uint32_t id);

}  // namespace trindle
