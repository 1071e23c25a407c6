// The small rules the eager lowering input's intake and cross-table validation apply again and
// again: row counts, flag cells, text catalogs, range catalogs over flat value tables, sequence
// and bitset lookups, the bitset order, ID references, dense IDs and the kernel binding of
// interactions and roots.
//
// Every failure is an InvalidArgument `TrindleError`; the first violation ends the operation. A
// label names the object in the message and fills its first hole. Allocation failures become
// "could not reserve {} ({} rows): {}" (or "could not reserve {} row {} ({} bytes): {}" for one
// text) with the allocator's failure text, never an abort.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "eager/lowering/input.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle::eager_lowering {

// ---------------------------------------------------------------------------------------------
// Counts and reservations.

struct ColumnLength {
  std::string_view name;
  std::uint64_t length = 0;
};

// The row count of `table`: the length of the first column, which every column (the first
// included, in list order) must have ("{}.{} has {} rows, expected {}": table, column, its length,
// the first column's length), and which must fit u32 ("{} row count exceeds u32": table).
std::uint32_t check_table_row_count(std::string_view table, std::initializer_list<ColumnLength> columns);

// `count` as u32, else "{} exceeds u32" (label).
std::uint32_t count_as_u32(std::uint64_t count, std::string_view label);

// "could not reserve {} ({} rows): {}" with the label, the count and the allocator's text.
[[noreturn]] void fail_reservation(std::string_view label, std::uint64_t count, std::string_view failure);

// An empty vector with room for `count` rows.
template <typename Row>
std::vector<Row> reserve_rows(std::string_view label, std::uint64_t count) {
  std::vector<Row> rows;
  const std::string_view failure = allocation_failure([&] { rows.reserve(static_cast<std::size_t>(count)); });
  if (!failure.empty()) fail_reservation(label, count, failure);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Flags.

// "{} must be zero or one" filled with "{}[{}]" of the column label and the row.
[[noreturn]] void fail_flag_cell(std::string_view column_label, std::uint64_t row);

// A flag cell of the column `column_label` ("table.column") in `row`.
inline bool read_flag_cell(std::uint8_t byte, std::string_view column_label, std::uint64_t row) {
  if (byte > 1) fail_flag_cell(column_label, row);
  return byte != 0;
}

// A flag byte, else "{} must be zero or one" (label).
bool check_flag(std::uint8_t byte, std::string_view label);

// ---------------------------------------------------------------------------------------------
// Text catalogs and value copies.

// Owned copies of a catalog whose texts are unique; the first text that repeats an earlier one is
// reported at its own index ("{} contains duplicate value at row {}") before anything is copied.
std::vector<std::string> read_text_catalog(std::span<const std::string_view> texts, std::string_view label);

// Owned copies of the semantic limitations, in order and possibly repeated, none empty ("{} row {}
// must not be empty" with the label "semantic limitations").
std::vector<std::string> read_semantic_limitations(std::span<const std::string_view> texts);

std::vector<std::uint32_t> collect_u32_values(std::span<const std::uint32_t> column, std::string_view label);
std::vector<std::int32_t> collect_i32_values(std::span<const std::int32_t> column, std::string_view label);
std::vector<std::uint64_t> collect_u64_values(std::span<const std::uint64_t> column, std::string_view label);

// ---------------------------------------------------------------------------------------------
// Range catalogs.

// The ranges must tile a flat table of `flat_length` values: each starts where the previous one
// ends, the first at 0, and the last ends at `flat_length`. Messages: "{} range {} starts at {},
// expected {}", "{} range {} exceeds u64", "{} ranges cover {} rows, expected {}".
void check_range_partition(std::span<const InputSequenceRange> ranges, std::uint64_t flat_length,
                           std::string_view label);
void check_range_partition(std::span<const InputBitsetRange> ranges, std::uint64_t flat_length,
                           std::string_view label);
// The member ranges of the interaction groups.
void check_range_partition(std::span<const InputInteractionGroup> groups, std::uint64_t flat_length,
                           std::string_view label);

// The end of rows [start, start + count) of a table of `size` rows: "{} range exceeds u64" or "{}
// range exceeds table bounds".
std::uint64_t checked_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t size, std::string_view label);

// values[start .. start + count], else "{} range exceeds u64" or "{} range exceeds table bounds".
std::span<const std::uint32_t> slice_u32_range(std::span<const std::uint32_t> values, std::uint64_t start,
                                               std::uint64_t count, std::string_view label);
std::span<const std::uint64_t> slice_bitset_words(std::span<const std::uint64_t> words, std::uint64_t start,
                                                  std::uint64_t count, std::string_view label);

// Sequence `id` of the u32 or i32 sequence catalog: "{} ID {} references an absent row (count {})"
// with the label "u32 sequence" or "i32 sequence", then the range messages with "u32 sequence
// values" or "i32 sequence values".
std::span<const std::uint32_t> lookup_u32_sequence(const EagerLoweringInput& input, std::uint32_t id);
std::span<const std::int32_t> lookup_i32_sequence(const EagerLoweringInput& input, std::uint32_t id);

// ---------------------------------------------------------------------------------------------
// IDs.

// "{} ID {} references an absent row (count {})" with the label, the ID and the row count.
[[noreturn]] void fail_absent_row(std::uint32_t id, std::uint64_t row_count, std::string_view label);

// `id` as a row index below `row_count`, else "{} ID {} references an absent row (count {})".
// Inline: the validation tests every reference of every row.
inline std::size_t check_row_id(std::uint32_t id, std::uint64_t row_count, std::string_view label) {
  if (id >= row_count) [[unlikely]] fail_absent_row(id, row_count, label);
  return id;
}

// As `check_row_id`, except that `kEagerMissingId` passes.
inline void check_optional_row_id(std::uint32_t id, std::uint64_t row_count, std::string_view label) {
  if (id != kEagerMissingId) check_row_id(id, row_count, label);
}

// Row i must hold ID i, else "{} IDs must be dense: found {}, expected {}" for the first row that
// does not.
void check_dense_ids(std::span<const InputCurrent> rows, std::string_view label);
void check_dense_ids(std::span<const InputSource> rows, std::string_view label);
void check_dense_ids(std::span<const InputInteraction> rows, std::string_view label);
void check_dense_ids(std::span<const InputRoot> rows, std::string_view label);
void check_dense_ids(std::span<const InputCoherentGroup> rows, std::string_view label);

// ---------------------------------------------------------------------------------------------
// Bitsets.

// The sum of the population counts of the words.
std::uint64_t bitset_population(std::span<const std::uint64_t> words) noexcept;

// The bitset order: declared population, then word count, then the words from the last down to
// the first. Both IDs are resolved first (labels "left bitset", "right bitset"), the word ranges
// only once the populations are equal ("left bitset words", then "right bitset words").
std::strong_ordering compare_bitsets(const EagerLoweringInput& input, std::uint32_t left, std::uint32_t right);

// ---------------------------------------------------------------------------------------------
// Kernel binding.

// The binding of an interaction or a root, labelled "{object} {row}" (as "interaction 4"), in
// this order: a missing kernel unless a direct form is allowed ("{} has no prepared kernel"); an
// input order other than (0, 1) or (1, 0) ("{} canonical input order is not a permutation"); an
// output factor source above 2 ("{} has unsupported output factor source {}"); a direct form with a
// nonzero output factor source ("direct {} cannot use a prepared-kernel output factor").
void check_kernel_binding(std::uint32_t kernel_id, CanonicalInputOrder order, std::uint8_t output_factor_source,
                          bool direct_allowed, std::string_view object, std::uint64_t row);

}  // namespace trindle::eager_lowering
