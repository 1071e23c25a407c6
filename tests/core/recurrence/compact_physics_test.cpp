/*
 * Exercises the compact binary form of two kinds of physics data: reductions, written as a tag and
 * a list of groups, and extension values, which go from JSON to CompactJsonValue before they are
 * encoded. Small values are checked against spelled-out bytes, larger ones by decoding them again.
 * Decoding draws on the budget of a session, whereas conversion from JSON draws on a node
 * allowance passed by reference and also checks nesting, entry and text limits. Errors are turned
 * into strings, so that tables of cases can compare kind and message together.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "compact/compact_json.hpp"
#include "compact/record.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/compact_physics_records.hpp"

namespace trindle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "kind: message" of the TrindleError `body` throws, or "ok".
template <typename Body>
std::string kind_and_message_of(Body&& body) {
  // Only TrindleError becomes text; another exception type passes through to the calling test. A
  // body that returns normally gives "ok", so a refusal that fails to happen shows up as a
  // mismatch.
  try {
    body();
  } catch (const TrindleError& error) {
    return fmt::format("{}: {}", error_kind_name(error.kind()), error.message());
  }
  return "ok";
}

Bytes encoded(const Reduction& reduction) {
  Bytes out;
  Reduction::encode(reduction, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reduction.

TEST(CompactPhysicsReduction, ContractedColorWithoutGroupsIsTwoBytes) {
  const Reduction reduction{ReductionKind::ContractedColor, {}};
  const Bytes bytes = encoded(reduction);
  EXPECT_EQ(bytes, (Bytes{0x01, 0x00}));
  CompactDecodeSession session(bytes, kCompactPhysicsBodyBudget);
  EXPECT_EQ(Reduction::decode(session), reduction);
  EXPECT_TRUE(session.decoder().at_end());
  // The charge follows the decoded width, not the bytes read: 4 for the 32-bit tag and 8 for the
  // 64-bit count, though each took one byte here.
  EXPECT_EQ(session.decoder().charged(), 12u);  // the tag and the count
}

TEST(CompactPhysicsReduction, RoundTrip) {
  const Reduction small{ReductionKind::LcDiagonal, {{"g", "h", "c", {"h"}, {"c"}}}};
  // After the tag 0x00 and a group count of one come three length-prefixed strings, then two
  // lists, each a count followed by its own length-prefixed strings.
  EXPECT_EQ(encoded(small), (Bytes{0x00, 0x01, 0x01, 'g', 0x01, 'h', 0x01, 'c', 0x01, 0x01, 'h', 0x01, 0x01, 'c'}));

  // The second group has the awkward shapes: a 300-byte string whose length does not fit in one
  // byte, a two-byte UTF-8 character, empty strings and an empty list.
  const Reduction reduction{ReductionKind::LcDiagonal,
                            {{"g0", "h0", "flow-1", {"h0", "h1"}, {"flow-1", "flow-2"}},
                             {std::string(300, 'g'), "h\xC3\xA9", "", {}, {"", "c"}}}};
  const Bytes bytes = encoded(reduction);
  CompactDecodeSession session(bytes, kCompactPhysicsBodyBudget);
  EXPECT_EQ(Reduction::decode(session), reduction);
  EXPECT_TRUE(session.decoder().at_end());
}

TEST(CompactPhysicsReduction, DecodeFailures) {
  // A u64 count in its 9-byte form.
  const auto count = [](std::uint64_t n) {
    Bytes out{0x00};
    write_varint_u64(out, n);
    return out;
  };
  // The tag is read as a 32-bit number, so a 64-bit marker is refused even though the value behind
  // it is 0. At 120 units a group, 2^50 groups give a charge that fits in 64 bits and is merely
  // too large, while 2^61 * 120 does not fit at all. Nine groups cost 4 + 8 + 1080 = 1092 units,
  // over 1000; eight pass the budget and then run out of bytes.
  const struct {
    Bytes bytes;
    std::uint64_t budget;
    std::string expected;
  } cases[] = {
      {{0x02, 0x00}, kCompactPhysicsBodyBudget, "Serialization: unexpected variant 2 of ReductionKind, expected 0 to 1"},
      {{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, kCompactPhysicsBodyBudget,
       "Serialization: invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned integer"},
      {{0x00}, kCompactPhysicsBodyBudget, "Serialization: unexpected end of input: 1 more bytes needed"},
      {{0x00, 0x01, 0x02, 'g'}, kCompactPhysicsBodyBudget, "Serialization: unexpected end of input: 1 more bytes needed"},
      {{0x00, 0x01, 0x01, 0xFF}, kCompactPhysicsBodyBudget,
       "Serialization: invalid UTF-8 after 0 valid bytes (invalid sequence of 1 bytes)"},
      {{0x00, 0x01, 0x01, 'g', 0x01, 'h', 0x01, 'c', 0x01, 0x01, 'h', 0x02}, kCompactPhysicsBodyBudget,
       "Serialization: unexpected end of input: 1 more bytes needed"},
      // Declared counts are charged before anything is reserved: a count that would need far more
      // memory than exists fails on the budget, and so does one whose charge overflows.
      {count(std::uint64_t{1} << 50), kCompactPhysicsBodyBudget, "Serialization: decode budget exceeded"},
      {count(std::uint64_t{1} << 61), kCompactPhysicsBodyBudget, "Serialization: decode budget exceeded"},
      {count(kCompactPhysicsBodyBudget / 120 + 1), kCompactPhysicsBodyBudget, "Serialization: decode budget exceeded"},
      // 4 + 8 + 8 * 120 = 972 units fit a budget of 1000, nine groups do not.
      {count(8), 1000, "Serialization: unexpected end of input: 1 more bytes needed"},
      {count(9), 1000, "Serialization: decode budget exceeded"},
  };
  for (const auto& c : cases) {
    // Each case needs its own session, because the read position and the charge carry on through a
    // session.
    CompactDecodeSession session(c.bytes, c.budget);
    EXPECT_EQ(kind_and_message_of([&] { Reduction::decode(session); }), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Extension values.

JsonValue object(JsonObject members) { return JsonValue(std::move(members)); }
JsonValue array(JsonArray elements) { return JsonValue(std::move(elements)); }
JsonValue text(std::string s) { return JsonValue(std::move(s)); }

// `value` wrapped in `levels` arrays.
JsonValue nested(std::size_t levels, JsonValue value) {
  // For example, two levels around null give [[null]], with the null at level 2 when the outer
  // array is at level 0. Zero levels return the value unchanged.
  for (std::size_t i = 0; i < levels; ++i) value = array(JsonArray{std::move(value)});
  return value;
}

Bytes encoded(const CompactJsonValue::Object& body) {
  Bytes out;
  CompactJsonValue::encode_object(body, out);
  return out;
}

// Decodes an object body as the compact physics reader does; nullopt and a test failure when the
// decoder refuses it.
std::optional<CompactJsonValue::Object> decoded(const Bytes& bytes) {
  CompactDecodeSession session(bytes, kCompactPhysicsBodyBudget);
  try {
    CompactJsonValue::Object body = CompactJsonValue::decode_object(session);
    // Leftover bytes fail the test but do not stop it: the body is still returned, so the caller's
    // comparison runs too.
    EXPECT_TRUE(session.decoder().at_end());
    return body;
  } catch (const TrindleError& error) {
    ADD_FAILURE() << error.message();
    return std::nullopt;
  }
}

std::string conversion_of(const PhysicsExtensions& extensions) {
  return kind_and_message_of([&] { compact_json_from_extensions(extensions); });
}

TEST(CompactPhysicsExtensions, TagsByJsonClass) {
  const JsonValue value = array({JsonValue(), JsonValue(true), JsonValue(std::uint64_t{300}), JsonValue(std::int64_t{-1}),
                                 JsonValue(1.0), text("h\xC3\xA9"), array({}), object({})});
  std::uint64_t allowance = 10;
  const CompactJsonValue converted = compact_json_from_json_value(value, 0, allowance);
  EXPECT_EQ(allowance, 1u);  // the array and its eight elements
  Bytes bytes;
  CompactJsonValue::encode(converted, bytes);
  // In order: array tag 0x06 with 8 elements; null 0x00; boolean 0x01; unsigned 0x02 with 300 as
  // marker 0xFB and two bytes, low byte first; signed 0x03 with -1 zigzagged to 1; float 0x04 with
  // the bits of 1.0 after marker 0xFD; text 0x05 with its length of 3 bytes; an empty array; an
  // empty object, tag 0x07.
  EXPECT_EQ(bytes, (Bytes{0x06, 0x08, 0x00, 0x01, 0x01, 0x02, 0xFB, 0x2C, 0x01, 0x03, 0x01, 0x04, 0xFD, 0, 0, 0, 0, 0, 0,
                          0xF0, 0x3F, 0x05, 0x03, 0x68, 0xC3, 0xA9, 0x06, 0x00, 0x07, 0x00}));
}

TEST(CompactPhysicsExtensions, ObjectsInKeyOrder) {
  // Entries given out of order are written in ascending byte order of their keys.
  std::uint64_t allowance = 3;
  // An allowance of 3 is just enough for the object and its two values. Keys use no node, and in
  // the bytes they carry a length but no type tag.
  const CompactJsonValue converted =
      compact_json_from_json_value(object({{"b", array({})}, {"a", object({})}}), 0, allowance);
  Bytes bytes;
  CompactJsonValue::encode(converted, bytes);
  EXPECT_EQ(bytes, (Bytes{0x07, 0x02, 0x01, 0x61, 0x07, 0x00, 0x01, 0x62, 0x06, 0x00}));

  const PhysicsExtensions extensions{{"b", JsonValue(false)}, {"\xC3\xA9", JsonValue()}, {"Z", JsonValue()}, {"ab", JsonValue()}};
  const CompactJsonValue::Object body = compact_json_from_extensions(extensions);
  ASSERT_EQ(body.size(), 4u);
  // Keys compare as unsigned bytes: "Z" is 0x5A and precedes "ab" and "b", while 0xC3 comes last.
  // A signed comparison would put it first.
  EXPECT_EQ(body[0].first, "Z");
  EXPECT_EQ(body[3].first, "\xC3\xA9");
  EXPECT_EQ(decoded(encoded(body)), body);

  EXPECT_TRUE(compact_json_from_extensions({}).empty());

  // A repeated key (possible in a hand-built value) would be written in a form the decoder refuses.
  allowance = 3;
  // The allowance is refilled because the first conversion used it up; otherwise the node limit
  // could decide the outcome instead of the repeated key. The kind is Internal, not the Artifact
  // of the limit errors.
  EXPECT_EQ(kind_and_message_of([&] { compact_json_from_json_value(object({{"a", JsonValue()}, {"a", JsonValue()}}), 0, allowance); }),
            "Internal: compact physics extension object keys are unique: internal invariant violated");
}

// Shared start of the limit errors, with the kind included. The non-finite number error has its
// own text and does not begin with this.
constexpr std::string_view kBounds = "Artifact: compact recurrence physics extension exceeds its bounds: ";

TEST(CompactPhysicsExtensions, NestingLimit) {
  // The values of `extensions` are at level 0: 128 arrays around a value put it at level 128.
  const PhysicsExtensions deepest{{"a", nested(128, JsonValue())}};
  const CompactJsonValue::Object body = compact_json_from_extensions(deepest);
  EXPECT_EQ(decoded(encoded(body)), body);

  EXPECT_EQ(conversion_of({{"a", nested(129, JsonValue())}}), fmt::format("{}nesting exceeds the 128-level limit", kBounds));
  // The object itself sits at level 128, which is allowed; its member is at level 129 and is
  // refused.
  EXPECT_EQ(conversion_of({{"a", nested(128, object({{"k", JsonValue()}}))}}),
            fmt::format("{}nesting exceeds the 128-level limit", kBounds));
}

TEST(CompactPhysicsExtensions, NodeLimit) {
  // Four arrays of 262,143 nulls are 1,048,576 values: the whole allowance of one write.
  const JsonValue nulls = array(JsonArray(262'143));
  PhysicsExtensions extensions{{"a", nulls}, {"b", nulls}, {"c", nulls}, {"d", nulls}};
  const CompactJsonValue::Object body = compact_json_from_extensions(extensions);
  EXPECT_EQ(decoded(encoded(body)), body);

  extensions.emplace("e", JsonValue());
  EXPECT_EQ(conversion_of(extensions), fmt::format("{}node count exceeds the 1048576-node limit", kBounds));

  // A value that fails has still used its node.
  std::uint64_t allowance = 3;
  // The array, the null and the infinity take one node each, so 3 falls to 0 although the last one
  // throws.
  const JsonValue value = array({JsonValue(), JsonValue(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(kind_and_message_of([&] { compact_json_from_json_value(value, 0, allowance); }),
            "Artifact: compact recurrence physics extension has a non-finite JSON number");
  EXPECT_EQ(allowance, 0u);
}

TEST(CompactPhysicsExtensions, EntryAndTextLimits) {
  // Padding to six digits keeps the keys distinct and already in ascending byte order for the
  // counts used here.
  const auto entries = [](std::size_t n) {
    JsonObject members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) members.emplace_back(fmt::format("{:06}", i), JsonValue());
    return members;
  };
  const JsonValue longest_array = array(JsonArray(262'144));
  const JsonValue longest_text = text(std::string(1'048'576, 'x'));
  // These entries hold 2 * 262145 + 2 = 524292 values, about half the node limit, so only the
  // entry and text limits are at their edge.
  const PhysicsExtensions at_limits{{"a", longest_array}, {"o", object(entries(262'144))}, {"s", longest_text},
                                    {std::string(1'048'576, 'k'), JsonValue()}};
  const CompactJsonValue::Object body = compact_json_from_extensions(at_limits);
  EXPECT_EQ(decoded(encoded(body)), body);

  PhysicsExtensions top_level;
  for (auto& [key, value] : entries(262'145)) top_level.emplace(key, value);

  // The sizes go one past a limit while staying under the node limit, so the message names the
  // intended check. The top-level map is held to the same entry and key limits as a nested object,
  // and the long text sits inside an array to show that nested values are checked.
  const struct {
    PhysicsExtensions extensions;
    std::string expected;
  } cases[] = {
      {{{"a", array(JsonArray(262'145))}}, "array contains 262145 entries, exceeding the 262144-entry limit"},
      {{{"o", object(entries(262'145))}}, "object contains 262145 entries, exceeding the 262144-entry limit"},
      {top_level, "object contains 262145 entries, exceeding the 262144-entry limit"},
      {{{"s", array({text(std::string(1'048'577, 'x'))})}}, "string contains 1048577 bytes, exceeding the 1048576-byte limit"},
      {{{std::string(1'048'577, 'k'), JsonValue()}}, "object key contains 1048577 bytes, exceeding the 1048576-byte limit"},
      {{{"o", object({{std::string(1'048'577, 'k'), JsonValue()}})}},
       "object key contains 1048577 bytes, exceeding the 1048576-byte limit"},
      // Entries are converted in key order: the long key sorts before "b" and fails first.
      {{{"o", object({{"b", JsonValue(std::numeric_limits<double>::infinity())},
                      {std::string(1'048'577, 'a'), JsonValue()}})}},
       "object key contains 1048577 bytes, exceeding the 1048576-byte limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversion_of(c.extensions), fmt::format("{}{}", kBounds, c.expected));
}

TEST(CompactPhysicsExtensions, NonFiniteNumbers) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double number : {kInf, -kInf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(conversion_of({{"x", object({{"y", JsonValue(number)}})}}),
              "Artifact: compact recurrence physics extension has a non-finite JSON number");
  }
  // -0.0 and the extremes are finite.
  const PhysicsExtensions finite{{"x", array({JsonValue(-0.0), JsonValue(std::numeric_limits<double>::max()),
                                              JsonValue(std::numeric_limits<double>::denorm_min())})}};
  const CompactJsonValue::Object body = compact_json_from_extensions(finite);
  EXPECT_EQ(decoded(encoded(body)), body);
  // Since -0.0 == 0.0 holds for doubles, comparing by value cannot show a lost sign; the sign bit
  // has to be read separately.
  EXPECT_TRUE(std::signbit(body[0].second.as_array()[0].as_float()));
}

}  // namespace
}  // namespace trindle
