/*
 * Checks exact rational and complex rational arithmetic on 128-bit integers, both its results and
 * the exact text of its refusals. Most tests are tables that pair a deferred operation or an input
 * with an expected Outcome; a helper runs it and turns either the value or the refusal into an
 * Outcome, so one comparison covers both. Real cases come first, and the complex ones build on
 * them and expect the same messages from the parts. The later tests cover failed sums, ordered
 * collections keyed by exact values, and heap use.
 */
#include <compare>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/exact_testing.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::exact_outcome_of;
using test::exact_power_of_two;
using test::kExactMax;
using test::kExactMin;
using test::Outcome;
using test::outcome_of;
using test::q;
using test::zq;

// A success carries the value's text as its message. For rationals that is always
// "numerator/denominator", so zero reads "0/1".
Outcome exact_value(std::string text) { return {"ok", std::move(text)}; }
Outcome exact_refusal(std::string message) { return test::invalid_argument(std::move(message)); }

// Messages are compared in full. When an operation could be refused for several reasons, the
// expected message therefore also fixes which check comes first.
const std::string kDenominatorPositive = "exact rational denominator must be positive";
// The symmetric domain runs from -(2^127-1) to 2^127-1. It leaves out -2^127, which the integer
// type can hold but whose negation it cannot.
const std::string kSymmetricNumerator = "exact rational numerator exceeds the symmetric dependency-free i128 domain";
const std::string kAddNumerator = "exact rational addition numerator overflow";
const std::string kAddDenominator = "exact rational addition denominator overflow";
const std::string kMulNumerator = "exact rational multiplication numerator overflow";
const std::string kMulDenominator = "exact rational multiplication denominator overflow";

TEST(ExactRationalArithmetic, Operations) {
  using R = ExactRational;
  const std::string max = exact_integer_decimal_text(kExactMax);
  // The operations are stored as callables so that a refusal happens inside exact_outcome_of and
  // not while the table is built. In "max/3 + max/6" the common denominator is 6, so max is scaled
  // by 2 and overflows. In "1/2^126 + 1/3" the numerators 3 and 2^126 fit, but the denominator 3 *
  // 2^126 does not. "max/2 * 2/max" gives 1 because common factors are cancelled before
  // multiplying. "max / 1/2" reports a multiplication overflow because division multiplies by the
  // reciprocal.
  const struct {
    const char* name;
    std::function<ExactRational()> operation;
    Outcome expected;
  } cases[] = {
      {"new(6, -4)", [] { return R(6, -4); }, exact_refusal(kDenominatorPositive)},
      {"new(-6, 4)", [] { return R(-6, 4); }, exact_value("-3/2")},
      {"new(0, 7)", [] { return R(0, 7); }, exact_value("0/1")},
      {"new(-2^127, 0)", [] { return R(kExactMin, 0); }, exact_refusal(kDenominatorPositive)},
      {"new(-2^127, 1)", [] { return R(kExactMin, 1); }, exact_refusal(kSymmetricNumerator)},
      {"new(2^127-1, 1)", [] { return R(kExactMax, 1); }, exact_value(max + "/1")},
      {"new(-(2^127-1), 1)", [] { return R(-kExactMax, 1); }, exact_value("-" + max + "/1")},
      {"max + 1", [] { return R::checked_add(q(kExactMax), q(1)); }, exact_refusal(kAddNumerator)},
      {"max/3 + max/6", [] { return R::checked_add(q(kExactMax, 3), q(kExactMax, 6)); }, exact_refusal(kAddNumerator)},
      {"1/2^126 + 1/3", [] { return R::checked_add(q(1, exact_power_of_two(126)), q(1, 3)); },
       exact_refusal(kAddDenominator)},
      {"-max - 1 reaches -2^127", [] { return R::checked_add(q(-kExactMax), q(-1)); },
       exact_refusal(kSymmetricNumerator)},
      {"1/2 + 1/3", [] { return R::checked_add(q(1, 2), q(1, 3)); }, exact_value("5/6")},
      {"1/6 + 1/3", [] { return R::checked_add(q(1, 6), q(1, 3)); }, exact_value("1/2")},
      {"1/2 - 1/2", [] { return R::checked_sub(q(1, 2), q(1, 2)); }, exact_value("0/1")},
      {"3/4 - 5/6", [] { return R::checked_sub(q(3, 4), q(5, 6)); }, exact_value("-1/12")},
      {"-max - 1 by subtraction", [] { return R::checked_sub(q(-kExactMax), q(1)); },
       exact_refusal(kSymmetricNumerator)},
      {"max/2 * 2/max", [] { return R::checked_mul(q(kExactMax, 2), q(2, kExactMax)); }, exact_value("1/1")},
      {"0 * max", [] { return R::checked_mul(q(0), q(kExactMax, 5)); }, exact_value("0/1")},
      {"2^64 * 2^64", [] { return R::checked_mul(q(exact_power_of_two(64)), q(exact_power_of_two(64))); },
       exact_refusal(kMulNumerator)},
      {"1/2^64 * 1/2^64",
       [] { return R::checked_mul(q(1, exact_power_of_two(64)), q(1, exact_power_of_two(64))); },
       exact_refusal(kMulDenominator)},
      {"-2^126 * 2 reaches -2^127", [] { return R::checked_mul(q(-exact_power_of_two(126)), q(2)); },
       exact_refusal(kSymmetricNumerator)},
      {"2^126 * -2 reaches -2^127", [] { return R::checked_mul(q(exact_power_of_two(126)), q(-2)); },
       exact_refusal(kSymmetricNumerator)},
      {"1/2 / 0", [] { return R::checked_div(q(1, 2), q(0)); }, exact_refusal("exact rational division by zero")},
      {"1/2 / -3/4", [] { return R::checked_div(q(1, 2), q(-3, 4)); }, exact_value("-2/3")},
      {"max / 1/2", [] { return R::checked_div(q(kExactMax), q(1, 2)); }, exact_refusal(kMulNumerator)},
      {"-max / -max", [] { return R::checked_div(q(-kExactMax, 7), q(-kExactMax)); }, exact_value("1/7")},
      {"-(-max)", [] { return R::checked_neg(q(-kExactMax)); }, exact_value(max + "/1")},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_outcome_of(c.operation), c.expected) << c.name;
}

// Values that break the invariants are still refused without overflowing.
TEST(ExactRationalArithmetic, GuardsTheMostNegativeInteger) {
  // The constructor refuses -2^127, so the field is written directly to get a value that breaks
  // the symmetric domain.
  ExactRational broken;
  broken.numerator = kExactMin;
  EXPECT_EQ(exact_outcome_of([&] { return ExactRational::checked_neg(broken); }),
            exact_refusal("exact rational negation overflow"));
  // Subtraction negates its right operand before adding, so the refusal names the negation and not
  // the addition.
  EXPECT_EQ(exact_outcome_of([&] { return ExactRational::checked_sub(q(1), broken); }),
            exact_refusal("exact rational negation overflow"));
  // The reciprocal of -1/-2^127 has -1 as its denominator. Making that positive means negating
  // -2^127, which does not fit.
  ExactRational broken_denominator;
  broken_denominator.numerator = -1;
  broken_denominator.denominator = kExactMin;
  EXPECT_EQ(exact_outcome_of([&] { return ExactRational::checked_div(q(1), broken_denominator); }),
            exact_refusal("exact rational reciprocal overflow"));
}

TEST(ExactRationalArithmetic, TotalOrder) {
  using R = ExactRational;
  const ExactInteger m = kExactMax;
  // The large cases differ by tiny amounts. m/(m-1) is 1 + 1/(m-1) and (m-1)/(m-2) is 1 + 1/(m-2),
  // so the first is less. m leaves 1 when divided by 3, so (m/3)/m lies just below 1/3 while (m/3
  // + 1)/(m-1) lies just above it. m/2^126 is 2 - 1/2^126, just under 2.
  const struct {
    ExactRational a, b;
    std::strong_ordering expected;
  } cases[] = {
      {q(1, 2), q(1, 3), std::strong_ordering::greater},
      {q(1, 2), q(2, 5), std::strong_ordering::greater},
      {q(1, 2), q(3, 5), std::strong_ordering::less},
      {q(3, 7), q(2, 5), std::strong_ordering::greater},
      {q(-1, 2), q(-1, 3), std::strong_ordering::less},
      {q(0), q(-1, 5), std::strong_ordering::greater},
      {q(0), q(0), std::strong_ordering::equal},
      {q(-7, 3), q(-7, 3), std::strong_ordering::equal},
      {q(5, 3), q(2), std::strong_ordering::less},
      // Near 2^127, where cross products would not fit.
      {q(m, m - 1), q(m - 1, m - 2), std::strong_ordering::less},
      {q(-m, m - 1), q(-(m - 1), m - 2), std::strong_ordering::greater},
      {q(m), q(m - 1), std::strong_ordering::greater},
      {q(1, m), q(1, m - 1), std::strong_ordering::less},
      {q(m - 2, m), q(m - 2, m), std::strong_ordering::equal},
      {q(m / 3, m), q(m / 3 + 1, m - 1), std::strong_ordering::less},
      {q(m, exact_power_of_two(126)), q(2), std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::cmp(c.a, c.b), c.expected) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    // Comparing 0 with an ordering reverses it, so this checks that swapping the operands turns
    // less into greater and leaves equal alone.
    EXPECT_EQ(R::cmp(c.b, c.a), 0 <=> c.expected);
  }
}

TEST(ExactRationalArithmetic, DecimalParts) {
  // The numerator is judged completely before the denominator: "1.5" over "-1" reports the
  // numerator. An empty text, an underscore or outer white space gives the "unseparated" message,
  // while other malformed text such as "1.5" gives the same domain message as a number that is too
  // large. Signs and leading zeros are accepted, so "+0010" over "20" is 10/20, or 1/2.
  const struct {
    std::string numerator, denominator;
    Outcome expected;
  } cases[] = {
      {"+0010", "20", exact_value("1/2")},
      {"-0", "5", exact_value("0/1")},
      {"6", "+0004", exact_value("3/2")},
      {"3", "-0", exact_refusal(kDenominatorPositive)},
      {"3", "0", exact_refusal(kDenominatorPositive)},
      {"3", "-5", exact_refusal(kDenominatorPositive)},
      {"3", "-x", exact_refusal(kDenominatorPositive)},  // the sign is judged before the digits
      {"1_000", "1", exact_refusal("exact rational numerator must be an unseparated decimal integer")},
      {" 1", "1", exact_refusal("exact rational numerator must be an unseparated decimal integer")},
      {"1", "", exact_refusal("exact rational denominator must be an unseparated decimal integer")},
      {"1.5", "1", exact_refusal("exact rational numerator exceeds the dependency-free exact i128 domain")},
      {"1.5", "-1", exact_refusal("exact rational numerator exceeds the dependency-free exact i128 domain")},
      {"", "", exact_refusal("exact rational numerator must be an unseparated decimal integer")},
      {"1", "170141183460469231731687303715884105728",
       exact_refusal("exact rational denominator exceeds the dependency-free exact i128 domain")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exact_outcome_of([&] { return ExactRational::parse_decimal_parts(c.numerator, c.denominator); }),
              c.expected)
        << "'" << c.numerator << "' '" << c.denominator << "'";
  }
}

TEST(ExactRationalArithmetic, DecimalIntegers) {
  const std::string unseparated = "exact rational real numerator must be an unseparated decimal integer";
  const std::string domain = "exact rational real numerator exceeds the dependency-free exact i128 domain";
  // Written out as digits, so the expected limit does not depend on the formatting function that
  // the test also uses.
  const std::string max = "170141183460469231731687303715884105727";
  // The texts around the lower limit separate three results: -(2^127-1) is accepted, -2^127 is
  // refused by the symmetric domain, and one less is refused by the 128-bit range. White space
  // outside ASCII counts as white space, but the stray byte 0xff is treated as a bad digit. A lone
  // sign or two signs also get the domain message.
  const struct {
    std::string text;
    Outcome expected;
  } cases[] = {
      {"1_000", exact_refusal(unseparated)},
      {" 5", exact_refusal(unseparated)},
      {"5\n", exact_refusal(unseparated)},
      {"\u00a05", exact_refusal(unseparated)},  // no-break space
      {"5\u3000", exact_refusal(unseparated)},  // ideographic space
      {"", exact_refusal(unseparated)},
      {"+5", exact_value("5")},
      {"+", exact_refusal(domain)},
      {"-", exact_refusal(domain)},
      {"+-5", exact_refusal(domain)},
      {max, exact_value(max)},
      {"-" + max, exact_value("-" + max)},
      {"000" + max, exact_value(max)},
      {"170141183460469231731687303715884105728", exact_refusal(domain)},
      {"-170141183460469231731687303715884105728",
       exact_refusal("exact rational real numerator exceeds the symmetric dependency-free i128 domain")},
      {"-170141183460469231731687303715884105729", exact_refusal(domain)},
      {"99999999999999999999999999999999999999999999", exact_refusal(domain)},
      {"1.5", exact_refusal(domain)},
      {"0x10", exact_refusal(domain)},
      {"5\xff", exact_refusal(domain)},
      {"007", exact_value("7")},
      {"-0", exact_value("0")},
  };
  for (const auto& c : cases) {
    ExactInteger value = 0;
    Outcome outcome = outcome_of([&] { value = parse_exact_i128_decimal("real numerator", c.text); });
    // Only a success receives the value's text. After a refusal the message stays as it was, and
    // the untouched 0 is not mistaken for a result.
    if (outcome == test::ok()) outcome.message = exact_integer_decimal_text(value);
    EXPECT_EQ(outcome, c.expected) << "'" << c.text << "'";
  }
}

// The complex counterpart of exact_outcome_of. Values are compared through their printed form,
// which complex_value produces in the same way for the expected side.
Outcome complex_outcome_of(const std::function<ExactComplexRational()>& operation) {
  ExactComplexRational value;
  Outcome outcome = outcome_of([&] { value = operation(); });
  if (outcome == test::ok()) outcome.message = testing::PrintToString(value);
  return outcome;
}
Outcome complex_value(const ExactComplexRational& value) { return {"ok", testing::PrintToString(value)}; }

TEST(ExactComplexRationalArithmetic, Operations) {
  using Z = ExactComplexRational;
  // The capturing lambdas below hold this by reference, so it must outlive the loop that runs
  // them.
  const ExactComplexRational i = zq(q(0), q(1));
  // Division can be checked by hand: (3 - 4i)(1 - 2i) is -5 - 10i, and dividing by 1 + 4 gives -1
  // - 2i. In "mul, real sum overflowing" each partial product is max or -max and fits, but the
  // real part max - (-max) does not, so the message is that of addition.
  const struct {
    const char* name;
    std::function<ExactComplexRational()> operation;
    Outcome expected;
  } cases[] = {
      {"parse", [] { return Z::parse_decimal_parts("1", "2", "-3", "6"); }, complex_value(zq(q(1, 2), q(-1, 2)))},
      {"parse, bad imaginary denominator", [] { return Z::parse_decimal_parts("1", "2", "1", "x"); },
       exact_refusal("exact rational denominator exceeds the dependency-free exact i128 domain")},
      {"(1/2 + 1/3 i) i", [&] { return Z::checked_mul(zq(q(1, 2), q(1, 3)), i); },
       complex_value(zq(q(-1, 3), q(1, 2)))},
      {"z 0", [] { return Z::checked_mul(zq(q(5, 7), q(-2)), Z{}); }, complex_value(Z{})},
      {"(1 + i) / (1 + i)", [] { return Z::checked_div(zq(q(1), q(1)), zq(q(1), q(1))); }, complex_value(zq(q(1)))},
      {"1 / i", [&] { return Z::checked_div(zq(q(1)), i); }, complex_value(zq(q(0), q(-1)))},
      {"(3 - 4 i) / (1 + 2 i)", [] { return Z::checked_div(zq(q(3), q(-4)), zq(q(1), q(2))); },
       complex_value(zq(q(-1), q(-2)))},
      {"z / 0", [] { return Z::checked_div(zq(q(1)), Z{}); }, exact_refusal("exact complex rational division by zero")},
      {"-(0 - 1/3 i)", [] { return Z::checked_neg(zq(q(0), q(-1, 3))); }, complex_value(zq(q(0), q(1, 3)))},
      {"empty product", [] { return exact_complex_product({}); }, complex_value(zq(q(1)))},
      {"product", [&] { return exact_complex_product(std::vector{i, i, zq(q(1, 2), q(1, 2))}); },
       complex_value(zq(q(-1, 2), q(-1, 2)))},
      {"product overflowing", [&] { return exact_complex_product(std::vector{zq(q(kExactMax)), zq(q(2))}); },
       exact_refusal(kMulNumerator)},
      {"product of real factors and ones", [&] {
         // The zero comes last, after nonzero partial products, and must still bring both parts to
         // exactly 0/1.
         return exact_complex_product(std::vector{zq(q(1, 2), q(3)), zq(q(1)), zq(q(4, 3)), zq(q(-2)), zq(q(0))});
       },
       complex_value(Z{})},
      {"product of a complex value by real factors",
       [&] { return exact_complex_product(std::vector{zq(q(1, 2), q(3)), zq(q(4, 3)), zq(q(1)), zq(q(-2))}); },
       complex_value(zq(q(-4, 3), q(-8)))},
      {"product overflowing in the imaginary part of a real factor's product",
       [&] { return exact_complex_product(std::vector{zq(q(1), q(kExactMax)), zq(q(2))}); },
       exact_refusal(kMulNumerator)},
      {"mul, real sum overflowing",
       [] { return Z::checked_mul(zq(q(kExactMax), q(kExactMax)), zq(q(1), q(-1))); }, exact_refusal(kAddNumerator)},
  };
  for (const auto& c : cases) EXPECT_EQ(complex_outcome_of(c.operation), c.expected) << c.name;
}

// The bundle adds up the factors. The label plays no part in the sum and shows which terms were
// kept.
struct BundledTerm {
  ExactComplexRational factor;
  int label = 0;
};

TEST(ExactComplexRationalArithmetic, FailedSumsChangeNothing) {
  // The imaginary part sits at the limit, so adding 1 to it overflows, while the real sum 1/2 +
  // 1/3 still fits.
  ExactComplexRational accumulator = zq(q(1, 2), q(kExactMax));
  const ExactComplexRational before = accumulator;
  EXPECT_EQ(outcome_of([&] { ExactComplexRational::checked_add_assign(accumulator, zq(q(1, 3), q(1))); }),
            exact_refusal(kAddNumerator));
  EXPECT_EQ(accumulator, before);  // the real sum succeeded but is not kept
  // The same real part is added again. The result 5/6 shows that it counted once; had the failed
  // call left its real sum behind, this would be 7/6.
  ExactComplexRational::checked_add_assign(accumulator, zq(q(1, 3), q(-1)));
  EXPECT_EQ(accumulator, zq(q(5, 6), q(kExactMax - 1)));

  // The sum and the list of terms must stay in step, so a push that is refused may change neither
  // of them.
  ExactFactorBundle<BundledTerm> bundle;
  bundle.push({zq(q(1, 2), q(kExactMax)), 1});
  bundle.push({zq(q(1, 4)), 2});
  // The real parts would add to 7/4, but the imaginary part would become max + 1, so the third
  // term is refused whole.
  EXPECT_EQ(outcome_of([&] { bundle.push({zq(q(1), q(1)), 3}); }), exact_refusal(kAddNumerator));
  EXPECT_EQ(bundle.sum, zq(q(3, 4), q(kExactMax)));
  ASSERT_EQ(bundle.terms.size(), 2u);
  EXPECT_EQ(bundle.terms[1].label, 2);
  // The bundle stays usable after the refusal: 3/4 - 3/4 is 0 and max - 1 fits, so this becomes
  // the third stored term.
  bundle.push({zq(q(-3, 4), q(-1)), 4});
  EXPECT_EQ(bundle.sum, zq(q(0), q(kExactMax - 1)));
  EXPECT_EQ(bundle.terms.back().label, 4);
}

TEST(ExactComplexRationalArithmetic, ExactKeyedCollections) {
  using Z = ExactComplexRational;
  // The real parts decide first and the imaginary parts only break ties, so -1 + 5i comes before 0
  // - 5i.
  EXPECT_TRUE(Z::cmp(zq(q(-1), q(5)), zq(q(0), q(-5))) < 0);
  EXPECT_TRUE(Z::cmp(zq(q(1, 2)), zq(q(1, 2), q(1, 3))) < 0);
  // 2/4 and 6/2 are reduced to 1/2 and 3/1 when built, which lets equal values compare equal
  // however they were written.
  EXPECT_TRUE(Z::cmp(zq(q(2, 4), q(3)), zq(q(1, 2), q(6, 2))) == 0);

  std::vector<ExactFactorRow> rows = {{zq(q(1, 2)), 4}, {zq(q(1, 3)), 9}, {zq(q(1, 2)), 1}};
  stable_sort_exact_factor_rows(rows);
  // The two rows with factor 1/2 keep their input order, 4 before 1. The second field is not part
  // of the sort key, and sorting by it as well would swap them.
  EXPECT_EQ(rows, (std::vector<ExactFactorRow>{{zq(q(1, 3)), 9}, {zq(q(1, 2)), 4}, {zq(q(1, 2)), 1}}));

  // One value reached by two texts and by two computations interns to one ID.
  ExactFactorMap ids;
  // The map's size before the insertion becomes the ID of a new value, so IDs run 0, 1 and so on
  // without gaps. For a value already present, try_emplace inserts nothing and the first ID is
  // returned.
  const auto intern = [&](const ExactComplexRational& value) {
    return ids.try_emplace(value, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  // 2/4 reduces to 1/2 and -0/9 to 0/1, so the key is the same 1/2 + 0i that the next three calls
  // reach.
  const std::uint32_t id = intern(Z::parse_decimal_parts("2", "4", "-0", "9"));
  EXPECT_EQ(intern(Z::parse_decimal_parts("+00001", "2", "0", "1")), id);
  EXPECT_EQ(intern(Z::checked_mul(zq(q(1, 3)), zq(q(3, 2)))), id);
  EXPECT_EQ(intern(Z::checked_div(zq(q(1), q(1)), zq(q(2), q(2)))), id);
  // The real part is the same, so only the imaginary part makes this a second key.
  EXPECT_NE(intern(zq(q(1, 2), q(1, 7))), id);
  EXPECT_EQ(ids.size(), 2u);

  // 6/2 equals 3 and is dropped as a duplicate. The remaining three come out in order of real
  // part, then imaginary part.
  ExactFactorSet set = {zq(q(3)), zq(q(-1), q(2)), zq(q(-1), q(-2)), zq(q(6, 2))};
  std::vector<ExactComplexRational> ordered(set.begin(), set.end());
  EXPECT_EQ(ordered, (std::vector<ExactComplexRational>{zq(q(-1), q(-2)), zq(q(-1), q(2)), zq(q(3))}));
}

TEST(ExactRationalArithmetic, SuccessfulOperationsAllocateNothing) {
  std::mt19937_64 random(7);
  std::vector<ExactRational> values;
  for (int i = 0; i < 2000; ++i) {
    // Numerators lie from -2^39 to 2^39 - 1 and denominators from 1 to 2^40. Cross products stay
    // far below 2^127, so the operations in the loop succeed, and the added 1 rules out a zero
    // denominator.
    const auto n = static_cast<ExactInteger>(random() % (std::uint64_t{1} << 40)) - (ExactInteger{1} << 39);
    values.push_back(ExactRational(n, static_cast<ExactInteger>(random() % (std::uint64_t{1} << 40) + 1)));
  }
  // Both texts are built before the measurement starts, so their own storage is not counted
  // against the parser.
  const std::string numerator = "-000123456789012345678901234567890";
  const std::string denominator = "+98765432109876543210";
  ExactComplexRational accumulator;
  int order = 0;
  const std::size_t heap = test::heap_peak_of([&] {
    for (std::size_t k = 0; k + 1 < values.size(); ++k) {
      const ExactRational& a = values[k];
      const ExactRational& b = values[k + 1];
      (void)ExactRational::checked_add(a, b);
      (void)ExactRational::checked_sub(a, b);
      (void)ExactRational::checked_mul(a, b);
      // Zero numerators can be drawn, and dividing by one would take the refusal path, which this
      // test does not measure.
      if (b.numerator != 0) (void)ExactRational::checked_div(a, b);
      order += ExactRational::cmp(a, b) < 0;
      (void)ExactComplexRational::checked_mul(zq(a, q(1, 7)), zq(q(2, 5), b));
      // The running sum can go through the whole loop without overflowing: its denominators only
      // divide 3 and 7, and its numerators grow by a constant step.
      ExactComplexRational::checked_add_assign(accumulator, zq(q(1, 3), q(-1, 7)));
      (void)ExactRational::parse_decimal_parts(numerator, denominator);
    }
  });
  EXPECT_EQ(heap, 0u);
  // Uses the comparison results and confirms that some neighbouring pairs really were in ascending
  // order.
  EXPECT_GT(order, 0);
}

}  // namespace
}  // namespace trindle
