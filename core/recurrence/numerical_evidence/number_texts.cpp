#include "recurrence/numerical_evidence/number_texts.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace trindle {
namespace number_texts {

constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr int kExponentBias = 1023;
constexpr int kSmallestBinaryExponent = -1074;  // of the last bit of a subnormal value

struct Binary64Fields {
  bool negative;
  int biased_exponent;
  std::uint64_t fraction;
};

Binary64Fields fields_of(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return {(bits >> 63) != 0, static_cast<int>((bits >> 52) & 0x7ff), bits & kFractionMask};
}

void append_unsigned_hex(std::string& out, double value) {
  if (value == 0.0) {
    out += "0x0.0p+0";
    return;
  }
  const Binary64Fields fields = fields_of(value);
  const bool subnormal = fields.biased_exponent == 0;
  const int exponent = subnormal ? 1 - kExponentBias : fields.biased_exponent - kExponentBias;
  fmt::format_to(std::back_inserter(out), "0x{}.{:013x}p{:+d}", subnormal ? '0' : '1', fields.fraction, exponent);
}

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

bool all_digits(std::string_view text) noexcept {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Eight bytes from `p`, as they stand in memory.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether all eight bytes of `word` are ASCII digits: each byte minus '0' stays below 10 without a
// borrow, and no byte has its high bit set.
inline bool word_all_digits(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t below = word - kOnes * '0';        // a byte under '0' borrows and sets its high bit
  const std::uint64_t above = word + kOnes * (127 - '9');  // a byte over '9' reaches 128
  return ((below | above | word) & kHigh) == 0;
}

// The first byte of [p, end) that is not a digit, or end.
inline const char* skip_digits(const char* p, const char* end) noexcept {
  while (end - p >= 8 && word_all_digits(load_word(p))) p += 8;
  while (p != end && is_digit(*p)) ++p;
  return p;
}

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value the text spells, or none; the caller compares the value's own text with the given one.
std::optional<double> spelled_nonnegative_binary64(std::string_view text) noexcept {
  if (text.size() > kBinary64HexMaxBytes || text.starts_with('-')) return std::nullopt;
  const std::size_t p = text.find('p');
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view significand = text.substr(0, p);
  std::string_view exponent_text = text.substr(p + 1);
  if (!significand.starts_with("0x")) return std::nullopt;
  significand.remove_prefix(2);
  const std::size_t point = significand.find('.');
  if (point != 1) return std::nullopt;
  const char leading = significand[0];
  if (leading != '0' && leading != '1') return std::nullopt;
  const std::string_view fraction_digits = significand.substr(2);
  if (fraction_digits.empty() || fraction_digits.size() > 13) return std::nullopt;
  std::uint64_t fraction = 0;
  for (const char c : fraction_digits) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    fraction = fraction * 16 + static_cast<std::uint64_t>(digit);
  }
  fraction <<= 52 - 4 * fraction_digits.size();
  bool negative_exponent = false;
  if (!exponent_text.empty() && (exponent_text[0] == '+' || exponent_text[0] == '-')) {
    negative_exponent = exponent_text[0] == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty() || !all_digits(exponent_text)) return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), magnitude);
  if (error != std::errc() || end != exponent_text.data() + exponent_text.size()) return std::nullopt;
  const std::int64_t exponent = negative_exponent ? -magnitude : magnitude;
  if (exponent < INT32_MIN || exponent > INT32_MAX) return std::nullopt;
  std::uint64_t bits = 0;
  if (leading == '1') {
    if (exponent < 1 - kExponentBias || exponent > kExponentBias) return std::nullopt;
    bits = (static_cast<std::uint64_t>(exponent + kExponentBias) << 52) | fraction;
  } else if (!(exponent == 0 && fraction == 0) && !(exponent == 1 - kExponentBias && fraction != 0)) {
    return std::nullopt;
  } else {
    bits = fraction;
  }
  const double value = std::bit_cast<double>(bits);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// q and r of a = q * d + r, 0 <= r < d, with d = b * 2^e when e >= 0 and a scaled by 2^-e otherwise;
// gives the divisor used in `divisor`.
void divide_scaled(mpz_t q, mpz_t r, mpz_t divisor, mpz_srcptr a, mpz_srcptr b, long e) {
  if (e >= 0) {
    mpz_mul_2exp(divisor, b, static_cast<mp_bitcnt_t>(e));
    mpz_fdiv_qr(q, r, a, divisor);
  } else {
    mpz_t scaled;
    mpz_init(scaled);
    mpz_mul_2exp(scaled, a, static_cast<mp_bitcnt_t>(-e));
    mpz_set(divisor, b);
    mpz_fdiv_qr(q, r, scaled, divisor);
    mpz_clear(scaled);
  }
}

// The value of the digits (at most 19) of `text`.
std::uint64_t small_digits_value(std::string_view text, std::uint64_t value) noexcept {
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// The reduced value of a canonical decimal: N / 10^k for the digits N and the k fraction digits.
// The last fraction digit is not 0, so gcd(N, 10^k) is a power of 2 (N even) or of 5 (N ending in
// 5), and the reduction strips those factors alone instead of taking a general gcd. Up to 19 digits
// N is read without GMP's text parser, and 5^k fits a word up to k = 27.
void set_canonical_decimal(mpq_ptr q, const CanonicalDecimalParts& parts) {
  mpz_ptr numerator = mpq_numref(q);
  mpz_ptr denominator = mpq_denref(q);
  const std::size_t k = parts.fraction_digits.size();
  const std::size_t digit_count = parts.integer_digits.size() + k;
  if (digit_count <= 19) {
    static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
    mpz_set_ui(numerator,
               small_digits_value(parts.fraction_digits, small_digits_value(parts.integer_digits, 0)));
  } else {
    thread_local std::string digits;
    digits.assign(parts.integer_digits).append(parts.fraction_digits);
    mpz_set_str(numerator, digits.c_str(), 10);
  }
  mpz_set_ui(denominator, 1);
  if (k != 0 && mpz_sgn(numerator) != 0) {
    const char last = parts.fraction_digits.back();
    std::size_t twos = k;  // the powers of 2 and of 5 left in the denominator
    std::size_t fives = k;
    if ((last - '0') % 2 == 0) {
      const std::size_t shift = std::min<std::size_t>(mpz_scan1(numerator, 0), k);
      mpz_tdiv_q_2exp(numerator, numerator, shift);
      twos -= shift;
    } else if (last == '5') {
      mpz_t five;
      mpz_init_set_ui(five, 5);
      const std::size_t removed = mpz_remove(numerator, numerator, five);
      if (removed > k) {  // more factors of 5 than the denominator has: give the excess back
        mpz_ui_pow_ui(five, 5, removed - k);
        mpz_mul(numerator, numerator, five);
      }
      fives -= std::min(removed, k);
      mpz_clear(five);
    }
    if (fives <= 27) {
      std::uint64_t power = 1;
      for (std::size_t i = 0; i < fives; ++i) power *= 5;
      mpz_set_ui(denominator, power);
    } else {
      mpz_ui_pow_ui(denominator, 5, fives);
    }
    mpz_mul_2exp(denominator, denominator, twos);
  }
  if (parts.negative) mpz_neg(numerator, numerator);
}

}  // namespace number_texts

std::string format_binary64_hex(double value) {
  TRINDLE_INVARIANT(std::isfinite(value), "canonical hexadecimal text of a non-finite binary64");
  std::string out;
  out.reserve(kBinary64HexMaxBytes);
  if (std::signbit(value)) out += '-';
  number_texts::append_unsigned_hex(out, std::fabs(value));
  return out;
}

std::string format_binary64_hex_unsigned(double value) {
  TRINDLE_INVARIANT(std::isfinite(value) && value >= 0.0, "unsigned hexadecimal text of a negative binary64");
  std::string out;
  out.reserve(kBinary64HexMaxBytes);
  number_texts::append_unsigned_hex(out, std::fabs(value));
  return out;
}

UnboundedRational binary64_to_rational(double value) {
  const number_texts::Binary64Fields fields = number_texts::fields_of(value);
  if (fields.biased_exponent == 0x7ff) fail(ErrorKind::InvalidArgument, "binary64 value is not finite");
  UnboundedRational out;
  if (value == 0.0) return out;
  const bool subnormal = fields.biased_exponent == 0;
  const std::uint64_t significand = subnormal ? fields.fraction : fields.fraction | (std::uint64_t{1} << 52);
  const int power = subnormal ? number_texts::kSmallestBinaryExponent : fields.biased_exponent - 1075;
  mpq_ptr q = out.gmp();
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
  mpz_set_ui(mpq_numref(q), significand);
  if (power >= 0) {
    mpz_mul_2exp(mpq_numref(q), mpq_numref(q), static_cast<mp_bitcnt_t>(power));
  } else {
    mpz_set_ui(mpq_denref(q), 0);
    mpz_setbit(mpq_denref(q), static_cast<mp_bitcnt_t>(-power));
  }
  if (fields.negative) mpz_neg(mpq_numref(q), mpq_numref(q));
  mpq_canonicalize(q);
  return out;
}

double rational_to_nearest_binary64(const UnboundedRational& value) {
  const int sign = value.sign();
  if (sign == 0) return 0.0;
  mpz_t a, q, r, divisor;
  mpz_inits(a, q, r, divisor, nullptr);
  mpz_abs(a, mpq_numref(value.gmp()));
  mpz_srcptr b = mpq_denref(value.gmp());
  // With e = bits(a) - bits(b) - 53, a / (b 2^e) lies in [2^52, 2^54); below the smallest exponent
  // the quotient is a subnormal significand, below 2^53.
  long e = static_cast<long>(mpz_sizeinbase(a, 2)) - static_cast<long>(mpz_sizeinbase(b, 2)) - 53;
  if (e < number_texts::kSmallestBinaryExponent) e = number_texts::kSmallestBinaryExponent;
  number_texts::divide_scaled(q, r, divisor, a, b, e);
  if (mpz_sizeinbase(q, 2) > 53) {
    ++e;
    number_texts::divide_scaled(q, r, divisor, a, b, e);
  }
  // Round half to even on the remainder: 2r against the divisor.
  mpz_mul_2exp(r, r, 1);
  const int half = mpz_cmp(r, divisor);
  if (half > 0 || (half == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
  if (mpz_sizeinbase(q, 2) > 53) {  // rounded up to 2^53
    mpz_fdiv_q_2exp(q, q, 1);
    ++e;
  }
  const std::uint64_t significand = mpz_get_ui(q);
  mpz_clears(a, q, r, divisor, nullptr);
  // The largest finite value is (2^53 - 1) 2^971.
  const double magnitude =
      e > 971 ? HUGE_VAL : std::ldexp(static_cast<double>(significand), static_cast<int>(e));
  return sign < 0 ? -magnitude : magnitude;
}

std::optional<CanonicalDecimalParts> canonical_decimal_parts(std::string_view text) noexcept {
  // One pass: an optional "-", the integer digits, then optionally "." and the fraction digits to
  // the end. Any other byte (a "+", an exponent, a blank) stops a run of digits where it stands.
  if (text.empty() || text.size() > kCanonicalDecimalMaxBytes) return std::nullopt;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  CanonicalDecimalParts parts;
  if (*p == '-') {
    parts.negative = true;
    ++p;
  }
  const char* const integer = p;
  p = number_texts::skip_digits(p, end);
  const std::size_t integer_size = static_cast<std::size_t>(p - integer);
  if (integer_size == 0 || (integer_size > 1 && *integer == '0')) return std::nullopt;
  parts.integer_digits = std::string_view(integer, integer_size);
  if (p == end) {
    if (parts.negative && integer_size == 1 && *integer == '0') return std::nullopt;  // "-0"
    return parts;
  }
  if (*p != '.') return std::nullopt;
  const char* const fraction = ++p;
  p = number_texts::skip_digits(p, end);
  if (p != end || p == fraction || end[-1] == '0') return std::nullopt;
  parts.fraction_digits = std::string_view(fraction, static_cast<std::size_t>(end - fraction));
  return parts;
}

CanonicalDecimalParts check_canonical_decimal(std::string_view text, std::string_view label) {
  const std::optional<CanonicalDecimalParts> parts = canonical_decimal_parts(text);
  if (!parts) fail(ErrorKind::InvalidArgument, "{} is not a canonical finite decimal", label);
  return *parts;
}

UnboundedRational parse_canonical_decimal_rational(std::string_view text, std::string_view label) {
  const CanonicalDecimalParts parts = check_canonical_decimal(text, label);
  UnboundedRational out;
  number_texts::set_canonical_decimal(out.gmp(), parts);
  return out;
}

void assign_canonical_decimal_rational(UnboundedRational& out, std::string_view text, std::string_view label) {
  number_texts::set_canonical_decimal(out.gmp(), check_canonical_decimal(text, label));
}

CanonicalBinary64 parse_canonical_nonnegative_binary64(std::string_view label, std::string_view text) {
  const std::optional<double> value = number_texts::spelled_nonnegative_binary64(text);
  if (!value || format_binary64_hex_unsigned(*value) != text) {
    fail(ErrorKind::InvalidArgument, "{} is not a canonical nonnegative finite binary64 encoding", label);
  }
  return {*value, binary64_to_rational(*value)};
}

std::string format_rational_text(const UnboundedRational& value) {
  if (value.is_integer()) return value.numerator_text();
  return value.numerator_text() + "/" + value.denominator_text();
}

TrindleError err_runtime_parameter_default_outside_binary64() {
  return TrindleError::invalid_argument("authenticated runtime-parameter default is outside binary64");
}

}  // namespace trindle
