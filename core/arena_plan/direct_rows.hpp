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

// Flag bit 1 of a contribution row: a certified-reuse copy (parent 0 = first source component,
// momentum 0 = component count, destination = first destination component).
inline constexpr std::uint32_t kDirectContributionCertifiedReuse = 2;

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

// The source of one external current (28 bytes): the wavefunction of external slot
// `external_slot`, taken at momentum form `momentum_form`, times the exact factor, initializes the
// current at `destination`. `template_index` is the plan's `template`: the concrete source template,
// or under all-flow-union the runtime-helicity dispatch domain.
struct DirectSourceRow {
  std::uint32_t external_slot = 0;
  std::uint32_t destination = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t template_index = 0;
  std::int32_t spin_state = 0;
  std::uint32_t exact_factor = 0;
  std::uint32_t selector_domain = 0;
};

// One runtime choice for one source row of an all-flow-union plan (64 bytes).
struct DirectSourceDispatchVariant {
  std::uint64_t embedding_start = 0;
  std::uint64_t projection_start = 0;
  std::uint32_t source_row = 0;
  std::uint32_t domain = 0;
  std::uint32_t runtime_variant = 0;
  std::uint32_t source_state_index = 0;
  std::uint32_t source_template = 0;
  std::uint32_t source_state = 0;
  std::uint32_t crossed_state = 0;
  std::int32_t crossed_spin_state = 0;
  std::uint32_t direct_executor = 0;
  std::uint32_t crossing_factor = 0;
  std::uint32_t embedding_count = 0;
  std::uint32_t projection_count = 0;
};

// Component `full_component` of a dispatched source current is `factor` times component
// `source_component` of the source's wavefunction, or zero when that is absent (12 bytes).
struct DirectSourceEmbedding {
  std::uint32_t full_component = 0;
  std::uint32_t source_component = kDirectRowAbsent;
  std::uint32_t factor = 0;
};

// The dispatch variant that fills external slot `slot` for one resolved helicity (8 bytes).
struct DirectResolvedSourceSelection {
  std::uint32_t slot = 0;
  std::uint32_t variant = 0;
};

static_assert(std::is_standard_layout_v<DirectContributionRow> && sizeof(DirectContributionRow) == 32 &&
              offsetof(DirectContributionRow, exact_factor) == 20 && offsetof(DirectContributionRow, flags) == 28);
static_assert(std::is_standard_layout_v<DirectFinalizationRow> && sizeof(DirectFinalizationRow) == 24 &&
              offsetof(DirectFinalizationRow, momentum_form) == 8 &&
              offsetof(DirectFinalizationRow, exact_factor) == 12 && offsetof(DirectFinalizationRow, flags) == 20);
static_assert(std::is_standard_layout_v<DirectClosureRow> && sizeof(DirectClosureRow) == 40 &&
              offsetof(DirectClosureRow, exact_factor) == 20 && offsetof(DirectClosureRow, component_count) == 28 &&
              offsetof(DirectClosureRow, selector_domain) == 32 && offsetof(DirectClosureRow, flags) == 36);

static_assert(std::is_standard_layout_v<DirectSourceRow> && sizeof(DirectSourceRow) == 28 &&
              offsetof(DirectSourceRow, template_index) == 12 && offsetof(DirectSourceRow, spin_state) == 16 &&
              offsetof(DirectSourceRow, selector_domain) == 24);
static_assert(std::is_standard_layout_v<DirectSourceDispatchVariant> && sizeof(DirectSourceDispatchVariant) == 64 &&
              offsetof(DirectSourceDispatchVariant, source_row) == 16 &&
              offsetof(DirectSourceDispatchVariant, crossed_spin_state) == 44 &&
              offsetof(DirectSourceDispatchVariant, crossing_factor) == 52 &&
              offsetof(DirectSourceDispatchVariant, projection_count) == 60);
static_assert(std::is_standard_layout_v<DirectSourceEmbedding> && sizeof(DirectSourceEmbedding) == 12 &&
              offsetof(DirectSourceEmbedding, factor) == 8);
static_assert(std::is_standard_layout_v<DirectResolvedSourceSelection> &&
              sizeof(DirectResolvedSourceSelection) == 8 && offsetof(DirectResolvedSourceSelection, variant) == 4);

}  // namespace trindle
