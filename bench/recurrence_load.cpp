// Loading the 8-gluon topology-replay fixture (every helicity, every colour ordering) through the
// bootstrap fast path with a stand-in image decoder (the image prepared once; the fast path reads
// the image file, the 82-byte artifact-ID prefix and loads the runtime from the image's recipe)
// against the general body through execution.json, in the same run. Goal: the fast path no slower
// (at most 1.0x). Beside them the fast path on the same artifact whose "artifact.json" lists 500
// processes, which the fast path never parses.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct BootstrapLoadBench {
  test::TempDir dir;
  test::BootstrappedRecurrenceArtifact artifact;
  test::FakeBootstrapDecoder decoder;

  explicit BootstrapLoadBench(std::uint32_t extra_processes)
      : artifact(test::write_bootstrapped_recurrence_artifact(dir.path(), eight_gluon_spec())), decoder(artifact.image) {
    if (extra_processes > 0) pad_manifest(extra_processes);
  }

  static test::RecurrenceArtifactSpec eight_gluon_spec() {
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 8;
    spec.strategy = test::GluonRecurrenceStrategy::TopologyReplay;
    return spec;
  }

  // Copies of the process entry under other ids, ahead of it in "processes".
  void pad_manifest(std::uint32_t count) const {
    const std::filesystem::path path = dir.path() / "artifact.json";
    std::string text = test::read_file(path);
    const std::string open = "\"processes\":[";
    const std::size_t begin = text.find(open) + open.size();
    const std::size_t end = text.find("],\"runtime\":", begin);
    const std::string entry = text.substr(begin, end - begin);
    const std::string id = fmt::format("\"id\":\"{}\"", artifact.generated.process_key);
    std::string copies;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string copy = entry;
      copy.replace(copy.find(id), id.size(), fmt::format("\"id\":\"padding_{:03}\"", i));
      copies += copy + ",";
    }
    text.insert(begin, copies);
    test::write_file(path, text);
  }
};

BootstrapLoadBench& eight_gluon_bench() {
  static BootstrapLoadBench bench(0);
  return bench;
}

BootstrapLoadBench& padded_manifest_bench() {
  static BootstrapLoadBench bench(499);
  return bench;
}

void run_load(benchmark::State& state, const BootstrapLoadBench& bench, bool fast) {
  const std::filesystem::path& root = bench.dir.path();
  const std::string& key = bench.artifact.generated.process_key;
  for (auto _ : state) {
    std::unique_ptr<NativeRuntime> runtime =
        fast ? load_from_recurrence_bootstrap(root, key, bench.decoder) : load_runtime_from_artifact(root, key);
    benchmark::DoNotOptimize(runtime.get());
    state.PauseTiming();
    runtime.reset();
    state.ResumeTiming();
  }
}

void BM_ExecutionManifestRoute(benchmark::State& state) { run_load(state, eight_gluon_bench(), false); }
void BM_BootstrapRecipeRoute(benchmark::State& state) { run_load(state, eight_gluon_bench(), true); }
void BM_BootstrapRecipeRoute500Processes(benchmark::State& state) { run_load(state, padded_manifest_bench(), true); }

BENCHMARK(BM_ExecutionManifestRoute)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BootstrapRecipeRoute)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BootstrapRecipeRoute500Processes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::printf("artifact.json: %zu bytes; with 500 processes: %zu bytes\n",
              trindle::test::read_file(eight_gluon_bench().dir / "artifact.json").size(),
              trindle::test::read_file(padded_manifest_bench().dir / "artifact.json").size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto general = reporter.time_of("BM_ExecutionManifestRoute");
  const auto fast = reporter.time_of("BM_BootstrapRecipeRoute");
  if (general && fast) std::printf("fast path / execution.json route: %.2f (goal: at most 1.0)\n", *fast / *general);
  benchmark::Shutdown();
  return 0;
}
