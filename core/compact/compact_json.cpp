/*
 * Decodes, encodes and measures tagged JSON trees. Decoding recurses from a value into its array
 * elements or object entries, and the session passed along carries the input position, the budget,
 * the depth and the node allowance across the whole tree. Counts and lengths are checked against
 * their caps, then charged, and only then is memory reserved. Encoding and measuring walk the tree
 * in the same shape, so a change to the layout has to be made in the decoder, the encoder and the
 * size functions together.
 */
#include "compact/compact_json.hpp"

#include <bit>

#include "common/error.hpp"
#include "common/try_reserve.hpp"

namespace trindle {
namespace {

// The exponent bits of a binary64. All of them set means infinity or NaN, whatever the sign and
// fraction.
constexpr std::uint64_t kFloatExponentMask = 0x7FF0'0000'0000'0000ull;

// A count equal to the limit passes. Callers run this before charging and reserving, so an
// oversized count stops there.
void check_entry_count(std::string_view label, std::uint64_t count) {
  if (count > kCompactJsonMaxEntries) {
    fail(ErrorKind::Serialization, "compact JSON {} contains {} entries, exceeding the {}-entry limit", label, count,
         kCompactJsonMaxEntries);
  }
}

// One level deeper for the lifetime of the guard, on success and on failure.
class CompactDepthGuard {
 public:
  explicit CompactDepthGuard(std::uint32_t& depth) noexcept : depth_(depth), saved_(depth) { ++depth_; }
  // Restoring the saved depth in the destructor also covers a decode that leaves by an exception.
  ~CompactDepthGuard() { depth_ = saved_; }
  CompactDepthGuard(const CompactDepthGuard&) = delete;
  CompactDepthGuard& operator=(const CompactDepthGuard&) = delete;

 private:
  std::uint32_t& depth_;
  std::uint32_t saved_;
};

}  // namespace

bool CompactJsonValue::as_bool() const {
  // The accessors check the kind ahead of std::get, which would otherwise report a mismatch as
  // std::bad_variant_access.
  TRINDLE_INVARIANT(kind() == Kind::Bool, "compact JSON value accessed as a boolean");
  return std::get<bool>(storage_);
}

std::uint64_t CompactJsonValue::as_unsigned() const {
  TRINDLE_INVARIANT(kind() == Kind::Unsigned, "compact JSON value accessed as an unsigned integer");
  return std::get<std::uint64_t>(storage_);
}

std::int64_t CompactJsonValue::as_signed() const {
  TRINDLE_INVARIANT(kind() == Kind::Signed, "compact JSON value accessed as a signed integer");
  return std::get<std::int64_t>(storage_);
}

double CompactJsonValue::as_float() const {
  TRINDLE_INVARIANT(kind() == Kind::Float, "compact JSON value accessed as a float");
  return std::get<double>(storage_);
}

// The string, array and object accessors return references into this value, valid only while it
// lives and keeps the same contents.
const std::string& CompactJsonValue::as_string() const {
  TRINDLE_INVARIANT(kind() == Kind::String, "compact JSON value accessed as a string");
  return std::get<std::string>(storage_);
}

const CompactJsonValue::Array& CompactJsonValue::as_array() const {
  TRINDLE_INVARIANT(kind() == Kind::Array, "compact JSON value accessed as an array");
  return std::get<Array>(storage_);
}

const CompactJsonValue::Object& CompactJsonValue::as_object() const {
  TRINDLE_INVARIANT(kind() == Kind::Object, "compact JSON value accessed as an object");
  return std::get<Object>(storage_);
}

CompactJsonValue CompactJsonValue::decode(CompactDecodeSession& session) {
  // The outermost value of a fresh session has depth 0, so a value inside 128 nested containers is
  // still accepted and one inside 129 is refused.
  if (session.depth_ > kCompactJsonMaxDepth) {
    fail(ErrorKind::Serialization, "compact JSON nesting exceeds its depth limit");
  }
  if (session.nodes_remaining_ == 0) fail(ErrorKind::Serialization, "compact JSON node count exceeds its limit");
  // Each tagged value costs one node, containers included; object keys cost none. The allowance is
  // shared by the whole session and is not given back.
  --session.nodes_remaining_;

  RecordDecoder& decoder = session.decoder_;
  const std::uint32_t tag = read_varint_u32(decoder);
  switch (tag) {
    case 0:
      return CompactJsonValue();
    case 1:
      return make_bool(read_bool(decoder));
    case 2:
      return make_unsigned(read_varint_u64(decoder));
    case 3:
      return make_signed(read_i64(decoder));
    case 4: {
      const std::uint64_t bits = read_varint_u64(decoder);
      // Tested on the raw bits before the cast. The bits are otherwise kept as they are, so -0.0
      // keeps its sign.
      if ((bits & kFloatExponentMask) == kFloatExponentMask) {
        fail(ErrorKind::Serialization, "compact JSON number must be finite");
      }
      return make_float(std::bit_cast<double>(bits));
    }
    case 5:
      return make_string(decode_string(session, "string"));
    case 6:
      return make_array(decode_array(session));
    case 7: {
      // The guard sits here and not in decode_object because an object body read directly keeps
      // the session's depth. decode_array has its own guard, so the array case needs none.
      const CompactDepthGuard deeper(session.depth_);
      return make_object(decode_object(session));
    }
    default:
      fail_unexpected_variant("CompactJsonValue", tag, 0, 7);
  }
}

std::string CompactJsonValue::decode_string(CompactDecodeSession& session, std::string_view label) {
  RecordDecoder& decoder = session.decoder_;
  const std::uint64_t length = read_varint_u64(decoder);
  if (length > kCompactJsonMaxTextBytes) {
    fail(ErrorKind::Serialization, "compact JSON {} contains {} bytes, exceeding the {}-byte limit", label, length,
         kCompactJsonMaxTextBytes);
  }
  // The declared length is charged before the reservation, so the budget is applied ahead of the
  // allocation.
  decoder.charge(length);
  std::string text;
  if (const std::string_view reason = try_reserve([&] { text.reserve(length); }); !reason.empty()) {
    fail(ErrorKind::Serialization, "could not allocate compact JSON {}: {}", label, reason);
  }
  // This view borrows the decoder's input. It is checked as UTF-8 first and then copied into the
  // capacity reserved above.
  const std::string_view bytes = as_text(decoder.take(length));
  require_utf8(bytes);
  text.assign(bytes);
  return text;
}

CompactJsonValue::Array CompactJsonValue::decode_array(CompactDecodeSession& session) {
  RecordDecoder& decoder = session.decoder_;
  const std::uint64_t count = read_varint_u64(decoder);
  check_entry_count("array", count);
  // A provisional charge for the whole array: 3 elements take 96 at once, and 32 is returned
  // before each one is decoded. By the end only what the elements themselves charged remains.
  decoder.charge_elements(count, kCompactJsonElementCharge);
  Array elements;
  if (count > 0) {
    if (const std::string_view reason = try_reserve([&] { elements.reserve(count); }); !reason.empty()) {
      fail(ErrorKind::Serialization, "could not allocate compact JSON array: {}", reason);
    }
  }
  // Raised after the count is read and held for the whole loop, so siblings share one depth.
  const CompactDepthGuard deeper(session.depth_);
  for (std::uint64_t i = 0; i < count; ++i) {
    decoder.refund(kCompactJsonElementCharge);
    elements.push_back(decode(session));
  }
  return elements;
}

CompactJsonValue::Object CompactJsonValue::decode_object(CompactDecodeSession& session) {
  RecordDecoder& decoder = session.decoder_;
  const std::uint64_t count = read_varint_u64(decoder);
  check_entry_count("object", count);
  // Same scheme as for arrays at 56 per entry: 2 entries take 112, returned one entry at a time
  // before the key is read.
  decoder.charge_elements(count, kCompactJsonEntryCharge);
  Object entries;
  if (count > 0) {
    if (const std::string_view reason = try_reserve([&] { entries.reserve(count); }); !reason.empty()) {
      fail(ErrorKind::Serialization, "could not allocate compact JSON object: {}", reason);
    }
  }
  // Comparing each key with the one before it is enough to prove the whole object ordered and free
  // of duplicates: "a", "ab", "b" passes, while a second "a" after "a" fails before its value is
  // decoded.
  for (std::uint64_t i = 0; i < count; ++i) {
    decoder.refund(kCompactJsonEntryCharge);
    std::string key = decode_string(session, "object key");
    // std::string compares bytes as unsigned, so a proper prefix sorts first and UTF-8 after ASCII.
    if (!entries.empty() && !(key > entries.back().first)) {
      fail(ErrorKind::Serialization, "compact JSON object keys must be unique and strictly ordered");
    }
    CompactJsonValue value = decode(session);
    entries.emplace_back(std::move(key), std::move(value));
  }
  return entries;
}

void CompactJsonValue::encode(const CompactJsonValue& value, std::vector<std::uint8_t>& out) {
  // The variant index doubles as the tag, so the order of the Storage alternatives is part of the
  // format. Tags 0 to 7 fit in one byte, which the decoder reads back as a varint.
  out.push_back(static_cast<std::uint8_t>(value.storage_.index()));
  switch (value.kind()) {
    case Kind::Null:
      break;
    case Kind::Bool:
      write_bool(out, std::get<bool>(value.storage_));
      break;
    case Kind::Unsigned:
      write_varint_u64(out, std::get<std::uint64_t>(value.storage_));
      break;
    case Kind::Signed:
      write_i64(out, std::get<std::int64_t>(value.storage_));
      break;
    case Kind::Float:
      // Writes the bit pattern without testing it; an infinity or NaN would be written here and
      // then refused by decode.
      write_varint_u64(out, std::bit_cast<std::uint64_t>(std::get<double>(value.storage_)));
      break;
    case Kind::String:
      write_text(out, std::get<std::string>(value.storage_));
      break;
    case Kind::Array: {
      const Array& elements = std::get<Array>(value.storage_);
      write_varint_u64(out, elements.size());
      for (const CompactJsonValue& element : elements) encode(element, out);
      break;
    }
    case Kind::Object:
      encode_object(std::get<Object>(value.storage_), out);
      break;
  }
}

void CompactJsonValue::encode_object(const Object& entries, std::vector<std::uint8_t>& out) {
  write_varint_u64(out, entries.size());
  for (const auto& [key, value] : entries) {
    write_text(out, key);
    encode(value, out);
  }
}

// Follows `encode` case by case. The array [true, null] takes 1 for the tag, 1 for the count, 2
// for true and 1 for null, 5 in all.
std::size_t CompactJsonValue::encoded_size(const CompactJsonValue& value) noexcept {
  constexpr std::size_t kTagSize = 1;
  switch (value.kind()) {
    case Kind::Null:
      return kTagSize;
    case Kind::Bool:
      return kTagSize + kBoolSize;
    case Kind::Unsigned:
      return kTagSize + varint_size(std::get<std::uint64_t>(value.storage_));
    case Kind::Signed:
      return kTagSize + i64_size(std::get<std::int64_t>(value.storage_));
    case Kind::Float:
      return kTagSize + varint_size(std::bit_cast<std::uint64_t>(std::get<double>(value.storage_)));
    case Kind::String:
      return kTagSize + bytes_size(std::get<std::string>(value.storage_).size());
    case Kind::Array: {
      const Array& elements = std::get<Array>(value.storage_);
      std::size_t size = kTagSize + varint_size(elements.size());
      for (const CompactJsonValue& element : elements) size += encoded_size(element);
      return size;
    }
    case Kind::Object:
      return kTagSize + encoded_object_size(std::get<Object>(value.storage_));
  }
  return kTagSize;
}

// Leaves out the tag, which encoded_size adds. For {"a": null} the body is 1 for the count, 2 for
// the key and 1 for the value, so 4 here and 5 as a tagged value.
std::size_t CompactJsonValue::encoded_object_size(const Object& entries) noexcept {
  std::size_t size = varint_size(entries.size());
  for (const auto& [key, value] : entries) size += bytes_size(key.size()) + encoded_size(value);
  return size;
}

}  // namespace trindle
