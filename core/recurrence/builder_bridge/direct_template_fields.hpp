// The exact key-set check of the bridges' JSON records: the direct-template catalog, its entries
// and payload bindings, and the records of the numerical evidence.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "json/json_value.hpp"

namespace trindle::builder_bridge {

// Every name of `required` present, and no key that is neither required nor `optional`:
// InvalidArgument "{label} fields do not match direct-template-v1; missing={}, unexpected={}",
// each list in ascending byte order as ["a", "b"] ([] when empty).
void check_direct_template_fields(const JsonObject& object, std::span<const std::string_view> required,
                                  std::span<const std::string_view> optional, std::string_view label);
// The same with no optional names.
void check_direct_template_fields(const JsonObject& object, std::initializer_list<std::string_view> required,
                                  std::string_view label);

}  // namespace trindle::builder_bridge
