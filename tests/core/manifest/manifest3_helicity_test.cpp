/*
 * Checks how a helicity recurrence, and the materialization nested inside it, are read from JSON.
 * A record may be written as an object with named keys or as an array with its fields by position,
 * and the two forms can be mixed within one document. The first test reads one complete document
 * and inspects the result. The two shape tests then cover defaults and optional parts, and finish
 * with a table of malformed texts whose exact error message, including line and column, must
 * match. Counts that contradict the lists are accepted at this level, since only the shape is
 * checked here.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "records/helicity_recurrence.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::read_both_ways;
using manifest3::text_result;
using manifest3::value_result;

using OptionalRecurrence = std::optional<HelicityRecurrenceManifest>;
using OptionalMaterialization = std::optional<HelicityRecurrenceMaterializationManifest>;

// The fourteen required fields of a recurrence, in the array form, without the closing bracket.
constexpr std::string_view kRequired =
    R"(["velmorra-helicity-recurrence", 1, "canonical-source-transition-dependency-shape-v1", 4, 2,)"
    R"( [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [], [], [], [], [], [], [], [])";

// The tail must bring its own leading comma, if it adds elements, and the closing bracket. So "]"
// gives an array of fourteen elements, ", null]" fifteen and ", null, 0]" sixteen.
std::string with(std::string_view tail) { return std::string(kRequired) + std::string(tail); }

// Mixes both notations on purpose: the outer record, the counts and the materialization are
// objects, while the mappings and classes are positional rows. Within source_states the first
// entry is an array and the second an object, so one list has to accept both. Keep the line with
// the diagnostics key exactly as spelled, because a later test searches for that text and cuts it
// out.
constexpr std::string_view kFullRecurrence = R"({
  "kind": "velmorra-helicity-recurrence", "contract_version": 1,
  "proof_algorithm": "canonical-source-transition-dependency-shape-v1",
  "current_count": 3, "amplitude_root_count": 1,
  "proof_counts": {"recurrence_class_count": 1, "optimized_recurrence_class_count": 1, "optimized_current_count": 2,
                   "residual_current_count": 1, "amplitude_class_count": 1, "optimized_amplitude_class_count": 0,
                   "residual_amplitude_count": 0, "source_state_mapping_count": 1, "physical_helicity_count": 2,
                   "structural_zero_helicity_count": 1},
  "selector_domains": [{"id": 0, "complete": true, "source_states": [[1, -1], {"external_label": 2, "helicity": 1}]}],
  "source_state_mappings": [[0, 1, -1, 1, [1, 0], 0, 0, "helicity-current-sha256:ab", 0, "cd", [1, 0]]],
  "recurrence_classes": [["helicity-current-sha256:ab", 0, [1], true, [[0, 0, [1, 0]], [1, 0, [-1, 0]]],
                          ["proven", "canonical-source-transition-dependency-shape-v1", "ab", ["t1"]]]],
  "amplitude_classes": [["helicity-amplitude-sha256:ef", 0, [[0, [0], [1, 0]]], ["proven", "a", "ef", []]]],
  "residual_current_ids": [2], "residual_root_ids": [], "structural_zero_selector_domain_ids": [0],
  "diagnostics": ["note"],
  "materialization": {
    "kind": "velmorra-helicity-recurrence-materialization", "contract_version": 1, "strategy": "retained-proof-graph",
    "proof_current_count": 3, "proof_root_count": 1, "materialized_current_count": 3, "materialized_root_count": 1,
    "proof_to_materialized_current": [0, 1, 2],
    "source_routes": [[0, 1, -1, 1, 5, 0, 0, [1, 0]]],
    "amplitude_routes": [[0, [0], [1, 0], false]],
    "selector_schedules": [[0, [0, 1, 2], [0], true]]}
})";

TEST(Manifest3Helicity, RecurrenceReadsWholeAndAgreesFromAValue) {
  // The helper returns one record, so the expectations below need to be written only once for the
  // whole document.
  const auto recurrence = read_both_ways<HelicityRecurrenceManifest>(kFullRecurrence);
  EXPECT_EQ(recurrence.current_count, 3u);
  EXPECT_EQ(recurrence.proof_counts.physical_helicity_count, 2u);
  // The size checks before an index are ASSERT rather than EXPECT, because a wrong size must end
  // the test before an element that does not exist is accessed.
  ASSERT_EQ(recurrence.selector_domains.size(), 1u);
  EXPECT_EQ(recurrence.selector_domains[0].source_states.size(), 2u);
  ASSERT_EQ(recurrence.source_state_mappings.size(), 1u);
  // This mapping row holds a list where the spin state belongs, so the list form is chosen. The
  // source route checked further down has a plain integer there and yields the single form.
  EXPECT_FALSE(recurrence.source_state_mappings[0].spin_state.is_single());
  ASSERT_EQ(recurrence.recurrence_classes.size(), 1u);
  EXPECT_EQ(recurrence.recurrence_classes[0].members.size(), 2u);
  EXPECT_EQ(recurrence.residual_current_ids, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(recurrence.diagnostics, (std::vector<std::string>{"note"}));
  // Must stop the test when the optional is empty, since the next line dereferences it.
  ASSERT_TRUE(recurrence.materialization.has_value());
  const HelicityRecurrenceMaterializationManifest& materialization = *recurrence.materialization;
  EXPECT_EQ(materialization.strategy, MaterializationStrategy::RetainedProofGraph);
  EXPECT_EQ(materialization.proof_to_materialized_current, (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(materialization.source_routes.size(), 1u);
  EXPECT_TRUE(materialization.source_routes[0].spin_state.is_single());
  ASSERT_EQ(materialization.selector_schedules.size(), 1u);
  EXPECT_TRUE(materialization.selector_schedules[0].structural_zero);
}

// Covers the optional fifteenth field, values that are odd but well formed, and the errors. The
// accepted reads come first, so a broken array prefix shows up there before it can confuse the
// error table.
TEST(Manifest3Helicity, RecurrenceShape) {
  // Without a materialization: the key left out, null, or the fifteenth element left off.
  const auto array14 = read_json_document<HelicityRecurrenceManifest>(with("]"));
  EXPECT_FALSE(array14.materialization.has_value());
  EXPECT_EQ(array14.amplitude_root_count, 2u);
  // Compares the whole record, so an explicit null must leave no trace that would tell it apart
  // from an array that ends after fourteen elements.
  EXPECT_EQ(read_json_document<HelicityRecurrenceManifest>(with(", null]")), array14);
  // Null for the whole recurrence is accepted only because the target type is an optional. It
  // gives an empty optional, not a recurrence with default fields.
  EXPECT_FALSE(read_json_document<OptionalRecurrence>("null").has_value());

  // Values only runtime loading refuses.
  const auto odd = read_json_document<HelicityRecurrenceManifest>(
      R"(["other", 2, "x", 0, 0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 9], [], [], [], [], [5, 5], [], [], []])");
  // The same record also lists residual current 5 twice while its current count is 0, and has a
  // last proof count of 9 beside empty lists. None of this stops the read.
  EXPECT_EQ(odd.kind, "other");
  EXPECT_EQ(odd.contract_version, 2u);

  // Six leading values, the ten counts being a single element, plus seven empty lists make
  // thirteen. The array closes before the diagnostics, the last required field, and the error
  // column 79 is that of the closing bracket.
  const std::string thirteen = R"(["k", 1, "a", 0, 0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [], [], [], [], [], [], []])";
  // The null fills the fifteenth and last position, so the extra 0 is the first thing the record
  // has no place for. The error therefore points at that 0, in column 164, and speaks of trailing
  // characters rather than of a length.
  const std::string sixteen = with(", null, 0]");
  // Type and range errors point at the first character of the value, duplicate and unknown keys at
  // the opening quote of the key, and missing fields at the closing brace. An integer target
  // refuses 1.0 and 1e2 even though both are whole numbers, because their notation makes them
  // floating point.
  const Case cases[] = {
      {thirteen, "invalid length 13, expected struct HelicityRecurrenceManifest with 15 elements at line 1 column 79"},
      {sixteen, "trailing characters at line 1 column 164"},
      {R"({"contract_version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"current_count": -1})", "invalid value: integer `-1`, expected usize at line 1 column 19"},
      {R"({"current_count": 1.0})", "invalid type: floating point `1.0`, expected usize at line 1 column 19"},
      {R"({"residual_root_ids": [1e2]})", "invalid type: floating point `100.0`, expected usize at line 1 column 24"},
      {R"({"diagnostics": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"materialization": null, "materialization": null})", "duplicate field `materialization` at line 1 column 27"},
      {R"({"kind": "k"})", "missing field `contract_version` at line 1 column 13"},
      {R"({"materialisation": null})",
       "unknown field `materialisation`, expected one of `kind`, `contract_version`, `proof_algorithm`, "
       "`current_count`, `amplitude_root_count`, `proof_counts`, `selector_domains`, `source_state_mappings`, "
       "`recurrence_classes`, `amplitude_classes`, `residual_current_ids`, `residual_root_ids`, "
       "`structural_zero_selector_domain_ids`, `diagnostics`, `materialization` at line 1 column 2"},
      {R"(3)", "invalid type: integer `3`, expected struct HelicityRecurrenceManifest at line 1 column 1"},
  };
  // Reading through the optional also shows that it passes the inner record's errors on unchanged.
  // The text is printed on failure to identify the case.
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalRecurrence>(c.text), c.message) << c.text;

  // All fourteen present but `diagnostics`: the missing field reported is the last required one.
  std::string no_diagnostics(kFullRecurrence);
  // The 24 characters are the key, its value and the comma after it. Removing the comma too keeps
  // the document valid JSON, so the failure comes from the record and not from the parser. A
  // change to the searched text needs a matching length.
  no_diagnostics.replace(no_diagnostics.find(R"("diagnostics": ["note"],)"), 24, "");
  // Expects no line and column, in contrast to the table above, because this read goes through a
  // value and not directly through text.
  EXPECT_EQ(value_result<HelicityRecurrenceManifest>(no_diagnostics), "missing field `diagnostics`");
}

TEST(Manifest3Helicity, MaterializationShape) {
  const auto defaulted = read_json_document<HelicityRecurrenceMaterializationManifest>(
      R"({"kind": "k", "contract_version": 1, "proof_current_count": 9, "proof_root_count": 0,)"
      R"( "materialized_current_count": 0, "materialized_root_count": 0, "proof_to_materialized_current": [],)"
      R"( "source_routes": [], "amplitude_routes": [], "selector_schedules": []})");
  // The object leaves out the strategy key, and that is not an error: the field falls back to the
  // quotient.
  EXPECT_EQ(defaulted.strategy, MaterializationStrategy::Quotient);
  // A count that contradicts its list reads.
  EXPECT_EQ(defaulted.proof_current_count, 9u);
  // An array cannot skip a position in the middle, so the strategy is spelled out here. Equality
  // with the object read shows that the default and the written value give the same record.
  EXPECT_EQ(read_json_document<HelicityRecurrenceMaterializationManifest>(
                R"(["k", 1, "quotient", 9, 0, 0, 0, [], [], [], []])"),
            defaulted);
  // A variant can also be written as an object with one key, the variant's name, whose value is
  // null.
  EXPECT_EQ(read_json_document<HelicityRecurrenceMaterializationManifest>(
                R"(["k", 1, {"retained-proof-graph": null}, 0, 0, 0, 0, [], [], [], []])")
                .strategy,
            MaterializationStrategy::RetainedProofGraph);

  // The first two length cases both report 3. With two elements present, position 2 is the
  // strategy, which has a default and is passed over, so position 3 is the first that cannot be
  // filled. The default covers absence only: a null strategy is refused. For the same reason the
  // object with just a kind and a version is told about proof_current_count, not about the
  // strategy.
  const Case cases[] = {
      {R"(null)", "ok"},
      {R"(["k", 1])", "invalid length 3, expected struct HelicityRecurrenceMaterializationManifest with 11 elements at line 1 column 8"},
      {R"(["k", 1, "quotient"])", "invalid length 3, expected struct HelicityRecurrenceMaterializationManifest with 11 elements at line 1 column 20"},
      {R"(["k", 1, "quotient", 0, 0, 0, 0, [], [], [], [], 0])", "trailing characters at line 1 column 50"},
      {R"({"strategy": "Quotient"})", "unknown variant `Quotient`, expected `quotient` or `retained-proof-graph` at line 1 column 14"},
      {R"({"strategy": null})", "expected value at line 1 column 14"},
      {R"({"strategy": "quotient", "strategy": "quotient"})", "duplicate field `strategy` at line 1 column 26"},
      {R"({"proof_to_materialized_current": [-1]})", "invalid value: integer `-1`, expected usize at line 1 column 36"},
      {R"({"kind": "k", "contract_version": 1})", "missing field `proof_current_count` at line 1 column 36"},
      {R"({"route": []})",
       "unknown field `route`, expected one of `kind`, `contract_version`, `strategy`, `proof_current_count`, "
       "`proof_root_count`, `materialized_current_count`, `materialized_root_count`, `proof_to_materialized_current`, "
       "`source_routes`, `amplitude_routes`, `selector_schedules` at line 1 column 2"},
      {R"("quotient")", "invalid type: string \"quotient\", expected struct HelicityRecurrenceMaterializationManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalMaterialization>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace trindle
