#include "recurrence/on_the_fly/trace_absorption.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/on_the_fly_errors.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"

namespace trindle {
namespace trace_absorption_rules {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void inconsistent(std::string_view text) { throw err_on_the_fly_integrity(text); }

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The stage of a current: its source support less one.
std::uint32_t current_stage(const RecurrenceKey& key) {
  const std::size_t support = key.support_source_slots().size();
  if (support == 0) inconsistent("query-family current has empty source support");
  if (support - 1 > kU32Max) throw err_on_the_fly_invalid_argument("query-family current stage exceeds u32");
  return static_cast<std::uint32_t>(support - 1);
}

const ExactComplexRational& exact_factor_of(const QueryLocalTrace& trace, std::uint32_t index, std::string_view label) {
  if (index >= trace.exact_factors.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} exact factor is absent", label);
  }
  return trace.exact_factors[index];
}

enum GroupRole : std::size_t { kSourceGroups = 0, kContributionGroups = 1, kFinalizationGroups = 2, kClosureGroups = 3 };

}  // namespace trace_absorption_rules

void add_query_family_census_count(std::uint32_t& counter, std::uint64_t amount, std::string_view label) {
  if (amount > trace_absorption_rules::kU32Max - counter) throw err_on_the_fly_exceeds_u32(label);
  counter += static_cast<std::uint32_t>(amount);
}

QueryFamilyDigest::QueryFamilyDigest(const Sha256Digest& mapping_digest) {
  hash_.update(schema::kOnTheFlyStreamedQueryFamilyDigestTag);
  hash_.update(mapping_digest);
}

void QueryFamilyDigest::absorb(const QueryLocalTrace& trace, const ProjectionProof& proof,
                               ConstructedQueryOutcome outcome) {
  using trace_absorption_rules::put_u32;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(3 * 32 + 2 + 6 * 4);
  for (const Sha256Digest* digest : {&trace.seed_digest, &trace.query_digest, &trace.structural_trace_digest}) {
    bytes.insert(bytes.end(), digest->begin(), digest->end());
  }
  bytes.push_back(proof.marker);
  bytes.push_back(static_cast<std::uint8_t>(outcome));
  for (const SelectedGraphSummary* summary : {&proof.before, &proof.after}) {
    put_u32(bytes, summary->current_count);
    put_u32(bytes, summary->contribution_count);
    put_u32(bytes, summary->closure_count);
  }
  hash_.update(bytes);
}

Sha256Digest QueryFamilyDigest::finish(std::uint32_t query_count) {
  std::vector<std::uint8_t> bytes;
  trace_absorption_rules::put_u32(bytes, query_count);
  hash_.update(bytes);
  return SemanticDigest::create(hash_.finish()).bytes();
}

void absorb_query_trace(QueryFamilyConstructionState& state, const ConstructedQuery& query,
                        const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  TRINDLE_INVARIANT(query.trace && query.projection_proof, "absorbed query without trace");
  const QueryLocalTrace& trace = *query.trace;
  const ProjectionProof& proof = *query.projection_proof;
  const Sha256Digest& process = trace.seed_digest;
  QueryFamilyCensus& census = state.census;
  const std::uint32_t destination = census.query_count;

  // The trace as a whole.
  const SourceFrameWorkspaceShape shape{trace.arena_shape.source_count, trace.arena_shape.parameter_count,
                                        trace.arena_shape.lorentz_component_count};
  if (!state.shape) state.shape = shape;
  if (!(*state.shape == shape)) inconsistent("query-family traces do not share one source-frame workspace shape");
  if (state.digest) state.digest->absorb(trace, proof, query.outcome);
  state.process_digests.insert(process);
  if (!state.query_digests.insert(trace.query_digest).second) {
    throw err_on_the_fly_invalid_argument("query-family repeats a selected query");
  }
  if (trace.arena_shape.amplitude_count != 1) {
    inconsistent("query-local trace does not expose exactly one amplitude destination");
  }
  const bool projected =
      state.projection_by_marker ? proof.marker != 0 : query.outcome == ConstructedQueryOutcome::Projected;
  if (projected) add_query_family_census_count(census.projection_applied_query_count, 1, "projection-applied query count");
  add_query_family_census_count(census.projection_pre_current_count, proof.before.current_count,
                                "projection pre-current count");
  add_query_family_census_count(census.projection_pre_contribution_count, proof.before.contribution_count,
                                "projection pre-contribution count");
  add_query_family_census_count(census.projection_pre_closure_count, proof.before.closure_count,
                                "projection pre-closure count");
  add_query_family_census_count(census.projection_post_current_count, proof.after.current_count,
                                "projection post-current count");
  add_query_family_census_count(census.projection_post_contribution_count, proof.after.contribution_count,
                                "projection post-contribution count");
  add_query_family_census_count(census.projection_post_closure_count, proof.after.closure_count,
                                "projection post-closure count");
  if (!(proof.after ==
        SelectedGraphSummary{trace.live_current_count, trace.live_contribution_count, trace.live_closure_count})) {
    inconsistent("query-local projection proof does not describe its retained trace");
  }
  const std::size_t m = trace.live_current_count;
  if (trace.live_current_keys.size() != m || trace.live_current_color_states.size() != m ||
      trace.live_current_slots.size() != m) {
    inconsistent("query-local current identity columns have inconsistent lengths");
  }
  add_query_family_census_count(census.dynamic_current_occurrence_count, m, "dynamic current occurrence count");
  std::vector<std::uint32_t> union_ids;
  if (const std::string_view reason = allocation_failure([&] { union_ids.reserve(m); }); !reason.empty()) {
    throw err_current_map_allocation(reason);
  }
  // Each live current's union entry, kept from its lookup (the table's entries do not move).
  std::vector<UnionCurrentTable::iterator> entries;
  if (const std::string_view reason = allocation_failure([&] { entries.reserve(m); }); !reason.empty()) {
    throw err_current_key_allocation(reason);
  }

  // Union currents.
  std::map<std::uint32_t, std::uint32_t> positions;  // component base to query-local position
  for (std::uint32_t i = 0; i < m; ++i) {
    const LiveCurrentSlot& range = trace.live_current_slots[i];
    if (range.component_count == 0 || !positions.emplace(range.component_base, i).second) {
      inconsistent("query-local current component ranges are empty or ambiguous");
    }
    add_query_family_census_count(census.dynamic_current_component_occurrence_count, range.component_count,
                                  "dynamic current component occurrence count");
    // Most colour states are interned already: the trace's state is copied only to enter a new one.
    const LCColorState& color_state = trace.live_current_color_states[i];
    const std::optional<std::uint32_t> known = find_dynamic_lc_color_state(state.colors, color_state);
    const std::uint32_t color = known ? *known : intern_dynamic_lc_color_state(state.colors, color_state);
    // A current already in the union is found without deriving its key; a new one is entered at
    // the place found.
    const std::uint32_t next = on_the_fly_u32(state.currents.size(), "query-family union current count");
    const UnionCurrentProbe probe{process, trace.live_current_keys[i], color};
    auto entry = state.currents.lower_bound(probe);
    if (entry == state.currents.end() || UnionCurrentKeyLess{}(probe, entry->first)) {
      entry = state.currents.emplace_hint(entry, UnionCurrentKey{process, trace.live_current_keys[i].derive(color)},
                                          UnionCurrentEntry{std::nullopt, next});
    }
    union_ids.push_back(entry->second.id);
    entries.push_back(entry);
  }

  // Local definitions.
  std::vector<UnionCurrentDefinition> local(m);
  for (std::uint32_t i = 0; i < m; ++i) local[i].component_count = trace.live_current_slots[i].component_count;

  // Rows.
  std::size_t cursor = 0;
  const std::span<const ConstructedContribution> cold = trace.constructed_contributions;
  for (const TraceOperation& operation : trace.operations) {
    if (const auto* row = std::get_if<SourceOperation>(&operation)) {
      UnionCurrentDefinition& d = local[lookup_component_base(positions, row->destination, "source destination")];
      MomentumForm form = clone_momentum_form(trace.momentum_forms, row->momentum_form, "source");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "source");
      if (d.source_key) inconsistent("query-local current repeats its source row");
      d.source_factor = factor;
      d.source_momentum_form = std::move(form);
      d.source_slot = row->slot;
      d.source_template = row->template_id;
      d.source_spin_state = row->spin_state;
      d.source_selector_domain = row->selector_domain;
      d.source_key = row->executor_key;
      add_query_family_census_count(census.dynamic_source_rows, 1, "dynamic source rows");
    } else if (const auto* row = std::get_if<TransitionOperation>(&operation)) {
      if (cursor >= cold.size()) inconsistent("query-local contribution has no cold semantic identity");
      const ConstructedContribution& identity = cold[cursor];
      const std::uint32_t to = lookup_component_base(positions, row->destination, "contribution destination");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "contribution");
      if (to != identity.destination || !(factor == identity.exact_factor)) {
        inconsistent("query-local contribution row disagrees with its cold identity");
      }
      const std::uint32_t parent_0 = lookup_component_base(positions, row->parent_0, "contribution parent 0");
      const std::uint32_t parent_1 = lookup_component_base(positions, row->parent_1, "contribution parent 1");
      const bool same_pair = (parent_0 == identity.left_parent && parent_1 == identity.right_parent) ||
                             (parent_0 == identity.right_parent && parent_1 == identity.left_parent);
      if (!same_pair || row->flags > 1) {
        inconsistent("query-local contribution physical row is not its semantic binary row");
      }
      UnionContributionDefinition definition{identity.exact_factor, cold_contribution_identity(identity, union_ids),
                                             row->selector_domain, row->executor_key};
      if (!local[to].contributions.insert(std::move(definition)).second) {
        inconsistent("query-local current repeats an exact contribution row");
      }
      count_dynamic_contribution_row(census.dynamic_contribution_rows);
      ++cursor;
    } else if (const auto* row = std::get_if<PropagatorOperation>(&operation)) {
      UnionCurrentDefinition& d =
          local[lookup_component_base(positions, row->component_base, "finalization destination")];
      MomentumForm form = clone_momentum_form(trace.momentum_forms, row->momentum_form, "finalization");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "finalization");
      if (row->component_count != d.component_count || d.finalization_key) {
        inconsistent("query-local current has an invalid finalization row");
      }
      d.finalization_factor = factor;
      d.finalization_momentum_form = std::move(form);
      d.finalization_selector_domain = row->selector_domain;
      d.finalization_flags = row->flags;
      d.finalization_key = row->executor_key;
      d.finalization_component_count = row->component_count;
      add_query_family_census_count(census.dynamic_finalization_rows, 1, "dynamic finalization rows");
    } else {
      const auto& closure = std::get<ClosureOperation>(operation);
      if (closure.destination != 0) inconsistent("query-local closure does not target its sole amplitude");
      const std::uint32_t parent_0 = lookup_component_base(positions, closure.parent_0, "closure parent 0");
      const std::uint32_t parent_1 = lookup_component_base(positions, closure.parent_1, "closure parent 1");
      const std::uint64_t span_end = std::uint64_t{closure.component_factor_start} + closure.component_count;
      if (span_end > trace.exact_factors.size()) inconsistent("closure component-factor span is absent");
      const auto first = trace.exact_factors.begin() + closure.component_factor_start;
      std::vector<ExactComplexRational> component_factors(first, first + closure.component_count);
      const std::uint32_t stage = std::max(current_stage(trace.live_current_keys[parent_0]),
                                           current_stage(trace.live_current_keys[parent_1]));
      MomentumForm form_0 = clone_momentum_form(trace.momentum_forms, closure.momentum_0, "closure parent 0");
      MomentumForm form_1 = clone_momentum_form(trace.momentum_forms, closure.momentum_1, "closure parent 1");
      const ExactComplexRational& factor = exact_factor_of(trace, closure.exact_factor, "closure");
      state.closures.push_back({factor, process, trace.query_digest, std::move(form_0), std::move(form_1),
                                std::move(component_factors), union_ids[parent_0], union_ids[parent_1], stage,
                                closure.selector_domain, closure.flags, destination, closure.executor_key,
                                closure.component_count});
      state.executor_groups[kClosureGroups].emplace(process, stage,
                                                    prepared_operation_executor(mapping, closure.executor_key));
      add_query_family_census_count(census.dynamic_closure_rows, 1, "dynamic closure rows");
    }
  }
  if (cursor != cold.size()) inconsistent("query-local cold contribution identities outnumber direct rows");

  // Definitions into the union.
  for (std::uint32_t i = 0; i < m; ++i) {
    UnionCurrentDefinition& d = local[i];
    const UnionCurrentTable::iterator entry = entries[i];
    if (entry->first.key.is_composite()) {
      if (d.source_key || d.contributions.empty()) {
        inconsistent("query-family non-source current has no contribution definition");
      }
    } else if (!d.source_key || !d.contributions.empty() || d.finalization_key) {
      inconsistent("query-family source current has a non-source definition");
    }
    if (entry->second.id != union_ids[i]) inconsistent("query-family normalized current changed its union identity");
    std::optional<UnionCurrentDefinition>& stored = entry->second.definition;
    if (!stored) {
      stored = std::move(d);
    } else if (!(*stored == d)) {
      throw err_on_the_fly_integrity_owned(
          fmt::format("query-family semantic current {} has conflicting definitions", union_ids[i]));
    }
  }
  add_query_family_census_count(census.query_count, 1, "query-family query count");
  add_query_family_census_count(census.amplitude_destination_count, 1, "query-family amplitude destination count");
}

void finish_union_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  QueryFamilyCensus& c = state.census;
  for (const auto& [key, entry] : state.currents) {
    if (!entry.definition) inconsistent("query-family union current has no semantic definition");
    const UnionCurrentDefinition& d = *entry.definition;
    add_query_family_census_count(c.union_current_component_count, d.component_count,
                                  "union current component count");
    const std::uint32_t stage = current_stage(key.key);
    if (d.source_key) {
      add_query_family_census_count(c.union_source_rows, 1, "union source rows");
      state.executor_groups[kSourceGroups].emplace(key.family_digest, stage,
                                                   prepared_operation_executor(mapping, *d.source_key));
    }
    for (const UnionContributionDefinition& contribution : d.contributions) {
      add_query_family_census_count(c.union_contribution_rows, 1, "union contribution rows");
      state.executor_groups[kContributionGroups].emplace(key.family_digest, stage,
                                                         prepared_operation_executor(mapping, contribution.key));
    }
    if (d.finalization_key) {
      add_query_family_census_count(c.union_finalization_rows, 1, "union finalization rows");
      state.executor_groups[kFinalizationGroups].emplace(key.family_digest, stage,
                                                         prepared_operation_executor(mapping, *d.finalization_key));
    }
  }
}

void close_query_family_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  QueryFamilyCensus& c = state.census;
  c.source_frame_partition_count = on_the_fly_u32(state.process_digests.size(), "source-frame partition count");

  std::set<Sha256Digest> closure_queries;
  std::set<std::uint32_t> destinations;
  for (const UnionClosure& closure : state.closures) {
    closure_queries.insert(closure.query_digest);
    destinations.insert(closure.destination);
  }
  const bool dense = destinations.size() == c.query_count &&
                     (destinations.empty() || *destinations.rbegin() == c.query_count - 1);
  if (closure_queries != state.query_digests || !dense) {
    inconsistent("query-family closures do not retain one distinct destination per requested query");
  }

  finish_union_census(state, mapping);
  c.union_current_count = on_the_fly_u32(state.currents.size(), "union current count");
  c.union_source_executor_groups =
      on_the_fly_u32(state.executor_groups[kSourceGroups].size(), "union source executor groups");
  c.union_contribution_executor_groups =
      on_the_fly_u32(state.executor_groups[kContributionGroups].size(), "union contribution executor groups");
  c.union_finalization_executor_groups =
      on_the_fly_u32(state.executor_groups[kFinalizationGroups].size(), "union finalization executor groups");
  c.union_closure_executor_groups =
      on_the_fly_u32(state.executor_groups[kClosureGroups].size(), "union closure executor groups");
  c.union_closure_rows = c.dynamic_closure_rows;

  const bool consistent = c.projection_post_current_count == c.dynamic_current_occurrence_count &&
                          c.projection_post_contribution_count == c.dynamic_contribution_rows &&
                          c.projection_post_closure_count == c.dynamic_closure_rows &&
                          c.union_current_count <= c.projection_post_current_count &&
                          c.union_current_component_count <= c.dynamic_current_component_occurrence_count &&
                          c.union_source_rows <= c.dynamic_source_rows &&
                          c.union_contribution_rows <= c.dynamic_contribution_rows &&
                          c.union_finalization_rows <= c.dynamic_finalization_rows;
  if (!consistent) inconsistent("query-family union census is inconsistent with its local traces");
  c.mirrored_source_rows = c.dynamic_source_rows;
  c.mirrored_contribution_rows = c.dynamic_contribution_rows;
  c.mirrored_finalization_rows = c.dynamic_finalization_rows;
  c.mirrored_closure_rows = c.dynamic_closure_rows;
}

}  // namespace trindle
