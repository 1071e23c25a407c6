/*
 * Exercises the lookups that tie a recurrence plan's amplitude destinations to public flows,
 * public helicities and the groups of a colour contraction. Small hand-built plans and
 * contractions go into the builders, and the result is compared with a table worked out by hand.
 * Refusals follow the same pattern: a valid input is changed in one respect, outcome_of runs the
 * call, and the error's kind and message are compared. The last tests check that a companion
 * plan's destinations are judged alike from the full contraction and from its short summary, and
 * what a companion must share with its primary plan.
 */
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/color_maps.hpp"
#include "engine/recurrence/lane/primary_color_view.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::outcome_of;

// Leaving out the helicity marks the destination as fixing none, which the union map and the
// primary view require. The replay routes need it given, since they look up the public helicity by
// it.
DirectAmplitudeDestination map_destination(std::uint32_t id, std::uint32_t sector,
                                           std::uint32_t helicity = kDirectRowAbsent) {
  DirectAmplitudeDestination d;
  d.id = id;
  d.sector = sector;
  d.helicity = helicity;
  return d;
}

// The result holds destination ids, one per public flow in the order asked. Sector 1 has id 4 and
// sector 3 has id 7, so flows 3, 1, 3 give 7, 4, 7.
TEST(RecurrenceUnionDestinationMap, MapsPublicFlowsToTheirSectorDestinations) {
  const std::vector<DirectAmplitudeDestination> destinations = {map_destination(4, 1), map_destination(7, 3)};
  DirectPlanColorFacts plan{RecurrenceStrategy::AllFlowUnion, destinations, 2, {}, 4, 1};
  // Two public flows may share sector 3. What is required is that each flow finds a destination
  // and each destination is reached by some flow.
  const std::vector<std::uint32_t> shared = {3, 1, 3};
  EXPECT_EQ(build_union_destination_map(plan, shared), (std::vector<std::uint32_t>{7, 4, 7}));

  // Inputs for two of the refusals below: a destination tied to helicity 0, and two destinations
  // that both claim sector 1, which would leave the lookup by sector ambiguous.
  const std::vector<DirectAmplitudeDestination> fixed = {map_destination(4, 1, 0)};
  const std::vector<DirectAmplitudeDestination> repeated = {map_destination(4, 1), map_destination(5, 1)};
  // Each row breaks one rule. The last two are opposites: flows 1, 2 ask for a sector without a
  // destination, while flows 1, 1 are all found but leave the destination of sector 3 unused.
  struct UnionMapCase {
    std::string name;
    RecurrenceStrategy strategy;
    // The span only views the vectors declared above, so they have to outlive the table.
    std::span<const DirectAmplitudeDestination> destinations;
    std::vector<std::uint32_t> flows;
    std::string message;
  } cases[] = {
      {"replay plan", RecurrenceStrategy::TopologyReplay, destinations, {1}, "union destination mapping requires an all-flow-union plan"},
      {"fixed helicity", RecurrenceStrategy::AllFlowUnion, fixed, {1}, "all-flow-union amplitude destination fixes a numerical helicity"},
      {"repeated sector", RecurrenceStrategy::AllFlowUnion, repeated, {1}, "all-flow-union repeats a physical-flow destination"},
      {"unknown sector", RecurrenceStrategy::AllFlowUnion, destinations, {1, 2}, "all-flow-union public flow has no amplitude destination"},
      {"uncovered destination", RecurrenceStrategy::AllFlowUnion, destinations, {1, 1},
       "all-flow-union amplitude destinations do not match the public flow axis"},
  };
  for (const UnionMapCase& c : cases) {
    const DirectPlanColorFacts facts{c.strategy, c.destinations, 2, {}, 4, 1};
    EXPECT_EQ(outcome_of([&] { build_union_destination_map(facts, c.flows); }), integrity(c.message)) << c.name;
  }
}

// Two components over two sectors: group g = sector × 2 + component at destination g.
RecurrenceColorContraction two_by_two_contraction() {
  // With repeated storage the groups of one local group stand side by side in ordered_groups, one
  // per component: groups 0 and 1 form local group 0, groups 2 and 3 local group 1. Tests that
  // edit this contraction rely on that order.
  RecurrenceColorContraction c;
  c.storage = ColorContractionStorage::repeated;
  c.group_count = 4;
  c.sector_count = 2;
  c.component_count = 2;
  c.local_group_count = 2;
  c.destination_count = 4;
  c.ordered_groups = {0, 1, 2, 3};
  c.destinations = {0, 1, 2, 3};
  c.group_sectors = {0, 0, 1, 1};
  c.group_components = {0, 1, 0, 1};
  // Both sectors own themselves here, so owner rank and sector number coincide. The
  // owned_contraction fixture separates the two.
  c.sector_owners = {0, 1};
  // The indices are local groups, not groups. This one stored entry couples local groups 0 and 1
  // and holds once per component, for groups 0 and 2 and for groups 1 and 3, hence two logical
  // entries.
  c.entries = {{0, 1, 1.0, 0.0, 2.0, 0}};
  c.logical_entry_count = 2;
  return c;
}

// A destination takes the public helicity of its group's component. Component 0 is public helicity
// 5 and component 1 is 2, so destinations 0 to 3 give 5, 2, 5, 2 whatever their sector.
TEST(RecurrenceContractedDestinationMap, GivesEachDestinationItsPublicHelicity) {
  const std::vector<std::uint64_t> publics = {5, 2};
  EXPECT_EQ(build_contracted_destination_map(two_by_two_contraction(), publics),
            (std::vector<std::uint64_t>{5, 2, 5, 2}));

  // A symmetric-group contraction with fewer groups than destinations leaves the rest unmapped.
  RecurrenceColorContraction fourier = two_by_two_contraction();
  fourier.storage = ColorContractionStorage::convolution_kernels;
  // Destinations 4 and 5 now belong to no group and must read kNoPublicHelicity. Under repeated
  // storage the counts must be equal instead: the first row below is refused for 5 destinations
  // against 4 groups.
  fourier.destination_count = 6;
  fourier.runtime_factorization = test::hand_made_reduction(test::shared_plan(2), 1, 2);
  EXPECT_EQ(build_contracted_destination_map(fourier, publics),
            (std::vector<std::uint64_t>{5, 2, 5, 2, kNoPublicHelicity, kNoPublicHelicity}));

  // Each edit changes a fresh valid contraction. In the last row the entry stays as it was and
  // only the group order moves: local groups 0 and 1 become {0, 2} and {1, 3}, so the entry pairs
  // group 0 of component 0 with group 1 of component 1.
  struct DestinationMapCase {
    std::string name;
    void (*edit)(RecurrenceColorContraction&);
    std::string message;
  } cases[] = {
      {"G differs from D", [](RecurrenceColorContraction& c) { c.destination_count = 5; },
       "contracted color dimensions disagree with the public helicity map"},
      {"component outside", [](RecurrenceColorContraction& c) { c.group_components[2] = 2; },
       "contracted destination has no public helicity mapping"},
      {"destination outside", [](RecurrenceColorContraction& c) { c.destinations[3] = 4; },
       "contracted destination mapping exceeds its authenticated range"},
      {"repeated destination", [](RecurrenceColorContraction& c) { c.destinations[3] = 0; },
       "contracted color map repeats an amplitude destination"},
      {"entry across components", [](RecurrenceColorContraction& c) { c.entries = {{0, 1, 1.0, 0.0, 2.0, 0}}; c.ordered_groups = {0, 2, 1, 3}; },
       "contracted color entry mixes different helicity components"},
  };
  for (const DestinationMapCase& c : cases) {
    // Rebuilt for each row, so that one row's edit cannot cause the refusal expected of the next.
    RecurrenceColorContraction contraction = two_by_two_contraction();
    c.edit(contraction);
    EXPECT_EQ(outcome_of([&] { build_contracted_destination_map(contraction, publics); }), integrity(c.message))
        << c.name;
  }
}

// A replay selector as the route builder reads it.
struct RouteSelector {
  // The route builder is a template that reads its selector through the three accessors below. The
  // map is indexed by the representative's helicity and gives the public one.
  std::uint32_t flow = 0;
  std::uint32_t representative_sector = 0;
  std::vector<std::uint32_t> map;
  std::uint32_t public_flow() const { return flow; }
  std::uint32_t representative() const { return representative_sector; }
  std::span<const std::uint32_t> helicity_map() const { return map; }
};

// A route pairs a plan destination's id with a contraction destination, computed as public flow
// times component count plus public helicity. Together the routes must reach each of the four
// contraction destinations exactly once.
TEST(RecurrenceContractedReplayRoutes, PlaceReplayedFlowsAtFlowTimesComponents) {
  const RecurrenceColorContraction contraction = two_by_two_contraction();
  // The representative sector 0 computes destinations 10 (helicity 0) and 11 (helicity 1).
  const std::vector<DirectAmplitudeDestination> destinations = {map_destination(10, 0, 0), map_destination(11, 0, 1),
                                                                map_destination(12, 5, 0)};
  std::vector<DirectReplayTarget> targets(2);
  targets[0].public_flow = 0;
  targets[1].public_flow = 1;
  const DirectPlanColorFacts plan{RecurrenceStrategy::ContractedColorUnion, destinations, 3, targets, 2, 2};
  // Flow 0 keeps the helicities as they are and flow 1 swaps them, so a builder that ignored the
  // map would fail on the second route.
  auto bind = [](std::uint32_t public_flow) { return RouteSelector{public_flow, 0, {public_flow == 0 ? 0u : 1u, public_flow == 0 ? 1u : 0u}}; };
  const auto routes = build_contracted_replay_routes<RouteSelector>(plan, contraction, bind);
  ASSERT_EQ(routes.size(), 2u);
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Destination 12 sits in sector 5, not in the representative sector 0, so it appears in neither
  // route.
  EXPECT_EQ(routes[0].pairs, (Pairs{{10, 0}, {11, 1}}));
  // For flow 1, destination 10 has helicity 0, which maps to 1 and lands at 1 × 2 + 1 = 3.
  // Destination 11 has helicity 1, which maps to 0 and lands at 1 × 2 + 0 = 2.
  EXPECT_EQ(routes[1].pairs, (Pairs{{10, 3}, {11, 2}}));

  // No replay targets: the plan's destinations must be the contraction's.
  const DirectPlanColorFacts plain{RecurrenceStrategy::ContractedColorUnion, destinations, 4, {}, 2, 2};
  // Here the stated count of 4 equals the contraction's destination count, so no routes are needed
  // and the result is empty. The next plan states 3 and is refused.
  EXPECT_TRUE(build_contracted_replay_routes<RouteSelector>(plain, contraction, bind).empty());
  const DirectPlanColorFacts short_plain{RecurrenceStrategy::ContractedColorUnion, destinations, 3, {}, 2, 2};
  EXPECT_EQ(outcome_of([&] { build_contracted_replay_routes<RouteSelector>(short_plain, contraction, bind); }),
            integrity("non-replayed contracted color destinations disagree with the Direct plan"));

  // Both targets keep the same default public flow, so the second route would land on the
  // destinations the first has already taken.
  std::vector<DirectReplayTarget> same_flow(2);
  const DirectPlanColorFacts twice{RecurrenceStrategy::ContractedColorUnion, destinations, 3, same_flow, 2, 2};
  EXPECT_EQ(outcome_of([&] { build_contracted_replay_routes<RouteSelector>(twice, contraction, bind); }),
            integrity("contracted replay route is not a dense physical color/helicity bijection"));
  // A single target for flow 0 fills only contraction destinations 0 and 1. Destinations 2 and 3
  // would receive nothing, so the incomplete set is refused.
  const std::vector<DirectReplayTarget> one_flow(targets.begin(), targets.begin() + 1);
  const DirectPlanColorFacts partial{RecurrenceStrategy::ContractedColorUnion, destinations, 3, one_flow, 2, 2};
  EXPECT_EQ(outcome_of([&] { build_contracted_replay_routes<RouteSelector>(partial, contraction, bind); }),
            integrity("contracted replay routes do not cover every physical color/helicity destination"));
  // The plan states 3 flows where the contraction has 2 sectors. The targets themselves are the
  // valid ones, so only the comparison of the dimensions can refuse it.
  const DirectPlanColorFacts other_domain{RecurrenceStrategy::ContractedColorUnion, destinations, 3, targets, 3, 2};
  EXPECT_EQ(outcome_of([&] { build_contracted_replay_routes<RouteSelector>(other_domain, contraction, bind); }),
            integrity("contracted replay domain disagrees with the Direct plan"));
  // The map has an entry for helicity 0 only, so destination 11 with helicity 1 would index past
  // its end.
  auto short_map = [](std::uint32_t public_flow) { return RouteSelector{public_flow, 0, {0}}; };
  EXPECT_EQ(outcome_of([&] { build_contracted_replay_routes<RouteSelector>(plan, contraction, short_map); }),
            integrity("contracted replay destination helicity is not mapped"));
}

// Sectors 0..3 with owners {2, 5}-style ranks: sectors 1 and 3 own themselves, 0 and 2 do not.
RecurrenceColorContraction owned_contraction() {
  // Sectors 0 and 1 are owned by sector 1, and sectors 2 and 3 by sector 3. In ascending order the
  // owners are 1 and 3, with ranks 0 and 1. The groups list sector 3 first, so group order, sector
  // number and rank all differ.
  RecurrenceColorContraction c = two_by_two_contraction();
  c.sector_count = 4;
  c.group_sectors = {3, 3, 1, 1};
  c.sector_owners = {1, 1, 3, 3};
  return c;
}

// The sector of an auxiliary destination is an owner rank. Local group 0 has rank 1 and takes id
// 40, local group 1 has rank 0 and takes id 30. Matching by sector number would find no
// destination for sector 3.
TEST(RecurrencePrimaryColorView, FollowsOwnerRankNotSectorNumber) {
  const std::vector<DirectAmplitudeDestination> auxiliary = {map_destination(40, 1), map_destination(30, 0)};
  const PersistedPrimaryColorView view = bind_primary_color_view(auxiliary, owned_contraction());
  // Local group 0 sits in sector 3 (owner rank 1), local group 1 in sector 1 (rank 0).
  EXPECT_EQ(view.local_group_destinations, (std::vector<std::uint32_t>{40, 30}));
  // This is the reverse lookup, from a primary destination to its local group: both components of
  // a local group lead to the same one.
  EXPECT_EQ(view.destination_owner, (std::vector<std::uint32_t>{0, 0, 1, 1}));

  // The contraction still has two components, which expanded storage does not allow here. The
  // empty destination list would be refused too, so this also fixes that the storage check comes
  // first, and that it is a compatibility error, not an integrity error.
  RecurrenceColorContraction expanded = owned_contraction();
  expanded.storage = ColorContractionStorage::expanded;
  EXPECT_EQ(outcome_of([&] { bind_primary_color_view({}, expanded); }),
            test::compatibility("expanded persisted helicity color view must contain exactly one component"));

  const std::vector<DirectAmplitudeDestination> three = {map_destination(40, 1), map_destination(30, 0),
                                                         map_destination(20, 2)};
  const std::vector<DirectAmplitudeDestination> fixed = {map_destination(40, 1, 0), map_destination(30, 0)};
  const std::vector<DirectAmplitudeDestination> repeated = {map_destination(40, 0), map_destination(30, 0)};
  // The first, third and fourth rows spoil the auxiliary destinations, the others the contraction.
  // Owners {0, 1, 3, 3} make sectors 0, 1 and 3 active, three owners for two local groups. Setting
  // destinations[2] to 1 gives local group 1 a destination that local group 0 already holds.
  struct PrimaryViewCase {
    std::string name;
    std::span<const DirectAmplitudeDestination> auxiliary;
    void (*edit)(RecurrenceColorContraction&);
    std::string message;
  } cases[] = {
      {"one destination more", three, [](RecurrenceColorContraction&) {},
       "persisted selector physical destinations disagree with the primary local color domain"},
      {"three owners", auxiliary, [](RecurrenceColorContraction& c) { c.sector_owners = {0, 1, 3, 3}; },
       "primary local color groups do not match its canonical active owners"},
      {"fixed helicity", fixed, [](RecurrenceColorContraction&) {},
       "persisted selector auxiliary destination fixes a numerical helicity"},
      {"repeated sector", repeated, [](RecurrenceColorContraction&) {}, "persisted selector repeats an auxiliary physical sector"},
      {"component in another sector", auxiliary, [](RecurrenceColorContraction& c) { c.group_sectors[1] = 1; },
       "primary local color block mixes components or non-owner sectors"},
      {"shared destination", auxiliary, [](RecurrenceColorContraction& c) { c.destinations[2] = 1; },
       "primary color destination maps to multiple local groups"},
      {"destination outside", auxiliary, [](RecurrenceColorContraction& c) { c.destinations[3] = 4; },
       "primary color destination is outside its authenticated domain"},
  };
  for (const PrimaryViewCase& c : cases) {
    RecurrenceColorContraction contraction = owned_contraction();
    c.edit(contraction);
    EXPECT_EQ(outcome_of([&] { bind_primary_color_view(c.auxiliary, contraction); }), integrity(c.message)) << c.name;
  }
}

// The summary execution.json keeps of a contraction, as the companion's check sees it before the
// contraction is read: the companion's destinations meet the same checks as against the contraction
// itself.
TEST(RecurrencePrimaryColorView, TheContractionsSummaryChecksTheCompanionsDestinationsAlike) {
  const RecurrenceColorContraction contraction = owned_contraction();
  RecurrenceColorContractionReference summary;
  summary.storage = "repeated";
  summary.group_count = contraction.group_count;
  summary.component_count = contraction.component_count;
  // The summary has only the number of active owners, not the owner table: sectors 1 and 3 own
  // themselves, hence 2.
  summary.active_sector_count = 2;
  EXPECT_EQ(primary_local_color_shape(summary), primary_local_color_shape(contraction));
  RecurrenceColorContraction expanded = contraction;
  expanded.storage = ColorContractionStorage::expanded;
  // Expanded storage must have exactly one component, so the count changes together with the
  // storage on both sides.
  expanded.component_count = 1;
  RecurrenceColorContractionReference expanded_summary = summary;
  expanded_summary.storage = "expanded";
  expanded_summary.component_count = 1;
  EXPECT_EQ(primary_local_color_shape(expanded_summary), primary_local_color_shape(expanded));

  // The first companion is acceptable. The others have one destination too many, a fixed helicity,
  // a rank 2 beyond the two owners, and a repeated rank.
  const std::vector<std::vector<DirectAmplitudeDestination>> companions = {
      {map_destination(40, 1), map_destination(30, 0)},
      {map_destination(40, 1), map_destination(30, 0), map_destination(20, 2)},
      {map_destination(40, 1, 0), map_destination(30, 0)},
      {map_destination(40, 2), map_destination(30, 0)},
      {map_destination(40, 0), map_destination(30, 0)},
  };
  for (const std::vector<DirectAmplitudeDestination>& companion : companions) {
    // The two paths are compared with each other and not with a fixed message, so a check changed
    // in only one of them shows up here.
    EXPECT_EQ(outcome_of([&] { check_companion_color_domain(companion, primary_local_color_shape(summary)); }),
              outcome_of([&] { bind_primary_color_view(companion, contraction); }));
  }
  // Zero components give no usable local group count. The summary must be refused with the
  // ordinary mismatch message, even though the companion itself is the acceptable one.
  RecurrenceColorContractionReference no_components = summary;
  no_components.component_count = 0;
  EXPECT_EQ(outcome_of([&] { check_companion_color_domain(companions[0], primary_local_color_shape(no_components)); }),
            integrity("persisted selector physical destinations disagree with the primary local color domain"));
}

// What a companion shares with the primary plan, through the contraction or its summary alike.
TEST(RecurrencePrimaryColorView, ACompanionSharesTheContractedPrimarysLayout) {
  DirectRecurrencePlanParts primary_parts = test::tiny_direct_plan_parts(RecurrenceStrategy::ContractedColorUnion);
  const DirectRecurrencePlan primary = DirectRecurrencePlan::from_parts(primary_parts);
  DirectRecurrencePlanParts companion_parts = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion);
  // A companion must agree with its primary in parameter count. The two digests are copied as
  // well, so that the plans differ only in what each refusal below changes.
  companion_parts.parameter_value_count = primary_parts.parameter_value_count;
  companion_parts.prepared_pack_digest = primary_parts.prepared_pack_digest;
  companion_parts.direct_template_catalog_digest = primary_parts.direct_template_catalog_digest;
  for (DirectAmplitudeDestination& destination : companion_parts.amplitude_destinations) {
    // A companion destination that fixes a helicity is refused, so any helicity set by the plan
    // builder is cleared first.
    destination.helicity = kDirectRowAbsent;
  }
  const DirectRecurrencePlan companion = DirectRecurrencePlan::from_parts(companion_parts);
  RecurrenceColorContraction contraction = two_by_two_contraction();
  // One component makes groups and local groups the same number, one for each companion
  // destination. Each sector owns itself, so rank and sector number are equal.
  contraction.local_group_count = contraction.group_count = companion.amplitude_destinations().size();
  contraction.component_count = 1;
  contraction.sector_owners.assign(contraction.group_count, 0);
  for (std::uint32_t s = 0; s < contraction.group_count; ++s) contraction.sector_owners[s] = s;
  RecurrenceColorContractionReference summary;
  summary.storage = "repeated";
  summary.group_count = contraction.group_count;
  summary.component_count = 1;
  summary.active_sector_count = contraction.group_count;

  // With only the summary the companion is checked and accepted, but the result is empty: there is
  // no contraction from which to build a view.
  EXPECT_FALSE(bind_companion_to_primary(companion, primary, nullptr, &summary).has_value());
  const DirectRecurrencePlan replay =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay));
  // The contraction and the summary are both supplied, so the primary's strategy alone is the
  // reason for the refusal.
  EXPECT_EQ(outcome_of([&] { bind_companion_to_primary(companion, replay, &contraction, &summary); }),
            integrity("recurrence helicity-selector companion requires contracted-color-union"));
  EXPECT_EQ(outcome_of([&] { bind_companion_to_primary(companion, primary, nullptr, nullptr); }),
            integrity("contracted recurrence has no color-contraction payload"));
  // One parameter more than the primary is enough for a refusal, although the destinations and the
  // digests still match.
  companion_parts.parameter_value_count += 1;
  const DirectRecurrencePlan wider = DirectRecurrencePlan::from_parts(companion_parts);
  EXPECT_EQ(outcome_of([&] { bind_companion_to_primary(wider, primary, nullptr, &summary); }),
            integrity("persisted selector prepared-parameter layout disagrees with the primary recurrence plan"));
}

}  // namespace
}  // namespace trindle
