// Rendering of texts, paths and operating-system errors inside messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trindle {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// True when `text` is exactly `length` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;

// Length of the longest valid UTF-8 prefix; when it is shorter than the input, `invalid_length`
// receives the length of the invalid sequence that follows it (1 to 3 bytes, or the bytes
// left when the input ends inside a sequence).
std::size_t utf8_valid_prefix(std::string_view bytes, std::size_t* invalid_length = nullptr) noexcept;

// True when the bytes are UTF-8; otherwise false, with the first invalid sequence described in
// `problem` ("invalid utf-8 sequence of {} bytes from index {}").
bool utf8_text_or_problem(std::string_view bytes, std::string& problem);

// Decodes the scalar value starting at `bytes[position]`. Returns the sequence's length, or 0
// when it is not well-formed UTF-8 (then `invalid_length` receives the length of the invalid
// part, at least 1).
std::size_t decode_utf8(std::string_view bytes, std::size_t position, char32_t& value,
                        std::size_t& invalid_length) noexcept;

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t value);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A quoted hole: the text in double quotes, a backslash before '"' and '\', and \n, \r, \t,
// \0 or \u{hex} for control and other non-printable characters.
std::string quoted(std::string_view text);
// Preferred over std::quoted, which argument-dependent lookup would otherwise pick for a
// std::string argument, const or not.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(std::string& text) { return quoted(std::string_view(text)); }

// An optional number as shown in messages: "Some({value})", or "None" when it is absent.
std::string optional_number_text(const std::optional<std::uint64_t>& value);

// "[" quoted items joined by ", " "]".
std::string quoted_list(std::span<const std::string> items);
std::string quoted_list(std::span<const std::string_view> items);

// "{" quoted items in ascending byte order joined by ", " "}".
std::string quoted_set(std::span<const std::string> items);

// The text with its ASCII letters lowered and every other byte kept (for case-insensitive
// comparison of artifact paths).
std::string ascii_lowercase(std::string_view text);

// A path as shown in messages: its bytes, with invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// An operating-system error as shown in messages: "{description} (os error {code})".
std::string os_error_text(int error_number);

}  // namespace trindle
