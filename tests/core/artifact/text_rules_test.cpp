/*
 * Checks the rules for text in artifacts: SHA-256 digests as hex, payload paths, canonical JSON
 * strings and one range overflow error. The validators run on tables of accepted and refused
 * values, and each refusal is checked for its error kind and wording. Digest conversion is checked
 * in both directions and as a round trip. The JSON writer appends to a caller's string, so its
 * tests start from a non-empty one.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"

namespace trindle {
namespace {

TEST(TextRules, DigestTextCheck) {
  const std::string zeros(64, '0');
  // The length must be exactly 64 and the letters lowercase: 'g' is the first letter past the hex
  // digits, and the row ending in a NUL has the right length but a wrong character.
  const struct {
    std::string value;
    bool ok;
  } cases[] = {
      {zeros, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(63, '0') + "A", false},
      {std::string(63, '0') + "g", false},
      {std::string(63, '0'), false},
      {std::string(65, '0'), false},
      {"", false},
      {std::string(63, '0') + std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.ok) {
      EXPECT_NO_THROW(check_digest_text(c.value, "producer digest"));
      continue;
    }
    try {
      check_digest_text(c.value, "producer digest");
      ADD_FAILURE();
    } catch (const TrindleError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Artifact);
      EXPECT_EQ(e.message(), "producer digest must be 64 lowercase hexadecimal characters");
    }
  }
}

TEST(TextRules, DigestTextDecodeAndEncode) {
  const std::string zeros(64, '0');
  EXPECT_EQ(decode_digest_text(zeros), Sha256Digest{});
  EXPECT_EQ(digest_to_text(Sha256Digest{}), zeros);

  Sha256Digest digest{};
  // 37 is odd, so the values stay distinct after the cast to 8 bits and a misplaced byte would
  // show; k = 31 gives 1157, stored as 133.
  for (std::size_t k = 0; k < digest.size(); ++k) digest[k] = static_cast<std::uint8_t>(k * 37 + 10);
  // These bytes catch a lost leading zero (0x00), swapped hex digits (0x0f against 0xf0) and the
  // step from digit 9 to letter a (10 gives "0a").
  digest[0] = 0x00;
  digest[1] = 0x0f;
  digest[2] = 0xf0;
  digest[3] = 0xff;
  digest[4] = 10;
  const std::string text = digest_to_text(digest);
  EXPECT_EQ(text.substr(0, 10), "000ff0ff0a");
  EXPECT_EQ(decode_digest_text(text), digest);

  try {
    decode_digest_text(std::string(63, '0') + "A");
    ADD_FAILURE();
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Artifact);
    EXPECT_EQ(e.message(),
              "evaluator payload container payload SHA-256 must be 64 lowercase hexadecimal characters");
  }
}

TEST(TextRules, NormalizedConfinedRelativePath) {
  using namespace std::string_view_literals;
  // Dots matter only as whole components: "a/.b" and "a..b" pass while "./a" and "a/../b" fail.
  // The sv suffix keeps the embedded NUL; from a plain literal the view would end after "a".
  const struct {
    std::string_view value;
    bool ok;
  } cases[] = {
      {"a/b", true},
      {"a/.b", true},
      {"a..b", true},
      {"a/b c", true},
      {"payloads/\xC3\xA9.bin", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"./a", false},
      {"a/.", false},
      {"a/../b", false},
      {"..", false},
      {"a\\b", false},
      {"a\0b"sv, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.ok) {
      EXPECT_NO_THROW(validate_normalized_relative_path(c.value, "payload path"));
      continue;
    }
    try {
      validate_normalized_relative_path(c.value, "payload path");
      ADD_FAILURE();
    } catch (const TrindleError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Security);
      EXPECT_TRUE(e.message().starts_with("payload path \"")) << e.message();
      EXPECT_TRUE(e.message().ends_with("\" is not a normalized confined relative path")) << e.message();
    }
  }

  // The value is shown quoted with debug escaping.
  const struct {
    std::string_view value;
    std::string_view message;
  } messages[] = {
      {"a/../b", "payload path \"a/../b\" is not a normalized confined relative path"},
      {"a\0b"sv, "payload path \"a\\0b\" is not a normalized confined relative path"},
      {"a\\b", "payload path \"a\\\\b\" is not a normalized confined relative path"},
  };
  for (const auto& m : messages) {
    try {
      validate_normalized_relative_path(m.value, "payload path");
      ADD_FAILURE();
    } catch (const TrindleError& e) {
      EXPECT_EQ(e.message(), m.message);
    }
  }
}

TEST(TextRules, CanonicalJsonStringWriter) {
  using namespace std::string_view_literals;
  // Characters above U+FFFF become surrogate pairs: U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits give d800 + 3d = d83d and lower ten dc00 + 200 = de00. DEL is escaped too, though "/"
  // and "~" are not.
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"plain / text~", R"("plain / text~")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"\0"sv, R"("\u0000")"},
      {"h\xC3\xA9", R"("h\u00e9")"},
      {"\xEF\xBF\xBF", R"("\uffff")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    canonical_json_write_string(c.text, out);
    EXPECT_EQ(out, "prefix:" + std::string(c.json));
  }

  // Not UTF-8: an internal fault, and nothing is appended.
  std::string out = "kept";
  try {
    // Three valid characters come before the bad byte, so output written before the whole text was
    // checked would be left in out.
    canonical_json_write_string("bad\xFF", out);
    ADD_FAILURE();
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
  }
  EXPECT_EQ(out, "kept");
}

TEST(TextRules, DirectPlanRangeOverflowError) {
  const TrindleError error = err_direct_plan_range_overflow("momentum form", 3);
  EXPECT_EQ(error.kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(error.message(), "recurrence direct plan: momentum form range 3 overflows u64");
}

}  // namespace
}  // namespace trindle
