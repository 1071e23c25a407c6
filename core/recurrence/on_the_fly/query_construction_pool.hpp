// The bounded pool on which one preparation constructs its queries, and the construction of a
// chunk of canonical queries on it. A pool is built when a construction starts and dropped when it
// ends; it has exactly the threads asked for, the calling thread counted, and is never the
// process-wide pool. One thread needs no pool: the caller constructs on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <tbb/task_arena.h>

#include "common/error.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"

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

// The host's parallelism as the system reports it (0 when it cannot tell).
std::uint64_t host_parallelism() noexcept;
// The construction threads a lane uses for `requested`: the smaller of the request and the host's
// parallelism `reported`, read as 1 when 0.
std::uint64_t effective_query_construction_threads(std::uint64_t requested, std::uint64_t reported) noexcept;

// One query's construction: its result or its error.
using QueryConstructionResult = std::variant<ConstructedQuery, TrindleError>;

// The constructions of `chunk` in chunk order, on `pool` when it has one, else one after the other
// on the calling thread; every query is constructed even when an earlier one fails, and the first
// error in chunk order is thrown (see `collect_constructed_queries`). A chunk longer than
// `bound` is refused before anything is constructed: InvalidArgument "on-the-fly recurrence:
// streamed on-the-fly query chunk exceeds its bounded construction pool".
std::vector<ConstructedQuery> construct_query_chunk(const QueryConstructionPool& pool, std::uint64_t bound,
                                                   const CompactQueryContext& context,
                                                   std::vector<DecodedQuery> chunk);

// Releases a chunk's constructed queries, leaving `queries` empty: on the pool's threads when it has
// one, so that the traces its workers built are freed in parallel rather than one after the other
// by the caller.
void release_constructed_queries(const QueryConstructionPool& pool, std::vector<ConstructedQuery>& queries);

// The constructed queries of `results`, in order; the first error, with every constructed query
// of the list released, when there is one.
std::vector<ConstructedQuery> collect_constructed_queries(std::vector<QueryConstructionResult> results);

}  // namespace trindle
