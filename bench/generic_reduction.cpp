// The generic amplitude reduction of a contracted stage: 4096 points, 64 coherent groups of two
// roots each, and a full colour matrix as expanded entries (the upper triangle, 2080 entries),
//   reduction  `reduce_generic_amplitude_output` on the stage's amplitude buffer;
//   loop       a plain loop computing the same sums over the same buffer: group sums per point,
//              then every entry's s Re(w G_l conj(G_r)).
// Results are compared before the runs; afterwards the speed ratio (loop time / reduction time) is
// printed (goal: at least 0.8).

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing_reporter.hpp"

#include "evaluator/amplitude/generic_color_contraction.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"

namespace {

using namespace trindle;

// Builds one synthetic amplitude stage from fixed formulas and times two ways of reducing it to
// one real number per point. Both benchmarks and the check in main share the stage through
// bench_stage(), so they work on identical input. main runs each path once and stops with exit
// code 1 on a mismatch, so no timings are reported for results that differ. The benchmarks then
// run, and main looks up their times by name to form the ratio.
constexpr std::size_t kReductionPoints = 4096;
constexpr std::uint64_t kReductionGroups = 64;
constexpr std::uint64_t kRootsPerGroup = 2;

// Depends only on the index, so every run gets the same data without a random generator.
double bench_value(std::uint64_t i) { return std::sin(0.37 * static_cast<double>(i) + 0.11); }

GenericAmplitudeStage reduction_bench_stage() {
  GenericAmplitudeStage stage;
  stage.grouped = true;
  for (std::uint64_t g = 0; g < kReductionGroups; ++g) {
    CoherentAmplitudeGroup group;
    group.group_id = static_cast<std::int64_t>(g);
    // Members of a group lie 64 positions apart: group 5 gets roots 5 and 69 of the 128 in a row.
    for (std::uint64_t r = 0; r < kRootsPerGroup; ++r) group.root_positions.push_back(r * kReductionGroups + g);
    stage.coherent_groups.push_back(std::move(group));
  }
  GenericColorContractionManifest manifest;
  manifest.supported = true;
  manifest.group_count = kReductionGroups;
  std::uint64_t k = 0;
  for (std::uint64_t l = 0; l < kReductionGroups; ++l) {
    // Starting r at l visits each unordered pair once; k numbers the entries across rows, so row 0
    // takes 0 to 63 and row 1 starts at 64.
    for (std::uint64_t r = l; r < kReductionGroups; ++r, ++k) {
      // The factor 2 stands in for the omitted mirror entry, whose conjugate weight would give the
      // same real part. Diagonal entries have no mirror, hence factor 1 and a real weight.
      manifest.entries.push_back({static_cast<std::int64_t>(l), static_cast<std::int64_t>(r),
                                  {bench_value(3 * k), l == r ? 0.0 : bench_value(3 * k + 1)}, l == r ? 1.0 : 2.0});
    }
  }
  stage.reducer.value = AmplitudeReducer::ContractionEntries{*build_generic_color_contraction(manifest, stage.coherent_groups)};
  stage.output_count = kReductionGroups * kRootsPerGroup;
  // Values are laid out point by point: root m of point p sits at p * 128 + m, which the plain
  // loop relies on.
  for (std::uint64_t i = 0; i < kReductionPoints * stage.output_count; ++i) {
    stage.dense.amplitude_outputs.emplace_back(bench_value(7 * i + 5), bench_value(11 * i + 2));
  }
  return stage;
}

// Built on the first call, which main makes before the benchmarks start, so construction is not
// part of a timing.
GenericAmplitudeStage& bench_stage() {
  static GenericAmplitudeStage stage = reduction_bench_stage();
  return stage;
}

// The same sums, written out plainly.
void plain_reduction_loop(const GenericAmplitudeStage& stage, std::vector<std::complex<double>>& sums, std::vector<double>& out) {
  const auto& contraction = std::get<AmplitudeReducer::ContractionEntries>(stage.reducer.value).contraction;
  const std::uint64_t stride = stage.output_count;
  const std::complex<double>* amplitudes = stage.dense.amplitude_outputs.data();
  for (std::size_t p = 0; p < kReductionPoints; ++p) {
    const std::complex<double>* row = amplitudes + p * stride;
    for (std::uint64_t g = 0; g < kReductionGroups; ++g) {
      double re = 0.0, im = 0.0;
      for (const std::uint64_t m : stage.coherent_groups[g].root_positions) {
        re += row[m].real();
        im += row[m].imag();
      }
      sums[g] = {re, im};
    }
    double total = 0.0;
    // Writes out s Re(w G_l conj(G_r)) in real arithmetic, with tr + i ti = w G_l. For w = 1+2i,
    // G_l = 3+i, G_r = 2-i and s = 2: tr = 1, ti = 7, and the term is 2 * (2 - 7) = -10.
    for (const GenericContractionEntry& e : contraction.expanded_entries) {
      const std::complex<double> l = sums[e.left], r = sums[e.right];
      const double tr = e.weight_real * l.real() - e.weight_imag * l.imag();
      const double ti = e.weight_real * l.imag() + e.weight_imag * l.real();
      total += e.symmetry_factor * (tr * r.real() + ti * r.imag());
    }
    out[p] = total;
  }
}

void BM_GenericReduction(benchmark::State& state) {
  GenericAmplitudeStage& stage = bench_stage();
  std::vector<double> out(kReductionPoints);
  for (auto _ : state) {
    reduce_generic_amplitude_output(stage, kReductionPoints, out, std::nullopt);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReductionPoints));
}
BENCHMARK(BM_GenericReduction)->MinTime(0.5)->Repetitions(5);

void BM_PlainReductionLoop(benchmark::State& state) {
  const GenericAmplitudeStage& stage = bench_stage();
  // Allocated before the timed loop and overwritten for each point, so the loop's time holds no
  // allocation of its own.
  std::vector<std::complex<double>> sums(kReductionGroups);
  std::vector<double> out(kReductionPoints);
  for (auto _ : state) {
    plain_reduction_loop(stage, sums, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReductionPoints));
}
BENCHMARK(BM_PlainReductionLoop)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  {
    GenericAmplitudeStage& stage = bench_stage();
    std::vector<double> reduced(kReductionPoints), plain(kReductionPoints);
    std::vector<std::complex<double>> sums(kReductionGroups);
    reduce_generic_amplitude_output(stage, kReductionPoints, reduced, std::nullopt);
    plain_reduction_loop(stage, sums, plain);
    // Exact comparison with no tolerance: reordering the floating-point operations in either path
    // can change the last bits and fail here.
    if (reduced != plain) {
      std::fprintf(stderr, "the reduction and the plain loop disagree\n");
      return 1;
    }
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The strings must match the benchmark function names above.
  const auto reduction = reporter.time_of("BM_GenericReduction");
  const auto loop = reporter.time_of("BM_PlainReductionLoop");
  if (reduction && loop) {
    std::printf("generic reduction over %zu points, %llu groups, speed ratio (loop time / reduction time): %.3f (goal: at least 0.8)\n",
                kReductionPoints, static_cast<unsigned long long>(kReductionGroups), *loop / *reduction);
  }
  benchmark::Shutdown();
  return 0;
}
