#include "common/bytes.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

void ByteReader::truncated(std::string_view label) const {
  fail(ErrorKind::Integrity, "truncated {} at byte {}", label, position_);
}

bool all_zero(ByteSpan bytes) noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace trindle
