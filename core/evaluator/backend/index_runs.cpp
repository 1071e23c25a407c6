/*
 * Compresses index correspondences into blocks with one greedy pass, in which an index map is
 * treated as pairs whose left side is its position.
 */
#include "evaluator/backend/index_runs.hpp"

#include <limits>

namespace trindle {
namespace {

template <typename PairAt>
std::vector<IndexRun> compress_runs_of(std::size_t count, PairAt&& pair_at) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  std::vector<IndexRun> runs;
  IndexPair previous;
  for (std::size_t i = 0; i < count; ++i) {
    const IndexPair pair = pair_at(i);
    // An index at the maximum ends its run, since adding 1 would wrap to 0 and falsely match a
    // following 0.
    const bool extends = i != 0 && previous.left != kLast && previous.right != kLast &&
                         pair.left == previous.left + 1 && pair.right == previous.right + 1;
    if (extends) {
      ++runs.back().length;
    } else {
      runs.push_back({pair.left, pair.right, 1});
    }
    previous = pair;
  }
  // Map {4, 5, 9} gives two runs and is kept; {4, 9, 2} gives three runs for three entries, so
  // nothing merged and the list is emptied.
  if (runs.size() >= count) runs.clear();
  return runs;
}

}  // namespace

std::vector<IndexRun> compress_pair_runs(std::span<const IndexPair> pairs) {
  return compress_runs_of(pairs.size(), [&](std::size_t i) { return pairs[i]; });
}

std::vector<IndexRun> compress_index_runs(std::span<const std::uint64_t> map) {
  return compress_runs_of(map.size(), [&](std::size_t i) { return IndexPair{i, map[i]}; });
}

}  // namespace trindle
