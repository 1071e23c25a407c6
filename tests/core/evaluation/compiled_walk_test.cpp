// The compiled route over whole levels: the walk, the selections it drops or refuses, the LC sector
// override, resolved values and their sums, and evaluation through the runtime object.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::LevelComplex;

// Fixture of one level with a fake engine that records its calls, so a test can tell from the
// engine's counters which route an evaluation took as well as compare its numbers.
class CompiledWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = test::level_execution_shell();
    level_->resolved_physics = test::level_metadata();
    // The tile capacity is 4 and the point tile 3, so the fixture's three points fit into one tile
    // on the total route and on the resolved route.
    engine_ = &test::add_level_engine(*level_, 4, 3);
    momenta_ = test::level_momenta(3);
  }

  std::vector<double> totals(RouteSelection helicities, RouteSelection colors, std::uint64_t points = 3) {
    // The output starts at 7.0, so a route that skipped a point or added to the old value instead
    // of overwriting it would show. The zero checks for empty selections depend on this.
    std::vector<double> out(points, 7.0);
    evaluate_compiled(*level_, test::level_view(momenta_, points), helicities, colors, out);
    return out;
  }

  std::unique_ptr<CompiledExecution> level_;
  // Borrowed from the setup of level_. It stays usable when a test moves level_ into another
  // execution, because moving the unique_ptr does not relocate the execution it points to.
  test::FormulaDirectArenaEngine* engine_ = nullptr;
  std::vector<double> momenta_;
};

TEST_F(CompiledWalkTest, AFullSelectionTakesTheUnselectedTotalUnderTheSectorOverride) {
  // Both lists name their whole axis, so they exclude nothing and the walk may treat them as no
  // selection.
  const CheckedSelection all_helicities = {"h0", "h1"}, all_colors = {"c0", "c1"};
  const std::vector<double> out = totals(&all_helicities, &all_colors);
  // The comparison is exact: the full selection has to give the very bits of the unselected total.
  // The resolved route sums in another order and is compared with level_close instead.
  for (std::uint64_t p = 0; p < 3; ++p) EXPECT_EQ(out[p], test::level_total(test::level_point_amplitudes(momenta_, p)));
  EXPECT_EQ(engine_->last_scalars, (std::vector<double>{0.75, -1.0}));  // "runtime.lc_sector_id" seen as -1
  EXPECT_EQ(level_->model_parameter_values[1], 3.0);                    // and restored
  EXPECT_EQ(engine_->sector_calls.size(), 0u);                          // the total runs the whole tile

  // The tile now fails while the override is in force, so the old parameter value can come back
  // only if it is restored on the exception path as well.
  engine_->fail_runs = true;
  EXPECT_EQ(test::outcome_of([&] { totals(nullptr, nullptr); }), test::failure(ErrorKind::Evaluation, "fake Direct-Arena tile failure"));
  EXPECT_EQ(level_->model_parameter_values[1], 3.0);  // restored after the failure too

  // fail_runs is still set, yet the error reported is the one about the length. The output length
  // is therefore checked before any tile runs.
  std::vector<double> short_output(2);
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled(*level_, test::level_view(momenta_, 3), nullptr, nullptr, short_output); }),
            test::invalid_argument("evaluation output has length 2, expected 3"));
}

TEST_F(CompiledWalkTest, SelectionsTakeTheResolvedRouteAndSumIt) {
  // An empty list selects nothing, whereas a null selection leaves its axis unrestricted. The two
  // must not be confused: one gives zeros, the other the full sum.
  const CheckedSelection h1 = {"h1"}, none = {};
  const std::vector<double> out = totals(&h1, nullptr);
  for (std::uint64_t p = 0; p < 3; ++p) {
    const auto a = test::level_point_amplitudes(momenta_, p);
    // The two products are h1's components for c0 and c1, in storage order. The sum starts from
    // -0.0 because that is the neutral start of a floating-point sum: -0.0 + x keeps the sign even
    // when x is -0.0.
    const double expected = -0.0 + test::level_squared(a[3]) * 0.25 * 1.0 + test::level_squared(a[2]) * 2.0 * 0.75;
    EXPECT_TRUE(test::level_close(out[p], expected)) << p;
  }
  EXPECT_EQ(engine_->sector_calls.size(), 1u);  // one resolved tile: the point tile size is 3
  EXPECT_EQ(engine_->last_scalars[1], 3.0);     // no override on the resolved route

  EXPECT_EQ(totals(&none, nullptr), std::vector<double>(3, 0.0));  // no helicity: zeros
  EXPECT_EQ(totals(nullptr, &none), std::vector<double>(3, 0.0));  // no colour: zeros

  // The same selection through the resolved entry point returns the components that the sum above
  // was made of.
  const ResolvedValues resolved = evaluate_generic_resolved(*level_, test::level_view(momenta_, 3), &h1, nullptr);
  // Positions count along the level's full axis, not within the selection, so the lone h1 is
  // reported as 1.
  EXPECT_EQ(resolved.helicity_positions, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(resolved.color_positions, (std::vector<std::uint64_t>{0, 1}));
  // Three points times one helicity times two colours. Colour runs fastest, so entries 0 and 1 are
  // c0 and c1 of point 0.
  ASSERT_EQ(resolved.values.size(), 6u);
  const auto a0 = test::level_point_amplitudes(momenta_, 0);
  EXPECT_TRUE(test::level_close(resolved.values[0], test::level_squared(a0[3]) * 0.25));
  EXPECT_TRUE(test::level_close(resolved.values[1], test::level_squared(a0[2]) * 2.0 * 0.75));
}

TEST_F(CompiledWalkTest, SymmetricGroupLevelsRefuseSelectionsBeforeTheyAreDropped) {
  test::level_stages(*level_).stage.reducer.value = AmplitudeReducer::SymmetricGroupFft{};
  // This selection covers the whole helicity axis, which the other reducer accepts as unselected.
  // It is still refused here, so the reducer must be checked before full selections are dropped.
  const CheckedSelection all_helicities = {"h0", "h1"};
  const test::Outcome refused = test::compatibility(
      "compiled symmetric-group FFT diagnostic does not support runtime selectors; use unselected f64 total evaluation");
  EXPECT_EQ(test::outcome_of([&] { totals(&all_helicities, nullptr); }), refused);
  // Resolved evaluation is refused even with both selections null, since it is the per-component
  // result itself that this reducer does not offer.
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_resolved(*level_, test::level_view(momenta_, 3), nullptr, nullptr); }),
            test::compatibility("compiled symmetric-group FFT diagnostic does not support resolved evaluation; use unselected "
                                "f64 total evaluation"));
}

TEST_F(CompiledWalkTest, TheHelicitySumWalk) {
  // The root has no amplitude stage of its own: a route that stays there reports it.
  auto root = std::make_unique<CompiledExecution>();
  root->process = "root";
  root->resolved_physics = test::level_metadata();
  // From here the root owns the level and level_ is null, so the test goes on through nested. The
  // engine pointer and the momenta remain valid.
  root->helicity_sum_execution = std::move(level_);
  CompiledExecution& nested = *root->helicity_sum_execution;
  const ValidatedMomentumView view = test::level_view(momenta_, 3);
  std::vector<double> out(3);

  evaluate_compiled(*root, view, nullptr, nullptr, out);  // without a helicity selection: always moves on
  EXPECT_EQ(engine_->runs.size(), 1u);
  const CheckedSelection c0 = {"c0"}, h0 = {"h0"};
  // A colour selection alone does not keep the walk at the root; the second engine run proves that
  // the nested level was evaluated again.
  evaluate_compiled(*root, view, nullptr, &c0, out);
  EXPECT_EQ(engine_->runs.size(), 2u);
  const test::Outcome stayed = test::invalid_argument(
      "generic DAG schema-v3 artifact for root loaded successfully, but it has no serialized generic stage evaluators");
  // With a leading-colour axis, a helicity selection keeps the walk at the root. The message names
  // the process root, which shows the level that refused.
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled(*root, view, &h0, nullptr, out); }), stayed);  // LC colour: stays
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_resolved(*root, view, &h0, nullptr); }), stayed);

  root->resolved_physics = test::level_metadata(true);  // a single contracted colour: moves on
  nested.resolved_physics = test::level_metadata(true);
  AmplitudeReducer::ContractionEntries contracted;
  // One entry pairs group 0 with itself, with coefficient 1 + 0i and factor 1, so the contraction
  // reduces to the squared modulus of group 0's amplitude sum.
  contracted.contraction.expanded_entries = {{0, 0, 1.0, 0.0, 1.0}};
  contracted.contraction.coherent_group_count = 3;
  test::level_stages(nested).stage.reducer.value = contracted;
  nested.resolved_physics = [] {
    auto m = test::level_metadata(true);
    m->resolved_groups_by_evaluator_id[0].helicity_positions = {0};
    // Group 0 now belongs to helicity 0 alone with weight 0.5, so selecting h0 must give half of
    // |a0 + a1| squared.
    m->resolved_groups_by_evaluator_id[0].helicity_weights = {{0, 0.5}};
    return m;
  }();
  evaluate_compiled(*root, view, &h0, nullptr, out);
  for (std::uint64_t p = 0; p < 3; ++p) {
    const auto a = test::level_point_amplitudes(momenta_, p);
    EXPECT_TRUE(test::level_close(out[p], 0.5 * test::level_squared(a[0] + a[1]))) << p;
  }
}

// A contraction entry multiplies two groups, so a resolved value can be assigned to helicities
// only if both groups agree on their positions and weights. The test breaks each agreement in turn
// and then restores both.
TEST_F(CompiledWalkTest, ContractedResolvedValuesCheckTheirGroupsHelicities) {
  level_->resolved_physics = test::level_metadata(true);
  AmplitudeReducer::ContractionEntries contracted;
  contracted.contraction.expanded_entries = {{0, 1, 0.5, -0.25, 2.0}};
  contracted.contraction.coherent_group_count = 3;
  test::level_stages(*level_).stage.reducer.value = contracted;
  // This metadata is handed to the call directly, separately from the level's own. The lambda
  // captures it by reference, so edits made through g0 and g1 are seen by the next resolve().
  auto metadata = test::level_metadata(true);
  ResolvedReductionGroup& g0 = metadata->resolved_groups_by_evaluator_id[0];
  ResolvedReductionGroup& g1 = metadata->resolved_groups_by_evaluator_id[1];
  const ValidatedMomentumView view = test::level_view(momenta_, 3);
  auto resolve = [&] { return evaluate_compiled_direct_arena_resolved(*level_, view, *metadata, nullptr, nullptr, nullptr); };

  g0.helicity_positions = {0, 1};
  // Both groups list the same two helicities, but in a different order, and that already counts as
  // a mismatch.
  g1.helicity_positions = {1, 0};
  EXPECT_EQ(test::outcome_of(resolve), test::invalid_argument("colour contraction mixed distinct physical helicities"));
  g1.helicity_positions = {0, 1};
  g0.helicity_weights = {{0, 0.0}, {1, 0.75}};
  // 0.0 and -0.0 compare equal with ==, so this refusal shows that the weights are compared more
  // strictly, with the sign of zero taken into account.
  g1.helicity_weights = {{0, -0.0}, {1, 0.75}};
  EXPECT_EQ(test::outcome_of(resolve), test::invalid_argument("colour contraction groups have inconsistent helicity weights"));
  g1.helicity_weights = g0.helicity_weights;

  const ResolvedValues values = resolve();
  ASSERT_EQ(values.values.size(), 6u);
  for (std::uint64_t p = 0; p < 3; ++p) {
    const auto a = test::level_point_amplitudes(momenta_, p);
    // The entry's factor 2.0 times the real part of coefficient × group 0 × conjugate of group 1,
    // where group 0 sums a0 and a1 and group 1 is a2.
    const double v = 2.0 * (LevelComplex(0.5, -0.25) * (a[0] + a[1]) * std::conj(a[2])).real();
    // Two helicities and one colour give two values per point, so p * 2 + 1 is helicity 1 with its
    // weight 0.75.
    EXPECT_TRUE(test::level_close(values.values[p * 2 + 1], 0.75 * v)) << p;
    // A zero weight still keeps its slot in the buffer; the helicity is not left out.
    EXPECT_EQ(values.values[p * 2], 0.0 * v);
  }
  // An empty colour selection is no error here: the colour axis has length zero, so the buffer has
  // no entries.
  const CheckedSelection no_color = {};
  EXPECT_TRUE(evaluate_compiled_direct_arena_resolved(*level_, view, *metadata, nullptr, &no_color, nullptr).values.empty());
}

TEST(CompiledEvaluationRoutes, SummarizeTheEnginesOfTheTree) {
  CompiledEvaluationRoutes& routes = compiled_evaluation_routes();
  auto root = std::make_unique<CompiledExecution>();
  // An execution without any engine below it has no summary at all, rather than one filled with
  // zeros.
  EXPECT_FALSE(routes.arena_profile_summary(*root).has_value());
  EXPECT_FALSE(routes.runtime_uses_ostrel_kernels(*root));
  routes.materialize_helicity_schedules(*root, std::nullopt);  // builds no lane

  auto nested = test::level_execution_shell();
  test::add_level_engine(*nested, 6, 2);
  // One engine sits under a colour selector and the other under the helicity sum, while the root
  // has none. A count of 2 therefore needs the walk to enter both kinds of child.
  root->color_selector_executions.emplace(3, std::move(nested));
  auto sum = test::level_execution_shell();
  test::add_level_engine(*sum, 4, 2);
  root->helicity_sum_execution = std::move(sum);
  const std::optional<ArenaMetadataSummary> summary = routes.arena_profile_summary(*root);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->engine_count, 2u);
  // The smaller of the two tile capacities, 6 and 4.
  EXPECT_EQ(summary->minimum_effective_tile_capacity, 4u);
  EXPECT_EQ(summary->maximum_reduction_scalar_values_per_point, 8u);
  EXPECT_TRUE(routes.runtime_uses_ostrel_kernels(*root));
}

TEST(ResolvedSums, SumInStorageOrderFromNegativeZero) {
  // Two points with one helicity and two colours: point 0 holds -0.0 and -0.0, point 1 holds 1.5
  // and -0.5.
  ResolvedValues negative{{-0.0, -0.0, 1.5, -0.5}, {0}, {0, 1}, 2};
  std::vector<double> out(2, 9.0);
  sum_resolved_components(negative, out);
  // The sign bit is tested separately because 0.0 == -0.0. A sum started from +0.0 would end at
  // +0.0 and fail here.
  EXPECT_TRUE(std::signbit(out[0]) && out[0] == 0.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(resolved_point_totals(negative), out);

  // With no helicity there is nothing to add, but the output must still be overwritten: out[1]
  // holds 1.0 from the sum before.
  const ResolvedValues empty{{}, {}, {0, 1}, 2};
  sum_resolved_components(empty, out);
  EXPECT_EQ(out, (std::vector<double>{0.0, 0.0}));
  // Two points, one helicity and two colours need four values, and the buffer has one.
  const ResolvedValues inconsistent{{1.0}, {0}, {0, 1}, 2};
  EXPECT_EQ(test::outcome_of([&] { sum_resolved_components(inconsistent, out); }),
            test::integrity("resolved evaluation has an inconsistent component buffer length"));
  std::vector<double> short_out(1);
  EXPECT_EQ(test::outcome_of([&] { sum_resolved_components(negative, short_out); }),
            test::invalid_argument("evaluation output has length 1, expected 2"));
}

// ---------------------------------------------------------------------------------------------
// Through the runtime object.

// The toy runtime's physics (helicities h0, h1; colours singlet, c1, c2 onto c1) with the level's
// groups: group 0 at (h0, singlet), group 1 at h1 × (c1, c2), group 2 at (h1, singlet).
ProcessPhysics walk_runtime_physics() {
  ProcessPhysics physics = test::runtime_physics();
  physics.reduction.groups = {{"group:0", "h0", "singlet", {"h0"}, {"singlet"}},
                              {"group:1", "h1", "c1", {"h1"}, {"c1", "c2"}},
                              {"group:2", "h1", "singlet", {"h1"}, {"singlet"}}};
  return physics;
}

std::unique_ptr<NativeRuntime> walk_runtime(std::vector<std::uint64_t> alias = {}) {
  test::ToyRuntimeOptions options;
  options.routes = &compiled_evaluation_routes();
  options.physics = walk_runtime_physics();
  options.alias_permutation = std::move(alias);
  options.execution = test::level_execution_shell();
  // Four equal codes, so an alias that exchanges legs leaves the order of the codes unchanged and
  // differs in the momenta alone.
  options.execution->external_pdg_order = {25, 25, 25, 25};
  // Both tile sizes are 2, so a batch of three points has to be split and put together again. The
  // execution must be set before the engine is added to it.
  test::add_level_engine(*options.execution, 2, 2);
  return test::toy_runtime(std::move(options));
}

TEST(CompiledRuntime, EvaluatesBatchesPerPointSelectionsAndResolvedValues) {
  const std::unique_ptr<NativeRuntime> runtime = walk_runtime();
  const std::uint64_t points = 3;
  const std::vector<double> momenta = test::level_momenta(points, 11);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  std::vector<double> totals(points);
  runtime->evaluate(request, totals);
  for (std::uint64_t p = 0; p < points; ++p) {
    EXPECT_EQ(totals[p], test::level_total(test::level_point_amplitudes(momenta, p)));
  }

  // Without selections every point has 2 × 3 = 6 values, colour fastest, and their sum must agree
  // with the total up to rounding.
  const ResolvedEvaluationRecord record = runtime->evaluate_resolved(momenta, points, std::nullopt, std::nullopt);
  EXPECT_EQ(record.helicity_ids, (std::vector<std::string>{"h0", "h1"}));
  EXPECT_EQ(record.color_ids, (std::vector<std::string>{"singlet", "c1", "c2"}));
  ASSERT_EQ(record.values.size(), points * 6);
  const std::vector<double> summed = resolved_totals(record.values, 2, 3);
  for (std::uint64_t p = 0; p < points; ++p) EXPECT_TRUE(test::level_close(summed[p], totals[p])) << p;

  // Per point: h0 at points 0 and 2, h1 at point 1, each the sum of its helicity's components.
  const std::vector<std::uint32_t> by_point = {0, 1, 0};
  // The request is reused, so the momenta and the point count stay as before and just the helicity
  // choice is new.
  request.helicity_by_point = by_point;
  std::vector<double> selected(points);
  runtime->evaluate(request, selected);
  for (std::uint64_t p = 0; p < points; ++p) {
    double expected = -0.0;
    // Point 1 with helicity 1 starts at 1 * 6 + 1 * 3 = 9 and reads entries 9 to 11.
    for (std::uint64_t c = 0; c < 3; ++c) expected += record.values[p * 6 + by_point[p] * 3 + c];
    EXPECT_TRUE(test::level_close(selected[p], expected)) << p;
  }
}

TEST(CompiledRuntime, AnAliasCrossesTheMomentaOnInput) {
  const std::uint64_t points = 2;
  const std::vector<double> momenta = test::level_momenta(points, 13);
  std::vector<double> swapped = momenta;  // legs 0 and 1 exchanged, as the alias's crossing reads them
  for (std::uint64_t p = 0; p < points; ++p) {
    // Momenta are stored by point, then leg, then four components. For point 1 this exchanges
    // entries 16 to 19 with entries 20 to 23.
    for (std::uint64_t k = 0; k < 4; ++k) std::swap(swapped[(p * 4 + 0) * 4 + k], swapped[(p * 4 + 1) * 4 + k]);
  }
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  std::vector<double> aliased(points), plain(points);
  walk_runtime({1, 0, 2, 3})->evaluate(request, aliased);
  request.momenta = swapped;
  walk_runtime()->evaluate(request, plain);
  EXPECT_EQ(aliased, plain);
  // Guards the equality above: if the amplitudes did not depend on the order of the legs, it would
  // hold even with the alias ignored.
  EXPECT_NE(aliased[0], test::level_total(test::level_point_amplitudes(momenta, 0)));
}

}  // namespace
}  // namespace trindle
