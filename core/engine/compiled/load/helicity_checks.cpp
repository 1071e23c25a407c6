/*
 * Decides the shared conditions on label lists, id lists and factors as stateless predicates,
 * which the header's templates turn into labelled errors. Keeping the throw and the label text out
 * of the predicates lets them stay noexcept and cheap on the passing path. Only the digest check
 * throws from here.
 */
#include "engine/compiled/load/helicity_checks.hpp"

#include <bit>
#include <cmath>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {

bool are_external_labels(std::span<const std::uint64_t> labels, std::uint64_t n) noexcept {
  bool valid = !labels.empty();
  for (std::size_t i = 0; valid && i < labels.size(); ++i) {
    valid = labels[i] >= 1 && labels[i] <= n && (i == 0 || labels[i - 1] < labels[i]);
  }
  return valid;
}

bool are_ordered_ids(std::span<const std::uint64_t> ids, std::uint64_t bound) noexcept {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] >= bound || (i > 0 && ids[i - 1] >= ids[i])) return false;
  }
  return true;
}

bool is_valid_recurrence_factor(const ComplexFactor& factor) noexcept {
  return std::isfinite(factor[0]) && std::isfinite(factor[1]) && !(factor[0] == 0.0 && factor[1] == 0.0);
}

void check_lowercase_sha256(std::string_view text, std::string_view label) {
  if (!is_lower_hex(text, 64)) fail(ErrorKind::Artifact, "{} requires a lowercase SHA-256 digest", label);
}

bool is_identity_factor(const ComplexFactor& factor) noexcept {
  return std::bit_cast<std::uint64_t>(factor[0]) == std::bit_cast<std::uint64_t>(1.0) &&
         std::bit_cast<std::uint64_t>(factor[1]) == std::bit_cast<std::uint64_t>(0.0);
}

bool factor_within_tolerance(const ComplexFactor& actual, const ComplexFactor& expected) noexcept {
  constexpr double kTwoToMinus46 = 0x1p-46;
  for (int part = 0; part < 2; ++part) {
    // The tolerance is relative above magnitude 1 and absolute below it: an expected part of 8
    // allows 2^-43, one of 0.1 allows 2^-46. The negated comparison below makes a NaN difference
    // fail.
    const double tolerance = std::fmax(std::fabs(expected[part]), 1.0) * kTwoToMinus46;
    if (!(std::fabs(actual[part] - expected[part]) <= tolerance)) return false;
  }
  return true;
}

ComplexFactor multiply_factors(const ComplexFactor& a, const ComplexFactor& b) noexcept {
  return {a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]};
}

bool is_selector_domain_list(std::span<const std::uint64_t> ids, std::span<const std::uint8_t> complete,
                             bool require_one) noexcept {
  bool valid = !require_one || !ids.empty();
  for (std::size_t i = 0; valid && i < ids.size(); ++i) {
    // The bound has to be tested first, because the id then indexes `complete`.
    valid = ids[i] < complete.size() && complete[ids[i]] != 0 && (i == 0 || ids[i - 1] < ids[i]);
  }
  return valid;
}

}  // namespace trindle
