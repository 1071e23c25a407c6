// A point evaluated alone on a warmed on-the-fly runtime runs the family's one-point forms (its
// interaction stages, singleton fanout groups and single-lane colour contraction) and agrees with
// the same point in a batch to rounding: every cell and total, before the runtime saw the batch (a
// family sized for one point) and after (a family sized for the batch), in leading colour and in
// contracted colour with either colour storage. The contracted totals keep their last colour-entry
// walk: another helicity selection at the same tile must not reuse it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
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
const QueryFamily& retained_family(NativeRuntime& runtime) {
  const QueryFamilyArena& arena =
      dynamic_cast<LoadedOnTheFlyRuntime&>(runtime.on_the_fly_runtime()).lane().arena();
  EXPECT_TRUE(arena.current.has_value() && *arena.current < arena.slots.size());
  return arena.slots.at(*arena.current);
}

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
  // Its one-point forms are in place: interaction stages that cover row groups, and fanout groups.
  const QueryFamily& family = retained_family(*runtime);
  std::size_t covered = 0;
  for (const DirectRowGroupDispatch& entry : family.interaction_plan.dispatch) {
    covered += entry.kind == DirectRowGroupDispatch::kAbsorbed ? 1 : 0;
  }
  EXPECT_FALSE(family.interaction_plan.stages.empty());
  EXPECT_GT(covered, 0u);
  EXPECT_EQ(family.fanout_groups.groups.size(), family.record.row_groups.size());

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
  for (const std::uint32_t points : {17u, 9u}) {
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
