// The direct backend on the generated 6-gluon plan of one helicity, in one run:
//   - at one point, `execute` (the flattened steps, with the interaction stage) against the
//     unprofiled row-group walk of the same groups (goal: at least 1.5 times faster);
//   - at 64 points, `execute` against a hand-written loop calling the same executor entries on the
//     same row ranges and views (goal: at least 0.95 of the loop's throughput).
// After the runs the ratios are printed, with the heap allocations of one execution (goal: none).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/direct_plan/direct_backend.hpp"
#include "support/gluon_direct_plan.hpp"
#include "allocation_counter.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kBackendBenchLegs = 6;
constexpr std::uint32_t kBackendBenchPitch = 64;

// The plan of (- - + + - -): legs 4 and 5 have negative energy.
struct BackendBench {
  test::GluonKernelPack pack;
  DirectRecurrencePlan plan;
  DirectExecutorBinding binding;
  DirectBackend backend;
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta, factor_re, factor_im;

  BackendBench()
      : plan(DirectRecurrencePlan::from_parts(test::gluon_direct_plan_parts(std::array<std::int32_t, 6>{-1, -1, 1, 1, -1, -1}))),
        binding(pack.bind(plan)),
        backend(assemble_direct_backend(plan, binding)) {
    const std::uint64_t components = plan.current_arena_components() + backend.fanout.private_row_count;
    current_re.assign(components * kBackendBenchPitch, 0.0);
    current_im = current_re;
    amplitude_re.assign(kBackendBenchPitch, 0.0);
    amplitude_im = amplitude_re;
    test::gluon_factor_planes(factor_re, factor_im);
    for (std::uint32_t p = 0; p < kBackendBenchPitch; ++p) {
      // Four legs of positive energy at angles that change with the point, balanced by two.
      std::vector<std::array<double, 4>> legs;
      for (std::uint32_t leg = 0; leg < 4; ++leg) {
        const double energy = 1.0 + 0.1 * leg + 0.01 * p, angle = 0.3 + 0.7 * leg + 0.013 * p;
        legs.push_back({energy, energy * std::sin(angle) * std::cos(2 * angle), energy * std::sin(angle) * std::sin(2 * angle),
                        energy * std::cos(angle)});
      }
      std::array<double, 4> total{};
      for (const auto& leg : legs) {
        for (int mu = 0; mu < 4; ++mu) total[mu] -= leg[mu];
      }
      legs.push_back({total[0] / 2, total[1] / 2 + 0.1, total[2] / 2, total[3] / 2});
      legs.push_back({total[0] / 2, total[1] / 2 - 0.1, total[2] / 2, total[3] / 2});
      test::fill_gluon_momentum_forms(plan, legs, kBackendBenchPitch, p, momenta);
    }
  }

  DirectBackendArena arena() {
    return {current_re, current_im, amplitude_re, amplitude_im, momenta, {}, {}, factor_re, factor_im,
            static_cast<std::uint32_t>(plan.momentum_forms().size()), kBackendBenchPitch, 4};
  }

  // The hand-written loop: every row group's executor entry on its rows, with the same views.
  void hand_loop(std::uint32_t points) {
    const DirectWorkspaceView workspace{current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(),
                                        amplitude_im.data(), amplitude_re.size(), kBackendBenchPitch};
    const DirectMomentumView momentum_view{momenta.data(), momenta.size(),
                                           static_cast<std::uint32_t>(plan.momentum_forms().size()), 4,
                                           kBackendBenchPitch};
    const DirectSplitPlanes parameters{};
    const DirectSplitPlanes factors{factor_re.data(), factor_im.data(), static_cast<std::uint32_t>(factor_re.size())};
    if (test::call_plan_row_groups(plan, binding, points, workspace, momentum_view, parameters, factors) != 0) {
      std::abort();
    }
  }
};

BackendBench& backend_bench() {
  static BackendBench bench;
  return bench;
}

void BM_ExecuteOnePoint(benchmark::State& state) {
  BackendBench& bench = backend_bench();
  const DirectBackendArena arena = bench.arena();
  for (auto _ : state) {
    bench.backend.execute(bench.plan, bench.binding, arena, 1);
    benchmark::DoNotOptimize(bench.amplitude_re.data());
  }
}

void BM_WalkOnePoint(benchmark::State& state) {
  BackendBench& bench = backend_bench();
  const DirectBackendArena arena = bench.arena();
  for (auto _ : state) {
    bench.backend.execute_walk(bench.plan, bench.binding, arena, 1);
    benchmark::DoNotOptimize(bench.amplitude_re.data());
  }
}

void BM_ExecuteTile(benchmark::State& state) {
  BackendBench& bench = backend_bench();
  const DirectBackendArena arena = bench.arena();
  for (auto _ : state) {
    bench.backend.execute(bench.plan, bench.binding, arena, kBackendBenchPitch);
    benchmark::DoNotOptimize(bench.amplitude_re.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBackendBenchPitch);
}

void BM_HandLoopTile(benchmark::State& state) {
  BackendBench& bench = backend_bench();
  for (auto _ : state) {
    bench.hand_loop(kBackendBenchPitch);
    benchmark::DoNotOptimize(bench.amplitude_re.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBackendBenchPitch);
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  backend_bench();
  // Each ratio takes the fastest of five runs of either side.
  for (auto* b : {benchmark::RegisterBenchmark("BM_ExecuteOnePoint", BM_ExecuteOnePoint),
                  benchmark::RegisterBenchmark("BM_WalkOnePoint", BM_WalkOnePoint),
                  benchmark::RegisterBenchmark("BM_ExecuteTile", BM_ExecuteTile),
                  benchmark::RegisterBenchmark("BM_HandLoopTile", BM_HandLoopTile)}) {
    b->Repetitions(5)->MinTime(0.1);
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto ratio = [&](const std::string& slower, const std::string& faster) -> double {
    const auto s = reporter.time_of(slower), f = reporter.time_of(faster);
    return s && f ? *s / *f : std::nan("");
  };
  BackendBench& bench = backend_bench();
  std::printf("\n%u-gluon plan: %zu row groups, %zu interaction stages, %zu flattened steps\n", kBackendBenchLegs,
              bench.plan.row_groups().size(), bench.backend.stages.size(), bench.backend.flat_steps.size());
  std::printf("one point, flattened steps / row-group walk speed-up: %.2f (goal: at least 1.5)\n",
              ratio("BM_WalkOnePoint", "BM_ExecuteOnePoint"));
  std::printf("%u points, execute / hand-written loop throughput: %.3f (goal: at least 0.95)\n", kBackendBenchPitch,
              ratio("BM_HandLoopTile", "BM_ExecuteTile"));

  const DirectBackendArena arena = bench.arena();
  const std::uint64_t before = trindle::bench::allocations();
  bench.backend.execute(bench.plan, bench.binding, arena, 1);
  bench.backend.execute(bench.plan, bench.binding, arena, kBackendBenchPitch);
  std::printf("heap allocations of one single-point and one tile execution: %llu (goal: none)\n",
              static_cast<unsigned long long>(trindle::bench::allocations() - before));
  benchmark::Shutdown();
  return 0;
}
