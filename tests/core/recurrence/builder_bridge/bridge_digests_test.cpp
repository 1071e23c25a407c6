// The bridges' digests: canonical bytes by the one canonical writer, digests over them, the digest
// text parser and the length-prefixed and table-set SHA-256 streams.
#include "recurrence/builder_bridge/bridge_digests.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace bridge_digests_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A column of `shape` whose elements are `bytes` (already in the host's little-endian form).
BuilderColumn digest_column(std::string name, ColumnElementType type, std::vector<std::size_t> shape,
                            const std::vector<std::uint8_t>& bytes) {
  BuilderColumn column{std::move(name), std::move(shape), ColumnElements::allocate(type, bytes.size() / column_element_width(type))};
  if (!bytes.empty()) std::memcpy(column.elements.writable_bytes().data(), bytes.data(), bytes.size());
  return column;
}

TEST(BridgeDigests, CanonicalBytesComeFromTheOneWriter) {
  const struct {
    const char* json;
    const char* canonical;
  } cases[] = {
      {R"({"b": 1, "a": 2, "A": 3})", R"({"A":3,"a":2,"b":1})"},
      {"\"\\u001f\\t\"", R"("\u001f\t")"},
      {"\"\xC3\xA9\"", R"("\u00e9")"},
      {"2.0", "2.0"},
      {"2", "2"},
      {"1e16", "1e+16"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const JsonValue value = parse_json_document(c.json);
    EXPECT_EQ(canonical_json_bytes(value, "value"), c.canonical);
    EXPECT_EQ(canonical_json_sha256_hex(value, "value"), digest_hex_string(sha256(std::string(c.canonical))));
  }
  // Key order and whitespace do not count, and a repeated key counts as its last occurrence.
  const std::string digest = canonical_json_sha256_hex(parse_json_document(R"({"a":[1,2],"b":"x"})"), "value");
  EXPECT_EQ(canonical_json_sha256_hex(parse_json_document("{ \"b\" : \"x\",\n \"a\" : [ 1, 2 ] }"), "value"), digest);
  EXPECT_EQ(canonical_json_sha256_hex(parse_json_document(R"({"a":0,"b":"x","a":[1,2]})"), "value"), digest);
  // A value the writer cannot write (a value tree built in code with a non-finite number).
  EXPECT_EQ(outcome_of([] { canonical_json_bytes(JsonValue(std::numeric_limits<double>::quiet_NaN()), "the row"); }),
            invalid_argument("could not canonicalize the row: canonical JSON number: internal invariant violated"));
}

TEST(BridgeDigests, SemanticDigestLeavesTheFieldOut) {
  const JsonValue row = parse_json_document(R"({"semantic_digest": "aa", "id": "x", "n": [1.5]})");
  const Sha256Digest digest = semantic_digest_without_field(row, "semantic_digest", "row");
  EXPECT_EQ(digest, sha256(std::string(R"({"id":"x","n":[1.5]})")));
  EXPECT_EQ(row, parse_json_document(R"({"semantic_digest": "aa", "id": "x", "n": [1.5]})"));  // untouched
  // The removed value never counts, whatever it is.
  EXPECT_EQ(semantic_digest_without_field(parse_json_document(R"({"semantic_digest": {"k": [1]}, "id": "x", "n": [1.5]})"),
                                          "semantic_digest", "row"),
            digest);
  EXPECT_EQ(outcome_of([&] { semantic_digest_without_field(row, "catalog_digest", "the row"); }),
            invalid_argument("the row has no catalog_digest field"));
  EXPECT_EQ(outcome_of([] { semantic_digest_without_field(parse_json_document("[1]"), "semantic_digest", "the row"); }),
            invalid_argument("the row must be a JSON object"));
}

TEST(BridgeDigests, DigestTextsAreExactlyLowercaseHexAndNonzero) {
  const std::string text = "00112233445566778899aabbccddeeff" "0123456789abcdef0123456789abcdef";
  const Sha256Digest digest = parse_nonzero_sha256_hex(text, "pack digest");
  EXPECT_EQ(digest[0], 0x00);
  EXPECT_EQ(digest[1], 0x11);
  EXPECT_EQ(digest[15], 0xff);
  EXPECT_EQ(digest_hex_string(digest), text);
  const struct {
    std::string text;
    std::string message;
  } refusals[] = {
      {text.substr(0, 63), "pack digest must be a lowercase SHA-256 digest"},
      {text + "0", "pack digest must be a lowercase SHA-256 digest"},
      {"00112233445566778899AABBCCDDEEFF" "0123456789abcdef0123456789abcdef", "pack digest must be a lowercase SHA-256 digest"},
      {std::string(63, '0') + "g", "pack digest must be a lowercase SHA-256 digest"},
      {std::string(64, '0'), "semantic digest must not be all zero"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(outcome_of([&] { parse_nonzero_sha256_hex(r.text, "pack digest"); }), invalid_argument(r.message));
  }
}

TEST(BridgeDigests, TableSetStream) {
  // An empty set feeds its table count alone: eight zero bytes.
  Sha256 empty;
  sha256_update_table_set(empty, {});
  EXPECT_EQ(empty.finish(), sha256(std::string(8, '\0')));

  Sha256 prefixed;
  sha256_update_len_prefixed(prefixed, std::string_view("abc"));
  EXPECT_EQ(prefixed.finish(), sha256(std::string("\x03\0\0\0\0\0\0\0abc", 11)));

  // Table "t" of 2 rows: "c" (<u4, [2], 1 and 2), then "d" (|u1, [2, 32]) and a zero-row table
  // whose column contributes its header but no bytes.
  std::vector<BuilderTable> tables;
  tables.emplace_back("t", 2, TableWording::Builder);
  ASSERT_TRUE(tables[0].add_column(digest_column("c", ColumnElementType::u32, {2}, {1, 0, 0, 0, 2, 0, 0, 0})));
  ASSERT_TRUE(tables[0].add_column(digest_column("d", ColumnElementType::u8, {2, 32}, std::vector<std::uint8_t>(64, 0xab))));
  tables.emplace_back("e", 0, TableWording::Builder);
  ASSERT_TRUE(tables[1].add_column(digest_column("x", ColumnElementType::u64, {0}, {})));
  const std::string stream = std::string("02000000" "00000000")                              // two tables
                             + "0100000000000000" "74" "0200000000000000" "02000000"         // "t", 2 rows, 2 columns
                             + "0100000000000000" "63" "0300000000000000" "3c7534" "01"      // "c", "<u4", rank 1
                             + "0200000000000000" "01000000" "02000000"                      // [2], 1, 2
                             + "0100000000000000" "64" "0300000000000000" "7c7531" "02"      // "d", "|u1", rank 2
                             + "0200000000000000" "2000000000000000" + repeated("ab", 64)          // [2, 32], 64 bytes
                             + "0100000000000000" "65" "0000000000000000" "01000000"         // "e", 0 rows, 1 column
                             + "0100000000000000" "78" "0300000000000000" "3c7538" "01"      // "x", "<u8", rank 1
                             + "0000000000000000";                                           // [0], no bytes
  std::string bytes;
  for (std::size_t i = 0; i < stream.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(stream.substr(i, 2), nullptr, 16)));
  Sha256 hash;
  sha256_update_table_set(hash, tables);
  EXPECT_EQ(hash.finish(), sha256(bytes)) << hex_of(bytes);

  // A rank beyond one byte is refused.
  std::vector<BuilderTable> deep;
  deep.emplace_back("t", 1, TableWording::Builder);
  ASSERT_TRUE(deep[0].add_column(digest_column("c", ColumnElementType::u8, std::vector<std::size_t>(256, 1), {7})));
  Sha256 refused;
  EXPECT_EQ(outcome_of([&] { sha256_update_table_set(refused, deep); }),
            invalid_argument("recurrence column rank exceeds u8"));
}

}  // namespace
}  // namespace bridge_digests_test
}  // namespace trindle::builder_bridge
