/*
 * Maps an optional text to JSON, keeping absent and empty texts distinct.
 */
#include "engine/recurrence/load/json_optional_string.hpp"

namespace trindle {

JsonValue json_optional_string_value(const std::optional<std::string>& text) {
  if (!text) return JsonValue(JsonNull{});
  return JsonValue(*text);
}

}  // namespace trindle
