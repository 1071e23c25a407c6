// The compact binary record encoding: the primitive readers and writers that every compact
// record codec is built from.
//
// Records are their fields in declared order with nothing between them. Unsigned integers are
// variable-length: a value below 251 is its own byte; otherwise a marker byte is followed by the
// value in fixed width, little-endian (251: 2 bytes, 252: 4 bytes, 253: 8 bytes). Markers 254 and
// 255 are never written and always refused. Writers use the shortest form; readers accept any
// form whose width fits the target type.
//
// Every read charges the decoder's budget before it reads anything, so a hostile body cannot
// make the reader allocate more than the budget admits. Decode failures are thrown as
// `TrindleError` of kind Serialization; the caller adds its own context.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace trindle {

// Budget charges of the primitive reads.
inline constexpr std::uint64_t kChargeU16 = 2;
inline constexpr std::uint64_t kChargeU32 = 4;  // also i32 and enumeration indices
inline constexpr std::uint64_t kChargeU64 = 8;  // also i64, lengths and element counts
inline constexpr std::uint64_t kChargeF64 = 8;
inline constexpr std::uint64_t kChargeBool = 1;  // also option presence bytes

// Element charges of the primitive sequences.
inline constexpr std::uint64_t kElementChargeU32 = 4;  // also i32
inline constexpr std::uint64_t kElementChargeU64 = 8;
inline constexpr std::uint64_t kElementChargeBool = 1;
inline constexpr std::uint64_t kElementChargeText = 24;

// The decode failures. Each throws a Serialization error whose message describes the failure,
// so that every compact format renders them alike.
[[noreturn]] void fail_unexpected_end(std::uint64_t bytes_needed);
[[noreturn]] void fail_budget_exceeded();
// The message of a budget failure, for writers that tell it from the others.
inline constexpr std::string_view kDecodeBudgetExceeded = "decode budget exceeded";
// An integer marker wider than the field (or reserved) names the field's type and the type the
// marker announces, both unsigned, or both signed for a zigzag-mapped signed field.
[[noreturn]] void fail_invalid_integer_marker(std::uint8_t marker, unsigned width_bits, bool is_signed = false);
[[noreturn]] void fail_unexpected_variant(std::string_view type_name, std::uint64_t value, std::uint64_t min,
                                          std::uint64_t max);
[[noreturn]] void fail_invalid_utf8(std::size_t valid_bytes, std::size_t invalid_bytes);
[[noreturn]] void fail_invalid_bool(std::uint8_t byte);

// The state of one decode: the unread input and the budget charged so far against a limit.
class RecordDecoder {
 public:
  RecordDecoder(ByteSpan input, std::uint64_t budget_limit) noexcept
      : input_(input), limit_(budget_limit), headroom_(budget_limit) {}

  std::uint64_t charged() const noexcept { return limit_ - headroom_; }
  std::uint64_t budget_limit() const noexcept { return limit_; }
  std::size_t remaining() const noexcept { return input_.size() - position_; }
  bool at_end() const noexcept { return position_ == input_.size(); }
  ByteSpan rest() const noexcept { return input_.subspan(position_); }

  // Adds `units` to the charge; fails as budget exceeded, charging nothing, when the total
  // would overflow or pass the limit. A total equal to the limit is allowed.
  void charge(std::uint64_t units) {
    if (units > headroom_) fail_budget_exceeded();
    headroom_ -= units;
  }
  // Charges `count` elements of `element_charge` units each; an overflowing product fails as
  // budget exceeded.
  void charge_elements(std::uint64_t count, std::uint64_t element_charge);
  // Gives back units charged provisionally (one element's share of an up-front charge).
  void refund(std::uint64_t units) {
    TRINDLE_INVARIANT(units <= limit_ - headroom_, "compact record budget refund");
    headroom_ += units;
  }

  // The next `count` bytes; fails as an unexpected end, consuming nothing, when fewer remain.
  ByteSpan take(std::uint64_t count) {
    if (count > remaining()) fail_unexpected_end(count - remaining());
    const ByteSpan out = input_.subspan(position_, count);
    position_ += count;
    return out;
  }
  std::uint8_t take_byte() {
    if (position_ == input_.size()) fail_unexpected_end(1);
    return input_[position_++];
  }
  // True when at least `bytes` input bytes remain and `units` more can be charged: a record of
  // bounded size that fits can then be read straight from `rest()` and paid for at once.
  bool has_room(std::size_t bytes, std::uint64_t units) const noexcept {
    return remaining() >= bytes && headroom_ >= units;
  }
  // The next byte if it is below `bound`, consumed; otherwise nothing consumed and -1.
  int take_byte_below(std::uint8_t bound) noexcept {
    if (position_ == input_.size() || input_[position_] >= bound) return -1;
    return input_[position_++];
  }

 private:
  ByteSpan input_;
  std::size_t position_ = 0;
  std::uint64_t limit_;
  std::uint64_t headroom_;  // the limit less what is charged
};

// Zigzag mapping of signed integers: 0→0, −1→1, 1→2, −2→3, ...
constexpr std::uint32_t zigzag_encode_i32(std::int32_t value) noexcept {
  return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}
constexpr std::int32_t zigzag_decode_i32(std::uint32_t value) noexcept {
  return static_cast<std::int32_t>((value >> 1) ^ (0u - (value & 1u)));
}
constexpr std::uint64_t zigzag_encode_i64(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::int64_t zigzag_decode_i64(std::uint64_t value) noexcept {
  return static_cast<std::int64_t>((value >> 1) ^ (0ull - (value & 1ull)));
}

// A variable-length integer of a marker byte for a target of `width_bits` (16, 32 or 64), after
// the caller's charge; `is_signed` names a zigzag-mapped signed target in a marker failure.
std::uint64_t read_wide_varint(RecordDecoder& decoder, unsigned width_bits, bool is_signed);

// A variable-length integer at `at`, which is moved past it, where at least nine bytes are known to
// be readable; the marker rules of `read_wide_varint`, no charge.
inline std::uint64_t read_varint_in_room(const std::uint8_t*& at, unsigned width_bits, bool is_signed) {
  const std::uint8_t marker = *at;
  if (marker < 251) {
    ++at;
    return marker;
  }
  std::uint64_t value = 0;
  if (marker == 251) {
    value = load_le<std::uint16_t>(at + 1);
    at += 3;
  } else if (marker == 252 && width_bits >= 32) {
    value = load_le<std::uint32_t>(at + 1);
    at += 5;
  } else if (marker == 253 && width_bits >= 64) {
    value = load_le<std::uint64_t>(at + 1);
    at += 9;
  } else {
    fail_invalid_integer_marker(marker, width_bits, is_signed);
  }
  return value;
}

// Primitive readers. Each charges its budget first, then reads. One-byte integers, the common
// case, are read in line.
inline std::uint64_t read_varint(RecordDecoder& decoder, unsigned width_bits, bool is_signed) {
  const int small = decoder.take_byte_below(251);
  return small >= 0 ? static_cast<std::uint64_t>(small) : read_wide_varint(decoder, width_bits, is_signed);
}
inline std::uint16_t read_varint_u16(RecordDecoder& decoder) {  // charge 2
  decoder.charge(kChargeU16);
  return static_cast<std::uint16_t>(read_varint(decoder, 16, false));
}
inline std::uint32_t read_varint_u32(RecordDecoder& decoder) {  // charge 4
  decoder.charge(kChargeU32);
  return static_cast<std::uint32_t>(read_varint(decoder, 32, false));
}
inline std::uint64_t read_varint_u64(RecordDecoder& decoder) {  // charge 8
  decoder.charge(kChargeU64);
  return read_varint(decoder, 64, false);
}
inline std::int32_t read_i32(RecordDecoder& decoder) {  // charge 4, zigzag u32
  decoder.charge(kChargeU32);
  return zigzag_decode_i32(static_cast<std::uint32_t>(read_varint(decoder, 32, true)));
}
inline std::int64_t read_i64(RecordDecoder& decoder) {  // charge 8, zigzag u64
  decoder.charge(kChargeU64);
  return zigzag_decode_i64(read_varint(decoder, 64, true));
}
double read_f64(RecordDecoder& decoder);  // charge 8, eight bytes bit for bit
inline bool read_bool(RecordDecoder& decoder) {  // charge 1, byte 0 or 1
  decoder.charge(kChargeBool);
  const std::uint8_t byte = decoder.take_byte();
  if (byte > 1) fail_invalid_bool(byte);
  return byte == 1;
}
// A u64 length, a charge of that length, then the bytes.
std::vector<std::uint8_t> read_bytes(RecordDecoder& decoder);
// As `read_bytes`, then the bytes must be UTF-8.
std::string read_text(RecordDecoder& decoder);
// An option's presence byte (charge 1): 0 absent, 1 present; any other byte fails as an
// unexpected variant of `type_name` with range 0 to 1.
inline bool read_option_presence(RecordDecoder& decoder, std::string_view type_name) {
  decoder.charge(kChargeBool);
  const std::uint8_t byte = decoder.take_byte();
  if (byte > 1) fail_unexpected_variant(type_name, byte, 0, 1);
  return byte == 1;
}
// An enumeration's variant index as a u32; an index above `last_index` fails as an unexpected
// variant of `type_name` with range 0 to `last_index`.
inline std::uint32_t read_enum_index(RecordDecoder& decoder, std::string_view type_name, std::uint32_t last_index) {
  const std::uint32_t index = read_varint_u32(decoder);
  if (index > last_index) fail_unexpected_variant(type_name, index, 0, last_index);
  return index;
}
// A sequence's element count as a u64, then the up-front charge of `element_charge` units per
// declared element. The caller gives one element charge back before decoding each element.
std::uint64_t read_sequence_count(RecordDecoder& decoder, std::uint64_t element_charge);

// Fails as invalid UTF-8 unless `bytes` is well-formed UTF-8.
void require_utf8(std::string_view bytes);

// A whole sequence: the count with its up-front charge, storage reserved only after the charge
// was admitted, then per element one charge given back and `read_element(decoder)` called. A
// failure releases what was decoded.
template <typename T, typename ReadElement>
std::vector<T> read_sequence(RecordDecoder& decoder, std::uint64_t element_charge, ReadElement&& read_element) {
  const std::uint64_t count = read_sequence_count(decoder, element_charge);
  std::vector<T> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    decoder.refund(element_charge);
    out.push_back(read_element(decoder));
  }
  return out;
}

// A sequence of variable-length integers of `width_bits` (32 or 64) whose element charge is the
// charge of one integer read, each element turned into T by `convert`. The same values, charges
// and failures as `read_sequence` over the primitive reader: an element's read gives back exactly
// its provisional charge, so the budget cannot run out inside the sequence, and runs of elements
// that surely fit the input are read without a check per element.
template <typename T, typename Convert>
std::vector<T> read_varint_sequence(RecordDecoder& decoder, unsigned width_bits, bool is_signed, Convert&& convert) {
  const std::uint64_t element_charge = width_bits == 64 ? kChargeU64 : kChargeU32;
  const std::uint64_t count = read_sequence_count(decoder, element_charge);
  std::vector<T> out;
  out.reserve(count);
  constexpr std::size_t kMaxVarintBytes = 9;
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t fits = std::min<std::uint64_t>(decoder.remaining() / kMaxVarintBytes, count - done);
    if (fits == 0) {
      // Near the end of the input: the checked read, which reports a truncation exactly.
      decoder.refund(element_charge);
      decoder.charge(element_charge);
      out.push_back(convert(read_varint(decoder, width_bits, is_signed)));
      ++done;
      continue;
    }
    const std::uint8_t* const start = decoder.rest().data();
    const std::uint8_t* at = start;
    for (std::uint64_t k = 0; k < fits; ++k) out.push_back(convert(read_varint_in_room(at, width_bits, is_signed)));
    decoder.take(static_cast<std::size_t>(at - start));
    done += fits;
  }
  return out;
}

// Primitive writers. They append to the buffer and cannot fail; integers take the shortest form.
void write_varint_u64(std::vector<std::uint8_t>& out, std::uint64_t value);
inline void write_varint_u32(std::vector<std::uint8_t>& out, std::uint32_t value) { write_varint_u64(out, value); }
inline void write_varint_u16(std::vector<std::uint8_t>& out, std::uint16_t value) { write_varint_u64(out, value); }
inline void write_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
  write_varint_u32(out, zigzag_encode_i32(value));
}
inline void write_i64(std::vector<std::uint8_t>& out, std::int64_t value) {
  write_varint_u64(out, zigzag_encode_i64(value));
}
void write_f64(std::vector<std::uint8_t>& out, double value);
inline void write_bool(std::vector<std::uint8_t>& out, bool value) { out.push_back(value ? 1 : 0); }
inline void write_option_presence(std::vector<std::uint8_t>& out, bool present) { write_bool(out, present); }
// A u64 length, then the bytes. Texts are written with it too.
void write_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes);
inline void write_text(std::vector<std::uint8_t>& out, std::string_view text) { write_bytes(out, as_bytes(text)); }
// Counts and enumeration indices are written with `write_varint_u64` and `write_varint_u32`.

// Exact encoded sizes, for writers that size their output before encoding.
constexpr std::size_t varint_size(std::uint64_t value) noexcept {
  return value < 251 ? 1 : value <= 0xFFFF ? 3 : value <= 0xFFFFFFFF ? 5 : 9;
}
constexpr std::size_t i32_size(std::int32_t value) noexcept { return varint_size(zigzag_encode_i32(value)); }
constexpr std::size_t i64_size(std::int64_t value) noexcept { return varint_size(zigzag_encode_i64(value)); }
constexpr std::size_t bytes_size(std::uint64_t length) noexcept { return varint_size(length) + length; }
inline constexpr std::size_t kF64Size = 8;
inline constexpr std::size_t kBoolSize = 1;
inline constexpr std::size_t kPresenceSize = 1;  // an absent option is this byte alone

}  // namespace trindle
