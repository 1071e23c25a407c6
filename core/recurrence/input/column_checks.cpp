/*
 * Validates whole columns before their values are used as offsets or indices. The range checks
 * build on each other: containment in the table first, then gap-free packing. The ID and slot
 * checks walk a column in order and report the first offending entry; the two slot checks also
 * keep a record of slots already met, which is indexed only after the slot has passed its bound.
 */
#include "recurrence/input/column_checks.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "common/deferred_label.hpp"
#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kColumnIdDomain = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void check_ranges_within_table(std::string_view label, std::span<const ColumnRange> ranges, std::uint64_t value_count) {
  if (ranges.size() > kColumnIdDomain) {
    fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", fmt::format("{} ranges", label), ranges.size());
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    checked_table_range_with(ranges[i].start, ranges[i].count, value_count, deferred_label("{} {}", label, i));
  }
}

void check_packed_ranges(std::string_view label, std::span<const ColumnRange> ranges, std::uint64_t value_count) {
  // Containment comes first: once each range is known to end inside the table, the sum of start
  // and count below cannot wrap.
  check_ranges_within_table(label, ranges, value_count);
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].start != expected) {
      fail(ErrorKind::InvalidArgument, "{} range {} starts at {}, expected packed offset {}", label, i, ranges[i].start,
           expected);
    }
    // For ranges (0, 2), (2, 0), (2, 3) the expected offset runs 0, 2, 2, 5, so a table of 5
    // values passes. An empty range must still start at the running offset.
    expected = ranges[i].start + ranges[i].count;
  }
  // The loop alone would accept values left over after the last range. With no ranges at all, only
  // an empty table passes.
  if (expected != value_count) {
    fail(ErrorKind::InvalidArgument, "{} packed ranges cover {} values, table contains {}", label, expected,
         value_count);
  }
}

void check_column_references(std::string_view label, std::span<const std::uint32_t> ids, std::uint64_t target_count) {
  if (target_count > kColumnIdDomain) {
    fail(ErrorKind::InvalidArgument, "{} target length {} exceeds u32", label, target_count);
  }
  const auto beyond = std::find_if(ids.begin(), ids.end(), [&](std::uint32_t id) { return id >= target_count; });
  if (beyond != ids.end()) {
    fail(ErrorKind::InvalidArgument, "{} row {} references id {}, target length is {}", label, beyond - ids.begin(),
         *beyond, target_count);
  }
}

void check_slot_permutation(std::string_view label, std::span<const std::uint32_t> slots, std::uint64_t n) {
  // With the length equal to `n`, slots that are in range and free of repeats must cover all of 0
  // to `n` - 1, so no final scan for missing slots is needed.
  if (slots.size() != n) fail(ErrorKind::InvalidArgument, "{} has length {}, expected {}", label, slots.size(), n);
  std::vector<std::uint8_t> seen(slots.size(), 0);
  for (std::size_t row = 0; row < slots.size(); ++row) {
    const std::uint32_t slot = slots[row];
    if (slot >= n) fail(ErrorKind::InvalidArgument, "{} row {} references out-of-range slot {}", label, row, slot);
    if (seen[slot] != 0) fail(ErrorKind::InvalidArgument, "{} repeats slot {} at row {}", label, slot, row);
    seen[slot] = 1;
  }
}

void check_distinct_source_slots(std::string_view label, std::span<const std::uint32_t> slots,
                                 std::uint64_t source_count) {
  // The slots seen so far: one flag per source while the sources are not many more than the
  // slots, else an ordered set, so that memory follows the input.
  const bool flagged = source_count <= 16 * std::uint64_t{slots.size()} + 1024;
  // For 3 slots the limit is 16 * 3 + 1024 = 1072: up to that many sources the flags are used,
  // from 1073 on the set. The container not chosen stays empty.
  std::vector<bool> seen_flags(flagged ? source_count : 0, false);
  std::set<std::uint32_t> seen_set;
  for (const std::uint32_t slot : slots) {
    if (slot >= source_count) {
      fail(ErrorKind::InvalidArgument, "{} references id {}, target length is {}", label, slot, source_count);
    }
    bool repeated = false;
    if (flagged) {
      repeated = seen_flags[slot];
      seen_flags[slot] = true;
    } else {
      // `insert` returns false in `second` when the slot was already present.
      repeated = !seen_set.insert(slot).second;
    }
    if (repeated) fail(ErrorKind::InvalidArgument, "{} repeats external source slot {}", label, slot);
  }
}

}  // namespace trindle
