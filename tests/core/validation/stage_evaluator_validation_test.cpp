/*
 * Checks the rules for serialized stage and amplitude evaluators, for the symmetric-group FFT
 * payload and for the shape of chunked evaluators. Table tests pair an edit of an
 * ExecutionManifest with the expected outcome and hand the table, with one validator, to the
 * shared case runner. Each edit is written against the plain toy manifest, so cases do not build
 * on one another. The other tests change a single copied evaluator step by step, so there the
 * order of statements matters. Expected outcomes carry the message text and thereby often pin down
 * which check reports first.
 */
#include "engine/compiled/validation/stage_evaluator_validation.hpp"

#include <gtest/gtest.h>

#include "evaluator/evaluator_shape.hpp"
#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::amplitude_evaluator;
using test::ManifestCase;
using test::stage_artifacts;
using test::stage_evaluator;

// Returns a reference, so an assignment through it changes the manifest itself. std::get throws
// std::bad_variant_access when the evaluator holds another alternative, so call it before the
// evaluator is replaced by a chunked one.
EvaluatorManifest::OstrelApplication& ostrel_of(GenericSerializedStageEvaluatorManifest& e) {
  return std::get<EvaluatorManifest::OstrelApplication>(e.evaluator);
}

TEST(StageEvaluatorValidation, ChecksTheArtifactsHeaderAndEachEvaluator) {
  // Real inputs are compared in order and not as a set: {3, 2, 4, 5, 6} names the inputs 2 to 6
  // and is still refused. A real flag on input 0 is refused because that input is a complex value.
  // Dropping the stage evaluators altogether is accepted, so they are optional.
  const ManifestCase cases[] = {
      {"a stage-local header with a parameter count", [](ExecutionManifest& m) { stage_artifacts(m).parameter_count = 1; },
       test::artifact("generic stage evaluator artifact header is inconsistent with runtime schema")},
      {"a global header of the plan's counts",
       [](ExecutionManifest& m) {
         GenericStageEvaluatorArtifactsManifest& a = stage_artifacts(m);
         a.parameter_layout = "global-value-momentum";
         a.parameter_count = 27;
         // The three parts add up to the total: 6 value, 20 momentum and 1 model parameter make
         // 27.
         a.value_parameter_count = 6;
         a.momentum_parameter_count = 20;
         a.model_parameter_count = 1;
         // Values occupy indices 0 to 5 and are complex, so the real inputs start right after
         // them: 6 to 26, which are the 20 momentum components and the one model parameter.
         for (std::uint64_t i = 6; i < 27; ++i) a.real_valued_inputs.push_back(i);
       },
       test::ok()},
      {"a stage count of the stages", [](ExecutionManifest& m) { stage_artifacts(m).stage_count = 1; },
       test::artifact("generic stage evaluator artifact header is inconsistent with runtime schema")},
      {"artifacts not available", [](ExecutionManifest& m) { stage_artifacts(m).runtime_available = false; },
       test::artifact("generic stage evaluator artifact header is inconsistent with runtime schema")},
      {"a stage evaluator without a subset size", [](ExecutionManifest& m) { stage_evaluator(m).subset_size.reset(); },
       test::artifact("generic serialized stage evaluator \"stage 1\" is inconsistent")},
      {"an amplitude evaluator with a subset size", [](ExecutionManifest& m) { amplitude_evaluator(m).subset_size = 2; },
       test::artifact("generic serialized stage evaluator \"amplitude roots\" is inconsistent")},
      {"a blocker of a ready expression", [](ExecutionManifest& m) { stage_evaluator(m).blockers = {"pending"}; },
       test::artifact("generic serialized stage evaluator \"stage 1\" is inconsistent")},
      {"a stage output slot of no current", [](ExecutionManifest& m) { stage_evaluator(m).output_slots[0].current_id = -1; },
       test::artifact("generic serialized stage evaluator \"stage 1\" has invalid current output slot metadata")},
      {"an amplitude output slot of current 0", [](ExecutionManifest& m) { amplitude_evaluator(m).output_slots[0].current_id = 0; },
       test::artifact("generic serialized amplitude evaluator has invalid output slot metadata")},
      {"a global evaluator of a local input length",
       [](ExecutionManifest& m) { stage_evaluator(m).parameter_layout = "global-value-momentum"; },
       test::artifact("generic serialized stage evaluator \"stage 1\" has inconsistent global evaluator input length")},
      {"an invalid local input kind", [](ExecutionManifest& m) { stage_evaluator(m).input_components[0].kind = "constant"; },
       test::artifact("generic serialized stage evaluator \"stage 1\" has invalid local input kind \"constant\"")},
      {"a real value input", [](ExecutionManifest& m) { stage_evaluator(m).input_components[0].real_valued = true; },
       test::artifact("generic serialized stage evaluator \"stage 1\" marks a complex local input as real")},
      {"real inputs listed in another order",
       [](ExecutionManifest& m) { stage_evaluator(m).real_valued_inputs = {3, 2, 4, 5, 6}; },
       test::artifact("generic serialized stage evaluator \"stage 1\" local real-input metadata is inconsistent")},
      {"parameter counts of another sum", [](ExecutionManifest& m) { stage_evaluator(m).value_parameter_count = 3; },
       test::artifact("generic serialized stage evaluator \"stage 1\" has inconsistent local evaluator input metadata")},
      {"an evaluator of more outputs", [](ExecutionManifest& m) { ostrel_of(stage_evaluator(m)).output_len = 3; },
       test::artifact("generic serialized stage evaluator \"stage 1\" has inconsistent evaluator IO")},
      {"interactions of another stage", [](ExecutionManifest& m) { stage_evaluator(m).interaction_ids = {1}; },
       test::artifact("generic serialized stage evaluator \"stage 1\" does not match runtime stage slots")},
      {"an amplitude evaluator writing value slots", [](ExecutionManifest& m) { amplitude_evaluator(m).output_value_slot_ids = {4}; },
       test::artifact("generic serialized amplitude evaluator does not match amplitude stage")},
      {"legacy chunks of different input lengths",
       [](ExecutionManifest& m) {
         // Copied by value, since the last step of this edit overwrites the evaluator that
         // ostrel_of refers into.
         EvaluatorManifest::OstrelApplication three = ostrel_of(stage_evaluator(m));
         three.input_len = 3;
         EvaluatorManifest::OstrelApplication four = three;
         four.input_len = 4;
         EvaluatorManifest::Chunked chunked;
         // Neither input_len nor chunk_input_indices is set, which makes this the legacy form.
         // With no maps to tell which inputs a chunk reads, the children have to agree on their
         // length, and 3 and 4 do not.
         chunked.chunks = {EvaluatorManifest(three), EvaluatorManifest(four)};
         stage_evaluator(m).evaluator = EvaluatorManifest(chunked);
       },
       test::artifact("legacy chunked evaluator children have inconsistent input lengths")},
      {"no stage evaluators at all", [](ExecutionManifest& m) { m.compiled.stage_evaluators.reset(); }, test::ok()},
  };
  test::expect_manifest_cases(cases, validate_generic_stage_evaluators);
}

TEST(StageEvaluatorValidation, OutputSlotsNeedOnlyCoverTheLastOutput) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // A copy, so the edits stay out of the toy manifest. They accumulate from one expectation to the
  // next.
  GenericSerializedStageEvaluatorManifest e = stage_evaluator(*m);
  e.output_slots[0].output_start = 0;
  e.output_slots[0].output_stop = 2;
  // Slots [0, 2) and [4, 6) leave outputs 2 and 3 unclaimed. The gap is accepted with a length of
  // 6, because the last stop reaches the length.
  e.output_slots[1].output_start = 4;
  e.output_slots[1].output_stop = 6;
  e.output_length = 6;
  EXPECT_EQ(test::outcome_of([&] { validate_serialized_stage_output_slots(e); }), test::ok());
  // The last slot still stops at 6, so outputs 6 and 7 lie beyond the slots.
  e.output_length = 8;
  EXPECT_EQ(test::outcome_of([&] { validate_serialized_stage_output_slots(e); }),
            test::artifact("generic serialized stage evaluator \"stage 1\" output slots do not cover evaluator outputs"));
  // The slot is now [6, 6) and thus empty. The length is still 8, so a malformed slot is reported
  // ahead of the coverage error.
  e.output_slots[1].output_start = 6;
  EXPECT_EQ(test::outcome_of([&] { validate_serialized_stage_output_slots(e); }),
            test::artifact("generic serialized stage evaluator \"stage 1\" has invalid output slot"));
}

TEST(StageEvaluatorValidation, LocalInputsMapDenselyOntoTheEvaluator) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  GenericSerializedStageEvaluatorManifest e = stage_evaluator(*m);
  e.input_components.resize(3);  // values 0 and 1, then the first momentum component
  // The three components now map to parameters 0, 1 and 3, leaving 2 without an input.
  e.input_components[2].parameter_index = 3;
  // Cleared together with the list below so that flag and real-input list agree. Otherwise a
  // real-input error could hide the density error wanted here.
  e.input_components[2].real_valued = false;
  e.real_valued_inputs.clear();
  // With 4 parameters index 3 is in range, so the hole at 2 is what remains to be found.
  e.parameter_count = 4;
  EXPECT_EQ(test::outcome_of([&] { validate_serialized_stage_local_inputs(e, 27); }),
            test::artifact("generic serialized stage evaluator \"stage 1\" local input map is not dense"));
  // With 3 parameters the same index 3 lies outside [0, 3), which counts as an invalid map and not
  // as a hole.
  e.parameter_count = 3;
  EXPECT_EQ(test::outcome_of([&] { validate_serialized_stage_local_inputs(e, 27); }),
            test::artifact("generic serialized stage evaluator \"stage 1\" has invalid local input component map"));
}

TEST(StageEvaluatorValidation, HoldsTheSymmetricGroupDiagnosticToFullColourTotals) {
  // The inner lambda captures both strings by value because the parameters are gone once
  // with_payload returns.
  auto with_payload = [](std::string path, std::string accuracy) {
    return [path, accuracy](ExecutionManifest& m) {
      m.color_contraction_payload = CompiledColorContractionPayloadManifest{path};
      m.color_accuracy = accuracy;
    };
  };
  // Leading colour is reported as a compatibility failure although the toy has no contraction
  // either, so accuracy is judged before the contraction. Faults of the contraction itself are
  // integrity failures.
  const ManifestCase cases[] = {
      {"no payload", [](ExecutionManifest&) {}, test::ok()},
      {"an empty path", with_payload("", "lc"),
       test::compatibility("compiled symmetric-group FFT payload has an empty path")},
      {"leading colour", with_payload("color.bin", "lc"),
       test::compatibility("compiled symmetric-group FFT diagnostic supports only selected-helicity FullColour total "
                           "execution without selector or topology-replay lanes")},
      {"no amplitude contraction", with_payload("color.bin", "full"),
       test::integrity("compiled symmetric-group FFT payload has no amplitude contraction metadata")},
      {"expanded entries",
       [&](ExecutionManifest& m) {
         with_payload("color.bin", "full")(m);
         GenericColorContractionManifest& c = m.runtime_schema.amplitude_stage.color_contraction.emplace();
         c.supported = true;
         c.group_count = 1;
         // One listed entry is enough for rejection; the same contraction without it passes in the
         // next case.
         c.entries = {{0, 0, {1.0, 0.0}, 1.0}};
       },
       test::integrity("compiled symmetric-group FFT diagnostic requires a compact payload-only amplitude contraction")},
      {"a compact contraction",
       [&](ExecutionManifest& m) {
         with_payload("color.bin", "full")(m);
         // emplace builds a new contraction whose entries stay empty, which is the compact form
         // the diagnostic asks for.
         GenericColorContractionManifest& c = m.runtime_schema.amplitude_stage.color_contraction.emplace();
         c.supported = true;
         c.group_count = 1;
       },
       test::ok()},
  };
  test::expect_manifest_cases(cases, validate_symmetric_group_fft_diagnostic);
}

TEST(EvaluatorShape, ComposesChunksFromTheirMaps) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  EvaluatorManifest::OstrelApplication leaf = ostrel_of(stage_evaluator(*m));
  leaf.input_len = 2;
  leaf.output_len = 1;
  EvaluatorManifest::Chunked chunked;
  chunked.chunks = {EvaluatorManifest(leaf), EvaluatorManifest(leaf)};
  // Two leaves of 2 inputs each share 3 inputs, so in the valid maps below index 2 feeds both.
  chunked.input_len = 3;
  // Stores the maps in the captured chunked object, so the last call decides what the lines after
  // it see.
  auto shape_with = [&](std::vector<std::vector<std::uint64_t>> maps) {
    chunked.chunk_input_indices = std::move(maps);
    return test::outcome_of([&] { evaluator_manifest_shape(EvaluatorManifest(chunked)); });
  };
  const test::Outcome inconsistent = test::artifact("chunked evaluator input map is inconsistent with child inputs");
  EXPECT_EQ(shape_with({{0, 2}, {1, 2}}), test::ok());
  // Uses the maps of the line above. The input count is input_len, 3; the output count is the sum
  // over the chunks, 1 + 1 = 2.
  EXPECT_EQ(evaluator_manifest_shape(EvaluatorManifest(chunked)), (EvaluatorShape{3, 2}));
  // Within a chunk the indices must rise strictly and stay below input_len: {2, 0} falls, {0, 0}
  // repeats, and {0, 3} names input 3 when the inputs are 0 to 2.
  EXPECT_EQ(shape_with({{2, 0}, {1, 2}}), inconsistent);
  EXPECT_EQ(shape_with({{0, 0}, {1, 2}}), inconsistent);
  EXPECT_EQ(shape_with({{0, 3}, {1, 2}}), inconsistent);
  EXPECT_EQ(shape_with({{0, 2}}), test::artifact("chunked evaluator input maps do not match evaluator chunks"));
  // input_len stays set, so having one half of the map metadata is an error and does not fall back
  // to the legacy form.
  chunked.chunk_input_indices.reset();
  EXPECT_EQ(test::outcome_of([&] { evaluator_manifest_shape(EvaluatorManifest(chunked)); }),
            test::artifact("chunked evaluator input metadata is incomplete"));
  // The maps are still unset, so an empty chunk list is reported ahead of incomplete metadata.
  chunked.chunks.clear();
  EXPECT_EQ(test::outcome_of([&] { evaluator_manifest_shape(EvaluatorManifest(chunked)); }),
            test::artifact("generic serialized evaluator chunk list is empty"));
}

}  // namespace
}  // namespace trindle
