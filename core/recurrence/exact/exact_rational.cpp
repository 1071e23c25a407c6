#include "recurrence/exact/exact_rational.hpp"

#include "common/error.hpp"

namespace trindle {
namespace {

__extension__ using ExactMagnitude = unsigned __int128;

constexpr ExactInteger kExactIntegerMin = static_cast<ExactInteger>(static_cast<ExactMagnitude>(1) << 127);

ExactMagnitude exact_gcd(ExactMagnitude a, ExactMagnitude b) {
  while (b != 0) {
    const ExactMagnitude r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

ExactRational::ExactRational(ExactInteger n, ExactInteger d) {
  if (d <= 0) fail(ErrorKind::InvalidArgument, "exact rational denominator must be positive");
  if (n == kExactIntegerMin) {
    fail(ErrorKind::InvalidArgument, "exact rational numerator exceeds the symmetric dependency-free i128 domain");
  }
  if (n == 0) return;  // 0/1
  const ExactMagnitude magnitude = static_cast<ExactMagnitude>(n < 0 ? -n : n);
  const auto g = static_cast<ExactInteger>(exact_gcd(magnitude, static_cast<ExactMagnitude>(d)));
  numerator = n / g;
  denominator = d / g;
}

}  // namespace trindle
