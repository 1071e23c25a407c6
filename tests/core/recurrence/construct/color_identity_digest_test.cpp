/*
 * Checks dynamic_lc_color_identity_digest in two ways. The first test writes the expected bytes of
 * two states by hand with ColorIdentityBytes and compares hashes, which fixes the field order, the
 * widths and the canonical form of a trace. The second takes pairs of states that differ in one
 * detail and requires different digests.
 */
#include "recurrence/construct/color_identity_digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace trindle {
namespace {

// The digest's input assembled by hand: tag, zero byte, then little-endian fields.
struct ColorIdentityBytes {
  std::vector<std::uint8_t> bytes;

  explicit ColorIdentityBytes(std::string_view tag) {
    bytes.assign(tag.begin(), tag.end());
    // The zero byte ends the tag, so its text cannot run into the first field.
    bytes.push_back(0);
  }
  // Appends the low width bytes, lowest first, and returns itself so that fields can be chained in
  // layout order: le(7, 4) adds 7, 0, 0, 0.
  ColorIdentityBytes& le(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  Sha256Digest sha() const { return sha256(bytes); }
};

// Hashed character by character, so any change here changes each expected digest.
constexpr std::string_view kColorIdentityTag = "velmorra-recurrence-dynamic-lc-color-identity-v1";

LCColorComponent color_identity_open(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::OpenString);
}

TEST(DynamicLcColorIdentity, EqualsTheDocumentedByteLayout) {
  // No ports: the single carrier is absent and written as 0xFFFFFFFF; slot counts precede slots.
  const LCColorState portless(7, {},
                              {color_identity_open({1, 2}), LCColorComponent({9, 4, 6}, LCColorComponentKind::Trace)});
  ColorIdentityBytes expected_portless(kColorIdentityTag);
  // Shape 7, no carrier, then two components counted in 8 bytes.
  expected_portless.le(7, 4).le(0xFFFFFFFF, 4).le(2, 8);
  // Kind 0 in one byte, the slot count 2, then slots 1 and 2 in four bytes each.
  expected_portless.le(0, 1).le(2, 8).le(1, 4).le(2, 4);
  expected_portless.le(2, 1).le(3, 8).le(4, 4).le(6, 4).le(9, 4);  // the trace at its least rotation
  // The port count is written even though it is 0.
  expected_portless.le(0, 8);
  EXPECT_EQ(dynamic_lc_color_identity_digest(portless), expected_portless.sha());

  // Both ends of one strand exposed, finish first: carrier 0, ports in their order.
  const LCColorState exposed(3, {{0, 1}, {0, 0}}, {color_identity_open({4, 5})});
  ColorIdentityBytes expected_exposed(kColorIdentityTag);
  expected_exposed.le(3, 4).le(0, 4).le(1, 8).le(0, 1).le(2, 8).le(4, 4).le(5, 4);
  // Two ports, each a four-byte number and a one-byte flag; their order is kept, not sorted.
  expected_exposed.le(2, 8).le(0, 4).le(1, 1).le(0, 4).le(0, 1);
  EXPECT_EQ(dynamic_lc_color_identity_digest(exposed), expected_exposed.sha());
}

TEST(DynamicLcColorIdentity, SeparatesStatesThatDifferInOneDetail) {
  struct Case {
    const char* what;
    LCColorState a;
    LCColorState b;
  };
  // For the prefix pair, slots 1, 2 begin both lists, and the slot count, 2 against 3, already
  // separates them. The kind pair has equal slots and differs in the kind byte alone.
  const Case cases[] = {
      {"port order", LCColorState(3, {{0, 1}, {0, 0}}, {color_identity_open({4, 5})}),
       LCColorState(3, {{0, 0}, {0, 1}}, {color_identity_open({4, 5})})},
      {"orientation flag", LCColorState(3, {{0, 1}}, {color_identity_open({4, 5})}),
       LCColorState(3, {{0, 0}}, {color_identity_open({4, 5})})},
      {"slot list prefix", LCColorState(3, {}, {color_identity_open({1, 2})}),
       LCColorState(3, {}, {color_identity_open({1, 2, 3})})},
      {"component kind", LCColorState(3, {}, {color_identity_open({1, 2})}),
       LCColorState(3, {}, {LCColorComponent({1, 2}, LCColorComponentKind::AdjointSegment)})},
      {"shape kind", LCColorState(3, {}, {color_identity_open({1, 2})}),
       LCColorState(4, {}, {color_identity_open({1, 2})})},
  };
  for (const Case& c : cases) {
    EXPECT_NE(dynamic_lc_color_identity_digest(c.a), dynamic_lc_color_identity_digest(c.b)) << c.what;
  }
}

}  // namespace
}  // namespace trindle
