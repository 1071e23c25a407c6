// The exact-integer reader of the semantic template catalog: one component of an exact factor,
// written as a decimal text.
#pragma once

#include <string_view>

#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// An optional "+" or "-", then one or more digits 0-9 (leading zeros allowed), within the signed
// 128-bit range -2^127 .. 2^127 - 1. Any other text, or a value outside that range:
// InvalidArgument "{label} is outside the exact i128 domain".
ExactInteger parse_factor_component_i128(std::string_view text, std::string_view label);

}  // namespace trindle
