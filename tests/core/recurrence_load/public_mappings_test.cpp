/*
 * Checks how a plan's colour flows and helicities are matched to the axes of the process physics,
 * along two routes. One route searches for the match, from public flow bindings or from helicity
 * values; the other is given a finished mapping and returns it once it has passed the checks. Both
 * run on small plans built from edited parts, and the refusal tables compare exact messages, so
 * they also pin down which rule is reported for a given fault.
 */
#include "engine/recurrence/load/public_mappings.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_load_fixture.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

LcColorFlow lc_flow(std::string id) {
  LcColorFlow flow;
  flow.id = std::move(id);
  return flow;
}

// The id equals the one in the binding of the contracted case below, so that case passes the
// comparison of ids and fails on the kind of component.
ContractedColor contracted_component() {
  ContractedColor c;
  c.id = "contracted";
  return c;
}

// A tiny topology-replay plan of two LC sectors whose second replay target serves `second_flow`.
DirectRecurrencePlan two_target_replay_plan(std::uint32_t second_flow) {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts();
  parts.physical_lc_sectors = 2;
  DirectReplayTarget second = parts.replay_targets[0];
  second.public_flow = second_flow;
  // Both starts are taken before anything is appended, so the second target's slices begin where
  // the existing entries end.
  second.permutation_start = parts.source_permutations.size();
  second.helicity_map_start = parts.replay_helicity_map.size();
  for (std::uint32_t i = 0; i < second.permutation_count; ++i) {
    // Copies from index 0, which relies on the first target's slices starting there. Both targets
    // then read equal permutations, signs and helicity maps.
    parts.source_permutations.push_back(parts.source_permutations[i]);
    parts.replay_momentum_signs.push_back(parts.replay_momentum_signs[i]);
  }
  for (std::uint32_t i = 0; i < second.helicity_map_count; ++i) parts.replay_helicity_map.push_back(parts.replay_helicity_map[i]);
  parts.replay_targets.push_back(second);
  // Building accepts two targets with the same public flow, so second_flow = 0 gives a plan that
  // the mapping functions have to refuse themselves.
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// A tiny all-flow-union plan of two LC sectors, its one destination in sector 0.
DirectRecurrencePlan two_sector_union_plan() {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion);
  // Sector 1 is then a valid index without a destination, which the refusal cases rely on.
  parts.physical_lc_sectors = 2;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

TEST(RecurrencePublicColorFlows, MapEachPublicFlowOntoItsPlanTarget) {
  const std::vector<ColorComponent> two_flows = {lc_flow("a"), lc_flow("b")};
  const DirectRecurrencePlan replay = two_target_replay_plan(1);
  // Under topology replay the last number of a binding picks the target and the middle one is
  // passed over: 9 is beyond both sectors and does no harm. Flow a goes to 1 and b to 0. The union
  // plan below does the reverse, using the middle number and passing over 7 and 8.
  EXPECT_EQ(map_public_color_flows_to_plan(replay, std::vector<RecurrencePublicColorFlow>{{"a", 9, 1}, {"b", 9, 0}},
                                           two_flows),
            (std::vector<std::uint32_t>{1, 0}));
  // Under all-flow union two public flows may share their construction sector.
  const DirectRecurrencePlan union_plan = two_sector_union_plan();
  EXPECT_EQ(map_public_color_flows_to_plan(union_plan, std::vector<RecurrencePublicColorFlow>{{"a", 0, 7}, {"b", 0, 8}},
                                           two_flows),
            (std::vector<std::uint32_t>{0, 0}));
}

TEST(RecurrencePublicColorFlows, RefuseBindingsThatDoNotMatchPhysicsAndPlan) {
  struct FlowCase {
    std::string name;
    std::function<DirectRecurrencePlan()> plan;
    std::vector<RecurrencePublicColorFlow> bindings;
    std::vector<ColorComponent> components;
    Outcome outcome;
  };
  const auto replay = [] { return two_target_replay_plan(1); };
  const std::vector<ColorComponent> ab = {lc_flow("a"), lc_flow("b")};
  // The repeated replay target is reported although the bindings are empty, so the plan is checked
  // before coverage. Sector 1 of the union plan lies within the count of two, yet it fails like
  // the out-of-range target 2. In the last case the one binding covers its one component and takes
  // target 1, which leaves target 0 without a flow.
  const std::vector<FlowCase> cases = {
      {"repeated replay target", [] { return two_target_replay_plan(0); }, {}, ab,
       integrity("recurrence direct plan repeats a public replay target")},
      {"one binding short", replay, {{"a", 0, 0}}, ab,
       integrity("recurrence public color-flow bindings do not cover the physics axis")},
      {"binding order", replay, {{"b", 0, 1}, {"a", 0, 0}}, ab,
       integrity("recurrence public color-flow binding order disagrees with physics.json")},
      {"contracted component", replay, {{"a", 0, 0}, {"contracted", 0, 1}}, {lc_flow("a"), contracted_component()},
       integrity("recurrence public color-flow binding references a non-LC component")},
      {"shared replay target", replay, {{"a", 0, 0}, {"b", 0, 0}}, ab,
       integrity("recurrence public color-flow target is absent or repeated in the direct plan")},
      {"target beyond the sectors", replay, {{"a", 0, 0}, {"b", 0, 2}}, ab,
       integrity("recurrence public color-flow target is absent or repeated in the direct plan")},
      {"sector without a destination", two_sector_union_plan, {{"a", 0, 0}, {"b", 1, 0}}, ab,
       integrity("recurrence public color-flow target is absent or repeated in the direct plan")},
      {"replay target left over", replay, {{"a", 0, 1}}, {lc_flow("a")},
       integrity("recurrence direct-plan flow destinations do not match the public color-flow axis")},
  };
  for (const FlowCase& c : cases) {
    // Built outside the measured call, so a refusal while building the plan cannot pass for the
    // expected one.
    const DirectRecurrencePlan plan = c.plan();
    EXPECT_EQ(outcome_of([&] { map_public_color_flows_to_plan(plan, c.bindings, c.components); }), c.outcome)
        << c.name;
  }
}

TEST(RecurrencePublicColorFlows, ContractedPlansExposeOneContractedComponent) {
  const DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::ContractedColorUnion));
  const std::vector<ColorComponent> contracted = {contracted_component()};
  EXPECT_TRUE(map_public_color_flows_to_plan(plan, {}, contracted).empty());
  // One message covers both faults: a component of the wrong kind, and a binding even when it
  // names the contracted component itself.
  const Outcome refused = integrity(
      "contracted recurrence must expose exactly one contracted color component and no public flow bindings");
  const std::vector<ColorComponent> lc = {lc_flow("a")};
  EXPECT_EQ(outcome_of([&] { map_public_color_flows_to_plan(plan, {}, lc); }), refused);
  const std::vector<RecurrencePublicColorFlow> binding = {{"contracted", 0, 0}};
  EXPECT_EQ(outcome_of([&] { map_public_color_flows_to_plan(plan, binding, contracted); }), refused);

  const std::vector<std::string> no_ids;
  EXPECT_TRUE(map_public_flows_to_plan_sectors(plan, {}, no_ids, contracted).empty());
  EXPECT_EQ(outcome_of([&] { map_public_flows_to_plan_sectors(plan, {}, no_ids, lc); }),
            integrity("process-ready contracted recurrence has an invalid public color axis"));
}

TEST(RecurrenceResolvedHelicities, MapEachRowOntoItsOnePhysicsConfiguration) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  ProcessPhysics physics = test::three_gluon_physics();
  // The plan's one resolved row has the values of physics row 0. After the exchange they sit in
  // row 1, so the expected 1 shows that rows are matched by value and not by position.
  std::swap(physics.helicities[0], physics.helicities[1]);
  EXPECT_EQ(resolve_plan_helicities_against_physics(plan, physics), (std::vector<std::uint64_t>{1}));

  struct HelicityCase {
    std::string name;
    std::function<void(ProcessPhysics&)> edit;
    Outcome outcome;
  };
  // Row 0 already holds 1, -1, 1, so writing the same to row 1 gives two matches, and clearing the
  // list gives none; a match has to be unique. The last case lengthens the particle list alone, so
  // the plan's width is held against the number of legs.
  const std::vector<HelicityCase> cases = {
      {"duplicate physics helicities", [](ProcessPhysics& p) { p.helicities[1].values = {1, -1, 1}; },
       integrity("recurrence resolved helicity 0 maps to 2 physics helicities")},
      {"no physics helicities", [](ProcessPhysics& p) { p.helicities.clear(); },
       integrity("recurrence resolved helicity 0 maps to 0 physics helicities")},
      {"four legs", [](ProcessPhysics& p) { p.external_particles.push_back(p.external_particles[0]); },
       integrity("recurrence resolved-helicity width disagrees with the physics axis")},
  };
  for (const HelicityCase& c : cases) {
    ProcessPhysics edited_physics = test::three_gluon_physics();
    c.edit(edited_physics);
    EXPECT_EQ(outcome_of([&] { resolve_plan_helicities_against_physics(plan, edited_physics); }), c.outcome) << c.name;
  }
}

TEST(RecurrenceProcessReadyMappings, CheckTheRecipeFlowMapping) {
  const std::vector<ColorComponent> ab = {lc_flow("a"), lc_flow("b")};
  const std::vector<std::string> ids = {"a", "b"};
  const DirectRecurrencePlan replay = two_target_replay_plan(1);
  const DirectRecurrencePlan union_plan = two_sector_union_plan();
  // Replay needs a different sector for each flow, while two union flows may both name sector 0.
  EXPECT_EQ(map_public_flows_to_plan_sectors(replay, std::vector<std::uint32_t>{1, 0}, ids, ab),
            (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(map_public_flows_to_plan_sectors(union_plan, std::vector<std::uint32_t>{0, 0}, ids, ab),
            (std::vector<std::uint32_t>{0, 0}));
  struct RecipeFlowCase {
    std::string name;
    const DirectRecurrencePlan* plan;
    std::vector<std::uint32_t> mapping;
    std::vector<std::string> ids;
    Outcome outcome;
  };
  // The second 0 finds its replay sector already taken and is reported as absent, just like union
  // sector 1, which has no destination at all.
  const std::vector<RecipeFlowCase> cases = {
      {"one id short", &replay, {1, 0}, {"a"},
       integrity("process-ready recurrence flow mapping does not cover the LC physics axis")},
      {"ids swapped", &replay, {1, 0}, {"b", "a"}, integrity("process-ready recurrence flow IDs disagree with the physics axis")},
      {"replay sector twice", &replay, {0, 0}, ids,
       integrity("process-ready recurrence flow mapping references an absent plan sector")},
      {"sector without destination", &union_plan, {0, 1}, ids,
       integrity("process-ready recurrence flow mapping references an absent plan sector")},
  };
  for (const RecipeFlowCase& c : cases) {
    EXPECT_EQ(outcome_of([&] { map_public_flows_to_plan_sectors(*c.plan, c.mapping, c.ids, ab); }), c.outcome) << c.name;
  }
  const std::vector<ColorComponent> one = {lc_flow("a")};
  // Stands outside the table because it needs a shorter physics axis: the one flow takes sector 1,
  // and destination 0 is left uncovered.
  EXPECT_EQ(outcome_of([&] {
              map_public_flows_to_plan_sectors(replay, std::vector<std::uint32_t>{1}, std::vector<std::string>{"a"}, one);
            }),
            integrity("process-ready recurrence flow mapping does not cover the plan destinations"));
  // A plan whose targets repeat, refused as the manifest route refuses it, whatever the mapping.
  const DirectRecurrencePlan repeated = two_target_replay_plan(0);
  EXPECT_EQ(outcome_of([&] { map_public_flows_to_plan_sectors(repeated, std::vector<std::uint32_t>{0, 1}, ids, ab); }),
            integrity("recurrence direct plan repeats a public replay target"));
}

TEST(RecurrenceProcessReadyMappings, CheckTheRecipeHelicityMapping) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  const ProcessPhysics physics = test::three_gluon_physics();
  EXPECT_EQ(map_resolved_helicities_to_physics(plan, std::vector<std::uint64_t>{0}, physics.helicities),
            (std::vector<std::uint64_t>{0}));
  struct RecipeHelicityCase {
    std::vector<std::uint64_t> mapping;
    Outcome outcome;
  };
  // The plan has one resolved row, so two entries are one too many. Physics has rows 0 and 1:
  // index 2 is off the axis, and 1 is on it but holds other values.
  const std::vector<RecipeHelicityCase> cases = {
      {{0, 1}, integrity("process-ready helicity mapping has the wrong size")},
      {{2}, integrity("process-ready recurrence helicity mapping is outside the physics axis")},
      {{1}, integrity("process-ready recurrence helicity mapping disagrees with the direct plan")},
  };
  for (const RecipeHelicityCase& c : cases) {
    EXPECT_EQ(outcome_of([&] { map_resolved_helicities_to_physics(plan, c.mapping, physics.helicities); }), c.outcome);
  }
  // Two physics rows of the row's values: refused whichever the mapping names, as the manifest route
  // refuses the plan.
  ProcessPhysics twins = physics;
  twins.helicities[1].values = twins.helicities[0].values;
  const Outcome twin = integrity("recurrence resolved helicity 0 maps to 2 physics helicities");
  EXPECT_EQ(outcome_of([&] { resolve_plan_helicities_against_physics(plan, twins); }), twin);
  // Either row agrees with the plan when looked at alone, so a check of just the named row would
  // accept both mappings. The refusal needs a count over the physics rows.
  for (const std::uint64_t row : {0, 1}) {
    EXPECT_EQ(outcome_of([&] { map_resolved_helicities_to_physics(plan, std::vector<std::uint64_t>{row}, twins.helicities); }),
              twin);
  }
}

}  // namespace
}  // namespace trindle
