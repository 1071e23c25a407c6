#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Failure;
using test::failure_of;

std::string from_hex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<char>(high * 16 + nibble));
      high = -1;
    }
  }
  return out;
}

TEST(KolvexFormat, LogicalPathRule) {
  using namespace std::string_view_literals;
  constexpr std::string_view kNul = "kolvex logical path must be non-empty and contain no NUL";
  constexpr std::string_view kAscii = "kolvex logical path must use the portable ASCII evaluator-path subset";
  constexpr std::string_view kSlash = "kolvex logical path must use POSIX '/' separators";
  constexpr std::string_view kRelative = "kolvex logical path must be relative";
  constexpr std::string_view kDots = "kolvex logical path must not contain '..'";
  constexpr std::string_view kEmpty = "kolvex logical path must name a member";
  const struct {
    std::string_view input;
    std::string_view canonical;  // empty when refused
    std::string_view violation;
  } cases[] = {
      {"tables/values.bin", "tables/values.bin", ""},
      {"./tables//values.bin/", "tables/values.bin", ""},
      {"a/./b", "a/b", ""},
      {"x/ Y\x01z", "x/ Y\x01z", ""},  // blanks, capitals and control bytes pass unchanged
      {"a..b/.c", "a..b/.c", ""},
      {"", "", kNul},
      {"a\0b"sv, "", kNul},
      {"\0/.."sv, "", kNul},
      {"caf\xC3\xA9", "", kAscii},
      {"/\x80", "", kAscii},  // checked before the leading slash
      {"a\\b", "", kSlash},
      {"/a\\b", "", kSlash},
      {"/abs", "", kRelative},
      {"a/../b", "", kDots},
      {".//..", "", kDots},  // reported after dropped components
      {"a/..", "", kDots},
      {".", "", kEmpty},
      {".//./", "", kEmpty},
  };
  for (const auto& c : cases) {
    const KolvexPathCheck check = kolvex_check_logical_path(c.input);
    EXPECT_EQ(check.canonical, c.canonical) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(check.violation, c.violation) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(check.ok(), c.violation.empty());
  }
}

TEST(KolvexFormat, MembersAreBuiltWithCanonicalPaths) {
  const std::string bytes = "x";
  const KolvexMember member("./a//b/", KolvexMemberKind::NativeLibrary, KolvexBytesSource{test::span_of(bytes)});
  EXPECT_EQ(member.path(), "a/b");
  EXPECT_EQ(failure_of([&] {
              KolvexMember("a/../b", KolvexMemberKind::NativeLibrary, KolvexBytesSource{test::span_of(bytes)});
            }),
            (Failure{"InvalidArgument", "kolvex logical path must not contain '..'"}));
}

TEST(KolvexFormat, MemberKindCodesAndNames) {
  const std::pair<std::uint16_t, std::string_view> kinds[] = {
      {1, "OstrelApplication"},   {2, "QuillaraExactState"},
      {3, "NativeLibrary"},       {4, "EagerRuntimeMetadata"},
      {5, "EagerRuntimeTable"},   {7, "RecurrenceDirectPlan"},
      {8, "RecurrenceColorProjectionCertificate"},
      {9, "OnTheFlyProcessSeed"}, {10, "ColorContraction"},
  };
  for (const auto& [code, name] : kinds) {
    const auto kind = kolvex_member_kind_from_code(code);
    ASSERT_TRUE(kind.has_value()) << code;
    EXPECT_EQ(static_cast<std::uint16_t>(*kind), code);
    EXPECT_EQ(kolvex_member_kind_name(*kind), name);
  }
  for (const std::uint16_t code : {0, 6, 11, 0xFFFF}) EXPECT_FALSE(kolvex_member_kind_from_code(code)) << code;
}

TEST(KolvexFormat, EmptyContainerIsExactly160Bytes) {
  test::TempDir dir;
  const std::string bytes = test::publish_bytes(dir / "empty.kolvex", {});
  const std::string index_header = from_hex(
      "4b4f4c4944580000 0100 2000 00000000 0000000000000000 0000000000000000");
  const Sha256Digest index_digest = sha256(index_header);
  const std::string expected =
      from_hex("4b4f4c5645580000 0100 4000 00000000 40000000 00000000 4000000000000000 0000000000000000") +
      std::string(24, '\0') + index_header +
      from_hex("4b4f4c454e440000 0100 4000 00000000 4000000000000000 0000000000000000") +
      std::string(index_digest.begin(), index_digest.end());
  ASSERT_EQ(expected.size(), 160u);
  EXPECT_EQ(bytes, expected);
}

// Offsets of members in path order: each at the first multiple of 64 at or after the end of the
// one before; the index right after the last, rounded up.
TEST(KolvexFormat, LayoutArithmetic) {
  const struct {
    std::vector<std::pair<std::string, std::size_t>> members;  // path, length
    std::vector<std::uint64_t> offsets;
    std::uint64_t index_offset;
    std::uint64_t file_size;
  } cases[] = {
      {{}, {}, 64, 160},
      // Two empty members share an offset; 64 bytes need no padding; 65 bytes are followed by 63.
      {{{"a", 0}, {"b", 0}, {"c", 64}, {"d", 65}, {"e", 1}}, {64, 64, 64, 128, 256}, 320, 320 + 32 + 5 * 64 + 64},
      // An empty member at the end adds no padding of its own.
      {{{"a", 64}, {"b", 0}}, {64, 128}, 128, 128 + 32 + 2 * 64 + 64},
      // A path of 8 bytes has no padding, one of 9 bytes has 7.
      {{{"abcdefgh", 1}, {"abcdefghi", 0}}, {64, 128}, 128, 128 + 32 + (56 + 8) + (56 + 9 + 7) + 64},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::vector<std::string> payloads;
    payloads.reserve(c.members.size());
    std::vector<KolvexMember> members;
    for (const auto& [path, length] : c.members) {
      payloads.push_back(test::pattern(length));
      members.emplace_back(path, KolvexMemberKind::EagerRuntimeTable,
                           KolvexBytesSource{test::span_of(payloads.back())});
    }
    const KolvexLayout layout = kolvex_publish_container(dir / "c.kolvex", members);
    std::vector<std::uint64_t> offsets;
    for (const auto& entry : layout.entries) offsets.push_back(entry.offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(layout.index_offset, c.index_offset);
    EXPECT_EQ(layout.file_size, c.file_size);
    EXPECT_EQ(layout.version, 1);

    const std::string bytes = test::read_file(dir / "c.kolvex");
    EXPECT_EQ(bytes.size(), c.file_size);
    // The reader, member digests included, agrees byte for byte (zero padding, placement).
    EXPECT_EQ(parse_kolvex_layout(test::span_of(bytes), true), layout);
  }
}

TEST(KolvexFormat, PathOrderIsBytewiseWithPrefixesFirst) {
  test::TempDir dir;
  const std::string none;
  std::vector<KolvexMember> members;
  for (const char* path : {"a/b", "a.b", "a", "B"}) {
    members.emplace_back(path, KolvexMemberKind::OstrelApplication, KolvexBytesSource{test::span_of(none)});
  }
  const KolvexLayout layout = kolvex_publish_container(dir / "c.kolvex", members);
  std::vector<std::string> order;
  for (const auto& entry : layout.entries) order.push_back(entry.path);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a.b", "a/b"}));
}

}  // namespace
}  // namespace trindle
