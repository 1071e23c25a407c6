// What the bootstrap image build costs beside the load through execution.json that it runs over
// the staged files: both, for the generated contracted-colour processes of 5, 6 and 7 gluons (the
// symmetric-group colour payload) with their helicity-selector companion, whose checks both make
// whole (its dispatch against its plan once, its executor pool, its persisted selector and its
// primary colour view), and for the topology-replay and all-flow-union processes of 5 gluons.
// `--once=build`, `--once=load` or `--once=fast` with `--gluons=N` (and
// `--strategy=replay|union|contracted`, contracted by default) makes one call of that kind and
// nothing else after the artifact is written (for the fast load, with its image built and
// declared), for an instruction count of that call alone under callgrind: `--collect-atstart=no
// --toggle-collect='trindle::build_recurrence_bootstrap_image(*'` (for the load:
// `--toggle-collect='trindle::load_runtime_from_artifact(*'`, for the load with the image:
// `--toggle-collect='trindle::load_native_runtime(*'`). `--rounds=N` times N interleaved rounds of
// one image build and one load of that process in CPU time (the process's, kernel time included)
// and prints the medians and their ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// written once, with what the image build is given: the build context and the bytes of the
// process's execution manifest and physics, as the artifact writer holds them.
struct CompanionArtifact {
  test::TempDir dir;
  std::string key;
  std::string context;
  std::string execution;
  std::string physics;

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
    context = test::recurrence_bootstrap_build_context(dir.path(), key);
    execution = test::read_file(dir.path() / "processes" / key / "execution.json");
    physics = test::read_file(dir.path() / "processes" / key / "physics.json");
  }
};

CompanionArtifact& artifact_of(std::uint32_t gluons, Strategy strategy = Strategy::Contracted) {
  static std::map<std::pair<std::uint32_t, Strategy>, std::unique_ptr<CompanionArtifact>> artifacts;
  std::unique_ptr<CompanionArtifact>& slot = artifacts[{gluons, strategy}];
  if (!slot) slot = std::make_unique<CompanionArtifact>(gluons, strategy);
  return *slot;
}

std::vector<std::uint8_t> image_of(const CompanionArtifact& a) {
  return build_recurrence_bootstrap_image(as_bytes(a.context), as_bytes(a.execution), as_bytes(a.physics));
}

void build_image(const CompanionArtifact& a) {
  const std::vector<std::uint8_t> image = image_of(a);
  benchmark::DoNotOptimize(image.data());
}

void load(const CompanionArtifact& a) {
  std::unique_ptr<NativeRuntime> runtime = load_runtime_from_artifact(a.dir.path(), a.key);
  benchmark::DoNotOptimize(runtime.get());
}

// The artifact with its image built and declared: the load entry takes the fast path.
void load_with_image(const CompanionArtifact& a) {
  std::unique_ptr<NativeRuntime> runtime = load_native_runtime(a.dir.path(), a.key);
  benchmark::DoNotOptimize(runtime.get());
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// `rounds` rounds of one image build and one load, alternating which goes first; the medians of
// their CPU times.
void interleaved_rounds(const CompanionArtifact& a, std::uint32_t rounds) {
  std::vector<double> builds, loads;
  const auto timed = [](auto&& call, const CompanionArtifact& artifact, std::vector<double>& into) {
    const double start = process_cpu_seconds();
    call(artifact);
    into.push_back(process_cpu_seconds() - start);
  };
  build_image(a);
  load(a);
  for (std::uint32_t r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      timed(build_image, a, builds);
      timed(load, a, loads);
    } else {
      timed(load, a, loads);
      timed(build_image, a, builds);
    }
  }
  const double build = median(builds), loaded = median(loads);
  std::printf("image build %.3f ms, load %.3f ms (CPU time, medians of %u rounds): build / load %.3f\n", 1e3 * build,
              1e3 * loaded, rounds, build / loaded);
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
  std::uint32_t rounds = 0;
  std::uint32_t gluons = 7;
  Strategy strategy = Strategy::Contracted;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--once=")) once = arg.substr(7);
    if (arg.starts_with("--rounds=")) rounds = static_cast<std::uint32_t>(std::atoi(argv[i] + 9));
    if (arg.starts_with("--gluons=")) gluons = static_cast<std::uint32_t>(std::atoi(argv[i] + 9));
    if (arg == "--strategy=replay") strategy = Strategy::TopologyReplay;
    if (arg == "--strategy=union") strategy = Strategy::AllFlowUnion;
  }
  if (rounds > 0) {
    interleaved_rounds(artifact_of(gluons, strategy), rounds);
    return 0;
  }
  if (!once.empty()) {
    const CompanionArtifact& a = artifact_of(gluons, strategy);
    if (once == "build") {
      build_image(a);
    } else if (once == "load") {
      load(a);
    } else if (once == "fast") {
      test::declare_recurrence_bootstrap_image(a.dir.path(), a.key, image_of(a));
      load_with_image(a);
    } else {
      std::fprintf(stderr, "--once takes build, load or fast\n");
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
