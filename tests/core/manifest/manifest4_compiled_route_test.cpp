/*
 * Checks the reading of the evaluator set wire record, of stage slots with their inputs and
 * derived outputs, and of plane arena bindings and leaves. Valid documents come first and often
 * compare an object with its array form to pin field order and defaults; tables of refusals
 * follow. Most messages are compared without a position through text_message, and two near the end
 * use text_error to pin the column as well. Names such as kind and arena are read as free text, so
 * these tests accept values that no list of known names would need to contain.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/compiled_route.hpp"
#include "records/compiled_route_records.hpp"
#include "records/plane_arena_bindings.hpp"
#include "manifest4_reading.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::text_error;
using manifest4::text_message;

TEST(Manifest4CompiledRoute, ReadsTheWireRecordWithItsOptionalParts) {
  // Null reads as absent everywhere; in the array form the four middle records may be left off.
  for (const std::string_view text :
       {R"({"kind": "generic-dag-stage-blueprint", "runtime_available": true})",
        R"({"kind": "generic-dag-stage-blueprint", "runtime_available": true, "runtime_unavailable_message": null,
            "lc_topology_replay": null, "color_topology_replay": null, "helicity_recurrence": null,
            "model_parameter_evaluator": null, "stage_evaluators": null})",
        R"(["generic-dag-stage-blueprint", true, null, null, null, null, null, null])"}) {
    // The three spellings must give the same result: keys left out, keys set to null, and an
    // eight-element array of nulls after the two required fields.
    const auto bare = read_json_document<EvaluatorSetManifestWire>(text);
    EXPECT_EQ(bare.kind, "generic-dag-stage-blueprint");
    EXPECT_TRUE(bare.runtime_available);
    // Each optional counts as true when it holds a value, so the check fails if even one of the
    // six is present.
    EXPECT_FALSE(bare.runtime_unavailable_message || bare.lc_topology_replay || bare.color_topology_replay ||
                 bare.helicity_recurrence || bare.model_parameter_evaluator || bare.stage_evaluators)
        << text;
  }

  // Any kind text reads; the runtime loader is the one to refuse it.
  const EvaluatorSetManifestWire parts = read_json_document<EvaluatorSetManifestWire>(
      R"({"kind": "legacy", "runtime_available": false, "runtime_unavailable_message": "off",)"
      R"( "lc_topology_replay": {}, "color_topology_replay": []})");
  EXPECT_EQ(parts.kind, "legacy");
  EXPECT_EQ(parts.runtime_unavailable_message, "off");
  // An empty object and an empty array are present contracts with default contents, not absent
  // ones. Code that tests for a contract must therefore not treat an empty one like null.
  EXPECT_TRUE(parts.lc_topology_replay.has_value());
  EXPECT_TRUE(parts.color_topology_replay.has_value());
  EXPECT_FALSE(parts.helicity_recurrence.has_value());

  // The number is the position of the first element that could not be filled, not the size of the
  // array. For ["k", true, null] the four records after the message default to absent, and the
  // reader then stops at index 7, stage_evaluators, which an array must supply. An array of seven
  // elements ends with the same text.
  const std::string length7 = "invalid length 7, expected struct EvaluatorSetManifestWire with 8 elements";
  // In the array form the message at index 2 has to be written, even as null, so ["k", true] fails
  // with length 2, whereas the object form may omit that key. A ninth element is surplus. The last
  // case shows that a wrong type inside an optional names the record it would have held.
  const std::vector<Case> cases = {
      {R"({"runtime_available": true})", "missing field `kind`"},
      {R"({"kind": "k"})", "missing field `runtime_available`"},
      {R"({"kind": "k", "runtime_available": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"kind": "k", "runtime_available": true, "Kind": "k"})",
       "unknown field `Kind`, expected one of `kind`, `runtime_available`, `runtime_unavailable_message`, "
       "`lc_topology_replay`, `color_topology_replay`, `helicity_recurrence`, `model_parameter_evaluator`, "
       "`stage_evaluators`"},
      {R"({"kind": "k", "kind": "k"})", "duplicate field `kind`"},
      {"3", "invalid type: integer `3`, expected struct EvaluatorSetManifestWire"},
      {"[]", "invalid length 0, expected struct EvaluatorSetManifestWire with 8 elements"},
      {R"(["k", true])", "invalid length 2, expected struct EvaluatorSetManifestWire with 8 elements"},
      {R"(["k", true, null])", length7},
      {R"(["k", true, null, null, null, null, null])", length7},
      {R"(["k", true, null, null, null, null, null, null, null])", "trailing characters"},
      {R"(["k", true, 5, null, null, null, null, null])", "invalid type: integer `5`, expected a string"},
      {R"(["k", true, null, null, null, null, null, 5])",
       "invalid type: integer `5`, expected struct GenericStageEvaluatorArtifactsManifest"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<EvaluatorSetManifestWire>(c.text), c.message) << c.text;
}

TEST(Manifest4CompiledRoute, ReadsStageSlotsAndDerivedOutputs) {
  const GenericStageOutputSlotManifest slot = read_json_document<GenericStageOutputSlotManifest>(
      R"({"value_slot_id": -1, "current_id": -1, "variant": "amplitude-root", "component_start": 0,)"
      R"( "component_stop": 2, "output_start": 4, "output_stop": 6})");
  // Both ids are signed, so -1 is a readable value; the component and output bounds are unsigned
  // and refuse it in the table below.
  EXPECT_EQ(slot.value_slot_id, -1);
  EXPECT_TRUE(slot.color_selector_domain_ids.empty());
  // Seven elements are enough, because the eighth, the selector domain list, defaults to empty.
  EXPECT_EQ(read_json_document<GenericStageOutputSlotManifest>(R"([-1, -1, "amplitude-root", 0, 2, 4, 6])"), slot);
  EXPECT_EQ(read_json_document<GenericStageOutputSlotManifest>(R"([3, 1, "", 0, 2, 4, 6, [-2, 7]])")
                .color_selector_domain_ids,
            (std::vector<std::int64_t>{-2, 7}));

  const GenericStageInputComponentManifest input = read_json_document<GenericStageInputComponentManifest>(
      R"({"kind": "weird", "source_id": 1, "component": 2, "global_component": 3, "parameter_index": 4})");
  EXPECT_FALSE(input.real_valued);
  EXPECT_EQ(read_json_document<GenericStageInputComponentManifest>(R"(["weird", 1, 2, 3, 4])"), input);
  // The sixth element is the optional flag. Without it the input reads as not real-valued, as the
  // five-element array above shows.
  EXPECT_TRUE(read_json_document<GenericStageInputComponentManifest>(R"(["momentum", 1, 2, 3, 4, true])").real_valued);

  const auto output = read_json_document<GenericDerivedParameterOutputManifest>(R"(["mdl_MT", 1, 2, 3])");
  EXPECT_EQ(output.runtime_name, "mdl_MT");
  // The array order is name, output index, real parameter index, imaginary parameter index, so the
  // last number, 3, belongs here.
  EXPECT_EQ(output.imag_parameter_index, 3u);

  // An array of six is one short, yet the message asks for 8, since it quotes the full field count
  // and not the required seven. The domain list may be left out but not given as null.
  const std::vector<Case> slots = {
      {R"([1.5, -1, "v", 0, 0, 0, 1])", "invalid type: floating point `1.5`, expected isize"},
      {R"([0, 0, "v", -1, 0, 0, 1])", "invalid value: integer `-1`, expected usize"},
      {R"([0, 0, "v", 0, 0, 0])", "invalid length 6, expected struct GenericStageOutputSlotManifest with 8 elements"},
      {R"([0, 0, "v", 0, 0, 0, 1, [], 9])", "trailing characters"},
      {R"([0, 0, "v", 0, 0, 0, 1, null])", "invalid type: null, expected a sequence"},
      {R"({"value_slot_id": 0})", "missing field `current_id`"},
  };
  for (const Case& c : slots) EXPECT_EQ(text_message<GenericStageOutputSlotManifest>(c.text), c.message) << c.text;
  // Four elements leave parameter_index unfilled, the last field without a default. A number is
  // not converted to a boolean, so 1 is refused for real_valued.
  const std::vector<Case> inputs = {
      {R"(["value", 0, 0, 0])", "invalid length 4, expected struct GenericStageInputComponentManifest with 6 elements"},
      {R"({"kind": "value", "source_id": 0, "component": 0, "global_component": 0, "parameter_index": 0,)"
       R"( "real_valued": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind": "value", "Source_id": 0})",
       "unknown field `Source_id`, expected one of `kind`, `source_id`, `component`, `global_component`, "
       "`parameter_index`, `real_valued`"},
  };
  for (const Case& c : inputs) EXPECT_EQ(text_message<GenericStageInputComponentManifest>(c.text), c.message) << c.text;
  const std::vector<Case> outputs = {
      {R"(["m", 1, 2])", "invalid length 3, expected struct GenericDerivedParameterOutputManifest with 4 elements"},
      {R"({"runtime_name": "m", "output_index": 0, "real_parameter_index": 0})",
       "missing field `imag_parameter_index`"},
      {R"("m")", "invalid type: string \"m\", expected struct GenericDerivedParameterOutputManifest"},
  };
  for (const Case& c : outputs) {
    EXPECT_EQ(text_message<GenericDerivedParameterOutputManifest>(c.text), c.message) << c.text;
  }
}

TEST(Manifest4CompiledRoute, ReadsPlaneArenaBindingsAndLeaves) {
  // In this array parameter_index comes first, while in the stage input component it is fifth. The
  // two records share field names but not positions, so their arrays cannot be swapped.
  const auto inputs = read_json_document<std::vector<CompiledPlaneInputBindingManifest>>(
      R"([{"parameter_index": 0, "kind": "value", "source_id": 1, "component": 2, "global_component": 3},)"
      R"( [0, "value", 1, 2, 3], [1, "other", 1, 2, 3, true]])");
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], inputs[1]);
  EXPECT_FALSE(inputs[0].real_valued);
  EXPECT_TRUE(inputs[2].real_valued);

  const auto outputs =
      read_json_document<std::vector<CompiledPlaneOutputBindingManifest>>(R"([[0, "nowhere", 5]])");
  EXPECT_EQ(outputs.at(0).arena, "nowhere");

  // The document uses 7 and 255 as optimization levels: both fit an unsigned byte, and 255 is its
  // upper limit. No meaning is checked at this stage, and an input length of 0 reads too.
  const auto leaves = read_json_document<std::vector<CompiledPlaneLeafManifest>>(
      R"([{"application_path": "a", "source_application_abi": "b", "optimization_level": 7,)"
      R"( "direct_codegen_optimization_level": 255, "input_len": 0, "output_len": 1, "input_indices": [],)"
      R"( "output_start": 0, "output_stop": 1}])");
  EXPECT_EQ(leaves.at(0).optimization_level, 7u);
  EXPECT_TRUE(read_json_document<std::vector<CompiledPlaneLeafManifest>>("[]").empty());

  // A leaf has no defaults, so an array of eight fails and an object lacking application_path is
  // refused. The level must be an integer from 0 to 255: 256 and -1 fail on range, 2.5 on type.
  const std::vector<Case> cases = {
      {R"([["a", "b", 256, 1, 2, 1, [0, 1], 0, 1]])", "invalid value: integer `256`, expected u8"},
      {R"([["a", "b", -1, 1, 2, 1, [0, 1], 0, 1]])", "invalid value: integer `-1`, expected u8"},
      {R"([["a", "b", 2.5, 1, 2, 1, [0, 1], 0, 1]])", "invalid type: floating point `2.5`, expected u8"},
      {R"([["a", "b", 1, 1, 2, 1, [0, 1.5], 0, 1]])", "invalid type: floating point `1.5`, expected usize"},
      {R"([["a", "b", 1, 1, 2, 1, [0, 1], 0]])",
       "invalid length 8, expected struct CompiledPlaneLeafManifest with 9 elements"},
      {R"([{"source_application_abi": "b"}])", "missing field `application_path`"},
      {R"([{"application_paths": "a"}])",
       "unknown field `application_paths`, expected one of `application_path`, `source_application_abi`, "
       "`optimization_level`, `direct_codegen_optimization_level`, `input_len`, `output_len`, `input_indices`, "
       "`output_start`, `output_stop`"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct CompiledPlaneLeafManifest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_message<std::vector<CompiledPlaneLeafManifest>>(c.text), c.message) << c.text;
  }
  // The last two cases look alike but differ: a seventh element is surplus data, while a comma
  // directly before the closing bracket is a syntax error with its own message.
  const std::vector<Case> bindings = {
      {R"([[0, "value", 1, 2]])",
       "invalid length 4, expected struct CompiledPlaneInputBindingManifest with 6 elements"},
      {R"([[0, "value", 1, 2, 3, 1]])", "invalid type: integer `1`, expected a boolean"},
      {R"([[0, "value", 1, 2, 3, false, 0]])", "trailing characters"},
      {R"([[0, "value", 1, 2, 3, false,]])", "trailing comma"},
  };
  for (const Case& c : bindings) {
    EXPECT_EQ(text_message<std::vector<CompiledPlaneInputBindingManifest>>(c.text), c.message) << c.text;
  }
  // A short array is placed at its own closing bracket, column 15, not at that of the outer list.
  // The duplicate below is placed at the start of the repeated key, column 22.
  EXPECT_EQ(text_error<std::vector<CompiledPlaneOutputBindingManifest>>(R"([[0, "current"]])"),
            "invalid length 2, expected struct CompiledPlaneOutputBindingManifest with 3 elements at line 1 column 15");
  EXPECT_EQ(text_error<std::vector<CompiledPlaneOutputBindingManifest>>(
                R"([{"output_index": 0, "output_index": 0}])"),
            "duplicate field `output_index` at line 1 column 22");
}

}  // namespace
}  // namespace trindle
