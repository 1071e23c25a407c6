/*
 * Checks how JSON text becomes typed contact-orbit certificate, contact-orbit step, propagator and
 * coupling-order values, and which message a refused text gives. For each row kind one good object
 * text is the base: it is read as an object and, through a list of key names, as a positional
 * array, and both must equal the same expected struct. The refusal tables then edit that base in
 * one place per case and pass it to a shared checker. Reading covers shape, member names and
 * number ranges, while several texts with doubtful meaning are expected to read.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/template_json/catalog_orbit_rows.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "support/json_edit.hpp"

namespace trindle::orbit_rows_tests {
namespace {

using test::TextCase;
using test::json_with;
using test::json_without;
using test::recurrence::array_form;
using test::recurrence::with_element;

// The factor 1/1 + (0/1)i, read as ExactFactorJson{"1", "1", "0", "1"}. Being constexpr, it is
// ready before the row strings below, which are built at run time from it.
constexpr std::string_view kUnitFactor =
    R"({"real_numerator": "1", "real_denominator": "1", "imag_numerator": "0", "imag_denominator": "1"})";

// Each case names the message it must give: "ok", or a fragment the message contains.
template <typename Read>
void expect_fragments(const std::vector<TextCase>& cases, Read read) {
  // EXPECT checks do not stop the loop, so one run reports every failing case of a table.
  for (const TextCase& c : cases) {
    // Success and failure both come back as one string, which lets a table mix accepted and
    // refused texts.
    const std::string message = manifest4::value_error(c.text, read);
    // "ok" is compared whole and not searched for, because a refusal that merely contained those
    // letters, such as one speaking of a "token", would otherwise pass as a success.
    if (c.message == "ok") {
      EXPECT_EQ(message, "ok") << c.text;
    } else {
      // A fragment is enough, so text around it may change freely. An empty fragment would match
      // every message, so a refusal case has to name some text.
      EXPECT_NE(message.find(c.message), std::string::npos) << c.text << "\n  gave: " << message;
    }
  }
}

// T cannot be deduced and is named by the caller. The row read is dropped, since only the message
// counts here; the values are compared in the tests that read both forms.
template <typename T>
void expect_row_fragments(const std::vector<TextCase>& cases) {
  expect_fragments(cases, [](const JsonValue& value) { T::deserialize(value); });
}

// Lets a parse or read error escape, which fails the calling test, so it is meant for texts that
// must be accepted.
template <typename T>
T read_row(std::string_view text) {
  return T::deserialize(parse_json_document(text));
}

// The good certificate row. The factor is put in separately because it is a nested object shared
// with the step row.
const std::string kCertificate = json_with(
    R"({"record_kind": "contact-orbit-certificate", "semantic_digest": "s", "template_id": "cert-1",)"
    R"( "algorithm": "compiler-certified-contact-orbit", "algorithm_version": 2, "term_id": 7, "vertex": "V_4g",)"
    R"( "particles": ["g", "g", "g", "g"], "evaluator_class": "scalar-heft-colored-contact-tree",)"
    R"( "physical_leg_equivalence_classes": [0, 1, 0, 2]})",
    "reconstruction_factor", kUnitFactor);

// The order is the array form's contract: values are read by position. Swapping two string members
// here, say "vertex" and "evaluator_class", would still read without an error and show up just in
// the comparison with the expected row.
const std::vector<std::string_view> kCertificateNames = {
    "record_kind", "semantic_digest", "template_id", "algorithm", "algorithm_version", "term_id", "vertex",
    "particles", "evaluator_class", "physical_leg_equivalence_classes", "reconstruction_factor"};

// Both forms are held to one expected value, so a member read from the wrong key or the wrong
// position breaks one of the two checks.
TEST(TemplateCatalogOrbitRows, CertificatesReadInBothForms) {
  const ContactOrbitCertificateJson expected{
      "contact-orbit-certificate", "s", "cert-1", "compiler-certified-contact-orbit", 2, 7, "V_4g",
      {"g", "g", "g", "g"}, "scalar-heft-colored-contact-tree", {0, 1, 0, 2}, ExactFactorJson{"1", "1", "0", "1"}};
  EXPECT_EQ(read_row<ContactOrbitCertificateJson>(kCertificate), expected);
  EXPECT_EQ(read_row<ContactOrbitCertificateJson>(array_form(kCertificate, kCertificateNames)), expected);
}

// The u32 limits are tried on both sides: 4294967295 reads and 4294967296 does not. 7.0 is refused
// although its value is whole, so the spelling of a number matters. Ten elements and twelve
// elements give different messages, because a short array is noticed when a member is lacking and
// a long one after all eleven are read.
TEST(TemplateCatalogOrbitRows, CertificateRefusals) {
  const std::string array = array_form(kCertificate, kCertificateNames);
  expect_row_fragments<ContactOrbitCertificateJson>({
      // Values are not judged here: arity, version and unit factor are the template's to check.
      {json_with(kCertificate, "physical_leg_equivalence_classes", "[0]"), "ok"},
      {json_with(kCertificate, "algorithm_version", "4294967295"), "ok"},
      {json_with(kCertificate, "algorithm_version", "4294967296"), "expected u32"},
      {json_with(kCertificate, "term_id", "-1"), "expected u32"},
      {json_with(kCertificate, "term_id", "7.0"), "expected u32"},
      {json_with(kCertificate, "particles", R"("g")"), "expected a sequence"},
      {json_with(kCertificate, "physical_leg_equivalence_classes", R"([0, "1"])"), "expected u32"},
      {json_with(kCertificate, "vertex", "null"), "expected a string"},
      {json_with(kCertificate, "reconstruction_factor", R"(["1", "1", "0"])"),
       "invalid length 3, expected struct ExactFactorJson with 4 elements"},
      {json_without(kCertificate, "evaluator_class"), "missing field `evaluator_class`"},
      {json_with(kCertificate, "arity", "4"), "unknown field `arity`"},
      {array_form(kCertificate, kCertificateNames, 10),
       "invalid length 10, expected struct ContactOrbitCertificateJson with 11 elements"},
      {with_element(array, "1"), "invalid length 12, expected fewer elements in array"},
      {"7", "expected struct ContactOrbitCertificateJson"},
  });
}

// The left legs are written as [1, 0], out of order, so a reader that sorted them would fail the
// comparison. The source legs start with -1, which needs a signed element type.
const std::string kStep = json_with(
    R"({"record_kind": "contact-orbit-step", "semantic_digest": "s", "template_id": "step-1",)"
    R"( "certificate_template_id": "cert-1", "stage": "final", "result_leg": 3, "left_covered_legs": [1, 0],)"
    R"( "right_covered_legs": [2], "source_particle_legs": [-1, 2, 3]})",
    "reconstruction_factor", kUnitFactor);

const std::vector<std::string_view> kStepNames = {
    "record_kind", "semantic_digest", "template_id", "certificate_template_id", "stage", "result_leg",
    "left_covered_legs", "right_covered_legs", "source_particle_legs", "reconstruction_factor"};

TEST(TemplateCatalogOrbitRows, StepsReadInBothForms) {
  const ContactOrbitStepJson expected{
      "contact-orbit-step", "s", "step-1", "cert-1", "final", 3, {1, 0}, {2}, {-1, 2, 3},
      ExactFactorJson{"1", "1", "0", "1"}};
  EXPECT_EQ(read_row<ContactOrbitStepJson>(kStep), expected);
  EXPECT_EQ(read_row<ContactOrbitStepJson>(array_form(kStep, kStepNames)), expected);
}

// Two widths meet here: result_leg stops at 255, while source legs are signed 32-bit, so
// 2147483648 is one too many. The source legs are also a list of exactly three, so two elements
// and four elements are both refused, unlike the covered legs, which may be empty.
TEST(TemplateCatalogOrbitRows, StepRefusals) {
  const std::string array = array_form(kStep, kStepNames);
  expect_row_fragments<ContactOrbitStepJson>({
      {json_with(kStep, "result_leg", "255"), "ok"},
      {json_with(kStep, "result_leg", "256"), "expected u8"},
      {json_with(kStep, "result_leg", "-1"), "expected u8"},
      {json_with(kStep, "result_leg", "3.0"), "expected u8"},
      {json_with(kStep, "source_particle_legs", "[0, 1]"), "invalid length 2, expected an array of length 3"},
      {json_with(kStep, "source_particle_legs", "[0, 1, -1]"), "ok"},
      {json_with(kStep, "source_particle_legs", "[0, 1, -1, 2]"), "invalid length 4, expected fewer elements in array"},
      {json_with(kStep, "source_particle_legs", "[]"), "invalid length 0, expected an array of length 3"},
      // A bad element is reported before the short length.
      {json_with(kStep, "source_particle_legs", R"([0, "1"])"), "expected i32"},
      {json_with(kStep, "source_particle_legs", "[0, 1, 2147483648]"), "expected i32"},
      {json_with(kStep, "source_particle_legs", R"({"left": 0, "right": 1, "output": -1})"),
       "expected an array of length 3"},
      // Lineage and stage texts are judged later.
      {json_with(kStep, "source_particle_legs", "[0, 1, -2]"), "ok"},
      {json_with(kStep, "stage", R"("Final")"), "ok"},
      {json_with(kStep, "stage", "1"), "expected a string"},
      {json_with(kStep, "left_covered_legs", "[]"), "ok"},
      {json_with(kStep, "right_covered_legs", "2"), "expected a sequence"},
      {json_without(kStep, "source_particle_legs"), "missing field `source_particle_legs`"},
      {array_form(kStep, kStepNames, 9), "invalid length 9, expected struct ContactOrbitStepJson with 10 elements"},
      {with_element(array, "1"), "invalid length 11, expected fewer elements in array"},
      {"null", "expected struct ContactOrbitStepJson"},
  });
}

// Holds all twelve members, so cutting the array made from it to eleven drops a real value, the
// last one.
const std::string kActivePropagator =
    R"({"record_kind": "propagator", "semantic_digest": "s", "template_id": "prop-1", "state_template_id": "W+",)"
    R"( "applies_propagator": true, "evaluator_resolver_key": "massive-vector", "numerator_expression_digest": "n",)"
    R"( "denominator_expression_digest": "d", "mass_parameter_id": "MW", "width_parameter_id": "WW",)"
    R"( "gauge": "unitary", "linearity_proof_template_id": "lin-1"})";

// The five required members come first and the seven optional ones after them. The loop that
// starts at index 5 and the array cut to five elements both depend on that split.
const std::vector<std::string_view> kPropagatorNames = {
    "record_kind", "semantic_digest", "template_id", "state_template_id", "applies_propagator",
    "evaluator_resolver_key", "numerator_expression_digest", "denominator_expression_digest", "mass_parameter_id",
    "width_parameter_id", "gauge", "linearity_proof_template_id"};

// Holds the five required members and nothing else, which makes it the base for checking absent
// keys.
constexpr std::string_view kIdentityPropagator =
    R"({"record_kind": "propagator", "semantic_digest": "s", "template_id": "prop-0", "state_template_id": "g",)"
    R"( "applies_propagator": false})";

TEST(TemplateCatalogOrbitRows, PropagatorsReadInBothForms) {
  const PropagatorJson active{"propagator", "s", "prop-1", "W+", true, "massive-vector", "n", "d", "MW", "WW",
                              "unitary", "lin-1"};
  EXPECT_EQ(read_row<PropagatorJson>(kActivePropagator), active);
  EXPECT_EQ(read_row<PropagatorJson>(array_form(kActivePropagator, kPropagatorNames)), active);

  // The seven optional members: absent keys, null values and null positions all read as none.
  const PropagatorJson identity{"propagator", "s", "prop-0", "g", false, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(read_row<PropagatorJson>(kIdentityPropagator), identity);
  std::string nulls(kIdentityPropagator);
  // Indexes 5 to 11 are the seven optional members; each is written into the object as an explicit
  // null.
  for (std::size_t i = 5; i < kPropagatorNames.size(); ++i) nulls = json_with(nulls, kPropagatorNames[i], "null");
  EXPECT_EQ(read_row<PropagatorJson>(nulls), identity);
  // An array has no keys to leave out, so the nulls must be written to keep all twelve positions
  // filled.
  EXPECT_EQ(read_row<PropagatorJson>(array_form(nulls, kPropagatorNames)), identity);
}

// Optional members may be null or missing in an object, but applies_propagator may be neither, and
// a present optional member must still be a string: 0 and [] are refused.
TEST(TemplateCatalogOrbitRows, PropagatorRefusals) {
  const std::string array = array_form(kActivePropagator, kPropagatorNames);
  expect_row_fragments<PropagatorJson>({
      // The five required values alone: as an object they read, as an array they are short.
      {array_form(kIdentityPropagator, kPropagatorNames, 5),
       "invalid length 5, expected struct PropagatorJson with 12 elements"},
      {array_form(kActivePropagator, kPropagatorNames, 11),
       "invalid length 11, expected struct PropagatorJson with 12 elements"},
      {with_element(array, "null"), "invalid length 13, expected fewer elements in array"},
      {json_with(kActivePropagator, "applies_propagator", "1"), "expected a boolean"},
      {json_with(kActivePropagator, "applies_propagator", R"("true")"), "expected a boolean"},
      {json_with(kActivePropagator, "applies_propagator", "null"), "expected a boolean"},
      {json_without(kActivePropagator, "applies_propagator"), "missing field `applies_propagator`"},
      {json_without(kActivePropagator, "state_template_id"), "missing field `state_template_id`"},
      {json_with(kActivePropagator, "gauge", "0"), "expected a string"},
      {json_with(kActivePropagator, "mass_parameter_id", "[]"), "expected a string"},
      // The active/identity contract is the template's: an identity naming an evaluator reads.
      {json_with(kIdentityPropagator, "evaluator_resolver_key", R"("k")"), "ok"},
      {json_with(kActivePropagator, "width", R"("WW")"), "unknown field `width`"},
      {R"("propagator")", "expected struct PropagatorJson"},
  });
}

TEST(TemplateCatalogOrbitRows, CouplingOrders) {
  // "QED" appears twice and both entries stay, in the order written: the reader neither merges
  // names nor sorts them.
  EXPECT_EQ(read_coupling_orders(parse_json_document(R"([["QED", 2], ["QCD", 0], ["QED", 4294967295]])")),
            (std::vector<CatalogCouplingOrder>{{"QED", 2}, {"QCD", 0}, {"QED", 4294967295u}}));
  EXPECT_TRUE(read_coupling_orders(parse_json_document("[]")).empty());
  // Each entry is a pair by position, name first. An object is refused both as an entry and as the
  // whole list, and a wrong count is refused on either side of two.
  expect_fragments(
      {
          {R"([["QED"]])", "invalid length 1, expected a tuple of size 2"},
          {"[[]]", "invalid length 0, expected a tuple of size 2"},
          {R"([["QED", 2, 3]])", "invalid length 3, expected fewer elements in array"},
          {R"([["QED", -1]])", "expected u32"},
          {R"([["QED", 2.5]])", "expected u32"},
          {R"([["QED", 4294967296]])", "expected u32"},
          {R"([[2, "QED"]])", "expected a string"},
          {R"([{"QED": 2, "QCD": 1}])", "expected a tuple of size 2"},
          {R"({"QED": 2})", "expected a sequence"},
          {"null", "expected a sequence"},
      },
      [](const JsonValue& value) { read_coupling_orders(value); });
}

}  // namespace
}  // namespace trindle::orbit_rows_tests
