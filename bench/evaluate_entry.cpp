// The evaluate entry of the runtime object on 4096 points of the four-leg toy process, against
// calling its route directly on a validated view. The route does a fixed amount of work per point
// (the six Minkowski products of the point's legs), so the difference is the entry's own cost: its
// checks, the call protocol (the metadata handle, the input crossing and the call context lent to
// the call), the selection checks, the view and the point-selector plan. The goal is a direct /
// entry time ratio of at least 0.95, printed after the runs; the entry must not allocate from its
// second call on.

#include <cstdio>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "loading/loading_support.hpp"
#include "runtime_load/runtime_load_support.hpp"
#include "allocation_counter.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kEntryPoints = 4096;
constexpr std::uint64_t kEntryLegs = 4;

// The fixed work: per point, the sum of the Minkowski products of every pair of legs.
class FixedWorkRoute : public CompiledRoutes {
 public:
  void evaluate_compiled(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection, RouteSelection,
                         std::span<double> output) override {
    for (std::uint64_t p = 0; p < view.point_count(); ++p) {
      const PointMomenta legs(view, p);
      double sum = 0.0;
      for (std::uint64_t a = 0; a < kEntryLegs; ++a) {
        const FourMomentum x = legs[a];
        for (std::uint64_t b = a + 1; b < kEntryLegs; ++b) {
          const FourMomentum y = legs[b];
          sum += x[0] * y[0] - x[1] * y[1] - x[2] * y[2] - x[3] * y[3];
        }
      }
      output[p] = sum;
    }
  }
  ResolvedValues evaluate_generic_resolved(NativeRuntime&, const ValidatedMomentumView&, RouteSelection, RouteSelection) override {
    return {};
  }
  void materialize_helicity_schedules(CompiledExecution&, std::optional<std::span<const std::uint64_t>>) override {}
  std::optional<ArenaMetadataSummary> arena_profile_summary(const CompiledExecution&) override { return std::nullopt; }
  bool runtime_uses_ostrel_kernels(const CompiledExecution&) override { return false; }
};

struct EntryFixture {
  FixedWorkRoute route;
  std::unique_ptr<NativeRuntime> runtime;
  std::vector<double> momenta;
  std::vector<double> output = std::vector<double>(kEntryPoints);

  EntryFixture() {
    NativeRuntimeAssembly assembly;
    assembly.process.process = test::toy_outer_process();
    assembly.process.selected_id = "hh_hh";
    assembly.process.expression = "h h > h h";
    assembly.process.external_pdgs = {25, 25, 25, 25};
    assembly.process.external_permutation = {0, 1, 2, 3};
    assembly.physics = test::toy_physics();
    assembly.representative_process_id = "hh_hh";
    assembly.execution = test::toy_root_execution("hh_hh");
    assembly.execution->color_accuracy = "lc";
    assembly.compiled_routes = &route;
    runtime = assemble_native_runtime(std::move(assembly));
    for (std::uint64_t i = 0; i < kEntryPoints * kEntryLegs; ++i) {
      const double e = 1.0 + static_cast<double>(i % 97) * 0.01;
      momenta.insert(momenta.end(), {e, 0.1 * e, -0.2 * e, 0.3 * e});
    }
  }

  EvaluateRequest request() const {
    EvaluateRequest r;
    r.momenta = momenta;
    r.point_count = kEntryPoints;
    return r;
  }
};

EntryFixture& entry_fixture() {
  static EntryFixture fixture;
  return fixture;
}

void BM_EvaluateEntry(benchmark::State& state) {
  EntryFixture& f = entry_fixture();
  const EvaluateRequest request = f.request();
  f.runtime->evaluate(request, f.output);  // the first call may size the call context
  const std::uint64_t before = trindle::bench::allocations();
  for (auto _ : state) {
    f.runtime->evaluate(request, f.output);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(trindle::bench::allocations() - before);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntryPoints));
}

void BM_RouteOnAValidatedView(benchmark::State& state) {
  EntryFixture& f = entry_fixture();
  const ValidatedMomentumView view = MomentumBatch::validated_view(f.momenta, kEntryPoints, kEntryLegs, std::nullopt);
  for (auto _ : state) {
    f.route.evaluate_compiled(*f.runtime, view, nullptr, nullptr, f.output);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntryPoints));
}

BENCHMARK(BM_EvaluateEntry)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_RouteOnAValidatedView)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto entry = reporter.time_of("BM_EvaluateEntry");
  const auto direct = reporter.time_of("BM_RouteOnAValidatedView");
  if (entry && direct) {
    std::printf("route on a validated view / evaluate entry time over %llu points: %.3f (goal: at least 0.95)\n",
                static_cast<unsigned long long>(kEntryPoints), *direct / *entry);
  }
  benchmark::Shutdown();
  return 0;
}
