// The strict JSON text reader: a pull parser over UTF-8 bytes with exact error texts, byte
// offsets for positions and a nesting budget of 128 (at most 127 open containers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <emmintrin.h>

#include "json/json_error.hpp"
#include "json/json_value.hpp"

namespace trindle {

// How objects of a value tree are built: "parsed" keeps each key once in ascending byte order,
// the last of a repeated key winning; "read-ahead" keeps members in document order, repeated
// keys included.
enum class JsonValueMode : std::uint8_t { Parsed, ReadAhead };

// A number literal by lexical class: a non-negative integer that fits 64 bits (`-0` included) is
// Unsigned, a negative one Signed; a fraction, an exponent or an integer beyond 64 bits is Float.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  // For a Float written as an integer beyond 64 bits, the literal as written (a view into the
  // text); empty otherwise.
  std::string_view wide_integer;

  // The description used in "invalid type" and "invalid value" messages.
  std::string describe() const;
};

class JsonTextReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kDepthBudget = 128;

  explicit JsonTextReader(std::string_view text) noexcept : text_(text) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return position_; }

  // How null is named in "invalid type" messages; set by the record being read.
  std::string_view null_text() const noexcept { return null_text_; }
  void set_null_text(std::string_view text) noexcept { null_text_ = text; }

  // Skips whitespace and returns the next byte, or kEnd at the end of the text.
  int peek() noexcept {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++position_;
    }
    return kEnd;
  }

  [[noreturn]] void fail(std::string message) const { throw JsonReadError(std::move(message), position_); }
  [[noreturn]] void fail_at(std::size_t offset, std::string message) const {
    throw JsonReadError(std::move(message), offset);
  }

  // After the top-level value only whitespace may follow, else "trailing characters".
  void finish();

  // Arrays: `begin_array` consumes "[" and takes one level of nesting; `next_element` returns
  // whether an element follows (consuming the separating comma), and on false has consumed "]"
  // and given the level back.
  void begin_array();
  bool next_element(bool first) {
    const int c = peek();
    if (c == ']') {
      ++position_;
      ++depth_budget_;
      return false;
    }
    if (first) {
      if (c != kEnd) return true;
    } else if (c == ',') {
      ++position_;
      if (peek() != ']') return true;
    }
    fail_element_start(c);
  }
  // Objects: `next_key` returns false after consuming "}" (giving the level back); otherwise it
  // reads the key, consumes ":" and leaves the reader at the member's value. The key view lives
  // until the next string is read.
  void begin_object();
  bool next_key(bool first, std::string_view& key, std::size_t& key_offset) {
    int c = peek();
    if (c == '}') {
      ++position_;
      ++depth_budget_;
      return false;
    }
    if (!first) {
      if (c != ',') fail_member_start(first, c);
      ++position_;
      c = peek();
      if (c != '"') fail_after_comma(c);
    } else if (c != '"') {
      fail_member_start(first, c);
    }
    key_offset = position_;
    key = read_string();
    if (position_ < text_.size() && text_[position_] == ':') {
      ++position_;
      return true;
    }
    expect_colon();
    return true;
  }

  // Reads a string at the current position (which must hold '"'). The view lives until the next
  // string is read.
  std::string_view read_string() {
    // Most strings hold nothing that needs a second look: they end at the first special byte.
    const std::size_t start = position_ + 1;
    const std::size_t stop = plain_string_end(start);
    if (stop < text_.size() && text_[stop] == '"') {
      position_ = stop + 1;
      return text_.substr(start, stop - start);
    }
    return read_string_from(start, stop);
  }
  // Reads a number at the current position ('-' or a digit).
  JsonNumber read_number();
  // Reads `null`, `true` or `false` at the current position.
  void read_null();
  bool read_bool();

  // Reads the value at the current position into a tree.
  JsonValue read_value(JsonValueMode mode);
  // Reads the value at the current position with the same checks, keeping nothing of it.
  void skip_value();

  // Reads the value at the current position only as far as needed to describe it in an
  // "invalid type" message (`null_text` names null), then throws that message at its offset.
  [[noreturn]] void fail_invalid_type(std::string_view expected, std::string_view null_text);
  // As above, but returns the description (the value is consumed when it is a scalar).
  std::string describe_value(std::string_view null_text);

 private:
  // The offset of the first byte from `from` on that a string cannot simply pass: '"', '\\', a
  // control character or a byte of a multi-byte sequence; whole blocks of sixteen are passed at a
  // time, and a tail shorter than a block is left to the caller (its start is returned).
  std::size_t plain_string_end(std::size_t from) const noexcept {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (from <= size && size - from >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      // Signed, bytes from 0x80 compare below 0x20 too.
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                           _mm_cmplt_epi8(block, space));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      from += 16;
    }
    return from;
  }
  // The rest of a string begun at `start` (just past its quote) whose bytes before `at` are plain.
  std::string_view read_string_from(std::size_t start, std::size_t at);
  // The failures of an element's start: `c` where an element or its "," should be (the end of the
  // text, for a first element), or a "," already consumed that a "]" follows.
  [[noreturn]] void fail_element_start(int c) const;
  // The failures of a member's start: `c` (not "}") where a member or its "," should be, or what
  // follows a ",".
  [[noreturn]] void fail_member_start(bool first, int c) const;
  [[noreturn]] void fail_after_comma(int c) const;
  void expect_colon();
  void enter_container();
  void expect_literal(std::string_view rest);
  [[noreturn]] void fail_eof_value() const;

  std::string_view text_;
  std::size_t position_ = 0;
  int depth_budget_ = kDepthBudget;
  std::string_view null_text_ = "null";
  std::string scratch_;
  // The elements and members of the containers `read_value` has open, on stacks shared by all
  // levels, so that each container is allocated once, at its final size, when it closes.
  std::vector<JsonValue> open_elements_;
  std::vector<JsonMember> open_members_;
  std::vector<std::uint32_t> member_order_;
};

}  // namespace trindle
