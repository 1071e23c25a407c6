/*
 * Parses a complex factor's four decimal texts, refuses any text that differs from the reduced
 * value's own rendering, and returns the value together with its four integers. Parsing comes
 * first because the comparison needs the reduced parts. The integer reader runs last, so it only
 * sees texts that already passed the comparison.
 */
#include "recurrence/direct_plan/canonical_exact_factor.hpp"

#include "common/error.hpp"
#include "recurrence/template_json/factor_component.hpp"

namespace trindle {
namespace {

bool written_as_reduced(const ExactRational& part, std::string_view numerator, std::string_view denominator) {
  return numerator == exact_integer_decimal_text(part.numerator) &&
         denominator == exact_integer_decimal_text(part.denominator);
}

}  // namespace

CanonicalExactComplexRational check_exact_complex_rational_canonical(std::string_view real_numerator,
                                                                     std::string_view real_denominator,
                                                                     std::string_view imag_numerator,
                                                                     std::string_view imag_denominator) {
  CanonicalExactComplexRational out;
  out.value.real = ExactRational::parse_decimal_parts(real_numerator, real_denominator);
  out.value.imag = ExactRational::parse_decimal_parts(imag_numerator, imag_denominator);
  // The texts 2 and 4 parse to one half, which renders as 1 and 2, so they are refused although
  // the value itself is valid.
  if (!written_as_reduced(out.value.real, real_numerator, real_denominator) ||
      !written_as_reduced(out.value.imag, imag_numerator, imag_denominator)) {
    throw TrindleError::invalid_argument("exact complex rational components are not canonical reduced decimals");
  }
  out.components = {parse_factor_component_i128(real_numerator, "real numerator"),
                    parse_factor_component_i128(real_denominator, "real denominator"),
                    parse_factor_component_i128(imag_numerator, "imaginary numerator"),
                    parse_factor_component_i128(imag_denominator, "imaginary denominator")};
  return out;
}

}  // namespace trindle
