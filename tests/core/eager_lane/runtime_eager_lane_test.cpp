// The runtime object reaches its eager lane through `RuntimeEagerLane`: a toy runtime holding the
// φ³ lane evaluates through the runtime's entries with the runtime's parameter values and scale,
// and a runtime whose execution turns a replay on evaluates its replay lane as the plain plan.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/lane/runtime_eager_lane.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_process_physics.hpp"
#include "support/eager_replay_fixtures.hpp"

namespace trindle {
namespace {

// The φ³ physics under the toy process's identity (the same four PDG 25 legs).
ProcessPhysics runtime_lane_physics() {
  // Changes just the two identity strings, which have to match the "hh_hh" and "h h > h h" that
  // the test writes into the execution; the rest of the φ³ physics stays as the fixture built it.
  ProcessPhysics physics = test::phi3_process_physics();
  physics.process_id = "hh_hh";
  physics.process = "h h > h h";
  return physics;
}

// Checks the plain evaluation against the closed formula first, then uses that output as the
// reference for the selected, resolved and profiled routes. An error shared by every route
// therefore still shows up in the first comparison.
TEST(RuntimeEagerLane, TheRuntimeEvaluatesThroughItsEagerLane) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  // The kernels have to be compiled on the machine running the test, so an empty entry list skips
  // the test instead of failing it.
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
  // This factor has to reappear in the expected value below, where the squared amplitude is
  // multiplied by the same 0.5.
  options.execution->normalization.overall_factor = 0.5;
  // The lane is moved out of the fixture, so the fixture must not be used to evaluate after this
  // line; the runtime now owns the lane through the options.
  options.lane = std::make_unique<RuntimeEagerLane>(std::move(*fixture.lane), "cpp", 64, 4096);
  const std::unique_ptr<NativeRuntime> runtime = test::toy_runtime(std::move(options));

  // The 0.5 given to the point generator is the same number as the second model parameter and the
  // last argument of the reference amplitude; the three have to change together.
  const std::vector<test::TwoToTwoPoint> points = test::random_two_to_two_points(3, 0.5, 17);
  const std::vector<double> flat = test::flat_momenta(points);
  EvaluateRequest request;
  request.momenta = flat;
  request.point_count = points.size();
  std::vector<double> output(points.size());
  runtime->evaluate(request, output);
  for (std::size_t p = 0; p < points.size(); ++p) {
    // Overall factor 0.5 times the squared amplitude at g = 3 and second parameter 0.5, the
    // run-time values set in the execution. A lane that ignored either the parameters or the scale
    // would miss this number.
    const double expected = 0.5 * test::phi3_squared_amplitude(points[p], 3.0, 0.5);
    // The tolerance is relative. It is looser here (1e-10) than between the routes below (1e-12),
    // because this compares the lane with a separately computed formula.
    EXPECT_NEAR(output[p], expected, 1e-10 * std::abs(expected)) << p;
  }
  // Checked after the first evaluation; the name has to be the one passed to the RuntimeEagerLane
  // constructor.
  EXPECT_EQ(runtime->eager_lane().prepared_backend(), "cpp");

  // The selected, resolved and profiled routes agree with the plain one.
  const std::vector<std::string> h0 = {"h0"};
  // The request holds a span over h0, not a copy, so h0 has to live until the selection is reset.
  request.helicities = std::span<const std::string>(h0);
  std::vector<double> selected(points.size());
  runtime->evaluate(request, selected);
  const ResolvedEvaluationRecord resolved = runtime->evaluate_resolved(flat, points.size(), std::nullopt, std::nullopt);
  // "h0" is the sole helicity, which is why selecting it must give the same number as the
  // unselected sum, and why the resolved record has one value per point.
  EXPECT_EQ(resolved.helicity_ids, std::vector<std::string>{"h0"});
  // Clears the selection so that the profiled run takes the unselected request, as the first
  // evaluation did.
  request.helicities.reset();
  const ProfileResult profiled = runtime->profile(request);
  // Both sizes are asserted, not just expected, because the loop below indexes these vectors by
  // point.
  ASSERT_EQ(resolved.values.size(), points.size());
  ASSERT_EQ(profiled.values.size(), points.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    for (const double value : {selected[p], resolved.values[p], profiled.values[p]}) {
      EXPECT_NEAR(value, output[p], 1e-12 * std::abs(output[p])) << p;
    }
  }
}

// A toy runtime (the four PDG 25 legs of "hh_hh") around a colour-ordered φ³ lane: the fixture's
// physics under the toy's identity, its replay (if any) attached and turned on in the execution.
std::unique_ptr<NativeRuntime> replay_runtime(test::DecodedEagerProcess decoded, ProcessPhysics physics,
                                              test::LaneReplay replay, const test::EagerProcessKernels& kernels) {
  // Read before physics is moved into the options; the fixture flag and the execution's accuracy
  // string both depend on it.
  const bool lc = physics.color_accuracy == ColorAccuracy::Lc;
  // The last flag is true in one case: a plan that is not LC and has no replay, which is the plain
  // side of the colour replay comparison. Both LC runtimes and the colour replay itself pass
  // false.
  test::LaneFixture fixture(std::move(decoded), kernels, {}, false, !lc && replay == test::LaneReplay::None);
  // The replay has to be attached while the fixture still holds its lane, before the move into
  // RuntimeEagerLane below.
  if (replay != test::LaneReplay::None) fixture.attach_replay(replay);
  physics.process_id = "hh_hh";
  physics.process = "h h > h h";
  // The legs take PDG 25 so that the physics agrees with the execution's external_pdg_order of
  // four 25s.
  for (ExternalParticle& particle : physics.external_particles) particle.pdg = 25;

  test::ToyRuntimeOptions options;
  options.kind = ExecutionKind::Eager;
  options.physics = std::move(physics);
  options.execution = test::toy_root_execution("hh_hh");
  options.execution->process = "h h > h h";
  options.execution->color_accuracy = lc ? "lc" : "nlc";
  options.execution->external_pdg_order = {25, 25, 25, 25};
  // Here g is 2. The value needs no closed formula, since the test compares two runtimes built
  // with the same parameters.
  options.execution->model_parameter_values = {2.0, 0.5};
  options.execution->normalization.overall_factor = 0.5;
  // At most one of the two switches is on. With LaneReplay::None both stay off, and the runtime
  // evaluates the plain plan.
  options.execution->color_topology_replay_enabled = replay == test::LaneReplay::Color;
  options.execution->lc_topology_replay_enabled = replay == test::LaneReplay::Lc;
  options.lane = std::make_unique<RuntimeEagerLane>(std::move(*fixture.lane), "cpp", 64, 4096);
  return test::toy_runtime(std::move(options));
}

// Builds two runtimes per case, one from the plain plan and one from the replayed plan, and
// requires equal totals, profiled values and resolved components at the same points.
TEST(RuntimeEagerLane, TheRuntimeRoutesItsReplaysAsThePlainPlan) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  // The builders are kept as function pointers, so each case constructs its processes and physics
  // inside the loop, where a failure carries the case name.
  struct Case {
    const char* name;
    test::DecodedEagerProcess (*plain)();
    test::DecodedEagerProcess (*replayed)();
    ProcessPhysics (*plain_physics)();
    ProcessPhysics (*replay_physics)();
    test::LaneReplay replay;
  };
  // The colour replay shares one physics between both sides, while the LC replay has a physics of
  // its own; the resolved ids are still required to match.
  const Case cases[] = {
      {"colour replay", test::decoded_colored_phi3_contracted_plain, test::decoded_colored_phi3_color_replay,
       test::colored_phi3_contracted_physics, test::colored_phi3_contracted_physics, test::LaneReplay::Color},
      {"LC replay", test::decoded_colored_phi3_plain, test::decoded_colored_phi3_lc_replay,
       test::colored_phi3_plain_physics, test::colored_phi3_lc_replay_physics, test::LaneReplay::Lc},
  };
  const std::vector<test::TwoToTwoPoint> points = test::random_two_to_two_points(4, 0.5, 29);
  const std::vector<double> flat = test::flat_momenta(points);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = replay_runtime(c.plain(), c.plain_physics(), test::LaneReplay::None, kernels);
    const auto replayed = replay_runtime(c.replayed(), c.replay_physics(), c.replay, kernels);

    EvaluateRequest request;
    request.momenta = flat;
    request.point_count = points.size();
    std::vector<double> expected(points.size()), got(points.size());
    plain->evaluate(request, expected);
    replayed->evaluate(request, got);
    const ProfileResult profiled = replayed->profile(request);
    ASSERT_EQ(profiled.values.size(), points.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
      // Without this check two zero results would pass the relative comparisons below, whose
      // tolerance shrinks to zero along with the expected value.
      EXPECT_NE(expected[p], 0.0) << p;
      EXPECT_NEAR(got[p], expected[p], 1e-12 * std::abs(expected[p])) << p;
      EXPECT_NEAR(profiled.values[p], expected[p], 1e-12 * std::abs(expected[p])) << p;
    }

    const ResolvedEvaluationRecord want = plain->evaluate_resolved(flat, points.size(), std::nullopt, std::nullopt);
    const ResolvedEvaluationRecord have = replayed->evaluate_resolved(flat, points.size(), std::nullopt, std::nullopt);
    // The ids are compared in order before the values, since the values are matched by flat index
    // and would mean different components if the ids were ordered differently.
    EXPECT_EQ(have.helicity_ids, want.helicity_ids);
    EXPECT_EQ(have.color_ids, want.color_ids);
    ASSERT_EQ(have.values.size(), want.values.size());
    for (std::size_t i = 0; i < want.values.size(); ++i) {
      EXPECT_NEAR(have.values[i], want.values[i], 1e-12 * std::abs(want.values[i])) << i;
    }
  }
}

}  // namespace
}  // namespace trindle
