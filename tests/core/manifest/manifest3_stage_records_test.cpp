/*
 * Checks the reading of three larger records: a compiled plane-arena stage, the artifacts of a set
 * of stage evaluators, and a model-parameter evaluator. The documents are put together from shared
 * JSON fragments, so a plane arena can be read alone or nested in a stage, and one evaluator text
 * serves two of the tests. Each test reads valid input, then input that is well formed but would
 * be refused on loading, and last a table of malformed texts with their exact messages. Many
 * expected columns depend on the length of the fragments, so editing a fragment can shift them.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "records/model_parameter_evaluator.hpp"
#include "records/plane_arena_stage.hpp"
#include "records/stage_artifacts.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::read_both_ways;
using manifest3::text_result;

using OptionalPlaneArena = std::optional<CompiledPlaneArenaStageManifest>;
using OptionalArtifacts = std::optional<GenericStageEvaluatorArtifactsManifest>;
using OptionalModelEvaluator = std::optional<GenericModelParameterEvaluatorManifest>;

// A complete evaluator object, inserted unquoted wherever a record needs one.
constexpr std::string_view kJit =
    R"({"kind": "jit-quillara-evaluator", "runtime_capability": "c", "input_len": 1, "output_len": 2,)"
    R"( "evaluator_state_path": "s"})";

// The first nine fields of a plane-arena stage, in the array form, without the closing bracket.
constexpr std::string_view kPlaneHead =
    R"([1, "compiled-plane-arena-stage", "velmorra-compiled-plane-kernel-v2", "velmorra-ostrel-plane-application-v2",)"
    R"( "split-complex-component-major", "overwrite", "identity", "forbidden", "forbidden")";

// Nine fields are already present, so the tail has to add three more, with its own leading comma
// and the closing bracket. The bracket is left to the caller so that arrays of the wrong length
// can be built too.
std::string plane(std::string_view tail) { return std::string(kPlaneHead) + std::string(tail); }

// The label is placed between quotes without escaping, so it must not contain characters that JSON
// requires to be escaped. The arena and the output length are inserted as raw JSON: the arena may
// be null or an array, and the length may be an invalid number such as -1 to provoke an error deep
// inside a document.
std::string stage_evaluator(std::string_view label, std::string_view plane_arena, std::string_view output_length = "1") {
  return std::string(R"({"stage_index": 0, "stage_kind": "current-combine", "evaluator_label": ")") + std::string(label) +
         R"(", "parameter_layout": "stage-local-value-momentum", "output_length": )" + std::string(output_length) +
         R"(, "output_slots": [],)"
         R"( "input_value_slot_ids": [], "output_value_slot_ids": [], "interaction_ids": [], "expression_ready": true,)"
         R"( "blockers": [], "evaluator": )" + std::string(kJit) + R"(, "compiled_plane_arena": )" + std::string(plane_arena) + "}";
}

TEST(Manifest3StageRecords, CompiledPlaneArenaStage) {
  // One entry in each of the three lists is enough to show that nested rows are read by position.
  // The 7 in the input row is its fifth element and ends up as the global component.
  const auto stage = read_both_ways<CompiledPlaneArenaStageManifest>(plane(
      R"(, [[0, "value", 0, 0, 7, false]], [[0, "current", 7]],)"
      R"( [["app.bin", "velmorra-ostrel-plane-application-v2", 3, 3, 1, 1, [0], 0, 1]]])"));
  EXPECT_EQ(stage.schema_version, 1u);
  EXPECT_EQ(stage.output_output_aliasing, "forbidden");
  ASSERT_EQ(stage.input_bindings.size(), 1u);
  EXPECT_EQ(stage.input_bindings[0].global_component, 7u);
  ASSERT_EQ(stage.output_bindings.size(), 1u);
  EXPECT_EQ(stage.output_bindings[0].arena, "current");
  ASSERT_EQ(stage.leaves.size(), 1u);
  EXPECT_EQ(stage.leaves[0].input_indices, (std::vector<std::uint64_t>{0}));

  // A version and texts the loader refuses still read.
  const auto refused = read_json_document<CompiledPlaneArenaStageManifest>(
      R"([2, "k", "velmorra-compiled-plane-kernel-v2", "velmorra-native-compiled-direct-application-v1", "l",)"
      R"( "Overwrite", "f", "a", "b", [], [], []])");
  // Only the type of a field matters here: any unsigned 32-bit version and any string are taken,
  // including "Overwrite" with a capital letter.
  EXPECT_EQ(refused.schema_version, 2u);
  EXPECT_EQ(refused.output_operation, "Overwrite");

  // Nine fields and two lists make eleven, one short of the twelve required. No field has a
  // default that could fill the gap, so the reported length is the real one, at the closing
  // bracket in column 202.
  const std::string short_array = plane(", [], []]");
  // The thirteenth element, the 0 in column 208, is where the trailing text begins.
  const std::string long_array = plane(", [], [], [], 0]");
  // Missing fields are reported in declaration order: with only a version and the leaves present,
  // the kind is named first. A bad number inside a nested binding row is reported at its own
  // column, not at the start of the row.
  const Case cases[] = {
      {"null", "ok"},
      {short_array,
       "invalid length 11, expected struct CompiledPlaneArenaStageManifest with 12 elements at line 1 column 202"},
      {long_array, "trailing characters at line 1 column 208"},
      {R"({"schema_version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema_version": 1, "kind": null})", "invalid type: null, expected a string at line 1 column 31"},
      {R"({"input_bindings": [[-1, "value", 0, 0, 0, false]]})",
       "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"schema_version": 1, "leaves": []})", "missing field `kind` at line 1 column 35"},
      {R"({"aliasing": "forbidden"})",
       "unknown field `aliasing`, expected one of `schema_version`, `kind`, `application_abi`, `source_application_abi`, "
       "`element_layout`, `output_operation`, `output_factor`, `input_output_aliasing`, `output_output_aliasing`, "
       "`input_bindings`, `output_bindings`, `leaves` at line 1 column 2"},
      {R"(true)", "invalid type: boolean `true`, expected struct CompiledPlaneArenaStageManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalPlaneArena>(c.text), c.message) << c.text;
}

// The artifacts nest stage evaluators twice, once in a list and once as the separate amplitude
// stage. Giving the first a null arena and the second a real one covers both states of the
// optional in one document.
TEST(Manifest3StageRecords, StageEvaluatorArtifacts) {
  // Leaves out two of the thirteen keys, the required capabilities and the model parameter count,
  // so the read also exercises their defaults.
  const std::string document = std::string(R"({"kind": "generic-dag-stage-evaluator-artifacts", "runtime_available": false,)") +
                               R"( "runtime_unavailable_message": null, "parameter_count": 0, "value_parameter_count": 0,)"
                               R"( "momentum_parameter_count": 12, "real_valued_inputs": [], "parameter_layout": "other",)"
                               R"( "stage_count": 7, "stages": [)" +
                               stage_evaluator("s0", "null") + R"(], "amplitude_stage": )" +
                               stage_evaluator("amp", plane(", [], [], []]")) + "}";
  const auto header = read_json_document<GenericStageEvaluatorArtifactsManifest>(document);
  EXPECT_TRUE(header.required_runtime_capabilities.empty());
  EXPECT_FALSE(header.runtime_available);
  EXPECT_FALSE(header.runtime_unavailable_message.has_value());
  EXPECT_EQ(header.momentum_parameter_count, 12u);
  // The key is absent from the document, so this 0 is the default and not a value that was read.
  // The same goes for the empty capability list above.
  EXPECT_EQ(header.model_parameter_count, 0u);
  EXPECT_EQ(header.parameter_layout, "other");
  EXPECT_EQ(header.stage_count, 7u);  // disagrees with the stages: loading refuses it
  ASSERT_EQ(header.stages.size(), 1u);
  EXPECT_EQ(header.stages[0].evaluator_label, "s0");
  EXPECT_FALSE(header.stages[0].compiled_plane_arena.has_value());
  EXPECT_EQ(header.amplitude_stage.evaluator_label, "amp");
  // The array built by the plane helper has become a stage record here, although the record around
  // it is an object.
  EXPECT_TRUE(header.amplitude_stage.compiled_plane_arena.has_value());

  // Parses the text to a value first and reads the record from that. Two fields are compared, one
  // from the outer record and one from deep inside the amplitude stage, rather than the whole
  // record.
  const auto from_value = read_json_value<GenericStageEvaluatorArtifactsManifest>(parse_json_document(document));
  EXPECT_EQ(from_value.stage_count, header.stage_count);
  EXPECT_EQ(from_value.amplitude_stage.evaluator, header.amplitude_stage.evaluator);

  // The first twelve elements are valid, so reading gets as far as the amplitude stage in the last
  // position. The error column 198 is that of the -1 within the complete text, so nesting does not
  // restart the count.
  const std::string bad_amplitude = std::string(R"(["k", ["a"], true, "m", 0, 0, 0, 0, [], "l", 1, [], )") +
                                    stage_evaluator("amp", "null", "-1") + "]";
  // A reported length can exceed the number of elements because positions with a default are
  // passed over. One element gives 2, since the capabilities can be absent. Three give 4, since
  // the unavailable message can too, and seven give 8, since the model parameter count can. An
  // empty array gives 0, because the kind has no default.
  const Case cases[] = {
      {"null", "ok"},
      {R"(["k"])", "invalid length 2, expected struct GenericStageEvaluatorArtifactsManifest with 13 elements at line 1 column 5"},
      {R"(["k", [], true])", "invalid length 4, expected struct GenericStageEvaluatorArtifactsManifest with 13 elements at line 1 column 15"},
      {R"(["k", [], true, null, 0, 0, 0])",
       "invalid length 8, expected struct GenericStageEvaluatorArtifactsManifest with 13 elements at line 1 column 30"},
      {bad_amplitude, "invalid value: integer `-1`, expected usize at line 1 column 198"},
      {R"({"model_parameter_count": null})", "invalid type: null, expected usize at line 1 column 27"},
      {R"({"runtime_unavailable_message": 5})", "invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"({"real_valued_inputs": [-1]})", "invalid value: integer `-1`, expected usize at line 1 column 25"},
      {R"({"runtime_available": true, "parameter_count": 0})", "missing field `kind` at line 1 column 49"},
      {R"({"stage": []})",
       "unknown field `stage`, expected one of `kind`, `required_runtime_capabilities`, `runtime_available`, "
       "`runtime_unavailable_message`, `parameter_count`, `value_parameter_count`, `momentum_parameter_count`, "
       "`model_parameter_count`, `real_valued_inputs`, `parameter_layout`, `stage_count`, `stages`, `amplitude_stage` "
       "at line 1 column 2"},
      {R"([])", "invalid length 0, expected struct GenericStageEvaluatorArtifactsManifest with 13 elements at line 1 column 2"},
  };
  // Every row goes through the optional, so the row with null expects success while the others
  // expect the inner record's error.
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalArtifacts>(c.text), c.message) << c.text;
}

// Follows the same pattern for a record with five fields, of which only the capabilities may be
// left out.
TEST(Manifest3StageRecords, ModelParameterEvaluator) {
  // The first output is an array row and the second an object, so the list must accept both. The
  // capabilities key is omitted.
  const std::string document = std::string(R"({"kind": "generic-model-parameter-evaluator", "input_parameter_indices": [4, 9],)") +
                               R"( "outputs": [["aS", 0, 10, 11], {"runtime_name": "MW", "output_index": 1,)"
                               R"( "real_parameter_index": 12, "imag_parameter_index": 13}], "evaluator": )" +
                               std::string(kJit) + "}";
  const auto evaluator = read_both_ways<GenericModelParameterEvaluatorManifest>(document);
  EXPECT_TRUE(evaluator.required_runtime_capabilities.empty());
  EXPECT_EQ(evaluator.input_parameter_indices, (std::vector<std::uint64_t>{4, 9}));
  ASSERT_EQ(evaluator.outputs.size(), 2u);
  EXPECT_EQ(evaluator.outputs[1].imag_parameter_index, 13u);
  // The evaluator is a variant, and index 1 is the position of the tag used in the shared
  // fragment: second in the list of names that the error for an unknown tag prints below.
  EXPECT_EQ(evaluator.evaluator.index(), 1u);

  // A versioned kind and a repeated capability read: loading refuses them.
  const auto odd = read_json_document<GenericModelParameterEvaluatorManifest>(
      std::string(R"(["generic-model-parameter-evaluator-v2", ["c", "c"], [], [], )") + std::string(kJit) + "]");
  EXPECT_EQ(odd.kind, "generic-model-parameter-evaluator-v2");
  // Repeats are kept as written, so a later check still has both entries to see.
  EXPECT_EQ(odd.required_runtime_capabilities.size(), 2u);

  // The array with only a kind reports length 2, because the capabilities in position 1 have a
  // default and the input indices in position 2 do not. The two missing-field rows differ by one
  // key: once the outputs are given, the evaluator is the next one reported.
  const Case cases[] = {
      {"null", "ok"},
      {R"(["generic-model-parameter-evaluator"])",
       "invalid length 2, expected struct GenericModelParameterEvaluatorManifest with 5 elements at line 1 column 37"},
      {R"({"kind": "k", "input_parameter_indices": []})", "missing field `outputs` at line 1 column 44"},
      {R"({"kind": "k", "input_parameter_indices": [], "outputs": []})", "missing field `evaluator` at line 1 column 59"},
      {R"({"required_runtime_capabilities": null})", "invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"input_parameter_indices": [1.5]})", "invalid type: floating point `1.5`, expected usize at line 1 column 30"},
      {R"({"input_parameter_indices": [-1]})", "invalid value: integer `-1`, expected usize at line 1 column 30"},
      // The evaluator's tag is checked where it stands.
      {R"({"evaluator": {"kind": "jit"}})",
       "unknown variant `jit`, expected one of `ostrel-application-evaluator`, `jit-quillara-evaluator`, "
       "`compiled-complex-evaluator`, `chunked-quillara-evaluator` at line 1 column 24"},
      {R"({"inputs": []})",
       "unknown field `inputs`, expected one of `kind`, `required_runtime_capabilities`, `input_parameter_indices`, "
       "`outputs`, `evaluator` at line 1 column 2"},
      {R"(0)", "invalid type: integer `0`, expected struct GenericModelParameterEvaluatorManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalModelEvaluator>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace trindle
