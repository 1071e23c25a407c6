// Exact values as the tests write and print them.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "recurrence/exact/exact_rational.hpp"
#include "support/outcome.hpp"

namespace trindle {

inline void PrintTo(const ExactRational& value, std::ostream* out) {
  *out << exact_integer_decimal_text(value.numerator) << "/" << exact_integer_decimal_text(value.denominator);
}
inline void PrintTo(const ExactComplexRational& value, std::ostream* out) {
  PrintTo(value.real, out);
  *out << " + ";
  PrintTo(value.imag, out);
  *out << " i";
}

namespace test {

// 2^k as an exact integer, k below 127.
constexpr ExactInteger exact_power_of_two(int k) { return static_cast<ExactInteger>(1) << k; }
// 2^127 - 1, the largest numerator.
constexpr ExactInteger kExactMax = static_cast<ExactInteger>((static_cast<unsigned __int128>(1) << 127) - 1);
// -2^127, which no value holds.
constexpr ExactInteger kExactMin = -kExactMax - 1;

inline ExactRational q(ExactInteger numerator, ExactInteger denominator = 1) {
  return ExactRational(numerator, denominator);
}
inline ExactComplexRational zq(ExactRational real, ExactRational imag = {}) { return {real, imag}; }

// "ok" with the value as "numerator/denominator", or the failure.
inline Outcome exact_outcome_of(const std::function<ExactRational()>& operation) {
  ExactRational value;
  Outcome outcome = outcome_of([&] { value = operation(); });
  if (outcome == ok()) {
    outcome.message = exact_integer_decimal_text(value.numerator) + "/" + exact_integer_decimal_text(value.denominator);
  }
  return outcome;
}

}  // namespace test
}  // namespace trindle
