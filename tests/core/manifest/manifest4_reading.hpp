// Reading helpers shared by the manifest record tests of this folder.
#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle::manifest4 {

// The message of reading `text` as one document of T ("ok" when it reads).
template <typename T, typename Codec = DefaultCodec<T>>
std::string text_error(std::string_view text) {
  try {
    read_json_document<T, Codec>(text);
  } catch (const JsonReadError& error) {
    return error.message();
  }
  return "ok";
}

// As `text_error`, without the position.
template <typename T, typename Codec = DefaultCodec<T>>
std::string text_message(std::string_view text) {
  std::string message = text_error<T, Codec>(text);
  return message.substr(0, message.find(" at line "));
}

// The message of reading `text`, parsed first, as an in-memory value of T ("ok" when it reads).
template <typename Read>
std::string value_error(std::string_view text, Read read) {
  const JsonValue value = parse_json_document(text);
  try {
    read(value);
  } catch (const JsonReadError& error) {
    return error.has_offset() ? "unexpected position: " + error.message() : error.message();
  }
  return "ok";
}

// Joins texts (built by appending: g++ 12 misreads chains of operator+ on strings at -O3).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

using Case = test::TextCase;

}  // namespace trindle::manifest4
