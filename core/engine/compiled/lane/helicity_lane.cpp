// The helicity lane's routes: the decision whether a selected helicity is served by its schedule,
// the per-point totals of one helicity, the resolved values per selected helicity, and the run and
// reduction of one schedule.
#include "engine/compiled/lane/helicity_lane.hpp"

#include <algorithm>
#include <chrono>
#include <complex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "engine/compiled/lane/helicity_direct_totals.hpp"
#include "engine/compiled/lane/helicity_execution_domains.hpp"
#include "engine/compiled/lane/profiled_route.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "evaluator/backend/profile_clock.hpp"

namespace trindle {
namespace {

[[noreturn]] void fail_helicity_lane_without_physics() {
  throw TrindleError::artifact("helicity recurrence materialization requires resolved physics metadata");
}

// Turns a resolved position into the row's id, both for error texts and for the one-helicity
// selection handed to a nested runtime.
const std::string& helicity_row_id(const ResolvedPhysicsMetadata& metadata, std::uint64_t position) {
  TRINDLE_INVARIANT(position < metadata.physics.helicities.size(), "resolved helicity row");
  return metadata.physics.helicities[position].id;
}

// The schedule serving resolved helicity `position`; Integrity "physical helicity {} has no
// compiled recurrence schedule" (the row id) without one.
const MaterializedHelicitySchedule& helicity_schedule_at(const CompiledExecution& execution,
                                                         const ResolvedPhysicsMetadata& metadata, std::uint64_t position) {
  // The table is indexed by resolved position, not by physical helicity. A missing table, a table
  // that is too short and a null entry are reported alike, so callers may use the returned
  // reference without further tests.
  const auto& schedules = execution.helicity_schedules;
  if (!schedules || position >= schedules->size() || (*schedules)[position] == nullptr) {
    fail(ErrorKind::Integrity, "physical helicity {} has no compiled recurrence schedule", helicity_row_id(metadata, position));
  }
  return *(*schedules)[position];
}

// An unknown id is a Selector error because it comes from the caller's selection, unlike a missing
// schedule, which is reported as Integrity.
std::uint64_t selected_helicity_position(const ResolvedPhysicsMetadata& metadata, const std::string& id) {
  const auto found = metadata.helicity_index_by_id.find(id);
  if (found == metadata.helicity_index_by_id.end()) fail(ErrorKind::Selector, "unknown resolved helicity id {}", id);
  return found->second;
}

// The helicity selector level that serves the schedule's domain, if any.
std::optional<std::size_t> helicity_schedule_lane(const CompiledExecution& execution, const MaterializedHelicitySchedule& schedule) {
  const auto found = execution.selector_domain_lanes.find(schedule.selector_domain_id);
  if (found == execution.selector_domain_lanes.end()) return std::nullopt;
  return found->second;
}

// A lane beyond the end of the mode list counts as not nested. Callers that go on to treat such a
// lane as a parent closure therefore test the range themselves.
bool lane_is_nested_runtime(const CompiledExecution& execution, std::size_t lane) {
  return lane < execution.helicity_selector_schedule_modes.size() &&
         execution.helicity_selector_schedule_modes[lane] == SelectorScheduleMode::NestedRuntime;
}

// The lane map and the list of executions are separate tables, so a mapped lane is still checked
// against the list before it is dereferenced. The result is owned by `execution`.
CompiledExecution& helicity_selector_level(CompiledExecution& execution, const MaterializedHelicitySchedule& schedule,
                                           std::size_t lane) {
  if (lane >= execution.helicity_selector_executions.size()) {
    fail(ErrorKind::Integrity, "helicity selector domain {} maps to missing execution lane {}", schedule.selector_domain_id, lane);
  }
  TRINDLE_INVARIANT(execution.helicity_selector_executions[lane] != nullptr, "helicity selector execution");
  return *execution.helicity_selector_executions[lane];
}

// Either kind of replay stops a level from running a materialized schedule itself. The totals
// route then returns false and the resolved route throws, unless a nested runtime takes the
// schedule.
bool level_replays_topologies(const CompiledExecution& execution) {
  return execution.color_topology_replay_enabled || execution.lc_topology_replay_enabled;
}

// Whether the level can add a schedule's totals: an amplitude reducer that is leading colour, or
// any reducer with a compiled Direct-Arena route.
bool can_run_helicity_totals(CompiledExecution& execution) {
  // An absent reducer has nothing to form totals with. A contraction reducer on a level without a
  // compiled engine is turned away as well, and `evaluate_materialized_helicity_totals` then
  // returns false.
  const CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) return false;
  return std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stages->stage.reducer.value) ||
         compiled_direct_arena_engine(execution) != nullptr;
}

// A mask shorter than the helicity index reads as unmarked rather than as an error.
bool helicity_group_marked(const ResolvedReductionGroup& group, std::uint64_t helicity) {
  return helicity < group.helicity_mask.size() && group.helicity_mask[helicity];
}

// A coherent group's routed members and their factors at one helicity; empty when the group does
// not enter it.
std::vector<std::pair<std::uint64_t, std::complex<double>>> routed_group_members(const CoherentAmplitudeGroup& group,
                                                                                const ResolvedReductionGroup& entry,
                                                                                const MaterializedHelicitySchedule& schedule,
                                                                                std::uint64_t root_count) {
  // A root without a factor is left out, not given a zero factor: with root positions {2, 5} and
  // no factor at 5, the list holds root 2 alone. The caller must have checked that `root_factors`
  // has `root_count` entries, as the invariant bounds the index by that count.
  std::vector<std::pair<std::uint64_t, std::complex<double>>> members;
  if (!helicity_group_marked(entry, schedule.physical_helicity)) return members;
  for (const std::uint64_t root : group.root_positions) {
    TRINDLE_INVARIANT(root < root_count, "coherent group root position");
    if (schedule.root_factors[root]) members.emplace_back(root, *schedule.root_factors[root]);
  }
  return members;
}

// The reference points into `metadata`, and the diagonal reduction keeps a pointer to its colour
// weights through the point loop, so the metadata must outlive that loop.
const ResolvedReductionGroup& helicity_total_group_entry(const ResolvedPhysicsMetadata& metadata,
                                                         const CoherentAmplitudeGroup& group) {
  const ResolvedReductionGroup* entry = metadata.resolved_group(group.group_id);
  if (entry == nullptr) fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", group.group_id);
  return *entry;
}

// Sums amplitudes before any squaring, which keeps the interference between the members of a
// group. `row` must point at the first output of one point, since the members hold root positions
// within that row. An empty list gives zero.
std::complex<double> routed_group_sum(const std::vector<std::pair<std::uint64_t, std::complex<double>>>& members,
                                      const std::complex<double>* row) {
  std::complex<double> sum{0.0, 0.0};
  for (const auto& [root, factor] : members) sum += factor * row[root];
  return sum;
}

[[noreturn]] void fail_contracted_helicity_selection() {
  throw TrindleError::selector("materialized-helicity color selection does not match the contracted axis");
}

// The schedule's totals over the generic DAG: the stage run, then the groups' sums straight from
// the amplitude stage's outputs.
void helicity_totals_over_generic_dag(CompiledExecution& execution, const ValidatedMomentumView& view,
                                      const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                      const MaterializedHelicitySchedule& schedule, bool parent_schedule,
                                      std::span<double> totals) {
  // The run has to come first, because the checks and sums below read the outputs it leaves in the
  // stage. No sector selection is passed on.
  run_helicity_schedule_stages(execution, view, nullptr, schedule, parent_schedule);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  TRINDLE_INVARIANT(stages != nullptr, "helicity lane amplitude stage");
  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t points = view.point_count();
  const std::uint64_t h = stage.output_count;
  std::uint64_t expected = 0;
  // The product is checked because a wrapped value could match the length of a buffer that is too
  // small.
  if (!checked_mul(points, h, expected)) err_generic_amplitude_output_dimensions_overflow();
  const std::vector<std::complex<double>>& outputs = stage.dense.amplitude_outputs;
  // The outputs are one row of `h` roots per point. With 3 points and 4 roots the length must be
  // 12, and root 1 of point 2 is at 2 * 4 + 1 = 9.
  if (outputs.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", outputs.size(), expected);
  }
  if (totals.size() != points) {
    fail(ErrorKind::InvalidArgument, "materialized helicity output has length {}, expected {}", totals.size(), points);
  }
  // Group members index the factor table by root position, so the table must cover all `h` outputs
  // before any member is looked up.
  if (schedule.root_factors.size() != h) {
    fail(ErrorKind::Integrity, "helicity recurrence route table has {} roots, expected {}", schedule.root_factors.size(), h);
  }
  if (schedule.physical_helicity >= metadata.helicity_index_by_id.size()) {
    fail(ErrorKind::Selector, "runtime helicity index {} is out of range", schedule.physical_helicity);
  }
  // The factor belongs to the level passed in, which for a parent's schedule is the nested level
  // and not the parent.
  const double normalization = execution.normalization.overall_factor;

  // In the diagonal case a group contributes its own squared sum, with no products between
  // different groups, so the value can be spread over colour components and filtered by the
  // selection.
  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    if (!stage.grouped) {
      throw TrindleError::invalid_argument("materialized helicity reduction requires coherent amplitude-group metadata");
    }
    std::vector<std::uint64_t> selected;
    resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", selected);
    const std::uint64_t color_count = metadata.color_index_by_id.size();
    // What the point loop needs from one group, gathered beforehand so that the loop does no
    // metadata lookups. `color_weights` is borrowed from the metadata.
    struct ContributingGroup {
      std::vector<std::pair<std::uint64_t, std::complex<double>>> members;
      double weight = 0.0;
      const std::vector<PositionWeight>* color_weights = nullptr;
    };
    std::vector<ContributingGroup> contributing;
    for (const CoherentAmplitudeGroup& group : stage.coherent_groups) {
      const ResolvedReductionGroup& entry = helicity_total_group_entry(metadata, group);
      auto members = routed_group_members(group, entry, schedule, h);
      // A group without routed members would add zero at all points, so it is dropped before its
      // weights are looked at.
      if (members.empty()) continue;
      for (const PositionWeight& weight : entry.color_weights) {
        TRINDLE_INVARIANT(weight.position < color_count, "resolved colour weight position");
      }
      contributing.push_back({std::move(members), group.all_sector_raw_sum_weight, &entry.color_weights});
    }
    // Both kinds of colour position, the groups' and the selected ones, are checked before the
    // loop, which then indexes the accumulator without tests.
    for (const std::uint64_t c : selected) TRINDLE_INVARIANT(c < color_count, "resolved colour position");
    // Sized for all colour components, not for the selected ones, because a group's weights may
    // name any of them. The selection is applied when the slots are added up.
    std::vector<double> accumulator(static_cast<std::size_t>(color_count));
    for (std::uint64_t p = 0; p < points; ++p) {
      std::fill(accumulator.begin(), accumulator.end(), 0.0);
      const std::complex<double>* row = outputs.data() + p * h;
      for (const ContributingGroup& group : contributing) {
        // `std::norm` is the squared modulus: a sum of 3+4i gives 25. With group weight 2 and
        // normalization 0.5 the value is 25, and a colour weight of 0.2 adds 5 to its slot.
        const double value = std::norm(routed_group_sum(group.members, row)) * (group.weight * normalization);
        for (const PositionWeight& weight : *group.color_weights) accumulator[weight.position] += value * weight.weight;
      }
      // Adds to what `totals` already holds, so the caller must have zeroed it;
      // `evaluate_materialized_helicity_totals` does so before it gets here.
      for (const std::uint64_t c : selected) totals[p] += accumulator[c];
    }
    return;
  }

  // From here on the reduction mixes pairs of groups. The result cannot be split by colour
  // component, which is why a single contracted axis is required.
  auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value);
  TRINDLE_INVARIANT(entries != nullptr, "materialized helicity totals reducer kind");
  if (!single_contracted_color_axis(metadata)) {
    throw TrindleError::invalid_argument("materialized-helicity color contraction requires one contracted color component");
  }
  GenericColorContraction& contraction = entries->contraction;
  const std::uint64_t groups = stage.coherent_groups.size();
  // Entries name groups by position in the coherent group list, so the contraction must have been
  // built for the same number of groups.
  if (contraction.coherent_group_count != groups) {
    throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
  }
  // The sole accepted selection names the one contracted component and so means the same as no
  // selection. `colors` plays no part in the reduction after this check.
  if (colors != nullptr) {
    if (colors->size() != 1) fail_contracted_helicity_selection();
    for (const std::string& id : *colors) {
      if (!metadata.color_index_by_id.contains(id)) fail_contracted_helicity_selection();
    }
  }
  std::vector<std::vector<std::pair<std::uint64_t, std::complex<double>>>> members(static_cast<std::size_t>(groups));
  for (std::uint64_t g = 0; g < groups; ++g) {
    const CoherentAmplitudeGroup& group = stage.coherent_groups[g];
    // Unlike in the diagonal case, groups without members keep their slot, since the entries refer
    // to groups by position. Their sum is simply zero.
    members[g] = routed_group_members(group, helicity_total_group_entry(metadata, group), schedule, h);
  }
  // The scratch belongs to the stage's contraction and is grown but not shrunk. Its first `groups`
  // slots are overwritten at each point, so old values do not matter, but two calls on the same
  // stage at once would overwrite each other's sums.
  std::vector<std::complex<double>>& sums = contraction.scratch;
  if (sums.size() < groups) sums.resize(groups);
  for (std::uint64_t p = 0; p < points; ++p) {
    const std::complex<double>* row = outputs.data() + p * h;
    for (std::uint64_t g = 0; g < groups; ++g) sums[g] = routed_group_sum(members[g], row);
    double total = 0.0;
    // Iterating uses the walk up, so each point starts a new one.
    GenericColorContractionEntries walk = contraction_entry_walk(contraction);
    while (const std::optional<GenericContractionEntry> entry = walk.next()) {
      TRINDLE_INVARIANT(entry->left < groups && entry->right < groups, "contraction entry group");
      const std::complex<double> w(entry->weight_real, entry->weight_imag);
      // Only the real part counts. For w = 1, a left sum of 1+2i and a right sum of 3-i, the
      // product (1+2i)(3+i) is 1+7i and contributes 1; a symmetry factor of 2 makes it 2, before
      // normalization.
      total += (normalization * entry->symmetry_factor) * std::real(w * sums[entry->left] * std::conj(sums[entry->right]));
    }
    totals[p] += total;
  }
}

// Where the resolved route runs a schedule.
struct HelicityScheduleRoute {
  // `Direct` runs the schedule on the level itself. `NestedRuntime` lets the nested level evaluate
  // the helicity as an ordinary selection, while `ParentClosure` runs this level's schedule on the
  // nested level. `lane` has a meaning for the last two alone.
  enum class Kind { Direct, NestedRuntime, ParentClosure } kind = Kind::Direct;
  std::size_t lane = 0;
};

// Tests go from the most specific route to the fallback: a nested runtime first, then a parent
// closure, and `Direct` whenever a condition fails. `Direct` is thus no promise that the level can
// run the schedule; `resolved_schedule_target` checks that.
HelicityScheduleRoute resolved_schedule_route(const CompiledExecution& execution, const ResolvedPhysicsMetadata& metadata,
                                              const MaterializedHelicitySchedule& schedule, RouteSelection colors,
                                              const SectorIdSet* sectors) {
  using Kind = HelicityScheduleRoute::Kind;
  const std::optional<std::size_t> lane = helicity_schedule_lane(execution, schedule);
  if (!lane || *lane >= execution.helicity_selector_schedule_modes.size()) return {};
  // The call into a nested runtime has no sector argument, so a sector selection sends the
  // schedule back to this level.
  if (lane_is_nested_runtime(execution, *lane)) return sectors == nullptr ? HelicityScheduleRoute{Kind::NestedRuntime, *lane} : HelicityScheduleRoute{};
  // A parent closure is run with null colours and null sectors. A selection of either kind would
  // be lost there, so it rules this route out.
  if (colors != nullptr || sectors != nullptr || single_contracted_color_axis(metadata)) return {};
  if (level_replays_topologies(execution)) return {};  // refused when run directly
  return {Kind::ParentClosure, *lane};
}

// The schedule tile by tile on the level's compiled Direct-Arena route, each tile's amplitude
// planes reduced as the generic outputs are.
ResolvedValues run_direct_arena_helicity_schedule(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                  const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                                  const SectorIdSet* sectors, const MaterializedHelicitySchedule& schedule,
                                                  bool parent_schedule) {
  // The frame is shaped and zeroed before anything runs, which lets a call without points return a
  // result with the right colour positions.
  ResolvedValues result;
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", result.color_positions);
  const std::uint64_t points = view.point_count();
  const std::uint64_t color_count = result.color_positions.size();
  std::uint64_t length = 0;
  if (!checked_mul(points, color_count, length)) throw TrindleError::invalid_argument("resolved shape overflows usize");
  result.values.assign(static_cast<std::size_t>(length), 0.0);
  // This is the schedule's physical helicity, not the position the caller asked for.
  // `check_helicity_lane_part` compares it in this form and then replaces it.
  result.helicity_positions = {schedule.physical_helicity};
  result.point_count = points;
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena helicity execution was selected without a complete runtime");
  }
  // Comes before the return for zero points, so an unavailable sector is reported even for an
  // empty batch.
  check_materialized_sector_schedules(execution.source_ownership, sectors);
  if (points == 0) return result;

  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t h = stage.output_count;
  // Dereferenced without a test because `run_compiled_helicity_schedule` takes this path only
  // after finding an engine.
  CompiledDirectArenaEngine& engine = *compiled_direct_arena_engine(execution);
  const std::uint64_t tile_size = engine.point_tile_size();
  // A tile size of zero would leave `end` equal to `start`, and the loop would not advance.
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena point tile size");
  std::vector<std::complex<double>>& roots = stage.dense.amplitude_outputs;
  for (std::uint64_t start = 0; start < points;) {
    // The last tile may be shorter: 10 points in tiles of 4 run as 4, 4 and 2.
    const std::uint64_t end = std::min(points, start + tile_size);
    const std::uint64_t n = end - start;
    run_cold_bound_helicity_tile(execution, view, start, end, schedule, parent_schedule);
    // The planes are fetched again after each run, and their active count must equal this tile's
    // points before they are read.
    const DirectAmplitudePlanes planes = helicity_amplitude_planes(engine, h);
    TRINDLE_INVARIANT(planes.active() == n, "compiled Direct-Arena helicity tile points");
    // The stage's own output buffer is reused for the tile and sized to exactly n * h, so a short
    // last tile leaves no rows of the tile before it.
    roots.resize(static_cast<std::size_t>(n * h));
    for (std::uint64_t k = 0; k < n; ++k) {
      for (std::uint64_t j = 0; j < h; ++j) {
        // Transposes planes stored by root into rows stored by point. With pitch 8 and 4 roots,
        // root 2 of point 3 is read at 2 * 8 + 3 = 19 and written at 3 * 4 + 2 = 14. The pitch is
        // used for the stride because it need not equal the active count.
        roots[k * h + j] = {planes.real()[j * planes.pitch() + k], planes.imag()[j * planes.pitch() + k]};
      }
    }
    const ResolvedValues tile = reduce_materialized_helicity(stage, n, metadata, schedule.physical_helicity, schedule.root_factors,
                                                             colors, execution.normalization.overall_factor);
    // The copy below trusts the tile's length and colour order, so both are compared with the
    // frame first.
    if (tile.helicity_positions.size() != 1 || tile.helicity_positions[0] != schedule.physical_helicity ||
        tile.color_positions != result.color_positions || tile.point_count != n || tile.values.size() != n * color_count) {
      throw TrindleError::integrity("compiled Direct-Arena materialized-helicity reducer returned an inconsistent shape");
    }
    // Tiles land one after another by point: with 3 colours, the tile starting at point 4 is
    // written from index 12.
    std::copy(tile.values.begin(), tile.values.end(), result.values.begin() + static_cast<std::ptrdiff_t>(start * color_count));
    start = end;
  }
  return result;
}

}  // namespace

// False means that the caller must take another route; a selection that names an unknown helicity,
// or one without a schedule, throws instead.
bool select_materialized_helicity(const CompiledExecution& execution, RouteSelection helicities) {
  if (helicities == nullptr || helicities->size() != 1 || !execution.helicity_schedules) return false;
  if (execution.resolved_physics == nullptr) fail_helicity_lane_without_physics();
  const ResolvedPhysicsMetadata& metadata = *execution.resolved_physics;
  const MaterializedHelicitySchedule& schedule =
      helicity_schedule_at(execution, metadata, selected_helicity_position(metadata, helicities->front()));
  // Comes before the replay test: a structural zero needs no run, so it can be served even on a
  // level that replays topologies.
  if (schedule.structural_zero) return true;
  const std::optional<std::size_t> lane = helicity_schedule_lane(execution, schedule);
  // A nested runtime evaluates the helicity on its own level, so replay on this level does not
  // stand in the way.
  if (lane && lane_is_nested_runtime(execution, *lane)) return true;
  return !level_replays_topologies(execution);
}

// The tiled path and the stage path both finish in `reduce_materialized_helicity`, so the two
// return the same shape. `execution` must be the level that runs the schedule, which for a
// parent's schedule is the nested one, as its stage and normalization are used.
ResolvedValues run_compiled_helicity_schedule(CompiledExecution& execution, const ValidatedMomentumView& view,
                                              const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                              const SectorIdSet* sectors, const MaterializedHelicitySchedule& schedule,
                                              bool parent_schedule) {
  if (compiled_direct_arena_engine(execution) != nullptr) {
    return run_direct_arena_helicity_schedule(execution, view, metadata, colors, sectors, schedule, parent_schedule);
  }
  run_helicity_schedule_stages(execution, view, sectors, schedule, parent_schedule);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  TRINDLE_INVARIANT(stages != nullptr, "helicity lane amplitude stage");
  return reduce_materialized_helicity(stages->stage, view.point_count(), metadata, schedule.physical_helicity,
                                      schedule.root_factors, colors, execution.normalization.overall_factor);
}

// Chooses by the presence of a compiled engine. Totals are accumulated, so the caller passes a
// zeroed span with one entry per point.
void evaluate_compiled_direct_arena_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                    const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                                    const MaterializedHelicitySchedule& schedule, bool parent_schedule,
                                                    std::span<double> totals) {
  if (compiled_direct_arena_engine(execution) != nullptr) {
    add_direct_arena_helicity_totals(execution, view, metadata, colors, schedule, parent_schedule, totals);
    return;
  }
  helicity_totals_over_generic_dag(execution, view, metadata, colors, schedule, parent_schedule, totals);
}

// Returns true when `totals` holds the result and false when this lane cannot serve the call. A
// false return may come after the span was zeroed, so its former content must not be relied on.
bool evaluate_materialized_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                           RouteSelection helicities, RouteSelection colors, std::span<double> totals) {
  if (totals.size() != view.point_count()) {
    fail(ErrorKind::InvalidArgument, "evaluation output has length {}, expected {}", totals.size(), view.point_count());
  }
  if (execution.resolved_physics == nullptr) fail_helicity_lane_without_physics();
  // The copy keeps the metadata alive for the whole call, while references into it are in use.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution.resolved_physics;
  if (helicities == nullptr || helicities->size() != 1) return false;
  const std::uint64_t position = selected_helicity_position(*metadata, helicities->front());
  // Colour ids are checked ahead of the structural-zero return, so an unknown id fails even when
  // the answer would be zero.
  if (colors != nullptr) {
    for (const std::string& id : *colors) {
      if (!metadata->color_index_by_id.contains(id)) fail(ErrorKind::Selector, "unknown resolved color component id {}", id);
    }
  }
  const MaterializedHelicitySchedule& schedule = helicity_schedule_at(execution, *metadata, position);
  // Zeroed once the selections and the schedule have been resolved, so those errors leave the
  // output untouched. The fill is the whole answer for a structural zero and the starting value
  // for the accumulating paths.
  std::fill(totals.begin(), totals.end(), 0.0);
  if (schedule.structural_zero) return true;

  const std::optional<std::size_t> lane = helicity_schedule_lane(execution, schedule);
  // The same choice as in `resolved_schedule_route`, without sectors: a nested runtime accepts a
  // colour selection, whereas a parent closure needs no selection, no contracted axis and no
  // topology replay.
  const bool routed = lane && *lane < execution.helicity_selector_schedule_modes.size() &&
                      (lane_is_nested_runtime(execution, *lane) ||
                       (colors == nullptr && !single_contracted_color_axis(*metadata) && !level_replays_topologies(execution)));
  if (routed) {
    CompiledExecution& nested = helicity_selector_level(execution, schedule, *lane);
    if (lane_is_nested_runtime(execution, *lane)) {
      // The nested runtime gets the selection stored in the schedule rather than the caller's
      // `helicities`.
      evaluate_compiled(nested, view, &schedule.helicity_selection, colors, totals);
      return true;
    }
    if (!can_run_helicity_totals(nested)) return false;
    // Null stands for `colors`, which is known to be null on this branch. The metadata stays that
    // of the outer level, to which the schedule belongs, and `true` marks the schedule as a
    // parent's.
    evaluate_compiled_direct_arena_helicity_totals(nested, view, *metadata, nullptr, schedule, true, totals);
    return true;
  }
  if (level_replays_topologies(execution) || !can_run_helicity_totals(execution)) return false;
  evaluate_compiled_direct_arena_helicity_totals(execution, view, *metadata, colors, schedule, false, totals);
  return true;
}

namespace {

// The frame of a resolved lane result: the selected helicity and colour positions, the point count
// and, with at least one helicity, the zeroed values.
ResolvedValues helicity_lane_result_frame(const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                          RouteSelection colors, std::uint64_t points) {
  // Fixes the shape that the parts are checked against. 10 points, 2 helicities and 3 colours need
  // 60 values; both products are checked, since an overflow would allocate too little for the
  // later copies.
  ResolvedValues result;
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, "helicity", result.helicity_positions);
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", result.color_positions);
  std::uint64_t shape = 0, length = 0;
  if (!checked_mul(result.helicity_positions.size(), result.color_positions.size(), shape) ||
      !checked_mul(points, shape, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  result.point_count = points;
  if (!result.helicity_positions.empty()) result.values.assign(static_cast<std::size_t>(length), 0.0);
  return result;
}

// The level that runs `schedule` for the resolved route, and how.
struct HelicityScheduleTarget {
  // `level` is borrowed: it is either the execution passed in or one of its nested levels.
  HelicityScheduleRoute::Kind kind;
  CompiledExecution* level;
};

HelicityScheduleTarget resolved_schedule_target(CompiledExecution& execution, const ResolvedPhysicsMetadata& metadata,
                                                const MaterializedHelicitySchedule& schedule, RouteSelection colors,
                                                const SectorIdSet* sectors) {
  const HelicityScheduleRoute route = resolved_schedule_route(execution, metadata, schedule, colors, sectors);
  if (route.kind != HelicityScheduleRoute::Kind::Direct) {
    return {route.kind, &helicity_selector_level(execution, schedule, route.lane)};
  }
  // Tested after the nested routes, because replay on this level matters only if the schedule
  // would run here.
  if (level_replays_topologies(execution)) {
    throw TrindleError::integrity(
        "topology-replay runtime cannot execute its representative materialized helicity schedule directly");
  }
  return {route.kind, &execution};
}

// Checks one schedule's values against the call's shape and puts them under helicity `position`.
void check_helicity_lane_part(ResolvedValues& part, const MaterializedHelicitySchedule& schedule,
                              const ResolvedValues& result, std::uint64_t position) {
  // A part covers one helicity, so it must hold one value per point and colour. The colour
  // positions are compared as a list, since a different order would put values under the wrong
  // component.
  const std::uint64_t color_count = result.color_positions.size();
  if (part.helicity_positions.size() != 1 || part.helicity_positions[0] != schedule.physical_helicity ||
      part.color_positions != result.color_positions || part.point_count != result.point_count ||
      part.values.size() != result.point_count * color_count) {
    throw TrindleError::integrity("materialized helicity schedule returned an inconsistent resolved shape");
  }
  // Relabelled after the comparison above, so that a part returned as the whole result carries the
  // position the caller selected.
  part.helicity_positions[0] = position;
}

// Copies one schedule's values into helicity slot `k` of every point of `result`.
void place_helicity_lane_part(const ResolvedValues& part, ResolvedValues& result, std::uint64_t k) {
  // Values are ordered by point, then helicity, then colour. For 2 helicities and 3 colours, point
  // 4 of slot 1 goes from index 12 of the part to (4 * 2 + 1) * 3 = 27.
  const std::uint64_t helicity_count = result.helicity_positions.size();
  const std::uint64_t color_count = result.color_positions.size();
  for (std::uint64_t p = 0; p < result.point_count; ++p) {
    std::copy_n(part.values.begin() + static_cast<std::ptrdiff_t>(p * color_count), color_count,
                result.values.begin() + static_cast<std::ptrdiff_t>((p * helicity_count + k) * color_count));
  }
}

using HelicityLaneClock = std::chrono::steady_clock;

}  // namespace

// Runs the selected helicities one after another, possibly on different levels, and gathers their
// parts in one frame. An error in any of them ends the call without a partial result.
ResolvedValues run_materialized_helicity_schedule_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                           RouteSelection helicities, RouteSelection colors,
                                                           const SectorIdSet* sectors) {
  if (execution.resolved_physics == nullptr) fail_helicity_lane_without_physics();
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution.resolved_physics;
  ResolvedValues result = helicity_lane_result_frame(*metadata, helicities, colors, view.point_count());
  const std::uint64_t helicity_count = result.helicity_positions.size();
  for (std::uint64_t k = 0; k < helicity_count; ++k) {
    const std::uint64_t position = result.helicity_positions[k];
    const MaterializedHelicitySchedule& schedule = helicity_schedule_at(execution, *metadata, position);
    // The frame is already zero, so a structural zero needs neither a level nor a copy.
    if (schedule.structural_zero) continue;
    const HelicityScheduleTarget target = resolved_schedule_target(execution, *metadata, schedule, colors, sectors);
    ResolvedValues part;
    switch (target.kind) {
      case HelicityScheduleRoute::Kind::NestedRuntime: {
        // The nested runtime selects by id, so the physical helicity is turned back into its row
        // id.
        const CheckedSelection selection{helicity_row_id(*metadata, schedule.physical_helicity)};
        part = evaluate_generic_resolved(*target.level, view, &selection, colors);
        break;
      }
      case HelicityScheduleRoute::Kind::ParentClosure:
        part = run_compiled_helicity_schedule(*target.level, view, *metadata, nullptr, nullptr, schedule, true);
        break;
      case HelicityScheduleRoute::Kind::Direct:
        part = run_compiled_helicity_schedule(*target.level, view, *metadata, colors, sectors, schedule, false);
        break;
    }
    check_helicity_lane_part(part, schedule, result, position);
    // With a single helicity the checked part already has the shape of the frame and is returned
    // without a copy.
    if (helicity_count == 1) return part;
    place_helicity_lane_part(part, result, k);
  }
  return result;
}

// Takes the same routes as `run_materialized_helicity_schedule_resolved` through their profiled
// counterparts. Time spent here between the routes is summed as orchestration, and wall time spans
// the whole call. A change of routing has to be made in both functions.
ProfiledResolvedValues run_materialized_helicity_schedule(CompiledExecution& execution, std::span<const PointLegs> points,
                                                          RouteSelection helicities, RouteSelection colors,
                                                          const SectorIdSet* sectors) {
  const HelicityLaneClock::time_point entry = HelicityLaneClock::now();
  const auto since_entry = [&] {
    ElapsedSum wall;
    wall.add(HelicityLaneClock::now() - entry);
    return wall.seconds();
  };
  if (execution.resolved_physics == nullptr) fail_helicity_lane_without_physics();
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution.resolved_physics;
  ProfiledResolvedValues out;
  out.values = helicity_lane_result_frame(*metadata, helicities, colors, points.size());
  ResolvedValues& result = out.values;
  const std::uint64_t helicity_count = result.helicity_positions.size();
  ElapsedSum orchestration;
  orchestration.add(HelicityLaneClock::now() - entry);
  std::vector<NativeProfile> kept;
  kept.reserve(static_cast<std::size_t>(helicity_count));
  for (std::uint64_t k = 0; k < helicity_count; ++k) {
    const HelicityLaneClock::time_point step = HelicityLaneClock::now();
    const std::uint64_t position = result.helicity_positions[k];
    const MaterializedHelicitySchedule& schedule = helicity_schedule_at(execution, *metadata, position);
    if (schedule.structural_zero) {
      // The lookup still took time, so it is booked before the slot is skipped.
      orchestration.add(HelicityLaneClock::now() - step);
      continue;
    }
    const HelicityScheduleTarget target = resolved_schedule_target(execution, *metadata, schedule, colors, sectors);
    ProfiledResolvedValues part;
    switch (target.kind) {
      case HelicityScheduleRoute::Kind::NestedRuntime: {
        const CheckedSelection selection{helicity_row_id(*metadata, schedule.physical_helicity)};
        // Booked just before the call in each case, so the route's own time is not counted as
        // orchestration as well.
        orchestration.add(HelicityLaneClock::now() - step);
        part = run_generic_amplitude_route(*target.level, points, &selection, colors);
        break;
      }
      case HelicityScheduleRoute::Kind::ParentClosure:
        orchestration.add(HelicityLaneClock::now() - step);
        part = run_helicity_schedule_stages_profiled(*target.level, points, *metadata, nullptr, nullptr, schedule, true);
        break;
      case HelicityScheduleRoute::Kind::Direct:
        orchestration.add(HelicityLaneClock::now() - step);
        part = run_helicity_schedule_stages_profiled(*target.level, points, *metadata, colors, sectors, schedule, false);
        break;
    }
    // A new start point leaves the route's run out of the orchestration time for the check and the
    // copy.
    const HelicityLaneClock::time_point returned = HelicityLaneClock::now();
    check_helicity_lane_part(part.values, schedule, result, position);
    if (helicity_count == 1) {
      orchestration.add(HelicityLaneClock::now() - returned);
      // Added to what the route reports for itself, while the wall time is replaced, because this
      // call's span includes the route's.
      part.profile.orchestration_time_s += orchestration.seconds();
      part.profile.wall_time_s = since_entry();
      return part;
    }
    place_helicity_lane_part(part.values, result, k);
    kept.push_back(std::move(part.profile));
    orchestration.add(HelicityLaneClock::now() - returned);
  }
  // Profiles are merged after the loop, outside the measured orchestration steps but within the
  // wall time.
  for (const NativeProfile& profile : kept) out.profile.accumulate(profile);
  out.profile.orchestration_time_s += orchestration.seconds();
  // Set last, so that the total is the elapsed time of this call whatever the merged profiles
  // contributed.
  out.profile.wall_time_s = since_entry();
  return out;
}

}  // namespace trindle
