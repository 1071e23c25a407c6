/*
 * Checks the rules for executions nested in a primary manifest, whether for the helicity sum, a
 * helicity selector or a colour selector, and the chunk schedules derived for colour sectors. The
 * nesting tables attach nested executions to a small manifest, spoil at most one property and
 * compare the whole error. An accepted row has to get through the checks of all three kinds,
 * whichever kind it adds. The last two tests instead name sectors on the stage and amplitude
 * output slots and ask for the schedule map.
 */
#include "engine/compiled/load/compiled_selector_executions.hpp"

#include <gtest/gtest.h>

#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::ManifestCase;
using test::recurrence_of;
using test::ToyMaterialization;

// Going through as_nested_execution gives the manifest the reduction override that the checks
// demand. Rows that want it missing use test::toy_recurrence_manifest directly.
std::unique_ptr<ExecutionManifest> nested_toy(ToyMaterialization materialization = ToyMaterialization::None) {
  return test::as_nested_execution(test::toy_recurrence_manifest(materialization));
}

// The checks run in a fixed order and the first to fail decides the outcome. A row that broke two
// rules would therefore test just the one found first.
void check_nested_executions(const ExecutionManifest& m) {
  check_helicity_sum_execution(m);
  check_helicity_selector_executions(m);
  check_color_selector_executions(m);
}

// Takes ownership of the nested manifest. The default argument is evaluated at each call, so two
// selectors do not share one.
void add_color_selector(ExecutionManifest& m, std::int64_t sector, std::unique_ptr<ExecutionManifest> nested = nested_toy()) {
  m.color_selector_executions.push_back({sector, std::move(nested)});
}

// The returned reference points into the vector and holds until the next append to it. Callers use
// it at once, or keep a reference to the nested manifest, which sits behind its owning pointer and
// does not move with the vector.
HelicitySelectorExecutionManifest& add_helicity_selector(ExecutionManifest& m, SelectorScheduleMode mode,
                                                         std::unique_ptr<ExecutionManifest> nested) {
  m.helicity_selector_executions.push_back({{test::kToyCompleteDomain}, mode, std::move(nested)});
  return m.helicity_selector_executions.back();
}

// A nested runtime brings its own helicity materialization and schedules. A parent closure has
// none and must share the value layout of its primary.
constexpr auto kNestedRuntime = SelectorScheduleMode::NestedRuntime;
constexpr auto kParentClosure = SelectorScheduleMode::ParentClosure;

TEST(CompiledSelectorExecutions, TheHelicitySumExecutionIsAPlainExecutionOfItsOwnReduction) {
  const ManifestCase cases[] = {
      {"one carrying colour selectors",
       [](ExecutionManifest& m) {
         m.helicity_sum_execution = nested_toy();
         // Colour selectors may sit inside the helicity-sum execution, while the helicity selector
         // of the next row may not. The sum execution is assigned first because the selector is
         // added through it.
         add_color_selector(*m.helicity_sum_execution, 0);
       },
       test::ok()},
      {"one carrying a helicity selector",
       [](ExecutionManifest& m) {
         m.helicity_sum_execution = nested_toy();
         add_helicity_selector(*m.helicity_sum_execution, kParentClosure, nested_toy());
       },
       test::integrity("compiled helicity-sum execution cannot contain another auxiliary execution")},
      {"one without reduction",
       [](ExecutionManifest& m) { m.helicity_sum_execution = test::toy_recurrence_manifest(); },
       test::integrity("compiled helicity-sum execution has no reduction override")},
      {"one with materialization",
       [](ExecutionManifest& m) { m.helicity_sum_execution = nested_toy(ToyMaterialization::Quotient); },
       test::integrity("compiled helicity-sum execution cannot contain helicity materialization")},
      {"one of another process key",
       [](ExecutionManifest& m) {
         m.helicity_sum_execution = nested_toy();
         m.helicity_sum_execution->key = "hh_other";
       },
       test::integrity("compiled helicity-sum execution does not match its primary process contract")},
  };
  test::expect_manifest_cases(cases, check_nested_executions, test::toy_recurrence_factory(ToyMaterialization::None));
}

TEST(CompiledSelectorExecutions, ColorSelectorsServeOneSectorEachWithoutNesting) {
  // Sector ids are compared by value and may be negative: 0 and -3 stand side by side, but -3
  // twice is refused.
  const ManifestCase cases[] = {
      {"two sectors", [](ExecutionManifest& m) { add_color_selector(m, 0), add_color_selector(m, -3); }, test::ok()},
      {"one sector twice", [](ExecutionManifest& m) { add_color_selector(m, -3), add_color_selector(m, -3); },
       test::integrity("compiled color-selector executions contain duplicate materialized sector -3")},
      {"one carrying a colour selector",
       [](ExecutionManifest& m) {
         add_color_selector(m, 0);
         // A colour-selector execution is a leaf. Even a selector for a different sector is
         // refused inside it, although a helicity-sum execution may hold one.
         add_color_selector(*m.color_selector_executions[0].execution, 1);
       },
       test::integrity("compiled color-selector execution cannot contain auxiliary executions")},
      {"one without reduction", [](ExecutionManifest& m) { add_color_selector(m, 0, test::toy_recurrence_manifest()); },
       test::integrity("compiled color-selector execution has no reduction override")},
      {"one of other PDG codes",
       [](ExecutionManifest& m) {
         add_color_selector(m, 0);
         // The process key and expression stay equal to the primary's; one differing external code
         // is enough to break the match.
         m.color_selector_executions[0].execution->external_pdg_order.back() = 21;
       },
       test::integrity("compiled color-selector execution does not match its primary process contract")},
  };
  test::expect_manifest_cases(cases, check_nested_executions, test::toy_recurrence_factory(ToyMaterialization::None));
}

TEST(CompiledSelectorExecutions, HelicitySelectorsServeCompleteDomainsOfThePrimarysMaterialization) {
  // A domain id doubles as a position in the primary's domain list. Id 9 is not in the list and is
  // called unknown, id 2 is found but is not complete, and id 5 is the complete one that the
  // helper fills in.
  const ManifestCase cases[] = {
      {"a nested runtime", [](ExecutionManifest& m) { add_helicity_selector(m, kNestedRuntime, nested_toy(ToyMaterialization::Quotient)); },
       test::ok()},
      {"a parent closure", [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy()); }, test::ok()},
      {"no domain",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy()).selector_domain_ids.clear(); },
       test::integrity("compiled helicity-selector execution 0 has no selector domains")},
      {"an unknown domain",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy()).selector_domain_ids = {9}; },
       test::integrity("compiled helicity-selector execution 0 references unknown selector domain 9")},
      {"an incomplete domain",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy()).selector_domain_ids = {2}; },
       test::integrity("compiled helicity-selector execution 0 references incomplete selector domain 2")},
      {"a domain whose id is not its position",
       [](ExecutionManifest& m) {
         add_helicity_selector(m, kParentClosure, nested_toy());
         // The domain at position 5 now calls itself 7. Looking up 5 still lands on it, and the
         // mismatch is reported with the text used for an incomplete domain.
         recurrence_of(m).selector_domains[test::kToyCompleteDomain].id = 7;
       },
       test::integrity("compiled helicity-selector execution 0 references incomplete selector domain 5")},
      {"a domain of two executions",
       [](ExecutionManifest& m) {
         // Each execution would be accepted alone; together they leave domain 5 with two lanes to
         // choose from.
         add_helicity_selector(m, kParentClosure, nested_toy());
         add_helicity_selector(m, kParentClosure, nested_toy());
       },
       test::integrity("compiled helicity-selector executions contain duplicate selector domain 5")},
      {"one carrying a colour selector",
       [](ExecutionManifest& m) { add_color_selector(*add_helicity_selector(m, kParentClosure, nested_toy()).execution, 0); },
       test::integrity("compiled helicity-selector execution cannot contain a helicity-sum or color-selector auxiliary "
                       "execution")},
      {"a parent closure carrying closure lanes",
       [](ExecutionManifest& m) {
         // The inner call attaches the outer lane, whose execution then receives a second one.
         // Such inner lanes are reserved for nested runtimes, and the outer lane here is a parent
         // closure.
         add_helicity_selector(*add_helicity_selector(m, kParentClosure, nested_toy()).execution, kParentClosure, nested_toy());
       },
       test::integrity("only a nested-runtime helicity-selector execution may contain closure lanes")},
      {"one without reduction",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, test::toy_recurrence_manifest()); },
       test::integrity("compiled helicity-selector execution has no reduction override")},
      {"one of another expression",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy()).execution->process = "h h > h"; },
       test::integrity("compiled helicity-selector execution does not match its primary process contract")},
      {"a nested runtime without materialization",
       [](ExecutionManifest& m) { add_helicity_selector(m, kNestedRuntime, nested_toy()); },
       test::integrity("nested-runtime helicity-selector execution requires helicity materialization")},
      {"a nested runtime of other complete domains",
       [](ExecutionManifest& m) {
         auto& nested = *add_helicity_selector(m, kNestedRuntime, nested_toy(ToyMaterialization::Quotient)).execution;
         // The domain ids still agree here and one source helicity differs, so the check has to
         // compare the contents of complete domains and not just their ids.
         recurrence_of(nested).selector_domains[test::kToyCompleteDomain].source_states[3].helicity = 1;
       },
       test::integrity("nested-runtime helicity-selector execution 0 disagrees with the primary complete-helicity domain "
                       "contract")},
      {"a nested runtime of other structural zeros",
       [](ExecutionManifest& m) {
         auto& nested = *add_helicity_selector(m, kNestedRuntime, nested_toy(ToyMaterialization::Quotient)).execution;
         // The domains themselves still match; the structural zeros are compared on their own and
         // have their own error.
         recurrence_of(nested).structural_zero_selector_domain_ids = {test::kToyCompleteDomain};
       },
       test::integrity("nested-runtime helicity-selector execution 0 disagrees with the primary structural-zero domain "
                       "contract")},
      {"a nested runtime without the domain's schedule",
       [](ExecutionManifest& m) {
         auto& nested = *add_helicity_selector(m, kNestedRuntime, nested_toy(ToyMaterialization::Quotient)).execution;
         // Having a materialization is not enough: it must hold a schedule for the domain the
         // execution serves, here domain 5.
         test::materialization_of(nested).selector_schedules.clear();
       },
       test::integrity("nested-runtime helicity-selector execution 0 has no materialized schedule for selector domain 5")},
      {"a parent closure with a disabled LC replay",
       [](ExecutionManifest& m) {
         // A default-constructed replay is refused for being there at all, whether or not it is
         // enabled.
         add_helicity_selector(m, kParentClosure, nested_toy()).execution->compiled.lc_topology_replay.emplace();
       },
       test::integrity("parent-closure helicity-selector execution cannot own colour-topology replay")},
      {"a parent closure with materialization",
       [](ExecutionManifest& m) { add_helicity_selector(m, kParentClosure, nested_toy(ToyMaterialization::Quotient)); },
       test::integrity("parent-closure helicity-selector execution cannot contain helicity materialization")},
      {"a parent closure of another layout",
       [](ExecutionManifest& m) {
         // A changed component count alone makes the layout differ from the primary's, which a
         // parent closure may not do.
         add_helicity_selector(m, kParentClosure, nested_toy()).execution->runtime_schema.value_storage.component_count = 7;
       },
       test::integrity("parent-closure helicity-selector execution layout does not match its primary execution")},
  };
  // The primary needs materialization here, unlike in the two tables above. Without it a helicity
  // selector is refused whatever its own state, as the lines below show with a parent closure that
  // is accepted in the table.
  test::expect_manifest_cases(cases, check_nested_executions, test::toy_recurrence_factory(ToyMaterialization::Quotient));

  std::unique_ptr<ExecutionManifest> plain = test::toy_recurrence_manifest();
  add_helicity_selector(*plain, kParentClosure, nested_toy());
  EXPECT_EQ(test::outcome_of([&] { check_nested_executions(*plain); }),
            test::integrity("compiled helicity-selector executions require primary helicity materialization"));
}

// The stage evaluators are dereferenced, so the manifest must have them. With the empty default
// for lc, named sectors are not held against any replay sectors.
std::optional<ColorSelectorScheduleMap> schedules_of(const ExecutionManifest& m, const std::set<std::int64_t>& lc = {}) {
  return load_color_selector_schedules(*m.compiled.stage_evaluators, m, lc);
}

TEST(CompiledSelectorExecutions, ColorSelectorSchedulesListEachSectorsChunks) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // No slot names a sector, so there is nothing to select by and no map results, even though
  // replay sectors are given.
  EXPECT_FALSE(schedules_of(*m, {0, 1, 2}).has_value());

  // The stage slots list 0 and 2 and the amplitude slots 2 and 0, as the order of the ids does not
  // matter. Replay sectors 0, 1 and 2 are refused below because no slot names 1, while 0 and 2
  // match.
  test::name_sectors(*m, {0, 2}, {2, 0});
  const std::optional<ColorSelectorScheduleMap> schedules = schedules_of(*m);
  ASSERT_TRUE(schedules.has_value());
  ASSERT_EQ(schedules->size(), 2u);
  EXPECT_EQ(*schedules->at(2), (ColorSelectorSchedule{{{0}}, {0}}));
  EXPECT_EQ(test::outcome_of([&] { schedules_of(*m, {0, 1, 2}); }),
            test::artifact("compiled color-selector metadata does not match LC topology-replay sectors"));
  EXPECT_EQ(test::outcome_of([&] { schedules_of(*m, {0, 2}); }), test::ok());
}

TEST(CompiledSelectorExecutions, ColorSelectorSchedulesRefuseChunksOfMixedOrMissingSectors) {
  const auto check = [](const ExecutionManifest& m) { schedules_of(m); };
  // Besides clean chunks, a sector needs an amplitude chunk and the stage chunks that make what it
  // reads. In the final row amplitude chunk 0 serves sectors 0 and 1 and reads current 4, but the
  // stage chunk that makes current 4 serves sector 1 alone, so sector 0 is missing ancestor 4.
  const ManifestCase cases[] = {
      {"a slot naming a sector twice", [](ExecutionManifest& m) { test::name_sectors(m, {0, 0}, {0}); },
       test::artifact("compiled color selector stage \"stage 1\" has invalid materialized-sector coverage")},
      {"a chunk of two sector sets",
       [](ExecutionManifest& m) {
         // Stage sectors are the second argument and amplitude sectors the third. Both sectors get
         // amplitude coverage, so the sole fault is that two slots of the unsplit chunk 0 name
         // different sectors.
         test::name_sectors(m, {0}, {0, 1});
         test::stage_evaluator(m).output_slots[1].color_selector_domain_ids = {1};
       },
       test::artifact("compiled color selector stage \"stage 1\" evaluator chunk 0 crosses selector domains")},
      {"a slot over two chunks of other sectors",
       [](ExecutionManifest& m) {
         test::split_stage_evaluator(m);
         test::name_sectors(m, {0}, {0, 1});
         auto& slots = test::stage_evaluator(m).output_slots;
         slots[0].output_stop = 2;  // chunks 0 and 1 take {0}; the second slot brings {1} to chunk 1
         slots[1].color_selector_domain_ids = {1};
       },
       test::artifact("compiled color selector stage \"stage 1\" evaluator chunk 1 crosses selector domains")},
      {"a chunk no slot owns",
       [](ExecutionManifest& m) {
         test::split_stage_evaluator(m);
         test::name_sectors(m, {0}, {0});
         // After the split the second slot is the one that owns chunk 1, so removing it leaves
         // that chunk with no sector to take. Unsplit, the first slot would still own the single
         // chunk and this error would not arise.
         test::stage_evaluator(m).output_slots.pop_back();
       },
       test::artifact("compiled color selector stage \"stage 1\" evaluator chunk 1 has no output ownership")},
      {"a sector only stage chunks serve", [](ExecutionManifest& m) { test::name_sectors(m, {0}, {1}); },
       test::artifact("compiled color selector sector 0 has no amplitude chunk coverage")},
      {"a sector whose amplitude reads a current no chunk of it makes", [](ExecutionManifest& m) { test::name_sectors(m, {1}, {0, 1}); },
       test::artifact("compiled color selector sector 0 amplitude evaluator chunk 0 is missing compiled ancestors [4]")},
  };
  test::expect_manifest_cases(cases, check);
}

}  // namespace
}  // namespace trindle
