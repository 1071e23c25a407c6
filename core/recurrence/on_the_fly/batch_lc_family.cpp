#include "recurrence/on_the_fly/batch_lc_family.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"

namespace trindle {
namespace batch_lc_family_rules {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }
[[noreturn]] void inconsistent(std::string_view text) { refuse(ErrorKind::Integrity, text); }

// Adds `amount` to a census field: InvalidArgument "{label} exceeds u32" past the u32 range.
void add_count(std::uint32_t& field, std::uint64_t amount, std::string_view label) {
  if (amount > kU32Max - field) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u32", label);
  field += static_cast<std::uint32_t>(amount);
}

// (family digest, stage, executor): an executor group of one role.
using ExecutorGroupKey = std::tuple<Sha256Digest, std::uint32_t, std::uint32_t>;

const QueryLocalTrace& trace_of(const ConstructedQuery& query) {
  TRINDLE_INVARIANT(query.trace && query.projection_proof, "batch family query without trace");
  return *query.trace;
}

QueryFamilyQueryRecord query_record(const ConstructedQuery& query) {
  const QueryLocalTrace& trace = trace_of(query);
  return {trace.seed_digest, trace.query_digest, trace.structural_trace_digest, *query.projection_proof};
}

// Whether `identity` is the batch identity of `catalog` and `batch`, compared in place.
bool batch_matches(const QueryFamilyIdentity& identity, const PreparedDirectTemplateMapping& catalog,
                   std::span<const ConstructedQuery> batch) {
  const auto* list = std::get_if<QueryFamilyBatchIdentity>(&identity);
  if (list == nullptr || !same_prepared_catalog(list->catalog, catalog) || list->queries.size() != batch.size()) {
    return false;
  }
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (!(list->queries[k] == query_record(batch[k]))) return false;
  }
  return true;
}

// The stage of a current: its source support less one.
std::uint32_t current_stage(const RecurrenceKey& key) {
  const std::size_t support = key.support_source_slots().size();
  if (support == 0) inconsistent("query-family current has empty source support");
  if (support - 1 > kU32Max) refuse(ErrorKind::InvalidArgument, "query-family current stage exceeds u32");
  return static_cast<std::uint32_t>(support - 1);
}

const ExactComplexRational& exact_factor_of(const QueryLocalTrace& trace, std::uint32_t index, std::string_view label) {
  if (index >= trace.exact_factors.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} exact factor is absent", label);
  }
  return trace.exact_factors[index];
}

template <typename Vector>
void reserve_positions(Vector& values, std::size_t n, std::string_view what) {
  const std::string_view reason = try_reserve([&] { values.reserve(n); });
  if (!reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family current {} allocation failed: {}", what,
         reason);
  }
}

// The working state of one build.
struct BatchMerge {
  const PreparedDirectTemplateMapping& catalog;
  QueryFamilyCensus census;
  UnionCurrentTable table;
  std::vector<UnionClosure> closures;
  std::set<Sha256Digest> source_frames;
  std::set<Sha256Digest> queries;
  std::set<ExecutorGroupKey> groups[4];  // by role
  DynamicLcColorStateInterner colors;
  std::optional<SourceFrameWorkspaceShape> shape;

  void merge(const ConstructedQuery& query, std::uint32_t destination);
  void finish();
};

void BatchMerge::merge(const ConstructedQuery& query, std::uint32_t destination) {
  const QueryLocalTrace& trace = trace_of(query);
  const ProjectionProof& proof = *query.projection_proof;
  const Sha256Digest& family = trace.seed_digest;

  const SourceFrameWorkspaceShape trace_shape{trace.arena_shape.source_count, trace.arena_shape.parameter_count,
                                              trace.arena_shape.lorentz_component_count};
  if (!shape) shape = trace_shape;
  if (!(*shape == trace_shape)) inconsistent("query-family traces do not share one source-frame workspace shape");
  source_frames.insert(family);
  if (!queries.insert(trace.query_digest).second) {
    refuse(ErrorKind::InvalidArgument, "query-family repeats a selected query");
  }
  if (trace.arena_shape.amplitude_count != 1) {
    inconsistent("query-local trace does not expose exactly one amplitude destination");
  }
  if (proof.marker != 0) add_count(census.projection_applied_query_count, 1, "projection-applied query count");
  add_count(census.projection_pre_current_count, proof.before.current_count, "projection pre-current count");
  add_count(census.projection_pre_contribution_count, proof.before.contribution_count,
            "projection pre-contribution count");
  add_count(census.projection_pre_closure_count, proof.before.closure_count, "projection pre-closure count");
  add_count(census.projection_post_current_count, proof.after.current_count, "projection post-current count");
  add_count(census.projection_post_contribution_count, proof.after.contribution_count,
            "projection post-contribution count");
  add_count(census.projection_post_closure_count, proof.after.closure_count, "projection post-closure count");
  if (!(proof.after == SelectedGraphSummary{trace.live_current_count, trace.live_contribution_count,
                                            trace.live_closure_count})) {
    inconsistent("query-local projection proof does not describe its retained trace");
  }
  const std::size_t m = trace.live_current_count;
  if (trace.live_current_keys.size() != m || trace.live_current_color_states.size() != m ||
      trace.live_current_slots.size() != m) {
    inconsistent("query-local current identity columns have inconsistent lengths");
  }
  add_count(census.dynamic_current_occurrence_count, m, "dynamic current occurrence count");
  std::vector<std::uint32_t> union_ids;
  reserve_positions(union_ids, m, "map");
  std::vector<UnionCurrentKey> keys;
  reserve_positions(keys, m, "key");

  // Union currents.
  std::map<std::uint32_t, std::uint32_t> positions;  // query-local current ID to position
  for (std::uint32_t i = 0; i < m; ++i) {
    const LiveCurrentSlot& range = trace.live_current_slots[i];
    if (range.component_count == 0 || !positions.emplace(range.component_base, i).second) {
      inconsistent("query-local current component ranges are empty or ambiguous");
    }
    add_count(census.dynamic_current_component_occurrence_count, range.component_count,
              "dynamic current component occurrence count");
    const std::uint32_t color = intern_dynamic_lc_color_state(colors, trace.live_current_color_states[i]);
    UnionCurrentKey key{family, trace.live_current_keys[i].derive(color)};
    const std::uint32_t next = on_the_fly_u32(table.size(), "query-family union current count");
    const auto entry = table.try_emplace(key, UnionCurrentEntry{std::nullopt, next}).first;
    union_ids.push_back(entry->second.id);
    keys.push_back(std::move(key));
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
      add_count(census.dynamic_source_rows, 1, "dynamic source rows");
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
      add_count(census.dynamic_finalization_rows, 1, "dynamic finalization rows");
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
      closures.push_back({factor, family, trace.query_digest, std::move(form_0), std::move(form_1),
                          std::move(component_factors), union_ids[parent_0], union_ids[parent_1], stage,
                          closure.selector_domain, closure.flags, destination, closure.executor_key, closure.component_count});
      groups[3].emplace(family, stage, prepared_operation_executor(catalog, closure.executor_key));
      add_count(census.dynamic_closure_rows, 1, "dynamic closure rows");
    }
  }
  if (cursor != cold.size()) inconsistent("query-local cold contribution identities outnumber direct rows");

  // Definitions into the table.
  for (std::uint32_t i = 0; i < m; ++i) {
    const auto entry = table.find(keys[i]);
    if (entry == table.end()) inconsistent("query-family normalized current lost its union identity");
    if (entry->second.id != union_ids[i]) inconsistent("query-family normalized current changed its union identity");
    UnionCurrentDefinition& d = local[i];
    if (keys[i].key.is_composite()) {
      if (d.source_key || d.contributions.empty()) {
        inconsistent("query-family non-source current has no contribution definition");
      }
    } else if (!d.source_key || !d.contributions.empty() || d.finalization_key) {
      inconsistent("query-family source current has a non-source definition");
    }
    std::optional<UnionCurrentDefinition>& stored = entry->second.definition;
    if (!stored) {
      stored = std::move(d);
    } else if (!(*stored == d)) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: query-family semantic current {} has conflicting definitions",
           union_ids[i]);
    }
  }
  add_count(census.query_count, 1, "query-family query count");
  add_count(census.amplitude_destination_count, 1, "query-family amplitude destination count");
}

void BatchMerge::finish() {
  QueryFamilyCensus& c = census;
  if (c.query_count == 0) refuse(ErrorKind::InvalidArgument, "query-family census requires at least one query");
  c.source_frame_partition_count = on_the_fly_u32(source_frames.size(), "source-frame partition count");

  std::set<Sha256Digest> closure_queries;
  std::set<std::uint32_t> destinations;
  for (const UnionClosure& closure : closures) {
    closure_queries.insert(closure.query_digest);
    destinations.insert(closure.destination);
  }
  const bool dense = destinations.size() == c.query_count &&
                     (destinations.empty() || *destinations.rbegin() == c.query_count - 1);
  if (closure_queries != queries || !dense) {
    inconsistent("query-family closures do not retain one distinct destination per requested query");
  }

  for (const auto& [key, entry] : table) {
    if (!entry.definition) inconsistent("query-family union current has no semantic definition");
    const UnionCurrentDefinition& d = *entry.definition;
    add_count(c.union_current_component_count, d.component_count, "union current component count");
    const std::uint32_t stage = current_stage(key.key);
    if (d.source_key) {
      add_count(c.union_source_rows, 1, "union source rows");
      groups[0].emplace(key.family_digest, stage, prepared_operation_executor(catalog, *d.source_key));
    }
    for (const UnionContributionDefinition& contribution : d.contributions) {
      add_count(c.union_contribution_rows, 1, "union contribution rows");
      groups[1].emplace(key.family_digest, stage, prepared_operation_executor(catalog, contribution.key));
    }
    if (d.finalization_key) {
      add_count(c.union_finalization_rows, 1, "union finalization rows");
      groups[2].emplace(key.family_digest, stage, prepared_operation_executor(catalog, *d.finalization_key));
    }
  }
  c.union_current_count = on_the_fly_u32(table.size(), "union current count");
  c.union_closure_rows = c.dynamic_closure_rows;
  c.union_source_executor_groups = on_the_fly_u32(groups[0].size(), "union source executor groups");
  c.union_contribution_executor_groups = on_the_fly_u32(groups[1].size(), "union contribution executor groups");
  c.union_finalization_executor_groups = on_the_fly_u32(groups[2].size(), "union finalization executor groups");
  c.union_closure_executor_groups = on_the_fly_u32(groups[3].size(), "union closure executor groups");
  c.mirrored_source_rows = c.dynamic_source_rows;
  c.mirrored_contribution_rows = c.dynamic_contribution_rows;
  c.mirrored_finalization_rows = c.dynamic_finalization_rows;
  c.mirrored_closure_rows = c.dynamic_closure_rows;

  const bool consistent = c.projection_post_current_count == c.dynamic_current_occurrence_count &&
                          c.projection_post_contribution_count == c.dynamic_contribution_rows &&
                          c.projection_post_closure_count == c.dynamic_closure_rows &&
                          c.union_current_count <= c.projection_post_current_count &&
                          c.union_current_component_count <= c.dynamic_current_component_occurrence_count &&
                          c.union_source_rows <= c.dynamic_source_rows &&
                          c.union_contribution_rows <= c.dynamic_contribution_rows &&
                          c.union_finalization_rows <= c.dynamic_finalization_rows;
  if (!consistent) inconsistent("query-family union census is inconsistent with its local traces");
}

}  // namespace batch_lc_family_rules

bool build_batch_lc_query_family(QueryFamilyArena& arena, const PreparedDirectTemplateMapping& catalog,
                                 std::span<const ConstructedQuery> batch, std::uint32_t capacity) {
  using namespace batch_lc_family_rules;
  // Reuse of the current family, before anything is built.
  if (arena.current && *arena.current < arena.slots.size() &&
      batch_matches(arena.slots[*arena.current].identity, catalog, batch)) {
    return arena.resize_slot(*arena.current, capacity);
  }

  QueryFamilyBatchIdentity list{catalog, {}};
  list.queries.reserve(batch.size());
  for (const ConstructedQuery& query : batch) list.queries.push_back(query_record(query));
  QueryFamilyIdentity identity = std::move(list);

  if (arena.pending) {
    if (same_query_family_identity(arena.pending->identity, identity)) return arena.grow_pending(capacity);
    arena.discard_pending();
  }

  BatchLcFamilyUnion merged = merge_batch_lc_queries(catalog, batch);
  DenseQueryFamilyRecord record =
      build_family_union(catalog, merged.census, merged.shape, std::move(merged.table), std::move(merged.closures));
  return arena.retain_new_family(std::move(record), std::move(identity), capacity, 0);
}

BatchLcFamilyUnion merge_batch_lc_queries(const PreparedDirectTemplateMapping& catalog,
                                          std::span<const ConstructedQuery> batch) {
  using namespace batch_lc_family_rules;
  BatchMerge merge{catalog, {}, {}, {}, {}, {}, {}, {}, std::nullopt};
  for (std::size_t k = 0; k < batch.size(); ++k) {
    merge.merge(batch[k], on_the_fly_u32(k, "query-family amplitude destination count"));
  }
  merge.finish();
  return {merge.census, *merge.shape, std::move(merge.table), std::move(merge.closures)};
}

}  // namespace trindle
