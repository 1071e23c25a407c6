// A recurrence runtime assembled over a lane built from the four-gluon all-flow-union plan: the
// runtime's evaluation entry reaches the lane with the runtime's metadata, runtime parameter
// values and normalization, with and without selections, and the runtime metadata reports the
// lane's backend and point tile.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kRuntimeGluons = 4;
// Two spin states on each of the four legs give 1 << 4 = 16 rows, numbered 0 to 15, where bit k of
// the number belongs to leg k.
constexpr std::uint32_t kRuntimeGluonHelicities = 1U << kRuntimeGluons;
// Used both for the runtime's execution and for the reference lane that the first test evaluates
// directly. If the two sides saw different factors, the exact comparison there would fail.
constexpr double kRuntimeGluonNormalization = 0.75;

// The union lane of four gluons over every ordering and helicity, with one prepared parameter
// whose real part comes from runtime slot 0 (default (1.0, -2.0)).
DirectRecurrenceLane runtime_gluon_union_lane(const test::GluonKernelPack& pack) {
  DirectRecurrencePlanParts parts = test::gluon_union_plan_parts(kRuntimeGluons);
  // Declares room for one parameter value, to go with the single default and the single slot entry
  // handed to build at the end.
  parts.parameter_value_count = 1;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  // The binding is made while this function still owns the plan; build takes the plan by move
  // further down, so the two steps can't be swapped.
  DirectExecutorBinding binding = pack.bind(plan);
  auto domains = std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(kRuntimeGluons));
  auto pool = std::make_shared<ProcessExecutorPool>();
  // This is the string that comes back as prepared_backend in the runtime metadata, which a test
  // below compares.
  pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, std::move(domains), std::move(binding)}, std::move(pool)};
  const auto orderings = static_cast<std::uint32_t>(test::gluon_orderings(kRuntimeGluons).size());
  // Flows and helicities are selected by identity lists: entry i holds i, so lane row numbers
  // equal the positions in the physics built below. Reordering either list would detach ids such
  // as "h05" from the amplitudes they name.
  std::vector<std::uint32_t> flows(orderings);
  for (std::uint32_t f = 0; f < orderings; ++f) flows[f] = f;
  std::vector<std::uint64_t> helicities(kRuntimeGluonHelicities);
  for (std::uint64_t h = 0; h < helicities.size(); ++h) helicities[h] = h;
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {{1.0, -2.0}}, {{0, 0, 0}}, std::move(flows),
                                     std::move(helicities), std::nullopt, std::nullopt);
}

// The toy process's physics with the gluon axes: sixteen helicities "h00".."h15" (leg k spin +1
// when bit k is set) with distinct coefficients, and one LC flow "c0".."c5" per ordering.
ProcessPhysics runtime_gluon_physics() {
  ProcessPhysics physics = test::toy_physics();
  physics.helicities.clear();
  for (std::uint32_t h = 0; h < kRuntimeGluonHelicities; ++h) {
    Helicity record;
    record.id = fmt::format("h{:02}", h);
    // Each row represents itself and is marked computed, so no helicity borrows its value from
    // another one.
    record.representative_id = record.id;
    record.index = h;
    record.values = test::gluon_helicity_states(kRuntimeGluons, h);
    record.computed = true;
    // The coefficient runs through 0.5, 0.75, 1.0 and starts again: h05 has 5 % 3 = 2 and gets
    // 1.0, h06 has remainder 0 and gets 0.5. The rows selected together in the tests therefore
    // carry different weights, and mixing them up changes the sum.
    record.coefficient = 0.5 + 0.25 * static_cast<double>(h % 3);
    physics.helicities.push_back(std::move(record));
  }
  physics.color_components.clear();
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kRuntimeGluons);
  for (std::uint64_t c = 0; c < orderings.size(); ++c) {
    std::vector<std::uint64_t> word;
    // Orderings count legs from zero while the colour word counts from one, hence the shift.
    for (const std::uint32_t leg : orderings[c]) word.push_back(leg + 1);
    LcColorFlow flow = test::toy_flow(fmt::format("c{}", c), std::move(word), true, fmt::format("c{}", c),
                                      1.0 + 0.5 * static_cast<double>(c));
    flow.index = c;
    physics.color_components.emplace_back(std::move(flow));
  }
  // Both axes of the toy physics were replaced above, so none of its reduction groups is carried
  // over to them.
  physics.reduction.groups.clear();
  return physics;
}

// The runtime over a gluon union lane: normalization 0.75, runtime slot 0 the settable "MH" at 125.
std::unique_ptr<NativeRuntime> gluon_recurrence_runtime(const test::GluonKernelPack& pack) {
  test::ToyRuntimeOptions options;
  options.kind = ExecutionKind::Recurrence;
  options.lane = std::make_unique<RuntimeRecurrenceLane>(runtime_gluon_union_lane(pack));
  options.physics = runtime_gluon_physics();
  // A supplied execution is used by toy_runtime as it is, without the defaults it fills in
  // otherwise, so the process text, colour accuracy and particle codes have to be set here.
  options.execution = test::toy_root_execution("hh_hh");
  options.execution->process = "h h > h h";
  options.execution->color_accuracy = "lc";
  options.execution->external_pdg_order = {25, 25, 25, 25};
  options.execution->normalization.overall_factor = kRuntimeGluonNormalization;
  options.execution->model_parameter_values = {125.0};
  // Ties the name "MH" to slot 0, the same slot that the lane's prepared parameter reads. Setting
  // the parameter on the runtime can therefore reach the lane through model_parameter_values.
  options.execution->runtime_model_parameters.emplace("MH", RealModelParameterSlot{0});
  return test::toy_runtime(std::move(options));
}

// The cast is to a reference, so a runtime holding some other lane type ends in std::bad_cast
// instead of a null result. The returned lane belongs to the runtime and must not be used after
// it.
DirectRecurrenceLane& lane_of_runtime(NativeRuntime& runtime) {
  return dynamic_cast<RuntimeRecurrenceLane&>(runtime.recurrence_lane()).lane();
}

TEST(RecurrenceRuntime, EvaluateEqualsTheLanesValues) {
  const test::GluonKernelPack pack;
  std::unique_ptr<NativeRuntime> runtime = gluon_recurrence_runtime(pack);
  // A second lane built from the same pack and evaluated without the runtime supplies the expected
  // numbers.
  DirectRecurrenceLane reference = runtime_gluon_union_lane(pack);
  const std::uint64_t points = 37;  // the last tile is partial
  // 37 is prime, so this precondition fails only for a tile of 1 or 37 points; with any other tile
  // size the final tile is shorter than the rest.
  ASSERT_NE(points % reference.point_tile(), 0U);
  const test::PartonPoints kinematics = test::parton_points(kRuntimeGluons, points, 71);
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = runtime->resolved_physics();
  ASSERT_NE(metadata, nullptr);
  const std::vector<double> slots = {125.0};
  const auto lane_values = [&](RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors) {
    const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, points, 4, std::nullopt);
    // The buffer starts at -1.0, so a point the lane leaves unwritten is caught by the positivity
    // check on the unselected values.
    std::vector<double> values(points, -1.0);
    reference.evaluate({metadata.get(), slots, kRuntimeGluonNormalization}, view, helicities, colors, values);
    return values;
  };
  // Takes the arguments by value, so a caller can reuse its selection, and the copy outlives the
  // request whose spans point into it.
  const auto runtime_values = [&](test::CallArguments arguments) {
    arguments.points = points;
    arguments.momenta = kinematics.point_major;
    std::vector<double> values(points, -1.0);
    runtime->evaluate(arguments.request(), values);
    return values;
  };

  const std::vector<double> all = lane_values(std::nullopt, std::nullopt);
  for (const double value : all) EXPECT_GT(value, 0.0);
  // Doubles are compared exactly, without a tolerance: the runtime has to hand the lane the same
  // inputs and must not alter its results.
  EXPECT_EQ(runtime_values({}), all);

  const std::vector<std::string> helicities = {"h05", "h06"};
  const std::vector<std::string> colors = {"c1", "c4"};
  test::CallArguments selected;
  selected.helicities = helicities;
  EXPECT_EQ(runtime_values(selected), lane_values(helicities, std::nullopt));
  // The helicities set just before stay in place, so this call restricts both axes.
  selected.color_flows = colors;
  EXPECT_EQ(runtime_values(selected), lane_values(helicities, colors));

  // One helicity per point, in groups: each point carries its own helicity's value.
  test::CallArguments per_point;
  per_point.helicity_by_point.emplace(points);
  const std::array<std::uint32_t, 3> rows = {3, 5, 12};
  // Points 0, 3, 6, ... take row 3, the next ones row 5, the next row 12. With 37 points the
  // groups have 13, 12 and 12 members and none is contiguous, so values must be scattered back to
  // their own points.
  for (std::uint64_t p = 0; p < points; ++p) (*per_point.helicity_by_point)[p] = rows[p % 3];
  const std::vector<double> grouped = runtime_values(per_point);
  for (const std::uint32_t row : rows) {
    const std::vector<std::string> one = {fmt::format("h{:02}", row)};
    const std::vector<double> single = lane_values(one, std::nullopt);
    for (std::uint64_t p = 0; p < points; ++p) {
      if (rows[p % 3] == row) {
        EXPECT_EQ(grouped[p], single[p]) << "point " << p;
      }
    }
  }
}

TEST(RecurrenceRuntime, LaneReadsTheCurrentRuntimeParameters) {
  const test::GluonKernelPack pack;
  std::unique_ptr<NativeRuntime> runtime = gluon_recurrence_runtime(pack);
  test::CallArguments call = test::CallArguments::of_points(2);
  std::vector<double> values(2, 0.0);
  runtime->evaluate(call.request(), values);
  DirectRecurrenceLane& lane = lane_of_runtime(*runtime);
  // Real part 125.0 has replaced the prepared default 1.0, while the imaginary part is still the
  // default -2.0, because the slot feeds the real part alone.
  EXPECT_EQ(lane.runtime().parameter_real()[0], 125.0);
  EXPECT_EQ(lane.runtime().parameter_imag()[0], -2.0);
  runtime->set_model_parameter("MH", 130.0, 0.0);
  // The updated value is looked for only after another evaluation; the test doesn't say whether
  // setting it already touches the lane.
  runtime->evaluate(call.request(), values);
  EXPECT_EQ(lane.runtime().parameter_real()[0], 130.0);
}

TEST(RecurrenceRuntime, MetadataReportsTheLanesBackendAndTile) {
  const test::GluonKernelPack pack;
  std::unique_ptr<NativeRuntime> runtime = gluon_recurrence_runtime(pack);
  const RuntimeMetadata metadata = runtime->runtime_metadata();
  EXPECT_EQ(metadata.execution_mode, "recurrence");
  EXPECT_EQ(metadata.prepared_backend, "cpp");
  // Despite its name, the field also carries the tile size of a recurrence lane.
  EXPECT_EQ(metadata.eager_effective_point_tile_size, lane_of_runtime(*runtime).point_tile());
  EXPECT_EQ(runtime->jit_lane_width(), 1U);
}

TEST(RecurrenceRuntime, ResolvedAndProfileEntriesReachTheLane) {
  const test::GluonKernelPack pack;
  std::unique_ptr<NativeRuntime> runtime = gluon_recurrence_runtime(pack);
  const std::uint64_t points = 19;
  const test::PartonPoints kinematics = test::parton_points(kRuntimeGluons, points, 72);
  test::CallArguments call;
  call.points = points;
  call.momenta = kinematics.point_major;
  std::vector<double> evaluated(points);
  runtime->evaluate(call.request(), evaluated);

  const ProfileResult profile = runtime->profile(call.request());
  ASSERT_EQ(profile.values.size(), points);
  // The tolerance is relative and needs a positive value, since EXPECT_NEAR can't succeed with a
  // negative bound.
  for (std::uint64_t p = 0; p < points; ++p) EXPECT_NEAR(profile.values[p], evaluated[p], 1e-12 * evaluated[p]);
  // Division rounded up: with a tile of 8, 19 points give (19 + 7) / 8 = 3 tiles. Without a
  // selection the schedule is expected to run once per helicity and tile, 16 * 3 = 48 times in
  // that case.
  const std::uint64_t tiles = (points + lane_of_runtime(*runtime).point_tile() - 1) / lane_of_runtime(*runtime).point_tile();
  EXPECT_EQ(profile.report.recurrence_union_schedule_execution_count, kRuntimeGluonHelicities * tiles);
  EXPECT_GT(profile.report.recurrence_contribution_call_count, 0U);
  EXPECT_EQ(profile.report.native_input_component_count, points * kRuntimeGluons * 4);

  // The resolved record's cells sum to the selected evaluation.
  const std::vector<std::string> helicities = {"h05", "h06"};
  const ResolvedEvaluationRecord resolved = runtime->evaluate_resolved(kinematics.point_major, points, helicities,
                                                                       std::nullopt);
  EXPECT_EQ(resolved.helicity_ids, helicities);
  EXPECT_EQ(resolved.color_ids.size(), test::gluon_orderings(kRuntimeGluons).size());
  test::CallArguments selected = call;
  selected.helicities = helicities;
  std::vector<double> selected_values(points);
  runtime->evaluate(selected.request(), selected_values);
  // Two selected helicities times all colour flows; with six flows that is 12 cells per point, so
  // point 1 owns cells 12 to 23 in the sum below.
  const std::uint64_t per_point = 2 * resolved.color_ids.size();
  ASSERT_EQ(resolved.values.size(), points * per_point);
  const ProfileResult selected_profile = runtime->profile(selected.request());
  for (std::uint64_t p = 0; p < points; ++p) {
    double sum = 0.0;
    for (std::uint64_t k = 0; k < per_point; ++k) sum += resolved.values[p * per_point + k];
    EXPECT_NEAR(sum, selected_values[p], 1e-12 * selected_values[p]);
    EXPECT_NEAR(selected_profile.values[p], selected_values[p], 1e-12 * selected_values[p]);
  }
  // Selecting two of the sixteen helicities cuts the count to two runs per tile, so unselected
  // rows are not computed and then dropped.
  EXPECT_EQ(selected_profile.report.recurrence_union_schedule_execution_count, 2 * tiles);
}

}  // namespace
}  // namespace trindle
