/*
 * Walks a range of a colour contraction's logical entries and resolves each to its weights, groups
 * and destinations. The constructor checks the range and the group maps once for the whole
 * payload; next then advances a position and reads through a kept pointer, so the contraction must
 * outlive the walker and keep its contents. In expanded storage a position is a stored entry;
 * otherwise it splits into a component and a stored entry whose groups go through ordered_groups.
 */
#include "recurrence/color_contraction/contraction_entries.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

RecurrenceColorContractionEntries::RecurrenceColorContractionEntries(const RecurrenceColorContraction& contraction,
                                                                     std::uint64_t begin, std::uint64_t end)
    : contraction_(&contraction), position_(begin), end_(end) {
  TRINDLE_INVARIANT(begin <= end && end <= contraction.logical_entry_count,
                    "recurrence color-contraction entries range");
  const std::size_t groups = contraction.destinations.size();
  TRINDLE_INVARIANT(groups == contraction.group_count, "recurrence color-contraction destinations");
  std::uint32_t largest = 0;
  for (const ColorContractionEntry& entry : contraction.entries) {
    largest = std::max({largest, entry.left_group, entry.right_group});
  }
  if (contraction.storage == ColorContractionStorage::expanded) {
    TRINDLE_INVARIANT(contraction.entries.empty() || largest < groups, "recurrence color-contraction entry groups");
  } else {
    // The bound covers the last component of the largest stored group: with group 2 and 3
    // components the highest position read is 2 × 3 + 2 = 8, so ordered_groups needs (2 + 1) × 3 =
    // 9 values.
    std::uint64_t last = 0;
    TRINDLE_INVARIANT(contraction.entries.empty() ||
                          (checked_mul(std::uint64_t{largest} + 1, contraction.component_count, last) &&
                           last <= contraction.ordered_groups.size()),
                      "recurrence color-contraction entry groups");
    for (const std::uint32_t group : contraction.ordered_groups) {
      TRINDLE_INVARIANT(group < groups, "recurrence color-contraction ordered groups");
    }
  }
}

std::optional<RecurrenceColorContractionEntry> RecurrenceColorContractionEntries::next() {
  if (position_ >= end_) return std::nullopt;
  const std::uint64_t i = position_++;
  const RecurrenceColorContraction& c = *contraction_;
  const ColorContractionEntry* entry = nullptr;
  std::uint32_t left = 0, right = 0;
  if (c.storage == ColorContractionStorage::expanded) {
    if (i >= c.entries.size()) return std::nullopt;
    entry = &c.entries[i];
    left = entry->left_group;
    right = entry->right_group;
  } else {
    const std::uint64_t stored = c.entries.size();
    if (stored == 0) return std::nullopt;
    // With 4 stored entries, position 9 is component 2 of stored entry 1; if that entry's left
    // group is 3 and there are 5 components, the group comes from ordered_groups[3 × 5 + 2].
    const std::uint64_t component = i / stored;
    entry = &c.entries[i % stored];
    const std::uint64_t left_position = std::uint64_t{entry->left_group} * c.component_count + component;
    const std::uint64_t right_position = std::uint64_t{entry->right_group} * c.component_count + component;
    if (left_position >= c.ordered_groups.size() || right_position >= c.ordered_groups.size()) return std::nullopt;
    left = c.ordered_groups[left_position];
    right = c.ordered_groups[right_position];
  }
  return RecurrenceColorContractionEntry{entry->real_weight, entry->imaginary_weight, entry->symmetry_factor, left,
                                         right, c.destinations[left], c.destinations[right]};
}

}  // namespace trindle
