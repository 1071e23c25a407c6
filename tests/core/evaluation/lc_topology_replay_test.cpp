// LC topology replay: the resolved replay in chunks of routes, the routed totals on the compiled
// Direct-Arena, their declines and their failures.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/materialized_helicity_schedule.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// The toy replay over the formula level: colour "f1234" is sector 0 (coherent group 0, amplitude
// A0), "f2134" is sector 0 under the exchange of legs 1 and 2, "f1324" is the residual sector 2
// (group 1, amplitude A1).
std::unique_ptr<CompiledExecution> lc_replay_root() {
  auto root = test::level_execution_shell();
  root->lc_topology_replay = load_lc_topology_replay_contract(test::toy_replay_manifest());
  root->lc_topology_replay_enabled = true;
  // The copy is separate from the contract's own list, so a test that edits the contract's
  // permutations afterwards leaves this one as loaded.
  root->lc_base_label_permutations =
      std::make_shared<const std::vector<LcLabelPermutation>>(root->lc_topology_replay.label_permutations);
  // The toy groups replace those of the formula level, so that the groups, the metadata and the
  // contract describe the same colours.
  test::level_stages(*root).stage.coherent_groups = test::toy_replay_coherent_groups();
  root->resolved_physics = build_resolved_physics_metadata(test::toy_replay_physics());
  return root;
}

// Takes the momenta by value and swaps the first two legs of each point. A point is 16 doubles, so
// entries 0 to 3 trade places with 4 to 7 and legs 2 and 3 stay.
std::vector<double> lc_exchanged(std::vector<double> momenta) {
  for (std::size_t p = 0; p < momenta.size() / 16; ++p) {
    for (std::size_t k = 0; k < 4; ++k) std::swap(momenta[p * 16 + k], momenta[p * 16 + 4 + k]);
  }
  return momenta;
}

void expect_lc_close(std::span<const double> got, std::span<const double> want) {
  // A size mismatch ends this helper before the loop can read past the shorter span; the calling
  // test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The bound is absolute for wanted values up to 1 and relative above: 0.01 allows 1e-12, 200
    // allows 2e-10. Values close to zero thus do not demand an impossible precision.
    EXPECT_TRUE(std::abs(got[i] - want[i]) <= 1e-12 * std::max(1.0, std::abs(want[i]))) << i << ": " << got[i] << " vs " << want[i];
  }
}

TEST(LcTopologyReplay, RoutedTotalsEqualTheResolvedReplaySummedPerPoint) {
  auto root = lc_replay_root();
  test::add_level_engine(*root, 4, 3);
  const std::vector<double> momenta = test::level_momenta(5, 17), exchanged = lc_exchanged(momenta);
  const ValidatedMomentumView view = test::level_view(momenta, 5);
  // The routed call must overwrite the 7.0 of every point, not add to it.
  std::vector<double> routed(5, 7.0);
  ASSERT_TRUE(evaluate_compiled_topology_replay_routed(*root, view, nullptr, nullptr, routed));
  const ResolvedValues resolved = evaluate_lc_topology_replay_resolved(*root, view, nullptr, nullptr);
  EXPECT_EQ(resolved.color_positions, (std::vector<std::uint64_t>{0, 1, 2}));
  expect_lc_close(routed, resolved_point_totals(resolved));
  std::vector<double> expected(5);
  for (std::uint64_t p = 0; p < 5; ++p) {
    const auto a = test::level_point_amplitudes(momenta, p), b = test::level_point_amplitudes(exchanged, p);
    // The terms are f1234 on the caller's momenta, f2134 as the same amplitude on the exchanged
    // momenta, and the residual f1324 from amplitude 1, which takes weight 1 instead of 0.5.
    expected[p] = 0.5 * test::level_squared(a[0]) + 0.5 * test::level_squared(b[0]) + test::level_squared(a[1]);
  }
  expect_lc_close(routed, expected);
  std::vector<double> total(5);
  evaluate_compiled(*root, view, nullptr, nullptr, total);
  // Exact equality, without a tolerance: the general entry point has to give the same doubles as
  // the routed call it can use here.
  EXPECT_EQ(total, routed);

  // A singleton colour whose sector has no colour selector execution skips the direct total.
  const CheckedSelection exchanged_color = {"f2134"};
  evaluate_compiled(*root, view, nullptr, &exchanged_color, total);
  for (std::uint64_t p = 0; p < 5; ++p) {
    EXPECT_TRUE(std::abs(total[p] - 0.5 * test::level_squared(test::level_point_amplitudes(exchanged, p)[0])) <= 1e-12 * total[p]);
  }

  // An identity mapping runs on the caller's momenta.
  auto fresh = lc_replay_root();
  // A root without earlier calls is needed, because the ones above have already replayed under an
  // exchange and may have left momentum buffers behind.
  test::add_level_engine(*fresh, 4, 3);
  const CheckedSelection direct_color = {"f1234"};
  ASSERT_TRUE(evaluate_compiled_topology_replay_routed(*fresh, view, nullptr, &direct_color, total));
  // Capacity is tested and not size, since a vector that was filled and cleared would still show
  // its allocation.
  EXPECT_EQ(fresh->routed_replay_momenta.capacity(), 0u);
  EXPECT_EQ(fresh->routed_replay_values.size(), 5u);  // the routed buffer is back in the level

  // Totals of another length are refused before anything is written.
  for (const std::size_t length : {4u, 6u}) {
    // One length is a point short and the other a point long, so neither direction is accepted.
    std::vector<double> wrong(length, 7.0);
    EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_topology_replay_routed(*root, view, nullptr, nullptr, wrong); }),
              test::integrity(fmt::format("routed replay totals length {} differs from 5", length)));
    EXPECT_EQ(wrong, std::vector<double>(length, 7.0));
  }
}

TEST(LcTopologyReplay, WithoutADirectArenaTheRoutedReplayDeclinesAndTheResolvedReplayServes) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native test leaves";
  auto root = lc_replay_root();
  test::add_level_engine(*root, 4, 3);
  const std::vector<double> momenta = test::level_momenta(4, 23);
  const ValidatedMomentumView view = test::level_view(momenta, 4);
  std::vector<double> direct(4);
  // These totals from the Direct-Arena are the reference for the run without it.
  evaluate_compiled(*root, view, nullptr, nullptr, direct);

  root->direct_arena_sources.reset();
  test::add_level_generic_dag(*root);
  std::vector<double> untouched(4, 7.0);
  // Declining is a false return and not a failure, and the caller's totals keep their 7.0, so the
  // caller can still choose another path.
  EXPECT_FALSE(evaluate_compiled_topology_replay_routed(*root, view, nullptr, nullptr, untouched));
  EXPECT_EQ(untouched, std::vector<double>(4, 7.0));
  std::vector<double> fallback(4);
  evaluate_compiled(*root, view, nullptr, nullptr, fallback);
  // The two runs use different engines, so they are compared within the tolerance and not bit by
  // bit.
  expect_lc_close(fallback, direct);
}

TEST(LcTopologyReplay, ResolvedReplayBatchesRoutesByPointCount) {
  auto root = lc_replay_root();
  // The root owns the engine; the reference is kept to read fills, which records the number of
  // points of each fill.
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*root, 4096, 4096);
  // Both colours come from sector 0's "f1234": one source group of two routes (identity, exchange).
  const CheckedSelection colors = {"f1234", "f2134"};
  const std::vector<double> one = test::level_momenta(1, 3);
  const ResolvedValues pair = evaluate_lc_topology_replay_resolved(*root, test::level_view(one, 1), nullptr, &colors);
  // One point under two routes is joined into a single fill of 1 * 2 = 2 points.
  EXPECT_EQ(engine.fills, (std::vector<std::uint64_t>{2}));
  const auto a = test::level_point_amplitudes(one, 0), b = test::level_point_amplitudes(lc_exchanged(one), 0);
  // With one point, the values are the two colours side by side, the identity route first and the
  // exchange second.
  expect_lc_close(pair.values, std::vector<double>{0.5 * test::level_squared(a[0]), 0.5 * test::level_squared(b[0])});
  // The record keeps growing over calls, so it is emptied before the second measurement.
  engine.fills.clear();
  const std::vector<double> many = test::level_momenta(3000, 3);
  evaluate_lc_topology_replay_resolved(*root, test::level_view(many, 3000), nullptr, &colors);
  // Together the routes would make 6000 points, above the 4096 given to the engine, and each route
  // gets its own fill of 3000.
  EXPECT_EQ(engine.fills, (std::vector<std::uint64_t>{3000, 3000}));
}

TEST(LcTopologyReplay, BadPermutationsAndLegCountsAreRefused) {
  auto root = lc_replay_root();
  test::add_level_engine(*root, 4, 4);
  const std::vector<double> momenta = test::level_momenta(2, 3);
  const ValidatedMomentumView view = test::level_view(momenta, 2);
  evaluate_lc_topology_replay_resolved(*root, view, nullptr, nullptr);  // the replay is prepared and cached
  // The root is captured by reference, so each call sees the edits made just before it. They build
  // on each other, and their order matters.
  const auto resolved_failure = [&] {
    return test::outcome_of([&] { evaluate_lc_topology_replay_resolved(*root, view, nullptr, nullptr); });
  };
  // Label 0 is given twice as a representative, once for 2 and once for 1, so the mapping is
  // ambiguous. The refusal also shows that the permutations are checked again although the replay
  // is cached.
  root->lc_topology_replay.label_permutations[1] = {{0, 2}, {0, 1}};
  EXPECT_EQ(resolved_failure(),
            test::invalid_argument("LC topology replay label permutation contains a duplicate representative label"));
  // With 4 legs the valid indices are 0 to 3.
  root->lc_topology_replay.label_permutations[1] = {{0, 5}};
  EXPECT_EQ(resolved_failure(),
            test::invalid_argument("LC topology replay label permutation references an out-of-range external leg"));
  // A valid exchange is put back, which leaves the leg count as the only fault of the next call.
  root->lc_topology_replay.label_permutations[1] = {{0, 1}, {1, 0}};
  root->external_leg_count = 5;
  EXPECT_EQ(resolved_failure(), test::invalid_argument("LC topology replay input has 4 external legs, expected 5"));
  root->external_leg_count = 4;
  // The cached selection still refers to the mapping that is removed here, so its index now lies
  // past the end of the list.
  root->lc_topology_replay.label_permutations.pop_back();
  EXPECT_EQ(resolved_failure(), test::integrity("LC topology replay selection references an unknown mapping"));
  // The list of permutations is still one short, yet the missing metadata is what gets reported:
  // it is checked first.
  root->resolved_physics.reset();
  EXPECT_EQ(resolved_failure(), test::invalid_argument(std::string(kMissingResolvedPhysicsText)));
}

// A root whose cached replay selection is `selection` for a call selecting helicity "h0".
class RoutedReplaySelection : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = lc_replay_root();
    test::add_level_engine(*root_, 4, 4);
    // An empty prepared replay is enough, because routed() puts the selection itself into the
    // cache.
    root_->lc_replay_cache = std::make_shared<const ResolvedLcTopologyReplay>();
    source_.mapping_indices = {0};
    source_.entries = {{{0, 0, 1.0}}};
    source_.source_helicity_ids = {"h0"};
    source_.source_color_ids = {"f1234"};
    // One helicity times one colour gives one component.
    source_.materialized_component_count = 1;
    source_.materialized_sectors = std::set<std::int64_t>{0};
  }
  // Builds the cached selection anew from source_ on every call, so a test edits source_ and calls
  // again.
  bool routed(std::vector<double>& totals) {
    LcTopologyReplaySelection selection;
    selection.source_groups = {source_};
    selection.selected_helicity_positions = {0};
    selection.selected_color_positions = {0};
    const CheckedSelection h0 = {"h0"};
    // The cache key is resolved from helicity h0 without a colour selection. It has to match the
    // arguments of the call below, or the prepared selection would not be the one used.
    root_->lc_replay_selection_cache =
        CachedReplaySelection{resolve_selection_components(*root_->resolved_physics, h0, std::nullopt),
                              std::make_shared<const LcTopologyReplaySelection>(std::move(selection))};
    return evaluate_compiled_topology_replay_routed(*root_, test::level_view(momenta_, 2), &h0, nullptr, totals);
  }
  test::Outcome routed_failure() {
    // Two totals for two points, so a wrong length can never be the failure that is reported.
    std::vector<double> totals(2);
    return test::outcome_of([&] { routed(totals); });
  }

  std::unique_ptr<CompiledExecution> root_;
  ReplaySourceGroup source_;
  std::vector<double> momenta_ = test::level_momenta(2, 8);
};

TEST_F(RoutedReplaySelection, ServesOneSourceAndChecksItsRoutes) {
  std::vector<double> totals(2);
  ASSERT_TRUE(routed(totals));
  for (std::uint64_t p = 0; p < 2; ++p) {
    EXPECT_TRUE(std::abs(totals[p] - 0.5 * test::level_squared(test::level_point_amplitudes(momenta_, p)[0])) <= 1e-12 * totals[p]);
  }
  // Source and target both have the single valid index 0, so a 1 in either place of the route is
  // out of range.
  source_.entries = {{{1, 0, 1.0}}};  // target equals R
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay selected route is out of bounds"));
  source_.entries = {{{0, 1, 1.0}}};  // component equals W
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay selected route is out of bounds"));
  // The route is made valid again before the component count is spoiled, so that each failure has
  // one cause.
  source_.entries = {{{0, 0, 1.0}}};
  source_.materialized_component_count = 2;
  EXPECT_EQ(routed_failure(), test::integrity("topology replay source has 2 components, expected 1"));
  source_.materialized_component_count = 1;
  source_.mapping_indices = {7};
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay selection references an unknown mapping"));
  // Two mappings now stand against one route list, and the lists must pair up one to one.
  source_.mapping_indices = {0, 1};
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay source has inconsistent mappings and routes"));
  source_.mapping_indices = {0};
  // An absent set is an error, unlike an empty set, which makes the helicity route decline in the
  // last test.
  source_.materialized_sectors.reset();
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay selection is missing its materialized-sector cache"));
}

TEST_F(RoutedReplaySelection, MaterializedHelicityRouteRunsTheSourceHelicitysSchedule) {
  // Domain 5 keeps amplitude chunk 0 (planes 0 and 1); the schedule enters root 0 with factor 2.
  auto& engine = dynamic_cast<test::FormulaDirectArenaEngine&>(*root_->direct_arena_sources);
  engine.bind_cold_helicity_schedule(5, {}, std::vector<std::uint64_t>{0});
  auto schedule = std::make_shared<MaterializedHelicitySchedule>();
  schedule->selector_domain_id = 5;
  schedule->physical_helicity = 0;
  // There is one factor per root of the stage, four in all. A root without a factor is left out,
  // so only root 0 contributes.
  schedule->root_factors = {std::complex<double>(2.0, 0.0), std::nullopt, std::nullopt, std::nullopt};
  // The table has one slot per physical helicity, here h0 alone. The slot shares the schedule
  // object, so the later edits through the local pointer reach the root.
  root_->helicity_schedules.emplace(1, schedule);
  // The source's materialized sector 0 has its cold-bound schedule.
  root_->source_ownership.emplace(0, std::make_unique<CompiledSourceOwnership>());
  std::vector<double> totals(2, 7.0);
  ASSERT_TRUE(routed(totals));
  // The run is recorded under its selector domain, which proves that the schedule was used and not
  // the plain route.
  EXPECT_EQ(engine.helicity_runs, (std::vector<std::uint64_t>{5}));
  for (std::uint64_t p = 0; p < 2; ++p) {
    // Group 0 weighs 1, colour "f1234" half of group 0.
    const double want = 0.5 * test::level_squared(2.0 * test::level_point_amplitudes(momenta_, p)[0]);
    EXPECT_TRUE(std::abs(totals[p] - want) <= 1e-12 * want) << p;
  }
  // A structural zero adds nothing.
  schedule->structural_zero = true;
  // The totals still hold the values of the previous run, so zeros show that they are overwritten
  // even when there is nothing to add.
  ASSERT_TRUE(routed(totals));
  EXPECT_EQ(totals, std::vector<double>(2, 0.0));
  // The count is still the one of the first call: the engine is not started for a structural zero.
  EXPECT_EQ(engine.helicity_runs.size(), 1u);
  schedule->structural_zero = false;
  schedule->root_factors.pop_back();
  EXPECT_EQ(routed_failure(), test::integrity("helicity recurrence route table has 3 roots, expected 4"));
  schedule->root_factors.push_back(std::nullopt);
  // The source's sectors must each have a cold-bound schedule.
  source_.materialized_sectors = std::set<std::int64_t>{0, 9};
  EXPECT_EQ(routed_failure(),
            test::integrity("compiled Direct-Arena has no cold-bound schedule for materialized sector 9"));
  source_.materialized_sectors = std::set<std::int64_t>{0};
  // The slot for h0 stays in the table but is empty, which is a failure and no reason to fall
  // back.
  root_->helicity_schedules->at(0).reset();
  EXPECT_EQ(routed_failure(), test::integrity("physical helicity h0 has no compiled recurrence schedule"));
}

TEST_F(RoutedReplaySelection, MaterializedHelicityRouteDeclinesSourcesItCannotServe) {
  // The table has a slot without a schedule. The two declines below must therefore happen before
  // the schedule is looked up, as the lookup would fail.
  root_->helicity_schedules.emplace(1);
  std::vector<double> totals(2, 7.0);
  source_.source_helicity_ids = {"h0", "h1"};
  EXPECT_FALSE(routed(totals));
  source_.source_helicity_ids = {"h0"};
  // An empty set is known to hold no sectors, so the route declines it without a failure.
  source_.materialized_sectors = std::set<std::int64_t>{};
  EXPECT_FALSE(routed(totals));
  // Without a Direct-Arena on the root, the first source is checked and the call declines.
  root_->direct_arena_sources.reset();
  source_.materialized_sectors = std::set<std::int64_t>{0};
  EXPECT_FALSE(routed(totals));
  // Three declined calls have left the totals alone.
  EXPECT_EQ(totals, std::vector<double>(2, 7.0));
  // The check of the first source comes before the decline, so a missing set still fails without a
  // Direct-Arena.
  source_.materialized_sectors.reset();
  EXPECT_EQ(routed_failure(), test::integrity("LC topology replay selection is missing its materialized-sector cache"));
}

}  // namespace
}  // namespace trindle
