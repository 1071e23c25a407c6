// The direct-total plan of one materialized helicity: which amplitude planes, with which complex
// root factors, form each coherent group, and how the group sums combine into per-point totals
// (colour weights for leading colour, contraction terms for contracted colour). Applying a plan to
// one tile of planes adds each point's total to the caller's totals.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "evaluator/amplitude/contraction_blocks.hpp"

namespace trindle {

class DirectAmplitudePlanes;

struct HelicityDirectTotalTerm {
  double factor_re = 0.0;
  double factor_im = 0.0;
  std::uint64_t plane = 0;
};

// One coherent group with at least one term: terms [first_term, end_term). A unit group has exactly
// one term whose factor is exactly 1 + 0i; its sum is the plane value itself.
struct HelicityDirectTotalTermGroup {
  bool unit = false;
  std::uint64_t unit_plane = 0;
  std::uint64_t first_term = 0;
  std::uint64_t end_term = 0;
  double group_weight = 0.0;
};

struct HelicityDirectTotalDestination {
  std::uint64_t term_group = 0;
  double color_weight = 0.0;
};

struct MaterializedHelicityDirectTotalPlan {
  // Key.
  std::uint64_t metadata_instance_id = 0;
  std::uint64_t physical_helicity = 0;
  std::vector<std::pair<std::uint64_t, std::complex<double>>> active_roots;
  std::vector<std::uint64_t> color_positions;
  // Body.
  bool contracted = false;
  std::vector<HelicityDirectTotalTerm> terms;
  std::vector<HelicityDirectTotalTermGroup> term_groups;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> color_ranges;  // per selected colour position, into destinations
  std::vector<HelicityDirectTotalDestination> destinations;
  std::vector<GenericContractionEntry> contraction_terms;  // between term groups
};

// Adds, for each active point k of `planes`, the plan's total r(k) to totals[k]; every value is
// scaled by `normalization`. Contracted plans keep their group sums in `group_scratch` (grown on
// demand; InvalidArgument "materialized-helicity group scratch shape overflows usize"). Indices of
// the plan beyond the planes or its own tables: Internal "{}: internal invariant violated".
void apply_helicity_direct_total_plan(const MaterializedHelicityDirectTotalPlan& plan, const DirectAmplitudePlanes& planes,
                                      double normalization, std::vector<std::complex<double>>& group_scratch,
                                      std::span<double> totals);

}  // namespace trindle
