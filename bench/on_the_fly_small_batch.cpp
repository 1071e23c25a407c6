// Small batches on a warmed on-the-fly runtime: the per-point cost of a batch of one against a
// batch of 64, on the same runtime and the same 64 points (64 evaluations of one point, then one
// evaluation of 64), in alternating rounds, for the generated g g > g g g artifacts in leading
// colour (every helicity and colour order) and in contracted colour (every helicity; expanded and
// symmetric-group colour storage). A point alone runs the family's one-point forms (interaction
// stages, singleton fanout, single-lane colour contraction), which group their sums differently:
// also printed are the largest difference of a value alone from the batch's, relative to it, and
// the allocations of the timed batches of one. Goal: a batch of one at most twice the per-point
// cost of a batch of 64. Then the per-point cost of a batch of 1024 against 16 batches of 64 of the
// same points; goal: at most 1.1 times. Every figure is taken under each lane instruction set the
// host runs (baseline, AVX2, AVX-512), forced in turn on the same runtime.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "small_batch_rounds.hpp"
#include "arena_plan/lane_isa.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kLegs = 5;
constexpr std::uint32_t kPoints = 64;
constexpr std::uint32_t kLargePoints = 1024;
constexpr int kRounds = 7;

struct SmallBatchCase {
  const char* name;
  const char* color_accuracy;
  bool symmetric_group_color;
};

struct LaneSet {
  const char* name;
  LaneIsa isa;
};

constexpr LaneSet kLaneSets[] = {{"baseline", LaneIsa::baseline}, {"avx2", LaneIsa::avx2}, {"avx512", LaneIsa::avx512}};

void report(const SmallBatchCase& c, const LaneSet& lanes, NativeRuntime& runtime) {
  const ScopedLaneIsa forced(lanes.isa);
  const test::PartonPoints points = test::parton_points(kLegs, kPoints, 4242);
  const std::uint64_t stride = std::uint64_t{kLegs} * 4;

  std::vector<double> singles(kPoints), batch(kPoints);
  const auto single_pass = [&] {
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      EvaluateRequest one;
      one.momenta = std::span<const double>(points.point_major).subspan(p * stride, stride);
      one.point_count = 1;
      runtime.evaluate(one, std::span<double>(singles).subspan(p, 1));
    }
  };
  const auto batch_pass = [&] {
    EvaluateRequest all;
    all.momenta = points.point_major;
    all.point_count = kPoints;
    runtime.evaluate(all, batch);
  };
  batch_pass();  // the warm-up: constructs the family and sizes what the runtime keeps
  single_pass();
  const bench::SmallBatchFigures f = bench::measure_small_batches(single_pass, batch_pass, singles, batch, kRounds);
  benchmark::DoNotOptimize(singles.data());
  benchmark::DoNotOptimize(batch.data());
  std::printf("%-8s %-34s batch of 1 %8.1f us/point  batch of %u %8.1f us/point  ratio %5.2f (goal <= 2: %s)  largest "
              "difference alone %.1e  allocations of the timed batches of 1: %llu\n",
              lanes.name, c.name, f.single_seconds * 1e6, kPoints, f.batch_seconds * 1e6, f.ratio,
              f.ratio <= 2.0 ? "met" : "MISSED", f.largest_difference, static_cast<unsigned long long>(f.allocations));
  std::fflush(stdout);

  // Large batches: 16 evaluations of 64 points against one evaluation of the same 1024 points.
  const test::PartonPoints many = test::parton_points(kLegs, kLargePoints, 4343);
  std::vector<double> in_sixty_fours(kLargePoints), at_once(kLargePoints);
  const auto sixty_fours = [&] {
    for (std::uint32_t first = 0; first < kLargePoints; first += kPoints) {
      EvaluateRequest part;
      part.momenta = std::span<const double>(many.point_major).subspan(first * stride, kPoints * stride);
      part.point_count = kPoints;
      runtime.evaluate(part, std::span<double>(in_sixty_fours).subspan(first, kPoints));
    }
  };
  const auto all_at_once = [&] {
    EvaluateRequest all;
    all.momenta = many.point_major;
    all.point_count = kLargePoints;
    runtime.evaluate(all, at_once);
  };
  all_at_once();
  sixty_fours();
  const bench::SmallBatchFigures large =
      bench::measure_small_batches(sixty_fours, all_at_once, in_sixty_fours, at_once, kRounds);
  std::printf("%-8s %-34s batch of %u %6.1f us/point  batch of %u %6.1f us/point  ratio %5.2f (goal <= 1.1: %s)  "
              "points with the same bits: %u of %u\n",
              lanes.name, c.name, kPoints, large.single_seconds * 1e6, kLargePoints, large.batch_seconds * 1e6,
              1.0 / large.ratio, 1.0 / large.ratio <= 1.1 ? "met" : "MISSED", large.same_bits, kLargePoints);
  std::fflush(stdout);
}

// One runtime per case, measured under every lane set the host runs.
void report(const SmallBatchCase& c) {
  test::TempDir dir;
  test::OnTheFlyArtifactSpec spec;
  spec.process = test::OnTheFlyArtifactProcess::FiveGluons;
  spec.color_accuracy = c.color_accuracy;
  spec.symmetric_group_color = c.symmetric_group_color;
  const test::GeneratedOnTheFlyArtifact artifact = test::write_on_the_fly_artifact(dir.path(), spec);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  for (const LaneSet& lanes : kLaneSets) {
    if (lane_isa_available(lanes.isa)) report(c, lanes, *runtime);
  }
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
  std::printf("goals: a batch of one at most twice the per-point cost of a batch of %u; a batch of %u at most 1.1 "
              "times\n",
              kPoints, kLargePoints);
  return 0;
}
