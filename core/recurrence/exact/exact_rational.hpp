// Exact rationals on signed 128-bit integers, always in lowest terms with a positive denominator
// and a numerator in the symmetric range -(2^127 - 1) .. 2^127 - 1, so that each value has one
// representation: two values are equal exactly when their fields are.
#pragma once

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

  friend bool operator==(const ExactRational&, const ExactRational&) = default;
};

// An exact complex number: the real part, then the imaginary part.
struct ExactComplexRational {
  ExactRational real;
  ExactRational imaginary;

  bool is_zero() const noexcept { return real.numerator == 0 && imaginary.numerator == 0; }

  friend bool operator==(const ExactComplexRational&, const ExactComplexRational&) = default;
};

}  // namespace trindle
