/*
 * Reads parameter, current-state and source rows from JSON text and checks which texts are
 * accepted and with what message the others are refused. One valid object text is kept for each
 * kind of row, beside the list of its keys in member order; array_form uses that list to derive
 * the positional text, so both spellings have one source. The tests of both forms compare whole
 * structs, then clear the optional members. The refusal tests make small edits to the valid text,
 * so that a message can be traced to its edit. A member added to a row has to go into the text,
 * the name list and the expected struct together.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/template_json/catalog_state_rows.hpp"
#include "support/json_edit.hpp"

namespace trindle::state_rows_test {
namespace {

using test::json_with;
using test::json_without;
using test::recurrence::array_form;
using test::recurrence::expect_readings;
using test::recurrence::fails_containing;
using test::recurrence::fails_with;
using test::recurrence::reads;
using test::recurrence::with_element;

// Parses the text into a JSON document, then lets T build the row from it. The caller has to name
// T, since it appears only in the return type and cannot be deduced.
template <typename T>
T read_text(std::string_view text) {
  return T::deserialize(parse_json_document(text));
}

// Stands for 1/2 + 0i. The four parts are strings and not JSON numbers; the refusal of [1, 2, 0,
// 1] further down depends on that.
const std::string kFactor =
    R"({"real_numerator": "1", "real_denominator": "2", "imag_numerator": "0", "imag_denominator": "1"})";

// kFactor has to be defined above this line: objects at namespace scope in one file are
// initialised in order of definition, and the reverse order would read a string that is not yet
// constructed.
const std::string kParameter = json_with(
    R"({"record_kind": "parameter", "semantic_digest": "s", "template_id": "p2", "name": "gs",)"
    R"( "parameter_kind": "external", "value_type": "real", "mutable": true, "exact_expression_digest": "e",)"
    R"( "dependency_parameter_ids": ["p0", "p1"], "prepared_parameter_id": 3})",
    "default_value", kFactor);
// The order is that of the struct's members, since array_form turns it into positions. Counting
// from 0, `mutable` is at 6 and default_value at 7; a moved name would hand a value to the wrong
// member.
const std::vector<std::string_view> kParameterNames = {
    "record_kind", "semantic_digest", "template_id", "name", "parameter_kind", "value_type", "mutable",
    "default_value", "exact_expression_digest", "dependency_parameter_ids", "prepared_parameter_id"};

TEST(TemplateCatalogStateRows, ParameterRowsReadInBothForms) {
  const ParameterJson expected{"parameter", "s", "p2", "gs", "external", "real", true,
                               ExactFactorJson{"1", "2", "0", "1"}, "e", {"p0", "p1"}, 3u};
  EXPECT_EQ(read_text<ParameterJson>(kParameter), expected);
  EXPECT_EQ(read_text<ParameterJson>(array_form(kParameter, kParameterNames)), expected);

  // The three optional members: absent keys and nulls read as none; the array form keeps their
  // positions, null.
  ParameterJson bare = expected;
  // Three members are cleared, so the comparisons below also show that an absent or null neighbour
  // leaves the other eight as they were.
  bare.default_value.reset();
  bare.exact_expression_digest.reset();
  bare.prepared_parameter_id.reset();
  const std::string nulls =
      json_with(kParameter, {{"default_value", "null"}, {"exact_expression_digest", "null"}, {"prepared_parameter_id", "null"}});
  EXPECT_EQ(read_text<ParameterJson>(json_with(kParameter, {{"default_value", ""},
                                                            {"exact_expression_digest", ""},
                                                            {"prepared_parameter_id", ""}})),
            bare);
  EXPECT_EQ(read_text<ParameterJson>(nulls), bare);
  EXPECT_EQ(read_text<ParameterJson>(array_form(nulls, kParameterNames)), bare);

  // 4294967295 is 2^32 - 1, the largest u32. The refusals take the next integer, 4294967296, as
  // the first one out of range.
  EXPECT_EQ(read_text<ParameterJson>(json_with(kParameter, "prepared_parameter_id", "4294967295")).prepared_parameter_id,
            4294967295u);
}

TEST(TemplateCatalogStateRows, ParameterRowRefusals) {
  const std::string array = array_form(kParameter, kParameterNames);
  // The reader does not convert: 0 and "true" are no booleans, and 3.0 is no u32 though its value
  // is whole. Replacing `mutable` by `is_mutable` leaves one key missing and another unknown, and
  // the unknown one is reported. A ten-element array lacks only prepared_parameter_id, which an
  // object may omit but an array may not. An empty dependency list is read, whereas null is no
  // list.
  expect_readings<ParameterJson>({
      fails_with(json_without(kParameter, "mutable"), "missing field `mutable`"),
      fails_containing(json_with(kParameter, "mutable", "0"), "integer `0`, expected a boolean"),
      fails_containing(json_with(kParameter, "mutable", "\"true\""), "string \"true\", expected a boolean"),
      fails_containing(json_with(kParameter, "mutable", "null"), "null, expected a boolean"),
      fails_containing(json_with(json_without(kParameter, "mutable"), "is_mutable", "true"), "unknown field `is_mutable`"),
      fails_containing(json_with(kParameter, "prepared_parameter_id", "4294967296"), "integer `4294967296`, expected u32"),
      fails_containing(json_with(kParameter, "prepared_parameter_id", "-1"), "integer `-1`, expected u32"),
      fails_containing(json_with(kParameter, "prepared_parameter_id", "3.0"), "floating point `3.0`, expected u32"),
      fails_with(json_with(kParameter, "default_value", "{}"), "missing field `real_numerator`"),
      fails_containing(json_with(kParameter, "default_value", R"([1, 2, 0, 1])"), "integer `1`, expected a string"),
      fails_containing(json_with(kParameter, "exact_expression_digest", "[]"), "expected a string"),
      fails_with(json_without(kParameter, "dependency_parameter_ids"), "missing field `dependency_parameter_ids`"),
      fails_containing(json_with(kParameter, "dependency_parameter_ids", "null"), "null, expected a sequence"),
      reads(json_with(kParameter, "dependency_parameter_ids", "[]")),
      fails_with(array_form(kParameter, kParameterNames, 10),
                 "invalid length 10, expected struct ParameterJson with 11 elements"),
      fails_with(with_element(array, "null"), "invalid length 12, expected fewer elements in array"),
      fails_containing(json_with(array, "6", "1"), "integer `1`, expected a boolean"),
      fails_containing("\"parameter\"", "expected struct ParameterJson"),
  });
}

const std::string kCurrentState =
    R"({"record_kind": "current-state", "semantic_digest": "s", "template_id": "u~", "particle_id": 2,)"
    R"( "anti_particle_id": -2, "species_id": "u", "orientation": "particle", "statistics": "fermion",)"
    R"( "color_representation": 3, "basis": "dirac", "tensor_ordering": ["spinor"], "dimension": 4, "chirality": 0,)"
    R"( "lc_color_shape_kind": "open-string", "auxiliary_kind": "propagator", "mass_parameter_id": "mu",)"
    R"( "width_parameter_id": "wu"})";
// Seventeen names in member order. The three that may be null come last, yet they still count: an
// array of the first sixteen is refused.
const std::vector<std::string_view> kCurrentStateNames = {
    "record_kind", "semantic_digest", "template_id", "particle_id", "anti_particle_id", "species_id",
    "orientation", "statistics", "color_representation", "basis", "tensor_ordering", "dimension", "chirality",
    "lc_color_shape_kind", "auxiliary_kind", "mass_parameter_id", "width_parameter_id"};

TEST(TemplateCatalogStateRows, CurrentStateRowsReadInBothForms) {
  const CurrentStateJson expected{"current-state", "s", "u~", 2, -2, "u", "particle", "fermion", 3, "dirac",
                                  {"spinor"}, 4u, 0, "open-string", "propagator", "mu", "wu"};
  EXPECT_EQ(read_text<CurrentStateJson>(kCurrentState), expected);
  EXPECT_EQ(read_text<CurrentStateJson>(array_form(kCurrentState, kCurrentStateNames)), expected);

  // The object without the three keys and the array with nulls in its last three places must both
  // give this value, so the struct does not tell which spelling was read.
  CurrentStateJson physical = expected;
  physical.auxiliary_kind.reset();
  physical.mass_parameter_id.reset();
  physical.width_parameter_id.reset();
  const std::string nulls =
      json_with(kCurrentState, {{"auxiliary_kind", "null"}, {"mass_parameter_id", "null"}, {"width_parameter_id", "null"}});
  EXPECT_EQ(read_text<CurrentStateJson>(
                json_with(kCurrentState, {{"auxiliary_kind", ""}, {"mass_parameter_id", ""}, {"width_parameter_id", ""}})),
            physical);
  EXPECT_EQ(read_text<CurrentStateJson>(array_form(nulls, kCurrentStateNames)), physical);
}

TEST(TemplateCatalogStateRows, CurrentStateRowRefusals) {
  const std::string array = array_form(kCurrentState, kCurrentStateNames);
  // The integer limits are tried from both sides: i32 runs from -2147483648 to 2147483647, so
  // particle_id reads the lowest value and refuses 2147483648, and anti_particle_id refuses
  // -2147483649. dimension refuses -1 where chirality reads it. With particle_id and basis both
  // missing, the message names particle_id, the earlier member. A bare "spinor" is not taken as a
  // list of one.
  expect_readings<CurrentStateJson>({
      fails_containing(json_with(kCurrentState, "dimension", "-1"), "integer `-1`, expected u32"),
      reads(json_with(kCurrentState, "dimension", "4294967295")),
      reads(json_with(kCurrentState, "chirality", "-1")),
      fails_containing(json_with(kCurrentState, "chirality", "\"-1\""), "string \"-1\", expected i32"),
      fails_containing(json_with(kCurrentState, "particle_id", "2147483648"), "integer `2147483648`, expected i32"),
      reads(json_with(kCurrentState, "particle_id", "-2147483648")),
      fails_containing(json_with(kCurrentState, "anti_particle_id", "-2147483649"), "integer `-2147483649`, expected i32"),
      fails_containing(json_with(kCurrentState, "color_representation", "3.5"), "floating point `3.5`, expected i32"),
      fails_with(json_without(kCurrentState, "lc_color_shape_kind"), "missing field `lc_color_shape_kind`"),
      fails_with(json_without(kCurrentState, "chirality"), "missing field `chirality`"),
      fails_with(json_without(json_without(kCurrentState, "particle_id"), "basis"), "missing field `particle_id`"),
      fails_containing(json_with(kCurrentState, "tensor_ordering", R"(["spinor", 1])"), "integer `1`, expected a string"),
      fails_containing(json_with(kCurrentState, "tensor_ordering", "\"spinor\""), "string \"spinor\", expected a sequence"),
      fails_containing(json_with(kCurrentState, "auxiliary_kind", "1"), "integer `1`, expected a string"),
      fails_containing(json_with(kCurrentState, "statistics", "null"), "null, expected a string"),
      fails_with(array_form(kCurrentState, kCurrentStateNames, 16),
                 "invalid length 16, expected struct CurrentStateJson with 17 elements"),
      fails_with(with_element(array, "null"), "invalid length 18, expected fewer elements in array"),
      fails_containing("null", "expected struct CurrentStateJson"),
  });
}

// The provenance is a list of pairs, each an array of two strings; here it holds the one pair
// ("leg", "1").
const std::string kSeed =
    R"({"operation": "singleton", "output_shape_kind": "open-string", "component_kind": "open-string",)"
    R"( "component_role": "active", "proof_digest": "d", "provenance": [["leg", "1"]]})";
const std::string kSource = json_with(
    R"({"record_kind": "source", "semantic_digest": "s", "template_id": "src1", "state_template_id": "u~",)"
    R"( "crossing": "incoming", "wavefunction_family": "dirac-u", "helicity": -1, "spin_state": 1,)"
    R"( "flavour_flow": [2, -1], "quantum_number_flow": [["charge", "2/3"], ["baryon", "1/3"]],)"
    R"( "wavefunction_expression_digest": "w", "evaluator_resolver_key": "k", "mass_parameter_id": "mu",)"
    R"( "width_parameter_id": "wu"})",
    "lc_color_seed", kSeed);
// The seed is at position 10, counting from 0. The refusal that puts null into the array form
// depends on this index.
const std::vector<std::string_view> kSourceNames = {
    "record_kind", "semantic_digest", "template_id", "state_template_id", "crossing", "wavefunction_family",
    "helicity", "spin_state", "flavour_flow", "quantum_number_flow", "lc_color_seed",
    "wavefunction_expression_digest", "evaluator_resolver_key", "mass_parameter_id", "width_parameter_id"};

TEST(TemplateCatalogStateRows, SourceRowsReadInBothForms) {
  const LCColorSourceSeedJson seed{"singleton", "open-string", "open-string", "active", "d", {{"leg", "1"}}};
  const SourceJson expected{"source", "s", "src1", "u~", "incoming", "dirac-u", -1, 1, {2, -1},
                            {{"charge", "2/3"}, {"baryon", "1/3"}}, seed, "w", "k", "mu", "wu"};
  EXPECT_EQ(read_text<SourceJson>(kSource), expected);
  // The seed nested in array form too.
  const std::string seed_array = R"(["singleton", "open-string", "open-string", "active", "d", [["leg", "1"]]])";
  // Both levels are positional here, and each is counted on its own: six elements for the seed,
  // fifteen for the row.
  EXPECT_EQ(read_text<SourceJson>(array_form(json_with(kSource, "lc_color_seed", seed_array), kSourceNames)), expected);

  SourceJson massless = expected;
  massless.mass_parameter_id.reset();
  massless.width_parameter_id.reset();
  const std::string nulls = json_with(kSource, {{"mass_parameter_id", "null"}, {"width_parameter_id", "null"}});
  EXPECT_EQ(read_text<SourceJson>(json_with(kSource, {{"mass_parameter_id", ""}, {"width_parameter_id", ""}})), massless);
  EXPECT_EQ(read_text<SourceJson>(array_form(nulls, kSourceNames)), massless);
  // The dotted path removes a key inside the seed. component_kind is optional there and reads as
  // none, whereas an absent provenance is refused below.
  EXPECT_FALSE(read_text<SourceJson>(json_without(kSource, "lc_color_seed.component_kind")).lc_color_seed.component_kind);
}

TEST(TemplateCatalogStateRows, SourceRowRefusals) {
  const std::string array = array_form(kSource, kSourceNames);
  // The seed is required: null and absence fail with different messages, and null fails alike in
  // both forms. Its array form needs six elements, so the five up to "d" are too few. A pair of
  // the wrong size gives one of two messages: one element is an invalid length against 2, three
  // are reported as too many. An object is no pair, even with a single key and value. In the last
  // case the unknown key `source` is reported although the required keys are missing too.
  expect_readings<SourceJson>({
      fails_containing(json_with(kSource, "lc_color_seed", "null"), "null, expected struct LCColorSourceSeedJson"),
      fails_with(json_without(kSource, "lc_color_seed"), "missing field `lc_color_seed`"),
      fails_containing(json_with(array, "10", "null"), "null, expected struct LCColorSourceSeedJson"),
      fails_with(json_without(kSource, "lc_color_seed.provenance"), "missing field `provenance`"),
      fails_with(json_with(kSource, "lc_color_seed", R"(["empty", "s", null, "none", "d"])"),
                 "invalid length 5, expected struct LCColorSourceSeedJson with 6 elements"),
      fails_containing(json_with(kSource, "quantum_number_flow", R"([["charge"]])"),
                       "invalid length 1, expected an array of length 2"),
      fails_containing(json_with(kSource, "quantum_number_flow", R"([{"charge": "2/3"}])"),
                       "map, expected an array of length 2"),
      fails_with(json_with(kSource, "quantum_number_flow", R"([["charge", "2/3", "x"]])"),
                 "invalid length 3, expected fewer elements in array"),
      reads(json_with(kSource, "quantum_number_flow", "[]")),
      fails_containing(json_with(kSource, "flavour_flow", "[2, 1.5]"), "floating point `1.5`, expected i32"),
      fails_containing(json_with(kSource, "helicity", "2147483648"), "integer `2147483648`, expected i32"),
      reads(json_with(kSource, "spin_state", "-2147483648")),
      fails_containing(json_with(kSource, "wavefunction_expression_digest", "null"), "null, expected a string"),
      fails_with(json_without(kSource, "evaluator_resolver_key"), "missing field `evaluator_resolver_key`"),
      fails_containing(json_with(kSource, "mass_parameter_id", "0"), "integer `0`, expected a string"),
      fails_with(array_form(kSource, kSourceNames, 14), "invalid length 14, expected struct SourceJson with 15 elements"),
      fails_with(with_element(array, "null"), "invalid length 16, expected fewer elements in array"),
      fails_containing("{\"source\": 1}", "unknown field `source`"),
  });
}

}  // namespace
}  // namespace trindle::state_rows_test
