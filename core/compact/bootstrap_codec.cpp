/*
 * Maps each field type of the two bodies onto the shared record primitives, one reader and one
 * writer per shape. Sequences are a varint count followed by the elements, and optionals a
 * presence marker followed by the value if there is one. Readers consume the decoder in place, so
 * fields must be read in the order in which they were written. Writers append to `out`, and the
 * size functions must stay in step with the writers they mirror.
 */
#include "compact/bootstrap_codec.hpp"

namespace trindle {
namespace {

template <typename T, typename ReadElement>
std::vector<T> read_vec(RecordDecoder& decoder, std::uint64_t element_charge, ReadElement&& read_element) {
  return read_sequence<T>(decoder, element_charge, std::forward<ReadElement>(read_element));
}

}  // namespace

std::vector<std::uint8_t> bootstrap_decode_bytes(RecordDecoder& decoder) { return read_bytes(decoder); }
std::string bootstrap_decode_string(RecordDecoder& decoder) { return read_text(decoder); }

std::optional<std::string> bootstrap_decode_option_string(RecordDecoder& decoder) {
  // The presence marker is consumed first; when it says absent, no text follows and nothing more
  // is read.
  if (!read_option_presence(decoder, "Option<String>")) return std::nullopt;
  return read_text(decoder);
}

std::optional<std::uint64_t> bootstrap_decode_option_u64(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<u64>")) return std::nullopt;
  return read_varint_u64(decoder);
}

std::vector<std::string> bootstrap_decode_string_vec(RecordDecoder& decoder) {
  return read_vec<std::string>(decoder, kElementChargeText, [](RecordDecoder& d) { return read_text(d); });
}
// The elements travel as unsigned varints and zigzag restores the sign: 0, 1, 2, 3 become 0, -1,
// 1, -2.
std::vector<std::int32_t> bootstrap_decode_i32_vec(RecordDecoder& decoder) {
  return read_varint_sequence<std::int32_t>(decoder, 32, true, [](std::uint64_t v) {
    return zigzag_decode_i32(static_cast<std::uint32_t>(v));
  });
}
std::vector<std::uint32_t> bootstrap_decode_u32_vec(RecordDecoder& decoder) {
  return read_varint_sequence<std::uint32_t>(decoder, 32, false, [](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
}
std::vector<std::uint64_t> bootstrap_decode_u64_vec(RecordDecoder& decoder) {
  return read_varint_sequence<std::uint64_t>(decoder, 64, false, [](std::uint64_t v) { return v; });
}
std::vector<bool> bootstrap_decode_bool_vec(RecordDecoder& decoder) {
  // The count is charged for before the reservation below, so a declared size meets the budget
  // before memory is set aside for it.
  const std::uint64_t count = read_sequence_count(decoder, kElementChargeBool);
  std::vector<bool> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Hands back this element's share of the up-front charge just before read_bool reads it, so
    // that the element is not charged twice.
    decoder.refund(kElementChargeBool);
    out.push_back(read_bool(decoder));
  }
  return out;
}

std::string physics_decode_string(RecordDecoder& decoder) { return read_text(decoder); }
// Shares the bootstrap reader, so a change to that layout changes the physics body too. The budget
// that applies is the one held by the decoder passed in.
std::vector<std::string> physics_decode_string_vec(RecordDecoder& decoder) { return bootstrap_decode_string_vec(decoder); }

void bootstrap_encode_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes) { write_bytes(out, bytes); }
void bootstrap_encode_bytes(std::vector<std::uint8_t>& out, std::string_view text) { write_text(out, text); }

void bootstrap_encode_option_string(std::vector<std::uint8_t>& out, const std::optional<std::string>& value) {
  write_option_presence(out, value.has_value());
  if (value) write_text(out, *value);
}

void bootstrap_encode_option_u64(std::vector<std::uint8_t>& out, const std::optional<std::uint64_t>& value) {
  // The marker is written even for an absent value, since the reader expects it in both cases.
  write_option_presence(out, value.has_value());
  if (value) write_varint_u64(out, *value);
}

void bootstrap_encode_string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> values) {
  write_varint_u64(out, values.size());
  for (const std::string& value : values) write_text(out, value);
}
void bootstrap_encode_i32_vec(std::vector<std::uint8_t>& out, std::span<const std::int32_t> values) {
  write_varint_u64(out, values.size());
  for (const std::int32_t value : values) write_i32(out, value);
}
void bootstrap_encode_u32_vec(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> values) {
  write_varint_u64(out, values.size());
  for (const std::uint32_t value : values) write_varint_u32(out, value);
}
void bootstrap_encode_u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values) {
  write_varint_u64(out, values.size());
  for (const std::uint64_t value : values) write_varint_u64(out, value);
}
void bootstrap_encode_bool_vec(std::vector<std::uint8_t>& out, const std::vector<bool>& values) {
  write_varint_u64(out, values.size());
  for (const bool value : values) write_bool(out, value);
}

// Must add up exactly what bootstrap_encode_string_vec appends. For {"ab", "c"} that is 1 byte of
// count, 1 + 2 for "ab" and 1 + 1 for "c", 6 in all.
std::uint64_t bootstrap_string_vec_size(std::span<const std::string> values) noexcept {
  std::uint64_t total = varint_size(values.size());
  for (const std::string& value : values) total += bytes_size(value.size());
  return total;
}

// Counterpart of bootstrap_encode_u64_vec: the values 0 and 1 take one byte each after a one-byte
// count, 3 in all.
std::uint64_t bootstrap_u64_vec_size(std::span<const std::uint64_t> values) noexcept {
  std::uint64_t total = varint_size(values.size());
  for (const std::uint64_t value : values) total += varint_size(value);
  return total;
}

}  // namespace trindle
