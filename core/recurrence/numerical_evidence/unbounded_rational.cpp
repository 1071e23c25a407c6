/*
 * Implements the owning wrapper around a GMP rational. Each object holds one initialised mpq_t
 * from construction to destruction, and moves swap values so that both sides stay valid. The
 * arithmetic operators start from a fresh zero and let GMP write the result into it; GMP returns
 * reduced results only for reduced operands, so every stored value has to stay reduced.
 */
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

#include <string>

#include "common/error.hpp"

namespace trindle {
namespace unbounded_rational {

std::string integer_text(mpz_srcptr integer) {
  // mpz_sizeinbase may count one digit too many; the text ends at its terminator.
  std::string text(mpz_sizeinbase(integer, 10) + 2, '\0');
  // GMP's digit count leaves out the sign and the terminator, which the two extra characters make
  // room for: "-25" needs 2 + 2 bytes.
  mpz_get_str(text.data(), 10, integer);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace unbounded_rational

UnboundedRational::UnboundedRational(std::int64_t integer) {
  mpq_init(value_);
  // mpz_set_si takes a long, which holds 64 bits here.
  static_assert(sizeof(long) == sizeof(std::int64_t));
  // Only the numerator is set, since mpq_init leaves the denominator at 1. An integer over 1 is
  // already reduced.
  mpz_set_si(mpq_numref(value_), static_cast<long>(integer));
}

UnboundedRational::UnboundedRational(const UnboundedRational& other) {
  mpq_init(value_);
  mpq_set(value_, other.value_);
}

UnboundedRational::UnboundedRational(UnboundedRational&& other) noexcept {
  mpq_init(value_);
  // The source is left holding the fresh zero, so it can still be used and destroyed.
  mpq_swap(value_, other.value_);
}

UnboundedRational& UnboundedRational::operator=(const UnboundedRational& other) {
  if (this != &other) mpq_set(value_, other.value_);
  return *this;
}

UnboundedRational& UnboundedRational::operator=(UnboundedRational&& other) noexcept {
  // The source receives the target's former value, not zero, and its destructor releases it later.
  mpq_swap(value_, other.value_);
  return *this;
}

std::string UnboundedRational::numerator_text() const { return unbounded_rational::integer_text(mpq_numref(value_)); }

std::string UnboundedRational::denominator_text() const {
  return unbounded_rational::integer_text(mpq_denref(value_));
}

UnboundedRational UnboundedRational::operator-() const {
  UnboundedRational out;
  mpq_neg(out.value_, value_);
  return out;
}

UnboundedRational UnboundedRational::abs() const {
  UnboundedRational out;
  mpq_abs(out.value_, value_);
  return out;
}

UnboundedRational operator+(const UnboundedRational& a, const UnboundedRational& b) {
  UnboundedRational out;
  mpq_add(out.value_, a.value_, b.value_);
  return out;
}

UnboundedRational operator-(const UnboundedRational& a, const UnboundedRational& b) {
  UnboundedRational out;
  mpq_sub(out.value_, a.value_, b.value_);
  return out;
}

UnboundedRational operator*(const UnboundedRational& a, const UnboundedRational& b) {
  UnboundedRational out;
  mpq_mul(out.value_, a.value_, b.value_);
  return out;
}

UnboundedRational operator/(const UnboundedRational& a, const UnboundedRational& b) {
  // GMP itself raises a division-by-zero fault on a zero divisor, so the test must come before
  // mpq_div.
  TRINDLE_INVARIANT(!b.is_zero(), "unbounded rational division by zero");
  UnboundedRational out;
  mpq_div(out.value_, a.value_, b.value_);
  return out;
}

}  // namespace trindle
