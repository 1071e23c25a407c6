/*
 * Turns a decoded query and its target list into one request, moving both in only after every
 * check on the list has passed.
 */
#include "recurrence/on_the_fly/lc_reduction_targets.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/error.hpp"

namespace trindle {
namespace lc_reduction_target_rules {

// Sorts a copy of the keys so that equal ones become neighbours and the caller's order stays
// untouched. Weights play no part: (2, 5) with weight 1 and (2, 5) with weight 3 count as a
// repeat.
bool repeats_key(const std::vector<LcReductionTarget>& targets) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
  keys.reserve(targets.size());
  for (const LcReductionTarget& target : targets) keys.emplace_back(target.helicity_position, target.color_position);
  std::ranges::sort(keys);
  return std::ranges::adjacent_find(keys) != keys.end();
}

}  // namespace lc_reduction_target_rules

LcQueryRequest attach_lc_reduction_targets(DecodedQuery query, std::vector<LcReductionTarget> targets) {
  if (targets.empty()) fail(ErrorKind::InvalidArgument, "on-the-fly LC query has no selected reduction target");
  if (lc_reduction_target_rules::repeats_key(targets)) {
    fail(ErrorKind::InvalidArgument, "on-the-fly LC query repeats a resolved reduction target");
  }
  double total = 0.0;
  for (const LcReductionTarget& target : targets) {
    total += target.weight;
    // Tested after each addition, so weights 1e308 and 1e308 fail at the second, as does a NaN or
    // infinite weight.
    if (!std::isfinite(total)) {
      fail(ErrorKind::InvalidArgument, "on-the-fly LC reduction coefficient sum is not finite");
    }
  }
  // Weights 1 and -1 are refused here, though neither is zero.
  if (total == 0.0) fail(ErrorKind::InvalidArgument, "on-the-fly LC query has zero total reduction weight");
  targets.shrink_to_fit();
  return {std::move(query), std::move(targets)};
}

}  // namespace trindle
