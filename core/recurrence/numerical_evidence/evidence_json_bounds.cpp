/*
 * Scans the text byte by byte, either inside or outside a string, keeping only a depth, a token
 * count and the current string's length, so its own memory use does not grow with the text.
 * Brackets are counted without matching their kinds, so "[}" gets through; this pass bounds size
 * and nesting and does not check grammar.
 */
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"

#include <cstddef>

#include "common/error.hpp"

namespace trindle {
namespace evidence_json_bounds {

constexpr int kMaxDepth = 32;
// Bytes after a string's opening quote, its closing quote included.
constexpr std::size_t kMaxStringBytes = 65536;

}  // namespace evidence_json_bounds

std::uint64_t check_evidence_json_bounds(std::string_view text, std::uint64_t token_budget) {
  int depth = 0;
  std::uint64_t tokens = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t string_bytes = 0;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      fail(ErrorKind::InvalidArgument, "numerical relation evidence must be canonical ASCII JSON");
    }
    if (in_string) {
      if (string_bytes == SIZE_MAX) fail(ErrorKind::InvalidArgument, "raw numerical JSON string length overflows usize");
      if (++string_bytes > evidence_json_bounds::kMaxStringBytes) {
        fail(ErrorKind::InvalidArgument, "numerical relation evidence JSON string exceeds its lexical boundary");
      }
      // The byte after a backslash is consumed without being interpreted, so in "a\"b" the inner
      // quote does not end the string, and in "a\\" the second backslash does not escape the
      // closing quote.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        ++tokens;
      }
      continue;
    }
    switch (c) {
      case '[':
      case '{':
        // Tested before the increment, so the 32nd open bracket is accepted and the 33rd fails.
        if (depth == evidence_json_bounds::kMaxDepth) {
          fail(ErrorKind::InvalidArgument, "numerical relation evidence JSON nesting exceeds its boundary");
        }
        ++depth;
        ++tokens;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++tokens;
        break;
      case ',':
      case ':':
        ++tokens;
        break;
      case '"':
        in_string = true;
        string_bytes = 0;
        break;
      default:
        break;
    }
    if (tokens > token_budget) {
      fail(ErrorKind::InvalidArgument, "numerical relation evidence JSON token count exceeds its boundary");
    }
  }
  if (depth != 0 || in_string) {
    fail(ErrorKind::InvalidArgument, "numerical relation evidence JSON lexical structure is incomplete");
  }
  return tokens;
}

}  // namespace trindle
