// A point evaluated alone on a warmed on-the-fly runtime runs the family's one-point forms (its
// interaction stages, singleton fanout groups and single-lane colour contraction) and agrees with
// the same point in a batch to rounding: every cell and total, before the runtime saw the batch (a
// family sized for one point) and after (a family sized for the batch), in leading colour and in
// contracted colour with either colour storage. The contracted totals keep their last colour-entry
// walk: another helicity selection at the same tile must not reuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "support/outcome.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace trindle::on_the_fly_small_batch_test {

constexpr std::uint32_t kLegs = 5;
constexpr std::uint32_t kPoints = 64;
constexpr double kTolerance = 1e-13;

struct SmallBatchCase {
  const char* name;
  const char* color_accuracy;
  bool symmetric_group_color;
};

class OnTheFlySmallBatch : public ::testing::TestWithParam<SmallBatchCase> {};

// The generated artifact of `process` in `dir`.
test::GeneratedOnTheFlyArtifact generated(const test::TempDir& dir, test::OnTheFlyArtifactProcess process,
                                          const char* color_accuracy, bool symmetric_group_color = false) {
  test::OnTheFlyArtifactSpec spec;
  spec.process = process;
  spec.color_accuracy = color_accuracy;
  spec.symmetric_group_color = symmetric_group_color;
  return test::write_on_the_fly_artifact(dir.path(), spec);
}

std::vector<double> evaluate(NativeRuntime& runtime, std::span<const double> momenta, std::uint32_t points,
                             RequestedSelection helicities = std::nullopt) {
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  request.helicities = helicities;
  std::vector<double> out(points, 0.0);
  runtime.evaluate(request, out);
  return out;
}

// The totals and the cells (point-major) of a run of points.
struct PointValues {
  std::vector<double> totals;
  std::vector<double> cells;
};

// The retained family of the runtime's lane.
QueryFamily& retained_family(NativeRuntime& runtime) {
  QueryFamilyArena& arena = dynamic_cast<LoadedOnTheFlyRuntime&>(runtime.on_the_fly_runtime()).lane().arena();
  EXPECT_TRUE(arena.current.has_value() && *arena.current < arena.slots.size());
  return arena.slots.at(*arena.current);
}

// Stands in for the executor of every row group of a family, its interaction-stage kernels and its
// fused fanout kernels, counting each call and forwarding it to what it replaced.
class RouteCounter {
 public:
  explicit RouteCounter(QueryFamily& family) : executors_(family.bindings.size()) {
    active_ = this;
    for (std::size_t g = 0; g < family.bindings.size(); ++g) {
      PreparedExecutorBinding& binding = family.bindings[g];
      executors_[g] = {binding.entry, binding.context, this, g};
      binding.entry = counted_executor;
      binding.context = &executors_[g];
    }
    for (DirectInteractionStage& stage : family.interaction_plan.stages) {
      stage_kernels_.emplace(&stage.program, stage.kernel);
      stage.kernel = counted_stage;
    }
    for (std::optional<SingletonFanoutGroup>& group : family.fanout_groups.groups) {
      if (!group || group->fused.kernel == nullptr) continue;
      fanout_kernels_.emplace(group->fused.scale, group->fused.kernel);
      group->fused.kernel = counted_fanout;
    }
    calls.assign(family.bindings.size(), 0);
  }
  ~RouteCounter() { active_ = nullptr; }
  RouteCounter(const RouteCounter&) = delete;
  RouteCounter& operator=(const RouteCounter&) = delete;

  void reset() {
    std::ranges::fill(calls, 0);
    stage_runs = fanout_runs = 0;
  }

  std::vector<std::uint64_t> calls;  // per row group: executor calls
  std::uint64_t stage_runs = 0;
  std::uint64_t fanout_runs = 0;

 private:
  struct Executor {
    DirectExecutorFn entry;
    void* context;
    RouteCounter* counter;
    std::size_t group;
  };

  static std::int32_t counted_executor(void* context, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                       DirectWorkspaceView workspace, DirectMomentumView momenta,
                                       DirectSplitPlanes parameters, DirectSplitPlanes factors) {
    const auto& executor = *static_cast<const Executor*>(context);
    ++executor.counter->calls[executor.group];
    return executor.entry(executor.context, rows, row_count, points, workspace, momenta, parameters, factors);
  }
  static void counted_stage(const InteractionBundle& bundle, const DirectWorkspaceView& workspace,
                            const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                            const DirectSplitPlanes& factors, const InteractionProgram& program) {
    ++active_->stage_runs;
    active_->stage_kernels_.at(&program)(bundle, workspace, momenta, parameters, factors, program);
  }
  static void counted_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                             const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                             const DirectSplitPlanes& factors, const FusedFanoutView& fanout) {
    ++active_->fanout_runs;
    active_->fanout_kernels_.at(&scale)(scale, workspace, momenta, parameters, factors, fanout);
  }

  static inline RouteCounter* active_ = nullptr;
  std::vector<Executor> executors_;
  std::map<const InteractionProgram*, InteractionProgramKernel> stage_kernels_;
  std::map<const DirectIntrinsicScale*, FusedFanoutKernel> fanout_kernels_;
};

TEST_P(OnTheFlySmallBatch, APointAloneAgreesWithTheBatchToRounding) {
  const SmallBatchCase& c = GetParam();
  test::TempDir dir;
  const test::GeneratedOnTheFlyArtifact artifact =
      generated(dir, test::OnTheFlyArtifactProcess::FiveGluons, c.color_accuracy, c.symmetric_group_color);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  const test::PartonPoints points = test::parton_points(kLegs, kPoints, 811);
  const std::size_t stride = std::size_t{kLegs} * 4;
  const auto momenta_of = [&](std::uint32_t first, std::uint32_t count) {
    return std::span<const double>(points.point_major).subspan(first * stride, count * stride);
  };
  const auto run = [&](std::uint32_t first, std::uint32_t count) {
    const ResolvedEvaluationRecord resolved = runtime->evaluate_resolved(momenta_of(first, count), count,
                                                                         std::nullopt, std::nullopt);
    return PointValues{evaluate(*runtime, momenta_of(first, count), count), resolved.values};
  };
  const auto alone = [&] {
    PointValues out;
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      const PointValues one = run(p, 1);
      out.totals.push_back(one.totals[0]);
      out.cells.insert(out.cells.end(), one.cells.begin(), one.cells.end());
    }
    return out;
  };

  const PointValues first = alone();  // the selection's family is built for one point

  // A point alone takes the one-point route: each stage runs once, at its first group, and calls
  // no executor of the groups it covers; each contribution group the fanout compiled runs in the
  // fused kernels instead of its executor; every other group calls its executor once. A batch
  // calls every executor and neither the stages nor the fanout.
  QueryFamily& family = retained_family(*runtime);
  RouteCounter counter(family);
  evaluate(*runtime, momenta_of(0, 1), 1);
  std::uint64_t stages = 0, covered = 0, fanned = 0;
  for (std::size_t g = 0; g < family.record.row_groups.size(); ++g) {
    const std::uint32_t kind = family.interaction_plan.dispatch.at(g).kind;
    const bool fanout = family.record.row_groups[g].role == DirectExecutorRole::Contribution &&
                        family.fanout_groups.groups.at(g).has_value();
    stages += kind == DirectRowGroupDispatch::kRunStage ? 1 : 0;
    covered += kind == DirectRowGroupDispatch::kAbsorbed ? 1 : 0;
    fanned += kind == DirectRowGroupDispatch::kRunGroup && fanout ? 1 : 0;
    const std::uint64_t expected = kind == DirectRowGroupDispatch::kRunGroup && !fanout ? 1 : 0;
    EXPECT_EQ(counter.calls[g], expected) << "row group " << g << " of kind " << kind;
  }
  EXPECT_GT(covered, 0u);
  EXPECT_GT(fanned, 0u);
  EXPECT_EQ(counter.stage_runs, stages);
  EXPECT_GE(counter.fanout_runs, fanned);
  counter.reset();
  evaluate(*runtime, momenta_of(0, 8), 8);
  ASSERT_GT(counter.calls.at(0), 0u);
  EXPECT_EQ(counter.calls, std::vector<std::uint64_t>(family.record.row_groups.size(), counter.calls[0]));
  EXPECT_EQ(counter.stage_runs + counter.fanout_runs, 0u);

  const PointValues batch = run(0, kPoints);
  const PointValues after = alone();  // and now holds the batch
  ASSERT_EQ(batch.cells.size() % kPoints, 0u);
  const std::size_t cells = batch.cells.size() / kPoints;
  ASSERT_GT(cells, 1u);
  ASSERT_EQ(first.cells.size(), batch.cells.size());
  ASSERT_EQ(after.cells.size(), batch.cells.size());
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    const double total = batch.totals[p];
    ASSERT_TRUE(std::isfinite(total) && total > 0.0) << "point " << p;
    const double bound = kTolerance * total;
    EXPECT_NEAR(first.totals[p], total, bound) << "point " << p << " alone before the batch";
    EXPECT_NEAR(after.totals[p], total, bound) << "point " << p << " alone after the batch";
    for (std::size_t k = p * cells; k < (p + 1) * cells; ++k) {
      ASSERT_NEAR(first.cells[k], batch.cells[k], bound) << "point " << p << " cell " << k - p * cells << " before";
      ASSERT_NEAR(after.cells[k], batch.cells[k], bound) << "point " << p << " cell " << k - p * cells << " after";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colour, OnTheFlySmallBatch,
                         ::testing::Values(SmallBatchCase{"LeadingColour", "lc", false},
                                           SmallBatchCase{"ContractedExpanded", "full", false},
                                           SmallBatchCase{"ContractedSymmetricGroup", "full", true}),
                         [](const ::testing::TestParamInfo<SmallBatchCase>& info) {
                           return std::string(info.param.name);
                         });

// A leading-colour batch larger than the manifest's tile size (8 in the generated artifacts) runs
// in tiles of at most that size, as even as they can be: the family keeps a workspace for one tile,
// and every value has the bits of the same batch run as one tile (the profile's road), which a
// remainder tile of one point, evaluated through the one-point forms, would not give.
TEST(OnTheFlyLeadingColourTiles, ABatchLargerThanTheTileSizeRunsInEvenTilesWithTheBitsOfOneTile) {
  test::TempDir dir;
  const test::GeneratedOnTheFlyArtifact artifact = generated(dir, test::OnTheFlyArtifactProcess::FiveGluons, "lc");
  for (const std::uint32_t points : {17u, 9u, 57u, 65u}) {
    SCOPED_TRACE(testing::Message() << points << " points");
    const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
    const test::PartonPoints batch = test::parton_points(kLegs, points, 57);
    const std::vector<double> tiled = evaluate(*runtime, batch.point_major, points);
    const QueryFamily& family = retained_family(*runtime);
    EXPECT_EQ(family.workspace.point_capacity, 8u);
    const ProfileResult one_tile = profile_phases(*runtime, batch.point_major, points, std::nullopt, std::nullopt);
    ASSERT_EQ(one_tile.values.size(), points);
    for (std::uint32_t p = 0; p < points; ++p) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(tiled[p]), std::bit_cast<std::uint64_t>(one_tile.values[p]))
          << "point " << p << ": " << tiled[p] << " against " << one_tile.values[p];
    }
  }
}

// A failure in a later tile of a call fails the call and discards the family it constructed: the
// selection retained before it keeps its family and values, and the failed selection constructs
// again on its next call.
TEST(OnTheFlyLeadingColourTiles, AFailureInALaterTileKeepsTheRetainedSelection) {
  test::TempDir dir;
  const test::GeneratedOnTheFlyArtifact artifact = generated(dir, test::OnTheFlyArtifactProcess::FiveGluons, "lc");
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  const auto& adapter = dynamic_cast<LoadedOnTheFlyRuntime&>(runtime->on_the_fly_runtime());
  const std::vector<std::string> some =
      collect_helicity_ids(adapter.public_domain(), std::vector<std::uint64_t>{3, 5, 6, 9});
  const test::PartonPoints few = test::parton_points(kLegs, 5, 61), many = test::parton_points(kLegs, 17, 67);
  const std::vector<double> before = evaluate(*runtime, few.point_major, 5, some);
  const auto retained_requests = [&] {
    const std::span<const LcFamilyRecord> records = adapter.lane().retained_lc_records();
    return records.size() == 1 ? records[0].requests : std::vector<LcQueryRequest>{};
  };
  const std::vector<LcQueryRequest> kept = retained_requests();
  ASSERT_FALSE(kept.empty());

  lc_tile_testing::set_tile_hook([](std::uint32_t tile) {
    if (tile == 1) throw TrindleError(ErrorKind::Evaluation, "the second tile failed");
  });
  const test::Outcome failed = test::outcome_of([&] { evaluate(*runtime, many.point_major, 17); });
  lc_tile_testing::set_tile_hook(nullptr);
  EXPECT_EQ(failed, test::failure(ErrorKind::Evaluation, "the second tile failed"));
  EXPECT_FALSE(adapter.lane().pending_lc_record().has_value());
  EXPECT_TRUE(retained_requests() == kept);

  const std::vector<double> after = evaluate(*runtime, few.point_major, 5, some);
  for (std::uint32_t p = 0; p < 5; ++p) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(after[p]), std::bit_cast<std::uint64_t>(before[p]))
        << "point " << p << ": " << after[p] << " against " << before[p];
  }
  const std::vector<double> all = evaluate(*runtime, many.point_major, 17);
  const ProfileResult one_tile = profile_phases(*runtime, many.point_major, 17, std::nullopt, std::nullopt);
  for (std::uint32_t p = 0; p < 17; ++p) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(all[p]), std::bit_cast<std::uint64_t>(one_tile.values[p])) << "point " << p;
  }
}

// A point alone calls the consecutive source groups of one executor and context at once, and has
// the bits of the route that calls them group by group (the profile's). A row that fails its
// checks in the last group of such a run fails the call as that group fails it alone.
TEST(OnTheFlyOnePointWalk, CallsConsecutiveSourceGroupsAtOnceWithTheBitsOfTheGroupRoute) {
  test::TempDir dir;
  const test::GeneratedOnTheFlyArtifact artifact = generated(dir, test::OnTheFlyArtifactProcess::FiveGluons, "lc");
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  const test::PartonPoints points = test::parton_points(kLegs, 3, 71);
  const std::size_t stride = std::size_t{kLegs} * 4;
  const auto point = [&](std::uint32_t p) {
    return std::span<const double>(points.point_major).subspan(p * stride, stride);
  };
  const auto by_groups = [&](std::uint32_t p) {
    return profile_phases(*runtime, point(p), 1, std::nullopt, std::nullopt).values.at(0);
  };
  evaluate(*runtime, point(0), 1);
  QueryFamily& family = retained_family(*runtime);
  const std::vector<OnePointGroupStep>& steps = family.one_point_walk.steps;
  const auto run = std::ranges::find(steps, OnePointGroupStep::Kind::source_run, &OnePointGroupStep::kind);
  ASSERT_NE(run, steps.end());
  ASSERT_GE(run->covered, 2u);
  for (std::uint32_t p = 0; p < 3; ++p) {
    const double walked = evaluate(*runtime, point(p), 1)[0];
    const double grouped = by_groups(p);
    ASSERT_TRUE(std::isfinite(walked) && walked > 0.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(walked), std::bit_cast<std::uint64_t>(grouped))
        << "point " << p << ": " << walked << " against " << grouped;
  }

  const std::size_t last = run->index + run->covered - 1;
  auto& rows = std::get<std::vector<DirectSourceRow>>(family.record.row_groups.at(last).rows);
  rows.back().template_index = 1u << 30;
  family.one_point_walk =
      build_one_point_walk(family.record.row_groups, family.bindings, family.interaction_plan, family.fanout_groups);
  const test::Outcome walked = test::outcome_of([&] { evaluate(*runtime, point(1), 1); });
  const test::Outcome grouped = test::outcome_of([&] { by_groups(1); });
  EXPECT_EQ(walked, grouped);
  EXPECT_NE(walked, test::ok());
  EXPECT_NE(walked.message.find(std::to_string(family.record.row_groups[last].executor)), std::string::npos)
      << walked.message;
}

TEST(OnTheFlySmallBatchContracted, AnotherHelicitySelectionAtOnePointWalksItsOwnEntries) {
  test::TempDir dir;
  const test::GeneratedOnTheFlyArtifact artifact = generated(dir, test::OnTheFlyArtifactProcess::FourGluons, "full");
  const auto load = [&] { return load_native_runtime(dir.path(), artifact.process_key); };
  const test::PartonPoints point = test::parton_points(4, 1, 29);
  const auto helicity_ids = [](NativeRuntime& runtime, const std::vector<std::uint64_t>& ordinals) {
    return collect_helicity_ids(
        dynamic_cast<LoadedOnTheFlyRuntime&>(runtime.on_the_fly_runtime()).public_domain(), ordinals);
  };
  // Each selection alone on a fresh runtime: a walk built for it.
  const auto fresh = [&](const std::vector<std::uint64_t>& ordinals) {
    const std::unique_ptr<NativeRuntime> runtime = load();
    const std::vector<std::string> ids = helicity_ids(*runtime, ordinals);
    return evaluate(*runtime, point.point_major, 1, ids)[0];
  };
  const std::vector<std::uint64_t> first = {3, 5, 6, 9, 10, 12};
  const std::vector<std::uint64_t> second = {3, 12};
  const double first_alone = fresh(first), second_alone = fresh(second);
  ASSERT_GT(first_alone, second_alone);  // the extra helicities add to the colour sum

  // One runtime switching selections at the same tile of one point.
  const std::unique_ptr<NativeRuntime> runtime = load();
  const std::vector<std::string> first_ids = helicity_ids(*runtime, first);
  const std::vector<std::string> second_ids = helicity_ids(*runtime, second);
  const double sequence[] = {evaluate(*runtime, point.point_major, 1, first_ids)[0],
                             evaluate(*runtime, point.point_major, 1, second_ids)[0],
                             evaluate(*runtime, point.point_major, 1, first_ids)[0]};
  const double expected[] = {first_alone, second_alone, first_alone};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sequence[i]), std::bit_cast<std::uint64_t>(expected[i]))
        << "evaluation " << i << ": " << sequence[i] << " against " << expected[i];
  }
}

}  // namespace trindle::on_the_fly_small_batch_test
