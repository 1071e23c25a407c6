/*
 * Builds, copies, compares and writes out JsonValue, a tagged union that keeps scalars inline and
 * owns a heap block for a string, array or object. The kind tag decides which payload member is
 * live, so construction, copying, moving and release must keep tag and pointer in step. Text
 * output is a recursive walk that appends to one string, with floats going through float_text. The
 * other functions put object members into ascending key order, either by sorting positions and
 * dropping repeated keys or by sorting the members and insisting on distinct keys.
 */
#include "json/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/core.h>

#include "common/error.hpp"

namespace trindle {
namespace {

// Escapes quotes, backslashes and control bytes. Bytes from 0x80 up are copied unchanged, so UTF-8
// text stays as it is.
void append_string_literal(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for control
    // bytes below; the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_json(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::Unsigned: out += std::to_string(value.as_unsigned()); return;
    case JsonValue::Kind::Signed: out += std::to_string(value.as_signed()); return;
    case JsonValue::Kind::Float: {
      const double d = value.as_float();
      // JSON has no notation for infinities or NaN, so they become null and do not survive a round
      // trip.
      out += std::isfinite(d) ? float_text(d) : "null";
      return;
    }
    case JsonValue::Kind::String: append_string_literal(out, value.as_string()); return;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string_literal(out, key);
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

static_assert(sizeof(JsonValue) == 16);

JsonValue::JsonValue(std::string value) : kind_(Kind::String) { payload_.string = new std::string(std::move(value)); }
JsonValue::JsonValue(JsonArray value) : kind_(Kind::Array) { payload_.array = new JsonArray(std::move(value)); }
JsonValue::JsonValue(JsonObject value) : kind_(Kind::Object) { payload_.object = new JsonObject(std::move(value)); }

// Copies deeply. The payload is first copied bit for bit, which is enough for scalars; the owning
// kinds then replace the borrowed pointer with a block of their own, or both values would delete
// the same one.
JsonValue::JsonValue(const JsonValue& other) : payload_(other.payload_), kind_(other.kind_) {
  switch (kind_) {
    case Kind::String: payload_.string = new std::string(*other.payload_.string); break;
    case Kind::Array: payload_.array = new JsonArray(*other.payload_.array); break;
    case Kind::Object: payload_.object = new JsonObject(*other.payload_.object); break;
    default: break;
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  // The copy is complete before the old content is released, so a failed allocation leaves this
  // value unchanged, and `other` may even be an element of this value.
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    if (kind_ >= Kind::String) release();
    payload_ = other.payload_;
    kind_ = other.kind_;
    // Ownership has passed over; left with its old kind, the source would delete the same block in
    // its destructor.
    other.kind_ = Kind::Null;
  }
  return *this;
}

void JsonValue::release() noexcept {
  switch (kind_) {
    case Kind::String: delete payload_.string; break;
    case Kind::Array: delete payload_.array; break;
    case Kind::Object: delete payload_.object; break;
    default: break;
  }
  // Resetting the kind means a second release finds nothing to delete.
  kind_ = Kind::Null;
}

void JsonValue::fail_kind(Kind wanted) const {
  // Indexed by the numeric value of Kind, so the names must follow the order of the enumerators.
  static constexpr std::string_view kNames[] = {"null", "boolean", "unsigned integer", "signed integer",
                                                "float", "string", "array", "object"};
  fail_invariant(fmt::format("JSON {} read as {}", kNames[static_cast<std::size_t>(kind_)],
                             kNames[static_cast<std::size_t>(wanted)]));
}

bool JsonValue::operator==(const JsonValue& other) const {
  // Numbers of different classes are unequal even when their values agree: Unsigned 1 differs from
  // Float 1.0. Objects compare as member lists, so order counts too.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return payload_.boolean == other.payload_.boolean;
    case Kind::Unsigned: return payload_.unsigned_value == other.payload_.unsigned_value;
    case Kind::Signed: return payload_.signed_value == other.payload_.signed_value;
    case Kind::Float: return payload_.float_value == other.payload_.float_value;
    case Kind::String: return *payload_.string == *other.payload_.string;
    case Kind::Array: return *payload_.array == *other.payload_.array;
    case Kind::Object: return *payload_.object == *other.payload_.object;
  }
  return false;
}

double JsonValue::number_as_double() const {
  switch (kind()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Signed: return static_cast<double>(as_signed());
    case Kind::Float: return as_float();
    default: fail_invariant("JSON value is not a number");
  }
}

// A linear scan that works for sorted and unsorted objects alike. The pointer refers into this
// value, so changing the member list can invalidate it.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, member] : as_object()) {
    if (name == key) return &member;
  }
  return nullptr;
}

void parsed_member_order(std::span<const JsonMember> members, std::vector<std::uint32_t>& order) {
  TRINDLE_INVARIANT(members.size() <= std::numeric_limits<std::uint32_t>::max(), "JSON object member count fits u32");
  order.resize(members.size());
  std::iota(order.begin(), order.end(), 0u);
  // Equal neighbours count as not ascending, so repeated keys also take the sorting path, where
  // they are removed.
  const auto not_ascending = [](const JsonMember& a, const JsonMember& b) { return !(a.first < b.first); };
  if (std::adjacent_find(members.begin(), members.end(), not_ascending) == members.end()) return;
  // Positions break ties, so that the members of one key stay in document order.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = members[a].first.compare(members[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Skips a position while the next one has the same key, leaving the last of each run. Keys b,
    // a, b sort to positions 1, 0, 2, and 1, 2 are kept.
    if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
}

std::string to_json_text(const JsonValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, written out positionally.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // std::stoi accepts the sign and leading zeros that to_chars writes, as in "+01" or "-07".
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // value = 0.digits * 10^(exponent + 1)
  const int point = exponent + 1;
  // The decimal point lies before the digits: 1.5e-07 gives digits "15" and point -6, hence
  // "0.00000015".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The digits end at or before the decimal point: 2e+01 gives "2" and point 2, so one zero is
    // added for "20.0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 1.25e+01 gives "125" and point 2, hence "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string message_real_text(double value) {
  std::string text = float_text(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

JsonValue key_ordered_object(JsonObject members) {
  std::sort(members.begin(), members.end(),
            [](const JsonMember& a, const JsonMember& b) { return a.first < b.first; });
  // After sorting, equal keys are neighbours, so comparing adjacent members finds a repeat.
  TRINDLE_INVARIANT(std::adjacent_find(members.begin(), members.end(),
                                       [](const JsonMember& a, const JsonMember& b) { return a.first == b.first; }) ==
                        members.end(),
                    "key-ordered object keys");
  return JsonValue(std::move(members));
}

JsonValue json_u32_array(std::span<const std::uint32_t> values) {
  JsonArray array;
  array.reserve(values.size());
  // The cast selects the Unsigned constructor; a 32-bit argument would be ambiguous between the
  // integer, bool and double ones.
  for (const std::uint32_t v : values) array.emplace_back(static_cast<std::uint64_t>(v));
  return JsonValue(std::move(array));
}

}  // namespace trindle
