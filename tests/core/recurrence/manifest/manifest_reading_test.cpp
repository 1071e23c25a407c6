/*
 * Checks how the recurrence manifest's records are read from JSON: which values come out, and
 * which error text a malformed document yields. The tests cut a record out of a shared fixture
 * manifest, change one part of it and read the result as a single record type. Most records are
 * tried both as an object with named fields and as an array whose elements follow the field order.
 * Tables pair each input with its expected message, or with "ok" where reading succeeds. The last
 * test instead parses an entire manifest, because the nesting limit counts the containers around a
 * record too.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manifest/manifest4_reading.hpp"
#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "recurrence/manifest/manifest_fixtures.hpp"
#include "support/json_edit.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::text_message;
using test::recurrence::array_form;
using test::json_at;
using test::json_with;
using test::json_without;
namespace fixture = test::recurrence;

// Only factorization and fft_provenance may be dropped from the end of the array, so 16, 17 and 18
// elements are readable. An optional field further forward cannot be skipped this way, since the
// elements after it are matched by position.
TEST(RecurrenceManifestReading, ColourReferenceArraysMayLeaveOffTheirLastTwoElements) {
  const std::string reference = json_at(fixture::nlc_manifest_json(), "runtime_metadata.color_contraction");
  // The order here is the element order of the array form. Swapping two names would put values in
  // the wrong positions, and the lengths expected below depend on materialized_destination_count
  // having index 12 and semantic_digest index 15.
  const std::vector<std::string_view> names = {
      "abi", "path", "size_bytes", "sha256", "color_accuracy", "storage", "includes_color_factor", "group_count",
      "sector_count", "active_sector_count", "component_count", "destination_count", "materialized_destination_count",
      "entry_count", "logical_entry_count", "semantic_digest", "factorization", "fft_provenance"};
  // The fixture's reference has no materialized_destination_count, so one is put in to give the
  // array form a value for all 18 positions.
  const std::string with_materialized = json_with(reference, "materialized_destination_count", "4");
  const auto full = read_json_document<RecurrenceColorContractionReference>(with_materialized);
  EXPECT_EQ(read_json_document<RecurrenceColorContractionReference>(array_form(with_materialized, names, 18)), full);
  // With 17 elements only fft_provenance is lost. With 16 the array ends at semantic_digest, index
  // 15, and factorization is absent as well.
  const auto seventeen = read_json_document<RecurrenceColorContractionReference>(array_form(with_materialized, names, 17));
  EXPECT_TRUE(seventeen.factorization.has_value());
  EXPECT_FALSE(seventeen.fft_provenance.has_value());
  EXPECT_FALSE(read_json_document<RecurrenceColorContractionReference>(array_form(with_materialized, names, 16))
                   .factorization.has_value());
  // This tests whether the optional holds a value, not what the value is: a stored count of 0
  // would still fail the check.
  EXPECT_FALSE(read_json_document<RecurrenceColorContractionReference>(reference).materialized_destination_count);
  // The message names the full 18 elements even though 16 are enough to read the record.
  const std::string expected = "struct RecurrenceColorContractionReference with 18 elements";
  // The reported length is the index of the first required element not found, which can exceed the
  // number supplied. Cut to 12, the array ends before materialized_destination_count; that field
  // may be absent, so reading moves on to entry_count at index 13 and reports 13. Cut to 13, it
  // stops at the same field with the same number. An explicit null is refused for
  // materialized_destination_count, though leaving the key out is allowed, while factorization and
  // fft_provenance accept null.
  test::recurrence::expect_text_cases<RecurrenceColorContractionReference>({
      {array_form(with_materialized, names, 15), "invalid length 15, expected " + expected},
      {array_form(with_materialized, names, 13), "invalid length 13, expected " + expected},
      {array_form(with_materialized, names, 12), "invalid length 13, expected " + expected},
      {json_with(reference, "materialized_destination_count", "null"), "invalid type: null, expected u64"},
      {json_with(reference, "materialized_destination_count", "4.0"), "invalid type: floating point `4.0`, expected u64"},
      {json_with(json_with(reference, "factorization", "null"), "fft_provenance", "null"), "ok"},
      {json_with(reference, "factorization", R"(["symmetric-group-fourier", 3])"),
       "invalid length 2, expected struct RecurrenceColorFactorizationReference with 3 elements"},
      {json_with(reference, "fft_provenance", R"(["symmetric-group-fourier", 3, 1, 6, 2, 15, 96, 48])"),
       "invalid length 8, expected struct RecurrenceColorFftProvenance with 9 elements"},
      {json_with(reference, "factorization.rank", "-1"), "invalid value: integer `-1`, expected u32"},
      {"7", "invalid type: integer `7`, expected struct RecurrenceColorContractionReference"},
  });
}

TEST(RecurrenceManifestReading, NormalizationAndMetadata) {
  const std::string metadata = json_at(fixture::lc_manifest_json(), "runtime_metadata");
  const std::string normalization = json_at(metadata, "normalization");
  // The two coupling powers sit at indexes 5 and 6, in the middle of the array, with two required
  // fields after them.
  const std::vector<std::string_view> names = {
      "color_accuracy", "color_factor", "average_factor", "identical_factor", "global_coupling_factor",
      "qcd_coupling_power", "electroweak_coupling_power", "couplings_in_stage_evaluators", "coupling_policy"};
  const std::string expected = "struct RecurrenceNormalization with 9 elements";
  const auto read = read_json_document<RecurrenceNormalization>(normalization);
  // Fixed numbers are checked as well as equality, because the object and array forms could agree
  // with each other and both be wrong.
  EXPECT_EQ(read.average_factor, 36.0);
  EXPECT_EQ(read.qcd_coupling_power, 2u);
  EXPECT_EQ(read_json_document<RecurrenceNormalization>(array_form(normalization, names, 9)), read);
  const auto no_powers = read_json_document<RecurrenceNormalization>(
      json_without(json_without(normalization, "qcd_coupling_power"), "electroweak_coupling_power"));
  // Both powers may be left out of the object form. The condition looks at presence, so a power of
  // 0 would count as given.
  EXPECT_FALSE(no_powers.qcd_coupling_power || no_powers.electroweak_coupling_power);
  // Arrays of 5, 6 and 7 elements all report length 7: the missing powers are passed over and
  // couplings_in_stage_evaluators, index 7, is the first required element not found. With 8
  // elements that one is present and coupling_policy, index 8, is missing. A power may be absent
  // but not null, and 2.0 is refused although it is a whole number.
  test::recurrence::expect_text_cases<RecurrenceNormalization>({
      {array_form(normalization, names, 5), "invalid length 7, expected " + expected},
      {array_form(normalization, names, 6), "invalid length 7, expected " + expected},
      {array_form(normalization, names, 7), "invalid length 7, expected " + expected},
      {array_form(normalization, names, 8), "invalid length 8, expected " + expected},
      {json_with(normalization, "qcd_coupling_power", "null"), "invalid type: null, expected u64"},
      {json_with(normalization, "qcd_coupling_power", "2.0"), "invalid type: floating point `2.0`, expected u64"},
      {json_with(normalization, "qcd_coupling_power", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(normalization, "couplings_in_stage_evaluators", "1"), "invalid type: integer `1`, expected a boolean"},
      {json_with(normalization, "note", "1"),
       "unknown field `note`, expected one of `color_accuracy`, `color_factor`, `average_factor`, `identical_factor`, "
       "`global_coupling_factor`, `qcd_coupling_power`, `electroweak_coupling_power`, "
       "`couplings_in_stage_evaluators`, `coupling_policy`"},
  });

  const std::vector<std::string_view> metadata_names = {
      "public_color_flows", "runtime_parameters", "prepared_parameter_defaults", "parameter_projection",
      "source_templates", "external_legs", "particle_masses", "normalization", "color_contraction"};
  const auto metadata_read = read_json_document<RecurrenceRuntimeMetadata>(metadata);
  EXPECT_EQ(metadata_read.prepared_parameter_defaults[1], (std::array<double, 2>{0.25, -0.5}));
  // A null color_contraction reads the same as the fixture's own metadata, so null stands for
  // having no contraction.
  EXPECT_EQ(read_json_document<RecurrenceRuntimeMetadata>(json_with(metadata, "color_contraction", "null")), metadata_read);
  // A null color_contraction is accepted, but the array form must still hold its ninth element.
  // Fixed-length values fail differently on each side: [1] is reported as too short, while [1, 2,
  // 3] is read as a pair and the third number becomes trailing characters. For
  // prepared_parameter_id the key must be present although its value may be null, the reverse of
  // the coupling powers above.
  test::recurrence::expect_text_cases<RecurrenceRuntimeMetadata>({
      {array_form(json_with(metadata, "color_contraction", "null"), metadata_names, 9), "ok"},
      {array_form(metadata, metadata_names, 8),
       "invalid length 8, expected struct RecurrenceRuntimeMetadata with 9 elements"},
      {json_with(metadata, "prepared_parameter_defaults", "[[1]]"), "invalid length 1, expected an array of length 2"},
      {json_with(metadata, "prepared_parameter_defaults", "[[1, 2, 3]]"), "trailing characters"},
      {json_with(metadata, "prepared_parameter_defaults", "[{}]"), "invalid type: map, expected an array of length 2"},
      {json_with(metadata, "prepared_parameter_defaults", "[]"), "ok"},
      {json_with(metadata, "external_legs", "null"), "invalid type: null, expected a sequence"},
      {json_with(metadata, "external_legs.0.is_initial", "1"), "invalid type: integer `1`, expected a boolean"},
      {json_with(metadata, "external_legs.1", "[1, 2, -2, 2, true, 0]"), "trailing characters"},
      {json_with(metadata, "external_legs.0.source_slot", "-1"), "invalid value: integer `-1`, expected u32"},
      {json_with(metadata, "particle_masses.0.mass", "\"0\""), "invalid type: string \"0\", expected f64"},
      {json_with(metadata, "runtime_parameters.2", R"(["mz", "mass", 2])"),
       "invalid length 3, expected struct RecurrenceRuntimeParameter with 6 elements"},
      {json_with(metadata, "runtime_parameters.2", R"(["mz", "mass", 2, 1, null])"), "ok"},
      {json_with(metadata, "runtime_parameters.2", R"(["mz", "mass", 2, 1, null, "imag"])"), "ok"},
      {json_without(metadata, "parameter_projection.0.prepared_parameter_id"), "missing field `prepared_parameter_id`"},
      {json_with(metadata, "parameter_projection.0.prepared_parameter_id", "null"), "ok"},
  });
  // A repeated key in the text, which the edits above cannot write.
  EXPECT_EQ(text_message<RecurrencePublicColorFlow>(R"({"public_id": "a", "public_id": "b"})"),
            "duplicate field `public_id`");
  // Four elements are the shortest array this record accepts. The fourth, 91, becomes
  // default_value, and the integer is converted to a double.
  const auto parameter = read_json_document<RecurrenceRuntimeParameter>(R"(["mz", "mass", 2, 91])");
  EXPECT_FALSE(parameter.runtime_name || parameter.complex_component);
  EXPECT_EQ(parameter.default_value, 91.0);
}

TEST(RecurrenceManifestReading, SourceRecords) {
  const std::string source_template = json_at(fixture::lc_manifest_json(), "runtime_metadata.source_templates.0");
  const std::string ir = json_at(source_template, "source_ir");
  const auto antiquark =
      read_json_document<RecurrenceSourceTemplate>(json_at(fixture::lc_manifest_json(), "runtime_metadata.source_templates.1"));
  EXPECT_EQ(antiquark.source_ir.identity.orientation, ParticleOrientation::Antiparticle);
  EXPECT_EQ(antiquark.source_ir.mass_parameter, "MU");
  // The width_parameter key is required, as the first case below shows, so an empty optional here
  // comes from an explicit null.
  EXPECT_FALSE(antiquark.source_ir.width_parameter.has_value());
  EXPECT_EQ(antiquark.source_ir.crossing.phase, (std::array<double, 2>{0.5, 0}));  // exact 1/2 + 0/1 i
  // A spin state is either one i32 or a list of them. When neither form fits, this single message
  // replaces the specific reason, so an out-of-range integer, a fraction and a string all report
  // the same text.
  const std::string untagged = "data did not match any variant of untagged enum RecurrenceSourceSpinState";
  // The same number, 2147483648, is one above the i32 maximum and gives two messages: a range
  // error for pdg_label, but the general no-match text inside a spin state. A crossing phase is
  // chosen by its shape: an array must hold exactly two numbers, and an object must be the exact
  // form with numerators and denominators, so real and imag keys are rejected. A zero denominator
  // parses but gives a phase that is not finite.
  test::recurrence::expect_text_cases<RecurrenceGenericSourceIr>({
      {json_without(ir, "width_parameter"), "missing field `width_parameter`"},
      {json_with(ir, "width_parameter", "5"), "expected a string or null"},
      {json_with(ir, "statistics", R"({"fermion": null})"), "ok"},
      {json_with(ir, "statistics", R"("Fermion")"),
       "unknown variant `Fermion`, expected one of `boson`, `fermion`, `ghost`, `auxiliary`"},
      {json_with(ir, "statistics", "1"), "expected value"},
      {json_with(ir, "component_dimension", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(ir, "component_dimension", "18446744073709551615"), "ok"},
      {json_with(ir, "identity.pdg_label", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {json_with(ir, "states.0.spin_state", "3"), "ok"},
      {json_with(ir, "states.0.spin_state", "[1, -1]"), "ok"},
      {json_with(ir, "states.0.spin_state", "[]"), "ok"},
      {json_with(ir, "states.0.spin_state", "2147483648"), untagged},
      {json_with(ir, "states.0.spin_state", "1.0"), untagged},
      {json_with(ir, "states.0.spin_state", "\"1\""), untagged},
      {json_with(ir, "states.0.spin_state", "[1.5]"), untagged},
      {json_with(ir, "states.0", R"({"helicity": 1, "chirality": 0, "spin": 1})"),
       "unknown field `spin`, expected one of `helicity`, `chirality`, `spin_state`"},
      {json_with(ir, "states", "[]"), "ok"},
      {json_with(ir, "crossing.phase", "[0.5, -2]"), "ok"},
      {json_with(ir, "crossing.phase", "[1]"), "recurrence crossing phase must be a complex-f64 pair"},
      {json_with(ir, "crossing.phase", "[1, 2, 3]"), "recurrence crossing phase must be a complex-f64 pair"},
      {json_with(ir, "crossing.phase", R"({"real": 1, "imag": 0})"), "invalid exact recurrence phase"},
      {json_with(ir, "crossing.phase",
                 R"({"real_numerator": "1", "real_denominator": "0", "imag_numerator": "0", "imag_denominator": "1"})"),
       "exact recurrence phase is not finite"},
      {json_with(ir, "crossing", R"(["identity", 1, 1, 1])"),
       "invalid length 4, expected struct RecurrenceGenericCrossingIr with 5 elements"},
  });
  const auto states = read_json_document<RecurrenceGenericSourceIr>(ir).states;
  // The expected values are typed so that the two forms stay distinct: a bare 1 is kept as an
  // integer, and [1, -1] as a list.
  EXPECT_EQ(states[0].spin_state, (RecurrenceSourceSpinState{std::int32_t{1}}));
  EXPECT_EQ(states[1].spin_state, (RecurrenceSourceSpinState{std::vector<std::int32_t>{1, -1}}));
  // The template's dimension takes 4294967296, which is 2 to the power 32, so it is wider than the
  // u32 used for source_template_id. The crossing is required and cannot be null. The hand-written
  // array has seven elements, ending with the source IR, one short of the eight needed.
  test::recurrence::expect_text_cases<RecurrenceSourceTemplate>({
      {json_with(source_template, "dimension", "4294967296"), "ok"},
      {json_with(source_template, "source_template_id", "-1"), "invalid value: integer `-1`, expected u32"},
      {json_without(source_template, "crossing"), "missing field `crossing`"},
      {json_with(source_template, "crossing", "null"), "invalid type: null, expected struct RecurrenceGenericCrossingIr"},
      {"[0, 3, 4, 1, 0, 1, " + ir + "]", "invalid length 7, expected struct RecurrenceSourceTemplate with 8 elements"},
  });
}

TEST(RecurrenceManifestReading, CompanionRecords) {
  const std::string companion = json_at(fixture::nlc_manifest_json(), "helicity_selector_companion");
  // The unedited companion is read first, so the failures after it come from the edits alone. The
  // array case supplies four elements and lacks the fifth.
  test::recurrence::expect_text_cases<RecurrenceHelicitySelectorCompanionManifest>({
      {companion, "ok"},
      {R"([2, "k", "d", )" + json_at(companion, "plan") + "]",
       "invalid length 4, expected struct RecurrenceHelicitySelectorCompanionManifest with 5 elements"},
      {json_with(companion, "color_contraction", R"(["primary"])"),
       "invalid length 1, expected struct RecurrenceHelicitySelectorColorView with 2 elements"},
      {json_with(companion, "schema_version", "-2"), "invalid value: integer `-2`, expected u32"},
  });
}

// A spin state is read whole before its forms are tried, within the manifest's nesting budget:
// the manifest, the runtime metadata, the template list, a template, its SourceIR, its state list
// and a state hold seven containers open, and the spin state's arrays the rest.
TEST(RecurrenceManifestReading, NestingBudgetCountsTheWholeManifest) {
  // A quoted marker holds the place of the spin state, and the deep arrays are written into the
  // text later, so json_with never has to handle them.
  const std::string marked = json_with(fixture::lc_manifest_json(), "runtime_metadata.source_templates.0.source_ir.states.0.spin_state",
                                       "\"@spin@\"");
  // Returns the error message from parsing the manifest with the spin state wrapped in the given
  // number of arrays, or "ok". For example, 2 gives [[1]].
  const auto nested = [&](int arrays) {
    std::string text = marked;
    // The 8 is the marker's length with both quotes: six characters plus two. It must change
    // together with the marker, or stray characters would be left in the JSON.
    text.replace(text.find("\"@spin@\""), 8, std::string(static_cast<std::size_t>(arrays), '[') + "1" +
                                                 std::string(static_cast<std::size_t>(arrays), ']'));
    try {
      parse_recurrence_execution_manifest(text, "execution.json", fixture::lc_process());
    } catch (const TrindleError& error) {
      return error.message();
    }
    return std::string("ok");
  };
  // Seven containers plus 120 arrays make 127 open at once, which is within the budget. The text
  // is therefore read whole and fails only because nested arrays are not a list of integers. Just
  // the start of the message is compared, leaving out the column number, which depends on the
  // fixture's length.
  EXPECT_TRUE(nested(120).starts_with(
      "could not parse bounded recurrence execution manifest \"execution.json\": data did not match any variant of "
      "untagged enum RecurrenceSourceSpinState at line 1 column "))
      << nested(120);
  // One more array makes 128 open containers, and the limit is reported before the spin state's
  // forms are tried. Adding or removing a container level around the spin state would move both
  // counts.
  EXPECT_TRUE(nested(121).starts_with(
      "could not parse bounded recurrence execution manifest \"execution.json\": recursion limit exceeded at line 1 "))
      << nested(121);
}

}  // namespace
}  // namespace trindle
