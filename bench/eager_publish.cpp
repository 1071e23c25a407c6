// Publishing an eager runtime container of about 256 MB (a generated plan and retained tables of
// all five element types) against, in the same run, the kolvex publisher given the same member
// bytes already held in memory followed by one SHA-256 pass over the published file. Goal: at
// least 0.8 of the baseline's throughput, with the heap beyond the plan under 4 MiB during a
// publication. Both write into a temporary directory (TMPDIR, else /tmp).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "eager/container/retained.hpp"
#include "eager/container/sources.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::size_t kBuffer = 1'048'576;

// The generated plan with 8 M f64, 16 M u32, 8 M u64, 8 M i32 and 16 M u8 retained values
// (about 240 MB) in three tables.
EagerPlanV3 make_plan() {
  EagerPlanV3 plan = test::generated_eager_plan().plan;
  std::vector<RetainedTableView> views;
  for (const std::string_view name : kRetainedTableNames) views.push_back({name, 0, {}});
  {
    std::vector<double> f64(8'000'000);
    std::vector<std::uint32_t> u32(16'000'000);
    std::vector<std::uint64_t> u64(8'000'000);
    std::vector<std::int32_t> i32(8'000'000);
    std::vector<std::uint8_t> u8(16'000'000);
    for (std::size_t i = 0; i < f64.size(); ++i) f64[i] = 0.5 * static_cast<double>(i);
    for (std::size_t i = 0; i < u32.size(); ++i) u32[i] = static_cast<std::uint32_t>(i * 2654435761u);
    for (std::size_t i = 0; i < u64.size(); ++i) u64[i] = i * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < i32.size(); ++i) i32[i] = static_cast<std::int32_t>(i) - 4'000'000;
    for (std::size_t i = 0; i < u8.size(); ++i) u8[i] = static_cast<std::uint8_t>(i);
    const std::vector<RetainedColumnView> first = {{"values", std::span<const double>(f64), 2},
                                                   {"ids", std::span<const std::uint32_t>(u32), 4}};
    const std::vector<RetainedColumnView> second = {{"words", std::span<const std::uint64_t>(u64), 1},
                                                    {"signs", std::span<const std::int32_t>(i32), 1}};
    const std::vector<RetainedColumnView> third = {{"flags", std::span<const std::uint8_t>(u8), 1}};
    views[1] = {views[1].name, 4'000'000, first};
    views[20] = {views[20].name, 8'000'000, second};
    views[50] = {views[50].name, 16'000'000, third};
    plan.retained = eager_retained_layout(check_retained_table_inventory(views));
  }
  return plan;
}

struct Inputs {
  EagerPlanV3 plan = make_plan();
  test::TempDir dir;
  // The container's members as bytes, for the baseline: each member drained from the publisher's
  // own layout (a first publication, read back once outside the timing).
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> members;
  std::vector<KolvexMemberKind> kinds;
  std::uint64_t container_length = 0;

  Inputs() {
    const std::filesystem::path path = dir / "members.kolvex";
    const PublishedEagerContainer published = publish_eager_runtime_container(plan, path);
    container_length = published.container_length;
    const KolvexContainer container = open_kolvex_container(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
                                                            path, published.file_sha256);
    for (const KolvexIndexEntry& entry : container.layout().entries) {
      const auto bytes = read_kolvex_member(container, entry.path);
      members.emplace_back(entry.path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      kinds.push_back(entry.kind);
    }
    std::filesystem::remove(path);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

Sha256Digest hash_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> buffer(kBuffer);
  Sha256 sha;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return sha.finish();
}

void BM_PublishEagerContainer(benchmark::State& state) {
  Inputs& in = inputs();
  const std::filesystem::path destination = in.dir / "eager-runtime.kolvex";
  for (auto _ : state) {
    const PublishedEagerContainer published = publish_eager_runtime_container(in.plan, destination);
    benchmark::DoNotOptimize(published.file_sha256.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.container_length));
}

void BM_PublishHeldBytesThenHash(benchmark::State& state) {
  Inputs& in = inputs();
  const std::filesystem::path destination = in.dir / "held.kolvex";
  for (auto _ : state) {
    std::vector<KolvexMember> members;
    members.reserve(in.members.size());
    for (std::size_t i = 0; i < in.members.size(); ++i) {
      members.emplace_back(in.members[i].first, in.kinds[i], KolvexBytesSource{in.members[i].second});
    }
    kolvex_publish_container(destination, std::move(members));
    const Sha256Digest digest = hash_file(destination);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.container_length));
}

BENCHMARK(BM_PublishEagerContainer)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(2);
BENCHMARK(BM_PublishHeldBytesThenHash)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(2);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  Inputs& in = inputs();
  std::printf("container: %.1f MB in %zu members\n", static_cast<double>(in.container_length) / 1e6,
              in.members.size());

  // The heap a publication adds on top of the plan, weighed on its own run.
  const std::size_t peak = test::heap_peak_of(
      [&] { publish_eager_runtime_container(in.plan, in.dir / "weighed.kolvex"); });
  std::printf("publication heap peak beyond the plan: %.2f MiB (goal: under 4 MiB)\n",
              static_cast<double>(peak) / 1048576.0);
  std::fflush(stdout);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto publish = reporter.time_of("BM_PublishEagerContainer");
  const auto baseline = reporter.time_of("BM_PublishHeldBytesThenHash");
  if (publish && baseline) {
    std::printf("throughput against the held-bytes publication and hash: %.2f (goal: at least 0.8)\n",
                *baseline / *publish);
  }
  benchmark::Shutdown();
  return 0;
}
