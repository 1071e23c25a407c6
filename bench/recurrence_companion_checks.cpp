// What the bootstrap image build costs beside the load through execution.json that it runs over
// the staged files: both, for the generated contracted-colour processes of 5, 6 and 7 gluons (the
// symmetric-group colour payload) with their helicity-selector companion, whose checks both make
// whole (its dispatch against its plan once, its executor pool, its persisted selector and its
// primary colour view), and for the topology-replay and all-flow-union processes of 5 gluons.
// `--once=build` or `--once=load` with `--gluons=N` (and `--strategy=replay|union|contracted`,
// contracted by default) makes one call of that kind and nothing else after the artifact is
// written, for an instruction count of that call alone under callgrind: `--collect-atstart=no
// --toggle-collect='trindle::build_recurrence_bootstrap_image(*'` (for the load:
// `--toggle-collect='trindle::load_runtime_from_artifact(*'`).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <benchmark/benchmark.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

using Strategy = test::GluonRecurrenceStrategy;

// The bootstrap-ready artifact of `gluons` gluons of `strategy` (contracted with its companion),
// written once.
struct CompanionArtifact {
  test::TempDir dir;
  std::string key;

  CompanionArtifact(std::uint32_t gluons, Strategy strategy) {
    test::RecurrenceArtifactSpec spec;
    spec.gluons = gluons;
    spec.strategy = strategy;
    if (strategy == Strategy::Contracted) {
      spec.color_payload = test::GluonColorPayload::SymmetricGroup;
      spec.helicity_selector_companion = true;
    }
    key = test::write_recurrence_artifact(dir.path(), spec).process_key;
    test::make_recurrence_artifact_bootstrap_ready(dir.path());
  }
};

CompanionArtifact& artifact_of(std::uint32_t gluons, Strategy strategy = Strategy::Contracted) {
  static std::map<std::pair<std::uint32_t, Strategy>, std::unique_ptr<CompanionArtifact>> artifacts;
  std::unique_ptr<CompanionArtifact>& slot = artifacts[{gluons, strategy}];
  if (!slot) slot = std::make_unique<CompanionArtifact>(gluons, strategy);
  return *slot;
}

void build_image(const CompanionArtifact& a) {
  const std::vector<std::uint8_t> image = test::build_recurrence_bootstrap_image_of(a.dir.path(), a.key);
  benchmark::DoNotOptimize(image.data());
}

void load(const CompanionArtifact& a) {
  std::unique_ptr<NativeRuntime> runtime = load_runtime_from_artifact(a.dir.path(), a.key);
  benchmark::DoNotOptimize(runtime.get());
}

void BM_ImageBuild(benchmark::State& state) {
  const CompanionArtifact& a = artifact_of(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) build_image(a);
}

void BM_Load(benchmark::State& state) {
  const CompanionArtifact& a = artifact_of(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) load(a);
}

// Five gluons of topology replay (0) and all-flow union (1).
void BM_LcImageBuild(benchmark::State& state) {
  const CompanionArtifact& a = artifact_of(5, state.range(0) == 0 ? Strategy::TopologyReplay : Strategy::AllFlowUnion);
  for (auto _ : state) build_image(a);
}

void BM_LcLoad(benchmark::State& state) {
  const CompanionArtifact& a = artifact_of(5, state.range(0) == 0 ? Strategy::TopologyReplay : Strategy::AllFlowUnion);
  for (auto _ : state) load(a);
}

BENCHMARK(BM_ImageBuild)->DenseRange(5, 7)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load)->DenseRange(5, 7)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LcImageBuild)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LcLoad)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  std::string_view once;
  std::uint32_t gluons = 7;
  Strategy strategy = Strategy::Contracted;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--once=")) once = arg.substr(7);
    if (arg.starts_with("--gluons=")) gluons = static_cast<std::uint32_t>(std::atoi(argv[i] + 9));
    if (arg == "--strategy=replay") strategy = Strategy::TopologyReplay;
    if (arg == "--strategy=union") strategy = Strategy::AllFlowUnion;
  }
  if (!once.empty()) {
    const CompanionArtifact& a = artifact_of(gluons, strategy);
    if (once == "build") {
      build_image(a);
    } else if (once == "load") {
      load(a);
    } else {
      std::fprintf(stderr, "--once takes build or load\n");
      return 2;
    }
    return 0;
  }
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
