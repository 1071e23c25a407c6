/*
 * Assembles an eager lane around a decoded process and drives it with test momenta. The free
 * functions translate the plan's reduction rows into the coherent groups, colour contraction and
 * replay groups that the lane takes. The constructor resolves the plan identity, builds the
 * evaluation state from the kernels and then creates the lane, attaching the contraction last. A
 * replay is attached separately and also switches a flag that every later evaluation passes
 * through call(). The evaluation methods share that call record, and all but the profiled one
 * flatten the points into a validated four-component momentum view first.
 */
#include "support/eager_lane_fixture.hpp"

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "momentum/momenta.hpp"

namespace trindle::test {

// Each group's amplitudes are a contiguous run of reduction_entries, so a row with start 4 and
// count 3 takes the first field of entries 4, 5 and 6. Groups keep the plan's row order, which
// lane_color_contraction relies on when it refers to groups by position. A run past the end of the
// entries throws from at().
std::vector<EagerCoherentGroup> lane_coherent_groups(const EagerPlanV3& plan) {
  std::vector<EagerCoherentGroup> groups;
  for (const EagerReductionGroupRow& row : plan.reduction_groups) {
    EagerCoherentGroup& group = groups.emplace_back();
    group.coherent_group_id = row.coherent_group_id;
    for (std::uint64_t e = row.amplitude_entry_start; e < row.amplitude_entry_start + row.amplitude_entry_count; ++e) {
      group.amplitude_indices.push_back(plan.reduction_entries.at(e).first);
    }
  }
  return groups;
}

// Contraction entries name groups by id, while the result needs positions. With group ids 7 and 3
// in rows 0 and 1, an entry pairing 3 with 7 becomes positions 1 and 0. An id that no reduction
// group carries throws from at().
GenericColorContraction lane_color_contraction(const EagerPlanV3& plan) {
  std::map<std::uint32_t, std::uint64_t> position_of;
  for (std::uint64_t g = 0; g < plan.reduction_groups.size(); ++g) position_of[plan.reduction_groups[g].coherent_group_id] = g;
  GenericColorContraction contraction;
  contraction.coherent_group_count = plan.reduction_groups.size();
  const EagerRange range = plan.color_contraction_entries;
  for (std::uint64_t row = range.start; row < range.start + range.count; ++row) {
    const EagerReductionEntryRow& entry = plan.reduction_entries.at(row);
    const EagerExactFactorRow& weight = plan.exact_factors.at(entry.third);
    // The missing id is a marker and not an index, so it must be tested before the factor lookup.
    const double symmetry = entry.fourth == kEagerMissingId ? 1.0 : plan.exact_factors.at(entry.fourth).real;
    contraction.expanded_entries.push_back(
        {position_of.at(entry.first), position_of.at(entry.second), weight.real, weight.imag, symmetry});
  }
  return contraction;
}

// The members initialise in declaration order: identity reads the plan, manifest and physics out
// of process, and runtime_parameters copies its defaults from identity. Reordering the
// declarations would read members that are not yet constructed.
LaneFixture::LaneFixture(DecodedEagerProcess decoded, const EagerProcessKernels& kernels,
                         const std::function<void(std::vector<EagerCoherentGroup>&)>& adjust, bool selected_schedule,
                         bool contracted)
    : process(std::move(decoded)),
      identity(resolve_eager_plan_identity(process.plan, process.manifest, process.physics)),
      runtime_parameters(identity.parameter_defaults) {
  // The kernels' evaluation state takes complex parameters, so the real defaults are widened with
  // zero imaginary parts.
  std::vector<std::complex<double>> parameters(runtime_parameters.begin(), runtime_parameters.end());
  EagerDirectEvaluationState state = eager_process_evaluation_state(process, kernels, parameters);
  std::vector<EagerParameterProjection> projection;
  // An identity mapping: parameter p is paired with p and the optional middle field stays empty.
  for (std::uint64_t p = 0; p < runtime_parameters.size(); ++p) projection.push_back({p, std::nullopt, p});
  EagerLaneProcessRecords records{identity.sources,
                                  identity.momentum_slots,
                                  identity.momentum_leg_negated,
                                  identity.external_leg_count,
                                  identity.value_component_count,
                                  identity.momentum_component_count};
  std::vector<EagerCoherentGroup> groups = lane_coherent_groups(process.plan);
  // An empty function would throw if called. The change has to happen here because the groups are
  // moved into the lane just below.
  if (adjust) adjust(groups);
  lane.emplace(std::move(records), std::move(groups), contracted, std::move(projection), runtime_parameters.size(),
               identity.amplitude_count, std::move(state.arena), selected_schedule);
  // The contraction refers to groups by their positions in the plan, so an adjust that reorders or
  // removes groups no longer matches it.
  if (contracted) lane->attach_color_contraction(lane_color_contraction(process.plan));
}

// The retained sector column is parallel to reduction_groups and is therefore indexed by row
// number, not by group id. Both sum weights are looked up in exact_factors and only their real
// parts are used.
std::vector<CoherentAmplitudeGroup> lane_replay_amplitude_groups(const EagerPlanV3& plan) {
  const std::span<const std::uint32_t> sectors =
      retained_u32_column(retained_table(plan.retained, "coherent_groups"), "color_sector_id");
  std::vector<CoherentAmplitudeGroup> groups;
  for (std::size_t r = 0; r < plan.reduction_groups.size(); ++r) {
    const EagerReductionGroupRow& row = plan.reduction_groups[r];
    CoherentAmplitudeGroup& group = groups.emplace_back();
    for (std::uint64_t e = 0; e < row.amplitude_entry_count; ++e) {
      group.root_positions.push_back(plan.reduction_entries.at(row.amplitude_entry_start + e).first);
    }
    group.color_sector_ids = {sectors[r]};  // the retained column has one value per group row
    group.group_id = row.coherent_group_id;
    group.helicity_raw_sum_weight = plan.exact_factors.at(row.helicity_weight_factor_id).real;
    group.all_sector_raw_sum_weight = plan.exact_factors.at(row.all_sector_weight_factor_id).real;
  }
  return groups;
}

// Recording the kind is what makes call() raise the matching flag. None records the kind but hands
// the lane nothing.
void LaneFixture::attach_replay(LaneReplay kind, std::optional<std::vector<LcLabelPermutation>> permutations,
                                void (*edit)(ColorTopologyReplayRuntime&)) {
  replay = kind;
  const std::vector<CoherentAmplitudeGroup> groups = lane_replay_amplitude_groups(process.plan);
  if (kind == LaneReplay::Color) {
    std::optional<ColorTopologyReplayRuntime> runtime =
        build_color_topology_replay_runtime(process.plan, groups, identity.amplitude_count);
    // The edit works on the local runtime, which is moved into the lane by the next statement.
    if (edit) edit(*runtime);
    lane->attach_color_topology_replay(
        std::move(*runtime), std::make_shared<const std::vector<LcLabelPermutation>>(
                                 permutations.value_or(identity.color_topology_replay_contract.label_permutations)));
  } else if (kind == LaneReplay::Lc) {
    const LcTopologyReplayContract& contract = identity.lc_topology_replay_contract;
    lane->attach_lc_topology_replay(
        std::make_shared<const LcTopologyReplayContract>(contract),
        std::make_shared<const std::vector<LcLabelPermutation>>(permutations.value_or(contract.label_permutations)),
        groups);
  }
}

// The mass pointer refers to this fixture's identity, so the returned inputs must not outlive the
// fixture.
EagerCallInputs LaneFixture::call() const {
  return {identity.resolved_physics, runtime_parameters, &identity.particle_mass_values, kLaneScale,
          replay == LaneReplay::Color, replay == LaneReplay::Lc};
}

// Each output starts at -1.0, so a point that the lane leaves unwritten shows as -1.0 and not as a
// plausible zero.
std::vector<double> LaneFixture::evaluate(const std::vector<TwoToTwoPoint>& points) {
  const std::vector<double> flat = flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, points.size(), 4, std::nullopt);
  std::vector<double> output(points.size(), -1.0);
  lane->evaluate(call(), view, output);
  return output;
}

std::vector<double> LaneFixture::evaluate_selected(const std::vector<TwoToTwoPoint>& points,
                                                   const CheckedSelection* helicities, const CheckedSelection* colors) {
  const std::vector<double> flat = flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, points.size(), 4, std::nullopt);
  std::vector<double> output(points.size(), -1.0);
  lane->evaluate_selected(call(), view, helicities, colors, output);
  return output;
}

// Unlike the evaluate methods, this passes an empty result object for the lane to fill and does
// not presize anything by point count.
ResolvedValues LaneFixture::resolve(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities,
                                    const CheckedSelection* colors) {
  const std::vector<double> flat = flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, points.size(), 4, std::nullopt);
  ResolvedValues resolved;
  lane->resolve_amplitude_buffer(call(), view, helicities, colors, resolved);
  return resolved;
}

// The profiled entry takes the points as one list of legs each, so no flattened view is built
// here.
ProfiledResolvedValues LaneFixture::profiled(const std::vector<TwoToTwoPoint>& points, const CheckedSelection* helicities,
                                             const CheckedSelection* colors) {
  std::vector<PointLegs> legs;
  for (const TwoToTwoPoint& point : points) legs.emplace_back(point.begin(), point.end());
  return lane->evaluate_profiled(call(), legs, helicities, colors);
}

}  // namespace trindle::test
