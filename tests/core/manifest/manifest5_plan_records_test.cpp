/*
 * Checks how JSON text is read into the plan's records: sources, interactions, amplitude roots,
 * propagators, current storage, parameter layout and the materialization census. Constant member
 * lists pair a field name with its JSON text, and the tests render them as an object or as a
 * positional array, often after dropping, nulling, replacing or adding a member. Reading tests
 * take the object form as the baseline and compare other spellings with it. Error tests pair a
 * faulty text with the message expected from the read. The member lists are shared and never
 * modified, so every variant is built from a copy.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/amplitude_roots.hpp"
#include "records/plan_census.hpp"
#include "records/plan_interactions.hpp"
#include "records/plan_source_records.hpp"
#include "records/propagator_ir.hpp"
#include "manifest5_fixtures.hpp"

namespace trindle::manifest5 {
namespace {

// Records of the plan's storage, stage and source readers that the records under test hold.
const std::string kSlotRef = R"({"current_id": 2, "component_start": 4, "component_stop": 8, "dimension": 4})";
// The range 0 to 4 agrees with dimension 4, just as 4 to 8 does in the slot reference above. The
// two texts share current_id 2 but differ in their component ranges.
const std::string kValueSlotRef =
    R"({"value_slot_id": 3, "current_id": 2, "variant": "source", "component_start": 0, "component_stop": 4,
        "dimension": 4})";
const std::string kLowering =
    R"({"kind": 1, "backend": "ostrel", "tensor_names": [], "expression_head": "V", "full_tensor_network_ready": true,
        "description": "", "kernel": "vvs", "input_roles": [], "output_role": "result", "coupling_mode": "gc"})";
const std::string kContractionIr =
    R"({"name": "dot", "left_basis": "lorentz", "right_basis": "lorentz", "coefficients": [[1.0, 0.0]],
        "chirality_relation": "equal", "metric_signature": null})";
// Written as a positional array of nine values, so order carries the meaning: 11 is the sixth
// value and -11 the seventh, which the source test reads back as anti_pdg_label. Nesting it inside
// object-form records also shows that the two forms can be mixed.
const std::string kElectronIdentity = R"(["e-", "electron", "e+", "e-", "e+", 11, -11, "particle", false])";
const std::string kCrossing = R"({"momentum_transform": "identity", "helicity_factor": 1, "chirality_factor": 1,
                                  "spin_state_factor": 1, "phase": [1.0, 0.0]})";
// Built by joining the identity and crossing texts. Namespace-scope constants in one source file
// are initialized from top to bottom, so both must stay defined above this one; otherwise an
// unconstructed string would be read here.
const std::string kSourceIr = R"({"identity": )" + kElectronIdentity +
                              R"(, "statistics": "fermion", "wavefunction_family": "fermion", "component_dimension": 4,
    "states": [{"helicity": 1, "chirality": -1, "spin_state": 1}], "crossing": )" + kCrossing +
                              R"(, "basis": "dirac", "mass_parameter": "MT", "width_parameter": null})";

// A complete source record with 27 members. Their order matters because the array form drops the
// names: it must match the field order listed in the unknown-field message of the error test, or
// the positional reads would put values in the wrong fields.
const Members kSource = {
    {"source_id", "0"},
    {"current_id", "2"},
    {"current_component_start", "4"},
    {"current_component_stop", "8"},
    {"value_slot", kValueSlotRef},
    {"source_parameter_start", "0"},
    {"source_parameter_stop", "8"},
    {"leg_label", "1"},
    {"input_momentum_slot", "0"},
    {"side", R"("initial")"},
    {"crossing", R"("none")"},
    {"physical_pdg", "-11"},
    {"outgoing_pdg", "11"},
    {"particle_id", "-11"},
    {"anti_particle_id", "11"},
    {"source_kind", R"("external-wavefunction")"},
    {"wavefunction_kind", R"("spinor")"},
    {"source_orientation", R"("antiparticle")"},
    {"source_basis", R"("dirac")"},
    {"source_ir", kSourceIr},
    {"applied_crossing", kCrossing},
    {"source_helicity", "-1"},
    {"chirality", "0"},
    {"spin_state", "[1, 0]"},
    {"dimension", "4"},
    {"helicity_ancestry", R"({"b": 1, "a": [2]})"},
    {"color_state", "null"},
};

// Kept apart from the interaction so that the tests can render it as an object or an array, and
// add an unknown key to it. The three values differ, so swapped positions would show up in the
// comparison with {0, 1, 2}.
const Members kMomentumSlots = {{"left", "0"}, {"right", "1"}, {"result", "2"}};

// A complete interaction with 20 members in positional order. All three slot references reuse one
// text with current_id 2, although the left and right current ids are 0 and 1; the read succeeds
// because it does not cross-check them. Likewise full_tensor_network_ready is false here but true
// inside the lowering.
const Members kInteraction = {
    {"interaction_id", "5"},
    {"vertex_kind", "-3"},
    {"vertex_particles", "[11, -11, 22]"},
    {"left_current_id", "0"},
    {"right_current_id", "1"},
    {"result_current_id", "2"},
    {"left_slot", kSlotRef},
    {"right_slot", kSlotRef},
    {"result_slot", kSlotRef},
    {"left_value_slot", kValueSlotRef},
    {"right_value_slot", kValueSlotRef},
    {"result_value_slots", list_of(kValueSlotRef)},
    {"result_requires_propagated_value", "true"},
    {"result_requires_unpropagated_value", "false"},
    {"momentum_slots", object_of(kMomentumSlots)},
    {"coupling", "[1, 0.5, -2e1]"},
    {"color_weight", "[]"},
    {"accumulation", R"("add")"},
    {"lowering", kLowering},
    {"full_tensor_network_ready", "false"},
};

// A complete amplitude root with 19 members in positional order. Counting from zero,
// color_sector_id is at position 13, helicity_weight at 17 and all_sector_weight at 18; the
// shortened-array cases depend on those positions.
const Members kRoot = {
    {"output_index", "0"},
    {"root_id", "0"},
    {"kind", R"("vertex-closure")"},
    {"left_current_id", "0"},
    {"right_current_id", "1"},
    {"left_slot", kSlotRef},
    {"right_slot", kSlotRef},
    {"left_value_slot", kValueSlotRef},
    {"right_value_slot", kValueSlotRef},
    {"vertex_kind", "4"},
    {"vertex_particles", "[1, 2]"},
    {"coupling", "[0.0, 1]"},
    {"color_weight", "[1.0]"},
    {"color_sector_id", "-1"},
    {"contraction", R"("dot")"},
    {"contraction_ir", kContractionIr},
    {"coherent_group_id", "7"},
    {"helicity_weight", "1"},
    {"all_sector_weight", "0.5"},
};
// The root fields that may be absent or null in the object form. The bare-record check names the
// same five fields, so a field added here needs a matching term there.
const std::vector<std::string> kRootOptional = {"vertex_kind", "vertex_particles", "color_sector_id",
                                                "coherent_group_id", "all_sector_weight"};

// A complete propagator with 19 members in positional order. The gauge is written as an object
// with a single key and a null value, and that null belongs to the chosen variant: it reads as
// Gauge::Unitary, not as an absent gauge.
const Members kPropagator = {
    {"identity", kElectronIdentity},
    {"particle_id", "-11"},
    {"chirality", "0"},
    {"kind", R"("dirac-fermion")"},
    {"backend", R"("ostrel")"},
    {"basis", R"("dirac")"},
    {"applies_propagator", "true"},
    {"kernel", R"("fermion-propagator")"},
    {"full_tensor_network_ready", "false"},
    {"mass_class", R"("massive")"},
    {"gauge", R"({"unitary": null})"},
    {"numerator", R"("")"},
    {"denominator", R"("p^2-m^2")"},
    {"mass_parameter", R"("MT")"},
    {"width_parameter", R"("WT")"},
    {"custom_source", R"("c")"},
    {"auxiliary_policy", R"("none")"},
    {"goldstone_policy", R"("not-applicable")"},
    {"description", R"("top")"},
};
// The propagator fields that may be absent or null in the object form. In the array form their
// places must still be filled, with null standing for no value.
const std::vector<std::string> kPropagatorOptional = {
    "gauge", "numerator", "denominator", "mass_parameter", "width_parameter", "custom_source", "auxiliary_policy"};

// Sets the value of each listed key to null and keeps the key itself, so positions in the array
// form do not shift. The list is taken by value and passed along from step to step, which leaves
// the shared constants untouched.
Members nulled(Members members, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) members = replaced(std::move(members), key, "null");
  return members;
}

// ---------------------------------------------------------------------------------------------

TEST(Manifest5SourceRecord, ReadsBothFormsKeepingGenericValues) {
  // This object-form read is the baseline for the equality checks below. The individual field
  // checks are needed as well, since comparing two reads alone would miss a mistake common to both
  // forms.
  const auto source = read_json_document<GenericSourceRecordManifest>(object_of(kSource));
  EXPECT_EQ(source.physical_pdg, -11);
  EXPECT_EQ(source.source_orientation, ParticleOrientation::Antiparticle);
  EXPECT_EQ(source.source_ir.identity.anti_pdg_label, -11);
  EXPECT_EQ(source.value_slot.value_slot_id, 3u);
  // The spin state keeps whatever JSON it was given instead of being converted to a fixed type.
  // Spaces are gone when it is written back, so [1, 0] becomes [1,0].
  EXPECT_EQ(to_json_text(source.spin_state), "[1,0]");
  // Object keys come back sorted: the input has b before a, and the output has a first. Text
  // comparisons of generic values must therefore use the sorted, compact spelling.
  EXPECT_EQ(to_json_text(source.helicity_ancestry), R"({"a":[2],"b":1})");
  EXPECT_TRUE(source.color_state.is_null());  // null counts as present
  // Reversing the members shows that key order does not matter in the object form. The array form
  // on the next line needs the declared order.
  EXPECT_EQ(read_json_document<GenericSourceRecordManifest>(object_of(reversed(kSource))), source);
  EXPECT_EQ(read_json_document<GenericSourceRecordManifest>(array_of(kSource)), source);
  // Ranges and sides the plan cannot use are runtime loading's to refuse.
  EXPECT_EQ(read_json_document<GenericSourceRecordManifest>(
                object_of(replaced(replaced(kSource, "side", R"("")"), "source_parameter_stop", "0")))
                .side,
            "");
}

// Covers wrong lengths, missing and unknown fields, and bad values. When color_state and source_id
// are both dropped, source_id is the one reported, although it comes second in the removal list.
// 2.0 and 2e0 are refused for an integer field even though they are whole numbers, and both are
// reported as 2.0. 2147483648 is one more than the largest 32-bit signed integer.
TEST(Manifest5SourceRecord, Errors) {
  expect_errors<GenericSourceRecordManifest>({
      {array_of(kSource, 26), "invalid length 26, expected struct GenericSourceRecordManifest with 27 elements"},
      {array_with_surplus(kSource), "trailing characters"},
      {object_of(without(kSource, {"source_ir"})), "missing field `source_ir`"},
      {object_of(without(kSource, {"applied_crossing"})), "missing field `applied_crossing`"},
      {object_of(without(kSource, {"source_basis"})), "missing field `source_basis`"},
      {object_of(without(kSource, {"spin_state"})), "missing field `spin_state`"},
      {object_of(without(kSource, {"color_state", "source_id"})), "missing field `source_id`"},
      {object_of(replaced(kSource, "source_id", "-1")), "invalid value: integer `-1`, expected usize"},
      {object_of(replaced(kSource, "source_id", "2.0")), "invalid type: floating point `2.0`, expected usize"},
      {object_of(replaced(kSource, "source_id", "2e0")), "invalid type: floating point `2.0`, expected usize"},
      {object_of(replaced(kSource, "physical_pdg", "2147483648")), "invalid value: integer `2147483648`, expected i32"},
      {object_of(replaced(kSource, "leg_label", R"("1")")), "invalid type: string \"1\", expected usize"},
      {object_of(replaced(kSource, "source_orientation", R"("anti")")),
       "unknown variant `anti`, expected one of `particle`, `antiparticle`, `self-conjugate`"},
      {object_of(with(kSource, "source_ir_id", "0")),
       "unknown field `source_ir_id`, expected one of `source_id`, `current_id`, `current_component_start`, "
       "`current_component_stop`, `value_slot`, `source_parameter_start`, `source_parameter_stop`, `leg_label`, "
       "`input_momentum_slot`, `side`, `crossing`, `physical_pdg`, `outgoing_pdg`, `particle_id`, "
       "`anti_particle_id`, `source_kind`, `wavefunction_kind`, `source_orientation`, `source_basis`, `source_ir`, "
       "`applied_crossing`, `source_helicity`, `chirality`, `spin_state`, `dimension`, `helicity_ancestry`, "
       "`color_state`"},
  });
}

// Covers empty and filled lists, and a nested record in both forms. The particle list, result
// slots and color weights may all be empty, so code using the record cannot assume a first
// element.
TEST(Manifest5Interaction, ReadsBothFormsWithListsOfAnyLength) {
  const auto interaction = read_json_document<GenericInteractionManifest>(object_of(kInteraction));
  EXPECT_EQ(interaction.vertex_kind, -3);
  // Integer, decimal and exponent spellings all read as doubles: 1 becomes 1.0, and -2e1 becomes
  // -20.0. The list has three entries here, while the root sample has two, so its length is not
  // fixed by the reader.
  EXPECT_EQ(interaction.coupling, (std::vector<double>{1.0, 0.5, -20.0}));
  EXPECT_TRUE(interaction.color_weight.empty());
  EXPECT_EQ(interaction.momentum_slots, (GenericInteractionMomentumSlotsManifest{0, 1, 2}));
  EXPECT_EQ(interaction.lowering.kernel, "vvs");
  EXPECT_EQ(read_json_document<GenericInteractionManifest>(object_of(reversed(kInteraction))), interaction);
  // Here both the record and its momentum slots are arrays, while the slot references and the
  // lowering remain objects. Equality with the baseline shows that the form is chosen separately
  // at each level.
  EXPECT_EQ(read_json_document<GenericInteractionManifest>(
                array_of(replaced(kInteraction, "momentum_slots", array_of(kMomentumSlots)))),
            interaction);
  const Members empty = replaced(replaced(kInteraction, "vertex_particles", "[]"), "result_value_slots", "[]");
  EXPECT_TRUE(read_json_document<GenericInteractionManifest>(object_of(empty)).result_value_slots.empty());
}

// Nested records report under their own name and size: two momentum slots give a message about 3
// elements, not 20. A surplus value in the nested array gives the same message as one in the outer
// array. With lowering and left_slot both missing, left_slot is reported because it comes earlier
// in the record. Booleans do not accept 1, and a null list is not treated as an empty one.
TEST(Manifest5Interaction, Errors) {
  expect_errors<GenericInteractionManifest>({
      {array_of(kInteraction, 19), "invalid length 19, expected struct GenericInteractionManifest with 20 elements"},
      {array_with_surplus(kInteraction), "trailing characters"},
      {object_of(without(kInteraction, {"vertex_particles"})), "missing field `vertex_particles`"},
      {object_of(without(kInteraction, {"lowering", "left_slot"})), "missing field `left_slot`"},
      {object_of(replaced(kInteraction, "vertex_kind", R"("1")")), "invalid type: string \"1\", expected i32"},
      {object_of(replaced(kInteraction, "vertex_particles", "[2147483648]")),
       "invalid value: integer `2147483648`, expected i32"},
      {object_of(replaced(kInteraction, "result_requires_propagated_value", "1")),
       "invalid type: integer `1`, expected a boolean"},
      {object_of(replaced(kInteraction, "coupling", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kInteraction, "coupling", R"(["1"])")), "invalid type: string \"1\", expected f64"},
      {object_of(replaced(kInteraction, "momentum_slots", "[1, 2]")),
       "invalid length 2, expected struct GenericInteractionMomentumSlotsManifest with 3 elements"},
      {object_of(replaced(kInteraction, "momentum_slots", object_of(with(kMomentumSlots, "momentum", "3")))),
       "unknown field `momentum`, expected one of `left`, `right`, `result`"},
      {object_of(replaced(kInteraction, "momentum_slots", "[1, 2, 3, 4]")), "trailing characters"},
  });
}

// Checks three ways of giving no value: leaving the key out, writing null, and ending the array
// early. The first two must produce equal records; the last applies only where the missing tail is
// optional.
TEST(Manifest5AmplitudeRoot, OptionalFieldsAbsentOrNullAndLeftOffTheEnd) {
  const auto full = read_json_document<GenericAmplitudeRootManifest>(object_of(kRoot));
  EXPECT_EQ(full.color_sector_id, -1);
  EXPECT_EQ(full.coupling, (std::vector<double>{0.0, 1.0}));
  // The sample writes the weight as the integer 1, so this also checks that a whole number is
  // accepted for a floating-point field.
  EXPECT_EQ(full.helicity_weight, 1.0);
  // The group id is an optional generic JSON value, which is why it is compared with a JsonValue
  // holding an unsigned integer. The text case at the end of this test shows that a string is kept
  // as a string.
  EXPECT_EQ(full.coherent_group_id, JsonValue(std::uint64_t{7}));
  EXPECT_EQ(full.contraction_ir.chirality_relation, ChiralityRelation::Equal);
  EXPECT_EQ(read_json_document<GenericAmplitudeRootManifest>(array_of(kRoot)), full);

  const auto bare = read_json_document<GenericAmplitudeRootManifest>(object_of(left_out(kRoot, kRootOptional)));
  // Each term asks whether a value is present, not what it is, so a stored zero would also fail
  // the check. Joined in this way, a failure does not tell which of the five fields was set.
  EXPECT_FALSE(bare.vertex_kind || bare.vertex_particles || bare.color_sector_id || bare.coherent_group_id ||
               bare.all_sector_weight);
  // A null group id reads as no value here, although the field is generic. That differs from
  // color_state in the source record, where null is itself the stored value.
  EXPECT_EQ(read_json_document<GenericAmplitudeRootManifest>(object_of(nulled(kRoot, kRootOptional))), bare);

  // 18 values: no all-sector weight.
  const auto short_root = read_json_document<GenericAmplitudeRootManifest>(array_of(kRoot, 18));
  // Position 18 is the last and is optional, so 18 values are enough. The next check confirms that
  // the optional value in the middle was still read from its own position.
  EXPECT_FALSE(short_root.all_sector_weight.has_value());
  EXPECT_EQ(short_root.color_sector_id, -1);

  const auto text_group = read_json_document<GenericAmplitudeRootManifest>(
      object_of(replaced(kRoot, "coherent_group_id", R"("g1")")));
  EXPECT_EQ(text_group.coherent_group_id, JsonValue(std::string("g1")));
}

// The length in a message is the position where reading failed, not always the number of values
// given. With 12 values, color_weight at position 12 is required, so the message says 12. With 13
// values, position 13 is filled as none and reading fails at the contraction, giving 14. With 17
// values, helicity_weight is missing at position 17. The integer 9223372036854775808 is one more
// than the largest signed 64-bit value.
TEST(Manifest5AmplitudeRoot, Errors) {
  expect_errors<GenericAmplitudeRootManifest>({
      {array_of(kRoot, 17), "invalid length 17, expected struct GenericAmplitudeRootManifest with 19 elements"},
      // Position 13 (`color_sector_id`) may end the array; position 14 may not.
      {array_of(kRoot, 13), "invalid length 14, expected struct GenericAmplitudeRootManifest with 19 elements"},
      {array_of(kRoot, 12), "invalid length 12, expected struct GenericAmplitudeRootManifest with 19 elements"},
      {array_with_surplus(kRoot), "trailing characters"},
      {object_of(without(kRoot, {"contraction_ir"})), "missing field `contraction_ir`"},
      {object_of(without(kRoot, {"helicity_weight"})), "missing field `helicity_weight`"},
      {object_of(replaced(kRoot, "color_sector_id", "9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {object_of(replaced(kRoot, "coupling", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kRoot, "vertex_kind", "1.5")), "invalid type: floating point `1.5`, expected i32"},
      {object_of(replaced(kRoot, "output_index", "-1")), "invalid value: integer `-1`, expected usize"},
      {object_of(with(kRoot, "weight", "1")),
       "unknown field `weight`, expected one of `output_index`, `root_id`, `kind`, `left_current_id`, "
       "`right_current_id`, `left_slot`, `right_slot`, `left_value_slot`, `right_value_slot`, `vertex_kind`, "
       "`vertex_particles`, `coupling`, `color_weight`, `color_sector_id`, `contraction`, `contraction_ir`, "
       "`coherent_group_id`, `helicity_weight`, `all_sector_weight`"},
  });
}

// In the object form an optional field may be absent or null, with the same result. The array form
// is read with nulls in those places, because this record does not accept a shortened array.
TEST(Manifest5Propagator, OptionalFieldsAbsentOrNull) {
  const auto full = read_json_document<GenericPropagatorIrManifest>(object_of(kPropagator));
  EXPECT_EQ(full.particle_id, -11);
  EXPECT_EQ(full.kind, PropagatorKind::DiracFermion);
  // Confirms that the single-key object form of the gauge selects the variant. The null inside it
  // must not be mistaken for a null gauge, which would read as none.
  EXPECT_EQ(full.gauge, Gauge::Unitary);
  EXPECT_EQ(full.numerator, std::string());  // present and empty, not none
  EXPECT_EQ(read_json_document<GenericPropagatorIrManifest>(array_of(kPropagator)), full);
  EXPECT_EQ(read_json_document<GenericPropagatorIrManifest>(object_of(reversed(kPropagator))), full);

  const auto bare =
      read_json_document<GenericPropagatorIrManifest>(object_of(left_out(kPropagator, kPropagatorOptional)));
  EXPECT_FALSE(bare.gauge || bare.numerator || bare.denominator || bare.mass_parameter || bare.width_parameter ||
               bare.custom_source || bare.auxiliary_policy);
  // Nulled objects and nulled arrays must both equal the record read with the keys left out, so
  // later code needs to test only for presence.
  EXPECT_EQ(read_json_document<GenericPropagatorIrManifest>(object_of(nulled(kPropagator, kPropagatorOptional))), bare);
  EXPECT_EQ(read_json_document<GenericPropagatorIrManifest>(array_of(nulled(kPropagator, kPropagatorOptional))), bare);
}

// With 12 values, reading stops at position 12, the denominator. That field may be absent from an
// object, yet the array is still refused: being optional does not make a position omissible here,
// unlike the last position of an amplitude root.
TEST(Manifest5Propagator, Errors) {
  expect_errors<GenericPropagatorIrManifest>({
      // No position may be left off, though the last is a plain string.
      {array_of(kPropagator, 18), "invalid length 18, expected struct GenericPropagatorIrManifest with 19 elements"},
      {array_of(kPropagator, 12), "invalid length 12, expected struct GenericPropagatorIrManifest with 19 elements"},
      {array_with_surplus(kPropagator), "trailing characters"},
      {"null", "invalid type: null, expected struct GenericPropagatorIrManifest"},
      {object_of(without(kPropagator, {"goldstone_policy"})), "missing field `goldstone_policy`"},
      {object_of(replaced(kPropagator, "applies_propagator", "0")), "invalid type: integer `0`, expected a boolean"},
      {object_of(replaced(kPropagator, "mass_class", R"("heavy")")),
       "unknown variant `heavy`, expected one of `massless`, `massive`, `not-applicable`"},
      {object_of(replaced(kPropagator, "numerator", "0")), "invalid type: integer `0`, expected a string"},
      {object_of(replaced(kPropagator, "identity", "[]")),
       "invalid length 0, expected struct GenericParticleIdentityIrManifest with 9 elements"},
  });
}

// ---------------------------------------------------------------------------------------------
// Storage, parameter layout and census.

const std::string kCurrentSlot =
    R"({"current_id": 0, "component_start": 0, "component_stop": 4, "dimension": 4, "is_source": true,
        "particle_id": 11, "external_mask": 1, "chirality": 0, "momentum_mask": 1, "auxiliary_kind": null})";
// One slot covering components 0 to 4 accounts for the component count of 4. The compaction flag
// is true so that its default of false can be told apart from the value given.
const Members kStorage = {
    {"component_count", "4"}, {"number_type", R"("complex")"}, {"metadata_compacted", "true"},
    {"current_slots", list_of(kCurrentSlot)}};
// The counts agree: 8 source, 8 momentum and 2 model parameters make 18 when flattened. The two
// real-valued inputs, 8 and 9, are indices written as integers; the error test shows that 1.0 is
// refused there.
const Members kLayout = {
    {"source_component_parameter_count", "8"},
    {"momentum_parameter_count", "8"},
    {"model_parameter_count", "2"},
    {"parameter_count_if_flattened", "18"},
    {"value_component_count", "8"},
    {"source_components_complex", "true"},
    {"momentum_components_real", "true"},
    {"real_valued_inputs", "[8, 9]"},
};
// The final counts repeat source_count, first as 2 and then as 4, to exercise repeated keys inside
// a map. The peak map is empty while final_equals_peak is true, so a successful read does not
// establish that the flag matches the maps.
const Members kCensusMembers = {
    {"abi", R"("velmorra-fully-resident-materialization-census-v1")"},
    {"basis", R"("immutable-fully-resident-compiled-dag")"},
    {"final", R"({"source_count": 2, "current_count": 3, "source_count": 4})"},
    {"peak", "{}"},
    {"final_equals_peak", "true"}};

TEST(Manifest5PlanStorage, ReadsBothFormsAndDefaults) {
  const auto storage = read_json_document<GenericCurrentStorageManifest>(object_of(kStorage));
  EXPECT_TRUE(storage.metadata_compacted);
  // Uses ASSERT rather than EXPECT so that the test stops before indexing an empty list on the
  // next line.
  ASSERT_EQ(storage.current_slots.size(), 1u);
  EXPECT_EQ(storage.current_slots[0].dimension, 4u);
  EXPECT_EQ(read_json_document<GenericCurrentStorageManifest>(array_of(kStorage)), storage);
  // An absent flag takes a plain default of false rather than becoming an optional value. Null is
  // a different matter: the error test shows it is refused for this field.
  EXPECT_FALSE(read_json_document<GenericCurrentStorageManifest>(object_of(without(kStorage, {"metadata_compacted"})))
                   .metadata_compacted);
  // A real number type and an inconsistent count are runtime loading's to refuse.
  const auto odd = read_json_document<GenericCurrentStorageManifest>(
      object_of(replaced(replaced(kStorage, "number_type", R"("real")"), "current_slots", "[]")));
  EXPECT_EQ(odd.number_type, "real");
  EXPECT_TRUE(odd.current_slots.empty());

  const auto layout = read_json_document<GenericParameterLayoutManifest>(object_of(reversed(kLayout)));
  EXPECT_EQ(layout.real_valued_inputs, (std::vector<std::uint64_t>{8, 9}));
  // The baseline came from reversed members, so this one comparison covers both key order and the
  // array form.
  EXPECT_EQ(read_json_document<GenericParameterLayoutManifest>(array_of(kLayout)), layout);
  // The default replaces the sample's 2 with 0. The flattened total still says 18 although the
  // remaining counts add up to 16, and the read accepts it, so a total must not be assumed to
  // match its parts.
  EXPECT_EQ(read_json_document<GenericParameterLayoutManifest>(object_of(without(kLayout, {"model_parameter_count"})))
                .model_parameter_count,
            0u);
  // Inconsistent counts and flags are runtime loading's to refuse.
  const Members odd_layout =
      replaced(replaced(kLayout, "real_valued_inputs", "[]"), "source_components_complex", "false");
  EXPECT_FALSE(read_json_document<GenericParameterLayoutManifest>(object_of(odd_layout)).source_components_complex);

  const auto census = read_json_document<ExecutionMaterializationCensus>(object_of(kCensusMembers));
  // Lists the counts in key order, with 4 as the surviving source_count; the earlier 2 leaves no
  // trace.
  const ExecutionMaterializationCensus::Counts final_counts{{"current_count", 3}, {"source_count", 4}};
  EXPECT_EQ(census.final, final_counts);  // ordered by key, the later of a repeated key kept
  EXPECT_TRUE(census.peak.empty());
  EXPECT_EQ(read_json_document<ExecutionMaterializationCensus>(array_of(kCensusMembers)), census);
  // The abi text is stored as given and not compared with an expected name, so reading a census
  // does not prove that its format is the supported one.
  EXPECT_EQ(read_json_document<ExecutionMaterializationCensus>(object_of(replaced(kCensusMembers, "abi", R"("v0")"))).abi,
            "v0");
}

// Groups the failures of the three remaining record types. Storage and layout each have a field
// with a default, which affects the position named in length messages; the census sample shows its
// last field to be required in both forms.
TEST(Manifest5PlanStorage, Errors) {
  expect_errors<GenericCurrentStorageManifest>({
      {object_of(without(kStorage, {"current_slots"})), "missing field `current_slots`"},
      // The left-off flag takes its default; the slots after it are then missing.
      {array_of(kStorage, 2), "invalid length 3, expected struct GenericCurrentStorageManifest with 4 elements"},
      {array_with_surplus(kStorage), "trailing characters"},
      {object_of(replaced(kStorage, "component_count", "-1")), "invalid value: integer `-1`, expected usize"},
      {object_of(replaced(kStorage, "component_count", "4.0")), "invalid type: floating point `4.0`, expected usize"},
      {object_of(replaced(kStorage, "component_count", "4e0")), "invalid type: floating point `4.0`, expected usize"},
      {object_of(replaced(kStorage, "current_slots", "[1]")),
       "invalid type: integer `1`, expected struct GenericCurrentSlotManifest"},
      {object_of(replaced(kStorage, "metadata_compacted", "null")), "invalid type: null, expected a boolean"},
      {R"("storage")", "invalid type: string \"storage\", expected struct GenericCurrentStorageManifest"},
  });
  // With 2 values, model_parameter_count at position 2 takes its default of 0 and reading fails at
  // position 3, so the message says 3 rather than 2.
  expect_errors<GenericParameterLayoutManifest>({
      {object_of(without(kLayout, {"real_valued_inputs"})), "missing field `real_valued_inputs`"},
      {array_of(kLayout, 2), "invalid length 3, expected struct GenericParameterLayoutManifest with 8 elements"},
      {object_of(replaced(kLayout, "real_valued_inputs", "[1.0]")),
       "invalid type: floating point `1.0`, expected usize"},
      {object_of(with(kLayout, "value_count", "1")),
       "unknown field `value_count`, expected one of `source_component_parameter_count`, `momentum_parameter_count`, "
       "`model_parameter_count`, `parameter_count_if_flattened`, `value_component_count`, "
       "`source_components_complex`, `momentum_components_real`, `real_valued_inputs`"},
      {"7", "invalid type: integer `7`, expected struct GenericParameterLayoutManifest"},
  });
  // The final counts must be an object: unlike the records, a map of counts has no array form, and
  // even an empty array is refused. A repeated field of the record itself is an error, whereas a
  // repeated key inside the counts keeps the later value. Individual counts are still checked, so
  // -1 fails.
  expect_errors<ExecutionMaterializationCensus>({
      {object_of(without(kCensusMembers, {"final_equals_peak"})), "missing field `final_equals_peak`"},
      {array_of(kCensusMembers, 4), "invalid length 4, expected struct ExecutionMaterializationCensus with 5 elements"},
      {object_of(replaced(kCensusMembers, "final", "[]")), "invalid type: sequence, expected a map"},
      {object_of(replaced(kCensusMembers, "peak", R"({"current_count": -1})")),
       "invalid value: integer `-1`, expected usize"},
      {object_of(with(kCensusMembers, "abi", R"("x")")), "duplicate field `abi`"},
  });
}

}  // namespace
}  // namespace trindle::manifest5
