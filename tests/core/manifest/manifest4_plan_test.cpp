/*
 * Feeds short JSON texts to the record readers of a manifest plan and checks both the values they
 * yield and the messages of the texts they refuse. A record can be written as an object with named
 * keys or as an array in field order, and much of the checking is about where the two forms treat
 * absent, null and defaulted fields differently. Refused texts sit in tables of text and message,
 * which loops run through text_message so that the position is cut off. Reading checks shape, type
 * and range, while several contradictory but well-formed records are shown to pass.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/crossing_ir.hpp"
#include "records/execution_summary.hpp"
#include "records/plan_particles.hpp"
#include "records/plan_sources.hpp"
#include "records/plan_stages.hpp"
#include "records/plan_storage.hpp"
#include "records/source_ir.hpp"
#include "manifest4_reading.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::cat;
using manifest4::text_error;
using manifest4::text_message;

// Array form of an identity record, spliced by cat into larger texts wherever an identity is
// expected. It has to stay readable, because the refusal cases built around it expect the first
// error to come from a later field.
const std::string kHiggsIdentity = R"(["h", "h", "h", "H", "H", 25, 25, "self-conjugate", true])";
// Must stay below kHiggsIdentity: both are filled during static initialization, which runs from
// top to bottom within one source file. In the other order this text would be built from a string
// that is not yet constructed.
const std::string kPropagator = cat("[", kHiggsIdentity, R"(, 25, 0, "scalar", "b", "scalar", true, "k", true, "massive",)"
                                    R"( null, null, null, null, null, null, null, "not-applicable", "d"])");

TEST(Manifest4PlanStorage, ReadsSlotsAndReferences) {
  // Object and array must give equal records, which ties each array position to a key: element 0
  // is current_id, element 1 component_start, element 2 component_stop and element 3 dimension.
  const auto ref = read_json_document<GenericSlotRefManifest>(
      R"({"current_id": 1, "component_start": 4, "component_stop": 9, "dimension": 4})");
  EXPECT_EQ(read_json_document<GenericSlotRefManifest>("[1, 4, 9, 4]"), ref);  // stop != start + dimension reads
  // Unlike the enum fields tested further down, variant takes a word that belongs to no list, so a
  // misspelt variant is not caught by reading.
  EXPECT_EQ(read_json_document<GenericValueSlotRefManifest>(R"([0, 1, "anything", 0, 4, 4])").variant, "anything");

  // The two forms may be mixed: the storage is an object, while its slot and the slot's propagator
  // are arrays. Leaving metadata_compacted out of the object gives false.
  const auto storage = read_json_document<GenericValueStorageManifest>(
      cat(R"({"component_count": 1, "number_type": "complex", "value_slots": [)",
          R"([0, 0, "source", 0, 1, 1, 0, 1, true, false, 25, 1, [2], 7, 0, )", kPropagator, "]]}"));
  EXPECT_FALSE(storage.metadata_compacted);
  // The ASSERT forms end the test at once, which matters before the index below and before the
  // propagator is dereferenced; an EXPECT would carry on into an empty container.
  ASSERT_EQ(storage.value_slots.size(), 1u);
  const GenericValueSlotManifest& slot = storage.value_slots[0];
  EXPECT_EQ(slot.external_labels, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(slot.momentum_mask, 7u);
  ASSERT_TRUE(slot.propagator.has_value());
  EXPECT_EQ(slot.propagator->basis, "scalar");
  // Stored files may leave the propagator out, or write it as null.
  for (const std::string& tail : {std::string("]"), std::string(", null]")}) {
    // With "]" the slot array has 15 elements and with ", null]" it has 16. Both must end in an
    // empty propagator, so the last position may be missing even in the array form.
    const auto without = read_json_document<GenericValueSlotManifest>(
        cat(R"([0, 0, "source", 0, 1, 1, 0, 1, true, false, 25, 1, [2], 7, 0)", tail));
    EXPECT_FALSE(without.propagator.has_value()) << tail;
  }
  // The object form may also leave out external_labels, which this text does along with the
  // propagator; the remaining fourteen keys are given.
  EXPECT_FALSE(read_json_document<GenericValueSlotManifest>(
                   R"({"value_slot_id": 0, "current_id": 0, "variant": "source", "component_start": 0,)"
                   R"( "component_stop": 1, "dimension": 1, "current_component_start": 0, "current_component_stop": 1,)"
                   R"( "is_source": true, "applies_propagator": false, "particle_id": 25, "external_mask": 1,)"
                   R"( "momentum_mask": 7, "chirality": 0})")
                   .propagator.has_value());

  // Six keys are missing here: external_labels, helicity_ancestry, spin_state, flavour_flow,
  // color_state and auxiliary_kind. Lists come out empty, the three fields held as raw JSON come
  // out as JSON null, and auxiliary_kind holds nothing. The negative particle_id shows that the
  // number is signed.
  const auto current = read_json_document<GenericCurrentSlotManifest>(
      R"({"current_id": 0, "component_start": 0, "component_stop": 1, "dimension": 1, "is_source": true,)"
      R"( "particle_id": -11, "external_mask": 1, "chirality": 0, "momentum_mask": 1})");
  EXPECT_EQ(current.particle_id, -11);
  EXPECT_TRUE(current.external_labels.empty() && current.flavour_flow.empty());
  EXPECT_TRUE(current.helicity_ancestry.is_null() && current.spin_state.is_null() && current.color_state.is_null());
  EXPECT_FALSE(current.auxiliary_kind.has_value());
  // All fifteen positions are filled. By position, "0x1f" is helicity_ancestry, the 0 after it
  // chirality, the object spin_state, [1, -1] flavour_flow, 31 color_state, the 1 after it
  // momentum_mask and "aux" auxiliary_kind.
  const auto full = read_json_document<GenericCurrentSlotManifest>(
      R"([0, 0, 1, 1, true, 25, 1, [1], "0x1f", 0, {"any": [1]}, [1, -1], 31, 1, "aux"])");
  // helicity_ancestry, spin_state and color_state are compared with parsed JSON because the record
  // keeps them as JSON values without interpreting them. A string, an object and a number are
  // therefore all acceptable, and their meaning is not checked here.
  EXPECT_EQ(full.helicity_ancestry, parse_json_document(R"("0x1f")"));
  EXPECT_EQ(full.spin_state, parse_json_document(R"({"any": [1]})"));
  EXPECT_EQ(full.flavour_flow, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(full.color_state, parse_json_document("31"));
  // Comparing an optional with a plain value also covers presence, since an empty optional is
  // unequal to any value. No separate has_value check is needed.
  EXPECT_EQ(full.auxiliary_kind, "aux");
  // In the array form auxiliary_kind may be null but its position must exist: these fifteen
  // elements read, whereas the same array cut to fourteen is among the refused texts of the next
  // test.
  EXPECT_FALSE(read_json_document<GenericCurrentSlotManifest>(
                   "[0, 0, 1, 1, true, 25, 1, [], null, 0, null, [], null, 1, null]")
                   .auxiliary_kind.has_value());

  const auto momenta = read_json_document<std::vector<GenericMomentumSlotManifest>>("[[0, 3, [1, 2], 0, 4, false]]");
  EXPECT_EQ(momenta.at(0).external_labels, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(momenta.at(0).real_valued);
}

TEST(Manifest4PlanStorage, RefusesMalformedSlots) {
  // Unknown and duplicate keys are reported as soon as they are met, before missing fields are
  // looked for. The text with "Dimension" also lacks component_start, yet the unknown key is what
  // gets named. Keys match by exact case. An array that is too long fails as trailing characters,
  // not as a length error.
  const std::vector<Case> refs = {
      {"[1, 4, 9]", "invalid length 3, expected struct GenericSlotRefManifest with 4 elements"},
      {"[1, 4, 9, 4, 0]", "trailing characters"},
      {R"({"current_id": 1})", "missing field `component_start`"},
      {R"({"current_id": 1, "Dimension": 1})",
       "unknown field `Dimension`, expected one of `current_id`, `component_start`, `component_stop`, `dimension`"},
      {R"({"current_id": 1, "current_id": 1})", "duplicate field `current_id`"},
  };
  for (const Case& c : refs) EXPECT_EQ(text_message<GenericSlotRefManifest>(c.text), c.message) << c.text;
  // A number is not turned into text: the integer in the third position, where variant belongs, is
  // refused.
  EXPECT_EQ(text_message<GenericValueSlotRefManifest>("[0, 1, 1, 0, 4, 4]"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(text_message<GenericValueSlotRefManifest>("7"),
            "invalid type: integer `7`, expected struct GenericValueSlotRefManifest");

  // The length in an error is the index of the first element that is needed and absent, not the
  // number of elements given. [0, "complex"] has two elements, but metadata_compacted at index 2
  // falls back to its default, so value_slots at index 3 is the one missed and the message says 3.
  // In the same way the slot with 12 elements reports 13, because external_labels at index 12 has
  // a default and momentum_mask does not. A default covers absence only, so a null
  // metadata_compacted is refused.
  const std::vector<Case> storages = {
      {"{}", "missing field `component_count`"},
      {R"([0, "complex"])", "invalid length 3, expected struct GenericValueStorageManifest with 4 elements"},
      {R"([0, "complex", []])", "invalid type: sequence, expected a boolean"},
      {R"({"component_count": 0, "number_type": "complex", "metadata_compacted": null, "value_slots": []})",
       "invalid type: null, expected a boolean"},
      {R"([0, "complex", false, [[0, 0, "source", 0, 1, 1, 0, 1, true, false, 25, 1]]])",
       "invalid length 13, expected struct GenericValueSlotManifest with 16 elements"},
      {R"([0, "complex", false, [{"propagator_ir": 1}]])",
       "unknown field `propagator_ir`, expected one of `value_slot_id`, `current_id`, `variant`, `component_start`, "
       "`component_stop`, `dimension`, `current_component_start`, `current_component_stop`, `is_source`, "
       "`applies_propagator`, `particle_id`, `external_mask`, `external_labels`, `momentum_mask`, `chirality`, "
       "`propagator`"},
  };
  for (const Case& c : storages) EXPECT_EQ(text_message<GenericValueStorageManifest>(c.text), c.message) << c.text;

  // Seven elements report length 9: external_labels and helicity_ancestry, at indexes 7 and 8,
  // fall back to defaults, and chirality at index 9 is required. Masks are unsigned 64-bit, so -1
  // is out of range, and flavour_flow entries are signed 32-bit, so 2147483648 is one above the
  // largest value allowed.
  const std::vector<Case> currents = {
      {"[0, 0, 1, 1, true, 25, 1]", "invalid length 9, expected struct GenericCurrentSlotManifest with 15 elements"},
      {"[0, 0, 1, 1, true, 25, 1, [], null, 0, null, [], null, 1]",
       "invalid length 14, expected struct GenericCurrentSlotManifest with 15 elements"},
      {R"({"current_id": 0, "component_start": 0, "component_stop": 1, "dimension": 1, "is_source": true,)"
       R"( "particle_id": -11, "external_mask": 1, "momentum_mask": 1})",
       "missing field `chirality`"},
      {"[0, 0, 1, 1, true, 25, -1, [], null, 0, null, [], null, 1, null]",
       "invalid value: integer `-1`, expected u64"},
      {"[0, 0, 1, 1, true, 25, 1, [], null, 0, null, [2147483648], null, 1, null]",
       "invalid value: integer `2147483648`, expected i32"},
      {"[0, 0, 1, 1, true, 25, 1, [], null, 0, null, null, null, 1, null]", "invalid type: null, expected a sequence"},
      {"[0, 0, 1, 1, true, 25, 1, [], null, 0, null, [], null, 1, 5]", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : currents) EXPECT_EQ(text_message<GenericCurrentSlotManifest>(c.text), c.message) << c.text;

  // The document here is a bare list, so an object at the top is refused before an element is
  // looked at. Errors inside an element come out with the element's own message and no mention of
  // its place in the list.
  const std::vector<Case> momenta = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct GenericMomentumSlotManifest"},
      {R"([{"momentum_slot_id": 0, "momentum_mask": 3, "external_labels": [1], "component_start": 0,)"
       R"( "component_stop": 4}])",
       "missing field `real_valued`"},
  };
  for (const Case& c : momenta) {
    EXPECT_EQ(text_message<std::vector<GenericMomentumSlotManifest>>(c.text), c.message) << c.text;
  }
}

TEST(Manifest4PlanStages, ReadsStagesLoweringsAndContractions) {
  // The first stage stops after eight elements, at interaction_count, and leaves the last three
  // fields to their defaults. Its count is 1 while interaction_ids is empty, so the reader does
  // not compare the two. The second stage repeats id 4, and the duplicate is kept in order.
  const auto stages = read_json_document<std::vector<GenericStageManifest>>(
      R"([[1, "current-combine", 2, [0, 1], [2], [0, 1], [2], 1],)"
      R"( {"stage_index": 2, "stage_kind": "amplitude-roots", "subset_size": 0, "input_current_ids": [],)"
      R"( "output_current_ids": [], "input_value_slot_ids": [], "output_value_slot_ids": [], "interaction_count": 2,)"
      R"( "interactions_compacted": true, "interaction_ids": [4, 4]}])");
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_FALSE(stages[0].interactions_compacted);
  EXPECT_TRUE(stages[0].interaction_ids.empty() && stages[0].interactions.empty());
  EXPECT_EQ(stages[1].interaction_ids, (std::vector<std::uint64_t>{4, 4}));

  // A negative kind and an empty second element are both accepted, so reading puts no limit on
  // kind beyond the signed 32-bit range tested below.
  const auto lowering =
      read_json_document<GenericLoweringManifest>(R"([-1, "", [], "h", false, "d", "k", ["a", "b", "c"], "o", "m"])");
  EXPECT_EQ(lowering.kind, -1);
  EXPECT_EQ(lowering.input_roles.size(), 3u);

  // Null is an accepted way to say that there is no color contraction and no topology replay; the
  // empty roots list still has to be written out.
  const auto amplitude = read_json_document<GenericAmplitudeStageManifest>(R"(["amplitude-roots", 0, null, null, []])");
  EXPECT_FALSE(amplitude.color_contraction.has_value() || amplitude.color_topology_replay.has_value());
  EXPECT_TRUE(amplitude.roots.empty());

  // An enum value can be given as a plain string, as with "equal" below, or as an object whose
  // single key is the variant and whose value is null, as here. Both lead to the same kind of
  // enumerator. The integers in coefficients are accepted as doubles.
  const auto contraction = read_json_document<GenericContractionIrManifest>(
      R"({"name": "c", "left_basis": "l", "right_basis": "r", "coefficients": [[1, 0], [0, 0]],)"
      R"( "chirality_relation": {"opposite": null}, "metric_signature": null})");
  EXPECT_EQ(contraction.chirality_relation, ChiralityRelation::Opposite);
  EXPECT_EQ(contraction.coefficients.at(0), (std::array<double, 2>{1.0, 0.0}));
  EXPECT_FALSE(contraction.metric_signature.has_value());
  EXPECT_EQ(
      read_json_document<GenericContractionIrManifest>(R"(["c", "l", "r", [], "equal", "+---"])").metric_signature,
      "+---");

  // With seven elements the first one missed is interaction_count at index 7, which has no
  // default. The next three indexes do have defaults, so any length from eight to eleven would be
  // complete, and a twelfth element counts as trailing characters.
  const std::vector<Case> stage_cases = {
      {R"([[1, "c", 2, [], [], [], []]])", "invalid length 7, expected struct GenericStageManifest with 11 elements"},
      {R"([[1, "c", 2, [], [], [], [], 0, false, [], [], 0]])", "trailing characters"},
      {R"([{"stage_index": 1, "stage_kind": "c", "subset_size": 2, "input_current_ids": [],)"
       R"( "output_current_ids": [], "input_value_slot_ids": [], "output_value_slot_ids": []}])",
       "missing field `interaction_count`"},
      {"[{}]", "missing field `stage_index`"},
      {R"([[1, "c", 2, [], [], [], [], 0, null]])", "invalid type: null, expected a boolean"},
      {R"([[1, "c", 2, [], [], [], [], 1, false, [], [5]]])",
       "invalid type: integer `5`, expected struct GenericInteractionManifest"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : stage_cases) {
    EXPECT_EQ(text_message<std::vector<GenericStageManifest>>(c.text), c.message) << c.text;
  }
  // A fractional spelling is refused for an integer field even when the value is whole: 1.0 is
  // reported as a floating point number and not read as 1.
  const std::vector<Case> lowering_cases = {
      {R"([1.0, "b", [], "h", true, "d", "k", [], "o", "m"])", "invalid type: floating point `1.0`, expected i32"},
      {R"([2147483648, "b", [], "h", true, "d", "k", [], "o", "m"])",
       "invalid value: integer `2147483648`, expected i32"},
      {R"([1, "b", [], "h", true, "d", "k", [], "o"])",
       "invalid length 9, expected struct GenericLoweringManifest with 10 elements"},
      {R"([1, "b", null, "h", true, "d", "k", [], "o", "m"])", "invalid type: null, expected a sequence"},
      {"null", "invalid type: null, expected struct GenericLoweringManifest"},
  };
  for (const Case& c : lowering_cases) EXPECT_EQ(text_message<GenericLoweringManifest>(c.text), c.message) << c.text;
  // One message serves three texts of two, three and four elements. The positions at indexes 2 and
  // 3 are optional and are skipped when absent, so in each text the first element missed is roots
  // at index 4.
  const std::string length4 = "invalid length 4, expected struct GenericAmplitudeStageManifest with 5 elements";
  const std::vector<Case> amplitude_cases = {
      {R"(["amplitude-roots", 0])", length4},
      {R"(["amplitude-roots", 0, null])", length4},
      {R"(["amplitude-roots", 0, null, null])", length4},
      {R"({"stage_kind": "amplitude-roots", "output_count": 0})", "missing field `roots`"},
      {R"(["amplitude-roots", 0, 5, null, []])",
       "invalid type: integer `5`, expected struct GenericColorContractionManifest"},
      {R"(["amplitude-roots", 0, null, null, [true]])",
       "invalid type: boolean `true`, expected struct GenericAmplitudeRootManifest"},
  };
  for (const Case& c : amplitude_cases) {
    EXPECT_EQ(text_message<GenericAmplitudeStageManifest>(c.text), c.message) << c.text;
  }
  // metric_signature may be null but not absent: the object without the key is refused, and so is
  // the array of five. A wrong type there gives a message of its own, "expected a string or null".
  // Coefficients must be exact pairs, where a third number is trailing characters and a single one
  // is a length error.
  const std::vector<Case> contraction_cases = {
      {R"({"name": "c", "left_basis": "l", "right_basis": "r", "coefficients": [], "chirality_relation": "any"})",
       "missing field `metric_signature`"},
      {R"(["c", "l", "r", [], "any", 3])", "expected a string or null"},
      {R"(["c", "l", "r", [], "Equal", null])", "unknown variant `Equal`, expected one of `any`, `equal`, `opposite`"},
      {R"(["c", "l", "r", [[1, 0, 0]], "any", null])", "trailing characters"},
      {R"(["c", "l", "r", [[1]], "any", null])", "invalid length 1, expected an array of length 2"},
      {R"({"name": "c", "name": "c"})", "duplicate field `name`"},
      {R"(["c", "l", "r", [], "any"])",
       "invalid length 5, expected struct GenericContractionIrManifest with 6 elements"},
  };
  for (const Case& c : contraction_cases) {
    EXPECT_EQ(text_message<GenericContractionIrManifest>(c.text), c.message) << c.text;
  }
}

TEST(Manifest4PlanSources, ReadsSourceDescriptionsAndCrossings) {
  const std::string crossing = R"(["negate-four-momentum", -1, 1, 1, [1, 0]])";
  // The two states use different forms and different spin states. [1, 0] is a list, so is_single
  // is false, while the bare 2 makes it true. A reader of spin_state has to handle both shapes.
  const auto ir = read_json_document<GenericSourceIrManifest>(
      cat(R"({"identity": )", kHiggsIdentity, R"(, "statistics": "boson", "wavefunction_family": "scalar",)"
          R"( "component_dimension": 1, "states": [[1, -1, [1, 0]], {"helicity": 0, "chirality": 0, "spin_state": 2}],)"
          R"( "crossing": )", crossing, R"(, "basis": "scalar", "mass_parameter": "MH", "width_parameter": null})"));
  EXPECT_EQ(ir.identity.pdg_label, 25);
  EXPECT_EQ(ir.wavefunction_family, WavefunctionFamily::Scalar);
  // Stops the test if a state is missing, since the checks below index both entries.
  ASSERT_EQ(ir.states.size(), 2u);
  EXPECT_FALSE(ir.states[0].spin_state.is_single());
  EXPECT_TRUE(ir.states[1].spin_state.is_single());
  EXPECT_EQ(ir.crossing.momentum_transform, MomentumTransform::NegateFourMomentum);
  EXPECT_EQ(ir.crossing.phase, (std::array<double, 2>{1.0, 0.0}));
  EXPECT_EQ(ir.mass_parameter, "MH");
  EXPECT_FALSE(ir.width_parameter.has_value());
  // No states, and a statistics that does not suit the family: both left to loading.
  EXPECT_EQ(text_error<GenericSourceIrManifest>(
                cat("[", kHiggsIdentity, R"(, "ghost", "vector", 0, [], )", crossing, R"(, "", null, null])")),
            "ok");

  // Holds the first seven elements, up to basis, and is left open so that a case can add its own
  // ending. With ", null]" it has eight elements and lacks width_parameter; with ", null, 0]" it
  // is complete but has a number where text or null is wanted.
  const std::string head = cat("[", kHiggsIdentity, R"(, "boson", "scalar", 1, [], )", crossing, R"(, "scalar")");
  // When several keys are absent, the one named is the first in field order, whichever keys were
  // given: with identity and mass_parameter present, statistics is reported. The spin state "x" is
  // neither of the accepted shapes, so the message speaks of no matching variant and does not name
  // an expected type.
  const std::vector<Case> cases = {
      {cat(head, ", null]"), "invalid length 8, expected struct GenericSourceIrManifest with 9 elements"},
      {cat(head, ", null, 0]"), "expected a string or null"},
      {cat(R"({"identity": )", kHiggsIdentity, R"(, "mass_parameter": null})"), "missing field `statistics`"},
      {R"({"width_parameter": null})", "missing field `identity`"},
      {cat("[", kHiggsIdentity, R"(, "Boson", "scalar", 1, [], )", crossing, R"(, "s", null, null])"),
       "unknown variant `Boson`, expected one of `boson`, `fermion`, `ghost`, `auxiliary`"},
      {cat("[", kHiggsIdentity, R"(, "boson", "scalar", 1, [[1, -1, "x"]], )", crossing, R"(, "s", null, null])"),
       "data did not match any variant of untagged enum GenericSourceSpinStateManifest"},
      {cat("[", kHiggsIdentity, R"(, "boson", "scalar", 1, [[2147483648, -1, 1]], )", crossing, R"(, "s", null, null])"),
       "invalid value: integer `2147483648`, expected i32"},
      {cat("[", kHiggsIdentity, R"(, "boson", "scalar", 1, [[1, -1]], )", crossing, R"(, "s", null, null])"),
       "invalid length 2, expected struct GenericSourceStateIrManifest with 3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<GenericSourceIrManifest>(c.text), c.message) << c.text;
  // Every other key is present, which proves that width_parameter is required as a key even though
  // its value may be null. An absent width is therefore not read as "no width".
  EXPECT_EQ(text_message<GenericSourceIrManifest>(
                cat(R"({"identity": )", kHiggsIdentity, R"(, "statistics": "boson", "wavefunction_family": "scalar",)"
                    R"( "component_dimension": 1, "states": [], "crossing": )", crossing,
                    R"(, "basis": "s", "mass_parameter": null})")),
            "missing field `width_parameter`");

  // The wording depends on how many choices there are: a list of two is joined by "or", as for
  // momentum_transform, while longer lists begin with "one of". Tests that compare messages must
  // follow this when a variant is added.
  const std::vector<Case> crossings = {
      {R"(["negate-incoming-momentum", 1, 1, 1, [1, 0]])",
       "unknown variant `negate-incoming-momentum`, expected `identity` or `negate-four-momentum`"},
      {R"(["identity", 1, 1, 1, [1]])", "invalid length 1, expected an array of length 2"},
      {R"(["identity", 1, 1, 1])", "invalid length 4, expected struct GenericCrossingIrManifest with 5 elements"},
      {R"({"momentum_transform": "identity", "Phase": [1, 0]})",
       "unknown field `Phase`, expected one of `momentum_transform`, `helicity_factor`, `chirality_factor`, "
       "`spin_state_factor`, `phase`"},
      {R"({"phase": [1, 0], "phase": [1, 0]})", "duplicate field `phase`"},
      {"null", "invalid type: null, expected struct GenericCrossingIrManifest"},
  };
  for (const Case& c : crossings) EXPECT_EQ(text_message<GenericCrossingIrManifest>(c.text), c.message) << c.text;
}

TEST(Manifest4PlanSources, ReadsACrossingFromAnInMemoryText) {
  // Leading blanks, keys in reverse field order and text after the closing brace are all
  // deliberate. The reader must skip the first, bind keys by name, and stop right behind the
  // object.
  const std::string text = R"(  {"phase": [0, 0], "spin_state_factor": -1, "chirality_factor": 1,)"
                           R"( "helicity_factor": 1, "momentum_transform": "identity"} tail)";
  JsonTextReader reader(text);
  // Works on a reader owned by the caller and consumes one value only. Unlike the document
  // helpers, it does not demand the end of the text, so whatever follows is left to the caller,
  // who can find it through offset().
  const GenericCrossingIrManifest crossing = GenericCrossingIrManifest::deserialize_from_str(reader);
  EXPECT_EQ(crossing.spin_state_factor, -1);
  EXPECT_EQ(crossing.phase, (std::array<double, 2>{0.0, 0.0}));  // a zero phase is refused only at load
  EXPECT_EQ(text.substr(reader.offset()), " tail");

  // The message is compared whole here because this route adds no position to it; the position is
  // available separately. Offset 19 counts from zero and is where 1.5 begins: the opening bracket,
  // the quoted word and the two factors with their separators take up offsets 0 to 18.
  JsonTextReader bad(R"(["identity", 1, 1, 1.5, [1, 0]])");
  try {
    GenericCrossingIrManifest::deserialize_from_str(bad);
    // Reached only if the call returns normally. Without it the test would pass silently when
    // nothing is thrown, since the checks in the handler would never run.
    ADD_FAILURE() << "read a fractional factor";
  } catch (const JsonReadError& error) {
    EXPECT_EQ(error.message(), "invalid type: floating point `1.5`, expected i32");
    EXPECT_EQ(error.offset(), 19u);
  }

  // The index is zero-based and follows the array order, so phase, the last of five fields, gives
  // 4. An unknown name is thrown as an error and not returned as a special index.
  EXPECT_EQ(GenericCrossingIrManifest::field_index("phase"), 4u);
  try {
    GenericCrossingIrManifest::field_index("Phase");
    ADD_FAILURE() << "matched a key in another case";
  } catch (const JsonReadError& error) {
    EXPECT_EQ(error.message(), "unknown field `Phase`, expected one of `momentum_transform`, `helicity_factor`, "
                               "`chirality_factor`, `spin_state_factor`, `phase`");
  }
}

TEST(Manifest4PlanSources, ReadsFillsParticlesAndParameters) {
  EXPECT_TRUE(read_json_document<GenericSourceFillManifest>("[0, []]").sources.empty());
  // A count of 3 beside an empty list is accepted; source_count is stored as written and is not
  // derived from sources.
  EXPECT_EQ(read_json_document<GenericSourceFillManifest>(R"({"source_count": 3, "sources": []})").source_count, 3u);
  const std::vector<Case> fills = {
      {R"({"sources": []})", "missing field `source_count`"},
      {"[3]", "invalid length 1, expected struct GenericSourceFillManifest with 2 elements"},
      {"[0, [], 1]", "trailing characters"},
      {"[0, [7]]", "invalid type: integer `7`, expected struct GenericSourceRecordManifest"},
  };
  for (const Case& c : fills) EXPECT_EQ(text_message<GenericSourceFillManifest>(c.text), c.message) << c.text;

  // Only pdg is required. [22] and the object with a null mass_parameter give equal records, so
  // absent and null mean the same for that field, and an absent mass becomes 0.0. The whole number
  // 173 is accepted for the double.
  const auto particles = read_json_document<std::vector<GenericRuntimeParticleManifest>>(
      R"([[22], {"pdg": 22, "mass_parameter": null}, [6, 173, "MT"]])");
  ASSERT_EQ(particles.size(), 3u);
  EXPECT_EQ(particles[0], particles[1]);
  EXPECT_EQ(particles[0].mass, 0.0);
  EXPECT_FALSE(particles[0].mass_parameter.has_value());
  EXPECT_EQ(particles[2].mass, 173.0);
  EXPECT_EQ(particles[2].mass_parameter, "MT");

  // Three elements are enough for a parameter; the other four fields take defaults. The JSON key
  // is "default" although the member is default_value, and a text that uses the member's name is
  // refused further down.
  const auto parameters = read_json_document<std::vector<GenericRuntimeModelParameterManifest>>(
      R"([["aS", "external", 4], {"name": "GC_1", "kind": "derived_parameter_component", "parameter_index": 5,)"
      R"( "default": 2, "pdg": -6, "runtime_name": "GC", "complex_component": "imag"}])");
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].default_value, 0.0);
  // Tests presence, not value: an optional converts to true when it holds something, so a stored
  // pdg of 0 would also make this expectation fail.
  EXPECT_FALSE(parameters[0].pdg || parameters[0].runtime_name || parameters[0].complex_component);
  EXPECT_EQ(parameters[1].default_value, 2.0);
  EXPECT_EQ(parameters[1].pdg, -6);
  EXPECT_EQ(parameters[1].complex_component, "imag");

  // role is free text, so "middle" is kept as it stands. It is still required, and null is
  // refused.
  const auto legs =
      read_json_document<std::vector<GenericExternalParticleManifest>>(R"([[1, 0, 21, 21, "middle", 0]])");
  EXPECT_EQ(legs.at(0).role, "middle");

  // A default mass applies only when the element is absent. In [22, null] it is present with the
  // wrong type, so the read fails and does not fall back to 0.0.
  const std::vector<Case> cases = {
      {"[[]]", "invalid length 0, expected struct GenericRuntimeParticleManifest with 3 elements"},
      {R"([{"mass": 1}])", "missing field `pdg`"},
      {R"([[22, null]])", "invalid type: null, expected f64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_message<std::vector<GenericRuntimeParticleManifest>>(c.text), c.message) << c.text;
  }
  // The quoted "6" shows that numbers inside strings are not converted for pdg.
  const std::vector<Case> parameter_cases = {
      {R"([["g", "k"]])", "invalid length 2, expected struct GenericRuntimeModelParameterManifest with 7 elements"},
      {R"([["g", "k", 0, null]])", "invalid type: null, expected f64"},
      {R"([["g", "k", 0, 0, "6"]])", "invalid type: string \"6\", expected i32"},
      {R"([{"name": "g", "kind": "k", "parameter_index": 0, "default_value": 1}])",
       "unknown field `default_value`, expected one of `name`, `kind`, `parameter_index`, `default`, `pdg`, "
       "`runtime_name`, `complex_component`"},
  };
  for (const Case& c : parameter_cases) {
    EXPECT_EQ(text_message<std::vector<GenericRuntimeModelParameterManifest>>(c.text), c.message) << c.text;
  }
  const std::vector<Case> leg_cases = {
      {R"([[1, 0, 21, 21, null, 0]])", "invalid type: null, expected a string"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct GenericExternalParticleManifest"},
      {R"([[1, 0, 21, 21, "initial"]])",
       "invalid length 5, expected struct GenericExternalParticleManifest with 6 elements"},
  };
  for (const Case& c : leg_cases) {
    EXPECT_EQ(text_message<std::vector<GenericExternalParticleManifest>>(c.text), c.message) << c.text;
  }
}

TEST(Manifest4ExecutionSummary, ReadsSetEntriesAndTheSummary) {
  // The path is stored exactly as written, with ".." neither resolved nor refused, and repeated
  // capabilities are kept. Leaving the capabilities out gives an empty list in both forms.
  const auto entries = read_json_document<std::vector<ExecutionSetEntry>>(
      R"([{"process_id": "p", "manifest_path": "/abs/../x.json"}, ["p", "/abs/../x.json"], ["p", "m", ["a", "a"]]])");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], entries[1]);
  EXPECT_TRUE(entries[0].required_runtime_capabilities.empty());
  EXPECT_EQ(entries[0].manifest_path, "/abs/../x.json");
  EXPECT_EQ(entries[2].required_runtime_capabilities, (std::vector<std::string>{"a", "a"}));

  // Capabilities may be absent but not null, and the key may appear only once even when both lists
  // are empty.
  const std::vector<Case> entry_cases = {
      {R"([["p"]])", "invalid length 1, expected struct ExecutionSetEntry with 3 elements"},
      {R"([["p", "m", [], 0]])", "trailing characters"},
      {R"([{"process_id": "p", "manifest_path": "m", "required_runtime_capabilities": null}])",
       "invalid type: null, expected a sequence"},
      {R"([{"process_id": "p", "manifest_path": "m", "required_runtime_capabilities": [],)"
       R"( "required_runtime_capabilities": []}])",
       "duplicate field `required_runtime_capabilities`"},
      {R"([{"manifest_path": "m"}])", "missing field `process_id`"},
  };
  for (const Case& c : entry_cases) {
    EXPECT_EQ(text_message<std::vector<ExecutionSetEntry>>(c.text), c.message) << c.text;
  }

  // Five distinct numbers make a swapped field visible. The object below lists its keys in reverse
  // order and must still give an equal record.
  const auto summary = read_json_document<ExecutionSummary>("[3, 2, 1, 4, 5, false]");
  EXPECT_EQ(summary.interaction_evaluation_count, 4u);
  EXPECT_EQ(read_json_document<ExecutionSummary>(
                R"({"truncated": false, "amplitude_root_count": 5, "interaction_evaluation_count": 4,)"
                R"( "interaction_count": 1, "source_count": 2, "current_count": 3})"),
            summary);
  // The summary has no defaults: leaving out truncated, the last field, fails in either form. A 0
  // is not taken for false.
  const std::vector<Case> summary_cases = {
      {"[3, 2, 1, 4, -1, false]", "invalid value: integer `-1`, expected usize"},
      {R"({"current_count": 3, "source_count": 2, "interaction_count": 1, "interaction_evaluation_count": 4,)"
       R"( "amplitude_root_count": 5})",
       "missing field `truncated`"},
      {"[3, 2, 1, 4, 5]", "invalid length 5, expected struct ExecutionSummary with 6 elements"},
      {"[3, 2, 1, 4, 5, 0]", "invalid type: integer `0`, expected a boolean"},
      {"false", "invalid type: boolean `false`, expected struct ExecutionSummary"},
  };
  for (const Case& c : summary_cases) EXPECT_EQ(text_message<ExecutionSummary>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace trindle
