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

constexpr std::uint32_t kBenchLegs = 8;
constexpr std::uint32_t kBenchWidth = 4;            // components per current
constexpr std::uint32_t kBenchCurrentsPerStage = 1000;
constexpr std::uint32_t kBenchBands = 4;            // a base is reused every fourth stage
constexpr std::uint32_t kBenchRowsPerCurrent = 5;

Sha256Digest bench_digest(std::uint8_t seed) { return test::tiny_plan_digest(seed); }

// `scale` x (200,000 currents, 1,000,000 contributions): 8 legs, then stages of 1,000 propagated
// currents of 4 components each, live for three stages, whose arena bases are reused every fourth
// stage; every propagated current gets 5 or 6 contributions (none flagged: construction marks them).
DirectRecurrencePlanParts generated_plan_parts(std::uint32_t scale) {
  const std::uint32_t propagated = 200000 * scale - kBenchLegs;
  // The first currents get a sixth row, so that the rows come to exactly 1,000,000 x scale.
  const std::uint32_t extra_rows = 1000000 * scale - propagated * kBenchRowsPerCurrent;
  const std::uint32_t stages = (propagated + kBenchCurrentsPerStage - 1) / kBenchCurrentsPerStage;
  const std::uint32_t leg_base = kBenchBands * kBenchCurrentsPerStage * kBenchWidth;
  DirectRecurrencePlanParts p;
  p.strategy = RecurrenceStrategy::TopologyReplay;
  p.point_tile_size = 64;
  p.workspace_mib = 256;
  p.current_arena_components = leg_base + kBenchLegs * kBenchWidth;
  p.physical_lc_sectors = 1;
  p.retained_helicities = 1;
  p.amplitude_destination_count = 1;
  p.external_source_count = kBenchLegs;
  p.state_template_count = 1;
  p.source_template_count = 1;
  p.dispatch_domain_count = 1;
  p.direct_executor_count = 4;
  p.semantic_digest = bench_digest(1);
  p.prepared_pack_digest = bench_digest(2);
  p.direct_template_catalog_digest = bench_digest(3);
  for (std::uint32_t leg = 0; leg < kBenchLegs; ++leg) {
    p.momentum_forms.push_back({leg, 1});
    p.momentum_terms.push_back({leg, 1});
  }
  p.selector_domains = {{0, 1}};
  p.selector_words = {~std::uint64_t{0}};
  p.exact_factors = {ExactComplexRational{ExactRational(1, 1), ExactRational()},
                     ExactComplexRational{ExactRational(-1, 2), ExactRational(1, 3)}};

  p.currents.reserve(kBenchLegs + propagated);
  for (std::uint32_t leg = 0; leg < kBenchLegs; ++leg) {
    const std::uint32_t base = leg_base + leg * kBenchWidth;
    p.currents.push_back(DirectCurrentRow{leg, DirectNodeKind::Source, 0, 0, base, kBenchWidth, leg, 0, 0,
                                          stages + 2, leg, kDirectRowAbsent});
    p.sources.push_back(DirectSourceRow{leg, base, leg, 0, 1, 0, 0});
  }
  p.row_groups.push_back({0, DirectExecutorRole::Source, DirectDestinationOperation::Initialize, 0, 0, kBenchLegs});
  p.contributions.reserve(std::size_t{propagated} * kBenchRowsPerCurrent);
  for (std::uint32_t j = 0; j < propagated; ++j) {
    const std::uint32_t stage = 1 + j / kBenchCurrentsPerStage;
    const std::uint32_t slot = (stage % kBenchBands) * kBenchCurrentsPerStage + j % kBenchCurrentsPerStage;
    const std::uint32_t base = slot * kBenchWidth;
    const std::uint32_t id = kBenchLegs + j;
    p.currents.push_back(DirectCurrentRow{id, DirectNodeKind::Propagated, static_cast<std::uint16_t>(stage), 0, base,
                                          kBenchWidth, j % kBenchLegs, 0, stage, stage + 2, kDirectRowAbsent,
                                          kDirectRowAbsent});
    if (j % kBenchCurrentsPerStage == 0) {
      std::uint32_t rows = 0;
      for (std::uint32_t k = j; k < std::min(j + kBenchCurrentsPerStage, propagated); ++k) {
        rows += kBenchRowsPerCurrent + (k < extra_rows ? 1 : 0);
      }
      p.row_groups.push_back({static_cast<std::uint16_t>(stage), DirectExecutorRole::Contribution,
                              DirectDestinationOperation::Add, 1, p.contributions.size(), rows});
    }
    for (std::uint32_t r = 0; r < kBenchRowsPerCurrent + (j < extra_rows ? 1 : 0); ++r) {
      const std::uint32_t leg = (j + r) % kBenchLegs;
      const std::uint32_t parent = leg_base + ((j + 3 * r) % kBenchLegs) * kBenchWidth;
      p.contributions.push_back(
          DirectContributionRow{parent, leg_base + leg * kBenchWidth, leg, leg, base, r % 2, 0, 0});
    }
  }
  const std::uint32_t last = kBenchLegs + propagated - 1;
  const DirectCurrentRow& last_row = p.currents.back();
  p.closures.push_back(DirectClosureRow{last_row.component_base, leg_base, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  p.row_groups.push_back({static_cast<std::uint16_t>(stages), DirectExecutorRole::Closure,
                          DirectDestinationOperation::ClosureAdd, 3, 0, 1});
  p.replay_targets.push_back(DirectReplayTarget{0, 0, 0, kBenchLegs, 0, 1, 0, 1, 0});
  for (std::uint32_t leg = 0; leg < kBenchLegs; ++leg) {
    p.source_permutations.push_back(leg);
    p.replay_momentum_signs.push_back(1);
    p.source_state_assignments.push_back({leg, 0});
    p.public_helicities.push_back(1);
  }
  p.replay_helicity_map.push_back(0);
  p.amplitude_destinations.push_back(DirectAmplitudeDestination{0, 1, 0, 0, 0, 0});
  p.resolved_helicities.push_back(DirectResolvedHelicity{0, kBenchLegs, 0, 0, 0, kBenchLegs, 0, 0});

  test::append_single_closure_proof(p, last, 0);
  return p;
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
