// The canonical-text check of an exact complex factor as the semantic template catalog writes it:
// four decimal texts that must be exactly the reduced value's own rendering, so that equal factors
// always have equal texts and equal digests.
#pragma once

#include <array>
#include <string_view>

#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

struct CanonicalExactComplexRational {
  ExactComplexRational value;
  // Real numerator, real denominator, imaginary numerator, imaginary denominator.
  std::array<ExactInteger, 4> components{};
};

// Parses the real part, then the imaginary part (ExactRational::parse_decimal_parts, its errors
// unchanged); InvalidArgument "exact complex rational components are not canonical reduced
// decimals" unless each part's texts are its reduced numerator and denominator in plain decimal;
// then reads the four texts with the catalog's exact-integer reader under the labels "real
// numerator", "real denominator", "imaginary numerator" and "imaginary denominator".
CanonicalExactComplexRational check_exact_complex_rational_canonical(std::string_view real_numerator,
                                                                     std::string_view real_denominator,
                                                                     std::string_view imag_numerator,
                                                                     std::string_view imag_denominator);

}  // namespace trindle
