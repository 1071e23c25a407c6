/*
 * Checks the rules for runtime stages, for their interactions and for the amplitude roots. Two
 * tables pair an edit of the toy manifest with the outcome expected from the stage or the
 * amplitude validator, and the helpers hold edits that several cases share. A test between them
 * covers the lookup that picks the value slot through which a current is read as an input. That
 * lookup prefers the propagated value of a combined current, while a root expects the unpropagated
 * one. Some edits change two fields together in order to reach one particular check.
 */
#include "engine/compiled/validation/stage_validation.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::amplitude_root;
using test::interaction;
using test::ManifestCase;
using test::plan_stage;

// The stage's one interaction written as a compacted stage would list it.
void compact_the_stage(ExecutionManifest& m) {
  GenericStageManifest& stage = plan_stage(m);
  // Flag, id list and emptied interactions belong together: a compacted stage carries bare ids, so
  // later edits of the same manifest can no longer reach into an interaction of this stage.
  stage.interactions_compacted = true;
  stage.interaction_ids = {0};
  stage.interactions.clear();
}

// A second stage of the same shape listing interaction `id`, compacted or expanded.
void add_second_stage(ExecutionManifest& m, std::uint64_t id, bool compacted) {
  // Taken by value because push_back below may reallocate the vector of stages. The copy takes
  // over the state the first stage is in at this moment, compacted or not.
  GenericStageManifest second = plan_stage(m);
  second.stage_index = 2;
  if (compacted) {
    second.interactions_compacted = true;
    second.interactions.clear();
    second.interaction_ids = {id};
  } else {
    // Needs the copied stage to hold an expanded interaction. After compact_the_stage the vector
    // is empty and index 0 would be out of range, so with an expanded second stage that helper has
    // to run later.
    second.interactions[0].interaction_id = id;
  }
  m.runtime_schema.stages.push_back(std::move(second));
  // The toy has one interaction and the copy adds another. With the old total the DAG summary
  // would disagree with the stages and could hide the repeat the cases look for.
  m.dag_summary.interaction_count = 2;
}

TEST(StageValidation, ChecksStagesAndTheirInteractions) {
  // The invalid ids lie outside the toy's tables, where currents run from 0 to 4 and value slots
  // from 0 to 5. The interaction lists its unpropagated result slot first and its propagated one
  // last, so erasing at the front and pop_back each remove a different variant. Listing output
  // slot 4 alone drops slot 5, which the interaction still writes.
  const ManifestCase cases[] = {
      {"no stages", [](ExecutionManifest& m) { m.runtime_schema.stages.clear(); },
       test::artifact("generic stage interaction count does not match DAG summary")},
      {"stage index 0", [](ExecutionManifest& m) { plan_stage(m).stage_index = 0; },
       test::artifact("generic stage 0 is inconsistent")},
      {"subset size 1", [](ExecutionManifest& m) { plan_stage(m).subset_size = 1; },
       test::artifact("generic stage 1 is inconsistent")},
      {"a compacted stage", compact_the_stage, test::ok()},
      {"a compacted stage of another count",
       [](ExecutionManifest& m) {
         compact_the_stage(m);
         // Two ids in a stage that otherwise still describes one interaction.
         plan_stage(m).interaction_ids = {0, 1};
       },
       test::artifact("generic compact stage 1 has inconsistent interaction metadata")},
      {"interaction 7 in a compacted stage, then in an expanded one",
       [](ExecutionManifest& m) {
         // The second stage is added first, while the stage it copies is still expanded. Stage 1
         // then lists 7 as a bare id and stage 2 as a full interaction, so the search for repeats
         // has to span both forms.
         add_second_stage(m, 7, false);
         compact_the_stage(m);
         plan_stage(m).interaction_ids = {7};
       },
       test::artifact("generic stage 2 repeats interaction 7")},
      {"interaction 0 in two compacted stages",
       [](ExecutionManifest& m) {
         // Here the order of the two helpers is free, as the compacted branch clears the
         // interactions and sets the ids itself. Stage 1 lists interaction 0 first, so stage 2 is
         // the one named.
         compact_the_stage(m);
         add_second_stage(m, 0, true);
       },
       test::artifact("generic compact stage 2 repeats interaction 0")},
      {"an invalid input current", [](ExecutionManifest& m) { plan_stage(m).input_current_ids.push_back(9); },
       test::artifact("generic stage 1 references invalid current 9")},
      {"an invalid output value slot", [](ExecutionManifest& m) { plan_stage(m).output_value_slot_ids.push_back(6); },
       test::artifact("generic stage 1 references invalid value slot 6")},
      {"an invalid result current", [](ExecutionManifest& m) { interaction(m).result_current_id = 5; },
       test::artifact("generic interaction 0 references invalid current 5")},
      {"an invalid momentum slot", [](ExecutionManifest& m) { interaction(m).momentum_slots.result = 5; },
       test::artifact("generic interaction 0 references invalid momentum slot 5")},
      {"a left slot of another range", [](ExecutionManifest& m) { interaction(m).left_slot.component_stop = 2; },
       test::artifact("generic slot reference for current 0 is inconsistent")},
      {"a source read through a propagated value",
       [](ExecutionManifest& m) { interaction(m).left_value_slot.variant = "propagated"; },
       test::artifact("generic value slot reference for current 0 uses variant \"propagated\", expected \"source\"")},
      {"no result value slots", [](ExecutionManifest& m) { interaction(m).result_value_slots.clear(); },
       test::artifact("generic interaction 0 has no result value slots")},
      {"a negative vertex kind", [](ExecutionManifest& m) {
         // Both fields change so that interaction and lowering still agree. With one of them at -1
         // the kinds would also differ, which is the separate mismatch that the case with lowering
         // kind 4 covers.
         interaction(m).vertex_kind = -1;
         interaction(m).lowering.kind = -1;
       },
       test::artifact("generic interaction 0 has invalid vertex kind -1")},
      {"another accumulation", [](ExecutionManifest& m) { interaction(m).accumulation = "add"; },
       test::artifact("generic interaction 0 has inconsistent model/lowering metadata")},
      {"a lowering of another vertex kind", [](ExecutionManifest& m) { interaction(m).lowering.kind = 4; },
       test::artifact("generic interaction 0 has inconsistent model/lowering metadata")},
      {"a propagated result without a propagated slot",
       [](ExecutionManifest& m) { interaction(m).result_value_slots.pop_back(); },
       test::artifact("generic interaction 0 declares a propagated result without a propagated slot")},
      {"an unpropagated result without an unpropagated slot",
       [](ExecutionManifest& m) { interaction(m).result_value_slots.erase(interaction(m).result_value_slots.begin()); },
       test::artifact("generic interaction 0 declares an unpropagated result without an unpropagated slot")},
      {"not ready for tensor networks", [](ExecutionManifest& m) {
         // Cleared on both sides so that the two flags agree and the lack of readiness is what is
         // left to report.
         interaction(m).full_tensor_network_ready = false;
         interaction(m).lowering.full_tensor_network_ready = false;
       },
       test::artifact("generic interaction 0 is not ready for tensor-network lowering")},
      {"a right current not among the stage inputs", [](ExecutionManifest& m) { plan_stage(m).input_current_ids = {0}; },
       test::artifact("generic interaction 0 is not listed in its stage inputs/outputs")},
      {"a result slot not among the stage outputs", [](ExecutionManifest& m) { plan_stage(m).output_value_slot_ids = {4}; },
       test::artifact("generic interaction 0 value slots are not listed in its stage inputs/outputs")},
  };
  test::expect_manifest_cases(cases, validate_generic_stages);
}

TEST(StageValidation, ReadsEachCurrentThroughItsInputValueSlot) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  const InputValueTable table = build_input_value_table(*m);
  EXPECT_EQ(input_value_variant_of_current(table, 0), "source");
  // Current 4 owns value slot 4, unpropagated, and value slot 5, propagated; the propagated one
  // wins.
  EXPECT_EQ(input_value_variant_of_current(table, 4), "propagated");

  m->runtime_schema.value_storage.value_slots.pop_back();  // current 4 keeps its unpropagated slot only
  // The table is built anew from the shortened list, since the one above was made while slot 5 was
  // present.
  EXPECT_EQ(input_value_variant_of_current(build_input_value_table(*m), 4), "unpropagated");
  // Slot 4 goes as well. A current with no slot left is an artifact error and does not yield an
  // empty variant.
  m->runtime_schema.value_storage.value_slots.pop_back();
  EXPECT_EQ(test::outcome_of([&] { input_value_variant_of_current(build_input_value_table(*m), 4); }),
            test::artifact("generic input value references current 4 without an input value slot"));

  // Ids the storage checks guarantee are still checked before they index anything.
  m = test::toy_manifest();
  // The fresh manifest has slot 5 again, which this index requires. Current 9 lies past currents 0
  // to 4 and would index outside anything sized by current. The kind is Internal because the value
  // storage check already refuses such a slot as an artifact error.
  m->runtime_schema.value_storage.value_slots[5].current_id = 9;
  EXPECT_EQ(test::outcome_of([&] { build_input_value_table(*m); }),
            test::failure(ErrorKind::Internal, "value slot of a validated value storage: internal invariant violated"));
}

// The root turned into a direct contraction of current 4's unpropagated value with the source of
// leg 3, one coefficient per component.
void make_direct_contraction(ExecutionManifest& m) {
  GenericAmplitudeRootManifest& root = amplitude_root(m);
  root.kind = "direct-contraction";
  // Kind and particles describe a vertex, and a direct contraction that still carried a kind would
  // be refused. The contraction_ir and both value slots stay as the toy has them.
  root.vertex_kind.reset();
  root.vertex_particles.reset();
}

TEST(StageValidation, ChecksTheAmplitudeRoots) {
  // Besides matching ids, a root needs a finite helicity weight and a coefficient other than zero.
  // The toy root is a vertex closure, so it also needs a nonzero vertex kind, more than two vertex
  // particles that fit its input currents, and a scalar projection: a second coefficient or an
  // Equal chirality relation rules that out.
  const ManifestCase cases[] = {
      {"another output count", [](ExecutionManifest& m) { m.runtime_schema.amplitude_stage.output_count = 2; },
       test::artifact("generic amplitude stage output count is inconsistent")},
      {"another root id", [](ExecutionManifest& m) { amplitude_root(m).root_id = 1; },
       test::artifact("generic amplitude root index mismatch at output 0")},
      {"an invalid current", [](ExecutionManifest& m) { amplitude_root(m).right_current_id = 5; },
       test::artifact("generic amplitude root 0 references invalid current")},
      {"another kind", [](ExecutionManifest& m) { amplitude_root(m).kind = "propagator-closure"; },
       test::artifact("generic amplitude root 0 has unsupported kind \"propagator-closure\"")},
      {"an infinite helicity weight", [](ExecutionManifest& m) { amplitude_root(m).helicity_weight = HUGE_VAL; },
       test::artifact("generic amplitude root 0 has inconsistent physics metadata")},
      {"vertex kind 0", [](ExecutionManifest& m) { amplitude_root(m).vertex_kind = 0; },
       test::artifact("generic vertex-closure root 0 has an invalid vertex kind")},
      {"two vertex particles", [](ExecutionManifest& m) { amplitude_root(m).vertex_particles = std::vector<std::int32_t>{25, 25}; },
       test::artifact("generic vertex-closure root 0 is missing vertex particles")},
      {"a vertex of other particles", [](ExecutionManifest& m) { (*amplitude_root(m).vertex_particles)[1] = 24; },
       test::artifact("generic vertex-closure root 0 vertex 3 does not match its input currents")},
      {"a combined current read propagated",
       [](ExecutionManifest& m) {
         // Names value slot 5 of current 4, components [5, 6), dimension 1. The reference fits a
         // real slot, so the variant is the one thing wrong: the root closes on the current before
         // its propagator is applied.
         amplitude_root(m).left_value_slot = {5, 4, "propagated", 5, 6, 1};
       },
       test::artifact("generic value slot reference for current 4 uses variant \"propagated\", expected \"unpropagated\"")},
      {"all coefficients zero", [](ExecutionManifest& m) { amplitude_root(m).contraction_ir.coefficients = {{0.0, 0.0}}; },
       test::artifact("generic amplitude root 0 has invalid typed contraction metadata")},
      {"a projection of another name", [](ExecutionManifest& m) { amplitude_root(m).contraction = "dot"; },
       test::artifact("generic amplitude root 0 contraction projection does not match ContractionIR")},
      {"a vertex closure of two coefficients",
       [](ExecutionManifest& m) { amplitude_root(m).contraction_ir.coefficients.push_back({1.0, 0.0}); },
       test::artifact("generic vertex-closure root 0 does not declare a scalar projection")},
      {"a vertex closure of equal chirality",
       [](ExecutionManifest& m) { amplitude_root(m).contraction_ir.chirality_relation = ChiralityRelation::Equal; },
       test::artifact("generic vertex-closure root 0 does not declare a scalar projection")},
      {"a direct contraction", make_direct_contraction, test::ok()},
      {"a direct contraction carrying a vertex kind",
       [](ExecutionManifest& m) {
         make_direct_contraction(m);
         // Has to follow the helper, which resets this field. The kind alone, without particles,
         // is enough for refusal.
         amplitude_root(m).vertex_kind = 3;
       },
       test::artifact("generic direct-contraction root 0 carries vertex metadata")},
      {"a direct contraction in another basis",
       [](ExecutionManifest& m) {
         make_direct_contraction(m);
         // The basis declared by the contraction has to fit the value slot it reads; here one side
         // changes and the slot does not.
         amplitude_root(m).contraction_ir.right_basis = "lorentz";
       },
       test::artifact("generic amplitude root 0 ContractionIR does not match its value slots")},
      {"an opposite chirality between chiralities 1 and -1",
       [](ExecutionManifest& m) {
         make_direct_contraction(m);
         amplitude_root(m).contraction_ir.chirality_relation = ChiralityRelation::Opposite;
         // Current 4 is the left input and current 2, the source of leg 3, the right one.
         // Chiralities 1 and -1 satisfy Opposite; the next case sets 1 and 1, which do not.
         test::current_slot(m, 4).chirality = 1;
         test::current_slot(m, 2).chirality = -1;
       },
       test::ok()},
      {"an opposite chirality between chiralities 1 and 1",
       [](ExecutionManifest& m) {
         make_direct_contraction(m);
         amplitude_root(m).contraction_ir.chirality_relation = ChiralityRelation::Opposite;
         test::current_slot(m, 4).chirality = 1;
         test::current_slot(m, 2).chirality = 1;
       },
       test::artifact("generic amplitude root 0 violates its ContractionIR chirality relation")},
      {"an expanded colour contraction",
       [](ExecutionManifest& m) {
         // The weight has exactly two components, and negative zero is a finite number, so this
         // entry passes.
         m.runtime_schema.amplitude_stage.color_contraction.emplace().entries = {{0, 0, {1.0, -0.0}, 1.0}};
       },
       test::ok()},
      {"an expanded colour contraction weight of one component",
       [](ExecutionManifest& m) { m.runtime_schema.amplitude_stage.color_contraction.emplace().entries = {{0, 0, {1.0}, 1.0}}; },
       test::artifact("expanded colour contraction weight must have two finite components")},
      {"an expanded colour contraction weight of NaN",
       [](ExecutionManifest& m) {
         // Here the count of two is right and the second component is not finite. Wrong size and
         // non-finite value share one message.
         m.runtime_schema.amplitude_stage.color_contraction.emplace().entries = {{0, 0, {1.0, std::nan("")}, 1.0}};
       },
       test::artifact("expanded colour contraction weight must have two finite components")},
  };
  test::expect_manifest_cases(cases, validate_generic_amplitude_stage);
}

}  // namespace
}  // namespace trindle
