/*
 * Checks the contraction that turns Fourier-transformed colour amplitudes into one real value per
 * lane, against closed forms, a direct colour sum or a second, equivalent run. A shared helper
 * builds a workspace, places the transformed channel blocks, contracts and copies the reduced
 * values out, so no workspace state passes from one call to the next. Values are interleaved, with
 * group g of lane l at g x lanes + l. Comparisons with a differently rounded sum allow a relative
 * error, while those between instruction sets, or between lanes reduced together and alone, ask
 * for equal bits.
 */
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/fourier_contract.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "arena_plan/lane_isa.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::FourierValues;
using test::hand_made_reduction;

constexpr double kContractTolerance = 1e-12;

// The reduced values after transforming `values` and contracting, `reduced` the values before.
std::vector<double> contracted(const SymmetricGroupColorReduction& reduction, std::size_t lanes,
                               const FourierValues& values, const SymmetricGroupKernelFactorLists* factors = nullptr,
                               std::vector<double> reduced = {}) {
  // The workspace is sized for this lane count and built anew on each call, so earlier
  // contractions cannot leak into the result.
  SymmetricGroupWorkspace workspace(reduction, lanes);
  test::place_channel_blocks(reduction, workspace, lanes, values);
  // Starting values go in after the blocks are placed and just before the contraction, so a test
  // can see what the contraction does to them. The vector needs one value per lane.
  if (!reduced.empty()) workspace.reduced = reduced;
  if (factors != nullptr) {
    // The last size is the distance between channel blocks: one block holds `order` coefficients
    // for each lane, so two channels of degree 5 with 8 lanes lie 960 apart.
    symmetric_group_fourier_contract_with_factors(reduction, workspace, lanes, reduction.order * lanes, *factors);
  } else {
    symmetric_group_fourier_contract(reduction, workspace, lanes, reduction.order * lanes);
  }
  // The view points into the local workspace, so its values are copied into the returned vector
  // before the workspace is destroyed.
  const std::span<const double> view = workspace.reduced_lane_view(lanes);
  return {view.begin(), view.end()};
}

// Takes the weight last, while the channel's own fields put it between the kernel and the block
// numbers. The kernel is given as Fourier coefficients, not as values per permutation.
SymmetricGroupChannel kernel_channel(std::vector<double> kernel, std::uint32_t left, std::uint32_t right,
                                     double weight) {
  return SymmetricGroupChannel{std::move(kernel), weight, left, right};
}

// The scale is raised to at least 1, so results near zero are held to an absolute 1e-12; a scale
// of 10 allows 1e-11. A NaN on either side makes the comparison false and so fails the test.
bool near_relative(double actual, double expected, double scale) {
  return std::abs(actual - expected) <= kContractTolerance * std::max(scale, 1.0);
}

TEST(SymmetricGroupFourierContract, ClosedFormsOfSmallCases) {
  std::mt19937_64 random(17);
  // Degree 2: kernel k_e at the identity and k_s at the transposition.
  const auto two = test::shared_plan(2);
  // Both irreps of degree 2 have dimension one, so the transformed kernel is just the sum -0.75
  // and the difference 2.25.
  const double k_e = 0.75, k_s = -1.5;
  const SymmetricGroupColorReduction pair =
      hand_made_reduction(two, 1, 2, {kernel_channel({k_e + k_s, k_e - k_s}, 0, 0, 1.0)});
  for (const std::size_t lanes : {1u, 3u}) {
    const FourierValues x = test::random_values(2 * lanes, random);
    const std::vector<double> reduced = contracted(pair, lanes, x);
    for (std::size_t l = 0; l < lanes; ++l) {
      const std::complex<double> x_e = x[l], x_s = x[lanes + l];
      // Follows from halving (k_e + k_s)|x_e + x_s|^2 + (k_e - k_s)|x_e - x_s|^2: the squares
      // leave k_e times the norms, and the cross terms leave 2 k_s Re(x_e conj(x_s)).
      const double expected = k_e * (std::norm(x_e) + std::norm(x_s)) + 2 * k_s * (x_e * std::conj(x_s)).real();
      EXPECT_TRUE(near_relative(reduced[l], expected, 10.0)) << lanes << " " << l;
    }
  }

  // An identity kernel block in every irrep gives the Plancherel sum of |x|^2.
  const auto four = test::shared_plan(4);
  // The 24 coefficients are the squared irrep dimensions of degree 4 added up: 1 + 9 + 4 + 9 + 1.
  std::vector<double> identity(24, 0.0);
  for (const YoungIrrep& irrep : four->top_irreps()) {
    for (std::size_t r = 0; r < irrep.dimension; ++r) {
      // Stepping by dimension + 1 walks the diagonal of a square block; for dimension 3 it sets
      // places 0, 4 and 8 after the block's offset.
      identity[irrep.coefficient_offset + r * (irrep.dimension + 1)] = 1.0;
    }
  }
  const SymmetricGroupColorReduction plancherel =
      hand_made_reduction(four, 1, 24, {kernel_channel(identity, 0, 0, 1.0)});
  for (const std::size_t lanes : {1u, 4u}) {
    const FourierValues x = test::random_values(24 * lanes, random);
    const std::vector<double> reduced = contracted(plancherel, lanes, x);
    for (std::size_t l = 0; l < lanes; ++l) {
      double energy = 0.0;
      for (std::size_t q = 0; q < 24; ++q) energy += std::norm(x[q * lanes + l]);
      EXPECT_TRUE(near_relative(reduced[l], energy, energy)) << lanes << " " << l;
    }
  }

  // Without channels the reduced values stay as they were.
  const SymmetricGroupColorReduction empty = hand_made_reduction(four, 0, 24);
  // The -0.0 is there for the bytewise comparison: adding +0.0 to it would give +0.0, which
  // compares equal as a number but has other bits.
  const std::vector<double> before{0.5, -0.0, 7.25};
  const std::vector<double> after = contracted(empty, 3, {}, nullptr, before);
  EXPECT_EQ(std::memcmp(after.data(), before.data(), 3 * sizeof(double)), 0);
}

TEST(SymmetricGroupFourierContract, FoldedChannelEqualsItsUnfoldedSum) {
  // A channel paired with itself against the same kernel paired across two identical blocks,
  // which is contracted unfolded; the kernel is not symmetric.
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const auto plan = test::shared_plan(5);
  std::vector<double> kernel(plan->order);
  // The random numbers are used directly as Fourier coefficients, so the blocks have no symmetry
  // that could hide a swapped row and column.
  for (double& value : kernel) value = uniform(random);
  const SymmetricGroupColorReduction folded = hand_made_reduction(plan, 2, 240, {kernel_channel(kernel, 0, 0, 1.0)});
  // The weight stays 1 because this pairing stands for the one self-pairing of the folded case,
  // not for two mirrored channel pairs.
  const SymmetricGroupColorReduction unfolded = hand_made_reduction(plan, 2, 240, {kernel_channel(kernel, 0, 1, 1.0)});
  for (const std::size_t lanes : {1u, 5u}) {
    FourierValues x = test::random_values(240 * lanes, random);
    // Copies channel 0's 120 groups, with all their lanes, onto channel 1. Without equal blocks
    // the pairing of 0 with 1 would be a different sum from the pairing of 0 with itself.
    std::copy(x.begin(), x.begin() + 120 * lanes, x.begin() + 120 * lanes);
    const std::vector<double> a = contracted(folded, lanes, x), b = contracted(unfolded, lanes, x);
    for (std::size_t l = 0; l < lanes; ++l) EXPECT_TRUE(near_relative(a[l], b[l], std::abs(b[l]) * 10)) << l;
  }
}

TEST(SymmetricGroupFourierContract, FactorsStandInForTheirKernelBlocksForOneLane) {
  std::mt19937_64 random(23);
  std::normal_distribution<double> normal;
  const auto plan = test::shared_plan(4);
  std::vector<double> kernel(plan->order, 0.0);
  SymmetricGroupKernelFactorLists factors(1);
  for (const YoungIrrep& irrep : plan->top_irreps()) {
    // Two columns make the 3 x 3 blocks rank two, so the factor path also has to add over columns;
    // the other irreps get one.
    const std::size_t d = irrep.dimension, columns = d == 3 ? 2 : 1;
    SymmetricGroupKernelFactor factor{std::vector<double>(d * columns), columns};
    for (double& value : factor.values) value = normal(random);
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t c = 0; c < columns; ++c) {
          // Builds the block as the sum over columns of v v^T, which makes it exactly what the
          // factor describes up to rounding. Factor values lie column after column, so row a of
          // column c is at c x d + a.
          kernel[irrep.coefficient_offset + a * d + j] += factor.values[c * d + a] * factor.values[c * d + j];
        }
      }
    }
    factors[0].push_back(std::move(factor));
  }
  // The dimension-2 irrep gets a factor of the wrong length: that block uses the kernel.
  factors[0][2]->columns = 3;
  const SymmetricGroupColorReduction reduction = hand_made_reduction(plan, 1, 24, {kernel_channel(kernel, 0, 0, 1.0)});
  const FourierValues one = test::random_values(24, random);
  const double with_factors = contracted(reduction, 1, one, &factors)[0];
  const double with_kernel = contracted(reduction, 1, one)[0];
  EXPECT_TRUE(near_relative(with_factors, with_kernel, std::abs(with_kernel) * 10));
  // Both paths compute the same quantity but round differently, so unequal results show that the
  // factors were used. This depends on the seeded values, and changing the seed or the kernel
  // could make the two agree by chance.
  EXPECT_NE(with_factors, with_kernel);  // the factor path did run

  const FourierValues two = test::random_values(48, random);
  // With two lanes the factors must have no effect, hence exact equality here rather than a
  // tolerance.
  EXPECT_EQ(contracted(reduction, 2, two, &factors), contracted(reduction, 2, two));
}

// Degrees 3 to 6 cover orders 6 to 720, with one channel and with two, so self-pairings and
// pairings across blocks are both compared with the untransformed sum.
TEST(SymmetricGroupFourierContract, EqualsTheDenseColourSum) {
  std::mt19937_64 random(29);
  for (int n = 3; n <= 6; ++n) {
    const auto plan = test::shared_plan(static_cast<std::size_t>(n));
    const test::PermutationRanks ranks(n);
    const std::vector<std::vector<std::size_t>> relative = test::relative_ranks(ranks);
    const std::size_t order = plan->order;
    for (const std::size_t channel_count : {1u, 2u}) {
      std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> kernels;
      std::vector<SymmetricGroupChannel> channels;
      for (std::size_t a = 0; a < channel_count; ++a) {
        // Only pairs with a <= b are listed; the weight 2 on an off-diagonal pair accounts for its
        // mirror image (b, a).
        for (std::size_t b = a; b < channel_count; ++b) {
          kernels[{a, b}] = test::inverse_symmetric_kernel(ranks, random);
          channels.push_back(kernel_channel(test::transformed_kernel(*plan, ranks, kernels[{a, b}]),
                                            static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                            a == b ? 1.0 : 2.0));
        }
      }
      const SymmetricGroupColorReduction reduction =
          hand_made_reduction(plan, channel_count, channel_count * order, channels);
      for (const std::size_t lanes : {1u, 8u}) {
        const FourierValues x = test::random_values(channel_count * order * lanes, random);
        const std::vector<double> reduced = contracted(reduction, lanes, x);
        std::vector<double> scales;
        // Also fills `scales`, one per lane, which the comparison uses in place of the result
        // itself, since a sum with cancelling terms can end far below the size of its terms.
        const std::vector<double> dense = test::dense_colour_sums(relative, kernels, x, lanes, scales);
        for (std::size_t l = 0; l < lanes; ++l) {
          ASSERT_TRUE(near_relative(reduced[l], dense[l], scales[l]))
              << "degree " << n << " channels " << channel_count << " lanes " << lanes << " lane " << l << ": "
              << reduced[l] << " vs " << dense[l];
        }
      }
    }
  }
}

// A reduction with one channel of each kind (paired with itself with factors, and across two
// blocks), and values for it.
struct MixedContraction {
  // Initialised before the constructor body runs, which reads the irreps and the order of 120 from
  // it.
  std::shared_ptr<const SymmetricGroupFftPlan> plan = test::shared_plan(5);
  SymmetricGroupKernelFactorLists factors;
  SymmetricGroupColorReduction reduction;

  MixedContraction() {
    std::mt19937_64 random(31);
    const test::PermutationRanks ranks(5);
    const auto random_channel_kernel = [&] {
      return test::transformed_kernel(*plan, ranks, test::inverse_symmetric_kernel(ranks, random));
    };
    std::vector<double> diagonal = random_channel_kernel();
    std::vector<double> across = random_channel_kernel();
    factors.resize(1);
    for (const YoungIrrep& irrep : plan->top_irreps()) {
      // These constant factors are made independently of the diagonal kernel, so a run with
      // factors need not agree with one without. Compare only runs that take the same path.
      SymmetricGroupKernelFactor factor{std::vector<double>(irrep.dimension, 0.5), 1};
      factors[0].push_back(std::move(factor));
    }
    reduction = hand_made_reduction(plan, 2, 240,
                                    {kernel_channel(diagonal, 0, 0, 1.0), kernel_channel(across, 0, 1, 2.0)});
  }
};

TEST(SymmetricGroupFourierContract, SameBitsOnEveryInstructionSetAndNoAllocation) {
  const MixedContraction mixed;
  std::mt19937_64 random(37);
  for (const std::size_t lanes : {1u, 8u}) {
    const FourierValues x = test::random_values(240 * lanes, random);
    std::vector<double> baseline;
    {
      // The braces end this override before the loop below creates its own, so two of them are
      // never alive together.
      const ScopedLaneIsa forced(LaneIsa::baseline);
      baseline = contracted(mixed.reduction, lanes, x, &mixed.factors);
    }
    for (const LaneIsa isa : {LaneIsa::avx2, LaneIsa::avx512}) {
      if (!lane_isa_available(isa)) continue;
      const ScopedLaneIsa forced(isa);
      const std::vector<double> wide = contracted(mixed.reduction, lanes, x, &mixed.factors);
      // One lane exercises the factors and eight lanes the kernel blocks, and each must match the
      // baseline bit for bit.
      EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), lanes * sizeof(double)), 0) << static_cast<int>(isa);
    }

    // Built outside the measured call, so its own buffers do not count; placing the blocks and
    // both contractions must then work entirely within them.
    SymmetricGroupWorkspace workspace(mixed.reduction, lanes);
    const std::size_t stride = 120 * lanes;
    EXPECT_EQ(test::heap_peak_of([&] {
                test::place_channel_blocks(mixed.reduction, workspace, lanes, x);
                symmetric_group_fourier_contract_with_factors(mixed.reduction, workspace, lanes, stride, mixed.factors);
                symmetric_group_fourier_contract(mixed.reduction, workspace, lanes, stride);
              }),
              0u);
  }
}

// The reduced values of `lanes` lanes of `values` (local group g of lane l at g x lanes + l), each
// lane reduced alone: one by one as the only lane, or together through finish_reduction_lanes_alone.
std::vector<double> reduced_alone(const SymmetricGroupColorReduction& reduction, std::size_t lanes,
                                  const FourierValues& values, bool together) {
  namespace detail = symmetric_group_reduce_detail;
  const std::size_t groups = reduction.local_group_count;
  std::vector<double> out;
  if (together) {
    SymmetricGroupWorkspace workspace(reduction, lanes);
    // The order matters: begin the reduction, fill `gathered`, then finish. The input already has
    // the workspace's interleaved layout, so it is copied in one go.
    detail::begin_reduction(reduction, workspace, lanes);
    std::copy(values.begin(), values.end(), workspace.gathered.begin());
    detail::finish_reduction_lanes_alone(reduction, workspace, lanes);
    const std::span<const double> view = workspace.reduced_lane_view(lanes);
    return {view.begin(), view.end()};
  }
  for (std::size_t l = 0; l < lanes; ++l) {
    SymmetricGroupWorkspace workspace(reduction, 1);
    detail::begin_reduction(reduction, workspace, 1);
    // Picks lane l out of the interleaved input; with 5 lanes, group 2 of lane 3 comes from place
    // 13.
    for (std::size_t g = 0; g < groups; ++g) workspace.gathered[g] = values[g * lanes + l];
    detail::finish_reduction(reduction, workspace, 1);
    out.push_back(workspace.reduced_lane_view(1)[0]);
  }
  return out;
}

// Lanes reduced together as if each were alone have the bits of each lane reduced alone: through
// residual rows, kernel factors, folded and paired blocks of degree 5, and the compiled transform
// of degree 3; under every lane instruction set the host runs, each with the baseline's bits.
TEST(SymmetricGroupFourierContract, LanesReducedTogetherAsAloneHaveTheBitsOfEachAlone) {
  const MixedContraction mixed;
  SymmetricGroupColorReduction five = mixed.reduction;
  five.kernel_factors = std::make_shared<const SymmetricGroupKernelFactorLists>(mixed.factors);
  // The two channels take groups 0 to 239, so 240 and 241 are residual. One entry couples a
  // residual group to group 3 inside a channel with a complex weight, the other pairs a residual
  // group with itself.
  five.local_group_count = 242;
  five.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>(
      std::vector<SymmetricGroupResidualEntry>{{{0.5, -0.25}, 240, 3}, {{-1.5, 0.0}, 241, 241}});
  std::mt19937_64 random(41);
  const auto plan = test::shared_plan(3);
  const test::PermutationRanks ranks(3);
  const auto kernel = [&] { return test::transformed_kernel(*plan, ranks, test::inverse_symmetric_kernel(ranks, random)); };
  const SymmetricGroupColorReduction three =
      hand_made_reduction(plan, 2, 12, {kernel_channel(kernel(), 0, 0, 1.0), kernel_channel(kernel(), 1, 0, -0.5)});
  // `five` is not const and `three` is; without as_const the two pointers would differ in type and
  // the list would not compile.
  for (const SymmetricGroupColorReduction* reduction : {&std::as_const(five), &three}) {
    // Widths 5 and 11 are no multiples of 4 or 8 doubles, so wide vectors leave a remainder: 11 is
    // one group of eight and three more.
    for (const std::size_t lanes : {1u, 5u, 11u}) {
      const FourierValues x = test::random_values(reduction->local_group_count * lanes, random);
      std::vector<double> baseline;
      for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
        if (!lane_isa_available(isa)) continue;
        SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(isa) << ", degree " << reduction->degree << ", "
                                        << lanes << " lanes");
        const ScopedLaneIsa forced(isa);
        const std::vector<double> alone = reduced_alone(*reduction, lanes, x, false);
        const std::vector<double> together = reduced_alone(*reduction, lanes, x, true);
        ASSERT_EQ(together.size(), lanes);
        // The baseline has to stay first in the list above, because the later sets index into the
        // values saved here.
        if (isa == LaneIsa::baseline) baseline = alone;
        for (std::size_t l = 0; l < lanes; ++l) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(together[l]), std::bit_cast<std::uint64_t>(alone[l]))
              << "lane " << l << ": " << together[l] << " against " << alone[l];
          EXPECT_EQ(std::bit_cast<std::uint64_t>(alone[l]), std::bit_cast<std::uint64_t>(baseline[l]))
              << "lane " << l << ": " << alone[l] << " against the baseline's " << baseline[l];
        }
      }
    }
  }
}

TEST(SymmetricGroupFourierContract, ChecksWhatTheDecoderGuarantees) {
  const auto plan = test::shared_plan(3);
  const struct {
    std::string name;
    SymmetricGroupChannel channel;
    std::size_t channel_count;
    std::string message;
  } cases[] = {
      {"short kernel", kernel_channel(std::vector<double>(5, 1.0), 0, 0, 1.0), 1,
       "symmetric-group channel kernel length: internal invariant violated"},
      {"block past the transformed values", kernel_channel(std::vector<double>(6, 1.0), 0, 1, 2.0), 1,
       "symmetric-group channel block: internal invariant violated"},
  };
  for (const auto& c : cases) {
    const SymmetricGroupColorReduction reduction = hand_made_reduction(plan, c.channel_count, 6, {c.channel});
    SymmetricGroupWorkspace workspace(reduction, 2);
    // Recognisable values, so that the check after the failure can tell whether anything was
    // written before the refusal.
    workspace.reduced = {1.0, 2.0};
    // The sizes passed are right for two lanes of order 6, a stride of 12, so the channel is the
    // part at fault: five kernel values instead of six, or block 1 where only block 0 exists.
    EXPECT_EQ(test::failure_of([&] { symmetric_group_fourier_contract(reduction, workspace, 2, 12); }),
              (test::Failure{"Internal", c.message}))
        << c.name;
    EXPECT_EQ(workspace.reduced, (std::vector<double>{1.0, 2.0}));
  }
}

}  // namespace
}  // namespace trindle
