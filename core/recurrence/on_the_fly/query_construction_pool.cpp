/*
 * Constructs decoded queries on a bounded task arena, or on the calling thread when the pool has
 * none; a null arena is what selects the serial path throughout. `construct_query_chunk` handles
 * one chunk and blocks until it is done, while `QueryChunkWindow` keeps a queue of chunks:
 * `submit` starts tasks, `take` finishes the oldest chunk, and `release` passes constructions back
 * to the slots that made them. The window holds references to the pool and the context, so both
 * must outlive it. Errors of single queries travel as values and are thrown only when a chunk's
 * results are collected.
 */
#include "recurrence/on_the_fly/query_construction_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "recurrence/on_the_fly/on_the_fly_errors.hpp"

namespace trindle {
namespace query_construction_pool_rules {

[[noreturn]] void pool_failed(std::string_view reason) {
  fail(ErrorKind::Internal, "could not create bounded on-the-fly query construction pool: {}", reason);
}

// Turning a `TrindleError` into a value lets the other queries of the chunk run on, and the first
// error can then be chosen by chunk order rather than by timing. Other exceptions pass through.
QueryConstructionResult construct_one(const CompactQueryContext& context, DecodedQuery query) {
  try {
    return construct_compact_query(context, std::move(query));
  } catch (const TrindleError& error) {
    return error;
  }
}

}  // namespace query_construction_pool_rules

QueryConstructionPool build_query_construction_pool(std::uint64_t threads) {
  using namespace query_construction_pool_rules;
  if (threads == 0) {
    throw err_on_the_fly_invalid_argument("on-the-fly query construction thread count must be positive");
  }
  QueryConstructionPool pool;
  if (threads == 1) return pool;
  // The arena takes its size as an int, so a larger count has to be refused before the cast.
  if (threads > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    pool_failed(fmt::format("{} threads exceed the largest pool", threads));
  }
  try {
    // The calling thread joins the arena when it hands work over, so the pool keeps one slot for
    // it and brings threads - 1 workers.
    auto arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads), 1);
    // An arena is otherwise set up on first use; doing it here brings a failure into this try
    // block.
    arena->initialize();
    pool.arena_ = std::move(arena);
  } catch (const std::exception& error) {
    pool_failed(error.what());
  }
  pool.threads_ = threads;
  return pool;
}

std::uint64_t host_parallelism() noexcept {
  const int cpus = tbb::info::default_concurrency();
  return cpus > 0 ? static_cast<std::uint64_t>(cpus) : 0;
}

std::uint64_t effective_query_construction_threads(std::uint64_t requested, std::uint64_t reported) noexcept {
  // A request of 8 gives 6 when 6 CPUs are reported and 1 when 0 are. A request of 0 stays 0,
  // which `build_query_construction_pool` refuses.
  return std::min(requested, reported == 0 ? std::uint64_t{1} : reported);
}

std::vector<ConstructedQuery> construct_query_chunk(const QueryConstructionPool& pool, std::uint64_t bound,
                                                   const CompactQueryContext& context,
                                                   std::vector<DecodedQuery> chunk) {
  using namespace query_construction_pool_rules;
  if (chunk.size() > bound) {
    throw err_on_the_fly_invalid_argument("streamed on-the-fly query chunk exceeds its bounded construction pool");
  }
  const std::size_t n = chunk.size();
  std::vector<QueryConstructionResult> results;
  results.reserve(n);
  if (tbb::task_arena* arena = pool.arena()) {
    // Every slot is written by exactly one thread; the threads take the queries in order.
    results.resize(n, QueryConstructionResult(std::in_place_index<1>, ErrorKind::Internal, std::string()));
    // The shared counter, not the loop index, decides which query a thread takes next. Dividing
    // the query range among the threads instead would start distant queries first and lose the
    // chunk order. Each `fetch_add` gives an index to one thread, and an index of n or more ends
    // that thread's loop.
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(n, pool.thread_count());
    // `execute` returns only after the loop has finished, so capturing the locals by reference is
    // sound.
    arena->execute([&] {
      tbb::parallel_for(std::size_t{0}, workers, [&](std::size_t) {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
          results[i] = construct_one(context, std::move(chunk[i]));
        }
      });
    });
  } else {
    for (DecodedQuery& query : chunk) results.push_back(construct_one(context, std::move(query)));
  }
  chunk.clear();
  return collect_constructed_queries(std::move(results));
}

// A depth of 0 is raised to 1; otherwise `full` would be true for an empty window and a caller
// waiting for room could never submit.
QueryChunkWindow::QueryChunkWindow(const QueryConstructionPool& pool, const CompactQueryContext& context,
                                   std::size_t depth)
    : pool_(pool), context_(context), depth_(std::max<std::size_t>(1, depth)) {
  if (pool_.arena() != nullptr) {
    // One entry per arena slot, so that a thread's index in the arena selects its own entry. The
    // entries are held by pointer because a mutex cannot be moved.
    returned_.resize(static_cast<std::size_t>(pool_.arena()->max_concurrency()));
    for (std::unique_ptr<Returned>& slot : returned_) slot = std::make_unique<Returned>();
  }
}

QueryChunkWindow::~QueryChunkWindow() {
  tbb::task_arena* arena = pool_.arena();
  if (arena == nullptr) return;
  // Everything is cancelled before the first wait, so that waiting for one chunk does not let
  // later ones start needlessly. `releases_` is waited for but not cancelled.
  for (const std::unique_ptr<Chunk>& chunk : chunks_) chunk->group.cancel();
  ahead_.cancel();
  // The tasks use members of this window, and a task group must be waited for before it is
  // destroyed, so these waits have to end before the members go away. Each wait may rethrow a
  // task's exception, which must neither leave the destructor nor skip the remaining waits.
  arena->execute([&] {
    for (const std::unique_ptr<Chunk>& chunk : chunks_) {
      try {
        chunk->group.wait();
      } catch (...) {  // the chunk is abandoned: its failure no longer matters
      }
    }
    try {
      ahead_.wait();
    } catch (...) {  // a sweep made ahead keeps its failure for the queries that ask for it
    }
    try {
      releases_.wait();
    } catch (...) {  // releasing throws nothing a caller could act on
    }
  });
}

void QueryChunkWindow::submit(std::vector<DecodedQuery> queries) {
  using namespace query_construction_pool_rules;
  // Without a pool the thread count is 1, so a chunk then holds at most one query. The depth is
  // not checked here; the caller asks `full` first.
  if (queries.size() > pool_.thread_count()) {
    throw err_on_the_fly_invalid_argument("streamed on-the-fly query chunk exceeds its bounded construction pool");
  }
  auto chunk = std::make_unique<Chunk>(std::move(queries));
  if (tbb::task_arena* arena = pool_.arena()) {
    // The chunk lives on the heap, so this reference stays valid in the tasks when the owning
    // pointer moves into `chunks_`.
    Chunk& c = *chunk;
    // Both vectors reach their final size before a task starts, because tasks write their elements
    // by index at the same time and a later resize would move them.
    c.results.resize(c.sent.size(), QueryConstructionResult(std::in_place_index<1>, ErrorKind::Internal, std::string()));
    c.constructed_on.assign(c.sent.size(), -1);
    arena->execute([&] {
      for (std::size_t i = 0; i < c.sent.size(); ++i) {
        c.group.run([this, &c, i] { construct(c, i); });
      }
    });
  }
  chunks_.push_back(std::move(chunk));
}

void QueryChunkWindow::construct(Chunk& chunk, std::size_t i) {
  using namespace query_construction_pool_rules;
  // `exchange` returns the old value, so only the first claimant sees false. The loser leaves
  // before `done` exists, which keeps the latch at one count per query.
  if (chunk.claimed[i].exchange(true)) return;  // another thread has it
  // Counted down however the construction ends; a failure other than TrindleError reaches the
  // caller from the group, or from `take` directly.
  struct Done {
    std::latch& pending;
    ~Done() { pending.count_down(); }
  } done{chunk.pending};
  free_returned();
  const int slot = tbb::this_task_arena::current_thread_index();
  chunk.constructed_on[i] = slot >= 0 && static_cast<std::size_t>(slot) < returned_.size() ? slot : -1;
  // The query is copied, not moved, because `take` hands `sent` back to the caller along with the
  // results.
  chunk.results[i] = construct_one(context_, chunk.sent[i]);
}

void QueryChunkWindow::free_returned() {
  if (context_.sweeps != nullptr) context_.sweeps->free_made_here();
  const int slot = tbb::this_task_arena::current_thread_index();
  if (slot < 0 || static_cast<std::size_t>(slot) >= returned_.size()) return;
  // Declared outside the locked block so that the swapped-out constructions are destroyed after
  // the mutex is released, and a `release` for this slot does not wait on their destructors.
  std::vector<ConstructedQuery> queries;
  {
    Returned& returned = *returned_[static_cast<std::size_t>(slot)];
    const std::lock_guard lock(returned.mutex);
    queries.swap(returned.queries);
  }
}

QueryChunkWindow::TakenChunk QueryChunkWindow::take() {
  using namespace query_construction_pool_rules;
  TRINDLE_INVARIANT(!chunks_.empty(), "query chunk window has no chunk to take");
  Chunk& chunk = *chunks_.front();
  if (tbb::task_arena* arena = pool_.arena()) {
    // The caller constructs the queries of this chunk that no worker has begun, rather than wait.
    for (std::size_t i = 0; i < chunk.sent.size(); ++i) construct(chunk, i);
    // Waits for queries that workers claimed but have not finished. The latch falls even when a
    // construction throws, so this cannot hang on a failure.
    chunk.pending.wait();
    arena->execute([&] { chunk.group.wait(); });  // the tasks are done: this only closes the group
  } else {
    chunk.results.reserve(chunk.sent.size());
    for (const DecodedQuery& query : chunk.sent) chunk.results.push_back(construct_one(context_, query));
  }
  TakenChunk taken{std::move(chunk.sent), {}, std::move(chunk.constructed_on)};
  // Without a pool the list is still empty; filling it with -1 gives `release` one entry per
  // query.
  if (taken.constructed_on.size() != taken.sent.size()) taken.constructed_on.assign(taken.sent.size(), -1);
  std::vector<QueryConstructionResult> results = std::move(chunk.results);
  // Destroys the chunk, so all that is needed has been moved out above. Popping before the results
  // are collected means that a thrown query error still leaves the window at the next chunk.
  chunks_.pop_front();
  taken.constructed = collect_constructed_queries(std::move(results));
  return taken;
}

void QueryChunkWindow::prepare(DecodedQuery query) {
  tbb::task_arena* arena = pool_.arena();
  if (arena == nullptr) return;
  // The task may run after this call has returned, so it shares ownership of the query; copying
  // the task copies only the pointer.
  auto prepared = std::make_shared<const DecodedQuery>(std::move(query));
  arena->execute([&] {
    ahead_.run([this, prepared] {
      free_returned();
      prepare_query_sweep(context_, *prepared);
    });
  });
}

void QueryChunkWindow::release(std::vector<ConstructedQuery> queries, std::span<const int> constructed_on) {
  // `queries` is held by value, so whatever is not handed on, here or in the loop below, is
  // destroyed when this call returns.
  if (constructed_on.size() != queries.size()) return;  // freed here
  for (std::size_t k = 0; k < queries.size(); ++k) {
    const int slot = constructed_on[k];
    if (slot < 0 || static_cast<std::size_t>(slot) >= returned_.size()) continue;  // the caller's: freed here
    Returned& returned = *returned_[static_cast<std::size_t>(slot)];
    const std::lock_guard lock(returned.mutex);
    returned.queries.push_back(std::move(queries[k]));
  }
}

void QueryChunkWindow::release(QuerySweepCache& sweeps) {
  tbb::task_arena* arena = pool_.arena();
  if (arena == nullptr) return;
  // The pool calls its tasks as constant objects: the sweep is dropped through a mutable member.
  struct Drop {
    mutable std::shared_future<std::shared_ptr<const QuerySweep>> sweep;
    void operator()() const { sweep = {}; }
  };
  auto kept = sweeps.take_all();
  arena->execute([&] {
    // Each task owns one future and drops it when it runs; a sweep still shared elsewhere survives
    // until its last owner lets go.
    for (auto& sweep : kept) releases_.run(Drop{std::move(sweep)});
  });
}

std::vector<ConstructedQuery> collect_constructed_queries(std::vector<QueryConstructionResult> results) {
  for (QueryConstructionResult& result : results) {
    if (auto* error = std::get_if<TrindleError>(&result)) {
      // Moved out first, because the error lives inside `results`, which is cleared before the
      // throw.
      TrindleError first = std::move(*error);
      results.clear();
      throw first;
    }
  }
  std::vector<ConstructedQuery> constructed;
  constructed.reserve(results.size());
  for (QueryConstructionResult& result : results) constructed.push_back(std::move(std::get<ConstructedQuery>(result)));
  return constructed;
}

}  // namespace trindle
