// The residual summary of one relation hypothesis on one capture (the largest absolute residual,
// relative residual and tolerance ratio over every observed component of the current, exactly), and
// the evidence-authentication counters: how many residual texts were made and how often rows and
// certificates used them, balanced when the decision chain closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

inline constexpr std::string_view kRationalStringMaterializationLabel =
    "evidence-authentication rational-string materialization count";
inline constexpr std::string_view kRationalStringUseLabel = "evidence-authentication rational-string use count";

// Created at zero for each evidence document and lent down its validation.
struct EvidenceAuthenticationCounters {
  std::uint64_t rational_string_materialization_count = 0;  // 3 per residual summary
  std::uint64_t rational_string_use_count = 0;              // 3 or 6 per decision row, 3 per rejected row, 12 per certificate
};

struct RelationResidualSummary {
  std::string maximum_absolute_residual;  // `format_rational_text` of each maximum
  std::string maximum_relative_residual;
  std::string maximum_tolerance_ratio;
  UnboundedRational tolerance_ratio;  // the exact maximum tolerance ratio
};

// count += amount: InvalidArgument "{label} exceeds usize" past 2^64 - 1, the count unchanged.
void add_evidence_counter(std::uint64_t& count, std::uint64_t amount, std::string_view label);

// InvalidArgument "evidence-authentication rational-string use count is below materialization count".
void check_rational_string_balance(const EvidenceAuthenticationCounters& counters);

// The summary of the hypothesis on the capture, and 3 more materializations. "zero" streams the
// current's raw values once (label "raw numerical current observations"); any other kind reads the
// current's and the representative's observation vectors ("raw numerical current observations",
// "raw numerical representative observations") and folds them pairwise. InvalidArgument: "raw
// numerical zero relation has a representative" (before any value is read), "raw numerical non-zero
// relation has no representative", "raw numerical relation width is invalid", the readers' and the
// residuals' messages, and the counter's.
RelationResidualSummary relation_residual_summary(std::string_view relation_kind, std::uint32_t current_id,
                                                  bool has_representative, std::uint32_t representative_id,
                                                  const ValidatedNumericalCapture& capture,
                                                  const UnboundedRational& relative_tolerance,
                                                  const UnboundedRational& absolute_tolerance,
                                                  EvidenceAuthenticationCounters& counters);

}  // namespace trindle
