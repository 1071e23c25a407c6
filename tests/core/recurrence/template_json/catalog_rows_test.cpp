/*
 * Checks how the JSON text of catalog rows is read into typed rows, and the exact message given
 * when that fails. Each test takes one valid text, compares chosen members of the row read from
 * it, and then feeds edited copies to expect_deserialize_cases, which pairs a text with "ok" or
 * its error. A row may be an object with named members or an array in declared order, and both
 * forms must give the same value. The tests share only constant texts, so they can run in any
 * order. Reading covers shape, types and integer ranges; relations between members are not
 * compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "support/json_edit.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using test::json_at;
using test::json_with;
using test::json_without;

using test::recurrence::array_form;
using test::recurrence::expect_deserialize_cases;
using test::recurrence::with_element;

// The value 1/2 with a zero imaginary part. The components are JSON strings, not numbers, and the
// text is inserted as an object wherever a row needs a factor.
constexpr std::string_view kExactFactorText =
    R"({"real_numerator": "1", "real_denominator": "2", "imag_numerator": "0", "imag_denominator": "1"})";

TEST(TemplateCatalogRows, HeaderRules) {
  // Each value is a different letter, so a member read into the wrong place would show up in the
  // comparison.
  const std::string header =
      R"({"abi": "a", "canonicalization_abi": "c", "compiled_model_digest": "m", "exact_scalar_abi": "e",)"
      R"( "prepared_kernel_pack_digest": "p", "catalog_digest": "d"})";
  const auto read = CatalogHeaderJson::deserialize(parse_json_document(header));
  EXPECT_EQ(read, (CatalogHeaderJson{"a", "c", "m", "e", "p", "d"}));
  // The array form carries no names, so the values must stand in the declared order of the
  // members.
  EXPECT_EQ(CatalogHeaderJson::deserialize(parse_json_document(R"(["a", "c", "m", "e", "p", "d"])")), read);
  // The pair with a wrong "abi" shows when errors arise: "aaa" is reported ahead of it, but "zzz"
  // is not, so members are read in name order and the first bad one ends the read. Missing members
  // are named in declared order, here "abi" before "catalog_digest". Empty strings pass, since
  // content is not checked at this stage.
  expect_deserialize_cases<CatalogHeaderJson>({
      {json_with(header, "note", "1"),
       "unknown field `note`, expected one of `abi`, `canonicalization_abi`, `compiled_model_digest`, "
       "`exact_scalar_abi`, `prepared_kernel_pack_digest`, `catalog_digest`"},
      {json_without(json_without(header, "abi"), "catalog_digest"), "missing field `abi`"},
      {json_with(json_with(header, "abi", "7"), "aaa", "1"),
       "unknown field `aaa`, expected one of `abi`, `canonicalization_abi`, `compiled_model_digest`, "
       "`exact_scalar_abi`, `prepared_kernel_pack_digest`, `catalog_digest`"},
      {json_with(json_with(header, "abi", "7"), "zzz", "1"), "invalid type: integer `7`, expected a string"},
      {R"(["a", "c", "m", "e", "p"])", "invalid length 5, expected struct CatalogHeaderJson with 6 elements"},
      {R"(["a", "c", "m", "e", "p", "d", "x"])", "invalid length 7, expected fewer elements in array"},
      {R"(["a", "c", null, "e", "p", "d"])", "invalid type: null, expected a string"},
      {R"(["", "", "", "", "", ""])", "ok"},
      {"3", "invalid type: integer `3`, expected struct CatalogHeaderJson"},
      {R"("header")", "invalid type: string \"header\", expected struct CatalogHeaderJson"},
      {"null", "invalid type: null, expected struct CatalogHeaderJson"},
  });
}

TEST(TemplateCatalogRows, LcColourSourceSeeds) {
  const std::string seed =
      R"({"operation": "singleton", "output_shape_kind": "open", "component_kind": "trace", "component_role": "active",)"
      R"( "proof_digest": "d", "provenance": [["gluon", "g1"]]})";
  const auto read = LCColorSourceSeedJson::deserialize(parse_json_document(seed));
  EXPECT_EQ(read.provenance, (std::vector<CatalogStringPair>{{"gluon", "g1"}}));
  // component_kind is the optional member of this row: leaving it out of the object and writing
  // null in the array both leave it empty.
  EXPECT_FALSE(LCColorSourceSeedJson::deserialize(parse_json_document(json_without(seed, "component_kind")))
                   .component_kind.has_value());
  EXPECT_FALSE(LCColorSourceSeedJson::deserialize(parse_json_document(R"(["empty", "s", null, "none", "d", []])"))
                   .component_kind.has_value());
  // An optional member may be null but not of another type. A provenance entry must be an array of
  // exactly two texts: one is too short, three too long, and a map is refused even if it holds one
  // pair. The array form cannot leave out an optional member, so five elements are an error where
  // an object without component_kind is accepted.
  expect_deserialize_cases<LCColorSourceSeedJson>({
      {json_with(seed, "component_kind", "null"), "ok"},
      {json_with(seed, "component_kind", "3"), "invalid type: integer `3`, expected a string"},
      {json_with(seed, "provenance", "[]"), "ok"},
      {json_with(seed, "provenance", R"([["a"]])"), "invalid length 1, expected an array of length 2"},
      {json_with(seed, "provenance", R"([["a", "b", "c"]])"), "invalid length 3, expected fewer elements in array"},
      {json_with(seed, "provenance", R"([{"a": "b"}])"), "invalid type: map, expected an array of length 2"},
      {R"(["empty", "s", null, "none", "d"])", "invalid length 5, expected struct LCColorSourceSeedJson with 6 elements"},
  });
}

TEST(TemplateCatalogRows, ExactFactors) {
  // The texts are kept as written; they are not turned into numbers.
  EXPECT_EQ(ExactFactorJson::deserialize(parse_json_document(kExactFactorText)), (ExactFactorJson{"1", "2", "0", "1"}));
  // The bare 0 for imag_numerator is refused because a component has to be a string. An empty
  // object reports the first declared member, and "real" is unknown because names must match in
  // full.
  expect_deserialize_cases<ExactFactorJson>({
      {R"(["1", "2", "0", "1"])", "ok"},
      {"null", "invalid type: null, expected struct ExactFactorJson"},
      {"{}", "missing field `real_numerator`"},
      {R"(["1", "2", "0"])", "invalid length 3, expected struct ExactFactorJson with 4 elements"},
      {R"(["1", "2", "0", "1", "5"])", "invalid length 5, expected fewer elements in array"},
      {json_with(kExactFactorText, "real", "\"1\""),
       "unknown field `real`, expected one of `real_numerator`, `real_denominator`, `imag_numerator`, `imag_denominator`"},
      {json_with(kExactFactorText, "imag_numerator", "0"), "invalid type: integer `0`, expected a string"},
  });
}

// The three factors are added by a second step as JSON objects, which avoids repeating their text
// inside the literal. The input order [1, 0] is not ascending, so a reader that sorted it would be
// noticed. Optional members are all present here, and the test below removes them or sets them to
// null.
const std::string kClosure = json_with(
    R"({"record_kind": "closure", "semantic_digest": "s", "template_id": "c1", "input_state_template_ids": ["a", "b"],)"
    R"( "result_state_template_id": "r", "evaluator_resolver_key": "k", "canonical_input_order": [1, 0],)"
    R"( "coupling_parameter_ids": ["gs"], "coupling_orders": [["QCD", 2]], "eligible_quantum_flow_template_ids": [],)"
    R"( "color_contraction_template_id": "cc", "output_factor_source": "coupling-real", "equivalence_class": "e",)"
    R"( "projection": "p", "component_coefficients": [], "chirality_relation": "none", "metric_signature": "mostly-minus"})",
    {{"binding_coupling", std::string(kExactFactorText)},
     {"exact_factor", std::string(kExactFactorText)},
     {"input_exchange_factor", std::string(kExactFactorText)}});

TEST(TemplateCatalogRows, ClosureRows) {
  const auto read = ClosureJson::deserialize(parse_json_document(kClosure));
  EXPECT_EQ(read.coupling_orders, (std::vector<CatalogCouplingOrder>{{"QCD", 2}}));
  // The order is kept as written, not sorted.
  EXPECT_EQ(read.canonical_input_order, (std::vector<std::uint32_t>{1, 0}));
  // Removes the three optional members together; each one left in would make the check below fail.
  const std::string bare = json_without(
      json_without(json_without(kClosure, "result_state_template_id"), "input_exchange_factor"), "metric_signature");
  const auto without_optionals = ClosureJson::deserialize(parse_json_document(bare));
  EXPECT_FALSE(without_optionals.result_state_template_id || without_optionals.input_exchange_factor ||
               without_optionals.metric_signature);
  const std::string nulls =
      json_with(kClosure, {{"result_state_template_id", "null"}, {"input_exchange_factor", "null"}, {"metric_signature", "null"}});
  // A null and a missing member must give equal rows, so later code cannot tell them apart.
  EXPECT_EQ(ClosureJson::deserialize(parse_json_document(nulls)), without_optionals);
  // The array form, by position, with the three optional members null.
  const std::vector<std::string_view> names = {
      "record_kind", "semantic_digest", "template_id", "input_state_template_ids", "result_state_template_id",
      "evaluator_resolver_key", "canonical_input_order", "coupling_parameter_ids", "coupling_orders",
      "eligible_quantum_flow_template_ids", "color_contraction_template_id", "binding_coupling", "exact_factor",
      "output_factor_source", "equivalence_class", "input_exchange_factor", "projection", "component_coefficients",
      "chirality_relation", "metric_signature"};
  // Built from the text with nulls because each of the 20 positions needs a value. The names above
  // must follow the declared order, since a swap would put a value under the wrong member.
  const std::string array = array_form(nulls, names);
  EXPECT_EQ(ClosureJson::deserialize(parse_json_document(array)), without_optionals);

  // With "projection" renamed to "output_projection" the row has both a missing and an unknown
  // member, and the unknown one is reported, because missing members are only noticed once reading
  // is done. Powers must fit u32: 4294967295 passes, while 4294967296 and -1 do not, and 1.0 is
  // refused as an integer although it has no fraction. A fault inside a nested factor comes out
  // with the factor's own message, without naming the outer member.
  expect_deserialize_cases<ClosureJson>({
      {json_without(kClosure, "projection"), "missing field `projection`"},
      {json_without(json_without(kClosure, "template_id"), "projection"), "missing field `template_id`"},
      {json_with(json_without(kClosure, "projection"), "output_projection", "\"p\""),
       "unknown field `output_projection`, expected one of `record_kind`, `semantic_digest`, `template_id`, "
       "`input_state_template_ids`, `result_state_template_id`, `evaluator_resolver_key`, `canonical_input_order`, "
       "`coupling_parameter_ids`, `coupling_orders`, `eligible_quantum_flow_template_ids`, "
       "`color_contraction_template_id`, `binding_coupling`, `exact_factor`, `output_factor_source`, "
       "`equivalence_class`, `input_exchange_factor`, `projection`, `component_coefficients`, `chirality_relation`, "
       "`metric_signature`"},
      {json_with(kClosure, "coupling_orders", R"([["g", -1]])"), "invalid value: integer `-1`, expected u32"},
      {json_with(kClosure, "coupling_orders", R"([["g", 4294967296]])"), "invalid value: integer `4294967296`, expected u32"},
      {json_with(kClosure, "coupling_orders", R"([["g", 4294967295]])"), "ok"},
      {json_with(kClosure, "coupling_orders", R"([["g"]])"), "invalid length 1, expected a tuple of size 2"},
      {json_with(kClosure, "coupling_orders", R"([["g", 2, 3]])"), "invalid length 3, expected fewer elements in array"},
      {json_with(kClosure, "coupling_orders", R"([3])"), "invalid type: integer `3`, expected a tuple of size 2"},
      {json_with(kClosure, "coupling_orders", R"({"g": 2})"), "invalid type: map, expected a sequence"},
      {json_with(kClosure, "canonical_input_order", "[0, 1.0]"), "invalid type: floating point `1.0`, expected u32"},
      {json_with(kClosure, "metric_signature", "1"), "invalid type: integer `1`, expected a string"},
      {json_with(kClosure, "input_exchange_factor", "{}"), "missing field `real_numerator`"},
      {json_with(kClosure, "component_coefficients", R"([["1", "1", "0", "1"], ["0", "1", "1", "1"]])"), "ok"},
      {json_with(kClosure, "evaluator_resolver_key", "\"\""), "ok"},
      {array_form(nulls, names, 19), "invalid length 19, expected struct ClosureJson with 20 elements"},
  });
}

TEST(TemplateCatalogRows, TransitionRows) {
  // One factor is given as an object and the other as an array, so both forms are also read inside
  // a row. input_exchange_factor is left out on purpose.
  const std::string transition = json_with(
      R"({"record_kind": "transition", "semantic_digest": "s", "template_id": "t1", "input_state_template_ids": ["a"],)"
      R"( "result_state_template_id": "r", "quantum_flow_template_id": "q", "evaluator_resolver_key": "k",)"
      R"( "canonical_input_order": [0], "momentum_convention": ["incoming"], "coupling_parameter_ids": [],)"
      R"( "coupling_orders": [], "color_contraction_template_id": "cc", "output_factor_source": "none",)"
      R"( "equivalence_class": "e", "output_projection": "p", "contact_orbit_step_template_ids": [],)"
      R"( "contact_orbit_step_semantic_digests": []})",
      {{"binding_coupling", std::string(kExactFactorText)}, {"exact_factor", R"(["1", "1", "0", "1"])"}});
  // The optional factor stays empty when the member is missing; it does not get a default value.
  EXPECT_FALSE(TransitionJson::deserialize(parse_json_document(transition)).input_exchange_factor.has_value());
  // Two rules differ from the closure row: result_state_template_id is required, and the
  // projection is called "output_projection", so the closure's "projection" is unknown. A null is
  // accepted for input_exchange_factor but refused for binding_coupling, which is not optional.
  // One text where a list belongs is not wrapped into a list of one.
  expect_deserialize_cases<TransitionJson>({
      {json_with(transition, "input_exchange_factor", "null"), "ok"},
      {json_with(transition, "input_exchange_factor", std::string(kExactFactorText)), "ok"},
      {json_without(transition, "result_state_template_id"), "missing field `result_state_template_id`"},
      {json_without(json_without(transition, "quantum_flow_template_id"), "output_projection"),
       "missing field `quantum_flow_template_id`"},
      {json_with(json_without(transition, "output_projection"), "projection", "\"p\""),
       "unknown field `projection`, expected one of `record_kind`, `semantic_digest`, `template_id`, "
       "`input_state_template_ids`, `result_state_template_id`, `quantum_flow_template_id`, `evaluator_resolver_key`, "
       "`canonical_input_order`, `momentum_convention`, `coupling_parameter_ids`, `coupling_orders`, "
       "`color_contraction_template_id`, `binding_coupling`, `exact_factor`, `output_factor_source`, "
       "`equivalence_class`, `input_exchange_factor`, `output_projection`, `contact_orbit_step_template_ids`, "
       "`contact_orbit_step_semantic_digests`"},
      {json_with(transition, "momentum_convention", "\"incoming\""),
       "invalid type: string \"incoming\", expected a sequence"},
      {json_with(transition, "momentum_convention", "[1]"), "invalid type: integer `1`, expected a string"},
      {json_with(transition, "contact_orbit_step_template_ids", R"(["x"])"), "ok"},  // lengths are not compared
      {json_with(transition, "coupling_orders", R"([["g", 4294967296]])"),
       "invalid value: integer `4294967296`, expected u32"},
      {json_with(transition, "binding_coupling", "null"), "invalid type: null, expected struct ExactFactorJson"},
  });
  const std::vector<std::string_view> names = {
      "record_kind", "semantic_digest", "template_id", "input_state_template_ids", "result_state_template_id",
      "quantum_flow_template_id", "evaluator_resolver_key", "canonical_input_order", "momentum_convention",
      "coupling_parameter_ids", "coupling_orders", "color_contraction_template_id", "binding_coupling", "exact_factor",
      "output_factor_source", "equivalence_class", "input_exchange_factor", "output_projection",
      "contact_orbit_step_template_ids", "contact_orbit_step_semantic_digests"};
  // The array form needs a value at the position of the optional factor, so the null is written
  // out before the conversion.
  const std::string with_null = json_with(transition, "input_exchange_factor", "null");
  const std::string array = array_form(with_null, names);
  // All 20 values in declared order are accepted, and one more, even an empty list, makes the
  // array too long.
  expect_deserialize_cases<TransitionJson>({
      {array, "ok"},
      {with_element(array, "[]"), "invalid length 21, expected fewer elements in array"},
  });
}

TEST(TemplateCatalogRows, QuantumFlowRows) {
  // Holds lists within lists and negative integers, with an empty flow as the second input in both
  // flow lists. This row has no optional members among those tested, so the text is used unchanged
  // for the array form further down.
  const std::string flow = json_with(
      R"({"record_kind": "quantum-flow", "semantic_digest": "s", "template_id": "q1", "input_state_template_ids": ["a", "b"],)"
      R"( "input_spin_states": [1, -1], "input_flavour_flows": [[1, -2], []],)"
      R"( "input_quantum_number_flows": [[["charge", "2/3"]], []], "flavour_flow_operation": "sum",)"
      R"( "quantum_number_flow_operation": "sum", "coupling_orders": [["QED", 1]], "result_state_template_id": "r",)"
      R"( "result_spin_state": 0, "result_flavour_flow": [-1], "result_quantum_number_flow": [["a", "b"], ["c", "d"]],)"
      R"( "predicate_digest": "p"})",
      "exact_coupling", std::string(kExactFactorText));
  const auto read = QuantumFlowJson::deserialize(parse_json_document(flow));
  // Signs and the empty inner list are kept, so the place of a flow still tells which input it
  // belongs to.
  EXPECT_EQ(read.input_flavour_flows, (std::vector<std::vector<std::int32_t>>{{1, -2}, {}}));
  // Stops the test if the size is wrong, since the next line would otherwise index past the end.
  ASSERT_EQ(read.input_quantum_number_flows.size(), 2u);
  // "2/3" is kept as text and not evaluated.
  EXPECT_EQ(read.input_quantum_number_flows[0], (std::vector<CatalogStringPair>{{"charge", "2/3"}}));
  EXPECT_EQ(read.result_quantum_number_flow.size(), 2u);
  // Spin states and flows are i32: -2147483648 and 2147483647 pass, 2147483648 does not. An empty
  // input_spin_states is accepted beside two input states, because the lengths are not compared.
  // Giving [["a", "b"]] for the input flows lacks one level: the inner list is taken as a flow, so
  // "a" is read where a pair belongs.
  expect_deserialize_cases<QuantumFlowJson>({
      {json_without(flow, "predicate_digest"), "missing field `predicate_digest`"},
      {json_without(json_without(flow, "input_spin_states"), "exact_coupling"), "missing field `input_spin_states`"},
      {json_with(flow, "result_spin_state", "-2147483648"), "ok"},
      {json_with(flow, "result_spin_state", "2147483647"), "ok"},
      {json_with(flow, "result_spin_state", "0.5"), "invalid type: floating point `0.5`, expected i32"},
      {json_with(flow, "result_spin_state", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {json_with(flow, "input_spin_states", "[]"), "ok"},
      {json_with(flow, "input_flavour_flows", "[1]"), "invalid type: integer `1`, expected a sequence"},
      {json_with(flow, "input_quantum_number_flows", R"([["a", "b"]])"),
       "invalid type: string \"a\", expected an array of length 2"},
      {json_with(flow, "result_quantum_number_flow", R"([["a", "b", "c"]])"),
       "invalid length 3, expected fewer elements in array"},
      {json_with(flow, "exact_coupling", "null"), "invalid type: null, expected struct ExactFactorJson"},
      {json_with(flow, "coupling_orders", R"([["QED", 1.0]])"), "invalid type: floating point `1.0`, expected u32"},
  });
  const std::vector<std::string_view> names = {
      "record_kind", "semantic_digest", "template_id", "input_state_template_ids", "input_spin_states",
      "input_flavour_flows", "input_quantum_number_flows", "flavour_flow_operation", "quantum_number_flow_operation",
      "coupling_orders", "result_state_template_id", "result_spin_state", "result_flavour_flow",
      "result_quantum_number_flow", "exact_coupling", "predicate_digest"};
  // Compares the whole row, so each of the 16 positions must reach the same member as its name
  // does in the object.
  EXPECT_EQ(QuantumFlowJson::deserialize(parse_json_document(array_form(flow, names))), read);
  // With the last element left off the array is too short. The message gives the number found and
  // the number needed, where the object form would name the missing member.
  expect_deserialize_cases<QuantumFlowJson>(
      {{array_form(flow, names, 15), "invalid length 15, expected struct QuantumFlowJson with 16 elements"}});
}

}  // namespace
}  // namespace trindle
