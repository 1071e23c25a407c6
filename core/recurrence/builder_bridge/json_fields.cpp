/*
 * Reads fields out of already parsed JSON objects and turns a missing field or a wrong kind into
 * an InvalidArgument failure worded with the caller's label. Access by key goes through one binary
 * search, then the check for absence, then a kind check before the value is unwrapped; the helpers
 * that take a bare value or an array start at the kind check. Strings, arrays and objects come
 * back as references or views into the parsed document, which must outlive them. Numbers,
 * booleans, digests and roles are returned by value.
 */
#include "recurrence/builder_bridge/json_fields.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle::builder_bridge {
namespace json_fields {

// The member of a parsed object (keys ascending) with this key, or nullptr.
const JsonValue* find_member(const JsonObject& object, std::string_view key) {
  const auto at = std::lower_bound(object.begin(), object.end(), key,
                                   [](const JsonMember& member, std::string_view k) { return member.first < k; });
  // The search stops at the first key not below the wanted one, which may be another key: among
  // "a" and "c", a search for "b" stops at "c" and gives nullptr. The end test comes first because
  // there is no member to read at the end.
  return at != object.end() && at->first == key ? &at->second : nullptr;
}

// Hands out the stored string by reference, so the views that the public accessors build from it
// stay valid for as long as the parsed object does.
const std::string& required_string(const JsonObject& object, std::string_view key, std::string_view label) {
  const JsonValue& value = json_required_field(object, key, label);
  if (!value.is_string()) fail(ErrorKind::InvalidArgument, "{} must be a string", label);
  return value.as_string();
}

}  // namespace json_fields

const JsonValue& json_required_field(const JsonObject& object, std::string_view key, std::string_view label) {
  const JsonValue* value = json_fields::find_member(object, key);
  if (value == nullptr) fail(ErrorKind::InvalidArgument, "{} has no {} field", label, key);
  return *value;
}

const JsonArray& json_required_array(const JsonObject& object, std::string_view key, std::string_view label) {
  const JsonValue& value = json_required_field(object, key, label);
  if (!value.is_array()) fail(ErrorKind::InvalidArgument, "{} must be a JSON array", label);
  return value.as_array();
}

const JsonObject& json_as_object(const JsonValue& value, std::string_view label) {
  if (!value.is_object()) fail(ErrorKind::InvalidArgument, "{} must be a JSON object", label);
  return value.as_object();
}

std::string_view json_required_str(const JsonObject& object, std::string_view key, std::string_view label) {
  return json_fields::required_string(object, key, label);
}

std::string_view json_required_nonempty_str(const JsonObject& object, std::string_view key, std::string_view label) {
  const std::string& text = json_fields::required_string(object, key, label);
  if (text.empty()) fail(ErrorKind::InvalidArgument, "{} must not be empty", label);
  return text;
}

void json_expect_str(const JsonObject& object, std::string_view key, std::string_view expected,
                     std::string_view label) {
  const std::string& text = json_fields::required_string(object, key, label);
  if (text != expected) fail(ErrorKind::InvalidArgument, "{} {} is {}, expected {}", label, key, text, expected);
}

std::uint32_t json_required_u32(const JsonObject& object, std::string_view key, std::string_view label) {
  return json_value_u32(json_required_field(object, key, label), label);
}

std::uint32_t json_value_u32(const JsonValue& value, std::string_view label) {
  // The kind test runs first, so a negative or non-integer value never reaches as_unsigned.
  // 4294967295 passes and 4294967296 fails, which is what makes the narrowing cast below lossless.
  if (!value.is_unsigned() || value.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} must be a nonnegative u32", label);
  }
  return static_cast<std::uint32_t>(value.as_unsigned());
}

bool json_required_bool(const JsonObject& object, std::string_view key, std::string_view label) {
  const JsonValue& value = json_required_field(object, key, label);
  if (!value.is_bool()) fail(ErrorKind::InvalidArgument, "{} must be a boolean", label);
  return value.as_bool();
}

std::optional<std::string_view> json_optional_nonempty_str(const JsonObject& object, std::string_view key,
                                                           std::string_view label) {
  // Absent and null differ here: a missing field fails in this call, and only an explicit null
  // gives nullopt. As the empty string is refused too, a present result has at least one
  // character.
  const JsonValue& value = json_required_field(object, key, label);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string() || value.as_string().empty()) {
    fail(ErrorKind::InvalidArgument, "{} must be null or a nonempty string", label);
  }
  return std::string_view(value.as_string());
}

std::optional<std::uint32_t> json_optional_prepared_kernel_id(const JsonObject& object, std::string_view label) {
  const JsonValue& value = json_required_field(object, "prepared_kernel_id", label);
  if (value.is_null()) return std::nullopt;
  return json_value_u32(value, label);
}

// An empty array passes, as it has no element to refuse.
void check_nonempty_strings(const JsonArray& elements, std::string_view label) {
  for (const JsonValue& element : elements) {
    if (!element.is_string() || element.as_string().empty()) {
      fail(ErrorKind::InvalidArgument, "{} must contain only nonempty strings", label);
    }
  }
}

Sha256Digest json_required_digest(const JsonObject& object, std::string_view key, std::string_view label) {
  return parse_nonzero_sha256_hex(json_fields::required_string(object, key, label), label);
}

// The match is exact, so "Source" with a capital fails. A further role needs its own line here,
// since any unlisted text falls through to the failure.
DirectExecutorRole parse_direct_role(std::string_view text, std::string_view label) {
  if (text == "source") return DirectExecutorRole::Source;
  if (text == "contribution") return DirectExecutorRole::Contribution;
  if (text == "finalization") return DirectExecutorRole::Finalization;
  if (text == "closure") return DirectExecutorRole::Closure;
  fail(ErrorKind::InvalidArgument, "{} has unsupported direct role {}", label, text);
}

}  // namespace trindle::builder_bridge
