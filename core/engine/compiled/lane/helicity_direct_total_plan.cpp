/*
 * Evaluates a direct-total plan on one tile of amplitude planes and adds a total for each active
 * point. The plan's indices are checked once up front, so the inner loops read the tables without
 * further tests. Each term group is then summed per point from its planes, and the sums are
 * combined either as weighted squared magnitudes or, for a contracted plan, as weighted products
 * of pairs of groups.
 */
#include "engine/compiled/lane/helicity_direct_total_plan.hpp"

#include <cmath>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"

namespace trindle {
namespace {

// The plane value itself; a non-finite part takes the form of the full product by 1 + 0i, so the
// NaN that the zero imaginary factor produces stays in the sum.
std::complex<double> helicity_unit_plane_value(double re, double im) {
  // For re = inf and im = 2 the imaginary part becomes 2 + inf * 0 = NaN, just as in the general
  // term loop. Returning the plane value unchanged would make unit groups differ from that loop on
  // non-finite input.
  if (!std::isfinite(re) || !std::isfinite(im)) return {re - im * 0.0, im + re * 0.0};
  return {re, im};
}

std::complex<double> helicity_term_group_sum(const MaterializedHelicityDirectTotalPlan& plan,
                                             const HelicityDirectTotalTermGroup& group, std::span<const double> real,
                                             std::span<const double> imag, std::uint64_t pitch, std::uint64_t k) {
  if (group.unit) {
    // Planes lie `pitch` entries apart, which may exceed the active point count, so the stride
    // must not be replaced by n.
    const std::uint64_t at = group.unit_plane * pitch + k;
    return helicity_unit_plane_value(real[at], imag[at]);
  }
  std::complex<double> sum{0.0, 0.0};
  for (std::uint64_t t = group.first_term; t < group.end_term; ++t) {
    const HelicityDirectTotalTerm& term = plan.terms[t];
    const std::uint64_t at = term.plane * pitch + k;
    sum += std::complex<double>(term.factor_re, term.factor_im) * std::complex<double>(real[at], imag[at]);
  }
  return sum;
}

void check_helicity_direct_total_plan(const MaterializedHelicityDirectTotalPlan& plan, std::uint64_t plane_count) {
  for (const HelicityDirectTotalTerm& term : plan.terms) TRINDLE_INVARIANT(term.plane < plane_count, "direct-total plan term plane");
  for (const HelicityDirectTotalTermGroup& group : plan.term_groups) {
    TRINDLE_INVARIANT(group.first_term <= group.end_term && group.end_term <= plan.terms.size(), "direct-total plan term range");
    // The unit plane is read directly, without going through the term, so it needs its own bound
    // check.
    TRINDLE_INVARIANT(!group.unit || group.unit_plane < plane_count, "direct-total plan unit plane");
  }
  const std::uint64_t groups = plan.term_groups.size();
  for (const auto& [start, end] : plan.color_ranges) {
    TRINDLE_INVARIANT(start <= end && end <= plan.destinations.size(), "direct-total plan colour range");
  }
  for (const HelicityDirectTotalDestination& d : plan.destinations) TRINDLE_INVARIANT(d.term_group < groups, "direct-total plan destination");
  for (const GenericContractionEntry& c : plan.contraction_terms) {
    TRINDLE_INVARIANT(c.left < groups && c.right < groups, "direct-total plan contraction term");
  }
}

}  // namespace

void apply_helicity_direct_total_plan(const MaterializedHelicityDirectTotalPlan& plan, const DirectAmplitudePlanes& planes,
                                      double normalization, std::vector<std::complex<double>>& group_scratch,
                                      std::span<double> totals) {
  const std::uint64_t n = planes.active();
  TRINDLE_INVARIANT(totals.size() == n, "direct-total plan totals length");
  check_helicity_direct_total_plan(plan, planes.plane_count());
  const std::span<const double> real = planes.real();
  const std::span<const double> imag = planes.imag();
  const std::uint64_t pitch = planes.pitch();
  const std::uint64_t groups = plan.term_groups.size();

  if (plan.contracted) {
    std::uint64_t shape = 0;
    if (!checked_mul(groups, n, shape)) fail(ErrorKind::InvalidArgument, "materialized-helicity group scratch shape overflows usize");
    // The scratch only grows and may hold old values beyond or within this shape; the loop below
    // overwrites all groups * n entries before they are read.
    if (group_scratch.size() < shape) group_scratch.resize(shape);
    for (std::uint64_t t = 0; t < groups; ++t) {
      // All group sums are stored before any contraction, because one group can occur in many
      // entries.
      for (std::uint64_t k = 0; k < n; ++k) group_scratch[t * n + k] = helicity_term_group_sum(plan, plan.term_groups[t], real, imag, pitch, k);
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      double r = 0.0;
      for (const GenericContractionEntry& c : plan.contraction_terms) {
        const std::complex<double> w(c.weight_real, c.weight_imag);
        // With normalization 0.5, symmetry factor 2, weight 1, left 1 + 2i and right 3, the entry
        // adds 1 * Re(3 + 6i) = 3.
        r += (normalization * c.symmetry_factor) * (w * group_scratch[c.left * n + k] * std::conj(group_scratch[c.right * n + k])).real();
      }
      totals[k] += r;
    }
    return;
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    double r = 0.0;
    for (const auto& [start, end] : plan.color_ranges) {
      for (std::uint64_t d = start; d < end; ++d) {
        const HelicityDirectTotalDestination& dest = plan.destinations[d];
        const HelicityDirectTotalTermGroup& group = plan.term_groups[dest.term_group];
        const std::complex<double> sum = helicity_term_group_sum(plan, group, real, imag, pitch, k);
        const double magnitude = sum.real() * sum.real() + sum.imag() * sum.imag();
        // A sum of 3 + 4i has magnitude 25; with group weight 0.5, normalization 2 and colour
        // weight 3 it adds 25 * 1 * 3 = 75.
        r += (magnitude * (group.group_weight * normalization)) * dest.color_weight;
      }
    }
    // Totals are added to, so the caller must have initialised them.
    totals[k] += r;
  }
}

}  // namespace trindle
