// Reading errors of the strict JSON reader and the record mechanism.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace trindle {

// A reading error: one message text, and the byte offset in the document where it was found
// when it was raised while reading text. Errors raised while reading an in-memory value carry
// no offset. The document reader renders the offset as " at line {} column {}".
class JsonReadError : public TrindleError {
 public:
  static constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();

  explicit JsonReadError(std::string message, std::size_t offset = kNoOffset)
      : TrindleError(ErrorKind::Serialization, std::move(message)), offset_(offset) {}

  std::size_t offset() const noexcept { return offset_; }
  bool has_offset() const noexcept { return offset_ != kNoOffset; }

 private:
  std::size_t offset_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" for an empty list.
std::string expected_names(std::span<const std::string_view> names);

// The description of a found value inside "invalid type" and "invalid value" messages.
std::string unexpected_integer(std::uint64_t value);
std::string unexpected_integer(std::int64_t value);
// An integer as written in the text, for one beyond 64 bits.
std::string unexpected_integer_literal(std::string_view literal);
std::string unexpected_float(double value);
std::string unexpected_bool(bool value);
std::string unexpected_string(std::string_view value);

// The record-level messages.
std::string msg_unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string msg_duplicate_field(std::string_view name);
std::string msg_missing_field(std::string_view name);
std::string msg_invalid_length(std::uint64_t length, std::string_view expected);
std::string msg_invalid_type(std::string_view found, std::string_view expected);
std::string msg_invalid_value(std::string_view found, std::string_view expected);

// Line and column (both from 1) of a byte offset in a document; the column counts bytes.
struct TextPosition {
  std::size_t line;
  std::size_t column;
};
TextPosition text_position(std::string_view document, std::size_t offset) noexcept;

// The message with " at line {} column {}" appended when the error carries an offset.
std::string render_json_error(const JsonReadError& error, std::string_view document);

}  // namespace trindle
