#include "recurrence/construct/candidate_pairs.hpp"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Currents over `n` slots given by their slot lists, in ID order; size lists and buckets filed.
struct PairFixture {
  std::size_t n;
  TransientCurrentSupports supports;
  std::vector<std::size_t> sizes;  // by current ID
  std::vector<std::vector<std::uint32_t>> size_lists;
  std::vector<SupportBucket> buckets;

  PairFixture(std::size_t slots, const std::vector<std::vector<std::uint32_t>>& currents)
      : n(slots), size_lists(slots), buckets(slots) {
    supports.domain = slots;
    for (std::uint32_t id = 0; id < currents.size(); ++id) {
      supports.supports.push_back(build_transient_support(slots, currents[id]));
      sizes.push_back(currents[id].size());
      size_lists[currents[id].size() - 1].push_back(id);
      buckets[currents[id].size() - 1].insert(id, supports.supports.back());
    }
  }

  std::vector<CandidateParentPair> pairs(std::uint32_t k, CandidatePairCounters& counters) {
    const std::vector<CandidatePairBlock> blocks =
        build_candidate_pair_blocks(k, size_lists, buckets, supports, counters);
    CandidateParentPairs enumeration(blocks);
    std::vector<CandidateParentPair> all;
    while (const auto pair = enumeration.next()) all.push_back(*pair);
    return all;
  }
};

// Every yielded pair is disjoint, lower ID first, never a current with itself, each once, and
// numbered within the theoretical total; every disjoint pair of sizes adding to k is yielded.
void expect_complete_enumeration(PairFixture& f, std::uint32_t k) {
  CandidatePairCounters counters;
  const std::vector<CandidateParentPair> pairs = f.pairs(k, counters);
  const std::uint64_t total = recurrence_parent_pair_total(k, f.size_lists);
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  std::set<std::uint64_t> ordinals;
  for (const CandidateParentPair& p : pairs) {
    EXPECT_LT(p.lower, p.upper);
    EXPECT_TRUE(transient_supports_disjoint(f.supports.supports[p.lower], f.supports.supports[p.upper]));
    EXPECT_TRUE(seen.insert({p.lower, p.upper}).second);
    EXPECT_TRUE(ordinals.insert(p.ordinal).second);
    EXPECT_GE(p.ordinal, 1u);
    EXPECT_LE(p.ordinal, total);
  }
  std::size_t expected = 0;
  for (std::uint32_t a = 0; a < f.supports.supports.size(); ++a) {
    for (std::uint32_t b = a + 1; b < f.supports.supports.size(); ++b) {
      if (f.sizes[a] + f.sizes[b] == k && transient_supports_disjoint(f.supports.supports[a], f.supports.supports[b])) {
        ++expected;
      }
    }
  }
  EXPECT_EQ(pairs.size(), expected);
}

TEST(CandidateParentPairs, EveryDisjointPairOnce) {
  // Five sources, four pairs (two on one support) and two triples.
  PairFixture f(5, {{0}, {1}, {2}, {3}, {4}, {0, 1}, {2, 3}, {0, 1}, {1, 4}, {0, 2, 3}, {1, 2, 4}});
  for (const std::uint32_t k : {2u, 3u, 4u}) {
    SCOPED_TRACE(k);
    expect_complete_enumeration(f, k);
  }
  // Stage 2: the ten pairs of sources; the sizes 1 and 1 are one list, so no current meets itself.
  CandidatePairCounters counters;
  EXPECT_EQ(f.pairs(2, counters).size(), 10u);
  EXPECT_EQ(recurrence_parent_pair_total(2, f.size_lists), 10u);
  // Stage 4: one probe per left current (five sources against the triples, four pairs against the
  // pairs); the two pairs on {0, 1} share their compatible list.
  CandidatePairCounters four;
  (void)f.pairs(4, four);
  EXPECT_EQ(four.support_bucket_probe_count, 9u);
  EXPECT_EQ(four.support_bucket_cache_hit_count, 1u);
}

TEST(CandidateParentPairs, TotalsAndRefusals) {
  const std::vector<std::vector<std::uint32_t>> lists{{0, 1, 2}, {3, 4}, {}};
  // k = 3: 3 x 2; k = 2: 3 choose 2; k = 4: 3 x 0 + (2 choose 2).
  EXPECT_EQ(recurrence_parent_pair_total(3, lists), 6u);
  EXPECT_EQ(recurrence_parent_pair_total(2, lists), 3u);
  EXPECT_EQ(recurrence_parent_pair_total(4, lists), 1u);
  PairFixture f(3, {{0}, {1}, {2}});
  CandidatePairCounters counters;
  f.buckets.resize(1);
  EXPECT_EQ(outcome_of([&] { (void)f.pairs(3, counters); }), test::invalid_argument("transient support bucket is absent"));
  PairFixture g(3, {{0}, {1}, {2}});
  g.supports.supports.resize(1);
  EXPECT_EQ(outcome_of([&] { (void)g.pairs(2, counters); }),
            test::invalid_argument("transient current support key is absent"));
}

}  // namespace
}  // namespace trindle
