// Small batches on a warmed on-the-fly runtime: the per-point cost of a batch of one against a
// batch of 64, on the same runtime and the same 64 points (64 evaluations of one point, then one
// evaluation of 64), in alternating rounds, for the generated g g > g g g artifacts in leading
// colour (every helicity and colour order) and in contracted colour (every helicity; expanded and
// symmetric-group colour storage). Also counted: the points whose value alone has the bits it has
// in the batch, and the allocations of the timed batches of one. Goal: a batch of one at most twice
// the per-point cost of a batch of 64, every point alone with the batch's bits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kLegs = 5;
constexpr std::uint32_t kPoints = 64;
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

template <typename Work>
double seconds_of(Work&& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SmallBatchCase {
  const char* name;
  const char* color_accuracy;
  bool symmetric_group_color;
};

void report(const SmallBatchCase& c) {
  test::TempDir dir;
  test::OnTheFlyArtifactSpec spec;
  spec.process = test::OnTheFlyArtifactProcess::FiveGluons;
  spec.color_accuracy = c.color_accuracy;
  spec.symmetric_group_color = c.symmetric_group_color;
  const test::GeneratedOnTheFlyArtifact artifact = test::write_on_the_fly_artifact(dir.path(), spec);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  const test::PartonPoints points = test::parton_points(kLegs, kPoints, 4242);
  const std::uint64_t stride = std::uint64_t{kLegs} * 4;

  std::vector<double> singles(kPoints), batch(kPoints);
  const auto single_pass = [&] {
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      EvaluateRequest one;
      one.momenta = std::span<const double>(points.point_major).subspan(p * stride, stride);
      one.point_count = 1;
      runtime->evaluate(one, std::span<double>(singles).subspan(p, 1));
    }
  };
  const auto batch_pass = [&] {
    EvaluateRequest all;
    all.momenta = points.point_major;
    all.point_count = kPoints;
    runtime->evaluate(all, batch);
  };
  batch_pass();  // the warm-up: constructs the family and sizes what the runtime keeps
  single_pass();
  std::uint32_t same = 0;
  for (std::uint32_t p = 0; p < kPoints; ++p) same += std::memcmp(&singles[p], &batch[p], sizeof(double)) == 0 ? 1 : 0;

  double single_best = 0.0, batch_best = 0.0;
  std::vector<double> ratios;
  std::uint64_t allocations = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t before = bench::allocations();
    const double single_seconds = seconds_of(single_pass) / kPoints;
    allocations += bench::allocations() - before;
    const double batch_seconds = seconds_of(batch_pass) / kPoints;
    single_best = round == 0 ? single_seconds : std::min(single_best, single_seconds);
    batch_best = round == 0 ? batch_seconds : std::min(batch_best, batch_seconds);
    ratios.push_back(single_seconds / batch_seconds);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  const double ratio = ratios[kRounds / 2];
  benchmark::DoNotOptimize(singles.data());
  benchmark::DoNotOptimize(batch.data());
  std::printf("%-34s batch of 1 %8.1f us/point  batch of %u %8.1f us/point  ratio %5.2f (goal <= 2: %s)  points alone "
              "with the batch's bits: %u of %u  allocations of the timed batches of 1: %llu\n",
              c.name, single_best * 1e6, kPoints, batch_best * 1e6, ratio, ratio <= 2.0 ? "met" : "MISSED", same,
              kPoints, static_cast<unsigned long long>(allocations));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --filter=TEXT runs only the cases whose name holds TEXT.
  std::string_view filter;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg(argv[a]);
    if (arg.starts_with("--filter=")) {
      filter = arg.substr(9);
    } else {
      std::fprintf(stderr, "usage: %s [--filter=TEXT]  (cases whose name holds TEXT)\n", argv[0]);
      return 1;
    }
  }
  std::printf("warmed on-the-fly runtime, g g > g g g: a batch of one against a batch of %u, per point, on the same %u "
              "points (times: best of %d alternating rounds; ratio: median round)\n",
              kPoints, kPoints, kRounds);
  const SmallBatchCase cases[] = {
      {"leading colour", "lc", false},
      {"contracted colour expanded", "full", false},
      {"contracted colour symmetric-group", "full", true},
  };
  for (const SmallBatchCase& c : cases) {
    if (std::string_view(c.name).find(filter) != std::string_view::npos) report(c);
  }
  std::printf("goal: a batch of one at most twice the per-point cost of a batch of %u, with the batch's bits\n",
              kPoints);
  return 0;
}
