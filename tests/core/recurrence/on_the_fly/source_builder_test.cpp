/*
 * Checks how the external sources of a process projection are joined with the source,
 * current-state and parameter tables into source anchors, and how digest texts are parsed.
 * SourceBuild copies a fixture's inputs, a test changes the copies, and build() lays views over
 * them and runs the builder. The first tests compare the resulting anchors field by field. The
 * refusal test runs a table of changes, each on a fresh SourceBuild, and compares the kind and
 * full text of the error. The fixture must outlive each SourceBuild made from it, since names and
 * unchanged tables are still read from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/on_the_fly/source_builder.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "support/on_the_fly_seed_templates.hpp"
#include "support/outcome.hpp"

namespace trindle::source_builder_test {

using test::Outcome;

constexpr std::string_view kPrefix = "on-the-fly recurrence: ";

std::string prefixed(std::string_view text) { return std::string(kPrefix).append(text); }

// Repeats one byte over the whole digest, which gives contract digests that are easy to tell
// apart, such as 0x11 for the quark and 0x22 for the antiquark.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

// A fixture's template tables, strings, prepared catalog, projection and pairing endpoints, each
// open to a change before the build.
class SourceBuild {
 public:
  // The records are copied out of the fixture's views, so edits stay within this object. The
  // strings are copied as views only, and their characters still belong to the fixture.
  explicit SourceBuild(const test::OnTheFlySeedTemplate& fixture)
      : projection(read_on_the_fly_process_seed_projection(fixture.projection_json)),
        direct_templates(fixture.direct_templates),
        sources(fixture.view().source_records.begin(), fixture.view().source_records.end()),
        states(fixture.view().current_state_records.begin(), fixture.view().current_state_records.end()),
        parameters(fixture.view().parameter_records.begin(), fixture.view().parameter_records.end()),
        strings(fixture.catalogs.strings),
        fixture_(fixture) {
    // A process without fermion pairing keeps an empty endpoint map.
    if (!projection.fermion_pairing) return;
    for (const PairingEndpointProjection& endpoint : projection.fermion_pairing->endpoints) {
      // Contract digests arrive as hex text and are parsed here, so a malformed one fails in the
      // constructor and not in build().
      endpoints[endpoint.source_slot] = {endpoint.color_orientation,
                                         parse_semantic_digest_hex(endpoint.contract_digest, "contract")};
    }
  }

  // Appends a string and returns its index as the ID, leaving the existing IDs unchanged. The text
  // is copied into a deque because growth at the end of a deque does not move its elements. In a
  // vector, reallocation could leave the stored views dangling.
  std::uint32_t string(std::string_view text) {
    strings.push_back(owned_.emplace_back(text));
    return static_cast<std::uint32_t>(strings.size() - 1);
  }
  // The reference points into the vector, so a later add_variant, which appends to the same table,
  // may invalidate it.
  TemplateSourceRecord& source(std::string_view name) { return named(sources, name); }
  TemplateCurrentStateRecord& state(std::string_view name) { return named(states, name); }

  // A copy of source `source_name` producing a copy of state `state_name`, each appended with the
  // next ID, both changed by `edit`; a state of the copies (index `state_index`, its other values
  // those of the anchor's first state) appended to anchor `slot`.
  void add_variant(std::uint32_t slot, std::string_view source_name, std::string_view state_name,
                   const std::function<void(TemplateSourceRecord&, TemplateCurrentStateRecord&)>& edit) {
    // Both records are copied by value before anything is appended, because the push_back calls
    // below may reallocate the tables that state() and source() refer into.
    TemplateCurrentStateRecord state_copy = state(state_name);
    TemplateSourceRecord source_copy = source(source_name);
    // IDs equal table positions: with n states present the copy gets ID n, the index it will
    // occupy. The builder refuses a source row whose ID differs from its position.
    state_copy.id = static_cast<std::uint32_t>(states.size());
    source_copy.id = static_cast<std::uint32_t>(sources.size());
    source_copy.state_template_id = state_copy.id;
    // The edit runs after the IDs and the link between the copies are set, so it sees a complete
    // pair and may override any of these values.
    edit(source_copy, state_copy);
    states.push_back(state_copy);
    sources.push_back(source_copy);
    SourceAnchorProjection& anchor = projection.external_sources.at(slot);
    // Taking the first state as the pattern requires an anchor that has at least one state.
    // Helicity, momentum sign and phase then already suit the anchor, and the variant differs just
    // where the edit says so.
    SourceStateProjection added = anchor.states.front();
    added.state_index = static_cast<std::uint32_t>(anchor.states.size());
    added.source_template_id = source_copy.id;
    added.current_state_template_id = state_copy.id;
    anchor.states.push_back(added);
  }

  // Starts from the fixture's view and replaces the three record tables and the strings with this
  // object's copies, so the other tables stay as the fixture has them. Being const, it can be
  // called repeatedly on the same inputs.
  std::vector<SourceAnchor> build() const {
    RecurrenceTemplateView view = fixture_.view();
    view.source_records = sources;
    view.current_state_records = states;
    view.parameter_records = parameters;
    TemplateCatalogView catalogs = fixture_.catalogs;
    catalogs.strings = strings;
    // The catalogs must point at the changed view and not at the fixture's own, or the builder
    // would be given two differing sets of tables. The pointer refers to a local, which lives
    // until the call below has returned.
    catalogs.template_view = &view;
    return build_source_anchors(projection.external_sources, view, catalogs, direct_templates, endpoints,
                                projection.parameter_projection);
  }

  OnTheFlyProcessSeedProjectionV1 projection;
  // Colour orientation and contract digest of each pairing endpoint, keyed by source slot. Tests
  // change this map directly, independently of the pairing in the projection.
  PairingEndpointMap endpoints;
  PreparedDirectTemplateMapping direct_templates;
  std::vector<TemplateSourceRecord> sources;
  std::vector<TemplateCurrentStateRecord> states;
  std::vector<TemplateParameterRecord> parameters;
  // Indexed by the string IDs in the records. The views refer to the fixture's text or to owned_,
  // so entries may be appended but not removed or reordered.
  std::vector<std::string_view> strings;

 private:
  template <typename Record>
  Record& named(std::vector<Record>& records, std::string_view name) {
    // The first match wins. Copies made by add_variant keep the name of their original and stand
    // behind it, so a name still finds the original record.
    for (Record& record : records) {
      if (strings.at(record.template_string_id) == name) return record;
    }
    // A misspelt name in a test ends here. The changes of the refusal table run outside the
    // captured call, so this exception cannot be mistaken for an expected outcome.
    throw std::logic_error("no such record");
  }

  // Held by reference, so a SourceBuild must not be made from a temporary fixture.
  const test::OnTheFlySeedTemplate& fixture_;
  // Owns the text added through string(). It is a deque for the sake of stable element addresses.
  std::deque<std::string> owned_;
};

// Both arguments are spliced into the JSON unquoted, so the factor must be a number literal and
// the phase a whole JSON object. The other fields are fixed, which leaves the argument as the one
// thing a case varies.
std::string crossing_text(std::string_view helicity_factor, std::string_view phase) {
  return std::string(R"({"momentum_transform": "negate-four-momentum", "helicity_factor": )")
      .append(helicity_factor)
      .append(R"(, "chirality_factor": 1, "spin_state_factor": -1, "phase": )")
      .append(phase)
      .append("}");
}

// The exact number 1/1 + (0/1)i. It keeps the phase valid when a case is about the helicity
// factor.
constexpr std::string_view kUnitPhase =
    R"({"real_numerator": "1", "real_denominator": "1", "imag_numerator": "0", "imag_denominator": "1"})";

TEST(SourceBuilder, BuildsTheQuarkPairWithTheirContractsAndCrossesTheInitialGluon) {
  const test::OnTheFlySeedTemplate fixture = test::quark_antiquark_gluon_seed_template();
  SourceBuild build(fixture);
  // The gluon's states given in reverse order are stored by state index.
  std::swap(build.projection.external_sources[0].states[0], build.projection.external_sources[0].states[1]);
  // Anchors come back in the order of the projection: the gluon at 0, the quark at 1 and the
  // antiquark at 2.
  const std::vector<SourceAnchor> anchors = build.build();
  ASSERT_EQ(anchors.size(), 3U);

  const SourceAnchor& quark = anchors[1];
  EXPECT_EQ(quark.source_slot, 1U);
  EXPECT_EQ(quark.public_label, 3U);
  EXPECT_FALSE(quark.is_initial);
  EXPECT_EQ(quark.color_role, SourceColorRole::Fundamental);
  EXPECT_TRUE(quark.is_fermion);
  // The digest comes from the pairing endpoint and is set for fermions alone. The gluon below has
  // none.
  EXPECT_EQ(quark.pairing_contract_digest, filled(0x11));
  ASSERT_EQ(quark.states.size(), 1U);
  const SourceState& q = quark.states[0];
  const TemplateSourceRecord& quark_source = build.source("source:quark");
  const TemplateCurrentStateRecord& quark_state = build.state("state:quark");
  EXPECT_EQ(q.source_template_id, quark_source.id);
  EXPECT_EQ(q.current_state_template_id, quark_state.id);
  // The fixture's semantic digests are hashes of the text "semantic:" followed by the template
  // name, so they can be recomputed here without reading the tables.
  EXPECT_EQ(q.source_semantic_digest, sha256(std::string_view("semantic:source:quark")));
  EXPECT_EQ(q.current_semantic_digest, sha256(std::string_view("semantic:state:quark")));
  EXPECT_EQ(q.color_seed_proof_digest, sha256(std::string_view("seed-proof:quark")));
  EXPECT_EQ(q.public_helicity, 1);
  EXPECT_EQ(q.source_helicity, 1);
  EXPECT_EQ(q.spin_state, 1);
  // A final-state source is not crossed: its momentum sign is +1, its phase is exactly one, and
  // its public and source helicities agree.
  EXPECT_EQ(q.momentum_sign, 1);
  EXPECT_EQ(q.crossing_phase, ExactComplexRational::one());
  EXPECT_EQ(q.flavour_flow, std::vector<std::uint32_t>{2});
  EXPECT_EQ(q.quantum_number_flow_id, quark_source.quantum_number_flow_id);
  EXPECT_EQ(q.wavefunction_family, SourceWavefunctionFamily::DiracFermion);
  EXPECT_EQ(q.orientation, SourceOrientation::Particle);
  EXPECT_EQ(q.prepared_mass_parameter_slot, std::nullopt);

  // The antiquark takes the opposite colour role and the second endpoint's contract. Its flavour
  // code -2 is stored in an unsigned field as 4294967294, which is 2^32 - 2.
  const SourceAnchor& antiquark = anchors[2];
  EXPECT_EQ(antiquark.color_role, SourceColorRole::Antifundamental);
  EXPECT_EQ(antiquark.pairing_contract_digest, filled(0x22));
  ASSERT_EQ(antiquark.states.size(), 1U);
  EXPECT_EQ(antiquark.states[0].orientation, SourceOrientation::Antiparticle);
  // The negative particle code keeps its bit pattern.
  EXPECT_EQ(antiquark.states[0].flavour_flow, std::vector<std::uint32_t>{static_cast<std::uint32_t>(-2)});

  const SourceAnchor& gluon = anchors[0];
  EXPECT_EQ(gluon.source_slot, 0U);
  EXPECT_TRUE(gluon.is_initial);
  EXPECT_EQ(gluon.color_role, SourceColorRole::Adjoint);
  EXPECT_FALSE(gluon.is_fermion);
  EXPECT_EQ(gluon.pairing_contract_digest, std::nullopt);
  ASSERT_EQ(gluon.states.size(), 2U);
  // The crossing turns the +1 source into helicity -1 and the -1 source into +1.
  EXPECT_EQ(gluon.states[0].state_index, 0U);
  // Helicity +1 of the source times the crossing factor -1 gives -1. The second state goes the
  // other way, from -1 to +1.
  EXPECT_EQ(gluon.states[0].public_helicity, -1);
  EXPECT_EQ(gluon.states[0].spin_state, -1);
  EXPECT_EQ(gluon.states[0].source_template_id, build.source("source:gluon+").id);
  EXPECT_EQ(gluon.states[1].public_helicity, 1);
  EXPECT_EQ(gluon.states[1].source_template_id, build.source("source:gluon-").id);
  for (const SourceState& state : gluon.states) {
    // Negating the four-momentum in the crossing shows up as sign -1 on both states of the
    // incoming gluon.
    EXPECT_EQ(state.momentum_sign, -1);
    EXPECT_EQ(state.wavefunction_family, SourceWavefunctionFamily::Vector);
    EXPECT_EQ(state.orientation, SourceOrientation::SelfConjugate);
  }
}

TEST(SourceBuilder, GivesEachScalarTheSlotOfItsCanonicalMassParameter) {
  const test::OnTheFlySeedTemplate fixture = test::three_scalars_seed_template();
  SourceBuild build(fixture);
  const std::vector<SourceAnchor> anchors = build.build();
  ASSERT_EQ(anchors.size(), 3U);
  // The first two scalars carry the reversed momentum sign, as the incoming gluon does, and the
  // third keeps +1.
  const std::int32_t signs[] = {-1, -1, 1};
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const SourceAnchor& anchor = anchors[k];
    EXPECT_EQ(anchor.color_role, SourceColorRole::Singlet);
    EXPECT_FALSE(anchor.is_fermion);
    EXPECT_EQ(anchor.pairing_contract_digest, std::nullopt);
    ASSERT_EQ(anchor.states.size(), 1U);
    EXPECT_EQ(anchor.states[0].momentum_sign, signs[k]);
    EXPECT_EQ(anchor.states[0].wavefunction_family, SourceWavefunctionFamily::Scalar);
    // The slot is found by looking for a parameter with the canonical name, here particle.25.mass.
    // Slot 0 is a real value and differs from having no slot.
    EXPECT_EQ(anchor.states[0].prepared_mass_parameter_slot, 0U);
  }

  // Without a parameter of the canonical name the states have no slot; with two the name is
  // ambiguous.
  SourceBuild unnamed(fixture);
  // Renaming through a new string leaves the old text in the string table. A parameter has to
  // carry the name; its mere presence among the strings is not enough.
  unnamed.parameters[0].name_string_id = unnamed.string("particle.26.mass");
  for (const SourceAnchor& anchor : unnamed.build()) {
    EXPECT_EQ(anchor.states[0].prepared_mass_parameter_slot, std::nullopt);
  }
  SourceBuild twice(fixture);
  // The copy keeps the name string ID and gets its own parameter IDs, so the shared name is the
  // conflict that is reported. The builder refuses to choose between the two.
  TemplateParameterRecord second = twice.parameters[0];
  second.id = 1;
  second.prepared_parameter_id = 1;
  twice.parameters.push_back(second);
  EXPECT_EQ(test::outcome_of([&] { twice.build(); }),
            test::integrity(prefixed("canonical source mass parameter particle.25.mass is ambiguous")));

  SourceBuild none(fixture);
  // A projection without sources is valid input and gives no anchors, in contrast to an anchor
  // without states, which is refused below.
  none.projection.external_sources.clear();
  EXPECT_TRUE(none.build().empty());
}

TEST(SourceBuilder, RefusesStatesThatDisagreeWithTheirTemplatesOrTheirPairing) {
  const test::OnTheFlySeedTemplate fixture = test::quark_antiquark_gluon_seed_template();
  // The first state of the quark and of the gluon.
  const auto quark = [](SourceBuild& b) -> SourceStateProjection& {
    return b.projection.external_sources[1].states[0];
  };
  const auto gluon = [](SourceBuild& b) -> SourceStateProjection& {
    return b.projection.external_sources[0].states[0];
  };
  // Shared by the five cases in which momentum sign, phase or helicity departs from what the
  // templates and the crossing yield. One message covers them, so the case name tells which value
  // was changed.
  const std::string disagree =
      prefixed("crossed source execution values disagree with their prepared source/current templates");
  const std::string family = prefixed("source family, statistics, and component dimension disagree");
  const std::string color = prefixed("source color representation disagrees with the compact pairing endpoints");
  // The reason is taken from the crossing reader itself, run on the same empty object as the case
  // uses. The expected text thus follows the reader's wording, and the case checks how the builder
  // wraps it.
  const std::string no_contract_reason = test::outcome_of([] { read_source_crossing_projection("{}"); }).message;

  struct Case {
    std::string name;
    std::function<void(SourceBuild&)> change;
    Outcome expected;
  };
  // A template index of 99 lies past the table, while ID 77 is written into a row that exists, so
  // the first is reported as absent and the second as a catalog that is not canonical. In the last
  // case no executor mapping is left at all, and the error names the binding of the gluon's first
  // source because that anchor comes first.
  const std::vector<Case> cases = {
      {"final-state source with momentum sign -1", [&](SourceBuild& b) { quark(b).momentum_sign = -1; },
       test::integrity(disagree)},
      {"final-state source with phase 2", [&](SourceBuild& b) { quark(b).crossing_phase.real_numerator = "2"; },
       test::integrity(disagree)},
      {"public and source helicity differ", [&](SourceBuild& b) { quark(b).source_helicity = -1; },
       test::integrity(disagree)},
      {"initial source given its uncrossed helicity",
       [&](SourceBuild& b) { gluon(b).public_helicity = gluon(b).source_helicity = 1; }, test::integrity(disagree)},
      {"initial source with momentum sign +1", [&](SourceBuild& b) { gluon(b).momentum_sign = 1; },
       test::integrity(disagree)},
      {"crossing contract with helicity factor 0",
       [&](SourceBuild& b) { b.source("source:gluon+").crossing_string_id = b.string(crossing_text("0", kUnitPhase)); },
       test::integrity(prefixed("source crossing contract has a non-sign state factor"))},
      {"crossing phase 0 + 0i",
       [&](SourceBuild& b) {
         // Both parts are zero but the denominators, 5 and 7, are valid. The phase must therefore
         // be recognised as zero by its value, not by a particular spelling such as 0/1.
         b.source("source:gluon+").crossing_string_id = b.string(crossing_text(
             "-1",
             R"({"real_numerator": "0", "real_denominator": "5", "imag_numerator": "0", "imag_denominator": "7"})"));
       },
       test::integrity(prefixed("source crossing phase is zero"))},
      {"crossing phase with a zero denominator",
       [&](SourceBuild& b) {
         // The rational number itself cannot be formed here, so the kind is an invalid argument
         // and the arithmetic's own reason is appended, unlike the zero phase above, which is an
         // integrity error.
         b.source("source:gluon+").crossing_string_id = b.string(crossing_text(
             "-1",
             R"({"real_numerator": "1", "real_denominator": "0", "imag_numerator": "0", "imag_denominator": "1"})"));
       },
       test::invalid_argument(
           prefixed("source crossing phase is invalid: exact rational denominator must be positive"))},
      {"crossing that is no contract",
       [&](SourceBuild& b) { b.source("source:gluon+").crossing_string_id = b.string("{}"); },
       test::integrity(prefixed("source crossing contract is invalid: " + no_contract_reason))},
      {"fermion of dimension 16", [&](SourceBuild& b) { b.state("state:quark").dimension = 16; },
       test::integrity(family)},
      {"vector with fermion statistics", [&](SourceBuild& b) { b.state("state:gluon").statistics = 1; },
       test::integrity(family)},
      {"ghost", [&](SourceBuild& b) { b.source("source:gluon+").wavefunction_family_string_id = b.string("ghost"); },
       test::invalid_argument(
           prefixed("on-the-fly source execution does not support ghost or auxiliary external states"))},
      {"statistics 2", [&](SourceBuild& b) { b.state("state:quark").statistics = 2; },
       test::invalid_argument("unsupported particle statistics 2")},
      {"orientation 5", [&](SourceBuild& b) { b.state("state:quark").orientation = 5; },
       test::invalid_argument("unsupported current orientation 5")},
      {"adjoint source with a pairing endpoint",
       [&](SourceBuild& b) { b.endpoints[2] = {ColorOrientation::Fundamental, filled(0x33)}; }, test::integrity(color)},
      {"fundamental source with an antifundamental endpoint",
       [&](SourceBuild& b) { b.endpoints[0].orientation = ColorOrientation::Antifundamental; }, test::integrity(color)},
      {"fundamental source without endpoint", [&](SourceBuild& b) { b.endpoints.erase(1); }, test::integrity(color)},
      {"anchor mixing adjoint and singlet states",
       [&](SourceBuild& b) {
         // The gluon anchor gains a third state whose copy differs only in its colour
         // representation. The two original states stay adjoint, so the roles clash within one
         // anchor.
         b.add_variant(0, "source:gluon+", "state:gluon",
                       [](TemplateSourceRecord&, TemplateCurrentStateRecord& state) {
                         state.color_representation = 1;
                       });
       },
       test::integrity(prefixed("one source anchor mixes color roles"))},
      {"anchor mixing a fermion and a scalar",
       [&](SourceBuild& b) {
         // The string is added before the edit runs so that the lambda only needs its ID.
         // Capturing by reference is enough because add_variant calls the edit before it returns.
         const std::uint32_t scalar = b.string("scalar");
         b.add_variant(1, "source:quark", "state:quark",
                       [&](TemplateSourceRecord& source, TemplateCurrentStateRecord& state) {
                         // Family, statistics and dimension change together, 0 and 1 being the
                         // values that go with a scalar. Changing just one of them would already
                         // fail the check on the single state, before the states of the anchor are
                         // compared.
                         source.wavefunction_family_string_id = scalar;
                         state.statistics = 0;
                         state.dimension = 1;
                       });
       },
       test::integrity(prefixed("one source anchor mixes statistics"))},
      {"anchor without states", [&](SourceBuild& b) { b.projection.external_sources[1].states.clear(); },
       test::integrity(prefixed("source anchor is empty"))},
      {"source template beyond the catalog", [&](SourceBuild& b) { quark(b).source_template_id = 99; },
       test::integrity(prefixed("source template is absent"))},
      {"source template under another ID", [&](SourceBuild& b) { b.source("source:quark").id = 77; },
       test::integrity(prefixed("source-template catalog is not canonical"))},
      {"current-state template beyond the catalog", [&](SourceBuild& b) { quark(b).current_state_template_id = 99; },
       test::integrity(prefixed("current-state template is absent"))},
      {"source naming a mass parameter its state does not",
       [&](SourceBuild& b) { b.source("source:quark").mass_parameter_id = 0; },
       test::integrity(prefixed("source and current state disagree on their mass parameter"))},
      {"source binding without prepared source executor",
       [&](SourceBuild& b) { b.direct_templates.entries.clear(); },
       test::invalid_argument("recurrence direct lowering: prepared direct-template catalog has no Source mapping for "
                              "evaluator binding " +
                              std::to_string(SourceBuild(fixture).source("source:gluon+").evaluator_binding_id))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy of the inputs for each case keeps the changes apart. The change is applied
    // outside outcome_of, so the compared error can come from build() alone.
    SourceBuild build(fixture);
    c.change(build);
    EXPECT_EQ(test::outcome_of([&] { build.build(); }), c.expected);
  }
}

TEST(SourceBuilder, ReadsOnlyLowercaseNonzeroSha256DigestTexts) {
  // The text is "0fa1" followed by 60 zeros. The first of each two digits is the high one, so the
  // bytes begin 0x0F, 0xA1, 0x00, and the leading zero is kept.
  std::string text(64, '0');
  text.replace(0, 4, "0fa1");
  const Sha256Digest digest = parse_semantic_digest_hex(text, "process digest");
  EXPECT_EQ(digest[0], 0x0F);
  EXPECT_EQ(digest[1], 0xA1);
  EXPECT_EQ(digest[2], 0x00);

  const test::Outcome malformed = test::invalid_argument(prefixed("process digest must be a lowercase SHA-256 digest"));
  // One digit too few, one too many, upper case at the right length, and a single non-hex letter
  // in the last place, which is caught only if the text is checked to its end.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "0FA1" + std::string(60, '0'),
                                 std::string(63, 'a') + "g"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::outcome_of([&] { parse_semantic_digest_hex(bad, "process digest"); }), malformed);
  }
  // This text is well formed, so it passes the format check and is refused for its value, with an
  // integrity error and a message that does not mention the label.
  EXPECT_EQ(test::outcome_of([] { parse_semantic_digest_hex(std::string(64, '0'), "process digest"); }),
            test::integrity("semantic digest must not be all zero"));
}

}  // namespace trindle::source_builder_test
