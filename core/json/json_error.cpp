/*
 * Builds the texts of JSON reading errors and turns a byte offset into a line and column. Small
 * functions describe a found value or list the allowed names, and the msg_ functions set such
 * pieces into whole sentences. Rendering comes last and needs the caught error together with the
 * same document its offset was measured in.
 */
#include "json/json_error.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "common/text.hpp"
#include "json/json_value.hpp"

namespace trindle {

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no fields";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: break;
  }
  // Three or more names get here; a comma goes before each one but the first, with no "or" before
  // the last.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unexpected_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_integer_literal(std::string_view literal) { return fmt::format("integer `{}`", literal); }
std::string unexpected_float(double value) { return fmt::format("floating point `{}`", float_text(value)); }
std::string unexpected_bool(bool value) { return fmt::format("boolean `{}`", value ? "true" : "false"); }
std::string unexpected_string(std::string_view value) { return "string " + quoted(value); }

std::string msg_unknown_field(std::string_view key, std::span<const std::string_view> names) {
  return fmt::format("unknown field `{}`, expected {}", key, expected_names(names));
}
std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_names(names));
}
std::string msg_duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string msg_missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string msg_invalid_length(std::uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
// `found` is a ready phrase such as "boolean `true`", so it goes in without further quoting.
std::string msg_invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string msg_invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

TextPosition text_position(std::string_view document, std::size_t offset) noexcept {
  // An offset past the end counts as the end; this also keeps substr from throwing inside a
  // noexcept function.
  offset = std::min(offset, document.size());
  const std::string_view before = document.substr(0, offset);
  // A newline at the offset itself is not in `before`, so it still belongs to the line it ends.
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  return {line, offset - line_start + 1};
}

std::string render_json_error(const JsonReadError& error, std::string_view document) {
  if (!error.has_offset()) return error.message();
  const TextPosition position = text_position(document, error.offset());
  return fmt::format("{} at line {} column {}", error.message(), position.line, position.column);
}

}  // namespace trindle
