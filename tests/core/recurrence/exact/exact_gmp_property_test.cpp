// The exact arithmetic against GMP's unbounded integers and rationals, over random operands:
// small ones, ones near the limit of the 128-bit range, and mixed sizes and signs.
#include <gmp.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/exact_testing.hpp"
#include "support/outcome.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

using test::exact_outcome_of;
using test::kExactMax;
using test::kExactMin;
using test::Outcome;
using test::outcome_of;

// Sanitized builds check a fifth of the pairs. SubtractionAndDivision runs a fifth of this number
// again.
const int kGmpPairs = test::sanitized() ? 200000 : 1000000;

// Owns one GMP integer from mpz_init to mpz_clear. Copying is deleted because a memberwise copy
// would share the same storage and clear it twice.
class GmpInteger {
 public:
  GmpInteger() { mpz_init(value_); }
  // Delegates to the default constructor because mpz_import needs an initialised destination.
  explicit GmpInteger(ExactInteger v) : GmpInteger() { set(v); }
  ~GmpInteger() { mpz_clear(value_); }
  GmpInteger(const GmpInteger&) = delete;
  GmpInteger& operator=(const GmpInteger&) = delete;

  void set(ExactInteger v) {
    const auto bits = static_cast<unsigned __int128>(v);
    // The magnitude is formed in unsigned arithmetic, where 0 - bits wraps. For -2^127 this gives
    // 2^127, which the signed type cannot hold.
    const unsigned __int128 magnitude = v < 0 ? static_cast<unsigned __int128>(0) - bits : bits;
    // The low word comes first, which matches the -1 word order passed to mpz_import. The import
    // reads an unsigned magnitude, so the sign is put back afterwards.
    const std::uint64_t words[2] = {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64)};
    mpz_import(value_, 2, -1, sizeof(std::uint64_t), 0, 0, words);
    if (v < 0) mpz_neg(value_, value_);
  }
  mpz_ptr get() noexcept { return value_; }
  mpz_srcptr get() const noexcept { return value_; }

 private:
  mpz_t value_;
};

// The unbounded rationals of GMP as the tests use them.
class GmpRational {
 public:
  GmpRational() { mpq_init(value_); }
  // GMP's rational functions expect lowest terms and a positive denominator. An ExactRational
  // already has both, so there is no mpq_canonicalize here, and a value that breaks those rules
  // must not be passed in. Both parts are copied, so the temporaries may end with the constructor.
  explicit GmpRational(const ExactRational& v) : GmpRational() {
    const GmpInteger n(v.numerator);
    const GmpInteger d(v.denominator);
    mpq_set_num(value_, n.get());
    mpq_set_den(value_, d.get());
  }
  ~GmpRational() { mpq_clear(value_); }
  GmpRational(const GmpRational&) = delete;
  GmpRational& operator=(const GmpRational&) = delete;

  mpq_ptr get() noexcept { return value_; }
  mpq_srcptr get() const noexcept { return value_; }

 private:
  mpq_t value_;
};

// Accepts the full signed 128-bit range, including -2^127. Callers test that value separately with
// is_exact_min because it has its own message.
bool fits_exact_range(mpz_srcptr value) {
  static const GmpInteger lowest(kExactMin);
  static const GmpInteger highest(kExactMax);
  return mpz_cmp(value, lowest.get()) >= 0 && mpz_cmp(value, highest.get()) <= 0;
}
bool is_exact_min(mpz_srcptr value) {
  static const GmpInteger lowest(kExactMin);
  return mpz_cmp(value, lowest.get()) == 0;
}

std::string gmp_text(mpz_srcptr value) {
  // mpz_sizeinbase counts neither a minus sign nor the final null, hence the 2 extra characters.
  // It may also be one too large, so the text is cut at the null afterwards.
  std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, value);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

Outcome gmp_value(mpq_srcptr value) {
  return {"ok", gmp_text(mpq_numref(value)) + "/" + gmp_text(mpq_denref(value))};
}

// Yields a repeatable stream of operands for a given seed. Each test uses its own seed, so a
// reported failure occurs again on the next run.
class ExactOperandSource {
 public:
  explicit ExactOperandSource(std::uint64_t seed) : random_(seed) {}

  // A magnitude of `bits` random bits, the top one set (0 for no bits).
  unsigned __int128 magnitude(int bits) {
    // Without this, the shift below would be by -1, which is undefined.
    if (bits == 0) return 0;
    const unsigned __int128 raw = (static_cast<unsigned __int128>(random_()) << 64) | random_();
    const unsigned __int128 top = static_cast<unsigned __int128>(1) << (bits - 1);
    // For 3 bits, top is 4 and the mask is 3, so the result lies between 4 and 7.
    return (raw & (top - 1)) | top;
  }
  ExactInteger integer(int bits, bool may_be_negative) {
    const auto value = static_cast<ExactInteger>(magnitude(bits));
    // With at most 127 bits the value fits the signed type and its negation is never -2^127.
    return may_be_negative && (random_() & 1) ? -value : value;
  }
  // Every third operand of each kind: small (up to 40 bits), near the limit (120 to 127 bits) or
  // of any size and sign; now and then a special value.
  ExactRational next(int kind) {
    // About one draw in 64 ignores the kind and returns zero, a unit or a value at the limit,
    // which random bits would hardly ever hit.
    if (random_() % 64 == 0) {
      static const std::array<ExactRational, 6> special = {
          ExactRational(), ExactRational(1, 1), ExactRational(-1, 1), ExactRational(kExactMax, 1),
          ExactRational(-kExactMax, 1), ExactRational(1, kExactMax)};
      return special[random_() % special.size()];
    }
    int nb = 0;
    // Denominators get at least one bit and so are never zero, while numerators may have none.
    int db = 0;
    switch (kind) {
      case 0: nb = static_cast<int>(random_() % 41); db = 1 + static_cast<int>(random_() % 40); break;
      case 1: nb = 120 + static_cast<int>(random_() % 8); db = 120 + static_cast<int>(random_() % 8); break;
      default: nb = static_cast<int>(random_() % 128); db = 1 + static_cast<int>(random_() % 127); break;
    }
    // The constructor reduces the fraction, so a stored value can be smaller than the sizes drawn
    // for it.
    return ExactRational(integer(nb, true), integer(db, false));
  }
  std::uint64_t operator()() { return random_(); }

 private:
  std::mt19937_64 random_;
};

// Addition as the arithmetic defines it, redone without bounds: the scaled numerators, their sum
// and the common denominator must each fit, and the sum must not be -2^127.
Outcome expected_sum(const ExactRational& a, const ExactRational& b) {
  const GmpInteger an(a.numerator), ad(a.denominator), bn(b.numerator), bd(b.denominator);
  GmpInteger g, x, y, s, t, n, d;
  // For 1/6 + 1/3, g is 3, x is 1 and y is 2. The scaled numerators are 1 and 2, n is 3 and d is 2
  // * 3 = 6. These are the steps before reduction, so a sum can be refused even though its lowest
  // terms would fit.
  mpz_gcd(g.get(), ad.get(), bd.get());
  mpz_divexact(x.get(), bd.get(), g.get());
  mpz_divexact(y.get(), ad.get(), g.get());
  mpz_mul(s.get(), an.get(), x.get());
  mpz_mul(t.get(), bn.get(), y.get());
  mpz_add(n.get(), s.get(), t.get());
  mpz_mul(d.get(), y.get(), bd.get());
  // The numerator is tested before the denominator because an input can fail both and the message
  // has to match.
  if (!fits_exact_range(s.get()) || !fits_exact_range(t.get()) || !fits_exact_range(n.get())) {
    return test::invalid_argument("exact rational addition numerator overflow");
  }
  if (!fits_exact_range(d.get())) return test::invalid_argument("exact rational addition denominator overflow");
  if (is_exact_min(n.get())) {
    return test::invalid_argument("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  }
  GmpRational sum;
  // mpq_add returns the sum in lowest terms, which is the form the accepted text must have.
  mpq_add(sum.get(), GmpRational(a).get(), GmpRational(b).get());
  return gmp_value(sum.get());
}

// A product is refused exactly when its lowest terms do not fit: the numerator first.
Outcome expected_product(mpq_srcptr product) {
  if (!fits_exact_range(mpq_numref(product))) {
    return test::invalid_argument("exact rational multiplication numerator overflow");
  }
  if (!fits_exact_range(mpq_denref(product))) {
    return test::invalid_argument("exact rational multiplication denominator overflow");
  }
  // Reached only once both parts fit, so a product of -2^127 with too large a denominator reports
  // the denominator.
  if (is_exact_min(mpq_numref(product))) {
    return test::invalid_argument("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  }
  return gmp_value(product);
}

TEST(ExactRationalAgainstGmp, Addition) {
  ExactOperandSource source(1);
  std::size_t refused = 0;
  for (int i = 0; i < kGmpPairs; ++i) {
    // i % 3 and (i / 3) % 3 together go through the nine pairings of operand kinds every nine
    // rounds.
    const ExactRational a = source.next(i % 3);
    const ExactRational b = source.next((i / 3) % 3);
    const Outcome expected = expected_sum(a, b);
    refused += expected.kind != "ok";
    ASSERT_EQ(exact_outcome_of([&] { return ExactRational::checked_add(a, b); }), expected)
        << testing::PrintToString(a) << " + " << testing::PrintToString(b);
  }
  // Both accepted and refused sums must have occurred, otherwise the comparison would have covered
  // only one path.
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, static_cast<std::size_t>(kGmpPairs));
}

TEST(ExactRationalAgainstGmp, SubtractionAndDivision) {
  ExactOperandSource source(2);
  for (int i = 0; i < kGmpPairs / 5; ++i) {
    const ExactRational a = source.next(i % 3);
    const ExactRational b = source.next((i / 3) % 3);
    ExactRational negated = b;
    // Plain negation cannot overflow here because the source only yields numerators in the
    // symmetric domain.
    negated.numerator = -b.numerator;
    ASSERT_EQ(exact_outcome_of([&] { return ExactRational::checked_sub(a, b); }), expected_sum(a, negated))
        << testing::PrintToString(a) << " - " << testing::PrintToString(b);
    // This stands when b is zero. GMP must not be asked for that quotient, since it treats
    // division by zero as a fatal error.
    Outcome expected = test::invalid_argument("exact rational division by zero");
    if (b.numerator != 0) {
      GmpRational quotient;
      mpq_div(quotient.get(), GmpRational(a).get(), GmpRational(b).get());
      // Division goes through multiplication, so the quotient is refused with the multiplication
      // messages.
      expected = expected_product(quotient.get());
    }
    ASSERT_EQ(exact_outcome_of([&] { return ExactRational::checked_div(a, b); }), expected)
        << testing::PrintToString(a) << " / " << testing::PrintToString(b);
  }
}

TEST(ExactRationalAgainstGmp, Multiplication) {
  ExactOperandSource source(3);
  std::size_t refused = 0;
  for (int i = 0; i < kGmpPairs; ++i) {
    const ExactRational a = source.next(i % 3);
    const ExactRational b = source.next((i / 3) % 3);
    GmpRational product;
    mpq_mul(product.get(), GmpRational(a).get(), GmpRational(b).get());
    // The unbounded product is already in lowest terms, so expected_product judges the size left
    // after cancelling.
    const Outcome expected = expected_product(product.get());
    refused += expected.kind != "ok";
    ASSERT_EQ(exact_outcome_of([&] { return ExactRational::checked_mul(a, b); }), expected)
        << testing::PrintToString(a) << " * " << testing::PrintToString(b);
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, static_cast<std::size_t>(kGmpPairs));
}

TEST(ExactRationalAgainstGmp, Order) {
  ExactOperandSource source(4);
  for (int i = 0; i < kGmpPairs; ++i) {
    const ExactRational a = source.next(i % 3);
    // Every fourth pair compares values that share a long continued-fraction prefix.
    ExactRational b = source.next((i / 3) % 3);
    // Adding 1 to both parts gives a close neighbour, and the bounds keep both sums inside the
    // range. For example, 5/7 is compared with 6/8, stored as 3/4.
    if (i % 4 == 0 && a.numerator > 0 && a.numerator < kExactMax && a.denominator < kExactMax) {
      b = ExactRational(a.numerator + 1, a.denominator + 1);
    }
    // Only the sign of mpq_cmp has a meaning. The two assertions together settle less, equal and
    // greater.
    const int expected = mpq_cmp(GmpRational(a).get(), GmpRational(b).get());
    const std::strong_ordering order = ExactRational::cmp(a, b);
    ASSERT_EQ(order < 0, expected < 0) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    ASSERT_EQ(order == 0, expected == 0) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

TEST(ExactRationalAgainstGmp, DecimalTexts) {
  ExactOperandSource source(5);
  const std::string domain = "exact rational numerator exceeds the dependency-free exact i128 domain";
  for (int i = 0; i < kGmpPairs; ++i) {
    std::string text;
    // One draw decides the sign, the leading zeros, the length and the corruption, each from its
    // remainder or its shifted bits.
    const std::uint64_t shape = source();
    if (shape % 3 == 1) text += '-';
    if (shape % 3 == 2) text += '+';
    text.append((shape >> 2) % 4, '0');
    // Between 1 and 42 digits. The limit 2^127-1 has 39, so the texts fall on both sides of it.
    const std::size_t digits = 1 + (shape >> 4) % 42;
    for (std::size_t k = 0; k < digits; ++k) text += static_cast<char>('0' + source() % 10);
    // About one text in 50 has one character, possibly the sign, replaced by something that is not
    // a digit.
    if ((shape >> 10) % 50 == 0) text[(shape >> 16) % text.size()] = "x.e/ "[(shape >> 24) % 5];

    GmpInteger value;
    // mpz_set_str does not accept a leading plus sign, although the parser under test does.
    const std::string unsigned_text = text[0] == '+' ? text.substr(1) : text;
    // mpz_set_str skips white space inside a number, so its success alone is not enough. The other
    // two conditions allow only digits and a minus sign in first place.
    const bool parsed = mpz_set_str(value.get(), unsigned_text.c_str(), 10) == 0 &&
                        unsigned_text.find_first_not_of("-0123456789") == std::string::npos &&
                        unsigned_text.find('-', 1) == std::string::npos;
    Outcome expected;
    // A space at either end is judged before the digits and has its own message. A space in the
    // middle falls through to the domain message.
    if (text.front() == ' ' || text.back() == ' ') {
      expected = test::invalid_argument("exact rational numerator must be an unseparated decimal integer");
    } else if (!parsed || !fits_exact_range(value.get())) {
      expected = test::invalid_argument(domain);
    } else if (is_exact_min(value.get())) {
      expected = test::invalid_argument("exact rational numerator exceeds the symmetric dependency-free i128 domain");
    } else {
      expected = {"ok", gmp_text(value.get())};
    }
    ExactInteger result = 0;
    Outcome outcome = outcome_of([&] { result = parse_exact_i128_decimal("numerator", text); });
    if (outcome == test::ok()) outcome.message = exact_integer_decimal_text(result);
    ASSERT_EQ(outcome, expected) << "'" << text << "'";
  }
}

TEST(ExactRationalAgainstGmp, CanonicalTextsParseBack) {
  ExactOperandSource source(6);
  for (int i = 0; i < kGmpPairs; ++i) {
    // The source only yields values built by the constructor, so each is in lowest terms and
    // parsing has to restore exactly the same pair.
    const ExactRational value = source.next(i % 3);
    const std::string numerator = exact_integer_decimal_text(value.numerator);
    const std::string denominator = exact_integer_decimal_text(value.denominator);
    // Comparing with GMP's digits first keeps a formatter and a parser with the same error from
    // passing the round trip together.
    ASSERT_EQ(numerator, gmp_text(GmpInteger(value.numerator).get()));
    ASSERT_EQ(denominator, gmp_text(GmpInteger(value.denominator).get()));
    ASSERT_EQ(ExactRational::parse_decimal_parts(numerator, denominator), value) << numerator << "/" << denominator;
  }
}

}  // namespace
}  // namespace trindle
