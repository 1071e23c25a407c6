// An optional text as a JSON value, as the exact sections write a reason or a name that a record
// may leave out.
#pragma once

#include <optional>
#include <string>

#include "json/json_value.hpp"

namespace trindle {

// Null when `text` is absent, else a JSON string holding a copy of it (the empty text included).
JsonValue json_optional_string_value(const std::optional<std::string>& text);

}  // namespace trindle
