// The executable form of a query family. The family builder merges the currents of all its
// queries' traces into one table of union currents, keyed by their semantic identity, and gathers
// their closures; `build_family_union` turns table and closures into the dense record: every union
// current with its dense ID, component base and support stage, every source, contribution,
// finalization and closure a row of a group that names one prepared executor, the groups in
// schedule order, with one momentum-form table and one exact-factor table for the whole family.
//
// The builder is strict: any disagreement of its inputs is an error, and nothing of a half-built
// record survives. Messages read "on-the-fly recurrence: " followed by the texts quoted below;
// errors of the catalog lookups ("recurrence direct lowering: ...") and of the tables and row
// groups pass unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/query_family_row_groups.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"

namespace trindle {

// The structural census of a family, as its builder counts it while merging the traces.
struct QueryFamilyCensus {
  std::uint32_t query_count = 0;
  std::uint32_t source_frame_partition_count = 0;
  std::uint32_t projection_applied_query_count = 0;
  std::uint32_t projection_pre_current_count = 0;
  std::uint32_t projection_pre_contribution_count = 0;
  std::uint32_t projection_pre_closure_count = 0;
  std::uint32_t projection_post_current_count = 0;
  std::uint32_t projection_post_contribution_count = 0;
  std::uint32_t projection_post_closure_count = 0;
  std::uint32_t dynamic_current_occurrence_count = 0;
  std::uint32_t dynamic_current_component_occurrence_count = 0;
  std::uint32_t dynamic_source_rows = 0;
  std::uint32_t dynamic_contribution_rows = 0;
  std::uint32_t dynamic_finalization_rows = 0;
  std::uint32_t dynamic_closure_rows = 0;
  std::uint32_t mirrored_source_rows = 0;
  std::uint32_t mirrored_contribution_rows = 0;
  std::uint32_t mirrored_finalization_rows = 0;
  std::uint32_t mirrored_closure_rows = 0;
  std::uint32_t union_current_count = 0;
  std::uint32_t union_current_component_count = 0;
  std::uint32_t union_source_rows = 0;
  std::uint32_t union_contribution_rows = 0;
  std::uint32_t union_finalization_rows = 0;
  std::uint32_t union_closure_rows = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint32_t union_source_executor_groups = 0;
  std::uint32_t union_contribution_executor_groups = 0;
  std::uint32_t union_finalization_executor_groups = 0;
  std::uint32_t union_closure_executor_groups = 0;

  friend bool operator==(const QueryFamilyCensus&, const QueryFamilyCensus&) = default;
};

// The shape of the source-frame workspace that every trace of a family shares.
struct SourceFrameWorkspaceShape {
  std::uint32_t external_momentum_count = 0;
  std::uint32_t parameter_count = 0;
  std::uint16_t lorentz_component_count = 0;

  friend bool operator==(const SourceFrameWorkspaceShape&, const SourceFrameWorkspaceShape&) = default;
};

// A union current's identity: the family digest, then its recurrence key with the colour state
// numbered family-wide. Ordered field by field: the digest, then the key's identity digest,
// composite flag, current-state template, colour state and its remaining fields.
struct UnionCurrentKey {
  Sha256Digest family_digest{};
  RecurrenceKey key;
};

// A union current's identity before it is made: the family digest and a recurrence key whose
// colour state is read as `color_state`. It finds a current already in the union without
// deriving its key.
struct UnionCurrentProbe {
  const Sha256Digest& family_digest;
  const RecurrenceKey& key;
  std::uint32_t color_state = 0;
};

// Whether `probe` names the union current `key`.
bool is_union_current(const UnionCurrentProbe& probe, const UnionCurrentKey& key) noexcept;

struct UnionCurrentKeyLess {
  using is_transparent = void;
  bool operator()(const UnionCurrentKey& a, const UnionCurrentKey& b) const noexcept;
  bool operator()(const UnionCurrentProbe& a, const UnionCurrentKey& b) const noexcept;
  bool operator()(const UnionCurrentKey& a, const UnionCurrentProbe& b) const noexcept;
};

// One binary contribution of a union current: its exact factor, its cold identity in union terms
// (parents are union current IDs, with their momentum forms), its selector domain and key.
struct UnionContributionDefinition {
  ExactComplexRational factor;
  ContributionParentColumns identity;
  std::uint32_t selector_domain = 0;
  PreparedOperationKey key;

  friend bool operator==(const UnionContributionDefinition&, const UnionContributionDefinition&) = default;
};

// Field by field: the factor in the exact order, the identity, the selector domain, the key in the
// family key order.
struct UnionContributionDefinitionLess {
  bool operator()(const UnionContributionDefinition& a, const UnionContributionDefinition& b) const noexcept;
};

// What a union current is made of. A finalization and a source are present exactly when their
// keys are.
struct UnionCurrentDefinition {
  ExactComplexRational finalization_factor;
  MomentumForm finalization_momentum_form;
  std::uint32_t finalization_selector_domain = 0;
  std::uint32_t finalization_flags = 0;
  std::optional<PreparedOperationKey> finalization_key;
  std::uint16_t finalization_component_count = 0;
  ExactComplexRational source_factor;
  MomentumForm source_momentum_form;
  std::uint32_t source_slot = 0;
  std::uint32_t source_template = 0;
  std::int32_t source_spin_state = 0;
  std::uint32_t source_selector_domain = 0;
  std::optional<PreparedOperationKey> source_key;
  std::set<UnionContributionDefinition, UnionContributionDefinitionLess> contributions;
  std::uint32_t component_count = 0;

  friend bool operator==(const UnionCurrentDefinition&, const UnionCurrentDefinition&) = default;
};

struct UnionCurrentEntry {
  std::optional<UnionCurrentDefinition> definition;
  std::uint32_t id = 0;  // union current ID
};

using UnionCurrentTable = std::map<UnionCurrentKey, UnionCurrentEntry, UnionCurrentKeyLess>;

// One closure of a family: two union currents closed into an amplitude destination.
struct UnionClosure {
  ExactComplexRational factor;
  Sha256Digest family_digest{};
  Sha256Digest query_digest{};
  MomentumForm parent_0_momentum_form;
  MomentumForm parent_1_momentum_form;
  std::vector<ExactComplexRational> component_factors;  // one per component
  std::uint32_t parent_0 = 0;                           // union current IDs
  std::uint32_t parent_1 = 0;
  std::uint32_t stage = 0;  // as recorded when the closure was made
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
  std::uint32_t destination = 0;  // amplitude destination
  PreparedOperationKey key;
  std::uint16_t component_count = 0;
};

// The executable record of a family. The tables are sized exactly; rows hold IDs into them and
// component bases into the current planes.
struct DenseQueryFamilyRecord {
  std::vector<MomentumForm> momentum_forms;
  std::vector<ExactComplexRational> exact_factors;
  std::vector<QueryFamilyRowGroup> row_groups;  // in schedule order
  QueryFamilyCensus census;
  std::uint32_t external_momentum_count = 0;
  std::uint32_t parameter_count = 0;
  std::uint32_t component_count = 0;  // of all union currents: the length of the current planes
  std::uint32_t amplitude_destination_count = 0;
  std::uint16_t lorentz_component_count = 0;

  friend bool operator==(const DenseQueryFamilyRecord&, const DenseQueryFamilyRecord&) = default;
};

// The record of `table` and `closures`, both consumed. Currents are taken in ID order (IDs must be
// exactly 0 .. n - 1); each gets its component base (the running sum of component counts) and its
// stage (support size - 1); then per current in ID order its source row, its contribution rows in
// set order and its finalization row, then the closures in list order; then the row groups, the
// schedule check and the group census. Momentum forms and exact factors are numbered in the order
// they are first interned on that walk.
//
// Failures, the first ending the build:
//   Integrity "query-family union current has no semantic definition", "query-family union current
//   ID is out of bounds", "query-family union current ID repeats a definition", "query-family union
//   current IDs are not dense zero-based";
//   InvalidArgument "query-family component-base allocation failed: {}", "query-family
//   component-count allocation failed: {}", "query-family stage allocation failed: {}",
//   "query-family current component count exceeds u32"; Integrity "query-family current has empty
//   source support"; InvalidArgument "query-family current stage exceeds u32"; Integrity
//   "query-family materialized current shape differs from its census";
//   InvalidArgument "query-family current ID exceeds u32"; Integrity "query-family source current
//   is not in support stage zero", "query-family source executor has a parent permutation",
//   "query-family direct contribution is not binary", "query-family contribution parent is
//   absent", "query-family contribution parent is not in an earlier support stage", "query-family
//   contribution has an invalid prepared parent permutation", "query-family finalization executor
//   has a parent permutation";
//   Integrity "query-family closure parent 0 is absent", "query-family closure parent 1 is
//   absent", "query-family closure component shape disagrees with its parents", "query-family
//   closure executor has a parent permutation", "query-family closure stage changed after current
//   remapping";
//   the errors of build_family_row_groups and validate_family_schedule; InvalidArgument "{source,
//   contribution, finalization, closure} group count exceeds u32"; Integrity "query-family
//   executable groups differ from the structural census".
DenseQueryFamilyRecord build_family_union(const PreparedDirectTemplateMapping& catalog, const QueryFamilyCensus& census,
                                          const SourceFrameWorkspaceShape& shape, UnionCurrentTable table,
                                          std::vector<UnionClosure> closures);

// Checks the schedule of `groups`: no empty group and no repeated (family digest, stage, role,
// executor), else Integrity "query-family schedule has an empty or duplicate row group"; sources
// first and in stage 0 ("query-family sources are not the first stage-zero groups"); contribution
// and finalization stages never decreasing and never after a closure ("query-family contribution
// stages are not topological", "query-family finalization stages are not topological"); no
// contribution after a finalization of the same stage ("query-family contribution follows
// finalization in one stage"). An empty list passes.
void validate_family_schedule(std::span<const QueryFamilyRowGroup> groups);

}  // namespace trindle
