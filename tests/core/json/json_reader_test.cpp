/*
 * Holds the JSON text reader to exact error messages, line and column positions, parsed values and
 * number text. Error cases go through one helper that turns a parse into a string, so a table of
 * inputs and expected messages covers them. Columns count from 1, and input that ends too early is
 * reported one past its end. The other tests look at the JsonValue itself: number classes, decoded
 * escapes, key order, and the time a large object takes to build.
 */
#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

// Throws the parsed value away and returns the outcome: the JsonReadError's message, or "ok". An
// exception of another type is not caught here and fails the calling test.
std::string parse_error(std::string_view text) {
  try {
    parse_json_document(text);
  } catch (const JsonReadError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Serialization);
    return error.message();
  }
  return "ok";
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 4"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 14"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[\n  1,\n  2 x]", "expected `,` or `]` at line 3 column 5"},
      {"{\"a\":\n\n   nope}", "expected ident at line 3 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// Long strings are scanned in blocks; a special byte must be found wherever it falls.
TEST(JsonReader, SpecialBytesAtEveryOffsetOfLongStrings) {
  // The opening quote is column 1 and the head fills columns 2 to k + 1, so the special byte
  // stands in column k + 2; with k = 3, column 5.
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string head(k, 'a');
    const std::string tail(20, 'b');
    EXPECT_EQ(parse_error("\"" + head + "\t" + tail + "\""),
              fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}", k + 2));
    EXPECT_EQ(parse_error("\"" + head + "\xFF" + tail + "\""),
              fmt::format("invalid unicode code point at line 1 column {}", k + 2));
    EXPECT_EQ(parse_json_document("\"" + head + "\\n\xC3\xA9" + tail + "\"").as_string(), head + "\n\xC3\xA9" + tail);
    EXPECT_EQ(parse_json_document("\"" + head + "\"").as_string(), head);
  }
}

// A byte that starts no well-formed UTF-8 sequence is reported where it stands, whatever comes
// before it (escapes send the string down another path) and however few bytes follow it.
TEST(JsonReader, InvalidUtf8IsReportedAtItsByte) {
  // Some literals are split after `\xFF` because a C++ hex escape also takes in the hex digits
  // that follow, such as a and b. In the case ending in C3, the lead byte lacks its continuation
  // and is blamed itself, rather than the end of the string.
  const struct {
    std::string_view text;
    std::size_t column;
  } cases[] = {
      {"\"\xFF", 2},
      {"\"\xFF\"", 2},
      {"\"\xFF" "ab", 2},
      {"\"\xFF" "abcd", 2},
      {"\"ab\xC3", 4},
      {"\"\xF0\x9F\x98", 2},
      {"\"\\n\xFF", 4},
      {"[\"\xE9" "t\xE9\"]", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), fmt::format("invalid unicode code point at line 1 column {}", c.column)) << c.text;
  }
}

TEST(JsonReader, ValuesKeepTheirLexicalClass) {
  // Whole numbers stay 64-bit integers while they fit: u is 2^64 - 1 and s is -2^63. One more than
  // u makes a float of big.
  const JsonValue value = parse_json_document(
      R"({"u": 18446744073709551615, "s": -9223372036854775808, "big": 18446744073709551616,)"
      R"( "f": 3.0, "e": 1e2, "tiny": 1e-400, "t": "\u00e9\ud83d\ude00\n", "b": [true, false, null]})");
  EXPECT_EQ(value.find("u")->as_unsigned(), UINT64_MAX);
  EXPECT_EQ(value.find("s")->as_signed(), INT64_MIN);
  // `-0` is the integer zero; only a fraction or an exponent makes a float of it.
  const JsonValue negative_zero = parse_json_document("-0");
  ASSERT_TRUE(negative_zero.is_unsigned());
  EXPECT_EQ(negative_zero.as_unsigned(), 0u);
  const JsonValue negative_zero_float = parse_json_document("-0.0");
  ASSERT_TRUE(negative_zero_float.is_float());
  // -0.0 compares equal to 0.0, so the sign has to be read with signbit.
  EXPECT_TRUE(std::signbit(negative_zero_float.as_float()));
  EXPECT_TRUE(value.find("big")->is_float());
  EXPECT_EQ(value.find("big")->as_float(), 18446744073709551616.0);
  EXPECT_TRUE(value.find("f")->is_float());
  EXPECT_EQ(value.find("e")->as_float(), 100.0);
  // A number too small for a double becomes zero, while one too large, like 1e400, is an error.
  EXPECT_EQ(value.find("tiny")->as_float(), 0.0);
  // The surrogate pair joins into one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
  // takes four UTF-8 bytes.
  EXPECT_EQ(value.find("t")->as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(to_json_text(*value.find("b")), "[true,false,null]");
}

TEST(JsonReader, ParsedObjectsKeepLastValueInKeyOrder) {
  const JsonValue value = parse_json_document(R"({"b": 1, "a": 2, "b": 3})");
  EXPECT_EQ(to_json_text(value), R"({"a":2,"b":3})");
}

// An object's members are gathered in document order and sorted once, so keys in descending
// order build in O(n log n), whether the object is parsed or read ahead and then normalized; of a
// repeated key the last value is kept.
TEST(JsonReader, LargeObjectsSortTheirKeysOnce) {
  const bool kTimed = !test::sanitized();  // the sanitizers' times say nothing
  constexpr std::size_t kKeys = 200'000;
  // The document has 200,002 members but 200,000 distinct keys, since k100000 stands first, in the
  // middle and last. Padding to six digits makes byte order agree with number order, so k000001
  // must come out in front.
  std::string text = R"({"k100000": "first")";
  for (std::size_t i = kKeys; i > 0; --i) text += fmt::format(R"(,"k{:06}":{})", i, i);
  text += R"(,"k100000": "last"})";
  const struct {
    std::string_view source;
    JsonValue (*read)(std::string_view);
  } sources[] = {
      {"parsed", [](std::string_view t) { return parse_json_document(t); }},
      {"read ahead", [](std::string_view t) {
         JsonTextReader reader(t);
         return to_parsed_value(reader.read_value(JsonValueMode::ReadAhead));
       }},
  };
  for (const auto& source : sources) {
    // Processor time of this thread, so that a busy machine does not stretch it.
    const auto thread_seconds = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const double start = thread_seconds();
    const JsonValue value = source.read(text);
    const double took = thread_seconds() - start;
    // Tens of milliseconds; inserting each member into a sorted list takes over a minute.
    if (kTimed) {
      EXPECT_LT(took, 1.0) << source.source;
    }
    const JsonObject& members = value.as_object();
    ASSERT_EQ(members.size(), kKeys) << source.source;
    EXPECT_EQ(members.front().first, "k000001") << source.source;
    // Looks for neighbours that are not strictly ascending, which catches a repeated key as well
    // as a misplaced one.
    EXPECT_TRUE(std::adjacent_find(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
                  return !(a.first < b.first);
                }) == members.end())
        << source.source;
    EXPECT_EQ(value.find("k100000")->as_string(), "last") << source.source;
  }
}

// 127 open containers are allowed; the 128th opening bracket is refused in its own column.
TEST(JsonReader, NestingBudget) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(parse_error(nested(127)), "ok");
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays share one budget: 63 rounds open 126 containers, and the inner {} is the
  // last one allowed.
  std::string mixed;
  for (int i = 0; i < 63; ++i) mixed += "{\"k\":[";
  mixed += "{}";
  for (int i = 0; i < 63; ++i) mixed += "]}";
  EXPECT_EQ(parse_error(mixed), "ok");  // 127 containers
}

// Whole values get ".0", and no exponent appears at these sizes. The shortest digits that identify
// the double are padded with zeros, so 2^64, exactly 18446744073709551616, ends in 2000.0.
TEST(JsonReader, FloatTextKeepsDecimalPoint) {
  EXPECT_EQ(float_text(2.0), "2.0");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(-1.5), "-1.5");
  EXPECT_EQ(float_text(1.8446744073709552e19), "18446744073709552000.0");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(0.0), "0.0");
  EXPECT_EQ(float_text(-0.0), "-0.0");
  EXPECT_EQ(float_text(123.456), "123.456");
}

}  // namespace
}  // namespace trindle
