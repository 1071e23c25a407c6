// Little-endian loads and stores, and the bounds-checked byte reader shared by every binary
// format.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace trindle {

static_assert(std::endian::native == std::endian::little, "the engine assumes a little-endian host");

using ByteSpan = std::span<const std::uint8_t>;

template <typename T>
inline T load_le(const std::uint8_t* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline std::uint16_t load_u16_le(const std::uint8_t* p) noexcept { return load_le<std::uint16_t>(p); }
inline std::uint32_t load_u32_le(const std::uint8_t* p) noexcept { return load_le<std::uint32_t>(p); }
inline std::uint64_t load_u64_le(const std::uint8_t* p) noexcept { return load_le<std::uint64_t>(p); }

template <typename T>
inline void store_le(std::uint8_t* p, T value) noexcept {
  std::memcpy(p, &value, sizeof value);
}

template <typename T>
inline void append_le(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

inline ByteSpan as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteSpan bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// How a format reports a read past the end of its bytes: the error kind, a prefix put before the
// message, and whether the message adds ": need {count}, have {remaining}".
struct TruncationReport {
  ErrorKind kind = ErrorKind::Integrity;
  std::string_view prefix;
  bool with_sizes = false;
};

// Reads fixed-width little-endian fields from a byte range. A read past the end throws
// "truncated {label} at byte {position}" in the form of the reader's `TruncationReport`
// (by default Integrity, no prefix, no sizes) and consumes nothing.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan data, TruncationReport report = {}) noexcept : data_(data), report_(report) {}

  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return data_.size() - position_; }
  bool at_end() const noexcept { return position_ == data_.size(); }
  ByteSpan rest() const noexcept { return data_.subspan(position_); }

  ByteSpan take(std::size_t count, std::string_view label);
  void skip(std::size_t count, std::string_view label) { take(count, label); }

  std::uint8_t u8(std::string_view label) { return take(1, label)[0]; }
  std::uint16_t u16(std::string_view label) { return load_u16_le(take(2, label).data()); }
  std::uint32_t u32(std::string_view label) { return load_u32_le(take(4, label).data()); }
  std::uint64_t u64(std::string_view label) { return load_u64_le(take(8, label).data()); }
  std::int32_t i32(std::string_view label) { return load_le<std::int32_t>(take(4, label).data()); }
  std::int64_t i64(std::string_view label) { return load_le<std::int64_t>(take(8, label).data()); }
  double f64(std::string_view label) { return load_le<double>(take(8, label).data()); }
  // A 16-byte two's complement integer.
  __int128 i128(std::string_view label) { return load_le<__int128>(take(16, label).data()); }

 private:
  [[noreturn]] void truncated(std::string_view label, std::size_t count) const;

  ByteSpan data_;
  TruncationReport report_;
  std::size_t position_ = 0;
};

inline ByteSpan ByteReader::take(std::size_t count, std::string_view label) {
  if (count > remaining()) truncated(label, count);
  const ByteSpan out = data_.subspan(position_, count);
  position_ += count;
  return out;
}

// True when every byte of the range is zero.
bool all_zero(ByteSpan bytes) noexcept;

}  // namespace trindle
