/*
 * Checks the services that a compiled runtime load uses for its amplitude stage. Building yields
 * an evaluators object holding the stage; loading the generic stage evaluators, asking for the
 * runtime reducer and preparing the workspace then update that same object, so building has to
 * come first. The tests read the result by casting the object to its concrete type. A recording
 * fake stands in for the wrapped Direct-Arena services and shows which calls reach it.
 */
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

#include <gtest/gtest.h>

#include "amplitude/amplitude_fixtures.hpp"
#include "amplitude/symmetric_group_fixtures.hpp"
#include "records/stage_artifacts.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "evaluator/evaluator_leaf_fixture.hpp"
#include "loading/compiled_fakes.hpp"
#include "runtime_load/runtime_load_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::amplitude_root;
using test::number_id;

// The Direct-Arena half of the services, recording also the generic stage evaluators it is asked for.
class StageRecordingServices : public test::FakeCompiledStageServices {
 public:
  // Only notes the call and loads nothing, so the evaluators and the payload root are not touched.
  void build_generic_stage_evaluators(CompiledAmplitudeEvaluators&, const GenericStageEvaluatorArtifactsManifest&,
                                      const EvaluatorPayloadRoot&) override {
    calls.push_back("build_generic_stage_evaluators");
  }
};

TEST(CompiledAmplitudeServices, EveryPlaneArenaLevelGetsItsGenericStageEvaluators) {
  StageRecordingServices services;
  const EvaluatorPayloadRoot root{"/artifact", "/artifact/processes/hh_hh", nullptr};
  const std::unique_ptr<CompiledExecution> state = load_compiled_runtime(
      test::toy_plane_arena_manifest(), root, test::toy_resolved_physics(), kTopLevelCompiledLoadContext, services);
  // Guards the two index reads below. Just the first two calls are compared, because the generic
  // evaluators have to be attached to an object that was built before.
  ASSERT_GE(services.calls.size(), 2u);
  EXPECT_EQ(services.calls[0], "build_amplitude_evaluators");
  EXPECT_EQ(services.calls[1], "build_generic_stage_evaluators");
}

// No evaluator leaf and no generic stages are set: building the amplitude stage needs only the
// output mapping, and the leaf is loaded in a separate step.
GenericStageEvaluatorArtifactsManifest contracted_artifacts_of(std::uint64_t outputs) {
  GenericStageEvaluatorArtifactsManifest artifacts;
  artifacts.amplitude_stage = test::amplitude_evaluator_manifest(outputs);
  return artifacts;
}

GenericAmplitudeStageManifest contracted_stage_manifest() {
  // The ids 3 and 4 differ from the root positions 0 and 1, so the contraction entry below works
  // only if it is matched by group id.
  GenericAmplitudeStageManifest m = test::amplitude_stage_manifest({amplitude_root(1.0, number_id(3)), amplitude_root(1.0, number_id(4))});
  m.color_contraction = test::expanded_contraction(2, {test::expanded_entry(3, 4, {1.0, 0.0}, 2.0)});
  return m;
}

TEST(CompiledAmplitudeServices, BuildsTheStageAndRecordsItsFootprint) {
  test::FakeCompiledStageServices direct_arena;
  AmplitudeStageServices services(direct_arena);
  const std::unique_ptr<CompiledAmplitudeEvaluators> evaluators =
      services.build_amplitude_evaluators(contracted_stage_manifest(), contracted_artifacts_of(2), nullptr);
  // The cast is to a reference, so another concrete type throws and fails the test. It refers to
  // the live object, which is why the footprint recorded further down can be read through it.
  const auto& stages = dynamic_cast<const CompiledGenericStages&>(*evaluators);
  ASSERT_EQ(evaluators->coherent_groups().size(), 2u);
  EXPECT_EQ(evaluators->coherent_groups()[1].group_id, 4);
  EXPECT_FALSE(evaluators->has_amplitude_color_replay());
  EXPECT_FALSE(evaluators->color_replay_gather_mappings());
  EXPECT_FALSE(evaluators->reduces_through_symmetric_group_fft());
  EXPECT_TRUE(std::holds_alternative<AmplitudeReducer::ContractionEntries>(stages.stage.reducer.value));

  // A contraction stage has no symmetric-group reducer to hand out, but the call still has an
  // effect: it stores the footprint, 4 + 2 + 1 + 7 = 14 with the 7 resolved scalars. The last two
  // arguments are the routed pair.
  EXPECT_EQ(services.symmetric_group_runtime_reducer(*evaluators, 7, 0, 0), nullptr);
  EXPECT_EQ(stages.reduction_scalar_footprint, 2u * 2 + 2 + 1 + 7);
  EXPECT_EQ(test::outcome_of([&] { services.symmetric_group_runtime_reducer(*evaluators, 7, UINT64_MAX, 1); }),
            test::integrity("compiled Direct-Arena routed-reduction footprint overflows"));

  // The Direct-Arena operations are the given services'.
  test::FakeDirectArenaSources sources;
  services.prepare_symmetric_group_workspace(*evaluators, sources);
  // Neither the build, the reducer request nor the workspace preparation left a call on the
  // wrapped fake.
  EXPECT_TRUE(direct_arena.calls.empty());
}

TEST(CompiledAmplitudeServices, SymmetricGroupStageHandsOutItsReduction) {
  test::FakeCompiledStageServices direct_arena;
  AmplitudeStageServices services(direct_arena);
  const std::unique_ptr<CompiledAmplitudeEvaluators> evaluators = services.build_amplitude_evaluators(
      test::symmetric_group_stage_manifest(), contracted_artifacts_of(4),
      std::make_shared<const RecurrenceColorContraction>(test::two_channel_convolution_payload()));
  EXPECT_TRUE(evaluators->reduces_through_symmetric_group_fft());
  const auto& stages = dynamic_cast<const CompiledGenericStages&>(*evaluators);
  // A reference into the evaluators, so the workspace that each later preparation stores becomes
  // visible through it.
  const auto& fft = std::get<AmplitudeReducer::SymmetricGroupFft>(stages.stage.reducer.value);

  const auto reducer = std::dynamic_pointer_cast<const CompiledSymmetricGroupReducer>(
      services.symmetric_group_runtime_reducer(*evaluators, 7, 0, 0));
  ASSERT_NE(reducer, nullptr);
  // The pointers are equal: the reducer shares the stage's reduction and does not copy it.
  EXPECT_EQ(reducer->reduction, fft.reducer);
  EXPECT_EQ(stages.reduction_scalar_footprint, 28u);
  EXPECT_EQ(reducer->reduction_scalar_values_per_point(), 28u);  // what sizes the route's tile

  // The workspace holds exactly the route's point tile, not its (smaller) tile capacity; preparing
  // again replaces it.
  for (const std::uint64_t tile : {5u, 3u}) {
    // The tile shrinks from 5 to 3, so a workspace that was kept because it was already large
    // enough would fail the capacity check.
    test::FormulaDirectArenaEngine sources(2, tile);
    services.prepare_symmetric_group_workspace(*evaluators, sources);
    ASSERT_TRUE(fft.workspace);
    EXPECT_EQ(fft.workspace->lane_capacity, tile);
    EXPECT_EQ(fft.workspace->order, fft.transform_length);
  }
  EXPECT_TRUE(direct_arena.calls.empty());
}

TEST(CompiledAmplitudeServices, ReplayMappingsAreTheGatherLabelMoves) {
  GenericAmplitudeStageManifest m = test::amplitude_stage_manifest({amplitude_root(1.0, number_id(5)), amplitude_root(1.0, number_id(6))});
  m.color_contraction = test::expanded_contraction(1, {});
  // The labels are one-based in the manifest and zero-based in the result. 1 to 3 becomes {0, 2},
  // 3 to 1 becomes {2, 0}, and 2 to 2 is dropped because it moves nothing.
  m.color_topology_replay = test::one_group_replay(6, {{1, 3}, {3, 1}, {2, 2}});
  test::FakeCompiledStageServices direct_arena;
  AmplitudeStageServices services(direct_arena);
  const auto evaluators = services.build_amplitude_evaluators(m, contracted_artifacts_of(2), nullptr);
  EXPECT_TRUE(evaluators->has_amplitude_color_replay());
  EXPECT_EQ(evaluators->color_replay_gather_mappings(), (std::vector<LcLabelPermutation>{{{0, 2}, {2, 0}}}));
}

TEST(CompiledAmplitudeServices, LoadsTheStageEvaluatorsAndTheAmplitudeLeaf) {
  test::LeafArtifact art;
  GenericStageEvaluatorArtifactsManifest artifacts = contracted_artifacts_of(2);
  artifacts.amplitude_stage.evaluator = test::LeafArtifact::native("lift", 1, 2);
  GenericSerializedStageEvaluatorManifest stage;
  stage.stage_kind = "current-combine";
  stage.output_length = 2;
  // Outputs 0..2 of this stage land in components 5..7.
  stage.output_slots.push_back({0, 0, "current", 5, 7, 0, 2, {}});
  stage.evaluator = test::LeafArtifact::native("mix", 3, 2);
  artifacts.stages = {stage, stage};

  test::FakeCompiledStageServices direct_arena;
  AmplitudeStageServices services(direct_arena);
  const auto evaluators = services.build_amplitude_evaluators(contracted_stage_manifest(), artifacts, nullptr);
  // The evaluators come from the same artifacts but hold no loaded leaf until this call, which
  // attaches the two stage evaluators and the amplitude leaf together.
  services.build_generic_stage_evaluators(*evaluators, artifacts, art.root());
  const auto& stages = dynamic_cast<const CompiledGenericStages&>(*evaluators);
  EXPECT_EQ(stages.stage_evaluators.size(), 2u);
  ASSERT_TRUE(stages.stage.dense.amplitude_evaluator);
  EXPECT_EQ(stages.stage.dense.amplitude_evaluator->output_len(), 2u);

  // A stage that does not load ends the build with its error and leaves the evaluators as they were.
  artifacts.stages[1].evaluator = test::LeafArtifact::native("absent_function", 3, 2);
  // A new object is needed, since the earlier one already holds loaded evaluators and could not
  // show that a failed build adds nothing.
  const auto fresh = services.build_amplitude_evaluators(contracted_stage_manifest(), artifacts, nullptr);
  EXPECT_NE(test::outcome_of([&] { services.build_generic_stage_evaluators(*fresh, artifacts, art.root()); }), test::ok());
  // Not even the first stage, which loads by itself, is kept: results are stored only when the
  // whole set has loaded.
  EXPECT_TRUE(dynamic_cast<const CompiledGenericStages&>(*fresh).stage_evaluators.empty());
  EXPECT_FALSE(dynamic_cast<const CompiledGenericStages&>(*fresh).stage.dense.amplitude_evaluator);
}

}  // namespace
}  // namespace trindle
