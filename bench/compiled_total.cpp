// Compiled totals of 4096 points with 64 amplitude planes in 16 coherent groups of four and a
// colour contraction over the groups (the upper triangle, 136 entries):
//   direct_arena    `evaluate_compiled_direct_arena_total` over a fake engine whose tile run leaves
//                   precomputed planes in place (tiles of 512 points);
//   plane_loop      a plain loop reducing the same planes tile by tile: group sums, then every
//                   entry's s Re(w G_l conj(G_r));
//   generic         the generic path's reduction of the same amplitudes held point-major
//                   (`reduce_generic_amplitude_output`, then the normalization);
//   generic_loop    a plain loop over the point-major amplitudes.
// Results are compared before the runs; afterwards the speed ratios (loop time / route time) are
// printed (goal: at least 0.8), with the allocations of a call from the second call on (goal: 0).

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "precomputed_planes.hpp"
#include "timing_reporter.hpp"

#include "engine/compiled/lane/compiled_route.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"

namespace {

using namespace trindle;

// Must remain a multiple of the tile size, because the plain plane loop always runs full tiles.
// With 512 points in a tile there are eight of them.
constexpr std::uint64_t kTotalPoints = 4096;
constexpr std::uint64_t kTotalPlanes = bench::kPrecomputedPlanes;
constexpr std::uint64_t kTotalGroups = bench::kPrecomputedGroups;
constexpr std::uint32_t kTotalTile = bench::kPrecomputedTile;

// The precomputed planes; a sector's execution runs the tile.
class PrecomputedPlaneEngine final : public bench::PrecomputedPlaneEngineBase {
 public:
  // The sector's id set is left unnamed and unread: whichever sector is asked for, the tile runs
  // over the same planes for n points.
  void execute_compiled_direct_arena_sector(const std::set<std::int64_t>*, std::uint64_t n) override {
    run_compiled_direct_arena_tile(*this, n);
  }
};

// Called once for the compiled level and once for the generic stage, so both routes reduce with
// the same groups and contraction entries.
GenericAmplitudeStage total_bench_stage() { return bench::precomputed_plane_stage(0.0); }

// Holds the same amplitudes in two layouts: plane by plane in the engine, and point by point in
// `generic`. The routes can therefore be compared value by value.
struct TotalBench {
  std::unique_ptr<CompiledExecution> level;
  // A non-owning pointer. The level owns the engine through direct_arena_sources, so it is valid
  // only as long as the level keeps that object.
  PrecomputedPlaneEngine* engine = nullptr;
  std::vector<double> momenta;
  std::optional<ValidatedMomentumView> view;
  GenericAmplitudeStage generic;  // the same amplitudes, point-major

  // Sixteen doubles per point are four legs of four components. A constant value is enough,
  // because the amplitudes come from the precomputed planes and not from the momenta.
  TotalBench() : level(std::make_unique<CompiledExecution>()), momenta(kTotalPoints * 16, 1.0) {
    level->external_leg_count = 4;
    level->normalization.overall_factor = 1.0;
    level->amplitude_evaluators = std::make_unique<CompiledGenericStages>(total_bench_stage());
    auto owned = std::make_unique<PrecomputedPlaneEngine>();
    // The raw pointer has to be taken before the move below, which leaves `owned` null.
    engine = owned.get();
    level->direct_arena_sources = std::move(owned);
    view.emplace(MomentumBatch::validated_view(momenta, kTotalPoints, 4, std::nullopt));
    generic = total_bench_stage();
    generic.dense.amplitude_outputs.resize(kTotalPoints * kTotalPlanes);
    for (std::uint64_t p = 0; p < kTotalPoints; ++p) {
      // The engine holds planes for a single tile, and every tile sees them again, so point 513
      // takes its values from position 1.
      const std::uint64_t k = p % kTotalTile;
      for (std::uint64_t j = 0; j < kTotalPlanes; ++j) {
        // Transposes from plane-major to point-major. For p = 513 and j = 2, entry 513 x 64 + 2 =
        // 32834 is read from plane position 2 x 512 + 1 = 1025.
        generic.dense.amplitude_outputs[p * kTotalPlanes + j] = {engine->real()[j * kTotalTile + k],
                                                                 engine->imag()[j * kTotalTile + k]};
      }
    }
  }
};

TotalBench& total_bench() {
  static TotalBench bench;
  return bench;
}

// Expands s Re(w l conj(r)) into real arithmetic: the first bracket is Re(l conj(r)), the second
// Im(l conj(r)). With l = 1+2i, r = 3+i, w = 2+i and s = 2, both brackets are 5 and the entry adds
// 2 x (2 x 5 - 1 x 5) = 10.
double contract_total(const std::vector<GenericContractionEntry>& entries, const std::complex<double>* sums) {
  double total = 0.0;
  for (const GenericContractionEntry& e : entries) {
    const std::complex<double> l = sums[e.left], r = sums[e.right];
    total += e.symmetry_factor * (e.weight_real * (l.real() * r.real() + l.imag() * r.imag()) -
                                  e.weight_imag * (l.imag() * r.real() - l.real() * r.imag()));
  }
  return total;
}

const std::vector<GenericContractionEntry>& total_bench_entries(const GenericAmplitudeStage& stage) {
  // The stage's reducer must hold contraction entries; std::get throws for any other alternative.
  // The returned reference points into the stage and lives no longer than it does.
  return std::get<AmplitudeReducer::ContractionEntries>(stage.reducer.value).contraction.expanded_entries;
}

// The planes of every tile reduced plainly: per point the group sums, then the entries.
void plain_plane_loop(const TotalBench& b, std::vector<std::complex<double>>& sums, std::vector<double>& out) {
  // Only the groups and entries come from the generic stage; the amplitudes themselves are read
  // from the engine's planes.
  const GenericAmplitudeStage& stage = b.generic;
  const std::vector<GenericContractionEntry>& entries = total_bench_entries(stage);
  for (std::uint64_t start = 0; start < kTotalPoints; start += kTotalTile) {
    for (std::uint64_t k = 0; k < kTotalTile; ++k) {
      for (std::uint64_t g = 0; g < kTotalGroups; ++g) {
        double re = 0.0, im = 0.0;
        for (const std::uint64_t m : stage.coherent_groups[g].root_positions) {
          // The index has no `start` in it, because every tile reuses the same planes. Only the
          // output position below advances with the tile.
          re += b.engine->real()[m * kTotalTile + k];
          im += b.engine->imag()[m * kTotalTile + k];
        }
        sums[g] = {re, im};
      }
      out[start + k] = contract_total(entries, sums.data());
    }
  }
}

void plain_generic_loop(const TotalBench& b, std::vector<std::complex<double>>& sums, std::vector<double>& out) {
  const GenericAmplitudeStage& stage = b.generic;
  const std::vector<GenericContractionEntry>& entries = total_bench_entries(stage);
  for (std::uint64_t p = 0; p < kTotalPoints; ++p) {
    // One point's 64 amplitudes are contiguous here, so a group sum stays within one row instead
    // of striding across planes.
    const std::complex<double>* row = stage.dense.amplitude_outputs.data() + p * kTotalPlanes;
    for (std::uint64_t g = 0; g < kTotalGroups; ++g) {
      double re = 0.0, im = 0.0;
      for (const std::uint64_t m : stage.coherent_groups[g].root_positions) {
        re += row[m].real();
        im += row[m].imag();
      }
      sums[g] = {re, im};
    }
    // The factor 1.0 matches the level's overall_factor, which the generic route applies in a
    // separate pass.
    out[p] = contract_total(entries, sums.data()) * 1.0;
  }
}

// The reduction writes unnormalized totals into `out`, which are then scaled in place. The order
// matters, as each call has to start from fresh totals.
void generic_route_totals(TotalBench& b, std::vector<double>& out) {
  reduce_generic_amplitude_output(b.generic, kTotalPoints, out, std::nullopt);
  const double normalization = b.level->normalization.overall_factor;
  for (double& total : out) total *= normalization;
}

void set_allocation_counter(benchmark::State& state, std::uint64_t before) {
  // The right-hand side is evaluated before the counter entry is created, so an allocation made by
  // inserting the name is not counted.
  state.counters["allocs_per_call"] =
      static_cast<double>(trindle::bench::allocations() - before) / static_cast<double>(state.iterations());
}

void BM_DirectArenaTotals(benchmark::State& state) {
  TotalBench& b = total_bench();
  std::vector<double> out(kTotalPoints);
  evaluate_compiled_direct_arena_total(*b.level, *b.view, out);  // the first call grows the scratch
  // Read after the output vector exists and the warm-up call is done, so only allocations from
  // later calls are charged to the route.
  const std::uint64_t before = trindle::bench::allocations();
  for (auto _ : state) {
    evaluate_compiled_direct_arena_total(*b.level, *b.view, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_allocation_counter(state, before);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotalPoints));
}
// All four benchmarks share these settings, at least half a second in each of five repetitions, so
// that the ratios compare runs of like length.
BENCHMARK(BM_DirectArenaTotals)->MinTime(0.5)->Repetitions(5);

void BM_PlainPlaneLoop(benchmark::State& state) {
  TotalBench& b = total_bench();
  // The scratch and output are allocated once outside the loop, so the plain loop's time contains
  // only the reduction.
  std::vector<std::complex<double>> sums(kTotalGroups);
  std::vector<double> out(kTotalPoints);
  for (auto _ : state) {
    plain_plane_loop(b, sums, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotalPoints));
}
BENCHMARK(BM_PlainPlaneLoop)->MinTime(0.5)->Repetitions(5);

void BM_GenericTotals(benchmark::State& state) {
  TotalBench& b = total_bench();
  std::vector<double> out(kTotalPoints);
  // A warm-up call, so that storage grown on first use does not show up in the allocation count.
  generic_route_totals(b, out);
  const std::uint64_t before = trindle::bench::allocations();
  for (auto _ : state) {
    generic_route_totals(b, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_allocation_counter(state, before);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotalPoints));
}
BENCHMARK(BM_GenericTotals)->MinTime(0.5)->Repetitions(5);

void BM_PlainGenericLoop(benchmark::State& state) {
  TotalBench& b = total_bench();
  std::vector<std::complex<double>> sums(kTotalGroups);
  std::vector<double> out(kTotalPoints);
  for (auto _ : state) {
    plain_generic_loop(b, sums, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotalPoints));
}
BENCHMARK(BM_PlainGenericLoop)->MinTime(0.5)->Repetitions(5);

bool total_bench_agrees(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The tolerance is relative above magnitude 1 and absolute below it: around 500 it allows
    // 5e-10, around 0.001 it allows 1e-12. This leaves room for a different order of summation.
    if (std::abs(a[i] - b[i]) > 1e-12 * std::max(1.0, std::abs(b[i]))) {
      std::fprintf(stderr, "%s disagree at point %zu: %.17g and %.17g\n", what, i, a[i], b[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  {
    TotalBench& b = total_bench();
    std::vector<double> direct(kTotalPoints), plane(kTotalPoints), generic(kTotalPoints), loop(kTotalPoints);
    std::vector<std::complex<double>> sums(kTotalGroups);
    evaluate_compiled_direct_arena_total(*b.level, *b.view, direct);
    plain_plane_loop(b, sums, plane);
    generic_route_totals(b, generic);
    plain_generic_loop(b, sums, loop);
    // Each route is checked against its own loop, and the two routes against each other, which
    // ties all four results together. The first mismatch ends the program before anything is
    // timed.
    if (!total_bench_agrees(direct, plane, "the Direct-Arena totals and the plane loop") ||
        !total_bench_agrees(generic, loop, "the generic totals and the generic loop") ||
        !total_bench_agrees(direct, generic, "the Direct-Arena and generic totals")) {
      return 1;
    }
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto direct = reporter.time_of("BM_DirectArenaTotals");
  const auto plane = reporter.time_of("BM_PlainPlaneLoop");
  const auto generic = reporter.time_of("BM_GenericTotals");
  const auto loop = reporter.time_of("BM_PlainGenericLoop");
  // The ratio is printed only when both times are present, for instance not when one benchmark was
  // left out of the run.
  if (direct && plane) {
    std::printf("Direct-Arena totals, speed ratio (loop time / route time): %.3f (goal: at least 0.8)\n", *plane / *direct);
  }
  if (generic && loop) {
    std::printf("generic totals, speed ratio (loop time / route time): %.3f (goal: at least 0.8)\n", *loop / *generic);
  }
  benchmark::Shutdown();
  return 0;
}
