// The small-batch figures of a lane: a pass of single-point calls over some points against one
// batch call over the same points, timed in alternating rounds, with the points whose value alone
// has the bits it has in the batch, the largest difference of a value alone from the batch's
// relative to the batch's, the largest value, and the allocations of the timed single passes.
// Include it after allocation_counter.hpp, which counts the allocations.
//
// A round runs passes of one kind, then of the other. Each kind's first pass is timed as it
// follows the other kind ("interleaved"), and so is its last, begun at least kSettleSeconds after
// the first ("settled"). A core stays at a lower clock for some milliseconds after 512-bit work:
// right after an AVX-512 batch, a pass of 256-bit single-point calls pays for the batch, and a
// batch right after them pays for the change back. A caller who evaluates one point at a time, or
// batch after batch, meets the settled figures, which the goals take.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace trindle::bench {

struct SmallBatchFigures {
  double single_seconds = 0.0;  // per point, the best round (settled)
  double batch_seconds = 0.0;   // per point, the best round (settled)
  double ratio = 0.0;           // of the two per-point times, the median round (settled)
  double interleaved_ratio = 0.0;  // the same of the passes right after the other kind's
  std::uint32_t same_bits = 0;  // points alone with the batch's bits
  double largest_difference = 0.0;  // |alone - batch| / |batch|, the largest over the points
  double largest_value = 0.0;       // |alone| and |batch|, the largest over the points
  std::uint64_t allocations = 0;
};

// `single_pass` and `batch_pass` write their values to `singles` and `batch`, one per point; the
// caller has already run each once, so that the runtime holds what it keeps between calls.
template <typename SinglePass, typename BatchPass>
SmallBatchFigures measure_small_batches(const SinglePass& single_pass, const BatchPass& batch_pass,
                                        std::span<const double> singles, std::span<const double> batch, int rounds) {
  using Clock = std::chrono::steady_clock;
  constexpr double kSettleSeconds = 0.002;
  const auto seconds_between = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  // The passes of one kind: the seconds of the first and of the settled last.
  const auto passes = [&](const auto& pass, double& interleaved, double& settled) {
    const Clock::time_point begin = Clock::now();
    pass();
    interleaved = seconds_between(begin, Clock::now());
    for (;;) {
      const Clock::time_point start = Clock::now();
      pass();
      const Clock::time_point end = Clock::now();
      if (seconds_between(begin, start) >= kSettleSeconds) {
        settled = seconds_between(start, end);
        return;
      }
    }
  };
  SmallBatchFigures figures;
  for (std::size_t p = 0; p < singles.size(); ++p) {
    figures.same_bits += std::memcmp(&singles[p], &batch[p], sizeof(double)) == 0 ? 1 : 0;
    figures.largest_value = std::max({figures.largest_value, std::abs(singles[p]), std::abs(batch[p])});
    if (batch[p] != 0.0) {
      figures.largest_difference = std::max(figures.largest_difference, std::abs(singles[p] - batch[p]) / std::abs(batch[p]));
    }
  }
  const double points = static_cast<double>(singles.size());
  std::vector<double> ratios, interleaved_ratios;
  for (int round = 0; round < rounds; ++round) {
    double single_first = 0.0, single_seconds = 0.0, batch_first = 0.0, batch_seconds = 0.0;
    const std::uint64_t before = allocations();
    passes(single_pass, single_first, single_seconds);
    figures.allocations += allocations() - before;
    passes(batch_pass, batch_first, batch_seconds);
    single_seconds /= points;
    batch_seconds /= points;
    figures.single_seconds = round == 0 ? single_seconds : std::min(figures.single_seconds, single_seconds);
    figures.batch_seconds = round == 0 ? batch_seconds : std::min(figures.batch_seconds, batch_seconds);
    ratios.push_back(single_seconds / batch_seconds);
    interleaved_ratios.push_back(single_first / batch_first);
  }
  const auto median = [rounds](std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + rounds / 2, values.end());
    return values[static_cast<std::size_t>(rounds / 2)];
  };
  figures.ratio = median(ratios);
  figures.interleaved_ratio = median(interleaved_ratios);
  return figures;
}

// Whether the values of the row `row` measured under `lanes` compared anything: where every value
// is zero, a value alone agrees with the batch's whatever either computes. Such a row is named on
// stderr; the program then fails its run.
inline bool values_compared(const SmallBatchFigures& figures, const char* lanes, const char* row) {
  if (figures.largest_value > 0.0) return true;
  std::fprintf(stderr, "error: %s %s: every value is zero, so comparing them proves nothing\n", lanes, row);
  return false;
}

}  // namespace trindle::bench
