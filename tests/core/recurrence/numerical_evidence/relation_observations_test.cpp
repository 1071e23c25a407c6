// A current's raw values in a capture: located and checked against the raw evidence, parsed into
// exact complex values against their one canonical layout, and digested inside the relation
// observation document with the raw bytes in place of the placeholders.
#include "recurrence/numerical_evidence/relation_observations.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "evidence_fixture.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace relation_observations_test {
namespace {

using evidence_fixture::hand_capture;
using evidence_fixture::HandCapture;
using evidence_fixture::values_text;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// Both parts go through the canonical decimal parser, so a literal used here must itself be
// canonical. "0.25" becomes exactly 1/4, with no floating-point rounding that could hide a
// difference in a comparison.
UnboundedComplex complex(std::string_view re, std::string_view im) {
  return {parse_canonical_decimal_rational(re, "re"), parse_canonical_decimal_rational(im, "im")};
}

TEST(RelationObservations, ValuesAreReadExactlyInTextOrder) {
  // The third argument is the number of points. Over two points a current of dimension 1 carries
  // two components and a current of dimension 0 carries none.
  const HandCapture capture =
      hand_capture({values_text({{"0.25", "-3"}, {"0", "12.5"}}), "[]"}, {1, 0}, 2, evidence_fixture::digest_of("c"));
  EXPECT_EQ(read_current_observation_vector(capture.capture, 0, "L"),
            (std::vector<UnboundedComplex>{complex("0.25", "-3"), complex("0", "12.5")}));
  // A width of zero is a valid row and not a missing one: its text is exactly "[]", it parses to
  // an empty vector, and the row lookup still returns those two bytes.
  EXPECT_TRUE(read_current_observation_vector(capture.capture, 1, "L").empty());
  EXPECT_EQ(current_observation_values(capture.capture, 1, "L"), "[]");
}

// Each message starts with the label the caller passed. Failures inside a component add its index,
// counted from 0, and the part, so the message alone locates the bad text.
TEST(RelationObservations, MalformedValuesAreRefusedUnderTheLabel) {
  struct Case {
    const char* name;
    std::string values;
    std::uint16_t dimension;
    std::string message;
  };
  // Dimension times 2 points fixes the layout: exactly "[]" for 0, two pairs for 1. With three
  // pairs a comma stands where the closing bracket is due, with one pair a bracket stands where
  // the comma is due, and both count as malformed. Only bytes after a complete array get the
  // trailing-values message.
  const Case cases[] = {
      {"blank between the brackets of dimension 0", "[ ]", 0, "L is malformed or not canonical"},
      {"inner brackets for dimension 0", "[[]]", 0, "L is malformed or not canonical"},
      {"empty range", "", 0, "L is malformed or not canonical"},
      {"one component too many", values_text({{"1", "0"}, {"2", "0"}, {"3", "0"}}), 1, "L is malformed or not canonical"},
      {"one component too few", values_text({{"1", "0"}}), 1, "L is malformed or not canonical"},
      {"blank after a comma", R"([["1", "0"],["2","0"]])", 1, "L component 0 imaginary part is malformed or not canonical"},
      {"bytes after the closing bracket", values_text({{"1", "0"}, {"2", "0"}}) + ",", 1,
       "L has trailing or extra observation values"},
      {"first real part", values_text({{"1.50", "0"}, {"2", "0"}}), 1,
       "L component 0 real part is not a canonical finite decimal"},
      {"second imaginary part", values_text({{"1", "0"}, {"2", "+1"}}), 1,
       "L component 1 imaginary part is not a canonical finite decimal"},
      {"unterminated text", R"([["1","0"],["2","0]])", 1, "L component 1 imaginary part is unterminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandCapture capture = hand_capture({c.values}, {c.dimension}, 2, evidence_fixture::digest_of("c"));
    EXPECT_EQ(outcome_of([&] { read_current_observation_vector(capture.capture, 0, "L"); }),
              invalid_argument(c.message));
  }
}

TEST(RelationObservations, RowsAndDimensionsMustBePresent) {
  // Two rows but a single dimension: current 0 is complete, current 1 has a row without a
  // dimension, and current 2 has neither.
  HandCapture capture = hand_capture({"[]", "[]"}, {0}, 2, evidence_fixture::digest_of("c"));
  EXPECT_EQ(outcome_of([&] { read_current_observation_vector(capture.capture, 1, "L"); }),
            invalid_argument("L dimension is absent"));
  EXPECT_EQ(outcome_of([&] { current_observation_values(capture.capture, 2, "L"); }), invalid_argument("L row is absent"));
  // The row is located before the dimension is looked up.
  EXPECT_EQ(outcome_of([&] { relation_observations_digest(1, std::nullopt, "zero", capture.capture); }),
            invalid_argument("raw relation current dimension is absent"));
  // Current 2 lacks both its row and its dimension, and the row is the one reported, which fixes
  // the order of the two lookups.
  EXPECT_EQ(outcome_of([&] { relation_observations_digest(2, std::nullopt, "zero", capture.capture); }),
            invalid_argument("raw relation current observations row is absent"));
  // Current 0 passes with its empty vector, so this refusal can only come from representative 7,
  // which is reported under a label of its own.
  EXPECT_EQ(outcome_of([&] { relation_observations_digest(0, 7, "equal", capture.capture); }),
            invalid_argument("raw relation representative observations row is absent"));
  // The last two fields act as the begin and end of the row's bytes. This range runs backwards,
  // from 1 to 0, and must be refused before a length is computed from it, as 0 - 1 would wrap to a
  // huge unsigned value.
  capture.capture.observation_rows[0] = {0, 0, 1, 0};
  EXPECT_EQ(outcome_of([&] { current_observation_values(capture.capture, 0, "L"); }),
            invalid_argument("L is outside the raw evidence"));
  // The end is one more than the number of raw bytes, so reading the range would run past the
  // buffer.
  capture.capture.observation_rows[0] = {0, 0, 0, static_cast<std::uint32_t>(capture.raw->size() + 1)};
  EXPECT_EQ(outcome_of([&] { read_current_observation_vector(capture.capture, 0, "L"); }),
            invalid_argument("L is outside the raw evidence"));
}

TEST(RelationObservations, TheDigestBindsTheRawValuesInPlaceOfThePlaceholders) {
  const std::string contract = evidence_fixture::digest_of("contract");
  const std::string current = values_text({{"1", "0"}, {"-2", "0.5"}});
  // Each component is the negation of the current's: -1 against 1, and 2 - 0.5i against -2 + 0.5i.
  const std::string representative = values_text({{"-1", "0"}, {"2", "-0.5"}});
  // Current 2 has no valid row: a digest without representative never reads it.
  HandCapture capture = hand_capture({representative, current, "x"}, {1, 1, 1}, 2, contract);
  // The digest is the hex SHA-256 of the whole document text, so one added blank or two swapped
  // keys would already change it.
  const auto expected = [&](const std::string& text) {
    return builder_bridge::digest_hex_string(sha256(text));
  };
  // The keys stand in alphabetical order without blanks, and the raw values are inserted as a JSON
  // array, not as a quoted string. Both documents below share this head because they differ only
  // from relation_kind on.
  const std::string head = R"({"abi":"velmorra-recurrence-relation-observation-v2","capture_contract_sha256":")" +
                           contract + R"(","current_dimension":1,"current_id":1,"current_values":)" + current;
  // Without a representative both of its fields are written as null; leaving them out would give
  // another digest.
  EXPECT_EQ(relation_observations_digest(1, std::nullopt, "zero", capture.capture),
            expected(head + R"(,"relation_kind":"zero","representative_id":null,"representative_values":null})"));
  // Representative 0 is a real ID here and must not be mistaken for "none"; absence is expressed
  // by nullopt alone.
  EXPECT_EQ(relation_observations_digest(1, 0, "opposite", capture.capture),
            expected(head + R"(,"relation_kind":"opposite","representative_id":0,"representative_values":)" +
                     representative + "}"));
  // The kind is written as given.
  EXPECT_EQ(outcome_of([&] { relation_observations_digest(1, std::nullopt, "Zero", capture.capture); }), ok());
}

}  // namespace
}  // namespace relation_observations_test
}  // namespace trindle
