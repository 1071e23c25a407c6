// Repeated evaluation of a leading-colour on-the-fly runtime (g g > g g g of the colour-ordered
// model, six helicities, every colour flow) under the same selection on 4,096-point batches,
// against, in the same run, the lane's own execution on the packed momenta with the family of that
// selection prepared once. The runtime's route adds the selection match, the capacity check and
// the momentum packing. Goal: lane time / runtime time at least 0.95.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kPoints = 4096;

struct OnTheFlyRoutesBench {
  test::TempDir dir;
  test::GeneratedOnTheFlyArtifact artifact;
  test::PartonPoints points;
  std::vector<std::uint64_t> helicity_ordinals{3, 5, 6, 9, 10, 12};
  std::vector<std::string> helicity_ids;

  OnTheFlyRoutesBench() : points(test::parton_points(5, kPoints, 4096)) {
    test::OnTheFlyArtifactSpec spec;
    spec.process = test::OnTheFlyArtifactProcess::FiveGluons;
    artifact = test::write_on_the_fly_artifact(dir.path(), spec);
    std::unique_ptr<NativeRuntime> runtime = load();
    helicity_ids = collect_helicity_ids(state_of(*runtime).public_domain(), helicity_ordinals);
  }

  std::unique_ptr<NativeRuntime> load() const { return load_native_runtime(dir.path(), artifact.process_key); }
  static LoadedOnTheFlyRuntime& state_of(NativeRuntime& runtime) {
    return dynamic_cast<LoadedOnTheFlyRuntime&>(runtime.on_the_fly_runtime());
  }
};

const OnTheFlyRoutesBench& five_gluons() {
  static const OnTheFlyRoutesBench bench;
  return bench;
}

void BM_RuntimeEvaluate(benchmark::State& state) {
  const OnTheFlyRoutesBench& bench = five_gluons();
  std::unique_ptr<NativeRuntime> runtime = bench.load();
  EvaluateRequest request;
  request.momenta = bench.points.point_major;
  request.point_count = kPoints;
  request.helicities = bench.helicity_ids;
  std::vector<double> output(kPoints, 0.0);
  runtime->evaluate(request, output);  // prepares the selection's family
  for (auto _ : state) {
    runtime->evaluate(request, output);
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_LaneExecute(benchmark::State& state) {
  const OnTheFlyRoutesBench& bench = five_gluons();
  std::unique_ptr<NativeRuntime> runtime = bench.load();
  OnTheFlyLane& lane = OnTheFlyRoutesBench::state_of(*runtime).lane();
  const LcSelectionRequest built = build_lc_selection(OnTheFlyRoutesBench::state_of(*runtime).public_domain(),
                                                      lane.seed(), {bench.helicity_ordinals, std::nullopt});
  lane.prepare_lc(built.queries, kPoints, nullptr);
  std::vector<double> output(kPoints, 0.0);
  const std::span<const double> parameters = runtime->runtime_parameter_values();
  const double normalization = runtime->normalization_factor();
  for (auto _ : state) {
    lane.execute_lc(bench.points.point_major, kPoints, parameters, normalization, output);
    benchmark::DoNotOptimize(output.data());
  }
}

BENCHMARK(BM_RuntimeEvaluate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LaneExecute)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  five_gluons();
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto routed = reporter.time_of("BM_RuntimeEvaluate");
  const auto lane = reporter.time_of("BM_LaneExecute");
  if (routed && lane) std::printf("lane / runtime evaluate: %.3f (goal: at least 0.95)\n", *lane / *routed);
  benchmark::Shutdown();
  return 0;
}
