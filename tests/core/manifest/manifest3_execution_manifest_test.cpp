/*
 * Builds complete execution manifests from string pieces and checks how the reader turns them into
 * nested records. The helper functions nest one document in another: an evaluator goes into the
 * compiled part, which goes into a manifest, which can itself be put in as a child execution. The
 * tests then cover defaults, nesting, the array form, error messages, the depth limit, agreement
 * between reading text and reading a parsed value, and the optional readers called on their own.
 * Since many tests share these documents, changing a helper's text can alter expected values and
 * nesting counts far from it.
 */
#include <string>

#include <gtest/gtest.h>

#include "records/color_contraction.hpp"
#include "records/execution_manifest.hpp"
#include "records/helicity_recurrence.hpp"
#include "records/model_parameter_evaluator.hpp"
#include "records/plane_arena_stage.hpp"
#include "records/runtime_model.hpp"
#include "records/stage_artifacts.hpp"
#include "records/topology_replay.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::text_result;
using manifest3::value_result;

// ---------------------------------------------------------------------------------------------
// Documents.

constexpr std::string_view kPlane =
    R"(["p.bin", "abi", "storage", "split", "inputs-then-outputs", 1, 1, 2, 2, "t", "m", 3,)"
    R"( true, true, false, false, false, false, true, "digest", {"triple": "x", "features": ["a"], "bits": 64}])";

// The plane application goes in as an array inside an object, so one document exercises both
// forms. The first literal is made a std::string because two literals cannot be joined with +, and
// the string_view is converted for the same purpose.
std::string ostrel_evaluator() {
  return std::string(R"({"kind": "ostrel-application-evaluator", "runtime_capability": "c", "application_path": "a.bin",)") +
         R"( "application_abi": "abi", "input_len": 1, "output_len": 1, "element_layout": "e", "batch_layout": "b",)"
         R"( "compiler_type": "t", "translation_mode": "m", "optimization_level": 3, "word_bits": 64,)"
         R"( "endianness": "little", "required_defuns": [], "plane_application": )" + std::string(kPlane) +
         R"(, "evaluator_state_path": null, "evaluator_state_runtime_capability": null})";
}

// Three kinds of optional part meet here: a replay that is present but not enabled, a recurrence
// and stage evaluators given as null, and a parameter evaluator that is filled in. The tests rely
// on a present but disabled replay being distinct from an absent one.
std::string compiled() {
  return std::string(R"({"kind": "generic-dag-stage-blueprint", "runtime_available": true,)") +
         R"( "lc_topology_replay": {"enabled": false}, "helicity_recurrence": null, "model_parameter_evaluator":)"
         R"( {"kind": "generic-model-parameter-evaluator", "input_parameter_indices": [0], "outputs": [["aS", 0, 1, 2]],)"
         R"( "evaluator": )" + ostrel_evaluator() + R"(}, "stage_evaluators": null})";
}

// Short arrays leave members to their defaults: `[2.0]` sets only the color factor, and `[[22]]`
// is a single particle with only its first member given. The amplitude stage leaves out its
// topology replay altogether.
constexpr std::string_view kPlan =
    R"({"schema_version": 1, "kind": "generic-execution-plan", "process_key": "pk", "process": "p",)"
    R"( "external_particles": [], "model": {"particles": [[22]]}, "normalization": [2.0],)"
    R"( "parameter_layout": [0, 0, 0, 0, 0, true, true, []], "current_storage": [0, "complex", false, []],)"
    R"( "value_storage": [0, "complex", false, []], "source_fill": [0, []], "momentum_slots": [], "stages": [],)"
    R"( "amplitude_stage": {"stage_kind": "amplitude-roots", "output_count": 0,)"
    R"( "color_contraction": [true, null, 2, true, [[0, 1, [0.5]]]], "roots": []}})";

// A manifest with its ten required fields, then `extra` members.
std::string manifest(std::string_view extra = "") {
  // `extra` is pasted just before the closing brace, so it must start with a comma when it is not
  // empty. The numbers 1 to 5 in `dag_summary` all differ, so a reader that mixed up two elements
  // would return the wrong count.
  return std::string(R"({"schema_version": 3, "kind": "velmorra-runtime-execution", "process": "p", "key": "k",)") +
         R"( "color_accuracy": "lc", "external_pdg_order": [21, 21, 6], "compiled": )" + compiled() +
         R"(, "dag_summary": [1, 2, 3, 4, 5, false],)"
         R"( "materialization_census": {"abi": "a", "basis": "b", "final": {"currents": 3}, "peak": {}, "final_equals_peak": false},)"
         R"( "runtime_schema": )" + std::string(kPlan) + std::string(extra) + "}";
}

// The array form: elements 0 to 10, then `tail` (starting with ", " when not empty).
std::string manifest_array(std::string_view tail = "") {
  // Element 2 is the capability list, which the object form may leave out but which has to be
  // present here to keep the later elements in place. The tail starts at element 11, the color
  // payload, and may run to element 15.
  return std::string(R"([3, "velmorra-runtime-execution", ["cap"], "p", "k", "lc", [21], )") + compiled() +
         R"(, [0, 0, 0, 0, 0, true], ["a", "b", {}, {}, true], )" + std::string(kPlan) + std::string(tail) + "]";
}

// A manifest whose deepest container is four levels down (itself included), for nesting counts.
std::string lean(std::string_view extra = "") {
  // The four levels are the manifest, `runtime_schema`, an array inside it such as the amplitude
  // stage, and the empty list at that array's end. Adding a container below that list would shift
  // the limits in the nesting test.
  return std::string(R"({"schema_version": 3, "kind": "velmorra-runtime-execution", "process": "p", "key": "k",)") +
         R"( "color_accuracy": "lc", "external_pdg_order": [],)"
         R"( "compiled": ["generic-dag-stage-blueprint", true, null, null, null, null, null, null],)"
         R"( "dag_summary": [0, 0, 0, 0, 0, false], "materialization_census": ["a", "b", {}, {}, true],)"
         R"( "runtime_schema": [1, "k", "pk", "p", [], null, [], null, [0, 0, 0, 0, 0, true, true, []],)"
         R"( [0, "complex", false, []], [0, "complex", false, []], [0, []], [], [], ["amplitude-roots", 0, null, null, []]])" +
         std::string(extra) + "}";
}

// `depth` nested helicity-sum executions below a lean root.
std::string helicity_sum_chain(int depth) {
  // The chain grows from the inside out: each pass wraps the finished text in a new root, so the
  // result holds `depth` + 1 manifests.
  std::string doc = lean();
  for (int i = 0; i < depth; ++i) doc = lean(R"(, "helicity_sum_execution": )" + doc);
  return doc;
}

// `depth` nested helicity-selector executions below a lean root.
std::string selector_chain(int depth) {
  std::string doc = lean();
  for (int i = 0; i < depth; ++i) {
    // Each pass opens a list, an element object and a manifest around the previous text, and the
    // `}]` closes the element and the list again.
    doc = lean(R"(, "helicity_selector_executions": [{"selector_domain_ids": [0], "execution": )" + doc + "}]");
  }
  return doc;
}

// ---------------------------------------------------------------------------------------------

TEST(Manifest3ExecutionManifest, RequiredFieldsOnly) {
  const ExecutionManifest m = read_json_document<ExecutionManifest>(manifest());
  EXPECT_EQ(m.schema_version, 3u);
  EXPECT_EQ(m.kind, "velmorra-runtime-execution");
  EXPECT_TRUE(m.required_runtime_capabilities.empty());
  EXPECT_EQ(m.external_pdg_order, (std::vector<std::int32_t>{21, 21, 6}));
  EXPECT_FALSE(m.color_contraction_payload.has_value());
  EXPECT_FALSE(m.physics_reduction.has_value());
  // Child executions are held through pointers, since a record cannot contain itself by value. A
  // null pointer therefore means absent here, where other optional parts use has_value.
  EXPECT_EQ(m.helicity_sum_execution, nullptr);
  EXPECT_TRUE(m.helicity_selector_executions.empty());
  EXPECT_TRUE(m.color_selector_executions.empty());

  // Null is absent where the record allows it, exactly as a left-out key.
  const ExecutionManifest nulls = read_json_document<ExecutionManifest>(manifest(
      R"(, "color_contraction_payload": null, "physics_reduction": null, "helicity_sum_execution": null)"));
  EXPECT_FALSE(nulls.color_contraction_payload.has_value());
  EXPECT_FALSE(nulls.physics_reduction.has_value());
  EXPECT_EQ(nulls.helicity_sum_execution, nullptr);

  // The parts read by the other records' readers, this system's records among them.
  EXPECT_EQ(m.dag_summary.amplitude_root_count, 5u);
  EXPECT_EQ(m.materialization_census.final.at("currents"), 3u);
  // An object with `enabled` false still counts as present, while the null recurrence beside it is
  // absent.
  ASSERT_TRUE(m.compiled.lc_topology_replay.has_value());
  EXPECT_FALSE(m.compiled.lc_topology_replay->enabled);
  EXPECT_FALSE(m.compiled.helicity_recurrence.has_value());
  ASSERT_TRUE(m.compiled.model_parameter_evaluator.has_value());
  EXPECT_EQ(m.compiled.model_parameter_evaluator->outputs[0].runtime_name, "aS");
  ASSERT_TRUE(m.runtime_schema.model.has_value());
  EXPECT_EQ(m.runtime_schema.model->particles[0].pdg, 22);
  ASSERT_TRUE(m.runtime_schema.normalization.has_value());
  EXPECT_EQ(m.runtime_schema.normalization->color_factor, 2.0);
  // Nothing in the document gives this factor. It is the default used when the normalization array
  // ends after its first element.
  EXPECT_EQ(m.runtime_schema.normalization->average_factor, 1.0);
  ASSERT_TRUE(m.runtime_schema.amplitude_stage.color_contraction.has_value());
  // A single-component weight reads: the amplitude assembly decides what it means.
  EXPECT_EQ(m.runtime_schema.amplitude_stage.color_contraction->entries[0].weight, (std::vector<double>{0.5}));
  EXPECT_FALSE(m.runtime_schema.amplitude_stage.color_topology_replay.has_value());
}

TEST(Manifest3ExecutionManifest, NestedExecutions) {
  // `inner` already carries one child, so placing it in `doc` gives a chain of two: the root's
  // child has a child, and that one has none.
  const std::string inner = manifest(R"(, "helicity_sum_execution": )" + manifest());
  const std::string doc = manifest(
      R"(, "required_runtime_capabilities": ["compiled-plane-arena-v1"], "color_contraction_payload": {"path": "color.bin"},)"
      R"( "physics_reduction": {"kind": "lc-diagonal", "groups": []}, "helicity_sum_execution": )" + inner +
      R"(, "helicity_selector_executions": [{"selector_domain_ids": [0, 2], "schedule_mode": "nested-runtime", "execution": )" +
      manifest() + R"(}], "color_selector_executions": [[7, )" + manifest() + "]]");
  // The document mixes forms on purpose of coverage: the helicity selector is an object with named
  // members, the color selector the array `[7, manifest]`. The members after the ten required ones
  // also come out of the record's own order, as keys are matched by name.
  const ExecutionManifest m = read_json_document<ExecutionManifest>(doc);
  EXPECT_EQ(m.required_runtime_capabilities, (std::vector<std::string>{"compiled-plane-arena-v1"}));
  ASSERT_TRUE(m.color_contraction_payload.has_value());
  EXPECT_EQ(m.color_contraction_payload->path, "color.bin");
  ASSERT_TRUE(m.physics_reduction.has_value());
  EXPECT_EQ(m.physics_reduction->kind, ReductionKind::LcDiagonal);
  // A helicity-sum execution inside a helicity-sum execution reads; loading refuses it.
  ASSERT_NE(m.helicity_sum_execution, nullptr);
  ASSERT_NE(m.helicity_sum_execution->helicity_sum_execution, nullptr);
  EXPECT_EQ(m.helicity_sum_execution->helicity_sum_execution->helicity_sum_execution, nullptr);
  ASSERT_EQ(m.helicity_selector_executions.size(), 1u);
  EXPECT_EQ(m.helicity_selector_executions[0].selector_domain_ids, (std::vector<std::uint64_t>{0, 2}));
  ASSERT_NE(m.helicity_selector_executions[0].execution, nullptr);
  EXPECT_EQ(m.helicity_selector_executions[0].execution->process, "p");
  ASSERT_EQ(m.color_selector_executions.size(), 1u);
  EXPECT_EQ(m.color_selector_executions[0].materialized_sector_id, 7);
  ASSERT_NE(m.color_selector_executions[0].execution, nullptr);

  // The reader may stand anywhere in a larger document and stops after the manifest.
  const std::string outer = "[0, " + manifest() + ", 9]";
  // The manifest sits between two plain numbers, and the test steps the reader by hand. The
  // argument of `next_element` is true only for the first element of an array, where no comma
  // comes before it.
  JsonTextReader reader(outer);
  reader.begin_array();
  ASSERT_TRUE(reader.next_element(true));
  reader.read_number();
  ASSERT_TRUE(reader.next_element(false));
  EXPECT_EQ(ExecutionManifest::deserialize(reader).key, "k");
  // This finds the 9 only if the manifest was consumed up to its closing brace and no further.
  ASSERT_TRUE(reader.next_element(false));
}

TEST(Manifest3ExecutionManifest, ArrayForm) {
  // Eleven elements are the shortest array that reads: `runtime_schema` at index 10 has no
  // default, and everything after it does.
  const ExecutionManifest cut = read_json_document<ExecutionManifest>(manifest_array());
  EXPECT_EQ(cut.required_runtime_capabilities, (std::vector<std::string>{"cap"}));
  EXPECT_FALSE(cut.color_contraction_payload.has_value());
  EXPECT_EQ(cut.helicity_sum_execution, nullptr);
  EXPECT_TRUE(cut.color_selector_executions.empty());

  // The tail fills elements 11 to 15: payload, reduction, helicity-sum child, an empty helicity
  // selector list and one color selector. The child is itself in array form, recognisable by its
  // single-entry particle list, while the selector's manifest is in object form.
  const ExecutionManifest full = read_json_document<ExecutionManifest>(
      manifest_array(R"(, ["c.bin"], ["contracted-color", []], )" + manifest_array() + R"(, [], [[1, )" + manifest() + "]]"));
  EXPECT_EQ(full.color_contraction_payload->path, "c.bin");
  EXPECT_EQ(full.physics_reduction->kind, ReductionKind::ContractedColor);
  ASSERT_NE(full.helicity_sum_execution, nullptr);
  EXPECT_EQ(full.helicity_sum_execution->external_pdg_order, (std::vector<std::int32_t>{21}));
  ASSERT_EQ(full.color_selector_executions.size(), 1u);

  const std::string through_nine = R"([3, "velmorra-runtime-execution", [], "p", "k", "lc", [], )" + compiled() +
                                   R"(, [0, 0, 0, 0, 0, true], ["a", "b", {}, {}, true]])";
  // Eleven base elements and six more make seventeen, one beyond the record's sixteen. The first
  // three optional parts accept null, but the two selector lists need `[]`.
  const std::string seventeen = manifest_array(", null, null, null, [], [], 0");
  // As a length error names the first missing element without a default, `[3, kind]` gives 3
  // although two elements are present: the capability list at index 2 defaults and `process` at
  // index 3 does not. `[3]` stops earlier, at index 1.
  const Case cases[] = {
      {through_nine, "invalid length 10, expected struct ExecutionManifest with 16 elements"},
      {R"([3, "velmorra-runtime-execution"])", "invalid length 3, expected struct ExecutionManifest with 16 elements"},
      {R"([3])", "invalid length 1, expected struct ExecutionManifest with 16 elements"},
      {seventeen, "trailing characters"},
      {R"([[]])", "invalid type: sequence, expected u32"},
  };
  for (const Case& c : cases) {
    const std::string message = text_result<ExecutionManifest>(c.text);
    // The position is cut off because it depends on the length of the assembled document. If the
    // message is "ok", find returns npos and substr keeps the whole string.
    EXPECT_EQ(message.substr(0, message.find(" at line")), c.message) << c.text;
  }
}

TEST(Manifest3ExecutionManifest, FieldErrors) {
  const std::string base = manifest();
  // Works on a copy of `base` and changes the first match only. A pattern that does not occur
  // makes find return npos, and replace then throws std::out_of_range, so an outdated pattern
  // fails loudly instead of testing an unchanged document.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string doc = base;
    doc.replace(doc.find(from), from.size(), to);
    return doc;
  };
  // Each entry belongs to the message at the same index below, so both lists must be edited
  // together. The integer pair lies one step outside the int32 range, whose limits are 2147483647
  // and -2147483648. Renaming `key` to `Key` reports the unknown name at once, before the missing
  // `key` could be noticed. The last entry wraps a manifest in an array, which is then read as the
  // array form with a map where element 0, the schema version, belongs.
  const std::string documents[] = {
      replaced(R"("schema_version": 3)", R"("schema_version": 3.0)"),
      replaced(R"("schema_version": 3)", R"("schema_version": -1)"),
      replaced("[21, 21, 6]", "[2147483648]"),
      replaced("[21, 21, 6]", "[-2147483649]"),
      replaced(R"("key": "k")", R"("Key": "k")"),
      replaced(R"("key": "k",)", ""),
      replaced(R"("schema_version": 3, )", ""),
      manifest(R"(, "required_runtime_capabilities": null)"),
      manifest(R"(, "helicity_selector_executions": null)"),
      manifest(R"(, "helicity_sum_execution": null, "helicity_sum_execution": null)"),
      manifest(R"(, "helicity_sum_execution": nil)"),
      manifest(R"(, "helicity_sum_execution": 1)"),
      manifest(R"(, "color_contraction_payload": [])"),
      manifest(R"(, "color_contraction_payload": {"path": 1})"),
      manifest(R"(, "color_selector_executions": [[1, null]])"),
      base + " \n\t\r ",
      base + " x",
      "[" + base + "]",
  };
  // Null is judged by the kind of member: the lists refuse it even though they may be left out,
  // and a selector's execution refuses it although `helicity_sum_execution` accepts it. A repeated
  // key is an error even when both values are null. `nil` starts like null, so it fails as a
  // misspelt word and not as a wrong type. Whitespace after the document is fine, other text is
  // not.
  const std::string_view messages[] = {
      "invalid type: floating point `3.0`, expected u32",
      "invalid value: integer `-1`, expected u32",
      "invalid value: integer `2147483648`, expected i32",
      "invalid value: integer `-2147483649`, expected i32",
      "unknown field `Key`, expected one of `schema_version`, `kind`, `required_runtime_capabilities`, `process`, "
      "`key`, `color_accuracy`, `external_pdg_order`, `compiled`, `dag_summary`, `materialization_census`, "
      "`runtime_schema`, `color_contraction_payload`, `physics_reduction`, `helicity_sum_execution`, "
      "`helicity_selector_executions`, `color_selector_executions`",
      "missing field `key`",
      "missing field `schema_version`",
      "invalid type: null, expected a sequence",
      "invalid type: null, expected a sequence",
      "duplicate field `helicity_sum_execution`",
      "expected ident",
      "invalid type: integer `1`, expected struct ExecutionManifest",
      "invalid length 0, expected struct CompiledColorContractionPayloadManifest with 1 element",
      "invalid type: integer `1`, expected a string",
      "invalid type: null, expected struct ExecutionManifest",
      "ok",
      "trailing characters",
      "invalid type: map, expected u32",
  };
  // The loop indexes both arrays with one counter, so a missing entry has to stop the build before
  // it can lead to a read past the end.
  static_assert(std::size(documents) == std::size(messages));
  for (std::size_t i = 0; i < std::size(documents); ++i) {
    const std::string message = text_result<ExecutionManifest>(documents[i]);
    EXPECT_EQ(message.substr(0, message.find(" at line")), messages[i]) << i;
    if (message != "ok") {
      EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << i;
    }
  }

  // Values only runtime loading judges.
  std::string odd_text = replaced(R"("schema_version": 3, "kind": "velmorra-runtime-execution")",
                                  R"("schema_version": 2, "kind": "velmorra-runtime-eager-execution")");
  // The length 4 counts the quotes of `"lc"`. They also keep the search from matching
  // `"lc_topology_replay"`, which starts with the same letters.
  odd_text.replace(odd_text.find(R"("lc")"), 4, R"("LC+")");
  const ExecutionManifest odd = read_json_document<ExecutionManifest>(odd_text);
  EXPECT_EQ(odd.schema_version, 2u);
  EXPECT_EQ(odd.kind, "velmorra-runtime-eager-execution");
  EXPECT_EQ(odd.color_accuracy, "LC+");
  // The smallest int32 still reads, one above the value refused in the table.
  EXPECT_EQ(read_json_document<ExecutionManifest>(replaced("[21, 21, 6]", "[-2147483648]")).external_pdg_order[0],
            -2147483648);
}

TEST(Manifest3ExecutionManifest, NestingIsBoundedByTheReadersBudget) {
  // A lean manifest is four levels deep and the reader admits 127 open containers: a helicity-sum
  // execution costs one level, a selector execution three (the list, the element, the manifest).
  EXPECT_EQ(text_result<ExecutionManifest>(helicity_sum_chain(123)), "ok");
  // The count is 41 * 3 + 4 = 127 containers, exactly the budget, just as 123 + 4 is for the
  // helicity-sum chain.
  EXPECT_EQ(text_result<ExecutionManifest>(selector_chain(41)), "ok");
  // One more step overshoots in both chains: 124 + 4 = 128 and 42 * 3 + 4 = 130. The chain of 1000
  // must end with the same error, so the depth of the input does not decide how far the reader
  // recurses.
  for (const std::string& doc : {helicity_sum_chain(124), selector_chain(42), helicity_sum_chain(1000)}) {
    const std::string message = text_result<ExecutionManifest>(doc);
    EXPECT_EQ(message.substr(0, message.find(" at line")), "recursion limit exceeded");
  }
  ExecutionManifest deep = read_json_document<ExecutionManifest>(helicity_sum_chain(123));
  int depth = 0;
  // Counts links and not manifests, so the root itself adds nothing. The walk uses plain pointers,
  // while `deep` keeps the chain alive.
  for (const ExecutionManifest* m = &deep; m->helicity_sum_execution != nullptr; m = m->helicity_sum_execution.get()) {
    ++depth;
  }
  EXPECT_EQ(depth, 123);
}

TEST(Manifest3ExecutionManifest, ParsedValueReadsTheSameRecords) {
  // The selector is in array form here: its domain ids, its schedule mode and then the manifest.
  // The value reader must handle a child execution as well as the top-level parts.
  const std::string doc = manifest(
      R"(, "physics_reduction": {"kind": "lc-diagonal", "groups": []},)"
      R"( "helicity_selector_executions": [[[1], "parent-closure", )" + manifest() + "]]");
  const ExecutionManifest from_text = read_json_document<ExecutionManifest>(doc);
  const JsonValue value = parse_json_document(doc);
  // Both records come from the same text, one straight from the reader and one through the parsed
  // value. They are then compared part by part, so a failure names the part that differs.
  const ExecutionManifest from_value = read_json_value<ExecutionManifest>(value);
  EXPECT_EQ(from_value.external_pdg_order, from_text.external_pdg_order);
  EXPECT_EQ(from_value.physics_reduction, from_text.physics_reduction);
  EXPECT_EQ(from_value.compiled.lc_topology_replay, from_text.compiled.lc_topology_replay);
  EXPECT_EQ(from_value.compiled.model_parameter_evaluator, from_text.compiled.model_parameter_evaluator);
  EXPECT_EQ(from_value.runtime_schema.normalization, from_text.runtime_schema.normalization);
  EXPECT_EQ(from_value.runtime_schema.amplitude_stage.color_contraction,
            from_text.runtime_schema.amplitude_stage.color_contraction);
  ASSERT_EQ(from_value.helicity_selector_executions.size(), 1u);
  EXPECT_EQ(from_value.helicity_selector_executions[0].execution->runtime_schema.model,
            from_text.helicity_selector_executions[0].execution->runtime_schema.model);

  // The in-memory readers of the evaluator and its plane application, over the members of the
  // parsed document.
  const JsonValue& evaluator = *value.find("compiled")->find("model_parameter_evaluator")->find("evaluator");
  // Calls the evaluator's value reader directly, without going through the manifest, and expects
  // the record that the full text read produced.
  const EvaluatorManifest read_evaluator = EvaluatorManifest::deserialize_from_value(evaluator);
  EXPECT_EQ(read_evaluator, from_text.compiled.model_parameter_evaluator->evaluator);
  // std::get throws if the variant holds another alternative, so this line also proves that the
  // `kind` string picked the ostrel evaluator.
  const auto& ostrel = std::get<OstrelApplicationEvaluatorManifest>(from_text.compiled.model_parameter_evaluator->evaluator);
  EXPECT_EQ(OstrelPlaneApplicationManifest::deserialize_from_value(*evaluator.find("plane_application")),
            ostrel.plane_application);

  // A key written twice is refused in the text; a parsed object has kept its last value, and its
  // errors carry no position.
  const std::string twice = manifest(R"(, "color_accuracy": 1)");
  // The first `color_accuracy` is the string "lc" and the second the number 1. The parsed object
  // holds only the 1, which gives a type error, while the text reader stops at the second key
  // before it gets to the value.
  EXPECT_EQ(value_result<ExecutionManifest>(twice), "invalid type: integer `1`, expected a string");
  const std::string message = text_result<ExecutionManifest>(twice);
  EXPECT_EQ(message.substr(0, message.find(" at line")), "duplicate field `color_accuracy`");
}

TEST(Manifest3ExecutionManifest, OptionalReadersAtTheirPlace) {
  // Each reader takes null as absent and leaves the reader after the value it read.
  const struct {
    std::string_view name;
    std::string present;
    // A plain function pointer lets readers of different record types share one table. The lambdas
    // can convert to it only as long as they capture nothing.
    bool (*read)(JsonTextReader&);
  } readers[] = {
      {"payload", R"({"path": "p"})", [](JsonTextReader& r) { return CompiledColorContractionPayloadManifest::deserialize(r).has_value(); }},
      {"recurrence", R"(["k", 1, "a", 0, 0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [], [], [], [], [], [], [], []])",
       [](JsonTextReader& r) { return HelicityRecurrenceManifest::deserialize(r).has_value(); }},
      {"materialization", R"(["k", 1, "quotient", 0, 0, 0, 0, [], [], [], []])",
       [](JsonTextReader& r) { return HelicityRecurrenceMaterializationManifest::deserialize(r).has_value(); }},
      {"model", "[]", [](JsonTextReader& r) { return GenericRuntimeModelManifest::deserialize(r).has_value(); }},
      {"normalization", "{}", [](JsonTextReader& r) { return GenericRuntimeNormalizationManifest::deserialize(r).has_value(); }},
      {"gauge", R"("unitary")", [](JsonTextReader& r) { return deserialize_optional_gauge(r).has_value(); }},
      {"lc replay", "[]", [](JsonTextReader& r) { return LcTopologyReplayManifest::deserialize(r).has_value(); }},
      {"color replay", "{}", [](JsonTextReader& r) { return ColorTopologyReplayManifest::deserialize(r).has_value(); }},
      {"proof", "[]", [](JsonTextReader& r) { return LcTopologyReplayProofManifest::deserialize(r).has_value(); }},
      {"gather", "[1, 1, [], []]", [](JsonTextReader& r) { return GenericColorTopologyReplayAmplitudeManifest::deserialize(r).has_value(); }},
      {"contraction", "[true, null, 0, false, []]",
       [](JsonTextReader& r) { return GenericColorContractionManifest::deserialize(r).has_value(); }},
      {"repeated block", "[2, [], []]", [](JsonTextReader& r) { return GenericRepeatedColorContractionBlockManifest::deserialize(r).has_value(); }},
      {"factorized block", R"(["klein-four-walsh", []])",
       [](JsonTextReader& r) { return deserialize_factorized_color_contraction_block(r).has_value(); }},
      {"plane arena", R"([1, "", "", "", "", "", "", "", "", [], [], []])",
       [](JsonTextReader& r) { return CompiledPlaneArenaStageManifest::deserialize(r).has_value(); }},
      {"model parameter evaluator", std::string(R"(["k", [], [], [], )") + ostrel_evaluator() + "]",
       [](JsonTextReader& r) { return GenericModelParameterEvaluatorManifest::deserialize(r).has_value(); }},
      {"stage artifacts",
       std::string(R"(["k", [], true, null, 0, 0, 0, 0, [], "l", 1, [], [0, "amplitude-roots", null, "amp", "l", 0,)") +
           R"( [], [], [], [], [], 0, 0, 0, 0, [], true, [], )" + ostrel_evaluator() + "]]",
       [](JsonTextReader& r) { return GenericStageEvaluatorArtifactsManifest::deserialize(r).has_value(); }},
  };
  // Each reader runs on `[null, present, 0]`: it must report absent for the first element and a
  // value for the second. Samples such as `[]` and `{}` are empty yet present, so emptiness must
  // not be taken for null.
  for (const auto& reader : readers) {
    const std::string text = "[null, " + reader.present + ", 0]";
    JsonTextReader r(text);
    r.begin_array();
    ASSERT_TRUE(r.next_element(true));
    EXPECT_FALSE(reader.read(r)) << reader.name;
    // A reader that left part of the null unread, or went past it, would fail at this step. The
    // assertion ends the whole test, because later reads from a misplaced position would mean
    // nothing.
    ASSERT_TRUE(r.next_element(false)) << reader.name;
    EXPECT_TRUE(reader.read(r)) << reader.name;
    ASSERT_TRUE(r.next_element(false)) << reader.name;
    // Seeing the 0 next shows that the reader consumed the present value exactly and left the
    // following element untouched.
    EXPECT_EQ(r.peek(), '0') << reader.name;
  }
}

}  // namespace
}  // namespace trindle
