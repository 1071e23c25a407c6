/*
 * Pins down how ExactRational reduces its arguments, which ones it refuses, and when a complex
 * value counts as zero. Tables of cases are run through the constructor, and refusals are compared
 * as a Failure of kind and message.
 */
#include <string>

#include <gtest/gtest.h>

#include "recurrence/exact/exact_rational.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

TEST(ExactRational, LowestTermsWithAPositiveDenominator) {
  const struct {
    ExactInteger numerator, denominator, reduced_numerator, reduced_denominator;
  } reductions[] = {
      {6, 4, 3, 2}, {-6, 4, -3, 2}, {0, 7, 0, 1}, {5, 1, 5, 1}, {-12, 18, -2, 3},
  };
  for (const auto& c : reductions) {
    const ExactRational value(c.numerator, c.denominator);
    // One check covers both fields. The inputs are printed as long long because standard streams
    // have no operator for 128-bit integers.
    EXPECT_TRUE(value.numerator == c.reduced_numerator && value.denominator == c.reduced_denominator)
        << static_cast<long long>(c.numerator) << "/" << static_cast<long long>(c.denominator);
  }
  EXPECT_EQ(ExactRational(), ExactRational(0, 5));

  const ExactInteger most_negative = static_cast<ExactInteger>(static_cast<unsigned __int128>(1) << 127);
  const struct {
    ExactInteger numerator, denominator;
    std::string message;
  } refusals[] = {
      {1, 0, "exact rational denominator must be positive"},
      {6, -4, "exact rational denominator must be positive"},
      {most_negative, -1, "exact rational denominator must be positive"},  // the denominator is checked first
      {most_negative, 3, "exact rational numerator exceeds the symmetric dependency-free i128 domain"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(test::failure_of([&] { ExactRational(c.numerator, c.denominator); }),
              (test::Failure{"InvalidArgument", c.message}));
  }
  // The doubled parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_TRUE((ExactComplexRational{ExactRational(0, 3), ExactRational()}.is_zero()));
  EXPECT_FALSE((ExactComplexRational{ExactRational(), ExactRational(1, 3)}.is_zero()));
}

}  // namespace
}  // namespace trindle
