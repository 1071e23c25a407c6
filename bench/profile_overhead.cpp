// The warmed Direct-Arena profile of a compiled runtime against plain evaluation: 100 repetitions
// of `profile_arena_repeated` on 4096 points of the four-leg formula level, whose fake compiled
// Direct-Arena engine computes the amplitudes of each tile from closed formulas, against 100 calls
// of `evaluate` on the same runtime in the same run. The profile adds one warm-up evaluation, two
// counter snapshots of the execution tree and the report; the goal is an evaluate / profile time
// ratio per repetition of at least 0.95, printed after the runs.

#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kProfilePoints = 4096;
constexpr std::uint64_t kProfileRepetitions = 100;
constexpr std::uint32_t kProfileTile = 64;

struct ProfileFixture {
  std::unique_ptr<NativeRuntime> runtime;
  std::vector<double> momenta = test::level_momenta(kProfilePoints, 3);
  std::vector<double> output = std::vector<double>(kProfilePoints);

  ProfileFixture() {
    test::ToyRuntimeOptions options;
    options.execution = test::level_execution_shell();
    test::add_level_engine(*options.execution, kProfileTile, kProfileTile);
    options.routes = &compiled_evaluation_routes();
    runtime = test::toy_runtime(std::move(options));
  }

  EvaluateRequest request() const {
    EvaluateRequest r;
    r.momenta = momenta;
    r.point_count = kProfilePoints;
    return r;
  }
};

ProfileFixture& profile_fixture() {
  static ProfileFixture fixture;
  return fixture;
}

void BM_ProfileArenaRepeated(benchmark::State& state) {
  ProfileFixture& f = profile_fixture();
  for (auto _ : state) {
    ProfileResult result =
        f.runtime->profile_arena_repeated(f.momenta, kProfilePoints, std::nullopt, std::nullopt, kProfileRepetitions);
    benchmark::DoNotOptimize(result.values.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProfileRepetitions * kProfilePoints));
}

void BM_EvaluateRepeated(benchmark::State& state) {
  ProfileFixture& f = profile_fixture();
  const EvaluateRequest request = f.request();
  for (auto _ : state) {
    for (std::uint64_t r = 0; r < kProfileRepetitions; ++r) f.runtime->evaluate(request, f.output);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProfileRepetitions * kProfilePoints));
}

BENCHMARK(BM_ProfileArenaRepeated)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_EvaluateRepeated)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto profiled = reporter.time_of("BM_ProfileArenaRepeated");
  const auto evaluated = reporter.time_of("BM_EvaluateRepeated");
  if (profiled && evaluated) {
    const double repetitions = static_cast<double>(kProfileRepetitions);
    std::printf("per repetition over %llu points: profile_arena_repeated %.3f us, evaluate %.3f us; evaluate / profile "
                "time ratio: %.3f (goal: at least 0.95)\n",
                static_cast<unsigned long long>(kProfilePoints), *profiled / repetitions * 1e6,
                *evaluated / repetitions * 1e6, *evaluated / *profiled);
  }
  benchmark::Shutdown();
  return 0;
}
