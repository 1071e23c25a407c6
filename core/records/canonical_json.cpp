#include "records/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

// The binary64 text rules: shortest round-trip digits d1..dn with decimal exponent e.
void write_canonical_float(double value, std::string& out) {
  TRINDLE_INVARIANT(std::isfinite(value), "canonical JSON number");
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out += "0.0";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15 && exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - n + 1), '0');
    out += ".0";
  } else if (exponent >= 0 && exponent <= 15) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else if (exponent >= -5 && exponent <= -1) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int size = std::abs(exponent);
    if (size < 10) out.push_back('0');
    out += std::to_string(size);
  }
}

void write_canonical_value(const JsonValue& value, std::string& out);

template <typename Integer>
void write_canonical_integer(Integer value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_canonical_member(const JsonMember& member, bool first, std::string& out) {
  if (!first) out.push_back(',');
  canonical_json_write_string(member.first, out);
  out.push_back(':');
  write_canonical_value(member.second, out);
}

void write_canonical_value(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::Unsigned: write_canonical_integer(value.as_unsigned(), out); return;
    case JsonValue::Kind::Signed: write_canonical_integer(value.as_signed(), out); return;
    case JsonValue::Kind::Float: write_canonical_float(value.as_float(), out); return;
    case JsonValue::Kind::String: canonical_json_write_string(value.as_string(), out); return;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_value(element, out);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::Object: {
      // A parsed object is already in key order; any other is put in it (stably).
      const JsonObject& members = value.as_object();
      const auto member_key_less = [](const JsonMember& a, const JsonMember& b) { return a.first < b.first; };
      out.push_back('{');
      if (std::is_sorted(members.begin(), members.end(), member_key_less)) {
        for (std::size_t i = 0; i < members.size(); ++i) write_canonical_member(members[i], i == 0, out);
      } else {
        std::vector<const JsonMember*> order;
        order.reserve(members.size());
        for (const JsonMember& member : members) order.push_back(&member);
        std::stable_sort(order.begin(), order.end(),
                         [&](const JsonMember* a, const JsonMember* b) { return member_key_less(*a, *b); });
        for (std::size_t i = 0; i < order.size(); ++i) write_canonical_member(*order[i], i == 0, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void write_canonical_json(const JsonValue& value, std::string& out) { write_canonical_value(value, out); }

std::string catalog_json_sha256_hex(const JsonValue& value) {
  std::string text;
  write_canonical_json(value, text);
  return digest_to_text(sha256(text));
}

}  // namespace trindle
