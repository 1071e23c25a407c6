// Building a direct recurrence plan from its parts (initializer marking, validation, closure-proof
// cross-check and digest) against the runtime-layout digest of the same parts alone, in the same
// run, for a generated plan of 200,000 currents and 1,000,000 contributions and for the plan twice
// that size. Goals: construction at most 4x the digest; the doubled plan at most 2.2x the single.
#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "recurrence/direct_plan/direct_plan.hpp"
#include "support/direct_plan_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// `scale` x (200,000 currents, 1,000,000 contributions): 8 legs, then stages of 1,000 propagated
// currents of 4 components each, live for three stages, whose arena bases are reused every fourth
// stage; every propagated current gets 5 or 6 contributions (none flagged: construction marks them).
DirectRecurrencePlanParts generated_plan_parts(std::uint32_t scale) {
  return test::generated_direct_plan_parts(200000 * scale, 1000000 * scale);
}

const DirectRecurrencePlanParts& generated(std::uint32_t scale) {
  static const DirectRecurrencePlanParts single = generated_plan_parts(1);
  static const DirectRecurrencePlanParts doubled = generated_plan_parts(2);
  return scale == 1 ? single : doubled;
}

void construct(benchmark::State& state, std::uint32_t scale) {
  const DirectRecurrencePlanParts& parts = generated(scale);
  for (auto _ : state) {
    state.PauseTiming();
    DirectRecurrencePlanParts copy = parts;
    state.ResumeTiming();
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(copy));
    benchmark::DoNotOptimize(plan.runtime_layout_digest().data());
    state.PauseTiming();
    { DirectRecurrencePlan released = std::move(plan); }
    state.ResumeTiming();
  }
}

void digest(benchmark::State& state, std::uint32_t scale) {
  const DirectRecurrencePlanParts& parts = generated(scale);
  for (auto _ : state) {
    Sha256Digest value = runtime_layout_digest(parts);
    benchmark::DoNotOptimize(value.data());
  }
}

void BM_FromParts(benchmark::State& state) { construct(state, 1); }
void BM_LayoutDigest(benchmark::State& state) { digest(state, 1); }
void BM_FromPartsDoubled(benchmark::State& state) { construct(state, 2); }
void BM_LayoutDigestDoubled(benchmark::State& state) { digest(state, 2); }
BENCHMARK(BM_FromParts)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LayoutDigest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FromPartsDoubled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LayoutDigestDoubled)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const DirectRecurrencePlanParts& parts = generated(1);
  std::printf("generated plan: %zu currents, %zu contributions, %zu row groups\n", parts.currents.size(),
              parts.contributions.size(), parts.row_groups.size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto build = reporter.time_of("BM_FromParts");
  const auto hash = reporter.time_of("BM_LayoutDigest");
  const auto build2 = reporter.time_of("BM_FromPartsDoubled");
  if (build && hash) std::printf("from_parts / runtime_layout_digest: %.2f (goal: at most 4)\n", *build / *hash);
  if (build && build2) std::printf("doubled / single from_parts: %.2f (goal: at most 2.2)\n", *build2 / *build);
  benchmark::Shutdown();
  return 0;
}
