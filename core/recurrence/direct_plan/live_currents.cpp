/*
 * Answers which current is live at a given arena base and stage. The constructor groups the
 * current IDs by base into runs, sorts each run by first use and copies the first uses into a
 * parallel array. A lookup then finds the run of the base and binary-searches that array for the
 * stage. The index keeps a view of the current rows, so they must outlive it and stay unchanged.
 */
#include "recurrence/direct_plan/live_currents.hpp"

#include <algorithm>

#include "recurrence/direct_plan/plan_lookup.hpp"

namespace trindle {

DirectLiveCurrentIndex::DirectLiveCurrentIndex(std::span<const DirectCurrentRow> currents)
    : currents_(currents), runs_(currents.size()) {
  // The currents of each base, in runs ordered by first use: a counting sort by base, then each
  // (short) run sorted.
  std::vector<std::uint32_t> run_of(currents.size());
  for (std::size_t i = 0; i < currents.size(); ++i) {
    const auto next = static_cast<std::uint32_t>(starts_.size());
    // `next` is the run number a new base would get; getting it back means the base is new, so a
    // size counter is added for it.
    const std::uint32_t run = runs_.insert(currents[i].component_base, next);
    if (run == next) starts_.push_back(0);
    run_of[i] = run;
    ++starts_[run];
  }
  // Turns run sizes into start offsets. Bases 8, 0, 8 give sizes 2, 1, then starts 0, 2, 3 and IDs
  // 0, 2, 1.
  std::uint32_t total = 0;
  for (std::uint32_t& start : starts_) {
    const std::uint32_t size = start;
    start = total;
    total += size;
  }
  starts_.push_back(total);
  ids_.resize(currents.size());
  std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
  for (std::uint32_t i = 0; i < currents.size(); ++i) ids_[fill[run_of[i]]++] = i;
  for (std::size_t run = 0; run + 1 < starts_.size(); ++run) {
    std::sort(ids_.begin() + starts_[run], ids_.begin() + starts_[run + 1], [&](std::uint32_t a, std::uint32_t b) {
      return currents[a].first_use != currents[b].first_use ? currents[a].first_use < currents[b].first_use : a < b;
    });
  }
  first_uses_.resize(ids_.size());
  for (std::size_t k = 0; k < ids_.size(); ++k) first_uses_[k] = currents[ids_[k]].first_use;
}

std::pair<std::size_t, std::size_t> DirectLiveCurrentIndex::run(std::uint32_t base) const noexcept {
  const std::uint32_t run = runs_.find(base);
  if (run == DirectPlanKeyMap::kMissing) return {0, 0};
  return {starts_[run], starts_[run + 1]};
}

std::size_t DirectLiveCurrentIndex::became_live_by(std::size_t begin, std::size_t end,
                                                  std::uint32_t stage) const noexcept {
  return static_cast<std::size_t>(std::upper_bound(first_uses_.begin() + begin, first_uses_.begin() + end, stage) -
                                  first_uses_.begin());
}

std::uint32_t DirectLiveCurrentIndex::find(std::uint32_t stage, std::uint32_t base) const noexcept {
  // The last current at `base` that became live at or before `stage`: the only one that can be live.
  const auto [begin, end] = run(base);
  const std::size_t after = became_live_by(begin, end, stage);
  if (after == begin) return kMissing;
  const std::uint32_t current = ids_[after - 1];
  // The interval includes its last use, so a current with last use 5 is still found at stage 5.
  return currents_[current].last_use >= stage ? current : kMissing;
}

std::uint32_t DirectLiveCurrentIndex::nearest(std::uint32_t stage, std::uint32_t base) const noexcept {
  const auto [begin, end] = run(base);
  const std::size_t after = became_live_by(begin, end, stage);
  if (after != begin) return ids_[after - 1];
  return after != end ? ids_[after] : kMissing;
}

}  // namespace trindle
