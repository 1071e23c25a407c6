// Loading the five-gluon on-the-fly fixture artifact (g g > g g g over the colour-ordered model
// template) end to end, against, in the same run, what the load cannot avoid: opening
// "artifact.json", the verified reads of the process's payloads (public metadata, execution.json,
// kernel-pack manifest, runtime container), the seed decode, and the template catalog's parse,
// digest verification and loading. Goal: the whole load at most 1.3x that floor.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "json/record.hpp"
#include "kolvex/verified_container.hpp"
#include "engine/recurrence/load/recurrence_sha256.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct OnTheFlyLoadBench {
  test::TempDir dir;
  test::GeneratedOnTheFlyArtifact artifact;

  OnTheFlyLoadBench() {
    test::OnTheFlyArtifactSpec spec;
    spec.process = test::OnTheFlyArtifactProcess::FiveGluons;
    artifact = test::write_on_the_fly_artifact(dir.path(), spec);
  }
};

const OnTheFlyLoadBench& five_gluons() {
  static const OnTheFlyLoadBench bench;
  return bench;
}

void BM_OnTheFlyLoad(benchmark::State& state) {
  const OnTheFlyLoadBench& bench = five_gluons();
  for (auto _ : state) {
    std::unique_ptr<NativeRuntime> runtime = load_native_runtime(bench.dir.path(), bench.artifact.process_key);
    benchmark::DoNotOptimize(runtime.get());
    state.PauseTiming();
    runtime.reset();
    state.ResumeTiming();
  }
}

// The reads and decodes the load is made of, nothing built from them.
void BM_VerifiedReadsSeedAndCatalog(benchmark::State& state) {
  const OnTheFlyLoadBench& bench = five_gluons();
  const std::string& key = bench.artifact.process_key;
  const std::string container_path = test::on_the_fly_container_path(key);
  for (auto _ : state) {
    const SelectedArtifact selected = open_selected_artifact(bench.dir.path(), key);
    const VerifiedArtifact& artifact = selected.artifact;
    benchmark::DoNotOptimize(read_declared_payload(artifact, test::on_the_fly_public_metadata_path(key)).size());
    benchmark::DoNotOptimize(read_declared_payload(artifact, "processes/" + key + "/execution.json").size());
    const Payload& declared = find_declared_payload(artifact, container_path);
    const KolvexContainer container = open_verified_kolvex_container(
        open_declared_payload(artifact, container_path), artifact.root / container_path,
        decode_recurrence_sha256_hex(declared.sha256));
    const OnTheFlyProcessSeed seed =
        decode_on_the_fly_process_seed(read_kolvex_member(container, "on-the-fly/process-seed-v1.bin"));
    benchmark::DoNotOptimize(&seed);
    const std::vector<std::uint8_t> pack_bytes = read_declared_payload(artifact, test::kOnTheFlyPackManifestPath);
    PreparedKernelPackManifest pack = parse_prepared_kernel_pack_json(
        std::string_view(reinterpret_cast<const char*>(pack_bytes.data()), pack_bytes.size()));
    RecurrenceTemplateInput input = load_semantic_template_catalog(
        verify_semantic_catalog_digests(parse_json_document(*pack.recurrence_template)));
    benchmark::DoNotOptimize(&input);
  }
}

BENCHMARK(BM_OnTheFlyLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VerifiedReadsSeedAndCatalog)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  five_gluons();
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto load = reporter.time_of("BM_OnTheFlyLoad");
  const auto floor = reporter.time_of("BM_VerifiedReadsSeedAndCatalog");
  if (load && floor) std::printf("on-the-fly load / reads, seed and catalog: %.2f (goal: at most 1.3)\n", *load / *floor);
  benchmark::Shutdown();
  return 0;
}
