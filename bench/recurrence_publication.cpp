// Publishing the recurrence runtime container of a generated plan whose payload is about 64 MiB
// (320,000 currents, 1,650,000 contributions), against writing as many bytes as the published
// container holds to a file and flushing it fully to storage, in the same run. Goals: at most 2x
// the write and flush, with the heap beyond the plan at most 8 MiB during a publication. Both write
// into a temporary directory (TMPDIR, else /tmp).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/fd.hpp"
#include "recurrence/builder_bridge/runtime_container_publisher.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct PublicationInputs {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::generated_direct_plan_parts(320000, 1650000));
  test::TempDir dir;
  std::uint64_t container_size = 0;

  PublicationInputs() {
    const std::filesystem::path path = dir / "sized.kolvex";
    container_size = builder_bridge::publish_recurrence_runtime_container(path, plan, std::nullopt).container_size;
    std::filesystem::remove(path);
  }
};

PublicationInputs& inputs() {
  static PublicationInputs in;
  return in;
}

void BM_PublishRuntimeContainer(benchmark::State& state) {
  PublicationInputs& in = inputs();
  const std::filesystem::path destination = in.dir / "recurrence-runtime.kolvex";
  for (auto _ : state) {
    const auto summary = builder_bridge::publish_recurrence_runtime_container(destination, in.plan, std::nullopt);
    benchmark::DoNotOptimize(summary.index_sha256.data());
    state.PauseTiming();
    std::filesystem::remove(destination);  // the publication never replaces a file
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.container_size));
}

// The same number of bytes written through a 1 MiB buffer into a new file, which is then flushed
// to storage and closed.
void BM_WriteAndFlush(benchmark::State& state) {
  PublicationInputs& in = inputs();
  const std::filesystem::path path = in.dir / "written.bin";
  std::vector<std::uint8_t> buffer(1'048'576, 0x5A);
  for (auto _ : state) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
      state.SkipWithError("could not create the file");
      break;
    }
    for (std::uint64_t left = in.container_size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const ssize_t written = ::write(fd.get(), buffer.data(), n);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        state.SkipWithError("could not write the file");
        break;
      }
      left -= static_cast<std::uint64_t>(written);
    }
    while (::fsync(fd.get()) != 0 && errno == EINTR) {
    }
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.container_size));
}

BENCHMARK(BM_PublishRuntimeContainer)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_WriteAndFlush)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  PublicationInputs& in = inputs();
  std::printf("published container: %.1f MiB\n", static_cast<double>(in.container_size) / (1 << 20));

  // The heap a publication adds on top of the plan, weighed on its own run.
  const std::filesystem::path weighed = in.dir / "weighed.kolvex";
  const std::size_t peak = test::heap_peak_of(
      [&] { builder_bridge::publish_recurrence_runtime_container(weighed, in.plan, std::nullopt); });
  std::filesystem::remove(weighed);
  std::printf("publication heap peak beyond the plan: %.2f MiB (goal: at most 8 MiB)\n",
              static_cast<double>(peak) / 1048576.0);
  std::fflush(stdout);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "BM_PublishRuntimeContainer", "BM_WriteAndFlush",
                              "publication / write and flush of as many bytes", 2.0);
  benchmark::Shutdown();
  return 0;
}
