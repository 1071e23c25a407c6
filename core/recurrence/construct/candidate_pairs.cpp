/*
 * Enumerates pairs of parent currents whose sizes add up to k and whose supports are disjoint, and
 * numbers them by their place among all pairs, compatible or not. build_candidate_pair_blocks
 * makes one block per left current, holding a list of compatible partners and the offset of its
 * first pair; CandidateParentPairs::next then walks the blocks lazily. Because incompatible pairs
 * still use up numbers, positions can have gaps. The size lists must be in ascending order, since
 * partners are located by binary search.
 */
#include "recurrence/construct/candidate_pairs.hpp"

#include <algorithm>
#include <limits>

#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/construction_telemetry.hpp"

namespace trindle {
// Splits k into i and k - i with i at most k / 2, so each split is counted once. For k = 4 and
// lists of 3, 2 and 5 ids, the split 1 + 3 gives 3 * 5 = 15 and 2 + 2 gives 2 * 1 / 2 = 1, in
// total 16. A size without a list counts as empty.
std::uint64_t recurrence_parent_pair_total(std::uint32_t k, std::span<const std::vector<std::uint32_t>> size_lists) {
  constexpr std::string_view overflow = "recurrence parent-pair total exceeds usize";
  const auto length = [&](std::uint32_t size) -> std::uint64_t {
    return size >= 1 && size <= size_lists.size() ? size_lists[size - 1].size() : 0;
  };
  std::uint64_t total = 0;
  for (std::uint32_t i = 1; i <= k / 2; ++i) {
    std::uint64_t pairs = 0;
    if (i != k - i) {
      if (!checked_mul(length(i), length(k - i), pairs)) throw invalid_argument_error(overflow);
    } else {
      const std::uint64_t n = length(i);
      // The test for n > 0 keeps n - 1 from wrapping. One of n and n - 1 is even, so the halving
      // is exact.
      if (n > 0 && !checked_mul(n, n - 1, pairs)) throw invalid_argument_error(overflow);
      pairs /= 2;
    }
    record_construction_counter(total, pairs, "recurrence parent-pair total");
  }
  return total;
}

std::vector<CandidatePairBlock> build_candidate_pair_blocks(std::uint32_t k,
                                                            std::span<const std::vector<std::uint32_t>> size_lists,
                                                            std::span<SupportBucket> buckets,
                                                            const TransientCurrentSupports& supports,
                                                            CandidatePairCounters& counters) {
  std::vector<CandidatePairBlock> blocks;
  std::uint64_t offset = 0;
  for (std::uint32_t i = 1; i <= k / 2; ++i) {
    const std::uint32_t j = k - i;
    if (j > buckets.size() || j > size_lists.size()) throw invalid_argument_error("transient support bucket is absent");
    SupportBucket& right = buckets[j - 1];
    record_construction_counter(counters.support_bucket_count, right.supports.size(), "support-bucket count");
    if (i > size_lists.size()) continue;
    const std::vector<std::uint32_t>& left_ids = size_lists[i - 1];
    const std::vector<std::uint32_t>& right_ids = size_lists[j - 1];
    for (const std::uint32_t x : left_ids) {
      // Finds the range of right_ids equal to x. For {2, 5, 7, 9} and x = 5, lo is 1 and hi is 2:
      // with equal sizes the partners start at position 2 and number 2, which avoids mirrored
      // pairs, and otherwise just the window [1, 2) is left out, giving 3.
      const auto lo = static_cast<std::uint64_t>(std::lower_bound(right_ids.begin(), right_ids.end(), x) - right_ids.begin());
      const auto hi = static_cast<std::uint64_t>(std::upper_bound(right_ids.begin(), right_ids.end(), x) - right_ids.begin());
      CandidatePairBlock block;
      block.same_size = i == j;
      block.left = x;
      std::uint64_t count = 0;
      if (block.same_size) {
        block.start = hi;
        count = right_ids.size() - hi;
      } else {
        block.start = lo;
        block.window_end = hi;
        count = right_ids.size() - (hi - lo);
      }
      if (x >= supports.supports.size()) throw invalid_argument_error("transient current support key is absent");
      const TransientSupport& left_support = supports.supports[x];
      // Left currents with equal supports have the same compatible partners, so they share one
      // list and the scan over the bucket's supports runs once per distinct left support.
      const auto cached = right.support_bucket_cache.find(left_support);
      if (cached != right.support_bucket_cache.end()) {
        block.compatible = cached->second;
        record_construction_counter(counters.support_bucket_cache_hit_count, 1, "support-bucket cache-hit count");
      } else {
        auto compatible = std::make_shared<SupportBucketEntries>();
        for (const TransientSupport& candidate : right.supports) {
          if (!transient_supports_disjoint(left_support, candidate)) continue;
          const auto entries = right.ids.find(candidate);
          TRINDLE_INVARIANT(entries != right.ids.end(), "support bucket entries of a filed support");
          compatible->insert(compatible->end(), entries->second.begin(), entries->second.end());
        }
        // Entries were collected support by support; sorting by sequence makes next() yield the
        // partners of a block in list order.
        std::sort(compatible->begin(), compatible->end(),
                  [](const SupportBucketEntry& a, const SupportBucketEntry& b) { return a.sequence < b.sequence; });
        block.compatible = compatible;
        right.support_bucket_cache.emplace(left_support, std::move(compatible));
      }
      // The offset is taken before this block's count is added: after a first block of 3 pairs,
      // the second starts at 3.
      block.pair_offset = offset;
      record_construction_counter(counters.support_bucket_probe_count, 1, "support-bucket probe count");
      record_construction_counter(offset, count, "recurrence parent-pair total");
      blocks.push_back(std::move(block));
    }
  }
  // A cached list would lack entries added to its bucket later, so the caches do not outlive the
  // call. The blocks share ownership of their lists and keep them alive.
  for (SupportBucket& bucket : buckets) {
    bucket.support_bucket_cache =
        new_construction_hash_map<TransientSupport, std::shared_ptr<const SupportBucketEntries>>();
  }
  return blocks;
}

// Resumes from block_ and entry_, and entry_ advances before the filters, so a skipped or returned
// entry is not visited again. After the last block, further calls keep returning nullopt.
std::optional<CandidateParentPair> CandidateParentPairs::next() {
  while (block_ < blocks_.size()) {
    const CandidatePairBlock& block = blocks_[block_];
    const SupportBucketEntries& entries = *block.compatible;
    while (entry_ < entries.size()) {
      const SupportBucketEntry& e = entries[entry_++];
      const std::uint64_t q = e.sequence;
      std::uint64_t index = 0;
      if (block.same_size) {
        if (q < block.start) continue;
        index = q - block.start;
      } else {
        if (q >= block.start && q < block.window_end) continue;
        // Closes the gap left by the window: with window [1, 2), sequences 0, 2 and 3 become
        // indices 0, 1 and 2. At pair offset 10, sequence 3 is thus reported as position 13,
        // counted from 1.
        index = q < block.start ? q : q - (block.window_end - block.start);
      }
      // Drops a current paired with itself and, for equal sizes, the mirrored pair that the block
      // of the smaller id yields.
      if (e.current == block.left || (block.same_size && e.current < block.left)) continue;
      std::uint64_t position = 0;
      // The largest 64-bit value is refused as well, because the 1 added on return would wrap it
      // to 0.
      if (!checked_add(block.pair_offset, index, position) || position == std::numeric_limits<std::uint64_t>::max()) {
        throw invalid_argument_error("recurrence candidate parent-pair count exceeds usize");
      }
      return CandidateParentPair{std::min(block.left, e.current), std::max(block.left, e.current), position + 1};
    }
    ++block_;
    entry_ = 0;
  }
  return std::nullopt;
}

}  // namespace trindle
