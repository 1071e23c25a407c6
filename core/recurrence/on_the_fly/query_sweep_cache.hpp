// The sweeps of one construction, shared by the queries that ask for the same one. A query's source
// currents and the support-size sweep grown from them depend on the query only through its
// selected source states, its closure anchor and whether it is built in reflection mode, never on
// its colour: every colour of one helicity shares them. The cache makes each such sweep once and
// hands it, read-only, to every construction of its key.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {

// What a query's colour does not shape: the sweep's inputs beside the shared context.
struct QuerySweepKey {
  std::vector<SourceStateSelection> source_states;
  std::uint32_t closure_anchor = 0;
  bool reflection_mode = false;

  friend bool operator==(const QuerySweepKey&, const QuerySweepKey&) = default;
};

// One way the anchor current closes against a complement current, with everything of it that the
// query's colour does not decide: the closure template, binding record and colour witness (owned
// by the global topology's tables), the complement current and the closure's first input in
// template orientation, the closure's current pair with its input-exchange factor, the external-
// fermion ordering sign, its complete pairing lineages (an index into the sweep's list) and the
// colour it closes, its components sorted.
struct QuerySweepClosure {
  const OnTheFlyClosureTemplate* closure = nullptr;
  const ClosureQuantumFlowTemplate* binding = nullptr;
  const DecodedLcWitness* witness = nullptr;
  std::uint32_t complement = 0;
  std::uint32_t first_input = 0;
  std::array<std::uint32_t, 2> pair{};
  ExactComplexRational exchange;
  ExactComplexRational fermion_sign;
  std::uint32_t lineages = 0;
  std::vector<LCColorComponent> closed;
};

// What the queries of one sweep key share: the source currents of the selected states and every
// current the sweep grows from them (a current's ID is its index), their colour states, the number
// of contributions built, the anchor current and its closures in the order they are tried, indexed
// by the colour they close. `closure_failure` is the error met while preparing the closures: a
// query reports it after the closures prepared before it.
struct QuerySweep {
  DynamicLcColorStateInterner colors;
  std::vector<QueryLocalCurrent> currents;
  std::uint64_t constructed_contributions = 0;
  std::uint32_t anchor = 0;
  std::vector<PairingLineageSet> complete_lineages;
  std::vector<QuerySweepClosure> closures;
  std::map<std::vector<LCColorComponent>, std::vector<std::uint32_t>, LcComponentListLess> closures_by_color;
  std::optional<TrindleError> closure_failure;
};

// The sweeps of one construction by key, the most recently used `capacity` of them kept. Safe to
// use from many threads: the first construction that asks for a key makes its sweep, the others
// that ask meanwhile wait for it, and a sweep's failure reaches every construction of its key.
class QuerySweepCache {
 public:
  explicit QuerySweepCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

  // The sweep of `key`, made with `make` unless it is kept or being made.
  std::shared_ptr<const QuerySweep> sweep_of(const QuerySweepKey& key, const std::function<QuerySweep()>& make);

  // Keeps at least the `capacity` most recently used sweeps from now on.
  void keep_at_least(std::size_t capacity);

  // Gives up every sweep kept or evicted, leaving the cache empty: whoever holds the list frees
  // them (a sweep still being made is finished by its maker).
  std::vector<std::shared_future<std::shared_ptr<const QuerySweep>>> take_all();

  // Frees the evicted sweeps the calling thread made. A sweep evicted by a thread other than its
  // maker waits for its maker to call this: a thread that frees what another allocated contends
  // for that thread's allocator arena.
  void free_made_here();

 private:
  struct Entry {
    QuerySweepKey key;
    std::shared_future<std::shared_ptr<const QuerySweep>> sweep;
    std::uint64_t last_use = 0;
    std::thread::id maker;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<Entry> evicted_;  // by threads other than their makers, not yet freed
  std::size_t capacity_;
  std::uint64_t uses_ = 0;
};

// The capacity that keeps the sweeps of two helicities of `seed`'s process, one per closure anchor:
// enough for constructions that take the queries of a selection in order, a helicity's colours
// one after the other.
std::size_t query_sweep_capacity(const OnTheFlyProcessSeed& seed) noexcept;

}  // namespace trindle
