// Runs of consecutive index pairs: an index map (or a list of index pairs) written as blocks, so
// that the per-call gathers and scatters of the evaluators copy whole runs instead of single
// values. Computed once, when an evaluator is loaded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trindle {

// For k below `length`, left index `left_start` + k corresponds to right index `right_start` + k.
struct IndexRun {
  std::uint64_t left_start = 0;
  std::uint64_t right_start = 0;
  std::uint64_t length = 0;

  bool operator==(const IndexRun&) const = default;
};

// One (left, right) correspondence, for example (evaluator output column, state column).
struct IndexPair {
  std::uint64_t left = 0;
  std::uint64_t right = 0;

  bool operator==(const IndexPair&) const = default;
};

// The pairs in order, cut into maximal runs; empty when no run is longer than one pair (the
// element-wise form is then used instead).
std::vector<IndexRun> compress_pair_runs(std::span<const IndexPair> pairs);

// The runs of the pairs (i, map[i]): left is the position in the map, right the mapped index.
std::vector<IndexRun> compress_index_runs(std::span<const std::uint64_t> map);

}  // namespace trindle
