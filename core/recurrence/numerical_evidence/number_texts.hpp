// The number texts of numerical relation evidence, each with exactly one written form: a binary64
// value as canonical hexadecimal text naming its bits ("0x1.8000000000000p+1", "-0x0.0p+0"), an
// exact value as a canonical finite decimal ("-12.5", never "+1", "-0", "01", "1.50" or "1e3"),
// their strict readers, the exact value of a binary64 and the text of an exact rational. Pure
// functions; failures are InvalidArgument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// The longest canonical decimal text, in bytes.
inline constexpr std::size_t kCanonicalDecimalMaxBytes = 16384;
// The longest canonical hexadecimal text of a finite binary64 ("-0x1.fffffffffffffp-1022" and the like).
inline constexpr std::size_t kBinary64HexMaxBytes = 24;

// "-" when the sign bit is set, then "0x0.0p+0" for either zero, else "0x", the leading digit (1,
// or 0 for a subnormal value), ".", the 52-bit fraction as 13 lowercase hexadecimal digits, "p"
// and the signed binary exponent (-1022 for subnormal values). The value must be finite (Internal
// otherwise: callers check first).
std::string format_binary64_hex(double value);
// The same text without the sign; the value must be finite and not below zero.
std::string format_binary64_hex_unsigned(double value);

// The exact value; either zero is 0/1. "binary64 value is not finite".
UnboundedRational binary64_to_rational(double value);

// The binary64 value nearest to `value`, ties to the even significand: the standard conversion of
// an exact value to binary64. Magnitudes from 2^1024 - 2^970 on give an infinity; a negative value
// that rounds to zero gives -0.
double rational_to_nearest_binary64(const UnboundedRational& value);

// What a canonical decimal text is made of, as views of that text.
struct CanonicalDecimalParts {
  std::string_view integer_digits;   // one or more digits, no sign
  std::string_view fraction_digits;  // the digits after the point; empty without a point
  bool negative = false;
};

// The parts, or none when the text is not a canonical finite decimal: 1 to 16384 bytes, an
// optional "-" (not "-0"), an integer without superfluous leading zeros, and optionally a point
// with at least one digit and no trailing zero.
std::optional<CanonicalDecimalParts> canonical_decimal_parts(std::string_view text) noexcept;
// As above: "{label} is not a canonical finite decimal".
CanonicalDecimalParts check_canonical_decimal(std::string_view text, std::string_view label);
// The text's exact value, reduced ("0.25" is 1/4); the error of `check_canonical_decimal`.
UnboundedRational parse_canonical_decimal_rational(std::string_view text, std::string_view label);
// The same into `out`, whose storage is reused.
void assign_canonical_decimal_rational(UnboundedRational& out, std::string_view text, std::string_view label);

struct CanonicalBinary64 {
  double value = 0.0;  // finite, sign bit clear
  UnboundedRational exact;
};

// Exactly the texts `format_binary64_hex` writes for finite values with the sign bit clear:
// "{label} is not a canonical nonnegative finite binary64 encoding".
CanonicalBinary64 parse_canonical_nonnegative_binary64(std::string_view label, std::string_view text);

// "-25/2"; a denominator of 1 is left off ("-7"); zero is "0".
std::string format_rational_text(const UnboundedRational& value);

// InvalidArgument "authenticated runtime-parameter default is outside binary64".
TrindleError err_runtime_parameter_default_outside_binary64();

}  // namespace trindle
