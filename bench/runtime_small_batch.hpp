// A batch of one against a batch of 64 on a loaded runtime: the same 64 points evaluated one at a
// time and then as one batch, in alternating rounds (`measure_small_batches`), under one lane
// instruction set forced for the whole measurement, and printed as one row. Shared by the
// benchmarks of the runtime kinds. Include it after allocation_counter.hpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "small_batch_rounds.hpp"
#include "arena_plan/lane_isa.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::bench {

struct LaneSet {
  const char* name;
  LaneIsa isa;
};

inline constexpr LaneSet kLaneSets[] = {
    {"baseline", LaneIsa::baseline}, {"avx2", LaneIsa::avx2}, {"avx512", LaneIsa::avx512}};

// The lane sets a run measures: every one the host runs, or only the one named `only` ("--lanes=NAME").
inline std::vector<LaneSet> measured_lane_sets(std::string_view only) {
  std::vector<LaneSet> sets;
  for (const LaneSet& lanes : kLaneSets) {
    if (lane_isa_available(lanes.isa) && (only.empty() || only == lanes.name)) sets.push_back(lanes);
  }
  return sets;
}

inline constexpr std::uint32_t kSmallBatchPoints = 64;

// Measures `runtime` (a process of `legs` legs) at physical points under `lanes` and prints
// "{lanes} {name} ..." with the two per-point times, their ratio against the goal of 2, the largest
// difference of a value alone from the batch's relative to it, the largest value, and the
// allocations of the timed batches of one. Returns whether the values compared anything
// (`values_compared`).
inline bool report_runtime_small_batch(const char* name, const LaneSet& lanes, NativeRuntime& runtime,
                                       std::uint32_t legs, int rounds) {
  const ScopedLaneIsa forced(lanes.isa);
  const std::vector<double> momenta =
      test::parton_physical_momenta(test::parton_points(legs, kSmallBatchPoints, 4242));
  const std::uint64_t stride = std::uint64_t{legs} * 4;
  std::vector<double> singles(kSmallBatchPoints), batch(kSmallBatchPoints);
  const auto single_pass = [&] {
    for (std::uint32_t p = 0; p < kSmallBatchPoints; ++p) {
      EvaluateRequest one;
      one.momenta = std::span<const double>(momenta).subspan(p * stride, stride);
      one.point_count = 1;
      runtime.evaluate(one, std::span<double>(singles).subspan(p, 1));
    }
  };
  const auto batch_pass = [&] {
    EvaluateRequest all;
    all.momenta = momenta;
    all.point_count = kSmallBatchPoints;
    runtime.evaluate(all, batch);
  };
  batch_pass();  // the warm-up: sizes (and for an on-the-fly process constructs) what the runtime keeps
  single_pass();
  const SmallBatchFigures f = measure_small_batches(single_pass, batch_pass, singles, batch, rounds);
  benchmark::DoNotOptimize(singles.data());
  benchmark::DoNotOptimize(batch.data());
  std::printf("%-8s %-40s batch of 1 %8.1f us/point  batch of %u %8.1f us/point  ratio %5.2f (goal <= 2: %s)  "
              "interleaved %5.2f  largest difference alone %.1e  largest value %.1e  allocations of the timed "
              "batches of 1: %llu\n",
              lanes.name, name, f.single_seconds * 1e6, kSmallBatchPoints, f.batch_seconds * 1e6, f.ratio,
              f.ratio <= 2.0 ? "met" : "MISSED", f.interleaved_ratio, f.largest_difference, f.largest_value,
              static_cast<unsigned long long>(f.allocations));
  std::fflush(stdout);
  return values_compared(f, lanes.name, name);
}

}  // namespace trindle::bench
