/*
 * Checks which execution manifests the generic runtime accepts and the exact error for those it
 * refuses. Nearly all tests are tables: a row names an edit to a small toy manifest and the
 * outcome expected of it, and helpers make the edits that need several fields to change together.
 * The tables go from the manifest's own fields to the parameter layout, the topology replay and
 * the executions nested inside a manifest. The last test hands an invalid manifest to the full
 * entry point with a recording loader, to show that the checks come before the compiled load.
 */
#include "engine/compiled/validation/generic_runtime_validation.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/loading/runtime_load.hpp"
#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::ManifestCase;
using test::toy_manifest;

// Returns a reference into the manifest, so edits through it change the case's manifest; a later
// push_back to the same vector may invalidate it.
GenericRuntimeModelParameterManifest& model_parameter(ExecutionManifest& m) {
  return m.runtime_schema.model_parameters.at(0);
}

// A second model parameter "MW" at index 1 of a layout of two.
void add_model_parameter(ExecutionManifest& m) {
  // Taken as a value: the push_back below may move the vector's elements, and a reference to the
  // first one would not survive that.
  GenericRuntimeModelParameterManifest second = model_parameter(m);
  second.name = "MW";
  second.parameter_index = 1;
  m.runtime_schema.model_parameters.push_back(second);
  // The layout has to follow the list, or the rows that use this helper would fail on the counts
  // instead of on what they mean to test.
  GenericParameterLayoutManifest& layout = m.runtime_schema.parameter_layout;
  layout.model_parameter_count = 2;
  // The toy flattens to 25 values, so the second parameter makes 26 and sits at the last index,
  // 25. Model parameters are real, so that index joins the real-valued inputs.
  layout.parameter_count_if_flattened = 26;
  layout.real_valued_inputs.push_back(25);
}

// The kind of error is part of what is checked: an unsupported schema, plan kind or census basis
// is a compatibility error, counts that contradict each other are integrity errors, and other
// malformed content is an artifact error.
TEST(GenericRuntimeValidation, ChecksTheManifestAsAWhole) {
  // The first row makes no edit and shows that the toy itself passes, so the refusals below come
  // from the edits. Some rows mark the strictness of a comparison: process keys differ by letter
  // case alone, and an extra census key is refused even with a count of zero. Missing stage
  // evaluators and an unavailable runtime give the same message.
  const ManifestCase cases[] = {
      {"the toy", [](ExecutionManifest&) {}, test::ok()},
      {"schema 2", [](ExecutionManifest& m) { m.schema_version = 2; },
       test::compatibility("unsupported execution manifest kind \"velmorra-runtime-execution\" schema 2; regenerate the "
                           "artifact with VelMorra 0.1.0 or newer")},
      {"a plan of another kind", [](ExecutionManifest& m) { m.runtime_schema.kind = "plan"; },
       test::compatibility("unsupported execution-plan kind \"plan\" schema 3; regenerate the artifact with VelMorra "
                           "0.1.0 or newer")},
      {"a process key of other letter case", [](ExecutionManifest& m) { m.runtime_schema.process_key = "HH_hh"; },
       test::artifact("generic runtime schema process identity does not match manifest")},
      {"another blueprint", [](ExecutionManifest& m) { m.compiled.kind = "eager"; },
       test::artifact("schema-v3 execution manifests require a generic-dag-stage-blueprint")},
      {"no stage evaluators", [](ExecutionManifest& m) { m.compiled.stage_evaluators.reset(); },
       test::artifact("schema-v3 execution manifest has no serialized stage evaluators; regenerate the artifact")},
      {"a route not available", [](ExecutionManifest& m) { m.compiled.runtime_available = false; },
       test::artifact("schema-v3 execution manifest has no serialized stage evaluators; regenerate the artifact")},
      {"a truncated DAG", [](ExecutionManifest& m) { m.dag_summary.truncated = true; },
       test::artifact("generic DAG schema-v3 artifact was truncated during current construction")},
      {"more evaluations than interactions", [](ExecutionManifest& m) { m.dag_summary.interaction_evaluation_count = 2; },
       test::integrity("generic DAG interaction-evaluation count exceeds its interaction count")},
      {"another census basis", [](ExecutionManifest& m) { m.materialization_census.basis = "lazy"; },
       test::compatibility("compiled materialization census ABI or basis is unsupported")},
      {"a sixth census key of count zero", [](ExecutionManifest& m) { m.materialization_census.final["stage_count"] = 0; },
       test::integrity("compiled materialization census disagrees with the persisted DAG")},
      {"a final census not equal to the peak", [](ExecutionManifest& m) { m.materialization_census.final_equals_peak = false; },
       test::integrity("compiled materialization census disagrees with the persisted DAG")},
      {"a PDG order of three legs", [](ExecutionManifest& m) { m.external_pdg_order.pop_back(); },
       test::artifact("generic runtime schema external particle count does not match external_pdg_order")},
      {"labels 1, 2, 4", [](ExecutionManifest& m) { m.runtime_schema.external_particles[2].label = 4; },
       test::artifact("generic external particle labels must be contiguous; got 4 at index 2")},
      {"another PDG code", [](ExecutionManifest& m) { m.runtime_schema.external_particles[1].pdg = 24; },
       test::artifact("generic external particle metadata mismatch at index 1")},
      {"no outgoing PDG code", [](ExecutionManifest& m) { m.runtime_schema.external_particles[3].outgoing_pdg = 0; },
       test::artifact("generic external particle 3 has invalid role or outgoing PDG")},
  };
  test::expect_manifest_cases(cases);
}

// Covers the flattened input vector, whose length and real-valued indices must agree with the
// source components, momentum slots and model parameters, and then the parameter records and
// momentum slots themselves.
TEST(GenericRuntimeValidation, ChecksTheParameterLayoutAndMomentumSlots) {
  // In the toy the real-valued inputs start at index 4, right after the four complex source
  // components, so writing 4 into the second entry repeats the first. External labels count from
  // 1, which makes label 0 in a momentum slot invalid.
  const ManifestCase cases[] = {
      {"real source components", [](ExecutionManifest& m) { m.runtime_schema.parameter_layout.source_components_complex = false; },
       test::artifact("generic runtime schema requires complex source components and real momenta")},
      {"a flattened count of one more",
       [](ExecutionManifest& m) { m.runtime_schema.parameter_layout.parameter_count_if_flattened = 26; },
       test::artifact("generic runtime schema flattened parameter count is inconsistent")},
      {"a real input twice", [](ExecutionManifest& m) { m.runtime_schema.parameter_layout.real_valued_inputs[1] = 4; },
       test::artifact("generic runtime schema real-valued input indices are inconsistent")},
      {"two parameters", add_model_parameter, test::ok()},
      {"two parameters of one name",
       [](ExecutionManifest& m) {
         // The second parameter is added with a matching layout first, so the shared name is the
         // only thing wrong.
         add_model_parameter(m);
         m.runtime_schema.model_parameters[1].name = "MH";
       },
       test::artifact("generic runtime schema contains invalid model-parameter metadata")},
      {"two parameters of one index",
       [](ExecutionManifest& m) {
         // The names still differ here; the index alone collides, with the first parameter's 0.
         add_model_parameter(m);
         m.runtime_schema.model_parameters[1].parameter_index = 0;
       },
       test::artifact("generic runtime schema contains invalid model-parameter metadata")},
      {"an empty runtime name",
       [](ExecutionManifest& m) {
         // An empty runtime name is not the same as an absent one. The component is set as well,
         // so that the empty name is the only defect.
         model_parameter(m).runtime_name = "";
         model_parameter(m).complex_component = "real";
       },
       test::artifact("generic runtime schema contains invalid model-parameter metadata")},
      {"a runtime component", [](ExecutionManifest& m) {
         // A runtime name and a component belong together: this pair passes, while the next row
         // sets the component alone and is refused.
         model_parameter(m).runtime_name = "GC_1";
         model_parameter(m).complex_component = "imag";
       },
       test::ok()},
      {"a component without a runtime name", [](ExecutionManifest& m) { model_parameter(m).complex_component = "real"; },
       test::artifact("generic runtime schema contains invalid model-parameter metadata")},
      {"a NaN default", [](ExecutionManifest& m) { model_parameter(m).default_value = std::nan(""); },
       test::artifact("generic runtime schema contains invalid model-parameter metadata")},
      {"a momentum slot of label 0", [](ExecutionManifest& m) { m.runtime_schema.momentum_slots[4].external_labels = {1, 0}; },
       test::artifact("generic momentum slot 4 has invalid external label 0")},
      {"a momentum slot of other components", [](ExecutionManifest& m) { m.runtime_schema.momentum_slots[2].component_start = 9; },
       test::artifact("generic momentum slot 2 is inconsistent")},
  };
  test::expect_manifest_cases(cases);

  // No model parameters and no momentum slots: the flattened vector is the source components.
  std::unique_ptr<ExecutionManifest> m = toy_manifest();
  // The layout check is called directly here, because the toy's source records still refer to
  // momentum slots and a check of the whole manifest would stumble over them.
  ExecutionPlan& plan = m->runtime_schema;
  plan.model_parameters.clear();
  plan.momentum_slots.clear();
  // The four source components are complex, so with no momenta and no parameters the list of
  // real-valued inputs is empty too.
  plan.parameter_layout = {4, 0, 0, 4, 6, true, true, {}};
  EXPECT_EQ(test::outcome_of([&] { validate_generic_parameter_layout(plan); }), test::ok());
}

// An LC topology replay of the toy's four legs.
LcTopologyReplayManifest& lc_replay(ExecutionManifest& m, bool enabled) {
  // The replay is built in place inside the manifest and returned by reference, so a case can
  // spoil one part of it afterwards.
  LcTopologyReplayManifest& replay = m.compiled.lc_topology_replay.emplace();
  replay.enabled = enabled;
  replay.mode = "external-label-permutation";
  LcTopologyReplayGroupManifest& group = replay.groups.emplace_back();
  // Swaps legs 3 and 4. A permutation lists both directions of the swap, and legs 1 and 2 are not
  // mentioned.
  group.sector_permutations.emplace_back().label_permutation = {{3, 4}, {4, 3}};
  // One permutation in one group makes one replayed sector; a case that changes the groups has to
  // keep this count in step.
  replay.replayed_sector_count = 1;
  return replay;
}

// A disabled replay passes even with its permutations removed, while an enabled one must load,
// hold at least one mapping and stay within the four legs. A mode that cannot be loaded surfaces
// as an invalid argument, not as an artifact error like the other two refusals.
TEST(GenericRuntimeValidation, MapsLcTopologyReplaysOntoTheLegs) {
  const ManifestCase cases[] = {
      {"a disabled replay, not loaded",
       [](ExecutionManifest& m) { lc_replay(m, false).groups[0].sector_permutations.clear(); }, test::ok()},
      {"an enabled replay", [](ExecutionManifest& m) { lc_replay(m, true); }, test::ok()},
      {"an enabled replay of no mappings",
       [](ExecutionManifest& m) {
         // The count goes to zero together with the groups, so the refusal is about the missing
         // mappings and not about a count that disagrees.
         LcTopologyReplayManifest& replay = lc_replay(m, true);
         replay.groups.clear();
         replay.replayed_sector_count = 0;
       },
       test::artifact("enabled LC topology replay contains no sector mappings")},
      {"a mapping to leg 5",
       [](ExecutionManifest& m) { lc_replay(m, true).groups[0].sector_permutations[0].label_permutation = {{3, 5}, {5, 3}}; },
       test::artifact("LC topology replay mapping references an out-of-range external leg")},
      {"a replay that does not load", [](ExecutionManifest& m) { lc_replay(m, true).mode = "copy"; },
       test::invalid_argument("unsupported LC topology replay mode \"copy\"")},
  };
  test::expect_manifest_cases(cases);
}

HelicitySelectorExecutionManifest helicity_selector(std::vector<std::uint64_t> domains, SelectorScheduleMode mode) {
  HelicitySelectorExecutionManifest selector;
  selector.selector_domain_ids = std::move(domains);
  selector.schedule_mode = mode;
  // Each selector owns a fresh toy manifest, so a case can edit the nested execution without
  // touching its parent or a sibling.
  selector.execution = toy_manifest();
  return selector;
}

ColorSelectorExecutionManifest color_selector(std::int64_t sector) {
  ColorSelectorExecutionManifest selector;
  selector.materialized_sector_id = sector;
  selector.execution = toy_manifest();
  return selector;
}

// Creates the recurrence and an empty materialization inside it; the presence of the
// materialization is what the mode rules below look at.
void materialize(ExecutionManifest& m) { m.runtime_schema.helicity_recurrence.emplace().materialization.emplace(); }

// An execution can carry a helicity sum, helicity selectors and colour selectors, each with a
// whole manifest of its own. The rows fix which of these may nest: a helicity sum may hold colour
// selectors but no helicity selectors, a colour selector may not hold a helicity sum, and what a
// helicity selector may hold depends on its schedule mode.
TEST(GenericRuntimeValidation, AllowsOnlyTheShapesOfNestedExecutions) {
  const auto parent_closure = SelectorScheduleMode::ParentClosure;
  const auto nested_runtime = SelectorScheduleMode::NestedRuntime;
  const ManifestCase cases[] = {
      {"a helicity sum carrying colour selectors",
       [](ExecutionManifest& m) {
         // The nested manifest has to exist before anything can be added to it, hence the
         // assignment first.
         m.helicity_sum_execution = toy_manifest();
         m.helicity_sum_execution->color_selector_executions.push_back(color_selector(0));
       },
       test::ok()},
      {"a helicity sum carrying a helicity selector",
       [&](ExecutionManifest& m) {
         m.helicity_sum_execution = toy_manifest();
         m.helicity_sum_execution->helicity_selector_executions.push_back(helicity_selector({0}, parent_closure));
       },
       test::integrity("compiled helicity-sum execution contains a recursively nested auxiliary execution")},
      {"a broken helicity sum",
       [](ExecutionManifest& m) {
         // The nested manifest gets the same checks as the outer one: the message is the one a
         // truncated outer manifest gives.
         m.helicity_sum_execution = toy_manifest();
         m.helicity_sum_execution->dag_summary.truncated = true;
       },
       test::artifact("generic DAG schema-v3 artifact was truncated during current construction")},
      {"a parent-closure selector without materialization",
       [&](ExecutionManifest& m) {
         // A helicity recurrence on its own is allowed in parent-closure mode; only a
         // materialization inside it is refused, as a later row shows.
         m.helicity_selector_executions.push_back(helicity_selector({0, 1}, parent_closure));
         m.helicity_selector_executions[0].execution->runtime_schema.helicity_recurrence.emplace();
       },
       test::ok()},
      {"two selectors sharing a domain",
       [&](ExecutionManifest& m) {
         // The first selector claims domains 0 and 1 and the second claims 1 again, so the message
         // names 1. Domains must be unique across all selectors, and the next row shows that the
         // same holds within one.
         m.helicity_selector_executions.push_back(helicity_selector({0, 1}, parent_closure));
         m.helicity_selector_executions.push_back(helicity_selector({1}, parent_closure));
         // With the execution gone, the expected message can only appear if the duplicate is found
         // before the second selector's manifest is read.
         m.helicity_selector_executions[1].execution.reset();  // never looked at
       },
       test::integrity("compiled helicity-selector executions contain duplicate selector domain 1")},
      {"one selector naming a domain twice",
       [&](ExecutionManifest& m) { m.helicity_selector_executions.push_back(helicity_selector({2, 2}, parent_closure)); },
       test::integrity("compiled helicity-selector executions contain duplicate selector domain 2")},
      {"a selector carrying a colour selector",
       [&](ExecutionManifest& m) {
         // Colour selectors are allowed under a helicity sum, as the first row shows, but not
         // under this selector.
         m.helicity_selector_executions.push_back(helicity_selector({0}, parent_closure));
         m.helicity_selector_executions[0].execution->color_selector_executions.push_back(color_selector(0));
       },
       test::integrity("compiled helicity-selector execution contains an unsupported auxiliary execution")},
      {"a parent-closure selector with closure lanes",
       [&](ExecutionManifest& m) {
         // The mode of the outer selector decides here: being parent-closure, it may not hold
         // selectors of its own, whatever their mode.
         m.helicity_selector_executions.push_back(helicity_selector({0}, parent_closure));
         m.helicity_selector_executions[0].execution->helicity_selector_executions.push_back(
             helicity_selector({1}, parent_closure));
       },
       test::integrity("only a nested-runtime helicity-selector execution may contain closure lanes")},
      {"a nested-runtime selector without materialization",
       [&](ExecutionManifest& m) { m.helicity_selector_executions.push_back(helicity_selector({0}, nested_runtime)); },
       test::integrity("nested-runtime helicity-selector execution requires helicity materialization")},
      {"a parent-closure selector with materialization",
       [&](ExecutionManifest& m) {
         // The mirror of the row above: nested-runtime mode needs the materialization that
         // parent-closure mode forbids.
         m.helicity_selector_executions.push_back(helicity_selector({0}, parent_closure));
         materialize(*m.helicity_selector_executions[0].execution);
       },
       test::integrity("parent-closure helicity-selector execution cannot contain helicity materialization")},
      {"two colour selectors of one sector",
       [](ExecutionManifest& m) {
         // Sector ids are signed, and the message prints the repeated -4 as it stands.
         m.color_selector_executions.push_back(color_selector(-4));
         m.color_selector_executions.push_back(color_selector(-4));
       },
       test::integrity("compiled color-selector executions contain duplicate materialized sector -4")},
      {"a colour selector carrying a helicity sum",
       [](ExecutionManifest& m) {
         // The nested helicity sum is a valid toy, so it is refused for being there and not for
         // its content.
         m.color_selector_executions.push_back(color_selector(0));
         m.color_selector_executions[0].execution->helicity_sum_execution = toy_manifest();
       },
       test::integrity("compiled color-selector execution cannot contain auxiliary executions")},
  };
  test::expect_manifest_cases(cases);
}

// Runs the full entry point, where an order matters that the tables cannot show: validation first,
// then the compiled load.
TEST(GenericRuntimeValidation, RefusesAnInvalidManifestBeforeTheCompiledLoad) {
  test::RecordingCompiledLoader loader;
  std::unique_ptr<ExecutionManifest> invalid = toy_manifest();
  invalid->dag_summary.truncated = true;
  // The manifest is moved into the call, so `invalid` is spent afterwards.
  EXPECT_EQ(test::outcome_of([&] { validate_generic_runtime(std::move(invalid), {}, nullptr, &loader); }),
            test::artifact("generic DAG schema-v3 artifact was truncated during current construction"));
  // The error alone would not prove the order, since it could also be raised after a load; the
  // zero count does.
  EXPECT_EQ(loader.record.loads, 0);
}

}  // namespace
}  // namespace trindle
