/*
 * Exercises how per-point helicity and colour choices become groups and how each group's results
 * return to their points. parse_point_selectors checks the arrays and fills a PointSelectors state
 * with groups and, where a pair recurs, with postings; the gather functions copy the momenta of
 * the listed points, and copy_selector_entries writes a group's outputs back. A group's range has
 * meaning only with the state of the same parse, since the next parse on that state replaces it.
 * The momenta encode point, leg and component, so a misplaced row shows as a wrong number.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "momentum/momenta.hpp"
#include "engine/point_selectors/point_selectors.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;
using Selectors = std::optional<std::vector<std::uint32_t>>;
using Kind = PointSelectorPlan::Kind;
using Placement = PointSelectorGroup::Placement;

// An absent array stays distinct from a present but empty one: with no arrays the plan is None,
// while an empty array for zero points gives Contiguous. The span only views the vector, which
// must live through the call.
std::optional<std::span<const std::uint32_t>> span_of(const Selectors& s) {
  if (!s) return std::nullopt;
  return std::span<const std::uint32_t>(*s);
}

// The default limit of 8 per axis lies above the selectors used in the plan tests, so only tests
// that pass their own limits meet the range check.
PointSelectorPlan parse(PointSelectors& state, std::uint64_t points, const Selectors& h, const Selectors& c,
                        std::uint64_t helicity_axis = 8, std::uint64_t color_axis = 8) {
  return parse_point_selectors(state, points, span_of(h), span_of(c), helicity_axis, color_axis);
}

// Leaves the colour unset, which is not the same pair as one with colour 0.
SelectorPair hel(std::uint32_t h) { return {h, std::nullopt}; }

// Copies the slice of postings that belongs to the group. For a contiguous run the result is
// empty, since its start and end already are point numbers.
std::vector<std::uint64_t> postings_of(const PointSelectors& state, const PointSelectorGroup& group) {
  const auto range = selector_range(state.postings(), group);
  return {range.begin(), range.end()};
}

// Two properties are tested together: which failure is reported first, and that a failed parse
// leaves no groups or postings behind. The last two cases break both axes, and the helicity
// message wins each time, even when its fault is a range and the colour fault is a length.
TEST(PointSelectorParse, CheckFailures) {
  struct Case {
    const char* name;
    std::uint64_t points;
    Selectors helicities;
    Selectors colors;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short helicity array", 4, std::vector<std::uint32_t>{0, 0, 0}, std::nullopt,
       "helicity_by_point contains 3 entries, expected one selector for each of 4 points"},
      {"colour out of range", 2, std::nullopt, std::vector<std::uint32_t>{0, 5},
       "color_flow_by_point[1]=5 is out of range; the artifact exposes 5 selectors on this axis"},
      {"helicity checked first", 2, std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{9},
       "helicity_by_point contains 1 entries, expected one selector for each of 2 points"},
      {"helicity range before colour length", 2, std::vector<std::uint32_t>{0, 4}, std::vector<std::uint32_t>{0},
       "helicity_by_point[1]=4 is out of range; the artifact exposes 4 selectors on this axis"},
  };
  for (const Case& c : cases) {
    PointSelectors state;
    // Fills the state first: helicities 0, 1, 0 recur and so produce groups and postings. Without
    // this the emptiness checks below would hold for a state that had never been used.
    ASSERT_EQ(parse(state, 3, std::vector<std::uint32_t>{0, 1, 0}, std::nullopt).kind, Kind::StableGrouped);
    // The limits are 4 helicities and 5 colours, so selectors 4 and 5 are the first values out of
    // range on their axes.
    EXPECT_EQ(outcome_of([&] { parse(state, c.points, c.helicities, c.colors, 4, 5); }),
              (Outcome{"Selector", c.message}))
        << c.name;
    EXPECT_TRUE(state.groups().empty()) << c.name;
    EXPECT_TRUE(state.postings().empty()) << c.name;
  }
}

TEST(PointSelectorParse, Plans) {
  struct Case {
    const char* name;
    std::uint64_t points;
    Selectors helicities;
    Selectors colors;
    Kind kind;
    SelectorPair pair;
    std::vector<PointSelectorGroup> groups;
    std::vector<std::vector<std::uint64_t>> postings;
  };
  using V = std::vector<std::uint32_t>;
  // One pair for all points is Homogeneous and needs no groups. If each pair fills a single
  // unbroken run, the plan is Contiguous and start and end are point numbers. Once a pair returns
  // after another, the plan is StableGrouped and start and end index the postings: helicities 0,
  // 1, 0, 1, 1 give postings 0, 2, 1, 3, 4, of which helicity 1 owns positions 2 to 5, end
  // excluded.
  const std::vector<Case> cases = {
      {"no arrays", 3, std::nullopt, std::nullopt, Kind::None, {}, {}, {}},
      {"no points", 0, V{}, std::nullopt, Kind::Contiguous, {}, {}, {}},
      {"single point", 1, V{5}, V{3}, Kind::Homogeneous, {5, 3}, {}, {}},
      {"all equal", 3, V{2, 2, 2}, std::nullopt, Kind::Homogeneous, hel(2), {}, {}},
      {"runs", 5, V{0, 0, 1, 1, 2}, std::nullopt, Kind::Contiguous, {},
       {{hel(0), Placement::ContiguousRun, 0, 2},
        {hel(1), Placement::ContiguousRun, 2, 4},
        {hel(2), Placement::ContiguousRun, 4, 5}},
       {{}, {}, {}}},
      {"recurring pair", 5, V{0, 1, 0, 1, 1}, std::nullopt, Kind::StableGrouped, {},
       {{hel(0), Placement::Gathered, 0, 2}, {hel(1), Placement::Gathered, 2, 5}},
       {{0, 2}, {1, 3, 4}}},
      {"pairs of both axes", 3, V{0, 0, 0}, V{1, 2, 1}, Kind::StableGrouped, {},
       {{{0, 1}, Placement::Gathered, 0, 2}, {{0, 2}, Placement::Gathered, 2, 3}},
       {{0, 2}, {1}}},
      {"colour only runs", 4, std::nullopt, V{3, 3, 1, 0}, Kind::Contiguous, {},
       {{{std::nullopt, 3}, Placement::ContiguousRun, 0, 2},
        {{std::nullopt, 1}, Placement::ContiguousRun, 2, 3},
        {{std::nullopt, 0}, Placement::ContiguousRun, 3, 4}},
       {{}, {}, {}}},
  };
  PointSelectors state;  // reused across calls, as the runtime does
  for (const Case& c : cases) {
    const PointSelectorPlan plan = parse(state, c.points, c.helicities, c.colors);
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    EXPECT_EQ(plan.pair, c.pair) << c.name;
    EXPECT_EQ(std::vector<PointSelectorGroup>(state.groups().begin(), state.groups().end()), c.groups) << c.name;
    std::vector<std::vector<std::uint64_t>> postings;
    // Gives one list per group, so contiguous runs add empty lists, and a plan without groups adds
    // none.
    for (const PointSelectorGroup& group : state.groups()) postings.push_back(postings_of(state, group));
    EXPECT_EQ(postings, c.postings) << c.name;
  }

  EXPECT_EQ((PointSelectorPlan{Kind::None, {}}).mode_name(), "none");
  EXPECT_EQ((PointSelectorPlan{Kind::Homogeneous, {}}).mode_name(), "homogeneous");
  EXPECT_EQ((PointSelectorPlan{Kind::Contiguous, {}}).mode_name(), "contiguous");
  EXPECT_EQ((PointSelectorPlan{Kind::StableGrouped, {}}).mode_name(), "stable-grouped");
}

TEST(PointSelectorParse, StableGroupingOfManyPairs) {
  // 61 helicities × 3 colours cycling: 183 pairs, more than one table growth, each group's
  // postings the ascending points of its pair, groups in order of first appearance.
  constexpr std::uint64_t kPoints = 1000;
  std::vector<std::uint32_t> h(kPoints);
  std::vector<std::uint32_t> c(kPoints);
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    // The helicity repeats every 61 points and the colour every 3. These periods share no factor,
    // so the first 183 points all have different pairs and point 183 is the first to repeat one.
    h[p] = static_cast<std::uint32_t>((p * 7) % 61);
    c[p] = static_cast<std::uint32_t>(p % 3);
  }
  PointSelectors state;
  // The second round runs on the used state and must give the same grouping as the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(parse(state, kPoints, h, c, 61, 3).kind, Kind::StableGrouped);
    ASSERT_EQ(state.groups().size(), 183u);
    std::vector<bool> seen(kPoints, false);
    std::uint64_t expected_start = 0;
    std::uint64_t previous_first = 0;
    for (std::size_t g = 0; g < state.groups().size(); ++g) {
      const PointSelectorGroup& group = state.groups()[g];
      // Each group begins where the one before it ended, so the slices cover the postings without
      // gap or overlap.
      EXPECT_EQ(group.start, expected_start);
      expected_start = group.end;
      const std::vector<std::uint64_t> points = postings_of(state, group);
      ASSERT_FALSE(points.empty());
      if (g > 0) {
        EXPECT_GT(points.front(), previous_first);
      }
      previous_first = points.front();
      for (std::size_t k = 0; k < points.size(); ++k) {
        const std::uint64_t p = points[k];
        if (k > 0) {
          EXPECT_GT(p, points[k - 1]);
        }
        EXPECT_EQ(SelectorPair(h[p], c[p]), group.pair);
        seen[p] = true;
      }
    }
    // The ranges add up to 1000 entries and 1000 different points were marked, so no point is lost
    // or listed twice.
    EXPECT_EQ(expected_start, kPoints);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kPoints));
  }
  // A later call sees none of the earlier pairs.
  ASSERT_EQ(parse(state, 2, std::vector<std::uint32_t>{1, 0}, std::vector<std::uint32_t>{0, 0}, 61, 3).kind,
            Kind::Contiguous);
  // Groups left over from the earlier rounds would show up in this count.
  EXPECT_EQ(state.groups().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Gather and scatter.

// Three points of two legs; the value of point p, leg l, component k is 100p + 10l + k.
std::vector<double> batch_values() {
  std::vector<double> values;
  for (int p = 0; p < 3; ++p) {
    for (int l = 0; l < 2; ++l) {
      for (int k = 0; k < 4; ++k) values.push_back(100.0 * p + 10.0 * l + k);
    }
  }
  return values;
}

// The sign applies to all four components, as for a crossed leg: leg(2, 1, -1.0) is -210, -211,
// -212, -213.
FourMomentum leg(double p, double l, double sign = 1.0) {
  const double base = 100.0 * p + 10.0 * l;
  return {sign * base, sign * (base + 1), sign * (base + 2), sign * (base + 3)};
}

TEST(PointSelectorGather, ReadsThroughTheView) {
  const std::vector<double> values = batch_values();
  // Leg 0 of the result is input leg 1 with its sign reversed, and leg 1 is input leg 0 unchanged.
  const std::vector<InputCrossingEntry> crossing = {{0, 1, -1.0}, {1, 0, 1.0}};
  const ValidatedMomentumView crossed = MomentumBatch::validated_view(values, 3, 2, crossing);

  // Starts with more points and more legs than needed, so the gather must shrink both to fit.
  std::vector<PointLegs> gathered(5, PointLegs(7));
  const std::vector<std::uint64_t> points = {2, 0};
  gather_group_momenta(gathered, crossed, points);
  // Rows come in the order of the point list, 2 before 0, not in ascending order.
  EXPECT_EQ(gathered, (std::vector<PointLegs>{{leg(2, 1, -1.0), leg(2, 0)}, {leg(0, 1, -1.0), leg(0, 0)}}));

  const ValidatedMomentumView plain = MomentumBatch::validated_view(values, 3, 2, std::nullopt);
  gather_group_momenta(gathered, plain, std::vector<std::uint64_t>{1});
  EXPECT_EQ(gathered, (std::vector<PointLegs>{{leg(1, 0), leg(1, 1)}}));

  // The per-point form of the gather and the batch-held form agree.
  const ValidatedMomentumView per_point = check_point_leg_count(gathered, 2);
  std::vector<PointLegs> again;
  gather_group_momenta(again, per_point, std::vector<std::uint64_t>{0, 0});
  // A row may be requested more than once and is then copied each time.
  EXPECT_EQ(again, (std::vector<PointLegs>{{leg(1, 0), leg(1, 1)}, {leg(1, 0), leg(1, 1)}}));
  const std::vector<PointLegs> batch = {{leg(0, 0)}, {leg(1, 0)}, {leg(2, 0)}};
  gather_selector_groups(again, batch, std::vector<std::uint64_t>{2, 1, 2});
  EXPECT_EQ(again, (std::vector<PointLegs>{{leg(2, 0)}, {leg(1, 0)}, {leg(2, 0)}}));

  // With three points, row 3 is the first one past the end. In the first call it follows a valid
  // row, so every entry of the list has to be checked.
  const Outcome out_of_range{"Integrity", "point-selector gather references an out-of-range input row"};
  EXPECT_EQ(outcome_of([&] { gather_group_momenta(gathered, plain, std::vector<std::uint64_t>{0, 3}); }), out_of_range);
  EXPECT_EQ(outcome_of([&] { gather_selector_groups(again, batch, std::vector<std::uint64_t>{3}); }), out_of_range);
}

TEST(PointSelectorScatter, WritesEachOutputToItsPoint) {
  // No group output equals -1, so a remaining -1 marks an entry that was not written.
  std::vector<double> outputs(6, -1.0);
  // A run writes straight to points 1 and 2 and needs no postings, hence the empty list.
  const PointSelectorGroup run{hel(0), Placement::ContiguousRun, 1, 3};
  copy_selector_entries(outputs, std::vector<double>{10.0, 20.0}, run, {});
  EXPECT_EQ(outputs, (std::vector<double>{-1, 10, 20, -1, -1, -1}));

  const std::vector<std::uint64_t> postings = {4, 0, 5, 3};
  // Positions 1 to 3 of the postings name points 0, 5 and 3, which receive 30, 40 and 50. Posting
  // 4 at position 0 lies outside the group, so point 4 keeps its -1, and the values from the run
  // stay in place.
  const PointSelectorGroup gathered{hel(1), Placement::Gathered, 1, 4};
  copy_selector_entries(outputs, std::vector<double>{30.0, 40.0, 50.0}, gathered, postings);
  EXPECT_EQ(outputs, (std::vector<double>{30, 10, 20, 50, -1, 40}));
}

TEST(PointSelectorScatter, GroupOutputCountMustMatchItsPoints) {
  const std::vector<std::uint64_t> postings = {0, 1, 2};
  const PointSelectorGroup run{hel(0), Placement::ContiguousRun, 0, 2};
  const PointSelectorGroup gathered{hel(0), Placement::Gathered, 1, 3};
  for (const PointSelectorGroup& group : {run, gathered}) {
    // One output too few and one too many for a group of two points; both placements must refuse
    // either count.
    for (const std::size_t produced : {std::size_t{1}, std::size_t{3}}) {
      std::vector<double> outputs(3, -1.0);
      const std::vector<double> group_outputs(produced, 7.0);
      EXPECT_EQ(outcome_of([&] { copy_selector_entries(outputs, group_outputs, group, postings); }),
                (Outcome{"Integrity", "point-selector group produced " + std::to_string(produced) +
                                          " outputs, expected 2"}));
      // The count is compared before the first write, so a refused group leaves no partial result.
      EXPECT_EQ(outputs, std::vector<double>(3, -1.0)) << "nothing written";
    }
  }
}

TEST(PointSelectorScatter, GroupedPlanRoundTrip) {
  // Each group "evaluates" to the energy of leg 0 plus its helicity; scattered back, every point
  // carries its own value.
  const std::vector<double> values = batch_values();
  const ValidatedMomentumView view = MomentumBatch::validated_view(values, 3, 2, std::nullopt);
  const std::vector<std::uint32_t> helicities = {4, 1, 4};
  PointSelectors state;
  ASSERT_EQ(parse(state, 3, helicities, std::nullopt).kind, Kind::StableGrouped);

  std::vector<double> outputs(3, -1.0);
  // Reused for both groups, which hold two points and one.
  std::vector<PointLegs> gathered;
  for (const PointSelectorGroup& group : state.groups()) {
    gather_group_momenta(gathered, view, selector_range(state.postings(), group));
    std::vector<double> group_outputs;
    // Leg 0 has energies 0, 100 and 200 at the three points; adding helicities 4, 1 and 4 gives 4,
    // 101 and 204.
    for (const PointLegs& point : gathered) group_outputs.push_back(point[0][0] + *group.pair.helicity);
    copy_selector_entries(outputs, group_outputs, group, state.postings());
  }
  EXPECT_EQ(outputs, (std::vector<double>{4.0, 101.0, 204.0}));
}

}  // namespace
}  // namespace trindle
