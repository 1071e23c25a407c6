// Totals of one materialized helicity, 4096 points, 64 amplitude planes in 16 coherent groups of
// four (root factors 1 and 0.5 - 0.25i alternating) and a colour contraction over the groups (the
// upper triangle, 136 entries):
//   helicity_totals  `evaluate_compiled_direct_arena_helicity_totals` over a fake engine whose
//                    domain schedule leaves precomputed planes in place (tiles of 512 points),
//                    its direct-total plan cached after the first call;
//   plain_loop       a plain loop over the same planes tile by tile: the factored group sums,
//                    then every entry's s Re(w G_l conj(G_r)).
// Results are compared before the runs; afterwards the speed ratio (loop time / route time) is
// printed (goal: at least 0.8), with the plans built and the allocations of a call from the
// second call on (goal: 0 and 0).

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "precomputed_planes.hpp"
#include "timing_reporter.hpp"

#include "engine/compiled/lane/helicity_direct_totals.hpp"
#include "engine/compiled/lane/helicity_lane.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kHelicityPoints = 4096;
constexpr std::uint64_t kHelicityPlanes = bench::kPrecomputedPlanes;
constexpr std::uint64_t kHelicityGroups = bench::kPrecomputedGroups;
constexpr std::uint32_t kHelicityTile = bench::kPrecomputedTile;

// The precomputed planes; the domain schedule's run leaves them in place.
class HelicityPlaneEngine final : public bench::PrecomputedPlaneEngineBase {
 public:
  void execute_compiled_direct_arena_sector(const std::set<std::int64_t>*, std::uint64_t) override {}
  void bind_cold_helicity_schedule(std::uint64_t, std::span<const std::vector<std::uint64_t>>,
                                   std::span<const std::uint64_t>) override {}
  void run_cold_helicity_schedule(std::uint64_t, std::uint64_t) override {}
};

GenericAmplitudeStage helicity_bench_stage() { return bench::precomputed_plane_stage(1.0); }

std::shared_ptr<ResolvedPhysicsMetadata> helicity_bench_metadata() {
  auto m = std::make_shared<ResolvedPhysicsMetadata>();
  m->identity = 1;
  m->helicity_index_by_id = {{"h0", 0}, {"h1", 1}, {"h2", 2}, {"h3", 3}};
  m->color_index_by_id = {{"color:contracted", 0}};
  m->physics.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
  for (std::uint64_t g = 0; g < kHelicityGroups; ++g) {
    ResolvedReductionGroup group;
    group.helicity_mask = {true, true, true, true};
    group.color_weights = {{0, 1.0}};
    m->resolved_groups_by_evaluator_id[static_cast<std::int64_t>(g)] = group;
  }
  return m;
}

struct HelicityBench {
  std::unique_ptr<CompiledExecution> level;
  HelicityPlaneEngine* engine = nullptr;
  std::shared_ptr<ResolvedPhysicsMetadata> metadata = helicity_bench_metadata();
  MaterializedHelicitySchedule schedule;
  std::vector<double> momenta;
  std::optional<ValidatedMomentumView> view;

  HelicityBench() : level(std::make_unique<CompiledExecution>()), momenta(kHelicityPoints * 16, 1.0) {
    level->external_leg_count = 4;
    level->normalization.overall_factor = 1.0;
    level->amplitude_evaluators = std::make_unique<CompiledGenericStages>(helicity_bench_stage());
    auto owned = std::make_unique<HelicityPlaneEngine>();
    engine = owned.get();
    level->direct_arena_sources = std::move(owned);
    view.emplace(MomentumBatch::validated_view(momenta, kHelicityPoints, 4, std::nullopt));
    for (std::uint64_t r = 0; r < kHelicityPlanes; ++r) {
      schedule.root_factors.push_back(r % 2 == 0 ? std::complex<double>(1.0, 0.0) : std::complex<double>(0.5, -0.25));
    }
  }
};

HelicityBench& helicity_bench() {
  static HelicityBench bench;
  return bench;
}

void route_helicity_totals(HelicityBench& b, std::vector<double>& out) {
  std::fill(out.begin(), out.end(), 0.0);
  evaluate_compiled_direct_arena_helicity_totals(*b.level, *b.view, *b.metadata, nullptr, b.schedule, false, out);
}

// The planes of every tile reduced plainly: per point the factored group sums, then the entries.
void plain_helicity_loop(const HelicityBench& b, std::vector<std::complex<double>>& sums, std::vector<double>& out) {
  const GenericAmplitudeStage& stage = compiled_generic_stages(*b.level)->stage;
  const std::vector<GenericContractionEntry>& entries =
      std::get<AmplitudeReducer::ContractionEntries>(stage.reducer.value).contraction.expanded_entries;
  for (std::uint64_t start = 0; start < kHelicityPoints; start += kHelicityTile) {
    for (std::uint64_t k = 0; k < kHelicityTile; ++k) {
      for (std::uint64_t g = 0; g < kHelicityGroups; ++g) {
        std::complex<double> sum{0.0, 0.0};
        for (const std::uint64_t m : stage.coherent_groups[g].root_positions) {
          sum += *b.schedule.root_factors[m] * std::complex<double>(b.engine->real()[m * kHelicityTile + k],
                                                                    b.engine->imag()[m * kHelicityTile + k]);
        }
        sums[g] = sum;
      }
      double total = 0.0;
      for (const GenericContractionEntry& e : entries) {
        total += e.symmetry_factor * (std::complex<double>(e.weight_real, e.weight_imag) * sums[e.left] * std::conj(sums[e.right])).real();
      }
      out[start + k] = total;
    }
  }
}

void BM_HelicityTotals(benchmark::State& state) {
  HelicityBench& b = helicity_bench();
  std::vector<double> out(kHelicityPoints);
  route_helicity_totals(b, out);  // the first call builds the plan and grows the scratch
  const std::uint64_t plans = b.level->helicity_direct_total_plans->plans.size();
  const std::uint64_t before = trindle::bench::allocations();
  for (auto _ : state) {
    route_helicity_totals(b, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(trindle::bench::allocations() - before) / static_cast<double>(state.iterations());
  state.counters["plans_built"] = static_cast<double>(b.level->helicity_direct_total_plans->plans.size() - plans);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHelicityPoints));
}
BENCHMARK(BM_HelicityTotals)->MinTime(0.5)->Repetitions(5);

void BM_PlainHelicityLoop(benchmark::State& state) {
  HelicityBench& b = helicity_bench();
  std::vector<std::complex<double>> sums(kHelicityGroups);
  std::vector<double> out(kHelicityPoints);
  for (auto _ : state) {
    plain_helicity_loop(b, sums, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHelicityPoints));
}
BENCHMARK(BM_PlainHelicityLoop)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  {
    HelicityBench& b = helicity_bench();
    std::vector<double> route(kHelicityPoints), loop(kHelicityPoints);
    std::vector<std::complex<double>> sums(kHelicityGroups);
    route_helicity_totals(b, route);
    plain_helicity_loop(b, sums, loop);
    for (std::size_t i = 0; i < route.size(); ++i) {
      if (std::abs(route[i] - loop[i]) > 1e-12 * std::max(1.0, std::abs(loop[i]))) {
        std::fprintf(stderr, "the helicity totals and the plain loop disagree at point %zu: %.17g and %.17g\n", i, route[i], loop[i]);
        return 1;
      }
    }
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto route = reporter.time_of("BM_HelicityTotals");
  const auto loop = reporter.time_of("BM_PlainHelicityLoop");
  if (route && loop) {
    std::printf("helicity totals, speed ratio (loop time / route time): %.3f (goal: at least 0.8)\n", *loop / *route);
  }
  benchmark::Shutdown();
  return 0;
}
