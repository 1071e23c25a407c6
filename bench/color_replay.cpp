// Colour topology replay totals of 4096 points over six external-label mappings on the generic DAG
// of the compiled-route suites' in-memory level (native test leaves; three representative coherent
// groups, every mapping routing each of them into a physical group of its own: 18 physical groups
// contracted by 51 entries):
//   replay      `evaluate_compiled` of the replay level: per mapping the momenta permuted, the
//               generic DAG run and its rows gathered, then the contraction of the physical groups;
//   baseline    six generic DAG runs of the same level on momenta permuted beforehand, each run's
//               group sums scaled into the physical buffer by a plain loop, then the same dense
//               reduction (`reduce_generic_amplitude_lc_sectors`) and the normalization.
// Results are compared before the runs; afterwards the speed ratio (baseline time / replay time)
// is printed (goal: at least 0.8), with the allocations of a replay call from the second call on
// (goal: 0).

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "timing_reporter.hpp"

#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "evaluator/crossing/replay_momenta.hpp"
#include "support/c_shared_library.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kReplayPoints = 4096;
constexpr std::uint64_t kReplaySources = 3;

const std::vector<LcLabelPermutation> kReplayBenchMappings = {
    {}, {{0, 2}, {2, 0}}, {{0, 1}, {1, 0}}, {{2, 3}, {3, 2}}, {{0, 1}, {1, 2}, {2, 0}}, {{0, 3}, {3, 0}}};

double replay_bench_value(std::uint64_t i) { return std::sin(0.37 * static_cast<double>(i) + 0.11); }

std::uint64_t replay_physical_count() { return kReplayBenchMappings.size() * kReplaySources; }

std::complex<double> replay_factor(std::uint64_t target) {
  return {replay_bench_value(5 * target + 1), replay_bench_value(5 * target + 2)};
}

// Each physical group with itself, and with the next group of the same helicity.
std::vector<GenericContractionEntry> replay_bench_entries() {
  std::vector<GenericContractionEntry> entries;
  const std::uint64_t r = replay_physical_count();
  for (std::uint64_t t = 0; t < r; ++t) entries.push_back({t, t, 1.0 + 0.1 * static_cast<double>(t % 5), 0.0, 1.0});
  for (std::uint64_t t = 0; t + 1 < r; ++t) {
    entries.push_back({t, t + 1, replay_bench_value(3 * t), replay_bench_value(3 * t + 1), 2.0});
    if (t + 2 < r) entries.push_back({t, t + 2, replay_bench_value(7 * t), 0.0, 2.0});
  }
  return entries;
}

std::vector<CoherentAmplitudeGroup> replay_physical_groups() {
  std::vector<CoherentAmplitudeGroup> groups;
  for (std::uint64_t t = 0; t < replay_physical_count(); ++t) {
    groups.push_back({{t}, {0}, static_cast<std::int64_t>(t), 1.0, 1.0});
  }
  return groups;
}

ColorTopologyReplayGather replay_bench_gather() {
  ColorTopologyReplayGather gather;
  gather.physical_groups = replay_physical_groups();
  gather.physical_helicities.assign(replay_physical_count(), {1, 1, 1, 1});
  gather.contraction.expanded_entries = replay_bench_entries();
  gather.contraction.coherent_group_count = replay_physical_count();
  for (std::uint64_t i = 0; i < kReplayBenchMappings.size(); ++i) {
    ColorReplayMapping mapping;
    mapping.label_moves = kReplayBenchMappings[i];
    for (std::uint64_t g = 0; g < kReplaySources; ++g) {
      const std::uint64_t target = i * kReplaySources + g;
      mapping.routes.push_back({replay_factor(target), g, target});
    }
    gather.mappings.push_back(std::move(mapping));
  }
  return gather;
}

struct ReplayBench {
  std::unique_ptr<CompiledExecution> level;
  std::vector<double> momenta;
  std::vector<std::vector<double>> permuted;  // per mapping, permuted beforehand
  GenericAmplitudeStage physical;             // the baseline's physical groups and contraction
  std::vector<std::complex<double>> physical_amplitudes;

  ReplayBench() : level(test::level_execution_shell()), momenta(test::level_momenta(kReplayPoints, 13)) {
    test::add_level_generic_dag(*level);
    level->normalization.overall_factor = 1.25;
    level->color_topology_replay.label_permutations = kReplayBenchMappings;
    level->color_topology_replay_enabled = true;
    test::level_stages(*level).stage.replay_gather = replay_bench_gather();
    const ValidatedMomentumView view = test::level_view(momenta, kReplayPoints);
    for (const LcLabelPermutation& mapping : kReplayBenchMappings) {
      std::vector<double> values;
      if (mapping.empty()) {
        values = momenta;
      } else {
        topology_replay_permute_momenta(values, view, test::kLevelLegs, mapping);
      }
      permuted.push_back(std::move(values));
    }
    physical.coherent_groups = replay_physical_groups();
    physical.grouped = true;
    physical.output_count = replay_physical_count();
    GenericColorContraction contraction;
    contraction.expanded_entries = replay_bench_entries();
    contraction.coherent_group_count = replay_physical_count();
    physical.reducer.value = AmplitudeReducer::ContractionEntries{std::move(contraction)};
    physical_amplitudes.resize(kReplayPoints * replay_physical_count());
  }
};

ReplayBench& replay_bench() {
  static ReplayBench bench;
  return bench;
}

void replay_totals(ReplayBench& b, std::vector<double>& out) {
  evaluate_compiled(*b.level, test::level_view(b.momenta, kReplayPoints), nullptr, nullptr, out);
}

void baseline_totals(ReplayBench& b, std::vector<double>& out) {
  const std::uint64_t r = replay_physical_count();
  GenericAmplitudeStage& stage = test::level_stages(*b.level).stage;
  for (std::uint64_t i = 0; i < kReplayBenchMappings.size(); ++i) {
    evaluate_generic_dag_stages(*b.level, test::level_view(b.permuted[i], kReplayPoints), std::nullopt);
    const std::complex<double>* rows = stage.dense.amplitude_outputs.data();
    for (std::uint64_t g = 0; g < kReplaySources; ++g) {
      const std::uint64_t target = i * kReplaySources + g;
      const std::complex<double> f = replay_factor(target);
      const std::vector<std::uint64_t>& members = stage.coherent_groups[g].root_positions;
      for (std::uint64_t p = 0; p < kReplayPoints; ++p) {
        double re = 0.0, im = 0.0;
        for (const std::uint64_t m : members) {
          re += rows[p * stage.output_count + m].real();
          im += rows[p * stage.output_count + m].imag();
        }
        b.physical_amplitudes[p * r + target] = {f.real() * re - f.imag() * im, f.real() * im + f.imag() * re};
      }
    }
  }
  reduce_generic_amplitude_lc_sectors(b.physical, b.physical_amplitudes, kReplayPoints, r, out, std::nullopt);
  const double normalization = b.level->normalization.overall_factor;
  for (double& total : out) total *= normalization;
}

void BM_ColorReplayTotals(benchmark::State& state) {
  ReplayBench& b = replay_bench();
  std::vector<double> out(kReplayPoints);
  replay_totals(b, out);  // the first call grows the scratch
  const std::uint64_t before = trindle::bench::allocations();
  for (auto _ : state) {
    replay_totals(b, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(trindle::bench::allocations() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReplayPoints));
}
BENCHMARK(BM_ColorReplayTotals)->MinTime(0.5)->Repetitions(5);

void BM_PermutedGenericRuns(benchmark::State& state) {
  ReplayBench& b = replay_bench();
  std::vector<double> out(kReplayPoints);
  baseline_totals(b, out);
  for (auto _ : state) {
    baseline_totals(b, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReplayPoints));
}
BENCHMARK(BM_PermutedGenericRuns)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  if (!trindle::test::have_c_compiler()) {
    std::printf("no C compiler for the native test leaves: nothing to measure\n");
    return 0;
  }
  {
    ReplayBench& b = replay_bench();
    std::vector<double> replay(kReplayPoints), baseline(kReplayPoints);
    replay_totals(b, replay);
    baseline_totals(b, baseline);
    for (std::size_t i = 0; i < kReplayPoints; ++i) {
      if (std::abs(replay[i] - baseline[i]) > 1e-12 * std::max(1.0, std::abs(baseline[i]))) {
        std::fprintf(stderr, "the replay and the baseline disagree at point %zu: %.17g and %.17g\n", i, replay[i], baseline[i]);
        return 1;
      }
    }
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto replay = reporter.time_of("BM_ColorReplayTotals");
  const auto baseline = reporter.time_of("BM_PermutedGenericRuns");
  if (replay && baseline) {
    std::printf("colour topology replay totals, speed ratio (baseline time / replay time): %.3f (goal: at least 0.8)\n",
                *baseline / *replay);
  }
  return 0;
}
