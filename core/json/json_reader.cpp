/*
 * Reads JSON text from left to right by recursive descent, with one cursor that the reading
 * methods share and advance. A caller peeks at the next byte, picks the method for it, and loops
 * over next_element or next_key until they return false; read_value and skip_value work this way.
 * Strings come back as views, either into the text or into one scratch buffer that a later string
 * may overwrite. Containers take a level from a depth budget on entry and return it at their
 * closing bracket. Errors are thrown with a byte offset, and finish must come last to refuse
 * trailing text.
 */
#include "json/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <span>

#include "common/text.hpp"

namespace trindle {
namespace {

constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Marks where a container's entries begin on a stack of open entries, and drops them when the
// container is done, whether it was read or failed.
template <typename Entry>
class StackTop {
 public:
  // Must be made before the container's first entry is pushed, since the size at this moment
  // becomes the base.
  explicit StackTop(std::vector<Entry>& stack) noexcept : stack_(stack), base_(stack.size()) {}
  // Runs on return and on a thrown error alike, so an enclosing container finds only its own
  // entries above its base. After a normal read, these are the leftovers of entries already moved
  // out.
  ~StackTop() { stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base_), stack_.end()); }
  StackTop(const StackTop&) = delete;
  StackTop& operator=(const StackTop&) = delete;

  std::size_t base() const noexcept { return base_; }

 private:
  std::vector<Entry>& stack_;
  std::size_t base_;
};

}  // namespace

// An integer beyond 64 bits has kind Float and so is described by its double value, not by
// wide_integer.
std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned: return unexpected_integer(unsigned_value);
    case Kind::Signed: return unexpected_integer(signed_value);
    case Kind::Float: return unexpected_float(float_value);
  }
  return {};
}

void JsonTextReader::fail_eof_value() const { fail("EOF while parsing a value"); }

void JsonTextReader::finish() {
  if (peek() != kEnd) fail("trailing characters");
}

void JsonTextReader::enter_container() {
  // The budget is lowered before the test: starting from 128, the 127th open container leaves 1
  // and passes, the 128th reaches 0 and fails. The bracket is not yet consumed, so the error
  // points at it.
  if (--depth_budget_ == 0) fail("recursion limit exceeded");
}

void JsonTextReader::begin_array() {
  enter_container();
  ++position_;  // '['
}

void JsonTextReader::fail_element_start(int c) const {
  // A "," arrives here only after next_element consumed it and saw "]", so for `[1,]` the error
  // offset is 3, that of the bracket.
  if (c == ',') fail("trailing comma");
  if (c == kEnd) fail("EOF while parsing a list");
  fail("expected `,` or `]`");
}

void JsonTextReader::begin_object() {
  enter_container();
  ++position_;  // '{'
}

void JsonTextReader::fail_member_start(bool first, int c) const {
  if (c == kEnd) fail("EOF while parsing an object");
  if (!first) fail("expected `,` or `}`");
  fail("key must be a string");
}

void JsonTextReader::fail_after_comma(int c) const {
  if (c == '}') fail("trailing comma");
  // The text ended where another member had to start, as in `{"a":1,`.
  if (c == kEnd) fail_eof_value();
  fail("key must be a string");
}

// next_key handles a colon right after the key's quote itself; this is the path for whitespace
// before the colon and for the errors.
void JsonTextReader::expect_colon() {
  const int c = peek();
  if (c == kEnd) fail("EOF while parsing an object");
  if (c != ':') fail("expected `:`");
  ++position_;
}

// Scans first without copying, so a string free of escapes is returned as a view into the text. At
// the first backslash it copies what it has passed into scratch_ and goes on there. `p` is the
// working cursor; position_ moves only at the closing quote or just before a failure.
std::string_view JsonTextReader::read_string_from(std::size_t start_offset, std::size_t at) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = begin + text_.size();
  const auto* p = begin + at;
  const auto* const start = begin + start_offset;  // past the opening quote
  // Gives the byte length of the UTF-8 sequence at the pointer; both loops take 0 as invalid, and
  // the decoded character is not needed.
  auto utf8_length_at = [&](const unsigned char* at) {
    char32_t ignored;
    std::size_t invalid = 0;
    return decode_utf8(text_, static_cast<std::size_t>(at - begin), ignored, invalid);
  };
  // No escapes so far.
  while (p < end) {
    // Jumps over plain blocks again after a multi-byte character. With fewer than sixteen bytes
    // left it returns its argument, and the loop goes on byte by byte.
    p = begin + plain_string_end(static_cast<std::size_t>(p - begin));
    if (p >= end) break;
    const unsigned char c = *p;
    if (c == '"') {
      position_ = static_cast<std::size_t>(p - begin) + 1;
      return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)};
    }
    // Leaves `p` on the backslash, so the slow path starts by decoding that escape.
    if (c == '\\') break;
    if (c < 0x20) {
      position_ = static_cast<std::size_t>(p - begin);
      fail(std::string(kControlInString));
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = utf8_length_at(p);
    if (length == 0) {
      position_ = static_cast<std::size_t>(p - begin);
      fail("invalid unicode code point");
    }
    p += length;
  }
  if (p >= end) {
    position_ = text_.size();
    fail("EOF while parsing a string");
  }
  // Slow path: copy into the scratch buffer, decoding escapes.
  scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  while (true) {
    if (p >= end) {
      position_ = text_.size();
      fail("EOF while parsing a string");
    }
    const unsigned char c = *p;
    if (c == '"') {
      position_ = static_cast<std::size_t>(p - begin) + 1;
      // This view points into scratch_, so a caller that needs it past the next string must copy
      // it.
      return scratch_;
    }
    if (c == '\\') {
      ++p;
      if (p >= end) {
        position_ = text_.size();
        fail("EOF while parsing a string");
      }
      const unsigned char e = *p++;
      switch (e) {
        case '"': scratch_.push_back('"'); continue;
        case '\\': scratch_.push_back('\\'); continue;
        case '/': scratch_.push_back('/'); continue;
        case 'b': scratch_.push_back('\b'); continue;
        case 'f': scratch_.push_back('\f'); continue;
        case 'n': scratch_.push_back('\n'); continue;
        case 'r': scratch_.push_back('\r'); continue;
        case 't': scratch_.push_back('\t'); continue;
        case 'u': break;
        default:
          // `p` has already passed the escape letter, so one is taken off to report the letter
          // itself.
          position_ = static_cast<std::size_t>(p - begin) - 1;
          fail("invalid escape");
      }
      auto read_hex4 = [&]() -> std::uint32_t {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
          if (p >= end) {
            position_ = text_.size();
            fail("EOF while parsing a string");
          }
          const int h = hex_value(static_cast<char>(*p));
          if (h < 0) {
            position_ = static_cast<std::size_t>(p - begin);
            fail("invalid escape");
          }
          value = value * 16 + static_cast<std::uint32_t>(h);
          ++p;
        }
        return value;
      };
      std::uint32_t code = read_hex4();
      // A low surrogate is valid only as the second half of a pair, so one found first is an
      // error.
      if (code >= 0xDC00 && code <= 0xDFFF) {
        position_ = static_cast<std::size_t>(p - begin);
        fail("lone leading surrogate in hex escape");
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (p + 1 >= end || p[0] != '\\' || p[1] != 'u') {
          position_ = std::min(static_cast<std::size_t>(p - begin), text_.size());
          if (p >= end) {
            position_ = text_.size();
            fail("EOF while parsing a string");
          }
          fail("unexpected end of hex escape");
        }
        p += 2;
        const std::uint32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) {
          position_ = static_cast<std::size_t>(p - begin);
          fail("lone leading surrogate in hex escape");
        }
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(scratch_, code);
      continue;
    }
    // Only raw control bytes are refused; the same characters written as escapes were decoded
    // above and are accepted.
    if (c < 0x20) {
      position_ = static_cast<std::size_t>(p - begin);
      fail(std::string(kControlInString));
    }
    if (c < 0x80) {
      scratch_.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    const std::size_t length = utf8_length_at(p);
    if (length == 0) {
      position_ = static_cast<std::size_t>(p - begin);
      fail("invalid unicode code point");
    }
    scratch_.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
}

// Checks the grammar by hand and builds the integer along the way; only floats and integers too
// wide go through from_chars. The first byte is read without a bounds check, so the caller must
// have seen '-' or a digit there.
JsonNumber JsonTextReader::read_number() {
  const std::size_t start = position_;
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t p = position_;
  const bool negative = data[p] == '-';
  if (negative) {
    ++p;
    if (p >= size) {
      position_ = p;
      fail_eof_value();
    }
  }
  if (!is_digit(static_cast<unsigned char>(data[p]))) {
    position_ = p;
    fail("invalid number");
  }
  // Integer part, accumulated exactly while it fits 64 bits.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero must be the whole integer part: `0.5` goes on to the fraction, while `01` fails
  // at its second digit.
  if (data[p] == '0') {
    ++p;
    if (p < size && is_digit(static_cast<unsigned char>(data[p]))) {
      position_ = p;
      fail("invalid number");
    }
  } else {
    while (p < size && is_digit(static_cast<unsigned char>(data[p]))) {
      const auto digit = static_cast<std::uint64_t>(data[p] - '0');
      // Tests before multiplying, so nothing wraps: after 1844674407370955161, a digit 5 gives
      // exactly UINT64_MAX and a 6 sets overflow. The scan still runs on to find the end of the
      // literal.
      if (!overflow && (magnitude > (UINT64_MAX - digit) / 10)) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
      ++p;
    }
  }
  bool is_float = false;
  if (p < size && data[p] == '.') {
    is_float = true;
    ++p;
    if (p >= size) {
      position_ = p;
      fail_eof_value();
    }
    if (!is_digit(static_cast<unsigned char>(data[p]))) {
      position_ = p;
      fail("invalid number");
    }
    while (p < size && is_digit(static_cast<unsigned char>(data[p]))) ++p;
  }
  if (p < size && (data[p] == 'e' || data[p] == 'E')) {
    // An exponent makes the number a Float even when its value is whole, so `1e2` is not the
    // integer 100.
    is_float = true;
    ++p;
    if (p < size && (data[p] == '+' || data[p] == '-')) ++p;
    if (p >= size) {
      position_ = p;
      fail_eof_value();
    }
    if (!is_digit(static_cast<unsigned char>(data[p]))) {
      position_ = p;
      fail("invalid number");
    }
    while (p < size && is_digit(static_cast<unsigned char>(data[p]))) ++p;
  }
  JsonNumber number;
  if (!is_float && !overflow) {
    // "-0" is the integer zero, not a negative integer.
    if (!negative || magnitude == 0) {
      number.kind = JsonNumber::Kind::Unsigned;
      number.unsigned_value = magnitude;
      position_ = p;
      return number;
    }
    // INT64_MIN has the magnitude 2^63, one more than INT64_MAX, so it cannot be made by negating
    // an int64_t and is set directly. A greater magnitude falls through to the double.
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      number.kind = JsonNumber::Kind::Signed;
      number.signed_value = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                ? INT64_MIN
                                : -static_cast<std::int64_t>(magnitude);
      position_ = p;
      return number;
    }
  }
  if (!is_float) number.wide_integer = text_.substr(start, p - start);
  // A fraction, an exponent, or an integer beyond 64 bits: a correctly rounded double.
  double value = 0;
  const auto result = std::from_chars(data + start, data + p, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range either way: strtod tells overflow (infinity) from underflow (zero or a
    // subnormal), which is accepted. The literal was validated above, so the C locale's
    // grammar reads it whole.
    const std::string literal(data + start, p - start);
    // from_chars leaves `value` unchanged when out of range. The copy gives strtod the terminating
    // NUL it needs; `1e400` becomes infinity and fails below, `1e-400` becomes 0 and passes.
    value = std::strtod(literal.c_str(), nullptr);
  } else if (result.ec != std::errc() || result.ptr != data + p) {
    position_ = start;
    fail("invalid number");
  }
  if (std::isinf(value)) {
    position_ = start;
    fail("number out of range");
  }
  number.kind = JsonNumber::Kind::Float;
  number.float_value = value;
  position_ = p;
  return number;
}

// Does not look at what follows the word: `nullx` passes here and the `x` is left for the next
// call to meet.
void JsonTextReader::expect_literal(std::string_view rest) {
  ++position_;  // the first letter, already matched
  for (const char expected : rest) {
    if (position_ >= text_.size()) fail_eof_value();
    if (text_[position_] != expected) fail("expected ident");
    ++position_;
  }
}

void JsonTextReader::read_null() { expect_literal("ull"); }

bool JsonTextReader::read_bool() {
  // Anything but `t` is taken as the start of `false`, so the caller must have checked for `t` or
  // `f`.
  if (text_[position_] == 't') {
    expect_literal("rue");
    return true;
  }
  expect_literal("alse");
  return false;
}

JsonValue JsonTextReader::read_value(JsonValueMode mode) {
  const int c = peek();
  switch (c) {
    case kEnd: fail_eof_value();
    case 'n': read_null(); return JsonValue();
    case 't':
    case 'f': return JsonValue(read_bool());
    case '"': return JsonValue(std::string(read_string()));
    case '[': {
      begin_array();
      const StackTop top(open_elements_);
      // The nested call has dropped its own entries before its result is pushed, so this
      // container's elements lie side by side from top.base() on.
      for (bool first = true; next_element(first); first = false) open_elements_.push_back(read_value(mode));
      // Taken only after the loop, since pushing may reallocate the vector and leave an earlier
      // span dangling.
      const auto elements = std::span(open_elements_).subspan(top.base());
      return JsonValue(JsonArray(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end())));
    }
    case '{': {
      begin_object();
      const StackTop top(open_members_);
      std::string_view key;
      std::size_t key_offset = 0;
      for (bool first = true; next_key(first, key, key_offset); first = false) {
        // The key may be a view into scratch_, which reading the value can overwrite, so it is
        // copied first.
        std::string owned_key(key);
        JsonValue value = read_value(mode);
        open_members_.emplace_back(std::move(owned_key), std::move(value));
      }
      const auto members = std::span(open_members_).subspan(top.base());
      if (mode == JsonValueMode::ReadAhead) {
        return JsonValue(JsonObject(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
      }
      // One member_order_ serves every level because it is filled only after the nested values are
      // complete. For `{"b":1,"a":2,"b":3}` Parsed mode calls for indices 1 and 2, giving a:2,
      // b:3.
      parsed_member_order(members, member_order_);
      JsonObject object;
      object.reserve(member_order_.size());
      for (const std::uint32_t i : member_order_) object.push_back(std::move(members[i]));
      return JsonValue(std::move(object));
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    const JsonNumber number = read_number();
    switch (number.kind) {
      case JsonNumber::Kind::Unsigned: return JsonValue(number.unsigned_value);
      case JsonNumber::Kind::Signed: return JsonValue(number.signed_value);
      case JsonNumber::Kind::Float: return JsonValue(number.float_value);
    }
  }
  fail("expected value");
}

// Strings are still decoded and numbers converted, so bad text fails as it does in read_value. A
// key view obtained before the call may be overwritten by it.
void JsonTextReader::skip_value() {
  const int c = peek();
  switch (c) {
    case kEnd: fail_eof_value();
    case 'n': read_null(); return;
    case 't':
    case 'f': read_bool(); return;
    case '"': read_string(); return;
    case '[':
      begin_array();
      for (bool first = true; next_element(first); first = false) skip_value();
      return;
    case '{': {
      begin_object();
      std::string_view key;
      std::size_t key_offset = 0;
      for (bool first = true; next_key(first, key, key_offset); first = false) skip_value();
      return;
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    read_number();
    return;
  }
  fail("expected value");
}

// A container is named from its bracket alone, which stays unconsumed, so errors inside it do not
// show up here. A malformed scalar throws its own syntax error instead of returning.
std::string JsonTextReader::describe_value(std::string_view null_text) {
  const int c = peek();
  switch (c) {
    case kEnd: fail_eof_value();
    case 'n': read_null(); return std::string(null_text);
    case 't':
    case 'f': return unexpected_bool(read_bool());
    case '"': return unexpected_string(read_string());
    case '[': return "sequence";
    case '{': return "map";
    default: break;
  }
  if (c == '-' || is_digit(c)) return read_number().describe();
  fail("expected value");
}

void JsonTextReader::fail_invalid_type(std::string_view expected, std::string_view null_text) {
  // Passes whitespace first so that `start` is the value's first byte; describe_value may move the
  // cursor beyond it, hence fail_at below.
  peek();
  const std::size_t start = position_;
  std::string found = describe_value(null_text);
  fail_at(start, msg_invalid_type(found, expected));
}

}  // namespace trindle
