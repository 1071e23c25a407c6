/*
 * Checks the compact binary form of JSON values byte by byte, in both directions, along with the
 * limits its decoder enforces. Inputs are written as hex text or built by small helpers, then
 * decoded through a session that carries the read position, nesting depth, remaining node
 * allowance and charged budget. That state lasts across decode calls on one session, which some
 * tests use to run a limit down exactly before going one step past it. Failures must have the
 * Serialization kind and an exact message.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "compact/compact_json.hpp"
#include "compact/record.hpp"

namespace trindle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using V = CompactJsonValue;

// The compact physics reader's budget.
constexpr std::uint64_t kPhysicsBudget = 67'108'864;

// Steps by three characters, two digits and one separator, so the text needs exactly one space
// between bytes. "07 01" is read at offsets 0 and 3, and an empty text gives no bytes.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes encoded(const V& value) {
  Bytes out;
  V::encode(value, out);
  return out;
}

// Requires that the value uses up the input and that the depth returns to zero, so leftover bytes
// fail a test even when the value itself is right.
V decode_all(const Bytes& bytes, std::uint64_t budget = kPhysicsBudget) {
  CompactDecodeSession session(ByteSpan(bytes), budget);
  V value = V::decode(session);
  EXPECT_TRUE(session.decoder().at_end());
  EXPECT_EQ(session.depth(), 0u);
  return value;
}

void expect_failure(const std::function<void()>& decode, std::string_view message) {
  try {
    decode();
    // Records the failure without throwing, so a decode that wrongly succeeds is not mistaken for
    // the expected error. Exceptions of other types pass through to the test framework.
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const TrindleError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Serialization);
    EXPECT_EQ(e.message(), message);
  }
}

// `levels` arrays of one element each around a null.
Bytes nested_arrays(std::size_t levels) {
  Bytes out;
  // 6 is the array tag and 1 its element count. Two levels give 06 01 06 01 00, where the last
  // byte is the null.
  for (std::size_t i = 0; i < levels; ++i) out.insert(out.end(), {6, 1});
  out.push_back(0);
  return out;
}

// An array of `count` nulls.
Bytes null_array(std::uint64_t count) {
  Bytes out = {6};
  write_varint_u64(out, count);
  // A null is the single byte 0, so the elements are simply that many zero bytes.
  out.insert(out.end(), count, 0);
  return out;
}

// Each value is a tag followed by its content. Integers take the shortest form: 300 is 0x012C and
// becomes FB 2C 01, with the low byte first. Floats store their bit pattern as such an integer, so
// 0.0 shrinks to one byte, while -0.0 has its top bit set and needs the marker FD with all eight
// bytes.
TEST(CompactJson, ByteVectorsEncodeAndDecode) {
  const struct {
    const char* name;
    V value;
    std::string_view bytes;
  } cases[] = {
      {"{a:1}", V::make_object({{"a", V::make_unsigned(1)}}), "07 01 01 61 02 01"},
      {"[true,null]", V::make_array({V::make_bool(true), V()}), "06 02 01 01 00"},
      {"-1", V::make_signed(-1), "03 01"},
      {"300", V::make_unsigned(300), "02 FB 2C 01"},
      {"he-acute", V::make_string("h\xC3\xA9"), "05 03 68 C3 A9"},
      {"1.0", V::make_float(1.0), "04 FD 00 00 00 00 00 00 F0 3F"},
      {"-0.0", V::make_float(-0.0), "04 FD 00 00 00 00 00 00 00 80"},
      {"0.0", V::make_float(0.0), "04 00"},
      {"{a:{},b:[]}", V::make_object({{"a", V::make_object({})}, {"b", V::make_array({})}}),
       "07 02 01 61 07 00 01 62 06 00"},
      {"[]", V::make_array({}), "06 00"},
      {"{}", V::make_object({}), "07 00"},
      {"null", V(), "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.value), hex(c.bytes));
    const V decoded = decode_all(hex(c.bytes));
    EXPECT_EQ(decoded, c.value);
    if (decoded.kind() == V::Kind::Float) {
      // Floating-point comparison treats -0.0 and 0.0 as equal, so a lost sign would go unnoticed
      // without this check.
      EXPECT_EQ(std::signbit(decoded.as_float()), std::signbit(c.value.as_float()));
    }
  }

  // An untagged object body: the empty one is the single byte 00.
  Bytes body;
  V::encode_object({}, body);
  EXPECT_EQ(body, hex("00"));
  CompactDecodeSession session(ByteSpan(body), kPhysicsBudget);
  EXPECT_TRUE(V::decode_object(session).empty());
  EXPECT_TRUE(session.decoder().at_end());
}

// FB announces two bytes and FC four, so the same number can be written in a wider form than it
// needs. The encoder does not produce these, but the decoder accepts them for tags as well as for
// values.
TEST(CompactJson, NonShortestIntegersDecodeToTheSameValue) {
  EXPECT_EQ(decode_all(hex("FB 05 00 01 78")), V::make_string("x"));  // tag 5 in three bytes
  EXPECT_EQ(decode_all(hex("FC 02 00 00 00 FB 05 00")), V::make_unsigned(5));
}

// Counts are stored low byte first, so 01 00 04 00 is 262,145 and 01 00 10 00 is 1,048,577, each
// one above its limit. The truncation messages give the bytes still missing: a string of length 3
// with one byte present needs 2 more.
TEST(CompactJson, MalformedInputFails) {
  const struct {
    const char* name;
    std::string_view bytes;
    std::string_view message;
  } cases[] = {
      {"tag 8", "08", "unexpected variant 8 of CompactJsonValue, expected 0 to 7"},
      {"tag in nine bytes", "FD 00 00 00 00 00 00 00 00",
       "invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned integer"},
      {"boolean byte 2", "01 02", "invalid boolean byte 2"},
      {"+inf", "04 FD 00 00 00 00 00 00 F0 7F", "compact JSON number must be finite"},
      {"-inf", "04 FD 00 00 00 00 00 00 F0 FF", "compact JSON number must be finite"},
      {"NaN", "04 FD 00 00 00 00 00 00 F8 7F", "compact JSON number must be finite"},
      {"signalling NaN", "04 FD 01 00 00 00 00 00 F0 7F", "compact JSON number must be finite"},
      {"empty input", "", "unexpected end of input: 1 more bytes needed"},
      {"truncated integer", "02 FB 2C", "unexpected end of input: 1 more bytes needed"},
      {"truncated string", "05 03 68", "unexpected end of input: 2 more bytes needed"},
      {"truncated array", "06 02 00", "unexpected end of input: 1 more bytes needed"},
      {"invalid UTF-8", "05 02 C3 28", "invalid UTF-8 after 0 valid bytes (invalid sequence of 1 bytes)"},
      // The order is checked before the second value, which is missing here.
      {"keys b then a", "07 02 01 62 00 01 61", "compact JSON object keys must be unique and strictly ordered"},
      {"key a twice", "07 02 01 61 00 01 61", "compact JSON object keys must be unique and strictly ordered"},
      // The caps are checked before the budget is charged and before any element is read.
      {"array of 262145", "06 FC 01 00 04 00",
       "compact JSON array contains 262145 entries, exceeding the 262144-entry limit"},
      {"object of 262145", "07 FC 01 00 04 00",
       "compact JSON object contains 262145 entries, exceeding the 262144-entry limit"},
      {"string of 1048577", "05 FC 01 00 10 00",
       "compact JSON string contains 1048577 bytes, exceeding the 1048576-byte limit"},
      {"key of 1048577", "07 01 FC 01 00 10 00",
       "compact JSON object key contains 1048577 bytes, exceeding the 1048576-byte limit"},
      // 262,144 declared elements need 8 MiB of budget: refused before reserving or reading any.
      {"count beyond the budget", "06 FC 00 00 04 00", "decode budget exceeded"},
      {"string beyond the budget", "05 FC 00 00 10 00", "decode budget exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = hex(c.bytes);
    // A budget of 1 MiB is small enough for the last two rows to exceed it while staying within
    // the entry and text caps. The 1,048,576-byte string would use all of it, and its tag and
    // length are charged as well.
    CompactDecodeSession session(ByteSpan(bytes), 1u << 20);
    expect_failure([&] { V::decode(session); }, c.message);
    // The depth must be unwound when decoding throws, not only when it returns normally.
    EXPECT_EQ(session.depth(), 0u);
  }
}

TEST(CompactJson, ObjectKeysAscendByUnsignedBytes) {
  // A proper prefix first; UTF-8 after every ASCII key; upper case before lower case.
  for (const std::vector<std::string>& keys : {std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"},
                                                std::vector<std::string>{"Z", "a"}}) {
    V::Object entries;
    for (const std::string& key : keys) entries.emplace_back(key, V());
    const V object = V::make_object(entries);
    // The decoder refuses keys that do not ascend, so a successful round trip shows that it
    // accepts this order. If bytes were compared as signed, C3 would be negative and sort before
    // "a".
    EXPECT_EQ(decode_all(encoded(object)), object);
  }
}

TEST(CompactJson, DepthLimit) {
  // Tagged containers put their contents one level deeper; an untagged object body does not.
  const Bytes body_prefix = hex("01 01 61");
  // The same bytes as the untagged body with the object tag 7 in front. That tag uses up one
  // level, which is why 127 arrays fit after it but 128 do not.
  const Bytes tagged_prefix = hex("07 01 01 61");
  const struct {
    const char* name;
    const Bytes* prefix;
    bool untagged_body;
    std::size_t levels;
    bool ok;
  } cases[] = {
      {"128 arrays", nullptr, false, 128, true},
      {"129 arrays", nullptr, false, 129, false},
      {"body then 128 arrays", &body_prefix, true, 128, true},
      {"body then 129 arrays", &body_prefix, true, 129, false},
      {"tagged object then 127 arrays", &tagged_prefix, false, 127, true},
      {"tagged object then 128 arrays", &tagged_prefix, false, 128, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.prefix != nullptr ? *c.prefix : Bytes();
    const Bytes arrays = nested_arrays(c.levels);
    bytes.insert(bytes.end(), arrays.begin(), arrays.end());
    CompactDecodeSession session(ByteSpan(bytes), kPhysicsBudget);
    // Both branches are cast to void because the two calls return different types, which the
    // conditional operator could not combine.
    const auto decode = [&] { c.untagged_body ? (void)V::decode_object(session) : (void)V::decode(session); };
    if (c.ok) {
      decode();
      EXPECT_TRUE(session.decoder().at_end());
    } else {
      expect_failure(decode, "compact JSON nesting exceeds its depth limit");
    }
    // Holds after success and after failure alike, so a refused value leaves no levels counted in
    // the session.
    EXPECT_EQ(session.depth(), 0u);
  }
}

TEST(CompactJson, NodeAllowanceCountsValuesNotKeys) {
  // An untagged body of four arrays: 4 values plus 1,048,572 nulls is exactly the allowance.
  // Counting the keys or the body itself would exhaust it early.
  Bytes bytes = {4};
  // Each size is one below the entry cap of 262,144, so only the node allowance can be reached
  // here: 4 + 4 x 262,143 = 1,048,576.
  const std::uint64_t sizes[] = {262'143, 262'143, 262'143, 262'143};
  static_assert(4 + 4 * 262'143 == kCompactJsonNodeAllowance);
  for (const char key : {'a', 'b', 'c', 'd'}) {
    // The 1 is the length of the key, followed by its only byte. The keys run from a to d because
    // they must ascend.
    bytes.insert(bytes.end(), {1, static_cast<std::uint8_t>(key)});
    const Bytes array = null_array(sizes[key - 'a']);
    bytes.insert(bytes.end(), array.begin(), array.end());
  }
  bytes.push_back(0);  // one value more

  CompactDecodeSession session(ByteSpan(bytes), kPhysicsBudget);
  const V::Object object = V::decode_object(session);
  ASSERT_EQ(object.size(), 4u);
  EXPECT_EQ(object[3].second.as_array().size(), 262'143u);
  EXPECT_EQ(session.nodes_remaining(), 0u);
  // The extra null is read through the same session. It fails because the allowance belongs to the
  // session and is not renewed for each decode call.
  expect_failure([&] { V::decode(session); }, "compact JSON node count exceeds its limit");
}

TEST(CompactJson, EntryAndTextCapsAdmitTheirLimit) {
  EXPECT_EQ(decode_all(null_array(kCompactJsonMaxEntries)).as_array().size(), kCompactJsonMaxEntries);

  Bytes object = {7};
  write_varint_u64(object, kCompactJsonMaxEntries);
  for (std::uint64_t i = 0; i < kCompactJsonMaxEntries; ++i) {
    // Padding to six digits makes byte order agree with numeric order, as the decoder requires
    // ascending keys. Unpadded, "10" would sort before "9". The largest index, 262143, just fits
    // the width.
    write_text(object, fmt::format("{:06}", i));
    object.push_back(0);
  }
  EXPECT_EQ(decode_all(object).as_object().size(), kCompactJsonMaxEntries);

  const std::string text(kCompactJsonMaxTextBytes, 'x');
  EXPECT_EQ(decode_all(encoded(V::make_string(text))).as_string(), text);
  // Keys have the same length limit as string values, so the longest text must be accepted in both
  // places.
  const V keyed = V::make_object({{text, V()}});
  EXPECT_EQ(decode_all(encoded(keyed)), keyed);
}

TEST(CompactJson, BudgetAdmitsExactlyItsLimit) {
  // [true,null] charges tag 4 + count 8 + 2 x 32 up front = 76 at the peak; after the elements
  // give their 32 back and charge tag 4 + boolean 1 and tag 4, the net is 21.
  const Bytes bytes = hex("06 02 01 01 00");
  // 76 is exactly the peak, so the decode succeeds although it ends with only 21 charged. The
  // budget limits the highest point reached, not the final sum.
  CompactDecodeSession at_limit(ByteSpan(bytes), 76);
  EXPECT_EQ(V::decode(at_limit), V::make_array({V::make_bool(true), V()}));
  EXPECT_EQ(at_limit.decoder().charged(), 21u);

  // One unit less fails while the space for the two elements is being charged, before either of
  // them is read.
  CompactDecodeSession short_budget(ByteSpan(bytes), 75);
  expect_failure([&] { V::decode(short_budget); }, "decode budget exceeded");
  EXPECT_EQ(short_budget.depth(), 0u);

  // A session continues from what its opener already charged.
  const Bytes body = hex("01 01 61 02 01");  // {a:1}: count 8 + 56 up front at the peak
  // The limit of 68 is the 4 charged beforehand plus the peak of 8 + 56.
  CompactDecodeSession opened(ByteSpan(body), 68);
  opened.decoder().charge(4);
  EXPECT_EQ(V::decode_object(opened).size(), 1u);
  // The 56 for the entry has been given back. What stays is the opener's 4, the count 8, the key's
  // length 8 and its one byte, the value's tag 4 and the number 8, 33 in all.
  EXPECT_EQ(opened.decoder().charged(), 4u + 8 + 8 + 1 + 4 + 8);
}

// The values sit at the edges of the encoding: 250 is the last integer that fits in one byte,
// since 251 is itself the marker FB, and the extremes of the 64-bit types and the smallest
// positive double need the full width. The empty key comes first because it is a prefix of every
// other key.
TEST(CompactJson, VariedValueRoundTripsDeterministically) {
  const V value = V::make_object({
      {"", V::make_string("")},
      {"array", V::make_array({V(), V::make_bool(false), V::make_unsigned(250), V::make_unsigned(251),
                               V::make_unsigned(std::numeric_limits<std::uint64_t>::max())})},
      {"nested", V::make_object({{"deep", V::make_array({V::make_array({V::make_object({})})})}})},
      {"numbers", V::make_array({V::make_signed(5), V::make_signed(INT64_MIN), V::make_float(-2.5),
                                 V::make_float(std::numeric_limits<double>::denorm_min())})},
      {"text \xF0\x9F\x98\x80", V::make_string("line\nbreak \"quoted\"")},
  });
  const Bytes first = encoded(value);
  EXPECT_EQ(encoded(value), first);
  const V decoded = decode_all(first);
  EXPECT_EQ(decoded, value);
  // Encoding the decoded value again must give the same bytes, which shows that decoding lost
  // nothing the encoder depends on.
  EXPECT_EQ(encoded(decoded), first);
}

}  // namespace
}  // namespace trindle
