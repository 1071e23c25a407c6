/*
 * Reads and writes the primitives of compact records and holds the functions that turn a bad read
 * into a Serialization error. Readers share one RecordDecoder, which carries both the input
 * position and the remaining budget, so they must run in the order the fields were written. The
 * inline read_varint passes integers on to this code when the first byte is 251 or more, or when
 * the input is empty. A failed read does not give back the budget it has charged.
 */
#include "compact/record.hpp"

#include <cstring>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "lengths are read as u64 and used as sizes");

void fail_unexpected_end(std::uint64_t bytes_needed) {
  fail(ErrorKind::Serialization, "unexpected end of input: {} more bytes needed", bytes_needed);
}

void fail_budget_exceeded() { fail(ErrorKind::Serialization, "{}", kDecodeBudgetExceeded); }

void fail_invalid_integer_marker(std::uint8_t marker, unsigned width_bits, bool is_signed) {
  const std::string_view signedness = is_signed ? "signed" : "unsigned";
  if (marker == 255) {
    fail(ErrorKind::Serialization, "invalid integer marker 255 for a {}-bit {} integer: is reserved", width_bits,
         signedness);
  }
  // From the varint readers only 252, 253 and 254 get this far, since 251 fits each target width.
  // Marker 252 against a 16-bit field is reported as announcing a 32-bit integer.
  const unsigned announced = marker == 252 ? 32 : marker == 253 ? 64 : 128;
  fail(ErrorKind::Serialization, "invalid integer marker {} for a {}-bit {} integer: announces a {}-bit {} integer",
       marker, width_bits, signedness, announced, signedness);
}

void fail_unexpected_variant(std::string_view type_name, std::uint64_t value, std::uint64_t min, std::uint64_t max) {
  fail(ErrorKind::Serialization, "unexpected variant {} of {}, expected {} to {}", value, type_name, min, max);
}

void fail_invalid_utf8(std::size_t valid_bytes, std::size_t invalid_bytes) {
  fail(ErrorKind::Serialization, "invalid UTF-8 after {} valid bytes (invalid sequence of {} bytes)", valid_bytes,
       invalid_bytes);
}

void fail_invalid_bool(std::uint8_t byte) { fail(ErrorKind::Serialization, "invalid boolean byte {}", byte); }

void RecordDecoder::charge_elements(std::uint64_t count, std::uint64_t element_charge) {
  std::uint64_t units = 0;
  // A wrapped product would charge little for a huge count, so overflow counts as over budget.
  if (!checked_mul(count, element_charge, units)) fail_budget_exceeded();
  charge(units);
}

std::uint64_t read_wide_varint(RecordDecoder& decoder, unsigned width_bits, bool is_signed) {
  const ByteSpan rest = decoder.rest();
  if (rest.empty()) fail_unexpected_end(1);
  const std::uint8_t marker = rest[0];
  if (marker < 251) {
    decoder.take(1);
    return marker;
  }
  std::size_t width = 0;
  // 251 needs no width test because the narrowest target is 16 bits. Longer forms are accepted for
  // small values too: the bytes 251, 5, 0 read as 5.
  if (marker == 251) {
    width = 2;
  } else if (marker == 252 && width_bits >= 32) {
    width = 4;
  } else if (marker == 253 && width_bits >= 64) {
    width = 8;
  } else {
    fail_invalid_integer_marker(marker, width_bits, is_signed);
  }
  // The marker is judged before this take, so a refused marker is reported even on truncated
  // input. With marker 252 and two bytes left in all, take asks for five and reports three more
  // needed.
  const std::uint8_t* bytes = decoder.take(1 + width).data() + 1;
  return width == 2 ? load_le<std::uint16_t>(bytes) : width == 4 ? load_le<std::uint32_t>(bytes)
                                                                 : load_le<std::uint64_t>(bytes);
}

double read_f64(RecordDecoder& decoder) {
  decoder.charge(kChargeF64);
  return load_le<double>(decoder.take(8).data());
}

std::vector<std::uint8_t> read_bytes(RecordDecoder& decoder) {
  const std::uint64_t length = read_varint_u64(decoder);
  // Charged before the take, so a length beyond both budget and input fails on budget. A length of
  // 3 costs 8 + 3 = 11 units.
  decoder.charge(length);
  const ByteSpan bytes = decoder.take(length);
  return {bytes.begin(), bytes.end()};
}

std::string read_text(RecordDecoder& decoder) {
  const std::uint64_t length = read_varint_u64(decoder);
  decoder.charge(length);
  const std::string_view text = as_text(decoder.take(length));
  // Checked on the view, so malformed text throws before a string is allocated.
  require_utf8(text);
  return std::string(text);
}

std::uint64_t read_sequence_count(RecordDecoder& decoder, std::uint64_t element_charge) {
  // A free element would let a claimed count through unbounded.
  TRINDLE_INVARIANT(element_charge > 0, "compact record sequence element charge");
  const std::uint64_t count = read_varint_u64(decoder);
  decoder.charge_elements(count, element_charge);
  return count;
}

void require_utf8(std::string_view bytes) {
  std::size_t invalid = 0;
  const std::size_t valid = utf8_valid_prefix(bytes, &invalid);
  if (valid != bytes.size()) fail_invalid_utf8(valid, invalid);
}

void write_varint_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // These bounds must match varint_size, or sizes computed ahead would differ from what is
  // written: 250 takes one byte, 251 takes three.
  if (value < 251) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    out.push_back(251);
    append_le(out, static_cast<std::uint16_t>(value));
  } else if (value <= 0xFFFFFFFF) {
    out.push_back(252);
    append_le(out, static_cast<std::uint32_t>(value));
  } else {
    out.push_back(253);
    append_le(out, value);
  }
}

void write_f64(std::vector<std::uint8_t>& out, double value) { append_le(out, value); }

void write_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes) {
  write_varint_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace trindle
