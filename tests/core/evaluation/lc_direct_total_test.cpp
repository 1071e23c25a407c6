// The LC topology replay direct total: the plan path, the routed paths and the projection.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::LevelComplex;

// The sector level: the formula level with the fixture's LC metadata.
std::unique_ptr<CompiledExecution> replay_sector_level() {
  // The fixtures' tests set up the engine themselves with add_level_engine, so one shell can serve
  // both the Direct-Arena and the generic DAG.
  auto level = test::level_execution_shell();
  level->resolved_physics = test::level_metadata();
  return level;
}

// A source group of (h0, c0) and (h1, c0) without a plan, routing `routes`.
ReplaySourceGroup routed_group(std::vector<ReplaySelectionEntry> routes) {
  // The group has one mapping and therefore one route list; the list may be empty, which is a
  // valid group with nothing to route.
  ReplaySourceGroup group;
  group.mapping_indices = {0};
  group.entries = {std::move(routes)};
  group.source_helicity_ids = {"h0", "h1"};
  group.source_color_ids = {"c0"};
  // Two helicities times one colour give 2 components. This count must equal the product of the
  // two id lists, and the routed test below sets it to 3 to get the refusal.
  group.materialized_component_count = 2;
  group.materialized_sectors = std::set<std::int64_t>{5};
  return group;
}

// Holds one sector under key 5, the same number that routed_group names as materialized sector and
// that direct_total passes on, so the group, the map and the call agree unless a test breaks one
// of them.
class LcDirectTotalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executions_.emplace(5, replay_sector_level());
    momenta_ = test::level_momenta(3, 21);
  }
  CompiledExecution& sector() { return *executions_.at(5); }
  std::vector<double> direct_total(const ReplaySourceGroup& group, std::uint64_t shape, const LcLabelPermutation& mapping = {}) {
    // The prefill of 7.0 makes a point that was never written visible, above all where the
    // expected total is zero.
    std::vector<double> out(3, 7.0);
    evaluate_lc_topology_replay_direct_total(mapping, test::level_view(momenta_, 3), test::kLevelLegs, executions_, buffer_,
                                             group, 5, out, shape);
    return out;
  }

  std::map<std::int64_t, std::unique_ptr<CompiledExecution>> executions_;
  std::vector<double> momenta_;
  std::vector<double> buffer_;
};

TEST_F(LcDirectTotalTest, ThePlanPathScalesTheSectorTotals) {
  test::add_level_engine(sector(), 2, 2);
  // The route list is empty on purpose: without a plan such a group totals zero, so the scaled
  // totals below can only come from the plan.
  ReplaySourceGroup group = routed_group({});
  group.direct_total = DirectTotalPlan{0, 5, 2.5};
  const std::vector<double> out = direct_total(group, 1);
  for (std::uint64_t p = 0; p < 3; ++p) {
    EXPECT_EQ(out[p], test::level_total(test::level_point_amplitudes(momenta_, p)) * 2.5) << p;
  }
  // The plan now names sector 6 while the call still runs sector 5, and this disagreement must be
  // refused rather than resolved in favour of either.
  group.direct_total = DirectTotalPlan{0, 6, 2.5};
  EXPECT_EQ(test::outcome_of([&] { direct_total(group, 1); }),
            test::integrity("LC topology replay direct-total plan disagrees with its selected source"));
}

TEST_F(LcDirectTotalTest, RoutedTotalsOverTheDirectArenaAndTheGenericDag) {
  test::add_level_engine(sector(), 2, 2);
  // Source 0 is (h0, c0): group 0; source 1 is (h1, c0): group 2.
  const std::vector<double> routed = direct_total(routed_group({{0, 0, 2.0}, {1, 0, 0.5}, {1, 1, 1.0}}), 2);
  for (std::uint64_t p = 0; p < 3; ++p) {
    const auto a = test::level_point_amplitudes(momenta_, p);
    // Roots 0 and 1 add coherently inside group 0 before squaring, while group 2 has root 3 alone;
    // 0.5 and 0.25 are the factors of the two groups.
    const double s0 = 0.5 * test::level_squared(a[0] + a[1]), s1 = 0.25 * test::level_squared(a[3]);
    // A route is source, target, weight. Source 0 goes to target 0 with 2.0, source 1 to target 0
    // with 0.5 and to target 1 with 1.0, and the direct total sums over both targets: 2.0 * s0 +
    // 1.5 * s1.
    EXPECT_TRUE(std::abs(routed[p] - ((2.0 * s0 + 0.5 * s1) + s1)) <= 1e-12 * routed[p]) << p;
  }
  // An entry without routes (and so without targets) writes +0 on the Direct-Arena path.
  for (const double v : direct_total(routed_group({}), 0)) EXPECT_TRUE(v == 0.0 && !std::signbit(v));
  // The group has sources 0 and 1 only, so source 2 is one past the end.
  EXPECT_EQ(test::outcome_of([&] { direct_total(routed_group({{2, 0, 1.0}}), 1); }),
            test::integrity("LC topology replay selected route is out of bounds"));
  ReplaySourceGroup wide = routed_group({});
  wide.materialized_component_count = 3;
  EXPECT_EQ(test::outcome_of([&] { direct_total(wide, 1); }), test::integrity("topology replay source has 3 components, expected 2"));

  // The generic DAG needs native leaves built with a C compiler. Returning here keeps the
  // Direct-Arena checks above in force on a machine without one.
  if (!test::have_c_compiler()) return;
  // The Direct-Arena has to go before the DAG is added, so that the totals below come from the
  // generic path and can be compared with the routed ones.
  sector().direct_arena_sources.reset();
  test::add_level_generic_dag(sector());
  const std::vector<double> generic = direct_total(routed_group({{0, 0, 2.0}, {1, 0, 0.5}, {1, 1, 1.0}}), 2);
  for (std::uint64_t p = 0; p < 3; ++p) EXPECT_TRUE(std::abs(generic[p] - routed[p]) <= 1e-12 * routed[p]) << p;
  // Both signs of zero compare equal to 0.0, so signbit is what tells this path from the
  // Direct-Arena one.
  for (const double v : direct_total(routed_group({}), 0)) EXPECT_TRUE(v == 0.0 && std::signbit(v));  // -0 on the generic path

  // A sector that has replay enabled itself is no leaf, and the call fails even though the route
  // list is empty.
  sector().lc_topology_replay_enabled = true;
  EXPECT_EQ(test::outcome_of([&] { direct_total(routed_group({}), 1); }),
            test::integrity("routed direct totals require a materialized leaf execution lane"));
}

// The toy replay: colour "f2134" is flow f1234 of sector 0 under the exchange of labels 1 and 2.
TEST(LcDirectTotalRoute, ASingletonColourTakesTheDirectTotalOfItsSector) {
  auto root = std::make_unique<CompiledExecution>();
  root->external_leg_count = 4;
  root->lc_topology_replay = load_lc_topology_replay_contract(test::toy_replay_manifest());
  root->lc_topology_replay_enabled = true;
  // This copy is taken from the loaded contract, so the contract must be in place first.
  root->lc_base_label_permutations =
      std::make_shared<const std::vector<LcLabelPermutation>>(root->lc_topology_replay.label_permutations);
  GenericAmplitudeStage root_stage;
  root_stage.coherent_groups = test::toy_replay_coherent_groups();
  root->amplitude_evaluators = std::make_unique<CompiledGenericStages>(std::move(root_stage));
  root->resolved_physics = build_resolved_physics_metadata(test::toy_replay_physics());

  auto sector = test::level_execution_shell();
  ProcessPhysics physics = test::toy_replay_physics();
  // The sector knows a single colour flow, f1234; the root maps f2134 onto it by exchanging the
  // labels. The groups are narrowed before the physics is moved into the metadata.
  physics.reduction.groups = {test::toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234"})};
  sector->resolved_physics = build_resolved_physics_metadata(std::move(physics));
  GenericAmplitudeStage& stage = test::level_stages(*sector).stage;
  stage.coherent_groups = {test::toy_coherent_group(0, {0}, 1.0, 0.5)};
  test::add_level_engine(*sector, 4, 4);
  // Key 0 is the sector that colour f2134 resolves to. The sector is moved here, so its stage and
  // engine must be complete by now.
  root->color_selector_executions.emplace(0, std::move(sector));

  const std::vector<double> momenta = test::level_momenta(2, 5);
  std::vector<double> exchanged = momenta;
  for (std::uint64_t p = 0; p < 2; ++p) {
    // Momenta are stored by point, leg and component. For point 1 this swaps doubles 16 to 19 (leg
    // 0) with 20 to 23 (leg 1).
    for (std::uint64_t k = 0; k < 4; ++k) std::swap(exchanged[(p * 4) * 4 + k], exchanged[(p * 4 + 1) * 4 + k]);
  }
  const CheckedSelection color = {"f2134"};
  std::vector<double> out(2);
  evaluate_compiled(*root, test::level_view(momenta, 2), nullptr, &color, out);
  for (std::uint64_t p = 0; p < 2; ++p) {
    const auto a = test::level_point_amplitudes(exchanged, p);
    // The sector has to see the exchanged momenta, so the expectation takes amplitude 0 from them
    // and not from the caller's array.
    EXPECT_EQ(out[p], 0.5 * test::level_squared(a[0])) << p;
  }
  // Two points of 4 legs with 4 components each make 32 doubles.
  EXPECT_EQ(root->replay_momenta.size(), 2u * 4 * 4);  // the buffer is back in the level

  // No direct total for the residual sector: the call goes on to the replay of the root's own
  // amplitudes, which this root cannot evaluate.
  const CheckedSelection other = {"f1324"};
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled(*root, test::level_view(momenta, 2), nullptr, &other, out); }),
            test::integrity("compiled plane-arena reducer cannot execute a dense amplitude evaluator"));
}

TEST(LcReplayProjection, AddsEveryRouteOfEveryPoint) {
  // B = 2 points, two route lists, G = 2 values a point, T = 3 targets.
  const ResolvedValues batch{{1, 2, 3, 4, 10, 20, 30, 40}, {0}, {0, 1}, 4};
  // The batch holds the points of the first route list and then those of the second: rows {1, 2}
  // and {3, 4}, then {10, 20} and {30, 40}. Each route names source, target and weight.
  const std::vector<std::vector<ReplaySelectionEntry>> routes = {{{0, 2, 1.0}, {1, 0, 0.5}}, {{1, 1, 2.0}}};
  std::vector<double> target(6, 0.0);
  project_lc_topology_replay_result(target, 2, batch, routes, 2, 3);
  // For point 0, target 0 is 0.5 * 2, target 1 is 2.0 * 20 and target 2 is 1.0 * 1. Point 1 reads
  // 4, 40 and 3 in the same way.
  EXPECT_EQ(target, (std::vector<double>{1.0, 40.0, 1.0, 2.0, 80.0, 3.0}));

  // Two points of three targets need 6 values, so 5 is one short.
  std::vector<double> short_target(5);
  EXPECT_EQ(test::outcome_of([&] { project_lc_topology_replay_result(short_target, 2, batch, routes, 2, 3); }),
            test::invalid_argument("LC topology replay target has an inconsistent resolved shape"));
  // Three points with two route lists need 6 rows and the batch has 4. The target would be too
  // short as well, so this message also shows that the batch is checked first.
  EXPECT_EQ(test::outcome_of([&] { project_lc_topology_replay_result(target, 3, batch, routes, 2, 3); }),
            test::invalid_argument("materialized LC topology replay result has an inconsistent resolved shape"));
  // The second list is empty but present, which keeps the batch shape right and leaves source 2 of
  // 2 as the only fault.
  const std::vector<std::vector<ReplaySelectionEntry>> beyond = {{{2, 0, 1.0}}, {}};
  EXPECT_EQ(test::outcome_of([&] { project_lc_topology_replay_result(target, 2, batch, beyond, 2, 3); }),
            test::integrity("LC topology replay selected route is out of bounds"));
}

}  // namespace
}  // namespace trindle
