/*
 * Checks that the text parts of an exact complex rational pass only in their reduced decimal
 * spelling, and that an accepted factor comes back as numbers. A table varies the real part while
 * the imaginary part stays at 0/1, and one extra check moves the fault to the imaginary part. A
 * final test reads back the parsed value and its integers.
 */
#include "recurrence/direct_plan/canonical_exact_factor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

const Outcome kNotCanonical = invalid_argument("exact complex rational components are not canonical reduced decimals");

TEST(CanonicalExactFactor, RealPartsMustBeWrittenReduced) {
  struct CanonicalCase {
    std::string numerator;
    std::string denominator;
    Outcome outcome;
  };
  // 2/4 and 0/5 have valid values but would have to be written 1/2 and 0/1. The long numerator is
  // 2^127, one past the largest signed 128-bit integer, so it fails on range and not on form.
  const std::vector<CanonicalCase> cases = {
      {"1", "2", ok()},
      {"-1", "2", ok()},
      {"0", "1", ok()},
      {"2", "4", kNotCanonical},
      {"0", "5", kNotCanonical},
      {"01", "2", kNotCanonical},
      {"+1", "2", kNotCanonical},
      {"-0", "1", kNotCanonical},
      {"1", "-2", invalid_argument("exact rational denominator must be positive")},
      {"170141183460469231731687303715884105728", "1",
       invalid_argument("exact rational numerator exceeds the dependency-free exact i128 domain")},
  };
  for (const CanonicalCase& c : cases) {
    SCOPED_TRACE(c.numerator + "/" + c.denominator);
    EXPECT_EQ(outcome_of([&] { check_exact_complex_rational_canonical(c.numerator, c.denominator, "0", "1"); }),
              c.outcome);
  }
  // The real part 1/1 is canonical here, so the refusal can come only from 6/4, which reduces to
  // 3/2.
  EXPECT_EQ(outcome_of([] { check_exact_complex_rational_canonical("1", "1", "6", "4"); }), kNotCanonical);
}

TEST(CanonicalExactFactor, ReturnsTheValueAndItsFourIntegers) {
  // This numerator is -(2^127 - 1), whose magnitude is the largest value of the signed 128-bit
  // type.
  const CanonicalExactComplexRational factor =
      check_exact_complex_rational_canonical("-170141183460469231731687303715884105727", "3", "5", "7");
  const ExactInteger i128_max = std::numeric_limits<ExactInteger>::max();
  EXPECT_EQ(factor.value.real, ExactRational(-i128_max, 3));
  EXPECT_EQ(factor.value.imag, ExactRational(5, 7));
  EXPECT_EQ(factor.components, (std::array<ExactInteger, 4>{-i128_max, 3, 5, 7}));
}

}  // namespace
}  // namespace trindle
