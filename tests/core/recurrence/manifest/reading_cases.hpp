// Tables of reading cases for the recurrence record tests: a document and the message its
// reading ends with ("ok" when it reads), from JSON text (message without its position) or from
// the parsed value tree (where a message with a position shows as "unexpected position: ...").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/manifest4_reading.hpp"
#include "support/json_edit.hpp"

namespace trindle::test::recurrence {

// The array form of an object document: the values of its members `names[0]` to
// `names[count - 1]`, in that order.
inline std::string array_form(std::string_view object, const std::vector<std::string_view>& names,
                              std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out.append(i > 0 ? ", " : "").append(json_at(object, names[i]));
  return out + "]";
}
inline std::string array_form(std::string_view object, const std::vector<std::string_view>& names) {
  return array_form(object, names, names.size());
}

// `array` with `element` added at its end.
inline std::string with_element(std::string array, std::string_view element) {
  array.insert(array.size() - 1, std::string(array.size() > 2 ? ", " : "").append(element));
  return array;
}

template <typename T>
void expect_text_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(manifest4::text_message<T>(c.text), c.message) << c.text;
}

// `read` takes the parsed value of each case's text.
template <typename Read>
void expect_tree_cases(const std::vector<TextCase>& cases, Read read) {
  for (const TextCase& c : cases) EXPECT_EQ(manifest4::value_error(c.text, read), c.message) << c.text;
}

// The catalog record T read from the parsed value by its `deserialize`.
template <typename T>
void expect_deserialize_cases(const std::vector<TextCase>& cases) {
  expect_tree_cases(cases, [](const JsonValue& value) { T::deserialize(value); });
}

// A document and what reading it gives: "ok", the reader's whole message, or (for the wording
// the reader owns, such as the description of an ill-typed value) a fragment of the message.
struct Reading {
  std::string text;
  std::string message;
  bool whole_message;
};
inline Reading reads(std::string text) { return {std::move(text), "ok", true}; }
inline Reading fails_with(std::string text, std::string message) { return {std::move(text), std::move(message), true}; }
inline Reading fails_containing(std::string text, std::string fragment) {
  return {std::move(text), std::move(fragment), false};
}

// `read` takes the parsed value of each case's text.
template <typename Read>
void expect_readings_by(const std::vector<Reading>& cases, Read read) {
  for (const Reading& c : cases) {
    const std::string message = manifest4::value_error(c.text, read);
    if (c.whole_message) {
      EXPECT_EQ(message, c.message) << c.text;
    } else {
      EXPECT_NE(message, "ok") << c.text;
      EXPECT_THAT(message, ::testing::HasSubstr(c.message)) << c.text;
    }
  }
}

// The catalog record T read from the parsed value by its `deserialize`.
template <typename T>
void expect_readings(const std::vector<Reading>& cases) {
  expect_readings_by(cases, [](const JsonValue& value) { T::deserialize(value); });
}

}  // namespace trindle::test::recurrence
