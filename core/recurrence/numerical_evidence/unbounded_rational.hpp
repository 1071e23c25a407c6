// Exact rationals of unbounded size, on GMP's rationals: always reduced, the sign on the
// numerator, zero as 0/1. The numerical relation evidence turns every number it reads into one of
// these before it compares or solves anything. Distinct from the 128-bit `ExactRational` of the
// recurrence builder; neither converts to the other.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include <gmp.h>

namespace trindle {

class UnboundedRational {
 public:
  // Zero.
  UnboundedRational() { mpq_init(value_); }
  explicit UnboundedRational(std::int64_t integer);

  UnboundedRational(const UnboundedRational& other);
  UnboundedRational(UnboundedRational&& other) noexcept;
  UnboundedRational& operator=(const UnboundedRational& other);
  UnboundedRational& operator=(UnboundedRational&& other) noexcept;
  ~UnboundedRational() { mpq_clear(value_); }

  // The GMP value, for code that computes with GMP directly; whoever writes through `gmp()` leaves
  // the value reduced (mpq_canonicalize).
  mpq_srcptr gmp() const noexcept { return value_; }
  mpq_ptr gmp() noexcept { return value_; }

  // -1, 0 or 1.
  int sign() const noexcept { return mpq_sgn(value_); }
  bool is_zero() const noexcept { return sign() == 0; }
  bool is_integer() const noexcept { return mpz_cmp_ui(mpq_denref(value_), 1) == 0; }

  // The numerator and the denominator in decimal ("-25" and "2" for -25/2).
  std::string numerator_text() const;
  std::string denominator_text() const;

  UnboundedRational operator-() const;
  UnboundedRational abs() const;
  friend UnboundedRational operator+(const UnboundedRational& a, const UnboundedRational& b);
  friend UnboundedRational operator-(const UnboundedRational& a, const UnboundedRational& b);
  friend UnboundedRational operator*(const UnboundedRational& a, const UnboundedRational& b);
  // Internal "unbounded rational division by zero: internal invariant violated" for b = 0.
  friend UnboundedRational operator/(const UnboundedRational& a, const UnboundedRational& b);

  friend bool operator==(const UnboundedRational& a, const UnboundedRational& b) noexcept {
    return mpq_equal(a.value_, b.value_) != 0;
  }
  friend std::strong_ordering operator<=>(const UnboundedRational& a, const UnboundedRational& b) noexcept {
    const int order = mpq_cmp(a.value_, b.value_);
    return order < 0 ? std::strong_ordering::less : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  mpq_t value_;
};

}  // namespace trindle
