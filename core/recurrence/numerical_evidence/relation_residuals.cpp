/*
 * Compares complex values exactly, in GMP rationals, with what a relation predicts, and narrows a
 * sorted index to the IDs that could satisfy it. The residual path turns the kind into a
 * prediction, computes residual and scale in the caller's scratch values, and raises the caller's
 * running maxima last. Screening is a separate path that turns the tolerances into an interval,
 * finds it by binary search and returns ordered IDs.
 */
#include "recurrence/numerical_evidence/relation_residuals.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {
namespace relation_residuals {

enum class Prediction : std::uint8_t { Zero, Representative, NegatedRepresentative };

// Ties the kind to the presence of a representative, so the caller can dereference its pointer for
// both non-zero predictions without another test.
Prediction prediction_of(std::string_view relation_kind, bool has_representative) {
  if (relation_kind == "opposite" || relation_kind == "equal") {
    if (!has_representative) fail(ErrorKind::InvalidArgument, "raw numerical non-zero relation has no representative");
    return relation_kind == "equal" ? Prediction::Representative : Prediction::NegatedRepresentative;
  }
  if (relation_kind == "zero") {
    if (has_representative) fail(ErrorKind::InvalidArgument, "raw numerical zero relation has a representative");
    return Prediction::Zero;
  }
  fail(ErrorKind::InvalidArgument, "raw numerical relation kind is unsupported");
}

// out = max(|re|, |im|); `spare` is overwritten.
void set_magnitude(mpq_ptr out, mpq_srcptr re, mpq_srcptr im, mpq_ptr spare) {
  mpq_abs(out, re);
  mpq_abs(spare, im);
  if (mpq_cmp(spare, out) > 0) mpq_swap(out, spare);
}

void raise_to(UnboundedRational& maximum, mpq_srcptr value) {
  if (mpq_cmp(value, maximum.gmp()) > 0) mpq_set(maximum.gmp(), value);
}

}  // namespace relation_residuals

// Worked case, "equal" with c = 10, p = 8, τr = 1/10 and τa = 1: the residual is 2, the scale 10
// and the bound 2, so 2, 1/5 and 1 are folded.
void accumulate_relation_residuals(std::string_view relation_kind, const UnboundedComplex& current,
                                   const UnboundedComplex* representative, const UnboundedRational& relative_tolerance,
                                   const UnboundedRational& absolute_tolerance, RelationResidualMaxima& maxima,
                                   RelationResidualScratch& scratch) {
  using namespace relation_residuals;
  const Prediction prediction = prediction_of(relation_kind, representative != nullptr);
  // The scratch is overwritten while the inputs are still being read, so no input, tolerance or
  // maximum may live in it.
  mpq_ptr re = scratch.real.gmp();
  mpq_ptr im = scratch.imaginary.gmp();
  mpq_ptr residual = scratch.residual.gmp();
  mpq_ptr scale = scratch.scale.gmp();
  mpq_ptr bound = scratch.bound.gmp();
  mpq_ptr ratio = scratch.ratio.gmp();
  if (prediction == Prediction::Zero) {
    set_magnitude(residual, current.real.gmp(), current.imaginary.gmp(), re);
    mpq_set(scale, residual);
  } else {
    if (prediction == Prediction::Representative) {
      mpq_sub(re, current.real.gmp(), representative->real.gmp());
      mpq_sub(im, current.imaginary.gmp(), representative->imaginary.gmp());
    } else {
      mpq_add(re, current.real.gmp(), representative->real.gmp());
      mpq_add(im, current.imaginary.gmp(), representative->imaginary.gmp());
    }
    // `bound` is just a spare here and gets its own value later. The differences are then used up,
    // which frees `re` and `im` for the scale.
    set_magnitude(residual, re, im, bound);
    set_magnitude(scale, current.real.gmp(), current.imaginary.gmp(), re);
    set_magnitude(im, representative->real.gmp(), representative->imaginary.gmp(), re);
    if (mpq_cmp(im, scale) > 0) mpq_swap(scale, im);
  }
  // An exact match leaves before the tolerance is examined, so it succeeds even when both
  // tolerances and the scale are 0.
  if (mpq_sgn(residual) == 0) {
    // q = t = 0, and no maximum is below 0.
    raise_to(maxima.maximum_relative_residual, residual);
    raise_to(maxima.maximum_tolerance_ratio, residual);
    raise_to(maxima.maximum_absolute_residual, residual);
    return;
  }
  mpq_mul(bound, relative_tolerance.gmp(), scale);
  mpq_add(bound, bound, absolute_tolerance.gmp());
  if (mpq_sgn(bound) <= 0) fail(ErrorKind::InvalidArgument, "raw numerical tolerance is not positive");
  // A non-zero residual has a non-zero scale: the divisors are positive.
  mpq_srcptr relative_divisor = mpq_cmp(scale, absolute_tolerance.gmp()) >= 0 ? scale : absolute_tolerance.gmp();
  TRINDLE_INVARIANT(mpq_sgn(relative_divisor) > 0, "relation residual scale");
  mpq_div(re, residual, relative_divisor);
  mpq_div(ratio, residual, bound);
  // Every check has passed by now, so a failing call leaves the maxima as they were. The three may
  // come from different components.
  raise_to(maxima.maximum_absolute_residual, residual);
  raise_to(maxima.maximum_relative_residual, re);
  raise_to(maxima.maximum_tolerance_ratio, ratio);
}

void accumulate_relation_residuals(std::string_view relation_kind, const UnboundedComplex& current,
                                   const UnboundedComplex* representative, const UnboundedRational& relative_tolerance,
                                   const UnboundedRational& absolute_tolerance, RelationResidualMaxima& maxima) {
  RelationResidualScratch scratch;
  accumulate_relation_residuals(relation_kind, current, representative, relative_tolerance, absolute_tolerance, maxima,
                                scratch);
}

std::vector<std::uint32_t> screen_candidate_representatives(const CandidateIndexEntry& entry,
                                                            const UnboundedComplex& selected, std::uint32_t bound,
                                                            std::string_view relation_kind,
                                                            const UnboundedRational& relative_tolerance,
                                                            const UnboundedRational& absolute_tolerance) {
  if (relation_kind != "equal" && relation_kind != "opposite") {
    fail(ErrorKind::InvalidArgument, "raw numerical candidate index relation is unsupported");
  }
  const auto& sorted = entry.sorted_values;
  auto first = sorted.begin();
  auto last = sorted.end();
  const UnboundedRational one(1);
  // From 1 on the divisor below would be zero or negative, so no interval is formed and the whole
  // index stays in range.
  if (relative_tolerance < one) {
    const UnboundedRational& x = entry.selected_part == SelectedPart::Real ? selected.real : selected.imaginary;
    const UnboundedRational centre = relation_kind == "equal" ? x : -x;
    const UnboundedRational magnitude = std::max(selected.real.abs(), selected.imaginary.abs());
    // With c the selected value and p a candidate, r <= τa + τr max(|c|, |p|) and |p| <= |c| + r
    // give r at most this width, so no candidate within tolerance falls outside. For |c| = 4, τr =
    // 1/2 and τa = 0 the width is 4: a candidate of 8 has residual 4 and bound 4, and sits on the
    // edge.
    const UnboundedRational half_width = (absolute_tolerance + relative_tolerance * magnitude) / (one - relative_tolerance);
    const UnboundedRational low = centre - half_width;
    const UnboundedRational high = centre + half_width;
    // Both searches need the values in ascending order. The second starts at `first`, so the range
    // cannot run backwards, and its negated test keeps values equal to `high`.
    first = std::partition_point(sorted.begin(), sorted.end(),
                                 [&](const SortedCandidateValue& pair) { return pair.value < low; });
    last = std::partition_point(first, sorted.end(),
                                [&](const SortedCandidateValue& pair) { return !(pair.value > high); });
  }
  std::vector<std::uint32_t> ids;
  for (auto at = first; at != last; ++at) {
    if (at->current_id < bound) ids.push_back(at->current_id);
  }
  // The range is ordered by value, not by ID, and `unique` drops only equal neighbours, so the
  // sort must come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace trindle
