#include "recurrence/numerical_evidence/residual_summaries.hpp"

#include <vector>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/relation_residuals.hpp"

namespace trindle {
namespace residual_summaries {

constexpr std::string_view kCurrentLabel = "raw numerical current observations";
constexpr std::string_view kRepresentativeLabel = "raw numerical representative observations";

// "equal" and "opposite" (and any kind but "zero", which the residuals then refuse): both
// observation vectors, folded position by position.
void fold_materialized(std::string_view relation_kind, std::uint32_t current_id, bool has_representative,
                       std::uint32_t representative_id, const ValidatedNumericalCapture& capture,
                       const UnboundedRational& relative_tolerance, const UnboundedRational& absolute_tolerance,
                       RelationResidualMaxima& maxima) {
  const std::vector<UnboundedComplex> current = read_current_observation_vector(capture, current_id, kCurrentLabel);
  if (!has_representative) fail(ErrorKind::InvalidArgument, "raw numerical non-zero relation has no representative");
  const std::vector<UnboundedComplex> representative =
      read_current_observation_vector(capture, representative_id, kRepresentativeLabel);
  if (current.size() != representative.size()) fail(ErrorKind::InvalidArgument, "raw numerical relation width is invalid");
  RelationResidualScratch scratch;
  for (std::size_t i = 0; i < current.size(); ++i) {
    accumulate_relation_residuals(relation_kind, current[i], &representative[i], relative_tolerance,
                                  absolute_tolerance, maxima, scratch);
  }
}

// "zero": the current's raw values read once, each component converted and folded before the next.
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
  UnboundedComplex value;
  RelationResidualScratch scratch;
  read_raw_observation_pairs(values, width, kCurrentLabel,
                             [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
                               // Checked canonical by the token reader: the labels are never used.
                               value.real = parse_canonical_decimal_rational(real, {});
                               value.imaginary = parse_canonical_decimal_rational(imaginary, {});
                               accumulate_relation_residuals("zero", value, nullptr, relative_tolerance,
                                                             absolute_tolerance, maxima, scratch);
                             });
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
