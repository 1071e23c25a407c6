/*
 * Builds one query family from a selection of any size in a single loop shared by two entry
 * points, which differ in how they produce queries and where they place destinations. Positions
 * move through three counters, `running_count` <= `handed` <= `scouted`: absorbed, handed to the
 * window, and produced. Each round produces queries, fills the window, then takes one chunk,
 * filters out its structurally zero results, absorbs the rest and writes their projection slots.
 * The union is built from the accumulated state after the last chunk. Chunks are absorbed in
 * selection order because destinations are running counts.
 */
#include "recurrence/on_the_fly/streamed_query_family.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "recurrence/on_the_fly/on_the_fly_errors.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"
#include "recurrence/on_the_fly/semantic_binding_extension.hpp"
#include "recurrence/on_the_fly/trace_absorption.hpp"

namespace trindle {
namespace streamed_query_family_rules {

// How a twin words its own failures.
struct StreamedFamilyWording {
  // Joined directly to the message text, so its trailing space is part of the wording.
  std::string_view prefix;
  // Held as a whole message because the contracted wording here does not start with the contracted
  // prefix.
  std::string_view destination_range;
};

constexpr StreamedFamilyWording kLcWording{"on-the-fly LC warm-up ",
                                           "on-the-fly LC warm-up streamed destination range changed a chunk count"};
constexpr StreamedFamilyWording kContractedWording{"on-the-fly contracted ",
                                                   "on-the-fly streamed destination range changed a chunk count"};

[[noreturn]] void inconsistent(const StreamedFamilyWording& wording, std::string_view text) {
  fail(ErrorKind::Integrity, "{}{}", wording.prefix, text);
}

// Reserves up front so that the later appends, at most `n` of them, do not reallocate. An empty
// reason means the reservation succeeded; any other becomes an InvalidArgument naming `what`, such
// as "on-the-fly contracted query-chunk allocation failed: ...".
template <typename Vector>
void reserve_chunk(Vector& values, std::size_t n, const StreamedFamilyWording& wording, std::string_view what) {
  if (const std::string_view reason = allocation_failure([&] { values.reserve(n); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "{}{} allocation failed: {}", wording.prefix, what, reason);
  }
}

// With a pool: the chunks constructed ahead of the one being absorbed, the most queries produced
// ahead of those handed over, and the number of recent sweep keys remembered so that a key's
// sweep is made ahead once.
constexpr std::size_t kChunksInFlight = 16;
// Tested before a chunk is produced, so the lead can pass it by less than one chunk: with chunks
// of 100, a lead of 16300 is below 16384 and grows to 16400.
constexpr std::uint64_t kQueriesAhead = std::uint64_t{1} << 14;
// The oldest key is dropped first, and meeting a key again does not renew its place. A key that
// returns after being dropped is prepared again.
constexpr std::size_t kRecentKeys = 8;

// The chunk loop both twins share. `produce(start, end)` gives the canonical queries of positions
// start .. end - 1; `position_of(p)` the projection position of query p.
template <typename Produce>
std::optional<StreamedQueryFamilyConstruction> build_streamed_family(
    const StreamedQueryFamilyInputs& in, std::uint64_t total, bool contracted, Produce produce,
    const std::function<std::uint64_t(std::uint64_t)>& position_of) {
  const StreamedFamilyWording& wording = contracted ? kContractedWording : kLcWording;
  // The queries of one helicity share their sweep; a caller without a sweep cache gets one here.
  QuerySweepCache sweeps(query_sweep_capacity(in.construction.seed));
  // A copy, so that pointing it at the local sweep cache leaves the caller's context untouched.
  // The cache is declared before the window that uses this context and is therefore destroyed
  // after it.
  CompactQueryContext context = in.construction;
  if (context.sweeps == nullptr) context.sweeps = &sweeps;
  const PreparedDirectTemplateMapping& mapping = context.direct_templates;
  const RecurrenceTemplateView& recurrence_template = context.template_catalog;
  // Production and absorption both step by this bound from the same start, so their chunk limits
  // agree: 10 queries with a bound of 4 give 0..4, 4..8 and 8..10. Both loops need it to be at
  // least 1 to advance.
  const std::uint64_t bound = in.pool.thread_count();
  QueryFamilyConstructionState state;
  state.digest.emplace(mapping.catalog_digest);

  // Chunks are handed to the pool ahead of their absorption; a failure to produce one is reported
  // once every chunk before it is absorbed, where the chunk-by-chunk loop would meet it. With a
  // pool, the chunks are produced further ahead still, and the sweeps of the next few sweep keys
  // met there are made on the pool meanwhile: the queries of one key then do not all wait for its
  // sweep, and several keys' sweeps are made at once.
  const bool pooled = in.pool.arena() != nullptr;
  // Zero without a pool, which makes the second production condition below false: a chunk is then
  // produced only when none is waiting.
  const std::size_t sweeps_ahead = pooled ? bound : 0;
  // Asks for room for the sweeps made ahead on top of the usual capacity, since they are wanted
  // before the queries that use them are handed over.
  context.sweeps->keep_at_least(query_sweep_capacity(context.seed) + sweeps_ahead);
  QueryChunkWindow window(in.pool, context, pooled ? kChunksInFlight : 1);
  std::deque<std::vector<DecodedQuery>> produced;  // in order, not yet handed over
  std::uint64_t handed = in.running_count;
  std::uint64_t scouted = in.running_count;  // the positions produced
  std::deque<std::uint64_t> prepared;        // the first positions of the keys made ahead, not yet handed
  std::deque<QuerySweepKey> recent;          // the last keys met while producing
  std::exception_ptr unproduced;
  while (in.running_count < total) {
    // Always produces when nothing is waiting, so the window can be fed. Beyond that it runs ahead
    // only while fewer than `sweeps_ahead` prepared keys are pending and the lead is within its
    // limit. A held failure stops production for good.
    while (!unproduced && scouted < total &&
           (produced.empty() || (prepared.size() < sweeps_ahead && scouted - handed < kQueriesAhead))) {
      const std::uint64_t next = std::min(total, saturating_add(scouted, bound));
      try {
        produced.push_back(produce(scouted, next));
      } catch (...) {
        // Held rather than thrown, because earlier chunks may still be waiting or under
        // construction and must be absorbed first. `scouted` stays at the start of the failed
        // chunk.
        unproduced = std::current_exception();
        break;
      }
      for (std::size_t k = 0; pooled && k < produced.back().size(); ++k) {
        const DecodedQuery& query = produced.back()[k];
        std::optional<QuerySweepKey> key;
        try {
          key = query_sweep_key(context, query);
        } catch (const TrindleError&) {  // the query's construction reports it
          continue;
        }
        if (std::ranges::find(recent, *key) != recent.end()) continue;
        if (recent.size() >= kRecentKeys) recent.pop_front();
        recent.push_back(std::move(*key));
        // `scouted` has not advanced yet, so this sum is the query's position in the whole
        // selection. It is compared with `handed` below to tell when the key no longer counts as
        // ahead.
        prepared.push_back(scouted + k);
        window.prepare(query);
      }
      scouted = next;
    }
    // Hands over waiting chunks until the window is full. Once `handed` passes the first position
    // of a prepared key, that key leaves `prepared`, which lets production look further ahead.
    while (!produced.empty() && !window.full()) {
      handed += produced.front().size();
      window.submit(std::move(produced.front()));
      produced.pop_front();
    }
    while (!prepared.empty() && prepared.front() < handed) prepared.pop_front();
    // An empty window here means that nothing is waiting either, while positions remain.
    // Production was therefore tried this round and threw, so `unproduced` is set.
    if (window.empty()) std::rethrow_exception(unproduced);
    const std::uint64_t start = in.running_count;
    const std::uint64_t end = std::min(total, saturating_add(start, bound));
    QueryChunkWindow::TakenChunk taken = window.take();
    TracedQueryChunk chunk = select_traced_chunk_results(taken.sent, std::move(taken.constructed), start, position_of,
                                                         contracted, taken.constructed_on);
    std::vector<ConstructedQuery>& traced = chunk.queries;
    const std::vector<std::uint64_t>& positions = chunk.positions;

    // The query count doubles as the next free destination, so it is read before the chunk's
    // traces are absorbed.
    const std::uint32_t before = state.census.query_count;
    if (!traced.empty()) {
      // Done at the first chunk with a traced query, and before any bindings are extended. The
      // flag belongs to the caller, so a transaction that is already open is not checked again
      // here.
      if (!in.binding_transaction_open) {
        TRINDLE_INVARIANT(in.arena.executor_pool.catalog != nullptr, "on-the-fly arena without prepared catalog");
        check_seed_template_identity(in.arena.binding_transaction,
                                     {recurrence_template.compiled_model_digest, recurrence_template.catalog_digest,
                                      recurrence_template.prepared_pack_digest},
                                     mapping, *in.arena.executor_pool.catalog);
        in.binding_transaction_open = true;
      }
      extend_pending_semantic_bindings(in.arena, {mapping, recurrence_template}, context.seed, traced);
      for (const ConstructedQuery& query : traced) absorb_query_trace(state, query, mapping);
    }

    // Destinations.
    const std::uint32_t after = state.census.query_count;
    // Destinations are assigned by counting up from `before`, which is right only if each traced
    // query raised the census by exactly one.
    if (after - before != positions.size()) {
      throw TrindleError(ErrorKind::Integrity, std::string(wording.destination_range));
    }
    // With `before` at 5 and positions {7, 9}, slot 7 gets destination 5 and slot 9 gets 6. In the
    // contracted family, two traced queries of one helicity whose colours share an owner reach the
    // same slot, and the second one fails as repeated.
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (positions[k] >= in.projection.size()) inconsistent(wording, "projection slot is absent");
      AmplitudeProjectionSlot& slot = in.projection[positions[k]];
      if (slot.present) inconsistent(wording, "projection slot is repeated");
      slot = {true, std::uint64_t{before} + k};
    }
    // Moves only after every slot of the chunk is written; set earlier, a chunk that failed would
    // count as consumed.
    in.running_count = end;
    window.release(std::move(traced), chunk.constructed_on);
    emit_throttled_runtime_state_event(in.reporter, RuntimeStateEventKind::Update, RuntimeStateStage::QueryFamily,
                                       end, total);
  }

  // Every query is in: the sweeps are freed on the pool while the union is built.
  window.release(*context.sweeps);
  // Leaves before the digest is finished and before `state.shape` is dereferenced, so both are
  // used only after at least one trace was absorbed.
  if (state.census.query_count == 0) return std::nullopt;
  const Sha256Digest digest = state.digest->finish(state.census.query_count);
  std::ranges::sort(state.closures, {}, &UnionClosure::query_digest);
  close_query_family_census(state, mapping);
  // Moves the currents and closures out of `state`, so the sort and the census closing must come
  // before it.
  DenseQueryFamilyRecord record = build_family_union(mapping, state.census, *state.shape, std::move(state.currents),
                                                     std::move(state.closures));
  return StreamedQueryFamilyConstruction{std::move(record),
                                         QueryFamilyDigestIdentity{{digest, mapping.catalog_digest},
                                                                   state.census.query_count}};
}

}  // namespace streamed_query_family_rules

TracedQueryChunk select_traced_chunk_results(std::span<const DecodedQuery> sent, std::vector<ConstructedQuery> results,
                                             std::uint64_t start,
                                             const std::function<std::uint64_t(std::uint64_t)>& position_of,
                                             bool contracted, std::span<const int> constructed_on) {
  using namespace streamed_query_family_rules;
  const StreamedFamilyWording& wording = contracted ? kContractedWording : kLcWording;
  // Must come first, since the loop indexes `sent` by result.
  if (results.size() != sent.size()) inconsistent(wording, "trace builder changed a chunk count");
  TracedQueryChunk chunk;
  reserve_chunk(chunk.queries, results.size(), wording, "trace-chunk");
  reserve_chunk(chunk.positions, results.size(), wording, "projection-chunk");
  // Slots are kept only when there is one per result; otherwise the output's slot list stays
  // empty.
  const bool slots = constructed_on.size() == results.size();
  if (slots) chunk.constructed_on.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Computed for structurally zero results too, so a bad owner mapping is reported even where no
    // destination would be written.
    const std::uint64_t position = position_of(start + i);
    ConstructedQuery& result = results[i];
    if (result.outcome == ConstructedQueryOutcome::StructurallyZero) {
      if (!(result.query == sent[i])) inconsistent(wording, "structural-zero query changed during construction");
      continue;
    }
    if (!(result.query == sent[i])) inconsistent(wording, "trace query changed during construction");
    // Position, query and slot are appended together, so equal indices in the three lists describe
    // the same result.
    chunk.positions.push_back(position);
    chunk.queries.push_back(std::move(result));
    if (slots) chunk.constructed_on.push_back(constructed_on[i]);
  }
  return chunk;
}

std::optional<StreamedQueryFamilyConstruction> build_lc_query_family(const StreamedQueryFamilyInputs& inputs,
                                                                     std::span<const DecodedQuery> selection) {
  using namespace streamed_query_family_rules;
  const CompactQueryContext& context = inputs.construction;
  const auto produce = [&](std::uint64_t start, std::uint64_t end) {
    std::vector<DecodedQuery> chunk;
    chunk.reserve(end - start);
    for (std::uint64_t p = start; p < end; ++p) {
      chunk.push_back(canonicalize_decoded_query(context.template_tables.cyclic_anchor, context.seed, selection[p]));
    }
    return chunk;
  };
  // Destinations follow the selection itself: query p is placed at position p.
  return build_streamed_family(inputs, selection.size(), false, produce, [](std::uint64_t p) { return p; });
}

std::optional<StreamedQueryFamilyConstruction> build_contracted_query_family(
    const StreamedQueryFamilyInputs& inputs, std::uint64_t query_count, const OnTheFlySelectorDomain& domain,
    std::span<const std::uint64_t> helicities, std::uint64_t colors, std::span<const std::uint32_t> owners) {
  using namespace streamed_query_family_rules;
  const CompactQueryContext& context = inputs.construction;
  // Both lambdas below divide by `colors`.
  TRINDLE_INVARIANT(colors > 0, "contracted structural colour count");
  const auto produce = [&](std::uint64_t start, std::uint64_t end) {
    std::vector<DecodedQuery> chunk;
    reserve_chunk(chunk, end - start, kContractedWording, "query-chunk");
    for (std::uint64_t p = start; p < end; ++p) {
      // The colour runs fastest: with 3 colours, query 7 is helicity ordinal 2 and colour 1.
      // `query_count` must therefore not exceed the number of helicities times `colors`.
      const std::uint64_t h = p / colors;
      TRINDLE_INVARIANT(h < helicities.size(), "contracted structural query count");
      chunk.push_back(canonicalize_decoded_query(
          context.template_tables.cyclic_anchor, context.seed,
          decode_public_selection_query(domain, context.seed, helicities[h], p % colors)));
    }
    return chunk;
  };
  const auto position_of = [&](std::uint64_t p) {
    const std::uint64_t c = p % colors;
    if (c >= owners.size()) inconsistent(kContractedWording, "owner is outside its destination mapping");
    const std::uint64_t owner = owners[c];
    // An owner at or beyond `colors` would land in the row of another helicity.
    if (owner >= colors) inconsistent(kContractedWording, "destination is outside the structural group domain");
    // With 3 colours, query 7 lies in the row starting at 2 x 3 = 6; if `owners[1]` is 0, its
    // position is 6.
    std::uint64_t row = 0;
    std::uint64_t position = 0;
    if (!checked_mul(p / colors, colors, row) || !checked_add(row, owner, position)) {
      throw err_contracted_projection_exceeds_usize();
    }
    return position;
  };
  return build_streamed_family(inputs, query_count, true, produce, position_of);
}

}  // namespace trindle
