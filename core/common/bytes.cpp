/*
 * Turns a failed ByteReader bounds check into the exception its TruncationReport describes, and
 * tests byte ranges for zero.
 */
#include "common/bytes.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

void ByteReader::truncated(std::string_view label, std::size_t count) const {
  if (report_.with_sizes) {
    fail(report_.kind, "{}truncated {} at byte {}: need {}, have {}", report_.prefix, label, position_, count,
         remaining());
  }
  fail(report_.kind, "{}truncated {} at byte {}", report_.prefix, label, position_);
}

// An empty range counts as all zero.
bool all_zero(ByteSpan bytes) noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace trindle
