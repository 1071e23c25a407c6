/*
 * Turns the construction state of two kinds of runtime into one set of counters and writes them as
 * a JSON document. For an on-the-fly lane, each family record is first reduced to plain figures,
 * and the census then sums the retained ones and picks the union census to show. For a recurrence
 * runtime, the persisted family is copied into figures in the same way before it is counted. Both
 * paths meet in the JSON writer, so the counting itself works on value structs and never touches a
 * live lane.
 */
#include "engine/on_the_fly/runtime/on_the_fly_state_census.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "common/error.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_documents.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "recurrence/on_the_fly/persisted_family.hpp"

namespace trindle {
namespace state_census_rules {

// Held in 64 bits so that 64-bit counts are compared before they are narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// `value` added to `sum` unless the result would pass 2^32 - 1.
bool add_u32(std::uint32_t& sum, std::uint64_t value) noexcept {
  // Compares with the room left, not with the total, because the total could wrap: with sum 10 and
  // value 2^64 - 5, the addition gives 5 and would pass. The subtraction cannot go below zero,
  // since sum is itself 32 bits wide. On false, sum is unchanged.
  if (value > kU32Max - sum) return false;
  sum = static_cast<std::uint32_t>(sum + value);
  return true;
}

// The union census of a persisted family, or none where a count does not fit u32.
std::optional<FamilyUnionCensus> persisted_union_census(const PersistedFamilyFigures& family,
                                                        std::uint32_t& distinct_executors) {
  // An absent source table and one too large end the same way. distinct_executors is written only
  // on success, so the caller's initial value survives every early return.
  if (!family.source_count || *family.source_count > kU32Max) return std::nullopt;
  FamilyUnionCensus census;
  census.query_count = family.query_count;
  census.amplitude_destination_count = family.query_count;
  census.unique_current_count = family.unique_current_count;
  census.unique_current_component_count = family.unique_current_component_count;
  census.source_rows = static_cast<std::uint32_t>(*family.source_count);
  // The source table counts as one call group whatever its size, so a table with 0 sources still
  // gives 1 group and 0 rows.
  census.source_executor_call_groups = 1;
  // A set, so an executor shared by several groups counts once: groups bound to 7, 7 and 9 give 2.
  std::set<std::uint32_t> executors;
  for (const PersistedFamilyCallGroup& group : family.call_groups) {
    // Checked for every role, so a Source group with too many rows also drops the census, although
    // its rows are not added below.
    if (group.row_count > kU32Max) return std::nullopt;
    // Both stay null for a group whose rows are not tallied by role; the addition below tests for
    // that.
    std::uint32_t* groups = nullptr;
    std::uint32_t* rows = nullptr;
    switch (group.role) {
      case DirectExecutorRole::Contribution:
        groups = &census.contribution_executor_call_groups;
        rows = &census.contribution_rows;
        break;
      case DirectExecutorRole::Finalization:
        groups = &census.finalization_executor_call_groups;
        rows = &census.finalization_rows;
        break;
      case DirectExecutorRole::Closure:
        groups = &census.closure_executor_call_groups;
        rows = &census.closure_rows;
        break;
      case DirectExecutorRole::Source: break;  // the sources are counted from the source table
    }
    // One failed addition discards the whole census, so a partly updated tally is never returned.
    // For example, contribution groups of 5 and 6 rows leave 2 groups and 11 rows.
    if (groups != nullptr && (!add_u32(*groups, 1) || !add_u32(*rows, group.row_count))) return std::nullopt;
    if (group.executor) executors.insert(*group.executor);
  }
  // A set of 32-bit values can hold 2^32 entries, one more than the count can express.
  if (executors.size() > kU32Max) return std::nullopt;
  distinct_executors = static_cast<std::uint32_t>(executors.size());
  return census;
}

// The amplitude destinations a record's projection names: its present slots.
std::uint64_t present_slots(std::span<const AmplitudeProjectionSlot> projection) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(projection, [](const AmplitudeProjectionSlot& slot) { return slot.present; }));
}

}  // namespace state_census_rules

FamilyUnionCensus family_union_census(const QueryFamilyCensus& census) noexcept {
  FamilyUnionCensus u;
  u.query_count = census.query_count;
  u.unique_current_count = census.union_current_count;
  u.unique_current_component_count = census.union_current_component_count;
  u.source_rows = census.union_source_rows;
  u.contribution_rows = census.union_contribution_rows;
  u.finalization_rows = census.union_finalization_rows;
  u.closure_rows = census.union_closure_rows;
  u.amplitude_destination_count = census.amplitude_destination_count;
  u.source_executor_call_groups = census.union_source_executor_groups;
  u.contribution_executor_call_groups = census.union_contribution_executor_groups;
  u.finalization_executor_call_groups = census.union_finalization_executor_groups;
  u.closure_executor_call_groups = census.union_closure_executor_groups;
  return u;
}

OnTheFlyFamilyFigures lc_family_figures(const LcFamilyRecord& record) {
  OnTheFlyFamilyFigures figures;
  // The state decides only the handle count. Requests and destinations are counted in any state,
  // and the union census depends on has_family alone.
  figures.executor_handle_count = record.state == 1 ? 1 : 0;
  figures.request_count = record.requests.size();
  figures.amplitude_destination_count = state_census_rules::present_slots(record.amplitude_projection);
  if (record.has_family != 0) figures.union_census = family_union_census(record.family_census);
  return figures;
}

OnTheFlyFamilyFigures contracted_family_figures(const ContractedFamilyRecord& record) {
  OnTheFlyFamilyFigures figures;
  figures.executor_handle_count = record.state == 1 ? 1 : 0;
  // The request count is taken from the projection, absent slots included: 6 slots with 4 present
  // give 6 requests and 4 destinations.
  figures.request_count = record.amplitude_projection.size();
  figures.amplitude_destination_count = state_census_rules::present_slots(record.amplitude_projection);
  if (record.has_family != 0) figures.union_census = family_union_census(record.family_census);
  return figures;
}

// Builds a snapshot by value, so the result holds no pointers into the lane's records. The
// retained records keep their order, which is what lets the copied index select the same entry in
// the new list.
OnTheFlyLaneFamilies lane_families(const OnTheFlyLane& lane) {
  OnTheFlyLaneFamilies families;
  if (lane.pending_lc_record()) families.pending_lc = lc_family_figures(*lane.pending_lc_record());
  for (const LcFamilyRecord& record : lane.retained_lc_records()) {
    families.retained_lc.push_back(lc_family_figures(record));
  }
  // Copied without a range check; census_on_the_fly_state tests it against the list before using
  // it.
  families.retained_lc_index = lane.retained_lc_selection();
  if (lane.pending_contracted_record()) {
    families.pending_contracted = contracted_family_figures(*lane.pending_contracted_record());
  }
  if (lane.retained_contracted_record()) {
    families.retained_contracted = contracted_family_figures(*lane.retained_contracted_record());
  }
  return families;
}

std::uint64_t semantic_executor_binding_count(const QueryFamilyArena& arena) noexcept {
  return arena.retained_bindings ? arena.retained_bindings->size() : 0;
}

RuntimeStateCensus census_on_the_fly_state(const OnTheFlyLaneFamilies& families,
                                           std::uint64_t process_preparation_count,
                                           std::uint64_t retained_selection_count,
                                           std::uint64_t semantic_executor_binding_count) {
  RuntimeStateCensus census;
  // Applied to retained families only. The handles, requests and destinations of a pending family
  // stay out of these sums.
  const auto retain = [&](const OnTheFlyFamilyFigures& family) {
    ++census.retained_family_count;
    census.retained_executor_handle_count += family.executor_handle_count;
    census.retained_request_count += family.request_count;
    census.retained_amplitude_destination_count += family.amplitude_destination_count;
  };
  for (const OnTheFlyFamilyFigures& family : families.retained_lc) retain(family);
  if (families.retained_contracted) retain(*families.retained_contracted);
  census.pending_family_count = (families.pending_lc ? 1 : 0) + (families.pending_contracted ? 1 : 0);
  census.process_preparation_count = process_preparation_count;
  census.retained_selection_count = retained_selection_count;
  // The only total narrowed to 32 bits, so the check must come before the cast. Unlike the
  // persisted path, which omits its union census when a count is too large, this one throws and
  // returns no census.
  if (semantic_executor_binding_count > state_census_rules::kU32Max) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly semantic executor binding count exceeds u32");
  }
  census.semantic_executor_binding_count = static_cast<std::uint32_t>(semantic_executor_binding_count);

  const OnTheFlyFamilyFigures* lc = nullptr;
  // A pending record wins even when it has no union census; the search then moves on to the
  // contracted records and does not try the retained LC one.
  if (families.pending_lc) {
    lc = &*families.pending_lc;
  } else if (families.retained_lc_index && *families.retained_lc_index < families.retained_lc.size()) {
    // An index at or past the end selects nothing: index 1 with one retained record leaves lc
    // null.
    lc = &families.retained_lc[*families.retained_lc_index];
  }
  if (lc != nullptr && lc->union_census) {
    census.active_family_union_census = lc->union_census;
  } else {
    // The same precedence applies here: a pending contracted record without a union census hides
    // the retained one, and the result stays empty.
    const std::optional<OnTheFlyFamilyFigures>& contracted =
        families.pending_contracted ? families.pending_contracted : families.retained_contracted;
    if (contracted) census.active_family_union_census = contracted->union_census;
  }
  return census;
}

// ---------------------------------------------------------------------------------------------
// Recurrence runtimes.

std::optional<PersistedFamilyFigures> persisted_family_figures(const PersistedHelicityState& state) {
  if (state.family == nullptr) return std::nullopt;
  PersistedFamilyFigures figures;
  // Without a layout the query count stays 0, but the family is still reported as present.
  if (state.layout) figures.query_count = state.layout->amplitude_destination_count;
  // The current and source counts come only from this concrete type. For any other family
  // source_count stays absent, so persisted_union_census yields none instead of a census full of
  // zeros.
  if (const auto* family = dynamic_cast<const DirectPersistedHelicityFamily*>(state.family.get())) {
    figures.unique_current_count = family->active_current_count();
    figures.unique_current_component_count = family->active_component_count();
    figures.source_count = family->source_selections().size();
  }
  for (const PersistedScheduleGroup& group : state.family->schedule().row_groups) {
    PersistedFamilyCallGroup& call = figures.call_groups.emplace_back();
    // The cast is unchecked and relies on the schedule's role numbers matching the enumerators of
    // DirectExecutorRole; renumbering either side would move rows into another tally.
    call.role = static_cast<DirectExecutorRole>(group.role);
    call.row_count = group.row_count;
    // The sentinel becomes an absent value here, otherwise it would enter the set of distinct
    // executors as if it were a real one.
    if (group.executor != kPersistedNoExecutor) call.executor = group.executor;
  }
  return figures;
}

RuntimeStateCensus census_persisted_family(const std::optional<PersistedFamilyFigures>& family) {
  RuntimeStateCensus census;
  const std::uint64_t present = family ? 1 : 0;
  census.process_preparation_count = present;
  census.retained_family_count = present;
  census.retained_selection_count = present;
  census.retained_executor_handle_count = present;
  if (!family) return census;
  std::uint32_t distinct_executors = 0;
  // distinct_executors is meaningful only when a census comes back, so it is read inside the check
  // below. A family of 4 queries whose groups bind executors 2, 2 and 3 reports 4 requests, 4
  // destinations and 2 bindings.
  census.active_family_union_census = state_census_rules::persisted_union_census(*family, distinct_executors);
  if (census.active_family_union_census) {
    census.retained_request_count = family->query_count;
    census.retained_amplitude_destination_count = family->query_count;
    census.semantic_executor_binding_count = distinct_executors;
  }
  return census;
}

std::string runtime_state_census_json(std::string_view process_id, const RuntimeStateCensus& census) {
  // Starts as JSON null, so the member is written even when there is no active union census.
  JsonValue union_census(JsonNull{});
  if (const std::optional<FamilyUnionCensus>& u = census.active_family_union_census) {
    const auto count = [](std::uint32_t value) { return JsonValue(std::uint64_t{value}); };
    JsonObject object;
    // Members are appended by hand in ascending byte order of their keys, here and in the outer
    // document, so a new key belongs at its sorted place and not at the end.
    object.emplace_back("basis", JsonValue(std::string("shared-query-family-union-v1")));
    object.emplace_back("query_count", count(u->query_count));
    object.emplace_back("scope", JsonValue(std::string("active-family-union")));
    object.emplace_back("union_amplitude_destination_count", count(u->amplitude_destination_count));
    object.emplace_back("union_closure_executor_call_groups", count(u->closure_executor_call_groups));
    object.emplace_back("union_closure_rows", count(u->closure_rows));
    object.emplace_back("union_contribution_executor_call_groups", count(u->contribution_executor_call_groups));
    object.emplace_back("union_contribution_rows", count(u->contribution_rows));
    object.emplace_back("union_finalization_executor_call_groups", count(u->finalization_executor_call_groups));
    object.emplace_back("union_finalization_rows", count(u->finalization_rows));
    object.emplace_back("union_source_executor_call_groups", count(u->source_executor_call_groups));
    object.emplace_back("union_source_rows", count(u->source_rows));
    object.emplace_back("union_unique_current_component_count", count(u->unique_current_component_count));
    object.emplace_back("union_unique_current_count", count(u->unique_current_count));
    union_census = JsonValue(std::move(object));
  }
  JsonObject document;
  document.emplace_back("active_family_union_census", std::move(union_census));
  // The cache limit and policy are fixed values, not read from the census.
  document.emplace_back("family_cache_limit", JsonValue(std::uint64_t{1}));
  document.emplace_back("family_cache_policy", JsonValue(std::string("last-family-only")));
  document.emplace_back("kind", JsonValue(std::string("trindle-on-the-fly-runtime-state-census-v1")));
  document.emplace_back("pending_family_count", JsonValue(census.pending_family_count));
  document.emplace_back("process_id", JsonValue(std::string(process_id)));
  document.emplace_back("process_preparation_count", JsonValue(census.process_preparation_count));
  document.emplace_back("retained_amplitude_destination_count", JsonValue(census.retained_amplitude_destination_count));
  document.emplace_back("retained_embedded_lookup_key_count", JsonValue(std::uint64_t{0}));
  document.emplace_back("retained_executor_handle_count", JsonValue(census.retained_executor_handle_count));
  document.emplace_back("retained_family_count", JsonValue(census.retained_family_count));
  document.emplace_back("retained_query_local_trace_count", JsonValue(std::uint64_t{0}));
  document.emplace_back("retained_request_count", JsonValue(census.retained_request_count));
  document.emplace_back("retained_selection_count", JsonValue(census.retained_selection_count));
  document.emplace_back("semantic_executor_binding_count",
                        JsonValue(std::uint64_t{census.semantic_executor_binding_count}));
  return write_on_the_fly_document(document, "on-the-fly runtime state census");
}

std::optional<std::string> recurrence_runtime_state_census_json(NativeRuntime& runtime) {
  // The kind is tested first, so the recurrence lane is requested only from a recurrence runtime.
  if (runtime.kind() != ExecutionKind::Recurrence) return std::nullopt;
  const auto* lane = dynamic_cast<const RuntimeRecurrenceLane*>(&runtime.recurrence_lane());
  // The pointer form of the cast gives null for another lane type instead of throwing. A companion
  // without a family passes this check and still yields a document, with zero counts and a null
  // union census.
  if (lane == nullptr || !lane->lane().companion()) return std::nullopt;
  const PersistedHelicityState& state = lane->lane().companion()->persisted;
  return runtime_state_census_json(runtime.process_key(), census_persisted_family(persisted_family_figures(state)));
}

}  // namespace trindle
