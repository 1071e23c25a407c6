// The observed values of one current in one validated capture, as the relation code reads them:
// the raw values bytes, located and tested against the raw evidence; the digest of the relation
// observation document that binds a current's (and its representative's) raw values to the
// capture; and the values parsed into exact complex numbers. The values bytes of a current of
// dimension d in a capture of n points are "[" then d x n pairs ["<re>","<im>"] separated by single
// commas, then "]", with no white space ("[]" for d = 0). Failures are InvalidArgument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/raw_observations.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// An exact complex value.
struct UnboundedComplex {
  UnboundedRational real;
  UnboundedRational imaginary;

  friend bool operator==(const UnboundedComplex&, const UnboundedComplex&) = default;
};

// The two canonical decimal texts of one observed complex value, as views of the raw evidence.
struct ObservationTextPair {
  std::string_view real;
  std::string_view imaginary;
};

inline constexpr std::string_view kRelationObservationAbi = "velmorra-recurrence-relation-observation-v2";
inline constexpr std::string_view kCurrentValuesPlaceholder = "__velmorra_authenticated_current_values_placeholder__";
inline constexpr std::string_view kRepresentativeValuesPlaceholder =
    "__velmorra_authenticated_representative_values_placeholder__";

// Reads values bytes of `width` pairs in one forward pass, handing each pair's two texts (views of
// `values`, checked canonical decimals) to `visit(c, real, imaginary)` before the next pair is read.
// The structural bytes fail with "{label} is malformed or not canonical" (also for empty bytes),
// the texts under "{label} component {c} real part" / "imaginary part", and bytes after the closing
// bracket with "{label} has trailing or extra observation values".
template <typename Visit>
void read_raw_observation_pairs(std::string_view values, std::uint64_t width, std::string_view label, Visit&& visit) {
  RawCursor cursor{values, 0};
  expect_raw_byte(cursor, '[', label);
  for (std::uint64_t c = 0; c < width; ++c) {
    if (c > 0) expect_raw_byte(cursor, ',', label);
    expect_raw_byte(cursor, '[', label);
    const std::string_view real =
        read_canonical_decimal_token(cursor, [&] { return fmt::format("{} component {} real part", label, c); });
    expect_raw_byte(cursor, ',', label);
    const std::string_view imaginary =
        read_canonical_decimal_token(cursor, [&] { return fmt::format("{} component {} imaginary part", label, c); });
    expect_raw_byte(cursor, ']', label);
    visit(c, real, imaginary);
  }
  expect_raw_byte(cursor, ']', label);
  if (cursor.position != cursor.bytes.size()) {
    fail(ErrorKind::InvalidArgument, "{} has trailing or extra observation values", label);
  }
}

// The current's values bytes, a view of the capture's raw evidence: "{label} row is absent",
// "{label} is outside the raw evidence".
std::string_view current_observation_values(const ValidatedNumericalCapture& capture, std::uint32_t current_id,
                                            std::string_view label);

// The digest of the relation observation document of the current (and representative) in the
// capture, each placeholder array replaced by the raw values bytes. The values' messages under
// "raw relation current observations" and "raw relation representative observations", "raw
// relation current dimension is absent", and those of `sha256_hex_with_raw_arrays` under "raw
// numerical relation observations". The kind text is written as given.
std::string relation_observations_digest(std::uint32_t current_id, std::optional<std::uint32_t> representative_id,
                                         std::string_view relation_kind, const ValidatedNumericalCapture& capture);

// The current's d x n values in the order of the text: "{label} dimension is absent", "{label} width
// overflows usize", the messages of `current_observation_values`, "{label} is malformed or not
// canonical", "{label} offset overflows usize", "{label} has trailing or extra observation values",
// and those of the decimal texts under "{label} component {c} real part" / "imaginary part".
std::vector<UnboundedComplex> read_current_observation_vector(const ValidatedNumericalCapture& capture,
                                                              std::uint32_t current_id, std::string_view label);

// As `read_current_observation_vector`, with the same checks and messages, but the checked texts
// themselves, unparsed.
std::vector<ObservationTextPair> read_current_observation_texts(const ValidatedNumericalCapture& capture,
                                                                std::uint32_t current_id, std::string_view label);

}  // namespace trindle
