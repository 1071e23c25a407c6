// The lexical bounds of evidence text: what counts as a token, and each boundary at its edge.
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace evidence_json_bounds_test {
namespace {

using test::invalid_argument;
using test::outcome_of;

const test::Outcome kIncomplete = invalid_argument("numerical relation evidence JSON lexical structure is incomplete");

// Each bracket, brace, colon, comma and whole string is one token, while numbers, literals and
// blanks count nothing. So {"a":1} has 4: the two braces, the string and the colon. The spaced
// array has 5: two brackets and three commas.
TEST(EvidenceJsonBounds, CountsBracketsSeparatorsAndStringsOnly) {
  const struct {
    std::string text;
    std::uint64_t tokens;
  } cases[] = {
      {"[1]", 2},
      {R"({"a":1})", 4},
      {" [ 1 , true , null , -2.5e3 ] ", 5},
      {R"(["a\"b"])", 3},          // an escaped quote does not end the string
      {R"(["a\\"])", 3},           // a quote after an escaped backslash does
      {R"(["[{,:"])", 3},          // structure inside a string is content
      {"]]", 2},                   // closing at depth zero: counted, the depth stays zero
      {"]][]", 4},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_evidence_json_bounds(c.text, kPlainEvidenceTokenBudget), c.tokens);
  }
}

TEST(EvidenceJsonBounds, RefusesWhatPassesABoundary) {
  // 32 opening and 32 closing brackets make 64 tokens, so the next line meets the depth limit and
  // its token budget exactly, and both must still pass.
  const std::string depth_32 = std::string(32, '[') + std::string(32, ']');
  EXPECT_EQ(check_evidence_json_bounds(depth_32, 64), 64u);
  // Braces count towards the depth like brackets: one object and 31 arrays reach 32. The tokens
  // are 4 for the object and 62 for the arrays, 66 in all.
  EXPECT_EQ(check_evidence_json_bounds("{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}", 100), 66u);
  // The quotes around a string are not part of its length, so 65535 content bytes are the longest
  // accepted.
  const std::string string_65535 = "[\"" + std::string(65535, 'x') + "\"]";
  EXPECT_EQ(check_evidence_json_bounds(string_65535, 3), 3u);
  // An escaped quote counts as its two bytes: 65533 + 2 is again 65535. One more x, in the table
  // below, is refused.
  EXPECT_EQ(check_evidence_json_bounds("[\"" + std::string(65533, 'x') + "\\\"\"]", 3), 3u);
  EXPECT_EQ(check_evidence_json_bounds("[1,2]", 3), 3u);

  const struct {
    const char* name;
    std::string text;
    std::uint64_t budget;
    const char* message;
  } cases[] = {
      {"depth 33", "[" + depth_32 + "]", 100, "numerical relation evidence JSON nesting exceeds its boundary"},
      {"string of 65536", "[\"" + std::string(65536, 'x') + "\"]", 100,
       "numerical relation evidence JSON string exceeds its lexical boundary"},
      {"escapes count by their bytes", "[\"" + std::string(65534, 'x') + "\\\"\"]", 100,
       "numerical relation evidence JSON string exceeds its lexical boundary"},
      {"unterminated string past the boundary", "\"" + std::string(70000, 'x'), 100,
       "numerical relation evidence JSON string exceeds its lexical boundary"},
      {"one token over", "[1,2]", 2, "numerical relation evidence JSON token count exceeds its boundary"},
      {"a byte from 128 on", "[\"caf\xc3\xa9\"]", 100, "numerical relation evidence must be canonical ASCII JSON"},
      {"one in white space", "[1]\x80", 100, "numerical relation evidence must be canonical ASCII JSON"},
      {"unterminated string", R"(["abc)", 100, "numerical relation evidence JSON lexical structure is incomplete"},
      {"quote escaped at the end", R"(["a\"])", 100, "numerical relation evidence JSON lexical structure is incomplete"},
      {"unclosed bracket", "[[1]", 100, "numerical relation evidence JSON lexical structure is incomplete"},
      {"unclosed object", R"({"a":1)", 100, "numerical relation evidence JSON lexical structure is incomplete"},
  };
  // Some cases break two rules, and the message shows which is met first: the unterminated string
  // of 70000 bytes is refused for its length, not as incomplete.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { check_evidence_json_bounds(c.text, c.budget); }), invalid_argument(c.message));
  }
  EXPECT_EQ(outcome_of([] { check_evidence_json_bounds("[", 100); }), kIncomplete);
}

}  // namespace
}  // namespace evidence_json_bounds_test
}  // namespace trindle
