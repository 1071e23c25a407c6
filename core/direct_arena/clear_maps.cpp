/*
 * Derives from a plan, which it only reads, the amplitude ranges to clear and the row groups to
 * run. Both amplitude builders mark components in a zeroed byte map and pass it to
 * `direct_clear_ranges_from_map`, so neither the order of the marks nor a repeated mark changes
 * the ranges. Row selection needs no map: it walks each group and cuts it wherever the selector
 * domain changes.
 */
#include "direct_arena/clear_maps.hpp"

#include <new>
#include <optional>

#include "common/error.hpp"

namespace trindle {
namespace {

// A zeroed map of one byte per amplitude component.
std::vector<std::uint8_t> zeroed_clear_map(std::uint64_t components, std::string_view label) {
  std::vector<std::uint8_t> map;
  try {
    // An oversized count throws here as a length error or a failed allocation; both derive from
    // std::exception and so are reported as Internal.
    map.assign(components, 0);
  } catch (const std::exception& error) {
    fail(ErrorKind::Internal, "could not allocate direct recurrence {}: {}", label, error.what());
  }
  return map;
}

// The selector domain of row `row` of the table of `role`, or none past the table's end.
std::optional<std::uint32_t> selected_row_domain(const DirectRecurrencePlan& plan, DirectExecutorRole role,
                                                 std::uint64_t row) {
  const auto domain_of = [row](const auto rows) -> std::optional<std::uint32_t> {
    if (row >= rows.size()) return std::nullopt;
    return rows[row].selector_domain;
  };
  switch (role) {
    case DirectExecutorRole::Source: return domain_of(plan.sources());
    case DirectExecutorRole::Contribution: return domain_of(plan.contributions());
    case DirectExecutorRole::Finalization: return domain_of(plan.finalizations());
    case DirectExecutorRole::Closure: return domain_of(plan.closures());
  }
  // Reached only by a role value outside the four enumerators, since each of them returns above.
  fail_invariant("selected row role");
}

std::uint32_t checked_selected_row_domain(const DirectRecurrencePlan& plan, DirectExecutorRole role,
                                          std::uint64_t row) {
  const std::optional<std::uint32_t> domain = selected_row_domain(plan, role, row);
  if (!domain) fail(ErrorKind::Integrity, "direct recurrence selected row is out of bounds");
  return *domain;
}

}  // namespace

std::vector<DirectClearRange> direct_clear_ranges_from_map(std::span<const std::uint8_t> map, std::string_view label) {
  std::vector<DirectClearRange> ranges;
  if (map.empty()) return ranges;
  try {
    // The number of runs cannot exceed the number of bytes, so the `push_back` below never
    // reallocates and allocation can fail only inside this try.
    ranges.reserve(map.size());
  } catch (const std::exception& error) {
    fail(ErrorKind::Internal, "could not allocate direct recurrence {} clear ranges: {}", label, error.what());
  }
  std::uint64_t index = 0;
  while (index < map.size()) {
    if (map[index] == 0) {
      ++index;
      continue;
    }
    // The map 0 1 1 0 1 gives [1, 3) and [4, 5); a run that reaches the last byte ends at the
    // map's size.
    const std::uint64_t start = index;
    while (index < map.size() && map[index] != 0) ++index;
    ranges.push_back({start, index});
  }
  return ranges;
}

std::vector<DirectClearRange> build_amplitude_clear_map(const DirectRecurrencePlan& plan) {
  const std::uint64_t components = plan.amplitude_destination_count();
  std::vector<std::uint8_t> map = zeroed_clear_map(components, "amplitude clear map");
  for (const DirectClosureRow& closure : plan.closures()) {
    // Checked before the write, which would otherwise land outside the map.
    if (closure.destination >= components) fail(ErrorKind::Integrity, "{} clear range exceeds its arena", "amplitude");
    map[closure.destination] = 1;
  }
  return direct_clear_ranges_from_map(map, "amplitude");
}

std::vector<DirectClearRange> allocate_selected_amplitude_clear_map(const DirectRecurrencePlan& plan,
                                                                    std::uint32_t sector) {
  const std::uint64_t components = plan.amplitude_destination_count();
  std::vector<std::uint8_t> map = zeroed_clear_map(components, "selected amplitude clear map");
  for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
    // Skipped destinations are not bounds-checked: an id past the arena is an error only if its
    // domain holds the sector.
    if (!plan.selector_domain_contains_sector(destination.selector_domain, sector)) continue;
    if (destination.id >= components) {
      fail(ErrorKind::Integrity, "{} clear range exceeds its arena", "selected amplitude");
    }
    map[destination.id] = 1;
  }
  return direct_clear_ranges_from_map(map, "selected amplitude");
}

std::vector<DirectRowGroup> select_representative_sector_rows(const DirectRecurrencePlan& plan, std::uint32_t sector) {
  std::vector<DirectRowGroup> selected;
  for (const DirectRowGroup& group : plan.row_groups()) {
    std::uint64_t offset = 0;
    while (offset < group.row_count) {
      std::uint64_t first = 0;
      if (__builtin_add_overflow(group.row_start, offset, &first)) {
        fail(ErrorKind::Integrity, "direct recurrence selected row-group start overflows u64");
      }
      const std::uint32_t domain = checked_selected_row_domain(plan, group.role, first);
      std::uint64_t length = 1;
      // Rows from 10 with domains 5, 5, 7, 5 split into runs of 2, 1 and 1; if only domain 5 holds
      // the sector, (10, 2) and (13, 1) are kept. The sum `first + length` cannot wrap, because
      // the row before it has already been found in the table.
      while (offset + length < group.row_count &&
             checked_selected_row_domain(plan, group.role, first + length) == domain) {
        ++length;
      }
      if (plan.selector_domain_contains_sector(domain, sector)) {
        if (length > 0xFFFFFFFFULL) fail(ErrorKind::Integrity, "direct recurrence selected row-group count exceeds u32");
        // Copying the group keeps its role and other fields; only the row range is narrowed.
        DirectRowGroup run = group;
        run.row_start = first;
        run.row_count = static_cast<std::uint32_t>(length);
        selected.push_back(run);
      }
      // Dropped runs advance too, and `length` is at least 1, so the loop ends.
      offset += length;
    }
  }
  if (selected.empty()) {
    fail(ErrorKind::Integrity, "direct recurrence representative sector {} has no executable rows", sector);
  }
  return selected;
}

}  // namespace trindle
