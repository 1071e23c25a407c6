// Typed field access on parsed JSON documents of the build-time bridges: each accessor returns a
// field in the expected shape or fails with InvalidArgument naming the caller's label (a short
// text saying what is read). Objects are parsed ones (each key once, in ascending byte order), so
// a field is found by a binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "json/json_value.hpp"

namespace trindle::builder_bridge {

// The field's value: "{label} has no {key} field".
const JsonValue& json_required_field(const JsonObject& object, std::string_view key, std::string_view label);
// "{label} must be a JSON array".
const JsonArray& json_required_array(const JsonObject& object, std::string_view key, std::string_view label);
// "{label} must be a JSON object".
const JsonObject& json_as_object(const JsonValue& value, std::string_view label);
// "{label} must be a string".
std::string_view json_required_str(const JsonObject& object, std::string_view key, std::string_view label);
// Also "{label} must not be empty".
std::string_view json_required_nonempty_str(const JsonObject& object, std::string_view key, std::string_view label);
// The field's text must be `expected`: "{label} {key} is {actual}, expected {expected}".
void json_expect_str(const JsonObject& object, std::string_view key, std::string_view expected,
                     std::string_view label);
// A non-negative integer up to 4294967295, written as an integer: "{label} must be a nonnegative u32".
std::uint32_t json_required_u32(const JsonObject& object, std::string_view key, std::string_view label);
std::uint32_t json_value_u32(const JsonValue& value, std::string_view label);
// "{label} must be a boolean".
bool json_required_bool(const JsonObject& object, std::string_view key, std::string_view label);
// The field must be present; null gives none: "{label} must be null or a nonempty string".
std::optional<std::string_view> json_optional_nonempty_str(const JsonObject& object, std::string_view key,
                                                           std::string_view label);
// The field `prepared_kernel_id`, present; null gives none, otherwise as `json_value_u32`.
std::optional<std::uint32_t> json_optional_prepared_kernel_id(const JsonObject& object, std::string_view label);
// Every element a string of at least one character: "{label} must contain only nonempty strings".
void check_nonempty_strings(const JsonArray& elements, std::string_view label);
// A string field holding a nonzero lowercase SHA-256 digest (`parse_nonzero_sha256_hex`).
Sha256Digest json_required_digest(const JsonObject& object, std::string_view key, std::string_view label);
// "source", "contribution", "finalization", "closure": "{label} has unsupported direct role {text}".
DirectExecutorRole parse_direct_role(std::string_view text, std::string_view label);

}  // namespace trindle::builder_bridge
