// One raw numerical capture checked whole against the lowering's source semantics, seed and probe
// counts: the golden captures and what survives of them, the capture's shape refused before any
// digest is recomputed, and the digest readers it shares with the evidence's other fields.
#include "recurrence/numerical_evidence/raw_capture.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_fixture.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace raw_capture_test {
namespace {

using evidence_fixture::kCaptureRoles;
using evidence_fixture::member;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// Order and repeats are kept, so comparing the result with a validated list checks each digest at
// its own index, not just membership.
std::vector<std::string> texts_of(const JsonValue& array) {
  std::vector<std::string> out;
  for (const JsonValue& element : array.as_array()) out.push_back(element.as_string());
  return out;
}

// The expected digests come from the capture document itself, so this pins that validation hands
// on the capture's own texts under the right fields. A swap of two lists, say points and
// kinematics, would show here.
TEST(RawCapture, TheGoldenCapturesKeepTheirDigestsRowsAndParameterValues) {
  const evidence_fixture::GoldenEvidence golden = evidence_fixture::golden_evidence();
  for (const auto& role : kCaptureRoles) {
    SCOPED_TRACE(role.word);
    const JsonValue& capture = member(golden.metadata, role.field);
    // The capture passed in is the metadata's copy; its raw observation array is reached through
    // the ranges held in the golden evidence.
    const ValidatedNumericalCapture validated = evidence_fixture::validate_golden_capture(golden, role, capture);
    EXPECT_EQ(validated.point_count, 2u);
    EXPECT_EQ(validated.point_sha256s, texts_of(member(capture, "point_sha256s")));
    EXPECT_EQ(validated.kinematic_sha256s, texts_of(member(capture, "kinematic_sha256s")));
    EXPECT_EQ(validated.parameter_context_sha256s, texts_of(member(capture, "parameter_context_sha256s")));
    EXPECT_EQ(validated.observation_batch_sha256, member(capture, "observation_batch_sha256").as_string());
    EXPECT_EQ(validated.capture_contract_sha256, member(capture, "capture_contract_sha256").as_string());
    // The golden captures have three currents of one component each, which is why three
    // observation rows are expected below, one per current whatever the point count.
    EXPECT_EQ(validated.current_dimensions, (std::vector<std::uint16_t>{1, 1, 1}));
    ASSERT_EQ(validated.parameter_values.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // One context per point, and each context holds a single decimal text. Its exact rational
      // value must come back at the same point and position, so neither axis may be reordered.
      const JsonArray& texts = member(capture, "parameter_contexts").as_array()[i].as_array();
      ASSERT_EQ(validated.parameter_values[i].size(), 1u);
      EXPECT_EQ(validated.parameter_values[i][0], parse_canonical_decimal_rational(texts[0].as_string(), "value"));
    }
    // The rows lie inside the capture's own raw array, which lies inside the caller's text.
    const bool candidate = role.word == kCaptureRoles[0].word;
    // Each role has its own range in the one shared text. Picking the other role's range would
    // make the row offsets below disagree.
    const std::uint32_t start = candidate ? golden.ranges.candidate_start : golden.ranges.verification_start;
    const std::uint32_t end = candidate ? golden.ranges.candidate_end : golden.ranges.verification_end;
    ASSERT_EQ(validated.observation_rows.size(), 3u);
    // Offsets count from the start of the whole text: the first row begins one byte after the
    // array's opening bracket, and the last row ends just before its closing one, ends being
    // exclusive.
    EXPECT_EQ(validated.observation_rows.front().row_start, start + 1);
    EXPECT_EQ(validated.observation_rows.back().row_end, end - 1);
    // Comparing pointers, not contents, shows that the result is a view of the caller's text. That
    // text must therefore outlive the validated capture.
    EXPECT_EQ(validated.raw_evidence.data(), golden.text.data());
  }
}

// Each case spoils one thing in a capture that otherwise passes and expects the shape's message.
// Where an entry is dropped the recorded digests go stale too, so a digest complaint here would
// mean that the order of checks had changed.
TEST(RawCapture, TheShapeIsRefusedBeforeAnyDigest) {
  const evidence_fixture::GoldenEvidence golden = evidence_fixture::golden_evidence();
  const std::string capture_text = to_json_text(member(golden.metadata, "candidate_capture"));
  const std::string L = "candidate raw numerical capture";
  // Only the capture document, the expected point count and the semantics vary. The raw text and
  // its range stay golden, so a refusal can't come from the observation bytes.
  const auto validate = [&](const std::string& text, std::uint32_t point_count,
                            const NumericalSourceSemantics& semantics) {
    validate_raw_numerical_capture(golden.text, golden.ranges.candidate_start, golden.ranges.candidate_end,
                                   parse_json_document(text), "candidate", kCandidateProbeDomain, 50, point_count,
                                   semantics, member(golden.metadata, "source_semantics_sha256").as_string(),
                                   golden.context.runtime_parameter_schema_sha256, 1, golden.seed);
  };
  // The unedited capture has to pass first; otherwise the refusals below could stem from the fixed
  // arguments and prove nothing about the edits.
  ASSERT_EQ(outcome_of([&] { validate(capture_text, 2, golden.semantics); }), ok());

  // The eight lists with one entry per point share this message. Each is shortened alone from two
  // entries to one, at either end, so a check that forgot one list would fail its case.
  const test::Outcome short_slots = invalid_argument(L + " does not cover every ordered probe slot");
  // In the first case the capture and the argument agree on 1 and are still refused, so agreement
  // alone isn't enough. In the second the capture says 2 and the argument 3.
  const struct {
    const char* name;
    std::string capture;
    std::uint32_t point_count;
    test::Outcome outcome;
  } cases[] = {
      {"a point count of 1", test::json_with(capture_text, "point_count", "1"), 1,
       invalid_argument(L + " probe geometry is inconsistent")},
      {"a point count argument other than the capture's", capture_text, 3,
       invalid_argument(L + " probe geometry is inconsistent")},
      {"an extra key", test::json_with(capture_text, "observation_count", "[]"), 2,
       invalid_argument(L + R"( fields do not match direct-template-v1; missing=[], unexpected=["observation_count"])")},
      {"no observations", test::json_without(capture_text, "observations"), 2,
       invalid_argument(L + R"( fields do not match direct-template-v1; missing=["observations"], unexpected=[])")},
      {"a string", R"("capture")", 2, invalid_argument(L + " must be a JSON object")},
      {"incomplete components", test::json_with(capture_text, "complete_current_components", "false"), 2,
       invalid_argument(L + " does not contain complete point-major current components")},
      {"points", test::json_without(capture_text, "points.1"), 2, short_slots},
      {"point_sha256s", test::json_without(capture_text, "point_sha256s.1"), 2, short_slots},
      {"kinematic_binary64", test::json_without(capture_text, "kinematic_binary64.0"), 2, short_slots},
      {"kinematic_sha256s", test::json_without(capture_text, "kinematic_sha256s.1"), 2, short_slots},
      {"selector_contexts", test::json_without(capture_text, "selector_contexts.1"), 2, short_slots},
      {"context_sha256s", test::json_without(capture_text, "context_sha256s.1"), 2, short_slots},
      {"parameter_contexts", test::json_without(capture_text, "parameter_contexts.1"), 2, short_slots},
      {"parameter_context_sha256s", test::json_without(capture_text, "parameter_context_sha256s.0"), 2, short_slots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { validate(c.capture, c.point_count, golden.semantics); }), c.outcome);
  }

  // A strategy without a context policy, whatever policy the capture names.
  NumericalSourceSemantics other = golden.semantics;
  // The change is made on a copy, while the capture and the point count stay those accepted above,
  // so the strategy is the only cause of the refusal.
  other.strategy = "all-flow-replay";
  EXPECT_EQ(outcome_of([&] { validate(capture_text, 2, other); }),
            invalid_argument("raw recurrence source strategy is unsupported"));
}

// A list is held to the same digest rules as a single text, but its messages add the key and index
// of the failing element.
TEST(RawCapture, DigestTextsAndListsAreNonzeroLowercaseSha256) {
  const std::string digest(64, 'a');
  const std::string upper(64, 'A');
  const std::string zero(64, '0');
  // One object holds each variant: d is valid, n a number, u uppercase, z all zeros. In the lists
  // l and m the first element is valid and the second is not, so the index in the message must be
  // 1.
  const JsonValue object = parse_json_document(R"({"d":")" + digest + R"(","n":5,"u":")" + upper + R"(","z":")" + zero +
                                               R"(","l":[")" + digest + R"(",5],"m":[")" + digest + R"(",")" + upper +
                                               R"("],"e":[],"g":[")" + digest + R"(",")" + digest + R"("]})");
  const JsonObject& fields = object.as_object();
  EXPECT_EQ(required_digest_text(fields, "d", "label"), digest);
  // An empty list is accepted and a repeated digest is kept twice: these readers check form, not
  // length or uniqueness. The length is checked against the point count elsewhere.
  EXPECT_EQ(required_digest_list(fields, "e", "label"), std::vector<std::string>{});
  EXPECT_EQ(required_digest_list(fields, "g", "label"), (std::vector<std::string>{digest, digest}));
  // The flag selects the reader. Key d appears with the list reader because a valid digest text is
  // still not an array.
  const struct {
    bool list;
    const char* key;
    test::Outcome outcome;
  } cases[] = {
      {false, "x", invalid_argument("label has no x field")},
      {false, "n", invalid_argument("label must be a string")},
      {false, "u", invalid_argument("label must be a lowercase SHA-256 digest")},
      {false, "z", invalid_argument("semantic digest must not be all zero")},
      {true, "d", invalid_argument("label must be a JSON array")},
      {true, "l", invalid_argument("label l[1] is not a string")},
      {true, "m", invalid_argument("label m[1] must be a lowercase SHA-256 digest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(outcome_of([&] {
                if (c.list) {
                  required_digest_list(fields, c.key, "label");
                } else {
                  required_digest_text(fields, c.key, "label");
                }
              }),
              c.outcome);
  }
}

}  // namespace
}  // namespace raw_capture_test
}  // namespace trindle
