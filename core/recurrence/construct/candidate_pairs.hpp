// The parent pairs of a construction stage: every unordered pair of currents with disjoint
// supports whose sizes add up to the stage's size k, each yielded once, lower ID first, numbered
// within the stage's theoretical enumeration. Pairs are found through the support buckets: each
// left current is matched once per right size against the bucket's distinct supports, and the
// compatible list is shared by all left currents of one support through the bucket's cache.
// Failures are InvalidArgument.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/construct/support_buckets.hpp"
#include "recurrence/construct/transient_support.hpp"

namespace trindle {

// The counters pair enumeration adds to a stage's diagnostics.
struct CandidatePairCounters {
  std::uint64_t support_bucket_count = 0;
  std::uint64_t support_bucket_probe_count = 0;
  std::uint64_t support_bucket_cache_hit_count = 0;
};

// The candidates of one left current: the compatible entries of the right bucket, minus the
// positions at or below it in its own list (same size) or the window of its own position (other
// sizes), numbered from `pair_offset`.
struct CandidatePairBlock {
  bool same_size = false;
  std::uint64_t start = 0;
  std::uint64_t window_end = 0;  // different sizes only
  std::shared_ptr<const SupportBucketEntries> compatible;
  std::uint64_t pair_offset = 0;
  std::uint32_t left = 0;
};

struct CandidateParentPair {
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  std::uint64_t ordinal = 0;  // from 1
  friend bool operator==(const CandidateParentPair&, const CandidateParentPair&) = default;
};

// The theoretical number of pairs of stage k over the size lists (list s - 1 of size s): "recurrence
// parent-pair total exceeds usize".
std::uint64_t recurrence_parent_pair_total(std::uint32_t k, std::span<const std::vector<std::uint32_t>> size_lists);

// The blocks of stage k, for each left size i = 1 .. k / 2 and each left current in list order;
// the buckets' caches are cleared afterwards. "transient support bucket is absent", "transient
// current support key is absent", "support-bucket count exceeds usize", "support-bucket probe count
// exceeds usize", "support-bucket cache-hit count exceeds usize", "recurrence parent-pair total
// exceeds usize"; the disjointness test's errors pass through.
std::vector<CandidatePairBlock> build_candidate_pair_blocks(std::uint32_t k,
                                                            std::span<const std::vector<std::uint32_t>> size_lists,
                                                            std::span<SupportBucket> buckets,
                                                            const TransientCurrentSupports& supports,
                                                            CandidatePairCounters& counters);

// The pairs of the blocks, in block order and, within a block, in sequence order.
class CandidateParentPairs {
 public:
  explicit CandidateParentPairs(std::span<const CandidatePairBlock> blocks) : blocks_(blocks) {}
  // The next pair: "recurrence candidate parent-pair count exceeds usize" when its ordinal would
  // pass the largest u64.
  std::optional<CandidateParentPair> next();

 private:
  std::span<const CandidatePairBlock> blocks_;
  std::size_t block_ = 0;
  std::size_t entry_ = 0;
};

}  // namespace trindle
