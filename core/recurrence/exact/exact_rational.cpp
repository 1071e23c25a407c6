#include "recurrence/exact/exact_rational.hpp"

#include <algorithm>
#include <bit>

#include "common/error.hpp"

namespace trindle {
namespace {

__extension__ using ExactMagnitude = unsigned __int128;

constexpr ExactInteger kExactIntegerMin = static_cast<ExactInteger>(static_cast<ExactMagnitude>(1) << 127);
constexpr ExactMagnitude kExactIntegerMax = (static_cast<ExactMagnitude>(1) << 127) - 1;

[[noreturn]] void fail_exact(std::string_view message) {
  throw TrindleError(ErrorKind::InvalidArgument, std::string(message));
}

bool fits_u64(ExactMagnitude value) noexcept { return (value >> 64) == 0; }
bool exact_fits_i64(ExactInteger value) noexcept { return static_cast<std::int64_t>(value) == value; }

// |value| for a value other than -2^127 (callers hold the symmetric range).
ExactMagnitude exact_magnitude(ExactInteger value) noexcept {
  return value < 0 ? ExactMagnitude{0} - static_cast<ExactMagnitude>(value) : static_cast<ExactMagnitude>(value);
}

int exact_ctz(ExactMagnitude value) noexcept {
  const auto low = static_cast<std::uint64_t>(value);
  return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<std::uint64_t>(value >> 64));
}

// The quotient and remainder of n / d (d nonzero): one division, in 64-bit words when both fit.
std::pair<ExactMagnitude, ExactMagnitude> exact_divide(ExactMagnitude n, ExactMagnitude d) noexcept {
  if (fits_u64(n | d)) {
    const std::uint64_t q = static_cast<std::uint64_t>(n) / static_cast<std::uint64_t>(d);
    return {q, n - q * d};
  }
  // Wide quotients are mostly small: below 8 they take three compare-and-subtract steps, which
  // cost less than a 128-bit division.
  if ((d >> 124) == 0 && n < (d << 3)) {
    ExactMagnitude q = 0;
    for (int bit = 2; bit >= 0; --bit) {
      const ExactMagnitude step = d << bit;
      const bool fits = n >= step;
      n -= fits ? step : 0;
      q |= static_cast<ExactMagnitude>(fits) << bit;
    }
    return {q, n};
  }
  const ExactMagnitude q = n / d;
  return {q, n - q * d};
}

bool exact_below_2_63(ExactMagnitude value) noexcept { return (value >> 63) == 0; }

// The gcd of two odd values below 2^63: each step keeps the smaller and replaces the other by the
// odd part of their difference (the signed difference has the same trailing zeros). The short
// chain of dependent instructions per step is what makes it fast.
std::uint64_t exact_odd_gcd63(std::uint64_t u, std::uint64_t v) noexcept {
  while (u != 0) {
    const auto difference = static_cast<std::int64_t>(v - u);
    const int zeros = std::countr_zero(static_cast<std::uint64_t>(difference)) & 63;
    v = std::min(u, v);
    u = static_cast<std::uint64_t>(difference < 0 ? -difference : difference) >> zeros;
  }
  return v;
}

// The gcd of two odd values, in 128-bit steps until both are below 2^63. (Here a plain
// comparison measures faster than the masks of the narrow loop.)
ExactMagnitude exact_odd_gcd(ExactMagnitude u, ExactMagnitude v) noexcept {
  while (!exact_below_2_63(u | v)) {
    if (u == v) return u;
    if (u > v) std::swap(u, v);
    v -= u;
    v >>= exact_ctz(v);
  }
  return exact_odd_gcd63(static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(v));
}

// The greatest common divisor of two magnitudes by the binary method: the divisor Euclid's
// remainders give, by shifts and subtractions, which cost less than 128-bit (or even 64-bit)
// divisions.
ExactMagnitude exact_gcd(ExactMagnitude a, ExactMagnitude b) noexcept {
  if (a == 0) return b;
  if (b == 0) return a;
  if (!exact_below_2_63(a | b)) {
    // One remainder step first: cheap beside the wide binary steps, and at once final when one
    // value divides the other, as related denominators often do.
    if (a < b) std::swap(a, b);
    a = exact_divide(a, b).second;
    if (a == 0) return b;
  }
  const int shift = exact_ctz(a | b);
  return exact_odd_gcd(a >> exact_ctz(a), b >> exact_ctz(b)) << shift;
}

// Two independent gcds of odd values below 2^63, stepped together so that their chains of
// dependent instructions overlap.
std::pair<std::uint64_t, std::uint64_t> exact_odd_gcd63_pair(std::uint64_t u1, std::uint64_t v1, std::uint64_t u2,
                                                             std::uint64_t v2) noexcept {
  while (u1 != 0 && u2 != 0) {
    const auto d1 = static_cast<std::int64_t>(v1 - u1);
    const auto d2 = static_cast<std::int64_t>(v2 - u2);
    const int z1 = std::countr_zero(static_cast<std::uint64_t>(d1)) & 63;
    const int z2 = std::countr_zero(static_cast<std::uint64_t>(d2)) & 63;
    v1 = std::min(u1, v1);
    v2 = std::min(u2, v2);
    u1 = static_cast<std::uint64_t>(d1 < 0 ? -d1 : d1) >> z1;
    u2 = static_cast<std::uint64_t>(d2 < 0 ? -d2 : d2) >> z2;
  }
  return {u1 == 0 ? v1 : exact_odd_gcd63(u1, v1), u2 == 0 ? v2 : exact_odd_gcd63(u2, v2)};
}

// gcd(a1, b1) and gcd(a2, b2), all four nonzero.
std::pair<ExactMagnitude, ExactMagnitude> exact_gcd_pair(ExactMagnitude a1, ExactMagnitude b1, ExactMagnitude a2,
                                                         ExactMagnitude b2) noexcept {
  const int shift1 = exact_ctz(a1 | b1);
  const int shift2 = exact_ctz(a2 | b2);
  a1 >>= exact_ctz(a1);
  b1 >>= exact_ctz(b1);
  a2 >>= exact_ctz(a2);
  b2 >>= exact_ctz(b2);
  if (!exact_below_2_63(a1 | b1 | a2 | b2)) return {exact_gcd(a1, b1) << shift1, exact_gcd(a2, b2) << shift2};
  const auto [g1, g2] = exact_odd_gcd63_pair(static_cast<std::uint64_t>(a1), static_cast<std::uint64_t>(b1),
                                             static_cast<std::uint64_t>(a2), static_cast<std::uint64_t>(b2));
  return {static_cast<ExactMagnitude>(g1) << shift1, static_cast<ExactMagnitude>(g2) << shift2};
}

// a / b for a divisor of a (or b = 1), in 64-bit words when both fit.
ExactMagnitude exact_quotient(ExactMagnitude a, ExactMagnitude b) noexcept {
  if (b == 1) return a;
  if (fits_u64(a | b)) return static_cast<std::uint64_t>(a) / static_cast<std::uint64_t>(b);
  return a / b;
}

// A magnitude that must fit the signed range again.
ExactInteger exact_signed(ExactMagnitude value, std::string_view label) {
  if (value > kExactIntegerMax) {
    fail(ErrorKind::InvalidArgument, "{} exceeds the dependency-free exact i128 domain", label);
  }
  return static_cast<ExactInteger>(value);
}

// A value whose numerator and denominator are already coprime, with the denominator positive.
ExactRational exact_reduced(ExactInteger numerator, ExactInteger denominator) noexcept {
  ExactRational out;
  out.numerator = numerator;
  out.denominator = denominator;
  return out;
}

// sign(a) x m, for m below 2^127 (the caller divided a valid numerator).
ExactInteger exact_with_sign(ExactInteger sign_of, ExactMagnitude magnitude) noexcept {
  const auto value = static_cast<ExactInteger>(magnitude);
  return sign_of < 0 ? -value : value;
}

int exact_sign(ExactInteger value) noexcept { return (value > 0) - (value < 0); }

std::strong_ordering exact_reverse(std::strong_ordering order) noexcept { return 0 <=> order; }

// The order of an/ad and bn/bd (all positive, denominators nonzero) by their continued
// fractions: integer parts first, then the partial quotients level by level, whose order flips
// at every level. Only divisions: nothing can overflow.
std::strong_ordering exact_continued_fraction_order(ExactMagnitude an, ExactMagnitude ad, ExactMagnitude bn,
                                                    ExactMagnitude bd) noexcept {
  auto [qa, ra] = exact_divide(an, ad);
  auto [qb, rb] = exact_divide(bn, bd);
  if (qa != qb) return qa <=> qb;
  for (bool odd = false;; odd = !odd) {
    if (ra == 0 && rb == 0) return std::strong_ordering::equal;
    if (ra == 0) return odd ? std::strong_ordering::greater : std::strong_ordering::less;
    if (rb == 0) return odd ? std::strong_ordering::less : std::strong_ordering::greater;
    const auto [next_a, next_ra] = exact_divide(ad, ra);
    const auto [next_b, next_rb] = exact_divide(bd, rb);
    if (next_a != next_b) return odd ? next_a <=> next_b : next_b <=> next_a;
    ad = ra;
    ra = next_ra;
    bd = rb;
    rb = next_rb;
  }
}

// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000: the Unicode white space.
bool exact_is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar value a UTF-8 sequence of `text` encodes, or U+FFFD for a malformed one.
char32_t exact_decode_scalar(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0xFFFD;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

// Whether the text starts or ends with white space.
bool exact_has_surrounding_space(std::string_view text) noexcept {
  if (exact_is_white_space(exact_decode_scalar(text))) return true;
  std::size_t last = text.size() - 1;
  while (last > 0 && text.size() - last < 4 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return exact_is_white_space(exact_decode_scalar(text.substr(last)));
}

}  // namespace

ExactRational::ExactRational(ExactInteger n, ExactInteger d) {
  if (d <= 0) fail_exact("exact rational denominator must be positive");
  if (n == kExactIntegerMin) fail_exact("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  if (n == 0) return;  // 0/1
  const ExactMagnitude g = exact_gcd(exact_magnitude(n), static_cast<ExactMagnitude>(d));
  numerator = exact_with_sign(n, exact_quotient(exact_magnitude(n), g));
  denominator = static_cast<ExactInteger>(exact_quotient(static_cast<ExactMagnitude>(d), g));
}

ExactRational ExactRational::checked_add(const ExactRational& a, const ExactRational& b) {
  const ExactMagnitude ad = static_cast<ExactMagnitude>(a.denominator);
  const ExactMagnitude bd = static_cast<ExactMagnitude>(b.denominator);
  const ExactMagnitude g = exact_gcd(ad, bd);
  exact_signed(g, "exact rational denominator gcd");
  const auto x = static_cast<ExactInteger>(exact_quotient(bd, g));
  const auto y = static_cast<ExactInteger>(exact_quotient(ad, g));
  ExactInteger s = 0;
  ExactInteger t = 0;
  ExactInteger n = 0;
  if (__builtin_mul_overflow(a.numerator, x, &s) || __builtin_mul_overflow(b.numerator, y, &t) ||
      __builtin_add_overflow(s, t, &n)) {
    fail_exact("exact rational addition numerator overflow");
  }
  ExactInteger d = 0;
  if (__builtin_mul_overflow(y, b.denominator, &d)) fail_exact("exact rational addition denominator overflow");
  if (n == kExactIntegerMin) fail_exact("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  if (n == 0) return {};
  // The sum is prime to x and to y, so only a factor of g can be left to divide out.
  if (g == 1) return exact_reduced(n, d);
  const ExactMagnitude left = exact_gcd(exact_magnitude(n), g);
  return exact_reduced(exact_with_sign(n, exact_quotient(exact_magnitude(n), left)),
                       static_cast<ExactInteger>(exact_quotient(static_cast<ExactMagnitude>(d), left)));
}

ExactRational ExactRational::checked_neg(const ExactRational& a) {
  if (a.numerator == kExactIntegerMin) fail_exact("exact rational negation overflow");
  return exact_reduced(-a.numerator, a.denominator);
}

ExactRational ExactRational::checked_sub(const ExactRational& a, const ExactRational& b) {
  return checked_add(a, checked_neg(b));
}

ExactRational ExactRational::checked_mul(const ExactRational& a, const ExactRational& b) {
  if (a.numerator == 0 || b.numerator == 0) return {};
  const ExactMagnitude an = exact_magnitude(a.numerator);
  const ExactMagnitude bn = exact_magnitude(b.numerator);
  const ExactMagnitude ad = static_cast<ExactMagnitude>(a.denominator);
  const ExactMagnitude bd = static_cast<ExactMagnitude>(b.denominator);
  const auto [g1, g2] = exact_gcd_pair(an, bd, bn, ad);
  exact_signed(g1, "exact rational multiplication cross-gcd");
  exact_signed(g2, "exact rational multiplication cross-gcd");
  ExactInteger n = 0;
  if (__builtin_mul_overflow(exact_with_sign(a.numerator, exact_quotient(an, g1)),
                             exact_with_sign(b.numerator, exact_quotient(bn, g2)), &n)) {
    fail_exact("exact rational multiplication numerator overflow");
  }
  ExactInteger d = 0;
  if (__builtin_mul_overflow(static_cast<ExactInteger>(exact_quotient(ad, g2)),
                             static_cast<ExactInteger>(exact_quotient(bd, g1)), &d)) {
    fail_exact("exact rational multiplication denominator overflow");
  }
  if (n == kExactIntegerMin) fail_exact("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  // Reduced crosswise, the product of two values in lowest terms is in lowest terms.
  return exact_reduced(n, d);
}

ExactRational ExactRational::checked_div(const ExactRational& a, const ExactRational& b) {
  if (b.numerator == 0) fail_exact("exact rational division by zero");
  ExactRational reciprocal;
  if (b.numerator > 0) {
    reciprocal = exact_reduced(b.denominator, b.numerator);
  } else {
    if (b.denominator == kExactIntegerMin) fail_exact("exact rational reciprocal overflow");
    reciprocal = exact_reduced(-b.denominator,
                               exact_signed(exact_magnitude(b.numerator), "exact rational reciprocal denominator"));
  }
  return checked_mul(a, reciprocal);
}

std::strong_ordering ExactRational::cmp(const ExactRational& a, const ExactRational& b) noexcept {
  // Below 2^63 the cross products fit 127 bits and decide exactly what the continued fractions
  // would, signs included.
  if (exact_fits_i64(a.numerator) && exact_fits_i64(b.numerator) && exact_fits_i64(a.denominator) &&
      exact_fits_i64(b.denominator)) {
    const auto cross = [](ExactInteger numerator, ExactInteger denominator) {
      return static_cast<ExactInteger>(static_cast<std::int64_t>(numerator)) * static_cast<std::int64_t>(denominator);
    };
    return cross(a.numerator, b.denominator) <=> cross(b.numerator, a.denominator);
  }
  const int sa = exact_sign(a.numerator);
  const int sb = exact_sign(b.numerator);
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return std::strong_ordering::equal;
  const std::strong_ordering order =
      exact_continued_fraction_order(exact_magnitude(a.numerator), static_cast<ExactMagnitude>(a.denominator),
                                     exact_magnitude(b.numerator), static_cast<ExactMagnitude>(b.denominator));
  return sa > 0 ? order : exact_reverse(order);
}

ExactInteger parse_exact_i128_decimal(std::string_view label, std::string_view text) {
  if (text.empty() || text.find('_') != std::string_view::npos || exact_has_surrounding_space(text)) {
    fail(ErrorKind::InvalidArgument, "exact rational {} must be an unseparated decimal integer", label);
  }
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '-' || text.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    fail(ErrorKind::InvalidArgument, "exact rational {} exceeds the dependency-free exact i128 domain", label);
  }
  // Nineteen digits at a time fit 64 bits; chunks are joined with overflow checks. A value past
  // 2^127 and any character but a digit give the same error, so the first one found ends it.
  constexpr std::uint64_t kPowersOfTen[20] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};
  const ExactMagnitude limit = static_cast<ExactMagnitude>(1) << 127;  // the magnitude of -2^127
  ExactMagnitude magnitude = 0;
  bool in_range = true;
  while (in_range && !digits.empty()) {
    const std::size_t length = std::min<std::size_t>(digits.size(), 19);
    std::uint64_t chunk = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned digit = static_cast<unsigned char>(digits[i]) - unsigned{'0'};
      in_range = in_range && digit <= 9;
      chunk = chunk * 10 + digit;
    }
    digits.remove_prefix(length);
    in_range = in_range && !__builtin_mul_overflow(magnitude, kPowersOfTen[length], &magnitude) &&
               !__builtin_add_overflow(magnitude, ExactMagnitude{chunk}, &magnitude) && magnitude <= limit;
  }
  if (!in_range || magnitude > (negative ? limit : kExactIntegerMax)) {
    fail(ErrorKind::InvalidArgument, "exact rational {} exceeds the dependency-free exact i128 domain", label);
  }
  if (magnitude == limit) {
    fail(ErrorKind::InvalidArgument, "exact rational {} exceeds the symmetric dependency-free i128 domain", label);
  }
  const auto value = static_cast<ExactInteger>(magnitude);
  return negative ? -value : value;
}

std::string exact_integer_decimal_text(ExactInteger value) {
  char digits[40];
  char* end = digits + sizeof digits;
  char* p = end;
  ExactMagnitude magnitude = value < 0 ? ExactMagnitude{0} - static_cast<ExactMagnitude>(value)
                                       : static_cast<ExactMagnitude>(value);
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

ExactRational ExactRational::parse_decimal_parts(std::string_view numerator, std::string_view denominator) {
  const ExactInteger n = parse_exact_i128_decimal("numerator", numerator);
  if (!denominator.empty() && denominator.front() == '-') fail_exact("exact rational denominator must be positive");
  const ExactInteger d = parse_exact_i128_decimal("denominator", denominator);
  if (d < 1) fail_exact("exact rational denominator must be positive");
  return ExactRational(n, d);
}

ExactComplexRational ExactComplexRational::parse_decimal_parts(std::string_view real_numerator,
                                                               std::string_view real_denominator,
                                                               std::string_view imag_numerator,
                                                               std::string_view imag_denominator) {
  ExactComplexRational out;
  out.real = ExactRational::parse_decimal_parts(real_numerator, real_denominator);
  out.imag = ExactRational::parse_decimal_parts(imag_numerator, imag_denominator);
  return out;
}

ExactComplexRational ExactComplexRational::checked_neg(const ExactComplexRational& z) {
  ExactComplexRational out;
  out.real = ExactRational::checked_neg(z.real);
  out.imag = ExactRational::checked_neg(z.imag);
  return out;
}

void ExactComplexRational::checked_add_assign(ExactComplexRational& accumulator, const ExactComplexRational& z) {
  const ExactRational real = ExactRational::checked_add(accumulator.real, z.real);
  const ExactRational imag = ExactRational::checked_add(accumulator.imag, z.imag);
  accumulator.real = real;
  accumulator.imag = imag;
}

ExactComplexRational ExactComplexRational::checked_mul(const ExactComplexRational& a, const ExactComplexRational& b) {
  const ExactRational p = ExactRational::checked_mul(a.real, b.real);
  const ExactRational q = ExactRational::checked_mul(a.imag, b.imag);
  ExactComplexRational out;
  out.real = ExactRational::checked_add(p, ExactRational::checked_neg(q));
  const ExactRational s = ExactRational::checked_mul(a.real, b.imag);
  const ExactRational t = ExactRational::checked_mul(a.imag, b.real);
  out.imag = ExactRational::checked_add(s, t);
  return out;
}

ExactComplexRational ExactComplexRational::checked_div(const ExactComplexRational& a, const ExactComplexRational& b) {
  if (b.is_zero()) fail_exact("exact complex rational division by zero");
  const ExactRational cc = ExactRational::checked_mul(b.real, b.real);
  const ExactRational dd = ExactRational::checked_mul(b.imag, b.imag);
  const ExactRational norm = ExactRational::checked_add(cc, dd);
  const ExactRational xc = ExactRational::checked_mul(a.real, b.real);
  const ExactRational yd = ExactRational::checked_mul(a.imag, b.imag);
  ExactComplexRational out;
  out.real = ExactRational::checked_div(ExactRational::checked_add(xc, yd), norm);
  const ExactRational yc = ExactRational::checked_mul(a.imag, b.real);
  const ExactRational xd = ExactRational::checked_mul(a.real, b.imag);
  out.imag = ExactRational::checked_div(ExactRational::checked_sub(yc, xd), norm);
  return out;
}

std::strong_ordering ExactComplexRational::cmp(const ExactComplexRational& a, const ExactComplexRational& b) noexcept {
  const std::strong_ordering real = ExactRational::cmp(a.real, b.real);
  return real != 0 ? real : ExactRational::cmp(a.imag, b.imag);
}

ExactComplexRational exact_complex_product(std::span<const ExactComplexRational> values) {
  ExactComplexRational product;
  product.real = ExactRational(1, 1);
  for (const ExactComplexRational& value : values) {
    // A factor of exactly one leaves the product as it is, and a real factor scales both parts:
    // the full complex product would give the same values and fail the same way, first on the
    // real part, but pays for two more multiplications and two additions.
    if (value.is_one()) continue;
    if (value.imag.numerator == 0) {
      product.real = ExactRational::checked_mul(product.real, value.real);
      product.imag = ExactRational::checked_mul(product.imag, value.real);
      continue;
    }
    product = ExactComplexRational::checked_mul(product, value);
  }
  return product;
}

void stable_sort_exact_factor_rows(std::span<ExactFactorRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ExactFactorRow& a, const ExactFactorRow& b) {
    return ExactComplexRational::cmp(a.factor, b.factor) < 0;
  });
}

}  // namespace trindle
