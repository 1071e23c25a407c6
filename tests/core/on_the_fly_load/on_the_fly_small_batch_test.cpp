// A point evaluated alone on a warmed on-the-fly runtime has the bits it has in a batch: before the
// runtime saw a larger batch (a family sized for one point) and after (a family sized for the
// batch), in leading colour and in contracted colour with either colour storage. The contracted
// totals keep their last colour-entry walk: another helicity selection at the same tile must not
// reuse it.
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
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace trindle::on_the_fly_small_batch_test {

constexpr std::uint32_t kPoints = 8;

struct SmallBatchCase {
  const char* name;
  test::OnTheFlyArtifactProcess process;
  std::uint32_t legs;
  const char* color_accuracy;
  bool symmetric_group_color;
};

class OnTheFlySmallBatch : public ::testing::TestWithParam<SmallBatchCase> {};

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

TEST_P(OnTheFlySmallBatch, APointAloneHasTheBitsOfTheBatch) {
  const SmallBatchCase& c = GetParam();
  test::TempDir dir;
  test::OnTheFlyArtifactSpec spec;
  spec.process = c.process;
  spec.color_accuracy = c.color_accuracy;
  spec.symmetric_group_color = c.symmetric_group_color;
  const test::GeneratedOnTheFlyArtifact artifact = test::write_on_the_fly_artifact(dir.path(), spec);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
  const test::PartonPoints points = test::parton_points(c.legs, kPoints, 811);
  const std::size_t stride = std::size_t{c.legs} * 4;
  const auto alone = [&] {
    std::vector<double> out;
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      out.push_back(evaluate(*runtime, std::span<const double>(points.point_major).subspan(p * stride, stride), 1)[0]);
    }
    return out;
  };

  const std::vector<double> first = alone();  // the selection's family is built for one point
  const std::vector<double> batch = evaluate(*runtime, points.point_major, kPoints);
  const std::vector<double> after = alone();  // and now holds the batch
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    ASSERT_TRUE(std::isfinite(batch[p]) && batch[p] > 0.0) << "point " << p;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(first[p]), std::bit_cast<std::uint64_t>(batch[p]))
        << "point " << p << " alone before the batch: " << first[p] << " against " << batch[p];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(after[p]), std::bit_cast<std::uint64_t>(batch[p]))
        << "point " << p << " alone after the batch: " << after[p] << " against " << batch[p];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Colour, OnTheFlySmallBatch,
    ::testing::Values(SmallBatchCase{"LeadingColour", test::OnTheFlyArtifactProcess::FiveGluons, 5, "lc", false},
                      SmallBatchCase{"ContractedExpanded", test::OnTheFlyArtifactProcess::FourGluons, 4, "full", false},
                      SmallBatchCase{"ContractedSymmetricGroup", test::OnTheFlyArtifactProcess::FourGluons, 4, "full",
                                     true}),
    [](const ::testing::TestParamInfo<SmallBatchCase>& info) { return std::string(info.param.name); });

TEST(OnTheFlySmallBatchContracted, AnotherHelicitySelectionAtOnePointWalksItsOwnEntries) {
  test::TempDir dir;
  test::OnTheFlyArtifactSpec spec;
  spec.process = test::OnTheFlyArtifactProcess::FourGluons;
  spec.color_accuracy = "full";
  const test::GeneratedOnTheFlyArtifact artifact = test::write_on_the_fly_artifact(dir.path(), spec);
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
