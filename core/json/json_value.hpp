// The generic JSON value: the document model of the JSON reader.
//
// Numbers keep their lexical class: a non-negative integer that fits 64 bits (`-0` is the
// integer zero) is Unsigned, a negative integer that fits 64 bits is Signed, anything else (a
// fraction, an exponent, or an integer too large for 64 bits) is Float. Objects are ordered lists of members; a value parsed
// as a document ("parsed" mode) holds each key once, in ascending byte order, the last of a
// repeated key winning; a value buffered while reading a record ("read-ahead" mode) keeps the
// members in document order, repeated keys included.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trindle {

class JsonValue;

struct JsonNull {
  bool operator==(const JsonNull&) const = default;
};
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

// Sixteen bytes: scalars are held in place, strings, arrays and objects in a block of their own,
// so that a large array of numbers costs a few times its text, not tens of times.
class JsonValue {
 public:
  // The kinds from String on own a block.
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  JsonValue() noexcept = default;
  JsonValue(JsonNull) noexcept {}
  explicit JsonValue(bool value) noexcept : kind_(Kind::Bool) { payload_.boolean = value; }
  explicit JsonValue(std::uint64_t value) noexcept : kind_(Kind::Unsigned) { payload_.unsigned_value = value; }
  explicit JsonValue(std::int64_t value) noexcept : kind_(Kind::Signed) { payload_.signed_value = value; }
  explicit JsonValue(double value) noexcept : kind_(Kind::Float) { payload_.float_value = value; }
  explicit JsonValue(std::string value);
  explicit JsonValue(JsonArray value);
  explicit JsonValue(JsonObject value);

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept : payload_(other.payload_), kind_(other.kind_) { other.kind_ = Kind::Null; }
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() {
    if (kind_ >= Kind::String) release();
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
  bool is_signed() const noexcept { return kind() == Kind::Signed; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept { return is_unsigned() || is_signed() || is_float(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Each accessor requires its kind.
  bool as_bool() const { return require(Kind::Bool).payload_.boolean; }
  std::uint64_t as_unsigned() const { return require(Kind::Unsigned).payload_.unsigned_value; }
  std::int64_t as_signed() const { return require(Kind::Signed).payload_.signed_value; }
  double as_float() const { return require(Kind::Float).payload_.float_value; }
  // The number's value as a double, whatever its class.
  double number_as_double() const;
  const std::string& as_string() const { return *require(Kind::String).payload_.string; }
  const JsonArray& as_array() const { return *require(Kind::Array).payload_.array; }
  JsonArray& as_array() { return *require(Kind::Array).payload_.array; }
  const JsonObject& as_object() const { return *require(Kind::Object).payload_.object; }
  JsonObject& as_object() { return *require(Kind::Object).payload_.object; }

  // The member of an object with this key (the first, for a read-ahead object), or nullptr.
  const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue& other) const;

 private:
  union Payload {
    bool boolean;
    std::uint64_t unsigned_value;
    std::int64_t signed_value;
    double float_value;
    std::string* string;
    JsonArray* array;
    JsonObject* object;
  };

  const JsonValue& require(Kind kind) const {
    if (kind_ != kind) fail_kind(kind);
    return *this;
  }
  JsonValue& require(Kind kind) {
    if (kind_ != kind) fail_kind(kind);
    return *this;
  }
  [[noreturn]] void fail_kind(Kind wanted) const;
  void release() noexcept;

  Payload payload_{.unsigned_value = 0};
  Kind kind_ = Kind::Null;
};

// The parsed form of an object whose members are given in document order: fills `order` with the
// positions of the members it keeps (the last of each key) in ascending byte order of their keys.
// One sort of positions, and none when the keys already ascend; `order` is reusable scratch.
void parsed_member_order(std::span<const JsonMember> members, std::vector<std::uint32_t>& order);

// An object value of `members` in ascending byte order of their keys, whatever the order given
// (the form of every object this system builds for others to read); keys must be distinct.
JsonValue key_ordered_object(JsonObject members);

// An array of unsigned numbers, in the order given.
JsonValue json_u32_array(std::span<const std::uint32_t> values);

// A compact JSON text of the value: no blanks, members in stored order, numbers in their
// class's shortest form (floats as shortest round-trip text, keeping ".0").
std::string to_json_text(const JsonValue& value);

// Shortest round-trip text of a double in positional notation, with ".0" added to an integral
// value ("2.0", "0.1", "18446744073709552000.0"); "inf", "-inf" or "NaN" for non-finite values.
std::string float_text(double value);

// The same text as messages show a real number: without the ".0" of an integral value ("2", "0.5",
// "-0"); "inf", "-inf" or "NaN" for non-finite values.
std::string message_real_text(double value);

}  // namespace trindle
