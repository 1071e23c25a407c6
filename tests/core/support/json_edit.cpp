/*
 * Edits JSON text by parsing it into a tree, walking a dotted path to the parent of the named
 * value, changing the tree there and writing it back as text. json_parent does the walk and leaves
 * the last segment unresolved, because the operations treat it differently: a replacement may add
 * it, a removal erases it and a lookup requires it. Each public function works on its own parsed
 * copy, so the caller's document is unchanged.
 */
#include "support/json_edit.hpp"

#include <charconv>
#include <stdexcept>

#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle::test {
namespace {

// The member `key` of an object (added when `add` is set), or the element at a position.
JsonValue* json_step(JsonValue& value, std::string_view segment, bool add) {
  if (value.is_array()) {
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    // The whole segment has to be a number within the array, so "1x", "-1" and a position equal to
    // the size all match nothing.
    if (error == std::errc() && end == segment.data() + segment.size() && index < value.as_array().size()) {
      return &value.as_array()[index];
    }
  } else if (value.is_object()) {
    for (auto& [key, member] : value.as_object()) {
      if (key == segment) return &member;
    }
    if (add) return &value.as_object().emplace_back(std::string(segment), JsonValue()).second;
  }
  return nullptr;
}

// The parent of the value at `path` and the path's last segment.
std::pair<JsonValue*, std::string_view> json_parent(JsonValue& root, std::string_view path) {
  JsonValue* at = &root;
  std::size_t dot = 0;
  // For "a.0.b" this steps to a, then to its element 0, and returns that element with "b". A path
  // without a dot returns the root itself. The returned view points into the caller's path text,
  // and the pointer into root.
  while ((dot = path.find('.')) != std::string_view::npos) {
    at = json_step(*at, path.substr(0, dot), false);
    if (at == nullptr) throw std::runtime_error("no JSON value at " + std::string(path));
    path.remove_prefix(dot + 1);
  }
  return {at, path};
}

void json_replace(JsonValue& root, std::string_view path, std::string_view value) {
  const auto [parent, last] = json_parent(root, path);
  // Only an object gains a missing last key. An array position past the end throws, so a
  // replacement cannot append.
  JsonValue* target = json_step(*parent, last, true);
  if (target == nullptr) throw std::runtime_error("no JSON value at " + std::string(path));
  *target = parse_json_document(value);
}

void json_remove(JsonValue& root, std::string_view path) {
  const auto [parent, last] = json_parent(root, path);
  if (parent->is_object()) {
    // Removing a key that is absent does nothing, whereas a missing array element throws below.
    std::erase_if(parent->as_object(), [&](const JsonMember& member) { return member.first == last; });
    return;
  }
  // json_step returns null when the parent is a scalar, so as_array is reached only for an array.
  const JsonValue* target = json_step(*parent, last, false);
  if (target == nullptr) throw std::runtime_error("no JSON value at " + std::string(path));
  JsonArray& elements = parent->as_array();
  elements.erase(elements.begin() + (target - elements.data()));
}

}  // namespace

std::string json_with(std::string_view document, std::string_view path, std::string_view value) {
  JsonValue root = parse_json_document(document);
  json_replace(root, path, value);
  return to_json_text(root);
}

std::string json_with(std::string_view document, const std::vector<JsonEdit>& edits) {
  JsonValue root = parse_json_document(document);
  // Edits apply in order to the same tree, so each path sees the effect of those before it:
  // removing "a.0" twice drops the first two elements.
  for (const JsonEdit& edit : edits) {
    if (edit.value.empty()) {
      json_remove(root, edit.path);
    } else {
      json_replace(root, edit.path, edit.value);
    }
  }
  return to_json_text(root);
}

std::string json_without(std::string_view document, std::string_view path) {
  JsonValue root = parse_json_document(document);
  json_remove(root, path);
  return to_json_text(root);
}

std::string json_at(std::string_view document, std::string_view path) {
  JsonValue root = parse_json_document(document);
  const auto [parent, last] = json_parent(root, path);
  const JsonValue* value = json_step(*parent, last, false);
  if (value == nullptr) throw std::runtime_error("no JSON value at " + std::string(path));
  return to_json_text(*value);
}

std::vector<std::string> json_elements(std::string_view document) {
  const JsonValue root = parse_json_document(document);
  if (!root.is_array()) throw std::runtime_error("JSON value is not an array");
  std::vector<std::string> elements;
  for (const JsonValue& element : root.as_array()) elements.push_back(to_json_text(element));
  return elements;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.append(text).push_back('"');
  return out;
}

std::string describe_edits(const std::vector<JsonEdit>& edits) {
  std::string out;
  // A removal shows as "path=" with nothing after it.
  for (const JsonEdit& edit : edits) out.append(edit.path).append("=").append(edit.value.substr(0, 40)).append(" ");
  return out;
}

}  // namespace trindle::test
