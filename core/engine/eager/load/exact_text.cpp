/*
 * Converts binary64 factors to texts of their bit patterns and back-checks nothing else about them
 * than presence, finiteness and, where asked, a zero imaginary part. Catalog lookups go through
 * one checked accessor, while inline pairs make their own checks; small JSON conversions complete
 * the set.
 */
#include "engine/eager/load/exact_text.hpp"

#include <bit>
#include <utility>

#include <fmt/format.h>

namespace trindle {

bool is_finite_binary64(double value) noexcept {
  constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  // Infinities and NaNs have all exponent bits set, so without the sign they start at
  // 0x7ff0000000000000, one above this limit. For -1.0, 0xbff0000000000000 becomes
  // 0x3ff0000000000000 and passes.
  return (std::bit_cast<std::uint64_t>(value) & ~kSignBit) <= 0x7fefffffffffffffu;
}

std::string exact_value_text(double value) {
  // Padding keeps the text at a fixed length: 0.5 ends in 3fe0000000000000 and 0.0 in sixteen
  // zeros.
  return fmt::format("{}{:016x}", kExactFactorPrefix, std::bit_cast<std::uint64_t>(value));
}

const EagerExactFactorRow& finite_exact_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                               std::string_view label) {
  // The bound has to be checked before the indexing below. The returned reference points into the
  // caller's table and is valid as long as that table is.
  if (factor_id >= factors.size()) fail(ErrorKind::Integrity, "eager {} factor is absent", label);
  const EagerExactFactorRow& factor = factors[factor_id];
  if (!is_finite_binary64(factor.real) || !is_finite_binary64(factor.imag)) {
    fail(ErrorKind::Integrity, "eager {} factor is not finite", label);
  }
  return factor;
}

ExactFactorPair exact_factor_pair_text(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                       std::string_view label) {
  const EagerExactFactorRow& factor = finite_exact_factor(factors, factor_id, label);
  return {exact_value_text(factor.real), exact_value_text(factor.imag)};
}

double exact_factor_real(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                         std::string_view label) {
  const EagerExactFactorRow& factor = finite_exact_factor(factors, factor_id, label);
  // There is no tolerance: an imaginary part of 1e-300 is refused too.
  if (factor.imag != 0.0) fail(ErrorKind::Integrity, "eager {} factor is not real", label);
  return factor.real;
}

std::string exact_factor_real_text(std::span<const EagerExactFactorRow> factors, std::uint32_t factor_id,
                                   std::string_view label) {
  return exact_value_text(exact_factor_real(factors, factor_id, label));
}

ExactFactorPair exact_pair_text(std::span<const double> values, std::string_view label) {
  // The size check must come first, since both elements are indexed right after it.
  if (values.size() != 2) fail(ErrorKind::Integrity, "eager exact {} factor is not complex data", label);
  if (!is_finite_binary64(values[0]) || !is_finite_binary64(values[1])) {
    fail(ErrorKind::Integrity, "eager exact {} factor is not finite", label);
  }
  return {exact_value_text(values[0]), exact_value_text(values[1])};
}

JsonValue exact_pair_json(const ExactFactorPair& pair) {
  return JsonValue(JsonArray{JsonValue(pair.real), JsonValue(pair.imag)});
}

JsonValue json_array_of_strings(std::span<const std::string> texts) {
  JsonArray array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(text);
  return JsonValue(std::move(array));
}

JsonValue json_values_to_array(std::span<const JsonValue> values) {
  return JsonValue(JsonArray(values.begin(), values.end()));
}

// Builds the error without throwing it; raising it is left to the caller.
TrindleError err_eager_momentum_label_overflows() { return TrindleError::artifact("eager momentum label overflows"); }

}  // namespace trindle
