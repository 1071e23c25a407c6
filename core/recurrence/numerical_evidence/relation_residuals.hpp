// Exact relation residuals and candidate screening. A relation says that a current's observed values
// equal its representative's times the relation factor: "zero" (0, no representative), "equal" (1)
// or "opposite" (-1). Here |z| of a complex z is max(|Re z|, |Im z|), and every number is exact.
// Failures are InvalidArgument and change nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "recurrence/numerical_evidence/candidate_index.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// Running maxima over the observed components of one current, each started at 0 by the caller.
struct RelationResidualMaxima {
  UnboundedRational maximum_absolute_residual;
  UnboundedRational maximum_relative_residual;
  UnboundedRational maximum_tolerance_ratio;
};

// Values `accumulate_relation_residuals` computes in; a caller folding many components lends one, so
// that their storage is reused from component to component.
struct RelationResidualScratch {
  UnboundedRational real;
  UnboundedRational imaginary;
  UnboundedRational residual;
  UnboundedRational scale;
  UnboundedRational bound;
  UnboundedRational ratio;
};

// With prediction e (0, p or -p), residual r = |c - e|, scale s = |c| for "zero" and max(|c|, |p|)
// otherwise, and B = τa + τr x s: folds r, q = r / max(s, τa) and t = r / B into the maxima (q = t = 0
// when r = 0). "raw numerical non-zero relation has no representative", "raw numerical zero
// relation has a representative", "raw numerical relation kind is unsupported", "raw numerical
// tolerance is not positive" (r != 0 and B <= 0).
void accumulate_relation_residuals(std::string_view relation_kind, const UnboundedComplex& current,
                                   const UnboundedComplex* representative, const UnboundedRational& relative_tolerance,
                                   const UnboundedRational& absolute_tolerance, RelationResidualMaxima& maxima,
                                   RelationResidualScratch& scratch);
void accumulate_relation_residuals(std::string_view relation_kind, const UnboundedComplex& current,
                                   const UnboundedComplex* representative, const UnboundedRational& relative_tolerance,
                                   const UnboundedRational& absolute_tolerance, RelationResidualMaxima& maxima);

// The distinct IDs below `bound`, ascending, whose sorted value lies in [k - W, k + W] (ends
// included), with x the entry's selected part of `selected`, k = x for "equal" and -x for
// "opposite", W = (τa + τr x |selected|) / (1 - τr); every ID below `bound` when τr >= 1. "raw
// numerical candidate index relation is unsupported" for any other kind.
std::vector<std::uint32_t> screen_candidate_representatives(const CandidateIndexEntry& entry,
                                                            const UnboundedComplex& selected, std::uint32_t bound,
                                                            std::string_view relation_kind,
                                                            const UnboundedRational& relative_tolerance,
                                                            const UnboundedRational& absolute_tolerance);

}  // namespace trindle
