/*
 * Checks, decodes and escapes UTF-8 so that arbitrary bytes can appear in messages as readable
 * text. decode_utf8 holds the well-formedness rules; the prefix scan, the lossy copy and the
 * quoting loop step through their input with it, by the returned length on success or by the
 * reported invalid length on failure. That invalid length is at least 1, which keeps the loops
 * moving. Quoted lists and sets share one quoting routine, and no state is kept between calls.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/core.h>

namespace trindle {

// `problem` is written only on failure. For the bytes 61 62 FF the valid prefix is 2 and the
// invalid length 1, giving "invalid utf-8 sequence of 1 bytes from index 2".
bool utf8_text_or_problem(std::string_view bytes, std::string& problem) {
  std::size_t invalid_length = 0;
  const std::size_t valid = utf8_valid_prefix(bytes, &invalid_length);
  if (valid == bytes.size()) return true;
  problem = fmt::format("invalid utf-8 sequence of {} bytes from index {}", invalid_length, valid);
  return false;
}

// The caller must pass pos < bytes.size(), since the lead byte is read unchecked. Success leaves
// `bad` alone and failure leaves `out` alone. For E2 82 AC the value grows from 0x2 to 0x82 to
// 0x20AC, and the result is 3.
std::size_t decode_utf8(std::string_view bytes, std::size_t pos, char32_t& out, std::size_t& bad) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  char32_t value;
  // Bounds of the first continuation byte, narrowed below for four lead bytes: E0 and F0 raise the
  // low end to shut out overlong forms, ED lowers the high end to shut out surrogates, and F4
  // lowers it to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 upwards
    // would exceed U+10FFFF.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= n) {
      bad = k;
      return 0;
    }
    const unsigned char b = s[pos + k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, so a caller that skips `bad` bytes examines it again as
      // a possible lead: E2 82 41 gives 2, and the 41 survives as "A".
      bad = k;
      return 0;
    }
    value = (value << 6) | (b & 0x3F);
  }
  out = value;
  return need + 1;
}

// Expects a scalar value: surrogates and values past U+10FFFF are not rejected here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Controls, separators, invisible formatting, and every bidirectional control (marks,
// embeddings, overrides and isolates), so that no quoted value can reorder what a reader sees.
bool is_non_printable(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x2028 || c == 0x2029 ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(text, pos, c, bad);
    if (len == 0) {
      // U+FFFD is not in the non-printable set, so it is appended as itself, once per invalid
      // sequence.
      c = 0xFFFD;
      pos += bad;
    } else {
      pos += len;
    }
    // `continue` resumes the while loop, so a character escaped here does not also reach the code
    // below the switch.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (is_non_printable(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
}

template <typename Items>
std::string join_quoted(const Items& items, char open, char close) {
  std::string out(1, open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, item);
  }
  out.push_back(close);
  return out;
}

}  // namespace

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return utf8_valid_prefix(bytes) == bytes.size(); }

std::size_t utf8_valid_prefix(std::string_view bytes, std::size_t* invalid_length) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Eight ASCII bytes at a time.
    std::uint64_t word = 0;
    // The mask picks the top bit of each byte, so the test does not depend on byte order; memcpy
    // allows `pos` to be unaligned.
    while (pos + sizeof word <= bytes.size() && (std::memcpy(&word, bytes.data() + pos, sizeof word),
                                                 (word & 0x8080808080808080u) == 0)) {
      pos += sizeof word;
    }
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(bytes, pos, c, bad);
    if (len == 0) {
      if (invalid_length != nullptr) *invalid_length = bad;
      return pos;
    }
    pos += len;
  }
  if (invalid_length != nullptr) *invalid_length = 0;
  return pos;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(bytes, pos, c, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string optional_number_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string quoted_list(std::span<const std::string> items) { return join_quoted(items, '[', ']'); }
std::string quoted_list(std::span<const std::string_view> items) { return join_quoted(items, '[', ']'); }

std::string quoted_set(std::span<const std::string> items) {
  // Sorting views leaves the caller's strings in place; the views borrow from `items`, which
  // outlives this call. Duplicates are kept and shown.
  std::vector<std::string_view> sorted(items.begin(), items.end());
  std::sort(sorted.begin(), sorted.end());
  return join_quoted(sorted, '{', '}');
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  // The explicit range makes the result independent of the locale and leaves the bytes of
  // multi-byte UTF-8 sequences alone.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer, which may or may not be `buffer`.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace trindle
