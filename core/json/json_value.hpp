// The generic JSON value: the document model of the JSON reader.
//
// Numbers keep their lexical class: a non-negative integer that fits 64 bits is Unsigned, a
// negative integer that fits 64 bits is Signed, anything else (a fraction, an exponent, or an
// integer too large for 64 bits) is Float. Objects are ordered lists of members; a value parsed
// as a document ("parsed" mode) holds each key once, in ascending byte order, the last of a
// repeated key winning; a value buffered while reading a record ("read-ahead" mode) keeps the
// members in document order, repeated keys included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trindle {

class JsonValue;

struct JsonNull {
  bool operator==(const JsonNull&) const = default;
};
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  JsonValue() noexcept = default;
  JsonValue(JsonNull) noexcept {}
  explicit JsonValue(bool value) : data_(value) {}
  explicit JsonValue(std::uint64_t value) : data_(value) {}
  explicit JsonValue(std::int64_t value) : data_(value) {}
  explicit JsonValue(double value) : data_(value) {}
  explicit JsonValue(std::string value) : data_(std::move(value)) {}
  explicit JsonValue(JsonArray value) : data_(std::move(value)) {}
  explicit JsonValue(JsonObject value) : data_(std::move(value)) {}

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
  bool is_signed() const noexcept { return kind() == Kind::Signed; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_number() const noexcept { return is_unsigned() || is_signed() || is_float(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // The number's value as a double, whatever its class.
  double number_as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(data_); }
  JsonArray& as_array() { return std::get<JsonArray>(data_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(data_); }
  JsonObject& as_object() { return std::get<JsonObject>(data_); }

  // The member of an object with this key (the first, for a read-ahead object), or nullptr.
  const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue& other) const = default;

 private:
  std::variant<JsonNull, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> data_;
};

// A compact JSON text of the value: no blanks, members in stored order, numbers in their
// class's shortest form (floats as shortest round-trip text, keeping ".0").
std::string to_json_text(const JsonValue& value);

// Shortest round-trip text of a double in positional notation, with ".0" added to an integral
// value ("2.0", "0.1", "18446744073709552000.0"); "inf", "-inf" or "NaN" for non-finite values.
std::string float_text(double value);

}  // namespace trindle
