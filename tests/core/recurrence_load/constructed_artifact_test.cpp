// Artifacts whose recurrence plan recurrence construction built (from the generated g g -> g g (g)
// builder input on the model template) and the default lowering lowered, opened by the general
// load and evaluated through the recurrence lane.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

TEST(ConstructedRecurrenceArtifacts, EvaluateToParkeTaylorThroughTheRecurrenceLane) {
  constexpr std::uint32_t kPoints = 3;
  for (const std::uint32_t gluons : {4u, 5u}) {
    // Physical momenta (incoming beams with positive energy) and the all-outgoing kinematics.
    const test::GluonArtifactPoints points = test::gluon_artifact_points(gluons, kPoints, 41 + gluons);
    const test::PartonPoints kinematics = test::parton_points(gluons, kPoints, 41 + gluons);
    for (const test::GluonRecurrenceStrategy strategy :
         {test::GluonRecurrenceStrategy::TopologyReplay, test::GluonRecurrenceStrategy::AllFlowUnion}) {
      SCOPED_TRACE(testing::Message() << gluons << " gluons, strategy " << static_cast<int>(strategy));
      test::TempDir dir;
      test::RecurrenceArtifactSpec spec;
      spec.gluons = gluons;
      spec.strategy = strategy;
      spec.plan_source = test::GluonPlanSource::Constructed;
      test::write_recurrence_artifact(dir.path(), spec);
      const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
      ASSERT_EQ(runtime->kind(), ExecutionKind::Recurrence);
      // The colour axis: every ordering, also where the union computes an ordering and its reflection in
      // one sector.
      const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(gluons);
      // The sum of Parke-Taylor squares over the helicities and orderings a selection keeps.
      const auto expected = [&](std::uint32_t p, std::optional<std::uint32_t> helicity,
                                std::optional<std::uint32_t> ordering) {
        double total = 0.0;
        for (std::uint32_t h = 0; h < (1U << gluons); ++h) {
          if (helicity && h != *helicity) continue;
          const std::vector<std::int32_t> labels =
              test::parton_labels(kinematics.points[p], test::gluon_helicity_states(gluons, h));
          for (std::uint32_t o = 0; o < orderings.size(); ++o) {
            if (!ordering || o == *ordering) total += test::parke_taylor_square(kinematics.points[p], orderings[o], labels);
          }
        }
        return total;
      };
      const std::vector<double> values = test::evaluate_loaded_gluons(*runtime, points);
      for (std::uint32_t p = 0; p < kPoints; ++p) {
        EXPECT_NEAR(values[p], expected(p, std::nullopt, std::nullopt), 1e-10 * values[p]) << p;
      }
      // Each cell alone: one helicity, or one colour flow.
      const auto expect_cell = [&](bool by_helicity, std::uint32_t selected) {
        const std::vector<std::string> id{(by_helicity ? "h" : "lc-") + std::to_string(selected)};
        std::vector<double> cell(kPoints, -1.0);
        EvaluateRequest request;
        request.momenta = points.momenta;
        request.point_count = kPoints;
        (by_helicity ? request.helicities : request.color_flows) = std::span<const std::string>(id);
        runtime->evaluate(request, cell);
        for (std::uint32_t p = 0; p < kPoints; ++p) {
          const double want = by_helicity ? expected(p, selected, std::nullopt) : expected(p, std::nullopt, selected);
          EXPECT_NEAR(cell[p], want, 1e-10 * values[p]) << id[0] << " point " << p;
        }
      };
      for (std::uint32_t h = 0; h < (1U << gluons); ++h) expect_cell(true, h);
      for (std::uint32_t o = 0; o < orderings.size(); ++o) expect_cell(false, o);
      // Every vertex scales with the runtime parameter "G": G = 2 multiplies |A|^2 by 2^(2(n-2)).
      runtime->set_model_parameter("G", 2.0, 0.0);
      const std::vector<double> doubled = test::evaluate_loaded_gluons(*runtime, points);
      const double scale = static_cast<double>(1u << (2 * (gluons - 2)));
      for (std::uint32_t p = 0; p < kPoints; ++p) {
        EXPECT_NEAR(doubled[p], scale * values[p], 1e-10 * doubled[p]) << p;
      }
    }
  }
}

}  // namespace
}  // namespace trindle
