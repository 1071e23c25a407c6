/*
 * Checks that decoding a colour-contraction payload builds a runtime factorization equivalent to
 * the colour matrix it was made from. Payloads are assembled from small integer blocks or kernels,
 * encoded, decoded, and the Walsh or symmetric-group alternative is taken from the result. Walsh
 * reductions are evaluated by a plain reference transform and compared with direct sums over the
 * matrix or over its stored entries. Symmetric-group reductions are compared with channels,
 * residuals and kernel factors worked out by hand. Random inputs use fixed seeds.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::ColorPayloadSpec;
using Amplitudes = std::vector<std::complex<double>>;

// Requires a decoded factorization that holds the Walsh alternative; std::get throws on the other
// one. The reference points into the contraction, which must outlive it.
const WalshColorReduction& walsh_of(const RecurrenceColorContraction& contraction) {
  return std::get<WalshColorReduction>(*contraction.runtime_factorization);
}

// Same requirements as walsh_of, for the symmetric-group alternative.
const SymmetricGroupColorReduction& fourier_of(const RecurrenceColorContraction& contraction) {
  return std::get<SymmetricGroupColorReduction>(*contraction.runtime_factorization);
}

// The colour sum through Walsh terms, as the recurrence lane forms it: every coset's amplitudes
// transformed (normalization times the Walsh-Hadamard transform), then each term's weight times
// the real part of conj(left) right.
double walsh_colour_sum(const WalshColorReduction& walsh, const Amplitudes& x) {
  // A separate array is needed because each coefficient of a coset reads the coset's original
  // amplitudes. Local groups outside the cosets would keep the value zero.
  Amplitudes transformed(x.size());
  for (const std::vector<std::uint32_t>& coset : walsh.cosets) {
    for (std::size_t l = 0; l < walsh.order; ++l) {
      std::complex<double> sum = 0.0;
      for (std::size_t k = 0; k < walsh.order; ++k) {
        // The sign is the parity of the bits shared by l and k. For l = 3, k = 1 shares one bit
        // and gives -1, while k = 3 shares two and gives +1.
        sum += (std::popcount(l & k) % 2 == 0 ? 1.0 : -1.0) * x[coset[k]];
      }
      // Coefficient l is stored in the slot of the coset's l-th local group, so the local groups
      // named by a term select transformed values, not amplitudes.
      transformed[coset[l]] = walsh.normalization * sum;
    }
  }
  double total = 0.0;
  for (const WalshColorTerm& term : walsh.terms) {
    total += (term.weight * std::conj(transformed[term.left_local_group]) * transformed[term.right_local_group]).real();
  }
  return total;
}

// The same sum over the stored entries of the symmetric colour matrix.
double entry_colour_sum(const RecurrenceColorContraction& contraction, const Amplitudes& x) {
  double total = 0.0;
  for (const ColorContractionEntry& entry : contraction.entries) {
    // The symmetry factor lets one stored off-diagonal entry stand for its mirror too: Re(conj(a)
    // b) is the same with a and b swapped.
    total += entry.real_weight * entry.symmetry_factor * (std::conj(x[entry.left_group]) * x[entry.right_group]).real();
  }
  return total;
}

// The braces fix the order of the two draws, real part first, so a given seed fills the amplitudes
// in a defined sequence.
Amplitudes random_amplitudes(std::size_t count, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Amplitudes out(count);
  for (auto& value : out) value = {uniform(random), uniform(random)};
  return out;
}

// Builds random block matrices whose value depends on the coset pair and on i xor j, the form a
// Walsh-Hadamard transform diagonalizes. It then compares the decoded terms with a double loop
// over the matrix for three amplitude samples per case.
TEST(RuntimeColorFactorization, WalshTermsReproduceTheDenseSum) {
  std::mt19937_64 random(47);
  const struct {
    std::uint32_t kind, rank, cosets;
  } cases[] = {{1, 2, 3}, {2, 3, 2}, {2, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rank " << c.rank);
    const std::uint32_t order = 1u << c.rank;
    std::vector<std::uint32_t> indices(order * c.cosets);
    std::iota(indices.begin(), indices.end(), 0u);
    // Shuffling scatters each coset over the local groups, so code that assumed contiguous cosets
    // would give a wrong sum.
    std::shuffle(indices.begin(), indices.end(), random);
    // Block values in -3..3 by coset pair and i xor j, a fifth of them zero.
    std::uniform_int_distribution<int> pick(-3, 3);
    std::vector<std::int64_t> blocks(c.cosets * c.cosets * order);
    for (auto& v : blocks) v = pick(random) * (pick(random) == 0 ? 0 : 1);
    const auto block = [&](std::uint32_t c1, std::uint32_t c2, std::uint32_t x) {
      return blocks[(c1 * c.cosets + c2) * order + x];
    };
    const ColorPayloadSpec spec = test::walsh_payload(c.kind, c.rank, indices, block);
    const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
    const WalshColorReduction& walsh = walsh_of(contraction);
    EXPECT_EQ(walsh.order, order);
    // For kind 1 the order is 4 and 0.5 is 1 / sqrt(4), which makes the transform orthonormal.
    // Kind 2 leaves the transform unnormalized, so its terms have to carry the missing division by
    // the order.
    EXPECT_EQ(walsh.normalization, c.kind == 1 ? 0.5 : 1.0);
    for (int sample = 0; sample < 3; ++sample) {
      const Amplitudes x = random_amplitudes(indices.size(), random);
      double dense = 0.0, scale = 0.0;
      for (std::uint32_t p = 0; p < indices.size(); ++p) {
        for (std::uint32_t q = 0; q < indices.size(); ++q) {
          // Looks up where local group p sits in the shuffled list. The position divided by the
          // order gives its coset, and the remainder gives its place within the coset.
          const std::size_t cp = std::find(indices.begin(), indices.end(), p) - indices.begin();
          const std::size_t cq = std::find(indices.begin(), indices.end(), q) - indices.begin();
          const std::size_t c1 = std::min(cp, cq) / order, c2 = std::max(cp, cq) / order;
          // Positions 6 and 1 at order 4 lie in cosets 1 and 0, with places 2 and 1, so they read
          // value 2 ^ 1 = 3 of block (0, 1). Taking the smaller coset first makes the matrix
          // symmetric. The loops visit both (p, q) and (q, p), so no factor of 2 appears here.
          const double m = blocks[(c1 * c.cosets + c2) * order + ((cp % order) ^ (cq % order))] / 4.0;
          const double term = m * (std::conj(x[p]) * x[q]).real();
          dense += term;
          scale += std::abs(term);
        }
      }
      // The tolerance follows the sum of the term magnitudes, because the signed sum can cancel to
      // a small value while its rounding error does not shrink. The floor of 1.0 keeps it from
      // vanishing.
      EXPECT_NEAR(walsh_colour_sum(walsh, x), dense, 1e-12 * std::max(scale, 1.0));
    }
  }
}

// Uses blocks whose transform is known in advance: an identity block has the same value at each
// Walsh index, so the expected weights are constant within a coset pair.
TEST(RuntimeColorFactorization, WalshScalingAndSkippedPairs) {
  // Identity blocks on coset 0 and between cosets 0 and 1; coset 1 alone is zero.
  const auto identity_blocks = [](std::uint32_t c1, std::uint32_t c2, std::uint32_t x) -> std::int64_t {
    // The value 4 is a numerator over 4, so the matrix element is 1 on the diagonal of blocks
    // (0,0) and (0,1).
    return x == 0 && !(c1 == 1 && c2 == 1) ? 4 : 0;
  };
  for (const std::uint32_t kind : {1u, 2u}) {
    const std::uint32_t rank = kind == 1 ? 2 : 3, order = 1u << rank;
    std::vector<std::uint32_t> indices(2 * order);
    std::iota(indices.begin(), indices.end(), 0u);
    const RecurrenceColorContraction contraction =
        decode_color_contraction_payload(test::walsh_payload(kind, rank, indices, identity_blocks).encode());
    const WalshColorReduction& walsh = walsh_of(contraction);
    // Klein-four terms unscaled, elementary-Abelian ones divided by the order; pairs of two
    // cosets doubled.
    const double unit = kind == 1 ? 1.0 : 1.0 / order;
    // Terms are grouped by coset pair and then by Walsh index. Pairs (0,0) and (0,1) give order
    // terms each, and the zero pair (1,1) gives none.
    ASSERT_EQ(walsh.terms.size(), 2 * order);
    for (std::uint32_t l = 0; l < order; ++l) {
      EXPECT_EQ(walsh.terms[l].weight, std::complex<double>(unit, 0.0));
      EXPECT_EQ(walsh.terms[l].left_local_group, l);
      EXPECT_EQ(walsh.terms[l].right_local_group, l);
      EXPECT_EQ(walsh.terms[order + l].weight, std::complex<double>(2 * unit, 0.0));
      EXPECT_EQ(walsh.terms[order + l].left_local_group, l);
      EXPECT_EQ(walsh.terms[order + l].right_local_group, order + l);
    }
  }
}

// Guards the memory use of decoding: the cost must follow the stored entries and local groups, not
// the square of the local group count.
TEST(RuntimeColorFactorization, LargeSparseWalshPayloadStaysSmall) {
  // 2^17 local groups in 2^15 Klein-four cosets, a few thousand entries: a dense canonical
  // matrix would need 2^34 doubles.
  constexpr std::uint32_t kLocals = 1u << 17;
  std::mt19937_64 random(53);
  std::uniform_int_distribution<int> pick(1, 3);
  ColorPayloadSpec spec;
  spec.storage = 2;
  test::color_payload_grid(spec, kLocals, 2);
  spec.factorization_kind = 1;
  spec.factorization_rank = 2;
  spec.coset_count = kLocals / 4;
  spec.coset_indices.resize(kLocals);
  std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0u);
  const auto add_block = [&](std::uint32_t c1, std::uint32_t c2) {
    const std::int64_t f[4] = {pick(random), pick(random), -pick(random), pick(random)};
    for (std::uint32_t i = 0; i < 4; ++i) {
      // A diagonal block stores its upper triangle, which is 10 entries. A block between two
      // cosets has no mirror inside itself and needs all 16.
      for (std::uint32_t j = c1 == c2 ? i : 0; j < 4; ++j) {
        const std::uint32_t p = 4 * c1 + i, q = 4 * c2 + j;
        if (p == q) {
          spec.add_entry(p, q, f[i ^ j], 4, 1.0);
        } else {
          // The fraction already includes the mirrored element, so the matrix value f over 4 goes
          // in as 2f over 4 together with a symmetry factor of 2.
          spec.add_entry(p, q, 2 * f[i ^ j], 4, 2.0);
        }
      }
    }
  };
  // The largest coset used here is 299 * 97 = 29003, and 49 * 601 + 1 = 29450 on the next line,
  // both below the 32768 cosets. The first loop adds diagonal pairs and the second neighbouring
  // ones, so no block is added twice.
  for (std::uint32_t c = 0; c < 300; ++c) add_block(c * 97, c * 97);
  for (std::uint32_t c = 0; c < 50; ++c) add_block(c * 601, c * 601 + 1);
  const test::PayloadBytes bytes = spec.encode();

  std::optional<RecurrenceColorContraction> contraction;
  // The payload is encoded before the measured call, and the result is assigned to a variable
  // outside it, so it stays alive for the checks below. The limit is 64 MiB, against 128 GiB for a
  // dense matrix.
  const std::size_t peak = test::heap_peak_of([&] { contraction = decode_color_contraction_payload(bytes); });
  EXPECT_LT(peak, std::size_t{64} << 20);
  // 300 diagonal blocks of 10 entries and 50 others of 16 make 3800.
  EXPECT_EQ(contraction->entries.size(), 300u * 10 + 50u * 16);
  std::mt19937_64 amplitudes_random(59);
  const Amplitudes x = random_amplitudes(kLocals, amplitudes_random);
  // The reference walks the 3800 stored entries, since the double loop of the dense test would
  // need 2^34 steps here.
  EXPECT_NEAR(walsh_colour_sum(walsh_of(*contraction), x), entry_colour_sum(*contraction, x), 1e-9);
}

// A degree-n convolution payload, one component, channels C, kernel rows from `kernel(a, b, p)`
// (numerators over 4), `residual_groups` residual local groups with residual numerators r(i, j).
template <typename Kernel, typename Residual>
ColorPayloadSpec fourier_payload(std::uint32_t degree, std::uint32_t channels, std::uint32_t residual_groups,
                                 Kernel kernel, Residual residual) {
  // The order is degree factorial, so degree 3 gives 6 local groups per channel. Residual local
  // groups are numbered after those of the channels.
  std::uint32_t order = 1;
  for (std::uint32_t k = 2; k <= degree; ++k) order *= k;
  const std::uint32_t channel_groups = channels * order, locals = channel_groups + residual_groups;
  ColorPayloadSpec spec;
  spec.storage = 3;
  test::color_payload_grid(spec, locals, 1);
  spec.factorization_kind = 3;
  spec.factorization_rank = degree;
  spec.coset_count = channels;
  spec.coset_indices.resize(channel_groups);
  std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0u);
  for (std::uint32_t a = 0; a < channels; ++a) {
    for (std::uint32_t b = a; b < channels; ++b) {
      for (std::uint32_t p = 0; p < order; ++p) {
        // One row per channel pair is enough, the one for the first permutation, since the
        // remaining rows of a convolution follow from it. Pairs with a < b are stored once and
        // doubled to cover their mirror.
        spec.add_entry(a * order, b * order + p, (a == b ? 1 : 2) * kernel(a, b, p), 4, a == b ? 1.0 : 2.0);
      }
    }
  }
  for (std::uint32_t i = 0; i < locals; ++i) {
    // Starting at channel_groups leaves out pairs that lie wholly within the channels, which the
    // kernels already cover. With one channel of order 2 and 2 residual groups this visits 7
    // pairs, from (0,2) to (3,3).
    for (std::uint32_t j = std::max(i, channel_groups); j < locals; ++j) {
      spec.add_entry(i, j, (i == j ? 1 : 2) * residual(i, j), 4, i == j ? 1.0 : 2.0);
    }
  }
  return spec;
}

// Decodes four small payloads: one with a zero channel pair, one with residuals only, one with a
// constant kernel, and one that must be refused.
TEST(RuntimeColorFactorization, SymmetricGroupChannelsResidualsAndFactors) {
  const auto no_residual = [](std::uint32_t, std::uint32_t) { return std::int64_t{0}; };
  // Degree 2, two channels; the pair (0, 1) is zero and gets no channel.
  const RecurrenceColorContraction two = decode_color_contraction_payload(
      fourier_payload(2, 2, 0, [](std::uint32_t a, std::uint32_t b, std::uint32_t p) -> std::int64_t {
        // Over 4, channel 0 has the kernel (0.75, -0.25) and channel 1 has (0.75, -0.5). The
        // unequal values tell the two channels apart.
        return a == b ? (p == 0 ? 3 : -1 - static_cast<std::int64_t>(a)) : 0;
      }, no_residual).encode());
  const SymmetricGroupColorReduction& pair = fourier_of(two);
  ASSERT_EQ(pair.channels->size(), 2u);
  const SymmetricGroupChannel& first = (*pair.channels)[0];
  const SymmetricGroupChannel& second = (*pair.channels)[1];
  EXPECT_EQ(first.kernel, (std::vector<double>{0.75 - 0.25, 0.75 + 0.25}));  // (k_e + k_s, k_e - k_s)
  EXPECT_EQ(std::make_pair(first.left_channel, first.right_channel), std::make_pair(0u, 0u));
  EXPECT_EQ(first.weight, 1.0);
  EXPECT_EQ(std::make_pair(second.left_channel, second.right_channel), std::make_pair(1u, 1u));
  // This counts blocks of local groups, whereas the channels list holds the pairs that were kept.
  // Both are 2 here only because (0,1) was dropped from the three possible pairs.
  EXPECT_EQ(pair.channel_count, 2u);
  EXPECT_EQ(pair.local_group_count, 4u);
  EXPECT_EQ(pair.order, 2u);
  EXPECT_EQ(pair.degree, 2u);
  EXPECT_EQ(pair.kernel_factors, nullptr);  // 1 x 1 blocks never get a factor

  // Every kernel zero: no channel, the residual rows kept (the zero one dropped, a row of
  // symmetry factor 2 folded to twice its weight).
  const RecurrenceColorContraction residual_only = decode_color_contraction_payload(
      fourier_payload(2, 1, 2, [](std::uint32_t, std::uint32_t, std::uint32_t) { return std::int64_t{0}; },
                      [](std::uint32_t i, std::uint32_t j) -> std::int64_t { return i == 1 && j == 2 ? 0 : 1; })
          .encode());
  const SymmetricGroupColorReduction& residuals = fourier_of(residual_only);
  EXPECT_TRUE(residuals.channels->empty());
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::complex<double>>> kept;
  for (const SymmetricGroupResidualEntry& e : *residuals.residual_entries) {
    kept.emplace_back(e.left_local_group, e.right_local_group, e.weight);
  }
  // An off-diagonal residual of 1 is entered as 2 over 4 and comes back as 0.5, while a diagonal
  // one stays at 0.25. The row (1, 2) is missing because its residual is zero, and the others keep
  // their order.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::complex<double>>> expected_residuals = {
      {0, 2, 0.5}, {0, 3, 0.5}, {1, 3, 0.5}, {2, 2, 0.25}, {2, 3, 0.5}, {3, 3, 0.25}};
  EXPECT_EQ(kept, expected_residuals);

  // Degree 3, a constant kernel: only the trivial block is nonzero. Its 1 x 1 block gets no
  // factor, the zero blocks factors without columns.
  const RecurrenceColorContraction constant = decode_color_contraction_payload(
      fourier_payload(3, 1, 0, [](std::uint32_t, std::uint32_t, std::uint32_t) { return std::int64_t{1}; },
                      no_residual).encode());
  const SymmetricGroupColorReduction& flat = fourier_of(constant);
  ASSERT_NE(flat.kernel_factors, nullptr);
  // The outer index is the channel, the inner one the Fourier block. Degree 3 has three blocks, of
  // dimensions 1, 2 and 1, whose squares add up to the order 6.
  const std::vector<std::optional<SymmetricGroupKernelFactor>>& factors = (*flat.kernel_factors)[0];
  ASSERT_EQ(factors.size(), 3u);
  // An empty optional means the block has no factor and its kernel must be used. A factor with
  // zero columns says instead that the block contributes nothing, so the two must not be confused.
  EXPECT_FALSE(factors[0].has_value());
  ASSERT_TRUE(factors[1].has_value() && factors[2].has_value());
  EXPECT_EQ(factors[1]->columns, 0u);
  EXPECT_EQ(factors[2]->columns, 0u);

  // A diagonal kernel with k(s) != k(s^-1) ([1,2,0] and [2,0,1] are inverses) is refused.
  EXPECT_EQ(test::outcome_of([] {
              decode_color_contraction_payload(
                  fourier_payload(3, 1, 0, [](std::uint32_t, std::uint32_t, std::uint32_t p) -> std::int64_t {
                    // In lexicographic order rank 3 is [1,2,0] and rank 4 is its inverse [2,0,1].
                    // They get 2 and 1, so the kernel of a channel with itself would not be
                    // symmetric.
                    return p == 3 ? 2 : 1;
                  }, [](std::uint32_t, std::uint32_t) { return std::int64_t{0}; }).encode());
            }),
            test::artifact("recurrence color-contraction codec: symmetric-group diagonal kernel violates inverse "
                           "Hermiticity"));
}

// Calls the block factorization directly. It looks for a matrix F with few columns such as F F^T
// gives the block, and returns nothing when no such saving is available.
TEST(RuntimeColorFactorization, KernelBlockFactorization) {
  // Blocks stored column by column at offset 1 of a longer kernel.
  const auto kernel_with_block = [](std::size_t d, const std::vector<double>& column_major) {
    // The padding of 9.0 before and after the block makes a wrong offset or length change the
    // outcome.
    std::vector<double> kernel(1 + d * d + 2, 9.0);
    std::copy(column_major.begin(), column_major.end(), kernel.begin() + 1);
    return kernel;
  };
  // Rank 1, 6 x 6: one column, v v^T.
  const std::vector<double> v{1.0, -2.0, 0.5, 3.0, 0.0, -1.5};
  std::vector<double> rank_one(36);
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < 6; ++j) rank_one[j * 6 + i] = v[i] * v[j];
  }
  const std::optional<SymmetricGroupKernelFactor> one =
      factor_symmetric_group_kernel_block(kernel_with_block(6, rank_one), 6, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->columns, 1u);
  ASSERT_EQ(one->values.size(), 6u);
  // Absolute values are compared because v and -v give the same product, so the sign of the column
  // is not determined.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(std::abs(one->values[i]), std::abs(v[i]), 1e-12) << i;

  // A zero block: a factor without columns; positive definite of full rank 2: none (rank 2 is
  // over the budget 9 * 3 / 20); a nonzero 1 x 1 block: none.
  const std::optional<SymmetricGroupKernelFactor> zero =
      factor_symmetric_group_kernel_block(kernel_with_block(3, std::vector<double>(9, 0.0)), 3, 1);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->columns, 0u);
  EXPECT_TRUE(zero->values.empty());
  EXPECT_FALSE(factor_symmetric_group_kernel_block(kernel_with_block(2, {2.0, 0.5, 0.5, 1.0}), 2, 1).has_value());
  EXPECT_FALSE(factor_symmetric_group_kernel_block(kernel_with_block(1, {4.0}), 1, 1).has_value());
  // Indefinite: none.
  const std::vector<double> indefinite{1, 0, 0, 0, -1, 0, 0, 0, 0};
  EXPECT_FALSE(factor_symmetric_group_kernel_block(kernel_with_block(3, indefinite), 3, 1).has_value());
}

}  // namespace
}  // namespace trindle
