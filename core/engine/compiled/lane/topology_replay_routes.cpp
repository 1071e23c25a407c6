// The colour and LC topology replays of a compiled execution level.
#include "engine/compiled/lane/topology_replay_routes.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/color_replay_gather.hpp"
#include "engine/compiled/lane/helicity_direct_totals.hpp"
#include "engine/compiled/lane/helicity_execution_domains.hpp"
#include "engine/compiled/lane/helicity_lane.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "evaluator/crossing/replay_momenta.hpp"

namespace trindle {

namespace {

// Evaluates a level whose results are pieced together by running it on relabelled copies of the
// same momenta. In the colour replay the level runs once per mapping, a gather on the stage
// collects the amplitudes, and one reduction follows after the last mapping. In the LC replay a
// selection lists source groups, and each mapping of a source carries routes that add
// factor-weighted source values to output positions. The LC side has a batched form that returns
// resolved values and a tiled form that writes totals directly and can decline before evaluating
// anything. Momentum and value buffers are borrowed from the execution and reused between
// mappings.
constexpr std::uint64_t kReplayRouteUnselected = std::numeric_limits<std::uint64_t>::max();
// The largest plane count accepted from the engine, namely what fits in 32 bits.
constexpr std::uint64_t kReplayPlaneLimit = std::numeric_limits<std::uint32_t>::max();
// The points × routes a resolved LC replay batch aims at.
constexpr std::uint64_t kLcReplayBatchPoints = 2048;

// The permuted momenta of every point of `view` under `permutation` in `buffer`, as a view; the
// caller's view itself for the identity.
ValidatedMomentumView replay_permuted_view(const CompiledExecution& execution, const ValidatedMomentumView& view,
                                           const LcLabelPermutation& permutation, std::vector<double>& buffer) {
  // An empty permutation stands for the identity, so nothing is copied. Otherwise the momenta in
  // `buffer` are replaced, and a view made from an earlier call on the same buffer must no longer
  // be used.
  if (permutation.empty()) return view;
  topology_replay_permute_momenta(buffer, view, execution.external_leg_count, permutation);
  return MomentumBatch::validated_view(buffer, view.point_count(), execution.external_leg_count, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Colour topology replay.

GenericAmplitudeStage& color_replay_stage(CompiledExecution& execution) {
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr) throw TrindleError::integrity("color topology replay has no executable amplitude stage");
  return stages->stage;
}

// Prepares the gather for the view's points and runs the level once per mapping, in order.
GenericAmplitudeStage& run_color_replay_mappings(CompiledExecution& execution, const ValidatedMomentumView& view) {
  GenericAmplitudeStage& stage = color_replay_stage(execution);
  // The gather is made ready before the first mapping runs, since each run below delivers its
  // amplitudes into it.
  check_color_topology_replay_gather(stage, view.point_count());
  ReplayBufferLoan loan(execution.replay_momenta);
  const std::vector<LcLabelPermutation>& mappings = execution.color_topology_replay.label_permutations;
  for (std::uint64_t i = 0; i < mappings.size(); ++i) {
    const ValidatedMomentumView permuted = replay_permuted_view(execution, view, mappings[i], loan.buffer());
    // The index i goes along with the momenta, because the gather needs to know which mapping the
    // amplitudes belong to.
    evaluate_compiled_direct_arena_routed(execution, permuted, i);
  }
  return stage;
}

// Lends the gather's physical groups and contraction to a stage of their own for the length of a
// reduction, and gives them back on every path.
class PhysicalReductionStage {
 public:
  // Moves the groups and the contraction instead of copying them. While this object lives, the
  // gather's own members are moved-from and must not be read; its physical amplitudes stay where
  // they are.
  explicit PhysicalReductionStage(ColorTopologyReplayGather& gather) : gather_(gather) {
    stage_.coherent_groups = std::move(gather.physical_groups);
    stage_.grouped = true;
    stage_.reducer.value = AmplitudeReducer::ContractionEntries{std::move(gather.contraction)};
  }
  // Runs during stack unwinding too, so a reduction that throws still leaves the gather whole for
  // the next call. The stage's reducer must still hold ContractionEntries here: another
  // alternative would make std::get throw inside a destructor and end the program.
  ~PhysicalReductionStage() {
    gather_.physical_groups = std::move(stage_.coherent_groups);
    gather_.contraction = std::move(std::get<AmplitudeReducer::ContractionEntries>(stage_.reducer.value).contraction);
  }
  // A copy would hand the same members back twice, the second time from an emptied stage.
  PhysicalReductionStage(const PhysicalReductionStage&) = delete;
  PhysicalReductionStage& operator=(const PhysicalReductionStage&) = delete;
  GenericAmplitudeStage& stage() noexcept { return stage_; }

 private:
  ColorTopologyReplayGather& gather_;
  GenericAmplitudeStage stage_;
};

// ---------------------------------------------------------------------------------------------
// LC topology replay.

std::optional<CheckedSelection> replay_selection_copy(RouteSelection selection) {
  return selection != nullptr ? std::optional<CheckedSelection>(*selection) : std::nullopt;
}

}  // namespace

// Common start of both LC replays. The returned call shares ownership of the metadata and the
// selection, so both outlive this function without the caller keeping anything else.
LcReplayCall begin_lc_replay_call(CompiledExecution& execution, RouteSelection helicities, RouteSelection colors) {
  if (execution.resolved_physics == nullptr) err_route_missing_resolved_physics();
  LcReplayCall call;
  call.metadata = execution.resolved_physics;
  const std::shared_ptr<const ResolvedLcTopologyReplay> replay = prepare_lc_topology_replay(execution, *call.metadata);
  call.selection = select_lc_topology_replay(execution, *call.metadata, *replay, replay_selection_copy(helicities),
                                             replay_selection_copy(colors));
  return call;
}

// Returns a reference into the execution's own table. The batched replay stores the addresses of
// such entries, so the table must not change while a chunk is being gathered.
const LcLabelPermutation& lc_replay_mapping(const CompiledExecution& execution, std::uint64_t mapping) {
  const std::vector<LcLabelPermutation>& table = execution.lc_topology_replay.label_permutations;
  if (mapping >= table.size()) throw TrindleError::integrity("LC topology replay selection references an unknown mapping");
  return table[mapping];
}

namespace {

// The nested colour selector level of a source whose cache holds exactly one sector, or null.
CompiledExecution* single_sector_execution(CompiledExecution& execution, const ReplaySourceGroup& source) {
  // Zero sectors, several sectors or no cache at all give null, as does a single sector without a
  // nested level of its own. Callers take null as a sign to use the level itself.
  if (!source.materialized_sectors || source.materialized_sectors->size() != 1) return nullptr;
  const auto found = execution.color_selector_executions.find(*source.materialized_sectors->begin());
  if (found == execution.color_selector_executions.end()) return nullptr;
  TRINDLE_INVARIANT(found->second != nullptr, "LC topology replay colour selector execution");
  return found->second.get();
}

void check_routed_source_shape(const ReplaySourceGroup& source) {
  // Mapping i is applied together with entries[i], so the two lists must run in parallel.
  if (source.mapping_indices.size() != source.entries.size()) {
    throw TrindleError::integrity("LC topology replay source has inconsistent mappings and routes");
  }
  // The routed evaluation dereferences this optional later without testing it again.
  if (!source.materialized_sectors) {
    throw TrindleError::integrity("LC topology replay selection is missing its materialized-sector cache");
  }
}

// The momenta of every route of a chunk, route-major (batch point r × P + i is point i under route
// r), into `batch`; `scratch` holds one route's points at a time.
void gather_lc_replay_batch(const CompiledExecution& execution, const ValidatedMomentumView& view,
                            std::span<const LcLabelPermutation* const> permutations, std::vector<double>& batch,
                            std::vector<double>& scratch) {
  // Sizes are worked out before anything is written. With 3 points, 2 routes and 5 legs, a point
  // has 20 values, a route 60 and the batch 120, so route 1 begins at element 60.
  const std::uint64_t legs = execution.external_leg_count;
  if (view.leg_count() != legs) {
    fail(ErrorKind::InvalidArgument, "LC topology replay input has {} external legs, expected {}", view.leg_count(), legs);
  }
  std::uint64_t batch_points = 0, point_values = 0, length = 0;
  if (!checked_mul(view.point_count(), permutations.size(), batch_points) || !checked_mul(legs, 4, point_values) ||
      !checked_mul(batch_points, point_values, length)) {
    throw err_topology_replay_batch_overflow();
  }
  batch.resize(length);
  // Cannot overflow when there is at least one route, as the larger product over all routes was
  // checked above.
  const std::uint64_t route_values = view.point_count() * point_values;
  for (std::uint64_t r = 0; r < permutations.size(); ++r) {
    // Each route overwrites `scratch`, so its points are copied into the batch before the next
    // route is permuted.
    topology_replay_permute_momenta(scratch, view, legs, *permutations[r]);
    TRINDLE_INVARIANT(scratch.size() == route_values, "LC topology replay permuted route");
    std::copy(scratch.begin(), scratch.end(), batch.begin() + static_cast<std::ptrdiff_t>(r * route_values));
  }
}

// The resolved values of one source's selections on a batch, by the first route that serves it.
ResolvedValues evaluate_lc_replay_batch(CompiledExecution& execution, const ValidatedMomentumView& batch,
                                        const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                        const ReplaySourceGroup& source) {
  // The ids evaluated are the source's own, not the caller's. The caller's `helicities` serves
  // below just to tell whether helicities were selected at all.
  const RouteSelection source_helicities = &source.source_helicity_ids;
  const RouteSelection source_colors = &source.source_color_ids;
  // The order of these tests is the order of preference: a helicity schedule, then the nested
  // single-sector level, then the Direct-Arena, and last the generic stages.
  if (helicities != nullptr && execution.helicity_schedules) {
    // An empty sector set is passed on as null, in the same way as a missing one.
    const SectorIdSet* sectors =
        source.materialized_sectors && !source.materialized_sectors->empty() ? &*source.materialized_sectors : nullptr;
    return run_materialized_helicity_schedule_resolved(execution, batch, source_helicities, source_colors, sectors);
  }
  // No metadata is handed over here, since the nested level is a complete execution that is called
  // through its own resolved evaluation.
  if (CompiledExecution* nested = single_sector_execution(execution, source)) {
    return evaluate_generic_resolved(*nested, batch, source_helicities, source_colors);
  }
  if (compiled_direct_arena_engine(execution) != nullptr) {
    return evaluate_compiled_direct_arena_resolved(execution, batch, metadata, source_helicities, source_colors, nullptr);
  }
  // This must come first: the reduction below reads the amplitudes from the stage and only checks
  // that their number fits the batch.
  evaluate_generic_dag_stages(execution, batch, std::nullopt);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  TRINDLE_INVARIANT(stages != nullptr, "LC topology replay amplitude stage");
  return evaluate_generic_amplitude_outputs(stages->stage, batch.point_count(), metadata, source_helicities, source_colors,
                                            execution.normalization.overall_factor);
}

// The plan of one routed source, with its routes and the groups' members checked against the
// source's slots, the selected width and the stage's amplitude planes.
RoutedSourcePlan plan_routed_replay_source(const GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                                           RouteSelection helicities, RouteSelection colors, std::uint64_t components,
                                           std::uint64_t width, std::span<const ReplaySelectionEntry> routes) {
  // The checks after this line run once per plan, so the tile loops can index the source rows, the
  // routed buffer and the planes without testing each access.
  RoutedSourcePlan plan = plan_routed_sources(stage, metadata, helicities, colors, components);
  for (const ReplaySelectionEntry& route : routes) {
    // `compact_source` picks one of the source's slot rows and `output_position` one column of the
    // routed buffer, so each has its own bound.
    if (route.compact_source >= components || route.output_position >= width) {
      throw TrindleError::integrity("LC topology replay selected route is out of bounds");
    }
  }
  for (const CoherentAmplitudeGroup& group : stage.coherent_groups) {
    for (const std::uint64_t m : group.root_positions) TRINDLE_INVARIANT(m < stage.output_count, "routed replay amplitude plane");
  }
  return plan;
}

// One tile of routed values: the R × n slot rows zeroed, each planned group's (W_g × N) × |S(k)|²
// added to its destinations (S(k) = `group_sum(group, k)`), then the rows added through the routes
// into the routed buffer's rows [start, start + n).
template <typename GroupSum>
void route_replay_tile(const GenericAmplitudeStage& stage, const RoutedSourcePlan& plan, double normalization,
                       std::uint64_t components, std::uint64_t start, std::uint64_t n, std::uint64_t width,
                       std::span<const ReplaySelectionEntry> routes, std::vector<double>& rows, std::span<double> routed,
                       GroupSum&& group_sum) {
  std::uint64_t row_length = 0;
  if (!checked_mul(components, n, row_length)) {
    throw TrindleError::invalid_argument("routed source scratch shape overflows usize");
  }
  TRINDLE_INVARIANT(plan.offsets.size() == stage.coherent_groups.size(), "routed replay plan groups");
  // Slot rows are slot-major: with n = 4, point 2 of slot 1 is element 6. They are cleared for
  // each tile because the groups add to them.
  rows.assign(row_length, 0.0);
  std::uint64_t begin = 0;
  for (std::size_t g = 0; g < stage.coherent_groups.size(); ++g) {
    const std::uint64_t group_end = plan.offsets[g];
    // A group with no destinations is skipped before its amplitudes are summed. `begin` already
    // equals its end, so the next group's range is unaffected.
    if (begin == group_end) continue;
    const CoherentAmplitudeGroup& group = stage.coherent_groups[g];
    const double scale = group.all_sector_raw_sum_weight * normalization;
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::complex<double> sum = group_sum(group, k);
      // The square and its scale are the same for the group's destinations, so they are formed
      // once per point and only the triple's weight differs below.
      const double value = scale * (sum.real() * sum.real() + sum.imag() * sum.imag());
      for (std::uint64_t t = begin; t < group_end; ++t) rows[plan.triples[t].source * n + k] += value * plan.triples[t].weight;
    }
    begin = group_end;
  }
  for (const ReplaySelectionEntry& route : routes) {
    const double* source_row = rows.data() + route.compact_source * n;
    // The target has one row of `width` values per point, so a route fills a column with stride
    // `width`. With width 3, start 4 and output position 2, the writes go to elements 14, 17, 20
    // and so on.
    double* target = routed.data() + start * width + route.output_position;
    // Adding instead of assigning lets several routes, mappings and sources share an output
    // position. It also means the routed buffer must be zeroed once, before the first of them.
    for (std::uint64_t k = 0; k < n; ++k) target[k * width] += route.factor * source_row[k];
  }
}

// Adds the routed values of one mapping of a single-helicity source computed through that
// helicity's materialized schedule on the level's compiled Direct-Arena.
void evaluate_routed_materialized_helicity(CompiledExecution& execution, const ValidatedMomentumView& view,
                                           const ResolvedPhysicsMetadata& metadata, const ReplaySourceGroup& source,
                                           std::span<const ReplaySelectionEntry> routes, std::uint64_t width,
                                           std::uint64_t points, std::span<double> routed) {
  // One schedule serves one helicity, so a source with none or with several cannot take this path.
  if (source.source_helicity_ids.size() != 1) {
    throw TrindleError::integrity("routed materialized-helicity execution requires one source helicity");
  }
  const std::string& helicity_id = source.source_helicity_ids.front();
  const std::optional<std::uint64_t> position = metadata.helicity_position(helicity_id);
  if (!position) fail(ErrorKind::Selector, "unknown resolved helicity id {}", helicity_id);
  TRINDLE_INVARIANT(execution.helicity_schedules.has_value(), "routed materialized-helicity schedules");
  const std::vector<std::shared_ptr<const MaterializedHelicitySchedule>>& schedules = *execution.helicity_schedules;
  // The schedules are indexed by the helicity's metadata position, and an entry may be null where
  // no schedule exists.
  if (*position >= schedules.size() || schedules[*position] == nullptr) {
    fail(ErrorKind::Integrity, "physical helicity {} has no compiled recurrence schedule", helicity_id);
  }
  const MaterializedHelicitySchedule& schedule = *schedules[*position];
  // A helicity that vanishes by structure adds nothing. Returning is enough, because the routed
  // buffer was zeroed by the caller and other sources may already have written to it.
  if (schedule.structural_zero) return;
  CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(execution);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (engine == nullptr || stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena routed helicity execution was selected without a complete runtime");
  }
  // Done before the empty-batch return, so this check of the sectors runs even when there are no
  // points.
  check_materialized_sector_schedules(execution.source_ownership,
                                      source.materialized_sectors ? &*source.materialized_sectors : nullptr);
  if (points == 0) return;
  const GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t tile_size = engine->point_tile_size();
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena point tile size");
  TRINDLE_INVARIANT(view.point_count() == points, "routed materialized-helicity points");
  const double normalization = execution.normalization.overall_factor;
  const std::uint64_t components = source.materialized_component_count;
  // Built by hand instead of by plan_routed_replay_source: the helicity is fixed by the schedule,
  // so only colour slots and colour weights enter the triples.
  RoutedSourcePlan plan;
  plan.width = components;
  std::vector<double> rows;
  for (std::uint64_t start = 0; start < points;) {
    const std::uint64_t end = start + std::min(tile_size, points - start);
    const std::uint64_t n = end - start;
    // The tile has to run before the planes are fetched, as they show the amplitudes the engine
    // computed last.
    run_cold_bound_helicity_tile(execution, view, start, end, schedule, false);
    const DirectAmplitudePlanes planes = helicity_amplitude_planes(*engine, stage.output_count);
    // The factors are looked up by root index, so there must be one place for each amplitude
    // plane, even where the factor is absent.
    if (schedule.root_factors.size() != stage.output_count) {
      fail(ErrorKind::Integrity, "helicity recurrence route table has {} roots, expected {}", schedule.root_factors.size(),
           stage.output_count);
    }
    if (!std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
      throw TrindleError::invalid_argument("LC topology replay does not support contracted color reduction");
    }
    if (!stage.grouped) {
      throw TrindleError::invalid_argument("materialized helicity reduction requires coherent amplitude-group metadata");
    }
    // From here on the helicity index comes from the schedule, not from the id lookup above, and
    // so gets its own range check.
    const std::uint64_t helicity = schedule.physical_helicity;
    if (helicity >= metadata.helicity_index_by_id.size()) {
      fail(ErrorKind::Selector, "runtime helicity index {} is out of range", helicity);
    }
    std::uint64_t target_length = 0;
    if (!checked_mul(points, width, target_length) || routed.size() != target_length || end > points) {
      throw TrindleError::invalid_argument("routed target components have an inconsistent shape");
    }
    // The plan does not depend on the tile, so the first one builds it. Building it again would
    // append a second set of triples and offsets, and the offsets would no longer match the number
    // of groups.
    if (start == 0) {
      std::vector<std::uint64_t> color_positions;
      resolve_selected_id_positions(&source.source_color_ids, metadata.color_index_by_id, "color component", color_positions);
      // Each selected colour needs a row of its own among the source's components, and the routes
      // refer to rows by that number.
      if (color_positions.size() != components) {
        fail(ErrorKind::Integrity, "topology replay materialized-helicity source has {} components, expected {}", components,
             color_positions.size());
      }
      for (const ReplaySelectionEntry& route : routes) {
        if (route.compact_source >= components || route.output_position >= width) {
          throw TrindleError::integrity("LC topology replay selected route is out of bounds");
        }
      }
      // Maps metadata colour positions to the source's slots: selected positions {3, 0} give
      // color_slots[3] = 0 and color_slots[0] = 1, and the rest stay unselected.
      std::vector<std::uint64_t> color_slots(metadata.color_index_by_id.size(), kReplayRouteUnselected);
      for (std::uint64_t i = 0; i < color_positions.size(); ++i) {
        TRINDLE_INVARIANT(color_positions[i] < color_slots.size(), "routed materialized-helicity colour position");
        color_slots[color_positions[i]] = i;
      }
      for (const CoherentAmplitudeGroup& group : stage.coherent_groups) {
        const ResolvedReductionGroup* resolved = metadata.resolved_group(group.group_id);
        if (resolved == nullptr) fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", group.group_id);
        // A mask shorter than the helicity index counts as not marked, which also keeps the lookup
        // in range.
        const bool marked = helicity < resolved->helicity_mask.size() && resolved->helicity_mask[helicity];
        const bool rooted = std::any_of(group.root_positions.begin(), group.root_positions.end(), [&](std::uint64_t m) {
          TRINDLE_INVARIANT(m < schedule.root_factors.size(), "routed materialized-helicity root");
          return schedule.root_factors[m].has_value();
        });
        // A group contributes when its metadata covers this helicity and at least one of its roots
        // has a factor in the schedule. Otherwise it gets no triples.
        if (marked && rooted) {
          for (const PositionWeight& weight : resolved->color_weights) {
            TRINDLE_INVARIANT(weight.position < color_slots.size(), "routed materialized-helicity colour weight");
            const std::uint64_t slot = color_slots[weight.position];
            if (slot != kReplayRouteUnselected) plan.triples.push_back({slot, weight.weight});
          }
        }
        // Also pushed for groups that got nothing. The repeated offset gives them an empty range,
        // and route_replay_tile then skips them.
        plan.offsets.push_back(plan.triples.size());
      }
    }
    TRINDLE_INVARIANT(planes.active() == n, "routed materialized-helicity tile points");
    const double* real = planes.real().data();
    const double* imag = planes.imag().data();
    const std::uint64_t pitch = planes.pitch();
    route_replay_tile(stage, plan, normalization, components, start, n, width, routes, rows, routed,
                      [&](const CoherentAmplitudeGroup& group, std::uint64_t k) {
                        double re = 0.0, im = 0.0;
                        for (const std::uint64_t m : group.root_positions) {
                          // A root without a factor takes no part in this helicity, so whatever
                          // its plane holds is ignored.
                          if (!schedule.root_factors[m]) continue;
                          const std::complex<double> f = *schedule.root_factors[m];
                          const double ar = real[m * pitch + k], ai = imag[m * pitch + k];
                          // Complex product f × a, written out in parts and summed over the roots
                          // before squaring. With f = i and a = 2+3i it adds -3 to `re` and 2 to
                          // `im`.
                          re += f.real() * ar - f.imag() * ai;
                          im += f.real() * ai + f.imag() * ar;
                        }
                        return std::complex<double>(re, im);
                      });
    start = end;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colour topology replay.

void evaluate_compiled_direct_arena_routed(CompiledExecution& execution, const ValidatedMomentumView& view,
                                           std::uint64_t mapping) {
  GenericAmplitudeStage& stage = color_replay_stage(execution);
  const std::uint64_t points = view.point_count();
  CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(execution);
  // Without an engine the generic stages compute the points in one go, and the gather receives
  // dense point-major rows instead of planes.
  if (engine == nullptr) {
    evaluate_generic_dag_stages(execution, view, std::nullopt);
    std::uint64_t expected = 0;
    if (!checked_mul(points, stage.output_count, expected)) err_generic_amplitude_output_dimensions_overflow();
    const std::vector<std::complex<double>>& rows = stage.dense.amplitude_outputs;
    if (rows.size() != expected) {
      fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", rows.size(), expected);
    }
    gather_color_topology_replay_rows(stage, rows, points, mapping);
    return;
  }
  if (std::holds_alternative<AmplitudeReducer::Absent>(stage.reducer.value)) {
    throw TrindleError::integrity("compiled color replay selected an incomplete Direct-Arena runtime");
  }
  if (points == 0) {
    // With no points the engine is not run, yet the gather is still called for this mapping, with
    // empty rows.
    gather_color_topology_replay_rows(stage, {}, 0, mapping);
    return;
  }
  const std::uint64_t tile_size = engine->point_tile_size();
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena point tile size");
  // Obtained once and used to fill each tile; only the sub-range of the momenta changes.
  const CompiledDirectArenaInputs inputs = compiled_direct_arena_inputs(execution);
  for (std::uint64_t start = 0; start < points;) {
    const std::uint64_t end = start + std::min(tile_size, points - start);
    const std::uint64_t n = end - start;
    // Fill, run, then read the workspace: the planes below are built from the state after the run,
    // so this order must be kept.
    engine->fill_compiled_direct_arena_inputs(MomentumBatch::subview(view, start, end), inputs);
    run_compiled_direct_arena_tile(*engine, n);
    const DirectArenaWorkspaceState state = engine->workspace();
    const DirectAmplitudePlanes planes =
        DirectAmplitudePlanes::create(state.amplitude_real, state.amplitude_imag, state.point_pitch, state.active_point_count);
    if (planes.plane_count() > kReplayPlaneLimit) throw TrindleError::invalid_argument("direct plane component count exceeds u32");
    // The gather takes roots by their index in the stage, so a different number of planes would
    // assign amplitudes to the wrong roots.
    if (planes.plane_count() != stage.output_count) {
      throw TrindleError::integrity("color topology replay direct amplitude width is inconsistent");
    }
    TRINDLE_INVARIANT(planes.active() == n, "color topology replay direct tile points");
    // `start` tells the gather where the tile's points belong in the whole batch, since the planes
    // count points from zero.
    gather_color_topology_replay_planes(stage, planes.real(), planes.imag(), planes.pitch(), start, n, mapping);
    start = end;
  }
}

// Replays the mappings, then squares the gathered physical amplitudes into `totals`. Their length
// is checked first, before any momenta are permuted.
void evaluate_color_topology_replay_total(CompiledExecution& execution, const ValidatedMomentumView& view,
                                          std::span<double> totals) {
  const std::uint64_t points = view.point_count();
  if (totals.size() != points) throw TrindleError::invalid_argument("color topology replay output shape is inconsistent");
  GenericAmplitudeStage& stage = run_color_replay_mappings(execution, view);
  // Comes after the last mapping and before the amplitudes are read, because the reduction works
  // on the gathered result of all mappings.
  check_color_replay_materialized(stage);
  ColorTopologyReplayGather& gather = *stage.replay_gather;
  const std::uint64_t r = gather.physical_group_count();
  // The gathered amplitudes form a points × physical groups table, so the physical groups take the
  // place that roots have in an ordinary stage.
  std::uint64_t expected = 0;
  if (!checked_mul(points, r, expected)) err_generic_amplitude_output_dimensions_overflow();
  if (gather.physical_amplitudes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}",
         gather.physical_amplitudes.size(), expected);
  }
  {
    // The scope ends the loan right after the reduction, so the gather has its groups and
    // contraction back before anything else happens.
    PhysicalReductionStage physical(gather);
    reduce_generic_amplitude_lc_sectors(physical.stage(), gather.physical_amplitudes, points, r, totals, std::nullopt);
  }
  const double normalization = execution.normalization.overall_factor;
  // The reduction is not given the factor, so it is applied here. A factor of exactly 1 skips the
  // pass over the totals.
  if (!(normalization == 1.0)) {
    for (double& total : totals) total *= normalization;
  }
}

ResolvedValues evaluate_color_topology_replay_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                       RouteSelection helicities, RouteSelection colors) {
  if (execution.resolved_physics == nullptr) {
    throw TrindleError::artifact("color topology replay requires resolved physics metadata");
  }
  // Holding a shared pointer keeps the metadata alive through the replays and the reduction.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution.resolved_physics;
  GenericAmplitudeStage& stage = run_color_replay_mappings(execution, view);
  // Unlike the total above, this reduction is handed the normalization, so it must not be applied
  // to the result again.
  return reduce_color_topology_replay(stage, view.point_count(), *metadata, helicities, colors,
                                      execution.normalization.overall_factor);
}

// ---------------------------------------------------------------------------------------------
// LC topology replay.

ResolvedValues evaluate_lc_topology_replay_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                    RouteSelection helicities, RouteSelection colors) {
  const LcReplayCall call = begin_lc_replay_call(execution, helicities, colors);
  const std::shared_ptr<const ResolvedPhysicsMetadata>& metadata = call.metadata;
  const std::shared_ptr<const LcTopologyReplaySelection>& selection = call.selection;
  const std::uint64_t points = view.point_count();
  ResolvedValues out;
  out.helicity_positions = selection->selected_helicity_positions;
  out.color_positions = selection->selected_color_positions;
  out.point_count = points;
  std::uint64_t width = 0, length = 0;
  if (!checked_mul(out.helicity_positions.size(), out.color_positions.size(), width) || !checked_mul(points, width, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  out.values.assign(length, 0.0);
  // Chooses how many routes share one batch: 500 points give 2048 / 500 = 4 routes, and 3000
  // points give 0, raised to 1. Zero points are handled first to avoid dividing by zero.
  const std::uint64_t chunk = points == 0 ? 1 : std::max<std::uint64_t>(1, kLcReplayBatchPoints / points);

  // Two separate buffers are needed, as the batch is assembled in one while single routes are
  // permuted in the other.
  ReplayBufferLoan batch_loan(execution.replay_momenta);
  ReplayBufferLoan route_loan(execution.routed_replay_momenta);
  std::vector<const LcLabelPermutation*> permutations;
  for (const ReplaySourceGroup& source : selection->source_groups) {
    topology_replay_materialized_sectors(execution, *metadata, source.source_color_ids);
    const std::uint64_t mappings = source.mapping_indices.size();
    TRINDLE_INVARIANT(source.entries.size() == mappings, "LC topology replay source routes");
    // The last chunk may be shorter: 10 mappings with a chunk of 4 are evaluated as 4, 4 and 2.
    for (std::uint64_t first = 0; first < mappings; first += chunk) {
      const std::uint64_t count = std::min(chunk, mappings - first);
      permutations.clear();
      for (std::uint64_t i = first; i < first + count; ++i) {
        permutations.push_back(&lc_replay_mapping(execution, source.mapping_indices[i]));
      }
      std::optional<ValidatedMomentumView> gathered;
      // A single identity route can use the caller's momenta as they are. Any other chunk is
      // gathered into the batch buffer, which must stay unchanged until the batch has been
      // evaluated.
      if (count != 1 || !permutations.front()->empty()) {
        gather_lc_replay_batch(execution, view, permutations, batch_loan.buffer(), route_loan.buffer());
        gathered.emplace(MomentumBatch::validated_view(batch_loan.buffer(), points * count, execution.external_leg_count,
                                                       std::nullopt));
      }
      const ResolvedValues batch =
          evaluate_lc_replay_batch(execution, gathered ? *gathered : view, *metadata, helicities, source);
      // The sub-range of entries begins at the same mapping as the batch, so route r of the batch
      // meets the routes of mapping first + r.
      project_lc_topology_replay_result(out.values, points, batch,
                                        std::span<const std::vector<ReplaySelectionEntry>>(source.entries).subspan(first, count),
                                        source.materialized_component_count, width);
    }
  }
  return out;
}

// Writes the per-point totals and returns true, or returns false when some source cannot take the
// routed path. The decision is made for the whole selection before any evaluation, so on false
// `totals` is untouched and the caller has to use another way.
bool evaluate_compiled_topology_replay_routed(CompiledExecution& execution, const ValidatedMomentumView& view,
                                              RouteSelection helicities, RouteSelection colors, std::span<double> totals) {
  const LcReplayCall call = begin_lc_replay_call(execution, helicities, colors);
  const std::shared_ptr<const LcTopologyReplaySelection>& selection = call.selection;
  const std::uint64_t points = view.point_count();
  std::uint64_t width = 0, length = 0;
  if (!checked_mul(selection->selected_helicity_positions.size(), selection->selected_color_positions.size(), width) ||
      !checked_mul(points, width, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }

  const std::vector<ReplaySourceGroup>& sources = selection->source_groups;
  const bool root_engine = compiled_direct_arena_engine(execution) != nullptr;
  // The first branch is for selected helicities with schedules, which run on this level's own
  // engine. The second accepts a source when either its nested level or this level has an engine.
  if (helicities != nullptr && execution.helicity_schedules) {
    if (!root_engine) {
      if (!sources.empty()) check_routed_source_shape(sources.front());
      return false;
    }
    for (const ReplaySourceGroup& source : sources) {
      check_routed_source_shape(source);
      // The schedule path handles one helicity per source and wants a non-empty sector set, so a
      // single unsuitable source declines the whole request.
      if (source.source_helicity_ids.size() != 1 || source.materialized_sectors->empty()) return false;
    }
  } else {
    for (const ReplaySourceGroup& source : sources) {
      check_routed_source_shape(source);
      const CompiledExecution* nested = single_sector_execution(execution, source);
      const bool runnable = (nested != nullptr && compiled_direct_arena_engine(*nested) != nullptr) || root_engine;
      if (!runnable) return false;
    }
  }
  const bool materialized_route = helicities != nullptr && execution.helicity_schedules.has_value();
  // Checked after the declining returns, so a length mismatch is reported only when this path is
  // going to be used.
  if (totals.size() != points) {
    fail(ErrorKind::Integrity, "routed replay totals length {} differs from {}", totals.size(), points);
  }

  ReplayBufferLoan momenta_loan(execution.routed_replay_momenta);
  ReplayBufferLoan routed_loan(execution.routed_replay_values);
  std::vector<double>& routed = routed_loan.buffer();
  // Zeroed once for the whole selection: the sources and mappings below add into the same points ×
  // width table.
  routed.assign(length, 0.0);
  for (const ReplaySourceGroup& source : sources) {
    CompiledExecution* nested = single_sector_execution(execution, source);
    // A nested level without an engine is set aside. The tests above make sure that this level has
    // an engine in that case, so the last branch can run.
    if (nested != nullptr && compiled_direct_arena_engine(*nested) == nullptr) nested = nullptr;
    // The earlier shape check made both lengths equal, so the minimum cuts nothing off.
    const std::uint64_t mappings = std::min(source.mapping_indices.size(), source.entries.size());
    for (std::uint64_t i = 0; i < mappings; ++i) {
      const LcLabelPermutation& permutation = lc_replay_mapping(execution, source.mapping_indices[i]);
      // The same momentum buffer serves each mapping in turn, so `permuted` is valid only until
      // the next one is prepared.
      const ValidatedMomentumView permuted = replay_permuted_view(execution, view, permutation, momenta_loan.buffer());
      if (materialized_route) {
        evaluate_routed_materialized_helicity(execution, permuted, *call.metadata, source, source.entries[i], width, points,
                                              routed);
      } else if (nested != nullptr) {
        // The nested level gets no sector set, because it was picked for the source's one sector.
        evaluate_routed_replay_source(*nested, permuted, &source.source_helicity_ids, &source.source_color_ids, nullptr,
                                      source.entries[i], source.materialized_component_count, width, points, routed);
      } else {
        // The optional is known to be set here, since both deciding branches check it before a
        // source gets this far.
        evaluate_routed_replay_source(execution, permuted, &source.source_helicity_ids, &source.source_color_ids,
                                      &*source.materialized_sectors, source.entries[i], source.materialized_component_count,
                                      width, points, routed);
      }
    }
  }
  for (std::uint64_t p = 0; p < points; ++p) {
    // Starting from -0.0 leaves the first value unchanged whatever its sign.
    double total = -0.0;
    const double* row = routed.data() + p * width;
    for (std::uint64_t c = 0; c < width; ++c) total += row[c];
    totals[p] = total;
  }
  return true;
}

// Adds one mapping of one source to the routed buffer through the given level's engine. Metadata
// and normalization come from `execution`, which may be a nested level, while `width` and the
// output positions belong to the caller's selection.
void evaluate_routed_replay_source(CompiledExecution& execution, const ValidatedMomentumView& view,
                                   RouteSelection helicities, RouteSelection colors, const SectorIdSet* sectors,
                                   std::span<const ReplaySelectionEntry> routes, std::uint64_t components,
                                   std::uint64_t width, std::uint64_t points, std::span<double> routed) {
  if (execution.resolved_physics == nullptr) err_route_missing_resolved_physics();
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution.resolved_physics;
  CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(execution);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (engine == nullptr || stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena routed execution was selected without a complete runtime");
  }
  // Nothing to add without points. The missing-metadata and missing-engine errors above are still
  // raised in that case.
  if (points == 0) return;
  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t tile_size = engine->point_tile_size();
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena point tile size");
  TRINDLE_INVARIANT(view.point_count() == points, "routed replay source points");
  const double normalization = execution.normalization.overall_factor;
  std::optional<RoutedSourcePlan> plan;
  std::vector<double> rows;
  for (std::uint64_t start = 0; start < points;) {
    const std::uint64_t end = start + std::min(tile_size, points - start);
    const std::uint64_t n = end - start;
    // Each tile overwrites the engine's planes, so a tile is reduced and routed before the loop
    // moves on.
    const DirectAmplitudePlanes planes = fill_and_view_direct_tile(execution, view, start, end, sectors, false, stage.output_count);
    std::uint64_t target_length = 0;
    if (!checked_mul(points, width, target_length)) throw TrindleError::invalid_argument("routed target shape overflows");
    // The routed buffer must cover the full batch, not the tile, because each tile writes at its
    // own offset from `start`.
    if (routed.size() != target_length || end > points) {
      throw TrindleError::invalid_argument("routed target components have an inconsistent shape");
    }
    // Built after the first tile and kept for the rest, as neither the groups nor the routes
    // change between tiles.
    if (!plan) plan = plan_routed_replay_source(stage, *metadata, helicities, colors, components, width, routes);
    TRINDLE_INVARIANT(planes.active() == n, "routed replay tile points");
    const double* real = planes.real().data();
    const double* imag = planes.imag().data();
    const std::uint64_t pitch = planes.pitch();
    route_replay_tile(stage, *plan, normalization, components, start, n, width, routes, rows, routed,
                      [&](const CoherentAmplitudeGroup& group, std::uint64_t k) {
                        double re = 0.0, im = 0.0;
                        // The roots are added without factors, unlike in the schedule path, and
                        // the caller of this lambda squares the finished sum.
                        for (const std::uint64_t m : group.root_positions) {
                          re += real[m * pitch + k];
                          im += imag[m * pitch + k];
                        }
                        return std::complex<double>(re, im);
                      });
    start = end;
  }
}

}  // namespace trindle
