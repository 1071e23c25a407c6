// The small-batch figures of a lane: a pass of single-point calls over some points against one
// batch call over the same points, timed in alternating rounds, with the points whose value alone
// has the bits it has in the batch, the largest difference of a value alone from the batch's
// relative to the batch's, and the allocations of the timed single passes. Include it
// after allocation_counter.hpp, which counts the allocations.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace trindle::bench {

struct SmallBatchFigures {
  double single_seconds = 0.0;  // per point, the best round
  double batch_seconds = 0.0;   // per point, the best round
  double ratio = 0.0;           // of the two per-point times, the median round
  std::uint32_t same_bits = 0;  // points alone with the batch's bits
  double largest_difference = 0.0;  // |alone - batch| / |batch|, the largest over the points
  std::uint64_t allocations = 0;
};

// `single_pass` and `batch_pass` write their values to `singles` and `batch`, one per point; the
// caller has already run each once, so that the runtime holds what it keeps between calls.
template <typename SinglePass, typename BatchPass>
SmallBatchFigures measure_small_batches(const SinglePass& single_pass, const BatchPass& batch_pass,
                                        std::span<const double> singles, std::span<const double> batch, int rounds) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_of = [](const auto& pass) {
    const Clock::time_point start = Clock::now();
    pass();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  SmallBatchFigures figures;
  for (std::size_t p = 0; p < singles.size(); ++p) {
    figures.same_bits += std::memcmp(&singles[p], &batch[p], sizeof(double)) == 0 ? 1 : 0;
    if (batch[p] != 0.0) {
      figures.largest_difference = std::max(figures.largest_difference, std::abs(singles[p] - batch[p]) / std::abs(batch[p]));
    }
  }
  const double points = static_cast<double>(singles.size());
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t before = allocations();
    const double single_seconds = seconds_of(single_pass) / points;
    figures.allocations += allocations() - before;
    const double batch_seconds = seconds_of(batch_pass) / points;
    figures.single_seconds = round == 0 ? single_seconds : std::min(figures.single_seconds, single_seconds);
    figures.batch_seconds = round == 0 ? batch_seconds : std::min(figures.batch_seconds, batch_seconds);
    ratios.push_back(single_seconds / batch_seconds);
  }
  std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
  figures.ratio = ratios[static_cast<std::size_t>(rounds / 2)];
  return figures;
}

}  // namespace trindle::bench
