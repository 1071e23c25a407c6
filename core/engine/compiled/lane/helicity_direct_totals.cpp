/*
 * Adds the per-point totals of one materialized helicity by running the Direct-Arena engine tile
 * by tile and applying a direct-total plan to each tile's amplitude planes. The plan is bound once
 * before the tile loop, through a table indexed by selector domain where possible, else by a
 * search on the full key, and is built on a miss. Plans live in a bounded store owned by the
 * execution and are passed around by index. The store also holds scratch vectors that successive
 * calls reuse, so calls on one execution share mutable state.
 */
#include "engine/compiled/lane/helicity_direct_totals.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kHelicityPlaneU32Limit = std::numeric_limits<std::uint32_t>::max();

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN match itself when the bits agree, so a plan
// whose factors contain a NaN can still be found again.
bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool direct_total_plan_has_key(const MaterializedHelicityDirectTotalPlan& plan, std::uint64_t instance, std::uint64_t helicity,
                               std::span<const std::pair<std::uint64_t, std::complex<double>>> roots,
                               std::span<const std::uint64_t> colors) {
  // The root counts are compared here, before the loop below indexes both lists with the same i.
  if (plan.metadata_instance_id != instance || plan.physical_helicity != helicity || plan.active_roots.size() != roots.size() ||
      !std::equal(plan.color_positions.begin(), plan.color_positions.end(), colors.begin(), colors.end())) {
    return false;
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const auto& [index, factor] = plan.active_roots[i];
    if (index != roots[i].first || !same_bits(factor.real(), roots[i].second.real()) ||
        !same_bits(factor.imag(), roots[i].second.imag())) {
      return false;
    }
  }
  return true;
}

// Stores the plan: appended below the capacity, else in place of the plan at the cursor, whose
// quick-cache entries are invalidated.
std::uint64_t store_direct_total_plan(MaterializedHelicityDirectTotalPlans& plans, MaterializedHelicityDirectTotalPlan plan) {
  if (plans.plans.size() < plans.capacity) {
    plans.plans.push_back(std::move(plan));
    return plans.plans.size() - 1;
  }
  const std::uint64_t count = plans.plans.size();
  TRINDLE_INVARIANT(count > 0, "direct-total plan capacity");
  // Replacement goes round in order of position, not of last use. With 16 plans and the cursor at
  // 15, plan 15 is replaced and the cursor returns to 0.
  const std::uint64_t i = plans.cursor % count;
  plans.plans[i] = std::move(plan);
  // Several domains may point to the replaced slot. The quick lookup does not compare the plan's
  // own helicity or roots, so an entry left valid could return a plan built for another helicity.
  for (MaterializedHelicityQuickCacheEntry& entry : plans.quick_cache) {
    if (entry.valid && entry.plan_index == i) entry.valid = false;
  }
  plans.cursor = (i + 1) % count;
  return i;
}

// Looks the plan up by selector domain to avoid rebuilding the key and searching the store. A hit
// does not compare root factors, so under one metadata identity a domain with the same helicity
// must keep the same factors. It passes no colour selection on, and its caller uses it only for an
// unselected, single contracted colour axis.
std::uint64_t quick_cached_plan(MaterializedHelicityDirectTotalPlans& plans, const GenericAmplitudeStage& stage,
                                const ResolvedPhysicsMetadata& metadata, const MaterializedHelicitySchedule& schedule) {
  const std::uint64_t domain = schedule.selector_domain_id;
  if (domain < plans.quick_cache.size()) {
    const MaterializedHelicityQuickCacheEntry& entry = plans.quick_cache[domain];
    if (entry.valid && entry.metadata_instance_id == metadata.identity && entry.physical_helicity == schedule.physical_helicity &&
        entry.plan_index < plans.plans.size()) {
      const MaterializedHelicityDirectTotalPlan& plan = plans.plans[entry.plan_index];
      // Only plans whose colour positions are exactly {0} are accepted from the table; anything
      // else goes through the full key search.
      if (plan.metadata_instance_id == metadata.identity && plan.color_positions.size() == 1 && plan.color_positions[0] == 0) {
        return entry.plan_index;
      }
    }
  }
  const std::uint64_t index =
      build_materialized_helicity_direct_total_plan(plans, stage, metadata, schedule.physical_helicity, schedule.root_factors, nullptr);
  // The table is indexed directly by domain id, so its length follows the largest id seen: id 5 on
  // an empty table makes six entries.
  if (plans.quick_cache.size() <= domain) plans.quick_cache.resize(domain + 1);
  plans.quick_cache[domain] = {true, metadata.identity, schedule.physical_helicity, index};
  return index;
}

}  // namespace

// Rewrites contraction entries from coherent group numbers to the denser term group numbers of one
// plan. Weights and symmetry factors are carried over unchanged, and the order of the entries is
// kept.
std::vector<GenericContractionEntry> contraction_term_groups(GenericColorContractionEntries entries,
                                                             std::span<const std::optional<std::uint64_t>> term_group_of) {
  std::vector<GenericContractionEntry> terms;
  while (const std::optional<GenericContractionEntry> entry = entries.next()) {
    TRINDLE_INVARIANT(entry->left < term_group_of.size() && entry->right < term_group_of.size(), "contraction entry group");
    const std::optional<std::uint64_t> left = term_group_of[entry->left], right = term_group_of[entry->right];
    // A coherent group without a term group has no amplitude under this helicity, so a pair that
    // touches one is dropped.
    if (!left || !right) continue;
    terms.push_back({*left, *right, entry->weight_real, entry->weight_imag, entry->symmetry_factor});
  }
  return terms;
}

// Returns the index of a plan with the same metadata, helicity, active roots and colour positions,
// or builds and stores one. The index holds only until a later build replaces that slot, so it
// should be used before another plan is requested.
std::uint64_t build_materialized_helicity_direct_total_plan(MaterializedHelicityDirectTotalPlans& plans,
                                                            const GenericAmplitudeStage& stage,
                                                            const ResolvedPhysicsMetadata& metadata,
                                                            std::uint64_t physical_helicity,
                                                            std::span<const MaterializedRootFactor> root_factors,
                                                            RouteSelection colors) {
  const std::uint64_t h = stage.output_count;
  if (root_factors.size() != h) {
    fail(ErrorKind::Integrity, "helicity recurrence route table has {} roots, expected {}", root_factors.size(), h);
  }
  const std::uint64_t helicity_rows = metadata.helicity_index_by_id.size();
  if (physical_helicity >= helicity_rows) fail(ErrorKind::Selector, "runtime helicity index {} is out of range", physical_helicity);
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", plans.color_positions);
  // The capacity follows the number of helicities, held between 16 and 512, and never shrinks: 4
  // rows give 16, 40 give 40 and 900 give 512. It is therefore at least 16 by the time a plan is
  // stored.
  plans.capacity = std::max(plans.capacity, std::min<std::uint64_t>(std::max<std::uint64_t>(helicity_rows, 16), 512));

  plans.active_roots.clear();
  for (std::uint64_t r = 0; r < h; ++r) {
    // Roots without a factor are left out of the key; the kept index tells which roots the factors
    // belong to.
    if (root_factors[r]) plans.active_roots.emplace_back(r, *root_factors[r]);
  }
  for (std::uint64_t i = 0; i < plans.plans.size(); ++i) {
    if (direct_total_plan_has_key(plans.plans[i], metadata.identity, physical_helicity, plans.active_roots, plans.color_positions)) {
      return i;
    }
  }

  MaterializedHelicityDirectTotalPlan plan;
  plan.metadata_instance_id = metadata.identity;
  plan.physical_helicity = physical_helicity;
  plan.active_roots = plans.active_roots;
  plan.color_positions = plans.color_positions;
  // Maps each coherent group to its term group, or to nothing. If the middle one of three groups
  // has no terms, the map reads 0, none, 1.
  std::vector<std::optional<std::uint64_t>> term_group_of(stage.coherent_groups.size());
  std::vector<const std::vector<PositionWeight>*> term_group_colors;
  for (std::size_t g = 0; g < stage.coherent_groups.size(); ++g) {
    const CoherentAmplitudeGroup& group = stage.coherent_groups[g];
    const ResolvedReductionGroup* entry = metadata.resolved_group(group.group_id);
    if (entry == nullptr) fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", group.group_id);
    // A mask too short to cover the helicity counts as not containing it, and the group is
    // skipped.
    if (physical_helicity >= entry->helicity_mask.size() || !entry->helicity_mask[physical_helicity]) continue;
    const std::uint64_t first = plan.terms.size();
    for (const std::uint64_t member : group.root_positions) {
      if (member >= h) {
        fail(ErrorKind::Integrity, "coherent group {} references missing amplitude root {}", group.group_id, member);
      }
      // The root position doubles as the plane index, which is why the plane count must later
      // equal the stage's output count.
      if (root_factors[member]) plan.terms.push_back({root_factors[member]->real(), root_factors[member]->imag(), member});
    }
    const std::uint64_t end = plan.terms.size();
    // Skipping empty groups keeps the rule that a term group has at least one term, and makes
    // `only` below a valid reference.
    if (end == first) continue;
    const HelicityDirectTotalTerm& only = plan.terms[first];
    // The comparison is exact on purpose: the unit path reads the plane without multiplying, so a
    // factor merely close to one must take the general path.
    const bool unit = end - first == 1 && only.factor_re == 1.0 && only.factor_im == 0.0;
    term_group_of[g] = plan.term_groups.size();
    plan.term_groups.push_back({unit, unit ? only.plane : 0, first, end, group.all_sector_raw_sum_weight});
    // This list grows together with the term groups, so index t means the same group in both.
    term_group_colors.push_back(&entry->color_weights);
  }

  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    if (!stage.grouped) {
      throw TrindleError::invalid_argument("materialized helicity reduction requires coherent amplitude-group metadata");
    }
    // Each selected colour gets a range, even an empty one. If colour 2 is selected and only group
    // 0 lists it, with weight 0.5, the destination is {0, 0.5} and the range is [0, 1).
    for (const std::uint64_t c : plan.color_positions) {
      const std::uint64_t start = plan.destinations.size();
      for (std::uint64_t t = 0; t < term_group_colors.size(); ++t) {
        for (const PositionWeight& weight : *term_group_colors[t]) {
          if (weight.position == c) plan.destinations.push_back({t, weight.weight});
        }
      }
      plan.color_ranges.emplace_back(start, plan.destinations.size());
    }
  } else {
    const auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value);
    TRINDLE_INVARIANT(entries != nullptr, "direct-total plan reducer kind");
    if (!single_contracted_color_axis(metadata)) {
      throw TrindleError::invalid_argument("materialized-helicity color contraction requires one contracted color component");
    }
    if (entries->contraction.coherent_group_count != stage.coherent_groups.size()) {
      throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
    }
    // On a contracted axis the only explicit selection allowed is the one that resolves to
    // position 0; a null selection passes without this test.
    if (colors != nullptr && (plan.color_positions.size() != 1 || plan.color_positions[0] != 0)) {
      throw TrindleError::selector("materialized-helicity color selection does not match the contracted axis");
    }
    plan.contracted = true;
    plan.contraction_terms = contraction_term_groups(contraction_entry_walk(entries->contraction), term_group_of);
  }
  // Storing comes last, so a failed check above leaves the existing plans in place.
  return store_direct_total_plan(plans, std::move(plan));
}

// Binds the schedule's source states and weights to the points [start, end), fills the engine
// inputs and runs one tile. The results stay in the engine's workspace until the caller reads
// them.
void run_cold_bound_helicity_tile(CompiledExecution& execution, const ValidatedMomentumView& view, std::uint64_t start,
                                  std::uint64_t end, const MaterializedHelicitySchedule& schedule, bool parent_schedule) {
  CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(execution);
  TRINDLE_INVARIANT(engine != nullptr, "compiled Direct-Arena route");
  const ValidatedMomentumView tile = MomentumBatch::subview(view, start, end);
  const std::span<const CrossedSpinState> states = schedule.engine_states;
  CompiledDirectArenaInputs inputs = compiled_direct_arena_inputs(execution);
  // The inputs hold the address of the local `states` span, so they must not be used after this
  // function returns.
  inputs.source_states = &states;
  inputs.source_weights = schedule.engine_weights;
  engine->fill_compiled_direct_arena_inputs(tile, inputs);
  if (parent_schedule) {
    run_compiled_direct_arena_tile(*engine, end - start);
  } else {
    engine->run_cold_helicity_schedule(schedule.selector_domain_id, end - start);
  }
}

// Describes the workspace as it stands at the call, so it must follow the tile run whose planes
// are wanted. Both count checks come before the planes are handed out for indexing by root
// position.
DirectAmplitudePlanes helicity_amplitude_planes(CompiledDirectArenaEngine& engine, std::uint64_t expected_planes) {
  const DirectArenaWorkspaceState state = engine.workspace();
  const DirectAmplitudePlanes planes =
      DirectAmplitudePlanes::create(state.amplitude_real, state.amplitude_imag, state.point_pitch, state.active_point_count);
  const std::uint64_t plane_count = planes.plane_count();
  if (plane_count > kHelicityPlaneU32Limit) throw TrindleError::invalid_argument("direct plane component count exceeds u32");
  if (plane_count != expected_planes) {
    fail(ErrorKind::InvalidArgument, "direct amplitude plane count is {}, expected {}", plane_count, expected_planes);
  }
  return planes;
}

// Adds to `totals` without clearing it, so the caller supplies the starting values. If a tile
// fails, the totals of the tiles before it have already been added.
void add_direct_arena_helicity_totals(CompiledExecution& execution, const ValidatedMomentumView& view,
                                      const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                      const MaterializedHelicitySchedule& schedule, bool parent_schedule,
                                      std::span<double> totals) {
  const std::uint64_t points = view.point_count();
  if (totals.size() != points) {
    fail(ErrorKind::InvalidArgument, "materialized-helicity output has length {}, expected {}", totals.size(), points);
  }
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena helicity totals were selected without a complete runtime");
  }
  const GenericAmplitudeStage& stage = stages->stage;
  if (!execution.helicity_direct_total_plans) {
    execution.helicity_direct_total_plans = std::make_unique<MaterializedHelicityDirectTotalPlans>();
  }
  MaterializedHelicityDirectTotalPlans& plans = *execution.helicity_direct_total_plans;
  const std::uint64_t plan_index =
      colors == nullptr && single_contracted_color_axis(metadata)
          ? quick_cached_plan(plans, stage, metadata, schedule)
          : build_materialized_helicity_direct_total_plan(plans, stage, metadata, schedule.physical_helicity,
                                                          schedule.root_factors, colors);
  // An empty batch returns only after the plan has been bound, so an invalid helicity or colour
  // selection is still reported.
  if (points == 0) return;

  CompiledDirectArenaEngine& engine = *compiled_direct_arena_engine(execution);
  const std::uint64_t tile_capacity = engine.workspace().tile_capacity;
  TRINDLE_INVARIANT(tile_capacity > 0, "compiled Direct-Arena tile capacity");
  for (std::uint64_t start = 0; start < points;) {
    // Ten points with a tile capacity of 4 run as [0, 4), [4, 8) and [8, 10).
    const std::uint64_t end = std::min(points, start + tile_capacity);
    const std::uint64_t n = end - start;
    run_cold_bound_helicity_tile(execution, view, start, end, schedule, parent_schedule);
    // The planes are taken anew for each tile, because the active point count changes when the
    // last tile is shorter.
    const DirectAmplitudePlanes planes = helicity_amplitude_planes(engine, stage.output_count);
    if (n != planes.active()) {
      fail(ErrorKind::InvalidArgument, "materialized helicity output has length {}, expected {}", n, planes.active());
    }
    if (plan_index >= plans.plans.size()) fail(ErrorKind::Integrity, "materialized-helicity direct-total plan {} is not bound", plan_index);
    // Point k of the planes is point start + k of the batch, so the totals are cut to the same
    // window.
    apply_helicity_direct_total_plan(plans.plans[plan_index], planes, execution.normalization.overall_factor, plans.group_scratch,
                                     totals.subspan(start, n));
    start = end;
  }
}

}  // namespace trindle
