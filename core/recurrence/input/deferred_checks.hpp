// The section readers check every row of inputs with many thousands of flows and sectors. These
// helpers keep the rows that pass cheap: a label is formatted only when a check fails, and the
// checks of source-slot lists run first as plain predicates over reused marks, the failing list
// then going through the checking function that reports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/deferred_label.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// One mark per source slot, cleared in O(1) between lists.
class SourceSlotMarks {
 public:
  explicit SourceSlotMarks(std::size_t sources) : marks_(sources, 0) {}

  // Every slot below the source count and none twice.
  bool distinct(std::span<const std::uint32_t> slots) {
    if (++generation_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      generation_ = 1;
    }
    for (const std::uint32_t slot : slots) {
      if (slot >= marks_.size() || marks_[slot] == generation_) return false;
      marks_[slot] = generation_;
    }
    return true;
  }
  // A permutation of all slots.
  bool permutation(std::span<const std::uint32_t> slots) { return slots.size() == marks_.size() && distinct(slots); }

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t generation_ = 0;
};

// The values of a sequence whose ID and range are in the catalog, without a label; null data
// when they are not.
inline bool find_process_u32_sequence(const RecurrenceBuilderInputView& input, std::uint32_t id,
                                      std::span<const std::uint32_t>& values) noexcept {
  if (id >= input.u32_sequence_ranges.size()) return false;
  const ColumnRange& range = input.u32_sequence_ranges[id];
  const std::size_t size = input.u32_sequence_values.size();
  if (range.start > size || range.count > size - range.start) return false;
  values = input.u32_sequence_values.subspan(range.start, range.count);
  return true;
}

}  // namespace trindle
