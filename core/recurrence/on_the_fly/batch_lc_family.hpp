// The leading-colour family of a batch of constructed queries prepared in one piece. The arena's
// current family is reused when it was built from exactly this batch under the same prepared
// catalog (warm), its pending family when that matches (cold); otherwise the query-local traces of
// the batch are merged into one table of union currents and one list of closures, with the
// family's structural census, and the union record they make becomes the arena's pending family.
//
// The merge renumbers every query-local current as a union current: the source-frame digest and
// the current's recurrence key with its colour state numbered in one table for the whole batch, so
// that equal currents of different queries are one. Union currents are numbered in order of first
// sight (queries in batch order, positions in column order); closures are listed in row order
// within each query, queries in batch order, the closure of query k targeting destination k.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"

namespace trindle {

// The family of `batch` (traced queries, each with its trace and projection proof) for tiles of up
// to `capacity` points; true when the arena's current family was reused. A failure leaves the
// arena as it was, except for a non-matching pending family, which is dropped before the merge.
//
// Failures, the first ending the build; texts after "on-the-fly recurrence: ":
//   Integrity "query-family traces do not share one source-frame workspace shape";
//   InvalidArgument "query-family repeats a selected query"; Integrity "query-local trace does not
//   expose exactly one amplitude destination", "query-local projection proof does not describe its
//   retained trace", "query-local current identity columns have inconsistent lengths";
//   InvalidArgument "query-family current map allocation failed: {}", "query-family current key
//   allocation failed: {}"; Integrity "query-local current component ranges are empty or
//   ambiguous"; the rows' (Integrity "query-local current repeats its source row", "query-local
//   contribution has no cold semantic identity", "query-local contribution row disagrees with its
//   cold identity", "query-local contribution physical row is not its semantic binary row",
//   "query-local current repeats an exact contribution row", "query-local current has an invalid
//   finalization row", "query-local closure does not target its sole amplitude", "closure
//   component-factor span is absent", "{source, contribution, finalization, closure} exact factor
//   is absent", "query-family current has empty source support"; InvalidArgument "query-family
//   current stage exceeds u32"); Integrity "query-local cold contribution identities outnumber
//   direct rows", "query-family normalized current changed its union identity", "query-family
//   non-source current has no contribution definition", "query-family source current has a
//   non-source definition", "query-family semantic current {} has conflicting definitions";
//   InvalidArgument "query-family census requires at least one query"; Integrity "query-family
//   closures do not retain one distinct destination per requested query", "query-family union
//   current has no semantic definition", "query-family union census is inconsistent with its
//   local traces"; "{label} exceeds u32" for a census field or table count; and unchanged, the
//   errors of the table lookups, the colour-state interning, the key derivation, the executor
//   lookups, the union builder and the retention.
bool build_batch_lc_query_family(QueryFamilyArena& arena, const PreparedDirectTemplateMapping& catalog,
                                 std::span<const ConstructedQuery> batch, std::uint32_t capacity);

// The merge of `batch` that `build_batch_lc_query_family` hands to the union builder: the checked
// census, the first query's workspace shape, the union current table and the closures. The merge
// failures listed above.
struct BatchLcFamilyUnion {
  QueryFamilyCensus census;
  SourceFrameWorkspaceShape shape;
  UnionCurrentTable table;
  std::vector<UnionClosure> closures;
};
BatchLcFamilyUnion merge_batch_lc_queries(const PreparedDirectTemplateMapping& catalog,
                                          std::span<const ConstructedQuery> batch);

}  // namespace trindle
