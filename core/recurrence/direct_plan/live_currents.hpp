// Which current a row reads: the one live at the row's stage that starts at the arena base the row
// names. Currents that share a component have disjoint live intervals (plan validation refuses
// any other arena), so at most one current starting at a base is live at a stage.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/plan_lookup.hpp"

namespace trindle {

class DirectLiveCurrentIndex {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFF;

  // For currents whose live intervals at one base are disjoint.
  explicit DirectLiveCurrentIndex(std::span<const DirectCurrentRow> currents);

  // The current starting at `base` whose live interval holds `stage`, or kMissing.
  std::uint32_t find(std::uint32_t stage, std::uint32_t base) const noexcept;

  // The current starting at `base` that a read at `stage` comes nearest to, for a message: the last
  // one that became live at or before `stage`, else the first to become live after it; kMissing
  // when none starts at `base`.
  std::uint32_t nearest(std::uint32_t stage, std::uint32_t base) const noexcept;

 private:
  // The entries [begin, end) of the currents starting at `base`, by first use.
  std::pair<std::size_t, std::size_t> run(std::uint32_t base) const noexcept;
  // The end of the entries of [begin, end) whose first use is at most `stage`.
  std::size_t became_live_by(std::size_t begin, std::size_t end, std::uint32_t stage) const noexcept;

  std::span<const DirectCurrentRow> currents_;
  DirectPlanKeyMap runs_;              // base -> its run
  std::vector<std::uint32_t> starts_;  // run -> its first entry in `ids_`, then the end
  std::vector<std::uint32_t> ids_;     // current IDs, run by run
  std::vector<std::uint32_t> first_uses_;  // the first use of each entry of `ids_`
};

}  // namespace trindle
