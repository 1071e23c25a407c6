/*
 * Walks the raw observation array once, front to back, comparing it with the text that the source
 * currents dictate instead of building a tree. A row has one accepted spelling: fixed member
 * order, no white space, the expected ID and dimension, and exactly as many number pairs as
 * dimension times points. Cursor positions count from the start of the array, and adding that
 * start turns them into evidence offsets. The result is a set of byte ranges per row, so the
 * numbers themselves stay in the text.
 */
#include "recurrence/numerical_evidence/raw_observations.hpp"

#include <limits>

#include <fmt/format.h>

#include "common/error.hpp"

namespace trindle {
namespace raw_observations {

// Consumes `expected` byte for byte: "{label} is malformed or not canonical".
template <typename Label>
void expect_raw_text(RawCursor& cursor, std::string_view expected, const Label& label) {
  // The cursor moves only on a full match, and text that ends too early fails like text that
  // differs. A label may be a callable, in which case its text is built only on failure.
  if (cursor.bytes.substr(cursor.position).starts_with(expected)) {
    cursor.position += expected.size();
    return;
  }
  fail(ErrorKind::InvalidArgument, "{} is malformed or not canonical", raw_label_text(label));
}

}  // namespace raw_observations

void fail_raw_byte(const RawCursor& cursor, const std::string& label) {
  // A cursor at the largest size value could not step past another byte, so that case gets its own
  // message.
  if (cursor.position == std::numeric_limits<std::size_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} offset overflows usize", label);
  }
  fail(ErrorKind::InvalidArgument, "{} is malformed or not canonical", label);
}

void fail_unterminated_raw_token(const std::string& label) {
  fail(ErrorKind::InvalidArgument, "{} is unterminated", label);
}

// Works out why a token was refused. Bytes outside ASCII are reported first, then the full decimal
// check is expected to throw; if it accepts the token, the two checks disagree and the invariant
// failure says so.
void fail_raw_decimal_token(std::string_view text, const std::string& label) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) fail(ErrorKind::InvalidArgument, "{} is not ASCII", label);
  }
  check_canonical_decimal(text, label);
  fail_invariant("refused canonical decimal token");
}

// An overflowing sum is reported instead of wrapping round to a small offset that would look
// valid.
std::size_t sum_raw_offset(std::size_t base, std::size_t position, std::string_view label) {
  std::uint64_t sum = 0;
  if (!checked_add(base, position, sum)) fail(ErrorKind::InvalidArgument, "{} offset overflows usize", label);
  return sum;
}

std::pair<std::uint32_t, std::uint32_t> raw_evidence_range_u32(std::size_t start, std::size_t end,
                                                               std::size_t raw_length, std::string_view label) {
  // Bounds come before the u32 limits. Since start <= end, a start over the limit means the end is
  // over it too, and testing start first decides which message appears. The largest offset
  // accepted is 4294967295.
  if (start > end || end > raw_length) fail(ErrorKind::InvalidArgument, "{} is outside the raw evidence", label);
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (start > kLimit) fail(ErrorKind::InvalidArgument, "{} start offset exceeds u32", label);
  if (end > kLimit) fail(ErrorKind::InvalidArgument, "{} end offset exceeds u32", label);
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

std::vector<ObservationRowRange> parse_raw_observation_array(std::string_view raw_evidence, std::uint32_t start,
                                                             std::uint32_t end,
                                                             std::span<const NumericalSourceCurrent> currents,
                                                             std::size_t current_count, std::uint32_t point_count,
                                                             std::string_view capture_label) {
  // The loop below indexes `currents` up to this count.
  TRINDLE_INVARIANT(current_count == currents.size(), "raw observation current count");
  const std::string_view L = capture_label;
  const std::string array_label = fmt::format("{} observation array", L);
  // Tested before the slice is taken, as end - start would wrap for a reversed range.
  if (start > end || end > raw_evidence.size()) {
    fail(ErrorKind::InvalidArgument, "{} is outside the raw evidence", array_label);
  }
  // The cursor sees only the array's own bytes, so a row cannot run on into the evidence that
  // follows.
  RawCursor cursor{raw_evidence.substr(start, end - start), 0};
  expect_raw_byte(cursor, '[', array_label);
  std::vector<ObservationRowRange> rows;
  rows.reserve(current_count);
  for (std::size_t j = 0; j < current_count; ++j) {
    const NumericalSourceCurrent& current = currents[j];
    const std::string row_label = fmt::format("{} observation row {}", L, j);
    const std::string values_label = fmt::format("{} values", row_label);
    if (j > 0) expect_raw_byte(cursor, ',', row_label);
    // Taken after the separating comma, so the comma belongs to neither row. With the array at
    // offset 100, row 0 starts at 101, just past the opening bracket.
    const std::size_t row_start = sum_raw_offset(start, cursor.position, row_label);
    raw_observations::expect_raw_text(cursor, R"({"current_id":)", row_label);
    raw_observations::expect_raw_text(cursor, fmt::format_int(current.current_id).str(),
                                      [&] { return fmt::format("{} current ID", row_label); });
    raw_observations::expect_raw_text(cursor, R"(,"dimension":)", row_label);
    raw_observations::expect_raw_text(cursor, fmt::format_int(current.dimension).str(),
                                      [&] { return fmt::format("{} dimension", row_label); });
    raw_observations::expect_raw_text(cursor, R"(,"values":)", row_label);
    // Taken before the bracket, so the values range includes both brackets. For a row at 101 with
    // ID 7 and dimension 2, the text before the values is 39 bytes long and the range starts at
    // 140.
    const std::size_t values_start = sum_raw_offset(start, cursor.position, values_label);
    expect_raw_byte(cursor, '[', values_label);
    // At most 65535 x (2^32 - 1) pairs: no overflow.
    const std::uint64_t pairs = std::uint64_t{current.dimension} * point_count;
    // A dimension of 2 over 3 points requires six pairs; a dimension of 0 requires an empty list.
    for (std::uint64_t c = 0; c < pairs; ++c) {
      // Passed as a callable so that a label need not be formatted for each of what may be a very
      // large number of pairs.
      const auto component = [&] { return fmt::format("{} observation row {} component {}", L, j, c); };
      if (c > 0) expect_raw_byte(cursor, ',', component);
      expect_raw_byte(cursor, '[', component);
      read_canonical_decimal_token(cursor, [&] { return component() + " real part"; });
      expect_raw_byte(cursor, ',', component);
      read_canonical_decimal_token(cursor, [&] { return component() + " imaginary part"; });
      expect_raw_byte(cursor, ']', component);
    }
    expect_raw_byte(cursor, ']', values_label);
    const std::size_t values_end = sum_raw_offset(start, cursor.position, values_label);
    expect_raw_byte(cursor, '}', row_label);
    const std::size_t row_end = sum_raw_offset(start, cursor.position, row_label);
    // The row's end is taken after its closing brace, so the row range encloses the values range.
    const auto [row_first, row_last] = raw_evidence_range_u32(row_start, row_end, raw_evidence.size(), row_label);
    const auto [values_first, values_last] =
        raw_evidence_range_u32(values_start, values_end, raw_evidence.size(), values_label);
    rows.push_back({row_first, row_last, values_first, values_last});
  }
  // With no currents the loop adds nothing, and the array has to be exactly [].
  expect_raw_byte(cursor, ']', array_label);
  // Catches bytes that follow the closing bracket but still lie within the given range.
  if (cursor.position != cursor.bytes.size()) {
    fail(ErrorKind::InvalidArgument, "{} observation array has trailing or extra rows", L);
  }
  return rows;
}

}  // namespace trindle
