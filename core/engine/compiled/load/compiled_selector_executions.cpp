/*
 * Checks the nested executions of a primary manifest against that manifest, and works out which
 * evaluator chunks each colour sector runs. The check functions only read the manifests and throw
 * at the first mismatch; for helicity selectors, the shared checks establish the facts about
 * domain ids that the mode-specific check then relies on. For the schedules, sector ids are
 * gathered from the output slots, mapped to chunks stage by stage, turned round into chunk lists
 * per sector, and validated before they are shared as const.
 */
#include "engine/compiled/load/compiled_selector_executions.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/load/helicity_materialization_load.hpp"
#include "evaluator/evaluator_shape.hpp"

namespace trindle {
namespace {

// Both levels must be present; callers dereference them after a true result.
bool has_helicity_materialization(const ExecutionManifest& m) {
  const auto& recurrence = m.runtime_schema.helicity_recurrence;
  return recurrence && recurrence->materialization;
}

// Compares the identity of the process only. The runtime schemas may differ, which is why
// parent-closure lanes get a separate layout check.
bool matches_primary_contract(const ExecutionManifest& nested, const ExecutionManifest& primary) {
  return nested.process == primary.process && nested.key == primary.key && nested.color_accuracy == primary.color_accuracy &&
         nested.external_pdg_order == primary.external_pdg_order;
}

using DomainStateList = std::span<const HelicitySelectorSourceStateManifest>;

// Orders lists by content, as (label, helicity) pairs from the front, with a list that is a prefix
// of another sorting first. Lists from two different manifests can therefore be looked up in each
// other's maps.
struct DomainStateListOrder {
  bool operator()(DomainStateList a, DomainStateList b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return std::pair(x.external_label, x.helicity) < std::pair(y.external_label, y.helicity);
    });
  }
};

// The source-state lists of a manifest's complete domains, each once, with the first complete
// domain of each list.
std::map<DomainStateList, std::uint64_t, DomainStateListOrder> complete_domain_lists(const HelicityRecurrenceManifest& h) {
  // The keys are views into the manifest's domains, so the map is usable only while that manifest
  // stays alive and unchanged.
  std::map<DomainStateList, std::uint64_t, DomainStateListOrder> lists;
  for (const HelicitySelectorDomainManifest& domain : h.selector_domains) {
    // try_emplace keeps the earlier entry: if domains 2 and 5 are complete with the same states,
    // the list maps to 2.
    if (domain.complete) lists.try_emplace(domain.source_states, domain.id);
  }
  return lists;
}

// The source-state lists of the structural-zero domains; none when an id names no domain.
std::optional<std::set<DomainStateList, DomainStateListOrder>> structural_zero_lists(const HelicityRecurrenceManifest& h) {
  std::set<DomainStateList, DomainStateListOrder> lists;
  for (const std::uint64_t id : h.structural_zero_selector_domain_ids) {
    // The id is used as an index below, so it is bounded first; check_nested_runtime reports the
    // empty result as a contract mismatch.
    if (id >= h.selector_domains.size()) return std::nullopt;
    lists.insert(h.selector_domains[id].source_states);
  }
  return lists;
}

// Uses the elements' own equality, whereas DomainStateListOrder looks at label and helicity only.
bool same_state_list(DomainStateList a, DomainStateList b) { return std::ranges::equal(a, b); }

// Compares the lists but not the domain ids they map to, since two manifests may number the same
// domains differently. Both maps are sorted alike, so a pairwise walk is enough, and the size test
// keeps it from running past the end of `b`.
bool same_keys(const std::map<DomainStateList, std::uint64_t, DomainStateListOrder>& a,
               const std::map<DomainStateList, std::uint64_t, DomainStateListOrder>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return same_state_list(x.first, y.first); });
}

bool same_keys(const std::set<DomainStateList, DomainStateListOrder>& a,
               const std::set<DomainStateList, DomainStateListOrder>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_state_list);
}

// Compares counts and flags, not the contents of stages or slots: two plans with three stages each
// can match although their stages differ.
bool same_layout(const ExecutionPlan& a, const ExecutionPlan& b) {
  const GenericParameterLayoutManifest& x = a.parameter_layout;
  const GenericParameterLayoutManifest& y = b.parameter_layout;
  return x.source_component_parameter_count == y.source_component_parameter_count &&
         x.momentum_parameter_count == y.momentum_parameter_count && x.model_parameter_count == y.model_parameter_count &&
         x.parameter_count_if_flattened == y.parameter_count_if_flattened &&
         x.value_component_count == y.value_component_count && x.source_components_complex == y.source_components_complex &&
         x.momentum_components_real == y.momentum_components_real && x.real_valued_inputs == y.real_valued_inputs &&
         a.current_storage.component_count == b.current_storage.component_count &&
         a.value_storage.component_count == b.value_storage.component_count && a.stages.size() == b.stages.size() &&
         a.amplitude_stage.output_count == b.amplitude_stage.output_count;
}

// Relies on the caller having checked that the primary has helicity materialization and that the
// domain ids of `x` are in range, complete and equal to their positions. Domains of the two
// manifests are matched by their source states, never by id.
void check_nested_runtime(const ExecutionManifest& primary, const ExecutionManifest& e,
                          const HelicitySelectorExecutionManifest& x, std::size_t i) {
  if (!has_helicity_materialization(e)) {
    throw TrindleError::integrity("nested-runtime helicity-selector execution requires helicity materialization");
  }
  const HelicityRecurrenceManifest& p = *primary.runtime_schema.helicity_recurrence;
  const HelicityRecurrenceManifest& n = *e.runtime_schema.helicity_recurrence;
  const auto primary_complete = complete_domain_lists(p);
  const auto nested_complete = complete_domain_lists(n);
  if (!same_keys(primary_complete, nested_complete)) {
    fail(ErrorKind::Integrity,
         "nested-runtime helicity-selector execution {} disagrees with the primary complete-helicity domain contract", i);
  }
  const auto primary_zeros = structural_zero_lists(p);
  const auto nested_zeros = structural_zero_lists(n);
  // An id out of range on either side counts as a disagreement, and the test order keeps an empty
  // optional from being dereferenced.
  if (!primary_zeros || !nested_zeros || !same_keys(*primary_zeros, *nested_zeros)) {
    fail(ErrorKind::Integrity,
         "nested-runtime helicity-selector execution {} disagrees with the primary structural-zero domain contract", i);
  }
  std::set<std::uint64_t> scheduled;
  for (const auto& schedule : n.materialization->selector_schedules) scheduled.insert(schedule.selector_domain_id);
  for (const std::uint64_t d : x.selector_domain_ids) {
    // Translates a primary domain into the nested numbering: if primary domain 3 has the states of
    // nested domain 0, the schedule is looked up under 0.
    const auto nested = nested_complete.find(p.selector_domains[d].source_states);
    if (nested == nested_complete.end()) {
      fail(ErrorKind::Integrity, "nested-runtime helicity-selector execution {} omits selector domain {}", i, d);
    }
    if (!scheduled.contains(nested->second)) {
      fail(ErrorKind::Integrity,
           "nested-runtime helicity-selector execution {} has no materialized schedule for selector domain {}", i, d);
    }
  }
}

// A lane of this kind has neither colour-topology replay nor materialization of its own, and its
// parameter, storage, stage and amplitude output counts must equal the primary's.
void check_parent_closure(const ExecutionManifest& primary, const ExecutionManifest& e) {
  if (e.compiled.lc_topology_replay || e.compiled.color_topology_replay ||
      e.runtime_schema.amplitude_stage.color_topology_replay) {
    throw TrindleError::integrity("parent-closure helicity-selector execution cannot own colour-topology replay");
  }
  if (has_helicity_materialization(e)) {
    throw TrindleError::integrity("parent-closure helicity-selector execution cannot contain helicity materialization");
  }
  if (!same_layout(e.runtime_schema, primary.runtime_schema)) {
    throw TrindleError::integrity("parent-closure helicity-selector execution layout does not match its primary execution");
  }
}

}  // namespace

void check_helicity_sum_execution(const ExecutionManifest& primary) {
  const ExecutionManifest* h = primary.helicity_sum_execution.get();
  // The helicity sum is optional, so a manifest without one passes.
  if (h == nullptr) return;
  if (h->helicity_sum_execution || !h->helicity_selector_executions.empty()) {
    throw TrindleError::integrity("compiled helicity-sum execution cannot contain another auxiliary execution");
  }
  // Without an override the nested load would keep the parent's reduction, because
  // execution_physics returns the given physics unchanged.
  if (!h->physics_reduction) throw TrindleError::integrity("compiled helicity-sum execution has no reduction override");
  if (has_helicity_materialization(*h)) {
    throw TrindleError::integrity("compiled helicity-sum execution cannot contain helicity materialization");
  }
  if (!matches_primary_contract(*h, primary)) {
    throw TrindleError::integrity("compiled helicity-sum execution does not match its primary process contract");
  }
}

void check_helicity_selector_executions(const ExecutionManifest& primary) {
  const auto& executions = primary.helicity_selector_executions;
  // Returns before the materialization requirement, which applies only when there are selectors.
  // Past that requirement the recurrence can be dereferenced.
  if (executions.empty()) return;
  if (!has_helicity_materialization(primary)) {
    throw TrindleError::integrity("compiled helicity-selector executions require primary helicity materialization");
  }
  const auto& domains = primary.runtime_schema.helicity_recurrence->selector_domains;
  // Shared by the whole loop, so a repeat is found within one execution and across executions: {0,
  // 2} followed by {2} fails on domain 2.
  std::set<std::uint64_t> claimed;
  for (std::size_t i = 0; i < executions.size(); ++i) {
    const HelicitySelectorExecutionManifest& x = executions[i];
    if (x.selector_domain_ids.empty()) {
      fail(ErrorKind::Integrity, "compiled helicity-selector execution {} has no selector domains", i);
    }
    for (const std::uint64_t d : x.selector_domain_ids) {
      if (d >= domains.size()) {
        fail(ErrorKind::Integrity, "compiled helicity-selector execution {} references unknown selector domain {}", i, d);
      }
      // An id equal to its position lets later steps use the id as an index, as
      // check_nested_runtime does.
      if (domains[d].id != d || !domains[d].complete) {
        fail(ErrorKind::Integrity, "compiled helicity-selector execution {} references incomplete selector domain {}", i, d);
      }
      if (!claimed.insert(d).second) {
        fail(ErrorKind::Integrity, "compiled helicity-selector executions contain duplicate selector domain {}", d);
      }
    }
    TRINDLE_INVARIANT(x.execution != nullptr, "helicity-selector execution");
    const ExecutionManifest& e = *x.execution;
    if (e.helicity_sum_execution || !e.color_selector_executions.empty()) {
      throw TrindleError::integrity(
          "compiled helicity-selector execution cannot contain a helicity-sum or color-selector auxiliary execution");
    }
    const bool nested_runtime = x.schedule_mode == SelectorScheduleMode::NestedRuntime;
    // Further helicity selectors are allowed below a nested-runtime lane only; their own checks
    // run when that lane is loaded.
    if (!e.helicity_selector_executions.empty() && !nested_runtime) {
      throw TrindleError::integrity("only a nested-runtime helicity-selector execution may contain closure lanes");
    }
    if (!e.physics_reduction) throw TrindleError::integrity("compiled helicity-selector execution has no reduction override");
    if (!matches_primary_contract(e, primary)) {
      throw TrindleError::integrity("compiled helicity-selector execution does not match its primary process contract");
    }
    // Any mode other than NestedRuntime is held to the parent-closure rules.
    if (nested_runtime) {
      check_nested_runtime(primary, e, x, i);
    } else {
      check_parent_closure(primary, e);
    }
  }
}

void check_color_selector_executions(const ExecutionManifest& primary) {
  std::set<std::int64_t> sectors;
  for (const ColorSelectorExecutionManifest& x : primary.color_selector_executions) {
    // The load keys these executions by sector with emplace, which would silently drop a second
    // one for the same sector.
    if (!sectors.insert(x.materialized_sector_id).second) {
      fail(ErrorKind::Integrity, "compiled color-selector executions contain duplicate materialized sector {}",
           x.materialized_sector_id);
    }
    TRINDLE_INVARIANT(x.execution != nullptr, "color-selector execution");
    const ExecutionManifest& e = *x.execution;
    // Colour-selector executions are leaves of the tree: no auxiliary execution of any sort may
    // sit below them.
    if (e.helicity_sum_execution || !e.helicity_selector_executions.empty() || !e.color_selector_executions.empty()) {
      throw TrindleError::integrity("compiled color-selector execution cannot contain auxiliary executions");
    }
    if (!e.physics_reduction) throw TrindleError::integrity("compiled color-selector execution has no reduction override");
    if (!matches_primary_contract(e, primary)) {
      throw TrindleError::integrity("compiled color-selector execution does not match its primary process contract");
    }
  }
}

// Gives the sector set of each chunk, in chunk order. With chunks [0, 4) and [4, 10) and slots [0,
// 4) of sector 1, [4, 7) and [7, 10) of sector 2, the result is {1}, {2}. Were the second slot [3,
// 7), it would also touch chunk 0, whose set is already {1}, and the call would fail.
std::vector<std::set<std::int64_t>> map_stage_chunk_sectors(const GenericSerializedStageEvaluatorManifest& e,
                                                            const std::set<std::int64_t>& sectors) {
  const std::vector<ChunkRange> ranges = evaluator_chunk_ranges(e);
  const std::string label = trindle::quoted(e.evaluator_label);
  // An empty optional means that no slot has touched the chunk yet, which differs from a slot that
  // names no sectors and so owns it with an empty set.
  std::vector<std::optional<std::set<std::int64_t>>> owned(ranges.size());
  for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
    if (slot.output_start >= slot.output_stop || slot.output_stop > e.output_length) {
      fail(ErrorKind::Artifact, "compiled color selector stage {} has an invalid output slot", label);
    }
    // A repeated id shows as a size difference: [2, 2] makes a set of one from a list of two.
    // std::includes needs sorted input, which both sets provide.
    const std::set<std::int64_t> ids(slot.color_selector_domain_ids.begin(), slot.color_selector_domain_ids.end());
    if (ids.size() != slot.color_selector_domain_ids.size() ||
        !std::includes(sectors.begin(), sectors.end(), ids.begin(), ids.end())) {
      fail(ErrorKind::Artifact, "compiled color selector stage {} has invalid materialized-sector coverage", label);
    }
    // A slot may span several chunks and a chunk may hold several slots. A chunk runs as a whole,
    // so its slots must agree on their sectors exactly.
    const ChunkSpan touched = chunks_overlapping(ranges, slot.output_start, slot.output_stop);
    for (std::size_t k = touched.first; k < touched.last; ++k) {
      if (!owned[k]) {
        owned[k] = ids;
      } else if (*owned[k] != ids) {
        fail(ErrorKind::Artifact, "compiled color selector stage {} evaluator chunk {} crosses selector domains", label, k);
      }
    }
  }
  std::vector<std::set<std::int64_t>> result;
  result.reserve(owned.size());
  for (std::size_t k = 0; k < owned.size(); ++k) {
    // A chunk without a slot could not be assigned to any sector, so it is an error rather than an
    // empty set.
    if (!owned[k]) fail(ErrorKind::Artifact, "compiled color selector stage {} evaluator chunk {} has no output ownership", label, k);
    result.push_back(std::move(*owned[k]));
  }
  return result;
}

std::optional<ColorSelectorScheduleMap> load_color_selector_schedules(const GenericStageEvaluatorArtifactsManifest& artifacts,
                                                                      const ExecutionManifest& manifest,
                                                                      const std::set<std::int64_t>& lc_sectors) {
  // The union over the amplitude stage and all stages has to be complete before the mapping
  // starts, as map_stage_chunk_sectors checks its slots against it.
  std::set<std::int64_t> sectors;
  auto collect = [&](const GenericSerializedStageEvaluatorManifest& e) {
    for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
      sectors.insert(slot.color_selector_domain_ids.begin(), slot.color_selector_domain_ids.end());
    }
  };
  collect(artifacts.amplitude_stage);
  for (const GenericSerializedStageEvaluatorManifest& stage : artifacts.stages) collect(stage);
  // No sector on any slot means the artifacts have no colour selection, which is a valid result
  // and not an error.
  if (sectors.empty()) return std::nullopt;
  // An empty `lc_sectors` turns the comparison off; otherwise the two sets must be equal, so a
  // missing sector fails just like an extra one.
  if (!lc_sectors.empty() && sectors != lc_sectors) {
    throw TrindleError::artifact("compiled color-selector metadata does not match LC topology-replay sectors");
  }
  const CompiledChunkPlan plan = build_compiled_chunk_plan(artifacts, manifest.runtime_schema);
  const auto& slots = manifest.runtime_schema.current_storage.current_slots;
  // One flag per current slot, by position. Source currents are marked from the start, since no
  // chunk has to compute them.
  std::vector<std::uint8_t> available(slots.size(), 0);
  for (std::size_t c = 0; c < slots.size(); ++c) available[c] = slots[c].is_source ? 1 : 0;

  std::map<std::int64_t, ColorSelectorSchedule> schedules;
  // Each sector gets a list for each stage up front, so a stage where it has no chunks stays an
  // empty list and the indices keep matching artifacts.stages.
  for (const std::int64_t s : sectors) schedules[s].stage_chunks.resize(artifacts.stages.size());
  for (std::size_t stage = 0; stage < artifacts.stages.size(); ++stage) {
    const auto chunk_sectors = map_stage_chunk_sectors(artifacts.stages[stage], sectors);
    for (std::uint64_t k = 0; k < chunk_sectors.size(); ++k) {
      // Turns chunk-to-sectors into sector-to-chunks: {1, 2}, {2}, {1} gives chunks 0 and 2 for
      // sector 1, and 0 and 1 for sector 2. As k rises, the lists are ascending without repeats.
      for (const std::int64_t s : chunk_sectors[k]) schedules[s].stage_chunks[stage].push_back(k);
    }
  }
  const auto amplitude_sectors = map_stage_chunk_sectors(artifacts.amplitude_stage, sectors);
  for (std::uint64_t k = 0; k < amplitude_sectors.size(); ++k) {
    for (const std::int64_t s : amplitude_sectors[k]) schedules[s].amplitude_chunks.push_back(k);
  }

  ColorSelectorScheduleMap loaded;
  for (auto& [sector, schedule] : schedules) {
    // A sector may have been collected from stage slots alone; it would then produce no amplitude,
    // so it is refused.
    if (schedule.amplitude_chunks.empty()) {
      fail(ErrorKind::Artifact, "compiled color selector sector {} has no amplitude chunk coverage", sector);
    }
    // Has to come before the schedule is moved into its shared const object below, which leaves
    // the local one emptied.
    validate_chunk_activation(fmt::format("compiled color selector sector {}", sector), available, plan,
                              schedule.stage_chunks, schedule.amplitude_chunks, std::nullopt, std::nullopt);
    // The sectors arrive in ascending order, so the end is the fitting hint for the insertion.
    loaded.emplace_hint(loaded.end(), sector, std::make_shared<const ColorSelectorSchedule>(std::move(schedule)));
  }
  return loaded;
}

}  // namespace trindle
