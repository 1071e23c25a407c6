/*
 * Turns typed fields into one byte sequence for SHA-256. The writers gather bytes in a shared
 * buffer, which flush empties into the hash when a field does not fit and finish empties at the
 * end. Fields carry no type marks, so changing the order or width of calls changes the digest.
 */
#include "recurrence/exact/semantic_digest.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

SemanticDigest SemanticDigest::create(const Sha256Digest& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    throw TrindleError::invalid_argument("semantic digest must not be all zero");
  }
  return SemanticDigest(bytes);
}

SemanticDigestStream::SemanticDigestStream(std::string_view domain_tag) {
  put(reinterpret_cast<const std::uint8_t*>(domain_tag.data()), domain_tag.size());
  u8(0);
}

void SemanticDigestStream::optional_digest(const Sha256Digest* value) {
  static constexpr Sha256Digest kAbsentDigest{};
  digest(value != nullptr ? *value : kAbsentDigest);
}

void SemanticDigestStream::exact(const ExactRational& value) {
  // Unsigned conversion is modulo 2^128, giving the two's complement bytes: numerator -2 becomes
  // fe, then fifteen ff.
  __extension__ using Unsigned = unsigned __int128;
  const auto numerator = static_cast<Unsigned>(value.numerator);
  const auto denominator = static_cast<Unsigned>(value.denominator);
  std::uint8_t raw[32];
  for (int i = 0; i < 16; ++i) {
    raw[i] = static_cast<std::uint8_t>(numerator >> (8 * i));
    raw[16 + i] = static_cast<std::uint8_t>(denominator >> (8 * i));
  }
  put(raw, sizeof(raw));
}

void SemanticDigestStream::exact(const ExactComplexRational& value) {
  exact(value.real);
  exact(value.imag);
}

void SemanticDigestStream::u32_list(std::span<const std::uint32_t> values) {
  // The count keeps adjacent lists apart: {1},{2,3} and {1,2},{3} would otherwise write the same
  // bytes.
  u64(values.size());
  for (const std::uint32_t value : values) u32(value);
}

void SemanticDigestStream::digest_list(std::span<const Sha256Digest> values) {
  u64(values.size());
  for (const Sha256Digest& value : values) digest(value);
}

void SemanticDigestStream::flush() {
  hash_.update(std::span<const std::uint8_t>(buffer_.data(), used_));
  // put and put_le rely on this reset to write from the buffer's start.
  used_ = 0;
}

Sha256Digest SemanticDigestStream::finish() {
  flush();
  return hash_.finish();
}

}  // namespace trindle
