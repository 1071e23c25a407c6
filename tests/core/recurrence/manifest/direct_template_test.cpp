/*
 * Checks how JSON becomes direct template manifests, their payload bindings and the tagged
 * projections inside them. A record may be written as an object with named keys or as an array
 * with values in field order, and a tagged value in array form puts its tag first. The first test
 * reads a two-entry catalog that uses both forms. The later ones feed small documents to one
 * reader at a time and compare the exact error text, then edit the second catalog entry to show
 * that both forms give equal values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/manifest/reading_cases.hpp"
#include "arena_plan/direct_template.hpp"
#include "support/json_edit.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using test::json_at;
using test::json_with;
using test::json_without;
using Plane = RecurrenceDirectPlaneProjectionManifest;
using Scalar = RecurrenceDirectScalarProjectionManifest;
using ParameterBinding = RecurrenceDirectParameterBindingManifest;

using test::recurrence::array_form;
using test::recurrence::expect_deserialize_cases;
using test::recurrence::with_element;
using test::recurrence::expect_tree_cases;

// Two entries of a prepared catalog: a contribution intrinsic and a prepared call into a JIT
// plane application.
constexpr std::string_view kCatalogTemplates = R"([
  {"abi": "velmorra-recurrence-direct-template-v1", "template_id": "vvv-contribution", "direct_executor_id": 0,
   "evaluator_binding_id": 11, "evaluator_resolver_key": "vvv", "role": "contribution", "parent_arity": 2,
   "parent_component_counts": [4, 4], "destination_component_count": 4, "momentum_operand_count": 2,
   "destination_operation": "add", "coupling_slot_count": 0, "parameter_slot_count": 0,
   "semantic_template_ids": ["t-vvv"], "exact_expression_digest": "e0", "backend": "jit",
   "target_triple": "ostrel-storage-v3-portable", "portable": true, "optimization_level": 2, "alignment_bytes": 64,
   "simd_axis": "points-contiguous", "destination_aliasing": false, "semantic_digest": "s0",
   "payload_binding": {
     "abi": "velmorra-recurrence-plane-binding-v2", "kind": "trindle-intrinsic", "payload_digest": "p0",
     "runtime_template": "trindle.recurrence-intrinsic.vector-wedge-vector.v1", "payload_paths": [],
     "role": "contribution", "destination_operation": "add", "exact_factor_scalar_slots": [],
     "state_plane_indices": [], "parameter_bindings": [], "input_plane_count": 0, "scalar_input_count": 1,
     "output_alias_inputs": [], "contribution_parent_permutation": [1, 0], "input_plane_projections": [],
     "scalar_projections": [{"constant_imag_bits": 0, "kind": "intrinsic-scale-v1",
                             "constant_real_bits": 18442240474082181120}],
     "intrinsic_contract_digest": "c0"}},
  {"abi": "velmorra-recurrence-direct-template-v1", "template_id": "ffv-prepared", "direct_executor_id": 1,
   "evaluator_binding_id": 12, "evaluator_resolver_key": "ffv", "role": "source", "parent_arity": 1,
   "parent_component_counts": [4], "destination_component_count": 4, "momentum_operand_count": 1,
   "destination_operation": "initialize", "coupling_slot_count": 1, "parameter_slot_count": 1,
   "semantic_template_ids": ["a", "b"], "exact_expression_digest": "e1", "backend": "jit",
   "target_triple": "ostrel-storage-v3-portable", "portable": true, "optimization_level": 2, "alignment_bytes": 64,
   "simd_axis": "points-contiguous", "destination_aliasing": false, "semantic_digest": "s1",
   "payload_binding": ["velmorra-recurrence-plane-binding-v2", "prepared-direct-call", "p1", 26, null,
     ["k/app.bin"], "k/app.bin", "a1", "velmorra-ostrel-plane-application-v2", "velmorra-ostrel-plane-application-v2",
     null, "source", "initialize", [0, 1], [], [["plane", 2], {"index": 0, "kind": "scalar"}], 3, 3, [], [0, 1],
     [{"kind": "parent-current", "parent": 0, "component": 3, "imaginary": true}, ["momentum", 0, 3],
      {"imaginary": false, "component": 1, "kind": "destination-current"}],
     [["exact-factor", false], {"kind": "exact-factor", "imaginary": true}, ["parameter", 0, true]],
     null, "t1"]}
])";

TEST(DirectTemplateReading, ACatalogsTemplatesReadInOrder) {
  // The first entry writes its payload binding as an object, the second as a 24-element array, so
  // one read covers both forms.
  const std::vector<RecurrenceDirectTemplateManifest> templates =
      deserialize_direct_template_manifests(parse_json_document(kCatalogTemplates));
  // This has to be an ASSERT: the lines below index templates[0] and templates[1], and an EXPECT
  // would carry on into a vector that is too short.
  ASSERT_EQ(templates.size(), 2u);

  const RecurrenceDirectTemplateManifest& intrinsic = templates[0];
  EXPECT_EQ(intrinsic.template_id, "vvv-contribution");
  EXPECT_EQ(intrinsic.parent_component_counts, (std::vector<std::uint32_t>{4, 4}));
  const RecurrenceDirectPayloadBindingManifest& contribution = intrinsic.payload_binding;
  EXPECT_EQ(contribution.runtime_template, "trindle.recurrence-intrinsic.vector-wedge-vector.v1");
  // The object leaves these two keys out, and an absent optional key reads as empty. The test is
  // on presence, not value, so a kernel id of 0 would count as set.
  EXPECT_FALSE(contribution.prepared_kernel_id || contribution.source_application_path);
  EXPECT_EQ(contribution.contribution_parent_permutation, (std::vector<std::uint8_t>{1, 0}));
  // Stops here if the list is empty, because element 0 is read next.
  ASSERT_EQ(contribution.scalar_projections.size(), 1u);
  // The bit pattern of negative infinity, above 2^53, kept exactly.
  EXPECT_EQ(contribution.scalar_projections[0],
            (Scalar{Scalar::IntrinsicScale{18442240474082181120u, 0, std::nullopt}}));

  // In this entry the binding is positional. Position 3 holds 26 for prepared_kernel_id, the nulls
  // at 4, 10 and 22 leave runtime_template, native_entry_point and intrinsic_contract_digest
  // empty, and position 23 holds the last digest.
  const RecurrenceDirectPayloadBindingManifest& call = templates[1].payload_binding;
  EXPECT_EQ(call.kind, "prepared-direct-call");
  EXPECT_EQ(call.prepared_kernel_id, 26u);
  EXPECT_FALSE(call.runtime_template || call.native_entry_point || call.intrinsic_contract_digest);
  EXPECT_EQ(call.prepared_template_semantic_digest, "t1");
  // The source mixes forms within one list: ["plane", 2] is positional, while the scalar is an
  // object whose index comes before its kind. The tag therefore has to be found before the other
  // fields can be interpreted.
  EXPECT_EQ(call.parameter_bindings,
            (std::vector<ParameterBinding>{{ParameterBinding::Plane{2}}, {ParameterBinding::Scalar{0}}}));
  // The middle projection is written as ["momentum", 0, 3], so after the tag 0 goes to the first
  // field and 3 to the second. Its neighbours are objects with their keys in different orders.
  EXPECT_EQ(call.input_plane_projections,
            (std::vector<Plane>{{Plane::ParentCurrent{0, 3, true}}, {Plane::Momentum{0, 3}},
                                {Plane::DestinationCurrent{1, false}}}));
  EXPECT_EQ(call.scalar_projections,
            (std::vector<Scalar>{{Scalar::ExactFactor{false}}, {Scalar::ExactFactor{true}}, {Scalar::Parameter{0, true}}}));
  // The reader takes the bare list of templates; an object wrapped around that list is refused.
  expect_tree_cases({{R"({"templates": []})", "invalid type: map, expected a sequence"}},
                    [](const JsonValue& v) { deserialize_direct_template_manifests(v); });
}

TEST(DirectTemplateReading, TaggedProjections) {
  const std::string plane_kinds = "one of `parent-current`, `momentum`, `destination-current`, `destination-amplitude`";
  // The tag may stand anywhere in an object but must come first in an array, and its spelling is
  // case sensitive. Array lengths in the messages leave the tag out: ["momentum", 0] counts as
  // length 1 where 2 are needed. Too few and too many values are worded differently. Integers are
  // checked against the field's own width, so 256 fails as a u8 and 65536 as a u16.
  const std::vector<Case> plane_cases = {
      {R"({"operand": 0, "lorentz_component": 3, "kind": "momentum"})", "ok"},
      {R"({"kind": 1, "operand": 0})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": "Momentum", "operand": 0})", "unknown variant `Momentum`, expected " + plane_kinds},
      {R"(["momentum", 0, 3])", "ok"},
      {R"(["momentum", 0])",
       "invalid length 1, expected struct variant RecurrenceDirectPlaneProjectionManifest::Momentum with 2 elements"},
      {R"(["momentum", 0, 3, 4])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `kind`"},
      {R"({"parent": 0, "component": 1, "imaginary": true})", "missing field `kind`"},
      {R"({"kind": "parent-current", "parent": 0, "component": 1, "imaginary": true, "index": 2})",
       "unknown field `index`, expected one of `parent`, `component`, `imaginary`"},
      {R"({"kind": "parent-current", "parent": 256, "component": 1, "imaginary": true})",
       "invalid value: integer `256`, expected u8"},
      {R"({"kind": "parent-current", "parent": -1, "component": 1, "imaginary": true})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"kind": "momentum", "operand": 0, "lorentz_component": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"kind": "destination-amplitude", "component": 2})", "missing field `imaginary`"},
      {R"("momentum")", "invalid type: string \"momentum\", expected internally tagged enum "
                        "RecurrenceDirectPlaneProjectionManifest"},
  };
  expect_deserialize_cases<Plane>(plane_cases);

  // Omitting parameter_index works in an object, but an array must hold its place with null, so
  // two values after the tag are too short and three pass. The largest u64 is read exactly. One
  // more, 2^64, no longer parses as an integer and fails as a floating point type, whereas 2^32 is
  // still an integer and fails as out of range for u32.
  const std::vector<Case> scalar_cases = {
      {R"({"kind": "literal", "value": 2})", "ok"},
      {R"({"kind": "literal", "value": true})", "invalid type: boolean `true`, expected f64"},
      {R"(["exact-factor", true, false])", "invalid length 2, expected 1 element in sequence"},
      {R"(["exact-factor"])",
       "invalid length 0, expected struct variant RecurrenceDirectScalarProjectionManifest::ExactFactor with 1 element"},
      {R"(["intrinsic-scale-v1", 0, 0])",
       "invalid length 2, expected struct variant RecurrenceDirectScalarProjectionManifest::IntrinsicScale with 3 "
       "elements"},
      {R"(["intrinsic-scale-v1", 0, 0, null])", "ok"},
      {R"({"kind": "intrinsic-scale-v1", "constant_real_bits": 0, "constant_imag_bits": 0, "parameter_index": null})", "ok"},
      {R"({"kind": "intrinsic-scale-v1", "constant_real_bits": 18446744073709551615, "constant_imag_bits": 0})", "ok"},
      {R"({"kind": "intrinsic-scale-v1", "constant_real_bits": 18446744073709551616, "constant_imag_bits": 0})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"kind": "intrinsic-scale-v1", "constant_real_bits": 0, "constant_imag_bits": 0, "scale": 1})",
       "unknown field `scale`, expected one of `constant_real_bits`, `constant_imag_bits`, `parameter_index`"},
      {R"({"kind": "parameter", "index": 4294967296, "imaginary": false})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  expect_deserialize_cases<Scalar>(scalar_cases);
  // The row for this document only shows that it reads without an error; here the integer 2 is
  // shown to arrive as the double 2.0.
  EXPECT_EQ(Scalar::deserialize(parse_json_document(R"({"kind": "literal", "value": 2})")), (Scalar{Scalar::Literal{2.0}}));

  const std::string intrinsic_keys = "one of `constant_real_bits`, `constant_imag_bits`, `parameter_index`";
  // The result is the key's zero-based place in the field list, so the third key gives 2.
  EXPECT_EQ(Scalar::IntrinsicScale::field_index_bytes(as_bytes(std::string_view("parameter_index"))), 2u);
  // Byte C3 opens a two-byte UTF-8 sequence, but the letter l cannot continue it. The message
  // replaces just that byte with U+FFFD, encoded as EF BF BD, and keeps the letters after it.
  const std::string invalid_utf8 = "sc\xC3le";
  EXPECT_EQ(test::failure_of([&] { Scalar::IntrinsicScale::field_index_bytes(as_bytes(std::string_view(invalid_utf8))); })
                .message,
            "unknown field `sc\xEF\xBF\xBDle`, expected " + intrinsic_keys);
}

TEST(DirectTemplateReading, ParameterBindings) {
  // An empty list is valid, and 4294967295 is the largest index that fits. A whole number written
  // as 2.0 is still refused, since the type is judged before the value. When the tag is missing,
  // that is reported even if an unknown key such as slot is also present, because the permitted
  // keys depend on the variant.
  const std::vector<Case> cases = {
      {"[]", "ok"},
      {R"({"a": 1})", "invalid type: map, expected a sequence"},
      {R"([{"index": 3, "kind": "scalar"}, ["plane", 7], ["plane", 4294967295]])", "ok"},
      {R"([["plane"]])",
       "invalid length 0, expected struct variant RecurrenceDirectParameterBindingManifest::Plane with 1 element"},
      {R"([["plane", 7, 8]])", "invalid length 2, expected 1 element in sequence"},
      {"[[]]", "missing field `kind`"},
      {R"([{"kind": "Plane", "index": 1}])", "unknown variant `Plane`, expected `plane` or `scalar`"},
      {R"([{"kind": 0, "index": 1}])", "invalid type: integer `0`, expected variant identifier"},
      {R"([{"kind": "plane"}])", "missing field `index`"},
      {R"([{"kind": "plane", "index": 1, "slot": 2}])", "unknown field `slot`, expected `index`"},
      {R"([{"index": 1, "slot": 2}])", "missing field `kind`"},
      {R"([{"kind": "plane", "index": 4294967296}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"kind": "plane", "index": 2.0}])", "invalid type: floating point `2.0`, expected u32"},
      {R"(["plane"])", "invalid type: string \"plane\", expected internally tagged enum "
                       "RecurrenceDirectParameterBindingManifest"},
  };
  // The parsed list is dropped, so a row marked ok shows only that reading raised no error.
  expect_tree_cases(cases, [](const JsonValue& v) { deserialize_parameter_bindings(v); });
}

TEST(DirectTemplateReading, TemplatesAndBindings) {
  // Entry 1 is chosen because its payload binding is an array. The edits below address that
  // binding by position and would not fit the object form of entry 0.
  const std::string entry = json_at(kCatalogTemplates, "1");
  const std::string binding = json_at(entry, "payload_binding");
  // These names give the order of values in the array form. It differs from the order of keys in
  // the catalog text, where payload_binding is written last but here sits between
  // exact_expression_digest and backend.
  const std::vector<std::string_view> names = {
      "abi", "template_id", "direct_executor_id", "evaluator_binding_id", "evaluator_resolver_key", "role",
      "parent_arity", "parent_component_counts", "destination_component_count", "momentum_operand_count",
      "destination_operation", "coupling_slot_count", "parameter_slot_count", "semantic_template_ids",
      "exact_expression_digest", "payload_binding", "backend", "target_triple", "portable", "optimization_level",
      "alignment_bytes", "simd_axis", "destination_aliasing", "semantic_digest"};
  const auto read = RecurrenceDirectTemplateManifest::deserialize(parse_json_document(entry));
  // Whichever form is used, the result must be the same. Moving a field in the array order without
  // updating the names would break this comparison.
  EXPECT_EQ(RecurrenceDirectTemplateManifest::deserialize(parse_json_document(array_form(entry, names))), read);
  // A repeated key keeps its last value.
  std::string repeated = entry;
  // Offset 1 is just after the opening brace, and the next insert lands just before the closing
  // one. The role key then occurs three times, as closure, source and finalization, so both
  // keeping the first and keeping the middle value would be noticed.
  repeated.insert(1, R"("role": "closure", )");
  repeated.insert(repeated.size() - 1, R"(, "role": "finalization")");
  EXPECT_EQ(RecurrenceDirectTemplateManifest::deserialize(parse_json_document(repeated)).role, "finalization");

  const std::string template_keys =
      "one of `abi`, `template_id`, `direct_executor_id`, `evaluator_binding_id`, `evaluator_resolver_key`, `role`, "
      "`parent_arity`, `parent_component_counts`, `destination_component_count`, `momentum_operand_count`, "
      "`destination_operation`, `coupling_slot_count`, `parameter_slot_count`, `semantic_template_ids`, "
      "`exact_expression_digest`, `payload_binding`, `backend`, `target_triple`, `portable`, `optimization_level`, "
      "`alignment_bytes`, `simd_axis`, `destination_aliasing`, `semantic_digest`";
  // With two unknown keys, beta is reported although zeta was added first, and an unknown key is
  // reported ahead of a missing one. A dotted path reaches into the binding array: position 3 is
  // prepared_kernel_id and position 19 is contribution_parent_permutation. The 23-element binding
  // is made by cutting at the last comma, which works because the final element is a plain string
  // with no comma in it.
  const std::vector<Case> cases = {
      {array_form(entry, names, 23), "invalid length 23, expected struct RecurrenceDirectTemplateManifest with 24 elements"},
      {with_element(array_form(entry, names), "0"), "invalid length 25, expected fewer elements in array"},
      {json_with(json_with(entry, "zeta", "1"), "beta", "1"), "unknown field `beta`, expected " + template_keys},
      {json_with(json_without(entry, "semantic_digest"), "zeta", "1"), "unknown field `zeta`, expected " + template_keys},
      {"{}", "missing field `abi`"},
      {json_with(entry, "direct_executor_id", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {json_with(entry, "direct_executor_id", "-1"), "invalid value: integer `-1`, expected u32"},
      {json_with(entry, "portable", "1"), "invalid type: integer `1`, expected a boolean"},
      {json_with(entry, "payload_binding", "3"), "invalid type: integer `3`, expected struct RecurrenceDirectPayloadBindingManifest"},
      {json_with(entry, "payload_binding.3", "3.0"), "invalid type: floating point `3.0`, expected u32"},
      {json_with(entry, "payload_binding.19", "[0, 256]"), "invalid value: integer `256`, expected u8"},
      {json_with(entry, "payload_binding", binding.substr(0, binding.rfind(',')) + "]"),
       "invalid length 23, expected struct RecurrenceDirectPayloadBindingManifest with 24 elements"},
      {"null", "invalid type: null, expected struct RecurrenceDirectTemplateManifest"},
  };
  expect_deserialize_cases<RecurrenceDirectTemplateManifest>(cases);

  // A binding array with nulls reads like the object that leaves them out.
  const std::vector<std::string_view> binding_names = {
      "abi", "kind", "payload_digest", "prepared_kernel_id", "runtime_template", "payload_paths",
      "source_application_path", "source_application_sha256", "source_application_abi", "direct_application_abi",
      "native_entry_point", "role", "destination_operation", "exact_factor_scalar_slots", "state_plane_indices",
      "parameter_bindings", "input_plane_count", "scalar_input_count", "output_alias_inputs",
      "contribution_parent_permutation", "input_plane_projections", "scalar_projections", "intrinsic_contract_digest",
      "prepared_template_semantic_digest"};
  // Rebuilds the positional binding as an object by pairing position i with name i, so the name
  // list must keep the array's order and length.
  std::string binding_object = "{";
  for (std::size_t i = 0; i < binding_names.size(); ++i) {
    const std::string value = json_at(binding, std::to_string(i));
    // Drops the three null positions, leaving 21 of the 24 keys in the object.
    if (value == "null") continue;
    // The separator depends on the text built so far, not on i, so it would stay right even if the
    // first position were skipped. A length of 1 means only the opening brace is there.
    binding_object += (binding_object.size() > 1 ? ", \"" : "\"") + std::string(binding_names[i]) + "\": " + value;
  }
  binding_object += "}";
  const auto as_object = read_json_value<RecurrenceDirectPayloadBindingManifest>(parse_json_document(binding_object));
  // Equality with the array-form binding shows that a left-out optional key and a null in its
  // place mean the same.
  EXPECT_EQ(as_object, read.payload_binding);
  EXPECT_FALSE(as_object.runtime_template.has_value());
  // Null is also accepted when the key is written out in an object: the kernel id that was 26
  // becomes empty instead of causing a type error.
  EXPECT_EQ(read_json_value<RecurrenceDirectPayloadBindingManifest>(
                parse_json_document(json_with(binding_object, "prepared_kernel_id", "null")))
                .prepared_kernel_id,
            std::nullopt);
}

}  // namespace
}  // namespace trindle
