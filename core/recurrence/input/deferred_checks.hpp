// The section readers check every row of inputs with many thousands of flows and sectors. These
// helpers keep the rows that pass cheap: a label is formatted only when a check fails, and the
// checks of source-slot lists run first as plain predicates over reused marks, the failing list
// then going through the checking function that reports it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "recurrence/direct_plan/plan_tables.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// A message label, formatted on demand.
template <typename... Args>
class DeferredLabel {
 public:
  explicit DeferredLabel(fmt::format_string<Args...> format, Args... args) : format_(format), args_(args...) {}
  std::string operator()() const {
    return std::apply([this](const Args&... args) { return fmt::vformat(fmt::string_view(format_), fmt::make_format_args(args...)); },
                      args_);
  }

 private:
  fmt::format_string<Args...> format_;
  std::tuple<Args...> args_;
};

template <typename... Args>
DeferredLabel<std::remove_cvref_t<Args>...> deferred_label(fmt::format_string<std::remove_cvref_t<Args>...> format,
                                                         Args&&... args) {
  return DeferredLabel<std::remove_cvref_t<Args>...>(format, std::forward<Args>(args)...);
}

// start .. start + count lies inside a table of `length` rows (what `checked_table_range` checks).
inline bool range_within(std::uint64_t start, std::uint64_t count, std::uint64_t length) noexcept {
  return start <= length && count <= length - start;
}

// The rows of a range that lies inside the table, else the error `checked_table_range` gives
// under the deferred label.
template <typename Label>
TableRange checked_table_range_with(std::uint64_t start, std::uint64_t count, std::uint64_t length, const Label& label) {
  if (range_within(start, count, length)) return {start, start + count};
  return checked_table_range(start, count, length, label());
}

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
