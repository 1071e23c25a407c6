// The runtime object reaches its eager lane through `RuntimeEagerLane`: a toy runtime holding the
// φ³ lane evaluates through the runtime's entries with the runtime's parameter values and scale.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager_lane/runtime_eager_lane.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_process_physics.hpp"

namespace trindle {
namespace {

// The φ³ physics under the toy process's identity (the same four PDG 25 legs).
ProcessPhysics runtime_lane_physics() {
  ProcessPhysics physics = test::phi3_process_physics();
  physics.process_id = "hh_hh";
  physics.process = "h h > h h";
  return physics;
}

double runtime_lane_phi3(const test::TwoToTwoPoint& p, double g) {
  const double m2 = 0.25;
  const double s = test::invariant_square(p[0], p[1], 1.0), t = test::invariant_square(p[0], p[2], -1.0),
               u = test::invariant_square(p[1], p[2], -1.0);
  const double sum = 1.0 / (s - m2) + 1.0 / (t - m2) + 1.0 / (u - m2);
  return g * g * g * g * sum * sum;
}

TEST(RuntimeEagerLane, TheRuntimeEvaluatesThroughItsEagerLane) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  test::LaneFixture fixture(test::decoded_phi3_process(), kernels);

  test::ToyRuntimeOptions options;
  options.kind = ExecutionKind::Eager;
  options.physics = runtime_lane_physics();
  options.execution = test::toy_root_execution("hh_hh");
  options.execution->process = "h h > h h";
  options.execution->color_accuracy = "lc";
  options.execution->external_pdg_order = {25, 25, 25, 25};
  options.execution->model_parameter_values = {3.0, 0.5};  // g = 3 at run time
  options.execution->normalization.overall_factor = 0.5;
  options.lane = std::make_unique<RuntimeEagerLane>(std::move(*fixture.lane), "cpp", 64, 4096);
  const std::unique_ptr<NativeRuntime> runtime = test::toy_runtime(std::move(options));

  const std::vector<test::TwoToTwoPoint> points = test::random_two_to_two_points(3, 0.5, 17);
  const std::vector<double> flat = test::flat_momenta(points);
  EvaluateRequest request;
  request.momenta = flat;
  request.point_count = points.size();
  std::vector<double> output(points.size());
  runtime->evaluate(request, output);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const double expected = 0.5 * runtime_lane_phi3(points[p], 3.0);
    EXPECT_NEAR(output[p], expected, 1e-10 * std::abs(expected)) << p;
  }
  EXPECT_EQ(runtime->eager_lane().prepared_backend(), "cpp");

  // The selected, resolved and profiled routes agree with the plain one.
  const std::vector<std::string> h0 = {"h0"};
  request.helicities = std::span<const std::string>(h0);
  std::vector<double> selected(points.size());
  runtime->evaluate(request, selected);
  const ResolvedEvaluationRecord resolved = runtime->evaluate_resolved(flat, points.size(), std::nullopt, std::nullopt);
  EXPECT_EQ(resolved.helicity_ids, std::vector<std::string>{"h0"});
  request.helicities.reset();
  const ProfileResult profiled = runtime->profile(request);
  ASSERT_EQ(resolved.values.size(), points.size());
  ASSERT_EQ(profiled.values.size(), points.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    for (const double value : {selected[p], resolved.values[p], profiled.values[p]}) {
      EXPECT_NEAR(value, output[p], 1e-12 * std::abs(output[p])) << p;
    }
  }
}

}  // namespace
}  // namespace trindle
