/*
 * Checks that decimal text is read as a signed 128-bit integer over the type's whole range, and
 * that malformed or oversized text is refused with one message that starts with the caller's
 * label.
 */
#include "recurrence/template_json/factor_component.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::outcome_of;

TEST(FactorComponent, ReadsSignedDecimalsOfTheI128Range) {
  const ExactInteger i128_max = std::numeric_limits<ExactInteger>::max();
  const ExactInteger i128_min = std::numeric_limits<ExactInteger>::min();
  EXPECT_EQ(parse_factor_component_i128("+7", "real numerator"), 7);
  EXPECT_EQ(parse_factor_component_i128("-0", "real numerator"), 0);
  EXPECT_EQ(parse_factor_component_i128("007", "real numerator"), 7);
  // The two limits are 2^127 - 1 and -2^127, so the digits ending in 728 are valid only with a
  // minus sign; the refusal list below holds the same digits without it.
  EXPECT_EQ(parse_factor_component_i128("170141183460469231731687303715884105727", "x"), i128_max);
  EXPECT_EQ(parse_factor_component_i128("-170141183460469231731687303715884105728", "x"), i128_min);
  // Text that merely starts with a number, such as "1.0" or "1 ", must be refused whole, not read
  // as 1. A sign alone is not zero either.
  for (const std::string text : {"", "-", "+", " 1", "1 ", "1.0", "1e3", "0x1", "170141183460469231731687303715884105728",
                                 "-170141183460469231731687303715884105729", "9999999999999999999999999999999999999999999"}) {
    EXPECT_EQ(outcome_of([&] { parse_factor_component_i128(text, "imaginary denominator"); }),
              invalid_argument("imaginary denominator is outside the exact i128 domain"))
        << text;
  }
}

}  // namespace
}  // namespace trindle
