// A point evaluated alone on a warmed on-the-fly runtime has the bits it has in a batch: before the
// runtime saw a larger batch (a family sized for one point) and after (a family sized for the
// batch), in leading colour and in contracted colour with either colour storage.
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

std::vector<double> evaluate(NativeRuntime& runtime, std::span<const double> momenta, std::uint32_t points) {
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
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

}  // namespace trindle::on_the_fly_small_batch_test
