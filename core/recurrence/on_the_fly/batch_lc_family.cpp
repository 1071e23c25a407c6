/*
 * Returns a family for a batch of queries by trying the cheapest route first: the current slot if
 * its identity matches, then the pending family, and only then a full merge. Matching rests on one
 * record per query, made of digests and the projection proof, kept in batch order beside the
 * prepared catalog. The merge absorbs all traces into one construction state, closes its census,
 * and passes census, shape, table and closures on to the union builder, whose record the arena
 * retains.
 */
#include "recurrence/on_the_fly/batch_lc_family.hpp"

#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/trace_absorption.hpp"

namespace trindle {
namespace batch_lc_family_rules {

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// Checks the trace and the projection proof together, so `query_record` may dereference the proof
// without testing it again.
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
  // The sizes are compared before the loop, which indexes both lists with the same k.
  if (list == nullptr || !same_prepared_catalog(list->catalog, catalog) || list->queries.size() != batch.size()) {
    return false;
  }
  // Queries are compared position by position, so the same queries in another order do not match:
  // closure k targets destination k, and a reordered batch needs another family.
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (!(list->queries[k] == query_record(batch[k]))) return false;
  }
  return true;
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
    // A cold family with the same identity only has its capacity grown; the traces are not merged
    // again.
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
  // One state is shared by the whole batch, so that the currents of a later query can meet those
  // of an earlier one.
  QueryFamilyConstructionState merge;
  merge.projection_by_marker = true;
  for (const ConstructedQuery& query : batch) absorb_query_trace(merge, query, catalog);
  // An empty batch ends here, before the census is closed and `merge.shape` is dereferenced.
  if (merge.census.query_count == 0) {
    refuse(ErrorKind::InvalidArgument, "query-family census requires at least one query");
  }
  close_query_family_census(merge, catalog);
  return {merge.census, *merge.shape, std::move(merge.currents), std::move(merge.closures)};
}

}  // namespace trindle
