// The bounded forward cursor of the recurrence process-binding payload and its executor records:
// little-endian fields read at the position, every failure Artifact with the field's label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/sha256.hpp"

namespace trindle {

class BindingCursor {
 public:
  explicit BindingCursor(ByteSpan payload, std::size_t position = 0) noexcept : payload_(payload), position_(position) {}

  std::size_t position() const noexcept { return position_; }
  std::size_t size() const noexcept { return payload_.size(); }
  ByteSpan payload() const noexcept { return payload_; }

  // `width` bytes: "{label} range overflows" when the end overflows, "truncated {label}" when it
  // lies past the payload.
  ByteSpan take(std::uint64_t width, std::string_view label);
  // The end of `width` bytes from the position, checked as `take` checks it, without moving.
  std::size_t checked_end(std::uint64_t width, std::string_view label) const;
  // Moves past `count` bytes that a reader over `rest()` consumed.
  void advance(std::size_t count) noexcept { position_ += count; }
  ByteSpan rest() const noexcept { return payload_.subspan(position_); }

  std::uint8_t u8(std::string_view label) { return take(1, label)[0]; }
  std::uint16_t u16(std::string_view label) { return load_u16_le(take(2, label).data()); }
  std::uint32_t u32(std::string_view label) { return load_u32_le(take(4, label).data()); }
  std::uint64_t u64(std::string_view label) { return load_u64_le(take(8, label).data()); }
  // 0 or 1; Artifact "{label} is not a canonical boolean" otherwise.
  bool boolean(std::string_view label);
  // Integrity "{label} are nonzero or truncated" unless `width` zero bytes follow.
  void reserved(std::size_t width, std::string_view label);
  // A u32 byte length and that many bytes of non-empty UTF-8: "{label} range overflows",
  // "truncated {label}", "{label} is not UTF-8", "{label} is empty".
  std::string nonempty_utf8(std::string_view label);

 private:
  ByteSpan payload_;
  std::size_t position_ = 0;
};

// `digest` unless all zero: Artifact "{label} digest must not be all zero".
const Sha256Digest& require_nonzero_digest(const Sha256Digest& digest, std::string_view label);

}  // namespace trindle
