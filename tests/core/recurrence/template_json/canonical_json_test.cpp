/*
 * Pins the canonical JSON text and the digest taken over it. Golden cases run from source text
 * through the parser and the writer together, so the choice between integer and floating point is
 * tested along with the spelling. The digest test then shows that member order and blanks have no
 * effect, while a changed number does.
 */
#include "records/canonical_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The writer has to append. The prefix is 7 characters long, so a writer that replaced the string
// would lose the start of its text or make substr throw.
std::string canonical_of(const JsonValue& value) {
  std::string out = "prefix:";
  write_canonical_json(value, out);
  return out.substr(7);
}

// A fraction or exponent makes a number floating point, and it stays visibly so: 1e15 gains ".0",
// while -0 becomes 0 but -0.0 keeps its sign. 18446744073709551615 is the largest unsigned 64-bit
// value; one more turns into a rounded floating-point number.
TEST(CanonicalJson, GoldenTexts) {
  const struct {
    const char* json;
    const char* canonical;
  } cases[] = {
      {R"("\u00e9")", R"("\u00e9")"},
      {"\"\xC3\xA9\"", R"("\u00e9")"},
      {R"("\u001F\u007f/\"\\\b\t\n\f\r")", R"("\u001f\u007f/\"\\\b\t\n\f\r")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"1e-6", "1e-06"},
      {"1e16", "1e+16"},
      {"1.5e-07", "1.5e-07"},
      {"1e100", "1e+100"},
      {"100.0", "100.0"},
      {"1.0", "1.0"},
      {"12.5", "12.5"},
      {"0.00001", "0.00001"},
      {"0.000012", "0.000012"},
      {"123456789012345.6", "123456789012345.6"},
      {"1e15", "1000000000000000.0"},
      {"-0.0", "-0.0"},
      {"-0", "0"},
      {"-17", "-17"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-2.5e-300", "-2.5e-300"},
      {R"({"b": 1, "ab": [true, null], "a": {}})", R"({"a":{},"ab":[true,null],"b":1})"},
      {R"({"\u00e9": 1, "z": 2, "\ud83d\ude00": 3})", R"({"z":2,"\u00e9":1,"\ud83d\ude00":3})"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(canonical_of(parse_json_document(c.json)), c.canonical);
  }
}

TEST(CanonicalJson, MemberOrderAndWhitespaceDoNotChangeTheDigest) {
  const JsonValue one = parse_json_document(R"({"b": [1, 2.5], "a": "x"})");
  const JsonValue two = parse_json_document("{\n  \"a\" : \"x\",\n  \"b\" : [ 1 , 2.5 ]\n}");
  EXPECT_EQ(catalog_json_sha256_hex(one), catalog_json_sha256_hex(two));
  // Ties the digest to SHA-256 over the compact, key-sorted text.
  EXPECT_EQ(catalog_json_sha256_hex(one), digest_to_text(sha256(std::string(R"({"a":"x","b":[1,2.5]})"))));
  EXPECT_NE(catalog_json_sha256_hex(one), catalog_json_sha256_hex(parse_json_document(R"({"a":"x","b":[1,2.6]})")));
  // An object built in any order is written in key order.
  const JsonValue built(JsonObject{{"b", JsonValue(std::uint64_t{1})}, {"a", JsonValue(std::string("x"))}});
  EXPECT_EQ(canonical_of(built), R"({"a":"x","b":1})");
}

}  // namespace
}  // namespace trindle
