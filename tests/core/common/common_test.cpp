/*
 * Checks the shared helpers for hashing, errors, binary reading and text rendering. Known inputs
 * are compared with exact results, and failures are caught as TrindleError so that both the kind
 * and the message can be compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

// The width of two keeps leading zeros: byte 0x0a gives "0a". Without it a digest would render
// shorter than 64 characters and no longer match.
std::string hex(const Sha256Digest& d) {
  std::string out;
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Sha256, KnownVectorsOneShotAndStreaming) {
  EXPECT_EQ(hex(sha256(std::string_view(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(std::string_view("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 streaming;
  streaming.update(std::string_view("a"));
  // An empty update between two others must leave the hash state alone, so the three pieces still
  // hash as "abc".
  streaming.update(std::string_view(""));
  streaming.update(std::string_view("bc"));
  EXPECT_EQ(hex(streaming.finish()), hex(sha256(std::string_view("abc"))));
  // finish() starts a fresh hash.
  EXPECT_EQ(hex(streaming.finish()), hex(sha256(std::string_view(""))));
}

TEST(Error, ContextKeepsOrReplacesKind) {
  const TrindleError base = make_error(ErrorKind::Integrity, "bad {} at {}", "thing", 3);
  EXPECT_EQ(base.message(), "bad thing at 3");
  // Adding context gives a new error and leaves base as it was, which is why base can be wrapped
  // again below with another kind.
  const TrindleError wrapped = base.with_context("opening x");
  EXPECT_EQ(wrapped.message(), "opening x: bad thing at 3");
  EXPECT_EQ(wrapped.kind(), ErrorKind::Integrity);
  EXPECT_EQ(base.with_context("c", ErrorKind::Artifact).kind(), ErrorKind::Artifact);
}

TEST(Error, InvariantIsInternal) {
  try {
    TRINDLE_INVARIANT(1 + 1 == 3, "member index");
    // Reached only if the macro does not throw; without it the test would pass silently.
    FAIL();
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
    EXPECT_EQ(e.message(), "member index: internal invariant violated");
  }
}

TEST(ByteReader, ReadsLittleEndianAndRefusesTruncation) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteReader reader{ByteSpan(bytes)};
  EXPECT_EQ(reader.u16("a"), 0x0201);
  EXPECT_EQ(reader.u32("b"), 0x06050403u);
  try {
    // Six of the seven bytes are consumed, so a two-byte read finds only one. The message gives
    // the offset where the read began.
    reader.u16("tail field");
    FAIL();
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Integrity);
    EXPECT_EQ(e.message(), "truncated tail field at byte 6");
  }
  EXPECT_EQ(reader.position(), 6u);  // a failed read consumes nothing
  EXPECT_EQ(reader.u8("c"), 0x07);
  EXPECT_TRUE(reader.at_end());
}

TEST(ByteReader, TruncationInTheFormOfItsFormat) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03};
  // With this report the error takes the given kind and prefix, and adds how many bytes were
  // needed and how many were left.
  ByteReader reader{ByteSpan(bytes), TruncationReport{ErrorKind::Artifact, "some codec: ", true}};
  EXPECT_EQ(reader.u16("head"), 0x0201);
  try {
    reader.u32("body field");
    FAIL();
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Artifact);
    EXPECT_EQ(e.message(), "some codec: truncated body field at byte 2: need 4, have 1");
  }
  EXPECT_EQ(reader.position(), 2u);
}

// The third input has an explicit length of 11 so that its final zero byte is part of the text.
// Valid UTF-8 stays readable, while the stray byte FF becomes the replacement character EF BF BD.
TEST(Text, QuotedRendering) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("n\n r\r t\t z\0", 11), "\"n\\n r\\r t\\t z\\0\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"h\xC3\xA9", "\"h\xC3\xA9\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      // Every bidirectional control is escaped: marks, embeddings and overrides, isolates.
      {"\u200F\u202E\u061C", "\"\\u{200f}\\u{202e}\\u{61c}\""},
      {"\u2066\u2067\u2068\u2069", "\"\\u{2066}\\u{2067}\\u{2068}\\u{2069}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.input), c.expected) << c.input;
  const std::vector<std::string> items = {"b", "a"};
  EXPECT_EQ(quoted_list(items), "[\"b\", \"a\"]");
  // The list keeps the order given, whereas the set is rendered sorted.
  EXPECT_EQ(quoted_set(items), "{\"a\", \"b\"}");
}

TEST(Text, Utf8ValidationAndOsErrors) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9 \xF0\x9F\x98\x80"));
  // In order: an overlong encoding, a surrogate, a code point above U+10FFFF, a sequence cut
  // short, and a continuation byte on its own.
  for (std::string_view bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
  }
  std::size_t invalid = 0;
  EXPECT_EQ(utf8_valid_prefix("ab\xE2\x82", &invalid), 2u);
  // Both bytes of the unfinished sequence count as invalid, not just the first.
  EXPECT_EQ(invalid, 2u);
  // Long ASCII runs are scanned in words: a bad byte anywhere in or after them is found exactly,
  // and a valid sequence after them is accepted.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(utf8_valid_prefix(text, &invalid), at) << at;
    text[at] = '\xC3';
    // C3 followed by A9 is one valid two-byte character, so the text grows to 21 bytes and may
    // straddle a word boundary.
    text.insert(at + 1, 1, '\xA9');
    EXPECT_TRUE(is_valid_utf8(text)) << at;
  }
  EXPECT_EQ(display_path("/tmp/x\xFFy"), "/tmp/x\xEF\xBF\xBDy");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace trindle
