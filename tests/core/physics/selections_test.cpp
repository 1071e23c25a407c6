/*
 * Tests how a resolved selection request is checked, turned into axis positions and weighted, and
 * which coverage notes it raises. A checked request comes back as sorted ids from a bounded cache;
 * the ids are then looked up in the physics metadata to give helicity and colour positions. The
 * weight functions recompute, for a single reduction group, the values the metadata already
 * stores. Coverage notes collect in a per-runtime object that remembers what it has issued, so
 * tests that expect a note start with a new one.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/physics/selections.hpp"
#include "physics/physics_fixture.hpp"
#include "physics/resolved_fixture.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;
using Ids = std::vector<std::string>;

Outcome selector(std::string message) { return {"Selector", std::move(message)}; }

TEST(SelectionCheck, AbsentEmptyAndDuplicateRequests) {
  SelectionCache cache;
  // An absent request stays absent and means no restriction, whereas a present but empty list is
  // an error.
  EXPECT_EQ(check_resolved_selection(cache, std::nullopt, kHelicityAxisLabel), std::nullopt);

  const Ids empty;
  EXPECT_EQ(outcome_of([&] { check_resolved_selection(cache, empty, kHelicityAxisLabel); }),
            selector("resolved helicity selection must not be empty"));

  // The two B entries are not adjacent, so comparing neighbours in the order given would miss the
  // duplicate.
  const Ids repeated = {"B", "A", "B"};
  EXPECT_EQ(outcome_of([&] { check_resolved_selection(cache, repeated, kColorComponentAxisLabel); }),
            selector("resolved color component selection contains duplicate ids"));
  // None of the requests so far, absent or rejected, took up a cache entry.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(SelectionCheck, CachesEachRequestAsGiven) {
  SelectionCache cache;
  const Ids ab = {"A", "B"};
  const Ids ba = {"B", "A"};
  EXPECT_EQ(check_resolved_selection(cache, ab, kHelicityAxisLabel), ab);
  // The result is sorted, but the key is the request in its given order. The reversed list
  // therefore adds a second entry with an equal value.
  EXPECT_EQ(check_resolved_selection(cache, ba, kHelicityAxisLabel), ab);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(check_resolved_selection(cache, ba, kHelicityAxisLabel), ab);
  EXPECT_EQ(cache.size(), 2u);

  // At capacity the oldest request goes; a request that went is checked again.
  SelectionCache full;
  std::vector<Ids> requests;
  // Makes 65 distinct requests, one more than the cache holds. Each is already sorted, since
  // \"id\" comes before \"z\".
  for (int i = 0; i < 65; ++i) requests.push_back({fmt::format("id{}", i), "z"});
  for (int i = 0; i < 64; ++i) check_resolved_selection(full, requests[i], kHelicityAxisLabel);
  EXPECT_EQ(full.size(), 64u);
  // The 65th request pushes out requests[0], the oldest. Asking for that one again below must give
  // the right ids and, by evicting another entry, keep the size at 64.
  check_resolved_selection(full, requests[64], kHelicityAxisLabel);
  EXPECT_EQ(full.size(), 64u);
  EXPECT_EQ(check_resolved_selection(full, requests[0], kHelicityAxisLabel), (Ids{"id0", "z"}));
  EXPECT_EQ(full.size(), 64u);
}

TEST(SelectionComponentsResolve, PositionsInIdOrder) {
  const auto metadata = build_resolved_physics_metadata(test::resolvable_physics());
  const SelectionComponents components =
      resolve_selection_components(*metadata, Ids{"h1", "h3"}, Ids{"flow-1", "flow-3"});
  // Helicity ids here count from zero and flow ids from one, so h3 is at position 3 but flow-3 is
  // at position 2.
  EXPECT_EQ(components.helicity_positions, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(components.color_positions, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(resolve_selection_components(*metadata, std::nullopt, std::nullopt), SelectionComponents{});

  // The helicity axis is resolved first.
  EXPECT_EQ(outcome_of([&] { resolve_selection_components(*metadata, Ids{"h0", "hx"}, Ids{"fx"}); }),
            selector("unknown resolved helicity id hx"));
  EXPECT_EQ(outcome_of([&] { resolve_selection_components(*metadata, std::nullopt, Ids{"fx"}); }),
            selector("unknown resolved color component id fx"));
}

TEST(SelectionWeights, MatchTheResolvedGroups) {
  const auto metadata = build_resolved_physics_metadata(test::resolvable_physics());
  // Recomputing the weights group by group must agree exactly with what was stored when the
  // metadata was built, because either source may be compared with the other.
  for (const auto& [id, group] : metadata->groups_by_evaluator_id) {
    const ResolvedReductionGroup& resolved = *metadata->resolved_group(id);
    EXPECT_EQ(normalized_helicity_weights_for(*metadata, group), resolved.helicity_weights) << group.id;
    // The bogus member would remain in the result if the function appended to the list without
    // clearing it.
    std::vector<ReductionMember> members = {{9, 9, 9.0}};
    normalized_group_member_weights(*metadata, group, members);
    EXPECT_EQ(members, resolved.members) << group.id;
  }

  // The list is cleared and its storage reused.
  std::vector<PositionWeight> weights;
  // Reserving 16 entries gives the list more room than the single result needs, so an unchanged
  // data pointer shows that no reallocation took place.
  weights.reserve(16);
  weights.push_back({7, 7.0});
  const PositionWeight* storage = weights.data();
  normalized_helicity_weights(*metadata, *metadata->reduction_group(12), weights);
  EXPECT_EQ(weights, (std::vector<PositionWeight>{{1, 1.0}}));
  EXPECT_EQ(weights.data(), storage);
}

TEST(SelectionWeights, Failures) {
  ProcessPhysics physics = test::resolvable_physics();
  // Sets the coefficient of flow-3, at position 2, to zero. This has to happen before the physics
  // is moved into the metadata.
  std::get<LcColorFlow>(physics.color_components[2]).coefficient = 0.0;
  const auto metadata = build_resolved_physics_metadata(std::move(physics));
  std::vector<PositionWeight> weights;
  std::vector<ReductionMember> members;

  const ReductionGroup structural_zero{"z:1", "h2", "flow-1", {"h2"}, {"flow-1"}};
  EXPECT_EQ(outcome_of([&] { normalized_helicity_weights(*metadata, structural_zero, weights); }),
            test::artifact("resolved reduction group z:1 has no positive helicity weight"));
  // The representative h0 does not stand in for an empty physical list: with nothing to sum, there
  // is no positive weight. The member function rejects the same group with its own message.
  const ReductionGroup no_helicities{"z:2", "h0", "flow-1", {}, {"flow-1"}};
  EXPECT_EQ(outcome_of([&] { normalized_helicity_weights(*metadata, no_helicities, weights); }),
            test::artifact("resolved reduction group z:2 has no positive helicity weight"));
  EXPECT_EQ(outcome_of([&] { normalized_group_member_weights(*metadata, no_helicities, members); }),
            test::artifact("resolved reduction group z:2 has no positive member weight"));
  // Helicity h0 is usable here, so the failure comes from the zero coefficient of flow-3 alone.
  const ReductionGroup zero_colour{"z:3", "h0", "flow-3", {"h0"}, {"flow-3"}};
  EXPECT_EQ(outcome_of([&] { normalized_group_member_weights(*metadata, zero_colour, members); }),
            test::artifact("resolved reduction group z:3 has no positive member weight"));
}

// ---------------------------------------------------------------------------------------------
// Coverage notes.

std::string text_of(CoverageNote note) { return std::string(coverage_note_text(note)); }

TEST(SelectionCoverageNotes, EachCodeOncePerRuntime) {
  ProcessPhysics physics = test::resolvable_physics();
  physics.coverage.helicities = "selected";
  physics.coverage.color = "selected";
  const auto metadata = build_resolved_physics_metadata(std::move(physics));

  CoverageNotes notes;
  // h1 and flow-2 each call for the reduction-only note, yet it appears once in the pending list.
  // The id \"unknown\" adds nothing and raises no error.
  const Ids reduced_helicity = {"h1", "unknown"};
  const Ids reduced_flow = {"flow-2"};
  resolved_coverage_warnings(notes, false, false, metadata.get(), reduced_helicity, reduced_flow);
  EXPECT_EQ(notes.pending(),
            (Ids{"resolved evaluation contains only the helicities represented by this artifact",
                 "resolved evaluation contains only the color components represented by this artifact",
                 "the selected resolved component reuses an exact symmetry representative"}));
  EXPECT_TRUE(notes.issued(CoverageNote::ReductionOnlySelection));

  // Taking the pending notes empties the list but does not forget the issued codes, so the same
  // call afterwards adds nothing.
  EXPECT_EQ(notes.take_pending().size(), 3u);
  resolved_coverage_warnings(notes, false, false, metadata.get(), reduced_helicity, reduced_flow);
  EXPECT_TRUE(notes.pending().empty());
}

TEST(SelectionCoverageNotes, WhichNotesApply) {
  struct Case {
    const char* name;
    ProcessPhysics physics;
    Ids helicities;
    Ids colors;
    Ids expected;
  };
  ProcessPhysics lc_selected = test::resolvable_physics();
  lc_selected.coverage.color = "selected";
  ProcessPhysics nlc = test::contracted_physics(test::resolvable_physics());
  // Empty id lists are allowed at this point, unlike in check_resolved_selection; they simply
  // offer no id that could raise the reduction-only note.
  const std::vector<Case> cases = {
      {"complete coverage, computed ids", test::resolvable_physics(), {"h0", "h3"}, {"flow-1"}, {}},
      {"LC colour not complete", lc_selected, {}, {}, {text_of(CoverageNote::IncompleteColorCoverage)}},
      {"contracted colour never", nlc, {}, {"contracted"}, {}},
      {"reduced flow", test::resolvable_physics(), {}, {"flow-2"}, {text_of(CoverageNote::ReductionOnlySelection)}},
      {"reduced helicity and flow once", test::resolvable_physics(), {"h1"}, {"flow-2"},
       {text_of(CoverageNote::ReductionOnlySelection)}},
      {"unknown ids skipped", test::resolvable_physics(), {"hx"}, {"fx"}, {}},
  };
  for (const Case& c : cases) {
    const auto metadata = build_resolved_physics_metadata(c.physics);
    // A new object for each case is necessary, since a note issued in one case would be suppressed
    // in the next.
    CoverageNotes notes;
    resolved_coverage_warnings(notes, false, false, metadata.get(), c.helicities, c.colors);
    EXPECT_EQ(notes.pending(), c.expected) << c.name;
  }
}

TEST(SelectionCoverageNotes, MutedOnTheFlyAndMissingMetadata) {
  CoverageNotes notes;
  const Ids none;
  // Either flag alone ends the call before the metadata is needed, so a null pointer is accepted.
  // With both flags false, the same null pointer is an artifact error.
  resolved_coverage_warnings(notes, true, false, nullptr, none, none);
  resolved_coverage_warnings(notes, false, true, nullptr, none, none);
  EXPECT_TRUE(notes.pending().empty());
  EXPECT_EQ(outcome_of([&] { resolved_coverage_warnings(notes, false, false, nullptr, none, none); }),
            test::artifact("resolved evaluation requires regenerated physics metadata"));
}

}  // namespace
}  // namespace trindle
