// Streamed query-family construction: a selection of any size made into one executable family
// chunk by chunk. A chunk holds at most as many queries as the construction pool has threads; its
// canonical queries are constructed on the pool, checked against what was sent, bound to the
// lane's prepared executors and absorbed into the growing union, the chunks in order. With a
// pool, a bounded window of chunks (`QueryChunkWindow`) is constructed while the oldest is
// absorbed, and the sweeps of the next sweep keys are made ahead, so that a few chunks of
// query-local traces are alive at a time; without one, one chunk. Every traced query gets the
// next family destination in selection order, written into the caller's amplitude projection;
// structurally zero queries get none. The pool changes neither the family nor its digest.
//
// The LC twin takes its queries as decoded queries; the contracted twin enumerates helicities
// times the whole structural colour axis and places each query's destination at its structural
// owner. Their own messages begin "on-the-fly LC warm-up " and "on-the-fly contracted " (the
// destination-range one of the contracted twin "on-the-fly streamed ").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/query_construction_pool.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/runtime_state_events.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// One position of an amplitude projection: the family destination of the query there, when it
// has one. The caller creates every slot absent.
struct AmplitudeProjectionSlot {
  bool present = false;
  std::uint64_t destination = 0;

  friend bool operator==(const AmplitudeProjectionSlot&, const AmplitudeProjectionSlot&) = default;
};

// What a streamed construction reads, and the lane state it writes.
struct StreamedQueryFamilyInputs {
  // The recurrence template, catalog-template mapping, seed, coupling policy, grammar and
  // symmetric-group flag every query is constructed with.
  const CompactQueryContext& construction;
  const QueryConstructionPool& pool;  // its thread count bounds a chunk
  QueryFamilyArena& arena;            // its pending semantic bindings are extended
  std::uint64_t& running_count;       // queries consumed; 0 at the start
  bool& binding_transaction_open;     // set when the construction opens the arena's transaction
  std::span<AmplitudeProjectionSlot> projection;
  RuntimeStateReporter* reporter = nullptr;
};

// The traced results of one constructed chunk and the projection position of each, in chunk
// order: result i answers `sent`[i], the query at position `start` + i, whose projection position
// is `position_of`(start + i) (computed first, its errors thrown). Integrity "...trace builder
// changed a chunk count" (not one result per query sent); InvalidArgument "...trace-chunk
// allocation failed: {}", "...projection-chunk allocation failed: {}"; Integrity
// "...structural-zero query changed during construction", "...trace query changed during
// construction" for a result whose canonical query is not the one sent. Structurally zero results
// are dropped. The messages begin "on-the-fly contracted " when `contracted`, else "on-the-fly LC
// warm-up ". With `constructed_on` (one pool slot per result, as the chunk window gives it), the
// slots of the traced results are kept beside them, for their release.
struct TracedQueryChunk {
  std::vector<ConstructedQuery> queries;
  std::vector<std::uint64_t> positions;
  std::vector<int> constructed_on;
};
TracedQueryChunk select_traced_chunk_results(std::span<const DecodedQuery> sent, std::vector<ConstructedQuery> results,
                                             std::uint64_t start,
                                             const std::function<std::uint64_t(std::uint64_t)>& position_of,
                                             bool contracted, std::span<const int> constructed_on = {});

// The family of `selection`, or none when every query is structurally zero (no transaction is
// then opened). Per chunk, in order: the queries copied and canonicalised (their errors, reported
// once the chunks before are absorbed); the chunk constructed (as `construct_query_chunk` does);
// its results checked (`select_traced_chunk_results`); with traced
// queries the arena's transaction opened once (`check_seed_template_identity`), the bindings
// extended (`extend_pending_semantic_bindings`) and the traces absorbed (`absorb_query_trace`);
// Integrity "on-the-fly LC warm-up streamed destination range changed a chunk count",
// "...projection slot is absent", "...projection slot is repeated"; the running count set to the
// chunk's end; a throttled update event of stage query_family (its stop or error). After the
// last chunk: the family digest finished (InvalidArgument "semantic digest must not be all
// zero"), the closures sorted by query digest, `close_query_family_census`, `build_family_union`.
// A failure leaves the running count at the failing chunk's start and earlier chunks' slots set.
std::optional<StreamedQueryFamilyConstruction> build_lc_query_family(const StreamedQueryFamilyInputs& inputs,
                                                                     std::span<const DecodedQuery> selection);

// The family of the `query_count` structural queries of `helicities` times the `colors` structural
// colours (query p: helicity ordinal p div colors, colour p mod colors, decoded against `domain`
// and canonicalised), its destinations placed at (p div colors) x colors + `owners`[p mod colors].
// As the LC twin, with also InvalidArgument "on-the-fly contracted query-chunk allocation failed:
// {}"; Integrity "on-the-fly contracted owner is outside its destination mapping", "on-the-fly
// contracted destination is outside the structural group domain"; InvalidArgument "on-the-fly
// contracted projection exceeds usize".
std::optional<StreamedQueryFamilyConstruction> build_contracted_query_family(
    const StreamedQueryFamilyInputs& inputs, std::uint64_t query_count, const OnTheFlySelectorDomain& domain,
    std::span<const std::uint64_t> helicities, std::uint64_t colors, std::span<const std::uint32_t> owners);

}  // namespace trindle
