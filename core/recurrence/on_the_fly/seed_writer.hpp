// The byte sink of the process-seed encoder. It appends the seed's fields to the encoder's buffer
// and keeps a 64-bit count of every byte of the payload, including the bytes the encoder writes
// to the buffer itself (it then sets the count), so that the encoder can prove at the end that it
// wrote exactly the size it planned.
//
// Each primitive checks the count before appending and fails with InvalidArgument
// "on-the-fly process-seed codec: payload byte accounting overflows u64" when the bytes would take
// it past 2^64 - 1. A primitive that writes a prefix first (the presence byte of an optional
// value, the length of a byte sequence) checks the prefix, appends and counts it, and only then
// checks the rest: a failure there leaves the prefix appended and counted. The encoder abandons
// the buffer after any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace trindle {

class SeedWriter {
 public:
  // Appends to `output`, counting from zero.
  explicit SeedWriter(std::vector<std::uint8_t>& output) noexcept : output_(&output) {}

  std::uint64_t count() const noexcept { return count_; }
  void set_count(std::uint64_t count) noexcept { count_ = count; }

  // The bytes unchanged: fixed-width scalars (already little-endian) and raw digests.
  void put_bytes(std::span<const std::uint8_t> bytes);
  // Absent: the byte 0x00. Present: the byte 0x01, then the value as 4 bytes, little-endian.
  void put_optional_u32(std::optional<std::uint32_t> value);
  // The length as 8 bytes, little-endian, then the bytes; a text is its UTF-8 bytes, unterminated.
  void put_len_prefixed_bytes(std::span<const std::uint8_t> bytes);
  void put_len_prefixed_bytes(std::string_view text);

 private:
  // Counts `size` more bytes, or fails when the count would overflow.
  void account(std::uint64_t size);
  void append(const std::uint8_t* data, std::size_t size);

  std::vector<std::uint8_t>* output_;
  std::uint64_t count_ = 0;
};

}  // namespace trindle
