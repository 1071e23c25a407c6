// The compact public metadata of an on-the-fly process: its strict record, and the checks against
// the representative artifact process and the execution manifest, in their order.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "common/bytes.hpp"
#include "recurrence/on_the_fly/public_metadata.hpp"
#include "support/outcome.hpp"

namespace trindle::public_metadata_test {
namespace {

constexpr std::string_view kPath = "processes/gg_ttx/physics.json";
// Prefix shared by the reading, integrity and parameter messages below. It spells out the path of
// kPath a second time, so the two must change together; the compatibility messages put the kind
// before the path and therefore write it themselves.
const std::string kAt = "on-the-fly public metadata \"processes/gg_ttx/physics.json\"";

// Index i yields label i + 1 and momentum slot i, so particle 2 carries label 3 and slot 2. The
// name and role are pasted in without JSON escaping, so a quote or backslash in either would break
// the payload.
std::string particle_json(int i, std::string_view name, int pdg, std::string_view role) {
  return "{\"index\":" + std::to_string(i) + ",\"label\":" + std::to_string(i + 1) + ",\"particle\":\"" +
         std::string(name) + "\",\"pdg\":" + std::to_string(pdg) + ",\"role\":\"" + std::string(role) +
         "\",\"momentum_slot\":" + std::to_string(i) + R"(,"momentum_components":["E","px","py","pz"]})";
}

// The real default arrives as text so that its spelling reaches the reader untouched: 1.16639e-05
// printed with six fixed decimals would become 0.000012 and no longer equal the expected record.
std::string parameter_json(std::string_view name, std::string_view kind, std::string_view real, bool is_mutable) {
  return "{\"name\":\"" + std::string(name) + "\",\"kind\":\"" + std::string(kind) + "\",\"default_real\":" +
         std::string(real) + ",\"default_imaginary\":0.0,\"mutable\":" + (is_mutable ? "true" : "false") + "}";
}

// The comma depends on the output so far, not on the position, so an empty first item would lose
// its separator. An empty vector gives an empty string, which the callers' brackets turn into [].
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Replaces the one occurrence of `from`; a fixture edit that finds nothing is a broken test.
void replace_in(std::string& text, std::string_view from, std::string_view to) {
  // A failed ASSERT_NE returns from this helper only. The calling case still runs on the unedited
  // text, but the test is already marked as failed.
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << text;
  text.replace(at, from.size(), to);
}

// g g > t t~ with three parameters: the metadata as its parts, the representative artifact process
// and what the execution manifest holds, all agreeing.
struct Fixture {
  // While this is set, text() returns it as it stands and later edits to head, particles or
  // parameters have no effect. An empty string counts as set, which is how the empty input is fed
  // in.
  std::optional<std::string> raw;  // the whole payload, in place of the parts
  std::string head = R"("schema_version":1,"kind":"velmorra-on-the-fly-public-metadata",)"
                     R"("process_id":"gg_ttx","process":"g g > t t~","color_accuracy":"full")";
  std::vector<std::string> particles = {particle_json(0, "g", 21, "initial"), particle_json(1, "g", 21, "initial"),
                                        particle_json(2, "t", 6, "final"), particle_json(3, "t~", -6, "final")};
  // Cases address these by index, so the order matters: 0 is the coupling, 1 the mutable mass, 2
  // the derived one. Each entry holds a single true or false, so replacing that word can only hit
  // the mutable flag.
  std::vector<std::string> parameters = {parameter_json("aS", "coupling", "0.118", false),
                                         parameter_json("MT", "mass", "173.0", true),
                                         parameter_json("GF", "derived", "1.16639e-05", false)};
  ArtifactProcess representative{"gg_ttx", "g g > t t~", "full", {21, 21, 6, -6}, "processes/gg_ttx/physics.json",
                                 {}, {}};
  // The manifest side has its own copies of the process, key and accuracy, apart from those in the
  // representative, so a case can make one side disagree while the other still matches the
  // payload.
  std::string manifest_process = "g g > t t~";
  std::string manifest_key = "gg_ttx";
  std::string manifest_accuracy = "full";
  // One leg for each entry of particles, in the same order and with the same index, label and PDG
  // number; the flag is true for the two initial gluons.
  std::vector<RecurrenceExternalLeg> legs = {
      {0, 1, 21, 21, true}, {1, 2, 21, 21, true}, {2, 3, 6, 6, false}, {3, 4, -6, -6, false}};

  // The head supplies the first five keys without a trailing comma, so a case can append a further
  // key to it and still produce well-formed JSON.
  std::string text() const {
    if (raw) return *raw;
    return "{" + head + ",\"external_particles\":[" + joined(particles) + "],\"model_parameters\":[" +
           joined(parameters) + "]}";
  }

  // Payload and manifest are rebuilt from the current members on each call, so an edit made before
  // read() is picked up. Manifest members not set here keep their defaults.
  OnTheFlyPublicMetadataV1 read() const {
    const std::string payload = text();
    OnTheFlyExecutionManifest manifest;
    manifest.process = manifest_process;
    manifest.key = manifest_key;
    manifest.color_accuracy = manifest_accuracy;
    manifest.runtime_metadata.external_legs = legs;
    return read_on_the_fly_public_metadata(as_bytes(payload), kPath, representative, manifest);
  }
};

// Written out by hand rather than derived from Fixture, so an error in the JSON helpers shows up
// as a difference. The defaults must come back as the same doubles as these literals, with no
// tolerance.
OnTheFlyPublicMetadataV1 expected_record() {
  const std::array<std::string, 4> components{"E", "px", "py", "pz"};
  return {1,
          "velmorra-on-the-fly-public-metadata",
          "gg_ttx",
          "g g > t t~",
          ColorAccuracy::Full,
          {{0, 1, "g", 21, ParticleRole::Initial, 0, components},
           {1, 2, "g", 21, ParticleRole::Initial, 1, components},
           {2, 3, "t", 6, ParticleRole::Final, 2, components},
           {3, 4, "t~", -6, ParticleRole::Final, 3, components}},
          {{"aS", ParameterKind::Coupling, 0.118, 0.0, false},
           {"MT", ParameterKind::Mass, 173.0, 0.0, true},
           {"GF", ParameterKind::Derived, 1.16639e-05, 0.0, false}}};
}

// A reading error with its column left off: the cases name the line only, the column being the
// fixture's byte count.
test::Outcome without_column(test::Outcome outcome) {
  const std::size_t at = outcome.message.rfind(" column ");
  if (outcome.kind == "Serialization" && at != std::string::npos) outcome.message.resize(at);
  return outcome;
}

// The seven fields in declared order, as the array form gives them.
std::string array_form(const Fixture& f, std::size_t elements) {
  // The first five values are literals, so edits to f.head do not show up here; only the particles
  // and parameters come from the fixture. The eighth entry is surplus, there for the case that
  // gives one element too many.
  std::vector<std::string> fields = {"1",
                                     "\"velmorra-on-the-fly-public-metadata\"",
                                     "\"gg_ttx\"",
                                     "\"g g > t t~\"",
                                     "\"full\"",
                                     "[" + joined(f.particles) + "]",
                                     "[" + joined(f.parameters) + "]",
                                     "[]"};
  // Asking for 6 drops the parameters, 7 gives the whole record and 8 keeps the surplus entry. A
  // count above 8 would append empty strings and leave stray commas that are not JSON.
  fields.resize(elements);
  return "[" + joined(fields) + "]";
}

TEST(OnTheFlyPublicMetadata, ReadsTheAgreeingRecordInObjectAndArrayForm) {
  Fixture object_form;
  EXPECT_EQ(object_form.read(), expected_record());

  Fixture seven = object_form;
  // The array is built from the untouched object_form, so both forms carry the same values and
  // must read back as the same record.
  seven.raw = array_form(object_form, 7);
  EXPECT_EQ(seven.read(), expected_record());
}

TEST(OnTheFlyPublicMetadata, RefusesTheFirstBrokenRuleWithItsKindAndMessage) {
  // Takes the reader's own message up to the line number, without a column, because without_column
  // strips that from the actual outcome before the comparison.
  const auto serialization = [](std::string_view reader_message) {
    return test::failure(ErrorKind::Serialization,
                         "could not parse " + kAt + ": " + std::string(reader_message));
  };
  const auto mismatch = test::integrity(kAt + " does not match representative process \"gg_ttx\"");
  const auto coverage = test::integrity(kAt + " has inconsistent external-particle coverage");
  const auto particle = [](int i) {
    return test::integrity(kAt + " has invalid external particle " + std::to_string(i));
  };
  // A bad parameter is expected as an artifact outcome, while a process mismatch, bad coverage and
  // a bad particle are integrity outcomes; the kind is compared as well as the text.
  const auto parameter = [](std::string_view name) {
    return test::artifact(kAt + " has invalid model parameter \"" + std::string(name) + "\"");
  };

  // mutate turns an agreeing fixture into the one under test, and outcome is what read() must then
  // give; test::ok() marks an edit that has to be accepted.
  struct Case {
    std::string name;
    std::function<void(Fixture&)> mutate;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      // Reading.
      {"empty input", [](Fixture& f) { f.raw = ""; },
       serialization("EOF while parsing a value at line 1")},
      {"blank input", [](Fixture& f) { f.raw = " \n\t"; },
       serialization("EOF while parsing a value at line 2")},
      {"six elements", [](Fixture& f) { f.raw = array_form(f, 6); },
       serialization("invalid length 6, expected struct OnTheFlyPublicMetadataV1 with 7 elements at line 1")},
      {"eight elements", [](Fixture& f) { f.raw = array_form(f, 8); },
       serialization("trailing characters at line 1")},
      {"unknown key", [](Fixture& f) { f.head += R"(,"physics":null)"; },
       serialization("unknown field `physics`, expected one of `schema_version`, `kind`, `process_id`, `process`, "
                     "`color_accuracy`, `external_particles`, `model_parameters` at line 1")},
      {"trailing value", [](Fixture& f) { f.raw = f.text() + " []"; },
       serialization("trailing characters at line 1")},

      // Contract, before identity.
      {"schema 2", [](Fixture& f) { replace_in(f.head, R"("schema_version":1)", R"("schema_version":2)"); },
       test::compatibility("unsupported on-the-fly public metadata kind \"velmorra-on-the-fly-public-metadata\" schema 2 "
                           "at \"processes/gg_ttx/physics.json\"; regenerate the artifact")},
      {"foreign kind and foreign process",
       [](Fixture& f) {
         // Both edits are faults on their own. The compatibility outcome, still with schema 1,
         // shows that the kind is judged before the process id is compared.
         replace_in(f.head, "velmorra-on-the-fly-public-metadata", "velmorra-resolved-physics");
         replace_in(f.head, R"("process_id":"gg_ttx")", R"("process_id":"uu_ttx")");
       },
       test::compatibility("unsupported on-the-fly public metadata kind \"velmorra-resolved-physics\" schema 1 "
                           "at \"processes/gg_ttx/physics.json\"; regenerate the artifact")},

      // Identity: the message names the representative's id, whichever side differs.
      {"foreign process id",
       [](Fixture& f) { replace_in(f.head, R"("process_id":"gg_ttx")", R"("process_id":"uu_ttx")"); }, mismatch},
      {"expression differs from the representative", [](Fixture& f) { f.representative.expression = "g g > t t~ "; },
       mismatch},
      {"manifest key differs", [](Fixture& f) { f.manifest_key = "gg_ttx_alias"; }, mismatch},
      {"manifest process differs", [](Fixture& f) { f.manifest_process = "g g > t~ t"; }, mismatch},
      {"nlc against a full representative",
       [](Fixture& f) { replace_in(f.head, R"("color_accuracy":"full")", R"("color_accuracy":"nlc")"); }, mismatch},
      {"nlc against a full manifest",
       [](Fixture& f) {
         // Payload and representative both move to nlc, which leaves the manifest's "full" as the
         // sole disagreement. Without the second edit this would repeat the case above.
         replace_in(f.head, R"("color_accuracy":"full")", R"("color_accuracy":"nlc")");
         f.representative.color_accuracy = "nlc";
       },
       mismatch},

      // Coverage.
      {"two particles everywhere",
       [](Fixture& f) {
         // All three lists shrink to two, so their lengths still agree with one another. The
         // refusal shows that equal counts alone do not satisfy the coverage rule.
         f.particles.resize(2);
         f.representative.external_pdgs.resize(2);
         f.legs.resize(2);
       },
       coverage},
      {"representative has a fifth leg", [](Fixture& f) { f.representative.external_pdgs.push_back(21); }, coverage},
      {"manifest lacks a leg", [](Fixture& f) { f.legs.pop_back(); }, coverage},

      // Particles, in order.
      {"legs 1 and 2 swapped", [](Fixture& f) { std::swap(f.particles[1], f.particles[2]); }, particle(1)},
      {"label 0 at position 0", [](Fixture& f) { replace_in(f.particles[0], R"("label":1)", R"("label":0)"); },
       particle(0)},
      {"empty particle name", [](Fixture& f) { replace_in(f.particles[3], R"("particle":"t~")", R"("particle":"")"); },
       particle(3)},
      {"momentum slot off its position",
       [](Fixture& f) { replace_in(f.particles[2], R"("momentum_slot":2)", R"("momentum_slot":3)"); }, particle(2)},
      {"pdg differs from the manifest leg only", [](Fixture& f) { f.legs[3].physical_pdg = 6; }, particle(3)},
      {"pdg differs from the representative only", [](Fixture& f) { f.representative.external_pdgs[2] = -6; },
       particle(2)},
      {"initial particle on a final leg", [](Fixture& f) { f.legs[1].is_initial = false; }, particle(1)},
      {"lower-case energy component",
       [](Fixture& f) { replace_in(f.particles[2], R"(["E","px","py","pz"])", R"(["e","px","py","pz"])"); },
       particle(2)},
      // Exactly four components is the shape of the record, so three are a reading error.
      {"three components",
       [](Fixture& f) { replace_in(f.particles[2], R"(["E","px","py","pz"])", R"(["E","px","py"])"); },
       serialization("invalid length 3, expected an array of length 4 at line 1")},

      // Parameters, in order.
      {"repeated name fails on the second",
       [](Fixture& f) {
         // The order becomes aS, MT, aS, GF. With MT in between, a check that compared only
         // neighbouring names would miss the repeat.
         f.parameters.insert(f.parameters.begin() + 2, parameter_json("aS", "coupling", "0.1", false));
       },
       parameter("aS")},
      {"empty name", [](Fixture& f) { f.parameters.push_back(parameter_json("", "external", "1.0", false)); },
       parameter("")},
      {"mutable derived parameter", [](Fixture& f) { replace_in(f.parameters[2], "false", "true"); }, parameter("GF")},
      {"mutable coupling", [](Fixture& f) { replace_in(f.parameters[0], "false", "true"); }, test::ok()},
      {"largest finite default", [](Fixture& f) { replace_in(f.parameters[1], "173.0", "-1.7976931348623157e308"); },
       test::ok()},
      // JSON has no NaN or infinity: the literal and a number beyond binary64 stop at reading.
      {"NaN imaginary default",
       [](Fixture& f) { replace_in(f.parameters[1], R"("default_imaginary":0.0)", R"("default_imaginary":NaN)"); },
       serialization("expected value at line 1")},
      {"infinite imaginary default",
       [](Fixture& f) { replace_in(f.parameters[1], R"("default_imaginary":0.0)", R"("default_imaginary":1e400)"); },
       serialization("number out of range at line 1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one edit from leaking into the next, so the cases do not
    // depend on their order.
    Fixture fixture;
    c.mutate(fixture);
    EXPECT_EQ(without_column(test::outcome_of([&] { fixture.read(); })), c.outcome);
  }
}

}  // namespace
}  // namespace trindle::public_metadata_test
