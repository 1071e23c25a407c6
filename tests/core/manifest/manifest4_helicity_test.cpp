/*
 * Checks the reading of helicity records from JSON text: selector domains, recurrence and
 * amplitude classes, source state mappings, the schedule mode and the materialized routes and
 * schedules. Records may be written as objects or as arrays in field order, and the two are mixed
 * and compared to show that they give the same result. Malformed texts sit in tables with their
 * expected message, without a position. The reads settle shape, type and integer range, while
 * order, repeats and references between records pass through unchanged.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/helicity_classes.hpp"
#include "records/helicity_routes.hpp"
#include "manifest4_reading.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::cat;
using manifest4::text_message;

constexpr std::string_view kProof =
    R"({"status": "proven", "algorithm": "a", "digest": "d", "transition_contract_ids": []})";
// The spin state is tried as an integer and as a list. When neither fits, this one message
// replaces the reasons of both attempts, so it names neither the value nor the field.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum GenericSourceSpinStateManifest";

// The first domain mixes both forms in one list. In the array form the external label comes first,
// so `[3, -1]` is label 3 with helicity -1, while the object beside it names its members in the
// opposite order.
TEST(Manifest4HelicityClasses, ReadsDomainsAndClassesInBothForms) {
  const auto domain = read_json_document<HelicitySelectorDomainManifest>(
      R"({"id": 0, "complete": true, "source_states": [[3, -1], {"helicity": 1, "external_label": 4}]})");
  ASSERT_EQ(domain.source_states.size(), 2u);
  EXPECT_EQ(domain.source_states[0].external_label, 3u);
  EXPECT_EQ(domain.source_states[0].helicity, -1);
  EXPECT_EQ(domain.source_states[1].external_label, 4u);
  EXPECT_EQ(read_json_document<HelicitySelectorDomainManifest>(R"([0, true, [[3, -1], [4, 1]]])"), domain);
  EXPECT_TRUE(read_json_document<HelicitySelectorDomainManifest>("[0, true, []]").source_states.empty());

  const auto klass = read_json_document<HelicityRecurrenceClassManifest>(cat(
      R"({"class_id": "", "representative_current_id": 2, "external_labels": [], "source_class": false,)"
      R"( "members": [[2, 0, [1, 0]], [5, 1, [-0.5, 2]]], "proof": )", kProof, "}"));
  EXPECT_TRUE(klass.class_id.empty());
  ASSERT_EQ(klass.members.size(), 2u);
  // The factor accepts integers next to floating point numbers, and its 2 is read as 2.0.
  EXPECT_EQ(klass.members[1].factor, (std::array<double, 2>{-0.5, 2.0}));
  EXPECT_EQ(klass.proof.digest, "d");

  // Key order does not matter; the spin state is one integer or a list of them.
  const auto mapping = read_json_document<HelicitySourceStateMappingManifest>(
      R"({"factor": [0, 0], "source_contract_digest": "", "representative_current_id": 1,)"
      R"( "recurrence_class_id": "c", "selector_domain_id": 3, "declared_state_index": 0, "spin_state": [1, -1],)"
      R"( "chirality": -1, "helicity": 1, "external_label": 2, "current_id": 1})");
  EXPECT_EQ(read_json_document<HelicitySourceStateMappingManifest>(
                R"([1, 2, 1, -1, [1, -1], 0, 3, "c", 1, "", [0, 0]])"),
            mapping);
  // The list form stays a list and is not folded into a single state; the integer 1 in the same
  // place gives the single form.
  EXPECT_FALSE(mapping.spin_state.is_single());
  EXPECT_TRUE(read_json_document<HelicitySourceStateMappingManifest>(R"([1, 2, 1, -1, 1, 0, 3, "c", 1, "", [0, 0]])")
                  .spin_state.is_single());

  const auto amplitude = read_json_document<HelicityAmplitudeReplayClassManifest>(
      cat(R"(["a", 0, [[0, [3, 1, 1], [1, 0]]], )", kProof, "]"));
  // The ids keep their order and the repeated 1: a read neither sorts nor removes duplicates.
  EXPECT_EQ(amplitude.members.at(0).selector_domain_ids, (std::vector<std::uint64_t>{3, 1, 1}));
}

TEST(Manifest4HelicityClasses, RefusesMalformedRecords) {
  // These records are read straight from the text, so a surplus element is met where the closing
  // bracket should be and gives `trailing characters`, not a length. The helicity 2147483648 is
  // one more than an i32 can hold, and the label -1 fails because labels are unsigned.
  const std::vector<Case> domains = {
      {"[0, true]", "invalid length 2, expected struct HelicitySelectorDomainManifest with 3 elements"},
      {"[0, true, [], 1]", "trailing characters"},
      {"[0, 1, []]", "invalid type: integer `1`, expected a boolean"},
      {"[0, true, null]", "invalid type: null, expected a sequence"},
      {"[0, true, [[-1, 1]]]", "invalid value: integer `-1`, expected usize"},
      {"[0, true, [[1, 2147483648]]]", "invalid value: integer `2147483648`, expected i32"},
      {"[0, true, [[1]]]", "invalid length 1, expected struct HelicitySelectorSourceStateManifest with 2 elements"},
      {"[0, true, [7]]", "invalid type: integer `7`, expected struct HelicitySelectorSourceStateManifest"},
  };
  for (const Case& c : domains) EXPECT_EQ(text_message<HelicitySelectorDomainManifest>(c.text), c.message) << c.text;

  const std::string members = R"("members": [], )";
  // A null proof and an absent one differ: null is a value of the wrong type, absence is a missing
  // field. Several arrays here also lack the proof, yet the bad factor in a member is reported,
  // because the members are read first.
  const std::vector<Case> classes = {
      {"{}", "missing field `class_id`"},
      {cat(R"({"class_id": "c", "representative_current_id": 0, "external_labels": [], "source_class": true, )",
           members, "\"proof\": null}"),
       "invalid type: null, expected struct HelicityRecurrenceProofManifest"},
      {R"({"class_id": "c", "representative_current_id": 0, "external_labels": [], "source_class": true,)"
       R"( "members": []})",
       "missing field `proof`"},
      {R"({"class_id": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"source_class": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["c", 0, [], true, [[0, 0, [1]]]])", "invalid length 1, expected an array of length 2"},
      {R"(["c", 0, [], true, [[0, 0, [1, 0, 0]]]])", "trailing characters"},
      {R"(["c", 0, [], true, [[0, 0, 1]]])", "invalid type: integer `1`, expected an array of length 2"},
      {R"(["c", 0, [], true, []])",
       "invalid length 5, expected struct HelicityRecurrenceClassManifest with 6 elements"},
  };
  for (const Case& c : classes) EXPECT_EQ(text_message<HelicityRecurrenceClassManifest>(c.text), c.message) << c.text;

  // One bad entry spoils the whole list, so `[1, null]` gets the same message as the string `"1"`.
  // Field names are matched with their case, which is why `Current_id` is unknown.
  const std::vector<Case> mappings = {
      {R"([1, 2, 1, -1, "1", 0, 3, "c", 1, "", [0, 0]])", std::string(kUntagged)},
      {R"([1, 2, 1, -1, 1.5, 0, 3, "c", 1, "", [0, 0]])", std::string(kUntagged)},
      {R"([1, 2, 1, -1, [1, null], 0, 3, "c", 1, "", [0, 0]])", std::string(kUntagged)},
      {R"({"Current_id": 1})",
       "unknown field `Current_id`, expected one of `current_id`, `external_label`, `helicity`, `chirality`, "
       "`spin_state`, `declared_state_index`, `selector_domain_id`, `recurrence_class_id`, "
       "`representative_current_id`, `source_contract_digest`, `factor`"},
      {R"([1, 2, 1, -1, 1, 0, 3, "c", 1, ""])",
       "invalid length 10, expected struct HelicitySourceStateMappingManifest with 11 elements"},
  };
  for (const Case& c : mappings) {
    EXPECT_EQ(text_message<HelicitySourceStateMappingManifest>(c.text), c.message) << c.text;
  }
  // The outer array has no proof either, but the member with 2 of its 3 elements fails before that
  // is noticed.
  EXPECT_EQ(text_message<HelicityAmplitudeReplayClassManifest>(R"(["a", 0, [[0, [1]]]])"),
            "invalid length 2, expected struct HelicityAmplitudeReplayMemberManifest with 3 elements");
}

TEST(Manifest4HelicityClasses, ReadsTheScheduleMode) {
  EXPECT_EQ(read_json_document<SelectorScheduleMode>(R"("parent-closure")"), SelectorScheduleMode::ParentClosure);
  EXPECT_EQ(read_json_document<SelectorScheduleMode>(R"("nested-runtime")"), SelectorScheduleMode::NestedRuntime);
  // A mode may also be an object with the mode as its one key and null as the value.
  EXPECT_EQ(read_json_document<SelectorScheduleMode>(R"({"parent-closure": null})"),
            SelectorScheduleMode::ParentClosure);
  // Names must match exactly, including case and the hyphen. A value that is neither a string nor
  // an object is refused before any name is looked at. In the object form a payload other than
  // null is an error, and so is a second key, even when both keys are known modes.
  const std::vector<Case> cases = {
      {R"("Parent-closure")", "unknown variant `Parent-closure`, expected `parent-closure` or `nested-runtime`"},
      {R"("nested_runtime")", "unknown variant `nested_runtime`, expected `parent-closure` or `nested-runtime`"},
      {"1", "expected value"},
      {"null", "expected value"},
      {"true", "expected value"},
      {"[]", "expected value"},
      {R"({"nested-runtime": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"parent-closure": null, "nested-runtime": null})", "expected value"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<SelectorScheduleMode>(c.text), c.message) << c.text;
}

TEST(Manifest4HelicityRoutes, ReadsRoutesAndSchedules) {
  // The first route is an array and the second an object, with a single spin state in one and a
  // list in the other.
  const auto routes = read_json_document<std::vector<HelicityMaterializedSourceRouteManifest>>(
      R"([[0, 1, -1, 1, 1, 0, 2, [1, 0]], {"materialized_current_id": 1, "external_label": 1, "helicity": 1,)"
      R"( "chirality": 1, "spin_state": [1, -1], "declared_state_index": 1, "selector_domain_id": 3,)"
      R"( "factor": [0, -1]}])");
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].helicity, -1);
  EXPECT_TRUE(routes[0].spin_state.is_single());
  EXPECT_EQ(routes[1].factor, (std::array<double, 2>{0.0, -1.0}));
  EXPECT_TRUE(read_json_document<std::vector<HelicityMaterializedSourceRouteManifest>>("[]").empty());

  // Orderings and references are checked at load, not here.
  const auto amplitude =
      read_json_document<HelicityMaterializedAmplitudeRouteManifest>(R"([4, [3, 1, 1], [1, 0], true])");
  EXPECT_EQ(amplitude.selector_domain_ids, (std::vector<std::uint64_t>{3, 1, 1}));
  EXPECT_TRUE(amplitude.residual);
  const auto schedule =
      read_json_document<HelicityMaterializedSelectorScheduleManifest>(R"([0, [2, 1], [], true])");
  EXPECT_EQ(schedule.active_current_ids, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_TRUE(schedule.structural_zero);

  // The position in an array decides the type asked for: 1.5 fails as the current id at 0, and
  // `"up"` fails as the spin state at 4 with the untagged message. Unlike in the evaluator
  // manifest, `kind` is no tag here and is refused as an unknown field.
  const std::vector<Case> cases = {
      {"[[0, 1, -1, 1, 1, 0, 2]]",
       "invalid length 7, expected struct HelicityMaterializedSourceRouteManifest with 8 elements"},
      {"[[0, 1, -1, 1, 1, 0, 2, [1, 0], 9]]", "trailing characters"},
      {R"([[0, 1, -1, 1, "up", 0, 2, [1, 0]]])", std::string(kUntagged)},
      {"[[0, 1, 2147483648, 1, 1, 0, 2, [1, 0]]]", "invalid value: integer `2147483648`, expected i32"},
      {"[[1.5, 1, -1, 1, 1, 0, 2, [1, 0]]]", "invalid type: floating point `1.5`, expected usize"},
      {"[[0, 1, -1, 1, 1, 0, 2, [1]]]", "invalid length 1, expected an array of length 2"},
      {R"([{"kind": 1}])",
       "unknown field `kind`, expected one of `materialized_current_id`, `external_label`, `helicity`, `chirality`, "
       "`spin_state`, `declared_state_index`, `selector_domain_id`, `factor`"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_message<std::vector<HelicityMaterializedSourceRouteManifest>>(c.text), c.message) << c.text;
  }
  EXPECT_EQ(text_message<HelicityMaterializedAmplitudeRouteManifest>(R"({"kind": 1})"),
            "unknown field `kind`, expected one of `materialized_root_id`, `selector_domain_ids`, `factor`, "
            "`residual`");
  EXPECT_EQ(text_message<HelicityMaterializedAmplitudeRouteManifest>("[4, [1], [1, 0]]"),
            "invalid length 3, expected struct HelicityMaterializedAmplitudeRouteManifest with 4 elements");
  EXPECT_EQ(text_message<HelicityMaterializedSelectorScheduleManifest>(R"({"kind": 1})"),
            "unknown field `kind`, expected one of `selector_domain_id`, `active_current_ids`, `active_root_ids`, "
            "`structural_zero`");
  // A boolean must be written as one; 0 is not taken for false.
  EXPECT_EQ(text_message<HelicityMaterializedSelectorScheduleManifest>("[0, [], [], 0]"),
            "invalid type: integer `0`, expected a boolean");
  // Several fields are absent, and the message names the first of them in field order.
  EXPECT_EQ(text_message<HelicityMaterializedSelectorScheduleManifest>(R"({"selector_domain_id": 0})"),
            "missing field `active_current_ids`");
}

}  // namespace
}  // namespace trindle
