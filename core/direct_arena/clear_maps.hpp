// What a run of a direct recurrence plan clears and executes: the amplitude component ranges its
// closures accumulate into (for the whole plan, or for one representative colour sector) and the
// row groups of a plan cut down to the rows executable in one sector. Computed once, when a
// runtime is built or a replay selector bound, and reused for every tile.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// The half-open component range [start, end).
struct DirectClearRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const DirectClearRange&, const DirectClearRange&) = default;
};

// Every maximal run of non-zero bytes of `map`, in order. Internal "could not allocate direct
// recurrence {} clear ranges: {}".
std::vector<DirectClearRange> direct_clear_ranges_from_map(std::span<const std::uint8_t> map, std::string_view label);

// The amplitude components that some closure row writes. Internal "could not allocate direct
// recurrence amplitude clear map: {}"; Integrity "amplitude clear range exceeds its arena".
std::vector<DirectClearRange> build_amplitude_clear_map(const DirectRecurrencePlan& plan);

// The amplitude components of the destinations whose selector domain holds `sector`. Internal
// "could not allocate direct recurrence selected amplitude clear map: {}"; Integrity "selected
// amplitude clear range exceeds its arena"; the membership errors.
std::vector<DirectClearRange> allocate_selected_amplitude_clear_map(const DirectRecurrencePlan& plan,
                                                                    std::uint32_t sector);

// The plan's row groups cut into maximal runs of rows of one selector domain, keeping the runs
// whose domain holds `sector`, in plan order. Integrity "direct recurrence selected row is out of
// bounds", "direct recurrence selected row-group start overflows u64", "direct recurrence selected
// row-group count exceeds u32", "direct recurrence representative sector {} has no executable
// rows"; the membership errors.
std::vector<DirectRowGroup> select_representative_sector_rows(const DirectRecurrencePlan& plan, std::uint32_t sector);

}  // namespace trindle
