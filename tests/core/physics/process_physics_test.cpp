/*
 * Pins down how a process physics record is read from JSON and which rules it must then satisfy.
 * Reading and validating are separate steps: read_json_document settles types, integer ranges,
 * enum spellings and the presence of fields, while validate_process_physics checks the values of
 * the finished record and how they agree. The reader tests compare values or messages for given or
 * edited texts; the rule tests edit a parsed copy, which can also hold values such as NaN that
 * JSON has no number for. Messages are compared in full, so their wording and the order of the
 * checks are part of what is tested.
 */
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "records/process_physics.hpp"
#include "json/record.hpp"
#include "physics/physics_fixture.hpp"
#include "support/artifact_fixture.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Parses the text anew on each call, so a test may change its record without affecting another.
ProcessPhysics fixture() { return read_json_document<ProcessPhysics>(test::valid_physics_json()); }

// The reader's message without its position.
template <typename T>
std::string read_error(std::string_view text) {
  // Only the reader's own error type is caught. An exception of another type passes through and
  // fails the test, so it cannot be taken for a read message.
  try {
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    const std::string& message = error.message();
    // If the message has no position, find returns npos and substr keeps the whole text.
    return message.substr(0, message.find(" at line "));
  }
  // Stands for a text that was accepted, which lets one table hold both accepted and rejected
  // inputs.
  return "ok";
}

// Goes through the fixture's unusual spellings one by one and ends with validation, so the
// starting point of the rule tests is known to pass before they break it.
TEST(ProcessPhysicsRead, ReadsTheObjectForm) {
  const ProcessPhysics physics = fixture();
  EXPECT_EQ(physics.schema_version, 1u);
  EXPECT_EQ(physics.process_id, "uu_ddx");
  EXPECT_EQ(physics.color_accuracy, ColorAccuracy::Lc);
  EXPECT_EQ(physics.coverage, (Coverage{"complete", "complete", "physical-lc-flows", 1}));

  // The size checks use ASSERT because the lines after them index into the list.
  ASSERT_EQ(physics.external_particles.size(), 4u);
  const ExternalParticle& last = physics.external_particles[3];
  EXPECT_EQ(last.pdg, -1);
  EXPECT_EQ(last.role, ParticleRole::Final);  // written {"final": null}
  EXPECT_EQ(last.momentum_slot, 2u);
  EXPECT_EQ(last.momentum_components, (std::array<std::string, 4>{"E", "px", "py", "pz"}));

  ASSERT_EQ(physics.helicities.size(), 4u);
  EXPECT_EQ(physics.helicities[0].coefficient, 1.0);  // written as the integer 1
  EXPECT_EQ(physics.helicities[1].values, (std::vector<std::int32_t>{-1, 1, -1, 1}));
  // The sign is tested directly because -0.0 compares equal to 0.0, so an equality check would not
  // notice its loss.
  EXPECT_TRUE(std::signbit(physics.helicities[2].coefficient));
  EXPECT_TRUE(physics.helicities[2].structural_zero);

  // The second flow carries its tag last.
  ASSERT_EQ(physics.color_components.size(), 2u);
  const LcColorFlow expected_flow{"flow-2", 1, {1, 2, 3, 4}, false, "flow-1", 2.0};
  // std::get throws if the component was read as the contracted form, so this also checks which
  // alternative the tag selected.
  EXPECT_EQ(std::get<LcColorFlow>(physics.color_components[1]), expected_flow);

  EXPECT_EQ(physics.reduction.kind, ReductionKind::LcDiagonal);
  ASSERT_EQ(physics.reduction.groups.size(), 2u);
  EXPECT_EQ(physics.reduction.groups[0].physical_color_ids, (std::vector<std::string>{"flow-1", "flow-2"}));
  ASSERT_EQ(physics.model_parameters.size(), 3u);
  EXPECT_EQ(physics.model_parameters[2].kind, ParameterKind::Derived);
  EXPECT_FALSE(physics.model_parameters[2].is_mutable);
  EXPECT_TRUE(physics.model_parameters[0].is_mutable);
  EXPECT_EQ(physics.selectors, (SelectorCapabilities{true, true, false}));

  // A repeated key keeps its last value; nested objects are held in key order; numbers keep
  // their class.
  EXPECT_EQ(to_json_text(physics.extensions.at("note")), "\"last\"");
  EXPECT_EQ(to_json_text(physics.extensions.at("producer")), R"({"b":[1,-2,2.5,null,true],"name":"velmorra"})");
  // Entry 0 is "b" although the text has "name" first, because the held object is sorted by key.
  const JsonArray& numbers = physics.extensions.at("producer").as_object()[0].second.as_array();
  // The class follows from the spelling: 1 is unsigned, -2 is signed and 2.5 is a float. The
  // writer uses it to choose between integer and real layout.
  EXPECT_TRUE(numbers[0].is_unsigned());
  EXPECT_TRUE(numbers[1].is_signed());
  EXPECT_TRUE(numbers[2].is_float());

  EXPECT_EQ(outcome_of([&] { validate_process_physics(physics); }), ok());
}

// The top-level record as an array of its first `count` field values, in declaration order.
std::string array_form(std::size_t count) {
  // In the array form a field is known only by its position, so this list has to follow the order
  // in which the reader takes the fields. A field added to the record needs its place here and new
  // counts in the test below.
  static constexpr std::string_view kOrder[] = {
      "schema_version", "kind", "process_id",  "process",          "color_accuracy", "coverage",  "external_particles",
      "helicities",     "color_components",    "reduction",        "model_parameters", "selectors", "extensions"};
  // Parsed as a generic value and not as a ProcessPhysics, so only the outermost level becomes an
  // array. The inner parts remain objects, and the role written {"final": null} keeps that form.
  const JsonValue object = parse_json_document(test::valid_physics_json());
  JsonArray elements;
  // The result of find is dereferenced at once, so each name must exist in the fixture, and count
  // may not exceed the 13 names.
  for (std::size_t i = 0; i < count; ++i) elements.push_back(*object.find(kOrder[i]));
  return to_json_text(JsonValue(std::move(elements)));
}

// A record may be given as an array of its values in place of an object, and both forms must yield
// equal records. The counts 13, 12 and 11 probe the end of the list, where the last field is
// optional and the one before it is not.
TEST(ProcessPhysicsRead, ReadsTheArrayForm) {
  const ProcessPhysics object_form = fixture();
  EXPECT_EQ(read_json_document<ProcessPhysics>(array_form(13)), object_form);

  // With 12 elements the extensions are absent and default to an empty map.
  ProcessPhysics without_extensions = object_form;
  without_extensions.extensions.clear();
  EXPECT_EQ(read_json_document<ProcessPhysics>(array_form(12)), without_extensions);
  // With 11 elements the selectors are absent too, and they have no default. The message still
  // speaks of 13 elements, although 12 are enough.
  EXPECT_EQ(read_error<ProcessPhysics>(array_form(11)), "invalid length 11, expected struct ProcessPhysics with 13 elements");

  // Without `extensions` in the object form the map is empty.
  const std::string text = test::valid_physics_json();
  // Cuts before the comma that precedes the key, so that one added brace closes the record
  // correctly.
  const std::string no_extensions = text.substr(0, text.find(",\n  \"extensions\"")) + "}";
  EXPECT_EQ(read_json_document<ProcessPhysics>(no_extensions), without_extensions);

  // A contracted component in the array form.
  EXPECT_EQ(read_json_document<ColorComponent>(R"(["contracted-color", "c", 0, "sum over colours"])"),
            ColorComponent(ContractedColor{"c", 0, "sum over colours"}));
}

// One reader case: the part `from` of a valid text is exchanged for `to`, and `message` is what
// read_error then returns, "ok" if the edit is accepted. `from` has to match the text exactly,
// spaces included.
struct EditCase {
  std::string_view from;
  std::string_view to;
  std::string message;
};

// Every case changes one detail of a valid text, so the message belongs to that detail. The
// failures divide into wrong type, integer outside its range, unknown enum spelling, wrong length
// and absent field.
TEST(ProcessPhysicsRead, FieldErrors) {
  const std::string physics = test::valid_physics_json();
  // A null for the extensions is an error, although leaving the key out is allowed; the old map
  // moves to an unknown key "x" so that the text stays well formed. The value 4294967296 is 2 to
  // the power 32, one more than an unsigned 32-bit field can hold. Enum names are case-sensitive,
  // so "LC" is not "lc".
  const EditCase physics_cases[] = {
      {R"("extensions": {"producer")", R"("extensions": null, "x": {"producer")", "invalid type: null, expected a map"},
      {R"("schema_version": 1)", R"("schema_version": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("process": "u u~ > d d~")", R"("process": null)", "invalid type: null, expected a string"},
      {R"("color_accuracy": "lc")", R"("color_accuracy": "LC")", "unknown variant `LC`, expected one of `lc`, `nlc`, `full`"},
  };
  for (const EditCase& c : physics_cases) {
    EXPECT_EQ(read_error<ProcessPhysics>(test::edited(physics, c.from, c.to)), c.message) << c.to;
  }

  // A single particle is read by itself, so each edit finds its place without the other three
  // particles getting in the way.
  const std::string particle = R"({"index": 0, "label": 1, "particle": "u", "pdg": 2, "role": "initial",
                                   "momentum_slot": 0, "momentum_components": ["E", "px", "py", "pz"]})";
  // The signed 32-bit limits are tested on both sides: 2147483648 is one too many, while
  // -2147483648 just fits. An integer field refuses 1.0 even though its value is whole. The
  // largest 64-bit slot reads without error, because whether slots form a permutation is left to
  // validation. A short component array reports its length, but a fifth element is reported as
  // trailing characters, since reading stops after four.
  const EditCase particle_cases[] = {
      {R"("pdg": 2)", R"("pdg": 2147483648)", "invalid value: integer `2147483648`, expected i32"},
      {R"("pdg": 2)", R"("pdg": -2147483648)", "ok"},
      {R"("index": 0)", R"("index": -1)", "invalid value: integer `-1`, expected usize"},
      {R"("index": 0)", R"("index": 1.0)", "invalid type: floating point `1.0`, expected usize"},
      {R"("momentum_slot": 0)", R"("momentum_slot": 18446744073709551615)", "ok"},
      {R"("role": "initial")", R"("role": "Initial")", "unknown variant `Initial`, expected `initial` or `final`"},
      {R"("pz"])", R"("pz", "q"])", "trailing characters"},
      {R"(, "pz"])", R"(])", "invalid length 3, expected an array of length 4"},
      {R"(["E", "px", "py", "pz"])", R"({"E": 0})", "invalid type: map, expected an array of length 4"},
      {R"("px")", R"(7)", "invalid type: integer `7`, expected a string"},
      {R"(, "particle": "u")", "", "missing field `particle`"},
  };
  for (const EditCase& c : particle_cases) {
    EXPECT_EQ(read_error<ExternalParticle>(test::edited(particle, c.from, c.to)), c.message) << c.to;
  }

  // A quoted number is not converted, and the error from inside the list is passed on unchanged.
  EXPECT_EQ(read_error<Helicity>(R"(["h", 0, [1, "1"], true, false, "h", 1])"), "invalid type: string \"1\", expected i32");
  // Six of seven values: the coefficient is absent and has no default.
  EXPECT_EQ(read_error<Helicity>(R"(["h", 0, [1], true, false, "h"])"),
            "invalid length 6, expected struct Helicity with 7 elements");
  EXPECT_EQ(read_error<Coverage>(R"(["complete", "complete", "physical-lc-flows"])"),
            "invalid length 3, expected struct Coverage with 4 elements");
  // "lc" is a valid colour accuracy but not a reduction kind, so the two sets of names are kept
  // apart.
  EXPECT_EQ(read_error<Reduction>(R"({"kind": "lc", "groups": []})"),
            "unknown variant `lc`, expected `lc-diagonal` or `contracted-color`");
  EXPECT_EQ(read_error<ModelParameter>(R"(["m", "Mass", 1, 0, true])"),
            "unknown variant `Mass`, expected one of `normalization`, `mass`, `width`, `coupling`, `external`, `derived`");
  // One value beyond the last field is refused, not ignored.
  EXPECT_EQ(read_error<ModelParameter>(R"(["m", "mass", 1, 0, true, 1])"), "trailing characters");
  EXPECT_EQ(read_error<SelectorCapabilities>(R"({"helicity": true, "color_flow": 1, "contracted_color": false})"),
            "invalid type: integer `1`, expected a boolean");
}

// A colour component is either of two structs, chosen by the tag "kind". The errors show how the
// tag is treated: it may stand anywhere in an object but must be there exactly once, and in an
// array it comes first.
TEST(ProcessPhysicsRead, ColorComponentErrors) {
  // The tag is taken out before the struct is read, so it appears neither in the list of expected
  // fields nor in the lengths. The five-element contracted array therefore counts as length 4 with
  // 3 expected, and ["lc-flow", "f", 0] counts as 2. A second tag is refused even if it repeats
  // the same value. Unlike the top-level record, an LC flow rejects keys it does not know. A bare
  // string fails because it is neither an object nor an array.
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {R"({"kind": "lc-flow", "id": "f", "index": 0, "word": [], "computed": true, "representative_id": "f",
          "coefficient": 1, "description": "d"})",
       "unknown field `description`, expected one of `id`, `index`, `word`, `computed`, `representative_id`, "
       "`coefficient`"},
      {R"(["contracted-color", "c", 0, "d", "extra"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["lc-flow", "f", 0])", "invalid length 2, expected struct LcColorFlow with 6 elements"},
      {R"({"id": "c", "kind": "contracted"})", "unknown variant `contracted`, expected `lc-flow` or `contracted-color`"},
      {R"({"id": "c", "index": 0, "description": "d"})", "missing field `kind`"},
      {R"({"kind": "contracted-color", "id": "c", "index": 0, "kind": "contracted-color", "description": "d"})",
       "duplicate field `kind`"},
      {R"("lc-flow")", "invalid type: string \"lc-flow\", expected internally tagged enum ColorComponent"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ColorComponent>(c.text), c.message) << c.text;
}

// These calls work on an open JsonTextReader, for use inside a larger text, where
// read_json_document would demand that the whole input be used up.
TEST(ProcessPhysicsRead, ReadersAtAPosition) {
  // The record reader stops after the record.
  const std::string text = test::valid_physics_json() + "trailing";
  JsonTextReader reader(text);
  EXPECT_EQ(ProcessPhysics::deserialize(reader), fixture());
  // The reader halts right behind the closing brace: even the newline at the end of the fixture is
  // left for the caller.
  EXPECT_EQ(text.substr(reader.offset()), "\ntrailing");

  // A null gives an empty optional here instead of a type error, so a caller can tell an absent
  // reduction from a malformed one.
  JsonTextReader null_reduction("null");
  EXPECT_FALSE(deserialize_reduction(null_reduction).has_value());
  JsonTextReader reduction(R"(["contracted-color", []])");
  // The array form works at this level too, and an empty group list is accepted by the reader.
  EXPECT_EQ(deserialize_reduction(reduction), (Reduction{ReductionKind::ContractedColor, {}}));
  // An enum value without data may be written as an object with one key and a null, just like the
  // fixture's role {"final": null}.
  JsonTextReader accuracy(R"({"full": null})");
  EXPECT_EQ(deserialize_color_accuracy(accuracy), ColorAccuracy::Full);
}

// ---------------------------------------------------------------------------------------------
// Rules.

LcColorFlow& flow(ProcessPhysics& p, std::size_t k) { return std::get<LcColorFlow>(p.color_components[k]); }

// Only the first rule, on kind and schema version, fails with this category; the later ones use
// the artifact category.
Outcome compatibility(std::string message) { return {"Compatibility", std::move(message)}; }

// NaN gets a case apart from infinity because every ordering comparison with it is false: a check
// that only asked whether a coefficient is below zero would let NaN pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case takes a valid record, applies one edit and names the single outcome expected.
// Validation stops at its first failure, so an edit that breaks several rules also proves which
// one comes first. The numbered groups follow the order of the checks, and the cases expecting
// ok() mark edits that look suspicious but are allowed.
TEST(ProcessPhysicsRules, EachRuleWithItsMessage) {
  using Edit = std::function<void(ProcessPhysics&)>;
  // Some neighbouring rules differ only in fine points. Slot 7 gives the slots 0, 1, 7, 2: none is
  // reused, so rule 5 passes and the permutation check of rule 6 fails. A helicity coefficient of
  // -0.5 is refused by rule 7, but -0.0 is not below zero and gets as far as rule 8, which wants a
  // positive value for a nonzero helicity. A helicity that is not computed may not name itself as
  // representative, yet h1 may move from h0 to h3, because h3 is computed.
  const struct {
    Edit edit;
    Outcome expected;
  } cases[] = {
      // 1: kind and schema, before anything else.
      {[](ProcessPhysics& p) { p.kind = "velmorra-physics"; },
       compatibility("unsupported runtime physics kind \"velmorra-physics\" schema 1; regenerate the artifact with "
                     "VelMorra 0.1 or newer")},
      {[](ProcessPhysics& p) {
         // This record also has too few particles and an empty process name. The schema message
         // must still win, since the later rules are only meaningful for a known schema.
         p.schema_version = 2;
         p.external_particles.resize(2);
         p.process.clear();
       },
       compatibility("unsupported runtime physics kind \"velmorra-resolved-physics\" schema 2; regenerate the artifact "
                     "with VelMorra 0.1 or newer")},
      // 2
      {[](ProcessPhysics& p) {
         // Breaks rules 2 and 3 together; the particle count is reported, so it is checked before
         // the process name.
         p.external_particles.resize(2);
         p.process.clear();
       },
       artifact("runtime physics requires at least three particles and one helicity")},
      {[](ProcessPhysics& p) { p.helicities.clear(); },
       artifact("runtime physics requires at least three particles and one helicity")},
      // 3
      {[](ProcessPhysics& p) { p.process.clear(); }, artifact("runtime physics has an invalid process or coverage value")},
      {[](ProcessPhysics& p) { p.coverage.helicities = "partial"; },
       artifact("runtime physics has an invalid process or coverage value")},
      {[](ProcessPhysics& p) { p.coverage.color = "Complete"; },
       artifact("runtime physics has an invalid process or coverage value")},
      {[](ProcessPhysics& p) { p.coverage.color_kind = "lc-flows"; },
       artifact("runtime physics has an invalid process or coverage value")},
      {[](ProcessPhysics& p) { p.coverage.color = "contracted"; }, ok()},
      // 4
      {[](ProcessPhysics& p) { p.process_id = "-uu"; }, artifact("invalid process id \"-uu\"")},
      // 5
      {[](ProcessPhysics& p) { p.external_particles[1].label = 3; },
       artifact("external particle 1 has inconsistent index/label metadata")},
      {[](ProcessPhysics& p) { p.external_particles[2].index = 3; },
       artifact("external particle 2 has inconsistent index/label metadata")},
      {[](ProcessPhysics& p) { p.external_particles[2].particle.clear(); },
       artifact("external particle 2 has an empty particle name")},
      {[](ProcessPhysics& p) { p.external_particles[1].momentum_slot = 0; },
       artifact("external particle 1 reuses momentum slot 0")},
      {[](ProcessPhysics& p) { p.external_particles[0].momentum_components[0] = "e"; },
       artifact("external particle 0 must use momentum components [E, px, py, pz]")},
      // 6
      {[](ProcessPhysics& p) { p.external_particles[2].momentum_slot = 7; },
       artifact("external particle momentum slots must form a complete zero-based permutation")},
      // 7
      {[](ProcessPhysics& p) { p.helicities[1].id = "h 1"; }, artifact("invalid helicity id \"h 1\"")},
      {[](ProcessPhysics& p) { p.helicities[1].representative_id.clear(); },
       artifact("invalid representative helicity id \"\"")},
      {[](ProcessPhysics& p) { p.helicities[1].index = 2; }, artifact("helicity h1 has inconsistent index or particle count")},
      {[](ProcessPhysics& p) { p.helicities[1].values.pop_back(); },
       artifact("helicity h1 has inconsistent index or particle count")},
      {[](ProcessPhysics& p) { p.helicities[1].coefficient = kNaN; },
       artifact("helicity h1 has an invalid reduction coefficient")},
      {[](ProcessPhysics& p) { p.helicities[1].coefficient = kInf; },
       artifact("helicity h1 has an invalid reduction coefficient")},
      {[](ProcessPhysics& p) { p.helicities[1].coefficient = -0.5; },
       artifact("helicity h1 has an invalid reduction coefficient")},
      {[](ProcessPhysics& p) { p.helicities[3].id = "h1"; }, artifact("duplicate helicity id \"h1\"")},
      // 8
      {[](ProcessPhysics& p) { p.helicities[1].representative_id = "h9"; },
       artifact("helicity h1 references unknown representative \"h9\"")},
      {[](ProcessPhysics& p) { p.helicities[1].coefficient = -0.0; },
       artifact("nonzero helicity h1 must have a positive reduction coefficient")},
      {[](ProcessPhysics& p) { p.helicities[1].representative_id = "h2"; },
       artifact("helicity h1 references a non-computed representative \"h2\"")},
      {[](ProcessPhysics& p) { p.helicities[1].representative_id = "h1"; },
       artifact("helicity h1 references a non-computed representative \"h1\"")},
      {[](ProcessPhysics& p) { p.helicities[1].representative_id = "h3"; }, ok()},
      {[](ProcessPhysics& p) { p.helicities[3].representative_id = "h0"; },
       artifact("computed helicity h3 must represent itself")},
      {[](ProcessPhysics& p) { p.helicities[2].computed = true; },
       artifact("structural-zero helicity h2 may not be marked computed")},
      {[](ProcessPhysics& p) { p.helicities[2].coefficient = 0.5; },
       artifact("structural-zero helicity h2 must have a zero reduction coefficient")},
      // 9
      {[](ProcessPhysics& p) { p.coverage.structural_zero_helicity_count = 2; },
       artifact("coverage declares 2 structural-zero helicities, metadata contains 1")},
      // 10
      {[](ProcessPhysics& p) { p.color_components.clear(); },
       artifact("LC physics requires one or more physical LC color flows")},
      {[](ProcessPhysics& p) {
         // Starts from a consistent contracted record, so the empty component list is the only
         // fault. Full accuracy is held to the same rule as the "nlc" that contracted_physics
         // sets.
         p = test::contracted_physics(p);
         p.color_accuracy = ColorAccuracy::Full;
         p.color_components.clear();
       },
       artifact("NLC/full physics requires exactly one contracted color component")},
      // 11
      {[](ProcessPhysics& p) { flow(p, 1).id = "flow 2"; }, artifact("invalid color id \"flow 2\"")},
      {[](ProcessPhysics& p) { flow(p, 1).index = 0; }, artifact("color component flow-2 has an invalid index or coefficient")},
      {[](ProcessPhysics& p) { flow(p, 1).coefficient = -1; },
       artifact("color component flow-2 has an invalid index or coefficient")},
      {[](ProcessPhysics& p) { flow(p, 1).id = "flow-1"; }, artifact("duplicate color component id \"flow-1\"")},
      {[](ProcessPhysics& p) { flow(p, 1).word[2] = 0; },
       artifact("LC color component flow-2 contains an out-of-range external label")},
      {[](ProcessPhysics& p) { flow(p, 1).word[2] = 5; },
       artifact("LC color component flow-2 contains an out-of-range external label")},
      {[](ProcessPhysics& p) {
         // The id of this component is itself "contracted", which is why the word occurs twice in
         // the message.
         p = test::contracted_physics(p);
         std::get<ContractedColor>(p.color_components[0]).description.clear();
       },
       artifact("contracted color component contracted has an empty description")},
      // 12
      {[](ProcessPhysics& p) { flow(p, 1).representative_id = "flow-9"; },
       artifact("color component flow-2 references unknown representative \"flow-9\"")},
      {[](ProcessPhysics& p) {
         // The added component has the index 2 that its position demands, so rule 11 lets it pass.
         // Pointing flow-2 at it then fails in rule 12, before rule 13 would refuse a contracted
         // component in an LC record.
         p.color_components.push_back(ContractedColor{"cc", 2, "sum"});
         flow(p, 1).representative_id = "cc";
       },
       artifact("LC color component flow-2 references a contracted representative")},
      {[](ProcessPhysics& p) { flow(p, 0).computed = false; },
       artifact("LC color component flow-1 references a non-computed representative \"flow-1\"")},
      {[](ProcessPhysics& p) { flow(p, 1).computed = true; },
       artifact("computed LC color component flow-2 must represent itself")},
      // 13
      {[](ProcessPhysics& p) { p.color_components.push_back(ContractedColor{"cc", 2, "sum"}); },
       artifact("LC physics requires one or more physical LC color flows")},
      {[](ProcessPhysics& p) { p.coverage.color_kind = "contracted-color"; },
       artifact("LC physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) { p.reduction.kind = ReductionKind::ContractedColor; },
       artifact("LC physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) { p.selectors.color_flow = false; },
       artifact("LC physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) { p.selectors.contracted_color = true; },
       artifact("LC physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) { p = test::contracted_physics(p); }, ok()},
      {[](ProcessPhysics& p) {
         // The added flow is well formed and represents itself, so only the number of components
         // is wrong. Two components give the same message as none.
         p = test::contracted_physics(p);
         p.color_components.push_back(LcColorFlow{"f", 1, {1, 2}, true, "f", 1.0});
       },
       artifact("NLC/full physics requires exactly one contracted color component")},
      {[](ProcessPhysics& p) { p.color_accuracy = ColorAccuracy::Full; },
       artifact("NLC/full physics requires exactly one contracted color component")},
      {[](ProcessPhysics& p) {
         // "complete" is an allowed colour coverage under rule 3, but it does not agree with a
         // contracted colour sum, so the failure comes from rule 13.
         p = test::contracted_physics(p);
         p.coverage.color = "complete";
       },
       artifact("NLC/full physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) {
         // With the colours summed there is no single flow left to select, so the capability must
         // be off.
         p = test::contracted_physics(p);
         p.selectors.color_flow = true;
       },
       artifact("NLC/full physics has inconsistent reduction, coverage, or selector metadata")},
      {[](ProcessPhysics& p) {
         // The groups already name the contracted component, so the reduction kind is the only
         // thing out of step.
         p = test::contracted_physics(p);
         p.reduction.kind = ReductionKind::LcDiagonal;
       },
       artifact("NLC/full physics has inconsistent reduction, coverage, or selector metadata")},
      // 14
      {[](ProcessPhysics& p) { p.model_parameters[2].is_mutable = true; },
       artifact("invalid or duplicate model parameter \"gs\"")},
      {[](ProcessPhysics& p) { p.model_parameters[1].name = "MZ"; }, artifact("invalid or duplicate model parameter \"MZ\"")},
      {[](ProcessPhysics& p) { p.model_parameters[1].name.clear(); }, artifact("invalid or duplicate model parameter \"\"")},
      {[](ProcessPhysics& p) { p.model_parameters[0].default_imaginary = -kInf; },
       artifact("invalid or duplicate model parameter \"MZ\"")},
      {[](ProcessPhysics& p) { p.model_parameters[1].default_real = kNaN; },
       artifact("invalid or duplicate model parameter \"aS\"")},
      // 15
      {[](ProcessPhysics& p) { p.reduction.groups[1].id = "g\"1"; }, artifact("invalid reduction group id \"g\\\"1\"")},
      {[](ProcessPhysics& p) { p.reduction.groups[1].id = "g0"; }, artifact("duplicate reduction group id \"g0\"")},
      {[](ProcessPhysics& p) { p.reduction.groups[1].physical_color_ids.clear(); },
       artifact("reduction group g1 has an empty physical expansion")},
      {[](ProcessPhysics& p) {
         // The available colours are listed in byte order, not in component order.
         flow(p, 1).id = "a-flow";
         // Group g0 listed flow-2, so it has to follow the new name. Otherwise g0 would fail first
         // and g1 would not be reached.
         p.reduction.groups[0].physical_color_ids[1] = "a-flow";
         // An unknown colour here makes g1 fail while its helicity h3 is still found, hence one
         // true and one false in the message.
         p.reduction.groups[1].representative_color_id = "flow-9";
       },
       artifact("reduction group g1 references an unknown representative: helicity \"h3\" present=true, color "
                "\"flow-9\" present=false; available colors=[\"a-flow\", \"flow-1\"]")},
      {[](ProcessPhysics& p) { p.reduction.groups[0].representative_helicity_id = "h7"; },
       artifact("reduction group g0 references an unknown representative: helicity \"h7\" present=false, color "
                "\"flow-1\" present=true; available colors=[\"flow-1\", \"flow-2\"]")},
      {[](ProcessPhysics& p) { p.reduction.groups[1].physical_helicity_ids = {"h0"}; },
       artifact("reduction group g1 does not include its representative in its physical expansion")},
      {[](ProcessPhysics& p) { p.reduction.groups[0].physical_helicity_ids.push_back("h1"); },
       artifact("reduction group g0 has an unknown or duplicate helicity \"h1\"")},
      {[](ProcessPhysics& p) { p.reduction.groups[0].physical_helicity_ids.push_back("h9"); },
       artifact("reduction group g0 has an unknown or duplicate helicity \"h9\"")},
      {[](ProcessPhysics& p) { p.reduction.groups[0].physical_color_ids.push_back("flow-1"); },
       artifact("reduction group g0 has an unknown or duplicate color \"flow-1\"")},
      {[](ProcessPhysics& p) { p.reduction.groups[0].physical_color_ids[1] = "flow-9"; },
       artifact("reduction group g0 has an unknown or duplicate color \"flow-9\"")},
  };
  // Parsed once and then only copied.
  const ProcessPhysics base = fixture();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh copy per case keeps one edit from carrying over into the next.
    ProcessPhysics physics = base;
    cases[i].edit(physics);
    // The edits have no names, so the zero-based position in the table identifies a failing case.
    EXPECT_EQ(outcome_of([&] { validate_process_physics(physics); }), cases[i].expected) << "case " << i;
  }
}

// Equality needs the same length and the same order. Five texts whose first four match are
// refused, so the comparison may not stop after the expected ones, and a list of three must be
// refused without reading a fourth.
TEST(ProcessPhysicsRules, EqualsFourTexts) {
  constexpr std::array<std::string_view, 4> expected{"E", "px", "py", "pz"};
  EXPECT_TRUE(equals_four_texts(std::vector<std::string>{"E", "px", "py", "pz"}, expected));
  EXPECT_FALSE(equals_four_texts(std::vector<std::string>{"E", "px", "py"}, expected));
  EXPECT_FALSE(equals_four_texts(std::vector<std::string>{"E", "px", "py", "pz", "pz"}, expected));
  EXPECT_FALSE(equals_four_texts(std::vector<std::string>{"E", "py", "px", "pz"}, expected));
}

}  // namespace
}  // namespace trindle
