/*
 * Checks and copies the columns, ranges, row references and bitsets of the eager lowering input,
 * ending at the first violation through `fail`. Typed overloads in the namespace forward to
 * templates in the unnamed one, so a single body sets the rule for each family of row types.
 * Copying reserves first and fills afterwards, which turns a failed allocation into a labelled
 * error. Range access goes through `checked_range_end` before a span is cut, and ID access through
 * `check_row_id` before a row is indexed. Nothing here keeps state between calls; lookups return
 * spans that borrow from their argument.
 */
#include "eager/lowering/rules.hpp"

#include <bit>
#include <limits>
#include <optional>
#include <unordered_set>

namespace trindle::eager_lowering {

namespace {

// Held as u64 so that 64-bit counts are compared at full width before being narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// `reserve_rows` reports an allocation failure under `label`; the `assign` that follows fits the
// reserved capacity and does not allocate. An empty column gives an empty vector.
template <typename Value>
std::vector<Value> collect_values(std::span<const Value> column, std::string_view label) {
  std::vector<Value> out = reserve_rows<Value>(label, column.size());
  out.assign(column.begin(), column.end());
  return out;
}

// Reserves apart from `reserve_rows` because the message must name the row and the byte count of
// the one text that failed. With the capacity in place, `assign` needs no further memory.
std::string copy_text(std::string_view label, std::size_t row, std::string_view text) {
  std::string out;
  const std::string_view failure = allocation_failure([&] { out.reserve(text.size()); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} row {} ({} bytes): {}", label, row, text.size(), failure);
  }
  out.assign(text);
  return out;
}

// Two levels of allocation are covered separately: the vector's slots here, each string's
// characters in `copy_text`. The slots are reserved for all rows, so `push_back` never
// reallocates.
std::vector<std::string> copy_texts(std::span<const std::string_view> texts, std::string_view label) {
  std::vector<std::string> out = reserve_rows<std::string>(label, texts.size());
  for (std::size_t row = 0; row < texts.size(); ++row) out.push_back(copy_text(label, row, texts[row]));
  return out;
}

// The index of the first text equal to an earlier one.
std::optional<std::size_t> first_repeated_text(std::span<const std::string_view> texts, std::string_view label) {
  std::optional<std::size_t> repeated;
  // The whole loop runs inside the guard, since every insertion allocates a node even after
  // `reserve` has set up the buckets. The set holds views, so no characters are copied while
  // searching.
  const std::string_view failure = allocation_failure([&] {
    std::unordered_set<std::string_view> seen;
    seen.reserve(texts.size());
    for (std::size_t row = 0; row < texts.size(); ++row) {
      // `insert` reports false when an equal text is already present. For "a", "b", "a", "b" this
      // stops at row 2, the first repeat.
      if (!seen.insert(texts[row]).second) {
        repeated = row;
        // Leaves only the lambda; the result travels out through the captured `repeated`.
        return;
      }
    }
  });
  if (!failure.empty()) fail_reservation(label, texts.size(), failure);
  return repeated;
}

// The member pointers let one walk serve row types whose start and count fields have different
// names. `end` carries the expected start of the next range: (0, 3), (3, 2) moves it 0, 3, 5 and
// passes for a flat length of 5. Ranges of count zero are accepted, and an empty catalog passes
// only when the flat length is zero.
template <typename Range, typename Start, typename Count>
void check_partition(std::span<const Range> ranges, std::uint64_t flat_length, std::string_view label, Start start_of,
                     Count count_of) {
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::uint64_t start = ranges[i].*start_of;
    // Equality rejects both gaps and overlaps: after (0, 3), a start of 4 skips row 3 and a start
    // of 2 reuses row 2.
    if (start != end) fail(ErrorKind::InvalidArgument, "{} range {} starts at {}, expected {}", label, i, start, end);
    if (!checked_add(start, ranges[i].*count_of, end)) {
      fail(ErrorKind::InvalidArgument, "{} range {} exceeds u64", label, i);
    }
  }
  // Catches flat rows left over after the last range as well as ranges that run past the table.
  if (end != flat_length) {
    fail(ErrorKind::InvalidArgument, "{} ranges cover {} rows, expected {}", label, end, flat_length);
  }
}

// The result borrows from `values` and must not outlive its storage. A zero count is valid even at
// `start == values.size()` and gives an empty span.
template <typename Value>
std::span<const Value> slice_range(std::span<const Value> values, std::uint64_t start, std::uint64_t count,
                                   std::string_view label) {
  // Called for its checks alone. It must come before `subspan`, whose behaviour is undefined for
  // an out-of-range request; passing it also means both casts keep their value.
  checked_range_end(start, count, values.size(), label);
  return values.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

// Requires ID and row index to coincide, so an ID can be used directly as an index. IDs 0, 1, 3
// fail at row 2 with found 3, expected 2; this also excludes duplicates and reordering.
template <typename Row>
void check_dense(std::span<const Row> rows, std::uint32_t Row::*id, std::string_view label) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].*id != i) {
      fail(ErrorKind::InvalidArgument, "{} IDs must be dense: found {}, expected {}", label, rows[i].*id, i);
    }
  }
}

}  // namespace

std::uint32_t check_table_row_count(std::string_view table, std::initializer_list<ColumnLength> columns) {
  // `columns.begin()` is dereferenced next, which needs at least one element.
  TRINDLE_INVARIANT(columns.size() != 0, "eager lowering table columns");
  const std::uint64_t expected = columns.begin()->length;
  for (const ColumnLength& column : columns) {
    if (column.length != expected) {
      fail(ErrorKind::InvalidArgument, "{}.{} has {} rows, expected {}", table, column.name, column.length, expected);
    }
  }
  // Tested after the columns agree, so a length mismatch is reported ahead of an oversized table.
  // A count of exactly 4294967295 still passes.
  if (expected > kU32Max) fail(ErrorKind::InvalidArgument, "{} row count exceeds u32", table);
  return static_cast<std::uint32_t>(expected);
}

std::uint32_t count_as_u32(std::uint64_t count, std::string_view label) {
  if (count > kU32Max) fail(ErrorKind::InvalidArgument, "{} exceeds u32", label);
  return static_cast<std::uint32_t>(count);
}

std::uint64_t checked_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t size, std::string_view label) {
  std::uint64_t end = 0;
  // The sum is checked for overflow before the bounds test, because a wrapped end would look
  // small: start 2^64 - 1 with count 2 would wrap to 1. For size 10, start 8 accepts count 2 and
  // rejects count 3.
  if (!checked_add(start, count, end)) fail(ErrorKind::InvalidArgument, "{} range exceeds u64", label);
  if (end > size) fail(ErrorKind::InvalidArgument, "{} range exceeds table bounds", label);
  return end;
}

void fail_reservation(std::string_view label, std::uint64_t count, std::string_view failure) {
  fail(ErrorKind::InvalidArgument, "could not reserve {} ({} rows): {}", label, count, failure);
}

void fail_flag_cell(std::string_view column_label, std::uint64_t row) {
  fail(ErrorKind::InvalidArgument, "{}[{}] must be zero or one", column_label, row);
}

// Counterpart of `read_flag_cell` for a flag whose label alone identifies it, with no row to
// report.
bool check_flag(std::uint8_t byte, std::string_view label) {
  if (byte > 1) fail(ErrorKind::InvalidArgument, "{} must be zero or one", label);
  return byte != 0;
}

std::vector<std::string> read_text_catalog(std::span<const std::string_view> texts, std::string_view label) {
  // An empty text is allowed once; a second one counts as a duplicate like any other text.
  if (const std::optional<std::size_t> row = first_repeated_text(texts, label)) {
    fail(ErrorKind::InvalidArgument, "{} contains duplicate value at row {}", label, *row);
  }
  return copy_texts(texts, label);
}

std::vector<std::string> read_semantic_limitations(std::span<const std::string_view> texts) {
  constexpr std::string_view kLabel = "semantic limitations";
  // All rows are tested before the first copy, so a late empty text costs no allocation. An empty
  // list passes this function.
  for (std::size_t row = 0; row < texts.size(); ++row) {
    if (texts[row].empty()) fail(ErrorKind::InvalidArgument, "{} row {} must not be empty", kLabel, row);
  }
  return copy_texts(texts, kLabel);
}

std::vector<std::uint32_t> collect_u32_values(std::span<const std::uint32_t> column, std::string_view label) {
  return collect_values(column, label);
}

std::vector<std::int32_t> collect_i32_values(std::span<const std::int32_t> column, std::string_view label) {
  return collect_values(column, label);
}

std::vector<std::uint64_t> collect_u64_values(std::span<const std::uint64_t> column, std::string_view label) {
  return collect_values(column, label);
}

void check_range_partition(std::span<const InputSequenceRange> ranges, std::uint64_t flat_length,
                           std::string_view label) {
  check_partition(ranges, flat_length, label, &InputSequenceRange::start, &InputSequenceRange::count);
}

void check_range_partition(std::span<const InputBitsetRange> ranges, std::uint64_t flat_length,
                           std::string_view label) {
  check_partition(ranges, flat_length, label, &InputBitsetRange::start, &InputBitsetRange::count);
}

// Applies the tiling rule to group members, so each row of the flat member table belongs to
// exactly one group.
void check_range_partition(std::span<const InputInteractionGroup> groups, std::uint64_t flat_length,
                           std::string_view label) {
  check_partition(groups, flat_length, label, &InputInteractionGroup::member_start,
                  &InputInteractionGroup::member_count);
}

std::span<const std::uint32_t> slice_u32_range(std::span<const std::uint32_t> values, std::uint64_t start,
                                               std::uint64_t count, std::string_view label) {
  return slice_range(values, start, count, label);
}

std::span<const std::uint64_t> slice_bitset_words(std::span<const std::uint64_t> words, std::uint64_t start,
                                                  std::uint64_t count, std::string_view label) {
  return slice_range(words, start, count, label);
}

// Two checks in sequence: `id` must name a catalog row, then that row's range must lie inside the
// flat values. The returned span points into `input`, so it is valid only while those values stay
// in place.
std::span<const std::uint32_t> lookup_u32_sequence(const EagerLoweringInput& input, std::uint32_t id) {
  const InputSequenceRange& range =
      input.u32_sequence_ranges[check_row_id(id, input.u32_sequence_ranges.size(), "u32 sequence")];
  return slice_range(std::span<const std::uint32_t>(input.u32_sequence_values), range.start, range.count,
                     "u32 sequence values");
}

std::span<const std::int32_t> lookup_i32_sequence(const EagerLoweringInput& input, std::uint32_t id) {
  const InputSequenceRange& range =
      input.i32_sequence_ranges[check_row_id(id, input.i32_sequence_ranges.size(), "i32 sequence")];
  return slice_range(std::span<const std::int32_t>(input.i32_sequence_values), range.start, range.count,
                     "i32 sequence values");
}

void fail_absent_row(std::uint32_t id, std::uint64_t row_count, std::string_view label) {
  fail(ErrorKind::InvalidArgument, "{} ID {} references an absent row (count {})", label, id, row_count);
}

void check_dense_ids(std::span<const InputCurrent> rows, std::string_view label) {
  check_dense(rows, &InputCurrent::id, label);
}

void check_dense_ids(std::span<const InputSource> rows, std::string_view label) {
  check_dense(rows, &InputSource::source_id, label);
}

void check_dense_ids(std::span<const InputInteraction> rows, std::string_view label) {
  check_dense(rows, &InputInteraction::id, label);
}

void check_dense_ids(std::span<const InputRoot> rows, std::string_view label) {
  check_dense(rows, &InputRoot::id, label);
}

void check_dense_ids(std::span<const InputCoherentGroup> rows, std::string_view label) {
  check_dense(rows, &InputCoherentGroup::id, label);
}

// Counts the bits actually set, whereas `compare_bitsets` reads the declared `bit_count`. The
// words 0b1011 and 0b1 give 3 + 1 = 4; no words give 0.
std::uint64_t bitset_population(std::span<const std::uint64_t> words) noexcept {
  std::uint64_t population = 0;
  for (const std::uint64_t word : words) population += static_cast<std::uint64_t>(std::popcount(word));
  return population;
}

std::strong_ordering compare_bitsets(const EagerLoweringInput& input, std::uint32_t left, std::uint32_t right) {
  const std::uint64_t bitset_count = input.bitset_ranges.size();
  const InputBitsetRange& left_range = input.bitset_ranges[check_row_id(left, bitset_count, "left bitset")];
  const InputBitsetRange& right_range = input.bitset_ranges[check_row_id(right, bitset_count, "right bitset")];
  // A difference here returns before either word range is resolved, so a bad range surfaces only
  // between bitsets of equal declared population.
  if (const auto order = left_range.bit_count <=> right_range.bit_count; order != 0) return order;
  const std::span<const std::uint64_t> words(input.bitset_words);
  const auto left_words = slice_range(words, left_range.start, left_range.count, "left bitset words");
  const auto right_words = slice_range(words, right_range.start, right_range.count, "right bitset words");
  // Past this line both spans have the same length, which the shared index below relies on.
  if (const auto order = left_words.size() <=> right_words.size(); order != 0) return order;
  // The last word is the most significant: {8, 1} orders before {1, 2} because 1 < 2 decides
  // before 8 and 1 are compared. Testing before the decrement lets the unsigned index reach 0
  // without wrapping, and skips the loop for empty spans.
  for (std::size_t i = left_words.size(); i-- > 0;) {
    if (const auto order = left_words[i] <=> right_words[i]; order != 0) return order;
  }
  return std::strong_ordering::equal;
}

void check_kernel_binding(std::uint32_t kernel_id, CanonicalInputOrder order, std::uint8_t output_factor_source,
                          bool direct_allowed, std::string_view object, std::uint64_t row) {
  // The missing-ID marker in place of a kernel denotes the direct form, which is legal only where
  // the caller allows it.
  const bool direct = kernel_id == kEagerMissingId;
  if (direct && !direct_allowed) fail(ErrorKind::InvalidArgument, "{} {} has no prepared kernel", object, row);
  // Both positions are tested together, so (0, 0) and (1, 1) are rejected along with any index
  // above 1.
  const bool permutation = (order[0] == 0 && order[1] == 1) || (order[0] == 1 && order[1] == 0);
  if (!permutation) {
    fail(ErrorKind::InvalidArgument, "{} {} canonical input order is not a permutation", object, row);
  }
  if (output_factor_source > 2) {
    fail(ErrorKind::InvalidArgument, "{} {} has unsupported output factor source {}", object, row,
         output_factor_source);
  }
  // The range test above leaves 0, 1 and 2; a direct form accepts only 0, since 1 and 2 require a
  // prepared kernel.
  if (direct && output_factor_source != 0) {
    fail(ErrorKind::InvalidArgument, "direct {} {} cannot use a prepared-kernel output factor", object, row);
  }
}

}  // namespace trindle::eager_lowering
