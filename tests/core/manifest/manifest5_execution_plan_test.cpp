/*
 * Checks how execution plans, stage evaluators, selector executions and proof counts are read from
 * JSON in object and array form. Each record has a table of member names and JSON texts in field
 * order, from which helpers build complete, shortened or altered documents, so that a case differs
 * from a good text in one chosen spot. The tables build on one another: the plan goes into an
 * execution manifest, which goes into the selector records, so they must be defined in that order.
 * Success cases inspect the fields, and error cases pair a text with its expected message.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/execution_manifest.hpp"
#include "records/execution_plan.hpp"
#include "records/selector_executions.hpp"
#include "records/stage_evaluators.hpp"
#include "manifest5_fixtures.hpp"

namespace trindle::manifest5 {
namespace {

// The order of the entries is significant: array_of turns them into positions, so they must follow
// the field order of the record. Each second string is JSON text, which is why string values carry
// their own quotes inside the raw literal. A new field has to be inserted at its proper place, and
// the lengths in the error cases then change too.
const Members kPlan = {
    {"schema_version", "3"},
    {"kind", R"("velmorra-runtime-execution-plan")"},
    {"process_key", R"("p0")"},
    {"process", R"("e+ e- > mu+ mu-")"},
    {"external_particles", "[]"},
    {"model", R"({"particles": []})"},
    {"model_parameters", "[]"},
    {"normalization", "{}"},
    {"parameter_layout",
     R"({"source_component_parameter_count": 0, "momentum_parameter_count": 0, "parameter_count_if_flattened": 0,
         "value_component_count": 0, "source_components_complex": true, "momentum_components_real": true,
         "real_valued_inputs": []})"},
    {"current_storage", R"({"component_count": 0, "number_type": "complex", "current_slots": []})"},
    {"value_storage", R"({"component_count": 0, "number_type": "complex", "value_slots": []})"},
    {"source_fill", R"({"source_count": 0, "sources": []})"},
    {"momentum_slots", "[]"},
    {"stages", "[]"},
    {"amplitude_stage", R"({"stage_kind": "amplitude-roots", "output_count": 0, "roots": []})"},
    {"helicity_recurrence", "null"},
};
// These four may be missing from the object form. Three of them are then empty optionals, while
// model_parameters becomes an empty list.
const std::vector<std::string> kPlanOptional = {"model", "model_parameters", "normalization", "helicity_recurrence"};

TEST(Manifest5ExecutionPlan, OptionalFieldsAbsentOrNull) {
  // The model counts as present although its particle list is empty, whereas helicity_recurrence
  // is written as null in the table and reads as absent.
  const auto full = read_json_document<ExecutionPlan>(object_of(kPlan));
  EXPECT_TRUE(full.model.has_value());
  EXPECT_TRUE(full.normalization.has_value());
  EXPECT_FALSE(full.helicity_recurrence.has_value());
  EXPECT_EQ(full.amplitude_stage.stage_kind, "amplitude-roots");

  const auto bare = read_json_document<ExecutionPlan>(object_of(left_out(kPlan, kPlanOptional)));
  EXPECT_FALSE(bare.model.has_value());
  EXPECT_TRUE(bare.model_parameters.empty());
  EXPECT_FALSE(bare.normalization.has_value());
  EXPECT_FALSE(bare.helicity_recurrence.has_value());
  // Null equals absence for model and normalization. It does not for model_parameters, which has a
  // default but is a plain list, so its null is among the errors below.
  const auto nulls = read_json_document<ExecutionPlan>(
      object_of(replaced(replaced(kPlan, "model", "null"), "normalization", "null")));
  EXPECT_FALSE(nulls.model.has_value());
  EXPECT_FALSE(nulls.normalization.has_value());

  // Array form: sixteen elements, or fifteen without the helicity recurrence.
  EXPECT_EQ(read_json_document<ExecutionPlan>(array_of(kPlan)).process, "e+ e- > mu+ mu-");
  EXPECT_FALSE(read_json_document<ExecutionPlan>(array_of(kPlan, 15)).helicity_recurrence.has_value());

  // Another kind and schema version are runtime loading's to refuse.
  const auto other = read_json_document<ExecutionPlan>(
      object_of(replaced(replaced(kPlan, "kind", R"("other")"), "schema_version", "7")));
  EXPECT_EQ(other.schema_version, 7u);
  EXPECT_EQ(other.kind, "other");
}

TEST(Manifest5ExecutionPlan, Errors) {
  // A reported length is the index of the first required element that is absent. The first six
  // elements end with model; model_parameters and normalization at indexes 6 and 7 can be
  // defaulted, so parameter_layout at index 8 is missed and the message says 8. With 3 or 14
  // elements the next position is itself required, and the number equals the length given. When
  // stages and kind are both removed, kind is named because it comes first in field order.
  // 4294967296 is one above the largest unsigned 32-bit value.
  expect_errors<ExecutionPlan>({
      {array_of(kPlan, 6), "invalid length 8, expected struct ExecutionPlan with 16 elements"},
      {array_of(kPlan, 3), "invalid length 3, expected struct ExecutionPlan with 16 elements"},
      {array_of(kPlan, 14), "invalid length 14, expected struct ExecutionPlan with 16 elements"},
      {array_with_surplus(kPlan), "trailing characters"},
      {object_of(without(kPlan, {"stages", "kind"})), "missing field `kind`"},
      {object_of(without(kPlan, {"amplitude_stage"})), "missing field `amplitude_stage`"},
      {object_of(replaced(kPlan, "model_parameters", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kPlan, "stages", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kPlan, "parameter_layout", "null")),
       "invalid type: null, expected struct GenericParameterLayoutManifest"},
      {object_of(replaced(kPlan, "schema_version", "-1")), "invalid value: integer `-1`, expected u32"},
      {object_of(replaced(kPlan, "schema_version", "4294967296")), "invalid value: integer `4294967296`, expected u32"},
      {object_of(replaced(kPlan, "model", "3")),
       "invalid type: integer `3`, expected struct GenericRuntimeModelManifest"},
      {object_of(with(kPlan, "schema", "3")),
       "unknown field `schema`, expected one of `schema_version`, `kind`, `process_key`, `process`, "
       "`external_particles`, `model`, `model_parameters`, `normalization`, `parameter_layout`, `current_storage`, "
       "`value_storage`, `source_fill`, `momentum_slots`, `stages`, `amplitude_stage`, `helicity_recurrence`"},
  });
}

// ---------------------------------------------------------------------------------------------

const std::string kEvaluator =
    R"({"kind": "jit-quillara-evaluator", "runtime_capability": "jit", "input_len": 2, "output_len": 1,
        "evaluator_state_path": "stage0.state"})";

// The twenty entries follow field order, since arrays are cut from this table by position. Numbers
// such as parameter_count are nonzero, so that a default of 0 can be told from a value that was
// read. evaluator takes its text from the constant above, which must therefore be initialized
// first.
const Members kStageEvaluator = {
    {"stage_index", "1"},
    {"stage_kind", R"("current-combine")"},
    {"subset_size", "null"},
    {"evaluator_label", R"("stage 1")"},
    {"parameter_layout", R"("global-value-momentum")"},
    {"output_length", "1"},
    {"output_slots", "[]"},
    {"input_value_slot_ids", "[0, 1]"},
    {"output_value_slot_ids", "[2]"},
    {"interaction_ids", "[0]"},
    {"input_components", "[]"},
    {"parameter_count", "2"},
    {"value_parameter_count", "2"},
    {"momentum_parameter_count", "0"},
    {"model_parameter_count", "0"},
    {"real_valued_inputs", "[]"},
    {"expression_ready", "false"},
    {"blockers", R"(["pending"])"},
    {"evaluator", kEvaluator},
    {"compiled_plane_arena", "null"},
};

TEST(Manifest5StageEvaluator, DefaultsInBothForms) {
  // Names the members that the object form can do without. They are removed together, so one
  // successful read proves that none of them is required.
  const std::vector<std::string> defaulted = {"subset_size",    "input_components",         "parameter_count",
                                              "value_parameter_count", "momentum_parameter_count",
                                              "model_parameter_count", "real_valued_inputs", "compiled_plane_arena"};
  const auto bare =
      read_json_document<GenericSerializedStageEvaluatorManifest>(object_of(left_out(kStageEvaluator, defaulted)));
  EXPECT_FALSE(bare.subset_size.has_value());
  EXPECT_EQ(bare.parameter_count, 0u);
  EXPECT_FALSE(bare.compiled_plane_arena.has_value());
  // The evaluator is held as a variant and "kind" selects the alternative. Indexes start at zero,
  // so 1 is the second kind in the list that the unknown-variant message prints. Reordering the
  // alternatives would break this check.
  EXPECT_EQ(bare.evaluator.index(), 1u);  // "jit-quillara-evaluator"
  EXPECT_EQ(bare.blockers, std::vector<std::string>{"pending"});

  // Nineteen elements: no compiled plane arena; twenty with it null.
  const auto short_array = read_json_document<GenericSerializedStageEvaluatorManifest>(array_of(kStageEvaluator, 19));
  EXPECT_EQ(short_array.parameter_count, 2u);
  EXPECT_FALSE(short_array.compiled_plane_arena.has_value());
  EXPECT_FALSE(read_json_document<GenericSerializedStageEvaluatorManifest>(array_of(kStageEvaluator))
                   .compiled_plane_arena.has_value());

  // A subset size of 0 is a real value and must not be confused with an absent one: the optional
  // compares equal to 0 only if it holds 0.
  EXPECT_EQ(read_json_document<GenericSerializedStageEvaluatorManifest>(
                object_of(replaced(kStageEvaluator, "subset_size", "0")))
                .subset_size,
            0u);
}

TEST(Manifest5StageEvaluator, Errors) {
  // Fifteen elements report 16, because real_valued_inputs at index 15 has a default and
  // expression_ready at index 16 does not. Null is refused for defaulted lists and counts alike.
  // The evaluator's kind must be a string in the exact case, and its errors reach the caller
  // without mention of the enclosing stage.
  expect_errors<GenericSerializedStageEvaluatorManifest>({
      {array_of(kStageEvaluator, 15),
       "invalid length 16, expected struct GenericSerializedStageEvaluatorManifest with 20 elements"},
      // `subset_size` must be present in the array form.
      {array_of(kStageEvaluator, 2),
       "invalid length 2, expected struct GenericSerializedStageEvaluatorManifest with 20 elements"},
      {array_with_surplus(kStageEvaluator), "trailing characters"},
      {object_of(without(kStageEvaluator, {"evaluator", "blockers"})), "missing field `blockers`"},
      {object_of(replaced(kStageEvaluator, "input_components", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kStageEvaluator, "parameter_count", "null")), "invalid type: null, expected usize"},
      {object_of(replaced(kStageEvaluator, "parameter_layout", "{}")), "invalid type: map, expected a string"},
      {object_of(replaced(kStageEvaluator, "output_length", "-2")), "invalid value: integer `-2`, expected usize"},
      {object_of(replaced(kStageEvaluator, "evaluator", R"({"kind": 2})")),
       "invalid type: integer `2`, expected variant identifier"},
      {object_of(replaced(kStageEvaluator, "evaluator", R"({"kind": "JIT-QUILLARA-EVALUATOR"})")),
       "unknown variant `JIT-QUILLARA-EVALUATOR`, expected one of `ostrel-application-evaluator`, "
       "`jit-quillara-evaluator`, `compiled-complex-evaluator`, `chunked-quillara-evaluator`"},
      {object_of(with(kStageEvaluator, "stage", "1")),
       "unknown field `stage`, expected one of `stage_index`, `stage_kind`, `subset_size`, `evaluator_label`, "
       "`parameter_layout`, `output_length`, `output_slots`, `input_value_slot_ids`, `output_value_slot_ids`, "
       "`interaction_ids`, `input_components`, `parameter_count`, `value_parameter_count`, "
       "`momentum_parameter_count`, `model_parameter_count`, `real_valued_inputs`, `expression_ready`, "
       "`blockers`, `evaluator`, `compiled_plane_arena`"},
  });
}

// ---------------------------------------------------------------------------------------------
// Selector executions: each holds a complete execution manifest.

const std::string kCensusText =
    R"({"abi": "a", "basis": "b", "final": {}, "peak": {}, "final_equals_peak": true})";

// Builds a minimal execution manifest whose process name tells nested manifests apart, since the
// other members are the same each time. The name is put between quotes without escaping, so it
// must not contain quotes or backslashes. No selector lists are included; tests that want nesting
// add them.
Members manifest_members(std::string_view process) {
  std::string quoted_process = "\"";
  quoted_process.append(process).push_back('"');
  return {
      {"schema_version", "1"},
      {"kind", R"("velmorra-runtime-execution")"},
      {"process", quoted_process},
      {"key", R"("k")"},
      {"color_accuracy", R"("lc")"},
      {"external_pdg_order", "[11, -11]"},
      {"compiled", R"({"kind": "generic", "runtime_available": true})"},
      {"dag_summary",
       R"({"current_count": 0, "source_count": 0, "interaction_count": 0, "interaction_evaluation_count": 0,
           "amplitude_root_count": 0, "truncated": false})"},
      {"materialization_census", kCensusText},
      {"runtime_schema", object_of(kPlan)},
  };
}
// Calls manifest_members during static initialization, which reads kPlan and kCensusText. Both
// must stay defined above this line, or the text would be made from unconstructed objects.
const std::string kNested = object_of(manifest_members("nested"));

// Uses the mode that is not the default, so a read that ignored schedule_mode would show up as
// ParentClosure.
const Members kHelicitySelector = {
    {"selector_domain_ids", "[0, 2]"},
    {"schedule_mode", R"("nested-runtime")"},
    {"execution", kNested},
};
// The negative id shows that a sector number is signed, unlike the domain ids of the helicity
// selector.
const Members kColorSelector = {{"materialized_sector_id", "-3"}, {"execution", kNested}};

TEST(Manifest5SelectorExecutions, ReadTheirNestedManifests) {
  const auto helicity = read_json_document<HelicitySelectorExecutionManifest>(object_of(kHelicitySelector));
  EXPECT_EQ(helicity.selector_domain_ids, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(helicity.schedule_mode, SelectorScheduleMode::NestedRuntime);
  // The nested manifest is reached through a pointer, so the test must stop here if it is null;
  // the next lines dereference it.
  ASSERT_NE(helicity.execution, nullptr);
  EXPECT_EQ(helicity.execution->process, "nested");
  EXPECT_EQ(helicity.execution->runtime_schema.kind, "velmorra-runtime-execution-plan");

  // Leaving schedule_mode out of the object selects ParentClosure.
  const auto defaulted =
      read_json_document<HelicitySelectorExecutionManifest>(object_of(without(kHelicitySelector, {"schedule_mode"})));
  EXPECT_EQ(defaulted.schedule_mode, SelectorScheduleMode::ParentClosure);
  EXPECT_EQ(read_json_document<HelicitySelectorExecutionManifest>(array_of(kHelicitySelector)).schedule_mode,
            SelectorScheduleMode::NestedRuntime);
  // Goes through an already parsed JSON value in place of text. The nested manifest must be built
  // on this route as well, so both the pointer and its contents are checked.
  const auto from_value =
      read_json_value<HelicitySelectorExecutionManifest>(parse_json_document(array_of(kHelicitySelector)));
  ASSERT_NE(from_value.execution, nullptr);
  EXPECT_EQ(from_value.execution->process, "nested");

  const auto color = read_json_document<ColorSelectorExecutionManifest>(array_of(kColorSelector));
  EXPECT_EQ(color.materialized_sector_id, -3);
  ASSERT_NE(color.execution, nullptr);
  EXPECT_EQ(color.execution->key, "k");
}

TEST(Manifest5SelectorExecutions, NestingGoesOnUpToTheReadersLimit) {
  // A manifest whose selector execution itself holds a colour-selector execution.
  const Members inner =
      with(manifest_members("inner"), "color_selector_executions", list_of(object_of(kColorSelector)));
  const Members outer = with(manifest_members("outer"), "helicity_selector_executions",
                             list_of(object_of(replaced(kHelicitySelector, "execution", object_of(inner)))));
  const auto manifest = read_json_document<ExecutionManifest>(object_of(outer));
  ASSERT_EQ(manifest.helicity_selector_executions.size(), 1u);
  // A reference into the tree owned by the outer manifest, valid only while that manifest lives.
  // The size is asserted before the element is used.
  const ExecutionManifest& middle = *manifest.helicity_selector_executions[0].execution;
  ASSERT_EQ(middle.color_selector_executions.size(), 1u);
  EXPECT_EQ(middle.color_selector_executions[0].execution->process, "nested");

  // Each colour-selector level costs three levels of nesting (list, element, manifest).
  std::string chain = kNested;
  for (int i = 0; i < 45; ++i) {
    chain = object_of(with(manifest_members("level"), "color_selector_executions",
                           R"([{"materialized_sector_id": 0, "execution": )" + chain + "}]"));
  }
  EXPECT_EQ(message_of<ExecutionManifest>(chain), "recursion limit exceeded");
}

TEST(Manifest5SelectorExecutions, Errors) {
  // The texts with one and with two elements both report length 2. In the shorter one
  // schedule_mode at index 1 is defaulted, so execution at index 2 is the first element missed
  // either way. execution has no default and may not be null.
  expect_errors<HelicitySelectorExecutionManifest>({
      {R"([[0], "nested-runtime"])",
       "invalid length 2, expected struct HelicitySelectorExecutionManifest with 3 elements"},
      {"[[0]]", "invalid length 2, expected struct HelicitySelectorExecutionManifest with 3 elements"},
      {object_of(replaced(kHelicitySelector, "schedule_mode", R"("Nested-Runtime")")),
       "unknown variant `Nested-Runtime`, expected `parent-closure` or `nested-runtime`"},
      {object_of(replaced(kHelicitySelector, "selector_domain_ids", "[1.5]")),
       "invalid type: floating point `1.5`, expected usize"},
      {object_of(without(kHelicitySelector, {"execution"})), "missing field `execution`"},
      {object_of(replaced(kHelicitySelector, "execution", "null")),
       "invalid type: null, expected struct ExecutionManifest"},
      // An error inside the nested manifest is passed on unchanged.
      {object_of(replaced(kHelicitySelector, "execution",
                          object_of(without(manifest_members("n"), {"runtime_schema"})))),
       "missing field `runtime_schema`"},
  });
  // 9223372036854775808 is one above the largest signed 64-bit value, so the id is refused for its
  // range, not its type. Both members are required, and the empty object is reported by its first
  // one.
  expect_errors<ColorSelectorExecutionManifest>({
      {"[-3]", "invalid length 1, expected struct ColorSelectorExecutionManifest with 2 elements"},
      {"{}", "missing field `materialized_sector_id`"},
      {object_of(replaced(kColorSelector, "materialized_sector_id", "9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {array_with_surplus(kColorSelector), "trailing characters"},
  });
}

// The values 1 to 10 follow the field order and are all different, so two fields read into each
// other's place cannot go unnoticed.
const Members kProofCounts = {
    {"recurrence_class_count", "1"},         {"optimized_recurrence_class_count", "2"},
    {"optimized_current_count", "3"},        {"residual_current_count", "4"},
    {"amplitude_class_count", "5"},          {"optimized_amplitude_class_count", "6"},
    {"residual_amplitude_count", "7"},       {"source_state_mapping_count", "8"},
    {"physical_helicity_count", "9"},        {"structural_zero_helicity_count", "10"},
};

TEST(Manifest5ProofCounts, ReadsBothFormsWithEveryCountRequired) {
  // Filled by position, so the member order of the struct must match the table. The reversed
  // object then shows that keys are bound by name, while the array shows that position alone
  // decides. Removing the last count is an error in both forms, so a missing count is never taken
  // for zero.
  const HelicityRecurrenceProofCountsManifest expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(read_json_document<HelicityRecurrenceProofCountsManifest>(object_of(reversed(kProofCounts))), expected);
  EXPECT_EQ(read_json_document<HelicityRecurrenceProofCountsManifest>(array_of(kProofCounts)), expected);
  expect_errors<HelicityRecurrenceProofCountsManifest>({
      {object_of(without(kProofCounts, {"structural_zero_helicity_count"})),
       "missing field `structural_zero_helicity_count`"},
      {array_of(kProofCounts, 9),
       "invalid length 9, expected struct HelicityRecurrenceProofCountsManifest with 10 elements"},
      {object_of(replaced(kProofCounts, "residual_current_count", "-1")),
       "invalid value: integer `-1`, expected usize"},
      {object_of(replaced(kProofCounts, "residual_current_count", "0.5")),
       "invalid type: floating point `0.5`, expected usize"},
  });
}

}  // namespace
}  // namespace trindle::manifest5
