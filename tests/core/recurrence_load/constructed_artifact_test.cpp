// Artifacts whose recurrence plan recurrence construction built (from the generated g g -> g g (g)
// builder input on the model template) and the default lowering lowered, opened by the general
// load and evaluated through the recurrence lane.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

TEST(ConstructedRecurrenceArtifacts, EvaluateToParkeTaylorThroughTheRecurrenceLane) {
  constexpr std::uint32_t kPoints = 3;
  for (const std::uint32_t gluons : {4u, 5u}) {
    const test::GluonArtifactPoints points = test::gluon_artifact_points(gluons, kPoints, 41 + gluons);
    SCOPED_TRACE(gluons);
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = gluons;
    spec.strategy = test::GluonRecurrenceStrategy::TopologyReplay;
    spec.plan_source = test::GluonPlanSource::Constructed;
    test::write_recurrence_artifact(dir.path(), spec);
    const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
    ASSERT_EQ(runtime->kind(), ExecutionKind::Recurrence);
    const std::vector<double> values = test::evaluate_loaded_gluons(*runtime, points);
    for (std::uint32_t p = 0; p < kPoints; ++p) EXPECT_NEAR(values[p], points.expected[p], 1e-10 * points.expected[p]) << p;
    // Every vertex scales with the runtime parameter "G": G = 2 multiplies |A|^2 by 2^(2(n-2)).
    runtime->set_model_parameter("G", 2.0, 0.0);
    const std::vector<double> doubled = test::evaluate_loaded_gluons(*runtime, points);
    const double scale = static_cast<double>(1u << (2 * (gluons - 2)));
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      EXPECT_NEAR(doubled[p], scale * values[p], 1e-10 * doubled[p]) << p;
    }
  }
}

}  // namespace
}  // namespace trindle
