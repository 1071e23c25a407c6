// The checks of one form that the helicity recurrence records share: label lists, id lists,
// complex factors, digests, selector domain lists. Each fails with kind Artifact and a message
// whose first hole is the caller's label. A factor is [real, imaginary].
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

namespace trindle {

using ComplexFactor = std::array<double, 2>;

// A check's label: a text, or a callable that makes it, called only when the check fails (labels
// that name an id are then formatted once, not once per record checked).
template <typename Label>
std::string label_text(const Label& label) {
  if constexpr (std::is_invocable_v<const Label&>) {
    return std::string(label());
  } else {
    return std::string(std::string_view(label));
  }
}

bool are_external_labels(std::span<const std::uint64_t> labels, std::uint64_t n) noexcept;
bool are_ordered_ids(std::span<const std::uint64_t> ids, std::uint64_t bound) noexcept;
bool is_valid_recurrence_factor(const ComplexFactor& factor) noexcept;

// At least one label, each in 1..n, strictly increasing: "{} contains invalid, duplicate, or
// unordered external labels".
template <typename Label>
void check_external_labels(std::span<const std::uint64_t> labels, std::uint64_t n, const Label& label) {
  if (!are_external_labels(labels, n)) {
    fail(ErrorKind::Artifact, "{} contains invalid, duplicate, or unordered external labels", label_text(label));
  }
}

// Each below `bound`, strictly increasing (empty passes): "{} contain stale, duplicate, or
// unordered ids".
template <typename Label>
void check_ordered_ids(std::span<const std::uint64_t> ids, std::uint64_t bound, const Label& label) {
  if (!are_ordered_ids(ids, bound)) fail(ErrorKind::Artifact, "{} contain stale, duplicate, or unordered ids", label_text(label));
}

// Both parts finite and not both zero: "{} has an invalid recurrence factor".
template <typename Label>
void check_recurrence_factor(const Label& label, const ComplexFactor& factor) {
  if (!is_valid_recurrence_factor(factor)) fail(ErrorKind::Artifact, "{} has an invalid recurrence factor", label_text(label));
}

// 64 characters 0-9 a-f: "{} requires a lowercase SHA-256 digest".
void check_lowercase_sha256(std::string_view text, std::string_view label);

// The identity factor 1 + 0i, compared by bit pattern (so not 1 - 0i).
bool is_identity_factor(const ComplexFactor& factor) noexcept;

// max(|expected part|, 1) x 2^-46 per part.
bool factor_within_tolerance(const ComplexFactor& actual, const ComplexFactor& expected) noexcept;

// The complex product a x b.
ComplexFactor multiply_factors(const ComplexFactor& a, const ComplexFactor& b) noexcept;

// Strictly increasing ids, each below `complete.size()` and naming a complete domain; with
// `require_one`, at least one id. "{} requires distinct ordered complete selector domains".
bool is_selector_domain_list(std::span<const std::uint64_t> ids, std::span<const std::uint8_t> complete,
                             bool require_one) noexcept;
template <typename Label>
void check_selector_domain_list(std::span<const std::uint64_t> ids, std::span<const std::uint8_t> complete,
                                const Label& label, bool require_one) {
  if (!is_selector_domain_list(ids, complete, require_one)) {
    fail(ErrorKind::Artifact, "{} requires distinct ordered complete selector domains", label_text(label));
  }
}

}  // namespace trindle
