// Checks shared by the readers of columnar tables (builder inputs, template inputs, program
// tables): packed range tables, ID columns and source-slot lists. Each stops at the first
// failure, an InvalidArgument error whose message starts with the caller's label.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace trindle {

// One row's range of a value table.
struct ColumnRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

// Every range inside a table of `value_count` values: "{label} ranges length {} exceeds u32" for
// more than 2^32 - 1 ranges, then the checked-range messages under the label "{label} {row}".
void check_ranges_within_table(std::string_view label, std::span<const ColumnRange> ranges, std::uint64_t value_count);

// The ranges pack the table exactly, row after row: every range inside the table first, then
// "{label} range {row} starts at {}, expected packed offset {}" and "{label} packed ranges cover
// {} values, table contains {}".
void check_packed_ranges(std::string_view label, std::span<const ColumnRange> ranges, std::uint64_t value_count);

// Every ID below the target's row count: "{label} target length {} exceeds u32" for a target of
// more than 2^32 - 1 rows (whatever the column), then "{label} row {} references id {}, target
// length is {}".
void check_column_references(std::string_view label, std::span<const std::uint32_t> ids, std::uint64_t target_count);

// The column is a permutation of 0 .. n - 1: "{label} has length {}, expected {}", then per row in
// order "{label} row {} references out-of-range slot {}" and "{label} repeats slot {} at row {}".
void check_slot_permutation(std::string_view label, std::span<const std::uint32_t> slots, std::uint64_t n);

// Each slot names one of `source_count` sources, at most once: "{label} references id {}, target
// length is {}", "{label} repeats external source slot {}" (the first failing slot decides).
void check_distinct_source_slots(std::string_view label, std::span<const std::uint32_t> slots,
                                 std::uint64_t source_count);

}  // namespace trindle
