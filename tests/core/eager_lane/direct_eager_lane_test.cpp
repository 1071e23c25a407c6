// The eager lane's plain and selected routes on the decoded φ³ and e+ e- -> mu+ mu- plans bound to
// their native kernels: closed-form values at random physical points, the selections' columns,
// and the refusals of the entry.
#include <cmath>
#include <complex>
#include <functional>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "momentum/momenta.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/heap_meter.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/outcome.hpp"
#include "support/two_to_two_points.hpp"

namespace trindle {
namespace {

using test::kLaneScale;
using test::LaneFixture;
using test::TwoToTwoPoint;

constexpr double kLaneTolerance = 1e-10;

bool lane_close(double got, double expected) {
  return std::abs(got - expected) <= kLaneTolerance * std::abs(expected);
}

// φ³ with g = 2, m = 1/2.
double phi3_squared(const TwoToTwoPoint& p) { return test::phi3_squared_amplitude(p, 2.0, 0.5); }

// e+ e- -> mu+ mu-, summed over helicities: 8 e^4 (t^2 + u^2) / s^2 with e = 1/2.
double ee_mumu_squared(const TwoToTwoPoint& p) {
  const double e4 = std::pow(0.5, 4);
  const double s = test::invariant_square(p[0], p[1], 1.0), t = test::invariant_square(p[0], p[2], -1.0),
               u = test::invariant_square(p[0], p[3], -1.0);
  return 8.0 * e4 * (t * t + u * u) / (s * s);
}

TEST(DirectEagerLane, PlainRouteGivesTheClosedFormsScaled) {
  const test::EagerProcessKernels phi3_kernels = test::phi3_process_kernels();
  if (phi3_kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  struct Case {
    const char* name;
    test::DecodedEagerProcess (*decode)();
    test::EagerProcessKernels kernels;
    double mass;
    double (*squared)(const TwoToTwoPoint&);
  };
  const std::vector<Case> cases = {
      {"phi3", test::decoded_phi3_process, phi3_kernels, 0.5, phi3_squared},
      {"ee_mumu", test::decoded_ee_mumu_process, test::ee_mumu_process_kernels(), 0.0, ee_mumu_squared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaneFixture fixture(c.decode(), c.kernels);
    const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(6, c.mass, 71);
    // Twice: the second call runs on the lane's kept buffers and schedule.
    for (int call = 0; call < 2; ++call) {
      const std::vector<double> values = fixture.evaluate(points);
      for (std::size_t p = 0; p < points.size(); ++p) {
        EXPECT_TRUE(lane_close(values[p], kLaneScale * c.squared(points[p])))
            << "point " << p << ": " << values[p] << " against " << kLaneScale * c.squared(points[p]);
      }
    }
  }
}

TEST(DirectEagerLane, SelectionsSumTheSelectedHelicityCells) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_ee_mumu_process(), kernels);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(4, 0.0, 5);
  const std::vector<double> plain = fixture.evaluate(points);

  // Both selections absent: the plain route, memberships not built.
  EXPECT_EQ(fixture.evaluate_selected(points, nullptr, nullptr), plain);
  EXPECT_FALSE(fixture.lane->has_selector_memberships());

  // Each helicity alone: one group per point; the nonzero cells are those of opposite incoming
  // and opposite outgoing helicities, and they add up to the plain value.
  std::vector<double> sums(points.size(), 0.0);
  std::size_t nonzero_cells = 0;
  for (std::uint32_t h = 0; h < 16; ++h) {
    const CheckedSelection helicity = {fmt::format("h{}", h)};
    const std::vector<double> cell = fixture.evaluate_selected(points, &helicity, nullptr);
    EXPECT_EQ(std::vector<std::uint64_t>(fixture.lane->selector_offsets().begin(), fixture.lane->selector_offsets().end()),
              (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    if (cell[0] != 0.0) ++nonzero_cells;
    for (std::size_t p = 0; p < points.size(); ++p) sums[p] += cell[p];
  }
  EXPECT_TRUE(fixture.lane->has_selector_memberships());
  EXPECT_EQ(nonzero_cells, 4u);
  for (std::size_t p = 0; p < points.size(); ++p) EXPECT_TRUE(lane_close(sums[p], plain[p])) << p;

  // Every helicity and the one colour: the plain values again.
  CheckedSelection all;
  for (std::uint32_t h = 0; h < 16; ++h) all.push_back(fmt::format("h{}", h));
  const CheckedSelection singlet = {"singlet"};
  const std::vector<double> selected = fixture.evaluate_selected(points, &all, &singlet);
  for (std::size_t p = 0; p < points.size(); ++p) EXPECT_TRUE(lane_close(selected[p], plain[p])) << p;
}

TEST(DirectEagerLane, RefusesBadCallsBeforeComputing) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_phi3_process(), kernels);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(2, 0.5, 9);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 2, 4, std::nullopt);
  const CheckedSelection h0 = {"h0"};
  for (const std::size_t length : {1u, 3u}) {
    std::vector<double> output(length, -1.0);
    const test::Outcome expected =
        test::invalid_argument(fmt::format("eager evaluation output has length {}, expected 2", length));
    EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate(fixture.call(), view, output); }), expected);
    EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(fixture.call(), view, &h0, nullptr, output); }),
              expected);
    EXPECT_EQ(output, std::vector<double>(length, -1.0));
  }
  std::vector<double> output(2, -1.0);
  EagerCallInputs without_physics = fixture.call();
  without_physics.metadata = nullptr;
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(without_physics, view, &h0, nullptr, output); }),
            test::artifact("selected eager evaluation requires physics metadata"));
  EXPECT_FALSE(fixture.lane->has_selector_memberships());
  EXPECT_EQ(output, std::vector<double>(2, -1.0));
}

// The e+ e- -> mu+ mu- fixture with physics group "group:0" renamed to `id` and the lane's first
// coherent group given that id.
LaneFixture lane_with_first_group_id(const test::EagerProcessKernels& kernels, std::uint64_t id) {
  test::DecodedEagerProcess process = test::decoded_ee_mumu_process();
  process.physics.reduction.groups.at(0).id = fmt::format("group:{}", id);
  return LaneFixture(std::move(process), kernels,
                     [id](std::vector<EagerCoherentGroup>& groups) { groups.at(0).coherent_group_id = id; });
}

TEST(DirectEagerLane, SelectorColumnsBoundCoherentGroupIds) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(2, 0.0, 3);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 2, 4, std::nullopt);
  const CheckedSelection h0 = {"h0"};
  std::vector<double> output(2, -1.0);

  LaneFixture too_large = lane_with_first_group_id(kernels, std::uint64_t{1} << 32);
  EXPECT_EQ(test::outcome_of([&] { too_large.lane->evaluate_selected(too_large.call(), view, &h0, nullptr, output); }),
            test::integrity("eager coherent group 4294967296 does not fit the selector-domain ABI"));

  // The largest id that fits enters the columns (what the arena makes of it is its own matter).
  LaneFixture largest = lane_with_first_group_id(kernels, 0xFFFFFFFFu);
  test::outcome_of([&] { largest.lane->evaluate_selected(largest.call(), view, &h0, nullptr, output); });
  EXPECT_EQ(std::vector<std::uint32_t>(largest.lane->selector_group_ids().begin(), largest.lane->selector_group_ids().end()),
            (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));

  // A group the physics does not resolve: refused, and the memberships stay unbuilt.
  LaneFixture unknown(test::decoded_ee_mumu_process(), kernels,
                      [](std::vector<EagerCoherentGroup>& groups) { groups.at(3).coherent_group_id = 99; });
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(test::outcome_of([&] { unknown.lane->evaluate_selected(unknown.call(), view, &h0, nullptr, output); }),
              test::integrity("resolved eager metadata is missing coherent group 99"));
    EXPECT_FALSE(unknown.lane->has_selector_memberships());
  }
}

// The lane's selector columns, "offsets | id:weight ...".
std::string selector_columns_text(const DirectEagerLane& lane) {
  std::string text;
  for (const std::uint64_t offset : lane.selector_offsets()) text += fmt::format("{} ", offset);
  text += "|";
  for (std::size_t i = 0; i < lane.selector_group_ids().size(); ++i) {
    const double weight = lane.selector_weights()[i];
    // A NaN's sign is the machine's choice.
    text += std::isnan(weight) ? fmt::format(" {}:nan", lane.selector_group_ids()[i])
                               : fmt::format(" {}:{}", lane.selector_group_ids()[i], weight);
  }
  return text;
}

// Group 0 of the e+ e- -> mu+ mu- physics made of h0 to h5, with coefficients whose normalized
// member weights are inf, -inf, 1e300, -1e300, -0 and 1 (their sum is 1e-300); the lane's groups 1
// to 5 left out. Weights that cancel to either zero drop the group, a NaN sum keeps it for the
// arena to refuse, and the memberships, built by the first call, serve every later one.
TEST(DirectEagerLane, SelectorColumnsKeepGroupsWhoseSelectedWeightIsNotZero) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_ee_mumu_process(), kernels, [](std::vector<EagerCoherentGroup>& groups) {
    std::erase_if(groups, [](const EagerCoherentGroup& g) { return g.coherent_group_id >= 1 && g.coherent_group_id <= 5; });
  });
  auto weighted = std::make_shared<ResolvedPhysicsMetadata>(*fixture.identity.resolved_physics);
  weighted->groups_by_evaluator_id.at(0).physical_helicity_ids = {"h0", "h1", "h2", "h3", "h4", "h5"};
  const double coefficients[] = {1e308, -1e308, 1.0, -1.0, -0.0, 1e-300};
  for (int h = 0; h < 6; ++h) {
    weighted->physics.helicities.at(*weighted->helicity_position(fmt::format("h{}", h))).coefficient = coefficients[h];
  }
  EagerCallInputs call = fixture.call();
  call.metadata = weighted;

  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(2, 0.0, 13);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, 2, 4, std::nullopt);
  struct Case {
    const char* name;
    CheckedSelection helicities;
    std::string columns;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {"cancelling to +0", {"h2", "h3"}, "0 0 0 |", test::ok()},
      {"a -0 weight", {"h4"}, "0 0 0 |", test::ok()},
      {"no helicity", {}, "0 0 0 |", test::ok()},
      {"a NaN sum", {"h0", "h1"}, "0 1 2 | 0:nan 0:nan",
       test::invalid_argument("eager direct selector weights must be finite")},
      {"after a refusal", {"h5"}, "0 1 2 | 0:1 0:1", test::ok()},
      {"two groups", {"h5", "h6"}, "0 2 4 | 0:1 6:1 0:1 6:1", test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> output(2, -1.0);
    EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(call, view, &c.helicities, nullptr, output); }),
              c.outcome);
    EXPECT_EQ(selector_columns_text(*fixture.lane), c.columns);
    if (c.columns == "0 0 0 |") {
      EXPECT_EQ(output, std::vector<double>(2, 0.0));
    }
  }

  // The memberships are not built again: reduction groups are no longer looked up.
  auto without_groups = std::make_shared<ResolvedPhysicsMetadata>(*weighted);
  without_groups->groups_by_evaluator_id.clear();
  call.metadata = without_groups;
  const CheckedSelection h5 = {"h5"};
  std::vector<double> output(2, -1.0);
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(call, view, &h5, nullptr, output); }), test::ok());
  EXPECT_EQ(selector_columns_text(*fixture.lane), "0 1 2 | 0:1 0:1");

  // Ids the metadata does not know, under each axis's label.
  const CheckedSelection unknown = {"h99"};
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(call, view, &unknown, nullptr, output); }),
            test::failure(ErrorKind::Selector, "unknown resolved helicity id h99"));
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate_selected(call, view, nullptr, &unknown, output); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id h99"));
}

TEST(DirectEagerLane, AnArenaErrorLeavesTheLaneReadyForTheNextCall) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_phi3_process(), kernels);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(3, 0.5, 23);
  const std::vector<double> expected = fixture.evaluate(points);

  // A coupling the arena refuses: its error reaches the caller, the output keeps its values.
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, points.size(), 4, std::nullopt);
  std::vector<double> bad_parameters = fixture.runtime_parameters;
  bad_parameters[0] = std::numeric_limits<double>::quiet_NaN();
  EagerCallInputs bad = fixture.call();
  bad.runtime_parameters = bad_parameters;
  std::vector<double> output(points.size(), -1.0);
  EXPECT_EQ(test::outcome_of([&] { fixture.lane->evaluate(bad, view, output); }),
            test::invalid_argument("eager direct model parameters have an invalid shape or value"));
  EXPECT_EQ(output, std::vector<double>(points.size(), -1.0));

  // The input planes came back: the next call gives the same values.
  EXPECT_EQ(fixture.evaluate(points), expected);
}

TEST(DirectEagerLane, SteadyCallsAllocateNothing) {
  const test::EagerProcessKernels kernels = test::ee_mumu_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  LaneFixture fixture(test::decoded_ee_mumu_process(), kernels);
  const std::vector<TwoToTwoPoint> points = test::random_two_to_two_points(8, 0.0, 41);
  const std::vector<double> flat = test::flat_momenta(points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(flat, points.size(), 4, std::nullopt);
  const CheckedSelection h5 = {"h5"};
  std::vector<double> output(points.size());
  // The first calls size the lane's lists and build its schedule and memberships.
  fixture.lane->evaluate(fixture.call(), view, output);
  fixture.lane->evaluate_selected(fixture.call(), view, &h5, nullptr, output);
  const EagerCallInputs call = fixture.call();
  EXPECT_EQ(test::heap_peak_of([&] { fixture.lane->evaluate(call, view, output); }), 0u);
  EXPECT_EQ(test::heap_peak_of([&] { fixture.lane->evaluate_selected(call, view, &h5, nullptr, output); }), 0u);
}

TEST(DirectEagerLane, PreparesTheParameterWorkspace) {
  std::vector<std::complex<double>> workspace = {{9.0, 9.0}};
  const std::vector<double> values = {1.5, -2.0, 4.0};
  DirectEagerLane::prepare_workspace(
      std::vector<EagerParameterProjection>{{0, 1, 2}, {2, std::nullopt, 0}, {1, std::nullopt, 0}}, 4, values, workspace);
  EXPECT_EQ(workspace, (std::vector<std::complex<double>>{{-2.0, 0.0}, {0.0, 0.0}, {1.5, -2.0}, {0.0, 0.0}}));
  EXPECT_EQ(test::outcome_of([&] {
              DirectEagerLane::prepare_workspace(std::vector<EagerParameterProjection>{{3, std::nullopt, 0}}, 1, values,
                                                 workspace);
            }),
            test::integrity("eager parameter projection has an invalid real slot"));
  EXPECT_EQ(test::outcome_of([&] {
              DirectEagerLane::prepare_workspace(std::vector<EagerParameterProjection>{{0, 3, 0}}, 1, values, workspace);
            }),
            test::integrity("eager parameter projection has an invalid imaginary slot"));
  // A slot past the workspace (the load refuses such a layout) is never written.
  EXPECT_EQ(test::outcome_of([&] {
              DirectEagerLane::prepare_workspace(std::vector<EagerParameterProjection>{{0, std::nullopt, 1}}, 1, values,
                                                 workspace);
            }),
            test::failure(ErrorKind::Internal, "eager parameter projection slot: internal invariant violated"));
  EXPECT_EQ(workspace, (std::vector<std::complex<double>>{{0.0, 0.0}}));
}

}  // namespace
}  // namespace trindle
