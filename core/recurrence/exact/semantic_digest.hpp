// Semantic digests: 32-byte SHA-256 values that identify a record by its meaning and are never
// all zero, and the running hash that builds them field by field.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// A digest of 32 bytes of which at least one is not zero.
class SemanticDigest {
 public:
  // The digest holding exactly these bytes; InvalidArgument "semantic digest must not be all zero"
  // (no context) for 32 zero bytes.
  static SemanticDigest create(const Sha256Digest& bytes);

  const Sha256Digest& bytes() const noexcept { return bytes_; }
  friend bool operator==(const SemanticDigest&, const SemanticDigest&) = default;

 private:
  explicit SemanticDigest(const Sha256Digest& bytes) noexcept : bytes_(bytes) {}
  Sha256Digest bytes_;
};

// SHA-256 over a domain tag, one zero byte and the fields written after it, little-endian. The
// fields pass through a small buffer, so the hash is fed in blocks; nothing else is kept.
class SemanticDigestStream {
 public:
  explicit SemanticDigestStream(std::string_view domain_tag);

  void u8(std::uint8_t value) { put(&value, 1); }
  void u16(std::uint16_t value) { put_le(value); }
  void u32(std::uint32_t value) { put_le(value); }
  void i32(std::int32_t value) { put_le(static_cast<std::uint32_t>(value)); }
  void u64(std::uint64_t value) { put_le(value); }
  void digest(const Sha256Digest& value) { put(value.data(), value.size()); }
  // 32 zero bytes when absent.
  void optional_digest(const Sha256Digest* value);
  // Numerator then denominator, 16 bytes each, two's complement.
  void exact(const ExactRational& value);
  // The real part, then the imaginary part (64 bytes).
  void exact(const ExactComplexRational& value);
  // The length as u64, then the entries.
  void u32_list(std::span<const std::uint32_t> values);
  void digest_list(std::span<const Sha256Digest> values);
  void bytes(std::span<const std::uint8_t> values) { put(values.data(), values.size()); }

  // The SHA-256 of everything written; the stream must not be used afterwards.
  Sha256Digest finish();
  // The same, refused when all zero (see SemanticDigest::create).
  SemanticDigest finish_semantic() { return SemanticDigest::create(finish()); }

 private:
  template <typename T>
  void put_le(T value) {
    if (sizeof(T) > buffer_.size() - used_) flush();
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_.data() + used_, &value, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) buffer_[used_ + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    used_ += sizeof(T);
  }
  void put(const std::uint8_t* data, std::size_t size) {
    if (size > buffer_.size() - used_) {
      flush();
      if (size > buffer_.size()) {
        hash_.update(std::span(data, size));
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
  }
  void flush();

  Sha256 hash_;
  std::array<std::uint8_t, 8192> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace trindle
