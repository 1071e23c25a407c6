/*
 * Checks how rows of a recurrence template catalog are read from JSON, and which cross-field rules
 * apply after reading. For the larger row kinds, a fixture holds the object form and a name list
 * gives the element order of the array form; both must read to the same value. Refusal tables then
 * edit the fixtures into wrong or borderline input. Inner fixtures are spliced into outer ones,
 * factor into witness into contraction, so changing one reaches the rows around it. The last two
 * tests pass rows to check_catalog_binding_rows, which judges combinations the readers let
 * through.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle::binding_rows_test {
namespace {

using test::invalid_argument;
using test::json_with;
using test::json_without;
using test::ok;
using test::outcome_of;
using test::recurrence::array_form;
using test::recurrence::expect_readings;
using test::recurrence::expect_readings_by;
using test::recurrence::fails_containing;
using test::recurrence::fails_with;
using test::recurrence::reads;
using test::recurrence::with_element;

// Parses the text and hands the value to T's own reader, so a test that uses it covers the parser
// as well as the row type.
template <typename T>
T read_text(std::string_view text) {
  return T::deserialize(parse_json_document(text));
}

// The witness, contraction and variant fixtures splice this text in while they are being
// initialised. Namespace-scope variables of one source file are initialised from top to bottom, so
// it has to stay above them.
const std::string kFactor =
    R"({"real_numerator": "1", "real_denominator": "2", "imag_numerator": "0", "imag_denominator": "1"})";
// Holds the same four components as kFactor, in the order real numerator, real denominator,
// imaginary numerator, imaginary denominator. The two must be changed together, because every row
// containing kFactor is compared with this value.
const ExactFactorJson kHalf{"1", "2", "0", "1"};
// Stands for the array form ["-1", "1", "0", "1"] that several fixtures use, so the two factor
// constants between them cover both JSON forms of a factor.
const ExactFactorJson kMinusOne{"-1", "1", "0", "1"};

// ---------------------------------------------------------------------------------------------
// LC transition witnesses.

const std::string kWitness = json_with(
    R"({"component_operation": "concatenate-join", "input_permutation": [1, 0],)"
    R"( "input_shape_kinds": ["fundamental-open-string", "adjoint-segment"], "proof_digest": "w",)"
    R"( "provenance": [["rule", "qqg"], ["leg", "2"]], "result_component_kind": "open-string",)"
    R"( "result_component_role": "active", "result_shape_kind": "fundamental-open-string", "reverse_parent_mask": 2,)"
    R"( "input_port_pairings": [[[0, 1], [1, 0]]], "result_port_bindings": [[0, 0], [1, 255]]})",
    "exact_factor", kFactor);
// Gives array_form the position of each member. The order follows the fields of kWitnessRead, not
// the order in which the fixture text happens to list them. The two port fields must stay last,
// because the shortened arrays of 10 and 11 elements are meant to drop exactly those.
const std::vector<std::string_view> kWitnessNames = {
    "component_operation", "exact_factor", "input_permutation", "input_shape_kinds", "proof_digest", "provenance",
    "result_component_kind", "result_component_role", "result_shape_kind", "reverse_parent_mask",
    "input_port_pairings", "result_port_bindings"};

// The value that kWitness must read as, initialised by position. The factor comes second here
// although the fixture adds it separately, and the mask 2 comes tenth, just before the two
// optional port fields.
const LCColorTransitionWitnessJson kWitnessRead{
    "concatenate-join",
    kHalf,
    {1, 0},
    {"fundamental-open-string", "adjoint-segment"},
    "w",
    {{"rule", "qqg"}, {"leg", "2"}},
    "open-string",
    "active",
    "fundamental-open-string",
    2,
    std::vector<CatalogPortPairing>{{{0, 1}, {1, 0}}},
    std::vector<CatalogParentPort>{{0, 0}, {1, 255}}};

// The object form may leave out a port field by name, but an array can only be cut off at its end.
// The pairings can therefore be present without the bindings in an array, while bindings without
// pairings need the object form.
TEST(TemplateCatalogBindingRows, WitnessesReadInBothFormsAndWithTheirPortFieldsLeftOff) {
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(kWitness), kWitnessRead);
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(array_form(kWitness, kWitnessNames)), kWitnessRead);

  // Ten elements: both port fields none; eleven: the pairings alone.
  LCColorTransitionWitnessJson without_ports = kWitnessRead;
  without_ports.input_port_pairings.reset();
  without_ports.result_port_bindings.reset();
  // The first 10 of the 12 names end with reverse_parent_mask, so the array stops right before the
  // port fields. The object with both members removed must give the same row.
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(array_form(kWitness, kWitnessNames, 10)), without_ports);
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(
                json_without(json_without(kWitness, "input_port_pairings"), "result_port_bindings")),
            without_ports);
  LCColorTransitionWitnessJson pairings_only = kWitnessRead;
  pairings_only.result_port_bindings.reset();
  // Reading accepts this half-filled row. The pairing rule is applied later by
  // check_catalog_binding_rows, which refuses it.
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(array_form(kWitness, kWitnessNames, 11)), pairings_only);

  // Null reads as none for the optional texts, absent or null, in either form.
  const std::string nulls = json_with(kWitness, {{"result_component_kind", "null"}, {"result_shape_kind", "null"}});
  // Both optional texts sit in the middle of the row, at positions seven and nine. In the array
  // form a null has to hold each place, or every later element would be read into the wrong field.
  LCColorTransitionWitnessJson closing = kWitnessRead;
  closing.result_component_kind.reset();
  closing.result_shape_kind.reset();
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(nulls), closing);
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(array_form(nulls, kWitnessNames)), closing);
  EXPECT_EQ(read_text<LCColorTransitionWitnessJson>(
                json_with(kWitness, {{"result_component_kind", ""}, {"result_shape_kind", ""}})),
            closing);
}

// These cases concern what the reader alone refuses: wrong shapes, wrong names, missing members
// and numbers outside their width. Values that are well formed but make no sense together still
// read, such as the permutation [1, 1], which names the same input twice.
TEST(TemplateCatalogBindingRows, WitnessRefusals) {
  // Has all 12 elements, so appending one more gives 13 and shows that extra elements are refused
  // instead of ignored.
  const std::string array = array_form(kWitness, kWitnessNames);
  // Ten elements are enough, yet the length message speaks of 12, the full count. Nine is too few
  // because the tenth, reverse_parent_mask, is required. When two members are missing, the first
  // in field order is named: exact_factor, although result_shape_kind is gone too. Limits are
  // tested on both sides, 255 against 256 for a byte and 4294967295 against 4294967296 for a port.
  // The number 1.0 is refused because an integer may not be written with a fraction. In [[0, 1]]
  // one level of nesting is lacking, so 0 stands where a pair belongs.
  expect_readings<LCColorTransitionWitnessJson>({
      // The port fields may be left out but not given as null.
      fails_containing(json_with(kWitness, "input_port_pairings", "null"), "expected a sequence"),
      fails_containing(json_with(kWitness, "result_port_bindings", "null"), "expected a sequence"),
      fails_containing(array_form(json_with(kWitness, "result_port_bindings", "null"), kWitnessNames),
                       "expected a sequence"),
      fails_with(array_form(kWitness, kWitnessNames, 9),
                 "invalid length 9, expected struct LCColorTransitionWitnessJson with 12 elements"),
      fails_with(array_form(kWitness, kWitnessNames, 1),
                 "invalid length 1, expected struct LCColorTransitionWitnessJson with 12 elements"),
      fails_with("[]", "invalid length 0, expected struct LCColorTransitionWitnessJson with 12 elements"),
      fails_with(with_element(array, "[]"), "invalid length 13, expected fewer elements in array"),
      fails_containing("7", "expected struct LCColorTransitionWitnessJson"),
      fails_containing("null", "expected struct LCColorTransitionWitnessJson"),
      fails_with(json_without(kWitness, "reverse_parent_mask"), "missing field `reverse_parent_mask`"),
      fails_with(json_without(json_without(kWitness, "exact_factor"), "result_shape_kind"), "missing field `exact_factor`"),
      fails_with(json_without(kWitness, "result_component_role"), "missing field `result_component_role`"),
      fails_containing(json_with(kWitness, "result_port_binding", "[]"), "unknown field `result_port_binding`"),
      fails_containing(json_with(kWitness, "Proof_digest", "\"w\""), "unknown field `Proof_digest`"),
      // Widths: a byte mask and permutation, u32 ports.
      reads(json_with(kWitness, "reverse_parent_mask", "255")),
      fails_containing(json_with(kWitness, "reverse_parent_mask", "256"), "u8"),
      fails_containing(json_with(kWitness, "reverse_parent_mask", "-1"), "u8"),
      fails_containing(json_with(kWitness, "reverse_parent_mask", "1.0"), "u8"),
      reads(json_with(kWitness, "input_permutation", "[1, 1]")),  // refused by the conversion
      fails_containing(json_with(kWitness, "input_permutation", "[0, 256]"), "u8"),
      fails_containing(json_with(kWitness, "input_permutation", "[0]"), "invalid length 1"),
      fails_with(json_with(kWitness, "input_permutation", "[0, 1, 2]"), "invalid length 3, expected fewer elements in array"),
      fails_containing(json_with(kWitness, "input_shape_kinds", R"(["a"])"), "invalid length 1"),
      fails_containing(json_with(kWitness, "input_shape_kinds", R"(["a", 3])"), "expected a string"),
      fails_containing(json_with(kWitness, "provenance", R"([{"rule": "qqg"}])"), "map"),
      reads(json_with(kWitness, "input_port_pairings", R"([[[0, 4294967295], [1, 0]]])")),
      fails_containing(json_with(kWitness, "input_port_pairings", R"([[[0, 4294967296], [1, 0]]])"), "u32"),
      fails_containing(json_with(kWitness, "input_port_pairings", R"([[[0, 1]]])"), "invalid length 1"),
      fails_with(json_with(kWitness, "input_port_pairings", R"([[[0, 1], [1, 0], [1, 1]]])"),
                 "invalid length 3, expected fewer elements in array"),
      fails_containing(json_with(kWitness, "input_port_pairings", R"([[0, 1]])"), "integer `0`"),
      fails_with(json_with(kWitness, "result_port_bindings", R"([[0, 1, 2]])"),
                 "invalid length 3, expected fewer elements in array"),
      fails_containing(json_with(kWitness, "result_port_bindings", R"([[-1, 0]])"), "u32"),
      fails_containing(json_with(kWitness, "exact_factor", "null"), "expected struct ExactFactorJson"),
  });
}

// ---------------------------------------------------------------------------------------------
// Colour contractions and their Nc polynomials.

const std::string kContraction = json_with(
    R"({"record_kind": "color-contraction", "semantic_digest": "s", "template_id": "cc1", "rule_kind": "fundamental-join",)"
    R"( "input_representations": [3, -3], "output_representation": 8, "ordered_open_string_arity": 1,)"
    R"( "expression_digest": "e"})",
    {{"exact_coefficient", kFactor},
     {"nc_polynomial", R"([[0, ["-1", "1", "0", "1"]], [2, )" + kFactor + "]]"},
     {"transition_witnesses", "[" + kWitness + "]"}});
// The positions of the 11 members in the array form, matching the field order of the expected
// value below. Unlike the witness, this row has no tail that may be left off, and 10 elements are
// refused.
const std::vector<std::string_view> kContractionNames = {
    "record_kind", "semantic_digest", "template_id", "rule_kind", "input_representations", "output_representation",
    "ordered_open_string_arity", "exact_coefficient", "nc_polynomial", "expression_digest", "transition_witnesses"};

// Witnesses are nested rows with a choice of form of their own, independent of the form of the
// contraction around them. The test therefore also mixes a 12-element and a 10-element witness
// array inside an object.
TEST(TemplateCatalogBindingRows, ColourContractionsReadInBothForms) {
  // The polynomial reads as power and coefficient pairs, here -1 at power 0 and 1/2 at power 2.
  // The fixture writes the first coefficient as an array and the second as an object, so one list
  // covers both forms.
  const ColorContractionJson expected{"color-contraction", "s", "cc1", "fundamental-join", {3, -3}, 8, 1u, kHalf,
                                      {{0, kMinusOne}, {2, kHalf}}, "e", {kWitnessRead}};
  EXPECT_EQ(read_text<ColorContractionJson>(kContraction), expected);
  EXPECT_EQ(read_text<ColorContractionJson>(array_form(kContraction, kContractionNames)), expected);
  // The witnesses inside a contraction in their array forms, of 12 and of 10 elements.
  ColorContractionJson two_witnesses = expected;
  // The expected row gets a second full witness, which then loses its port fields, to match the
  // list of one 12-element and one 10-element array built below.
  two_witnesses.transition_witnesses.push_back(kWitnessRead);
  two_witnesses.transition_witnesses[1].input_port_pairings.reset();
  two_witnesses.transition_witnesses[1].result_port_bindings.reset();
  const std::string witness_arrays = "[" + array_form(kWitness, kWitnessNames) + ", " +
                                     array_form(kWitness, kWitnessNames, 10) + "]";
  EXPECT_EQ(read_text<ColorContractionJson>(json_with(kContraction, "transition_witnesses", witness_arrays)),
            two_witnesses);

  // A closing contraction: no output, absent or null; the array form keeps the position.
  ColorContractionJson closing = expected;
  // The output is the sixth of 11 members, so an array cannot drop it without shifting the rest.
  // That is why the array form is tested with null and not with a missing element.
  closing.output_representation.reset();
  EXPECT_EQ(read_text<ColorContractionJson>(json_without(kContraction, "output_representation")), closing);
  const std::string null_output = json_with(kContraction, "output_representation", "null");
  EXPECT_EQ(read_text<ColorContractionJson>(null_output), closing);
  EXPECT_EQ(read_text<ColorContractionJson>(array_form(null_output, kContractionNames)), closing);
}

// Covers the contraction's own members and the faults that come up from nested rows. A bad witness
// or coefficient is reported with the message of the inner type, so the text does not say which
// contraction it was in.
TEST(TemplateCatalogBindingRows, ColourContractionRefusals) {
  const std::string array = array_form(kContraction, kContractionNames);
  // A dotted path edits inside the fixture: nc_polynomial.0.1 is the coefficient of the first term
  // and nc_polynomial.0.0 its power. Powers and representations are signed 32-bit, so 2147483648
  // and -2147483649 each lie one step outside the range, while the arity is unsigned and takes
  // 4294967295. A term is a pair by position, so an object with named members is refused. Empty
  // lists of terms and witnesses are accepted.
  expect_readings<ColorContractionJson>({
      reads(json_with(kContraction, "output_representation", "-3")),
      reads(json_with(kContraction, {{"nc_polynomial", "[]"}, {"transition_witnesses", "[]"}})),
      fails_containing(json_with(kContraction, "output_representation", "2147483648"), "i32"),
      fails_containing(json_with(kContraction, "input_representations", "[3, 8.0]"), "i32"),
      reads(json_with(kContraction, "ordered_open_string_arity", "4294967295")),
      fails_containing(json_with(kContraction, "ordered_open_string_arity", "-1"), "u32"),
      // Nc terms: [power, coefficient] and nothing else.
      fails_containing(json_with(kContraction, "nc_polynomial", R"([{"power": 0, "coefficient": ["1", "1", "0", "1"]}])"),
                       "expected a tuple of size 2"),
      fails_with(json_with(kContraction, "nc_polynomial.0", "[0, " + kFactor + ", 1]"),
                 "invalid length 3, expected fewer elements in array"),
      fails_with(json_with(kContraction, "nc_polynomial", "[[0]]"), "invalid length 1, expected a tuple of size 2"),
      fails_containing(json_with(kContraction, "nc_polynomial.0.0", "-2147483649"), "i32"),
      fails_containing(json_with(kContraction, "nc_polynomial.0.1", "\"1\""), "expected struct ExactFactorJson"),
      fails_with(json_with(kContraction, "nc_polynomial.0.1", R"(["1", "1", "0"])"),
                 "invalid length 3, expected struct ExactFactorJson with 4 elements"),
      // A faulty witness fails the contraction.
      fails_with(json_with(kContraction, "transition_witnesses",
                           "[" + array_form(kWitness, kWitnessNames, 9) + "]"),
                 "invalid length 9, expected struct LCColorTransitionWitnessJson with 12 elements"),
      fails_containing(json_with(kContraction, "transition_witnesses.0.reverse_parent_mask", "256"), "u8"),
      fails_containing(json_with(kContraction, "transition_witnesses", "{}"), "expected a sequence"),
      fails_with(json_without(kContraction, "rule_kind"), "missing field `rule_kind`"),
      fails_with(json_without(json_without(kContraction, "record_kind"), "transition_witnesses"),
                 "missing field `record_kind`"),
      fails_containing(json_with(kContraction, "nc_polynomials", "[]"), "unknown field `nc_polynomials`"),
      fails_with(array_form(kContraction, kContractionNames, 10),
                 "invalid length 10, expected struct ColorContractionJson with 11 elements"),
      fails_with(with_element(array, "null"), "invalid length 12, expected fewer elements in array"),
      fails_containing(R"("cc1")", "expected struct ColorContractionJson"),
  });
}

// Both list readers are also called directly, without a row around them. An empty list is a valid
// result for each, while an object or a single factor in place of the list is refused.
TEST(TemplateCatalogBindingRows, NcPolynomialsAndFactorListsReadAlone) {
  const std::string polynomial = R"([[0, ["-1", "1", "0", "1"]], [3, )" + kFactor + "]]";
  EXPECT_EQ(read_nc_polynomial(parse_json_document(polynomial)),
            (std::vector<CatalogNcTerm>{{0, kMinusOne}, {3, kHalf}}));
  EXPECT_TRUE(read_nc_polynomial(parse_json_document("[]")).empty());
  // These readers are free functions and not the deserialize of a type, so the table is given a
  // lambda to run. The result is dropped, as every case here is about the failure.
  expect_readings_by(
      {
          fails_containing(R"({"0": ["1", "1", "0", "1"]})", "expected a sequence"),
          fails_containing("[{\"1\": " + kFactor + "}]", "expected a tuple of size 2"),
          fails_with(R"([[0, ["1", "1", "0", "1"], 5]])", "invalid length 3, expected fewer elements in array"),
          fails_with("[[1]]", "invalid length 1, expected a tuple of size 2"),
      },
      [](const JsonValue& value) { read_nc_polynomial(value); });

  const std::string factors = "[" + kFactor + R"(, ["-1", "1", "0", "1"]])";
  // One factor in object form and one in array form, in a single list; the order of the list is
  // kept.
  EXPECT_EQ(read_exact_factor_list(parse_json_document(factors)), (std::vector<ExactFactorJson>{kHalf, kMinusOne}));
  EXPECT_TRUE(read_exact_factor_list(parse_json_document("[]")).empty());
  // A lone factor object is not taken as a list of one. Five components are refused as too many,
  // and an object holding only the real numerator is refused for the next component,
  // real_denominator.
  expect_readings_by(
      {
          fails_containing(kFactor, "expected a sequence"),
          fails_containing(R"([null])", "expected struct ExactFactorJson"),
          fails_with(R"([["1", "1", "0", "1", "0"]])", "invalid length 5, expected fewer elements in array"),
          fails_with(R"([{"real_numerator": "1"}])", "missing field `real_denominator`"),
      },
      [](const JsonValue& value) { read_exact_factor_list(value); });
}

// ---------------------------------------------------------------------------------------------
// Symmetry proofs.

const std::string kSymmetryProof = json_with(
    R"({"record_kind": "symmetry-proof", "semantic_digest": "s", "template_id": "sp1",)"
    R"( "proof_algorithm": "canonical-current-word-reversal-v1", "subject_template_ids": ["t1"],)"
    R"( "input_permutation": [1, 0], "expression_digests": ["e1", "e2"], "witness_digest": "w"})",
    "exact_phase", R"(["-1", "1", "0", "1"])");
// The array order of the 9 members. exact_phase is seventh, between the permutation and the
// expression digests, although the fixture adds it to the text separately.
const std::vector<std::string_view> kSymmetryProofNames = {
    "record_kind", "semantic_digest", "template_id", "proof_algorithm", "subject_template_ids",
    "input_permutation", "exact_phase", "expression_digests", "witness_digest"};

// The permutation here is a list of any length with unsigned 32-bit entries, unlike the witness's
// fixed pair of bytes under the same name. An empty list and the single entry 4294967295 therefore
// both read, and whether the entries form a permutation is not the reader's concern.
TEST(TemplateCatalogBindingRows, SymmetryProofs) {
  const SymmetryProofJson expected{"symmetry-proof", "s", "sp1", "canonical-current-word-reversal-v1", {"t1"},
                                   {1, 0}, kMinusOne, {"e1", "e2"}, "w"};
  EXPECT_EQ(read_text<SymmetryProofJson>(kSymmetryProof), expected);
  EXPECT_EQ(read_text<SymmetryProofJson>(array_form(kSymmetryProof, kSymmetryProofNames)), expected);
  const std::string array = array_form(kSymmetryProof, kSymmetryProofNames);
  // Null is refused both for the phase and inside the digest list, since neither is optional. A
  // bare text is not taken as a list of one, as the subject_template_ids case shows.
  expect_readings<SymmetryProofJson>({
      reads(json_with(kSymmetryProof, {{"subject_template_ids", "[]"}, {"input_permutation", "[]"}})),
      reads(json_with(kSymmetryProof, "input_permutation", "[4294967295]")),
      fails_containing(json_with(kSymmetryProof, "input_permutation", "[4294967296]"), "u32"),
      fails_containing(json_with(kSymmetryProof, "input_permutation", "[-1]"), "u32"),
      fails_containing(json_with(kSymmetryProof, "subject_template_ids", "\"t1\""), "expected a sequence"),
      fails_containing(json_with(kSymmetryProof, "expression_digests", "[null]"), "expected a string"),
      fails_containing(json_with(kSymmetryProof, "exact_phase", "null"), "expected struct ExactFactorJson"),
      fails_with(json_without(kSymmetryProof, "witness_digest"), "missing field `witness_digest`"),
      fails_containing(json_with(kSymmetryProof, "proof", "\"x\""), "unknown field `proof`"),
      fails_with(array_form(kSymmetryProof, kSymmetryProofNames, 8),
                 "invalid length 8, expected struct SymmetryProofJson with 9 elements"),
      fails_with(with_element(array, "\"w\""), "invalid length 10, expected fewer elements in array"),
      fails_containing("true", "expected struct SymmetryProofJson"),
  });
}

// ---------------------------------------------------------------------------------------------
// Runtime-helicity contracts and their variants.

const std::string kVariant = json_with(
    R"({"source_template_id": "src-a", "source_state_template_id": "state-a",)"
    R"( "embedding_source_components": [0, null, 1], "projection_full_components": [0, 2], "proof_digest": "p"})",
    "embedding_factors", "[" + kFactor + R"(, ["0", "1", "0", "1"], ["-1", "1", "0", "1"]])");
// The array order of the 6 members. The factors come fourth, between the two component lists, and
// all 6 elements are required.
const std::vector<std::string_view> kVariantNames = {
    "source_template_id", "source_state_template_id", "embedding_source_components", "embedding_factors",
    "projection_full_components", "proof_digest"};

// The null in the middle of the embedding components must be kept as an empty entry. Skipping it
// would shift the following component: 0, none, 1 stands beside the three factors 1/2, 0 and -1,
// entry for entry.
const RuntimeHelicityVariantJson kVariantRead{"src-a",
                                              "state-a",
                                              {0u, std::nullopt, 1u},
                                              {kHalf, ExactFactorJson{"0", "1", "0", "1"}, kMinusOne},
                                              {0, 2},
                                              "p"};

// Holds a single variant, so that the path variants.0 reaches it and tests can replace the whole
// list with one edit.
const std::string kContract = json_with(
    R"({"record_kind": "runtime-helicity-contract", "semantic_digest": "s", "template_id": "rh1",)"
    R"( "full_state_template_id": "state-full", "proof_algorithm": "embedding-v1", "proof_digest": "q"})",
    "variants", "[" + kVariant + "]");
// The array order of the 7 members; the variants are fifth, ahead of the two proof fields.
const std::vector<std::string_view> kContractNames = {"record_kind", "semantic_digest", "template_id",
                                                      "full_state_template_id", "variants", "proof_algorithm",
                                                      "proof_digest"};

// The two component lists differ in one point: the embedding list may contain null, the projection
// list may not. Both hold unsigned 32-bit numbers, and a number written as text is refused.
TEST(TemplateCatalogBindingRows, RuntimeHelicityVariants) {
  EXPECT_EQ(read_text<RuntimeHelicityVariantJson>(kVariant), kVariantRead);
  EXPECT_EQ(read_text<RuntimeHelicityVariantJson>(array_form(kVariant, kVariantNames)), kVariantRead);
  const std::string array = array_form(kVariant, kVariantNames);
  // An empty factor list beside three components still reads here. That mismatch is left to
  // check_catalog_binding_rows, so code that uses a variant straight from the reader cannot rely
  // on equal lengths.
  expect_readings<RuntimeHelicityVariantJson>({
      // Lengths are the loader's to compare, not the reader's.
      reads(json_with(kVariant, "embedding_factors", "[]")),
      reads(json_with(kVariant, "embedding_source_components", "[null, null, 4294967295]")),
      fails_containing(json_with(kVariant, "embedding_source_components", "[4294967296]"), "u32"),
      fails_containing(json_with(kVariant, "embedding_source_components", R"(["0"])"), "u32"),
      fails_containing(json_with(kVariant, "embedding_factors", "[null]"), "expected struct ExactFactorJson"),
      fails_with(json_with(kVariant, "embedding_factors.1", R"(["0", "1", "0"])"),
                 "invalid length 3, expected struct ExactFactorJson with 4 elements"),
      fails_containing(json_with(kVariant, "projection_full_components", "[0, null]"), "u32"),
      fails_with(json_without(kVariant, "embedding_factors"), "missing field `embedding_factors`"),
      fails_with(json_without(json_without(kVariant, "source_template_id"), "proof_digest"),
                 "missing field `source_template_id`"),
      fails_containing(json_with(kVariant, "embedding", "[]"), "unknown field `embedding`"),
      fails_with(array_form(kVariant, kVariantNames, 5),
                 "invalid length 5, expected struct RuntimeHelicityVariantJson with 6 elements"),
      fails_with(with_element(array, "\"p\""), "invalid length 7, expected fewer elements in array"),
      fails_containing("null", "expected struct RuntimeHelicityVariantJson"),
  });
}

// The variants keep the order in which they are written, which matters because the later check
// requires ascending source template IDs. Reading neither sorts nor compares them.
TEST(TemplateCatalogBindingRows, RuntimeHelicityContracts) {
  RuntimeHelicityVariantJson second = kVariantRead;
  second.source_template_id = "src-b";
  const RuntimeHelicityContractJson expected{
      "runtime-helicity-contract", "s", "rh1", "state-full", {kVariantRead, second}, "embedding-v1", "q"};
  // The first variant is written as an object and the second as an array, so one list shows that
  // each element picks its form independently.
  const std::string two_variants = json_with(
      kContract, "variants",
      "[" + kVariant + ", " + array_form(json_with(kVariant, "source_template_id", "\"src-b\""), kVariantNames) + "]");
  EXPECT_EQ(read_text<RuntimeHelicityContractJson>(two_variants), expected);
  EXPECT_EQ(read_text<RuntimeHelicityContractJson>(array_form(two_variants, kContractNames)), expected);
  const std::string array = array_form(kContract, kContractNames);
  // Elements are read before the length is judged: [[]] fails because its first element is a list
  // where the record kind should be a text, not because it has one element instead of 7. A single
  // variant given without a list around it is refused.
  expect_readings<RuntimeHelicityContractJson>({
      reads(json_with(kContract, "variants", "[]")),
      fails_containing(json_with(kContract, "variants", kVariant), "expected a sequence"),
      fails_with(json_with(kContract, "variants.0", array_form(kVariant, kVariantNames, 5)),
                 "invalid length 5, expected struct RuntimeHelicityVariantJson with 6 elements"),
      fails_containing(json_with(kContract, "proof_algorithm", "null"), "expected a string"),
      fails_with(json_without(kContract, "full_state_template_id"), "missing field `full_state_template_id`"),
      fails_containing(json_with(kContract, "variant", "[]"), "unknown field `variant`"),
      fails_with(array_form(kContract, kContractNames, 6),
                 "invalid length 6, expected struct RuntimeHelicityContractJson with 7 elements"),
      fails_with(with_element(array, "\"q\""), "invalid length 8, expected fewer elements in array"),
      fails_containing("[[]]", "expected a string"),
      fails_containing("{}", "missing field `"),
      fails_containing("0", "expected struct RuntimeHelicityContractJson"),
  });
}

// ---------------------------------------------------------------------------------------------
// Evaluator bindings.

const std::string kBinding =
    R"({"record_kind": "evaluator-binding", "semantic_digest": "s", "resolver_key": "vvv-kernel",)"
    R"( "prepared_kernel_id": 7, "contract_kind": "vertex", "callable_signature": "f(a,b)->c",)"
    R"( "input_state_template_ids": ["a", "b"], "output_state_template_id": "c", "input_layout": ["a0", "b0"],)"
    R"( "output_layout": ["c0", "c1"], "exact_expression_digests": ["e0", "e1"], "semantic_template_ids": ["t1"],)"
    R"( "callable_kind": "prepared-kernel", "runtime_template": null})";
// The array order of the 14 members, with the optional runtime_template last. Being last does not
// make it droppable in the array form: 13 elements are refused, although the object form may leave
// the member out.
const std::vector<std::string_view> kBindingNames = {
    "record_kind", "semantic_digest", "resolver_key", "prepared_kernel_id", "contract_kind", "callable_signature",
    "input_state_template_ids", "output_state_template_id", "input_layout", "output_layout",
    "exact_expression_digests", "semantic_template_ids", "callable_kind", "runtime_template"};

// Three members are optional: the kernel ID, the output state and the runtime template. The reader
// does not check how they combine, so the two rows here show combinations that read, not a rule
// about which ones belong together.
TEST(TemplateCatalogBindingRows, EvaluatorBindings) {
  const EvaluatorBindingJson expected{"evaluator-binding", "s", "vvv-kernel", 7u, "vertex", "f(a,b)->c", {"a", "b"},
                                      "c", {"a0", "b0"}, {"c0", "c1"}, {"e0", "e1"}, {"t1"}, "prepared-kernel",
                                      std::nullopt};
  EXPECT_EQ(read_text<EvaluatorBindingJson>(kBinding), expected);
  EXPECT_EQ(read_text<EvaluatorBindingJson>(array_form(kBinding, kBindingNames)), expected);
  // The fixture holds an explicit null for runtime_template; removing the member must give the
  // same row.
  EXPECT_EQ(read_text<EvaluatorBindingJson>(json_without(kBinding, "runtime_template")), expected);

  // A closure run by a runtime template: no kernel, no output state.
  EvaluatorBindingJson templated = expected;
  // Starts from the full row and changes just the three optional members, so a difference in the
  // comparison points at one of them.
  templated.prepared_kernel_id.reset();
  templated.output_state_template_id.reset();
  templated.runtime_template = "closure-runner";
  const std::string runtime = json_with(
      kBinding, {{"prepared_kernel_id", ""}, {"output_state_template_id", "null"}, {"runtime_template", "\"closure-runner\""}});
  EXPECT_EQ(read_text<EvaluatorBindingJson>(runtime), templated);
  // The kernel ID is the fourth element and the output state the eighth, so in the array form both
  // absences are written as null to keep the later members in place.
  EXPECT_EQ(read_text<EvaluatorBindingJson>(
                array_form(json_with(runtime, "prepared_kernel_id", "null"), kBindingNames)),
            templated);

  const std::string array = array_form(kBinding, kBindingNames);
  // The kernel ID is an unsigned 32-bit number and 4294967295 still counts as an ordinary value,
  // so no number may be set aside by the reader to mean none. This row is keyed by resolver_key,
  // which is why template_id, present in the other rows with a record kind, is an unknown field
  // here.
  expect_readings<EvaluatorBindingJson>({
      reads(json_with(kBinding, "prepared_kernel_id", "4294967295")),
      fails_containing(json_with(kBinding, "prepared_kernel_id", "4294967296"), "u32"),
      fails_containing(json_with(kBinding, "prepared_kernel_id", "-1"), "u32"),
      fails_containing(json_with(kBinding, "prepared_kernel_id", "\"7\""), "u32"),
      fails_containing(json_with(kBinding, "output_state_template_id", "1"), "expected a string"),
      fails_containing(json_with(kBinding, "runtime_template", "[]"), "expected a string"),
      reads(json_with(kBinding, {{"input_state_template_ids", "[]"}, {"input_layout", "[]"}})),
      fails_containing(json_with(kBinding, "output_layout", R"(["c0", 1])"), "expected a string"),
      fails_with(json_without(kBinding, "callable_kind"), "missing field `callable_kind`"),
      fails_with(json_without(json_without(kBinding, "contract_kind"), "callable_signature"),
                 "missing field `contract_kind`"),
      fails_containing(json_with(kBinding, "template_id", "\"t\""), "unknown field `template_id`"),
      fails_with(array_form(kBinding, kBindingNames, 13),
                 "invalid length 13, expected struct EvaluatorBindingJson with 14 elements"),
      fails_with(with_element(array, "null"), "invalid length 15, expected fewer elements in array"),
      fails_containing(R"("vvv-kernel")", "expected struct EvaluatorBindingJson"),
  });
}

// ---------------------------------------------------------------------------------------------
// The loader's cross-field checks.

// A contraction whose witnesses are the given JSON texts, read as the catalog reads them.
ColorContractionJson contraction_with(const std::vector<std::string>& witnesses) {
  // Grows the list one witness at a time from an empty array, so no witnesses at all gives a
  // contraction with an empty list. Each text may be in object or array form. Since the result
  // goes through the reader, a malformed witness would fail here and not in the check under test.
  std::string list = "[]";
  for (const std::string& witness : witnesses) list = with_element(list, witness);
  return read_text<ColorContractionJson>(json_with(kContraction, "transition_witnesses", list));
}

// Only the ID and the two lengths matter to the check, so the lists are filled with equal values:
// component 0 and factor 1/2. The other members stay as in kVariantRead.
RuntimeHelicityVariantJson variant_of(std::string source_template_id, std::size_t components, std::size_t factors) {
  RuntimeHelicityVariantJson out = kVariantRead;
  out.source_template_id = std::move(source_template_id);
  out.embedding_source_components.assign(components, 0u);
  out.embedding_factors.assign(factors, kHalf);
  return out;
}

// Replaces the variants after reading, so their order and lengths reach the check just as the test
// gave them.
RuntimeHelicityContractJson contract_of(std::vector<RuntimeHelicityVariantJson> variants) {
  RuntimeHelicityContractJson out = read_text<RuntimeHelicityContractJson>(kContract);
  out.variants = std::move(variants);
  return out;
}

constexpr std::string_view kMustBePaired = "LC color witness port-pairing and result-binding fields must be paired";
constexpr std::string_view kMustOmitEmpty = "LC color witness must omit empty canonical port fields";
constexpr std::string_view kStrictOrder = "runtime-helicity variants must be in strict source-template order";
constexpr std::string_view kEqualLengths = "runtime-helicity embedding components and factors must have equal length";

// Two rules are applied in turn. Either both port fields are present or neither is; and if both
// are present, they may not both be empty. One empty list beside a filled one passes, so the
// second rule must not be tightened to refuse any empty list.
TEST(TemplateCatalogBindingRows, LoaderPairsTheWitnessPortFields) {
  const std::string ten = array_form(kWitness, kWitnessNames, 10);
  const std::string eleven = array_form(kWitness, kWitnessNames, 11);
  const std::string twelve = array_form(kWitness, kWitnessNames);
  // Keeps the fixture's two result bindings. The cases below replace these as well to reach "both
  // empty" or "one empty".
  const std::string empty_pairings = json_with(kWitness, "input_port_pairings", "[]");
  struct Case {
    std::string name;
    std::vector<std::string> witnesses;
    test::Outcome outcome;
  };
  // Eleven elements give the pairings without the bindings, so the array form reaches the same
  // fault as removing the member from the object. The last case places the faulty witness third,
  // behind two good ones, to show that the check does not stop at the first witness.
  const std::vector<Case> cases = {
      {"ten elements", {ten}, ok()},
      {"twelve elements", {twelve}, ok()},
      {"no witnesses", {}, ok()},
      {"eleven elements", {eleven}, invalid_argument(std::string(kMustBePaired))},
      {"bindings without pairings", {json_without(kWitness, "input_port_pairings")},
       invalid_argument(std::string(kMustBePaired))},
      {"pairings without bindings", {json_without(kWitness, "result_port_bindings")},
       invalid_argument(std::string(kMustBePaired))},
      {"both empty", {json_with(empty_pairings, "result_port_bindings", "[]")},
       invalid_argument(std::string(kMustOmitEmpty))},
      {"both empty, array form", {with_element(with_element(ten, "[]"), "[]")},
       invalid_argument(std::string(kMustOmitEmpty))},
      {"empty pairings beside one binding", {json_with(empty_pairings, "result_port_bindings", "[[0, 0]]")}, ok()},
      {"one pairing beside empty bindings", {json_with(kWitness, "result_port_bindings", "[]")}, ok()},
      {"a later witness", {twelve, ten, eleven}, invalid_argument(std::string(kMustBePaired))},
  };
  for (const Case& c : cases) {
    const ColorContractionJson contraction = contraction_with(c.witnesses);
    // The pointer and the count 1 pass a single row as a list without copying it into a vector.
    // The contract list is empty, so an outcome can come only from the witnesses.
    EXPECT_EQ(outcome_of([&] { check_catalog_binding_rows({&contraction, 1}, {}); }), c.outcome) << c.name;
  }
  // Every contraction is walked, in order: the first fault found is reported.
  const std::vector<ColorContractionJson> contractions = {
      contraction_with({ten}), contraction_with({json_with(empty_pairings, "result_port_bindings", "[]")}),
      contraction_with({eleven})};
  // The first contraction is good, the second has both port fields empty and the third has them
  // unpaired. Getting the message of the second shows that each contraction is finished before the
  // next, with no separate pass for the pairing rule.
  EXPECT_EQ(outcome_of([&] { check_catalog_binding_rows(contractions, {}); }),
            invalid_argument(std::string(kMustOmitEmpty)));
}

// Source template IDs must rise strictly, so an equal neighbour is refused like a smaller one. The
// comparison starts afresh in each contract: "b" in one contract followed by "a" in the next is
// fine.
TEST(TemplateCatalogBindingRows, LoaderOrdersTheVariantsAndComparesTheirEmbeddingLengths) {
  struct Case {
    std::string name;
    std::vector<RuntimeHelicityContractJson> contracts;
    test::Outcome outcome;
  };
  const auto order = invalid_argument(std::string(kStrictOrder));
  const auto lengths = invalid_argument(std::string(kEqualLengths));
  // The mixed cases fix the order of the checks. With "b" sound and then "a" of lengths 3 and 2,
  // the order fault is reported, so order comes first within a variant. With "b" of lengths 3 and
  // 2 and then "a", the length fault is reported, so an earlier variant is finished first.
  // Splitting the check into one loop for order and one for lengths would break one of these
  // cases, whichever loop ran first. Lengths of 0 and 0 are equal and pass.
  const std::vector<Case> cases = {
      {"one variant", {contract_of({variant_of("b", 2, 2)})}, ok()},
      {"no variants", {contract_of({})}, ok()},
      {"ascending", {contract_of({variant_of("a", 1, 1), variant_of("b", 0, 0), variant_of("c", 3, 3)})}, ok()},
      {"a prefix first", {contract_of({variant_of("src", 1, 1), variant_of("src-a", 1, 1)})}, ok()},
      {"equal", {contract_of({variant_of("b", 1, 1), variant_of("b", 1, 1)})}, order},
      {"descending", {contract_of({variant_of("b", 1, 1), variant_of("a", 1, 1)})}, order},
      {"an extension first", {contract_of({variant_of("src-a", 1, 1), variant_of("src", 1, 1)})}, order},
      {"descending third", {contract_of({variant_of("a", 1, 1), variant_of("c", 1, 1), variant_of("b", 1, 1)})}, order},
      // Bytes compare unsigned: UTF-8 lead bytes sort after ASCII.
      {"ascii before utf-8", {contract_of({variant_of("z", 1, 1), variant_of("\xc3\xa9", 1, 1)})}, ok()},
      {"utf-8 before ascii", {contract_of({variant_of("\xc3\xa9", 1, 1), variant_of("z", 1, 1)})}, order},
      {"each contract on its own", {contract_of({variant_of("b", 1, 1)}), contract_of({variant_of("a", 1, 1)})}, ok()},
      {"unequal lengths", {contract_of({variant_of("a", 1, 1), variant_of("b", 3, 2)})}, lengths},
      {"fewer components", {contract_of({variant_of("a", 2, 3)})}, lengths},
      {"order before the lengths of one variant", {contract_of({variant_of("b", 1, 1), variant_of("a", 3, 2)})}, order},
      {"the lengths of an earlier variant first", {contract_of({variant_of("b", 3, 2), variant_of("a", 1, 1)})}, lengths},
      {"an earlier contract first",
       {contract_of({variant_of("a", 3, 2)}), contract_of({variant_of("b", 1, 1), variant_of("a", 1, 1)})}, lengths},
  };
  for (const Case& c : cases) {
    // An empty contraction list keeps the witness rules out of these outcomes.
    EXPECT_EQ(outcome_of([&] { check_catalog_binding_rows({}, c.contracts); }), c.outcome) << c.name;
  }
  // The witnesses come first.
  const ColorContractionJson unpaired = contraction_with({array_form(kWitness, kWitnessNames, 11)});
  // Both arguments are faulty here, each in its own way, so the message shows which list is
  // checked first. Swapping the two walks would report the variant order instead.
  const RuntimeHelicityContractJson disordered = contract_of({variant_of("b", 1, 1), variant_of("a", 1, 1)});
  EXPECT_EQ(outcome_of([&] { check_catalog_binding_rows({&unpaired, 1}, {&disordered, 1}); }),
            invalid_argument(std::string(kMustBePaired)));
}

}  // namespace
}  // namespace trindle::binding_rows_test
