// The LC topology replay direct total: a singleton colour selection whose replay reduces to one
// coherent source group of one mapping and one materialized sector, evaluated on that sector's own
// level (through its direct-total plan, or by routing the sector's resolved sources onto the
// selection), and the projection of replayed resolved values onto the caller's points.
#include <algorithm>
#include <complex>
#include <limits>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "evaluator/crossing/replay_momenta.hpp"

namespace trindle {

namespace {

// Marks a metadata position that the selection leaves out. Used slots are indices into the
// selected positions, so they stay far below this value.
constexpr std::uint64_t kRoutedUnselected = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Works out which selected source components each coherent group feeds. The result is a flat list
// of (source, weight) triples in stage group order, with `offsets[g]` holding the end of group g's
// range; its start is the previous group's end, or 0 for the first. `routed_point_total` walks the
// list in the same order. Only the diagonal leading-colour reducer is accepted, because each group
// is squared on its own and no contraction between groups takes place.
RoutedSourcePlan plan_routed_sources(const GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                                     RouteSelection helicities, RouteSelection colors, std::uint64_t components) {
  if (!std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    throw TrindleError::invalid_argument("LC topology replay does not support contracted color reduction");
  }
  if (!stage.grouped) throw TrindleError::invalid_argument("resolved evaluation requires coherent amplitude-group metadata");
  std::vector<std::uint64_t> helicity_positions, color_positions;
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, "helicity", helicity_positions);
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", color_positions);
  std::uint64_t selected = 0;
  if (!checked_mul(helicity_positions.size(), color_positions.size(), selected)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  RoutedSourcePlan plan;
  plan.width = components;
  // This equality also bounds the triples: every source index built below is smaller than
  // helicities times colours, so `routed_point_total` can index a buffer of `width` entries
  // without checking again.
  if (selected != plan.width) {
    fail(ErrorKind::Integrity, "topology replay source has {} components, expected {}", plan.width, selected);
  }
  // Inverse tables from a metadata position to its slot in the selection. With selected helicity
  // positions {4, 1}, slot 0 is stored at index 4 and slot 1 at index 1, and all other entries
  // stay unselected.
  std::vector<std::uint64_t> helicity_slots(metadata.helicity_index_by_id.size(), kRoutedUnselected);
  std::vector<std::uint64_t> color_slots(metadata.color_index_by_id.size(), kRoutedUnselected);
  for (std::uint64_t i = 0; i < helicity_positions.size(); ++i) {
    TRINDLE_INVARIANT(helicity_positions[i] < helicity_slots.size(), "routed helicity position");
    helicity_slots[helicity_positions[i]] = i;
  }
  for (std::uint64_t i = 0; i < color_positions.size(); ++i) {
    TRINDLE_INVARIANT(color_positions[i] < color_slots.size(), "routed colour position");
    color_slots[color_positions[i]] = i;
  }
  const std::uint64_t color_count = color_positions.size();
  for (const CoherentAmplitudeGroup& coherent : stage.coherent_groups) {
    // The lookup goes by group id, so the metadata need not list its groups in the order of the
    // stage.
    const ResolvedReductionGroup* resolved = metadata.resolved_group(coherent.group_id);
    if (resolved == nullptr) {
      fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", coherent.group_id);
    }
    for (const ReductionMember& member : resolved->members) {
      TRINDLE_INVARIANT(member.helicity < helicity_slots.size() && member.color < color_slots.size(),
                        "routed group member position");
      const std::uint64_t h = helicity_slots[member.helicity], c = color_slots[member.color];
      // Sources are numbered helicity first, colour fastest: with 3 selected colours, helicity
      // slot 1 and colour slot 2 give source 1 * 3 + 2 = 5. A member with either position
      // unselected contributes nothing and is dropped.
      if (h != kRoutedUnselected && c != kRoutedUnselected) plan.triples.push_back({h * color_count + c, member.weight});
    }
    // An offset is pushed even when the group added no triple, which keeps `offsets` parallel to
    // `coherent_groups`; such a group shows up as an empty range.
    plan.offsets.push_back(plan.triples.size());
  }
  return plan;
}

namespace {

// Adds the S route targets of one point into `total`, in target order, the amplitude of root m
// being `amplitude(m)`.
template <typename Amplitude>
double routed_point_total(const GenericAmplitudeStage& stage, const RoutedSourcePlan& plan,
                          std::span<const ReplaySelectionEntry> routes, double normalization, Amplitude&& amplitude,
                          std::vector<double>& source, std::vector<double>& target, double total) {
  // The scratch buffers are shared by successive points, so both are cleared here and below;
  // otherwise one point's values would leak into the next.
  std::fill(source.begin(), source.end(), 0.0);
  std::uint64_t begin = 0;
  for (std::size_t g = 0; g < stage.coherent_groups.size(); ++g) {
    const std::uint64_t end = plan.offsets[g];
    // A group without selected members is skipped before its roots are summed. `begin` needs no
    // update, as it already equals `end`.
    if (begin == end) continue;
    std::complex<double> a;
    // The roots of a group are added as complex numbers before squaring, which keeps their
    // interference: roots 1 and -1 give 0, whereas squaring them separately would give 2.
    for (const std::uint64_t m : stage.coherent_groups[g].root_positions) a += amplitude(m);
    // For example, a group weight of 2, a normalization of 0.5 and a = 3 + 4i give v = 1 * 25 =
    // 25. Each member's own weight is applied afterwards, since one group may feed several
    // sources.
    const double v = (stage.coherent_groups[g].all_sector_raw_sum_weight * normalization) *
                     (a.imag() * a.imag() + a.real() * a.real());
    for (std::uint64_t t = begin; t < end; ++t) source[plan.triples[t].source] += v * plan.triples[t].weight;
    begin = end;
  }
  std::fill(target.begin(), target.end(), 0.0);
  // Several routes may share a source or an output, so contributions are added rather than
  // assigned. A source value of 5 with factor 2 adds 10 to its output position.
  for (const ReplaySelectionEntry& route : routes) {
    if (route.compact_source >= source.size() || route.output_position >= target.size()) {
      throw TrindleError::integrity("LC topology replay selected route is out of bounds");
    }
    target[route.output_position] += route.factor * source[route.compact_source];
  }
  // Summing from `target` instead of straight from the routes fixes the order of the
  // floating-point additions, and with it the rounding, to the order of the output positions.
  for (const double value : target) total += value;
  return total;
}

// Evaluates the nested level for the whole view first, then reduces the stored amplitudes point by
// point. The caller has already made sure that `resolved_physics` is set, as it is dereferenced
// here without a check.
void routed_generic_totals(CompiledExecution& nested, const ValidatedMomentumView& view, const ReplaySourceGroup& group,
                           std::uint64_t shape, std::span<double> output) {
  // Has to come before the reads below: the reduction takes its amplitudes from the stage's dense
  // output.
  evaluate_generic_dag_stages(nested, view, std::nullopt);
  CompiledGenericStages* stages = compiled_generic_stages(nested);
  TRINDLE_INVARIANT(stages != nullptr, "routed amplitude stage");
  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t points = view.point_count(), width = stage.output_count;
  std::uint64_t expected = 0;
  if (!checked_mul(points, width, expected)) err_generic_amplitude_output_dimensions_overflow();
  const std::vector<std::complex<double>>& amplitudes = stage.dense.amplitude_outputs;
  // The row pointers below rely on this size: amplitudes are stored point by point, with root m of
  // point p at p * width + m.
  if (amplitudes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", amplitudes.size(), expected);
  }
  if (output.size() != points) {
    fail(ErrorKind::InvalidArgument, "routed reduction output has length {}, expected {}", output.size(), points);
  }
  const RoutedSourcePlan plan = plan_routed_sources(stage, *nested.resolved_physics, &group.source_helicity_ids,
                                                    &group.source_color_ids, group.materialized_component_count);
  TRINDLE_INVARIANT(group.entries.size() == 1, "routed replay entry");
  std::vector<double> source(plan.width), target(shape);
  const double normalization = nested.normalization.overall_factor;
  for (std::uint64_t p = 0; p < points; ++p) {
    const std::complex<double>* row = amplitudes.data() + p * width;
    const auto amplitude = [&](std::uint64_t m) {
      TRINDLE_INVARIANT(m < width, "routed amplitude root");
      return row[m];
    };
    // The -0.0 start can only show when `target` is empty. Otherwise the entries, which are
    // accumulated from +0.0, determine the sum.
    output[p] = routed_point_total(stage, plan, group.entries[0], normalization, amplitude, source, target, -0.0);
  }
}

// Does the same reduction as `routed_generic_totals`, but in tiles: each pass fills the engine
// with at most one tile of points and reduces them before the next fill, so amplitudes for the
// whole view are never needed at once.
void routed_direct_arena_totals(CompiledExecution& nested, CompiledDirectArenaEngine& engine,
                                const ValidatedMomentumView& view, const ReplaySourceGroup& group, std::uint64_t shape,
                                std::span<double> output) {
  const std::uint64_t points = view.point_count();
  if (output.size() != points) {
    fail(ErrorKind::InvalidArgument, "routed evaluation output has length {}, expected {}", output.size(), points);
  }
  CompiledGenericStages* stages = compiled_generic_stages(nested);
  if (stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena routed execution was selected without a complete runtime");
  }
  if (points == 0) return;
  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t tile = engine.workspace().tile_capacity;
  // A capacity of zero would leave `end` equal to `start`, and the loop would never advance.
  TRINDLE_INVARIANT(tile > 0, "compiled Direct-Arena tile capacity");
  TRINDLE_INVARIANT(group.entries.size() == 1, "routed replay entry");
  const double normalization = nested.normalization.overall_factor;
  std::vector<double> source, target;
  for (std::uint64_t start = 0; start < points;) {
    // Taking the minimum with the remaining points keeps the sum from passing `points`. With a
    // tile of 8 and 20 points the ranges are 0 to 8, 8 to 16 and 16 to 20.
    const std::uint64_t end = start + std::min(tile, points - start);
    const std::uint64_t n = end - start;
    const DirectAmplitudePlanes planes = fill_and_view_direct_tile(nested, view, start, end, nullptr, true, stage.output_count);
    if (n != planes.active()) {
      fail(ErrorKind::InvalidArgument, "routed reduction output has length {}, expected {}", n, planes.active());
    }
    const RoutedSourcePlan plan = plan_routed_sources(stage, *nested.resolved_physics, &group.source_helicity_ids,
                                                    &group.source_color_ids, group.materialized_component_count);
    std::uint64_t scratch = 0;
    if (!checked_mul(plan.width, n, scratch)) {
      throw TrindleError::invalid_argument("routed source scratch shape overflows usize");
    }
    if (!checked_mul(shape, n, scratch)) throw TrindleError::invalid_argument("routed target scratch shape overflows usize");
    // The buffers hold a single point, not a whole tile, because `routed_point_total` clears and
    // refills them for each k.
    source.resize(plan.width);
    target.resize(shape);
    const double* real = planes.real().data();
    const double* imag = planes.imag().data();
    const std::uint64_t pitch = planes.pitch(), count = planes.plane_count();
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto amplitude = [&](std::uint64_t m) {
        TRINDLE_INVARIANT(m < count, "routed amplitude plane");
        // Here the layout is one plane per root, the transpose of the dense generic output. With a
        // pitch of 8, root 2 of tile point 3 is at 2 * 8 + 3 = 19. The stride is the pitch and not
        // n, which may be smaller in the last tile.
        return std::complex<double>(real[m * pitch + k], imag[m * pitch + k]);
      };
      output[start + k] = routed_point_total(stage, plan, group.entries[0], normalization, amplitude, source, target, 0.0);
    }
    start = end;
  }
}

}  // namespace

// Evaluates one replay source group on its sector's level and writes one total per point. The
// momenta are first permuted by the mapping. A group with a direct-total plan then needs just the
// nested level's own total and a factor; any other group has its resolved sources routed onto the
// `shape` selected outputs, through the Direct-Arena engine if the level has one and through the
// generic stages if not.
void evaluate_lc_topology_replay_direct_total(const LcLabelPermutation& mapping, const ValidatedMomentumView& view,
                                              std::uint64_t leg_count,
                                              std::map<std::int64_t, std::unique_ptr<CompiledExecution>>& executions,
                                              std::vector<double>& replay_momenta, const ReplaySourceGroup& group,
                                              std::int64_t sector, std::span<double> output, std::uint64_t shape) {
  std::optional<ValidatedMomentumView> replayed;
  // An empty mapping means no relabelling, so the caller's view is used as it is and
  // `replay_momenta` is left alone.
  if (!mapping.empty()) {
    topology_replay_permute_momenta(replay_momenta, view, leg_count, mapping);
    replayed.emplace(MomentumBatch::validated_view(replay_momenta, view.point_count(), leg_count, std::nullopt));
  }
  const ValidatedMomentumView& points = replayed ? *replayed : view;
  const auto found = executions.find(sector);
  TRINDLE_INVARIANT(found != executions.end() && found->second != nullptr, "replay colour selector execution");
  CompiledExecution& nested = *found->second;
  if (group.direct_total) {
    const DirectTotalPlan& plan = *group.direct_total;
    // The momenta and the nested level were picked from the caller's mapping and sector, so a plan
    // made for another pair would scale the wrong total by its factor.
    if (group.mapping_indices.empty() || plan.mapping != group.mapping_indices.front() || plan.sector != sector) {
      throw TrindleError::integrity("LC topology replay direct-total plan disagrees with its selected source");
    }
    // No helicity or colour selection is passed on: the plan's factor turns the level's full total
    // into the selected one.
    evaluate_compiled(nested, points, nullptr, nullptr, output);
    if (plan.factor != 1.0) {
      for (double& value : output) value *= plan.factor;
    }
    return;
  }
  // The routed paths read the amplitudes of this level's own stage, so they would bypass a
  // helicity sum, a further replay or helicity schedules configured on it.
  if (nested.helicity_sum_execution != nullptr || nested.lc_topology_replay_enabled || nested.helicity_schedules) {
    throw TrindleError::integrity("routed direct totals require a materialized leaf execution lane");
  }
  if (nested.resolved_physics == nullptr) err_route_missing_resolved_physics();
  if (CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(nested)) {
    routed_direct_arena_totals(nested, *engine, points, group, shape, output);
  } else {
    routed_generic_totals(nested, points, group, shape, output);
  }
}

// Returns false, with `output` untouched, when the selection does not have the single-source form
// this route needs, so the caller can take another one. Inconsistent replay data throws instead.
bool try_lc_topology_replay_direct_total(CompiledExecution& level, const ValidatedMomentumView& view,
                                         RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  const LcReplayCall call = begin_lc_replay_call(level, helicities, colors);
  const LcTopologyReplaySelection& selection = *call.selection;
  if (selection.source_groups.size() != 1) return false;
  const ReplaySourceGroup& group = selection.source_groups.front();
  // One mapping means one permuted set of momenta, and one entry means one route list; both routed
  // helpers use `entries[0]` alone.
  if (group.mapping_indices.size() != 1 || group.entries.size() != 1) return false;
  if (!group.materialized_sectors) {
    throw TrindleError::integrity("LC topology replay selection is missing its materialized-sector cache");
  }
  if (group.materialized_sectors->size() != 1) return false;
  const std::int64_t sector = *group.materialized_sectors->begin();
  const auto nested = level.color_selector_executions.find(sector);
  if (nested == level.color_selector_executions.end() || nested->second == nullptr) return false;
  const CompiledExecution& leaf = *nested->second;
  const CompiledGenericStages* stages = compiled_generic_stages(*nested->second);
  // Tests the leaf conditions ahead of the evaluation, where the same lanes, or another reducer in
  // `plan_routed_sources`, would raise an error instead of declining.
  if (leaf.helicity_sum_execution != nullptr || leaf.lc_topology_replay_enabled || leaf.helicity_schedules ||
      stages == nullptr || !std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stages->stage.reducer.value)) {
    return false;
  }
  std::uint64_t shape = 0;
  // The number of selected outputs, helicities times colours, which becomes the length of `target`
  // in the routed reduction.
  if (!checked_mul(selection.selected_helicity_positions.size(), selection.selected_color_positions.size(), shape)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  const LcLabelPermutation& mapping = lc_replay_mapping(level, group.mapping_indices.front());
  // The loan has to stay in scope until the evaluation returns, since the permuted momenta are
  // written to its buffer.
  ReplayBufferLoan loan(level.replay_momenta);
  evaluate_lc_topology_replay_direct_total(mapping, view, level.external_leg_count, level.color_selector_executions,
                                           loan.buffer(), group, sector, output, shape);
  return true;
}

// Folds a replayed batch back onto the caller's points. The batch holds one block of `batch_size`
// points per route list, and the blocks' contributions to the same point are added together.
// `target` is not cleared here, so whatever it holds on entry is part of the result.
void project_lc_topology_replay_result(std::span<double> target, std::uint64_t batch_size, const ResolvedValues& batch,
                                       std::span<const std::vector<ReplaySelectionEntry>> routes, std::uint64_t group_width,
                                       std::uint64_t target_width) {
  std::uint64_t batch_points = 0, batch_values = 0, components = 0, target_length = 0;
  if (!checked_mul(batch_size, routes.size(), batch_points)) {
    throw TrindleError::invalid_argument("LC topology replay point count overflowed");
  }
  if (!checked_mul(batch_points, group_width, batch_values)) {
    throw TrindleError::invalid_argument("LC topology replay resolved shape overflowed");
  }
  // `components` is filled in by the `checked_mul` inside this condition, so its comparison with
  // `group_width` must stay after that call.
  if (batch.point_count != batch_points || batch.values.size() != batch_values ||
      !checked_mul(batch.helicity_positions.size(), batch.color_positions.size(), components) || components != group_width) {
    throw TrindleError::invalid_argument("materialized LC topology replay result has an inconsistent resolved shape");
  }
  if (!checked_mul(batch_size, target_width, target_length) || target.size() != target_length) {
    throw TrindleError::invalid_argument("LC topology replay target has an inconsistent resolved shape");
  }
  for (std::uint64_t r = 0; r < routes.size(); ++r) {
    for (std::uint64_t i = 0; i < batch_size; ++i) {
      // With a batch size of 4, route list 2 and point 1 select batch row 2 * 4 + 1 = 9; at a
      // group width of 3 that row starts at value 27.
      const double* row = batch.values.data() + (r * batch_size + i) * group_width;
      for (const ReplaySelectionEntry& route : routes[r]) {
        // Both indices are checked before each write, but a throw here leaves the additions
        // already made in `target`.
        if (route.compact_source >= group_width || route.output_position >= target_width) {
          throw TrindleError::integrity("LC topology replay selected route is out of bounds");
        }
        target[i * target_width + route.output_position] += route.factor * row[route.compact_source];
      }
    }
  }
}

}  // namespace trindle
