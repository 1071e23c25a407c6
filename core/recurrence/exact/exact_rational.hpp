// Exact rationals on signed 128-bit integers, always in lowest terms with a positive denominator
// and a numerator in the symmetric range -(2^127 - 1) .. 2^127 - 1, so that each value has one
// representation: two values are equal exactly when their fields are.
//
// Arithmetic verifies every intermediate result and refuses what leaves the range with an
// InvalidArgument error naming the operation; it never wraps, widens or rounds, and allocates
// nothing unless it fails. The order is computed by continued fractions and never overflows.
//
// As bytes a value is its numerator, then its denominator, each 16 bytes little-endian two's
// complement; as text, the two decimal integers (canonically without leading zeros or "+").
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trindle {

__extension__ using ExactInteger = __int128;

struct ExactRational {
  ExactInteger numerator = 0;
  ExactInteger denominator = 1;

  // Zero, 0/1.
  constexpr ExactRational() = default;
  // numerator / denominator in lowest terms. InvalidArgument "exact rational denominator must be
  // positive" for a denominator <= 0 (checked first), "exact rational numerator exceeds the
  // symmetric dependency-free i128 domain" for a numerator of -2^127.
  ExactRational(ExactInteger numerator, ExactInteger denominator);

  // a + b over the common denominator; "exact rational addition numerator overflow" when a scaled
  // numerator or their sum leaves the range (even where the reduced sum would fit), "exact
  // rational addition denominator overflow" for the common denominator.
  static ExactRational checked_add(const ExactRational& a, const ExactRational& b);
  // a + (-b), with the errors of addition.
  static ExactRational checked_sub(const ExactRational& a, const ExactRational& b);
  // a times b, reduced crosswise first, so that it fails only when the product in lowest terms is
  // not representable: "exact rational multiplication numerator overflow", then "... denominator
  // overflow".
  static ExactRational checked_mul(const ExactRational& a, const ExactRational& b);
  // a times the reciprocal of b; "exact rational division by zero", else the errors of
  // multiplication.
  static ExactRational checked_div(const ExactRational& a, const ExactRational& b);
  // -a; "exact rational negation overflow" for a numerator of -2^127.
  static ExactRational checked_neg(const ExactRational& a);
  // The total order, by comparing continued-fraction expansions; never fails.
  static std::strong_ordering cmp(const ExactRational& a, const ExactRational& b) noexcept;
  // The value of two decimal integer texts (see parse_exact_i128_decimal, labels "numerator" and
  // "denominator"), reduced; a bad numerator is reported first, a denominator text beginning with
  // "-" or a value below 1 with "exact rational denominator must be positive".
  static ExactRational parse_decimal_parts(std::string_view numerator, std::string_view denominator);

  friend bool operator==(const ExactRational&, const ExactRational&) = default;
};

// The binary64 of a rational as the runtime's planes hold it: numerator and denominator each
// rounded to binary64, then divided.
inline double exact_binary64(const ExactRational& value) noexcept {
  return static_cast<double>(value.numerator) / static_cast<double>(value.denominator);
}

// A decimal integer text: an optional sign and at least one digit 0-9, leading zeros allowed,
// within the symmetric i128 range. InvalidArgument, the label in the hole: "exact rational {}
// must be an unseparated decimal integer" for an empty text, one with white space around it or
// an underscore in it; "exact rational {} exceeds the dependency-free exact i128 domain" for any
// other malformed text or a value outside -2^127 .. 2^127 - 1; "exact rational {} exceeds the
// symmetric dependency-free i128 domain" for -2^127.
ExactInteger parse_exact_i128_decimal(std::string_view label, std::string_view text);

// The canonical decimal text of an integer: digits without leading zeros, "0" for zero, "-" only
// before a negative value.
std::string exact_integer_decimal_text(ExactInteger value);

// An exact complex number: the real part, then the imaginary part. Zero is 0/1 + 0/1 i. Ordered by
// the real parts, then the imaginary parts. Every failure carries the message of the
// ExactRational operation that failed, except complex division by zero.
struct ExactComplexRational {
  ExactRational real;
  ExactRational imag;

  bool is_zero() const noexcept { return real.numerator == 0 && imag.numerator == 0; }
  // Exactly 1/1 + 0/1 i.
  bool is_one() const noexcept {
    return real.numerator == 1 && real.denominator == 1 && imag.numerator == 0 && imag.denominator == 1;
  }
  static ExactComplexRational one() noexcept { return {ExactRational(1, 1), ExactRational(0, 1)}; }

  // The real part from the first two texts, then the imaginary part; the first error, unchanged.
  static ExactComplexRational parse_decimal_parts(std::string_view real_numerator, std::string_view real_denominator,
                                                  std::string_view imag_numerator, std::string_view imag_denominator);
  // -z, the real part first.
  static ExactComplexRational checked_neg(const ExactComplexRational& z);
  // accumulator += z; on failure the accumulator keeps its old value.
  static void checked_add_assign(ExactComplexRational& accumulator, const ExactComplexRational& z);
  // (ac - bd) + (ad + bc) i, the products and sums in that order.
  static ExactComplexRational checked_mul(const ExactComplexRational& a, const ExactComplexRational& b);
  // a / b over the norm of b; "exact complex rational division by zero" for b = 0.
  static ExactComplexRational checked_div(const ExactComplexRational& a, const ExactComplexRational& b);
  static std::strong_ordering cmp(const ExactComplexRational& a, const ExactComplexRational& b) noexcept;

  friend bool operator==(const ExactComplexRational&, const ExactComplexRational&) = default;
};

// The product of the values in order, starting from one; one for an empty list.
ExactComplexRational exact_complex_product(std::span<const ExactComplexRational> values);

// The order of every collection keyed by exact factors.
struct ExactComplexLess {
  bool operator()(const ExactComplexRational& a, const ExactComplexRational& b) const noexcept {
    return ExactComplexRational::cmp(a, b) < 0;
  }
};

using ExactFactorSet = std::set<ExactComplexRational, ExactComplexLess>;
using ExactFactorMap = std::map<ExactComplexRational, std::uint32_t, ExactComplexLess>;

// A row of a table keyed by exact factors.
struct ExactFactorRow {
  ExactComplexRational factor;
  std::uint32_t id = 0;

  friend bool operator==(const ExactFactorRow&, const ExactFactorRow&) = default;
};

// Sorts the rows ascending by factor; rows with equal factors keep their order.
void stable_sort_exact_factor_rows(std::span<ExactFactorRow> rows);

// A term summed by an exact-factor bundle: a record carrying its own factor.
template <typename Term>
concept ExactFactorTerm = requires(const Term& term) {
  { term.factor } -> std::convertible_to<const ExactComplexRational&>;
};

// The running exact sum of the factors of grouped terms, and the terms, in push order.
template <ExactFactorTerm Term>
struct ExactFactorBundle {
  ExactComplexRational sum;
  std::vector<Term> terms;

  // Adds the term's factor to the sum and appends the term; when a part of the sum overflows the
  // bundle is left as it was and the term is dropped.
  void push(Term term) {
    ExactComplexRational next = sum;
    ExactComplexRational::checked_add_assign(next, term.factor);
    terms.push_back(std::move(term));
    sum = next;
  }

  friend bool operator==(const ExactFactorBundle&, const ExactFactorBundle&) = default;
};

}  // namespace trindle
