// The row records of a direct recurrence plan that Direct-Arena executors are handed: each row
// group passes a contiguous array of one kind. The layouts are an interface with native and
// generated executors; the static_asserts pin them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace trindle {

// An optional 32-bit reference holds this value when missing.
inline constexpr std::uint32_t kDirectRowAbsent = 0xFFFFFFFF;

// Flag bit 0 of a contribution row: the row initializes (overwrites) its destination.
inline constexpr std::uint32_t kDirectContributionOverwrite = 1;

// One binary recursion step (32 bytes): the destination current gains the exact factor times the
// interaction of its parents. `parent1` and `momentum1` may be absent.
struct DirectContributionRow {
  std::uint32_t parent0 = 0;
  std::uint32_t parent1 = kDirectRowAbsent;
  std::uint32_t momentum0 = 0;
  std::uint32_t momentum1 = kDirectRowAbsent;
  std::uint32_t destination = 0;
  std::uint32_t exact_factor = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
};

// The finalization of one propagated current, in place (24 bytes).
struct DirectFinalizationRow {
  std::uint32_t component_base = 0;
  std::uint16_t component_count = 0;
  std::uint16_t reserved = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t exact_factor = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
};

// One closure of two currents into an amplitude destination (40 bytes).
struct DirectClosureRow {
  std::uint32_t parent0 = 0;
  std::uint32_t parent1 = kDirectRowAbsent;
  std::uint32_t momentum0 = 0;
  std::uint32_t momentum1 = kDirectRowAbsent;
  std::uint32_t destination = 0;
  std::uint32_t exact_factor = 0;
  std::uint32_t component_factor_start = 0;
  std::uint16_t component_count = 0;
  std::uint16_t reserved = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
};

static_assert(std::is_standard_layout_v<DirectContributionRow> && sizeof(DirectContributionRow) == 32 &&
              offsetof(DirectContributionRow, exact_factor) == 20 && offsetof(DirectContributionRow, flags) == 28);
static_assert(std::is_standard_layout_v<DirectFinalizationRow> && sizeof(DirectFinalizationRow) == 24 &&
              offsetof(DirectFinalizationRow, momentum_form) == 8 &&
              offsetof(DirectFinalizationRow, exact_factor) == 12 && offsetof(DirectFinalizationRow, flags) == 20);
static_assert(std::is_standard_layout_v<DirectClosureRow> && sizeof(DirectClosureRow) == 40 &&
              offsetof(DirectClosureRow, exact_factor) == 20 && offsetof(DirectClosureRow, component_count) == 28 &&
              offsetof(DirectClosureRow, selector_domain) == 32 && offsetof(DirectClosureRow, flags) == 36);

}  // namespace trindle
