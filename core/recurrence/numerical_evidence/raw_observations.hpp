// The raw observation arrays of the evidence: byte ranges of the raw evidence text read in one
// forward pass against one fixed canonical layout, never parsed into a JSON tree. Each source
// current has one row,
//   {"current_id":<id>,"dimension":<dimension>,"values":[["<re>","<im>"],...]}
// with dimension x (point count) pairs of quoted canonical decimals, rows separated by single
// commas inside one array, no white space anywhere. The readers keep offsets, not values.
//
// The cursor readers take a label either as text or as a callable that gives it, so that readers
// of many values format a label only for a value that fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle {

// A read position over the bytes of one range of the raw evidence.
struct RawCursor {
  std::string_view bytes;
  std::size_t position = 0;
};

// Offsets into the raw evidence, each range half-open.
struct ObservationRowRange {
  std::uint32_t row_start = 0;     // the row's opening brace
  std::uint32_t row_end = 0;       // just past its closing brace
  std::uint32_t values_start = 0;  // the opening bracket of its values array
  std::uint32_t values_end = 0;    // just past that array's closing bracket

  friend bool operator==(const ObservationRowRange&, const ObservationRowRange&) = default;
};

template <typename Label>
std::string raw_label_text(const Label& label) {
  if constexpr (std::is_convertible_v<const Label&, std::string_view>) {
    return std::string(std::string_view(label));
  } else {
    return label();
  }
}

// The failures of `expect_raw_byte` and `read_canonical_decimal_token`, with their label built.
[[noreturn]] void fail_raw_byte(const RawCursor& cursor, const std::string& label);
[[noreturn]] void fail_unterminated_raw_token(const std::string& label);
[[noreturn]] void fail_raw_decimal_token(std::string_view text, const std::string& label);

// Consumes `byte`: "{label} offset overflows usize", "{label} is malformed or not canonical" (at the
// end of the bytes or another byte).
template <typename Label>
void expect_raw_byte(RawCursor& cursor, char byte, const Label& label) {
  if (cursor.position < cursor.bytes.size() && cursor.bytes[cursor.position] == byte) {
    ++cursor.position;
    return;
  }
  fail_raw_byte(cursor, raw_label_text(label));
}

// A double-quoted canonical decimal text (no escapes: it runs to the next quote), returned without
// its quotes as a view of the bytes: the quote's errors, "{label} is unterminated", "{label} is not
// ASCII", "{label} is not a canonical finite decimal".
template <typename Label>
std::string_view read_canonical_decimal_token(RawCursor& cursor, const Label& label) {
  expect_raw_byte(cursor, '"', label);
  const std::size_t close = cursor.bytes.find('"', cursor.position);
  if (close == std::string_view::npos) fail_unterminated_raw_token(raw_label_text(label));
  const std::string_view text = cursor.bytes.substr(cursor.position, close - cursor.position);
  if (!canonical_decimal_parts(text)) fail_raw_decimal_token(text, raw_label_text(label));
  cursor.position = close + 1;
  return text;
}

// base + position: "{label} offset overflows usize".
std::size_t sum_raw_offset(std::size_t base, std::size_t position, std::string_view label);

// start <= end <= raw length, both below 2^32: "{label} is outside the raw evidence", "{label}
// start offset exceeds u32", "{label} end offset exceeds u32".
std::pair<std::uint32_t, std::uint32_t> raw_evidence_range_u32(std::size_t start, std::size_t end,
                                                               std::size_t raw_length, std::string_view label);

// The rows of the observation array at raw evidence bytes [start, end), one per source current in
// order, each with `point_count` points; `current_count` is the number of `currents`. Labels, with
// L = `capture_label`: A "{L} observation array", R "{L} observation row {j}" (and "... current
// ID", "... dimension", "... values"), "{L} observation row {j} component {c} real part" and
// "imaginary part". InvalidArgument: "{A} is outside the raw evidence", "{X} is malformed or not
// canonical", "{L} observation array has trailing or extra rows", and those of the cursor readers.
std::vector<ObservationRowRange> parse_raw_observation_array(std::string_view raw_evidence, std::uint32_t start,
                                                             std::uint32_t end,
                                                             std::span<const NumericalSourceCurrent> currents,
                                                             std::size_t current_count, std::uint32_t point_count,
                                                             std::string_view capture_label);

}  // namespace trindle
