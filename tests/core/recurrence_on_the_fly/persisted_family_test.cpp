// Persisted helicity families built from the four- and five-gluon helicity-selector companions:
// the layout and the grouping, ordering and current census of a family, the workspace's planes and
// loads, the family's life in a lane, and the persisted route's totals against the general
// contracted route's.
#include "recurrence/on_the_fly/persisted_family.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/recurrence/lane/row_table_guard.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "recurrence_on_the_fly/persisted_family_fixture.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::persisted_family_test {
namespace {

using persisted_family_fixture::GluonFamilyCompanion;
using test::failure;
using test::integrity;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// The executor value of a row group that names no executor. The tests put it on contribution
// groups to reach the ordering without sharing and the certified-reuse copies.
constexpr std::uint32_t kNone = kPersistedNoExecutor;

// ---------------------------------------------------------------------------------------------
// Prepare: layout, grouping, ordering, currents.

// The index of the first split group of `role` with at least `rows` rows.
std::uint32_t family_test_split(const RecurrenceHelicityDispatch& dispatch, DirectExecutorRole role,
                                std::uint32_t rows = 2) {
  // The first match wins, so a role's choice depends on the order of the split groups. A caller
  // that wants to halve the group asks for 2 rows or more, which leaves both halves with at least
  // one row.
  for (std::uint32_t g = 0; g < dispatch.split_row_groups.size(); ++g) {
    const SplitRowGroup& split = dispatch.split_row_groups[g];
    if (split.role == role && split.row_count >= rows) return g;
  }
  // This failure does not end the test: the caller goes on with group 0, so expectations that fail
  // after this message follow from the wrong group.
  ADD_FAILURE() << "no split group of that role";
  return 0;
}

// `dispatch` with helicity 0 running exactly `groups` (IDs of `dispatch.split_row_groups`).
RecurrenceHelicityDispatch family_test_dispatch(RecurrenceHelicityDispatch dispatch,
                                                const std::vector<std::uint32_t>& groups) {
  // Helicity 0 is pointed at the old end of the ID list before the new IDs are appended there, so
  // the ranges of the other helicities still name their own groups. The dispatch is taken by
  // value, which lets one edited dispatch serve several group lists. The IDs must already exist in
  // split_row_groups, so halves have to be made first.
  dispatch.dispatches[0].group_start = dispatch.group_ids.size();
  dispatch.dispatches[0].group_count = static_cast<std::uint32_t>(groups.size());
  dispatch.group_ids.insert(dispatch.group_ids.end(), groups.begin(), groups.end());
  return dispatch;
}

// Appends the halves of split group `g` as two new split groups and returns their IDs.
std::array<std::uint32_t, 2> family_test_halves(RecurrenceHelicityDispatch& dispatch, std::uint32_t g) {
  // A copy rather than a reference, because the two appends below can reallocate the vector that
  // holds the group.
  const SplitRowGroup whole = dispatch.split_row_groups[g];
  SplitRowGroup first = whole;
  first.row_count = whole.row_count / 2;
  SplitRowGroup second = whole;
  second.row_start = whole.row_start + first.row_count;
  // The second half takes the odd row: 5 rows starting at 10 become 2 rows at 10 and 3 rows at 12.
  // Together the halves cover the whole group without gap or overlap, and both keep its role,
  // stage and executor.
  second.row_count = whole.row_count - first.row_count;
  const auto id = static_cast<std::uint32_t>(dispatch.split_row_groups.size());
  dispatch.split_row_groups.push_back(first);
  dispatch.split_row_groups.push_back(second);
  return {id, id + 1};
}

// The parameter is the number of gluons n, which gives 1 << n resolved helicities: 16 for four
// gluons, 32 for five. The pack is declared before the companion because members are initialized
// in declaration order and the companion is built from it.
class PersistedFamilyPrepare : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  test::GluonKernelPack pack;
  GluonFamilyCompanion companion{pack, GetParam()};
};

// Compares the extracted layout field by field with the plan it came from, then checks that
// extraction refuses a dispatch that does not belong to the plan.
TEST_P(PersistedFamilyPrepare, ExtractsTheLayoutOnce) {
  const DirectRecurrencePlan& plan = companion.plan;
  const PersistedHelicityLayout layout = companion.builder()->build_layout(plan, companion.dispatch);
  EXPECT_EQ(layout.resolved_helicity_count, 1U << GetParam());
  EXPECT_EQ(layout.momentum_form_count, plan.momentum_forms().size());
  ASSERT_EQ(layout.momentum_forms.size(), plan.momentum_forms().size());
  for (std::size_t f = 0; f < layout.momentum_forms.size(); ++f) {
    const DirectMomentumForm form = plan.momentum_forms()[f];
    // The plan keeps the terms of its forms in one flat array, and a form is a start and a count
    // into it. The layout holds a separate term list per form, so each list is compared with its
    // slice of the flat array.
    EXPECT_TRUE(std::ranges::equal(layout.momentum_forms[f], plan.momentum_terms().subspan(form.term_start, form.term_count)));
  }
  EXPECT_EQ(layout.exact_factors, std::vector<ExactComplexRational>(plan.exact_factors().begin(), plan.exact_factors().end()));
  EXPECT_EQ(layout.external_source_count, GetParam());
  EXPECT_EQ(layout.parameter_count, persisted_family_fixture::kGluonFamilyParameters);
  EXPECT_EQ(layout.current_arena_components, plan.current_arena_components());
  EXPECT_EQ(layout.amplitude_destination_count, plan.amplitude_destination_count());
  // A dispatch of another plan is refused by the dispatch check.
  RecurrenceHelicityDispatch other = companion.dispatch;
  // Flipping one bit makes the digest differ whatever its value was, while the rest of the
  // dispatch still fits the plan. The refusal therefore comes from the digest alone.
  other.runtime_layout_digest[0] ^= 1;
  EXPECT_EQ(outcome_of([&] { companion.builder()->build_layout(plan, other); }),
            integrity("recurrence helicity dispatch runtime-layout digest does not match its plan"));
}

// Splits one finalization group in two and runs the halves once side by side and once with a
// closure group between them. Adjacent halves must come back as the original group, and separated
// halves must stay apart, since joining them would move rows across the closure.
TEST_P(PersistedFamilyPrepare, MergesOnlyConsecutiveGroupsOfOneStageRoleAndExecutor) {
  RecurrenceHelicityDispatch dispatch = companion.dispatch;
  const std::uint32_t finalization = family_test_split(dispatch, DirectExecutorRole::Finalization);
  const std::uint32_t closure = family_test_split(dispatch, DirectExecutorRole::Closure, 1);
  // The halves are appended, so the IDs found for the finalization and closure groups above stay
  // valid.
  const auto [first, second] = family_test_halves(dispatch, finalization);
  const SplitRowGroup whole = dispatch.split_row_groups[finalization];
  const std::span<const DirectFinalizationRow> rows =
      companion.plan.finalizations().subspan(whole.row_start, whole.row_count);

  const PersistedFamilyRows merged =
      PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, {first, second, closure}), 0);
  // Two groups, not three: the halves have become one and the closure is the other. The loop below
  // checks that the joined rows stand in the plan's order, the first half before the second.
  ASSERT_EQ(merged.groups.size(), 2U);
  EXPECT_EQ(merged.groups[0].role, DirectExecutorRole::Finalization);
  EXPECT_EQ(merged.groups[0].stage, whole.stage);
  EXPECT_EQ(merged.groups[0].executor, whole.executor);
  ASSERT_EQ(merged.groups[0].finalizations.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(merged.groups[0].finalizations[r].component_base, rows[r].component_base);
  }
  const PersistedFamilyRows separated =
      PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, {first, closure, second}), 0);
  ASSERT_EQ(separated.groups.size(), 3U);
  // The third group is the second half alone, whose size is the row count halved and rounded up: 3
  // of 5 rows, or 2 of 4.
  EXPECT_EQ(separated.groups[2].finalizations.size(), whole.row_count / 2 + whole.row_count % 2);

  // A source group, wherever it stands, is refused.
  dispatch.split_row_groups[closure].role = DirectExecutorRole::Source;
  // The source group stands second here, behind a valid finalization group, so a check of the
  // first group alone would miss it. Only its role was changed; its row range is still that of the
  // closure.
  EXPECT_EQ(outcome_of([&] {
              PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, {first, closure}), 0);
            }),
            integrity("on-the-fly recurrence: persisted helicity dispatch contains a static source group"));
}

// The order key of a contribution row without its shared rank.
auto family_test_row_key(const DirectContributionRow& row) {
  // The selector domain leads, so comparing keys also keeps the domains apart. The flags are not
  // part of the key, because bit 0 depends on where a row ends up in the run order and not on what
  // the row computes.
  return std::make_tuple(row.selector_domain, row.parent0, row.parent1, row.momentum0, row.momentum1,
                         row.exact_factor, row.destination);
}

// Checks three things on one contribution group: the order with shared rows, the order when the
// group has no executor, and the marking of first writes. It needs at least 4 rows so that the
// repeated half holds at least 2.
TEST_P(PersistedFamilyPrepare, OrdersContributionsSharedFirstAndMarksFirstWrites) {
  RecurrenceHelicityDispatch dispatch = companion.dispatch;
  const std::uint32_t g = family_test_split(dispatch, DirectExecutorRole::Contribution, 4);
  const std::uint32_t closure = family_test_split(dispatch, DirectExecutorRole::Closure, 1);
  const auto [first, second] = family_test_halves(dispatch, g);
  // The whole group and its first half again: the first half's keys occur twice.
  const std::vector<std::uint32_t> groups = {g, first};
  const PersistedFamilyRows shared = PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, groups), 0);
  // Both entries have the same stage, role and executor, so they merge. A group of 6 rows followed
  // by its first 3 gives one group of 9 rows, in which the keys of those 3 rows occur at least
  // twice.
  ASSERT_EQ(shared.groups.size(), 1U);
  const std::vector<DirectContributionRow>& rows = shared.groups[0].contributions;
  std::map<decltype(family_test_row_key(rows[0])), int> occurrences;
  for (const DirectContributionRow& row : rows) ++occurrences[family_test_row_key(row)];
  // Within each selector domain, shared rows (keys seen twice) come before unique ones, and
  // each part ascends by key.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A new domain starts the order afresh: its first row may be shared although the row before it
    // was unique, so only the domains themselves are compared across the boundary.
    if (rows[r].selector_domain != rows[r - 1].selector_domain) {
      EXPECT_LT(rows[r - 1].selector_domain, rows[r].selector_domain);
      continue;
    }
    const bool shared_before = occurrences[family_test_row_key(rows[r - 1])] >= 2;
    const bool shared_here = occurrences[family_test_row_key(rows[r])] >= 2;
    // A unique row followed by a shared one within a domain is the forbidden step. The other
    // direction, from shared to unique, happens where the first part ends, and there the keys may
    // fall, which is why they are compared only between rows of the same part.
    EXPECT_FALSE(!shared_before && shared_here) << r;
    if (shared_before == shared_here) {
      EXPECT_LE(family_test_row_key(rows[r - 1]), family_test_row_key(rows[r])) << r;
    }
  }
  // Without executor, nothing is shared: one ascending run per selector domain.
  dispatch.split_row_groups[g].executor = kNone;
  // The half was copied from the whole group earlier and holds its own executor value. Both have
  // to change, or the two entries would no longer merge and the first group would contain the rows
  // of the whole group only.
  dispatch.split_row_groups[first].executor = kNone;
  const PersistedFamilyRows unique = PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, groups), 0);
  const std::vector<DirectContributionRow>& plain = unique.groups[0].contributions;
  // Dropping the executor changes the order but not the number of rows; the repeated rows are kept
  // and not folded together.
  ASSERT_EQ(plain.size(), rows.size());
  for (std::size_t r = 1; r < plain.size(); ++r) {
    EXPECT_LE(std::make_tuple(plain[r - 1].selector_domain, family_test_row_key(plain[r - 1])),
              std::make_tuple(plain[r].selector_domain, family_test_row_key(plain[r])))
        << r;
  }

  // Two groups writing the same destinations at one stage: only the first write of each keeps
  // bit 0.
  dispatch.split_row_groups[g].executor = dispatch.split_row_groups[second].executor;
  // The closure between the two uses of the group keeps them from merging, so the second use
  // writes every destination again from a later group of the same stage.
  const PersistedFamilyRows twice =
      PersistedFamilyRows::build(companion.plan, family_test_dispatch(dispatch, {g, closure, g}), 0);
  ASSERT_EQ(twice.groups.size(), 3U);
  std::set<std::uint32_t> seen;
  for (const DirectContributionRow& row : twice.groups[0].contributions) {
    // The insertion succeeds only for a destination not seen before, so bit 0 is expected on
    // exactly the first row in run order that writes each destination. Two rows into destination
    // 12 would carry 1 and then 0.
    EXPECT_EQ((row.flags & 1U) != 0, seen.insert(row.destination).second);
  }
  // The first group has already written each of these destinations, so no row here may be marked
  // as a first write, not even the first row of the group.
  for (const DirectContributionRow& row : twice.groups[2].contributions) EXPECT_EQ(row.flags & 1U, 0U);
}

// Helicities run from 0 to count - 1, and count itself is the smallest index outside. The test
// tries it through prepare and through the dispatch lookup, which report it with different
// messages.
TEST_P(PersistedFamilyPrepare, RefusesAHelicityOutsideTheLayout) {
  PersistedHelicityState state;
  state.builder = companion.builder();
  const std::uint32_t count = 1U << GetParam();
  EXPECT_EQ(outcome_of([&] { PersistedHelicityFamily::prepare(state, companion.plan, companion.dispatch, count, 1); }),
            invalid_argument("on-the-fly recurrence: persisted resolved helicity is outside the auxiliary plan"));
  // The layout is extracted before the helicity is checked, so it stays in the state after the
  // refusal, while no family has been stored.
  ASSERT_TRUE(state.layout.has_value());
  EXPECT_EQ(state.family, nullptr);
  // The dispatch's own lookup of the helicity.
  EXPECT_EQ(outcome_of([&] { helicity_dispatch_group_ids(companion.dispatch, count); }),
            invalid_argument(fmt::format("recurrence helicity dispatch: resolved helicity {} is absent", count)));
  RecurrenceHelicityDispatch beyond = companion.dispatch;
  // A range that starts at the end of the ID list and is not empty reaches past it. The helicity
  // itself is present, so the lookup gets as far as checking the range.
  beyond.dispatches[1].group_start = beyond.group_ids.size();
  EXPECT_EQ(outcome_of([&] { helicity_dispatch_group_ids(beyond, 1); }),
            invalid_argument("recurrence helicity dispatch: dispatch group-ID range is out of bounds"));
  // Start plus count would wrap around 64 bits here and could look like a small, valid end. The
  // sum is therefore reported as an overflow of its own and not as a range out of bounds.
  beyond.dispatches[1].group_start = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome_of([&] { helicity_dispatch_group_ids(beyond, 1); }),
            invalid_argument("recurrence helicity dispatch: dispatch group-ID range overflows usize"));
}

// Prepares one helicity three times: a first build, a repeat at the same size, and a repeat with a
// larger tile. The last two must keep the family object, and only the growth may discard the
// record of loaded parameters.
TEST_P(PersistedFamilyPrepare, RegrowsTheRetainedFamilyToExactlyTheLargerTile) {
  PersistedHelicityState state;
  state.builder = companion.builder();
  PersistedHelicityFamily::prepare(state, companion.plan, companion.dispatch, 3, 2);
  ASSERT_NE(state.family, nullptr);
  // The flag is false after a build and true when prepare could keep the family it found,
  // including when it enlarged the workspace.
  EXPECT_FALSE(state.success);
  const auto& family = dynamic_cast<const DirectPersistedHelicityFamily&>(*state.family);
  const DirectPersistedHelicityFamily* before = &family;
  // The address of the row data shows later that the prepared rows were kept; equal contents alone
  // would not rule out a rebuild.
  const void* rows = family.groups().front().contributions.data();
  EXPECT_EQ(family.source_selections().size(), GetParam());
  EXPECT_GT(family.active_current_count(), 0U);
  // Set by hand to stand for parameters that have been loaded. Version 0 also shows that a stored
  // zero is distinct from no version at all.
  state.loaded_version = 0;
  PersistedHelicityFamily::prepare(state, companion.plan, companion.dispatch, 3, 2);
  EXPECT_TRUE(state.success);
  EXPECT_EQ(state.loaded_version, std::optional<std::uint64_t>{0});

  PersistedHelicityFamily::prepare(state, companion.plan, companion.dispatch, 3, 9);
  EXPECT_TRUE(state.success);
  EXPECT_EQ(state.family.get(), before);
  EXPECT_EQ(family.groups().front().contributions.data(), rows);
  // The capacity becomes the 9 points asked for, while the pitch is the padded length, 16. Growing
  // to the pitch instead would make the capacity 16.
  EXPECT_EQ(family.direct_workspace().point_capacity(), 9U);
  EXPECT_EQ(family.direct_workspace().pitch(), 16U);
  // The enlarged workspace needs its parameters loaded again, so the version set above must be
  // gone. Were it kept, the next evaluation would take the parameters for loaded.
  EXPECT_FALSE(state.loaded_version.has_value());
}

INSTANTIATE_TEST_SUITE_P(Gluons, PersistedFamilyPrepare, ::testing::Values(4U, 5U));

// Certified-reuse rows sort as any group's, but where one copies what another writes the group
// keeps the plan's order: the 4-leg union plan with a group at stage 2 copying current 4 into 6
// (selector domain 1) and then 6 into 7 (domain 0); or 4 into 7, or 7 by zero onto itself, which
// read no other row's copy.
TEST(PersistedFamilyCopies, AGroupCopyingItsOwnCopyKeepsThePlanOrder) {
  struct Case {
    const char* what;
    std::uint32_t second_source;
    bool zero;
    std::uint32_t runs_first;
  };
  const Case cases[] = {{"chained", 6, false, 6}, {"both of current 4", 4, false, 7}, {"7 by zero", 7, true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectRecurrencePlanParts p = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 4);
    for (const std::uint32_t id : {6U, 7U}) {
      DirectCurrentRow copy = p.currents.at(4);
      copy.semantic_id = id;
      copy.stage = 2;
      // The new current starts at the old end of the arena, which grows by one component, so it
      // overlaps no current already in the plan.
      copy.component_base = p.current_arena_components++;
      // The current is live at stage 2 only. That is enough, since the appended rows write it
      // there and the chained row also reads 6 there.
      copy.first_use = copy.last_use = 2;
      copy.finalization_row = kDirectRowAbsent;
      p.currents.push_back(copy);
    }
    // This adds the zero factor that the third case refers to as index 1; the other cases use
    // factor 0.
    p.exact_factors.push_back(ExactComplexRational{});
    const std::uint32_t factor = c.zero ? 1 : 0;
    constexpr std::uint32_t kCopy = kDirectContributionOverwrite | kDirectContributionCertifiedReuse;
    const DirectContributionRow first{4, kDirectRowAbsent, 1, kDirectRowAbsent, 6, 0, 1, kCopy};
    const DirectContributionRow second{c.second_source, kDirectRowAbsent, 1, kDirectRowAbsent, 7, factor, 0, kCopy};
    p.contributions.insert(p.contributions.end(), {first, second});
    DirectRowGroup group = p.row_groups.at(3);
    group.executor = kNone;
    group.row_start = 2;
    group.row_count = 2;
    // The group is placed directly behind the one it was copied from, and its row range is the two
    // contributions just appended, which start at index 2.
    p.row_groups.insert(p.row_groups.begin() + 4, group);
    const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(p));
    const PersistedFamilyRows rows =
        PersistedFamilyRows::build(plan, lower_helicity_dispatch(plan, test::every_row_helicity_support(plan)), 0);
    // Looked up by role and missing executor, not by position, because merging can shift the group
    // numbers.
    const auto copies = std::find_if(rows.groups.begin(), rows.groups.end(), [](const PersistedFamilyGroup& g) {
      return g.role == DirectExecutorRole::Contribution && g.executor == kNone;
    });
    ASSERT_NE(copies, rows.groups.end());
    ASSERT_EQ(copies->contributions.size(), 2U);
    EXPECT_EQ(copies->contributions[0].destination, c.runs_first);
  }
}

// Currents by hand: (stage, component base, first use, last use), semantic ID = index unless noted.
std::vector<DirectCurrentRow> family_test_currents(
    std::initializer_list<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t>> rows) {
  std::vector<DirectCurrentRow> currents;
  for (const auto& [stage, base, first, last] : rows) {
    DirectCurrentRow row;
    // The size before the append is the index the row will get, which is the semantic ID the
    // current index demands.
    row.semantic_id = static_cast<std::uint32_t>(currents.size());
    row.stage = stage;
    row.component_base = base;
    row.component_count = 4;
    row.first_use = first;
    row.last_use = last;
    currents.push_back(row);
  }
  return currents;
}

// Checks the two ways a component base is turned into a current. The live lookup asks which
// current's use range contains the stage, both ends included; the defined lookup asks which
// current has exactly that stage. Refused inputs and malformed current lists follow.
TEST(PersistedFamilyCurrents, ResolvesTheCurrentLiveAtEachStage) {
  // Component base 8 holds two currents in turn, listed latest first.
  const std::vector<DirectCurrentRow> currents = family_test_currents({{5, 8, 5, 7}, {2, 8, 2, 4}, {1, 0, 1, 3}});
  const PersistedCurrentIndex index = PersistedCurrentIndex::build(currents);
  // Base 8 belongs to current 1 through stage 4 and to current 0 from stage 5, so neighbouring
  // stages give different currents. Listing the later one first shows that the result does not
  // depend on the list order.
  EXPECT_EQ(resolve_live_current(index, currents, 4, 8, "closure parent"), 1U);
  EXPECT_EQ(resolve_live_current(index, currents, 5, 8, "closure parent"), 0U);
  EXPECT_EQ(resolve_defined_current(index, 2, 8, "finalization row"), 1U);
  const struct {
    std::uint32_t stage;
    std::uint32_t base;
    test::Outcome outcome;
  } cases[] = {
      {1, 8, integrity("on-the-fly recurrence: persisted closure parent references no current live at its stage")},
      {8, 8, integrity("on-the-fly recurrence: persisted closure parent references no current live at its stage")},
      {4, 0, integrity("on-the-fly recurrence: persisted closure parent references no current live at its stage")},
      {2, 16,
       integrity("on-the-fly recurrence: persisted closure parent references a missing current component base")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { resolve_live_current(index, currents, c.stage, c.base, "closure parent"); }), c.outcome)
        << c.stage << " " << c.base;
  }
  // Current 1 is live at stage 3 but was defined at stage 2. A destination must be defined at the
  // very stage of its row, so being live is not enough.
  EXPECT_EQ(outcome_of([&] { resolve_defined_current(index, 3, 8, "contribution destination"); }),
            integrity("on-the-fly recurrence: persisted contribution destination references no current defined at "
                      "its stage"));
  std::vector<DirectCurrentRow> renamed = currents;
  // The ID no longer equals the position in the list. Building the index accepts this, and the
  // mismatch is reported once a lookup reaches that current, here at stage 6.
  renamed[0].semantic_id = 7;
  const PersistedCurrentIndex renamed_index = PersistedCurrentIndex::build(renamed);
  EXPECT_EQ(outcome_of([&] { resolve_live_current(renamed_index, renamed, 6, 8, "closure parent"); }),
            integrity("on-the-fly recurrence: persisted current index has a noncanonical semantic ID"));

  // The use ranges differ, but stage and base are the same, so the defined lookup could not tell
  // the two currents apart.
  const std::vector<DirectCurrentRow> repeated = family_test_currents({{2, 8, 2, 4}, {2, 8, 3, 4}});
  EXPECT_EQ(outcome_of([&] { PersistedCurrentIndex::build(repeated); }),
            integrity("on-the-fly recurrence: persisted plan repeats a current component base within one stage"));
  std::vector<DirectCurrentRow> bound = family_test_currents({{0, 0, 0, 1}, {0, 4, 0, 1}});
  // The bases are distinct this time, so the shared source row is the only conflict between the
  // two currents.
  bound[0].source_row = bound[1].source_row = 3;
  EXPECT_EQ(outcome_of([&] { PersistedCurrentIndex::build(bound); }),
            integrity("on-the-fly recurrence: persisted plan repeats a source-row current binding"));

  EXPECT_EQ(sum_active_current_components({0, 2}, currents), 8U);
  std::vector<DirectCurrentRow> wide = currents;
  std::set<std::uint32_t> all;
  for (std::uint32_t i = 0; i < 3; ++i) all.insert(i);
  for (DirectCurrentRow& row : wide) row.component_count = 0xFFFF;
  // The total is 196605, beyond what 16 bits can hold, so a sum kept in the width of a single
  // count would wrap.
  EXPECT_EQ(sum_active_current_components(all, wide), 3U * 0xFFFF);
}

// Adds the currents of one group after another to the same set. Parents are resolved as live at
// the group's stage, while contribution destinations and finalization rows must be defined at it.
TEST(PersistedFamilyCurrents, RowsAddTheCurrentsTheyTouchAtTheirStage) {
  // Base 8: (2, 4) then (5, 7); base 0 from stage 1 on; base 4 defined at stage 5.
  const std::vector<DirectCurrentRow> currents =
      family_test_currents({{2, 8, 2, 4}, {5, 8, 5, 7}, {1, 0, 1, 9}, {5, 4, 6, 9}});
  const PersistedCurrentIndex index = PersistedCurrentIndex::build(currents);
  PersistedFamilyGroup closures;
  closures.role = DirectExecutorRole::Closure;
  closures.stage = 4;
  DirectClosureRow closure;
  closure.parent0 = 8;  // parent 1 absent: only parent 0 is looked up
  closures.closures = {closure};
  std::set<std::uint32_t> active;
  add_persisted_group_currents(index, currents, closures, active);
  // At stage 4 base 8 still means current 0. An absent second parent must be skipped; looking it
  // up would fail as a missing base.
  EXPECT_EQ(active, (std::set<std::uint32_t>{0}));
  PersistedFamilyGroup contributions;
  contributions.stage = 5;
  DirectContributionRow contribution;
  contribution.parent0 = 8;
  contribution.parent1 = 0;
  contribution.destination = 4;
  contributions.contributions = {contribution};
  add_persisted_group_currents(index, currents, contributions, active);
  // At stage 5 base 8 has passed to current 1, base 0 is current 2, and the destination at base 4
  // is current 3, which is defined at 5 although its first use is 6. Current 0 remains from the
  // closure, since the set only grows.
  EXPECT_EQ(active, (std::set<std::uint32_t>{0, 1, 2, 3}));
  closures.stage = 1;
  EXPECT_EQ(outcome_of([&] { add_persisted_group_currents(index, currents, closures, active); }),
            integrity("on-the-fly recurrence: persisted closure parent references no current live at its stage"));
  // Base 0 is live at stage 5 and was accepted as a parent above, but its current was defined at
  // stage 1, so it cannot be a destination here.
  contributions.contributions[0].destination = 0;
  EXPECT_EQ(outcome_of([&] { add_persisted_group_currents(index, currents, contributions, active); }),
            integrity("on-the-fly recurrence: persisted contribution destination references no current defined at "
                      "its stage"));
  PersistedFamilyGroup finalizations;
  finalizations.role = DirectExecutorRole::Finalization;
  finalizations.stage = 3;
  // No current is defined at stage 3, although the first current at base 8 is live there, so a
  // lookup by liveness would have let this row pass.
  finalizations.finalizations = {DirectFinalizationRow{8, 4, 0, 0, 0, 0, 0}};
  EXPECT_EQ(outcome_of([&] { add_persisted_group_currents(index, currents, finalizations, active); }),
            integrity("on-the-fly recurrence: persisted finalization row references no current defined at its stage"));
}

// ---------------------------------------------------------------------------------------------
// The workspace.

// A layout of E = 3 sources, C = 5 components, A = 2 destinations, P = 2 parameters, the forms
// (slot 0, +1)(slot 2, -1) and (slot 1, +2), and the exact factors 1 and 1/3 - 2/7 i.
PersistedHelicityLayout family_test_layout() {
  // The sizes are small and mostly different from each other, so that a plane sized or indexed by
  // the wrong one shows up. The tests edit their own copy to make a single field invalid.
  PersistedHelicityLayout layout;
  layout.external_source_count = 3;
  layout.current_arena_components = 5;
  layout.amplitude_destination_count = 2;
  layout.parameter_count = 2;
  layout.momentum_forms = {{{0, 1}, {2, -1}}, {{1, 2}}};
  layout.momentum_form_count = 2;
  layout.exact_factors = {ExactComplexRational{{1, 1}, {0, 1}}, ExactComplexRational{{1, 3}, {-2, 7}}};
  layout.exact_factor_count = 2;
  return layout;
}

// The pitch is the distance between neighbouring planes and may exceed the number of points. The
// flag matters only for a capacity of 1, where it gives pitch 1 instead of 8; with 9 points it is
// ignored and the pitch is 16.
TEST(PersistedFamilyWorkspace, PitchFollowsCapacityAndTheSinglePointFlag) {
  const PersistedHelicityLayout layout = family_test_layout();
  const struct {
    std::uint32_t capacity;
    bool single_point;
    std::uint32_t pitch;
  } cases[] = {{1, true, 1}, {1, false, 8}, {9, true, 16}, {16, false, 16}};
  for (const auto& c : cases) {
    const auto workspace = DirectPersistedHelicityWorkspace::for_layout(layout, c.capacity, c.single_point);
    EXPECT_EQ(workspace->pitch(), c.pitch) << c.capacity;
    EXPECT_EQ(workspace->point_capacity(), c.capacity);
    const PersistedHelicityPlanes planes = workspace->planes();
    // Every plane is as long as the pitch, not the capacity. For 9 points that gives 5 * 16 = 80
    // current entries, 32 amplitude entries and 2 * 4 * 16 = 128 momentum entries.
    EXPECT_EQ(planes.workspace.current_len, 5U * c.pitch);
    EXPECT_EQ(planes.workspace.amplitude_len, 2U * c.pitch);
    EXPECT_EQ(workspace->momentum_plane().size(), 2U * 4 * c.pitch);
  }
}

// Each case spoils one field of a valid layout, so the outcome belongs to that field alone. The
// form and factor cases clear the lists and leave their separate counts at 2, which shows that the
// lists are what is checked.
TEST(PersistedFamilyWorkspace, RefusesAnEmptyShapeButNotAnEmptyParameterList) {
  const std::string empty = "on-the-fly recurrence: persisted helicity family has an empty workspace shape";
  const struct {
    const char* name;
    void (*edit)(PersistedHelicityLayout&);
    test::Outcome outcome;
  } cases[] = {
      {"sources", [](PersistedHelicityLayout& l) { l.external_source_count = 0; }, integrity(empty)},
      {"components", [](PersistedHelicityLayout& l) { l.current_arena_components = 0; }, integrity(empty)},
      {"destinations", [](PersistedHelicityLayout& l) { l.amplitude_destination_count = 0; }, integrity(empty)},
      {"forms", [](PersistedHelicityLayout& l) { l.momentum_forms.clear(); }, integrity(empty)},
      {"factors", [](PersistedHelicityLayout& l) { l.exact_factors.clear(); }, integrity(empty)},
      {"lorentz", [](PersistedHelicityLayout& l) { l.lorentz_components = 0; }, integrity(empty)},
      {"parameters", [](PersistedHelicityLayout& l) { l.parameter_count = 0; }, ok()},
  };
  for (const auto& c : cases) {
    PersistedHelicityLayout layout = family_test_layout();
    c.edit(layout);
    EXPECT_EQ(outcome_of([&] { DirectPersistedHelicityWorkspace::for_layout(layout, 4, false); }), c.outcome) << c.name;
  }
  // A capacity of zero points counts as an empty shape too, even though the layout is valid.
  EXPECT_EQ(outcome_of([&] { DirectPersistedHelicityWorkspace::for_layout(family_test_layout(), 0, true); }),
            integrity(empty));
  // Zero parameters still give valid executor views.
  PersistedHelicityLayout no_parameters = family_test_layout();
  no_parameters.parameter_count = 0;
  const auto workspace = DirectPersistedHelicityWorkspace::for_layout(no_parameters, 2, false);
  workspace->load_parameters({});
  EXPECT_EQ(workspace->fill_momentum_forms(2, 4).parameters.count, 0U);
}

// Exact equality is intended: each factor must be the one rounded double division of numerator by
// denominator. A route through another precision or a reciprocal could differ in the last bit.
TEST(PersistedFamilyWorkspace, StoresExactFactorsAsBinary64Quotients) {
  const auto workspace = DirectPersistedHelicityWorkspace::for_layout(family_test_layout(), 1, false);
  EXPECT_EQ(workspace->factor_real()[1], 1.0 / 3.0);
  EXPECT_EQ(workspace->factor_imag()[1], -2.0 / 7.0);
  EXPECT_EQ(workspace->factor_real()[0], 1.0);
  EXPECT_EQ(workspace->factor_imag()[0], 0.0);
}

// Loads two points into a workspace of four and checks each signed sum, the clearing of old
// amplitudes, and the refusals of bad counts and slots.
TEST(PersistedFamilyWorkspace, LoadsMomentaAsSignedFormsOfTheTilesPoints) {
  const PersistedHelicityLayout layout = family_test_layout();
  const auto workspace = DirectPersistedHelicityWorkspace::for_layout(layout, 4, false);
  const std::uint32_t pitch = workspace->pitch();
  // Point p, slot s, component c holds 100 p + 10 s + c + 0.5.
  std::vector<double> momenta(2 * 3 * 4);
  for (std::uint32_t p = 0; p < 2; ++p) {
    for (std::uint32_t s = 0; s < 3; ++s) {
      // Each entry names its own position, so a swapped index changes the result: point 1, slot 2,
      // component 3 is 123.5. The values and their sums are exact in binary, which allows equality
      // checks below.
      for (std::uint32_t c = 0; c < 4; ++c) momenta[(p * 3 + s) * 4 + c] = 100.0 * p + 10.0 * s + c + 0.5;
    }
  }
  // Amplitudes left over from an earlier tile are cleared for the tile's points.
  PersistedExecutorViews views = workspace->fill_momentum_forms(2, 4);
  // Three marks: destination 0 at point 1, destination 1 at point 0, and destination 0 at point 3.
  // The first two lie within the coming tile of two points and the third lies outside it.
  views.workspace.amplitude_re[1] = 3.0;
  views.workspace.amplitude_im[pitch] = 3.0;
  views.workspace.amplitude_re[3] = 3.0;
  workspace->load_momenta(layout, momenta, 2);
  const std::span<const double> plane = workspace->momentum_plane();
  for (std::uint32_t p = 0; p < 2; ++p) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      const double p0 = momenta[(p * 3 + 0) * 4 + c];
      const double p1 = momenta[(p * 3 + 1) * 4 + c];
      const double p2 = momenta[(p * 3 + 2) * 4 + c];
      // The input runs point by point, the plane form by form and then component by component,
      // with points innermost. Component 3 of point 1 gives 103.5 - 123.5 = -20 for form 0 and 2 *
      // 113.5 = 227 for form 1, the latter at entry 7 * pitch + 1.
      EXPECT_EQ(plane[(0 * 4 + c) * pitch + p], p0 - p2);
      EXPECT_EQ(plane[(1 * 4 + c) * pitch + p], 2.0 * p1);
    }
  }
  views = workspace->fill_momentum_forms(2, 4);
  EXPECT_EQ(views.workspace.amplitude_re[1], 0.0);
  EXPECT_EQ(views.workspace.amplitude_im[pitch], 0.0);
  EXPECT_EQ(views.workspace.amplitude_re[3], 3.0);  // beyond the tile's points
  EXPECT_EQ(views.momenta.momentum_plane_count, 2U);
  EXPECT_EQ(views.momenta.point_pitch, pitch);

  const std::string outside = "on-the-fly recurrence: persisted helicity point count is outside its workspace";
  EXPECT_EQ(outcome_of([&] { workspace->load_momenta(layout, {}, 0); }), invalid_argument(outside));
  // The data has the right length for five points, so only the capacity of four is violated.
  const std::vector<double> five(5 * 3 * 4, 0.0);
  EXPECT_EQ(outcome_of([&] { workspace->load_momenta(layout, five, 5); }), invalid_argument(outside));
  const std::vector<double> twenty(20, 0.0);
  EXPECT_EQ(outcome_of([&] { workspace->load_momenta(layout, twenty, 2); }),
            invalid_argument("on-the-fly recurrence: persisted helicity received 20 momentum scalars, expected 24"));
  PersistedHelicityLayout beyond = layout;
  // The sources have slots 0 to 2, so slot 3 is the first one outside. Without the refusal, the
  // load would read the next point's momenta, or past the end of the input for the last point.
  beyond.momentum_forms[1] = {{3, 1}};
  EXPECT_EQ(outcome_of([&] { workspace->load_momenta(beyond, momenta, 2); }),
            integrity("on-the-fly recurrence: persisted momentum source slot is out of bounds"));
  // 2^32 is the smallest count that does not fit in 32 bits; cut down to that width it would
  // become 0.
  EXPECT_EQ(outcome_of([&] { workspace->fill_momentum_forms(std::uint64_t{1} << 32, 4); }),
            integrity("on-the-fly recurrence: persisted momentum-form count exceeds u32"));
}

// Each value is a real and an imaginary part. The values are checked and stored one after another,
// so a refused load is not undone.
TEST(PersistedFamilyWorkspace, LoadsParametersUpToTheFirstRefusedValue) {
  const auto workspace = DirectPersistedHelicityWorkspace::for_layout(family_test_layout(), 2, false);
  const std::vector<std::array<double, 2>> one = {{1.0, 2.0}};
  EXPECT_EQ(outcome_of([&] { workspace->load_parameters(one); }),
            invalid_argument("on-the-fly recurrence: persisted helicity received 1 parameters, expected 2"));
  const std::vector<std::array<double, 2>> values = {{1.0, 2.0}, {3.0, -4.0}};
  workspace->load_parameters(values);
  const std::vector<std::array<double, 2>> bad = {{5.0, 6.0}, {std::nan(""), 0.0}};
  EXPECT_EQ(outcome_of([&] { workspace->load_parameters(bad); }),
            invalid_argument("on-the-fly recurrence: persisted helicity parameter value is not finite"));
  // The first bad pair was stored before the second was refused, so the workspace now mixes
  // parameter 0 of the failed load with parameter 1 of the earlier one. After such an error the
  // contents belong to neither set.
  EXPECT_EQ(workspace->parameter_real()[0], 5.0);
  EXPECT_EQ(workspace->parameter_imag()[0], 6.0);
  EXPECT_EQ(workspace->parameter_real()[1], 3.0);
  EXPECT_EQ(workspace->parameter_imag()[1], -4.0);
}

// ---------------------------------------------------------------------------------------------
// Families in a lane.

struct FamilyTestCounts {
  int families = 0;
  int grows = 0;
  int parameter_loads = 0;
};

// The real workspace of a family, its parameter loads counted.
class FamilyTestCountingWorkspace final : public PersistedHelicityWorkspace {
 public:
  FamilyTestCountingWorkspace(PersistedHelicityFamily& inner, FamilyTestCounts& counts)
      : inner_(inner), counts_(counts) {}
  std::uint32_t point_capacity() const noexcept override { return inner().point_capacity(); }
  void load_parameters(std::span<const std::array<double, 2>> values) override {
    ++counts_.parameter_loads;
    inner_.workspace().load_parameters(values);
  }
  void load_momenta(const PersistedHelicityLayout& layout, std::span<const double> momenta,
                    std::uint32_t points) override {
    inner_.workspace().load_momenta(layout, momenta, points);
  }
  PersistedExecutorViews fill_momentum_forms(std::uint64_t forms, std::uint16_t lorentz) override {
    return inner_.workspace().fill_momentum_forms(forms, lorentz);
  }
  PersistedHelicityPlanes planes() override { return inner_.workspace().planes(); }
  PersistedTileOutputs amplitudes(std::uint32_t points) const override { return inner().amplitudes(points); }

 private:
  // The family offers its workspace through a non-const method only, while two of the overrides
  // are const. The cast is valid because the family was handed in as a non-const reference.
  const PersistedHelicityWorkspace& inner() const { return const_cast<PersistedHelicityFamily&>(inner_).workspace(); }
  PersistedHelicityFamily& inner_;
  FamilyTestCounts& counts_;
};

// Forwards to a real family and replaces only the workspace it shows to the lane. That makes the
// lane's parameter loads pass through the counter while the schedule and the sources stay the real
// ones.
class FamilyTestCountingFamily final : public PersistedHelicityFamily {
 public:
  FamilyTestCountingFamily(std::unique_ptr<PersistedHelicityFamily> inner, FamilyTestCounts& counts)
      : inner_(std::move(inner)), workspace_(*inner_, counts) {}
  std::uint32_t resolved_helicity() const noexcept override { return inner_->resolved_helicity(); }
  const PersistedHelicitySchedule& schedule() const noexcept override { return inner_->schedule(); }
  PersistedHelicityWorkspace& workspace() noexcept override { return workspace_; }
  void evaluate_sources(const PersistedExecutorViews& views, std::uint32_t points) override {
    inner_->evaluate_sources(views, points);
  }
  // Gives the builder the real family back, which it needs for growing.
  PersistedHelicityFamily& inner() { return *inner_; }

 private:
  // Must stay declared before the workspace, whose constructor receives a reference to the family
  // held here.
  std::unique_ptr<PersistedHelicityFamily> inner_;
  FamilyTestCountingWorkspace workspace_;
};

// Wraps each family it builds, and unwraps it again before handing it to the real builder for
// growth.
class FamilyTestCountingBuilder final : public PersistedHelicityFamilyBuilder {
 public:
  FamilyTestCountingBuilder(std::shared_ptr<PersistedHelicityFamilyBuilder> inner, FamilyTestCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  PersistedHelicityLayout build_layout(const DirectRecurrencePlan& plan,
                                       const RecurrenceHelicityDispatch& dispatch) override {
    return inner_->build_layout(plan, dispatch);
  }
  std::unique_ptr<PersistedHelicityFamily> build_family(const PersistedHelicityLayout& layout,
                                                        const DirectRecurrencePlan& plan,
                                                        const RecurrenceHelicityDispatch& dispatch,
                                                        std::uint32_t resolved, std::uint32_t points) override {
    // Counted before the real build, so a build that throws is counted as well. A switch that is
    // refused without reaching the builder leaves the count alone.
    ++counts_.families;
    return std::make_unique<FamilyTestCountingFamily>(inner_->build_family(layout, plan, dispatch, resolved, points),
                                                      counts_);
  }
  void grow_workspace(PersistedHelicityFamily& family, const PersistedHelicityLayout& layout,
                      std::uint32_t points) override {
    ++counts_.grows;
    // The cast is unchecked. It holds because the families given to this builder are the ones it
    // made, and those have the counting type; a family built before the wrapper was installed must
    // not come here.
    inner_->grow_workspace(static_cast<FamilyTestCountingFamily&>(family).inner(), layout, points);
  }

 private:
  std::shared_ptr<PersistedHelicityFamilyBuilder> inner_;
  FamilyTestCounts& counts_;
};

constexpr std::array<double, 2> kFamilyTestRuntime = {1.5, -2.0};

// A four-gluon lane with the companion's real families, counted.
struct FamilyTestLane {
  // The pack precedes the lane because the lane's initializer uses it.
  test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(4);
  DirectRecurrenceLane lane = persisted_family_fixture::build_gluon_family_lane(pack, 4, true);
  FamilyTestCounts counts;

  FamilyTestLane() {
    PersistedHelicityState& s = state();
    // The wrapper takes its own share of the real builder before the assignment replaces it in the
    // state. This happens before the first run, so no family escapes the counts.
    s.builder = std::make_shared<FamilyTestCountingBuilder>(s.builder, counts);
  }
  PersistedHelicityState& state() { return *lane.persisted_helicity(); }
  std::vector<double> run(const test::PartonPoints& kinematics, const std::string& id) {
    const std::uint64_t points = kinematics.points.size();
    const ValidatedMomentumView view = MomentumBatch::validated_view(kinematics.point_major, points, 4, std::nullopt);
    // Filled with NaN, so a point that the evaluation did not write cannot pass for a result.
    std::vector<double> output(points, std::nan(""));
    const std::vector<std::string> one = {id};
    lane.evaluate({&metadata, kFamilyTestRuntime, 1.0}, view, one, std::nullopt, output);
    return output;
  }
};

// An executor set whose one plane application holds a row table, busy or not.
std::shared_ptr<PreparedDirectArenaCatalog> family_test_busy_set() {
  const std::vector<std::uint8_t> image = compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false);
  auto executor =
      std::make_unique<RecurrencePlaneExecutor>(load_storage_v3_plane_application(image, "guard", 2, 2, true));
  // One default table is enough: the test looks at whether tables are held and whether they are in
  // use, not at their contents.
  executor->multi_point.row_tables.emplace_back();
  executor->multi_point.in_use = true;
  auto set = std::make_shared<PreparedDirectArenaCatalog>();
  set->applications.push_back(std::move(executor));
  return set;
}

// The lane retains one family at a time, so returning to an earlier helicity builds it anew. The
// second part shows that a switch which cannot release the row tables changes nothing.
TEST(PersistedFamilyLane, BuildsAFamilyPerHelicitySwitchAndKeepsADirtyOne) {
  FamilyTestLane fx;
  const test::PartonPoints kinematics = test::parton_points(4, 3, 501);
  fx.run(kinematics, "h05");
  fx.run(kinematics, "h05");
  EXPECT_EQ(fx.counts.families, 1);
  fx.run(kinematics, "h06");
  fx.run(kinematics, "h05");
  // The runs h05, h05, h06, h05 cost 1, 0, 1 and 1 builds. The last one would cost none if the
  // first family had been kept beside the second.
  EXPECT_EQ(fx.counts.families, 3);
  EXPECT_EQ(fx.state().family->resolved_helicity(), 5U);
  EXPECT_TRUE(fx.state().row_tables_bound);

  // A row table in use refuses the switch; the family that ran stays, still marked.
  const auto set = family_test_busy_set();
  // Replaces the lane's executors after the family has run and marked its row tables as bound, so
  // the next switch has to clear the tables of this set first.
  fx.state().executor_set = set;
  EXPECT_EQ(outcome_of([&] { fx.run(kinematics, "h09"); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  EXPECT_EQ(fx.state().family->resolved_helicity(), 5U);
  EXPECT_TRUE(fx.state().row_tables_bound);
  // The refusal comes before the builder is asked, so no new family was started and the old one
  // can still be used.
  EXPECT_EQ(fx.counts.families, 3);
  set->applications[0]->multi_point.in_use = false;
  fx.run(kinematics, "h09");
  EXPECT_EQ(fx.counts.families, 4);
  // The repeated switch goes through once the table is free, and it has emptied the tables that
  // belonged to the dropped family.
  EXPECT_TRUE(set->applications[0]->multi_point.row_tables.empty());
}

// Checks that loading depends on what the current family has received and not on the version being
// able to advance further.
TEST(PersistedFamilyLane, AnExhaustedParameterVersionStillLoadsAFreshFamilyOnce) {
  FamilyTestLane fx;
  const std::uint64_t tile = fx.lane.point_tile();
  // One point more than a tile holds forces a second tile, so a load per tile would be counted
  // twice.
  const test::PartonPoints kinematics = test::parton_points(4, static_cast<std::uint32_t>(tile + 1), 502);
  fx.run(kinematics, "h03");
  EXPECT_EQ(fx.counts.parameter_loads, 1);
  // Dropping the family by hand makes the next run build one although the helicity is unchanged.
  // The version is then put at the top of its range, where another increment would wrap.
  clear_persisted_helicity_family(fx.state());
  fx.state().parameter_version = std::numeric_limits<std::uint64_t>::max();
  // Two tiles: the fresh family loads the parameters for the first only.
  fx.run(kinematics, "h03");
  EXPECT_EQ(fx.counts.families, 2);
  EXPECT_EQ(fx.counts.parameter_loads, 2);
  EXPECT_EQ(fx.state().loaded_version, std::optional<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()});
  fx.run(kinematics, "h03");
  // The family is retained and its loaded version equals the current one, so the last run loads
  // nothing, even at the maximum version.
  EXPECT_EQ(fx.counts.parameter_loads, 2);
}

// ---------------------------------------------------------------------------------------------
// The persisted route against the general route.

class PersistedFamilyDifferential : public ::testing::TestWithParam<std::uint32_t> {};

// Evaluates every helicity on both lanes with the same points and parameters and compares the
// totals. The lanes differ only in the flag that gives the first one its persisted families.
TEST_P(PersistedFamilyDifferential, EveryHelicityMatchesTheGeneralRoute) {
  const std::uint32_t legs = GetParam();
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(legs);
  DirectRecurrenceLane persisted = persisted_family_fixture::build_gluon_family_lane(pack, legs, true);
  DirectRecurrenceLane general = persisted_family_fixture::build_gluon_family_lane(pack, legs, false);
  const std::uint64_t tile = persisted.point_tile();
  // One point uses the single-point layout, a full tile has no remainder, and one point more
  // leaves a second tile with a single point in it.
  for (const std::uint64_t points : {std::uint64_t{1}, tile, tile + 1}) {
    const test::PartonPoints kinematics = test::parton_points(legs, static_cast<std::uint32_t>(points), 600 + points);
    const ValidatedMomentumView view =
        MomentumBatch::validated_view(kinematics.point_major, points, legs, std::nullopt);
    // Per helicity, per point; the scale of a point is its largest total over the helicities.
    std::vector<std::vector<double>> ours;
    std::vector<std::vector<double>> theirs;
    std::vector<double> scale(points, 0.0);
    for (std::uint32_t h = 0; h < (1U << legs); ++h) {
      const std::vector<std::string> one = {fmt::format("h{:02}", h)};
      // The NaN fill makes an unwritten point fail the comparison below, since no difference with
      // NaN is within a tolerance. The references stay valid because each vector is next extended
      // in the following round.
      std::vector<double>& a = ours.emplace_back(points, std::nan(""));
      std::vector<double>& b = theirs.emplace_back(points, std::nan(""));
      persisted.evaluate({&metadata, kFamilyTestRuntime, 0.5}, view, one, std::nullopt, a);
      general.evaluate({&metadata, kFamilyTestRuntime, 0.5}, view, one, std::nullopt, b);
      // This lane keeps its original builder, so the family has the direct type; a family from the
      // counting builder would make the cast throw.
      const auto& family = dynamic_cast<const DirectPersistedHelicityFamily&>(*persisted.persisted_helicity()->family);
      // Shows that the persisted route really ran for this helicity. If the lane had fallen back
      // to the general route, the totals would agree without testing anything.
      ASSERT_EQ(family.resolved_helicity(), h);
      // A one-point call runs a one-point workspace of the single-point layout.
      if (points == 1) {
        EXPECT_EQ(family.direct_workspace().pitch(), 1U);
      }
      for (std::uint64_t p = 0; p < points; ++p) scale[p] = std::max(scale[p], std::abs(b[p]));
    }
    // A separate pass, because the scale of a point is complete only after all helicities have
    // been evaluated.
    for (std::uint32_t h = 0; h < ours.size(); ++h) {
      for (std::uint64_t p = 0; p < points; ++p) {
        // Relative to the total, with a floor for helicities that vanish or nearly cancel. With a
        // scale of 2, a total of 1 may differ by 1e-12 and a total of 0 by 2e-15; a purely
        // relative bound would demand exact equality at zero.
        EXPECT_NEAR(ours[h][p], theirs[h][p], 1e-12 * std::max(std::abs(theirs[h][p]), 1e-3 * scale[p]))
            << "points " << points << " helicity " << h << " point " << p;
      }
    }
    // Guards against a comparison of zeros: at the first point at least one helicity must give a
    // nonzero total.
    EXPECT_GT(scale[0], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Gluons, PersistedFamilyDifferential, ::testing::Values(4U, 5U));

}  // namespace
}  // namespace trindle::persisted_family_test
