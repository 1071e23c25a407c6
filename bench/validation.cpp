// Validating the generic runtime schema of the generated execution manifest of the JSON reading
// benchmark (an eight-leg process, tens of MB) against reading it into its typed records, in the
// same run; the goal is validation within half the time of the read. The toy manifest of the
// loading tests is validated too, and both are printed per byte of manifest text: the checks are
// linear in the manifest, so the two figures stay close although the sizes differ a
// thousandfold.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/generic_runtime_validation.hpp"
#include "execution_manifest_document.hpp"
#include "json/record.hpp"
#include "loading/toy_artifact.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct ManifestFixture {
  std::string text;
  bench_manifest::ManifestCounts counts;
  ExecutionManifest manifest;

  ManifestFixture(std::string document, bench_manifest::ManifestCounts document_counts)
      : text(std::move(document)), counts(document_counts), manifest(read_json_document<ExecutionManifest>(text)) {}
};

const ManifestFixture& large() {
  static const ManifestFixture fixture = [] {
    bench_manifest::ManifestDocument document = bench_manifest::make_execution_manifest();
    return ManifestFixture(std::move(document.text), document.counts);
  }();
  return fixture;
}

const ManifestFixture& toy() {
  static const ManifestFixture fixture(test::toy::execution_manifest_json(), {});
  return fixture;
}

void BM_ReadExecutionManifest(benchmark::State& state) {
  const std::string& text = large().text;
  for (auto _ : state) {
    ExecutionManifest manifest = read_json_document<ExecutionManifest>(text);
    benchmark::DoNotOptimize(manifest.runtime_schema.stages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadExecutionManifest)->Unit(benchmark::kMillisecond);

void BM_ValidateExecutionManifest(benchmark::State& state) {
  const ManifestFixture& fixture = large();
  for (auto _ : state) validate_generic_runtime_schema(fixture.manifest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_ValidateExecutionManifest)->Unit(benchmark::kMillisecond);

void BM_ValidateToyManifest(benchmark::State& state) {
  const ManifestFixture& fixture = toy();
  for (auto _ : state) validate_generic_runtime_schema(fixture.manifest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_ValidateToyManifest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const bench_manifest::ManifestCounts& counts = large().counts;
  std::printf("execution manifest: %.1f MB; %zu current slots, %zu value slots, %zu interactions, %zu roots\n",
              static_cast<double>(large().text.size()) / 1e6, counts.current_slots, counts.value_slots,
              counts.interactions, counts.amplitude_roots);
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto read = reporter.time_of("BM_ReadExecutionManifest");
  const auto validate = reporter.time_of("BM_ValidateExecutionManifest");
  const auto toy_validate = reporter.time_of("BM_ValidateToyManifest");
  if (read && validate) std::printf("validation / typed read time: %.2f (goal: at most 0.5)\n", *validate / *read);
  if (validate && toy_validate) {
    std::printf("validation time per manifest byte: %.2f ns (generated), %.2f ns (toy)\n",
                *validate * 1e9 / static_cast<double>(large().text.size()),
                *toy_validate * 1e9 / static_cast<double>(toy().text.size()));
  }
  benchmark::Shutdown();
  return 0;
}
