// The exact key-set check of the evidence's JSON records.
#pragma once

#include <initializer_list>
#include <string_view>

#include "json/json_value.hpp"

namespace trindle {

// Every name of `required` present and no other: "{label} fields do not match direct-template-v1;
// missing={}, unexpected={}", each list in ascending byte order as ["a", "b"] ([] when empty).
void check_evidence_fields(const JsonObject& object, std::initializer_list<std::string_view> required,
                           std::string_view label);

}  // namespace trindle
