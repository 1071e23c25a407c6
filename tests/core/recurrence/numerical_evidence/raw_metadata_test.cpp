// The raw observation arrays located as byte ranges of the evidence text, the metadata document cut
// out around them, and its canonical check.
#include "recurrence/numerical_evidence/raw_metadata.hpp"

#include <string>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace raw_metadata_test {
namespace {

using evidence_fixture::member;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// The offsets of the view within `text`.
std::pair<std::size_t, std::size_t> span_of(std::string_view text, std::string_view view) {
  // The view must point into the same buffer as the text, since the offsets are pointer
  // differences. The end is exclusive.
  return {static_cast<std::size_t>(view.data() - text.data()), static_cast<std::size_t>(view.data() - text.data()) + view.size()};
}

// Values are kept as views of the source with their spelling untouched, which is what lets later
// code turn them back into byte offsets.
TEST(RawMetadata, TheKeyMapHoldsEachValuesRawTextTheLaterOfARepeatedName) {
  // White space stands around every token to show that none of it ends up in a value. The name a
  // comes twice, so three members leave two entries.
  const std::string text = " {\"a\" : [1, 2] ,\n\"b\":\"x\\\"y\", \"a\":\t{\"c\": null} } \n";
  const RawEvidenceKeyMap map = read_raw_evidence_key_map(text);
  ASSERT_EQ(map.members.size(), 2u);
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), R"({"c": null})");
  // The final brace closes the outer object and one blank stands before it, so the value's
  // exclusive end is one less than that brace's position.
  EXPECT_EQ(span_of(text, *map.find("a")), std::make_pair(text.find("{\"c\""), text.rfind('}') - 1));
  // The quotes and the backslash are still there: a string value is its raw text, not its decoded
  // content.
  EXPECT_EQ(*map.find("b"), R"("x\"y")");
  // The name c occurs only inside the value of a; the map covers the outermost object alone.
  EXPECT_EQ(map.find("c"), nullptr);
  EXPECT_TRUE(read_raw_evidence_key_map("{}").members.empty());

  // The reader's own faults, positioned within the text read.
  const test::TextCase faults[] = {
      {R"(["a"])", "invalid type: sequence, expected a JSON object at line 1 column 1"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"{\"a\":1,\n\"b\":[1,]}", "trailing comma at line 2 column 8"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  // These faults arrive as the reader's own exception type, so it is caught directly to compare
  // the bare message. Accepting the text must be reported by hand, as no exception would then
  // reach the comparison.
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.text);
    try {
      read_raw_evidence_key_map(fault.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonReadError& error) {
      EXPECT_EQ(error.message(), fault.message);
    }
  }
}

// Locating does not judge the value: a number, a string or an object is found just like an array.
// Whether it is an array in the right layout is left to the observation reader.
TEST(RawMetadata, ObservationsAreLocatedAsTheRawTextOfAnyValue) {
  // The prefix ends in a blank after the colon, so its length is the offset of the value's first
  // byte, and a start placed on the blank would fail.
  const std::string prefix = R"({"candidate_capture":{"a":1,"observations": )";
  for (const std::string value : {"[[1],[2]]", "5", R"("text")", R"({"rows":[]})"}) {
    SCOPED_TRACE(value);
    const std::string text = prefix + value + R"( },"verification_capture":{"observations":[]}})";
    const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(text);
    EXPECT_EQ(locate_raw_capture_observations(top_level, text, "candidate_capture"),
              std::make_pair(static_cast<std::uint32_t>(prefix.size()), static_cast<std::uint32_t>(prefix.size() + value.size())));
    // The text ends with an empty array and two closing braces, so that array takes the two bytes
    // from size minus 4 to size minus 2.
    EXPECT_EQ(locate_raw_capture_observations(top_level, text, "verification_capture"),
              std::make_pair(static_cast<std::uint32_t>(text.size() - 4), static_cast<std::uint32_t>(text.size() - 2)));
  }
}

// Three separate failures are told apart: no observations inside the capture, a capture that isn't
// an object, and no such capture in the evidence at all.
TEST(RawMetadata, ACaptureWithoutObservationsOrNotAnObjectIsRefused) {
  const struct {
    std::string capture;
    std::string message;
  } cases[] = {
      {R"({"observation":[]})", "candidate_capture raw numerical capture has no observations"},
      {R"("capture")",
       R"(candidate_capture raw numerical capture is not JSON: invalid type: string "capture", expected a JSON object)"
       " at line 1 column 1"},
      {R"([{"observations":[]}])",
       "candidate_capture raw numerical capture is not JSON: invalid type: sequence, expected a JSON object at line 1 "
       "column 1"},
  };
  // The capture stands on the document's second line; positions count within its own text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture);
    const std::string text = "{\"verification_capture\":{\"observations\":[]},\n\"candidate_capture\":" + c.capture + "}";
    const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(text);
    EXPECT_EQ(outcome_of([&] { locate_raw_capture_observations(top_level, text, "candidate_capture"); }),
              invalid_argument(c.message));
  }
  const std::string text = R"({"candidate_capture":{"observations":[]}})";
  EXPECT_EQ(outcome_of([&] { locate_raw_capture_observations(read_raw_evidence_key_map(text), text, "verification_capture"); }),
            invalid_argument("numerical relation evidence has no verification_capture"));
}

TEST(RawMetadata, TheMetadataDocumentHasEachArrayReplacedByItsPlaceholder) {
  const evidence_fixture::GoldenEvidence golden = evidence_fixture::golden_evidence();
  const JsonValue facts = parse_json_document(evidence_fixture::fixture_text("evidence_facts.json"));
  const std::string metadata = materialize_raw_metadata(golden.text, golden.ranges);
  // The length and the token count come from a recorded facts file, so they check the result
  // independently of the code that cuts the text.
  EXPECT_EQ(metadata.size(), member(facts, "metadata_length").as_unsigned());
  // The size can be computed from the ranges without building the document, and both ways must
  // agree: text length, less each range, plus two bytes per placeholder.
  EXPECT_EQ(raw_metadata_size(golden.text.size(), golden.ranges), metadata.size());
  EXPECT_EQ(check_evidence_json_bounds(metadata, kEvidenceMetadataTokenBudget),
            member(facts, "metadata_token_count").as_unsigned());
  // Cutting must leave canonical text, since only the arrays are exchanged and nothing around them
  // is rewritten.
  EXPECT_EQ(outcome_of([&] {
              check_canonical_metadata(parse_json_document(metadata), metadata, "numerical relation evidence metadata");
            }),
            ok());

  // White space before an array stays; arrays written as "[]" leave the length unchanged.
  const std::string text = R"({"c":{"observations": [1,2]},"v":{"observations":[]}})";
  // Offsets 22 to 27 hold the five bytes of the first array and 49 to 51 the empty second one.
  // Replacing five bytes by two shortens the text by 3.
  const RawObservationArrayRanges ranges{22, 27, 49, 51};
  EXPECT_EQ(materialize_raw_metadata(text, ranges), R"({"c":{"observations": []},"v":{"observations":[]}})");
  EXPECT_EQ(raw_metadata_size(text.size(), ranges), text.size() - 3);
  // After the cut the second array has moved down by 3, from 49 to 46. Materializing the result
  // again with these ranges gives it back unchanged.
  const RawObservationArrayRanges placeholders{22, 24, 46, 48};
  const std::string placeholder_text = R"({"c":{"observations": []},"v":{"observations":[]}})";
  EXPECT_EQ(raw_metadata_size(placeholder_text.size(), placeholders), placeholder_text.size());
  EXPECT_EQ(materialize_raw_metadata(placeholder_text, placeholders), placeholder_text);

  // The driver's order check comes first: ranges out of order or beyond the text are a fault of the caller.
  for (const RawObservationArrayRanges& bad : {RawObservationArrayRanges{22, 27, 26, 51}, RawObservationArrayRanges{22, 27, 49, 54},
                                               RawObservationArrayRanges{23, 22, 49, 51}}) {
    // The three bad ranges are a second array starting inside the first, an end of 54 in a text of
    // 53 bytes, and a first array that ends before it starts. They give an internal error, not the
    // one for bad input.
    EXPECT_EQ(outcome_of([&] { materialize_raw_metadata(text, bad); }),
              test::failure(ErrorKind::Internal, "raw observation array ranges: internal invariant violated"));
  }
}

// Many refused texts parse to the same value as an accepted one, so the check has to compare
// spelling as well as content.
TEST(RawMetadata, OnlyTheCanonicalTextPasses) {
  // Pairs to note: lowercase hex in an escape passes but uppercase fails, the byte 0x7f passes
  // bare but not escaped, and a tab must use its short escape. The large integer is the greatest
  // unsigned 64-bit value.
  const struct {
    std::string text;
    bool canonical;
  } cases[] = {
      {R"({"a":[true,false,null,-7,0,18446744073709551615],"b":{},"c":[]})", true},
      {R"({"a":"\b\f\n\r\t\"\\\u001f/"})", true},
      {"{\"a\":\"\x7f\"}", true},
      {R"({"a":1.5,"b":100.0})", true},  // other numbers as the canonical writer writes them
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":1})", false},
      {R"({"a": 1})", false},
      {R"({"a":1, "b":2})", false},
      {R"( {"a":1})", false},
      {"{\"a\":1}\n", false},
      {R"({"a":-0})", false},
      {R"({"a":1.50})", false},
      {R"({"a":1e2})", false},
      {R"({"a":"\/"})", false},
      {R"({"a":"\u0041"})", false},
      {R"({"a":"\u0009"})", false},
      {R"({"a":"\u001F"})", false},
      {R"({"a":"\u007f"})", false},
      {R"({"a":"\u00e9"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The document is parsed from the very text it is checked against, so a refusal can only be
    // about how that text is written.
    EXPECT_EQ(outcome_of([&] { check_canonical_metadata(parse_json_document(c.text), c.text, "metadata"); }),
              c.canonical ? ok() : invalid_argument("metadata is not canonical ASCII JSON"));
  }
}

}  // namespace
}  // namespace raw_metadata_test
}  // namespace trindle
