/*
 * Exercises check_compiled_plane_arena_contract, which either picks an execution route for a
 * manifest or fails with a typed message. The first test settles whether capability, evaluator
 * leaves and stage sections form one complete contract; the second starts from a manifest that
 * does and breaks one binding at a time. Case tables pair an edit of the manifest with the
 * expected outcome, and the small accessors give those edits short paths into the records. Many
 * facts are stored twice, once in the stage's slots or payload and once in its plane-arena
 * section, so an edit must change both copies when it aims at a check beyond plain agreement.
 */
#include "engine/compiled/load/plane_arena_contract.hpp"

#include <gtest/gtest.h>

#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::amplitude_evaluator;
using test::ManifestCase;
using test::stage_artifacts;
using test::stage_evaluator;

// Drops the returned route, because the case tables compare outcomes only; a test that cares about
// the route calls the checker directly.
void check_plane_arena(const ExecutionManifest& m) { check_compiled_plane_arena_contract(m); }

// Dereferences the section without a check, so it may be used only on manifests built with the
// plane arena.
CompiledPlaneArenaStageManifest& section(GenericSerializedStageEvaluatorManifest& e) { return *e.compiled_plane_arena; }
// std::get throws std::bad_variant_access for another alternative, so this must run before an edit
// replaces the evaluator by a chunked one.
EvaluatorManifest::OstrelApplication& ostrel_leaf(GenericSerializedStageEvaluatorManifest& e) {
  return std::get<EvaluatorManifest::OstrelApplication>(e.evaluator);
}

// Writes one level to all four places that carry it: the leaf, its plane application, and the two
// levels bound in the section. With the copies in agreement, only the limit on the level itself
// can decide the case, which is how level 3 passes and level 4 is refused.
void set_leaf_level(GenericSerializedStageEvaluatorManifest& e, std::uint8_t level) {
  ostrel_leaf(e).optimization_level = level;
  ostrel_leaf(e).plane_application->optimization_level = level;
  section(e).leaves[0].optimization_level = level;
  section(e).leaves[0].direct_codegen_optimization_level = level;
}

// Shared by the cases where some but not all parts of the contract are present.
const std::string kIncompleteContract =
    "compiled-plane-arena-v1 capability, fused direct-capable leaves, and stage bindings do not form one complete "
    "execution contract";

TEST(PlaneArenaContract, DecidesWhetherTheArtifactFormsOneCompleteContract) {
  // The two accepted routes are compared here by value, since check_plane_arena would hide which
  // one was chosen.
  EXPECT_EQ(check_compiled_plane_arena_contract(*test::toy_plane_arena_manifest()), PlaneArenaRoute::PlaneArena);
  std::unique_ptr<ExecutionManifest> bare = test::toy_manifest();
  // Without stage evaluators and without the capability there is nothing to fuse, which is a valid
  // route and not an error.
  bare->compiled.stage_evaluators.reset();
  EXPECT_EQ(check_compiled_plane_arena_contract(*bare), PlaneArenaRoute::NoFusedStageEvaluators);

  // These cases start from a manifest without the plane arena and add at most one part of the
  // contract. Adding nothing reads as an older artifact (compatibility), while adding one part
  // alone reads as a contradiction (integrity).
  const ManifestCase plain[] = {
      {"stage evaluators without capability or sections", [](ExecutionManifest&) {},
       test::compatibility("this compiled f64 artifact predates compiled-plane-arena-v1; regenerate it with `velmorra "
                           "generate` using the current VelMorra build")},
      {"the capability only on the stage set",
       [](ExecutionManifest& m) { stage_artifacts(m).required_runtime_capabilities.push_back("compiled-plane-arena-v1"); },
       test::integrity(kIncompleteContract)},
      {"a single stage section",
       [](ExecutionManifest& m) {
         // Borrows a real section from the plane-arena manifest, so the failure comes from the
         // missing remaining parts and not from a malformed section.
         stage_evaluator(m).compiled_plane_arena = test::toy_plane_arena_manifest()->compiled.stage_evaluators->stages[0].compiled_plane_arena;
       },
       test::integrity(kIncompleteContract)},
      {"the capability without stage evaluators",
       [](ExecutionManifest& m) {
         // Removing the evaluators first makes the declared capability the only trace of the
         // contract, which has a message of its own.
         m.compiled.stage_evaluators.reset();
         m.required_runtime_capabilities.push_back("compiled-plane-arena-v1");
       },
       test::integrity("compiled-plane-arena-v1 is declared without fused stage evaluators")},
  };
  test::expect_manifest_cases(plain, check_plane_arena);

  // These cases start from the complete contract and change the kind of leaf.
  const ManifestCase declared[] = {
      {"a chunked stage of OstRel leaves",
       [](ExecutionManifest& m) {
         EvaluatorManifest::Chunked chunked;
         // The current evaluator is copied into the chunk before the next statement overwrites it;
         // a chunked stage is accepted when its chunks are OstRel leaves.
         chunked.chunks = {stage_evaluator(m).evaluator};
         stage_evaluator(m).evaluator = EvaluatorManifest(chunked);
       },
       test::ok()},
      {"a JIT leaf inside a chunked stage",
       [](ExecutionManifest& m) {
         EvaluatorManifest::Jit jit;
         // The lengths are filled in so that the leaf is a plausible one for a stage of seven
         // inputs; its kind is what makes the contract incomplete.
         jit.input_len = 7;
         jit.output_len = 2;
         EvaluatorManifest::Chunked chunked;
         chunked.chunks = {EvaluatorManifest(jit)};
         stage_evaluator(m).evaluator = EvaluatorManifest(chunked);
       },
       test::integrity(kIncompleteContract)},
      {"an OstRel leaf without plane application",
       [](ExecutionManifest& m) { ostrel_leaf(amplitude_evaluator(m)).plane_application.reset(); },
       test::compatibility("compiled OstRel leaf predates the standard plane application ABI; regenerate the artifact")},
  };
  test::expect_manifest_cases(declared, check_plane_arena, test::toy_plane_arena_manifest);
}

TEST(PlaneArenaContract, ChecksEveryStageAgainstItsDagBindings) {
  // Each edit violates one rule, and the expected text shows which check answers first. Edits to
  // output_slots or input_components alone are caught by range, bounds and duplicate checks before
  // the comparison with the section's bindings would report a disagreement.
  const ManifestCase cases[] = {
      {"another direct ABI", [](ExecutionManifest& m) { section(stage_evaluator(m)).output_factor = "scaled"; },
       test::compatibility("compiled plane-arena stage \"stage 1\" has an incompatible direct ABI; regenerate the artifact")},
      {"no leaves", [](ExecutionManifest& m) { section(amplitude_evaluator(m)).leaves.clear(); },
       test::integrity("compiled plane-arena stage \"amplitude roots\" has incomplete direct bindings")},
      {"a current arena beyond u32",
       [](ExecutionManifest& m) { m.runtime_schema.value_storage.component_count = std::uint64_t{1} << 32; },
       test::integrity("compiled plane-arena plane or scalar address space exceeds u32")},
      {"an input index at the input count", [](ExecutionManifest& m) { stage_evaluator(m).input_components[6].parameter_index = 7; },
       test::integrity("compiled plane-arena input binding index is out of bounds")},
      {"two inputs of one index", [](ExecutionManifest& m) { stage_evaluator(m).input_components[6].parameter_index = 5; },
       test::integrity("compiled plane-arena input bindings contain duplicates")},
      {"a binding of another realness", [](ExecutionManifest& m) { section(stage_evaluator(m)).input_bindings[2].real_valued = false; },
       test::integrity("compiled plane-arena stage \"stage 1\" input bindings disagree with the DAG")},
      {"a reversed output range",
       [](ExecutionManifest& m) {
         // Start 2 lies after stop 1, so the range is refused as invalid before its length is used
         // for anything.
         stage_evaluator(m).output_slots[1].output_start = 2;
         stage_evaluator(m).output_slots[1].output_stop = 1;
       },
       test::integrity("compiled plane-arena output binding range is invalid")},
      {"an output one past the arena",
       [](ExecutionManifest& m) {
         // The half-open range from 6 to 7 names component 6, one past the last component, while
         // its length of one stays valid.
         stage_evaluator(m).output_slots[1].component_start = 6;
         stage_evaluator(m).output_slots[1].component_stop = 7;
       },
       test::integrity("compiled plane-arena output binding is out of bounds")},
      {"two outputs to one plane", [](ExecutionManifest& m) { stage_evaluator(m).output_slots[1].component_start = 4, stage_evaluator(m).output_slots[1].component_stop = 5; },
       test::integrity("compiled plane-arena output bindings alias")},
      {"an output binding of the other arena",
       [](ExecutionManifest& m) { section(stage_evaluator(m)).output_bindings[0].arena = "amplitude"; },
       test::integrity("compiled plane-arena stage \"stage 1\" output bindings disagree with the DAG")},
      {"a stage reading a plane it writes",
       [](ExecutionManifest& m) {
         // Component 5 is one the stage writes. Slot and section binding are changed together, as
         // a change to one alone would be reported as a disagreement with the DAG.
         stage_evaluator(m).input_components[0].global_component = 5;
         section(stage_evaluator(m)).input_bindings[0].global_component = 5;
       },
       test::integrity("compiled plane-arena fused stage aliases an input and output plane")},
      {"the amplitude stage reading a plane it writes",
       [](ExecutionManifest& m) {
         // The same kind of overlap is accepted here: the amplitude stage writes to the amplitude
         // arena, so input component 0 and output component 0 are different planes.
         amplitude_evaluator(m).input_components[1].global_component = 0;
         section(amplitude_evaluator(m)).input_bindings[1].global_component = 0;
       },
       test::ok()},
      {"a leaf more than the evaluator",
       [](ExecutionManifest& m) { section(stage_evaluator(m)).leaves.push_back(section(stage_evaluator(m)).leaves[0]); },
       test::integrity("compiled plane-arena leaf bindings do not cover the evaluator")},
      {"a JIT leaf at level 3", [](ExecutionManifest& m) { set_leaf_level(stage_evaluator(m), 3); }, test::ok()},
      {"a JIT leaf at level 4", [](ExecutionManifest& m) { set_leaf_level(stage_evaluator(m), 4); },
       test::compatibility("compiled-plane-arena-v1 supports compiled JIT optimization levels 0 through 3")},
      {"a bound level beside the payload's",
       [](ExecutionManifest& m) { section(stage_evaluator(m)).leaves[0].optimization_level = 3; },
       test::integrity("compiled plane-arena leaf optimization level disagrees with its source payload")},
      {"a code generation level beside the payload's",
       [](ExecutionManifest& m) { section(stage_evaluator(m)).leaves[0].direct_codegen_optimization_level = 3; },
       test::compatibility(
           "compiled plane-arena leaf direct code generation must match its standard P-kernel optimization level")},
      {"a leaf of another path",
       [](ExecutionManifest& m) { section(amplitude_evaluator(m)).leaves[0].application_path = "stage1.plane"; },
       test::integrity("compiled plane-arena stage \"amplitude roots\" leaf bindings disagree with its source payload")},
      {"a leaf of other inputs", [](ExecutionManifest& m) { section(amplitude_evaluator(m)).leaves[0].input_indices = {1, 0}; },
       test::integrity("compiled plane-arena stage \"amplitude roots\" leaf bindings disagree with its source payload")},
  };
  // The factory is passed explicitly because the accessors above need a manifest that has
  // sections.
  test::expect_manifest_cases(cases, check_plane_arena, test::toy_plane_arena_manifest);
}

}  // namespace
}  // namespace trindle
