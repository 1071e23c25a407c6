/*
 * Turns an optional id list into an ordered set; a repeat shows as a smaller set, so ["a", "b",
 * "a"] gives 2 against 3 and is refused.
 */
#include "engine/loading/selection_ids.hpp"

#include "common/error.hpp"

namespace trindle {

std::optional<std::set<std::string, std::less<>>> unique_resolved_selection(
    std::optional<std::span<const std::string>> ids, std::string_view label) {
  if (!ids) return std::nullopt;
  if (ids->empty()) fail(ErrorKind::Selector, "resolved {} selection must not be empty", label);
  std::set<std::string, std::less<>> set(ids->begin(), ids->end());
  if (set.size() != ids->size()) fail(ErrorKind::Selector, "resolved {} selection contains duplicate ids", label);
  return set;
}

}  // namespace trindle
