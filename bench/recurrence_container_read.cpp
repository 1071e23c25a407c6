// Reading a recurrence runtime container of about 64 MiB (a generated plan of 320,000 currents
// and 1,650,000 contributions) through the whole container reader, identity remap, against the
// SHA-256 of the container's bytes plus the plan decode of the same bytes, in the same run. Goal:
// at most 1.3x (the file is read and hashed once, the plan decoded once).
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "artifact/payloads.hpp"
#include "common/sha256.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "kolvex/reader.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// The generated plan, the container written from it and the artifact that declares it, shared by
// both benchmarks. The directory is declared first and so destroyed last, which keeps the files in
// place for as long as the artifact exists.
struct ContainerReadBench {
  test::TempDir dir;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::generated_direct_plan_parts(320000, 1650000));
  std::vector<std::uint8_t> container_bytes;
  std::vector<Payload> payloads;
  test::RecurrenceRuntimeRecords records;
  std::unique_ptr<VerifiedArtifact> artifact;

  // The plan is already generated by its member initializer when this body starts. The container
  // is written first, because the manifest below copies the payload list that was handed to the
  // writer.
  ContainerReadBench() {
    records = test::write_recurrence_runtime(dir.path(), payloads, plan, test::encode_to_bytes(plan));
    // The bytes are read back from the written file, so the baseline hashes and decodes the same
    // content that the container reader loads.
    const std::string bytes = test::read_file(dir.path() / records.container.path);
    container_bytes.assign(bytes.begin(), bytes.end());
    ArtifactManifest manifest;
    manifest.payloads = payloads;
    // The table has to be built before the manifest is moved into the artifact on the next
    // statement.
    auto table = std::make_shared<const DeclaredPayloadTable>(build_declared_payload_table(manifest));
    artifact = std::make_unique<VerifiedArtifact>(
        make_verified_artifact(dir.path(), std::move(manifest), std::move(table), nullptr));
  }
};

// The first call does all the generation and writing. main makes that call to print the size, so
// none of it falls into a timed loop.
ContainerReadBench& container_bench() {
  static ContainerReadBench bench;
  return bench;
}

// The baseline: one hash of the whole container and one decode of its first member, which holds
// the plan. The layout is parsed once outside the loop and is not part of the measured time.
void BM_Sha256AndDecode(benchmark::State& state) {
  const ContainerReadBench& bench = container_bench();
  const KolvexLayout layout = parse_kolvex_layout(bench.container_bytes, false);
  const KolvexIndexEntry& member = layout.entries.front();
  const auto plan_bytes = std::span<const std::uint8_t>(bench.container_bytes).subspan(member.offset, member.length);
  for (auto _ : state) {
    Sha256Digest digest = sha256(bench.container_bytes);
    benchmark::DoNotOptimize(digest.data());
    DirectRecurrencePlan plan = DirectPlanCodec::decode(plan_bytes);
    benchmark::DoNotOptimize(plan.runtime_layout_digest().data());
    // Releasing a plan of this size takes time of its own. It is moved into a scope that ends
    // while the timer is paused, and BM_LoadContainer does the same, so neither side counts the
    // release.
    state.PauseTiming();
    { DirectRecurrencePlan released = std::move(plan); }
    state.ResumeTiming();
  }
  // The container's bytes count once per iteration, although the plan's bytes are both hashed and
  // decoded.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.container_bytes.size()));
}

void BM_LoadContainer(benchmark::State& state) {
  const ContainerReadBench& bench = container_bench();
  for (auto _ : state) {
    RecurrenceRuntimeContainerContents contents =
        load_recurrence_runtime_container(*bench.artifact, bench.records.process_directory, bench.records.context());
    benchmark::DoNotOptimize(contents.plan.runtime_layout_digest().data());
    state.PauseTiming();
    { RecurrenceRuntimeContainerContents released = std::move(contents); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench.container_bytes.size()));
}

BENCHMARK(BM_Sha256AndDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadContainer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::printf("generated container: %.1f MiB\n", static_cast<double>(container_bench().container_bytes.size()) / (1 << 20));
  // Pushes the size out before the long run starts, even when stdout is buffered.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto baseline = reporter.time_of("BM_Sha256AndDecode");
  const auto load = reporter.time_of("BM_LoadContainer");
  // The ratio needs both times, so nothing is printed when either benchmark did not run. A load of
  // 120 ms over a baseline of 100 ms prints 1.20.
  if (baseline && load) std::printf("container load / (SHA-256 + decode): %.2f (goal: at most 1.3)\n", *load / *baseline);
  benchmark::Shutdown();
  return 0;
}
