/*
 * Checks the index that groups current IDs by support, one bucket per support size, and the lookup
 * of a state and spin in a structural demand. A rebuild takes a list of IDs, finds each support by
 * ID and files the IDs in list order, numbering them as it goes. The tests share one small support
 * table in which some currents have equal supports, so grouping and order can both be seen.
 */
#include "recurrence/construct/support_buckets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::outcome_of;

// Supports of currents 0..4 over four slots: {0}, {1}, {0}, {2}, {1}.
TransientCurrentSupports bucket_test_supports() {
  TransientCurrentSupports supports{{}, 4};
  for (const std::uint32_t slot : {0u, 1u, 0u, 2u, 1u}) {
    // The position in this vector is the current ID that the buckets look up.
    supports.supports.push_back(build_transient_support(4, std::vector<std::uint32_t>{slot}));
  }
  return supports;
}

TEST(SupportBucket, RebuildFilesIdsUnderTheirSupportsInOrder) {
  const TransientCurrentSupports supports = bucket_test_supports();
  std::vector<SupportBucket> buckets(2);
  buckets[0].insert(3, supports.supports[3]);  // replaced by the rebuild

  // The IDs map to slots 1, 0, 0, 1, so support {1} is met first and leads the support list
  // although its slot is higher.
  const std::vector<std::uint32_t> ids = {4, 0, 2, 1};
  // Sizes count from 1, so size 1 selects buckets[0].
  rebuild_transient_support_bucket(buckets, 1, ids, supports);
  const SupportBucket& bucket = buckets[0];
  EXPECT_EQ(bucket.supports, (std::vector<TransientSupport>{supports.supports[1], supports.supports[0]}));
  EXPECT_EQ(bucket.ids.size(), 2u);
  // Entries are (sequence, ID) pairs. The sequence runs across the whole bucket and not per
  // support, which is why {1} holds 0 and 3 while {0} holds 1 and 2.
  EXPECT_EQ(bucket.ids.at(supports.supports[0]), (SupportBucketEntries{{1, 0}, {2, 2}}));
  EXPECT_EQ(bucket.ids.at(supports.supports[1]), (SupportBucketEntries{{0, 4}, {3, 1}}));
  EXPECT_EQ(bucket.next_sequence, 4u);

  // An empty list still clears the bucket and restarts the sequence at 0.
  rebuild_transient_support_bucket(buckets, 1, {}, supports);
  EXPECT_TRUE(buckets[0].supports.empty());
  EXPECT_TRUE(buckets[0].ids.empty());
  EXPECT_EQ(buckets[0].next_sequence, 0u);
}

TEST(SupportBucket, FilingACurrentEmptiesTheCompatibilityCache) {
  const TransientCurrentSupports supports = bucket_test_supports();
  SupportBucket bucket;
  // The cached key is {2} while the filed current has {0}: filing drops the whole cache, not just
  // entries for the same support.
  bucket.support_bucket_cache.emplace(supports.supports[3], std::make_shared<const SupportBucketEntries>());
  bucket.insert(0, supports.supports[0]);
  EXPECT_TRUE(bucket.support_bucket_cache.empty());
}

TEST(SupportBucket, RebuildRefusesAbsentBucketsAndSupports) {
  const TransientCurrentSupports supports = bucket_test_supports();
  std::vector<SupportBucket> buckets(2);
  // ID 5 is past the table's last current, 4, and sits mid-list so that one ID is filed before the
  // failure.
  const std::vector<std::uint32_t> ids = {0, 5, 1};
  EXPECT_EQ(outcome_of([&] { rebuild_transient_support_bucket(buckets, 0, ids, supports); }),
            invalid_argument("transient support bucket size is zero"));
  EXPECT_EQ(outcome_of([&] { rebuild_transient_support_bucket(buckets, 3, ids, supports); }),
            invalid_argument("transient support bucket is absent"));
  EXPECT_EQ(outcome_of([&] { rebuild_transient_support_bucket(buckets, 2, ids, supports); }),
            invalid_argument("transient current support key is absent"));
  // A failed rebuild is not rolled back: current 0 stays filed and current 1 is never reached.
  EXPECT_EQ(buckets[1].supports, std::vector<TransientSupport>{supports.supports[0]});
  EXPECT_EQ(buckets[1].next_sequence, 1u);
}

TEST(SupportMapContains, MatchesStateAndSpinExactly) {
  const TransientCurrentSupports supports = bucket_test_supports();
  constexpr std::int32_t kUnresolved = std::numeric_limits<std::int32_t>::min();
  const StructuralDemand demand = {{supports.supports[0], {{7, 1}, {8, kUnresolved}}}};
  struct Case {
    std::size_t support;
    std::uint32_t state;
    std::int32_t spin;
    bool contained;
  };
  // The unresolved spin is compared as an ordinary value, not a wildcard, so a demand for it does
  // not admit spin 1. The last case asks for a support missing from the map, which gives false and
  // not an error.
  const Case cases[] = {
      {0, 7, 1, true}, {0, 7, -1, false}, {0, 8, kUnresolved, true}, {0, 8, 1, false}, {0, 9, 1, false},
      {1, 7, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support_map_contains(demand, supports.supports[c.support], c.state, c.spin), c.contained)
        << c.support << " " << c.state << " " << c.spin;
  }
}

}  // namespace
}  // namespace trindle
