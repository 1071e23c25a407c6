// The dense colour-entry products of a contracted tile: a point alone has, on every instruction
// set and whether its entries name amplitude rows or offsets into planar copies, the bits the
// documented per-point rule gives it, and so the bits of the same point in a wider tile.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "arena_plan/lane_isa.hpp"

namespace trindle {
namespace {

TEST(ContractEntryProducts, APointAloneAddsEveryEntryByTheRuleAndAsInAWiderTile) {
  constexpr std::size_t kEntries = 200, kPoints = 5;
  std::mt19937_64 random(53);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  // Planar rows of kPoints points per entry side, weights of every sign and size.
  std::vector<double> planes(4 * kEntries * kPoints);
  for (double& v : planes) v = value(random);
  std::vector<ColorEntryRows> entries(kEntries);
  for (std::size_t e = 0; e < kEntries; ++e) {
    const double* rows = planes.data() + 4 * e * kPoints;
    entries[e] = {rows, rows + kPoints, rows + 2 * kPoints, rows + 3 * kPoints, value(random), -value(random)};
  }
  const double factor = 0.37, start = 1.25;

  // The rule, one rounding after another: t1 = fma(a, c, b d), t2 = fma(b, c, (-a) d),
  // v = fma(wr, t1, t2 wi), out += factor v, entry after entry.
  double expected = start;
  for (const ColorEntryRows& entry : entries) {
    const double a = entry.left_real[0], b = entry.left_imaginary[0];
    const double c = entry.right_real[0], d = entry.right_imaginary[0];
    const double t1 = std::fma(a, c, b * d), t2 = std::fma(b, c, (-a) * d);
    const double product = factor * std::fma(entry.real_weight, t1, t2 * entry.imaginary_weight);
    expected = expected + product;
  }

  // The same point as planar copies, each entry naming its amplitudes by offset.
  std::vector<double> real, imaginary;
  std::vector<ColorEntryOffsets> offsets;
  for (const ColorEntryRows& entry : entries) {
    const auto left = static_cast<std::uint32_t>(real.size());
    real.insert(real.end(), {entry.left_real[0], entry.right_real[0]});
    imaginary.insert(imaginary.end(), {entry.left_imaginary[0], entry.right_imaginary[0]});
    offsets.push_back({left, left + 1, entry.real_weight, entry.imaginary_weight});
  }

  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ContractLaneKernels& kernels = contract_lane_kernels(isa);
    double one = start;
    double* one_out = &one;
    kernels.entry_products(entries.data(), entries.size(), 1, &factor, &one_out, 1, 1);
    std::vector<double> tile(kPoints, start);
    double* tile_out = tile.data();
    kernels.entry_products(entries.data(), entries.size(), kPoints, &factor, &tile_out, 1, 1);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one), std::bit_cast<std::uint64_t>(expected))
        << "set " << static_cast<int>(isa) << ": " << one << " against " << expected;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one), std::bit_cast<std::uint64_t>(tile[0]))
        << "set " << static_cast<int>(isa) << ": " << one << " against " << tile[0];
    double by_offset = start;
    kernels.entry_products_one_point(offsets.data(), offsets.size(), real.data(), imaginary.data(), factor,
                                     &by_offset);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(by_offset), std::bit_cast<std::uint64_t>(expected))
        << "set " << static_cast<int>(isa) << ": " << by_offset << " against " << expected;
  }
}

}  // namespace
}  // namespace trindle
