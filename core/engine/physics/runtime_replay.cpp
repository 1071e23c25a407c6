/*
 * Derives the LC topology replay of a compiled execution and keeps the inputs of that replay
 * consistent across its nested executions. A replay is first resolved whole from the execution's
 * contract and the physics metadata, then narrowed to a helicity and colour request, where each
 * source group gets its materialized sectors and, if a strict set of conditions holds, a plan for
 * a direct total. Both results are cached on the execution itself, and the caches do not record
 * which metadata or contract they came from. The functions that bind metadata, permute labels or
 * rewrite reduction ids therefore empty them. Reduction ids must be rewritten before metadata is
 * bound, because binding builds the nested metadata from them.
 */
#include "engine/physics/runtime_replay.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {
namespace {

// The two caches go together, since a selection is built from the resolved replay and its
// positions. Results already handed out stay valid through their own shared pointers.
void empty_replay_caches(CompiledExecution& execution) noexcept {
  execution.lc_replay_cache.reset();
  execution.lc_replay_selection_cache.reset();
}

// Callers dereference the stage at once, so a missing one becomes an Artifact error here. The
// reference does not keep the stage alive.
const CompiledAmplitudeEvaluators& loaded_amplitude_stage(const CompiledExecution& execution) {
  if (execution.amplitude_evaluators == nullptr) {
    throw TrindleError::artifact("LC topology replay requires a loaded compiled amplitude stage");
  }
  return *execution.amplitude_evaluators;
}

// The materialized sector of each computed colour position; of several sectors computing one
// colour, the largest.
std::map<std::uint64_t, std::int64_t> sector_by_color(const CompiledExecution& execution,
                                                      const ResolvedPhysicsMetadata& metadata) {
  const CompiledAmplitudeEvaluators& stage = loaded_amplitude_stage(execution);
  const ReplaySectorBindings bindings =
      build_topology_replay_coherent_groups(execution.lc_topology_replay, metadata, stage.coherent_groups());
  std::map<std::uint64_t, std::int64_t> out;
  // Assignment overwrites, so the last sector visited wins: sector 2 and then sector 5 bound to
  // colour position 1 leave 1 -> 5. An `emplace` would keep 2.
  for (const auto& [sector, binding] : bindings) out[binding.color_position] = sector;
  return out;
}

// A quick answer from the cache for a single id on one axis with the other axis whole, without
// resolving the id list.
bool single_id_cache_hit(const CachedReplaySelection& cached, const ResolvedPhysicsMetadata& metadata,
                         const std::optional<CheckedSelection>& helicity_ids, const std::optional<CheckedSelection>& color_ids) {
  // A false result only means that the quick test could not decide; the caller then resolves the
  // ids and compares the whole request. An absent list on either side stands for the whole axis,
  // so the cached request must be open on the same axis as the new one.
  const SelectionComponents& request = cached.request;
  if (!helicity_ids && color_ids && color_ids->size() == 1 && !request.helicity_positions && request.color_positions &&
      request.color_positions->size() == 1) {
    const auto position = metadata.color_position(color_ids->front());
    // An unknown id has no position and counts as a miss, which leaves it to the full resolution.
    return position && *position == request.color_positions->front();
  }
  if (!color_ids && helicity_ids && helicity_ids->size() == 1 && !request.color_positions && request.helicity_positions &&
      request.helicity_positions->size() == 1) {
    const auto position = metadata.helicity_position(helicity_ids->front());
    return position && *position == request.helicity_positions->front();
  }
  return false;
}

// Binary search: `sorted` must be in ascending byte order, or ids that are present can be missed.
bool contains_id(const std::vector<std::string>& sorted, const std::string& id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Linear scan, for lists whose order is not relied on.
bool lists_id(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The common factor of every compact source of the group's single mapping, when every source's
// entries sum to the same finite value.
std::optional<double> uniform_source_factor(const ReplaySourceGroup& group, std::uint64_t selected_count) {
  const std::uint64_t n = group.materialized_component_count;
  if (n == 0) return std::nullopt;
  std::vector<double> sums(n, 0.0);
  // Only the first entry list is read, so the caller must already know that the group has a single
  // mapping. With two sources and entries (0, 0.5), (1, 1.0), (0, 0.5), the sums are 1.0 and 1.0
  // and the factor is 1.0. A source without entries keeps the sum 0.
  for (const ReplaySelectionEntry& entry : group.entries.front()) {
    // The source index must be checked before it is used to index `sums`.
    if (entry.compact_source >= n || entry.output_position >= selected_count || !std::isfinite(entry.factor)) {
      return std::nullopt;
    }
    sums[entry.compact_source] += entry.factor;
  }
  // Finite factors can still add up to infinity, and infinity equals itself, so the equality test
  // below would not catch it.
  if (!std::isfinite(sums.front())) return std::nullopt;
  for (const double sum : sums) {
    // The comparison is exact, without a tolerance: one factor can replace the separate sums only
    // if they are identical.
    if (!(sum == sums.front())) return std::nullopt;
  }
  return sums.front();
}

// Whether the nested level of the group's sector computes exactly the totals of the group's source
// helicity and colour pairs (conditions 4 to 9 of a direct total).
bool sector_runtime_covers_group(const CompiledExecution& sector, const ReplaySourceGroup& group) {
  if (group.source_helicity_ids.empty() || group.source_color_ids.empty()) return false;
  const bool materialized = sector.helicity_recurrence && sector.helicity_recurrence->materialization;
  if (sector.helicity_sum_execution || sector.lc_topology_replay_enabled || materialized) return false;
  if (sector.resolved_physics == nullptr || sector.amplitude_evaluators == nullptr) return false;
  const CompiledAmplitudeEvaluators& stage = *sector.amplitude_evaluators;
  const ResolvedPhysicsMetadata& physics = *sector.resolved_physics;
  if (stage.reduces_through_symmetric_group_fft() || physics.physics.reduction.kind != ReductionKind::LcDiagonal) {
    return false;
  }
  std::uint64_t pairs_expected = 0;
  // Two helicities and three colours call for 6 pairs. A product that overflows counts as not
  // covered.
  if (!checked_mul(group.source_helicity_ids.size(), group.source_color_ids.size(), pairs_expected)) return false;

  // Every reduction group of the sector's physics is a coherent group of its stage, and no other.
  const std::span<const CoherentAmplitudeGroup> coherent = stage.coherent_groups();
  const std::vector<ReductionGroup>& groups = physics.physics.reduction.groups;
  if (groups.empty() || groups.size() != coherent.size()) return false;
  // Sets make the comparison independent of order but swallow duplicates, hence the length test
  // above: coherent ids 1, 1, 2 and reduction ids 1, 2 give equal sets, yet 3 entries against 2.
  std::set<std::int64_t> coherent_ids;
  for (const CoherentAmplitudeGroup& g : coherent) coherent_ids.insert(g.group_id);
  std::set<std::int64_t> reduction_ids;
  for (const auto& [id, g] : physics.groups_by_evaluator_id) reduction_ids.insert(id);
  if (coherent_ids != reduction_ids) return false;

  // The views point into the id strings of `groups`, which the sector's metadata holds for longer
  // than this set lives.
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const ReductionGroup& g : groups) {
    if (g.physical_helicity_ids.empty() || g.physical_color_ids.empty()) continue;
    if (!lists_id(g.physical_helicity_ids, g.representative_helicity_id) ||
        !lists_id(g.physical_color_ids, g.representative_color_id)) {
      return false;
    }
    for (const std::string& h : g.physical_helicity_ids) {
      if (!contains_id(group.source_helicity_ids, h)) return false;
      for (const std::string& c : g.physical_color_ids) {
        // A failed `emplace` means that two groups, or one list with a repeated id, contain the
        // same pair, which would then be counted twice in a total.
        if (!contains_id(group.source_color_ids, c) || !pairs.emplace(h, c).second) return false;
      }
    }
  }
  // Each pair lies in the source product and none repeats, so an equal count proves that the
  // product is covered exactly. A repeated source id would only raise the expected count and give
  // false.
  return pairs.size() == pairs_expected;
}

// Plans a total taken straight from one nested sector execution and scaled by one factor; none
// means that the group has no such shortcut. It needs one mapping, one materialized sector, one
// common factor and a nested execution that covers the group's pairs exactly. A helicity list in
// the request rules it out, whatever ids it names. `materialized_sectors` must be filled in
// beforehand.
std::optional<DirectTotalPlan> direct_total_plan(const CompiledExecution& execution, const ReplaySourceGroup& group,
                                                 std::uint64_t selected_count, bool helicities_requested) {
  if (helicities_requested || group.mapping_indices.size() != 1 || !group.materialized_sectors ||
      group.materialized_sectors->size() != 1) {
    return std::nullopt;
  }
  const std::optional<double> factor = uniform_source_factor(group, selected_count);
  if (!factor) return std::nullopt;
  const std::int64_t sector = *group.materialized_sectors->begin();
  const auto nested = execution.color_selector_executions.find(sector);
  if (nested == execution.color_selector_executions.end() || !sector_runtime_covers_group(*nested->second, group)) {
    return std::nullopt;
  }
  return DirectTotalPlan{group.mapping_indices.front(), sector, *factor};
}

}  // namespace

// Resolves the replay on the first call and returns the cached object afterwards, without looking
// at `metadata` again, so a change of metadata or contract has to empty the caches first. The
// cache is written only after resolution succeeds, so a failed call is retried by the next one. No
// lock is taken: calls on the same execution must not overlap.
std::shared_ptr<const ResolvedLcTopologyReplay> prepare_lc_topology_replay(CompiledExecution& execution,
                                                                           const ResolvedPhysicsMetadata& metadata) {
  if (execution.lc_replay_cache) return execution.lc_replay_cache;
  const CompiledAmplitudeEvaluators& stage = loaded_amplitude_stage(execution);
  const LcTopologyReplayContract& contract = execution.lc_topology_replay;
  const ReplaySectorBindings bindings = build_topology_replay_coherent_groups(contract, metadata, stage.coherent_groups());
  auto replay = std::make_shared<const ResolvedLcTopologyReplay>(
      resolve_lc_topology_replay(metadata, contract.label_permutations, contract.entries, bindings));
  execution.lc_replay_cache = replay;
  return replay;
}

// Remembers only the latest selection. A request is matched first by its single id, then by its
// resolved positions, and is built anew if both fail. `replay` is not part of the match, so it
// must be the one prepared for the current caches.
std::shared_ptr<const LcTopologyReplaySelection> select_lc_topology_replay(
    CompiledExecution& execution, const ResolvedPhysicsMetadata& metadata, const ResolvedLcTopologyReplay& replay,
    const std::optional<CheckedSelection>& helicity_ids, const std::optional<CheckedSelection>& color_ids) {
  std::optional<CachedReplaySelection>& cache = execution.lc_replay_selection_cache;
  if (cache && single_id_cache_hit(*cache, metadata, helicity_ids, color_ids)) return cache->selection;
  SelectionComponents request = resolve_selection_components(metadata, helicity_ids, color_ids);
  if (cache && cache->request == request) return cache->selection;

  LcTopologyReplaySelection selection = build_topology_replay_selection(metadata, replay, request);
  const std::map<std::uint64_t, std::int64_t> sectors = sector_by_color(execution, metadata);
  std::uint64_t selected_count = 0;
  // The number of selected helicity and colour pairs bounds the output positions accepted in the
  // direct total check.
  if (!checked_mul(selection.selected_helicity_positions.size(), selection.selected_color_positions.size(), selected_count)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  for (ReplaySourceGroup& group : selection.source_groups) {
    std::set<std::int64_t> materialized;
    for (const std::string& id : group.source_color_ids) {
      const auto position = metadata.color_position(id);
      if (!position) fail(ErrorKind::Integrity, "LC topology replay selected unknown materialized color {}", id);
      const auto sector = sectors.find(*position);
      if (sector == sectors.end()) fail(ErrorKind::Integrity, "LC topology replay has no materialized sector for color {}", id);
      materialized.insert(sector->second);
    }
    // This must precede the next statement, which reads the sector set to decide on a direct
    // total.
    group.materialized_sectors = std::move(materialized);
    group.direct_total = direct_total_plan(execution, group, selected_count, helicity_ids.has_value());
  }
  auto shared = std::make_shared<const LcTopologyReplaySelection>(std::move(selection));
  // The cache is replaced only once the selection is complete, so an error above leaves the
  // previous one in place.
  cache = CachedReplaySelection{std::move(request), shared};
  return shared;
}

// Colours that share a sector yield one entry, so the result can be smaller than the list. The
// bindings are rebuilt on each call; neither cache is read or written.
std::set<std::int64_t> topology_replay_materialized_sectors(CompiledExecution& execution,
                                                            const ResolvedPhysicsMetadata& metadata,
                                                            const CheckedSelection& color_ids) {
  const std::map<std::uint64_t, std::int64_t> sectors = sector_by_color(execution, metadata);
  std::set<std::int64_t> out;
  for (const std::string& id : color_ids) {
    const auto position = metadata.color_position(id);
    if (!position) fail(ErrorKind::Integrity, "LC topology replay selected unknown materialized color {}", id);
    const auto sector = sectors.find(*position);
    if (sector == sectors.end()) fail(ErrorKind::Integrity, "LC topology replay color {} has no materialized sector", id);
    out.insert(sector->second);
  }
  return out;
}

// Binds metadata to a level and then to the levels nested in it. A nested level without its own
// reduction shares the pointer of its parent; one with its own gets separate metadata, with its
// own identity, which its children then inherit. If building that metadata fails, the levels
// already visited stay bound to the new metadata.
void bind_runtime_physics_metadata(CompiledExecution& execution, std::shared_ptr<const ResolvedPhysicsMetadata> metadata) {
  TRINDLE_INVARIANT(metadata != nullptr, "resolved physics metadata to bind");
  empty_replay_caches(execution);
  execution.resolved_physics = metadata;
  for_each_nested_execution(execution, [&](CompiledExecution& nested) {
    if (!nested.physics_reduction) {
      bind_runtime_physics_metadata(nested, metadata);
      return;
    }
    // The shared metadata is immutable, so the reduction is replaced in a copy of the physics.
    ProcessPhysics physics = metadata->physics;
    physics.reduction = *nested.physics_reduction;
    bind_runtime_physics_metadata(nested, build_resolved_physics_metadata(std::move(physics)));
  });
}

// Requires a permutation of 0 to n-1 with n equal to the external leg count: for three legs {1, 0,
// 2} passes, while {1, 1, 2} fails at its second entry. The helicity-sum and helicity-selector
// executions are handled before the replay test, so they are relabelled even when this level has
// no replay. Each of them checks the length against its own leg count.
void apply_alias_label_permutation(CompiledExecution& execution, std::span<const std::uint64_t> permutation) {
  const std::uint64_t n = permutation.size();
  bool valid = n == execution.external_leg_count;
  std::vector<bool> seen(valid ? n : 0, false);
  for (std::uint64_t i = 0; valid && i < n; ++i) {
    valid = permutation[i] < n && !seen[permutation[i]];
    if (valid) seen[permutation[i]] = true;
  }
  if (!valid) throw TrindleError::artifact("process alias has an invalid public-label permutation for LC topology replay");
  if (execution.helicity_sum_execution) apply_alias_label_permutation(*execution.helicity_sum_execution, permutation);
  for (const auto& nested : execution.helicity_selector_executions) apply_alias_label_permutation(*nested, permutation);
  if (!execution.lc_topology_replay_enabled) return;

  std::vector<LcLabelPermutation>& mappings = execution.lc_topology_replay.label_permutations;
  // Starting from the base mappings, when present, keeps repeated calls from compounding. Without
  // them the current mappings are the input, and a second call permutes the result of the first.
  const std::vector<LcLabelPermutation>& base =
      execution.lc_base_label_permutations ? *execution.lc_base_label_permutations : mappings;
  std::vector<LcLabelPermutation> relabelled;
  relabelled.reserve(base.size());
  for (const LcLabelPermutation& pairs : base) {
    LcLabelPermutation& out = relabelled.emplace_back();
    out.reserve(pairs.size());
    // With permutation {2, 0, 1} the pair (0, 1) becomes (2, 0). Both labels must be below the leg
    // count, as they index the permutation directly.
    for (const auto& [r, s] : pairs) out.emplace_back(permutation[r], permutation[s]);
  }
  // `base` may refer to `mappings` itself, so the result is assembled separately and moved in only
  // after the loop.
  mappings = std::move(relabelled);
  empty_replay_caches(execution);
}

// Rewrites the reduction ids in place through the two maps, level by level. An id missing from its
// map is an error, and ids translated before it stay translated. A second call would look up the
// already translated ids. The bound metadata is not rebuilt here, so it has to be bound again for
// the new ids to show.
void remap_runtime_reduction_overrides(CompiledExecution& execution, const AliasIdMap& helicity_ids,
                                       const AliasIdMap& color_ids) {
  empty_replay_caches(execution);
  const auto translate = [](const AliasIdMap& map, std::string& id, std::string_view what) {
    const auto found = map.find(id);
    if (found == map.end()) fail(ErrorKind::Integrity, "reduction override {} {} is absent from alias remapping", what, id);
    id = found->second;
  };
  if (execution.physics_reduction) {
    for (ReductionGroup& group : execution.physics_reduction->groups) {
      translate(helicity_ids, group.representative_helicity_id, "representative helicity");
      translate(color_ids, group.representative_color_id, "representative color");
      for (std::string& id : group.physical_helicity_ids) translate(helicity_ids, id, "physical helicity");
      for (std::string& id : group.physical_color_ids) translate(color_ids, id, "physical color");
    }
  }
  for_each_nested_execution(execution, [&](CompiledExecution& nested) {
    remap_runtime_reduction_overrides(nested, helicity_ids, color_ids);
  });
}

// Replaces the codes at each level of the tree. `codes` must not view an execution's own
// `external_pdg_order`, because `assign` may not read from the vector it overwrites.
void set_runtime_external_pdg_order(CompiledExecution& execution, std::span<const std::int32_t> codes) {
  execution.external_pdg_order.assign(codes.begin(), codes.end());
  for_each_nested_execution(execution, [&](CompiledExecution& nested) { set_runtime_external_pdg_order(nested, codes); });
}

}  // namespace trindle
