/*
 * Looks sweeps up by key under one mutex and makes them outside it. A miss publishes a shared
 * future before its sweep exists, so later callers wait on that future instead of making the sweep
 * again. Eviction and clean-up move entries out under the lock, leaving the costly destruction for
 * after it.
 */
#include "recurrence/on_the_fly/query_sweep_cache.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace trindle {

std::shared_ptr<const QuerySweep> QuerySweepCache::sweep_of(const QuerySweepKey& key,
                                                            const std::function<QuerySweep()>& make) {
  std::promise<std::shared_ptr<const QuerySweep>> made;
  std::optional<std::shared_future<std::shared_ptr<const QuerySweep>>> known;
  // An evicted sweep is freed once the lock is released: freeing a large sweep takes a while.
  std::optional<Entry> evicted;
  {
    const std::lock_guard lock(mutex_);
    ++uses_;
    const auto found = std::ranges::find(entries_, key, &Entry::key);
    if (found != entries_.end()) {
      found->last_use = uses_;
      known = found->sweep;
    } else {
      if (entries_.size() >= capacity_) {
        // `last_use` holds the value of `uses_` at the latest request. With capacity 2 and
        // requests A, B, A, C, the stamps are A=3 and B=2 when C arrives, so B goes.
        const auto oldest = std::ranges::min_element(entries_, {}, &Entry::last_use);
        // At most `capacity_` sweeps wait for their makers: past that, the evicting thread frees.
        if (oldest->maker == std::this_thread::get_id() || evicted_.size() >= capacity_) {
          evicted.emplace(std::move(*oldest));
        } else {
          evicted_.push_back(std::move(*oldest));
        }
        entries_.erase(oldest);
      }
      entries_.push_back({key, made.get_future().share(), uses_, std::this_thread::get_id()});
    }
  }
  // Waits without the mutex, so other keys stay available meanwhile. `make` must not ask for its
  // own key: it would wait here for itself.
  if (known) return known->get();  // made, or being made by another construction
  try {
    std::shared_ptr<const QuerySweep> sweep = std::make_shared<const QuerySweep>(make());
    made.set_value(sweep);
    return sweep;
  } catch (...) {
    // The failed entry stays in `entries_`, so later requests for the key rethrow this error
    // without calling `make` until it is evicted or taken.
    made.set_exception(std::current_exception());
    throw;
  }
}

void QuerySweepCache::keep_at_least(std::size_t capacity) {
  const std::lock_guard lock(mutex_);
  capacity_ = std::max(capacity_, capacity);
}

std::vector<std::shared_future<std::shared_ptr<const QuerySweep>>> QuerySweepCache::take_all() {
  std::vector<Entry> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.swap(entries_);
    std::ranges::move(evicted_, std::back_inserter(entries));
    evicted_.clear();
  }
  std::vector<std::shared_future<std::shared_ptr<const QuerySweep>>> sweeps;
  sweeps.reserve(entries.size());
  for (Entry& entry : entries) sweeps.push_back(std::move(entry.sweep));
  return sweeps;
}

void QuerySweepCache::free_made_here() {
  std::vector<Entry> mine;
  {
    const std::lock_guard lock(mutex_);
    if (evicted_.empty()) return;
    const std::thread::id self = std::this_thread::get_id();
    // The range returned is the tail that fails the predicate, so `kept` holds the calling
    // thread's own entries.
    const auto kept = std::ranges::stable_partition(evicted_, [&](const Entry& entry) { return entry.maker != self; });
    std::ranges::move(kept, std::back_inserter(mine));
    evicted_.erase(kept.begin(), kept.end());
  }
}

std::size_t query_sweep_capacity(const OnTheFlyProcessSeed& seed) noexcept {
  return 2 * std::max<std::size_t>(1, seed.source_anchors.size());
}

}  // namespace trindle
