/*
 * Checks the compact binary record encoding from both ends: writers append bytes to a vector, size
 * functions predict the length, and a RecordDecoder built from a byte span and a budget reads the
 * bytes back. A decoder carries a read position and a running charge, so reading the same bytes
 * again takes a fresh one. Integers up to 250 take one byte; larger ones take a marker byte and a
 * little-endian payload. Refused input or an exceeded budget must throw a TrindleError, whose kind
 * and exact text expect_decode_failure compares.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "compact/record.hpp"

namespace trindle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 1,048,576 units, far more than the small inputs below charge, so a failure under this budget
// comes from the bytes and not from the limit.
constexpr std::uint64_t kLargeBudget = 1u << 20;

// Runs `read` and expects a Serialization failure with exactly `message`.
void expect_decode_failure(const std::function<void()>& read, std::string_view message) {
  try {
    read();
    // Reached only when the read returned without throwing. An exception of another type is not
    // caught below and leaves the helper, so GoogleTest fails the test for it.
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Serialization);
    EXPECT_EQ(e.message(), message);
  }
}

// The values sit on both sides of each change of form: 250 is the last single byte, 251 needs
// marker 251 and two bytes, 65536 marker 252 and four, and 2^32 marker 253 and eight. Payloads are
// little-endian, so 65536 is written as 252, 0, 0, 1, 0.
TEST(CompactRecord, VarintShortestFormsRoundTrip) {
  const struct {
    std::uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {251, 251, 0}},
      {65535, {251, 255, 255}},
      {65536, {252, 0, 0, 1, 0}},
      {0xFFFFFFFFull, {252, 255, 255, 255, 255}},
      {0x100000000ull, {253, 0, 0, 0, 0, 1, 0, 0, 0}},
      {std::numeric_limits<std::uint64_t>::max(), {253, 255, 255, 255, 255, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    write_varint_u64(out, c.value);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(varint_size(c.value), c.bytes.size());

    RecordDecoder u64(ByteSpan(c.bytes), kLargeBudget);
    EXPECT_EQ(read_varint_u64(u64), c.value);
    EXPECT_TRUE(u64.at_end());
    // The narrower writers and readers run only for values they can hold, so the casts lose
    // nothing. They must produce the same bytes as the 64-bit writer, which makes the encoding
    // depend on the value and not on the declared width.
    if (c.value <= 0xFFFFFFFF) {
      Bytes out32;
      write_varint_u32(out32, static_cast<std::uint32_t>(c.value));
      EXPECT_EQ(out32, c.bytes);
      RecordDecoder u32(ByteSpan(c.bytes), kLargeBudget);
      EXPECT_EQ(read_varint_u32(u32), c.value);
    }
    if (c.value <= 0xFFFF) {
      Bytes out16;
      write_varint_u16(out16, static_cast<std::uint16_t>(c.value));
      EXPECT_EQ(out16, c.bytes);
      RecordDecoder u16(ByteSpan(c.bytes), kLargeBudget);
      EXPECT_EQ(read_varint_u16(u16), c.value);
    }
  }
}

TEST(CompactRecord, VarintReadersAcceptNonShortestFormsThatFit) {
  // Each form of 5 is read by every reader at least as wide as the form.
  const struct {
    Bytes bytes;
    unsigned narrowest;
  } cases[] = {
      {{251, 5, 0}, 16},
      {{252, 5, 0, 0, 0}, 32},
      {{253, 5, 0, 0, 0, 0, 0, 0, 0}, 64},
  };
  for (const auto& c : cases) {
    for (const unsigned width : {16u, 32u, 64u}) {
      // A 16-bit reader meeting marker 252 or 253 is a refusal, whatever the payload holds; the
      // next test covers that. Marker 251 is thus read at three widths, 252 at two and 253 at one.
      if (width < c.narrowest) continue;
      SCOPED_TRACE(fmt::format("marker {} read as u{}", c.bytes[0], width));
      RecordDecoder d(ByteSpan(c.bytes), kLargeBudget);
      const std::uint64_t value = width == 16   ? read_varint_u16(d)
                                  : width == 32 ? read_varint_u32(d)
                                                : read_varint_u64(d);
      EXPECT_EQ(value, 5u);
      EXPECT_TRUE(d.at_end());
    }
  }
}

TEST(CompactRecord, VarintReadersRefuseMarkersTooWideOrReserved) {
  // Each input carries the full payload its marker announces, up to 16 bytes after 254, so the
  // expected error can only be about the marker and not about missing bytes. The payloads for 252
  // and 253 are zero, a value that would fit, which shows that the marker alone decides.
  const struct {
    unsigned width;
    Bytes bytes;
    std::string_view message;
  } cases[] = {
      {16, {252, 0, 0, 0, 0},
       "invalid integer marker 252 for a 16-bit unsigned integer: announces a 32-bit unsigned integer"},
      {16, {253, 0, 0, 0, 0, 0, 0, 0, 0},
       "invalid integer marker 253 for a 16-bit unsigned integer: announces a 64-bit unsigned integer"},
      {32, {253, 0, 0, 0, 0, 0, 0, 0, 0},
       "invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned integer"},
      {64, Bytes(17, 254),
       "invalid integer marker 254 for a 64-bit unsigned integer: announces a 128-bit unsigned integer"},
      {64, Bytes(17, 255), "invalid integer marker 255 for a 64-bit unsigned integer: is reserved"},
  };
  for (const auto& c : cases) {
    RecordDecoder d(ByteSpan(c.bytes), kLargeBudget);
    expect_decode_failure(
        [&] {
          if (c.width == 16) read_varint_u16(d);
          if (c.width == 32) read_varint_u32(d);
          if (c.width == 64) read_varint_u64(d);
        },
        c.message);
  }
}

TEST(CompactRecord, TruncatedInputReportsTheMissingBytes) {
  // The count reported is what the current item still lacks, not its full size. For {253, 1, 2, 3}
  // the payload needs 8 bytes and 3 are there, so 5 are missing; for the text {5, 'a', 'b'} the
  // length asks for 5 and 2 are there, so 3. Empty input lacks just the first byte.
  const struct {
    Bytes bytes;
    std::function<void(RecordDecoder&)> read;
    std::uint64_t missing;
  } cases[] = {
      {{}, [](RecordDecoder& d) { read_varint_u64(d); }, 1},
      {{251}, [](RecordDecoder& d) { read_varint_u64(d); }, 2},
      {{252, 1}, [](RecordDecoder& d) { read_varint_u32(d); }, 3},
      {{253, 1, 2, 3}, [](RecordDecoder& d) { read_varint_u64(d); }, 5},
      {{0, 0, 0}, [](RecordDecoder& d) { read_f64(d); }, 5},
      {{}, [](RecordDecoder& d) { read_bool(d); }, 1},
      {{5, 'a', 'b'}, [](RecordDecoder& d) { read_text(d); }, 3},
      {{4, 1}, [](RecordDecoder& d) { read_bytes(d); }, 3},
  };
  for (const auto& c : cases) {
    RecordDecoder d(ByteSpan(c.bytes), kLargeBudget);
    expect_decode_failure([&] { c.read(d); }, fmt::format("unexpected end of input: {} more bytes needed", c.missing));
  }
}

// Zigzag maps v >= 0 to 2v and v < 0 to -2v - 1, so numbers near zero stay short in either sign:
// -1 becomes 1 and -2 becomes 3. The extremes fill the unsigned range exactly, with INT32_MAX at
// 4294967294 and INT32_MIN at 4294967295.
TEST(CompactRecord, ZigzagSignedIntegers) {
  const struct {
    std::int32_t value;
    std::uint32_t zigzag;
  } cases32[] = {{-1, 1}, {0, 0}, {1, 2}, {-2, 3}, {INT32_MIN, 4294967295u}, {INT32_MAX, 4294967294u}};
  for (const auto& c : cases32) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zigzag_encode_i32(c.value), c.zigzag);
    Bytes out;
    write_i32(out, c.value);
    Bytes expected;
    write_varint_u32(expected, c.zigzag);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(i32_size(c.value), out.size());
    RecordDecoder d{ByteSpan(out), kLargeBudget};
    EXPECT_EQ(read_i32(d), c.value);
    // The charge is the fixed 32-bit amount for short and long encodings alike: -1 takes one byte
    // and INT32_MIN five, yet both charge the same.
    EXPECT_EQ(d.charged(), kChargeU32);
  }
  for (const std::int64_t value : {std::int64_t{-1}, std::int64_t{0}, INT64_MIN, INT64_MAX}) {
    Bytes out;
    write_i64(out, value);
    EXPECT_EQ(i64_size(value), out.size());
    RecordDecoder d{ByteSpan(out), kLargeBudget};
    EXPECT_EQ(read_i64(d), value);
  }
  EXPECT_EQ(zigzag_encode_i64(INT64_MIN), std::numeric_limits<std::uint64_t>::max());
}

// Runs each read twice, once with a budget equal to its charge and once with one unit less. The
// charge follows the type read and not the bytes used: the three-byte u32 costs 4 and the one-byte
// u64 costs 8.
TEST(CompactRecord, PrimitivesChargeTheirFixedAmounts) {
  // `consumed` is what a read has taken when its payload charge fails: the length of a text or
  // byte string is read before its bytes are charged.
  const struct {
    const char* name;
    Bytes bytes;
    std::function<void(RecordDecoder&)> read;
    std::uint64_t charge;
    std::size_t consumed;
  } cases[] = {
      {"u16", {7}, [](RecordDecoder& d) { read_varint_u16(d); }, 2, 0},
      {"u32 three-byte form", {251, 1, 1}, [](RecordDecoder& d) { read_varint_u32(d); }, 4, 0},
      {"u64", {7}, [](RecordDecoder& d) { read_varint_u64(d); }, 8, 0},
      {"f64", Bytes(8, 0), [](RecordDecoder& d) { read_f64(d); }, 8, 0},
      {"bool", {1}, [](RecordDecoder& d) { EXPECT_TRUE(read_bool(d)); }, 1, 0},
      {"option", {0}, [](RecordDecoder& d) { EXPECT_FALSE(read_option_presence(d, "Option<T>")); }, 1, 0},
      {"enum", {2}, [](RecordDecoder& d) { EXPECT_EQ(read_enum_index(d, "E", 2), 2u); }, 4, 0},
      {"text", {3, 'h', 0xC3, 0xA9}, [](RecordDecoder& d) { EXPECT_EQ(read_text(d), "h\xC3\xA9"); }, 8 + 3, 1},
      {"bytes", {2, 0xFF, 0x00}, [](RecordDecoder& d) { EXPECT_EQ(read_bytes(d), (Bytes{0xFF, 0x00})); }, 8 + 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordDecoder at_limit(ByteSpan(c.bytes), c.charge);
    c.read(at_limit);
    EXPECT_EQ(at_limit.charged(), c.charge);
    EXPECT_TRUE(at_limit.at_end());

    RecordDecoder short_budget(ByteSpan(c.bytes), c.charge - 1);
    expect_decode_failure([&] { c.read(short_budget); }, "decode budget exceeded");
    // A fixed-size read charges before it takes bytes, so nothing is consumed on failure. The text
    // case has a budget of 10: 8 pay for the length, whose byte is taken, then the 3 payload bytes
    // do not fit in the remaining 2, leaving 3 of 4 input bytes unread.
    EXPECT_EQ(short_budget.remaining(), c.bytes.size() - c.consumed);
  }
}

TEST(CompactRecord, BudgetChargesRefuseOverflowAndKeepTheTotal) {
  RecordDecoder d(ByteSpan(), 100);
  d.charge(60);
  expect_decode_failure([&] { d.charge(41); }, "decode budget exceeded");
  // Added to the 60 already charged, this amount would wrap round to 59 and look affordable, so
  // the limit check has to hold without relying on a wrapped sum.
  expect_decode_failure([&] { d.charge(std::numeric_limits<std::uint64_t>::max()); }, "decode budget exceeded");
  // 2^61 elements of 8 units make 2^64, which wraps to 0 in 64 bits; the multiplication must be
  // caught before the sum is compared. None of the three refused charges may change the total,
  // which stays at 60.
  expect_decode_failure([&] { d.charge_elements(std::uint64_t{1} << 61, 8); }, "decode budget exceeded");
  EXPECT_EQ(d.charged(), 60u);
  d.charge(40);  // exactly the limit
  EXPECT_EQ(d.charged(), 100u);
}

TEST(CompactRecord, SequencesChargeUpFrontAndGiveBackPerElement) {
  // ["ab"]: count (8) + 24 up front = 32 at the peak; the element gives its 24 back and charges
  // its length (8) and bytes (2), so the net is 18.
  const Bytes bytes = {1, 2, 'a', 'b'};
  const auto read = [](RecordDecoder& d) {
    return read_sequence<std::string>(d, kElementChargeText, [](RecordDecoder& e) { return read_text(e); });
  };
  RecordDecoder at_peak(ByteSpan(bytes), 32);
  EXPECT_EQ(read(at_peak), std::vector<std::string>{"ab"});
  EXPECT_EQ(at_peak.charged(), 18u);
  // After the count's 8 units, 23 are left and the element needs 24 up front. The read fails
  // although its final net charge of 18 would have fitted, so a budget must cover the peak.
  RecordDecoder below_peak(ByteSpan(bytes), 31);
  expect_decode_failure([&] { read(below_peak); }, "decode budget exceeded");

  // Huge declared counts fail on the budget before any element is looked for.
  const struct {
    std::uint64_t count;
    std::uint64_t element_charge;
  } hostile[] = {{std::uint64_t{1} << 61, 8}, {std::uint64_t{1} << 60, 8}, {std::uint64_t{1} << 27, 1}};
  // The first product, 2^61 times 8, wraps to 0; the second is 2^63 and merely too large. The
  // third equals the whole budget of 2^27, so it fails only because the count itself has already
  // charged 8.
  for (const auto& h : hostile) {
    Bytes input;
    write_varint_u64(input, h.count);
    RecordDecoder d(ByteSpan(input), 134'217'728);
    expect_decode_failure([&] { read_sequence_count(d, h.element_charge); }, "decode budget exceeded");
  }
}

// Integer sequences read in runs where the input surely holds them: the values, charges and
// failures of the element-by-element read, wherever in the input the sequence ends.
TEST(CompactRecord, IntegerSequencesReadInRunsAsElementByElement) {
  std::vector<std::uint64_t> values;
  // Mixes encoded lengths of 1, 5 and 9 bytes in turn, so a run cannot assume a constant element
  // size and the truncations below cut inside markers' payloads as well as between elements.
  for (std::uint64_t i = 0; i < 40; ++i) values.push_back(i % 3 == 0 ? i : i % 3 == 1 ? 70'000 + i : (1ull << 40) + i);
  Bytes bytes;
  write_varint_u64(bytes, values.size());
  for (const std::uint64_t v : values) write_varint_u64(bytes, v);
  const auto by_element = [](RecordDecoder& d) {
    return read_sequence<std::uint64_t>(d, kChargeU64, [](RecordDecoder& e) { return read_varint_u64(e); });
  };
  const auto in_runs = [](RecordDecoder& d) {
    return read_varint_sequence<std::uint64_t>(d, 64, false, [](std::uint64_t v) { return v; });
  };
  RecordDecoder a(ByteSpan(bytes), kLargeBudget);
  RecordDecoder b(ByteSpan(bytes), kLargeBudget);
  EXPECT_EQ(in_runs(a), values);
  EXPECT_EQ(by_element(b), values);
  EXPECT_EQ(a.charged(), b.charged());
  EXPECT_TRUE(a.at_end());
  // Every truncation fails as the element-by-element read does.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const ByteSpan prefix = ByteSpan(bytes).first(length);
    // The element-by-element reader supplies the reference message, since the number of missing
    // bytes changes with the place of the cut. Length 0 cuts off even the count.
    std::string expected;
    try {
      RecordDecoder d(prefix, kLargeBudget);
      by_element(d);
    } catch (const TrindleError& e) {
      expected = e.message();
    }
    expect_decode_failure([&] {
      RecordDecoder d(prefix, kLargeBudget);
      in_runs(d);
    }, expected);
  }
  // A marker too wide for a u32 element, early in a long input and as its last element.
  Bytes wide = {20, 1, 2, 253, 0, 0, 0, 0, 0, 0, 0, 0};
  // The count is 20: values 1 and 2, the nine-byte 253 form, then 17 elements with room for nine
  // bytes each. The input can therefore hold the sequence even at the widest form, and the refusal
  // cannot be mistaken for truncation.
  wide.resize(wide.size() + 17 * 9, 0);
  Bytes last = {1, 253, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& input : {wide, last}) {
    expect_decode_failure([&] {
      RecordDecoder d(ByteSpan(input), kLargeBudget);
      read_varint_sequence<std::uint32_t>(d, 32, false, [](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
    }, "invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned integer");
  }
}

TEST(CompactRecord, ByteValuedChoicesRefuseOtherBytes) {
  const Bytes two = {2};
  RecordDecoder b(ByteSpan(two), kLargeBudget);
  expect_decode_failure([&] { read_bool(b); }, "invalid boolean byte 2");
  RecordDecoder o(ByteSpan(two), kLargeBudget);
  expect_decode_failure([&] { read_option_presence(o, "Option<Provenance>"); },
                        "unexpected variant 2 of Option<Provenance>, expected 0 to 1");
  const Bytes three = {3};
  RecordDecoder e(ByteSpan(three), kLargeBudget);
  // The last argument is the highest index allowed, not the number of variants: index 2 is
  // accepted with the same limit in the charge test, and 3 is refused here.
  expect_decode_failure([&] { read_enum_index(e, "Colour", 2); }, "unexpected variant 3 of Colour, expected 0 to 2");
}

TEST(CompactRecord, TextMustBeUtf8) {
  const Bytes bytes = {4, 'a', 0xC3, 0x28, 'b'};
  RecordDecoder d(ByteSpan(bytes), kLargeBudget);
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. One valid byte, 'a',
  // comes before it, and the faulty sequence is 0xC3 alone, hence both counts are 1.
  expect_decode_failure([&] { read_text(d); }, "invalid UTF-8 after 1 valid bytes (invalid sequence of 1 bytes)");
  RecordDecoder raw(ByteSpan(bytes), kLargeBudget);
  EXPECT_EQ(read_bytes(raw).size(), 4u);  // byte strings carry any bytes
}

TEST(CompactRecord, WritersMirrorReaders) {
  Bytes out;
  write_f64(out, -0.0);
  write_bool(out, true);
  write_option_presence(out, false);
  write_text(out, "h\xC3\xA9");
  write_bytes(out, ByteSpan());
  // The sign of -0.0 is the top bit of the last byte in little-endian order, hence 0x80 in eighth
  // place. The total is 8 + 1 + 1 + 4 + 1 = 15 bytes; the empty byte string still writes its
  // length, 0.
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 3, 'h', 0xC3, 0xA9, 0}));
  EXPECT_EQ(out.size(), kF64Size + kBoolSize + kPresenceSize + bytes_size(3) + bytes_size(0));

  RecordDecoder d(ByteSpan(out), kLargeBudget);
  const double f = read_f64(d);
  // -0.0 compares equal to 0.0, so the sign bit has to be checked separately.
  EXPECT_TRUE(f == 0.0 && std::signbit(f));
  EXPECT_TRUE(read_bool(d));
  EXPECT_FALSE(read_option_presence(d, "Option<T>"));
  EXPECT_EQ(read_text(d), "h\xC3\xA9");
  EXPECT_TRUE(read_bytes(d).empty());
  EXPECT_TRUE(d.at_end());
}

}  // namespace
}  // namespace trindle
