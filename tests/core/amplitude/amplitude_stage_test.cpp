/*
 * Checks how an amplitude stage is built from its manifests and how its reduction is sized. The
 * roots become weights, sectors and coherent groups, the contraction and replay data choose the
 * reducer, and the evaluator manifest gives the output permutation and the parameter gather. The
 * later tests take a finished stage and ask for its scalar footprint and its symmetric-group
 * workspace, partly on a stage put together by hand. Refusals are compared by error kind and
 * mostly by exact text too, so rewording a message breaks these tests.
 */
#include "evaluator/amplitude/amplitude_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "amplitude/amplitude_fixtures.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::amplitude_evaluator_manifest;
using test::amplitude_root;
using test::amplitude_stage_manifest;
using test::invalid_argument;
using test::number_id;
using test::outcome_of;
using test::text_id;

// The evaluator is sized from the manifest's output_count and not from its roots, so a test that
// edits the count still gets a complete identity mapping. The null payload keeps the stage off the
// symmetric-group path.
GenericAmplitudeStage built_stage(const GenericAmplitudeStageManifest& manifest) {
  return build_amplitude_evaluators(manifest, amplitude_evaluator_manifest(manifest.output_count), nullptr);
}

// With no grouped root the stage keeps plain vectors in root order, with one weight and one
// optional sector per root, and makes no coherent groups.
TEST(AmplitudeStage, UngroupedRootsKeepTheirWeightsAndSectors) {
  GenericAmplitudeStageManifest m =
      amplitude_stage_manifest({amplitude_root(2.0, std::nullopt, 4, 0.5), amplitude_root(3.0), amplitude_root(1.0)});
  m.output_count = 5;  // not checked without groups
  const GenericAmplitudeStage stage = built_stage(m);
  EXPECT_FALSE(stage.grouped);
  EXPECT_TRUE(stage.coherent_groups.empty());
  EXPECT_EQ(stage.raw_sum_weights, (std::vector<double>{2.0, 3.0, 1.0}));
  // Only the first root has an all-sector weight of its own, 0.5; the others fall back to their
  // helicity weights 3.0 and 1.0.
  EXPECT_EQ(stage.all_sector_raw_sum_weights, (std::vector<double>{0.5, 3.0, 1.0}));
  EXPECT_EQ(stage.color_sector_ids, (std::vector<std::optional<std::int64_t>>{4, std::nullopt, std::nullopt}));
  EXPECT_EQ(stage.output_count, 5u);
  EXPECT_TRUE(std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value));
  EXPECT_FALSE(stage.dense.amplitude_evaluator);
  EXPECT_FALSE(stage.dense.output_permutation);  // the identity
}

// One grouped root is enough to turn the whole stage into groups. Ids are read as signed integers
// whether they come as text or number, so "+7" joins 7 and "-3" joins -3.
TEST(AmplitudeStage, GroupsComeAfterSingletonsInSignedIdOrder) {
  // Roots: "2", -3, ungrouped, "+7", 7, "-3"; sectors 5, 5, 9, 1, 1, none.
  const GenericAmplitudeStage stage = built_stage(amplitude_stage_manifest({
      amplitude_root(1.0, text_id("2"), 5),
      amplitude_root(1.0, number_id(-3), 5),
      amplitude_root(4.0, std::nullopt, 9),
      amplitude_root(1.0, text_id("+7"), 1),
      amplitude_root(NAN, number_id(7), 1),
      amplitude_root(1.0, text_id("-3")),
  }));
  EXPECT_TRUE(stage.grouped);
  // The ungrouped root at position 2 takes that position as its group id and comes first, followed
  // by -3, 2 and 7. Ids may therefore repeat: here two groups carry id 2, one from position 2 and
  // one from the text "2", and they are not merged. Group -3 lists sector 5 although its second
  // root has none. Group 7 keeps the weight 1.0 of its first root, as the NaN of the second is not
  // reported as a mismatch.
  EXPECT_EQ(stage.coherent_groups, (std::vector<CoherentAmplitudeGroup>{
                                       test::amplitude_group(2, {2}, {9}, 4.0),
                                       test::amplitude_group(-3, {1, 5}, {5}),
                                       test::amplitude_group(2, {0}, {5}),
                                       test::amplitude_group(7, {3, 4}, {1}),
                                   }));
}

TEST(AmplitudeStage, RefusesBadRoots) {
  struct RootCase {
    const char* name;
    std::vector<GenericAmplitudeRootManifest> roots;
    test::Outcome expected;
  };
  // Roots of one group have to agree on both weights, which are checked separately: the second
  // case has equal helicity weights and differs only in the all-sector ones. A text id must be a
  // whole number, so "7.0" is refused even though its value is integral.
  const std::vector<RootCase> cases = {
      {"1.0 and 1.5", {amplitude_root(1.0, number_id(3)), amplitude_root(1.5, number_id(3))},
       invalid_argument("coherent amplitude group 3 has inconsistent raw-sum weights")},
      {"all-sector 1.0 and 2.0", {amplitude_root(1.0, number_id(3), std::nullopt, 1.0), amplitude_root(1.0, number_id(3), std::nullopt, 2.0)},
       invalid_argument("coherent amplitude group 3 has inconsistent all-sector raw-sum weights")},
      {"\"7.0\"", {amplitude_root(1.0, text_id("7.0"))},
       invalid_argument("could not parse generic coherent group id \"7.0\": invalid digit found in string")},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { built_stage(amplitude_stage_manifest(c.roots)); }), c.expected);
  }
  // Two roots against three outputs. The evaluator below also has three, so its own mapping is
  // complete and only the group metadata is too short. The same kind of mismatch passes when no
  // root is grouped.
  GenericAmplitudeStageManifest short_outputs = amplitude_stage_manifest({amplitude_root(1.0, number_id(1)), amplitude_root(1.0)});
  short_outputs.output_count = 3;
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(short_outputs, amplitude_evaluator_manifest(3), nullptr); }),
            invalid_argument("raw-sum group metadata length does not match amplitude outputs"));
  // Apart from the stage kind this evaluator is valid for the single root, so the refusal can come
  // only from the kind.
  GenericSerializedStageEvaluatorManifest currents = amplitude_evaluator_manifest(1);
  currents.stage_kind = "current-combine";
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(amplitude_stage_manifest({amplitude_root(1.0)}), currents, nullptr); }),
            invalid_argument("generic amplitude runtime expected an amplitude-roots stage"));
}

TEST(AmplitudeStage, ReducerFollowsTheContraction) {
  GenericAmplitudeStageManifest m = amplitude_stage_manifest({amplitude_root(1.0, number_id(0)), amplitude_root(1.0, number_id(1))});
  m.color_contraction = test::expanded_contraction(2, {test::expanded_entry(0, 1, {1.0, 0.0}, 2.0)});
  const GenericAmplitudeStage stage = built_stage(m);
  const auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value);
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(entries, nullptr);
  // The two-element manifest weight {1.0, 0.0} is unpacked into two scalars, followed by the
  // symmetry factor 2.0.
  EXPECT_EQ(entries->contraction.expanded_entries, (std::vector<GenericContractionEntry>{{0, 1, 1.0, 0.0, 2.0}}));
}

// A payload asks for the symmetric-group reducer and is refused unless it fits the stage; without
// one the same manifests build normally. The default-constructed payload serves both refusals
// below.
TEST(AmplitudeStage, SymmetricGroupPayloads) {
  const auto payload = std::make_shared<const RecurrenceColorContraction>();
  GenericAmplitudeStageManifest m = amplitude_stage_manifest({amplitude_root(1.0, number_id(5)), amplitude_root(1.0, number_id(6))});
  m.color_contraction = test::expanded_contraction(2, {});
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(m, amplitude_evaluator_manifest(2), payload); }),
            test::compatibility("compiled symmetric-group FFT diagnostic payload is not a one-component FullColour "
                                "active-sector convolution"));
  // The stage still materializes groups 5 and 6, but the contraction now counts the one physical
  // group that the replay fills from group 5.
  m.color_contraction = test::expanded_contraction(1, {});
  m.color_topology_replay = test::one_group_replay(5);
  const GenericAmplitudeStage replayed = build_amplitude_evaluators(m, amplitude_evaluator_manifest(2), nullptr);
  EXPECT_TRUE(replayed.replay_gather);
  EXPECT_TRUE(std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(replayed.reducer.value));
  // This is the payload that was refused above for its shape, yet the error now names the replay:
  // a stage with a replay is turned down before the payload's shape matters.
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(m, amplitude_evaluator_manifest(2), payload); }),
            test::compatibility("compiled symmetric-group FFT diagnostic does not support colour-topology replay"));
}

TEST(AmplitudeStage, OutputMapping) {
  const GenericAmplitudeStageManifest m = amplitude_stage_manifest({amplitude_root(1.0), amplitude_root(1.0), amplitude_root(1.0)});
  GenericSerializedStageEvaluatorManifest rotated = amplitude_evaluator_manifest(3);
  // Component 0 comes from output 2, and components 1 and 2 from outputs 0 and 1. The permutation
  // is indexed by output and holds the component, so outputs 0, 1, 2 give {1, 2, 0}.
  rotated.output_slots = {{-1, -1, "amplitude-root", 0, 1, 2, 3, {}}, {-1, -1, "amplitude-root", 1, 3, 0, 2, {}}};
  EXPECT_EQ(build_amplitude_evaluators(m, rotated, nullptr).dense.output_permutation, (std::vector<std::uint64_t>{1, 2, 0}));

  // The slots still describe the identity here, but the result is reversed: when a plane arena is
  // present, its bindings decide the mapping.
  GenericSerializedStageEvaluatorManifest arena = amplitude_evaluator_manifest(3);
  arena.compiled_plane_arena.emplace();
  arena.compiled_plane_arena->output_bindings = {{0, "amplitude", 2}, {1, "amplitude", 1}, {2, "amplitude", 0}};
  EXPECT_EQ(build_amplitude_evaluators(m, arena, nullptr).dense.output_permutation, (std::vector<std::uint64_t>{2, 1, 0}));

  using Edit = void (*)(GenericSerializedStageEvaluatorManifest&);
  struct MappingCase {
    const char* name;
    Edit edit;
    test::Outcome expected;
  };
  const std::string not_permutation = "amplitude evaluator output mapping is not a permutation";
  // Each edit starts from one slot with components 0..3 and outputs 0..3. "beyond n" stretches
  // both ranges to 4, so they agree in length and only index 3 is out of place. "component twice"
  // covers each output once but claims component 1 in both slots. "incomplete" is consistent in
  // itself and leaves the third output unmapped. The wrong arena name is an integrity error, while
  // the slot faults are artifact errors.
  const std::vector<MappingCase> cases = {
      {"output range reversed", [](auto& e) { e.output_slots[0].output_start = 4; },
       test::artifact("amplitude evaluator has an invalid output range")},
      {"component range reversed", [](auto& e) { e.output_slots[0].component_stop = 0; e.output_slots[0].component_start = 1; },
       test::artifact("amplitude evaluator has an invalid component range")},
      {"ranges disagree", [](auto& e) { e.output_slots[0].component_stop = 2; },
       test::artifact("amplitude evaluator output and component ranges disagree")},
      {"beyond n", [](auto& e) { e.output_slots[0].output_stop = 4; e.output_slots[0].component_stop = 4; },
       test::artifact(not_permutation)},
      {"component twice", [](auto& e) { e.output_slots = {{-1, -1, "", 0, 2, 0, 2, {}}, {-1, -1, "", 1, 2, 2, 3, {}}}; },
       test::artifact(not_permutation)},
      {"incomplete", [](auto& e) { e.output_slots[0].output_stop = 2; e.output_slots[0].component_stop = 2; },
       test::artifact("amplitude evaluator output mapping is incomplete")},
      {"wrong arena", [](auto& e) { e.compiled_plane_arena.emplace(); e.compiled_plane_arena->output_bindings = {{0, "current", 0}}; },
       test::integrity("compiled plane-arena amplitude binding names the wrong arena")},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manifest for each case, since the edits change it in place.
    GenericSerializedStageEvaluatorManifest e = amplitude_evaluator_manifest(3);
    c.edit(e);
    EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(m, e, nullptr); }), c.expected);
  }
}

TEST(AmplitudeStage, StageLocalParameterGather) {
  const GenericAmplitudeStageManifest m = amplitude_stage_manifest({amplitude_root(1.0)});
  GenericSerializedStageEvaluatorManifest e = amplitude_evaluator_manifest(1);
  e.parameter_count = 4;
  // The fourth number is the source index and the fifth the stage-local parameter it feeds.
  // Parameter 1 is fed twice, from 8 and then from 9, and parameter 2 is not fed.
  e.input_components = {{"value", 0, 0, 7, 0, false}, {"value", 0, 1, 8, 1, false}, {"momentum", 0, 0, 3, 3, false},
                        {"value", 0, 1, 9, 1, false}};
  EXPECT_FALSE(build_amplitude_evaluators(m, e, nullptr).dense.parameter_gather);  // another layout
  e.parameter_layout = "stage-local-value-momentum";
  const GenericAmplitudeStage stage = build_amplitude_evaluators(m, e, nullptr);
  // One source per parameter: the later component wins for parameter 1, so 9 replaces 8, and the
  // unfed parameter 2 reads source 0.
  EXPECT_EQ(stage.dense.parameter_gather, (std::vector<std::uint64_t>{7, 9, 0, 3}));
  // With four parameters the last valid index is 3, so 4 is just out of range.
  e.input_components[2].parameter_index = 4;
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(m, e, nullptr); }).kind, "Artifact");
}

// A symmetric-group stage over the plan of degree 3 (N = 6), one block and six local groups.
GenericAmplitudeStage symmetric_group_stage(bool with_reducer) {
  auto reduction = std::make_shared<SymmetricGroupColorReduction>();
  reduction->plan = std::make_shared<const SymmetricGroupFftPlan>(SymmetricGroupFftPlan::build(3));
  // The order is 3! = 6, the number of permutations of three labels; the transform length below
  // has to match it.
  reduction->order = 6;
  reduction->channel_count = 1;
  reduction->local_group_count = 6;
  reduction->degree = 3;
  GenericAmplitudeStage stage;
  AmplitudeReducer::SymmetricGroupFft fft;
  // Without the reducer the counts below stay filled in, so a stage that lost its reducer differs
  // from a usable one in this pointer alone.
  if (with_reducer) fft.reducer = reduction;
  fft.transform_length = 6;
  fft.block_count = 1;
  fft.local_group_count = 6;
  fft.coherent_group_count = 6;
  stage.reducer.value = std::move(fft);
  return stage;
}

// The footprint is a count of scalars that depends on the kind of reducer, the resolved scalars
// (second argument) and an optional pair for routed reduction. Sums and products that do not fit
// 64 bits are reported as errors instead of wrapping.
TEST(AmplitudeStage, ReductionScalarFootprint) {
  const GenericAmplitudeStage diagonal = built_stage(amplitude_stage_manifest({amplitude_root(1.0), amplitude_root(1.0)}));
  // Two ungrouped roots give 2 + 1; the 1000 resolved scalars are not counted for this reducer. A
  // pair of zeros below gives the same result as no pair, while {4, 5} raises it to 14.
  EXPECT_EQ(compiled_reduction_scalar_footprint(diagonal, 1000, std::nullopt), 3u);
  EXPECT_EQ(compiled_reduction_scalar_footprint(diagonal, 1000, std::pair<std::uint64_t, std::uint64_t>{0, 0}), 3u);
  EXPECT_EQ(compiled_reduction_scalar_footprint(diagonal, 1000, std::pair<std::uint64_t, std::uint64_t>{4, 5}), 2u + 3 + 9);

  // Grouped diagonal: G = 2 × 2 (two members), base 2 + G, plus one, plus the resolved scalars.
  const GenericAmplitudeStage grouped =
      built_stage(amplitude_stage_manifest({amplitude_root(1.0, number_id(1)), amplitude_root(1.0, number_id(1))}));
  EXPECT_EQ(compiled_reduction_scalar_footprint(grouped, 10, std::nullopt), 2u + 4 + 1 + 10);

  GenericAmplitudeStageManifest contracted =
      amplitude_stage_manifest({amplitude_root(1.0, number_id(0)), amplitude_root(1.0, number_id(1)), amplitude_root(1.0, number_id(2))});
  contracted.color_contraction = test::expanded_contraction(3, {});
  // Three groups of one root each: 6 + 2 + 1 + 10 = 19, this time with the resolved scalars
  // counted.
  EXPECT_EQ(compiled_reduction_scalar_footprint(built_stage(contracted), 10, std::nullopt), 2u * 3 + 2 + 1 + 10);
  EXPECT_EQ(outcome_of([&] { compiled_reduction_scalar_footprint(built_stage(contracted), UINT64_MAX, std::nullopt); }),
            test::integrity("compiled Direct-Arena resolved-reduction footprint overflows"));
  EXPECT_EQ(outcome_of([&] {
              compiled_reduction_scalar_footprint(diagonal, 0, std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 1});
            }),
            test::integrity("compiled Direct-Arena routed-reduction footprint overflows"));

  // Symmetric group: w = 6·1 + 6 + 12 = 24, base 2w + 1 + G = 51, resolved not added.
  EXPECT_EQ(compiled_reduction_scalar_footprint(symmetric_group_stage(true), 10, std::nullopt), 52u);
  GenericAmplitudeStage huge = symmetric_group_stage(true);
  // The workspace size multiplies the transform length 6 by the block count, so this value
  // overflows before the rest of the footprint is added.
  std::get<AmplitudeReducer::SymmetricGroupFft>(huge.reducer.value).block_count = UINT64_MAX;
  EXPECT_EQ(outcome_of([&] { compiled_reduction_scalar_footprint(huge, 0, std::nullopt); }),
            test::integrity("compiled symmetric-group workspace overflows"));
  EXPECT_EQ(outcome_of([&] { compiled_reduction_scalar_footprint(symmetric_group_stage(false), 0, std::nullopt); }),
            test::integrity("compiled symmetric-group FFT payload lost its runtime reducer"));
}

// A stage without the symmetric-group reducer is left alone even for a tile of 0. Otherwise the
// call stores a workspace with one lane per point of the tile in the stage.
TEST(AmplitudeStage, SymmetricGroupWorkspaceForTheTile) {
  GenericAmplitudeStage diagonal = built_stage(amplitude_stage_manifest({amplitude_root(1.0)}));
  prepare_symmetric_group_workspace(diagonal, 0);  // nothing to do

  GenericAmplitudeStage stage = symmetric_group_stage(true);
  prepare_symmetric_group_workspace(stage, 1);
  const auto& fft = std::get<AmplitudeReducer::SymmetricGroupFft>(stage.reducer.value);
  ASSERT_TRUE(fft.workspace);
  EXPECT_EQ(fft.workspace->lane_capacity, 1u);
  // Asking for SIZE_MAX lanes returns the capacity the budget allows, so one lane more has to be
  // refused. This keeps the test independent of the budget's actual size.
  const std::uint64_t capacity = symmetric_group_lane_capacity(*fft.reducer, SIZE_MAX);
  EXPECT_EQ(outcome_of([&] { prepare_symmetric_group_workspace(stage, capacity + 1); }),
            test::compatibility("compiled symmetric-group FFT reduction tile exceeds its workspace budget"));
  GenericAmplitudeStage lost = symmetric_group_stage(false);
  EXPECT_EQ(outcome_of([&] { prepare_symmetric_group_workspace(lost, 1); }),
            test::integrity("compiled symmetric-group FFT payload lost its runtime reducer"));
}

}  // namespace
}  // namespace trindle
