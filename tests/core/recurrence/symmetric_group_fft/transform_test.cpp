/*
 * Checks the transform itself, which takes values indexed by permutation rank and returns the
 * coefficients of every irrep block. Several inputs can travel together as lanes, interleaved so
 * that value q of lane l lies at q * lanes + l. The tests compare results with the algebra that
 * defines a Fourier transform on the group, with exact hand-worked values, and with the same data
 * sent through other lane counts and instruction sets. They also pin down what is refused, that a
 * refusal leaves output and workspace untouched, and that a run with a ready workspace uses no
 * heap.
 */
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/lane_isa.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::FourierValues;

constexpr double kTransformTolerance = 1e-12;

// |a - b| within the relative tolerance of `scale` (at least 1).
bool close_to(std::complex<double> a, std::complex<double> b, double scale = 1.0) {
  return std::abs(a - b) <= kTransformTolerance * std::max(scale, 1.0);
}

// The representation matrices M(pi) of every permutation, as one lane per permutation: lane l
// transforms a unit input at rank l.
struct Representation {
  // Must stay declared before the coefficient array: members are initialised in declaration order,
  // and the array's size is read from plan.order.
  const SymmetricGroupFftPlan plan;
  FourierValues all;  // coefficient c of M(rank l) at c * order + l

  // The input is the order x order identity matrix, so one batched call yields all matrices at
  // once. Both arrays grow with the square of the order: at degree 6 each holds 720 * 720 = 518400
  // complex values.
  explicit Representation(std::size_t n) : plan(SymmetricGroupFftPlan::build(n)), all(plan.order * plan.order) {
    FourierValues units(plan.order * plan.order);
    for (std::size_t q = 0; q < plan.order; ++q) units[q * plan.order + q] = 1.0;
    SymmetricGroupFftWorkspace workspace(plan, plan.order);
    plan.transform(plan.order, units, all, workspace);
  }

  // Collects the coefficients of one lane, which lie plan.order apart, into a contiguous array and
  // then picks out the d x d block of the irrep.
  FourierValues block(std::size_t rank, const YoungIrrep& irrep) const {
    FourierValues lane(plan.order);
    for (std::size_t c = 0; c < plan.order; ++c) lane[c] = all[c * plan.order + rank];
    return test::fourier_block(lane, irrep);
  }
};

// Matching characters identify the irreps, orthogonality and the homomorphism rule show that the
// blocks form representations, and the random inputs then test the transform as a linear map on
// arbitrary values.
TEST(SymmetricGroupFftTransform, IsTheFourierTransformOfTheSymmetricGroup) {
  std::mt19937_64 random(7);
  for (int n = 2; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const Representation rep(static_cast<std::size_t>(n));
    const test::PermutationRanks ranks(n);
    const std::size_t order = ranks.size();
    std::uniform_int_distribution<std::size_t> pick(0, order - 1);

    for (const YoungIrrep& irrep : rep.plan.top_irreps()) {
      const std::size_t d = irrep.dimension;
      // Block traces are the characters; every M(pi) is orthogonal.
      for (std::size_t q = 0; q < order; ++q) {
        const FourierValues m = rep.block(q, irrep);
        std::complex<double> trace = 0.0;
        for (std::size_t r = 0; r < d; ++r) trace += m[r * d + r];
        ASSERT_TRUE(close_to(trace, static_cast<double>(test::irrep_character(irrep.shape, ranks.at(q)))));
        // The entries of M are real, so the plain transpose without conjugation serves as the
        // inverse.
        FourierValues transposed(d * d);
        for (std::size_t r = 0; r < d; ++r) {
          for (std::size_t c = 0; c < d; ++c) transposed[c * d + r] = m[r * d + c];
        }
        const FourierValues identity = test::block_product(m, transposed, d);
        for (std::size_t r = 0; r < d; ++r) {
          for (std::size_t c = 0; c < d; ++c) ASSERT_TRUE(close_to(identity[r * d + c], r == c ? 1.0 : 0.0));
        }
      }
      // Homomorphism: M(s o t) = M(s) M(t), over sampled pairs.
      for (int sample = 0; sample < 200; ++sample) {
        const std::size_t s = pick(random), t = pick(random);
        const FourierValues product = test::block_product(rep.block(s, irrep), rep.block(t, irrep), d);
        const FourierValues composed = rep.block(ranks.rank(test::compose(ranks.at(s), ranks.at(t))), irrep);
        for (std::size_t i = 0; i < d * d; ++i) ASSERT_TRUE(close_to(product[i], composed[i]));
      }
    }

    // Linearity, Plancherel and the convolution theorem on random inputs.
    const FourierValues x = test::random_values(order, random), y = test::random_values(order, random);
    const std::complex<double> alpha{0.5, -1.25}, beta{-2.0, 0.75};
    FourierValues combined(order), convolution(order);
    for (std::size_t q = 0; q < order; ++q) combined[q] = alpha * x[q] + beta * y[q];
    // Direct convolution: output p sums x(s) * y(s^-1 p) over all s. It takes order squared steps
    // and shares no code path with the transform, so it is an independent reference.
    for (std::size_t s = 0; s < order; ++s) {
      const test::OneLine inverse = test::inverse_of(ranks.at(s));
      for (std::size_t p = 0; p < order; ++p) {
        convolution[p] += x[s] * y[ranks.rank(test::compose(inverse, ranks.at(p)))];
      }
    }
    const FourierValues fx = test::transform_one_lane(rep.plan, x), fy = test::transform_one_lane(rep.plan, y);
    const FourierValues fc = test::transform_one_lane(rep.plan, combined);
    const FourierValues fconv = test::transform_one_lane(rep.plan, convolution);
    // The scale of 10 leaves room for the factors alpha and beta, whose magnitudes are about 1.35
    // and 2.14.
    for (std::size_t c = 0; c < order; ++c) ASSERT_TRUE(close_to(fc[c], alpha * fx[c] + beta * fy[c], 10.0));

    double energy = 0.0, plancherel = 0.0;
    for (const auto& value : x) energy += std::norm(value);
    for (const YoungIrrep& irrep : rep.plan.top_irreps()) {
      const std::size_t d = irrep.dimension;
      double norm = 0.0;
      for (std::size_t i = 0; i < d * d; ++i) norm += std::norm(fx[irrep.coefficient_offset + i]);
      // Plancherel weights each block by d / order. For a unit at the identity in S3 the block
      // norms are 1, 2 and 1, so the sum is (1*1 + 2*2 + 1*1) / 6 = 1, the energy of the input.
      plancherel += static_cast<double>(d) / static_cast<double>(order) * norm;
      // The order of the factors matters, since blocks of dimension above 1 need not commute: x
      // comes first, as in the convolution above.
      const FourierValues expected =
          test::block_product(test::fourier_block(fx, irrep), test::fourier_block(fy, irrep), d);
      const FourierValues actual = test::fourier_block(fconv, irrep);
      // Each convolution value sums order products, so the permitted error grows with the order,
      // up to 720 times the base tolerance at degree 6.
      for (std::size_t i = 0; i < d * d; ++i) ASSERT_TRUE(close_to(actual[i], expected[i], static_cast<double>(order)));
    }
    EXPECT_NEAR(plancherel, energy, kTransformTolerance * energy);
  }
}

// Comparisons here use == without a tolerance. A change in the order of operations that moves a
// result by one rounding step fails this test even if the mathematics is unchanged.
TEST(SymmetricGroupFftTransform, WorkedValuesToTheLastBit) {
  const double h = std::sqrt(1.0 - 0.25);  // sqrt(3)/2 as the plan forms it

  const SymmetricGroupFftPlan two = SymmetricGroupFftPlan::build(2);
  const std::complex<double> a{0.3, -1.7}, b{2.5, 0.125};
  EXPECT_EQ(test::transform_one_lane(two, {a, b}), (FourierValues{a + b, a - b}));

  // A unit at the identity gives identity blocks.
  for (const std::size_t n : {3u, 4u, 5u}) {
    const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(n);
    FourierValues unit(plan.order);
    unit[0] = 1.0;
    const FourierValues out = test::transform_one_lane(plan, unit);
    FourierValues expected(plan.order);
    for (const YoungIrrep& irrep : plan.top_irreps()) {
      for (std::size_t r = 0; r < irrep.dimension; ++r) {
        // Steps along the diagonal of a d x d block: consecutive diagonal entries are d + 1 apart,
        // whether the block is stored by rows or by columns.
        expected[irrep.coefficient_offset + r * (irrep.dimension + 1)] = 1.0;
      }
    }
    EXPECT_EQ(out, expected) << n;
  }

  // Degree 3 through the compiled path (one lane) and the recursive one (two lanes).
  const SymmetricGroupFftPlan three = SymmetricGroupFftPlan::build(3);
  // Each pair holds a permutation rank and its six coefficients, laid out as block [3], the four
  // entries of [2,1], then [1,1,1]. For rank 3, diag(-1, 1) times ((1/2, h), (h, -1/2)) is ((-1/2,
  // -h), (h, -1/2)), which read by columns gives -0.5, h, -h, -0.5.
  const std::vector<std::pair<std::size_t, std::vector<double>>> examples = {
      {0, {1, 1, 0, 0, 1, 1}},
      {2, {1, -1, 0, 0, 1, -1}},  // [1,0,2]
      {3, {1, -0.5, h, -h, -0.5, 1}},  // [1,2,0]: rho(s_0) rho(s_1), column by column
  };
  SymmetricGroupFftWorkspace workspace(three, 2);
  for (const auto& [rank, values] : examples) {
    FourierValues expected;
    for (const double v : values) expected.emplace_back(v, 0.0);
    FourierValues unit(6);
    unit[rank] = 1.0;
    EXPECT_EQ(test::transform_one_lane(three, unit), expected) << rank;
    FourierValues pair(12), out(12);
    // Both lanes carry the same unit input, so a lane that picks up its neighbour's position shows
    // as a difference between the expected values and one of the two outputs.
    for (std::size_t q = 0; q < 6; ++q) pair[2 * q] = pair[2 * q + 1] = unit[q];
    three.transform(2, pair, out, workspace);
    for (std::size_t q = 0; q < 6; ++q) {
      EXPECT_EQ(out[2 * q], expected[q]) << rank;
      EXPECT_EQ(out[2 * q + 1], expected[q]) << rank;
    }
  }

  // The compiled table.
  const CompiledS3Transform& compiled = *three.compiled_s3;
  // Row k owns the terms from row_offsets[k] up to row_offsets[k + 1]. The rows have 6, 6, 4, 4, 6
  // and 6 nonzero entries, which makes 32 terms.
  EXPECT_EQ(compiled.row_offsets, (std::array<std::uint8_t, 7>{0, 6, 12, 16, 20, 26, 32}));
  // Row k is a coefficient and column g the rank of an input, so column g read downwards is the
  // transform of a unit at g. Column 3 gives 1, -0.5, h, -h, -0.5, 1, the same values as the
  // example for rank 3 above.
  const double rows[6][6] = {{1, 1, 1, 1, 1, 1},       {1, 0.5, -1, -0.5, -0.5, 0.5}, {0, h, 0, h, -h, -h},
                             {0, h, 0, -h, h, -h},     {1, -0.5, 1, -0.5, -0.5, -0.5}, {1, -1, -1, 1, 1, -1}};
  ASSERT_EQ(compiled.terms.size(), 32u);
  for (std::size_t k = 0; k < 6; ++k) {
    // The dense rows are reduced to their nonzero entries in rising input order; a stored zero, a
    // missing term or another order therefore fails.
    std::vector<std::pair<int, double>> expected, actual;
    for (int g = 0; g < 6; ++g) {
      if (rows[k][g] != 0.0) expected.emplace_back(g, rows[k][g]);
    }
    for (std::size_t t = compiled.row_offsets[k]; t < compiled.row_offsets[k + 1]; ++t) {
      actual.emplace_back(compiled.terms[t].input, compiled.terms[t].coefficient);
    }
    EXPECT_EQ(actual, expected) << "row " << k;
  }
}

// Doubles compared by their bits.
bool same_bits(std::span<const std::complex<double>> a, std::span<const std::complex<double>> b) {
  // The size test comes first so that memcmp cannot read past the shorter range. Comparing bytes
  // is stricter than == for zeros: 0.0 and -0.0 count as different.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

TEST(SymmetricGroupFftTransform, LaneBatchingAndInstructionSetsChangeNoBit) {
  std::vector<LaneIsa> sets;
  // Sets the running machine lacks are left out, so the coverage of this test depends on the
  // processor.
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (lane_isa_available(isa)) sets.push_back(isa);
  }
  std::mt19937_64 random(11);
  // Degree 3 is absent from the exact comparison because its one-lane run takes the compiled path,
  // whose rounding may differ from the recursive one. It is compared within the tolerance at the
  // end.
  for (const std::size_t n : {2u, 4u, 6u}) {
    const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(n);
    // Three lanes of complex doubles take 384 bits, which is not a whole number of 256-bit or
    // 512-bit vectors, so this count covers a remainder.
    for (const std::size_t lanes : {1u, 3u, 8u, 64u}) {
      const FourierValues input = test::random_values(plan.order * lanes, random);
      // Each lane alone, through the baseline kernels.
      std::vector<FourierValues> single(lanes);
      {
        // The enclosing braces end this guard before the loop below forces another set.
        const ScopedLaneIsa baseline(LaneIsa::baseline);
        for (std::size_t l = 0; l < lanes; ++l) {
          FourierValues lane(plan.order);
          for (std::size_t q = 0; q < plan.order; ++q) lane[q] = input[q * lanes + l];
          single[l] = test::transform_one_lane(plan, lane);
        }
      }
      for (const LaneIsa isa : sets) {
        const ScopedLaneIsa forced(isa);
        SymmetricGroupFftWorkspace workspace(plan, lanes);
        FourierValues output(plan.order * lanes);
        plan.transform(lanes, input, output, workspace);
        for (std::size_t l = 0; l < lanes; ++l) {
          FourierValues lane(plan.order);
          for (std::size_t q = 0; q < plan.order; ++q) lane[q] = output[q * lanes + l];
          ASSERT_TRUE(same_bits(lane, single[l])) << "degree " << n << " lanes " << lanes << " lane " << l
                                                  << " set " << static_cast<int>(isa);
        }
      }
    }
  }

  // Degree 3: the compiled one-lane path and the recursive path agree within rounding.
  const SymmetricGroupFftPlan three = SymmetricGroupFftPlan::build(3);
  const FourierValues x = test::random_values(6, random);
  FourierValues doubled(12), recursive(12);
  for (std::size_t q = 0; q < 6; ++q) doubled[2 * q] = doubled[2 * q + 1] = x[q];
  SymmetricGroupFftWorkspace workspace(three, 2);
  three.transform(2, doubled, recursive, workspace);
  const FourierValues compiled = test::transform_one_lane(three, x);
  for (std::size_t q = 0; q < 6; ++q) EXPECT_TRUE(close_to(compiled[q], recursive[2 * q])) << q;
}

// Each case breaks one requirement and keeps the others satisfied, so the message identifies the
// check. Degree 4 has order 24: two lanes need 48 values, and the case with three lanes supplies
// the right 72 but exceeds the workspace capacity of 2.
TEST(SymmetricGroupFftTransform, RefusesBeforeAnyWrite) {
  const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(4);
  const SymmetricGroupFftPlan other = SymmetricGroupFftPlan::build(5);
  const struct {
    std::string name;
    std::size_t lanes;
    std::size_t input_values;
    std::size_t output_values;
    bool other_plan;
    std::size_t capacity;
    test::Failure failure;
  } cases[] = {
      {"no lanes", 0, 0, 0, false, 2, {"InvalidArgument", "symmetric-group FFT lane count must be positive"}},
      {"short input", 2, 47, 48, false, 2,
       {"InvalidArgument", "symmetric-group FFT expected 48 input and output values, got 47 and 48"}},
      {"long output", 2, 48, 49, false, 2,
       {"InvalidArgument", "symmetric-group FFT expected 48 input and output values, got 48 and 49"}},
      {"workspace of another plan", 2, 48, 48, true, 2,
       {"InvalidArgument", "symmetric-group FFT workspace does not match the plan"}},
      {"too few lanes", 3, 72, 72, false, 2,
       {"InvalidArgument", "symmetric-group FFT requested 3 active lanes from workspace capacity 2"}},
  };
  std::mt19937_64 random(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SymmetricGroupFftWorkspace workspace(c.other_plan ? other : plan, c.capacity);
    // Recognisable fill values, different in each buffer, make stray writes visible in the
    // comparison with the copy taken below.
    for (auto& value : workspace.permutation_buffer) value = {1.5, -2.5};
    for (auto& value : workspace.block_workspace) value = {-0.5, 4.0};
    const SymmetricGroupFftWorkspace before = workspace;
    const FourierValues input = test::random_values(c.input_values, random);
    // The output starts at 9 for the same reason. A transform that began writing before it
    // finished its checks would leave some other value behind.
    FourierValues output(c.output_values, {9.0, 9.0});
    const FourierValues output_before = output;
    EXPECT_EQ(test::failure_of([&] { plan.transform(c.lanes, input, output, workspace); }), c.failure);
    EXPECT_TRUE(same_bits(output, output_before));
    EXPECT_TRUE(same_bits(workspace.permutation_buffer, before.permutation_buffer));
    EXPECT_TRUE(same_bits(workspace.block_workspace, before.block_workspace));
  }

  // A broken plan is an internal error, found before the output is touched.
  SymmetricGroupFftPlan broken = SymmetricGroupFftPlan::build(4);
  // A partner has to name a tableau of the same irrep. Irreps of degree 3 have at most two, so 7
  // is out of range.
  broken.levels[3].irreps[1].generators[0].partner = 7;
  // The workspace is built from the already broken plan without a failure, so it is left to
  // transform to find the bad entry.
  SymmetricGroupFftWorkspace workspace(broken, 1);
  const FourierValues input = test::random_values(24, random);
  FourierValues output(24, {9.0, 9.0});
  EXPECT_EQ(test::failure_of([&] { broken.transform(1, input, output, workspace); }),
            (test::Failure{"Internal", "symmetric-group FFT generator partner: internal invariant violated"}));
  EXPECT_EQ(output, FourierValues(24, {9.0, 9.0}));

  EXPECT_EQ(test::failure_of([&] { SymmetricGroupFftWorkspace(plan, 0); }),
            (test::Failure{"InvalidArgument", "symmetric-group FFT lane count must be positive"}));
}

// Workspace, input and output are created outside the measured call, so the peak covers transform
// alone. Degree 3 with one lane measures the compiled path, and the other combinations measure the
// recursive one.
TEST(SymmetricGroupFftTransform, AllocatesNothingOnceTheWorkspaceIsSized) {
  std::mt19937_64 random(5);
  for (const std::size_t n : {3u, 5u}) {
    const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(n);
    for (const std::size_t lanes : {1u, 8u}) {
      SymmetricGroupFftWorkspace workspace(plan, lanes);
      const FourierValues input = test::random_values(plan.order * lanes, random);
      FourierValues output(input.size());
      EXPECT_EQ(test::heap_peak_of([&] { plan.transform(lanes, input, output, workspace); }), 0u) << n << " " << lanes;
    }
  }
}

}  // namespace
}  // namespace trindle
