/*
 * Checks how particle identities, helicity proofs, spin states and a set of enumerations are read
 * from JSON. The two larger records are kept as ordered members, from which the fixture builders
 * write an object, an array or an altered copy; the result is compared with a hand-built value or
 * an exact error message. Reading judges shape, type and range, so contradictory or unordered
 * contents still read. Spin states are also read through an already parsed value, which must give
 * the same result as the text.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/chirality_relation.hpp"
#include "records/helicity_proofs.hpp"
#include "records/particle_identity.hpp"
#include "manifest5_fixtures.hpp"

namespace trindle::manifest5 {
namespace {

// Keep these in field order: the array form carries no names, so the sixth value is read as
// pdg_label by its place alone.
const Members kIdentityMembers = {
    {"canonical_id", R"("e-")"},
    {"species_id", R"("electron")"},
    {"anti_canonical_id", R"("e+")"},
    {"display_name", R"("e-")"},
    {"anti_display_name", R"("")"},
    {"pdg_label", "-11"},
    {"anti_pdg_label", "11"},
    {"orientation", R"("antiparticle")"},
    {"self_conjugate", "false"},
};

const Members kProof = {
    {"status", R"("proven")"},
    {"algorithm", R"("canonical-source-transition-dependency-shape-v1")"},
    {"digest", R"("ABCDEF")"},
    {"transition_contract_ids", R"(["b", "a"])"},
};

TEST(Manifest5Identity, ReadsBothFormsAndTakesValuesAsGiven) {
  const auto identity = read_json_document<GenericParticleIdentityIrManifest>(object_of(kIdentityMembers));
  const GenericParticleIdentityIrManifest expected{"e-", "electron", "e+", "e-", "", -11, 11,
                                                   ParticleOrientation::Antiparticle, false};
  EXPECT_EQ(identity, expected);
  EXPECT_EQ(read_json_document<GenericParticleIdentityIrManifest>(object_of(reversed(kIdentityMembers))), expected);
  EXPECT_EQ(read_json_document<GenericParticleIdentityIrManifest>(array_of(kIdentityMembers)), expected);
  // Inconsistent orientation, empty names: runtime loading's to refuse.
  const auto odd = read_json_document<GenericParticleIdentityIrManifest>(
      object_of(replaced(replaced(kIdentityMembers, "orientation", R"({"self-conjugate": null})"), "canonical_id", R"("")")));
  // The orientation was written as an object with the variant as its one key and null as its
  // content, which reads like the plain string. self_conjugate is still false in this document, so
  // the reader does not check one member against the other.
  EXPECT_EQ(odd.orientation, ParticleOrientation::SelfConjugate);
}

TEST(Manifest5Identity, Errors) {
  // Of two missing members the earlier in field order is named, here species_id, whatever order
  // they were removed in. The duplicate arises because `with` appends a second pdg_label instead
  // of overwriting the first. A tenth array value is no length error: the nine fields are already
  // filled, so the rest counts as trailing text. 2147483648 is one past the i32 maximum and is a
  // bad value, while 11.0 is a bad type although it is whole.
  expect_errors<GenericParticleIdentityIrManifest>({
      {object_of(without(kIdentityMembers, {"self_conjugate", "species_id"})), "missing field `species_id`"},
      {object_of(with(kIdentityMembers, "pdg", "1")),
       "unknown field `pdg`, expected one of `canonical_id`, `species_id`, `anti_canonical_id`, `display_name`, "
       "`anti_display_name`, `pdg_label`, `anti_pdg_label`, `orientation`, `self_conjugate`"},
      {object_of(with(kIdentityMembers, "pdg_label", "1")), "duplicate field `pdg_label`"},
      {array_of(kIdentityMembers, 8), "invalid length 8, expected struct GenericParticleIdentityIrManifest with 9 elements"},
      {array_with_surplus(kIdentityMembers), "trailing characters"},
      {"null", "invalid type: null, expected struct GenericParticleIdentityIrManifest"},
      {object_of(replaced(kIdentityMembers, "pdg_label", "2147483648")), "invalid value: integer `2147483648`, expected i32"},
      {object_of(replaced(kIdentityMembers, "pdg_label", "11.0")), "invalid type: floating point `11.0`, expected i32"},
      {object_of(replaced(kIdentityMembers, "self_conjugate", "0")), "invalid type: integer `0`, expected a boolean"},
      {object_of(replaced(kIdentityMembers, "self_conjugate", R"("true")")),
       "invalid type: string \"true\", expected a boolean"},
      {object_of(replaced(kIdentityMembers, "orientation", R"("Particle")")),
       "unknown variant `Particle`, expected one of `particle`, `antiparticle`, `self-conjugate`"},
  });
}

// Reads one enumerator and returns its number as a byte. The signature is the same for each E, so
// one table can hold pointers to readers of different enumerations.
template <typename E>
std::uint8_t code_of(std::string_view text) {
  return static_cast<std::uint8_t>(read_json_document<E>(text));
}

// Pins the numbers behind the spellings, so renumbering a listed enumerator fails here. The number
// depends on the enumeration: `not-applicable` is 2 as a MassClass but 0 as a GoldstonePolicy, and
// `auxiliary` is 3 or 5.
TEST(Manifest5Enumerations, SpellingsGiveTheirCodesInBothForms) {
  struct Case {
    std::string text;
    int code;
    std::uint8_t (*read)(std::string_view);
  };
  const std::vector<Case> cases = {
      {R"("identity")", 0, &code_of<PropagatorKind>},
      {R"("dirac-fermion")", 3, &code_of<PropagatorKind>},
      {R"({"vector": null})", 4, &code_of<PropagatorKind>},
      {R"("unsupported")", 7, &code_of<PropagatorKind>},
      {R"("not-applicable")", 2, &code_of<MassClass>},
      {R"("not-applicable")", 0, &code_of<GoldstonePolicy>},
      {R"("model-supplied")", 3, &code_of<GoldstonePolicy>},
      {R"("auxiliary")", 3, &code_of<ParticleStatistics>},
      {R"("spin2")", 3, &code_of<WavefunctionFamily>},
      {R"("auxiliary")", 5, &code_of<WavefunctionFamily>},
      {R"({"negate-four-momentum": null})", 1, &code_of<MomentumTransform>},
      {R"("self-conjugate")", 2, &code_of<ParticleOrientation>},
      {R"("opposite")", 2, &code_of<ChiralityRelation>},
      {R"("equal")", 1, &code_of<ChiralityRelation>},
      {R"("retained-proof-graph")", 1, &code_of<MaterializationStrategy>},
      {R"({"quotient": null})", 0, &code_of<MaterializationStrategy>},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.code) << c.text;
}

// Spellings must match exactly, so a capital letter, or an underscore or space in place of the
// hyphen, makes an unknown variant. The number is no substitute: `dirac-fermion` has code 3, yet a
// bare 3 is refused. Messages list three or more names after `one of` and join two with `or`.
TEST(Manifest5Enumerations, Errors) {
  const std::string kinds =
      "expected one of `identity`, `scalar`, `weyl-fermion`, `dirac-fermion`, `vector`, `spin2`, `custom`, "
      "`unsupported`";
  expect_errors<PropagatorKind>({
      {R"("Dirac-fermion")", "unknown variant `Dirac-fermion`, " + kinds},
      {R"("dirac_fermion")", "unknown variant `dirac_fermion`, " + kinds},
      {R"("dirac fermion")", "unknown variant `dirac fermion`, " + kinds},
      {"3", "expected value"},
  });
  // The object form takes one variant with null as its content. A 1 there is a type error, and a
  // second key fails although both names are known.
  expect_errors<MomentumTransform>({
      {R"("negate")", "unknown variant `negate`, expected `identity` or `negate-four-momentum`"},
      {R"({"negate-four-momentum": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"identity": null, "negate-four-momentum": null})", "expected value"},
  });
  expect_errors<MaterializationStrategy>({
      {R"("retained_proof_graph")",
       "unknown variant `retained_proof_graph`, expected `quotient` or `retained-proof-graph`"},
      {R"("Quotient")", "unknown variant `Quotient`, expected `quotient` or `retained-proof-graph`"},
  });
  expect_errors<ChiralityRelation>({
      {R"("Equal")", "unknown variant `Equal`, expected one of `any`, `equal`, `opposite`"},
  });
  expect_errors<GoldstonePolicy>({
      {R"("massless")",
       "unknown variant `massless`, expected one of `not-applicable`, `absorbed`, `explicit`, `model-supplied`"},
  });
}

TEST(Manifest5HelicityProof, ReadsBothFormsAndTakesValuesAsGiven) {
  // An upper-case digest and unordered contracts are runtime loading's to refuse.
  const HelicityRecurrenceProofManifest expected{"proven", "canonical-source-transition-dependency-shape-v1", "ABCDEF",
                                                 {"b", "a"}};
  EXPECT_EQ(read_json_document<HelicityRecurrenceProofManifest>(object_of(reversed(kProof))), expected);
  EXPECT_EQ(read_json_document<HelicityRecurrenceProofManifest>(array_of(kProof)), expected);
  const Members no_contracts = replaced(kProof, "transition_contract_ids", "[]");
  EXPECT_TRUE(
      read_json_document<HelicityRecurrenceProofManifest>(object_of(no_contracts)).transition_contract_ids.empty());
  expect_errors<HelicityRecurrenceProofManifest>({
      {object_of(without(kProof, {"transition_contract_ids"})), "missing field `transition_contract_ids`"},
      {array_of(kProof, 3), "invalid length 3, expected struct HelicityRecurrenceProofManifest with 4 elements"},
      {array_with_surplus(kProof), "trailing characters"},
      {object_of(with(kProof, "class_id", R"("x")")),
       "unknown field `class_id`, expected one of `status`, `algorithm`, `digest`, `transition_contract_ids`"},
      {R"("proven")", "invalid type: string \"proven\", expected struct HelicityRecurrenceProofManifest"},
  });
}

using Spin = GenericSourceSpinStateManifest;

// The JSON type picks the form, not the length: [3] is structured although it has one entry, and
// [] is a structured state with none. Both ends of the i32 range, -2147483648 and 2147483647, are
// still accepted.
TEST(Manifest5SpinState, ReadsTheSingleThenTheStructuredForm) {
  struct Case {
    std::string text;
    Spin expected;
  };
  const std::vector<Case> cases = {
      {"3", Spin{3}},
      {"-1", Spin{-1}},
      {"-2147483648", Spin{INT32_MIN}},
      {"[1, -1]", Spin{Spin::Structured{1, -1}}},
      {"[2147483647]", Spin{Spin::Structured{2147483647}}},
      {"[]", Spin{Spin::Structured{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_json_document<Spin>(c.text), c.expected) << c.text;
    EXPECT_EQ(read_json_value<Spin>(parse_json_document(c.text)), c.expected) << c.text;
  }
  EXPECT_TRUE(read_json_document<Spin>("3").is_single());
  EXPECT_FALSE(read_json_document<Spin>("[3]").is_single());
}

TEST(Manifest5SpinState, AnyOtherValueFailsWithTheUntaggedMessage) {
  const std::string untagged = "data did not match any variant of untagged enum GenericSourceSpinStateManifest";
  for (const char* text : {"3.0", "3e0", "null", "true", "[[1]]", "[1, 2.0]", "2147483648", "-2147483649",
                           "[1, 2147483648]", R"("3")", "{}", R"({"single": 3})"}) {
    EXPECT_EQ(message_of<Spin>(text), untagged) << text;
    EXPECT_THROW(read_json_value<Spin>(parse_json_document(text)), JsonReadError) << text;
  }
  // Read ahead from text, the failure is placed just past the value; malformed text keeps the
  // reader's own message.
  EXPECT_EQ(located_message_of<Spin>("[1,\n 2.5] "), untagged + " at line 2 column 6");
  EXPECT_EQ(message_of<Spin>("[1, "), "EOF while parsing a value");
}

}  // namespace
}  // namespace trindle::manifest5
