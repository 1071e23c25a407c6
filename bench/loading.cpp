// Loading a toy artifact end to end through the general load body, up to the compiled kind's
// loader (a stand-in that takes the manifest and returns at once), against the bare cost of
// opening "artifact.json" and reading every payload it declares through the verified reader. The
// goal is the general body within 25% of that baseline; the ratio is printed after the runs, with
// the ratio to the narrower baseline of only the two payloads the general body itself reads (the
// execution manifest and the physics).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "artifact/manifest.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/manifest/execution_manifest.hpp"
#include "loading/toy_artifact.hpp"
#include "timing_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trindle;

// The toy artifact, written once into a private temporary directory that is removed at exit.
struct ToyDirectory {
  fs::path root;

  ToyDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/loading-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = fs::canonical(pattern);
    test::toy::toy_artifact().write(root);
  }
  ~ToyDirectory() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const ToyDirectory& toy() {
  static const ToyDirectory directory;
  return directory;
}

struct NoLaneState : KindLaneState {};

class StandInCompiledLoader : public CompiledKindLoader {
 public:
  std::unique_ptr<KindLaneState> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot,
                                      std::shared_ptr<const ResolvedPhysicsMetadata>) override {
    benchmark::DoNotOptimize(manifest.get());
    return std::make_unique<NoLaneState>();
  }
};

void BM_OpenManifestAndReadPayloads(benchmark::State& state) {
  const fs::path& root = toy().root;
  for (auto _ : state) {
    const OpenedArtifactManifest opened = open_artifact_manifest(root);
    for (const Payload& payload : opened.manifest.payloads) {
      const std::vector<std::uint8_t> bytes = read_verified_payload(opened.artifact_root, payload);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
}
BENCHMARK(BM_OpenManifestAndReadPayloads)->Unit(benchmark::kMicrosecond);

void BM_OpenManifestAndReadLoadedPayloads(benchmark::State& state) {
  const fs::path& root = toy().root;
  for (auto _ : state) {
    const OpenedArtifactManifest opened = open_artifact_manifest(root);
    for (const Payload& payload : opened.manifest.payloads) {
      if (payload.role != PayloadRole::EvaluatorManifest && payload.role != PayloadRole::RuntimePhysics) continue;
      const std::vector<std::uint8_t> bytes = read_verified_payload(opened.artifact_root, payload);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
}
BENCHMARK(BM_OpenManifestAndReadLoadedPayloads)->Unit(benchmark::kMicrosecond);

void BM_GeneralLoadBody(benchmark::State& state) {
  StandInCompiledLoader compiled;
  KindLoaders loaders;
  loaders.compiled = &compiled;
  const fs::path& root = toy().root;
  for (auto _ : state) {
    LoadedRuntime runtime = load_runtime_from_artifact(root, std::nullopt, loaders);
    benchmark::DoNotOptimize(runtime.lane_state.get());
  }
}
BENCHMARK(BM_GeneralLoadBody)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto body = reporter.time_of("BM_GeneralLoadBody");
  const auto bare = reporter.time_of("BM_OpenManifestAndReadPayloads");
  const auto loaded = reporter.time_of("BM_OpenManifestAndReadLoadedPayloads");
  if (body && bare) {
    std::printf("general load body / open and verified reads of every payload: %.2f (goal: at most 1.25)\n",
                *body / *bare);
  }
  if (body && loaded) {
    std::printf("general load body / open and verified reads of the payloads it reads: %.2f\n", *body / *loaded);
  }
  benchmark::Shutdown();
  return 0;
}
