// Exact factor texts: a binary64 value written as the bit pattern it holds, so that whoever reads
// the text rebuilds the identical value and can compare plans bit for bit. The text is "binary64:"
// followed by the 16 lowercase hexadecimal digits of the pattern, zero-padded (1.0 is
// "binary64:3ff0000000000000", -0.0 "binary64:8000000000000000"). Only finite values are written:
// every reader of a factor refuses infinities and NaNs before formatting.
//
// Also the small JSON conversions of the eager loaders and the error of an unformable momentum label.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "eager/plan/plan_v3.hpp"
#include "json/json_value.hpp"

namespace trindle {

inline constexpr std::string_view kExactFactorPrefix = "binary64:";

// An exact complex value: the texts of its real and imaginary parts.
struct ExactFactorPair {
  std::string real;
  std::string imag;

  bool operator==(const ExactFactorPair&) const = default;
};

// True when the value's pattern with the sign bit cleared is at most 0x7fefffffffffffff.
bool is_finite_binary64(double value) noexcept;

// The exact text of any value; callers refuse non-finite values first.
std::string exact_value_text(double value);

// The catalog row of exact factor `factor_id`. Integrity "eager {} factor is absent" for an id not
// below the number of factors, "eager {} factor is not finite" for a non-finite real or imaginary
// part; `label` names the factor's use ("coupling constant", "closure color", ...).
const EagerExactFactorRow& finite_exact_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                               std::string_view label);

// The texts of `finite_exact_factor`.
ExactFactorPair exact_factor_pair_text(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                       std::string_view label);

// The real part of exact factor `factor_id`: the failures of `exact_factor_pair_text`, then
// Integrity "eager {} factor is not real" when the imaginary part is not zero (-0.0 is zero).
double exact_factor_real(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                         std::string_view label);

// The text of `exact_factor_real`.
std::string exact_factor_real_text(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                   std::string_view label);

// The texts of an inline complex value: Integrity "eager exact {} factor is not complex data"
// unless it holds exactly two values, then "eager exact {} factor is not finite".
ExactFactorPair exact_pair_text(std::span<const double> values, std::string_view label);

// The JSON array of the two texts, real part first.
JsonValue exact_pair_json(const ExactFactorPair& pair);

// A JSON array of the strings, in order.
JsonValue json_array_of_strings(std::span<const std::string> texts);

// A JSON array of copies of the values, in order.
JsonValue json_values_to_array(std::span<const JsonValue> values);

// Artifact "eager momentum label overflows".
TrindleError err_eager_momentum_label_overflows();

}  // namespace trindle
