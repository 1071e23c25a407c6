/*
 * Checks the index that maps slot words to the sectors containing them, and the acceptance test
 * built on it. A PostingLane turns lists of components into a catalog and a lane, and index builds
 * a fresh index from both. The tests cover which words are listed, how postings are stored, and
 * when a color state is accepted, cached or counted. Accepting a state changes the index, so the
 * order of calls matters wherever counters are compared.
 */
#include "recurrence/construct/color_postings.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// A catalog whose sector i holds `components[i]`; the lane of all of them.
struct PostingLane {
  PreparedClosureSectorCatalog catalog;
  ConstructionLane lane;

  explicit PostingLane(const std::vector<std::vector<LCColorComponent>>& components) {
    for (std::uint32_t i = 0; i < components.size(); ++i) {
      PreparedClosureSector sector;
      sector.components = components[i];
      // Sector IDs start at 10, while postings count positions in the lane from 0: sector 10 is
      // position 0.
      catalog.sectors.emplace(10 + i, std::move(sector));
      lane.insert(10 + i);
    }
  }
  // Each call starts with an empty cache and counters at 0.
  ColorFragmentIndex index(bool telemetry = true) const { return build_color_fragment_index(lane, catalog, telemetry); }
};

LCColorComponent posting_open(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::OpenString);
}
LCColorComponent posting_trace(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::Trace);
}
// A state without ports, so acceptance depends on its components alone.
LCColorState posting_state(std::vector<LCColorComponent> components) {
  return LCColorState(0, {}, std::move(components));
}

TEST(ColorPostings, FragmentsOfTracesAndStrings) {
  const PostingLane lane({{posting_trace({1, 2, 3})}, {posting_open({4, 5, 104})}});
  const ColorFragmentIndex index = lane.index();
  // The trace (1, 2, 3): its rotations' pieces and the whole word.
  std::set<std::vector<std::uint32_t>> trace_fragments;
  for (const auto& [word, posting] : index.fragment_postings) {
    // Position 0 is the trace's sector, which keeps the words of the open string out.
    if (posting.contains(0)) trace_fragments.insert(word);
  }
  EXPECT_EQ(trace_fragments, (std::set<std::vector<std::uint32_t>>{
                                 {1}, {2}, {3}, {1, 2}, {2, 3}, {3, 1}, {1, 2, 3}, {2, 3, 1}, {3, 1, 2}}));
  ASSERT_EQ(index.trace_postings.size(), 1u);
  EXPECT_TRUE(index.trace_postings.contains(std::vector<std::uint32_t>{1, 2, 3}));
  // Every piece of the open string, each in sector 1 only.
  EXPECT_EQ(index.fragment_postings.size(), 9u + 6u);
  EXPECT_EQ(index.fragment_postings.at({5, 104}).incidence_count, 1u);
}

TEST(ColorPostings, DenseOrSparseBySize) {
  // 64 sectors: the word 1 in two of them (8 bytes either way: sparse), the word 2 in three (dense).
  std::vector<std::vector<LCColorComponent>> sectors(64, std::vector<LCColorComponent>{posting_open({900})});
  sectors[0] = {posting_open({1, 2})};
  sectors[1] = {posting_open({1, 2})};
  sectors[2] = {posting_open({2})};
  // The temporary lane is gone after this statement, so the index must own what the checks below
  // read.
  const ColorFragmentIndex index = PostingLane(sectors).index();
  // A bitmap over 64 sectors takes 8 bytes and a sparse entry 4. Two entries tie at 8 and stay
  // sparse, while three would take 12.
  EXPECT_FALSE(index.fragment_postings.at({1}).dense());
  EXPECT_TRUE(index.fragment_postings.at({2}).dense());
  EXPECT_EQ(index.fragment_postings.at({2}).incidence_count, 3u);
  const ColorPostingSizes sizes = color_posting_sizes(index);
  EXPECT_EQ(sizes.color_fragment_bucket_count, 4u);  // 1, 2, 12 and 900
  EXPECT_EQ(sizes.dense_bucket_count, 2u);           // 2 and 900 (61 sectors)
  EXPECT_EQ(sizes.dense_bytes, 16u);
  EXPECT_EQ(sizes.sparse_bucket_count, 2u);
  // The words 1 and (1, 2), with two sectors of 4 bytes each: 2 * 2 * 4 = 16.
  EXPECT_EQ(sizes.sparse_bytes, 16u);
  EXPECT_EQ(sizes.posting_incidence_count, 2u + 3u + 2u + 61u);
}

TEST(ColorPostings, AcceptanceAndItsCache) {
  // Sector 0: the strings (1, 2, 3) and (7, 8); sector 1: the string (9, 7, 8).
  const PostingLane lane({{posting_open({1, 2, 3}), posting_open({7, 8})}, {posting_open({9, 7, 8})}});
  // Not const, since accept_lc_color_state updates the cache and the counters.
  ColorFragmentIndex index = lane.index();
  // (1, 2) is in sector 0 and (7, 8) in both, so sector 0 holds the whole state.
  EXPECT_TRUE(accept_lc_color_state(index, posting_state({posting_open({1, 2}), posting_open({7, 8})})));
  EXPECT_EQ(index.cache_miss_count, 1u);
  // Built anew, yet found in the cache: the lookup goes by the state's value.
  EXPECT_TRUE(accept_lc_color_state(index, posting_state({posting_open({1, 2}), posting_open({7, 8})})));
  EXPECT_EQ(index.cache_hit_count, 1u);
  // (2, 3) only in sector 0, (9, 7) only in sector 1: never together.
  EXPECT_FALSE(accept_lc_color_state(index, posting_state({posting_open({2, 3}), posting_open({9, 7})})));
  EXPECT_FALSE(accept_lc_color_state(index, posting_state({posting_open({2, 3}), posting_open({9, 7})})));
  EXPECT_EQ(index.cache_miss_count, 3u);  // a rejection is recomputed
  EXPECT_EQ(index.rejected_state_count, 2u);
  // An open string has a direction, so (3, 2) does not match the 2, 3 inside sector 0.
  EXPECT_FALSE(accept_lc_color_state(index, posting_state({posting_open({3, 2})})));  // not a word of any sector
  // A state without components asks nothing of a sector.
  EXPECT_TRUE(accept_lc_color_state(index, posting_state({})));

  // An adjoint word found only reversed is accepted through its reversal.
  const LCColorState reversed_word(
      0, {{0, 1}, {0, 0}}, {LCColorComponent({3, 2, 1}, LCColorComponentKind::AdjointSegment)});
  // The index has the word 1, 2, 3, while the state carries 3, 2, 1.
  const PostingLane adjoint({{LCColorComponent({1, 2, 3}, LCColorComponentKind::AdjointSegment)}});
  ColorFragmentIndex adjoint_index = adjoint.index();
  EXPECT_TRUE(accept_lc_color_state(adjoint_index, reversed_word));

  // Telemetry off: the counters stay 0.
  ColorFragmentIndex quiet = lane.index(false);
  EXPECT_TRUE(accept_lc_color_state(quiet, posting_state({posting_open({1, 2})})));
  EXPECT_FALSE(accept_lc_color_state(quiet, posting_state({posting_open({3, 2})})));
  const ColorPostingSizes sizes = color_posting_sizes(quiet);
  // Counts cannot be negative, so a sum of 0 means that each of the five is 0.
  EXPECT_EQ(sizes.cache_hit_count + sizes.cache_miss_count + sizes.accepted_state_count + sizes.rejected_state_count +
                sizes.fragment_lookup_count,
            0u);
}

TEST(ColorPostings, Refusals) {
  const PostingLane lane({{posting_open({1})}});
  EXPECT_EQ(outcome_of([&] { (void)build_color_fragment_index({}, lane.catalog, false); }),
            test::invalid_argument("recurrence construction has no materialized LC sector"));
  // Sector 10 exists and 99 does not; one absent sector is enough to refuse the lane.
  EXPECT_EQ(outcome_of([&] { (void)build_color_fragment_index({10, 99}, lane.catalog, false); }),
            test::invalid_argument("prepared closure sector is absent"));
}

}  // namespace
}  // namespace trindle
