#include "recurrence/on_the_fly/query_sweep_cache.hpp"

#include <exception>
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
        const auto oldest = std::ranges::min_element(entries_, {}, &Entry::last_use);
        evicted.emplace(std::move(*oldest));
        entries_.erase(oldest);
      }
      entries_.push_back({key, made.get_future().share(), uses_});
    }
  }
  if (known) return known->get();  // made, or being made by another construction
  try {
    std::shared_ptr<const QuerySweep> sweep = std::make_shared<const QuerySweep>(make());
    made.set_value(sweep);
    return sweep;
  } catch (...) {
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
  }
  std::vector<std::shared_future<std::shared_ptr<const QuerySweep>>> sweeps;
  sweeps.reserve(entries.size());
  for (Entry& entry : entries) sweeps.push_back(std::move(entry.sweep));
  return sweeps;
}

std::size_t query_sweep_capacity(const OnTheFlyProcessSeed& seed) noexcept {
  return 2 * std::max<std::size_t>(1, seed.source_anchors.size());
}

}  // namespace trindle
