// The selections of an on-the-fly runtime: matching a prepared selection against ID sets and
// requested lists, the pending and retained selections, new selections of both colour lanes with
// their LC queries, the per-point route's ordinal lists, and the point-major momentum workspace.
#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::on_the_fly_selection_test {

using Ordinals = std::optional<std::vector<std::uint64_t>>;

// Three gluons labelled 1, 2, 3, each with helicities -1, +1: eight helicities, two LC flows.
struct ThreeGluons {
  // `seed` must stay declared before `domain`: members are initialised in declaration order, and
  // the initialiser of `domain` reads `seed`.
  OnTheFlyProcessSeed seed = test::gluon_process_seed(3);
  OnTheFlySelectorDomain domain = build_selector_domain(seed, {});
};

// One fixture serves the whole file. It is const, so a test that needs a different domain has to
// change a copy.
const ThreeGluons& gluons() {
  static const ThreeGluons fixture;
  return fixture;
}

// A selection of two helicities and, when `colors_requested`, one colour.
OnTheFlySelection stored_selection(bool helicities_requested, bool colors_requested) {
  // The ID lists are filled in either way; the flags decide only whether the axis counts as
  // requested. The IDs stand in string order, where '+' sorts before '-', and the ordinals in
  // numeric order, so equal positions do not name the same helicity: ordinal 0 is `h:-1,-1,-1`,
  // which is the second ID.
  OnTheFlySelection s;
  s.helicity_ids = {"h:+1,+1,+1", "h:-1,-1,-1"};
  s.color_ids = {"flow:1,2,3"};
  if (helicities_requested) s.requested_helicity_ordinals = std::vector<std::uint64_t>{0, 7};
  if (colors_requested) s.requested_color_ordinals = std::vector<std::uint64_t>{0};
  return s;
}

// The two flags shape the stored selection, the two optional lists are what a call asks for, and
// `matches` is the expected answer for that pair.
struct MatchCase {
  const char* name;
  bool helicities_requested;
  std::optional<std::vector<std::string>> helicities;  // the call's sets, ascending
  bool colors_requested;
  std::optional<std::vector<std::string>> colors;
  bool matches;
};

TEST(OnTheFlySelectionMatch, EachAxisNeedsBothAbsentOrTheSameIds) {
  const std::vector<std::string> both = {"h:+1,+1,+1", "h:-1,-1,-1"};
  // What was requested counts, not just which IDs are listed. In the second case the set holds
  // exactly the IDs stored in the selection, yet there is no match because the selection was made
  // for the whole axis. The near misses change a single thing each: one ID fewer, one more, or one
  // replaced.
  const MatchCase cases[] = {
      {"nothing requested, no sets", false, std::nullopt, false, std::nullopt, true},
      {"whole axis against a set", false, both, false, std::nullopt, false},
      {"requested helicities, no set", true, std::nullopt, false, std::nullopt, false},
      {"same helicity ids", true, both, false, std::nullopt, true},
      {"one id fewer", true, std::vector<std::string>{"h:+1,+1,+1"}, false, std::nullopt, false},
      {"one id more", true, std::vector<std::string>{"h:+1,+1,+1", "h:+1,-1,+1", "h:-1,-1,-1"}, false, std::nullopt,
       false},
      {"one id other", true, std::vector<std::string>{"h:+1,+1,+1", "h:+1,-1,+1"}, false, std::nullopt, false},
      {"same ids on both axes", true, both, true, std::vector<std::string>{"flow:1,2,3"}, true},
      {"colour set against the whole axis", true, both, false, std::vector<std::string>{"flow:1,2,3"}, false},
      {"other colour", true, both, true, std::vector<std::string>{"flow:1,3,2"}, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OnTheFlySelection selection = stored_selection(c.helicities_requested, c.colors_requested);
    // A null pointer stands for an absent axis. Otherwise the pointer refers to the vector inside
    // the case, which outlives the call.
    const RouteSelection route_helicities = c.helicities ? &*c.helicities : nullptr;
    const RouteSelection route_colors = c.colors ? &*c.colors : nullptr;
    EXPECT_EQ(selection_matches_ids(selection, route_helicities, route_colors), c.matches);
    // The same case goes through the overload that takes ID sets, and both overloads must agree. A
    // set that is not emplaced stays absent, which is not the same as a set without elements.
    OnTheFlyIdSet set_helicities;
    OnTheFlyIdSet set_colors;
    if (c.helicities) set_helicities.emplace(c.helicities->begin(), c.helicities->end());
    if (c.colors) set_colors.emplace(c.colors->begin(), c.colors->end());
    EXPECT_EQ(selection_matches_ids(selection, set_helicities, set_colors), c.matches);
  }
}

TEST(OnTheFlySelectionMatch, RequestedListsMatchInOrderAndPresence) {
  // The stored selection has a helicity request {0, 7} and no colour request.
  const OnTheFlySelection selection = stored_selection(true, false);
  EXPECT_TRUE(selection_matches_ordinals(selection, {std::vector<std::uint64_t>{0, 7}, std::nullopt}));
  // The same two ordinals in another order do not match: requested lists are compared element by
  // element, not as sets.
  EXPECT_FALSE(selection_matches_ordinals(selection, {std::vector<std::uint64_t>{7, 0}, std::nullopt}));
  EXPECT_FALSE(selection_matches_ordinals(selection, {std::nullopt, std::nullopt}));
  // The helicities agree, but the call names a colour list where the selection has none. That
  // ordinal 0 is the stored flow does not help, since presence must agree first.
  EXPECT_FALSE(selection_matches_ordinals(selection, {Ordinals{{0, 7}}, Ordinals{{0}}}));
}

TEST(OnTheFlySelectionState, PromotionKeepsOneRetainedSelection) {
  OnTheFlySelections state;
  // With nothing pending and nothing retained the result is null, so a caller has to check it
  // before use.
  EXPECT_EQ(state.in_force(), nullptr);
  // The reservation comes before a selection becomes pending. The storage check further down
  // relies on later promotions staying within the room that already exists.
  state.reserve_retained();
  state.pending = stored_selection(true, false);
  // The pointer leads to the pending object itself and is not a copy. Promotion empties `pending`,
  // so the pointer has to be fetched again afterwards.
  EXPECT_EQ(state.in_force(), &*state.pending);
  state.promote();
  // An assertion and not an expectation, because the checks below index `retained[0]`, which must
  // exist.
  ASSERT_EQ(state.retained.size(), 1U);
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_EQ(state.retained_index, std::optional<std::uint64_t>{0});
  EXPECT_EQ(state.in_force(), &state.retained[0]);

  // A call served by the retained selection promotes nothing.
  state.promote();
  EXPECT_EQ(state.retained.size(), 1U);
  EXPECT_EQ(state.retained[0], stored_selection(true, false));

  // A new pending selection takes precedence and replaces the retained one on success.
  state.pending = stored_selection(false, false);
  EXPECT_EQ(state.in_force(), &*state.pending);
  // The address is taken before the second promotion. If that promotion appended an entry or
  // reallocated, the size or the address would change.
  const OnTheFlySelection* storage = state.retained.data();
  state.promote();
  ASSERT_EQ(state.retained.size(), 1U);
  EXPECT_EQ(state.retained.data(), storage);  // the reserved entry is reused
  EXPECT_EQ(state.retained[0], stored_selection(false, false));

  // An index outside the list names nothing.
  state.retained_index = 1;
  EXPECT_EQ(state.in_force(), nullptr);
  // Clearing drops the list and the index together, so no index is left pointing into an empty
  // list.
  state.clear();
  EXPECT_TRUE(state.retained.empty());
  EXPECT_FALSE(state.retained_index.has_value());
}

TEST(OnTheFlySelectionChecks, PointCountMustFitU32) {
  // 4294967295 is the largest count that fits and comes back unchanged. One more, 2^32, would
  // become 0 if it were cut to 32 bits, so it has to be refused.
  EXPECT_EQ(check_on_the_fly_point_count(std::numeric_limits<std::uint32_t>::max()),
            std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(test::outcome_of([] { check_on_the_fly_point_count(std::uint64_t{1} << 32); }),
            test::invalid_argument("on-the-fly point count exceeds u32"));
}

TEST(OnTheFlySelectionCompact, BatchIdSetsBecomeOrdinalListsOnTheirLane) {
  const OnTheFlySelectorDomain& domain = gluons().domain;
  // The IDs are in string order, `h:+1,-1,+1` (ordinal 5) before `h:-1,-1,-1` (ordinal 0), while
  // the expected list is {0, 5}. The resolved ordinals are therefore sorted, which suits
  // `build_lc_selection`, as that refuses lists that do not increase.
  const std::vector<std::string> helicities = {"h:+1,-1,+1", "h:-1,-1,-1"};
  const std::vector<std::string> colors = {"flow:1,3,2"};
  const SelectedOrdinals lc =
      resolve_compact_selector_ordinals(ExecutionKind::OnTheFly, domain, false, &helicities, &colors);
  EXPECT_EQ(lc, (SelectedOrdinals{std::vector<std::uint64_t>{0, 5}, std::vector<std::uint64_t>{1}}));
  const SelectedOrdinals contracted =
      resolve_compact_selector_ordinals(ExecutionKind::OnTheFly, domain, true, &helicities, nullptr);
  // An absent colour set stays absent on the contracted lane and is not turned into a list of its
  // single component.
  EXPECT_EQ(contracted, (SelectedOrdinals{std::vector<std::uint64_t>{0, 5}, std::nullopt}));

  EXPECT_EQ(test::outcome_of([&] {
              resolve_compact_selector_ordinals(ExecutionKind::OnTheFly, domain, true, nullptr, &colors);
            }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose color selector ordinals"));
  // A wrong execution kind is an `Internal` error and not a `Selector` one: it is the caller's
  // doing and does not depend on any ID.
  EXPECT_EQ(test::outcome_of([&] {
              resolve_compact_selector_ordinals(ExecutionKind::Recurrence, domain, false, nullptr, nullptr);
            }),
            test::failure(ErrorKind::Internal, "compact selector ordinals require an on-the-fly execution lane"));
  // This ID uses the right labels but is not one of the domain's two flows. Only the error kind is
  // compared, so the wording of the message is left open.
  const std::vector<std::string> unknown = {"flow:2,1,3"};
  EXPECT_EQ(test::outcome_of([&] {
              resolve_compact_selector_ordinals(ExecutionKind::OnTheFly, domain, false, nullptr, &unknown);
            }).kind,
            "Selector");
}

// ---------------------------------------------------------------------------------------------
// New selections.

TEST(OnTheFlySelectionBuild, LcSelectionListsItsIdsAndHelicityMajorQueries) {
  const ThreeGluons& g = gluons();
  // Two requested helicities times both flows make four queries.
  const LcSelectionRequest request = build_lc_selection(g.domain, g.seed, {Ordinals{{1, 5}}, std::nullopt});
  const OnTheFlySelection& s = request.selection;
  EXPECT_EQ(s.helicity_ordinals, (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(s.helicity_ids, (std::vector<std::string>{"h:-1,-1,+1", "h:+1,-1,+1"}));
  EXPECT_EQ(s.color_ordinals, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(s.color_ids, (std::vector<std::string>{"flow:1,2,3", "flow:1,3,2"}));
  EXPECT_EQ(s.requested_helicity_ordinals, (Ordinals{{1, 5}}));
  // The absent request stays absent although `color_ordinals` was expanded to {0, 1}. Matching
  // depends on this difference: a selection of the whole axis must not pass for one that listed
  // both flows.
  EXPECT_FALSE(s.requested_color_ordinals.has_value());
  EXPECT_EQ(s.query_count, 4U);
  ASSERT_EQ(request.queries.size(), 4U);
  for (std::uint64_t q = 0; q < 4; ++q) {
    // The colour runs fastest, so q = 3 gives h = 1 and c = 1, that is helicity ordinal 5 with
    // flow 1. `h` is a position in the selection and needs the lookup in `helicity_ordinals`; `c`
    // can serve as an ordinal directly because both flows are selected in order.
    const std::uint64_t h = q / 2;
    const std::uint64_t c = q % 2;
    EXPECT_EQ(request.queries[q].query, decode_public_selection_query(g.domain, g.seed, s.helicity_ordinals[h], c));
    // Targets hold positions within the selection, not domain ordinals: the last query writes to
    // {1, 1}, not to {5, 1}.
    EXPECT_EQ(request.queries[q].targets, (std::vector<LcReductionTarget>{{h, c, 1.0}}));
  }

  // The whole helicity axis, one colour.
  const LcSelectionRequest all = build_lc_selection(g.domain, g.seed, {std::nullopt, std::vector<std::uint64_t>{1}});
  EXPECT_EQ(all.selection.helicity_ordinals.size(), 8U);
  EXPECT_EQ(all.selection.color_ids, (std::vector<std::string>{"flow:1,3,2"}));
  EXPECT_EQ(all.selection.query_count, 8U);
  // The only selected flow has ordinal 1 but stands at colour position 0, so the last of the eight
  // queries targets {7, 0}.
  EXPECT_EQ(all.queries[7].targets, (std::vector<LcReductionTarget>{{7, 0, 1.0}}));

  const auto build = [&](const SelectedOrdinals& requested) {
    return test::outcome_of([&] { build_lc_selection(g.domain, g.seed, requested); });
  };
  // A list in the wrong order is refused, not sorted, since the positions used by the targets
  // follow the order of the list.
  EXPECT_EQ(build({Ordinals{{5, 1}}, std::nullopt}),
            test::failure(ErrorKind::Selector,
                          "on-the-fly selector: selected helicity ordinals are not strictly increasing"));
  // With two flows the valid ordinals are 0 and 1, so 2 is the first one outside.
  EXPECT_EQ(build({std::nullopt, Ordinals{{2}}}),
            test::failure(ErrorKind::Selector, "on-the-fly selector: selected color ordinal is out of bounds"));
}

TEST(OnTheFlySelectionBuild, LcQueryShapeAndPositionsAreChecked) {
  const ThreeGluons& g = gluons();
  // A copy, because the shared fixture is const and its counts are read by other tests.
  OnTheFlySelectorDomain huge = g.domain;
  // 2^33 helicities times 2^32 colours are 2^65 queries. Unchecked 64-bit multiplication would
  // wrap to 0, so the product has to be tested for overflow.
  huge.public_helicity_count = std::uint64_t{1} << 33;
  huge.lc_color_count = std::uint64_t{1} << 32;
  EXPECT_EQ(test::outcome_of([&] { lc_query_shape(huge, std::nullopt, std::nullopt); }),
            test::failure(ErrorKind::Selector, "on-the-fly selector: selected LC query count exceeds usize"));
  const Ordinals helicities = std::vector<std::uint64_t>{2};
  const LcQueryShape shape = lc_query_shape(g.domain, helicities, std::nullopt);
  EXPECT_EQ(shape.queries, 2U);
  // One helicity times two flows leaves query positions 0 and 1, so position 2 is the first one
  // refused.
  EXPECT_EQ(test::outcome_of([&] { next_lc_query(g.domain, g.seed, helicities, std::nullopt, shape, 2); }),
            test::failure(ErrorKind::Selector, "on-the-fly selector: selected LC query ordinal is out of bounds"));
  // The last two arguments bound a half-open range of positions: from 1 up to but not including 2
  // gives {1}. An end of 3 goes past the two flows and fails.
  EXPECT_EQ(collect_color_ordinals(std::nullopt, 2, 1, 2), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(test::outcome_of([] { collect_color_ordinals(std::nullopt, 2, 1, 3); }),
            test::failure(ErrorKind::Selector, "on-the-fly selector: color position is out of bounds"));
}

TEST(OnTheFlySelectionBuild, ContractedSelectionHasOneColourComponent) {
  const OnTheFlySelectorDomain& domain = gluons().domain;
  // The second argument is the number of structural colours. It multiplies the query count but not
  // the public colour axis, which keeps its single component at ordinal 0.
  const OnTheFlySelection s = build_contracted_selection(domain, 2, {std::vector<std::uint64_t>{3, 6}, std::nullopt});
  EXPECT_EQ(s.helicity_ordinals, (std::vector<std::uint64_t>{3, 6}));
  EXPECT_EQ(s.helicity_ids, (std::vector<std::string>{"h:-1,+1,+1", "h:+1,+1,-1"}));
  EXPECT_EQ(s.color_ordinals, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(s.color_ids, (std::vector<std::string>{"color:contracted"}));
  EXPECT_EQ(s.query_count, 4U);  // two helicities x two structural colours
  // Without a helicity request the whole axis counts: 8 helicities times 2 structural colours are
  // 16 queries.
  EXPECT_EQ(build_contracted_selection(domain, 2, {}).query_count, 16U);

  const SelectedOrdinals two = {std::vector<std::uint64_t>{0, 1}, std::nullopt};
  // Even ordinal 0, that of the single component, is refused: on this lane the colour axis must be
  // left absent.
  EXPECT_EQ(test::outcome_of([&] { build_contracted_selection(domain, 2, {two.helicity_ordinals, Ordinals{{0}}}); }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color selection is unavailable"));
  // The owner's basis size has to equal the domain's flow count. Here it is 6 against 2, reported
  // as an integrity error because no selector caused it.
  EXPECT_EQ(test::outcome_of([&] { build_contracted_selection(domain, 6, two); }),
            test::integrity("on-the-fly contracted owner basis disagrees with compact structural selectors"));
  OnTheFlySelectorDomain wide = domain;
  // The same count goes into the domain and the call, so the agreement check passes and the
  // multiplication is reached: 2 helicities times 2^63 colours are 2^64, one more than 64 bits can
  // hold.
  wide.lc_color_count = std::uint64_t{1} << 63;
  EXPECT_EQ(test::outcome_of([&] { build_contracted_selection(wide, wide.lc_color_count, two); }),
            test::invalid_argument("on-the-fly contracted query count exceeds usize"));
}

// ---------------------------------------------------------------------------------------------
// The momentum workspace.

// Two points of three legs, value (p, l, c) = 100 p + 10 l + c.
std::vector<double> two_points() {
  // Each value spells out its own indices, so a misplaced one can be recognised. For example 112
  // is point 1, leg 1, component 2 and belongs at index (1 * 3 + 1) * 4 + 2 = 18.
  std::vector<double> values;
  for (int p = 0; p < 2; ++p) {
    for (int l = 0; l < 3; ++l) {
      for (int c = 0; c < 4; ++c) values.push_back(100.0 * p + 10.0 * l + c);
    }
  }
  return values;
}

TEST(OnTheFlyMomentumWorkspace, PacksEveryViewFormPointMajor) {
  const std::vector<double> values = two_points();
  std::vector<double> workspace;
  const ValidatedMomentumView plain = MomentumBatch::validated_view(values, 2, 3, std::nullopt);
  // The workspace starts empty and grows in the call. The result is the number of values written:
  // 2 points x 3 legs x 4 components = 24.
  EXPECT_EQ(fill_on_the_fly_momentum_workspace(workspace, plain, 3), 24U);
  EXPECT_EQ(workspace, values);

  // Through the crossing: leg j reads its entry's source leg, times the factor.
  const std::vector<InputCrossingEntry> crossing = {{0, 2, -1.0}, {1, 0, 1.0}, {2, 1, 0.5}};
  const ValidatedMomentumView crossed =
      MomentumBatch::validated_view(values, 2, 3, std::span<const InputCrossingEntry>(crossing));
  EXPECT_EQ(fill_on_the_fly_momentum_workspace(workspace, crossed, 3), 24U);
  for (std::size_t p = 0; p < 2; ++p) {
    for (std::size_t l = 0; l < 3; ++l) {
      for (std::size_t c = 0; c < 4; ++c) {
        // For p = 1, l = 0, c = 0 the source leg is 2 with factor -1, so workspace[12] must be
        // -values[20] = -120. Exact comparison works because small integers times -1, 1 or 0.5 are
        // represented without rounding.
        EXPECT_EQ(workspace[(p * 3 + l) * 4 + c], crossing[l].factor * values[(p * 3 + crossing[l].source) * 4 + c]);
      }
    }
  }

  // Per-point entries; a smaller batch keeps the workspace's size.
  const std::vector<PointLegs> entries = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  // The returned count, not the vector's size, tells how much belongs to this batch: 1 point x 3
  // legs x 4 components = 12. The remaining entries are not part of it, so only the first twelve
  // are compared below.
  EXPECT_EQ(fill_on_the_fly_momentum_workspace(workspace, check_point_leg_count(entries, 3), 3), 12U);
  EXPECT_EQ(workspace.size(), 24U);
  EXPECT_EQ(std::vector<double>(workspace.begin(), workspace.begin() + 12),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // A view without one of the process's legs, in either form.
  const ValidatedMomentumView one_point = check_point_leg_count(entries, 3);
  // The view has three legs and the process is said to have four. The leg count has to be checked
  // before packing, which would otherwise read a fourth leg that the view does not hold.
  EXPECT_EQ(test::outcome_of([&] { fill_on_the_fly_momentum_workspace(workspace, one_point, 4); }),
            test::integrity("on-the-fly momentum view omits an external leg"));
  EXPECT_EQ(test::outcome_of([&] { fill_on_the_fly_momentum_workspace(workspace, plain, 4); }),
            test::integrity("on-the-fly momentum view omits an external leg"));
}

TEST(OnTheFlyMomentumWorkspace, ShapeAndGrowthFailures) {
  // Four components per leg make this the largest leg total that fits: (2^62 - 1) * 4 = 2^64 - 4.
  const std::uint64_t largest = (std::uint64_t{1} << 62) - 1;
  EXPECT_EQ(on_the_fly_momentum_value_count(largest, 1), largest * 4);
  // Here 2^31 * 2^31 = 2^62 still fits and only the factor of four overflows. In the next check
  // 2^40 * 2^40 = 2^80 already overflows, so both multiplications need their own test.
  EXPECT_EQ(test::outcome_of([] { on_the_fly_momentum_value_count(std::uint64_t{1} << 31, std::uint64_t{1} << 31); }),
            test::invalid_argument("on-the-fly momentum shape exceeds usize"));
  EXPECT_EQ(test::outcome_of([] { on_the_fly_momentum_value_count(std::uint64_t{1} << 40, std::uint64_t{1} << 40); }),
            test::invalid_argument("on-the-fly momentum shape exceeds usize"));
  std::vector<double> workspace(3, 1.0);
  // 2^61 doubles take 2^64 bytes, more than a vector can ever hold, so the request fails without
  // any real attempt to use that much memory.
  EXPECT_EQ(test::outcome_of([&] { grow_on_the_fly_momentum_workspace(workspace, std::uint64_t{1} << 61); }),
            test::invalid_argument("on-the-fly point-major workspace allocation failed: memory allocation failed "
                                   "because the computed capacity exceeded the collection's maximum"));
  // A failed growth leaves the workspace's size and contents as they were.
  EXPECT_EQ(workspace, (std::vector<double>(3, 1.0)));
}

}  // namespace trindle::on_the_fly_selection_test
