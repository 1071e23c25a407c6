// Compact JSON values: free-form JSON carried inside compact binary records.
//
// A value is a tag (its variant's number) and a payload:
//   0 Null      nothing
//   1 Bool      one boolean byte
//   2 Unsigned  u64 varint
//   3 Signed    i64, zigzag then varint
//   4 Float     the binary64 bit pattern as a u64 varint; finite
//   5 String    text
//   6 Array     varint count, then each element tagged
//   7 Object    object body: varint count, then per entry the key as a text and the value tagged
// Object keys are unique and strictly ascending in byte order. An object that a record stores
// directly is written as a body alone, without the tag.
//
// The decoder refuses hostile input before it allocates: a depth cap, a node allowance per
// session, entry and text-length caps, the session's budget, strict key order and finite floats.
// The encoder writes whatever it is given; producers keep their values within those limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "compact/record.hpp"

namespace trindle {

// Decoder limits.
inline constexpr std::uint32_t kCompactJsonMaxDepth = 128;
inline constexpr std::uint64_t kCompactJsonNodeAllowance = 1'048'576;
inline constexpr std::uint64_t kCompactJsonMaxEntries = 262'144;
inline constexpr std::uint64_t kCompactJsonMaxTextBytes = 1'048'576;
// Provisional budget charges per declared array element and object entry.
inline constexpr std::uint64_t kCompactJsonElementCharge = 32;
inline constexpr std::uint64_t kCompactJsonEntryCharge = 56;

// The state of one decode: the record decoder (input and budget), the current depth and the
// node allowance left. Used by one caller for one payload; not used again after a failure.
class CompactDecodeSession {
 public:
  CompactDecodeSession(ByteSpan input, std::uint64_t budget_limit) noexcept : decoder_(input, budget_limit) {}

  RecordDecoder& decoder() noexcept { return decoder_; }
  const RecordDecoder& decoder() const noexcept { return decoder_; }
  std::uint32_t depth() const noexcept { return depth_; }
  std::uint64_t nodes_remaining() const noexcept { return nodes_remaining_; }

 private:
  friend class CompactJsonValue;

  RecordDecoder decoder_;
  std::uint32_t depth_ = 0;
  std::uint64_t nodes_remaining_ = kCompactJsonNodeAllowance;
};

class CompactJsonValue {
 public:
  // The variants, numbered as their tags.
  enum class Kind : std::uint8_t { Null = 0, Bool, Unsigned, Signed, Float, String, Array, Object };

  using Array = std::vector<CompactJsonValue>;
  using Entry = std::pair<std::string, CompactJsonValue>;
  using Object = std::vector<Entry>;  // in stored order

  CompactJsonValue() noexcept = default;  // Null

  static CompactJsonValue make_bool(bool value) { return CompactJsonValue(Storage(std::in_place_index<1>, value)); }
  static CompactJsonValue make_unsigned(std::uint64_t value) {
    return CompactJsonValue(Storage(std::in_place_index<2>, value));
  }
  static CompactJsonValue make_signed(std::int64_t value) {
    return CompactJsonValue(Storage(std::in_place_index<3>, value));
  }
  static CompactJsonValue make_float(double value) { return CompactJsonValue(Storage(std::in_place_index<4>, value)); }
  static CompactJsonValue make_string(std::string value) {
    return CompactJsonValue(Storage(std::in_place_index<5>, std::move(value)));
  }
  static CompactJsonValue make_array(Array value) {
    return CompactJsonValue(Storage(std::in_place_index<6>, std::move(value)));
  }
  static CompactJsonValue make_object(Object value) {
    return CompactJsonValue(Storage(std::in_place_index<7>, std::move(value)));
  }

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  // Accessors of the held variant; asking for another variant is an internal fault.
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_float() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // Same variant and equal payloads (floats compare as numbers, so 0.0 equals -0.0).
  bool operator==(const CompactJsonValue& other) const = default;

  // One tagged value.
  static CompactJsonValue decode(CompactDecodeSession& session);
  // An object body (count and entries); the values keep the session's depth.
  static Object decode_object(CompactDecodeSession& session);
  // An array body (count and elements); the elements are one level deeper.
  static Array decode_array(CompactDecodeSession& session);
  // A text; `label` ("string" or "object key") names it in messages.
  static std::string decode_string(CompactDecodeSession& session, std::string_view label);

  // Appends the tag and the payload. Checks neither limits nor key order.
  static void encode(const CompactJsonValue& value, std::vector<std::uint8_t>& out);
  // Appends an object body: the count, then per entry in stored order the key and the value.
  static void encode_object(const Object& entries, std::vector<std::uint8_t>& out);
  // The exact number of bytes `encode` and `encode_object` append.
  static std::size_t encoded_size(const CompactJsonValue& value) noexcept;
  static std::size_t encoded_object_size(const Object& entries) noexcept;

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  explicit CompactJsonValue(Storage storage) noexcept : storage_(std::move(storage)) {}

  Storage storage_;
};

}  // namespace trindle
