// Small builders of record documents for the execution-plan and kernel-pack record tests: a
// record is written as its ordered members, from which the tests derive the object form, the
// array form and variants with one member changed, left out or added.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle::manifest5 {

using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ", ";
    out += '"' + key + "\": " + value;
  }
  return out + "}";
}

// The values of the first `count` members (all by default), as an array.
inline std::string array_of(const Members& members, std::size_t count = static_cast<std::size_t>(-1)) {
  std::string out = "[";
  for (std::size_t i = 0; i < members.size() && i < count; ++i) {
    if (i > 0) out += ", ";
    out += members[i].second;
  }
  return out + "]";
}

// A one-element array.
inline std::string list_of(std::string_view element) {
  std::string out = "[";
  out.append(element).push_back(']');
  return out;
}

// The array form with one more value after the last.
inline std::string array_with_surplus(const Members& members) {
  std::string out = array_of(members);
  out.insert(out.size() - 1, ", 0");
  return out;
}

inline Members replaced(Members members, std::string_view key, std::string value) {
  for (auto& member : members) {
    if (member.first == key) member.second = std::move(value);
  }
  return members;
}

inline Members without(Members members, std::initializer_list<std::string_view> keys) {
  std::erase_if(members, [&](const auto& member) {
    for (std::string_view key : keys) {
      if (member.first == key) return true;
    }
    return false;
  });
  return members;
}

// `members` without each of `keys`.
inline Members left_out(Members members, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) members = without(std::move(members), {key});
  return members;
}

inline Members with(Members members, std::string key, std::string value) {
  members.emplace_back(std::move(key), std::move(value));
  return members;
}

inline Members reversed(Members members) { return Members(members.rbegin(), members.rend()); }

// The message of reading `text` as a T, without the position, or "ok".
template <typename T>
std::string message_of(std::string_view text) {
  try {
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    const std::string message = error.message();
    return message.substr(0, message.rfind(" at line "));
  }
  return "ok";
}

// The whole message, position included, or "ok".
template <typename T>
std::string located_message_of(std::string_view text) {
  try {
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    return error.message();
  }
  return "ok";
}

struct ErrorCase {
  std::string document;
  std::string message;
};

// Reads every case as a T and expects its message (without the position).
template <typename T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) EXPECT_EQ(message_of<T>(c.document), c.message) << c.document;
}

}  // namespace trindle::manifest5
