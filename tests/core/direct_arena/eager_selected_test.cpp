// Per-point selector groups and profiled evaluation of an eager arena, on the reference plan with
// its kernels served natively: coherent group 0 owns amplitude 0, group 1 amplitude 1, and the
// reduction pairs are (0, 0), (0, 1) and (1, 1).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/eager/eager_evaluation.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Per-point selector lists; each point's groups carry one weight unless given one per group.
struct SelectedSelector {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> groups;
  std::vector<double> weights;

  SelectedSelector& point(const std::vector<std::uint32_t>& set, double weight) {
    return point(set, std::vector<double>(set.size(), weight));
  }
  SelectedSelector& point(const std::vector<std::uint32_t>& set, const std::vector<double>& own) {
    groups.insert(groups.end(), set.begin(), set.end());
    weights.insert(weights.end(), own.begin(), own.end());
    offsets.push_back(groups.size());
    return *this;
  }
};

struct SelectedPlain {
  std::vector<double> reduced;
  std::vector<std::complex<double>> amplitudes;  // component-major
};

// The reference plan's arena with a batch of pseudo-random inputs.
struct SelectedBatch {
  test::EagerPlanFixture fixture = test::reference_eager_plan();
  std::vector<PreparedEagerDirectKernelEntry> entries = test::native_eager_entries(fixture.kernels);
  EagerDirectEvaluationState state;
  std::uint64_t points = 0;

  // False without a C compiler for the kernels.
  bool build(std::uint64_t batch, std::uint64_t tile = 64, std::uint64_t seed = 1) {
    if (entries.empty()) return false;
    points = batch;
    state.arena = eager_direct_invocation_arena_build(fixture.plan, fixture.kernels, entries, fixture.parameter_count,
                                                      tile, std::uint64_t{1} << 30);
    const EagerDirectPlan& plan = arena().plan;
    std::uint64_t s = seed;
    const auto next = [&s] {
      s = s * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(s >> 11) * 0x1.0p-52 - 1.0;
    };
    state.initial_values.resize(batch * plan.value_layout.total);
    for (std::complex<double>& v : state.initial_values) v = {next(), next()};
    state.momenta.resize(batch * plan.momentum_layout.total);
    for (double& m : state.momenta) m = next();
    state.parameters.resize(plan.model_parameter_count);
    for (std::complex<double>& p : state.parameters) p = {next(), next()};
    state.amplitudes.assign(batch * plan.amplitude_count, {0.0, 0.0});
    state.reduced.assign(batch, 0.0);
    return true;
  }

  EagerDirectInvocationArena& arena() { return *state.arena; }

  SelectedPlain plain() {
    eager_direct_evaluate_amplitudes(state, points);
    return {state.reduced, state.amplitudes};
  }
  void select(const SelectedSelector& selector) {
    eager_direct_evaluate_selected(state, selector.offsets, selector.groups, selector.weights, points);
  }
  test::Outcome select_outcome(const SelectedSelector& selector) {
    return outcome_of([&] { select(selector); });
  }
  EagerDirectProfile profile(std::optional<std::vector<std::uint32_t>> active) {
    std::optional<std::span<const std::uint32_t>> view;
    if (active) view = std::span<const std::uint32_t>(*active);
    return eager_direct_evaluate_profiled(state, view, points);
  }
};

void expect_relative(double actual, double expected, const std::string& what) {
  EXPECT_LE(std::abs(actual - expected), 1e-12 * std::max(std::abs(actual), std::abs(expected)))
      << what << ": " << actual << " against " << expected;
}

std::uint64_t selected_kernel_calls(const EagerDirectSchedule& schedule) {
  std::uint64_t calls = schedule.closure_calls.size();
  for (const EagerDirectStageSchedule& stage : schedule.stages) {
    calls += stage.invocation_calls.size() + stage.finalization_calls.size();
  }
  return calls;
}

// The value of reduction pair `pair` at `point` from the plain amplitudes (every reduction group of
// the reference plan has one amplitude).
double selected_pair_term(const EagerDirectPlan& plan, const SelectedPlain& plain, std::uint64_t points,
                          std::size_t pair, std::uint64_t point) {
  const auto amplitude = [&](std::uint32_t group) {
    return plain.amplitudes[plan.reduction_groups[group].amplitudes[0] * points + point];
  };
  const EagerDirectColorContraction& c = plan.color_contractions[pair];
  return (c.coefficient * amplitude(c.left_group) * std::conj(amplitude(c.right_group))).real();
}

// Each point's value is its weight times the pairs among its groups: (0, 0) for {0}, (1, 1) for {1},
// all pairs (the plain value) for {0, 1}, and 0 without groups. Equal sets gather into one work
// group whatever their weights, in order of first appearance.
TEST(EagerSelectedValues, WeightedPairsOfEachPointsGroups) {
  SelectedBatch batch;
  if (!batch.build(6)) GTEST_SKIP() << "no C compiler";
  const SelectedPlain plain = batch.plain();
  ASSERT_TRUE(std::none_of(plain.reduced.begin(), plain.reduced.end(), [](double v) { return v == 0.0; }));
  const EagerDirectPlan& plan = batch.arena().plan;
  ASSERT_EQ(plan.color_contractions.size(), 3u);

  struct Case {
    std::vector<std::uint32_t> set;
    double weight;
  };
  const std::vector<Case> cases = {{{0, 1}, 1.0}, {{0}, 2.0}, {{}, 3.0}, {{0, 1}, -0.5}, {{1}, 4.0}, {{0}, 0.25}};
  SelectedSelector selector;
  for (const Case& c : cases) selector.point(c.set, c.weight);
  batch.state.reduced.assign(batch.points, 7.0);
  batch.select(selector);

  const auto pair_term = [&](std::size_t pair, std::uint64_t p) {
    return selected_pair_term(plan, plain, batch.points, pair, p);
  };
  for (std::uint64_t p = 0; p < batch.points; ++p) {
    const Case& c = cases[p];
    double expected = 0.0;
    if (c.set == std::vector<std::uint32_t>{0, 1}) expected = c.weight * plain.reduced[p];
    if (c.set == std::vector<std::uint32_t>{0}) expected = c.weight * pair_term(0, p);
    if (c.set == std::vector<std::uint32_t>{1}) expected = c.weight * pair_term(2, p);
    expect_relative(batch.state.reduced[p], expected, "point " + std::to_string(p));
  }

  const EagerDirectInvocationArena& arena = batch.arena();
  EXPECT_EQ(arena.group_set_schedules.size(), 3u);
  EXPECT_EQ(arena.point_plan.point_order, (std::vector<std::uint64_t>{0, 3, 1, 5, 2, 4}));
  EXPECT_EQ(arena.point_plan.point_work, (std::vector<std::uint64_t>{0, 1, 2, 0, 3, 1}));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kinds_and_counts;
  for (const EagerDirectPointPlan::WorkGroup& work : arena.point_plan.work_groups) {
    kinds_and_counts.emplace_back(work.kind, work.count);
  }
  EXPECT_EQ(kinds_and_counts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {1, 2}, {0, 1}, {1, 1}}));
}

// Without groups anywhere only the couplings are bound: no schedule is built and every value is 0.
TEST(EagerSelectedValues, PointsWithoutGroupsRunNothing) {
  SelectedBatch batch;
  if (!batch.build(3)) GTEST_SKIP() << "no C compiler";
  batch.state.reduced.assign(batch.points, 7.0);
  batch.select(SelectedSelector().point({}, 1.0).point({}, 1.0).point({}, 1.0));
  EXPECT_EQ(batch.state.reduced, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_TRUE(batch.arena().group_set_schedules.empty());
  EXPECT_EQ(batch.arena().couplings_bound, 1);
  EXPECT_GT(batch.arena().parameter_binding_bytes, 0u);
}

// Points 0 and 2 with {0}, point 1 with {1}: the order is 0, 2, 1, and with a tile of one point
// each gathered point still gets its own inputs, as with a tile holding them all.
TEST(EagerSelectedValues, GatheredPointsOverSeveralTiles) {
  const SelectedSelector selector = SelectedSelector().point({0}, 1.5).point({1}, -2.0).point({0}, 3.0);
  SelectedBatch wide;
  SelectedBatch narrow;
  if (!wide.build(3, 64) || !narrow.build(3, 1)) GTEST_SKIP() << "no C compiler";
  ASSERT_EQ(narrow.arena().table.workspace.tile_capacity(), 1u);
  wide.select(selector);
  narrow.select(selector);
  EXPECT_EQ(narrow.arena().point_plan.point_order, (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(narrow.state.reduced, wide.state.reduced);
  EXPECT_NE(narrow.state.reduced[0], narrow.state.reduced[2]);

  const SelectedPlain plain = wide.plain();
  const EagerDirectPlan& plan = wide.arena().plan;
  expect_relative(narrow.state.reduced[2], 3.0 * selected_pair_term(plan, plain, 3, 0, 2), "point 2");
  expect_relative(narrow.state.reduced[1], -2.0 * selected_pair_term(plan, plain, 3, 2, 1), "point 1");
}

// New weights reuse the plan (a marker in its cursors survives); a changed group rebuilds it but
// builds schedules only for the new set.
TEST(EagerSelectedPlan, NewWeightsReuseItAndNewGroupsReuseSchedules) {
  SelectedBatch batch;
  if (!batch.build(3)) GTEST_SKIP() << "no C compiler";
  EagerDirectInvocationArena& arena = batch.arena();
  batch.select(SelectedSelector().point({0}, 1.0).point({1}, 1.0).point({0}, 1.0));
  const std::vector<double> first = batch.state.reduced;
  ASSERT_EQ(arena.group_set_schedules.size(), 2u);
  const EagerDirectStageSchedule* schedule_0 = arena.group_set_schedules[0].schedule.stages.data();
  const EagerDirectStageSchedule* schedule_1 = arena.group_set_schedules[1].schedule.stages.data();

  arena.point_plan.cursors.push_back(99);
  batch.select(SelectedSelector().point({0}, 2.0).point({1}, 0.5).point({0}, -1.0));
  EXPECT_EQ(arena.point_plan.cursors.back(), 99u);
  EXPECT_EQ(batch.state.reduced, (std::vector<double>{2.0 * first[0], 0.5 * first[1], -first[2]}));

  batch.select(SelectedSelector().point({0}, 1.0).point({0, 1}, 1.0).point({0}, 1.0));
  EXPECT_NE(arena.point_plan.cursors.back(), 99u);
  ASSERT_EQ(arena.group_set_schedules.size(), 3u);
  EXPECT_EQ(arena.group_set_schedules[0].schedule.stages.data(), schedule_0);
  EXPECT_EQ(arena.group_set_schedules[1].schedule.stages.data(), schedule_1);
  EXPECT_EQ(arena.group_set_schedules[2].groups, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(batch.state.reduced[0], first[0]);
  EXPECT_EQ(batch.state.reduced[2], first[2]);
}

// A rebuild that fails while it builds a schedule leaves no plan under the old key: the old selector
// afterwards plans again and gets its values, not the zeros of the emptied plan.
TEST(EagerSelectedPlan, FailedRebuildIsNotServedToTheOldSelector) {
  SelectedBatch batch;
  if (!batch.build(2)) GTEST_SKIP() << "no C compiler";
  EagerDirectInvocationArena& arena = batch.arena();
  const SelectedSelector old_selector = SelectedSelector().point({0}, 1.0).point({1}, 1.0);
  batch.select(old_selector);
  const std::vector<double> expected = batch.state.reduced;
  ASSERT_NE(expected[0], 0.0);
  ASSERT_NE(expected[1], 0.0);

  // Without callables no new schedule can be built; the cached ones keep theirs.
  arena.callables.clear();
  EXPECT_EQ(batch.select_outcome(SelectedSelector().point({0}, 1.0).point({0, 1}, 1.0)),
            test::compatibility("eager direct execution has no prepared table callable for kernel 3"));
  EXPECT_EQ(arena.group_set_schedules.size(), 2u);

  batch.state.reduced.assign(2, 7.0);
  batch.select(old_selector);
  EXPECT_EQ(batch.state.reduced, expected);
}

// The selector's own errors, in the order they are checked.
TEST(EagerSelectedErrors, SelectorShapeGroupsAndWeights) {
  SelectedBatch batch;
  if (!batch.build(2)) GTEST_SKIP() << "no C compiler";
  const auto raw = [](std::vector<std::uint64_t> offsets, std::vector<std::uint32_t> groups,
                      std::vector<double> weights) {
    return SelectedSelector{std::move(offsets), std::move(groups), std::move(weights)};
  };
  const test::Outcome shape = test::invalid_argument("eager direct per-point selector shape is invalid");
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const std::vector<std::pair<SelectedSelector, test::Outcome>> cases = {
      {raw({0, 1}, {0}, {1.0}), shape},                      // N offsets
      {raw({1, 1, 2}, {0, 1}, {1.0, 1.0}), shape},           // offsets[0] = 1
      {raw({0, 2, 1}, {0}, {1.0}), shape},                   // decreasing
      {raw({0, 1, 1}, {0, 1}, {1.0, 1.0}), shape},           // offsets[N] short of the groups
      {raw({0, 1, 2}, {0, 1}, {1.0}), shape},                // a weight short
      {raw({0, 0, 2}, {3, 3}, {1.0, 1.0}),                   // order before membership
       test::invalid_argument("eager direct selector groups for point 1 are not sorted and unique")},
      {raw({0, 2, 2}, {1, 0}, {1.0, 1.0}),
       test::invalid_argument("eager direct selector groups for point 0 are not sorted and unique")},
      {raw({0, 1, 3}, {0, 1, 5}, {1.0, 1.0, 1.0}),
       test::invalid_argument("eager direct point 1 references unknown group 5")},
      {raw({0, 1, 2}, {0, 1}, {1.0, nan}), test::invalid_argument("eager direct selector weights must be finite")},
      {raw({0, 1, 2}, {0, 1}, {-inf, 1.0}), test::invalid_argument("eager direct selector weights must be finite")},
      // Pair (0, 1) joins groups 0 and 1 of point 0, whose weights differ.
      {raw({0, 2, 2}, {0, 1}, {1.0, 2.0}),
       test::integrity("eager direct selected contraction weights disagree")},
  };
  for (const auto& [selector, expected] : cases) {
    EXPECT_EQ(batch.select_outcome(selector), expected) << expected.message;
  }
  EXPECT_EQ(batch.select_outcome(SelectedSelector().point({0, 1}, 2.0).point({1}, 2.0)), test::ok());

  batch.arena().plan.selector_domains.clear();
  EXPECT_EQ(batch.select_outcome(SelectedSelector().point({0}, 1.0).point({}, 1.0)),
            test::compatibility("eager direct per-point selectors require selector-domain metadata"));

  EagerDirectEvaluationState empty;
  EXPECT_EQ(outcome_of([&] { eager_direct_evaluate_selected(empty, {}, {}, {}, 1); }),
            test::failure(ErrorKind::Internal, "production eager runtime has no Direct-Arena scheduler"));
}

// Without active groups the profiled entry computes what the amplitude entry does, counting the
// kernel calls of every tile.
TEST(EagerProfiledAllPoints, MatchesTheAmplitudeEntry) {
  SelectedBatch batch;
  if (!batch.build(5, 2)) GTEST_SKIP() << "no C compiler";
  ASSERT_EQ(batch.arena().table.workspace.tile_capacity(), 2u);
  const EagerDirectProfile profile = batch.profile(std::nullopt);
  const std::vector<double> reduced = batch.state.reduced;
  const std::vector<std::complex<double>> amplitudes = batch.state.amplitudes;

  batch.state.reduced.assign(batch.points, 0.0);
  batch.state.amplitudes.assign(amplitudes.size(), {0.0, 0.0});
  const SelectedPlain plain = batch.plain();
  for (std::uint64_t p = 0; p < batch.points; ++p) expect_relative(reduced[p], plain.reduced[p], "reduced");
  for (std::size_t k = 0; k < amplitudes.size(); ++k) {
    expect_relative(amplitudes[k].real(), plain.amplitudes[k].real(), "amplitude real " + std::to_string(k));
    expect_relative(amplitudes[k].imag(), plain.amplitudes[k].imag(), "amplitude imaginary " + std::to_string(k));
  }
  EXPECT_EQ(profile.kernel_calls, 3 * selected_kernel_calls(batch.arena().schedule));
  EXPECT_GT(profile.parameter_binding_bytes, 0u);
  EXPECT_FALSE(batch.arena().selected_schedule.has_value());

  EagerDirectEvaluationState empty;
  EXPECT_EQ(outcome_of([&] { eager_direct_evaluate_profiled(empty, std::nullopt, 1); }),
            test::failure(ErrorKind::Internal, "production eager runtime has no Direct-Arena scheduler"));
}

// With active groups: only the selected schedule's amplitude rows are written, with the values of
// the plain evaluation, and neither the reduction nor the reduced output. The schedule stays cached
// for the same list, through failed and all-points calls, and a new list replaces it.
TEST(EagerProfiledActiveGroups, WriteTheirMembersAndKeepTheirSchedule) {
  SelectedBatch batch;
  SelectedBatch reference;
  if (!batch.build(3, 2) || !reference.build(3, 2)) GTEST_SKIP() << "no C compiler";
  EagerDirectInvocationArena& arena = batch.arena();
  const SelectedPlain plain = reference.plain();
  const std::complex<double> sentinel{7.0, -7.0};
  batch.state.amplitudes.assign(plain.amplitudes.size(), sentinel);
  batch.state.reduced.assign(batch.points, 7.0);

  const EagerDirectProfile first = batch.profile(std::vector<std::uint32_t>{1});
  ASSERT_TRUE(arena.selected_schedule.has_value());
  EXPECT_EQ(arena.selected_schedule->groups, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(arena.selected_schedule->schedule.amplitude_members, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(first.reduction, EagerDirectDuration{});
  EXPECT_EQ(first.kernel_calls, 2 * selected_kernel_calls(arena.selected_schedule->schedule));
  EXPECT_GT(first.parameter_binding_bytes, 0u);
  EXPECT_EQ(batch.state.reduced, std::vector<double>(batch.points, 7.0));
  for (std::uint64_t p = 0; p < batch.points; ++p) {
    EXPECT_EQ(batch.state.amplitudes[p], sentinel) << "amplitude 0 of point " << p;
    const std::complex<double> expected = plain.amplitudes[batch.points + p];
    expect_relative(batch.state.amplitudes[batch.points + p].real(), expected.real(), "amplitude 1 real");
    expect_relative(batch.state.amplitudes[batch.points + p].imag(), expected.imag(), "amplitude 1 imaginary");
  }

  const EagerDirectStageSchedule* cached = arena.selected_schedule->schedule.stages.data();
  const EagerDirectProfile second = batch.profile(std::vector<std::uint32_t>{1});
  EXPECT_EQ(arena.selected_schedule->schedule.stages.data(), cached);
  EXPECT_EQ(second.parameter_binding_bytes, 0u);
  EXPECT_EQ(second.kernel_calls, first.kernel_calls);

  EXPECT_EQ(outcome_of([&] { batch.profile(std::vector<std::uint32_t>{1, 0}); }),
            test::invalid_argument("eager direct active groups must be sorted and unique"));
  batch.state.reduced.assign(batch.points, 0.0);
  batch.profile(std::nullopt);
  EXPECT_EQ(arena.selected_schedule->groups, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(arena.selected_schedule->schedule.stages.data(), cached);

  batch.profile(std::vector<std::uint32_t>{0});
  EXPECT_EQ(arena.selected_schedule->groups, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(arena.selected_schedule->schedule.amplitude_members, (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace trindle
