/*
 * Reduces the dense amplitude outputs, one row of output_count values per point, to resolved
 * values for one helicity. The groups that enter the helicity are picked once, before the point
 * loops, because the choice depends on the metadata and root factors and not on the point. Each
 * point then accumulates into a row of a full colour table, along one of two paths chosen by the
 * stage's reducer. A last pass copies the selected colour columns into the result. The contraction
 * path writes scratch space held in the stage, so two calls must not share a stage at the same
 * time.
 */
#include "engine/compiled/lane/materialized_helicity_reduction.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "evaluator/amplitude/amplitude_stage.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {
namespace {

// A coherent group that enters the helicity: its position, its routed members with their
// factors, its weight and its colour weights.
struct LiveHelicityGroup {
  // Index into stage.coherent_groups, not the group id; the contraction path uses it to address
  // its sums and its live flags.
  std::uint64_t position = 0;
  std::vector<std::pair<std::uint64_t, std::complex<double>>> members;
  double weight = 0.0;
  std::vector<PositionWeight> color_weights;
};

// The groups live at `helicity`: mask set there and at least one member with a factor.
std::vector<LiveHelicityGroup> live_helicity_groups(const GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                                                    std::uint64_t helicity, std::span<const MaterializedRootFactor> factors) {
  std::vector<LiveHelicityGroup> live;
  for (std::uint64_t g = 0; g < stage.coherent_groups.size(); ++g) {
    const CoherentAmplitudeGroup& group = stage.coherent_groups[g];
    const ResolvedReductionGroup* entry = metadata.resolved_group(group.group_id);
    if (entry == nullptr) fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", group.group_id);
    TRINDLE_INVARIANT(helicity < entry->helicity_mask.size(), "resolved group helicity mask");
    // The metadata lookup comes before this test, so a group without metadata fails the call even
    // when none of its roots has a factor.
    if (!entry->helicity_mask[helicity]) continue;
    LiveHelicityGroup item{g, {}, group.all_sector_raw_sum_weight, {}};
    for (const std::uint64_t root : group.root_positions) {
      TRINDLE_INVARIANT(root < factors.size(), "coherent group root position");
      // Presence of the optional decides membership, not its value: a root with a stored factor of
      // 0 still counts as a member and keeps its group live.
      if (factors[root]) item.members.emplace_back(root, *factors[root]);
    }
    if (item.members.empty()) continue;
    item.color_weights = entry->color_weights;
    live.push_back(std::move(item));
  }
  return live;
}

// Indexes the row without a bounds check. The root positions were checked against the factor
// count, and the caller has matched that count to the row length.
std::complex<double> live_group_sum(const LiveHelicityGroup& group, std::span<const std::complex<double>> row) {
  std::complex<double> sum{0.0, 0.0};
  for (const auto& [root, factor] : group.members) sum += row[root] * factor;
  return sum;
}

}  // namespace

ResolvedValues reduce_materialized_helicity(GenericAmplitudeStage& stage, std::uint64_t point_count,
                                            const ResolvedPhysicsMetadata& metadata, std::uint64_t helicity_position,
                                            std::span<const MaterializedRootFactor> root_factors, RouteSelection colors,
                                            double normalization) {
  const std::uint64_t h = stage.output_count;
  std::uint64_t expected = 0;
  if (!checked_mul(point_count, h, expected)) err_generic_amplitude_output_dimensions_overflow();
  const std::vector<std::complex<double>>& outputs = stage.dense.amplitude_outputs;
  if (outputs.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", outputs.size(), expected);
  }
  // The factors are indexed by output column. The later root checks compare only with the factor
  // count, so this equality is what keeps row accesses inside the output buffer.
  if (root_factors.size() != h) {
    fail(ErrorKind::Integrity, "helicity recurrence route table has {} roots, expected {}", root_factors.size(), h);
  }
  if (helicity_position >= metadata.helicity_index_by_id.size()) {
    fail(ErrorKind::Selector, "runtime helicity index {} is out of range", helicity_position);
  }
  ResolvedValues result;
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", result.color_positions);
  result.helicity_positions = {helicity_position};
  result.point_count = point_count;
  const std::uint64_t color_count = metadata.color_index_by_id.size();
  std::vector<double> full(point_count * color_count, 0.0);  // bounded by the checked output buffer
  const auto row_of = [&](std::uint64_t p) { return std::span<const std::complex<double>>(outputs).subspan(p * h, h); };

  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    if (!stage.grouped) {
      throw TrindleError::invalid_argument("materialized helicity reduction requires coherent amplitude-group metadata");
    }
    const std::vector<LiveHelicityGroup> live = live_helicity_groups(stage, metadata, helicity_position, root_factors);
    // Colour positions don't change between points, so checking them once here lets the point loop
    // write to its target row unguarded.
    for (const LiveHelicityGroup& group : live) {
      for (const PositionWeight& weight : group.color_weights) {
        TRINDLE_INVARIANT(weight.position < color_count, "resolved colour weight position");
      }
    }
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const auto row = row_of(p);
      double* target = full.data() + p * color_count;
      for (const LiveHelicityGroup& group : live) {
        // std::norm is the squared magnitude: a group sum of 3+4i gives 25, not 5. With weight 2
        // and normalization 0.5 the value is 25, and a colour weight of 0.5 then adds 12.5 to its
        // component. The members are summed before squaring, which keeps the interference between
        // them.
        const double value = normalization * group.weight * std::norm(live_group_sum(group, row));
        for (const PositionWeight& weight : group.color_weights) target[weight.position] += value * weight.weight;
      }
    }
  } else {
    auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value);
    TRINDLE_INVARIANT(entries != nullptr, "materialized helicity reducer kind");
    const std::vector<ColorComponent>& rows = metadata.physics.color_components;
    if (rows.size() != 1 || !std::holds_alternative<ContractedColor>(rows[0])) {
      throw TrindleError::invalid_argument("resolved NLC/full evaluation requires one contracted color component");
    }
    GenericColorContraction& contraction = entries->contraction;
    const std::uint64_t groups = stage.coherent_groups.size();
    if (contraction.coherent_group_count != groups) {
      throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
    }
    const std::vector<LiveHelicityGroup> live = live_helicity_groups(stage, metadata, helicity_position, root_factors);
    std::vector<bool> is_live(groups, false);
    for (const LiveHelicityGroup& group : live) is_live[group.position] = true;
    std::vector<std::complex<double>>& sums = contraction.scratch;
    // The scratch only grows, so it can be longer than this stage's group count; the code below
    // touches just the first `groups` slots.
    if (sums.size() < groups) sums.resize(groups);
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const auto row = row_of(p);
      std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(groups), std::complex<double>{});
      for (const LiveHelicityGroup& group : live) sums[group.position] = live_group_sum(group, row);
      double total = 0.0;
      // The loop consumes the walk, so each point starts a new one over the same entries.
      GenericColorContractionEntries walk = contraction_entry_walk(contraction);
      while (const std::optional<GenericContractionEntry> entry = walk.next()) {
        TRINDLE_INVARIANT(entry->left < groups && entry->right < groups, "contraction entry group");
        if (!is_live[entry->left] || !is_live[entry->right]) continue;
        const std::complex<double> w(entry->weight_real, entry->weight_imag);
        // Only the real part is kept. With left sum 1, right sum i and weight i, the product is i
        // * 1 * (-i) = 1, so the entry adds normalization times its symmetry factor.
        total += normalization * entry->symmetry_factor * std::real(w * sums[entry->left] * std::conj(sums[entry->right]));
      }
      // The check above admits a single contracted component, so the total goes into the first
      // column of the point's row.
      full[p * color_count] += total;
    }
  }

  const std::uint64_t selected = result.color_positions.size();
  // Values are stored point by point, with colours in selection order. With 3 colours and selected
  // positions {0, 2}, point 1 and c = 1 write values[3] from full[5].
  result.values.resize(point_count * selected);
  for (std::uint64_t p = 0; p < point_count; ++p) {
    for (std::uint64_t c = 0; c < selected; ++c) {
      TRINDLE_INVARIANT(result.color_positions[c] < color_count, "resolved colour position");
      result.values[p * selected + c] = full[p * color_count + result.color_positions[c]];
    }
  }
  return result;
}

}  // namespace trindle
