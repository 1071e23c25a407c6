/*
 * Checks the plan that SymmetricGroupFftPlan::build makes for a degree n: its irreps, tableaux,
 * generator entries, branches, coefficient offsets and reorder table. Degrees up to 4 are compared
 * with values worked out by hand, and degree 10 is checked through rules that must hold at each
 * level. The remaining tests cover the index helpers, comparing inverse indices with inverses
 * formed explicitly and ranks with hand-decoded permutation codes. No transform runs here, so a
 * failure points at the plan or at the index arithmetic.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;

std::vector<std::vector<std::uint8_t>> top_shapes(const SymmetricGroupFftPlan& plan) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const YoungIrrep& irrep : plan.top_irreps()) out.push_back(irrep.shape);
  return out;
}

std::vector<std::size_t> top_dimensions(const SymmetricGroupFftPlan& plan) {
  std::vector<std::size_t> out;
  for (const YoungIrrep& irrep : plan.top_irreps()) out.push_back(irrep.dimension);
  return out;
}

// Each irrep owns dimension * dimension consecutive coefficients, so an offset is the sum of the
// squared dimensions before it.
std::vector<std::size_t> top_offsets(const SymmetricGroupFftPlan& plan) {
  std::vector<std::size_t> out;
  for (const YoungIrrep& irrep : plan.top_irreps()) out.push_back(irrep.coefficient_offset);
  return out;
}

TEST(SymmetricGroupFftPlan, SmallDegreesAsWorkedOut) {
  EXPECT_EQ(failure_of([] { SymmetricGroupFftPlan::build(11); }),
            (test::Failure{"InvalidArgument", "symmetric-group FFT degree 11 exceeds supported maximum 10"}));

  // Degrees 0 and 1 both give the one-element group: one irrep of dimension 1, and no generators
  // because there is no adjacent pair to swap.
  for (const std::size_t n : {0u, 1u}) {
    const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(n);
    EXPECT_EQ(plan.order, 1u);
    EXPECT_EQ(plan.reorder, std::vector<std::uint32_t>{0});
    EXPECT_EQ(top_dimensions(plan), std::vector<std::size_t>{1});
    EXPECT_TRUE(plan.top_irreps()[0].generators.empty());
    EXPECT_FALSE(plan.compiled_s3.has_value());
  }

  // Irrep 0 sends the swap to 1 and irrep 1 sends it to -1, so the two one-dimensional blocks sit
  // at offsets 0 and 1.
  const SymmetricGroupFftPlan two = SymmetricGroupFftPlan::build(2);
  EXPECT_EQ(top_offsets(two), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(two.reorder, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(two.top_irreps()[0].generators[0].diagonal, 1.0);
  EXPECT_EQ(two.top_irreps()[1].generators[0].diagonal, -1.0);

  const SymmetricGroupFftPlan three = SymmetricGroupFftPlan::build(3);
  EXPECT_EQ(top_shapes(three), (std::vector<std::vector<std::uint8_t>>{{3}, {2, 1}, {1, 1, 1}}));
  EXPECT_EQ(top_dimensions(three), (std::vector<std::size_t>{1, 2, 1}));
  // Dimensions 1, 2, 1 take 1, 4 and 1 coefficients, which puts the blocks at 0, 1 and 5 and fills
  // all 3! = 6 places.
  EXPECT_EQ(top_offsets(three), (std::vector<std::size_t>{0, 1, 5}));
  EXPECT_EQ(three.reorder, (std::vector<std::uint32_t>{5, 3, 4, 1, 2, 0}));
  EXPECT_TRUE(three.compiled_s3.has_value());
  // [2,1]: tableaux as the cells of entries 0, 1, 2; branches to [1,1] at 0 and to [2] at 1.
  const YoungIrrep& mixed = three.top_irreps()[1];
  ASSERT_EQ(mixed.tableaux.size(), 2u);
  EXPECT_EQ(mixed.tableaux[0].boxes, (std::vector<YoungBox>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(mixed.tableaux[1].boxes, (std::vector<YoungBox>{{0, 0}, {0, 1}, {1, 0}}));
  ASSERT_EQ(mixed.branches.size(), 2u);
  // A child index refers to the irreps one level down. Dropping the last entry of tableau 0 leaves
  // a column of two cells, hence [1,1]; tableau 1 leaves a row, hence [2].
  EXPECT_EQ(three.levels[2].irreps[mixed.branches[0].child].shape, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(mixed.branches[0].basis_offset, 0u);
  EXPECT_EQ(three.levels[2].irreps[mixed.branches[1].child].shape, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(mixed.branches[1].basis_offset, 1u);
  // rho(s_0) = diag(-1, 1); rho(s_1) has diagonal 1/2, -1/2 and off-diagonal sqrt(1 - 1/4).
  const double half_root_three = std::sqrt(1.0 - 0.25);
  // Entries lie at j * d + t for generator s_j and tableau t, so with d = 2 the first two belong
  // to s_0 and the last two to s_1. The diagonal is one over the axial distance: for s_1 on
  // tableau 0 the cells (1,0) and (0,1) have column minus row -1 and 1, distance 2, diagonal 1/2.
  const std::vector<YoungGeneratorEntry>& g = mixed.generators;
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].diagonal, -1.0);
  EXPECT_EQ(g[0].partner, 0u);
  EXPECT_EQ(g[1].diagonal, 1.0);
  EXPECT_EQ(g[1].partner, 1u);
  EXPECT_EQ(g[2].diagonal, 0.5);
  EXPECT_EQ(g[2].off_diagonal, half_root_three);
  EXPECT_EQ(g[2].partner, 1u);
  EXPECT_EQ(g[3].diagonal, -0.5);
  EXPECT_EQ(g[3].off_diagonal, half_root_three);
  EXPECT_EQ(g[3].partner, 0u);

  const SymmetricGroupFftPlan four = SymmetricGroupFftPlan::build(4);
  EXPECT_EQ(top_shapes(four), (std::vector<std::vector<std::uint8_t>>{{4}, {3, 1}, {2, 2}, {2, 1, 1}, {1, 1, 1, 1}}));
  EXPECT_EQ(top_dimensions(four), (std::vector<std::size_t>{1, 3, 2, 3, 1}));
  // The squares 1, 9, 4, 9, 1 add up to 24 = 4!, with running sums 0, 1, 10, 14, 23.
  EXPECT_EQ(top_offsets(four), (std::vector<std::size_t>{0, 1, 10, 14, 23}));
  EXPECT_FALSE(four.compiled_s3.has_value());
}

TEST(SymmetricGroupFftPlan, DegreeTenAndTheInvariantsOfEveryLevel) {
  const SymmetricGroupFftPlan& plan = test::degree_ten_plan();
  // One irrep per partition of 10, and 10 has 42 partitions.
  EXPECT_EQ(plan.top_irreps().size(), 42u);
  EXPECT_EQ(plan.max_block_dimension, 768u);
  EXPECT_EQ(plan.order, 3628800u);
  EXPECT_EQ(plan.reorder.size(), plan.order);

  for (const YoungLevel& level : plan.levels) {
    SCOPED_TRACE(level.degree);
    EXPECT_EQ(level.coefficient_count, plan.factorials[level.degree]);
    // Running sum of squared dimensions. It must equal each irrep's offset on the way, so blocks
    // leave no gaps or overlaps, and degree! at the end, so they fill the level.
    std::size_t squares = 0;
    for (const YoungIrrep& irrep : level.irreps) {
      EXPECT_EQ(irrep.coefficient_offset, squares);
      squares += irrep.dimension * irrep.dimension;
      const std::size_t d = irrep.dimension;
      // Degree 0 is split off because degree - 1 would fall below zero there; the loop below
      // avoids the same subtraction by testing j + 1.
      ASSERT_EQ(irrep.generators.size(), level.degree < 2 ? 0 : (level.degree - 1) * d);
      for (std::size_t j = 0; j + 1 < level.degree; ++j) {
        for (std::size_t t = 0; t < d; ++t) {
          const YoungGeneratorEntry& entry = irrep.generators[j * d + t];
          const std::vector<YoungBox>& boxes = irrep.tableaux[t].boxes;
          // Column minus row of the cell of entry j + 1, less that of entry j. A distance of 1 or
          // -1 means the two cells touch in a row or column, and swapping their entries would not
          // give a standard tableau, so s_j has no second tableau to mix in.
          const int axial = (boxes[j + 1].column - boxes[j + 1].row) - (boxes[j].column - boxes[j].row);
          const bool unit = axial == 1 || axial == -1;
          // +-1 on the diagonal exactly where the axial distance is +-1, and then no partner.
          EXPECT_EQ(std::abs(entry.diagonal) == 1.0, unit);
          EXPECT_EQ(entry.partner == t, unit);
          EXPECT_LE(std::abs(entry.diagonal), 1.0);
          // Symmetric: the partner's entry points back with the same off-diagonal value.
          const YoungGeneratorEntry& back = irrep.generators[j * d + entry.partner];
          EXPECT_EQ(back.partner, t);
          if (!unit) {
            EXPECT_EQ(back.off_diagonal, entry.off_diagonal);
          }
        }
      }
    }
    EXPECT_EQ(squares, plan.factorials[level.degree]);
  }
}

TEST(SymmetricGroupFftPlan, InverseIndexAgreesWithInversesForAllOfS6) {
  const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(6);
  const test::PermutationRanks ranks(6);
  // ranks lists the permutations in lexicographic order, so all 720 indices are compared with a
  // rank computed from the explicit inverse. Index 720 is the first one outside the group.
  for (std::size_t q = 0; q < ranks.size(); ++q) {
    ASSERT_EQ(plan.inverse_lexicographic_index(q), ranks.rank(test::inverse_of(ranks.at(q)))) << q;
  }
  EXPECT_EQ(failure_of([&] { plan.inverse_lexicographic_index(720); }),
            (test::Failure{"InvalidArgument", "symmetric-group permutation index 720 exceeds group order 720"}));
}

// A code holds the image of i in its i-th hexadecimal digit, lowest first. For [1,2,0] the first
// image skips one smaller value, worth 1 * 2!, and the second skips one unused value, worth 1 *
// 1!, which gives rank 3.
TEST(SymmetricGroupFftPlan, LexicographicRankOfCodes) {
  const std::vector<std::uint64_t> factorials{1, 1, 2, 6};
  EXPECT_EQ(lexicographic_permutation_rank(0x210, 3, factorials), 0u);  // [0,1,2]
  EXPECT_EQ(lexicographic_permutation_rank(0x021, 3, factorials), 3u);  // [1,2,0]
  EXPECT_EQ(lexicographic_permutation_rank(0x012, 3, factorials), 5u);  // [2,1,0]
  EXPECT_EQ(lexicographic_permutation_rank(0, 0, {}), 0u);
  // 0x211 uses the image 1 twice, and 0x310 has the image 3, which is out of range for degree 3.
  for (const PermutationCode invalid : {PermutationCode{0x211}, PermutationCode{0x310}}) {
    EXPECT_EQ(failure_of([&] { lexicographic_permutation_rank(invalid, 3, factorials); }),
              (test::Failure{"Internal", "recursive permutation code is invalid"}));
  }
}

}  // namespace
}  // namespace trindle
