/*
 * Checks how a colour contraction matrix, given as sparse entries over local groups, is turned
 * into Walsh terms. A block names the cosets that divide up the local groups; within a pair of
 * cosets the matrix may depend only on the XOR of the two member positions, so one row per pair
 * determines the terms through its Hadamard transform. The refusal table covers ranks, cosets,
 * entries and computed weights, and the other tests pin term order, normalization, empty coset
 * pairs and memory use.
 */
#include "evaluator/amplitude/walsh_factorization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::outcome_of;

// The element type fixes the coset length at four, so a Klein-four coset of the wrong size cannot
// be written; the elementary-Abelian form below takes vectors, whose length has to be checked
// against the rank.
GenericFactorizedColorContractionBlockManifest klein_four_block(std::vector<std::array<std::uint64_t, 4>> cosets) {
  return KleinFourWalshColorBlockManifest{std::move(cosets)};
}

GenericFactorizedColorContractionBlockManifest abelian_block(std::uint64_t rank, std::vector<std::vector<std::uint64_t>> cosets) {
  return ElementaryAbelianWalshColorBlockManifest{rank, std::move(cosets)};
}

std::vector<std::uint64_t> walsh_iota(std::uint64_t from, std::uint64_t count) {
  std::vector<std::uint64_t> v(count);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// A Klein-four coset {0,1,2,3} whose matrix is M[a][b] = r(a xor b), r = (4, 1, 2, 0).
std::vector<GenericContractionEntry> klein_four_invariant_entries() {
  const double r[4] = {4.0, 1.0, 2.0, 0.0};
  std::vector<GenericContractionEntry> entries;
  for (std::uint64_t a = 0; a < 4; ++a) {
    // Lists the upper triangle; an off-diagonal entry carries factor 2 because it also stands for
    // its mirror image. The pairs with a xor b = 3, (0, 3) and (1, 2), have r = 0 and are left
    // out, so a missing entry has to be read as zero.
    for (std::uint64_t b = a; b < 4; ++b) {
      const double v = r[a ^ b];
      if (v != 0.0) entries.push_back({a, b, v, 0.0, a == b ? 1.0 : 2.0});
    }
  }
  return entries;
}

TEST(WalshFactorization, KleinFourTermsAreTheUndividedCharacters) {
  const GenericWalshFactorization f =
      factorize_walsh_color_block(klein_four_block({{0, 1, 2, 3}}), 4, klein_four_invariant_entries());
  EXPECT_EQ(f.kind, GenericWalshKind::KleinFour);
  EXPECT_EQ(f.order, 4u);
  // With one coset, the row and column numbers of a term are just the character index.
  EXPECT_EQ(f.coset_count, 1u);
  // W = (4+1+2+0, 4-1+2-0, 4+1-2-0, 4-1-2+0).
  EXPECT_EQ(f.terms, (std::vector<GenericWalshTerm>{{0, 0, {7.0, 0.0}, 1.0}, {1, 1, {5.0, 0.0}, 1.0},
                                                    {2, 2, {3.0, 0.0}, 1.0}, {3, 3, {1.0, 0.0}, 1.0}}));
}

TEST(WalshFactorization, ElementaryAbelianTermsAreDividedByTheOrderPairOuter) {
  // Two cosets of rank 3; only the diagonal block of coset 1 and the pair (0, 1) are nonzero.
  std::vector<GenericContractionEntry> entries;
  for (std::uint64_t a = 8; a < 16; ++a) entries.push_back({a, a, 8.0, 0.0, 1.0});   // r = (8, 0, ...)
  for (std::uint64_t a = 0; a < 8; ++a) entries.push_back({a, 8 + a, 2.0, 0.0, 2.0});  // off-diagonal r = (2, 0, ...)
  const GenericWalshFactorization f =
      factorize_walsh_color_block(abelian_block(3, {walsh_iota(0, 8), walsh_iota(8, 8)}), 16, entries);
  ASSERT_EQ(f.terms.size(), 16u);
  // Index 2 * l + c names character l of coset c. Since r is nonzero at element 0 alone, the eight
  // characters give the same sum: 2 / 8 = 0.25 for the pair (0, 1), which carries factor 2, and 8
  // / 8 = 1 for (1, 1). The empty pair (0, 0) yields no terms, so (0, 1) comes first.
  for (std::uint64_t l = 0; l < 8; ++l) {
    EXPECT_EQ(f.terms[l], (GenericWalshTerm{0 + 2 * l, 1 + 2 * l, {0.25, 0.0}, 2.0}));
    EXPECT_EQ(f.terms[8 + l], (GenericWalshTerm{1 + 2 * l, 1 + 2 * l, {1.0, 0.0}, 1.0}));
  }
}

TEST(WalshFactorization, RefusesBadCosetsAndEntries) {
  const std::string not_invariant = "factorized color contraction matrix is not invariant under its Klein-four action";
  struct WalshCase {
    const char* name;
    GenericFactorizedColorContractionBlockManifest block;
    std::uint64_t local_groups;
    std::vector<GenericContractionEntry> entries;
    test::Outcome expected;
  };
  // Some rows turn on one detail. Rank 64 would need 2^64 elements, one more than the largest
  // 64-bit value. The short coset has seven members for seven local groups, so only rank 3, which
  // needs eight, is violated. Entry (1, 2) must agree with (0, 3), since 1 xor 2 = 3, and that one
  // is zero. In the last row each weight is finite, but the sum over a matrix row is at least
  // 1.7e308 + 0.85e308, beyond the largest double.
  const std::vector<WalshCase> cases = {
      {"rank 2", abelian_block(2, {walsh_iota(0, 4)}), 4, {},
       invalid_argument("elementary-Abelian Walsh color contraction rank must be at least three")},
      {"rank 64", abelian_block(64, {}), 0, {},
       invalid_argument("elementary-Abelian Walsh color contraction subgroup order overflows")},
      {"rank 2^32", abelian_block(std::uint64_t{1} << 32, {}), 0, {},
       invalid_argument("elementary-Abelian Walsh color contraction rank is too large")},
      {"short coset", abelian_block(3, {walsh_iota(0, 7)}), 7, {},
       invalid_argument("elementary-Abelian Walsh color contraction cosets do not match rank or local groups")},
      {"klein cosets short of L", klein_four_block({{0, 1, 2, 3}}), 8, {},
       invalid_argument("factorized color contraction cosets do not match local groups")},
      {"index out of bounds", klein_four_block({{0, 1, 2, 4}}), 4, {},
       invalid_argument("factorized color contraction coset index is out of bounds")},
      {"duplicate index", klein_four_block({{0, 1, 2, 2}}), 4, {},
       invalid_argument("factorized color contraction cosets contain a duplicate index")},
      {"imaginary 1e-300", klein_four_block({{0, 1, 2, 3}}), 4, {{0, 0, 1.0, 1e-300, 1.0}},
       invalid_argument("factorized color contraction requires real weights")},
      {"infinite weight", klein_four_block({{0, 1, 2, 3}}), 4, {{0, 0, INFINITY, 0.0, 1.0}},
       invalid_argument("factorized color contraction weights must be finite")},
      {"(1,2) and (2,1)", klein_four_block({{0, 1, 2, 3}}), 4, {{1, 2, 1.0, 0.0, 2.0}, {2, 1, 1.0, 0.0, 2.0}},
       invalid_argument("factorized color contraction has a duplicate matrix entry")},
      {"overflowing value", klein_four_block({{0, 1, 2, 3}}), 4, {{0, 0, 1e300, 0.0, 1e300}},
       invalid_argument("factorized color contraction matrix weight is not finite")},
      {"element off its reference", klein_four_block({{0, 1, 2, 3}}), 4,
       {{0, 0, 1.0, 0.0, 1.0}, {1, 1, 1.0, 0.0, 1.0}, {2, 2, 1.0, 0.0, 1.0}, {3, 3, 2.0, 0.0, 1.0}},
       invalid_argument(not_invariant)},
      {"element missing", klein_four_block({{0, 1, 2, 3}}), 4,
       {{0, 0, 1.0, 0.0, 1.0}, {1, 1, 1.0, 0.0, 1.0}, {2, 2, 1.0, 0.0, 1.0}}, invalid_argument(not_invariant)},
      {"element outside the reference row", abelian_block(3, {walsh_iota(0, 8)}), 8, {{1, 2, 1.0, 0.0, 2.0}},
       invalid_argument("factorized color contraction matrix is not invariant under its elementary-Abelian XOR action")},
      {"Walsh weight overflows", klein_four_block({{0, 1, 2, 3}}), 4,
       {{0, 0, 1.7e308, 0.0, 1.0}, {1, 1, 1.7e308, 0.0, 1.0}, {2, 2, 1.7e308, 0.0, 1.0}, {3, 3, 1.7e308, 0.0, 1.0},
        {0, 1, 1.7e308, 0.0, 1.0}, {2, 3, 1.7e308, 0.0, 1.0}},
       invalid_argument("factorized color contraction Walsh weight is not finite")},
  };
  for (const WalshCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { factorize_walsh_color_block(c.block, c.local_groups, c.entries); }), c.expected);
  }
}

TEST(WalshFactorization, NegativeZeroImaginaryAndZeroCosetPairs) {
  std::vector<GenericContractionEntry> entries = klein_four_invariant_entries();
  // Negative zero compares equal to zero and so counts as real, while 1e-300 in the table above is
  // refused: there is no tolerance.
  entries[0].weight_imag = -0.0;
  // A second coset with no entries at all: its pairs give no terms.
  const GenericWalshFactorization f =
      factorize_walsh_color_block(klein_four_block({{0, 1, 2, 3}, {4, 5, 6, 7}}), 8, entries);
  // Row and column numbers step by the coset count, so the characters of coset 0 land on 0, 2, 4
  // and 6.
  EXPECT_EQ(f.coset_count, 2u);
  EXPECT_EQ(f.terms, (std::vector<GenericWalshTerm>{{0, 0, {7.0, 0.0}, 1.0}, {2, 2, {5.0, 0.0}, 1.0},
                                                    {4, 4, {3.0, 0.0}, 1.0}, {6, 6, {1.0, 0.0}, 1.0}}));
}

TEST(WalshFactorization, LargeSparseBlockStaysSmall) {
  // L = 65536 in 16384 Klein-four cosets, one diagonal coset block set: a dense matrix would take 32 GiB.
  constexpr std::uint64_t kLocal = 65536;
  std::vector<std::array<std::uint64_t, 4>> cosets(kLocal / 4);
  for (std::uint64_t c = 0; c < cosets.size(); ++c) cosets[c] = {4 * c, 4 * c + 1, 4 * c + 2, 4 * c + 3};
  const GenericFactorizedColorContractionBlockManifest block = klein_four_block(std::move(cosets));
  // These entries touch local groups 0 to 3, which all lie in coset 0, so one coset pair yields
  // four terms however many cosets there are.
  const std::vector<GenericContractionEntry> entries = klein_four_invariant_entries();
  GenericWalshFactorization f;
  // Block and entries are built outside the lambda, so allocating them is not part of the measured
  // call.
  const std::size_t peak = test::heap_peak_of([&] { f = factorize_walsh_color_block(block, kLocal, entries); });
  EXPECT_EQ(f.terms.size(), 4u);
  EXPECT_LT(peak, std::size_t{8} << 20);
}

TEST(WalshFactorization, TransformIsTheUnnormalizedHadamard) {
  std::vector<double> v = {1.0, 2.0, 3.0, 4.0};
  walsh_hadamard_transform(v);
  // The vector is overwritten with 1+2+3+4, 1-2+3-4, 1+2-3-4 and 1-2-3+4, with no division by 4.
  EXPECT_EQ(v, (std::vector<double>{10.0, -2.0, -4.0, 0.0}));
}

}  // namespace
}  // namespace trindle
