/*
 * Tests LC topology replay on toy execution trees, and the rebinding of such trees for a process
 * alias. Replay runs in two steps: prepare_lc_topology_replay resolves the contract against the
 * physics metadata, then select_lc_topology_replay narrows the result to the requested helicities
 * and flows, and both leave cached results on the execution. Rebinding metadata drops the prepared
 * replay. The alias tests check which nested levels each operation reaches, since label
 * permutations skip the keyed levels while metadata, renamed ids and the PDG order reach them.
 */
#include "engine/physics/runtime_replay.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "loading/compiled_fakes.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// The stage holds only the given coherent groups, so a test decides through this list which
// sectors count as materialized.
std::unique_ptr<test::FakeAmplitudeEvaluators> replay_stage(std::vector<CoherentAmplitudeGroup> groups) {
  auto stage = std::make_unique<test::FakeAmplitudeEvaluators>();
  stage->groups = std::move(groups);
  return stage;
}

// The nested level of sector 0, able to compute the totals of (h0, f1234) directly.
std::unique_ptr<CompiledExecution> sector_zero_execution() {
  auto sector = std::make_unique<CompiledExecution>();
  ProcessPhysics physics = test::toy_replay_physics();
  physics.reduction.groups = {test::toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234"})};
  // The reduction is copied before the next line moves the physics away; swapping the two would
  // store a moved-from reduction as the override.
  sector->physics_reduction = physics.reduction;
  sector->resolved_physics = build_resolved_physics_metadata(std::move(physics));
  sector->amplitude_evaluators = replay_stage({test::toy_coherent_group(0, {0})});
  sector->external_leg_count = 4;
  return sector;
}

// The toy replay loaded into a root level, with the nested level of sector 0.
std::unique_ptr<CompiledExecution> replay_execution() {
  auto e = std::make_unique<CompiledExecution>();
  e->external_leg_count = 4;
  // The contract has to be loaded before the base permutations are set below, because they are a
  // copy of its label permutations and are what a later alias starts from.
  e->lc_topology_replay = load_lc_topology_replay_contract(test::toy_replay_manifest());
  e->lc_topology_replay_enabled = true;
  e->lc_base_label_permutations =
      std::make_shared<const std::vector<LcLabelPermutation>>(e->lc_topology_replay.label_permutations);
  e->amplitude_evaluators = replay_stage(test::toy_replay_coherent_groups());
  e->resolved_physics = build_resolved_physics_metadata(test::toy_replay_physics());
  // The key is the sector number, and the direct total for sector 0 depends on finding an
  // execution under it.
  e->color_selector_executions.emplace(0, sector_zero_execution());
  return e;
}

// Equal pointers show that the second call reused the cached replay. Binding drops that cache even
// when it is given the metadata already in place, so the third call builds a new object. Because
// the first one is still held, the new one cannot reuse its address, which makes the inequality
// check meaningful.
TEST(RuntimeLcReplay, PreparesOnceAndUntilARebinding) {
  const auto e = replay_execution();
  const auto first = prepare_lc_topology_replay(*e, *e->resolved_physics);
  EXPECT_EQ(prepare_lc_topology_replay(*e, *e->resolved_physics), first);
  bind_runtime_physics_metadata(*e, e->resolved_physics);
  const auto second = prepare_lc_topology_replay(*e, *e->resolved_physics);
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, *first);  // the holder of the first keeps an equal copy

  const auto broken = replay_execution();
  // Only sector 0 is left in the stage, while the toy replay also needs sector 2.
  broken->amplitude_evaluators = replay_stage({test::toy_coherent_group(0, {0})});
  // The second round shows that a failed preparation leaves nothing in the cache that a later call
  // could return as a success.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(test::outcome_of([&] { prepare_lc_topology_replay(*broken, *broken->resolved_physics); }),
              test::artifact("LC topology replay materialized sector 2 is absent from the amplitude groups"));
  }
  // With no stage at all, the missing stage is reported rather than the missing sector.
  broken->amplitude_evaluators.reset();
  EXPECT_EQ(test::outcome_of([&] { prepare_lc_topology_replay(*broken, *broken->resolved_physics); }),
            test::artifact("LC topology replay requires a loaded compiled amplitude stage"));
}

TEST(RuntimeLcReplay, SelectsByHelicityAndFlowWithMaterializedSectors) {
  const auto e = replay_execution();
  const ResolvedPhysicsMetadata& metadata = *e->resolved_physics;
  const auto replay = prepare_lc_topology_replay(*e, metadata);
  const auto everything = select_lc_topology_replay(*e, metadata, *replay, std::nullopt, std::nullopt);
  ASSERT_EQ(everything->source_groups.size(), 2u);
  // Mapping 1 on (h0, f1234) alone: sector 0's own runtime computes that total.
  const ReplaySourceGroup& exchanged = everything->source_groups[0];
  EXPECT_EQ(exchanged.materialized_sectors, (std::set<std::int64_t>{0}));
  EXPECT_EQ(exchanged.direct_total, (DirectTotalPlan{1, 0, 1.0}));
  // Mapping 0 on f1234 and f1324: sectors 0 and 2, no direct total.
  EXPECT_EQ(everything->source_groups[1].materialized_sectors, (std::set<std::int64_t>{0, 2}));
  EXPECT_FALSE(everything->source_groups[1].direct_total.has_value());

  // By flow, and by helicity (a helicity request never has a direct total).
  const auto by_flow = select_lc_topology_replay(*e, metadata, *replay, std::nullopt, CheckedSelection{"f2134"});
  // f2134 is at position 1 on the colour axis. It has no sector of its own and is reached through
  // replay, so one source group with a single entry is enough.
  EXPECT_EQ(by_flow->selected_color_positions, std::vector<std::uint64_t>{1});
  ASSERT_EQ(by_flow->source_groups.size(), 1u);
  EXPECT_EQ(by_flow->source_groups[0].entries, (std::vector<std::vector<ReplaySelectionEntry>>{{{0, 0, 1.0}}}));
  // This compares pointers: repeating the same request returns the cached selection.
  EXPECT_EQ(select_lc_topology_replay(*e, metadata, *replay, std::nullopt, CheckedSelection{"f2134"}), by_flow);
  // Flow f2134 is the same as before, so the added helicity request alone accounts for the missing
  // direct total.
  const auto by_helicity = select_lc_topology_replay(*e, metadata, *replay, CheckedSelection{"h0"}, CheckedSelection{"f2134"});
  EXPECT_FALSE(by_helicity->source_groups[0].direct_total.has_value());
  EXPECT_EQ(test::outcome_of([&] { select_lc_topology_replay(*e, metadata, *replay, CheckedSelection{"hx"}, std::nullopt); }),
            test::failure(ErrorKind::Selector, "unknown resolved helicity id hx"));
  // The cache holds the latest successful selection, here the one by helicity, and the request for
  // hx did not replace it.
  EXPECT_EQ(e->lc_replay_selection_cache->selection, by_helicity);  // a failure leaves the cache

  EXPECT_EQ(topology_replay_materialized_sectors(*e, metadata, {"f1234", "f1324"}), (std::set<std::int64_t>{0, 2}));
  // f2134 is a known colour without a materialized sector, while fx below is not known at all; the
  // two get different messages.
  EXPECT_EQ(test::outcome_of([&] { topology_replay_materialized_sectors(*e, metadata, {"f2134"}); }),
            test::integrity("LC topology replay color f2134 has no materialized sector"));
  EXPECT_EQ(test::outcome_of([&] { topology_replay_materialized_sectors(*e, metadata, {"fx"}); }),
            test::integrity("LC topology replay selected unknown materialized color fx"));
}

// Each case spoils one condition on sector 0's nested runtime, starting from a tree where the
// direct total is available. Selection still has to succeed; it merely leaves out the direct
// total. The edits touch only the nested level, so preparing the replay on the root is unaffected.
TEST(RuntimeLcReplay, DirectTotalsNeedASectorRuntimeOfExactlyTheGroup) {
  // Looks the nested level up in the tree it is given, so an edit applies to the fresh tree of its
  // own case. The at() call throws if sector 0 is absent.
  const auto sector = [](CompiledExecution& root) -> CompiledExecution& { return *root.color_selector_executions.at(0); };
  const struct {
    const char* name;
    std::function<void(CompiledExecution&)> edit;
  } cases[] = {
      {"no runtime for the sector", [](CompiledExecution& root) { root.color_selector_executions.clear(); }},
      {"a helicity-sum execution",
       [&](CompiledExecution& root) { sector(root).helicity_sum_execution = std::make_unique<CompiledExecution>(); }},
      {"its own LC replay", [&](CompiledExecution& root) { sector(root).lc_topology_replay_enabled = true; }},
      {"a symmetric-group reduction",
       [&](CompiledExecution& root) {
         // The downcast is valid because replay_stage built this stage as a
         // FakeAmplitudeEvaluators.
         static_cast<test::FakeAmplitudeEvaluators&>(*sector(root).amplitude_evaluators).symmetric_group_fft = true;
       }},
      {"no amplitude stage", [&](CompiledExecution& root) { sector(root).amplitude_evaluators.reset(); }},
      {"another coherent group",
       [&](CompiledExecution& root) { sector(root).amplitude_evaluators = replay_stage({test::toy_coherent_group(1, {0})}); }},
      {"a pair beyond the group's sources",
       [&](CompiledExecution& root) {
         // The group now also covers f1324, so its total would include the pair (h0, f1324), which
         // the source group does not ask for.
         ProcessPhysics physics = test::toy_replay_physics();
         physics.reduction.groups = {test::toy_group("group:0", "h0", "f1234", {"h0"}, {"f1234", "f1324"})};
         sector(root).resolved_physics = build_resolved_physics_metadata(std::move(physics));
       }},
  };
  for (const auto& c : cases) {
    const auto e = replay_execution();
    c.edit(*e);
    const auto replay = prepare_lc_topology_replay(*e, *e->resolved_physics);
    const auto selection = select_lc_topology_replay(*e, *e->resolved_physics, *replay, std::nullopt, std::nullopt);
    EXPECT_FALSE(selection->source_groups[0].direct_total.has_value()) << c.name;
  }

  // Two entries of 0.5 on one compact source sum to the uniform factor 1.
  const auto e = replay_execution();
  // The replay is written by hand instead of prepared, so that two entries share one source. Their
  // weights add up to 0.5 + 0.5 = 1.0, the factor expected in the plan below.
  const ResolvedLcTopologyReplay halves{{{{1, 0, 0.5}}, {{1, 0, 0.5}}, {}}, 3};
  const auto selection = select_lc_topology_replay(*e, *e->resolved_physics, halves, std::nullopt, std::nullopt);
  ASSERT_EQ(selection->source_groups.size(), 1u);
  EXPECT_EQ(selection->source_groups[0].direct_total, (DirectTotalPlan{1, 0, 1.0}));
}

// ---------------------------------------------------------------------------------------------
// Rebinding for an alias.

// A three-leg level with LC replay mappings {(0, 2)} and {(0, 1), (1, 0)}, its helicity-sum level
// and one helicity-selector level with the same mappings, and a keyed level of its own mappings.
std::unique_ptr<CompiledExecution> alias_tree() {
  // Builds one level whose current and base permutations start out equal. The parameter is copied
  // and measured first and moved last; moving it earlier would leave the other fields with an
  // empty list.
  const auto level = [](std::vector<LcLabelPermutation> mappings) {
    auto e = std::make_unique<CompiledExecution>();
    e->external_leg_count = 3;
    e->lc_topology_replay.label_permutations = mappings;
    e->lc_topology_replay.entries.resize(mappings.size());
    e->lc_topology_replay_enabled = true;
    e->lc_base_label_permutations = std::make_shared<const std::vector<LcLabelPermutation>>(std::move(mappings));
    return e;
  };
  const std::vector<LcLabelPermutation> mappings = {{{0, 2}}, {{0, 1}, {1, 0}}};
  auto root = level(mappings);
  root->helicity_sum_execution = level(mappings);
  root->helicity_selector_executions.push_back(level(mappings));
  // This level has the same mappings as the others, so any difference after an alias is applied
  // comes from being keyed.
  root->color_selector_executions.emplace(4, level(mappings));
  return root;
}

TEST(RuntimeAliasRebinding, RelabelsReplayMappingsThroughThePermutation) {
  // An alias sends label i to permutation[i] on both sides of a pair. With {2, 0, 1}, label 0
  // becomes 2, 1 becomes 0 and 2 becomes 1, so (0, 2) turns into (2, 1), and {(0, 1), (1, 0)}
  // turns into {(2, 0), (0, 2)}.
  const std::vector<LcLabelPermutation> base = {{{0, 2}}, {{0, 1}, {1, 0}}};
  // The three rejected permutations repeat a label, are too short for three legs, and use label 3
  // where only 0 to 2 exist. In those cases the expected mappings are the base ones, so a rejected
  // alias must leave the levels as they were.
  const struct {
    std::vector<std::uint64_t> permutation;
    test::Outcome expected;
    std::vector<LcLabelPermutation> mappings;
  } cases[] = {
      {{1, 0, 2}, test::ok(), {{{1, 2}}, {{1, 0}, {0, 1}}}},
      {{2, 0, 1}, test::ok(), {{{2, 1}}, {{2, 0}, {0, 2}}}},
      {{0, 1, 2}, test::ok(), base},
      {{0, 0, 2}, test::artifact("process alias has an invalid public-label permutation for LC topology replay"), base},
      {{0, 1}, test::artifact("process alias has an invalid public-label permutation for LC topology replay"), base},
      {{0, 1, 3}, test::artifact("process alias has an invalid public-label permutation for LC topology replay"), base},
  };
  for (const auto& c : cases) {
    const auto root = alias_tree();
    EXPECT_EQ(test::outcome_of([&] { apply_alias_label_permutation(*root, c.permutation); }), c.expected)
        << ::testing::PrintToString(c.permutation);
    EXPECT_EQ(root->lc_topology_replay.label_permutations, c.mappings);
    EXPECT_EQ(root->helicity_sum_execution->lc_topology_replay.label_permutations, c.mappings);
    EXPECT_EQ(root->helicity_selector_executions[0]->lc_topology_replay.label_permutations, c.mappings);
    EXPECT_EQ(root->color_selector_executions.at(4)->lc_topology_replay.label_permutations, base);  // keyed: not visited
  }

  // A second alias starts again from the base permutations; a level without replay only checks.
  const auto root = alias_tree();
  apply_alias_label_permutation(*root, std::vector<std::uint64_t>{1, 0, 2});
  // Relabelling the result of the first alias would give (0, 2) to (1, 2) to (0, 1). The expected
  // (2, 1) comes from applying only the second permutation to the base pair.
  apply_alias_label_permutation(*root, std::vector<std::uint64_t>{2, 0, 1});
  EXPECT_EQ(root->lc_topology_replay.label_permutations, (std::vector<LcLabelPermutation>{{{2, 1}}, {{2, 0}, {0, 2}}}));
  // With replay switched off, the root keeps its mappings from the previous alias, yet the walk
  // still goes on to its children: the helicity-sum level is back at the base mappings under the
  // identity.
  root->lc_topology_replay_enabled = false;
  apply_alias_label_permutation(*root, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(root->lc_topology_replay.label_permutations, (std::vector<LcLabelPermutation>{{{2, 1}}, {{2, 0}, {0, 2}}}));
  EXPECT_EQ(root->helicity_sum_execution->lc_topology_replay.label_permutations, base);
}

TEST(RuntimeAliasRebinding, BindsPhysicsAndRenamesOverridesThroughTheTree) {
  const auto root = replay_execution();
  root->helicity_sum_execution = std::make_unique<CompiledExecution>();  // no override: shares the metadata
  // Fills the replay cache, so that finding it null after the binding proves that the binding
  // cleared it.
  const auto replay = prepare_lc_topology_replay(*root, *root->resolved_physics);
  const auto metadata = build_resolved_physics_metadata(test::toy_replay_physics());
  bind_runtime_physics_metadata(*root, metadata);
  EXPECT_EQ(root->resolved_physics, metadata);
  EXPECT_EQ(root->lc_replay_cache, nullptr);
  EXPECT_EQ(root->helicity_sum_execution->resolved_physics, metadata);
  const CompiledExecution& sector = *root->color_selector_executions.at(0);
  // A level with its own reduction override cannot share the root's metadata; it gets a separate
  // object whose reduction is the override.
  ASSERT_NE(sector.resolved_physics, metadata);
  EXPECT_EQ(sector.resolved_physics->physics.reduction, *sector.physics_reduction);

  const AliasIdMap helicities = {{"h0", "h:+0,+0,+0,+0"}};
  const AliasIdMap colors = {{"f1234", "flow:2,1,3,4"}};
  remap_runtime_reduction_overrides(*root, helicities, colors);
  const ReductionGroup& renamed = root->color_selector_executions.at(0)->physics_reduction->groups[0];
  // Renaming covers the representative ids and both physical id lists, while the evaluator group
  // id stays the same.
  EXPECT_EQ(renamed, test::toy_group("group:0", "h:+0,+0,+0,+0", "flow:2,1,3,4", {"h:+0,+0,+0,+0"}, {"flow:2,1,3,4"}));

  // An empty map does not mean that nothing is to be renamed: an id without an entry is an error.
  // Helicities are looked up first, so the colour case needs a complete helicity map to get that
  // far.
  const struct {
    const char* name;
    AliasIdMap helicities;
    AliasIdMap colors;
    std::string message;
  } cases[] = {
      {"representative helicity, even with an empty map", {}, {},
       "reduction override representative helicity h0 is absent from alias remapping"},
      {"representative colour", helicities, {}, "reduction override representative color f1234 is absent from alias remapping"},
  };
  for (const auto& c : cases) {
    // The tree above already carries the renamed ids, so the original h0 and f1234 are only found
    // in a new one.
    const auto fresh = replay_execution();
    EXPECT_EQ(test::outcome_of([&] { remap_runtime_reduction_overrides(*fresh, c.helicities, c.colors); }),
              test::integrity(c.message))
        << c.name;
  }
  ReductionGroup& group = root->color_selector_executions.at(0)->physics_reduction->groups[0];
  group.physical_helicity_ids = {"h:+0,+0,+0,+0"};
  // The first colour and the representative are covered by the identity maps below, so the lookup
  // fails exactly at the second physical colour.
  group.physical_color_ids = {"flow:2,1,3,4", "unmapped"};
  const AliasIdMap identity_h = {{"h:+0,+0,+0,+0", "h:+0,+0,+0,+0"}};
  const AliasIdMap identity_c = {{"flow:2,1,3,4", "flow:2,1,3,4"}};
  EXPECT_EQ(test::outcome_of([&] { remap_runtime_reduction_overrides(*root, identity_h, identity_c); }),
            test::integrity("reduction override physical color unmapped is absent from alias remapping"));

  // Unlike the label permutation, the PDG order also reaches the keyed sector level.
  set_runtime_external_pdg_order(*root, std::vector<std::int32_t>{21, 21, 2, -2});
  EXPECT_EQ(root->color_selector_executions.at(0)->external_pdg_order, (std::vector<std::int32_t>{21, 21, 2, -2}));
  EXPECT_EQ(root->helicity_sum_execution->external_pdg_order, (std::vector<std::int32_t>{21, 21, 2, -2}));
  (void)replay;
}

}  // namespace
}  // namespace trindle
