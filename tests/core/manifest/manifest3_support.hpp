// Helpers of the execution manifest record tests: read a document, or the same document parsed
// into a value first, and give "ok" or the reader's message.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle::manifest3 {

using Case = test::TextCase;

// A whole document read as T from its text; the message carries the position.
template <typename T>
std::string text_result(std::string_view text) {
  try {
    read_json_document<T>(text);
    return "ok";
  } catch (const JsonReadError& error) {
    return error.message();
  }
}

// The same document parsed into a value first, then read as T; the message has no position.
template <typename T>
std::string value_result(std::string_view text) {
  const JsonValue value = parse_json_document(text);
  try {
    read_json_value<T>(value);
    return "ok";
  } catch (const JsonReadError& error) {
    return error.message();
  }
}

// Reads T from the text and from its parsed value, and requires both to give the same record.
template <typename T>
T read_both_ways(std::string_view text) {
  T from_text = read_json_document<T>(text);
  const T from_value = read_json_value<T>(parse_json_document(text));
  EXPECT_TRUE(from_text == from_value) << "text and value readings differ: " << text;
  return from_text;
}

}  // namespace trindle::manifest3
