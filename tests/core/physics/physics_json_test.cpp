/*
 * Checks the exact JSON text that the physics writers produce, from single numbers and strings up
 * to whole records and runtime metadata. The value tests call the json_write functions on a fresh
 * string; the document tests pass a ProcessPhysics through write_physics_json, and
 * read_json_document closes the loop by parsing the result again. One record is built in memory
 * and reaches the writer without the reader, while the fixture records arrive through it. Key
 * order, spacing and number layout are part of the expected text, so changing them in the writers
 * shows here.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "engine/physics/physics_json.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "json/record.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// The writer appends to a string it is given, so a new empty one per call keeps the result to this
// value alone.
std::string real_text(double value) {
  std::string out;
  json_write_real(out, value);
  return out;
}

std::string value_text(const JsonValue& value) {
  std::string out;
  json_write_value(out, value);
  return out;
}

// Finite values come out in the shortest digits that identify the double, and a whole number keeps
// ".0" so that it reads back as a real. The table brackets both switches of layout: 1e15 is still
// positional and 1e16 has an exponent, 1e-5 is still positional and 1e-6 has an exponent. A
// positive exponent carries a plus sign. NaN and the infinities have no JSON number and become
// null.
TEST(PhysicsJsonValues, RealLayout) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {250.0, "250.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {91.1876, "91.1876"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {-1e21, "-1e+21"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(real_text(value), text) << text;
}

TEST(PhysicsJsonValues, StringsAndHeldValues) {
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"plain /", R"("plain /")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f caf\xc3\xa9 \xe2\x82\xac", "\"\x7f caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const auto& [text, expected] : strings) {
    std::string out;
    json_write_string(out, text);
    EXPECT_EQ(out, expected);
  }

  // Objects in ascending byte order of their keys, numbers by their class.
  const JsonValue object(JsonObject{
      {"b", JsonValue(std::uint64_t{18446744073709551615u})},
      {"a", JsonValue(JsonArray{JsonValue(std::int64_t{-3}), JsonValue(2.0), JsonNull{}, JsonValue(false)})},
      {"B", JsonValue(JsonObject{})},
  });
  // "B" is byte 0x42 and so precedes "a" (0x61) and "b" (0x62), although it was inserted last. The
  // unsigned maximum must keep all its digits; written as a double it would read
  // 1.8446744073709552e+19.
  EXPECT_EQ(value_text(object), R"({"B":{},"a":[-3,2.0,null,false],"b":18446744073709551615})");
}

// A small record touching every value form.
ProcessPhysics small_physics() {
  ProcessPhysics p;
  p.schema_version = 1;
  p.kind = "velmorra-resolved-physics";
  p.process_id = "ee_a";
  p.process = "e+ e- > a";
  p.color_accuracy = ColorAccuracy::Lc;
  // The count of 1 must equal the number of structural zeros in the helicity list below, or
  // validation fails.
  p.coverage = {"complete", "selected", "physical-lc-flows", 1};
  const std::array<std::string, 4> components = {"E", "px", "py", "pz"};
  // Slots 0, 2, 1 differ from the indices 0, 1, 2, so a writer that mixed up the two fields would
  // be noticed.
  p.external_particles = {{0, 1, "e+", -11, ParticleRole::Initial, 0, components},
                          {1, 2, "e-", 11, ParticleRole::Initial, 2, components},
                          {2, 3, "a", 22, ParticleRole::Final, 1, components}};
  // The second helicity is the structural zero: not computed, coefficient 0.0, and still naming a
  // computed representative.
  p.helicities = {{"h:1,-1,1", 0, {1, -1, 1}, true, false, "h:1,-1,1", 1.0},
                  {"h:1,1,1", 1, {1, 1, 1}, false, true, "h:1,-1,1", 0.0}};
  // A coefficient of one third needs all sixteen digits in the text. The flow is computed, so it
  // must represent itself.
  p.color_components = {LcColorFlow{"flow:2,1", 0, {2, 1}, true, "flow:2,1", 1.0 / 3.0}};
  p.reduction = {ReductionKind::LcDiagonal, {{"1", "h:1,-1,1", "flow:2,1", {"h:1,-1,1"}, {"flow:2,1"}}}};
  // The numbers are picked from both sides of the layout switches: 1e-6 and 1e16 need exponents,
  // and -0.0 must keep its sign. The derived parameter has to be immutable to pass validation.
  p.model_parameters = {{"MZ", ParameterKind::Mass, 91.1876, -0.0, true},
                        {"tiny", ParameterKind::Derived, 1e-6, 1e16, false}};
  p.selectors = {true, true, false};
  // "z" goes in before "a", yet the expected text has "a" first, since extensions are written in
  // key order.
  p.extensions.emplace("z", JsonValue(JsonObject{{"a", JsonValue(std::string("line\nbreak\x01"))},
                                                 {"b", JsonValue(1e-5)}}));
  p.extensions.emplace("a", JsonValue(JsonArray{JsonValue(std::uint64_t{7}), JsonValue(2.5e-7), JsonNull{}}));
  return p;
}

TEST(PhysicsJsonDocument, ExactText) {
  const ProcessPhysics physics = small_physics();
  // Establishes that the record obeys the rules, so the text below is that of a valid document.
  EXPECT_EQ(outcome_of([&] { validate_process_physics(physics); }), test::ok());
  // Fields follow the declaration order of the record, with no spaces between tokens and no
  // newline at the end. Only the extensions are sorted by key.
  const std::string expected =
      R"({"schema_version":1,"kind":"velmorra-resolved-physics","process_id":"ee_a","process":"e+ e- > a",)"
      R"("color_accuracy":"lc","coverage":{"helicities":"complete","color":"selected",)"
      R"("color_kind":"physical-lc-flows","structural_zero_helicity_count":1},"external_particles":[)"
      R"({"index":0,"label":1,"particle":"e+","pdg":-11,"role":"initial","momentum_slot":0,)"
      R"("momentum_components":["E","px","py","pz"]},)"
      R"({"index":1,"label":2,"particle":"e-","pdg":11,"role":"initial","momentum_slot":2,)"
      R"("momentum_components":["E","px","py","pz"]},)"
      R"({"index":2,"label":3,"particle":"a","pdg":22,"role":"final","momentum_slot":1,)"
      R"("momentum_components":["E","px","py","pz"]}],"helicities":[)"
      R"({"id":"h:1,-1,1","index":0,"values":[1,-1,1],"computed":true,"structural_zero":false,)"
      R"("representative_id":"h:1,-1,1","coefficient":1.0},)"
      R"({"id":"h:1,1,1","index":1,"values":[1,1,1],"computed":false,"structural_zero":true,)"
      R"("representative_id":"h:1,-1,1","coefficient":0.0}],"color_components":[)"
      R"({"kind":"lc-flow","id":"flow:2,1","index":0,"word":[2,1],"computed":true,"representative_id":"flow:2,1",)"
      R"("coefficient":0.3333333333333333}],"reduction":{"kind":"lc-diagonal","groups":[)"
      R"({"id":"1","representative_helicity_id":"h:1,-1,1","representative_color_id":"flow:2,1",)"
      R"("physical_helicity_ids":["h:1,-1,1"],"physical_color_ids":["flow:2,1"]}]},"model_parameters":[)"
      R"({"name":"MZ","kind":"mass","default_real":91.1876,"default_imaginary":-0.0,"mutable":true},)"
      R"({"name":"tiny","kind":"derived","default_real":1e-6,"default_imaginary":1e+16,"mutable":false}],)"
      R"("selectors":{"helicity":true,"color_flow":true,"contracted_color":false},)"
      R"("extensions":{"a":[7,2.5e-7,null],"z":{"a":"line\nbreak\u0001","b":0.00001}}})";
  EXPECT_EQ(write_physics_json(physics), expected);
}

// Emptied lists and maps must still be written, as [] and {}, instead of dropping their keys. The
// two colour-component forms also differ in their fields: a contracted one has a description but
// no word, computed flag, representative or coefficient.
TEST(PhysicsJsonDocument, ContractedAndEmptyParts) {
  ProcessPhysics physics = test::contracted_physics(read_json_document<ProcessPhysics>(test::valid_physics_json()));
  physics.reduction.groups.clear();
  physics.model_parameters.clear();
  physics.extensions.clear();
  const std::string text = write_physics_json(physics);
  // Starts at the colour components and runs to the last brace, so everything from there on is
  // compared exactly.
  const std::string tail =
      R"("color_components":[{"kind":"contracted-color","id":"contracted","index":0,)"
      R"("description":"sum over colours"}],"reduction":{"kind":"contracted-color","groups":[]},)"
      R"("model_parameters":[],"selectors":{"helicity":true,"color_flow":false,"contracted_color":false},)"
      R"("extensions":{}})";
  // Guards the subtraction below: the sizes are unsigned, and a shorter text would wrap around to
  // a huge offset.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find(R"("color_accuracy":"nlc")"), std::string::npos);
}

// Compares records, not texts, because the fixture's spelling is not kept: its coefficient 1 is
// written back as 1.0, and the role {"final": null} comes back as the plain string "final".
TEST(PhysicsJsonDocument, ReadsBackEqual) {
  const ProcessPhysics fixture = read_json_document<ProcessPhysics>(test::valid_physics_json());
  for (const ProcessPhysics& physics : {fixture, small_physics(), test::contracted_physics(fixture)}) {
    EXPECT_EQ(read_json_document<ProcessPhysics>(write_physics_json(physics)), physics) << physics.process_id;
  }
}

TEST(PhysicsJsonDocument, WritesTheCellsRecordOrItsFailure) {
  const std::string payload = test::valid_physics_json();
  PhysicsSourceServices services;
  // Ignores the name it is asked for and hands out a fresh byte copy of the payload. The payload
  // is captured by reference, so it has to outlive the cell's use of this function.
  services.read_payload = [&](std::string_view) {
    const ByteSpan bytes = as_bytes(payload);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  };
  // Accepts any record, which keeps the identity comparison out of this test.
  services.check_matches_process = [](const ProcessPhysics&, const ProcessIdentity&, std::string_view) {};
  const ProcessPhysicsCell cell(PhysicsPayloadSource{"physics.json", {}}, services);
  // The cell was given a source and not a record, so the expected text can only appear if the
  // payload is read and parsed on the way.
  EXPECT_EQ(process_physics_json(cell), write_physics_json(read_json_document<ProcessPhysics>(payload)));

  // A default-constructed cell has neither a record nor a source to read one from.
  const ProcessPhysicsCell failed;
  const Outcome expected{"Internal", "process-physics cell has no value or deferred source"};
  EXPECT_EQ(outcome_of([&] { process_physics_json(failed); }), expected);
  // Asked a second time, the cell must report the same failure, so the first attempt may not leave
  // it looking resolved.
  EXPECT_EQ(outcome_of([&] { process_physics_json(failed); }), expected);
}

// Writes one metadata object twice: first with its optional fields unset, then with them set.
// Comparing both texts shows that the key list and its order do not depend on which values are
// present.
TEST(PhysicsJsonMetadata, ExactText) {
  RuntimeMetadata m;
  m.abi_version = 3;
  // The largest 32-bit value, and further down the largest 64-bit one, must be printed as plain
  // integers without sign or exponent.
  m.schema_version = 4294967295u;
  m.execution_mode = "compiled";
  m.process = "u u~ > d d~";
  m.process_key = "uu_ddx";
  m.representative_process = "d d~ > u u~";
  m.representative_process_key = "ddx_uux";
  m.external_permutation = {1, 0, 3, 2};
  m.color_accuracy = "lc";
  m.external_pdg_order = {2, -2, 1, -1};
  m.external_count = 4;
  m.current_count = 12;
  m.source_count = 4;
  m.interaction_count = 9;
  m.stage_count = 2;
  m.amplitude_output_count = 18446744073709551615u;
  // An unset optional is written as null and its key stays in place.
  EXPECT_EQ(write_runtime_metadata_json(m),
            R"({"abi_version":3,"schema_version":4294967295,"execution_mode":"compiled","prepared_backend":null,)"
            R"("eager_effective_point_tile_size":null,"eager_workspace_bytes":null,)"
            R"("on_the_fly_requested_query_construction_threads":null,)"
            R"("on_the_fly_effective_query_construction_threads":null,)"
            R"("compiled_direct_minimum_effective_tile_capacity":null,)"
            R"("compiled_direct_maximum_physical_scalar_values_per_point":null,)"
            R"("compiled_direct_maximum_hot_scalar_values_per_point":null,)"
            R"("compiled_direct_maximum_source_scalar_values_per_point":null,)"
            R"("compiled_direct_maximum_reduction_scalar_values_per_point":null,)"
            R"("process":"u u~ > d d~","process_key":"uu_ddx","representative_process":"d d~ > u u~",)"
            R"("representative_process_key":"ddx_uux","external_permutation":[1,0,3,2],"permutation_alias_of":null,)"
            R"("final_state_permutation_alias_of":null,"color_accuracy":"lc","external_pdg_order":[2,-2,1,-1],)"
            R"("external_count":4,"current_count":12,"source_count":4,"interaction_count":9,"stage_count":2,)"
            R"("amplitude_output_count":18446744073709551615})");

  // The quotes inside the value must be escaped in the output.
  m.prepared_backend = "cpu\"avx2\"";
  // The numbers 1 to 8 are all different, so two exchanged fields would change the text. The last
  // field of the series gets 0, which has to appear as 0 and not as null, because it is set.
  m.eager_effective_point_tile_size = 1;
  m.eager_workspace_bytes = 2;
  m.on_the_fly_requested_query_construction_threads = 3;
  m.on_the_fly_effective_query_construction_threads = 4;
  m.compiled_direct_minimum_effective_tile_capacity = 5;
  m.compiled_direct_maximum_physical_scalar_values_per_point = 6;
  m.compiled_direct_maximum_hot_scalar_values_per_point = 7;
  m.compiled_direct_maximum_source_scalar_values_per_point = 8;
  m.compiled_direct_maximum_reduction_scalar_values_per_point = 0;
  m.external_permutation.clear();
  m.permutation_alias_of = "d d~ > u u~";
  // An empty string that is set is written as "", distinct from the null of the first half. The
  // cleared permutation likewise becomes [].
  m.final_state_permutation_alias_of = "";
  EXPECT_EQ(write_runtime_metadata_json(m),
            R"({"abi_version":3,"schema_version":4294967295,"execution_mode":"compiled",)"
            R"("prepared_backend":"cpu\"avx2\"","eager_effective_point_tile_size":1,"eager_workspace_bytes":2,)"
            R"("on_the_fly_requested_query_construction_threads":3,)"
            R"("on_the_fly_effective_query_construction_threads":4,)"
            R"("compiled_direct_minimum_effective_tile_capacity":5,)"
            R"("compiled_direct_maximum_physical_scalar_values_per_point":6,)"
            R"("compiled_direct_maximum_hot_scalar_values_per_point":7,)"
            R"("compiled_direct_maximum_source_scalar_values_per_point":8,)"
            R"("compiled_direct_maximum_reduction_scalar_values_per_point":0,)"
            R"("process":"u u~ > d d~","process_key":"uu_ddx","representative_process":"d d~ > u u~",)"
            R"("representative_process_key":"ddx_uux","external_permutation":[],)"
            R"("permutation_alias_of":"d d~ > u u~","final_state_permutation_alias_of":"","color_accuracy":"lc",)"
            R"("external_pdg_order":[2,-2,1,-1],"external_count":4,"current_count":12,"source_count":4,)"
            R"("interaction_count":9,"stage_count":2,"amplitude_output_count":18446744073709551615})");
}

}  // namespace
}  // namespace trindle
