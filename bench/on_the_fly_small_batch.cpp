// Small batches on warmed on-the-fly runtimes: the per-point cost of a batch of one against a
// batch of 64, on the same runtime and the same 64 points (64 evaluations of one point, then one
// evaluation of 64), in alternating rounds, for the generated artifacts of g g > g g g in leading
// colour (every helicity and colour order) and in contracted colour (every helicity; expanded and
// symmetric-group colour storage), of g g > 4 g in contracted colour (expanded) and of the quark
// lines u u~ > g g and u u~ > g g g in leading colour. A point alone runs the family's one-point
// forms (interaction stages, singleton fanout, single-lane colour contraction), which group their
// sums differently: also printed are the largest difference of a value alone from the batch's,
// relative to it, the largest value, and the allocations of the timed batches of one. Goal: a
// batch of one at most twice the per-point cost of a batch of 64. Then, for g g > g g g, the
// per-point cost of a batch of 1024 against 16 batches of 64 of the same points, with the largest
// value; goal: at most 1.1 times. The points are physical (incoming legs of positive energy); a
// row whose values are all zero compares nothing, and fails the run. Every figure is taken under
// each lane instruction set the host runs (baseline, AVX2, AVX-512), forced in turn on the same
// runtime; `--lanes=NAME` takes one of them only, `--filter=TEXT` the cases whose name holds TEXT.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "runtime_small_batch.hpp"
#include "arena_plan/lane_isa.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kPoints = bench::kSmallBatchPoints;
constexpr std::uint32_t kLargePoints = 1024;
constexpr int kRounds = 9;

struct SmallBatchCase {
  const char* name;
  test::OnTheFlyArtifactProcess process;
  std::uint32_t legs;
  const char* color_accuracy;
  bool symmetric_group_color;
  bool large_batches;  // also 1024 points against 16 batches of 64
};

// Whether the rows' values compared anything.
bool report(const SmallBatchCase& c, const bench::LaneSet& lanes, NativeRuntime& runtime) {
  const bool small = bench::report_runtime_small_batch(c.name, lanes, runtime, c.legs, kRounds);
  if (!c.large_batches) return small;
  const ScopedLaneIsa forced(lanes.isa);
  const std::uint32_t kLegs = c.legs;
  const std::uint64_t stride = std::uint64_t{kLegs} * 4;

  // Large batches: 16 evaluations of 64 points against one evaluation of the same 1024 points.
  const std::vector<double> many = test::parton_physical_momenta(test::parton_points(kLegs, kLargePoints, 4343));
  std::vector<double> in_sixty_fours(kLargePoints), at_once(kLargePoints);
  const auto sixty_fours = [&] {
    for (std::uint32_t first = 0; first < kLargePoints; first += kPoints) {
      EvaluateRequest part;
      part.momenta = std::span<const double>(many).subspan(first * stride, kPoints * stride);
      part.point_count = kPoints;
      runtime.evaluate(part, std::span<double>(in_sixty_fours).subspan(first, kPoints));
    }
  };
  const auto all_at_once = [&] {
    EvaluateRequest all;
    all.momenta = many;
    all.point_count = kLargePoints;
    runtime.evaluate(all, at_once);
  };
  all_at_once();
  sixty_fours();
  const bench::SmallBatchFigures large =
      bench::measure_small_batches(sixty_fours, all_at_once, in_sixty_fours, at_once, kRounds);
  std::printf("%-8s %-40s batch of %u %6.1f us/point  batch of %u %6.1f us/point  ratio %5.2f (goal <= 1.1: %s)  "
              "points with the same bits: %u of %u  largest value %.1e\n",
              lanes.name, c.name, kPoints, large.single_seconds * 1e6, kLargePoints, large.batch_seconds * 1e6,
              1.0 / large.ratio, 1.0 / large.ratio <= 1.1 ? "met" : "MISSED", large.same_bits, kLargePoints,
              large.largest_value);
  std::fflush(stdout);
  return bench::values_compared(large, lanes.name, c.name) && small;
}

// One runtime per case, measured under every lane set the host runs; whether every row's values
// compared anything.
bool report(const SmallBatchCase& c, std::span<const bench::LaneSet> lane_sets) {
  test::TempDir dir;
  test::OnTheFlyArtifactSpec spec;
  spec.process = c.process;
  spec.color_accuracy = c.color_accuracy;
  spec.symmetric_group_color = c.symmetric_group_color;
  const test::GeneratedOnTheFlyArtifact artifact = test::write_on_the_fly_artifact(dir.path(), spec);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  bool compared = true;
  for (const bench::LaneSet& lanes : lane_sets) compared = report(c, lanes, *runtime) && compared;
  return compared;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --filter=TEXT runs only the cases whose name holds TEXT.
  // --lanes=NAME measures under that lane set only (baseline, avx2 or avx512).
  std::string_view filter;
  std::string_view only_lanes;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg(argv[a]);
    if (arg.starts_with("--filter=")) {
      filter = arg.substr(9);
    } else if (arg.starts_with("--lanes=")) {
      only_lanes = arg.substr(8);
    } else {
      std::fprintf(stderr, "usage: %s [--filter=TEXT] [--lanes=NAME]  (cases whose name holds TEXT, under one lane set)\n",
                   argv[0]);
      return 1;
    }
  }
  const std::vector<bench::LaneSet> lane_sets = bench::measured_lane_sets(only_lanes);
  std::printf("warmed on-the-fly runtimes: a batch of one against a batch of %u, per point, on the same %u points "
              "(times: best of %d alternating rounds, each kind settled in passes of its own; ratio: median round; "
              "interleaved: the ratio of each kind's first pass, right after the other kind)\n",
              kPoints, kPoints, kRounds);
  using Process = test::OnTheFlyArtifactProcess;
  const SmallBatchCase cases[] = {
      {"g g > g g g leading colour", Process::FiveGluons, 5, "lc", false, true},
      {"g g > g g g contracted expanded", Process::FiveGluons, 5, "full", false, true},
      {"g g > g g g contracted symmetric-group", Process::FiveGluons, 5, "full", true, true},
      {"g g > 4 g contracted expanded", Process::SixGluons, 6, "full", false, false},
      {"u u~ > g g leading colour", Process::QuarkPairGluons, 4, "lc", false, false},
      {"u u~ > g g g leading colour", Process::QuarkPairThreeGluons, 5, "lc", false, false},
  };
  bool compared = true;
  for (const SmallBatchCase& c : cases) {
    if (std::string_view(c.name).find(filter) != std::string_view::npos) compared = report(c, lane_sets) && compared;
  }
  std::printf("goals: a batch of one at most twice the per-point cost of a batch of %u; a batch of %u at most 1.1 "
              "times\n",
              kPoints, kLargePoints);
  return compared ? 0 : 1;
}
