// The bounded pool on which one preparation constructs its queries, and the construction of a
// chunk of canonical queries on it. A pool is built when a construction starts and dropped when it
// ends; it has exactly the threads asked for, the calling thread counted, and is never the
// process-wide pool. One thread needs no pool: the caller constructs on its own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "common/error.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"

namespace trindle {

class QueryConstructionPool {
 public:
  // No pool: one thread, the caller's.
  QueryConstructionPool() = default;

  // The pool's threads, at least 1; also the bound of a construction chunk.
  std::uint64_t thread_count() const noexcept { return threads_; }
  // Absent for one thread.
  tbb::task_arena* arena() const noexcept { return arena_.get(); }

 private:
  friend QueryConstructionPool build_query_construction_pool(std::uint64_t threads);

  std::unique_ptr<tbb::task_arena> arena_;
  std::uint64_t threads_ = 1;
};

// The pool of `threads` threads: none for 1; InvalidArgument "on-the-fly recurrence: on-the-fly
// query construction thread count must be positive" for 0; Internal "could not create bounded
// on-the-fly query construction pool: {}" when the pool cannot be made (the reason in the hole).
QueryConstructionPool build_query_construction_pool(std::uint64_t threads);

// The CPUs this process may use (its affinity mask, as the work-stealing pool counts them; 0 when it
// cannot tell): a pool larger than that only makes the pool library warn and leaves threads idle.
std::uint64_t host_parallelism() noexcept;
// The construction threads a lane uses for `requested`: the smaller of the request and the host's
// parallelism `reported`, read as 1 when 0.
std::uint64_t effective_query_construction_threads(std::uint64_t requested, std::uint64_t reported) noexcept;

// One query's construction: its result or its error.
using QueryConstructionResult = std::variant<ConstructedQuery, TrindleError>;

// The constructions of `chunk` in chunk order, on `pool` when it has one (its threads take the
// queries in order, so that queries sharing a sweep meet in time), else one after the other on
// the calling thread; every query is constructed even when an earlier one fails, and the first
// error in chunk order is thrown (see `collect_constructed_queries`). A chunk longer than
// `bound` is refused before anything is constructed: InvalidArgument "on-the-fly recurrence:
// streamed on-the-fly query chunk exceeds its bounded construction pool".
std::vector<ConstructedQuery> construct_query_chunk(const QueryConstructionPool& pool, std::uint64_t bound,
                                                   const CompactQueryContext& context,
                                                   std::vector<DecodedQuery> chunk);

// Chunks of canonical queries handed to the pool ahead of their absorption. While the caller binds
// and absorbs the oldest chunk, the pool's threads construct the chunks behind it, a query at a
// time, so no thread waits for the slowest query of a chunk and the pool does not stand idle while
// the caller absorbs. At most `depth` chunks are in flight, so at most that many chunks of
// constructions and one being absorbed are alive at once; they come back in the order they were
// handed over, each in chunk order. Without a pool a chunk is constructed on the caller's thread
// when it is taken. Dropping the window cancels the chunks still in flight and waits for them.
class QueryChunkWindow {
 public:
  QueryChunkWindow(const QueryConstructionPool& pool, const CompactQueryContext& context, std::size_t depth);
  QueryChunkWindow(const QueryChunkWindow&) = delete;
  QueryChunkWindow& operator=(const QueryChunkWindow&) = delete;
  ~QueryChunkWindow();

  bool full() const noexcept { return chunks_.size() >= depth_; }
  bool empty() const noexcept { return chunks_.empty(); }

  // Hands `chunk` over. InvalidArgument "on-the-fly recurrence: streamed on-the-fly query chunk
  // exceeds its bounded construction pool" for a chunk longer than the pool's thread count, before
  // anything is constructed.
  void submit(std::vector<DecodedQuery> chunk);

  // The oldest chunk as handed over and its constructions in chunk order, once they are all done;
  // its first error in chunk order is thrown, as `construct_query_chunk` does.
  struct TakenChunk {
    std::vector<DecodedQuery> sent;
    std::vector<ConstructedQuery> constructed;
    // Per query, the pool slot of the thread that constructed it; -1 for the caller's thread.
    std::vector<int> constructed_on;
  };
  TakenChunk take();

  // Makes the sweep of the canonical `query`, a query of a chunk still to be handed over, on the
  // pool's threads (see `prepare_query_sweep`); nothing without a pool.
  void prepare(DecodedQuery query);

  // Releases absorbed constructions, each on the thread that constructed it (`constructed_on`,
  // as `take` gave it, one per query): a pool thread frees what it allocated the next time it
  // takes up work, so that no thread frees into another's allocator arena, where frees from many
  // threads contend. What the caller constructed, and everything without that list or without a
  // pool, the caller frees at once.
  void release(std::vector<ConstructedQuery> queries, std::span<const int> constructed_on = {});

  // Frees the sweeps `sweeps` keeps on the pool's threads, one task each (none without a pool:
  // the cache then keeps them until it is dropped).
  void release(QuerySweepCache& sweeps);

 private:
  // A chunk's constructions count `pending` down as they finish, so that the caller waits for
  // them without taking the pool's other work (a later chunk or a sweep made ahead) onto its
  // own thread, which would hold up the absorption of the chunks that are done.
  // A query is constructed by whichever thread claims it first: a worker, or the caller once the
  // chunk is the oldest.
  struct Chunk {
    explicit Chunk(std::vector<DecodedQuery> queries)
        : sent(std::move(queries)), claimed(std::make_unique<std::atomic<bool>[]>(sent.size())),
          pending(static_cast<std::ptrdiff_t>(sent.size())) {}
    std::vector<DecodedQuery> sent;
    std::vector<QueryConstructionResult> results;
    std::vector<int> constructed_on;
    std::unique_ptr<std::atomic<bool>[]> claimed;
    std::latch pending;
    tbb::task_group group;
  };

  // Constructs query `i` of `chunk` unless another thread has claimed it.
  void construct(Chunk& chunk, std::size_t i);

  // The constructions handed back to the pool slot's thread, freed when it next takes up work.
  struct Returned {
    std::mutex mutex;
    std::vector<ConstructedQuery> queries;
  };
  // Frees what was handed back to the calling pool thread's slot, and the evicted sweeps it made.
  void free_returned();

  const QueryConstructionPool& pool_;
  const CompactQueryContext& context_;
  std::size_t depth_;
  std::deque<std::unique_ptr<Chunk>> chunks_;
  tbb::task_group ahead_;
  tbb::task_group releases_;
  std::vector<std::unique_ptr<Returned>> returned_;  // by pool slot
};

// The constructed queries of `results`, in order; the first error, with every constructed query
// of the list released, when there is one.
std::vector<ConstructedQuery> collect_constructed_queries(std::vector<QueryConstructionResult> results);

}  // namespace trindle
