/*
 * Checks the byte layout that SeedWriter appends to a caller's buffer and the running u64 count it
 * keeps beside it. Both tests are tables whose rows go through write_from(), which starts a writer
 * at a chosen count, runs one put and returns the outcome, the appended bytes and the final count.
 * The first table starts from a small count and pins the little-endian layouts. The second starts
 * near the top of the u64 range and pins what is left behind when the count would overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/seed_writer.hpp"
#include "support/outcome.hpp"

namespace trindle::seed_writer_test {

using Bytes = std::vector<std::uint8_t>;

// The largest count that can be held: from here a put of zero bytes still succeeds, while one more
// byte overflows.
constexpr std::uint64_t kMaxCount = UINT64_MAX;

test::Outcome accounting_overflow() {
  return test::invalid_argument("on-the-fly process-seed codec: payload byte accounting overflows u64");
}

// What one call left behind: its outcome, the bytes it appended and the count after it.
struct Written {
  test::Outcome outcome;
  Bytes bytes;
  std::uint64_t count = 0;
};

// Put is a template parameter so that a plain function pointer from a table row can be passed. It
// runs exactly once, inside outcome_of, so a thrown error becomes a value and the buffer can still
// be inspected afterwards.
template <typename Put>
Written write_from(std::uint64_t count, Put&& put) {
  Bytes buffer{0xEE};  // bytes the encoder wrote before stay untouched
  SeedWriter writer(buffer);
  // Presetting the count is what makes overflow testable, since no buffer could really hold that
  // many bytes.
  writer.set_count(count);
  Written written;
  written.outcome = test::outcome_of([&] { put(writer); });
  EXPECT_EQ(buffer.front(), 0xEE);
  // Skips the 0xEE marker, which was in the buffer before the writer and is not part of its count.
  written.bytes.assign(buffer.begin() + 1, buffer.end());
  written.count = writer.count();
  return written;
}

TEST(SeedWriter, PrimitivesAppendTheirLittleEndianLayoutAndCountIt) {
  const Bytes digest_like{0x00, 0xFF, 0x10};
  struct Case {
    std::string name;
    // A plain function pointer accepts only lambdas without captures, so the rows spell out their
    // input bytes in place.
    void (*put)(SeedWriter&);
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"absent u32", [](SeedWriter& w) { w.put_optional_u32(std::nullopt); }, {0x00}},
      {"present 7", [](SeedWriter& w) { w.put_optional_u32(7); }, {0x01, 0x07, 0x00, 0x00, 0x00}},
      {"present 0x0A0B0C0D", [](SeedWriter& w) { w.put_optional_u32(0x0A0B0C0DU); }, {0x01, 0x0D, 0x0C, 0x0B, 0x0A}},
      {"text abc", [](SeedWriter& w) { w.put_len_prefixed_bytes("abc"); },
       {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {"empty text", [](SeedWriter& w) { w.put_len_prefixed_bytes(""); }, Bytes(8, 0x00)},
      {"300 bytes", [](SeedWriter& w) { w.put_len_prefixed_bytes(Bytes(300, 0x5A)); },
       [] {
         // 300 is 0x012C, so the low byte 0x2C comes first, then 0x01, then six zero bytes to fill
         // the 8-byte length. A length above 255 shows that more than one byte of it is written.
         Bytes b{0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
         b.insert(b.end(), 300, 0x5A);
         return b;
       }()},
      {"raw bytes", [](SeedWriter& w) { w.put_bytes(Bytes{0x00, 0xFF, 0x10}); }, digest_like},
      {"no bytes", [](SeedWriter& w) { w.put_bytes({}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A nonzero start tells adding to the count apart from overwriting it: "present 7" must end at
    // 208 + 5 = 213.
    const Written written = write_from(208, c.put);
    EXPECT_EQ(written.outcome, test::ok());
    EXPECT_EQ(written.bytes, c.bytes);
    EXPECT_EQ(written.count, 208 + c.bytes.size());
  }
}

// A put made of two parts accounts for each part separately. When the second part overflows, the
// first stays in the buffer and in the count.
TEST(SeedWriter, AccountingOverflowFailsBeforeAppendingExceptAfterAKeptPrefix) {
  struct Case {
    std::string name;
    std::uint64_t count;
    void (*put)(SeedWriter&);
    test::Outcome outcome;
    Bytes bytes;
    std::uint64_t count_after;
  };
  // With 3 left, the presence byte moves the count to max - 2 and the 4 value bytes no longer fit.
  // With 9 left, the 8 length bytes reach max - 1 and the 3 text bytes do not fit.
  const std::vector<Case> cases = {
      {"absent u32 at the top", kMaxCount, [](SeedWriter& w) { w.put_optional_u32(std::nullopt); },
       accounting_overflow(), {}, kMaxCount},
      {"present u32 at the top", kMaxCount, [](SeedWriter& w) { w.put_optional_u32(7); }, accounting_overflow(), {},
       kMaxCount},
      {"length prefix at the top", kMaxCount, [](SeedWriter& w) { w.put_len_prefixed_bytes(""); },
       accounting_overflow(), {}, kMaxCount},
      {"one byte at the top", kMaxCount, [](SeedWriter& w) { w.put_bytes(Bytes{0x01}); }, accounting_overflow(), {},
       kMaxCount},
      {"two bytes with one left", kMaxCount - 1, [](SeedWriter& w) { w.put_bytes(Bytes{0x01, 0x02}); },
       accounting_overflow(), {}, kMaxCount - 1},
      {"no bytes at the top", kMaxCount, [](SeedWriter& w) { w.put_bytes({}); }, test::ok(), {}, kMaxCount},
      {"last byte fits", kMaxCount - 1, [](SeedWriter& w) { w.put_bytes(Bytes{0x01}); }, test::ok(), {0x01},
       kMaxCount},
      {"presence byte kept", kMaxCount - 3, [](SeedWriter& w) { w.put_optional_u32(7); }, accounting_overflow(),
       {0x01}, kMaxCount - 2},
      {"value fits exactly", kMaxCount - 5, [](SeedWriter& w) { w.put_optional_u32(7); }, test::ok(),
       {0x01, 0x07, 0x00, 0x00, 0x00}, kMaxCount},
      {"length bytes kept", kMaxCount - 9, [](SeedWriter& w) { w.put_len_prefixed_bytes("abc"); },
       accounting_overflow(), {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kMaxCount - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written = write_from(c.count, c.put);
    EXPECT_EQ(written.outcome, c.outcome);
    EXPECT_EQ(written.bytes, c.bytes);
    // The count has to match the bytes kept, also after a failure: a refused part must not move
    // it.
    EXPECT_EQ(written.count, c.count_after);
  }
}

}  // namespace trindle::seed_writer_test
