/*
 * Follows the topology replay from its contract to a route table. Sectors are first bound to the
 * one computed colour of their coherent group; resolution then relabels helicities and colour
 * words under each mapping and records, for a target component, the mapping, the source component
 * and a weight. resolve_toy_replay runs these stages in the order they need, and the later tests
 * change part of the toy physics or contract to check either the routes or the exact refusal. The
 * label and word helpers are tested separately.
 */
#include "engine/physics/lc_topology_replay.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "engine/physics/resolved_metadata.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::toy_coherent_group;
using test::toy_flow;
using test::toy_group;

// The toy replay's contract: mapping 0 (identity) routes sector 0 and the residual sector 2,
// mapping 1 (legs 1 and 2 exchanged) routes sector 1 from sector 0.
LcTopologyReplayContract toy_replay_contract() { return load_lc_topology_replay_contract(test::toy_replay_manifest()); }

// The bindings must come from the same metadata as the resolution, because they hold colour
// positions, such as 0 and 2 in the toy, rather than ids. A refusal may arise in more than one of
// the calls, so a test that expects one has to match its full text.
ResolvedLcTopologyReplay resolve_toy_replay(const ProcessPhysics& physics, const LcTopologyReplayContract& contract,
                                            const std::vector<CoherentAmplitudeGroup>& groups) {
  const auto metadata = build_resolved_physics_metadata(physics);
  const ReplaySectorBindings bindings = build_topology_replay_coherent_groups(contract, *metadata, groups);
  return resolve_lc_topology_replay(*metadata, contract.label_permutations, contract.entries, bindings);
}

TEST(LcTopologyReplayLabels, PublicLabelMappings) {
  // Some rows break more than one rule and so also fix the order of the checks. With 4 legs the
  // valid labels are 0 to 3, and {1, 0}, {0, 4} is refused for its label 4 before its support is
  // compared with its images. Likewise {0, 1}, {0, 2} is refused for giving label 0 two images.
  // The empty mapping is the identity and passes.
  const struct {
    LcLabelPermutation permutation;
    test::Outcome expected;
  } cases[] = {
      {{}, test::ok()},
      {{{0, 1}, {1, 0}}, test::ok()},
      {{{0, 1}}, test::artifact("LC topology replay public-label mapping is not a permutation of its support")},
      {{{0, 1}, {0, 2}}, test::artifact("LC topology replay public-label mapping is not one-to-one")},
      {{{1, 0}, {0, 4}}, test::artifact("LC topology replay public-label mapping references an out-of-range external leg")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { check_public_label_mapping(c.permutation, 4); }), c.expected)
        << ::testing::PrintToString(c.permutation);
  }
  // Labels in a mapping count from 0 and entries of a word count from 1, with a 0 in the word left
  // alone. So 1 is label 0, which goes to label 1 and is written 2, while 2 goes back to 1: {1, 0,
  // 2} becomes {2, 0, 1}.
  EXPECT_EQ(relabel_lc_flow_word(std::vector<std::uint64_t>{1, 0, 2}, {{0, 1}, {1, 0}}), (std::vector<std::uint64_t>{2, 0, 1}));
  // Label 2 has no entry in the mapping, so the 3 in the word stays as it is.
  EXPECT_EQ(relabel_lc_flow_word(std::vector<std::uint64_t>{3, 1}, {{0, 1}, {1, 0}}), (std::vector<std::uint64_t>{3, 2}));
}

TEST(LcTopologyReplayLabels, PublicFlowExpansion) {
  using Words = std::vector<std::vector<std::uint64_t>>;
  const std::vector<std::uint64_t> word = {1, 2, 3};
  // The weight is compared with 1 within a tolerance: an excess of 1e-13 still counts as a unit
  // sector and gives the word alone.
  EXPECT_EQ(expand_public_flow_words(word, 1.0 + 1e-13), (Words{{1, 2, 3}}));
  // Weight two adds the reflection, which keeps the first entry and reverses the rest.
  EXPECT_EQ(expand_public_flow_words(word, 2.0), (Words{{1, 2, 3}, {1, 3, 2}}));
  // A tail of one entry is its own reflection, so the word is listed once even though the weight
  // is 2.
  EXPECT_EQ(expand_public_flow_words(std::vector<std::uint64_t>{1, 2}, 2.0), (Words{{1, 2}}));
  EXPECT_EQ(test::outcome_of([&] { expand_public_flow_words(word, 3.0); }),
            test::compatibility("resolved LC topology replay cannot expand sector weight 3; schema-v3 replay metadata defines "
                                "public-flow expansion only for unit sectors and folded trace-reflection weight two"));
}

TEST(LcTopologyReplayBindings, BindSectorsToTheirComputedColour) {
  const auto metadata = build_resolved_physics_metadata(test::toy_replay_physics());
  const LcTopologyReplayContract contract = toy_replay_contract();
  // A binding pairs a sector id with a colour position and a weight. Sector 0 gets position 0 and
  // sector 2 gets position 2, the flows f1234 and f1324; sector 1 has no binding because it is
  // replayed from sector 0.
  EXPECT_EQ(build_topology_replay_coherent_groups(contract, *metadata, test::toy_replay_coherent_groups()),
            (ReplaySectorBindings{{0, {0, 1.0}}, {2, {2, 1.0}}}));
  // A default contract asks for no sectors, so missing amplitude groups are no failure here.
  EXPECT_EQ(build_topology_replay_coherent_groups(LcTopologyReplayContract{}, *metadata, {}), ReplaySectorBindings{});

  // Dividing 1e-300 by 1e300 gives 1e-600, below the smallest positive double of about 5e-324, so
  // the result is +0. A weight can vanish this way although both numbers given to the group are
  // positive.
  const double tiny = 1e-300;
  // std::nextafter gives the double right above 0.75, so the last row shows that two groups
  // binding one sector must agree exactly, with no tolerance.
  const double weight = 0.75;
  const struct {
    const char* name;
    std::vector<CoherentAmplitudeGroup> groups;
    test::Outcome expected;
  } cases[] = {
      {"a sector without a group", {toy_coherent_group(0, {0})},
       test::artifact("LC topology replay materialized sector 2 is absent from the amplitude groups")},
      {"a group without sectors is skipped whatever its id",
       {toy_coherent_group(0, {0}), toy_coherent_group(9, {}), toy_coherent_group(1, {2})}, test::ok()},
      {"an unknown reduction group", {toy_coherent_group(0, {0}), toy_coherent_group(5, {2})},
       test::artifact("LC topology replay is missing physics reduction group 5")},
      {"no positive raw weight", {toy_coherent_group(0, {0}, 0.0), toy_coherent_group(1, {2})},
       test::artifact("LC topology replay coherent group 0 has no positive helicity/color weight")},
      {"a colour-only weight of +0", {toy_coherent_group(0, {0}, 1e300, tiny), toy_coherent_group(1, {2})},
       test::artifact("LC topology replay coherent group 0 has no positive color-only weight")},
      {"one sector in two agreeing groups", {toy_coherent_group(0, {0}), toy_coherent_group(1, {2}), toy_coherent_group(1, {2})},
       test::ok()},
      {"weights differing in the last bit",
       {toy_coherent_group(1, {2}, 1.0, weight), toy_coherent_group(0, {0}),
        toy_coherent_group(1, {2}, 1.0, std::nextafter(weight, 1.0))},
       test::artifact("LC topology replay materialized sector 2 maps to inconsistent computed colors or weights")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { build_topology_replay_coherent_groups(contract, *metadata, c.groups); }), c.expected)
        << c.name;
  }

  // A group whose colours hold two computed flows, or none.
  ProcessPhysics two = test::toy_replay_physics();
  // f1234 and f1324 are both computed and f2134 is not, so the count in the message is 2, not 3.
  // Dropping the second reduction group leaves f1324 in one group instead of two.
  two.reduction.groups[0].physical_color_ids = {"f1234", "f2134", "f1324"};
  two.reduction.groups.pop_back();
  // Group 1 here holds just f2134, which is represented by f1234 and not computed itself, so the
  // count is 0.
  ProcessPhysics none = test::toy_physics_with_flows(
      {toy_flow("f1234", {1, 2, 3, 4}, true, "f1234"), toy_flow("f2134", {2, 1, 3, 4}, false, "f1234")},
      {toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234"}), toy_group("group:1", "h0", "f2134", {"h0"}, {"f2134"})});
  EXPECT_EQ(test::outcome_of([&] {
              const std::vector<CoherentAmplitudeGroup> groups = {toy_coherent_group(0, {0, 2})};
              build_topology_replay_coherent_groups(contract, *build_resolved_physics_metadata(two), groups);
            }),
            test::artifact("LC topology replay coherent group 0 has 2 computed color representatives, expected one"));
  EXPECT_EQ(test::outcome_of([&] {
              const std::vector<CoherentAmplitudeGroup> groups = {toy_coherent_group(1, {0})};
              build_topology_replay_coherent_groups(contract, *build_resolved_physics_metadata(none), groups);
            }),
            test::artifact("LC topology replay coherent group 1 has 0 computed color representatives, expected one"));
}

TEST(LcTopologyReplayResolution, RoutesEveryComponentFromItsMaterializedSector) {
  const ResolvedLcTopologyReplay replay =
      resolve_toy_replay(test::toy_replay_physics(), toy_replay_contract(), test::toy_replay_coherent_groups());
  // With one helicity and three colours, a target index is simply the colour position.
  EXPECT_EQ(replay.color_count, 3u);
  // f1234 and f1324 by themselves under the identity, f2134 from f1234 under the exchange.
  EXPECT_EQ(replay.routes_by_target, (std::vector<std::vector<ReplayRouteEntry>>{{{0, 0, 1.0}}, {{1, 0, 1.0}}, {{0, 2, 1.0}}}));
}

TEST(LcTopologyReplayResolution, HelicitiesAreReplayedWithTheirLabels) {
  // Two helicities exchanged by the exchange of legs 1 and 2: [1, -1, 1, -1] <-> [-1, 1, 1, -1].
  ProcessPhysics physics = test::toy_replay_physics();
  Helicity& first = physics.helicities[0];
  first.id = "a";
  first.representative_id = "a";
  first.values = {1, -1, 1, -1};
  // The copy is taken before push_back, which may reallocate the vector and leave the reference
  // first dangling; first must not be used after that call.
  Helicity second = first;
  second.id = "b";
  second.representative_id = "b";
  second.index = 1;
  second.values = {-1, 1, 1, -1};
  physics.helicities.push_back(second);
  // Both groups now cover both helicities, so the components of b belong to a group as well as
  // those of a.
  for (ReductionGroup& group : physics.reduction.groups) {
    group.representative_helicity_id = "a";
    group.physical_helicity_ids = {"a", "b"};
  }
  const ResolvedLcTopologyReplay replay =
      resolve_toy_replay(physics, toy_replay_contract(), test::toy_replay_coherent_groups());
  // Target (b, f2134) = 1 x 3 + 1 comes from (a, f1234) = 0 under mapping 1, and (a, f2134) from (b, f1234).
  EXPECT_EQ(replay.routes_by_target[4], (std::vector<ReplayRouteEntry>{{1, 0, 1.0}}));
  // The source index is 1 x 3 + 0 = 3, helicity b with f1234: the same exchange read in the other
  // direction.
  EXPECT_EQ(replay.routes_by_target[1], (std::vector<ReplayRouteEntry>{{1, 3, 1.0}}));

  ProcessPhysics lonely = physics;
  lonely.helicities.pop_back();
  // The groups have to drop b together with the helicity, or they would name an id the physics no
  // longer holds. The exchange then turns [1, -1, 1, -1] into a vector that no helicity carries.
  for (ReductionGroup& group : lonely.reduction.groups) group.physical_helicity_ids = {"a"};
  EXPECT_EQ(test::outcome_of([&] { resolve_toy_replay(lonely, toy_replay_contract(), test::toy_replay_coherent_groups()); }),
            test::compatibility("resolved physics is missing replayed helicity vector [-1, 1, 1, -1]; regenerate the artifact "
                                "with complete topology-replay reductions"));
}

TEST(LcTopologyReplayResolution, AFoldedSectorSplitsOverItsTwoPublicFlows) {
  // Sector 1 replays f1234 with weight 2 onto f2134 = [2, 1, 3, 4] and its reflection [2, 4, 3, 1].
  LcTopologyReplayManifest manifest = test::toy_replay_manifest();
  // Legs count from 1 here, unlike the labels of LcLabelPermutation, which count from 0, so {1,
  // 2}, {2, 1} is the same exchange as {0, 1}, {1, 0}. The last argument is the sector weight.
  manifest.groups[0].sector_permutations[1] = test::replay_permutation(1, {{1, 2}, {2, 1}}, 2.0);
  // The numbers 1.0 and 3.0 are the weights by which the two public flows share the sector. f1324
  // moves to colour position 3, since f2431 is inserted before it.
  const ProcessPhysics physics = test::toy_physics_with_flows(
      {toy_flow("f1234", {1, 2, 3, 4}, true, "f1234"), toy_flow("f2134", {2, 1, 3, 4}, false, "f1234", 1.0),
       toy_flow("f2431", {2, 4, 3, 1}, false, "f1234", 3.0), toy_flow("f1324", {1, 3, 2, 4}, true, "f1324")},
      {toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234", "f2134", "f2431"}),
       toy_group("group:1", "h0", "f1324", {"h0"}, {"f1324"})});
  const ResolvedLcTopologyReplay replay =
      resolve_toy_replay(physics, load_lc_topology_replay_contract(manifest), {toy_coherent_group(0, {0}), toy_coherent_group(1, {2})});
  // A flow receives its own weight times the sector weight over the sum 1 + 3 = 4: 0.5 here and
  // 1.5 for the reflection, which add up to the sector weight 2. These values are exact in binary,
  // so plain equality holds.
  EXPECT_EQ(replay.routes_by_target[1], (std::vector<ReplayRouteEntry>{{1, 0, 1.0 * 2.0 / 4.0}}));
  EXPECT_EQ(replay.routes_by_target[2], (std::vector<ReplayRouteEntry>{{1, 0, 3.0 * 2.0 / 4.0}}));
}

TEST(LcTopologyReplayResolution, RefusesWhatDoesNotCoverThePhysicsOnce) {
  // The edits run before the metadata is built, so edited physics must still get through
  // build_resolved_physics_metadata and the binding step for the refusal of the resolution to
  // appear.
  const struct {
    const char* name;
    std::function<void(ProcessPhysics&, LcTopologyReplayContract&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"a colour no sector reaches",
       [](ProcessPhysics& p, LcTopologyReplayContract&) {
         p.color_components.push_back(toy_flow("f1423", {1, 4, 2, 3}, true, "f1423"));
         // The new flow sits at position 3 and its index is set to match. It also gets a reduction
         // group of its own, so what it lacks is a sector that routes to it, hence 3 of 4.
         std::get<LcColorFlow>(p.color_components.back()).index = 3;
         p.reduction.groups.push_back(toy_group("group:2", "h0", "f1423", {"h0"}, {"f1423"}));
       },
       test::artifact("LC topology replay covers 3 of 4 physical color components")},
      {"a replayed word the physics lacks",
       [](ProcessPhysics& p, LcTopologyReplayContract&) {
         // The id f2134 stays while the word changes, which shows that a replayed flow is looked
         // up by its word and not by its id.
         std::get<LcColorFlow>(p.color_components[1]).word = {1, 2, 4, 3};
       },
       test::compatibility("resolved physics is missing replayed LC flow word [2, 1, 3, 4]; regenerate the artifact with "
                           "replay-to-public-flow reductions")},
      {"a target represented by another colour",
       [](ProcessPhysics& p, LcTopologyReplayContract&) {
         auto& f = std::get<LcColorFlow>(p.color_components[1]);
         // Sector 1 is replayed from sector 0, whose colour is f1234, so its target has to name
         // f1234 as representative.
         f.representative_id = "f1324";
       },
       test::artifact("LC topology replay physical sector 1 targets color f2134 represented by f1324, expected f1234")},
      {"two sectors claiming one colour",
       [](ProcessPhysics&, LcTopologyReplayContract& c) { c.entries[0][1].materialized_sector_id = 0; },
       test::artifact("LC topology replay physical sectors 0 and 2 overlap color f1234")},
      {"a sector without binding",
       [](ProcessPhysics&, LcTopologyReplayContract& c) { c.entries[1][0].materialized_sector_id = 7; },
       test::artifact("LC topology replay materialized sector 7 has no computed physics component")},
      {"a mapping without routes",
       [](ProcessPhysics&, LcTopologyReplayContract& c) { c.entries[1].clear(); },
       test::artifact("LC topology replay mapping contains no resolved component routes")},
      {"inconsistent lengths",
       [](ProcessPhysics&, LcTopologyReplayContract& c) { c.entries.pop_back(); },
       test::artifact("LC topology replay mappings and sector routes have inconsistent lengths")},
      {"a mapping that is not a permutation",
       [](ProcessPhysics&, LcTopologyReplayContract& c) { c.label_permutations[1] = {{0, 1}}; },
       test::artifact("LC topology replay public-label mapping is not a permutation of its support")},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, since the edits would otherwise add up across the table.
    ProcessPhysics physics = test::toy_replay_physics();
    LcTopologyReplayContract contract = toy_replay_contract();
    c.edit(physics, contract);
    EXPECT_EQ(test::outcome_of([&] { resolve_toy_replay(physics, contract, test::toy_replay_coherent_groups()); }), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace trindle
