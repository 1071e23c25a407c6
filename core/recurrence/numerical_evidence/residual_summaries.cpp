#include "recurrence/numerical_evidence/residual_summaries.hpp"

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/relation_residuals.hpp"

namespace trindle {
namespace residual_summaries {

constexpr std::string_view kCurrentLabel = "raw numerical current observations";
constexpr std::string_view kRepresentativeLabel = "raw numerical representative observations";

// Whether the canonical text `current` spells the prediction from `representative`: the same text
// for "equal", its negation for "opposite". A canonical decimal has one text per value, so the
// residual of such a component is exactly zero.
bool predicted_exactly(bool opposite, std::string_view current, std::string_view representative) noexcept {
  if (!opposite) return current == representative;
  if (current == "0") return representative == "0";
  if (current.starts_with('-')) return current.substr(1) == representative;
  return representative.starts_with('-') && representative.substr(1) == current;
}

// -1, 0 or 1 as |a| is below, equal to or above |b|, for canonical decimal texts: the integer
// digits (no superfluous leading zero) by length and then digit by digit, then the fraction digits
// digit by digit (no trailing zero, so a proper prefix is the smaller).
int compare_magnitudes(std::string_view a, std::string_view b) noexcept {
  if (a.starts_with('-')) a.remove_prefix(1);
  if (b.starts_with('-')) b.remove_prefix(1);
  const std::size_t a_point = std::min(a.find('.'), a.size());
  const std::size_t b_point = std::min(b.find('.'), b.size());
  if (a_point != b_point) return a_point < b_point ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// "equal" and "opposite" (and any kind but "zero", which the residuals then refuse): both
// observation vectors, folded position by position. A component whose texts already spell the
// prediction has a zero residual, which moves no maximum: only the others are converted.
void fold_materialized(std::string_view relation_kind, std::uint32_t current_id, bool has_representative,
                       std::uint32_t representative_id, const ValidatedNumericalCapture& capture,
                       const UnboundedRational& relative_tolerance, const UnboundedRational& absolute_tolerance,
                       RelationResidualMaxima& maxima) {
  const std::vector<ObservationTextPair> current = read_current_observation_texts(capture, current_id, kCurrentLabel);
  if (!has_representative) fail(ErrorKind::InvalidArgument, "raw numerical non-zero relation has no representative");
  const std::vector<ObservationTextPair> representative =
      read_current_observation_texts(capture, representative_id, kRepresentativeLabel);
  if (current.size() != representative.size()) fail(ErrorKind::InvalidArgument, "raw numerical relation width is invalid");
  const bool opposite = relation_kind == "opposite";
  const bool textual = opposite || relation_kind == "equal";
  UnboundedComplex c;
  UnboundedComplex p;
  RelationResidualScratch scratch;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (textual && predicted_exactly(opposite, current[i].real, representative[i].real) &&
        predicted_exactly(opposite, current[i].imaginary, representative[i].imaginary)) {
      continue;
    }
    // Checked canonical by the token reader: the labels are never used.
    assign_canonical_decimal_rational(c.real, current[i].real, {});
    assign_canonical_decimal_rational(c.imaginary, current[i].imaginary, {});
    assign_canonical_decimal_rational(p.real, representative[i].real, {});
    assign_canonical_decimal_rational(p.imaginary, representative[i].imaginary, {});
    accumulate_relation_residuals(relation_kind, c, &p, relative_tolerance, absolute_tolerance, maxima, scratch);
  }
}

// "zero": the current's raw values read once. Each component's residual is r = max(|re|, |im|),
// its scale r too, and both q = r / max(r, τa) and t = r / (τa + τr r) grow with r: every maximum
// is the one of the component of largest magnitude, found on the texts and the only one converted.
void fold_streamed(std::uint32_t current_id, const ValidatedNumericalCapture& capture,
                   const UnboundedRational& relative_tolerance, const UnboundedRational& absolute_tolerance,
                   RelationResidualMaxima& maxima) {
  const std::string_view values = current_observation_values(capture, current_id, kCurrentLabel);
  if (current_id >= capture.current_dimensions.size()) {
    fail(ErrorKind::InvalidArgument, "{} dimension is absent", kCurrentLabel);
  }
  std::uint64_t width = 0;
  if (!checked_mul(capture.current_dimensions[current_id], capture.point_count, width)) {
    fail(ErrorKind::InvalidArgument, "{} width overflows usize", kCurrentLabel);
  }
  std::string_view largest = "0";
  read_raw_observation_pairs(values, width, kCurrentLabel,
                             [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
                               if (compare_magnitudes(real, largest) > 0) largest = real;
                               if (compare_magnitudes(imaginary, largest) > 0) largest = imaginary;
                             });
  if (largest == "0") return;  // every residual is zero
  UnboundedComplex value;
  // Checked canonical by the token reader: the label is never used.
  assign_canonical_decimal_rational(value.real, largest, {});
  accumulate_relation_residuals("zero", value, nullptr, relative_tolerance, absolute_tolerance, maxima);
}

}  // namespace residual_summaries

void add_evidence_counter(std::uint64_t& count, std::uint64_t amount, std::string_view label) {
  std::uint64_t sum = 0;
  if (!checked_add(count, amount, sum)) fail(ErrorKind::InvalidArgument, "{} exceeds usize", label);
  count = sum;
}

void check_rational_string_balance(const EvidenceAuthenticationCounters& counters) {
  if (counters.rational_string_use_count < counters.rational_string_materialization_count) {
    fail(ErrorKind::InvalidArgument,
         "evidence-authentication rational-string use count is below materialization count");
  }
}

RelationResidualSummary relation_residual_summary(std::string_view relation_kind, std::uint32_t current_id,
                                                  bool has_representative, std::uint32_t representative_id,
                                                  const ValidatedNumericalCapture& capture,
                                                  const UnboundedRational& relative_tolerance,
                                                  const UnboundedRational& absolute_tolerance,
                                                  EvidenceAuthenticationCounters& counters) {
  RelationResidualMaxima maxima;
  if (relation_kind != "zero") {
    residual_summaries::fold_materialized(relation_kind, current_id, has_representative, representative_id, capture,
                                          relative_tolerance, absolute_tolerance, maxima);
  } else {
    if (has_representative) fail(ErrorKind::InvalidArgument, "raw numerical zero relation has a representative");
    residual_summaries::fold_streamed(current_id, capture, relative_tolerance, absolute_tolerance, maxima);
  }
  RelationResidualSummary summary{format_rational_text(maxima.maximum_absolute_residual),
                                  format_rational_text(maxima.maximum_relative_residual),
                                  format_rational_text(maxima.maximum_tolerance_ratio),
                                  std::move(maxima.maximum_tolerance_ratio)};
  add_evidence_counter(counters.rational_string_materialization_count, 3, kRationalStringMaterializationLabel);
  return summary;
}

}  // namespace trindle
