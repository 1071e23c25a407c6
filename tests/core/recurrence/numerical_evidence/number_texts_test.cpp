// The evidence's number texts: canonical hexadecimal binary64 both ways, canonical decimals, exact
// values and their texts, the exact rounding of a decimal to binary64 (checked against glibc's
// strtod, which rounds correctly too), and the unbounded rationals they rest on.
#include "recurrence/numerical_evidence/number_texts.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace number_texts_test {
namespace {

using test::failure;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

constexpr double kMax = std::numeric_limits<double>::max();
// For a floating-point type min() is the smallest positive normal value, here 2^-1022, and not the
// most negative one. The smallest subnormal, 2^-1074, lies far below it.
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// Results are compared by bit pattern because == treats 0.0 and -0.0 as equal, and the sign of a
// zero is part of what these tests check.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Throws on text that is not canonical, so the generated texts below must already have their spare
// zeros removed.
UnboundedRational decimal(std::string_view text) { return parse_canonical_decimal_rational(text, "test value"); }

// The exact decimal text of a value whose denominator is a power of two.
std::string dyadic_decimal(const UnboundedRational& value) {
  mpz_t numerator, scale;
  mpz_inits(numerator, scale, nullptr);
  // The sign is set aside here and put back in the return statement, which keeps the digit
  // handling below free of a leading minus.
  mpz_abs(numerator, mpq_numref(value.gmp()));
  // A power of two 2^k takes k + 1 bits: 8 is 1000 in binary, four bits, so k is 3.
  const std::size_t k = mpz_sizeinbase(mpq_denref(value.gmp()), 2) - 1;  // denominator 2^k
  // Multiplying above and below by 5^k turns the denominator 2^k into 10^k. For 3/8, 3 * 125 = 375
  // over 10^3, which is 0.375.
  mpz_ui_pow_ui(scale, 5, k);
  mpz_mul(numerator, numerator, scale);  // value = numerator / 10^k
  // mpz_sizeinbase may overstate the decimal length by one, and two more bytes leave room for a
  // sign and the terminator. The resize below cuts the string at the terminator.
  std::string digits(mpz_sizeinbase(numerator, 10) + 2, '\0');
  mpz_get_str(digits.data(), 10, numerator);
  digits.resize(std::char_traits<char>::length(digits.c_str()));
  mpz_clears(numerator, scale, nullptr);
  // Pads on the left so that at least one digit remains before the point: "375" with k = 3 becomes
  // "0375", which splits into "0" and "375".
  if (digits.size() <= k) digits.insert(0, k + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - k);
  std::string fraction = digits.substr(digits.size() - k);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // A whole number gets no point at all, since a canonical decimal may not end in one.
  if (!fraction.empty()) text += "." + fraction;
  return (value.sign() < 0 ? "-" : "") + text;
}

double strtod_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(NumberTexts, Binary64HexTextsBothWays) {
  // A normal value has leading digit 1, so -3.0 is -1.5 * 2^1 and 1.5 is written 1.8 in
  // hexadecimal. A subnormal has leading digit 0 and its exponent stays at -1022. Zero has its own
  // short form.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "0x1.0000000000000p+0"},
      {-3.0, "-0x1.8000000000000p+1"},
      {kMax, "0x1.fffffffffffffp+1023"},
      {kMinNormal, "0x1.0000000000000p-1022"},
      {std::nextafter(kMinNormal, 0.0), "0x0.fffffffffffffp-1022"},
      {kMinSubnormal, "0x0.0000000000001p-1022"},
      {0.1, "0x1.999999999999ap-4"},
      {0.0, "0x0.0p+0"},
      {-0.0, "-0x0.0p+0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_binary64_hex(c.value), c.text);
    // signbit is used because -0.0 < 0 is false. Negative zero can be formatted, but the
    // nonnegative parser must refuse it like any other negative text.
    if (std::signbit(c.value)) {
      EXPECT_EQ(outcome_of([&] { parse_canonical_nonnegative_binary64("tolerance", c.text); }),
                invalid_argument("tolerance is not a canonical nonnegative finite binary64 encoding"));
      continue;
    }
    EXPECT_EQ(format_binary64_hex_unsigned(c.value), c.text);
    const CanonicalBinary64 read = parse_canonical_nonnegative_binary64("tolerance", c.text);
    // The parser returns the value in two forms, and both are checked: the double down to its
    // bits, and the exact rational against the separate conversion.
    EXPECT_EQ(bits(read.value), bits(c.value));
    EXPECT_EQ(read.exact, binary64_to_rational(c.value));
  }
  // Infinity has no text in this format. Only the error kind is pinned, not its message.
  EXPECT_EQ(outcome_of([] { format_binary64_hex(std::numeric_limits<double>::infinity()); }).kind, "Internal");
}

TEST(NumberTexts, Binary64ParserRefusesEveryOtherSpelling) {
  // Each value has one accepted spelling, so equal values always have equal texts. 0x1.8p+1 and
  // 0x1.8000000000000p+1 both denote 3, yet only the second is canonical.
  for (const char* text : {
           "-0x0.0p+0",                  // negative zero
           "-0x1.0000000000000p+0",      // negative
           "0x1.8p+1",                   // short fraction
           "0x1.8000000000000P+1",       // upper-case p
           "0x1.A000000000000p+1",       // upper-case digit
           "0X1.0000000000000p+0",       // upper-case x
           "0x1.0000000000000p0",        // unsigned exponent
           "0x1.0000000000000p+01",      // zero-padded exponent
           "0x1.0000000000000p-01",      // zero-padded negative exponent
           "0x0.0000000000000p-1022",    // subnormal form of zero
           "0x0.0p-1022",                // likewise
           "0x0.0000000000000p+0",       // zero with a long fraction
           "0x0.0000000000001p-1023",    // subnormal below its exponent
           "0x0.8000000000000p+0",       // leading 0 with another exponent
           "0x1.0000000000000p+1024",    // beyond the exponent range
           "0x1.0000000000000p-1023",    // below it
           "0x2.0000000000000p+0",       // leading digit 2
           "0x1.0000000000000p+10230",   // 24 bytes, out of range
           "0x1.0000000000000p+000001",  // 25 bytes
           "0x1.0000000000000",          // no exponent
           "0x1p+0",                     // no point
           "0x10.000000000000p+0",       // two leading digits
           "1.0000000000000p+0",         // no 0x
           "0x1.00000000000000p+0",      // 14 fraction digits
           "0x1.000000000000gp+0",       // not hexadecimal
           "0x1.0000000000000p+",        // exponent without digits
           "",
       }) {
    SCOPED_TRACE(text);
    // The first argument names the value being read and must reappear at the start of the message.
    EXPECT_EQ(outcome_of([&] { parse_canonical_nonnegative_binary64("numerical relation relative tolerance encoding", text); }),
              invalid_argument("numerical relation relative tolerance encoding is not a canonical nonnegative finite "
                               "binary64 encoding"));
  }
}

TEST(NumberTexts, ExactValueOfABinary64) {
  EXPECT_EQ(format_rational_text(binary64_to_rational(0.0)), "0");
  // The rationals have no signed zero, so -0.0 becomes plain 0 over 1 and its sign is lost.
  EXPECT_EQ(binary64_to_rational(-0.0).denominator_text(), "1");
  EXPECT_EQ(binary64_to_rational(-0.0), UnboundedRational());
  EXPECT_EQ(format_rational_text(binary64_to_rational(1.0)), "1");
  EXPECT_EQ(format_rational_text(binary64_to_rational(-3.0)), "-3");
  // The double nearest to 0.1 is not 1/10. Its exact value has the denominator 2^55, and the
  // conversion must show that value rather than the decimal it came from.
  EXPECT_EQ(format_rational_text(binary64_to_rational(0.1)), "3602879701896397/36028797018963968");
  EXPECT_EQ(format_rational_text(binary64_to_rational(-0.375)), "-3/8");
  // 2^-1074 and (2^53 - 1) 2^971.
  UnboundedRational two_to_1074 = binary64_to_rational(std::ldexp(1.0, 1000)) * binary64_to_rational(std::ldexp(1.0, 74));
  // 2^1074 is beyond the range of a double, so it is built as the exact product of 2^1000 and
  // 2^74.
  EXPECT_EQ(binary64_to_rational(kMinSubnormal), UnboundedRational(1) / two_to_1074);
  EXPECT_EQ(binary64_to_rational(kMax),
            UnboundedRational((std::int64_t{1} << 53) - 1) * binary64_to_rational(std::ldexp(1.0, 971)));
  EXPECT_TRUE(binary64_to_rational(kMax).is_integer());
  for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    // NaN and the infinities have no rational value and are refused as an invalid argument,
    // whereas the formatter reports infinity as an internal error.
    EXPECT_EQ(outcome_of([&] { binary64_to_rational(value); }), invalid_argument("binary64 value is not finite"));
  }
}

TEST(NumberTexts, CanonicalDecimalTexts) {
  // Exactly as long as the limit allows. One more zero, added in the refused list below, must tip
  // it over. The limit counts the sign and the point too: the text with 16380 zeros is 3 + 16380 +
  // 1 = 16384 bytes.
  const std::string longest = "9" + std::string(kCanonicalDecimalMaxBytes - 1, '0');
  for (const std::string& text : {std::string("0"), std::string("-0.5"), std::string("12.5"), std::string("-7"),
                                  std::string("0.000001"), longest, "-0." + std::string(16380, '0') + "1"}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(outcome_of([&] { check_canonical_decimal(text, "x"); }), ok());
  }
  // The parts hold digits alone: the sign moves to its own flag, the point is dropped, and a whole
  // number has an empty fraction.
  const CanonicalDecimalParts parts = check_canonical_decimal("-12.5", "x");
  EXPECT_EQ(parts.integer_digits, "12");
  EXPECT_EQ(parts.fraction_digits, "5");
  EXPECT_TRUE(parts.negative);
  EXPECT_EQ(check_canonical_decimal("40", "x").fraction_digits, "");

  // "-0" is refused although "-0.5" is accepted, because zero has a single spelling. '/' and ':'
  // are the bytes on either side of '0' to '9', and 0xb9 is the digit '9' with its top bit set,
  // which a check that ignored that bit would let through.
  for (const std::string& text :
       {std::string(""), std::string("+1"), std::string("-0"), std::string("01"), std::string("00"), std::string(".5"),
        std::string("5."), std::string("1.50"), std::string("1.0"), std::string("1e3"), std::string("1E3"),
        std::string("-"), std::string("-.5"), std::string("--1"), std::string("1.2.3"), std::string(" 1"),
        std::string("1 "), std::string("0x1"), std::string("-01.5"), longest + "0", "1" + std::string(16384, '0'),
        // Bytes just outside the digits, and a high byte, inside and after runs of eight digits.
        std::string("1234567/8"), std::string("12345678:"), std::string("1.2345678/9"), std::string("123456789e1"),
        std::string("1234567\xb9"), std::string("12345678.123456789-"), std::string("12345678.12345678.1")}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(outcome_of([&] { check_canonical_decimal(text, "momentum component 2"); }),
              invalid_argument("momentum component 2 is not a canonical finite decimal"));
    // The converting entry point must refuse the same texts with the same message as the plain
    // check.
    EXPECT_EQ(outcome_of([&] { parse_canonical_decimal_rational(text, "momentum component 2"); }),
              invalid_argument("momentum component 2 is not a canonical finite decimal"));
  }
}

TEST(NumberTexts, DecimalValuesAndRationalTexts) {
  const struct {
    const char* decimal;
    const char* rational;
  } cases[] = {
      {"0.25", "1/4"}, {"-12.5", "-25/2"}, {"0.05", "1/20"}, {"-7", "-7"},
      {"0", "0"},      {"-0.5", "-1/2"},   {"100", "100"},  {"0.001", "1/1000"},
      {"123456789012345678901234567890.5", "246913578024691357802469135781/2"},
      // The reduction strips only 2s (even digits) or only 5s (a final 5), at most as many as the
      // fraction has digits; the word-sized and the GMP-parsed digit runs on either side of 19 digits.
      {"6.4", "32/5"}, {"62.5", "125/2"}, {"-390625.0625", "-6250001/16"},
      {"-0.000000000000000000000000000005", "-1/200000000000000000000000000000"},
      {"0.00000000000000000000000000000000000000008", "1/12500000000000000000000000000000000000000"},
      {"9999999999999999999", "9999999999999999999"}, {"99999999999999999999", "99999999999999999999"},
      {"9999999999999999999.5", "19999999999999999999/2"},
      {"12345678901234567890.12", "308641972530864197253/25"},
  };
  // For example, 62.5 is 625/10 and loses one 5 to give 125/2, while 6.4 is 64/10 and loses one 2
  // to give 32/5. In -390625.0625 the numerator 3906250625 over 10^4 loses four 5s, which leaves
  // 6250001/16.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decimal);
    const UnboundedRational value = decimal(c.decimal);
    EXPECT_EQ(format_rational_text(value), c.rational);
  }
  EXPECT_EQ(decimal("0.05") * decimal("20"), UnboundedRational(1));
  EXPECT_EQ(decimal("2.5").denominator_text(), "2");
}

TEST(NumberTexts, NearestBinary64RoundsTiesToEven) {
  // Midpoints between neighbours round to the even significand, and one unit more in a far digit
  // (the text 16384 bytes long) rounds up.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 300; ++i) {
    // The first three rounds pin the smallest subnormal, the largest subnormal and 1.0. The rest
    // take random bit patterns with the sign bit cleared, so magnitudes of every scale turn up,
    // and the fixed seed makes a failure repeatable.
    const double low = i < 3 ? std::array{kMinSubnormal, std::nextafter(kMinNormal, 0.0), 1.0}[i]
                             : std::bit_cast<double>(random() & ~(std::uint64_t{1} << 63));
    // Random patterns can be NaN or infinity. The largest finite value is skipped because
    // nextafter towards itself returns it unchanged, leaving no midpoint to test.
    if (!std::isfinite(low) || low == kMax) continue;
    const double high = std::nextafter(low, kMax);
    const UnboundedRational midpoint = (binary64_to_rational(low) + binary64_to_rational(high)) / UnboundedRational(2);
    const std::string text = dyadic_decimal(midpoint);
    SCOPED_TRACE(text.substr(0, 30));
    // Neighbouring doubles of the same sign have consecutive bit patterns, so exactly one of the
    // two ends in a 0 bit. For low = 1.0 that is low itself; for the smallest subnormal, whose
    // pattern is 1, it is high.
    const double even = (bits(low) & 1) == 0 ? low : high;
    EXPECT_EQ(bits(rational_to_nearest_binary64(midpoint)), bits(even));
    EXPECT_EQ(bits(rational_to_nearest_binary64(-midpoint)), bits(-even));
    EXPECT_EQ(bits(strtod_of(text)), bits(even));
    // Leaves room for a point that may have to be added and for the final 1, so the count of zeros
    // below cannot wrap around.
    if (text.size() < kCanonicalDecimalMaxBytes - 2) {
      std::string above = text.find('.') == std::string::npos ? text + "." : text;
      // The final 1 puts the value just above the midpoint. A conversion that looked only at the
      // leading digits would see a tie and return the even neighbour, which is wrong whenever that
      // is low.
      above += std::string(kCanonicalDecimalMaxBytes - above.size() - 1, '0') + "1";
      ASSERT_EQ(above.size(), kCanonicalDecimalMaxBytes);
      EXPECT_EQ(bits(rational_to_nearest_binary64(decimal(above))), bits(high));
      EXPECT_EQ(bits(strtod_of(above)), bits(high));
    }
  }
}

TEST(NumberTexts, NearestBinary64AtTheEndsOfTheRange) {
  const UnboundedRational min_subnormal = binary64_to_rational(kMinSubnormal);
  const UnboundedRational half = UnboundedRational(1) / UnboundedRational(2);
  const UnboundedRational max = binary64_to_rational(kMax);
  // The largest double is 2^1024 - 2^971, and half its spacing is 2^970. The sum is therefore a
  // tie between it and 2^1024, and since its significand is odd the tie goes up, to infinity.
  const UnboundedRational overflow_tie = max + binary64_to_rational(std::ldexp(1.0, 970));  // 2^1024 - 2^970
  // Half the smallest subnormal ties between 0 and 1 unit and goes to 0, the even one; adding an
  // eighth of a unit makes it 5/8, which rounds to 1. Three halves ties between 1 and 2 units and
  // goes to 2. The negative cases must keep their sign, even when the result is zero.
  const struct {
    const char* name;
    UnboundedRational value;
    double nearest;
  } cases[] = {
      {"half the smallest subnormal", min_subnormal * half, 0.0},
      {"just above it", min_subnormal * half + min_subnormal * half * half * half, kMinSubnormal},
      {"minus half the smallest subnormal", -(min_subnormal * half), -0.0},
      {"three halves of it", min_subnormal * UnboundedRational(3) * half, 2 * kMinSubnormal},
      {"2^1024 - 2^970", overflow_tie, std::numeric_limits<double>::infinity()},
      {"just below", overflow_tie - min_subnormal, kMax},
      {"minus 2^1024 - 2^970", -overflow_tie, -std::numeric_limits<double>::infinity()},
      {"zero", UnboundedRational(), 0.0},
      {"one third", UnboundedRational(1) / UnboundedRational(3), 1.0 / 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits(rational_to_nearest_binary64(c.value)), bits(c.nearest));
  }
  // Far outside the range the result is still defined: 10^400 becomes infinity, and -10^-401
  // becomes a zero that keeps its minus sign.
  EXPECT_EQ(rational_to_nearest_binary64(decimal("1" + std::string(400, '0'))), std::numeric_limits<double>::infinity());
  EXPECT_EQ(bits(rational_to_nearest_binary64(decimal("-0." + std::string(400, '0') + "1"))), bits(-0.0));
}

TEST(NumberTexts, NearestBinary64AgreesWithStrtod) {
  // Random digit strings of many lengths and magnitudes.
  std::mt19937_64 random(7);
  const auto digits = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
  };
  for (int i = 0; i < 3000; ++i) {
    // One draw in four may add a long run of zeros. Whole numbers then reach past 10^308 and
    // fractions below the smallest subnormal, so overflow and underflow are compared with strtod
    // as well as ordinary rounding.
    const std::size_t integer_zeros = random() % 4 == 0 ? random() % 330 : 0;
    const std::size_t fraction_zeros = random() % 4 == 0 ? random() % 340 : 0;
    // Starts with a digit from 1 to 9, because a leading zero would make the text non-canonical.
    std::string integer = std::to_string(1 + random() % 9) + digits(random() % 25) + std::string(integer_zeros, '0');
    std::string text = random() % 2 == 0 ? integer : "0." + std::string(fraction_zeros, '0') + digits(1 + random() % 30);
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) text.pop_back();
    // A fraction drawn as all zeros has been stripped down to "0". It is skipped because the sign
    // added below could turn it into "-0", which the parser refuses. Zeros ending a whole number
    // survive the stripping, which only runs while a point is present.
    if (text.empty() || text == "0") continue;
    if (random() % 2 == 0) text.insert(0, "-");
    SCOPED_TRACE(text);
    EXPECT_EQ(bits(rational_to_nearest_binary64(decimal(text))), bits(strtod_of(text)));
  }
}

TEST(NumberTexts, DefaultOutsideBinary64Error) {
  // The error is built without being thrown, so its kind and message are checked directly.
  const TrindleError error = err_runtime_parameter_default_outside_binary64();
  EXPECT_EQ(failure(error.kind(), error.message()),
            invalid_argument("authenticated runtime-parameter default is outside binary64"));
}

TEST(UnboundedRational, ArithmeticIsExactAndReduced) {
  const UnboundedRational third = UnboundedRational(1) / UnboundedRational(3);
  const UnboundedRational sixth = UnboundedRational(1) / UnboundedRational(6);
  // Results must come out in lowest terms whatever the operands' denominators: 1/3 + 1/6 is 9/18
  // before reduction and has to read as 1/2.
  EXPECT_EQ(format_rational_text(third + sixth), "1/2");
  EXPECT_EQ(format_rational_text(third - sixth), "1/6");
  EXPECT_EQ(third * UnboundedRational(3), UnboundedRational(1));
  EXPECT_EQ(format_rational_text(-third), "-1/3");
  EXPECT_EQ((-third).abs(), third);
  EXPECT_LT(sixth, third);
  EXPECT_GT(UnboundedRational(0), -sixth);
  EXPECT_EQ((-third).sign(), -1);
  EXPECT_TRUE((third - third).is_zero());
  // A copy is moved from, so third keeps its value for the comparison. The moved-from object is
  // then assigned again, which has to leave it fully usable.
  UnboundedRational copied = third;
  UnboundedRational moved = std::move(copied);
  EXPECT_EQ(moved, third);
  copied = sixth;
  EXPECT_EQ(copied, sixth);
  // The magnitude of INT64_MIN does not fit in an int64_t, so a constructor that negated the value
  // first would overflow.
  EXPECT_EQ(UnboundedRational(INT64_MIN).numerator_text(), "-9223372036854775808");
  // Division by zero must surface as an ordinary internal error that can be caught, so the divisor
  // has to be checked before GMP is asked to divide.
  EXPECT_EQ(outcome_of([&] { third / UnboundedRational(); }),
            failure(ErrorKind::Internal, "unbounded rational division by zero: internal invariant violated"));
}

}  // namespace
}  // namespace number_texts_test
}  // namespace trindle
