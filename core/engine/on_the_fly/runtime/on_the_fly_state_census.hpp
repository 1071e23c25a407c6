// The runtime state census: how much construction state a runtime retains (process preparations,
// retained and pending query families, selections, requests, amplitude destinations, executor
// handles and semantic executor bindings) and the union census of its active family, as compact
// JSON with the members in ascending byte order of the keys. On-the-fly runtimes always report;
// recurrence runtimes only when their lane keeps persisted helicity state, from its persisted
// family; every other runtime has no document. The census only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena_plan/abi.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"

namespace trindle {

class NativeRuntime;

// The union census of one family as the document reports it.
struct FamilyUnionCensus {
  std::uint32_t query_count = 0;
  std::uint32_t unique_current_count = 0;
  std::uint32_t unique_current_component_count = 0;
  std::uint32_t source_rows = 0;
  std::uint32_t contribution_rows = 0;
  std::uint32_t finalization_rows = 0;
  std::uint32_t closure_rows = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint32_t source_executor_call_groups = 0;
  std::uint32_t contribution_executor_call_groups = 0;
  std::uint32_t finalization_executor_call_groups = 0;
  std::uint32_t closure_executor_call_groups = 0;

  friend bool operator==(const FamilyUnionCensus&, const FamilyUnionCensus&) = default;
};

// The union figures of a query family's census.
FamilyUnionCensus family_union_census(const QueryFamilyCensus& census) noexcept;

// What one on-the-fly family record holds.
struct OnTheFlyFamilyFigures {
  std::uint64_t executor_handle_count = 0;
  std::uint64_t request_count = 0;
  std::uint64_t amplitude_destination_count = 0;
  std::optional<FamilyUnionCensus> union_census;

  friend bool operator==(const OnTheFlyFamilyFigures&, const OnTheFlyFamilyFigures&) = default;
};

// A leading-colour record: one executor handle when it names a family slot (state 1), its
// requests, one amplitude destination per present projection entry, and its family's union census
// when it has a family.
OnTheFlyFamilyFigures lc_family_figures(const LcFamilyRecord& record);

// A contracted-colour record likewise; its requests are its H x n structural queries, one
// projection slot each.
OnTheFlyFamilyFigures contracted_family_figures(const ContractedFamilyRecord& record);

// The family records of an on-the-fly lane, as the census reads them.
struct OnTheFlyLaneFamilies {
  std::optional<OnTheFlyFamilyFigures> pending_lc;
  std::vector<OnTheFlyFamilyFigures> retained_lc;
  std::optional<std::uint64_t> retained_lc_index;
  std::optional<OnTheFlyFamilyFigures> pending_contracted;
  std::optional<OnTheFlyFamilyFigures> retained_contracted;
};

// The records of `lane`, both colour treatments.
OnTheFlyLaneFamilies lane_families(const OnTheFlyLane& lane);

// The semantic executor bindings the arena holds for its retained families.
std::uint64_t semantic_executor_binding_count(const QueryFamilyArena& arena) noexcept;

// The census figures; the two trace and lookup-key counts are always 0.
struct RuntimeStateCensus {
  std::optional<FamilyUnionCensus> active_family_union_census;
  std::uint64_t pending_family_count = 0;
  std::uint64_t process_preparation_count = 0;
  std::uint64_t retained_amplitude_destination_count = 0;
  std::uint64_t retained_executor_handle_count = 0;
  std::uint64_t retained_family_count = 0;
  std::uint64_t retained_request_count = 0;
  std::uint64_t retained_selection_count = 0;
  std::uint32_t semantic_executor_binding_count = 0;

  friend bool operator==(const RuntimeStateCensus&, const RuntimeStateCensus&) = default;
};

// The census of an on-the-fly runtime. The retained families are the retained LC records and the
// retained contracted record; pending families count one per pending record. The active family
// is the pending LC record, else the retained one at the current index; when it has no union
// census, the pending contracted record, else the retained one; the first with a union census
// supplies it. Integrity "on-the-fly semantic executor binding count exceeds u32" above 2^32 - 1
// bindings.
RuntimeStateCensus census_on_the_fly_state(const OnTheFlyLaneFamilies& families,
                                           std::uint64_t process_preparation_count,
                                           std::uint64_t retained_selection_count,
                                           std::uint64_t semantic_executor_binding_count);

// ---------------------------------------------------------------------------------------------
// Recurrence runtimes with persisted helicity state.

// One executor call group of a persisted family.
struct PersistedFamilyCallGroup {
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  std::uint64_t row_count = 0;
  std::optional<std::uint32_t> executor;
};

// What the census reads of a persisted helicity family. Its queries are the amplitude
// destinations of the persisted layout, each the amplitude of one colour flow at the family's
// helicity; its sources are filled by the family's cold-bound source table (absent count: the
// family has none), which runs in process and binds no prepared executor.
struct PersistedFamilyFigures {
  std::uint32_t query_count = 0;
  std::uint32_t unique_current_count = 0;
  std::uint32_t unique_current_component_count = 0;
  std::optional<std::uint64_t> source_count;
  std::vector<PersistedFamilyCallGroup> call_groups;
};

// The figures of the state's family; none without a family.
std::optional<PersistedFamilyFigures> persisted_family_figures(const PersistedHelicityState& state);

// The census of a recurrence runtime whose lane keeps persisted helicity state: p = 1 with a
// family, else 0, for the preparation, family, selection and executor handle counts. A union
// census exists when the family has a source table of at most 2^32 - 1 sources and every group's
// rows, every per-role group count and row sum, and the number of distinct executors the groups
// bind stay within 2^32 - 1; the request and amplitude destination counts are then its query
// count and the binding count the distinct executors, else all three are 0.
RuntimeStateCensus census_persisted_family(const std::optional<PersistedFamilyFigures>& family);

// The document of a census. Serialization "could not serialize on-the-fly runtime state census:
// {}".
std::string runtime_state_census_json(std::string_view process_id, const RuntimeStateCensus& census);

// The document of a runtime that is not on-the-fly: a recurrence runtime whose lane keeps
// persisted helicity state reports its persisted family; every other runtime has none.
std::optional<std::string> recurrence_runtime_state_census_json(NativeRuntime& runtime);

}  // namespace trindle
