/*
 * Checks the tables of currents and of value slots, the propagators attached to value slots, and
 * references into both tables. Slots cover consecutive component ranges, and the edits break this
 * layout or the agreement between a slot, its current and the summary counts. Value slots are
 * judged against the currents they name, so the table of value cases runs the current check first.
 * Several edits also adjust totals or paired fields, which keeps other checks quiet and lets the
 * intended one report. A separate table covers the predicate for nonzero unsigned JSON values.
 */
#include "engine/compiled/validation/storage_validation.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "json/json_value.hpp"
#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::ManifestCase;

// The order matters: value slots are compared with their currents, so the current storage has to
// pass first. A failure leaves at the first call, and the value checks then do not run.
void check_both_storages(const ExecutionManifest& m) {
  validate_generic_current_storage(m);
  validate_generic_value_storage(m);
}

TEST(StorageValidation, TellsNonZeroUnsignedValues) {
  // A string counts when it is plain decimal digits, or 0x or 0X followed by hex digits, with some
  // digit other than 0: 007 passes and 000 does not. A sign, a stray letter as in 1x, or a prefix
  // without digits is refused. Numbers must be finite and above zero, so 0.5 passes and infinity
  // does not. Null, booleans and arrays are refused, even an array holding 1.
  const struct {
    JsonValue value;
    bool expected;
  } cases[] = {
      {JsonValue(std::string("0x000")), false}, {JsonValue(std::string("0x1F")), true},
      {JsonValue(std::string("0Xa")), true},    {JsonValue(std::string("007")), true},
      {JsonValue(std::string("000")), false},   {JsonValue(std::string("")), false},
      {JsonValue(std::string("0x")), false},    {JsonValue(std::string("1x")), false},
      {JsonValue(std::string("+1")), false},    {JsonValue(std::uint64_t{0}), false},
      {JsonValue(std::uint64_t{3}), true},      {JsonValue(std::int64_t{-3}), false},
      {JsonValue(0.5), true},                   {JsonValue(-0.5), false},
      {JsonValue(std::numeric_limits<double>::infinity()), false},
      {JsonValue(), false},                     {JsonValue(true), false},
      {JsonValue(JsonArray{JsonValue(std::uint64_t{1})}), false},
  };
  // The rows have no names, so the JSON text tells which one failed; EXPECT_EQ lets the loop go on
  // after a failure.
  for (const auto& c : cases) EXPECT_EQ(is_nonzero_unsigned_value(c.value), c.expected) << to_json_text(c.value);
}

TEST(StorageValidation, ChecksTheCurrentStorage) {
  using test::current_slot;
  // A slot's id equals its index, and the toy's five currents have one component each, together
  // [0, 5). That is why a component count of 9 lies past the slots.
  const ManifestCase cases[] = {
      {"the toy", [](ExecutionManifest&) {}, test::ok()},
      {"real numbers", [](ExecutionManifest& m) { m.runtime_schema.current_storage.number_type = "real"; },
       test::artifact("generic current storage must use complex number type")},
      {"a slot fewer than the summary", [](ExecutionManifest& m) { m.runtime_schema.current_storage.current_slots.pop_back(); },
       test::artifact("generic current slot count does not match DAG summary")},
      {"another id", [](ExecutionManifest& m) { current_slot(m, 1).current_id = 7; },
       test::artifact("generic current slot id mismatch at index 1")},
      {"slots [0,4) and [5,9)",
       [](ExecutionManifest& m) {
         // Both slots keep stop minus start equal to dimension, 4 - 0 and 9 - 5. What is wrong is
         // component 4, which belongs to neither: slot 1 has to start where slot 0 stops.
         current_slot(m, 0).component_stop = 4;
         current_slot(m, 0).dimension = 4;
         current_slot(m, 1).component_start = 5;
         current_slot(m, 1).component_stop = 9;
         current_slot(m, 1).dimension = 4;
       },
       test::artifact("generic current slot 1 has inconsistent component range")},
      {"a slot of dimension 0",
       [](ExecutionManifest& m) {
         current_slot(m, 2).dimension = 0;
         // The stop moves back to the slot's start at 2, so the range is as empty as the dimension
         // says. An empty slot is refused even when its numbers agree.
         current_slot(m, 2).component_stop = 2;
       },
       test::artifact("generic current slot 2 has inconsistent component range")},
      {"no particle", [](ExecutionManifest& m) { current_slot(m, 3).particle_id = 0; },
       test::artifact("generic current slot 3 has invalid physics identity")},
      {"chirality 2", [](ExecutionManifest& m) { current_slot(m, 3).chirality = 2; },
       test::artifact("generic current slot 3 has invalid quantum-flow metadata")},
      {"no labels", [](ExecutionManifest& m) { current_slot(m, 4).external_labels.clear(); },
       test::artifact("generic current slot 4 is missing current-index metadata")},
      {"an ancestry of zeros", [](ExecutionManifest& m) { current_slot(m, 4).helicity_ancestry = JsonValue(std::string("0x000")); },
       test::artifact("generic current slot 4 is missing current-index metadata")},
      {"no flavour flow", [](ExecutionManifest& m) { current_slot(m, 4).flavour_flow.clear(); },
       test::artifact("generic current slot 4 has invalid quantum-flow metadata")},
      {"no spin state", [](ExecutionManifest& m) { current_slot(m, 4).spin_state = JsonValue(); },
       test::artifact("generic current slot 4 has invalid spin/auxiliary metadata")},
      {"an empty auxiliary kind", [](ExecutionManifest& m) { current_slot(m, 4).auxiliary_kind = ""; },
       test::artifact("generic current slot 4 has invalid spin/auxiliary metadata")},
      {"compacted metadata",
       [](ExecutionManifest& m) {
         // Without this flag, missing labels and a null spin state are errors, as the cases above
         // show. With it, neither is required.
         m.runtime_schema.current_storage.metadata_compacted = true;
         current_slot(m, 4).external_labels.clear();
         current_slot(m, 4).spin_state = JsonValue();
       },
       test::ok()},
      {"a component count past the slots", [](ExecutionManifest& m) { m.runtime_schema.current_storage.component_count = 9; },
       test::artifact("generic current storage component_count is inconsistent")},
  };
  test::expect_manifest_cases(cases, validate_generic_current_storage);
}

// Current 4 and its two value slots widened to four components, with a massive vector propagator
// in unitary gauge whose Goldstone modes are absorbed.
void make_current_four_a_unitary_vector(ExecutionManifest& m) {
  // Current 4 is the last one, so it can grow from [4, 5) to [4, 8) without moving another
  // current.
  GenericCurrentSlotManifest& current = test::current_slot(m, 4);
  current.dimension = 4;
  current.component_stop = 8;
  m.runtime_schema.current_storage.component_count = 8;
  // Value slots 4 and 5 hold the same current, unpropagated and propagated, and need ranges of
  // their own: [4, 8) and [8, 12).
  for (std::size_t i : {4, 5}) {
    GenericValueSlotManifest& slot = test::value_slot(m, i);
    slot.dimension = 4;
    slot.component_start = i == 4 ? 4 : 8;
    slot.component_stop = slot.component_start + 4;
    // Counted in the current storage, not in the value storage. Both slots point at the same
    // current range, so this is 8 even for slot 5, whose own range stops at 12.
    slot.current_component_stop = 8;
    // A propagator can be unset, as one case below does for slot 2, so this dereference relies on
    // slots 4 and 5 having one.
    GenericPropagatorIrManifest& p = *slot.propagator;
    // Kind, gauge and policy change together, since absorbed Goldstone modes are refused for this
    // vector in Feynman gauge.
    p.kind = PropagatorKind::Vector;
    p.gauge = Gauge::Unitary;
    p.goldstone_policy = GoldstonePolicy::Absorbed;
  }
  // Four slots of one component and two of four make 4 + 8 = 12. The parameter layout repeats the
  // number and is compared with it, so both have to change.
  m.runtime_schema.value_storage.component_count = 12;
  m.runtime_schema.parameter_layout.value_component_count = 12;
}

TEST(StorageValidation, ChecksTheValueStorageAndItsPropagators) {
  using test::propagator_of;
  using test::value_slot;
  // Slot 2 carries a self-conjugate scalar, so its antiparticle label has to equal its particle
  // label, and the orientation Particle is refused. A scalar must also have no gauge, a mass class
  // that applies, and no model-supplied Goldstone modes. Dimension is tied to kind as well: one
  // component does not fit a Dirac fermion.
  const ManifestCase cases[] = {
      {"real numbers", [](ExecutionManifest& m) { m.runtime_schema.value_storage.number_type = "real"; },
       test::artifact("generic value storage must use complex number type")},
      {"a layout of other value components",
       [](ExecutionManifest& m) { m.runtime_schema.parameter_layout.value_component_count = 7; },
       test::artifact("generic value component count does not match parameter layout")},
      {"a shifted slot", [](ExecutionManifest& m) { value_slot(m, 3).value_slot_id = 4; },
       test::artifact("generic value slot 3 has inconsistent component range")},
      {"a missing current", [](ExecutionManifest& m) { value_slot(m, 5).current_id = 9; },
       test::artifact("generic value slot 5 references missing current 9")},
      {"a source flag of another current", [](ExecutionManifest& m) { value_slot(m, 4).is_source = true; },
       test::artifact("generic value slot 4 does not match its current slot")},
      {"other labels", [](ExecutionManifest& m) { value_slot(m, 4).external_labels = {1}; },
       test::artifact("generic value slot 4 does not preserve its current identity")},
      {"other labels, compacted",
       [](ExecutionManifest& m) {
         // Compaction waives the comparison of labels with the current, which fails for the same
         // edit in the case before.
         m.runtime_schema.value_storage.metadata_compacted = true;
         value_slot(m, 4).external_labels = {1};
       },
       test::ok()},
      {"no propagator", [](ExecutionManifest& m) { value_slot(m, 2).propagator.reset(); },
       test::artifact("generic value slot 2 has inconsistent propagator identity")},
      {"a self-conjugate identity of another antiparticle label",
       [](ExecutionManifest& m) { propagator_of(m, 2).identity.anti_pdg_label = 24; },
       test::artifact("generic value slot 2 has inconsistent propagator identity")},
      {"a particle orientation", [](ExecutionManifest& m) { propagator_of(m, 2).identity.orientation = ParticleOrientation::Particle; },
       test::artifact("generic value slot 2 has inconsistent propagator orientation")},
      {"an empty numerator", [](ExecutionManifest& m) { propagator_of(m, 2).numerator = ""; },
       test::artifact("generic value slot 2 has empty propagator metadata")},
      {"a fermion of one component", [](ExecutionManifest& m) { propagator_of(m, 2).kind = PropagatorKind::DiracFermion; },
       test::artifact("generic value slot 2 propagator dimension does not match its current")},
      {"a scalar not ready", [](ExecutionManifest& m) { propagator_of(m, 2).full_tensor_network_ready = false; },
       test::artifact("generic value slot 2 has an incomplete propagator contract")},
      {"an unsupported kind not ready",
       [](ExecutionManifest& m) {
         // A propagator of kind Unsupported may be not ready, while a scalar in the same state is
         // an incomplete contract.
         propagator_of(m, 2).kind = PropagatorKind::Unsupported;
         propagator_of(m, 2).full_tensor_network_ready = false;
       },
       test::ok()},
      {"an identity applying its propagator", [](ExecutionManifest& m) { propagator_of(m, 2).kind = PropagatorKind::Identity; },
       test::artifact("generic value slot 2 has an invalid identity propagator")},
      {"a scalar with a gauge", [](ExecutionManifest& m) { propagator_of(m, 2).gauge = Gauge::Feynman; },
       test::artifact("generic value slot 2 has an invalid standard propagator")},
      {"a scalar without mass class", [](ExecutionManifest& m) { propagator_of(m, 2).mass_class = MassClass::NotApplicable; },
       test::artifact("generic value slot 2 has an invalid propagator mass class")},
      {"a scalar of model-supplied Goldstone modes",
       [](ExecutionManifest& m) { propagator_of(m, 2).goldstone_policy = GoldstonePolicy::ModelSupplied; },
       test::artifact("generic value slot 2 has an invalid model-supplied Goldstone policy")},
      {"a unitary vector absorbing its Goldstone modes", make_current_four_a_unitary_vector, test::ok()},
      {"a Feynman-gauge vector absorbing its Goldstone modes",
       [](ExecutionManifest& m) {
         make_current_four_a_unitary_vector(m);
         // Slot 5 stays unitary, so the error names slot 4 and comes from the gauge alone.
         propagator_of(m, 4).gauge = Gauge::Feynman;
       },
       test::artifact("generic value slot 4 has an invalid Goldstone policy")},
      {"a propagated slot not applying its propagator", [](ExecutionManifest& m) { value_slot(m, 5).applies_propagator = false; },
       test::artifact("generic propagated value slot 5 is inconsistent")},
      {"another variant", [](ExecutionManifest& m) { value_slot(m, 4).variant = "folded"; },
       test::artifact("generic value slot 4 has unsupported variant \"folded\"")},
      {"a component count past the slots", [](ExecutionManifest& m) {
         // The value slots end at 6. Both counts move to 7 together, since changing one of them
         // would already fail the comparison of storage and layout.
         m.runtime_schema.value_storage.component_count = 7;
         m.runtime_schema.parameter_layout.value_component_count = 7;
       },
       test::artifact("generic value storage component_count is inconsistent")},
  };
  test::expect_manifest_cases(cases, check_both_storages);

  // No value slots at all pass only without currents.
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // The counts below are zeroed along with the list so that they agree with it. What remains is
  // that the currents have no value slots.
  m->runtime_schema.value_storage.value_slots.clear();
  m->runtime_schema.value_storage.component_count = 0;
  m->runtime_schema.parameter_layout.value_component_count = 0;
  EXPECT_EQ(test::outcome_of([&] { validate_generic_value_storage(*m); }),
            test::artifact("generic value storage has no value slots"));
  // Summary, slots and component count are cleared together because the current check, which now
  // runs too, compares all three.
  m->dag_summary.current_count = 0;
  m->runtime_schema.current_storage.current_slots.clear();
  m->runtime_schema.current_storage.component_count = 0;
  EXPECT_EQ(test::outcome_of([&] { check_both_storages(*m); }), test::ok());
}

TEST(StorageValidation, MatchesSlotReferencesWithTheStorages) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  const auto& currents = m->runtime_schema.current_storage.current_slots;
  const auto& values = m->runtime_schema.value_storage.value_slots;
  // The fields are current id, start, stop and dimension: current 4 covers [4, 5), one component.
  const GenericSlotRefManifest current4{4, 4, 5, 1};
  EXPECT_EQ(test::outcome_of([&] { validate_current_slot_reference(current4, 4, currents); }), test::ok());
  // The same reference is refused when the caller expects current 3, although it fits the storage.
  EXPECT_EQ(test::outcome_of([&] { validate_current_slot_reference(current4, 3, currents); }),
            test::artifact("generic slot reference for current 3 is inconsistent"));
  // The reference agrees with itself, 10 - 9 = 1, and with the expected id. The lookup is what
  // fails, as the currents end at 4.
  EXPECT_EQ(test::outcome_of([&] { validate_current_slot_reference({9, 9, 10, 1}, 9, currents); }),
            test::artifact("generic slot reference for current 9 points outside current storage"));
  // Consistent in itself, 6 - 5 = 1, but the storage puts current 4 at [4, 5).
  EXPECT_EQ(test::outcome_of([&] { validate_current_slot_reference({4, 5, 6, 1}, 4, currents); }),
            test::artifact("generic slot reference for current 4 does not match current storage"));

  // The fields are value slot id, current id, variant, start, stop and dimension. Ids and range
  // fit value slot 4, but that slot is unpropagated and not a source.
  const GenericValueSlotRefManifest source_of_four{4, 4, "source", 4, 5, 1};
  EXPECT_EQ(test::outcome_of([&] { validate_value_slot_reference(source_of_four, 4, "unpropagated", values); }),
            test::artifact("generic value slot reference for current 4 uses variant \"source\", expected \"unpropagated\""));
  // With no expected variant that comparison is skipped, and the same wrong variant is caught
  // against the stored slot instead.
  EXPECT_EQ(test::outcome_of([&] { validate_value_slot_reference(source_of_four, 4, std::nullopt, values); }),
            test::artifact("generic value slot reference for current 4 does not match value storage"));
  // Value slot 6 is one past the last, which is 5, while current 4 itself exists.
  EXPECT_EQ(test::outcome_of([&] { validate_value_slot_reference({6, 4, "source", 6, 7, 1}, 4, std::nullopt, values); }),
            test::artifact("generic value slot reference for current 4 points outside value storage"));
}

}  // namespace
}  // namespace trindle
