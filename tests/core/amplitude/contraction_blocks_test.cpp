/*
 * Checks how a colour contraction over coherent groups is folded into one block repeated across
 * equal components, and how such a block is walked back into group pairs. Expanded entries go
 * through union_find_components, which derives a block when the components match; blocks stated
 * directly go through build_repeated_block_contraction. Both results are read through
 * GenericColorContractionEntries, so the tests compare pairs of group positions whichever form is
 * stored. The last test covers a separate ordering check on strings.
 */
#include "evaluator/amplitude/contraction_blocks.hpp"

#include <gtest/gtest.h>

#include "amplitude/amplitude_fixtures.hpp"

namespace trindle {
namespace {

using test::amplitude_group;

// The walk is taken by value and advanced until next() comes back empty, so the pairs keep the
// order in which the walk yields them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> walked_pairs(GenericColorContractionEntries walk) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  while (const auto e = walk.next()) pairs.emplace_back(e->left, e->right);
  return pairs;
}

// Groups 0..3; 0 and 2 in sector 5, 1 and 3 in sector 7.
std::vector<CoherentAmplitudeGroup> two_pair_groups() {
  return {amplitude_group(0, {0}, {5}), amplitude_group(1, {1}, {7}), amplitude_group(2, {2}, {5}),
          amplitude_group(3, {3}, {7})};
}

TEST(ContractionBlocks, TwoEqualComponentsDeriveOneBlock) {
  const GenericColorContraction c =
      union_find_components(two_pair_groups(), 4, {{0, 1, 1.0, 0.0, 2.0}, {2, 3, 1.0, 0.0, 2.0}});
  ASSERT_TRUE(c.repeated_block);
  const RepeatedColorBlock& block = *c.repeated_block;
  EXPECT_EQ(block.component_count, 2u);
  // Positions are stored slot by slot: slot s of component c sits at s * 2 + c, so slot 0 (sector
  // 5) holds 0, 2 and slot 1 (sector 7) holds 1, 3.
  EXPECT_EQ(block.group_ids, (std::vector<std::uint64_t>{0, 2, 1, 3}));
  EXPECT_EQ(block.block_entries, (std::vector<GenericContractionEntry>{{0, 1, 1.0, 0.0, 2.0}}));
  EXPECT_TRUE(block.real_weights);
  EXPECT_EQ(block.component_amplitude_table, (std::vector<std::uint64_t>{0, 2, 1, 3}));
  EXPECT_EQ(c.expanded_entries.size(), 2u);  // kept beside the block
  EXPECT_EQ(walked_pairs(GenericColorContractionEntries::over(c)),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {2, 3}}));
}

TEST(ContractionBlocks, ComponentsOfAnotherShapeDeriveNoBlock) {
  struct ShapeCase {
    const char* name;
    std::vector<CoherentAmplitudeGroup> groups;
    std::vector<GenericContractionEntry> entries;
  };
  std::vector<CoherentAmplitudeGroup> five = two_pair_groups();
  five.push_back(amplitude_group(4, {4}, {9}));
  // With sector 5 on all four groups the two components still look alike, but the sectors no
  // longer tell the two members of one component apart.
  std::vector<CoherentAmplitudeGroup> same_sectors = two_pair_groups();
  same_sectors[1].color_sector_ids = {5};
  same_sectors[3].color_sector_ids = {5};
  // 1.0000000000000002 is the next double above 1.0, so weights must match exactly. Entry (3, 4)
  // pulls group 4 into {2, 3}, and the chain 0-1-2-3 leaves a single component.
  const std::vector<ShapeCase> cases = {
      {"one weight a bit off", two_pair_groups(), {{0, 1, 1.0, 0.0, 2.0}, {2, 3, 1.0000000000000002, 0.0, 2.0}}},
      {"components of sizes 2 and 3", five, {{0, 1, 1.0, 0.0, 1.0}, {2, 3, 1.0, 0.0, 1.0}, {3, 4, 1.0, 0.0, 1.0}}},
      {"one component", two_pair_groups(), {{0, 1, 1.0, 0.0, 1.0}, {1, 2, 1.0, 0.0, 1.0}, {2, 3, 1.0, 0.0, 1.0}}},
      {"two members with one signature", same_sectors, {{0, 1, 1.0, 0.0, 1.0}, {2, 3, 1.0, 0.0, 1.0}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GenericColorContraction built = union_find_components(c.groups, c.groups.size(), c.entries);
    EXPECT_FALSE(built.repeated_block);
    EXPECT_EQ(built.expanded_entries, c.entries);
    EXPECT_EQ(walked_pairs(GenericColorContractionEntries::over(built)).size(), c.entries.size());
  }
}

TEST(ContractionBlocks, ReversedEntryGivesTheSameBlock) {
  const GenericColorContraction reversed =
      union_find_components(two_pair_groups(), 4, {{1, 0, 1.0, 0.0, 2.0}, {3, 2, 1.0, 0.0, 2.0}});
  ASSERT_TRUE(reversed.repeated_block);
  EXPECT_EQ(reversed.repeated_block->group_ids, (std::vector<std::uint64_t>{0, 2, 1, 3}));
  // The entry keeps its direction: (1, 0) is not turned into (0, 1).
  EXPECT_EQ(reversed.repeated_block->block_entries, (std::vector<GenericContractionEntry>{{1, 0, 1.0, 0.0, 2.0}}));
}

TEST(ContractionBlocks, TableNeedsSingleMembersAndEmptyBlocksWalkNothing) {
  std::vector<CoherentAmplitudeGroup> groups = two_pair_groups();
  // Two roots in group 2 rule out a table with one amplitude position per slot, and the imaginary
  // part 0.25 clears real_weights; the block itself is still derived.
  groups[2].root_positions = {2, 4};
  const GenericColorContraction c = union_find_components(groups, 4, {{0, 1, 0.5, 0.25, 1.0}, {2, 3, 0.5, 0.25, 1.0}});
  ASSERT_TRUE(c.repeated_block);
  EXPECT_FALSE(c.repeated_block->component_amplitude_table);
  EXPECT_FALSE(c.repeated_block->real_weights);

  const GenericColorContraction empty =
      build_repeated_block_contraction(test::single_root_groups(6), 6, {0, 1, 2, 3, 4, 5}, {}, 3, std::nullopt);
  EXPECT_TRUE(walked_pairs(GenericColorContractionEntries::over(empty)).empty());
}

TEST(ContractionBlocks, DeclaredBlockWalksComponentByComponent) {
  // Three components of two slots: slot 0 holds groups 0, 1, 2 and slot 1 groups 3, 4, 5.
  const GenericColorContraction c = build_repeated_block_contraction(
      test::single_root_groups(6), 6, {0, 1, 2, 3, 4, 5}, {{0, 1, 1.0, 0.0, 2.0}, {1, 1, 1.0, 0.0, 1.0}}, 3, std::nullopt);
  // Component c takes group_ids[s * 3 + c] for slot s, so entry (0, 1) gives (0, 3), (1, 4) and
  // (2, 5). Both entries of one component come out before the next component starts.
  EXPECT_EQ(walked_pairs(GenericColorContractionEntries::over(c)),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {3, 3}, {1, 4}, {4, 4}, {2, 5}, {5, 5}}));
}

TEST(ContractionBlocks, StringsStrictlyAscending) {
  using Strings = std::vector<std::string>;
  EXPECT_TRUE(strings_strictly_ascending(Strings{"avx", "avx2", "bmi1"}));
  EXPECT_FALSE(strings_strictly_ascending(Strings{"avx2", "avx"}));
  EXPECT_FALSE(strings_strictly_ascending(Strings{"avx", "avx"}));
  EXPECT_TRUE(strings_strictly_ascending(Strings{}));
  EXPECT_TRUE(strings_strictly_ascending(Strings{"x"}));
  // 0xC3 is 195 and 'z' is 122; as a signed char the first would be -61 and the order would flip.
  EXPECT_TRUE(strings_strictly_ascending(Strings{"z", "\xc3\xa9"}));  // bytes compare unsigned
}

}  // namespace
}  // namespace trindle
