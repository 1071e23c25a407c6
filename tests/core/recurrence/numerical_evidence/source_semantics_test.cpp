// The evidence's source semantics: what a valid object gives, each refusal in check order, and the
// digest covering every member, examined or not.
#include "recurrence/numerical_evidence/source_semantics.hpp"

#include <cctype>
#include <string>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace source_semantics_test {
namespace {

using test::failure_of;
using test::invalid_argument;
using test::ok;
using test::outcome_of;

// This and the next constant have the length of a SHA-256 in hex. They differ from each other so
// that a reader which mixed up the two declared digests would be caught.
const std::string kSchedule(64, '5');
const std::string kBaseline(64, 'b');

// The process ID must match the one in semantics_text, or each otherwise valid document would be
// refused. The legs are a parameter because an empty list is itself a refusal case.
NativeTemplateEvidenceContext context(std::vector<std::int32_t> legs = {-11, 11, 22}) {
  return NativeTemplateEvidenceContext(std::string(64, 'e'), {}, "proc-1", std::move(legs),
                                       parse_json_document(R"({"abi": "velmorra-recurrence-runtime-parameter-schema-v2", "parameters": []})"));
}

// The source flag and the contract are raw JSON text, so a case can give either of them the wrong
// type.
std::string current(int id, const std::string& is_source, const std::string& contract) {
  return R"({"current_id": )" + std::to_string(id) + R"(, "is_source": )" + is_source + R"(, "contract": )" + contract + "}";
}

// Of the nine entries the reader interprets two: entry 3, counted from zero, is the dimension (2
// here) and entry 5 the selector domain (the largest u32 here). The others mix types on purpose,
// since they are only carried along in the canonical text.
const std::string kContract = R"([7, "opaque", null, 2, [1], 4294967295, 0, 0, {"x": 1}])";

// Builds a document that agrees with context() and the two digest constants unless an argument
// spoils it. The selector schedule is arbitrary, because this reader copies it without
// interpreting it.
std::string semantics_text(const std::string& currents, const std::string& strategy = "all-flow-union") {
  return R"({"abi": "velmorra-recurrence-numerical-current-source-v3", "process_id": "proc-1", "strategy": ")" + strategy +
         R"(", "schedule_semantic_digest": ")" + kSchedule + R"(", "baseline_runtime_layout_digest": ")" + kBaseline +
         R"(", "selector_schedule": {"policy": "p", "anything": [1, 2]}, "currents": [)" + currents + "]}";
}

// The second current has the largest u16 dimension and is not a source. Namespace-scope strings in
// one source file are built in the order they are defined, so the constants used here, directly or
// through semantics_text, must stay above this line.
const std::string kCurrents = current(0, "true", kContract) + ", " + current(1, "false", R"([0, 0, 0, 65535, 0, 0, 0, 0, 0])");

// Reads `text` under its own canonical digest.
NumericalSourceSemantics read_sealed(const std::string& text, const NativeTemplateEvidenceContext& with = context()) {
  // The digest is computed from the parsed value itself, so it matches even for a malformed
  // document. Without that, each case would stop at the digest check and never reach the refusal
  // it is meant to show.
  const JsonValue value = parse_json_document(text);
  return read_numerical_source_semantics(value, builder_bridge::canonical_json_sha256_hex(value, "test"), kSchedule,
                                         kBaseline, with);
}

TEST(SourceSemantics, ReadsTheCurrentsAndCopiesTheRest) {
  // A topology-replay document whose schedule has the policy "p" is still accepted here; schedule
  // contents are judged only when a selector context is resolved.
  const std::string text = semantics_text(kCurrents, "topology-replay");
  const NumericalSourceSemantics semantics = read_sealed(text);
  EXPECT_EQ(semantics.process_id, "proc-1");
  // The document has no legs: these come from the authenticated context passed beside it.
  EXPECT_EQ(semantics.physical_external_legs, (std::vector<std::int32_t>{-11, 11, 22}));
  EXPECT_EQ(semantics.strategy, "topology-replay");
  EXPECT_EQ(semantics.document, parse_json_document(text));
  // The keys are written in the opposite order from the source text, so the comparison must not
  // depend on member order.
  EXPECT_EQ(semantics.selector_schedule, parse_json_document(R"({"anything": [1, 2], "policy": "p"})"));
  // An assertion rather than an expectation, because the lines below index into the vector.
  ASSERT_EQ(semantics.currents.size(), 2u);
  EXPECT_EQ(semantics.currents[0].current_id, 0u);
  EXPECT_TRUE(semantics.currents[0].is_source);
  EXPECT_EQ(semantics.currents[0].dimension, 2);
  EXPECT_EQ(semantics.currents[0].selector_domain, 4294967295u);
  // The contract is kept whole as canonical text: the blanks are gone, while the entries that
  // nothing interprets, such as null and the nested object, survive unchanged.
  EXPECT_EQ(semantics.currents[0].contract_canonical_json, R"([7,"opaque",null,2,[1],4294967295,0,0,{"x":1}])");
  EXPECT_EQ(semantics.currents[1].current_id, 1u);
  EXPECT_FALSE(semantics.currents[1].is_source);
  EXPECT_EQ(semantics.currents[1].dimension, 65535);
  EXPECT_EQ(semantics.currents[1].selector_domain, 0u);
  // An empty list of currents is valid.
  EXPECT_TRUE(read_sealed(semantics_text("")).currents.empty());
}

TEST(SourceSemantics, RefusesMalformedObjectsInCheckOrder) {
  // Varies only the two interpreted entries and leaves the width at nine, so that a refusal comes
  // from the value and not from the shape.
  const auto contract_with = [](const std::string& dimension, const std::string& domain) {
    return "[0, 0, 0, " + dimension + ", 0, " + domain + ", 0, 0, 0]";
  };
  const std::string c = "recurrence numerical source current ";
  // A current's ID must equal its position, so for IDs 0, 2, 1 the first misfit is reported:
  // position 1 holding 2. The dimension has three separate refusals: 65536 exceeds u16, 0 is zero,
  // and -1, 1.5 or text is not unsigned. Several cases hold two faults to fix the order: the
  // current with an extra key also has an empty contract, and the last case has a numeric ABI, yet
  // both report their fields. Missing and unexpected names are listed in sorted order.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"IDs 0, 2, 1", semantics_text(current(0, "true", kContract) + "," + current(2, "true", kContract) + "," +
                                     current(1, "true", kContract)),
       "recurrence numerical source current 1 has non-canonical current ID 2"},
      {"ID not u32", semantics_text(current(-1, "true", kContract)), "recurrence numerical source current 0 must be a nonnegative u32"},
      {"flag 0", semantics_text(current(0, "0", kContract)), "recurrence numerical source current 0 source flag is not boolean"},
      {"flag 1", semantics_text(current(0, "1", kContract)), "recurrence numerical source current 0 source flag is not boolean"},
      {"contract not an array", semantics_text(current(0, "true", "{}")),
       "recurrence numerical source current 0 contract is not an array"},
      {"8 wide", semantics_text(current(0, "true", "[0, 0, 0, 1, 0, 0, 0, 0]")),
       "recurrence numerical source current 0 contract width is not nine"},
      {"10 wide", semantics_text(current(0, "true", "[0, 0, 0, 1, 0, 0, 0, 0, 0, 0]")),
       "recurrence numerical source current 0 contract width is not nine"},
      {"dimension 65536", semantics_text(current(0, "true", contract_with("65536", "0"))),
       "recurrence numerical source current 0 dimension exceeds u16"},
      {"dimension 0", semantics_text(current(0, "true", contract_with("0", "0"))),
       "recurrence numerical source current 0 dimension is zero"},
      {"dimension -1", semantics_text(current(0, "true", contract_with("-1", "0"))),
       "recurrence numerical source current 0 dimension is not unsigned"},
      {"dimension 1.5", semantics_text(current(0, "true", contract_with("1.5", "0"))),
       "recurrence numerical source current 0 dimension is not unsigned"},
      {"dimension \"1\"", semantics_text(current(0, "true", contract_with("\"1\"", "0"))),
       "recurrence numerical source current 0 dimension is not unsigned"},
      {"domain 2^32", semantics_text(current(0, "true", contract_with("1", "4294967296"))),
       "recurrence numerical source current 0 selector domain is not u32"},
      {"domain -1", semantics_text(current(0, "true", contract_with("1", "-1"))),
       "recurrence numerical source current 0 selector domain is not u32"},
      {"current not an object", semantics_text("[]"), "recurrence numerical source current 0 must be a JSON object"},
      {"current with an extra key", semantics_text(R"({"current_id": 0, "is_source": true, "contract": [], "x": 1})"),
       "recurrence numerical source current 0 fields do not match direct-template-v1; missing=[], unexpected=[\"x\"]"},
      {"strategy in capitals", semantics_text(kCurrents, "All-flow-union"), "raw recurrence source has an unsupported strategy"},
      {"strategy with a blank", semantics_text(kCurrents, "all-flow-union "), "raw recurrence source has an unsupported strategy"},
      {"strategy empty", semantics_text(kCurrents, ""), "recurrence numerical source semantics must not be empty"},
      {"not an object", "[1]", "recurrence numerical source semantics must be a JSON object"},
      {"keys", R"({"abi": 1, "currents": [], "notes": 2, "extra": 3})",
       "recurrence numerical source semantics fields do not match direct-template-v1; missing=[\"baseline_runtime_layout_digest\", "
       "\"process_id\", \"schedule_semantic_digest\", \"selector_schedule\", \"strategy\"], unexpected=[\"extra\", \"notes\"]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The reader is given a matching digest and the full message is compared, so the case pins
    // both the check that fires and its wording.
    EXPECT_EQ(outcome_of([&] { read_sealed(k.text); }), invalid_argument(k.message));
  }
  // The document is valid here; the refusal comes from the context, whose process has no external
  // legs.
  EXPECT_EQ(outcome_of([&] { read_sealed(semantics_text(kCurrents), context({})); }),
            invalid_argument("authenticated recurrence process has no physical external particles"));
}

TEST(SourceSemantics, DeclaredDigestsAndProcessMustAgree) {
  // The ABI, the schedule and baseline digests and the process ID, through the literal-text reader.
  for (const auto& [from, to, member] :
       {std::tuple{"proc-1", "proc-2", "process_id"}, std::tuple{"current-source-v3", "current-source-v2", "abi"}}) {
    // The edit is made before sealing, so the digest covers the changed text and the refusal has
    // to come from comparing the member. Each searched text occurs once in the document, in the
    // member named beside it.
    std::string text = semantics_text(kCurrents);
    text.replace(text.find(from), std::string_view(from).size(), to);
    const test::Failure refused = failure_of([&] { read_sealed(text); });
    EXPECT_EQ(refused.kind, "InvalidArgument");
    // The start of the message is enough to tell which member disagreed.
    EXPECT_THAT(refused.message, testing::StartsWith(std::string("recurrence numerical source semantics ") + member));
  }
  const JsonValue value = parse_json_document(semantics_text(kCurrents));
  const std::string digest = builder_bridge::canonical_json_sha256_hex(value, "test");
  // Here the document stays the same and the expected digest changes. Each row passes one constant
  // in both roles, so exactly one of the two comparisons fails.
  for (const auto& [schedule, baseline, member] : {std::tuple{kBaseline, kBaseline, "schedule_semantic_digest"},
                                                   std::tuple{kSchedule, kSchedule, "baseline_runtime_layout_digest"}}) {
    const test::Failure refused =
        failure_of([&] { read_numerical_source_semantics(value, digest, schedule, baseline, context()); });
    EXPECT_EQ(refused.kind, "InvalidArgument");
    EXPECT_THAT(refused.message, testing::StartsWith(std::string("recurrence numerical source semantics ") + member));
  }
}

TEST(SourceSemantics, TheDigestCoversEveryMember) {
  const std::string text = semantics_text(kCurrents);
  const JsonValue value = parse_json_document(text);
  const std::string digest = builder_bridge::canonical_json_sha256_hex(value, "test");
  // The unedited document must pass first; otherwise the failures below would prove nothing about
  // the edits.
  EXPECT_EQ(outcome_of([&] { read_numerical_source_semantics(value, digest, kSchedule, kBaseline, context()); }), ok());
  // A stale digest is an integrity failure, not an invalid argument, and all of the cases below
  // must give this same outcome.
  const test::Outcome stale =
      test::integrity("recurrence numerical source-semantics digest does not match its raw payload");
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Digest text is compared exactly, so the same hash in capitals does not match.
  EXPECT_EQ(outcome_of([&] { read_numerical_source_semantics(value, upper, kSchedule, kBaseline, context()); }), stale);
  // Edits anywhere, even in members nothing else examines, under the digest of the original.
  for (const auto& [from, to] : {std::pair{"\"anything\": [1, 2]", "\"anything\": [1, 3]"},
                                 std::pair{"\"opaque\"", "\"opaquE\""}, std::pair{"\"proc-1\"", "\"proc-2\""},
                                 std::pair{"[0, 0, 0, 65535", "[1, 0, 0, 65535"}}) {
    SCOPED_TRACE(from);
    std::string edited = text;
    // The searched text must be present: a miss would give npos, and replace would then throw
    // std::out_of_range.
    edited.replace(edited.find(from), std::string_view(from).size(), to);
    // The edit to "proc-2" would also fail the process comparison, but the outcome is the stale
    // digest. The digest is therefore checked before the members are, and an edit to an
    // uninterpreted contract entry is caught in the same way.
    EXPECT_EQ(outcome_of([&] {
                read_numerical_source_semantics(parse_json_document(edited), digest, kSchedule, kBaseline, context());
              }),
              stale);
  }
}

}  // namespace
}  // namespace source_semantics_test
}  // namespace trindle
