/*
 * Turns doubles and complex factors into exact binary64 text and JSON, and checks which inputs are
 * refused. Table factors are named by id and inline factors are given as a list of values, but
 * both end as a pair of strings for the real and imaginary parts. The word passed with each call,
 * such as "coupling", appears in the error message, so the expected outcomes depend on it.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/load/exact_text.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

constexpr double kExactTextInf = std::numeric_limits<double>::infinity();
constexpr double kExactTextNan = std::numeric_limits<double>::quiet_NaN();

// Sets just the two parts and leaves the rest of the row at its defaults.
EagerExactFactorRow exact_text_factor(double real, double imag) {
  EagerExactFactorRow row;
  row.real = real;
  row.imag = imag;
  return row;
}

TEST(ExactText, WritesTheBitPatternOfBothParts) {
  struct Case {
    double value;
    std::string text;
  };
  // The values exercise the edges of the format: -0.0 is the sign bit alone, and the smallest
  // denormal is the lowest bit alone, so its fifteen leading zeros must not be dropped.
  const std::vector<Case> cases = {
      {1.0, "binary64:3ff0000000000000"},
      {0.5, "binary64:3fe0000000000000"},
      {-0.0, "binary64:8000000000000000"},
      {std::numeric_limits<double>::max(), "binary64:7fefffffffffffff"},
      {std::numeric_limits<double>::denorm_min(), "binary64:0000000000000001"},
  };
  for (const Case& c : cases) {
    // Each value once as the real and once as the imaginary part of a factor, and inline.
    const std::vector<EagerExactFactorRow> factors = {exact_text_factor(c.value, 0.0), exact_text_factor(0.0, c.value)};
    // The id is the index in the table: row 0 carries the value as its real part and row 1 as its
    // imaginary part.
    EXPECT_EQ(exact_factor_pair_text(factors, 0, "coupling"),
              (ExactFactorPair{c.text, "binary64:0000000000000000"}));
    EXPECT_EQ(exact_factor_pair_text(factors, 1, "coupling").imag, c.text);
    EXPECT_EQ(exact_pair_text(std::vector<double>{0.0, c.value}, "route").imag, c.text);
  }
}

TEST(ExactText, RefusesAbsentAndNonFiniteFactors) {
  const std::vector<EagerExactFactorRow> factors = {
      exact_text_factor(1.0, 0.0), exact_text_factor(1.0, kExactTextInf), exact_text_factor(kExactTextNan, 0.0),
      exact_text_factor(-kExactTextInf, 0.0), exact_text_factor(2.0, -0.0), exact_text_factor(0.5, 1e-300)};
  const auto pair = [&](std::uint32_t id) {
    return test::outcome_of([&] { exact_factor_pair_text(factors, id, "coupling"); });
  };
  // The table has six rows, ids 0 to 5, so 6 is the first absent id.
  EXPECT_EQ(pair(6), test::integrity("eager coupling factor is absent"));
  EXPECT_EQ(pair(1), test::integrity("eager coupling factor is not finite"));
  EXPECT_EQ(pair(2), test::integrity("eager coupling factor is not finite"));
  EXPECT_EQ(pair(3), test::integrity("eager coupling factor is not finite"));

  // The real reading: finiteness first, then a zero imaginary part of either sign.
  const auto real = [&](std::uint32_t id) {
    return test::outcome_of([&] { exact_factor_real_text(factors, id, "helicity weight"); });
  };
  EXPECT_EQ(real(6), test::integrity("eager helicity weight factor is absent"));
  // The infinite imaginary part is also nonzero, so both refusals would apply; the message shows
  // that finiteness is judged first.
  EXPECT_EQ(real(1), test::integrity("eager helicity weight factor is not finite"));
  // There is no tolerance: an imaginary part of 1e-300 already makes the factor not real.
  EXPECT_EQ(real(5), test::integrity("eager helicity weight factor is not real"));
  // Row 4 is 2.0 with an imaginary part of -0.0, which compares equal to zero and is therefore
  // accepted.
  EXPECT_EQ(exact_factor_real(factors, 4, "helicity weight"), 2.0);
  EXPECT_EQ(exact_factor_real_text(factors, 4, "helicity weight"), "binary64:4000000000000000");
}

TEST(ExactText, InlinePairsNeedTwoFiniteValues) {
  const auto inline_pair = [](std::vector<double> values) {
    return test::outcome_of([&] { exact_pair_text(values, "color replay route"); });
  };
  // The length is judged before any value.
  EXPECT_EQ(inline_pair({1.0, 2.0, kExactTextInf}),
            test::integrity("eager exact color replay route factor is not complex data"));
  EXPECT_EQ(inline_pair({1.0}), test::integrity("eager exact color replay route factor is not complex data"));
  EXPECT_EQ(inline_pair({1.0, kExactTextInf}), test::integrity("eager exact color replay route factor is not finite"));
  EXPECT_EQ(inline_pair({kExactTextNan, 0.0}), test::integrity("eager exact color replay route factor is not finite"));
  // Unlike the real reading, the pair keeps the sign of a negative zero in its text.
  EXPECT_EQ(exact_pair_text(std::vector<double>{1.0, -0.0}, "color replay route"),
            (ExactFactorPair{"binary64:3ff0000000000000", "binary64:8000000000000000"}));
}

TEST(ExactText, JsonForms) {
  EXPECT_EQ(to_json_text(exact_pair_json({"binary64:3ff0000000000000", "binary64:8000000000000000"})),
            R"(["binary64:3ff0000000000000","binary64:8000000000000000"])");
  // The strings keep their given order; "b" stays ahead of "a".
  EXPECT_EQ(to_json_text(json_array_of_strings(std::vector<std::string>{"b", "a"})), R"(["b","a"])");
  // Mixed kinds, one of them an array itself, show that values are placed as they are and not
  // flattened.
  const std::vector<JsonValue> values = {JsonValue(std::uint64_t{3}), JsonValue(std::string("x")),
                                         json_array_of_strings(std::vector<std::string>{"y"})};
  const JsonValue array = json_values_to_array(values);
  EXPECT_EQ(to_json_text(array), R"([3,"x",["y"]])");
  EXPECT_EQ(to_json_text(json_values_to_array(std::vector<JsonValue>{})), "[]");

  // The function returns the error rather than throwing it, so its kind and message can be read
  // directly.
  const TrindleError error = err_eager_momentum_label_overflows();
  EXPECT_EQ(error.kind(), ErrorKind::Artifact);
  EXPECT_EQ(error.message(), "eager momentum label overflows");
}

}  // namespace
}  // namespace trindle
