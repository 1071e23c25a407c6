// The direct recurrence runtime over small plans and arithmetic executors: clear ranges and
// sector rows, construction and tiling, layouts, momentum fills, replay selectors and evaluation,
// union source fills and contracted runs, and the plan run.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/executor_status.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/direct_runtime/tiny_runtime_fixture.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {

// Builds selectors a plan could never give (the run's own checks are tested through it).
struct DirectReplaySelectorEditor {
  // Ranges are half open and counted in components, so {1, 1} is an empty range that a map would
  // not produce.
  static void set_clear_map(DirectReplaySelector& selector, std::vector<DirectClearRange> ranges) {
    selector.selected_clear_map_ = std::move(ranges);
  }
  // Leaves one sign fewer than there are legs, which breaks the rule that a selector carries a
  // sign for each leg.
  static void drop_sign(DirectReplaySelector& selector) { selector.momentum_signs_.pop_back(); }
};

namespace {

using test::failure_of;
using test::TinyRuntimeCall;
using test::TinyRuntimeLog;

// Apart from giving known rotations, the two phases make otherwise equal plans count as different
// ones, which the tests on foreign bindings and foreign selectors depend on.
const ExactComplexRational kUnitPhase{ExactRational(1, 1), ExactRational()};
const ExactComplexRational kImaginaryPhase{ExactRational(), ExactRational(1, 1)};

// Point-major momenta of `points` points and `legs` legs: leg s at point p has energy 1 + s +
// 10 p and spatial components 0.25 s, 0.5 p, 0.125.
std::vector<double> runtime_test_momenta(std::uint32_t points, std::uint32_t legs) {
  // Component c of leg s at point p sits at (p * legs + s) * 4 + c. With three legs the energies
  // of point p are therefore at 12 p, 12 p + 4 and 12 p + 8; leg 2 at point 1 has energy 13 at
  // index 20. The expected amplitudes below are built from these energies.
  std::vector<double> momenta;
  for (std::uint32_t p = 0; p < points; ++p) {
    for (std::uint32_t s = 0; s < legs; ++s) {
      momenta.insert(momenta.end(), {1.0 + s + 10.0 * p, 0.25 * s, 0.5 * p, 0.125});
    }
  }
  return momenta;
}

DirectRecurrencePlan runtime_test_plan(DirectRecurrencePlanParts parts) {
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// A runtime together with the log its executors write to. The log must stay declared before the
// runtime: members are initialised in declaration order, and make passes the log into the binding
// while the runtime is being built.
struct TinyRuntime {
  TinyRuntimeLog log;
  DirectRecurrenceRuntime runtime;

  explicit TinyRuntime(DirectRecurrencePlanParts parts, bool single_point = false, std::uint16_t lorentz = 4,
                       std::optional<DirectUnionSourceDispatcher> dispatcher = std::nullopt)
      : runtime(make(runtime_test_plan(std::move(parts)), log, single_point, lorentz, dispatcher)) {}

  static DirectRecurrenceRuntime make(DirectRecurrencePlan plan, TinyRuntimeLog& log, bool single_point,
                                      std::uint16_t lorentz, std::optional<DirectUnionSourceDispatcher> dispatcher) {
    // Made while the plan is still intact, since the next statement moves it away.
    DirectExecutorBinding binding = test::tiny_runtime_binding(plan, log, single_point);
    return DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), lorentz, dispatcher);
  }

  // Amplitude destination d at point p of the last output.
  static double amplitude(const DirectRecurrenceOutput& out, std::uint32_t d, std::uint32_t p, bool imag = false) {
    // The stride is the pitch of the output and not its point count. At pitch 8, destination 1 at
    // point 2 is index 10 even if three points were run. The cast widens the product to 64 bits
    // before it is formed.
    return (imag ? out.amplitude_imag : out.amplitude_real)[std::uint64_t{d} * out.active_pitch + p];
  }
  double momentum(std::uint32_t form, std::uint32_t component, std::uint32_t point) const {
    // Planes are ordered by form, then component, then point, so form 4, component 1, point 2 at
    // pitch 8 is index 17 * 8 + 2 = 138. The active pitch changes with the layout, so this reads
    // the layout of the latest fill or switch.
    return runtime.momentum_planes()[(std::uint64_t{form} * 4 + component) * runtime.active_pitch() + point];
  }
};

// ---------------------------------------------------------------------------------------------
// Clear ranges and representative sector rows.

TEST(DirectClearMaps, RangesAreTheMaximalRunsOfTheMap) {
  // Ranges are half open: flags at 1, 2 and 4 give [1, 3) and [4, 5). The last case shows that any
  // nonzero flag counts as set, and a map without set flags, empty or not, gives no range.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<DirectClearRange>>> cases = {
      {{0, 1, 1, 0, 1}, {{1, 3}, {4, 5}}}, {{0, 0, 0}, {}}, {{1, 1, 1, 1}, {{0, 4}}}, {{}, {}}, {{2, 0, 0}, {{0, 1}}}};
  for (const auto& [map, ranges] : cases) EXPECT_EQ(direct_clear_ranges_from_map(map, "amplitude"), ranges);
}

TEST(DirectClearMaps, AmplitudeAndSelectedRangesFollowClosuresAndSectors) {
  const DirectRecurrencePlan plan = runtime_test_plan(test::tiny_two_sector_plan_parts(kUnitPhase));
  // The destinations of the two sectors are adjacent, so a full run clears them as one range,
  // while a selected run clears just the one its sector owns.
  EXPECT_EQ(build_amplitude_clear_map(plan), (std::vector<DirectClearRange>{{0, 2}}));
  EXPECT_EQ(allocate_selected_amplitude_clear_map(plan, 0), (std::vector<DirectClearRange>{{0, 1}}));
  EXPECT_EQ(allocate_selected_amplitude_clear_map(plan, 1), (std::vector<DirectClearRange>{{1, 2}}));
  EXPECT_TRUE(allocate_selected_amplitude_clear_map(plan, 2).empty());
  // The plan has three sectors, and sector 2 above is valid but has no amplitude to clear. Sector
  // 3 is the first one out of bounds, so an empty result and an error stay distinct.
  EXPECT_EQ(failure_of([&] { allocate_selected_amplitude_clear_map(plan, 3); }).message,
            "recurrence direct plan: physical selector sector is out of bounds");
}

// A 4-leg plan over two sectors, run in sector 0, whose sources have domains d, d, e, d (d: sector
// 0, e: sectors 0 and 1).
DirectRecurrencePlanParts split_domain_plan_parts() {
  DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 4);
  p.physical_lc_sectors = 2;
  // This becomes domain 2. Its single word is 3, with bits 0 and 1 set for sectors 0 and 1.
  p.selector_domains.push_back({2, 1});
  p.selector_words.push_back(3);
  for (std::uint32_t leg = 0; leg < 4; ++leg) {
    const std::uint32_t domain = leg == 2 ? 2 : 1;
    // The source row and the current it fills get the same domain, so the two tables keep agreeing
    // about where the leg is live.
    p.sources[leg].selector_domain = domain;
    p.currents[leg].selector_domain = domain;
  }
  return p;
}

TEST(DirectClearMaps, SectorRowsSplitGroupsAtDomainChanges) {
  const DirectRecurrencePlan plan = runtime_test_plan(split_domain_plan_parts());
  const std::vector<DirectRowGroup> sector0 = select_representative_sector_rows(plan, 0);
  // The source group alone is split, from one group into three, which adds two to the count; the
  // other groups carry over whole.
  ASSERT_EQ(sector0.size(), plan.row_groups().size() + 2);
  // Pairs of first row and row count. Sector 0 runs all four rows, yet the domain changes at row 2
  // and again at row 3, and a run must not cross such a change.
  const std::pair<std::uint64_t, std::uint32_t> runs[] = {{0, 2}, {2, 1}, {3, 1}};
  for (std::size_t k = 0; k < std::size(runs); ++k) {
    EXPECT_EQ(sector0[k].row_start, runs[k].first);
    EXPECT_EQ(sector0[k].row_count, runs[k].second);
    EXPECT_EQ(sector0[k].executor, plan.row_groups()[0].executor);
  }
  // Three source runs stand where the plan had one group, so position 3 here lines up with
  // position 1 there.
  EXPECT_TRUE(std::equal(sector0.begin() + 3, sector0.end(), plan.row_groups().begin() + 1));
  // Sector 1 runs only the source of domain e.
  const std::vector<DirectRowGroup> sector1 = select_representative_sector_rows(plan, 1);
  // Row 2 is the one source whose domain holds sector 1. The runs on both sides of it disappear
  // completely, so the next entry is already a contribution and no empty group is left behind.
  EXPECT_EQ(sector1[0].row_start, 2u);
  EXPECT_EQ(sector1[0].row_count, 1u);
  EXPECT_EQ(sector1[1].role, DirectExecutorRole::Contribution);

  // A sector no row's domain holds.
  DirectRecurrencePlanParts narrow = test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 3);
  // Sector 1 exists, since the plan has two, but each row below is put in domain 1, which holds
  // sector 0 alone. The refusal is thus about missing rows and not about a sector out of bounds.
  narrow.physical_lc_sectors = 2;
  for (auto& row : narrow.sources) row.selector_domain = 1;
  for (auto& row : narrow.currents) row.selector_domain = 1;
  for (auto& row : narrow.contributions) row.selector_domain = 1;
  for (auto& row : narrow.finalizations) row.selector_domain = 1;
  narrow.closures[0].selector_domain = 1;
  narrow.amplitude_destinations[0].selector_domain = 1;
  // The proofs from the builder were made for the unedited domains, so they are removed and
  // appended again once all the domains have been changed.
  narrow.closure_proof_contributions.clear();
  narrow.closure_proof_groups.clear();
  const std::array<std::array<std::uint32_t, 2>, 1> narrow_parents{{{3, 2}}};
  test::append_closure_proofs(narrow, narrow_parents);
  const DirectRecurrencePlan narrow_plan = runtime_test_plan(std::move(narrow));
  EXPECT_EQ(failure_of([&] { select_representative_sector_rows(narrow_plan, 1); }),
            (test::Failure{"Integrity", "direct recurrence representative sector 1 has no executable rows"}));
}

// ---------------------------------------------------------------------------------------------
// Construction, tiling and layouts.

TEST(DirectRecurrenceRuntime, ConstructionRefusesInOrder) {
  const DirectRecurrencePlan plan = runtime_test_plan(test::tiny_two_sector_plan_parts(kUnitPhase));
  const DirectRecurrencePlan other = runtime_test_plan(test::tiny_two_sector_plan_parts(kImaginaryPhase));
  TinyRuntimeLog log;
  // The plan and the binding never match here, so each call breaks at least one rule, and the
  // message tells which rule is checked first.
  const auto build = [&](std::uint16_t lorentz) {
    DirectRecurrenceRuntime::create(plan, test::tiny_runtime_binding(other, log), lorentz, std::nullopt);
  };
  // Both the component count and the binding are wrong in this call; the count is the one
  // reported. With a valid count, the next call gets as far as the binding.
  EXPECT_EQ(failure_of([&] { build(0); }),
            (test::Failure{"InvalidArgument",
                           "direct recurrence execution runtime: Lorentz component count must be positive"}));
  EXPECT_EQ(failure_of([&] { build(4); }),
            (test::Failure{"Integrity", "direct fanout executor catalog belongs to a different plan"}));
  // The binding matches this time, so what remains to refuse is the strategy: new_union needs an
  // all-flow-union plan, with or without a dispatcher.
  EXPECT_EQ(failure_of([&] {
              DirectRecurrenceRuntime::new_union(plan, test::tiny_runtime_binding(plan, log), 4, std::nullopt);
            }).message,
            "direct recurrence execution runtime: union source dispatch requires an all-flow-union recurrence plan");
}

// The two-sector plan with a fifth, unused momentum form and `components` arena components.
DirectRecurrencePlanParts budget_plan_parts(std::uint32_t components) {
  DirectRecurrencePlanParts p = test::tiny_two_sector_plan_parts(kUnitPhase);
  // The form records where its terms start, so it has to be pushed before its term, while the size
  // of the term list is still that start.
  p.momentum_forms.push_back({p.momentum_terms.size(), 1});
  p.momentum_terms.push_back({0, 1});
  // Raises the storage needed per point without adding any current, which lets a test tune the
  // workspace size freely.
  p.current_arena_components = components;
  return p;
}

TEST(DirectRecurrenceRuntime, OnePointMayFillTheWholeWorkspace) {
  // T = 2 (components + 2) + 5 L scalars per point; 1 MiB holds 131072.
  TinyRuntime exact(budget_plan_parts(4), true, 26212);
  // 2 * (4 + 2) + 5 * 26212 = 131072 scalars of 8 bytes are exactly 1 MiB, so the limit itself is
  // still allowed.
  EXPECT_EQ(exact.runtime.point_tile(), 1u);
  // A tile of eight points would need eight times the budget, so the runtime is built for single
  // points and keeps the tiling error for later.
  ASSERT_TRUE(exact.runtime.deferred_tile_error().has_value());
  // 2 * (7 + 2) + 5 * 26211 = 131073 scalars, one more than fit, so not even a single point can
  // run and construction fails.
  EXPECT_EQ(failure_of([] { TinyRuntime over(budget_plan_parts(7), true, 26211); }).message,
            "direct recurrence execution runtime: one point requires 1048584 workspace bytes, exceeding the "
            "configured 1048576");
  // The same sizes as the exact fit, but without single-point executors. There is no one-point
  // layout to fall back on, so the tiling error is thrown at once: 131072 * 8 points * 8 bytes =
  // 8388608.
  EXPECT_EQ(failure_of([] { TinyRuntime tiled(budget_plan_parts(4), false, 26212); }).message,
            "direct recurrence execution runtime: could not derive a hard-budget Direct-Arena tile: minimum aligned "
            "Direct-Arena pitch requires 8388608 bytes, exceeding workspace limit 1048576");
}

TEST(DirectRecurrenceRuntime, AWorkspaceTooSmallForATileDefersItsErrorToMultiPointRuns) {
  // 40024 scalars per point: one point fits 1 MiB, an aligned pitch of 8 does not.
  TinyRuntime tiny(budget_plan_parts(20000), true);
  EXPECT_EQ(tiny.runtime.point_tile(), 1u);
  // 40024 scalars * 8 points * 8 bytes = 2561536, against 40024 * 8 = 320192 bytes for one point.
  const std::string deferred =
      "direct recurrence execution runtime: could not derive a hard-budget Direct-Arena tile: minimum aligned "
      "Direct-Arena pitch requires 2561536 bytes, exceeding workspace limit 1048576";
  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  // Both the fill and the plan run are entry points for several points, so both have to raise the
  // kept error.
  EXPECT_EQ(failure_of([&] { fill_external_momenta(tiny.runtime, selector, 2, runtime_test_momenta(2, 3)); }).message,
            deferred);
  EXPECT_EQ(failure_of([&] { run_direct_plan(tiny.runtime, 2); }).message, deferred);
  fill_external_momenta(tiny.runtime, selector, 1, runtime_test_momenta(1, 3));
  const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, selector, 1);
  // At point 0 the three energies are 1, 2 and 3, and the small plan multiplies them and a factor
  // of 2, giving 12.
  EXPECT_EQ(TinyRuntime::amplitude(out, 0, 0), 2.0 * 1 * 2 * 3);
  // Zero points is refused as such and does not raise the kept tiling error, which belongs to runs
  // of more than one point.
  EXPECT_EQ(failure_of([&] { check_point_count_against_tile(tiny.runtime, 0); }).message,
            "direct recurrence execution runtime: point count must be positive");
}

TEST(DirectRecurrenceRuntime, SinglePointExecutorsAlternateLayoutsOverOneTiledAllocation) {
  TinyRuntime tiny(test::tiny_two_sector_plan_parts(kUnitPhase), true);
  EXPECT_TRUE(tiny.runtime.single_point_layout_active());
  EXPECT_EQ(tiny.runtime.active_pitch(), 1u);
  // Taken before any run of several points, so it covers the one-point storage alone.
  const std::uint64_t built = tiny.runtime.allocation_request_count();
  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  std::uint64_t tiled = 0;
  // Alternates between one point and several so that the layout is switched in both directions
  // more than once, with a different tile fill each time.
  for (const std::uint32_t points : {3u, 1u, 5u, 1u, 2u}) {
    SCOPED_TRACE(points);
    const std::vector<double> momenta = runtime_test_momenta(points, 3);
    fill_external_momenta(tiny.runtime, selector, points, momenta);
    // Several points use the aligned pitch of 8 whatever their number; one point uses pitch 1. The
    // fill makes the switch, so the pitch is already right before the evaluation.
    EXPECT_EQ(tiny.runtime.active_pitch(), points == 1 ? 1u : 8u);
    const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, selector, points);
    for (std::uint32_t p = 0; p < points; ++p) {
      // Energies of the three legs of point p. A result read at the wrong pitch would mix points,
      // whose energies differ by 10.
      EXPECT_EQ(TinyRuntime::amplitude(out, 0, p), 2.0 * momenta[12 * p] * momenta[12 * p + 4] * momenta[12 * p + 8]);
    }
    // Records the count after the first pass, which is the first to need tiled storage; 0 marks it
    // as not yet recorded. All later passes must leave the count as it is, so both storages are
    // kept and reused.
    if (tiled == 0) tiled = tiny.runtime.allocation_request_count();
    EXPECT_EQ(tiny.runtime.allocation_request_count(), tiled);
  }
  EXPECT_EQ(tiled, built + 5);  // four workspace planes and the momentum plane, once

  // A switch drops the fill of several points.
  tiny.runtime.prepare_layout_for_point_count(1);
  // The last fill held two points at pitch 8, and its planes no longer match pitch 1. The count
  // drops to 0 so that an evaluation fails and does not read them with the wrong stride.
  EXPECT_EQ(tiny.runtime.filled_point_count(), 0u);
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, selector, 2); }).message,
            "direct recurrence execution runtime: replay tile momentum forms were not filled for this selector and "
            "point count");
}

TEST(DirectRecurrenceRuntime, WithoutTheSinglePointFlagOnePointRunsOnTheTiledLayout) {
  TinyRuntime tiny(test::tiny_two_sector_plan_parts(kUnitPhase));
  EXPECT_FALSE(tiny.runtime.single_point_layout_active());
  EXPECT_EQ(tiny.runtime.point_tile(), 8u);
  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  fill_external_momenta(tiny.runtime, selector, 1, runtime_test_momenta(1, 3));
  const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, selector, 1);
  // The point sits in a tile of pitch 8, so output must be indexed with the pitch and not with the
  // number of points.
  EXPECT_EQ(out.active_pitch, 8u);
  // With one layout in use, no second storage is ever set up by the one-point run.
  EXPECT_FALSE(tiny.runtime.has_alternate_storage());
  // A tile holds eight points, so nine is the smallest count refused.
  EXPECT_EQ(failure_of([&] { check_point_count_against_tile(tiny.runtime, 9); }).message,
            "direct recurrence execution runtime: point count 9 exceeds point tile size 8");
  // The factor planes hold the exact factors, and no private identity without fanout classes.
  EXPECT_EQ(std::vector<double>(tiny.runtime.factor_imag().begin(), tiny.runtime.factor_imag().end()),
            (std::vector<double>{0.0, 0.0}));
}

TEST(DirectRecurrenceRuntime, AFanoutClassAddsTheIdentityFactorAndItsScratchRows) {
  // Current 4 repeats current 3's contribution: one class of two rows.
  DirectRecurrencePlanParts p = test::tiny_two_sector_plan_parts(kImaginaryPhase);
  // The new current sits at component 4, so the arena is raised to five components below to make
  // room for it.
  p.currents.push_back(DirectCurrentRow{4, DirectNodeKind::Propagated, 1, 0, 4, 1, 3, 0, 1, 3, kDirectRowAbsent,
                                        kDirectRowAbsent});
  p.current_arena_components = 5;
  // It has the same parents and factor as the first contribution and differs in its destination, 4
  // in place of 3; that is what puts both rows in one class.
  p.contributions.push_back(DirectContributionRow{0, 1, 0, 1, 4, 0, 0, 0});
  // The group has to be widened over the second row, or the new contribution would not be run.
  p.row_groups[1].row_count = 2;
  TinyRuntime tiny(std::move(p));
  ASSERT_TRUE(tiny.runtime.backend().fanout.private_exact_factor.has_value());
  // Five components of the plan and one scratch component in which the shared product is formed.
  EXPECT_EQ(tiny.runtime.current_arena_components(), 6u);
  // Read together with the imaginary plane below, the factors are 1, i and 1. The first two belong
  // to the plan; the last is the private identity, added at the end so that the plan's own factor
  // numbers stay valid.
  EXPECT_EQ(std::vector<double>(tiny.runtime.factor_real().begin(), tiny.runtime.factor_real().end()),
            (std::vector<double>{1.0, 0.0, 1.0}));
  EXPECT_EQ(std::vector<double>(tiny.runtime.factor_imag().begin(), tiny.runtime.factor_imag().end()),
            (std::vector<double>{0.0, 1.0, 0.0}));
  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  fill_external_momenta(tiny.runtime, selector, 2, runtime_test_momenta(2, 3));
  const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, selector, 2);
  // Point 1 has energies 11, 12 and 13. The closure does not use current 4, so the amplitude must
  // be the one the plan gives without it.
  EXPECT_EQ(TinyRuntime::amplitude(out, 0, 1), 2.0 * 11 * 12 * 13);
}

TEST(DirectRecurrenceRuntime, ASectorHoldingOneOfTwoAdjacentSingleRowClassesEvaluates) {
  // Stage 1's group: row 0 in sector 0 only, row 1 (current 3 += leg 2) in sector 1 only.
  DirectRecurrencePlanParts p = test::tiny_two_sector_plan_parts(kUnitPhase);
  // Domain 1 holds sector 0 alone. Narrowing this row is what makes the two neighbours live in
  // different sectors.
  p.contributions[0].selector_domain = 1;
  p.contributions.push_back(DirectContributionRow{2, kDirectRowAbsent, 2, kDirectRowAbsent, 3, 0, 2, 0});
  // Both rows stay in one group although no sector runs both, so a selected run has to start or
  // stop inside the group.
  p.row_groups[1].row_count = 2;
  TinyRuntime tiny(std::move(p));
  const std::vector<double> momenta = runtime_test_momenta(3, 3);
  // Flow 0 belongs to sector 0 and flow 2 to sector 1, so each of the two rows is run alone once.
  for (const std::uint32_t flow : {0u, 2u}) {
    const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(flow);
    fill_external_momenta(tiny.runtime, selector, 3, momenta);
    const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, selector, 3);
    for (std::uint32_t point = 0; point < 3; ++point) {
      const double e0 = momenta[12 * point], e1 = momenta[12 * point + 4], e2 = momenta[12 * point + 8];
      // In sector 0 current 3 is e0 * e1, in sector 1 it is e2, and both are closed with leg 2. At
      // point 0 that gives 2 * 1 * 2 * 3 = 12 and 2 * 3 * 3 = 18. Running the neighbour's row too
      // would add the other term.
      EXPECT_EQ(TinyRuntime::amplitude(out, flow == 0 ? 0 : 1, point), flow == 0 ? 2 * e0 * e1 * e2 : 2 * e2 * e2);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Momentum fills.

// The two-sector plan with form 4 = p(source 0) - p(source 1) and an empty form 5.
DirectRecurrencePlanParts difference_form_plan_parts(RecurrenceStrategy strategy) {
  DirectRecurrencePlanParts p = test::tiny_two_sector_plan_parts(kImaginaryPhase);
  p.strategy = strategy;
  // The start is the number of terms so far, so this line has to come before the two terms it
  // describes.
  p.momentum_forms.push_back({p.momentum_terms.size(), 2});
  p.momentum_terms.push_back({0, 1});
  p.momentum_terms.push_back({1, -1});
  // A form without terms must still be written, as zeros; skipping it would leave an earlier
  // fill's values in its planes.
  p.momentum_forms.push_back({p.momentum_terms.size(), 0});
  return p;
}

TEST(DirectMomentumFill, FormsCombineTheSelectedLegs) {
  TinyRuntime tiny(difference_form_plan_parts(RecurrenceStrategy::TopologyReplay));
  const std::vector<double> momenta = runtime_test_momenta(2, 3);
  // Reads the input in point-major order, so the expected values do not depend on how the runtime
  // stores its planes.
  const auto leg = [&](std::uint32_t p, std::uint32_t s, std::uint32_t c) { return momenta[(p * 3 + s) * 4 + c]; };
  const DirectReplaySelector identity = tiny.runtime.bind_replay_selector(0);
  const DirectReplaySelector swapped = tiny.runtime.bind_replay_selector(1);  // (1, 0, 2), signs (-1, 1, 1)
  fill_external_momenta(tiny.runtime, identity, 2, momenta);
  for (std::uint32_t p = 0; p < 2; ++p) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      // At point 0 the energies are 1 and 2, so the difference form holds -1.
      EXPECT_EQ(tiny.momentum(4, c, p), leg(p, 0, c) - leg(p, 1, c));
      EXPECT_EQ(tiny.momentum(5, c, p), 0.0);
    }
  }
  fill_external_momenta_profiled(tiny.runtime, swapped, 2, momenta);
  for (std::uint32_t p = 0; p < 2; ++p) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(tiny.momentum(0, c, p), -leg(p, 1, c));
      // The form is source 0 minus source 1. With the swap, source 0 is leg 1 with sign -1 and
      // source 1 is leg 0, which gives -2 - 1 = -3 for the energy at point 0. The sign belongs to
      // the source and multiplies the coefficient of the term.
      EXPECT_EQ(tiny.momentum(4, c, p), -leg(p, 1, c) - leg(p, 0, c));
    }
  }
  // Two fills were made, but the plain one leaves the profile alone.
  EXPECT_EQ(tiny.runtime.profile().fill_calls, 1u);
  // Six forms, four components and two points: 48 values, with the empty form counted as well.
  EXPECT_EQ(tiny.runtime.profile().momentum_values, 6u * 4 * 2);
}

TEST(DirectMomentumFill, FewerPointsZeroTheRestAndBadInputWritesNothing) {
  TinyRuntime tiny(difference_form_plan_parts(RecurrenceStrategy::ContractedColorUnion));
  // Fills the whole tile with values first, so that points 3 to 7 hold something for the shorter
  // fill to remove.
  fill_identity_momenta(tiny.runtime, 8, runtime_test_momenta(8, 3));
  fill_identity_momenta(tiny.runtime, 3, runtime_test_momenta(3, 3));
  // Six forms of four components are 24 planes, each of pitch 8.
  for (std::uint32_t q = 0; q < 6 * 4; ++q) {
    for (std::uint32_t p = 3; p < 8; ++p) EXPECT_EQ(tiny.runtime.momentum_planes()[q * 8 + p], 0.0) << q << " " << p;
  }
  const std::vector<double> before(tiny.runtime.momentum_planes().begin(), tiny.runtime.momentum_planes().end());
  std::vector<double> short_slice = runtime_test_momenta(2, 3);
  // Two points of three legs need 2 * 3 * 4 = 24 numbers; one fewer must be refused.
  short_slice.pop_back();
  EXPECT_EQ(failure_of([&] { fill_identity_momenta(tiny.runtime, 2, short_slice); }).message,
            "direct recurrence execution runtime: point-major external momentum length is 23, expected 24");
  // The length is checked before the first write, so a refused fill leaves the earlier momenta
  // whole.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), tiny.runtime.momentum_planes().begin()));

  // Three Lorentz components are accepted when the runtime is built; it is the four-momentum fill
  // that cannot work with them.
  TinyRuntime three(difference_form_plan_parts(RecurrenceStrategy::ContractedColorUnion), false, 3);
  EXPECT_EQ(failure_of([&] { fill_identity_momenta(three.runtime, 1, runtime_test_momenta(1, 3)); }).message,
            "direct recurrence execution runtime: external four-momentum fill requires 4 Lorentz components, "
            "runtime has 3");
  TinyRuntime replay(difference_form_plan_parts(RecurrenceStrategy::TopologyReplay));
  // The point count and the momenta are wrong as well, but the strategy is checked first.
  EXPECT_EQ(failure_of([&] { fill_identity_momenta(replay.runtime, 0, {}); }).message,
            "direct recurrence execution runtime: identity momentum fill requires a complete-color recurrence plan");
}

// ---------------------------------------------------------------------------------------------
// Replay selectors and evaluation.

TEST(DirectReplay, PhaseAndMultiplicityRotateOnlyTheRepresentativeSector) {
  TinyRuntime tiny(test::tiny_two_sector_plan_parts(kImaginaryPhase));
  const std::vector<double> momenta = runtime_test_momenta(3, 3);
  // This flow lives in sector 1 and is run first so that destination 1 holds a known value when
  // flow 1 is replayed.
  const DirectReplaySelector other_sector = tiny.runtime.bind_replay_selector(2);
  fill_external_momenta(tiny.runtime, other_sector, 3, momenta);
  evaluate_replay(tiny.runtime, other_sector, 3);
  const DirectReplaySelector rotated = tiny.runtime.bind_replay_selector(1);
  EXPECT_EQ(rotated.phase(), std::complex<double>(0.0, 1.0));
  EXPECT_EQ(rotated.multiplicity(), 2u);
  fill_external_momenta(tiny.runtime, rotated, 3, momenta);
  const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, rotated, 3);
  EXPECT_EQ(out.public_flow, std::optional<std::uint32_t>(1));
  EXPECT_EQ(out.representative, std::optional<std::uint32_t>(0));
  for (std::uint32_t p = 0; p < 3; ++p) {
    const double e0 = momenta[12 * p], e1 = momenta[12 * p + 4], e2 = momenta[12 * p + 8];
    // Flow 1 swaps legs 0 and 1 and negates leg 1. At point 0 this is 2 * (-2) * 1 * 3 = -12
    // before the rotation.
    const double raw = 2.0 * (-e1) * e0 * e2;
    EXPECT_EQ(TinyRuntime::amplitude(out, 0, p), 0.0);
    // Phase i and multiplicity 2 turn the real -12 at point 0 into -24 i, leaving nothing in the
    // real part.
    EXPECT_EQ(TinyRuntime::amplitude(out, 0, p, true), 2.0 * raw);
    EXPECT_EQ(TinyRuntime::amplitude(out, 1, p), 2.0 * e0 * e1 * e2);  // sector 1, as its own run left it
    EXPECT_EQ(TinyRuntime::amplitude(out, 1, p, true), 0.0);
  }
  // The profiled twin agrees.
  const std::vector<double> plain(out.amplitude_imag.begin(), out.amplitude_imag.end());
  const DirectRecurrenceOutput profiled = evaluate_point_major(tiny.runtime, rotated, 3, momenta);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), profiled.amplitude_imag.begin()));
  EXPECT_EQ(tiny.runtime.profile().replay_mapping_calls, 1u);
  // Three points of the single destination in the replayed sector; destination 1 is not rotated
  // and is not counted.
  EXPECT_EQ(tiny.runtime.profile().replay_output_values, 3u);
  EXPECT_EQ(tiny.runtime.profile().profiled_runs, 1u);
}

TEST(DirectReplay, EvaluationNeedsAFillOfThisSelectorAndPointCount) {
  // This strategy accepts both replay selectors and the identity fill, so one runtime can show how
  // the two kinds of fill displace each other.
  TinyRuntime tiny(difference_form_plan_parts(RecurrenceStrategy::ContractedColorUnion));
  const DirectReplaySelector first = tiny.runtime.bind_replay_selector(0);
  const DirectReplaySelector second = tiny.runtime.bind_replay_selector(1);
  const std::string stale =
      "direct recurrence execution runtime: replay tile momentum forms were not filled for this selector and point "
      "count";
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, first, 3); }).message, stale);
  fill_external_momenta(tiny.runtime, first, 3, runtime_test_momenta(3, 3));
  // The fill is tied to its point count and its selector; this call changes the count and the next
  // one the selector.
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, first, 4); }).message, stale);
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, second, 3); }).message, stale);
  // Flow 0 is itself the identity, so this fill writes the same momenta for it. It is still
  // refused, because the check goes by who made the fill and not by the values.
  fill_identity_momenta(tiny.runtime, 3, runtime_test_momenta(3, 3));
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, first, 3); }).message, stale);
  // All the refusals came before the first executor was called.
  EXPECT_TRUE(tiny.log.calls.empty());
}

TEST(DirectReplay, FlowsReplayedTogetherGiveEachFlowItsOwnPoints) {
  // Flow 1 permutes and negates legs and rotates by 2i; flow 0 is the identity: both of sector 0.
  TinyRuntime tiny(test::tiny_two_sector_plan_parts(kImaginaryPhase));
  const std::vector<double> momenta = runtime_test_momenta(3, 3);
  const DirectReplaySelector flow0 = tiny.runtime.bind_replay_selector(0);
  const DirectReplaySelector flow1 = tiny.runtime.bind_replay_selector(1);
  std::vector<double> alone;  // per flow, destination 0 at the 3 points, real then imaginary
  // Flow 1 goes first, as in the joint run below, so that the flow that is permuted and rotated
  // does not sit in the first place by its number.
  for (const DirectReplaySelector* selector : {&flow1, &flow0}) {
    fill_external_momenta(tiny.runtime, *selector, 3, momenta);
    const DirectRecurrenceOutput out = evaluate_replay(tiny.runtime, *selector, 3);
    for (const bool imag : {false, true}) {
      for (std::uint32_t p = 0; p < 3; ++p) alone.push_back(TinyRuntime::amplitude(out, 0, p, imag));
    }
  }
  const DirectReplaySelector* const both[] = {&flow1, &flow0};
  const DirectRecurrenceOutput out = evaluate_replay_flows(tiny.runtime, both, 3, momenta);
  // Two flows of three points share one tile. Flow k owns points 3 k to 3 k + 2, with its own leg
  // order and signs applied in the fill and its own rotation applied to the result.
  EXPECT_EQ(out.point_count, 6u);
  // No single public flow describes the output, but the representative is common to both and is
  // still reported.
  EXPECT_FALSE(out.public_flow.has_value());
  EXPECT_EQ(out.representative, std::optional<std::uint32_t>(0));
  std::vector<double> together;
  for (std::uint32_t k = 0; k < 2; ++k) {
    for (const bool imag : {false, true}) {
      for (std::uint32_t p = 0; p < 3; ++p) together.push_back(TinyRuntime::amplitude(out, 0, 3 * k + p, imag));
    }
  }
  const auto bits = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
  };
  // Compared as bits, so that even the sign of a zero must agree between a flow run alone and the
  // same flow run in company.
  EXPECT_EQ(bits(together), bits(alone));
  // Entries 0 to 2 are flow 1's real parts, so entry 3 is its first imaginary part, -24. Flow 0
  // has no rotation, so a phase shared by both flows would not fit.
  EXPECT_NE(together[3], 0.0);  // flow 1's rotation is its own
  // One run for both flows.
  EXPECT_EQ(tiny.log.calls.back().points, 6u);

  // The tile holds no single selector's fill; flows of another sector, or none, are refused.
  EXPECT_EQ(failure_of([&] { evaluate_replay(tiny.runtime, flow1, 6); }).message,
            "direct recurrence execution runtime: replay tile momentum forms were not filled for this selector and "
            "point count");
  const DirectReplaySelector flow2 = tiny.runtime.bind_replay_selector(2);
  // Flow 2 belongs to sector 1. One run covers the rows of one sector, so it could not serve both
  // flows.
  const DirectReplaySelector* const mixed[] = {&flow0, &flow2};
  EXPECT_EQ(failure_of([&] { evaluate_replay_flows(tiny.runtime, mixed, 3, momenta); }).message,
            "direct recurrence execution runtime: replayed flows must share their representative sector");
  EXPECT_EQ(failure_of([&] { evaluate_replay_flows(tiny.runtime, {}, 3, momenta); }).message,
            "direct recurrence execution runtime: replayed flows require at least one selector");
}

TEST(DirectReplay, BindingAndChecksRefuseForeignOrAmbiguousTargets) {
  DirectRecurrencePlanParts twice = test::tiny_two_sector_plan_parts(kUnitPhase);
  // Two targets now claim flow 0. Picking one of them silently could replay the wrong ordering, so
  // binding reports the plan as inconsistent.
  twice.replay_targets[1].public_flow = 0;
  TinyRuntime ambiguous(std::move(twice));
  EXPECT_EQ(failure_of([&] { ambiguous.runtime.bind_replay_selector(0); }),
            (test::Failure{"Integrity", "direct recurrence public flow 0 has multiple replay targets"}));
  EXPECT_EQ(failure_of([&] { ambiguous.runtime.bind_replay_selector(7); }).message,
            "direct recurrence execution runtime: public flow 7 is not retained");

  TinyRuntime one(test::tiny_two_sector_plan_parts(kUnitPhase));
  TinyRuntime other(test::tiny_two_sector_plan_parts(kImaginaryPhase));
  const DirectReplaySelector foreign = other.runtime.bind_replay_selector(0);
  const test::Failure different{"Integrity", "direct recurrence replay selector belongs to a different plan"};
  EXPECT_EQ(failure_of([&] { fill_external_momenta(one.runtime, foreign, 1, runtime_test_momenta(1, 3)); }), different);
  // The runtime has no fill at all here, yet the foreign plan is reported: ownership is checked
  // before the fill.
  EXPECT_EQ(failure_of([&] { evaluate_replay(one.runtime, foreign, 1); }), different);
  DirectReplaySelector unsigned_leg = one.runtime.bind_replay_selector(0);
  // A selector short of one sign would leave a leg without a sign in the momentum fill, so the
  // check compares coverage before use.
  DirectReplaySelectorEditor::drop_sign(unsigned_leg);
  EXPECT_EQ(failure_of([&] { check_replay_selector(one.runtime, unsigned_leg); }).message,
            "direct recurrence replay selector has inconsistent momentum-sign coverage");

  // The union strategy holds its flows side by side and has no replay targets to bind.
  TinyRuntime union_plan(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 3));
  EXPECT_EQ(failure_of([&] { union_plan.runtime.bind_replay_selector(0); }).message,
            "direct recurrence execution runtime: replay selectors require a replay-capable recurrence plan");
}

// ---------------------------------------------------------------------------------------------
// The plan run.

TEST(DirectPlanRun, SelectedRunsCheckTheirBindingBeforeAnyExecutor) {
  TinyRuntime tiny(test::tiny_two_sector_plan_parts(kUnitPhase));
  TinyRuntime other(test::tiny_two_sector_plan_parts(kImaginaryPhase));
  const DirectReplaySelector foreign = other.runtime.bind_replay_selector(0);
  // Puts an old error in the store that executors report through. If a run left it there, a later
  // failure could be blamed on the wrong call.
  record_direct_executor_error(TrindleError::evaluation("left over"));
  EXPECT_EQ(failure_of([&] { run_direct_plan(tiny.runtime, 2, &foreign); }),
            (test::Failure{"Integrity", "direct recurrence replay selector belongs to a different plan"}));
  // The run was refused, but it had already discarded the old error, so nothing is left to take.
  EXPECT_FALSE(take_direct_executor_error().has_value());
  EXPECT_TRUE(tiny.log.calls.empty());

  DirectReplaySelector empty_range = tiny.runtime.bind_replay_selector(0);
  // The range starts and ends at 1 and so covers nothing. Clear ranges are checked before any
  // executor runs, like the owner of the selector.
  DirectReplaySelectorEditor::set_clear_map(empty_range, {{1, 1}});
  EXPECT_EQ(failure_of([&] { run_direct_plan(tiny.runtime, 2, &empty_range); }).message,
            "direct amplitude arena clear range must contain a component");
  EXPECT_EQ(failure_of([&] { run_direct_plan(tiny.runtime, 0); }).message,
            "direct recurrence execution runtime: point count must be positive");
  EXPECT_TRUE(tiny.log.calls.empty());

  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  tiny.log.fail_with = 5;
  // No momenta were filled, and the run still reaches the executor: the check for a matching fill
  // belongs to evaluate_replay, not to the plan run.
  EXPECT_EQ(failure_of([&] { run_direct_plan(tiny.runtime, 2, &selector); }),
            (test::Failure{"Evaluation", "direct recurrence Source executor 0 returned status 5"}));
  // The run stops at the first failing executor, so the later stages do not work on currents that
  // were never completed.
  EXPECT_EQ(tiny.log.calls.size(), 1u);
}

TEST(DirectPlanRun, SelectedRunsClearAStageOnceAcrossItsGroups) {
  // Stage 1 gains a second contribution group adding leg 2 to current 3.
  DirectRecurrencePlanParts p = test::tiny_two_sector_plan_parts(kUnitPhase);
  p.contributions.push_back(DirectContributionRow{2, kDirectRowAbsent, 2, kDirectRowAbsent, 3, 0, 0, 0});
  // Inserted after the first contribution group and before the finalization, so current 3 is
  // complete by the time it is finalized and closed. The group covers just the row added above.
  p.row_groups.insert(p.row_groups.begin() + 2,
                      DirectRowGroup{1, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, 1, 1, 1});
  TinyRuntime tiny(std::move(p));
  const DirectReplaySelector selector = tiny.runtime.bind_replay_selector(0);
  const std::vector<double> momenta = runtime_test_momenta(2, 3);
  fill_external_momenta(tiny.runtime, selector, 2, momenta);
  const DirectRecurrenceOutput out = evaluate_replay_profiled(tiny.runtime, selector, 2);
  for (std::uint32_t p = 0; p < 2; ++p) {
    const double e0 = momenta[12 * p], e1 = momenta[12 * p + 4], e2 = momenta[12 * p + 8];
    // Both groups add to current 3. At point 0 the result is 2 * (1 * 2 + 3) * 3 = 30; clearing
    // the stage again before the second group would lose e0 * e1 and give 18.
    EXPECT_EQ(TinyRuntime::amplitude(out, 0, p), 2.0 * (e0 * e1 + e2) * e2);
  }
  // Each entry gives the role, the rows and the points of one call. The two contribution entries
  // show that the groups were run one after the other and not merged.
  const std::vector<TinyRuntimeCall> calls = {{DirectExecutorRole::Source, 3, 2},
                                              {DirectExecutorRole::Contribution, 1, 2},
                                              {DirectExecutorRole::Contribution, 1, 2},
                                              {DirectExecutorRole::Finalization, 1, 2},
                                              {DirectExecutorRole::Closure, 1, 2}};
  EXPECT_EQ(tiny.log.calls, calls);
  const DirectRuntimeProfile& profile = tiny.runtime.profile();
  // Index 1 is the contribution role, with the original group and the added one.
  EXPECT_EQ(profile.role_counters.roles[1].groups, 2u);
  EXPECT_EQ(profile.executor_calls.calls, 5u);
  // Five calls of two points each.
  EXPECT_EQ(profile.executor_points, 10u);
}

// ---------------------------------------------------------------------------------------------
// Union source fills and contracted runs.

struct UnionDispatchProbe {
  // What the dispatcher below was given, and the status it should answer with. The test keeps it
  // alive next to the runtime, whose dispatcher holds its address.
  std::uint32_t calls = 0;
  std::int32_t status = 0;
  std::array<std::uint32_t, 5> counts{};  // rows, variants, embeddings, selections, points
};

// Stands in for a real source dispatcher: it notes the sizes it was given, then fills each
// selected source current with a constant that depends on the position of the selection.
std::int32_t union_probe_dispatch(void* context, const DirectSourceRow* rows, std::uint32_t row_count,
                                  const DirectSourceDispatchVariant*, std::uint32_t variant_count,
                                  const DirectSourceEmbedding*, DirectWorkspaceView workspace, DirectMomentumView,
                                  DirectSplitPlanes, DirectSplitPlanes, std::uint32_t embedding_count,
                                  const DirectResolvedSourceSelection* selections, std::uint32_t selection_count,
                                  std::uint32_t point_count) {
  auto& probe = *static_cast<UnionDispatchProbe*>(context);
  ++probe.calls;
  // Recorded before the status is looked at, so a failing call is counted too.
  probe.counts = {row_count, variant_count, embedding_count, selection_count, point_count};
  if (probe.status != 0) return probe.status;
  for (std::uint32_t k = 0; k < selection_count; ++k) {
    for (std::uint32_t p = 0; p < point_count; ++p) {
      // A selection names a slot, the slot picks the row, and the row gives the destination
      // component. The values 2, 3 and 4 differ by selection, so a source filled from the wrong
      // selection changes the amplitude.
      workspace.current_re[std::uint64_t{rows[selections[k].slot].destination} * workspace.point_pitch + p] = 2.0 + k;
    }
  }
  return 0;
}

// The tiny union plan with a second resolved helicity over the same variants.
DirectRecurrencePlanParts two_helicity_union_parts() {
  DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 3);
  p.retained_helicities = 2;
  // The first helicity uses entries 0 to 2 of the shared tables, so this one starts at 3 and takes
  // three entries of each; the loop below appends them.
  p.resolved_helicities.push_back(DirectResolvedHelicity{3, 3, 3, 3, 3, 3, 1, 0});
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    p.source_state_assignments.push_back({slot, 0});
    p.public_helicities.push_back(p.public_helicities[slot]);
    // Slots are appended in rising order, because a helicity's selections must follow the order of
    // the source slots.
    p.resolved_source_selections.push_back({slot, slot});
  }
  return p;
}

TEST(DirectUnionRuns, SourceFillDispatchesThenRunsThePlan) {
  UnionDispatchProbe probe;
  TinyRuntime tiny(two_helicity_union_parts(), false, 4, DirectUnionSourceDispatcher{union_probe_dispatch, &probe});
  const DirectUnionHelicitySelector selector = bind_union_helicity_selector(tiny.runtime, 1);
  // Helicity 1 must point at its own three selections and not at those of helicity 0.
  EXPECT_EQ(selector.source_selection_start, 3u);
  const DirectRecurrenceOutput out = run_union_source_fill(tiny.runtime, selector, 2, runtime_test_momenta(2, 3));
  EXPECT_EQ(probe.counts, (std::array<std::uint32_t, 5>{3, 3, 3, 3, 2}));
  EXPECT_FALSE(out.public_flow.has_value());
  // The probe gave the sources 2, 3 and 4, so the amplitude is 2 * (2 * 3) * 4 = 48 at both
  // points, independent of the momenta.
  for (std::uint32_t p = 0; p < 2; ++p) EXPECT_EQ(TinyRuntime::amplitude(out, 0, p), 2.0 * (2.0 * 3.0) * 4.0);
  EXPECT_EQ(tiny.runtime.profile().union_source_calls, 1u);
  EXPECT_EQ(tiny.runtime.profile().union_source_rows, 3u);
  // One dispatch of the sources is followed by one run of the schedule.
  EXPECT_EQ(tiny.runtime.profile().union_schedule_executions, 1u);
  // Copied before the plain twin runs, so that the two results are compared and not one piece of
  // storage with itself.
  const std::vector<double> profiled(out.amplitude_real.begin(), out.amplitude_real.end());
  const DirectRecurrenceOutput plain =
      run_union_source_fill_unprofiled(tiny.runtime, selector, 2, runtime_test_momenta(2, 3));
  EXPECT_TRUE(std::equal(profiled.begin(), profiled.end(), plain.amplitude_real.begin()));

  // A failing dispatcher: the plan does not run.
  probe.status = 3;
  // The count is taken after the successful runs, so any executor called after the failing
  // dispatch would raise it.
  const std::size_t calls = tiny.log.calls.size();
  EXPECT_EQ(failure_of([&] { run_union_source_fill(tiny.runtime, selector, 2, runtime_test_momenta(2, 3)); }),
            (test::Failure{"Evaluation", "direct recurrence union source dispatcher returned status 3"}));
  EXPECT_EQ(tiny.log.calls.size(), calls);
}

TEST(DirectUnionRuns, SelectorsAndDispatchersAreChecked) {
  UnionDispatchProbe probe;
  const DirectUnionSourceDispatcher dispatcher{union_probe_dispatch, &probe};
  TinyRuntime tiny(two_helicity_union_parts(), false, 4, dispatcher);
  // The plan keeps helicities 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(failure_of([&] { bind_union_helicity_selector(tiny.runtime, 2); }).message,
            "direct recurrence execution runtime: resolved helicity 2 is not retained");
  // The table lists slots 0, 1, 2, 0, 1, 2. Three entries from position 1 are slots 1, 2, 0, which
  // straddle two helicities and are out of order.
  EXPECT_EQ(failure_of([&] { check_union_source_selections(tiny.runtime, 1, 3); }),
            (test::Failure{"Integrity", "direct recurrence union source selections are not in source-slot order"}));
  // Three entries from position 4 would end at 7, past the six that exist.
  EXPECT_EQ(failure_of([&] { check_union_source_selections(tiny.runtime, 4, 3); }).message,
            "direct recurrence union source-selection range is out of bounds");

  DirectRecurrencePlanParts other_parts = two_helicity_union_parts();
  // The workspace limit is part of what makes a plan the same plan, so this change alone is enough
  // to make its selectors foreign.
  other_parts.workspace_mib = 2;
  TinyRuntime other(std::move(other_parts), false, 4, dispatcher);
  const DirectUnionHelicitySelector foreign = bind_union_helicity_selector(other.runtime, 0);
  EXPECT_EQ(failure_of([&] { run_union_source_fill(tiny.runtime, foreign, 1, runtime_test_momenta(1, 3)); }),
            (test::Failure{"Integrity", "direct recurrence union helicity selector belongs to a different plan"}));
  // The refusal came before the sources were dispatched and, by the next line, before any momenta
  // were filled.
  EXPECT_EQ(probe.calls, 0u);
  EXPECT_EQ(tiny.runtime.filled_point_count(), 0u);

  TinyRuntime without(two_helicity_union_parts());
  const std::string no_dispatcher = "direct recurrence execution runtime: all-flow-union recurrence runtime has no "
                                    "source dispatcher";
  EXPECT_EQ(failure_of([&] { bind_union_helicity_selector(without.runtime, 0); }).message, no_dispatcher);
  // Both runtimes were built from equal plans, so this selector passes as their own and the
  // missing dispatcher is what remains to be reported.
  const DirectUnionHelicitySelector borrowed = bind_union_helicity_selector(tiny.runtime, 0);
  EXPECT_EQ(failure_of([&] { run_union_source_fill(without.runtime, borrowed, 1, runtime_test_momenta(1, 3)); })
                .message,
            no_dispatcher);

  const std::string contracted_only =
      "direct recurrence execution runtime: contracted-color execution requires a contracted-color recurrence plan";
  TinyRuntime replay(test::tiny_two_sector_plan_parts(kUnitPhase));
  // Zero points and empty momenta would be refused too, but the strategy comes first; the next
  // call shows the same for the unprofiled twin on a union plan.
  EXPECT_EQ(failure_of([&] { run_direct_plan_contracted(replay.runtime, 0, {}); }).message, contracted_only);
  EXPECT_EQ(failure_of([&] { run_direct_plan_contracted_unprofiled(tiny.runtime, 1, runtime_test_momenta(1, 3)); })
                .message,
            contracted_only);
  TinyRuntime contracted(difference_form_plan_parts(RecurrenceStrategy::ContractedColorUnion));
  EXPECT_EQ(failure_of([&] { bind_union_helicity_selector(contracted.runtime, 0); }).message,
            "direct recurrence execution runtime: union helicity selectors require an all-flow-union recurrence plan");
  const DirectRecurrenceOutput out = run_direct_plan_contracted(contracted.runtime, 1, runtime_test_momenta(1, 3));
  // A contracted run has no selector and covers all sectors, so both destinations are written: 2 *
  // 1 * 2 * 3 = 12 in each.
  EXPECT_EQ(TinyRuntime::amplitude(out, 0, 0), 2.0 * 1 * 2 * 3);
  EXPECT_EQ(TinyRuntime::amplitude(out, 1, 0), 2.0 * 1 * 2 * 3);
}

}  // namespace
}  // namespace trindle
