/*
 * Locates a current's raw values in a capture and then either hashes them in place or reads them
 * as pairs. `current_observation_values` is the common gate: it tests the stored offsets before a
 * view is cut, and both the digest and the two readers go through it. The digest works on the
 * bytes as written, without parsing them, while the readers walk the same bytes and demand exactly
 * dimension times point count pairs. Views returned from here point into the raw evidence, which
 * must outlive them.
 */
#include "recurrence/numerical_evidence/relation_observations.hpp"

#include <algorithm>
#include <utility>

#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/raw_array_digests.hpp"

namespace trindle {
namespace relation_observations {

// The shortest values bytes of one pair, ["0","0"], with the comma before the next.
constexpr std::size_t kMinimumPairBytes = 10;

// A one-element array standing where the raw values belong. The whole array is exchanged, not just
// its string, because the raw bytes bring their own outer brackets.
JsonValue placeholder_array(std::string_view placeholder) {
  JsonArray elements;
  elements.emplace_back(std::string(placeholder));
  return JsonValue(std::move(elements));
}

}  // namespace relation_observations

std::string_view current_observation_values(const ValidatedNumericalCapture& capture, std::uint32_t current_id,
                                            std::string_view label) {
  if (current_id >= capture.observation_rows.size()) fail(ErrorKind::InvalidArgument, "{} row is absent", label);
  const ObservationRowRange& row = capture.observation_rows[current_id];
  // Both tests are needed before the subtraction below. With start 40 and end 30 the unsigned
  // length would wrap to a huge number, and `substr` would then run on to the end of the evidence.
  if (row.values_end > capture.raw_evidence.size() || row.values_start > row.values_end) {
    fail(ErrorKind::InvalidArgument, "{} is outside the raw evidence", label);
  }
  return capture.raw_evidence.substr(row.values_start, row.values_end - row.values_start);
}

std::string relation_observations_digest(std::uint32_t current_id, std::optional<std::uint32_t> representative_id,
                                         std::string_view relation_kind, const ValidatedNumericalCapture& capture) {
  const std::string_view current_values =
      current_observation_values(capture, current_id, "raw relation current observations");
  // Rows and dimensions are separate arrays, so an id that has a row still needs its own test
  // before `current_dimensions` is indexed below.
  if (current_id >= capture.current_dimensions.size()) {
    fail(ErrorKind::InvalidArgument, "raw relation current dimension is absent");
  }
  std::string_view representative_values;
  // Tests for presence, not for a nonzero id: current 0 can be a representative.
  if (representative_id) {
    representative_values =
        current_observation_values(capture, *representative_id, "raw relation representative observations");
  }
  JsonObject members;
  members.emplace_back("abi", JsonValue(std::string(kRelationObservationAbi)));
  members.emplace_back("capture_contract_sha256", JsonValue(capture.capture_contract_sha256));
  members.emplace_back("current_id", JsonValue(std::uint64_t{current_id}));
  members.emplace_back("representative_id",
                       representative_id ? JsonValue(std::uint64_t{*representative_id}) : JsonValue(JsonNull{}));
  members.emplace_back("relation_kind", JsonValue(std::string(relation_kind)));
  members.emplace_back("current_dimension", JsonValue(std::uint64_t{capture.current_dimensions[current_id]}));
  members.emplace_back("current_values", relation_observations::placeholder_array(kCurrentValuesPlaceholder));
  members.emplace_back("representative_values",
                       representative_id ? relation_observations::placeholder_array(kRepresentativeValuesPlaceholder)
                                         : JsonValue(JsonNull{}));
  // The second entry is listed even without a representative, with empty bytes. The span below
  // then covers just the first, matching the document, which holds null in place of the second
  // placeholder.
  const RawArrayBinding bindings[] = {{kCurrentValuesPlaceholder, current_values},
                                      {kRepresentativeValuesPlaceholder, representative_values}};
  return sha256_hex_with_raw_arrays(key_ordered_object(std::move(members)),
                                    std::span(bindings, representative_id ? 2 : 1),
                                    "raw numerical relation observations");
}

namespace relation_observations {

// The checks of the current's width and values bytes; the values bytes and the width.
std::pair<std::string_view, std::uint64_t> checked_values(const ValidatedNumericalCapture& capture,
                                                          std::uint32_t current_id, std::string_view label) {
  if (current_id >= capture.current_dimensions.size()) fail(ErrorKind::InvalidArgument, "{} dimension is absent", label);
  std::uint64_t width = 0;
  // The number of pairs the bytes must hold: dimension 4 at 3 points gives 12.
  if (!checked_mul(capture.current_dimensions[current_id], capture.point_count, width)) {
    fail(ErrorKind::InvalidArgument, "{} width overflows usize", label);
  }
  return {current_observation_values(capture, current_id, label), width};
}

// The final width of any well-formed values bytes; never more than those bytes can hold.
std::size_t reserved_width(std::string_view values, std::uint64_t width) {
  // Limits the reservation by the bytes present, since it is made before the pairs are counted.
  // Three shortest pairs with brackets take 31 bytes, and 31 / 10 + 1 = 4 leaves a width of 3 as
  // it is; a width of 1000000 over the same 31 bytes reserves 4.
  return std::min<std::uint64_t>(width, values.size() / kMinimumPairBytes + 1);
}

}  // namespace relation_observations

std::vector<UnboundedComplex> read_current_observation_vector(const ValidatedNumericalCapture& capture,
                                                              std::uint32_t current_id, std::string_view label) {
  const auto [values, width] = relation_observations::checked_values(capture, current_id, label);
  std::vector<UnboundedComplex> out;
  out.reserve(relation_observations::reserved_width(values, width));
  // Pairs arrive in text order, so appending keeps component c at index c and the callback can
  // ignore its first argument. The vector is returned only after the reader has accepted the
  // closing bracket and the end of the bytes.
  read_raw_observation_pairs(values, width, label, [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
    // Both texts were checked canonical by the token reader: the labels are never used.
    out.push_back({parse_canonical_decimal_rational(real, {}), parse_canonical_decimal_rational(imaginary, {})});
  });
  return out;
}

// Avoids building rationals when the texts are enough. The result owns no characters, so it must
// not be kept longer than the capture's raw evidence.
std::vector<ObservationTextPair> read_current_observation_texts(const ValidatedNumericalCapture& capture,
                                                                std::uint32_t current_id, std::string_view label) {
  const auto [values, width] = relation_observations::checked_values(capture, current_id, label);
  std::vector<ObservationTextPair> out;
  out.reserve(relation_observations::reserved_width(values, width));
  read_raw_observation_pairs(values, width, label, [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
    out.push_back({real, imaginary});
  });
  return out;
}

}  // namespace trindle
