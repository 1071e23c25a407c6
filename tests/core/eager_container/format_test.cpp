/*
 * Pins the binary layout of eager runtime sections: a 64-byte header followed by fixed-width
 * records, stored as members of a KOLVEX container. Headers are first built by hand and given to
 * the parser, and the encoder is then held to the same bytes. The middle tests check the table of
 * known members and the lookup that combines container access, header parsing and a shape
 * comparison. The record tests encode a row, look at chosen byte offsets and decode it again, and
 * the last ones cover the two members that hold exactly one record. Many failing inputs differ
 * from a good one in a single byte, so the expected message shows which check came first.
 */
#include "eager/container/format.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kolvex/kolvex_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// A member of `payload_length` zero body bytes under a header written field by field here, not by
// the encoder under test.
std::string member_bytes(std::uint16_t kind, std::uint32_t record_size, std::uint64_t record_count,
                         std::uint64_t payload_length, std::size_t body_bytes) {
  // Starting from zeros keeps the fields not written below at the value the parser demands: flags
  // at 14, reserved bytes 20 to 23 and reserved bytes 48 to 63. The declared payload length and
  // the real body size are separate arguments so that a header can disagree with its body.
  std::string bytes(64 + body_bytes, '\0');
  // Copies the six letters without a terminator. Bytes 6 and 7 stay zero and count as part of the
  // magic, as the cases that set them show.
  std::memcpy(bytes.data(), "KOLERT", 6);
  put_le<std::uint16_t>(bytes, 8, 1);
  put_le<std::uint16_t>(bytes, 10, 64);
  put_le<std::uint16_t>(bytes, 12, kind);
  put_le<std::uint32_t>(bytes, 16, record_size);
  put_le<std::uint64_t>(bytes, 24, record_count);
  // The payload offset has one legal value, 64, meaning that the body starts directly after the
  // header.
  put_le<std::uint64_t>(bytes, 32, 64);
  put_le<std::uint64_t>(bytes, 40, payload_length);
  return bytes;
}

std::string member_bytes(std::uint16_t kind, std::uint32_t record_size, std::uint64_t record_count) {
  // The product is computed in 64 bits because the count is 64 bits wide. It serves as both
  // declared and real length, so 2 records of 24 bytes give 48 for each.
  return member_bytes(kind, record_size, record_count, record_size * record_count, record_size * record_count);
}

struct HeaderCase {
  const char* name;
  // Bytes are produced on demand, which lets a case build, cut or patch its input in one
  // expression.
  std::function<std::string()> bytes;
  Outcome expected;
};

TEST(EagerSectionHeader, ChecksEveryFieldInOrder) {
  // Overwrites one byte of a valid member of kind 2 with two 24-byte records, 112 bytes in total,
  // so whatever the parser reports is due to that byte.
  const auto patched = [](std::size_t at, std::uint8_t value) {
    return [=] {
      std::string bytes = member_bytes(2, 24, 2);
      bytes[at] = static_cast<char>(value);
      return bytes;
    };
  };
  // Multiplied by a record size of 8 this is 2^64, which wraps to 0 in 64 bits. The case declares
  // a payload length of 0, so a product taken without an overflow check would appear to match.
  const std::uint64_t two_to_61 = std::uint64_t{1} << 61;
  // With one-byte records the product is exactly this maximum and still fits, so the length check
  // passes. Adding the 64 header bytes is what overflows. The body is left empty because the size
  // is judged before the bytes are needed.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Multi-byte fields are little-endian, so setting byte 15, the high byte of the flags, reads as
  // 256. Kinds 18 and 19 lie on either side of the upper limit. In the disagreeing case both the
  // declared and the real length are 47, which leaves the record shape, 2 * 24 = 48, as the sole
  // contradiction. The last two cases declare 48 and supply 47 or 49 bytes, since the section must
  // end exactly where its payload does.
  const std::vector<HeaderCase> cases = {
      {"well formed", [] { return member_bytes(2, 24, 2); }, ok()},
      {"empty body", [] { return member_bytes(1, 16, 0); }, ok()},
      {"63 bytes", [] { return member_bytes(1, 16, 0).substr(0, 63); },
       integrity("truncated eager runtime section header")},
      {"wrong letter", patched(5, 'S'), integrity("invalid eager runtime section magic")},
      {"byte 6 set", patched(6, 1), integrity("invalid eager runtime section magic")},
      {"byte 7 set", patched(7, 1), integrity("invalid eager runtime section magic")},
      {"schema 2", patched(8, 2), compatibility("unsupported eager runtime section schema: 2")},
      {"header size 65", patched(10, 65), compatibility("unsupported eager runtime section header size: 65")},
      {"kind 0", [] { return member_bytes(0, 24, 2); }, compatibility("unknown eager runtime section kind: 0")},
      {"kind 19", [] { return member_bytes(19, 24, 2); }, compatibility("unknown eager runtime section kind: 19")},
      {"kind 18", [] { return member_bytes(18, 24, 2); }, ok()},
      {"flags", patched(15, 1), compatibility("unknown eager runtime section flags: 256")},
      {"record size 0", [] { return member_bytes(1, 0, 0); }, integrity("eager section record size must be positive")},
      {"reserved u32", patched(23, 1), integrity("eager section reserved fields must be zero")},
      {"reserved byte 48", patched(48, 1), integrity("eager section reserved fields must be zero")},
      {"reserved byte 63", patched(63, 1), integrity("eager section reserved fields must be zero")},
      {"payload offset 0", patched(32, 0), integrity("eager section payload offset is not canonical")},
      {"2^61 records of 8 bytes", [=] { return member_bytes(1, 8, two_to_61, 0, 0); },
       integrity("eager section payload length exceeds u64")},
      {"length disagrees", [] { return member_bytes(2, 24, 2, 47, 47); },
       integrity("eager section payload length disagrees with record shape")},
      {"section size overflows", [=] { return member_bytes(1, 1, max, max, 0); },
       integrity("eager section size exceeds u64")},
      {"one byte short", [] { return member_bytes(2, 24, 2, 48, 47); },
       integrity("truncated eager runtime section payload")},
      {"one byte more", [] { return member_bytes(2, 24, 2, 48, 49); },
       integrity("eager runtime section has trailing bytes")},
  };
  for (const HeaderCase& c : cases) {
    // Kept in a local variable because span_of gives a view of the string, which has to stay alive
    // while the parser reads it.
    const std::string bytes = c.bytes();
    EXPECT_EQ(outcome_of([&] { parse_eager_section_header(span_of(bytes)); }), c.expected) << c.name;
  }
}

TEST(EagerSectionHeader, ViewAndEncoderAgreeWithTheFieldLayout) {
  // A section without records is valid: the header alone, 64 bytes, gives a zero payload length
  // and an empty payload view.
  const std::string empty = member_bytes(1, 16, 0);
  const EagerSectionView empty_view = parse_eager_section_header(span_of(empty));
  EXPECT_EQ(empty_view.record_count, 0u);
  EXPECT_EQ(empty_view.payload_length, 0u);
  EXPECT_EQ(empty_view.record_size, 16u);
  EXPECT_EQ(empty_view.kind, EagerSectionKind::Metadata);
  EXPECT_TRUE(empty_view.payload.empty());

  // Three records of 64 bytes make a 192-byte body and a 256-byte member. Kind 12 is the number
  // behind EagerSectionKind::Closures.
  std::string bytes = member_bytes(12, 64, 3);
  // Starts after the header, so the fields written by hand stay as they were.
  for (std::size_t i = 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const EagerSectionView view = parse_eager_section_header(span_of(bytes));
  EXPECT_EQ(view.kind, EagerSectionKind::Closures);
  EXPECT_EQ(view.record_count, 3u);
  EXPECT_EQ(view.payload_length, 192u);
  ASSERT_EQ(view.payload.size(), 192u);
  // Comparing addresses shows that the payload is a view into the caller's bytes and not a copy.
  // Such a view must not outlive the buffer it was parsed from.
  EXPECT_EQ(view.payload.data(), reinterpret_cast<const std::uint8_t*>(bytes.data()) + 64);

  // The builder is given just kind, record size and count, so the payload length of 192 in the
  // encoded header has to be derived from them. Comparing with the handwritten bytes keeps parser
  // and encoder from sharing the same mistake.
  const auto encoded = encode_eager_section_header(make_eager_section_header(EagerSectionKind::Closures, 64, 3));
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), bytes.substr(0, 64));
}

TEST(EagerSectionMembers, TableFollowsThePathRules) {
  const auto members = eager_container_members();
  // Adding or removing a member has to be matched here. A fatal assertion is used because the loop
  // below is of little use on a table of the wrong size.
  ASSERT_EQ(members.size(), 45u);
  const auto ends_with = [](std::string_view s, std::string_view tail) {
    // The length test must come first: for a string shorter than the tail, the unsigned
    // subtraction would wrap and substr would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const EagerContainerMemberSpec& m = members[i];
    // The first entry has no predecessor. Strict less-than enforces sorted paths and rules out
    // duplicates at the same time.
    if (i > 0) {
      EXPECT_LT(members[i - 1].path, m.path);
    }
    // The file name alone does not decide this. Bitsets and the two integer sequence catalogs are
    // excluded by directory, because their ranges and bytes hold numbers instead of text.
    const bool text = (ends_with(m.path, "ranges.bin") || ends_with(m.path, "bytes.bin")) &&
                      !m.path.starts_with("catalogs/bitsets/") && !m.path.starts_with("catalogs/u32-sequences/") &&
                      !m.path.starts_with("catalogs/i32-sequences/");
    // Two members with a fixed record count as metadata as well, although neither is text.
    const bool metadata = text || m.path == "metadata/core.bin" || m.path == "inspection/summary.bin";
    EXPECT_EQ(m.kolvex_kind, metadata ? KolvexMemberKind::EagerRuntimeMetadata : KolvexMemberKind::EagerRuntimeTable)
        << m.path;
    if (text) {
      // Text content is stored one byte per record, while its ranges take 16 bytes each, the same
      // width as an encoded EagerRange.
      EXPECT_EQ(m.record_size, ends_with(m.path, "bytes.bin") ? 1u : 16u) << m.path;
    }
  }
}

// A section kind does not identify a member by itself. Closures covers 64-byte closure rows and
// 16-byte coefficients, so readers have to compare kind and record size together.
TEST(EagerSectionMembers, SharedKindsAreToldApartBySize) {
  const auto shape = [](std::string_view path) {
    for (const EagerContainerMemberSpec& m : eager_container_members()) {
      // The pairs in both return statements must have the same type for the lambda's return type
      // to be deduced, which is why the fallback below writes 0u and not 0.
      if (m.path == path) return std::pair(m.section_kind, m.record_size);
    }
    // Records a failure naming the unknown path without stopping the test. The pair returned next
    // has a record size of 0, which none of the expectations ask for, so the comparison fails too.
    ADD_FAILURE() << path;
    return std::pair(EagerSectionKind::Metadata, 0u);
  };
  EXPECT_EQ(shape("tables/closures.bin"), std::pair(EagerSectionKind::Closures, 64u));
  EXPECT_EQ(shape("tables/direct-coefficients.bin"), std::pair(EagerSectionKind::Closures, 16u));
  EXPECT_EQ(shape("selectors/domains.bin"), std::pair(EagerSectionKind::SelectorDomains, 16u));
  EXPECT_EQ(shape("selectors/helicities.bin"), std::pair(EagerSectionKind::SelectorDomains, 24u));
  EXPECT_EQ(shape("selectors/colors.bin"), std::pair(EagerSectionKind::SelectorDomains, 24u));
  EXPECT_EQ(shape("metadata/core.bin"), std::pair(EagerSectionKind::Metadata, 224u));
  EXPECT_EQ(shape("inspection/summary.bin"), std::pair(EagerSectionKind::InspectionSummary, 160u));
}

// ---------------------------------------------------------------------------------------------
// Member lookup in an opened container.

class EagerSectionContainer : public ::testing::Test {
 protected:
  // Members are taken by value so that their strings live until publishing is done; the sources in
  // the list merely view them. Each one is published as a runtime table whatever its path, as
  // these tests are concerned with the section header.
  KolvexContainer open(std::vector<std::pair<std::string, std::string>> members) {
    std::vector<KolvexMember> list;
    for (const auto& [path, bytes] : members) {
      list.emplace_back(path, KolvexMemberKind::EagerRuntimeTable, KolvexBytesSource{span_of(bytes)});
    }
    // Publishing yields the finished container as bytes, which are then opened under a second file
    // name.
    const std::string file = publish_bytes(dir_ / "published.kolvex", std::move(list));
    return open_bytes(dir_ / "eager-runtime.kolvex", file);
  }

  // GoogleTest creates a new fixture object per test, so each test has its own directory. It is
  // destroyed after the test body, and so after any container opened there.
  TempDir dir_;
};

// The stored members are chosen so that each request goes wrong in one way: a wrong record size, a
// wrong kind, an unreadable header, or a path that is not there.
TEST_F(EagerSectionContainer, ChecksTheShapeAfterTheHeader) {
  const std::string closures = member_bytes(12, 64, 1);
  const std::string coefficients = member_bytes(12, 16, 2);
  // Kind 7 is Stages, stored here under the invocations path. Its 56-byte records agree with the
  // later request, so the kind is the only difference.
  const std::string stages = member_bytes(7, 56, 0);
  const std::string bad_kind = member_bytes(19, 24, 0);
  const KolvexContainer container = open({{"tables/closures.bin", closures},
                                          {"tables/direct-coefficients.bin", coefficients},
                                          {"tables/invocations.bin", stages},
                                          {"tables/values.bin", bad_kind}});

  // The matching request comes first, showing that the size 16 variant is readable before the same
  // member is asked for with size 64.
  const EagerSectionView view =
      eager_container_section(container, "tables/direct-coefficients.bin", EagerSectionKind::Closures, 16);
  EXPECT_EQ(view.record_count, 2u);
  EXPECT_EQ(view.payload.size(), 32u);

  const auto section = [&](std::string_view path, EagerSectionKind kind, std::uint32_t size) {
    return outcome_of([&] { eager_container_section(container, path, kind, size); });
  };
  EXPECT_EQ(section("tables/direct-coefficients.bin", EagerSectionKind::Closures, 64),
            compatibility("eager KOLVEX member tables/direct-coefficients.bin has shape (Closures, 16), "
                          "expected (Closures, 64)"));
  EXPECT_EQ(section("tables/invocations.bin", EagerSectionKind::Invocations, 56),
            compatibility("eager KOLVEX member tables/invocations.bin has shape (Stages, 56), "
                          "expected (Invocations, 56)"));
  // The header is parsed before the shape is compared, so an unknown kind is reported as such and
  // not as a shape mismatch.
  EXPECT_EQ(section("tables/values.bin", EagerSectionKind::ValueLayout, 24),
            compatibility("unknown eager runtime section kind: 19"));
  // For an absent member the expected outcome is taken from the container reader itself, so the
  // test requires that error to pass through unchanged without repeating its text.
  EXPECT_EQ(section("tables/stages.bin", EagerSectionKind::Stages, 56),
            outcome_of([&] { read_kolvex_member(container, "tables/stages.bin"); }));
  // Guards the comparison above, which would also hold if both calls succeeded.
  EXPECT_NE(section("tables/stages.bin", EagerSectionKind::Stages, 56), ok());
}

// ---------------------------------------------------------------------------------------------
// Records.

template <typename Row>
std::vector<std::uint8_t> encoded(const Row& row, std::size_t size) {
  // The size must be the full width of the record for this row type, since the encoder is handed
  // this buffer to fill.
  std::vector<std::uint8_t> record(size, 0xAB);  // the encoder zero-fills
  encode_eager_record(row, record);
  return record;
}

template <typename Row>
Row decoded(const std::vector<std::uint8_t>& record) {
  // Starting from a zeroed row means a field the decoder forgets stays zero and differs from the
  // nonzero value that was encoded.
  Row row{};
  decode_eager_record(record, row);
  return row;
}

std::uint64_t u64_at(const std::vector<std::uint8_t>& record, std::size_t at) {
  // The caller has to leave eight bytes from this offset within the record. The offset need not be
  // a multiple of eight, and the closure test reads at 44.
  return load_u64_le(record.data() + at);
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& record, std::size_t at) {
  return load_u32_le(record.data() + at);
}

TEST(EagerSectionRecord, CurrentRowMatchesItsBytes) {
  // Each byte of the first four fields has a different value, so a swapped field or reversed byte
  // order shows up. The 64-bit field starts at byte 4 with no gap before it: 4 + 8 + 4 + 4 + 1 is
  // 21, and three zero bytes fill the record to 24.
  const EagerCurrentRow row{0x01020304u, 0x1112131415161718ull, 0x21222324u, 0x31323334u, 1};
  const std::vector<std::uint8_t> record = encoded(row, 24);
  const std::vector<std::uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
                                              0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(decoded<EagerCurrentRow>(record), row);
}

// The two 64-bit values follow the 32-bit field at 40 directly: 44 + 8 = 52, 52 + 8 = 60, and the
// last 32-bit field ends at 64. Neither offset is a multiple of eight, so the usual in-memory
// alignment of such a struct would not give this layout.
TEST(EagerSectionRecord, ClosureCoefficientRangeSitsAtBytes44And52) {
  EagerClosureRow row;
  row.root_id = 1;
  row.kernel_id = kEagerMissingId;
  row.output_factor_source = 2;
  row.color_factor_id = 7;
  row.normalization_factor_id = 8;
  row.direct_coefficient_start = 0x0102030405060708ull;
  row.direct_coefficient_count = 0x1112131415161718ull;
  row.selector_domain_id = 9;
  const std::vector<std::uint8_t> record = encoded(row, 64);
  EXPECT_EQ(u32_at(record, 4), kEagerMissingId);
  EXPECT_EQ(record[32], 2);
  // The factor source takes one byte at 32. The three bytes after it must be cleared by the
  // encoder, as the buffer arrives filled with 0xAB.
  EXPECT_EQ((std::vector<std::uint8_t>(record.begin() + 33, record.begin() + 36)), std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(u32_at(record, 36), 7u);
  EXPECT_EQ(u32_at(record, 40), 8u);
  EXPECT_EQ(u64_at(record, 44), row.direct_coefficient_start);
  EXPECT_EQ(u64_at(record, 52), row.direct_coefficient_count);
  EXPECT_EQ(u32_at(record, 60), 9u);
  EXPECT_EQ(decoded<EagerClosureRow>(record), row);
}

TEST(EagerSectionRecord, ExactFactorKeepsDoubleBits) {
  // A NaN with extra low bits set, so that replacing it with a standard NaN would be noticed. The
  // negative zero beside it differs from plain zero in the sign bit alone.
  const double nan = std::bit_cast<double>(0x7FF8'0000'0000'1234ull);
  EagerExactFactorRow row{3, -0.0, nan, 4, 2, kEagerMissingId, 5};
  const std::vector<std::uint8_t> record = encoded(row, 40);
  EXPECT_EQ(u64_at(record, 8), 0x8000'0000'0000'0000ull);
  EXPECT_EQ(u64_at(record, 16), 0x7FF8'0000'0000'1234ull);
  EXPECT_EQ(record[28], 2);
  EXPECT_EQ(u32_at(record, 32), kEagerMissingId);
  EXPECT_EQ(u32_at(record, 36), 5u);
  const EagerExactFactorRow back = decoded<EagerExactFactorRow>(record);
  // Bits are compared because floating-point equality is wrong for both values: a NaN is not equal
  // to itself, and -0.0 equals 0.0. Comparing whole rows would fail for a correct decoder.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back.real), 0x8000'0000'0000'0000ull);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back.imag), 0x7FF8'0000'0000'1234ull);
  EXPECT_EQ(back.exact_ir_id, kEagerMissingId);
  EXPECT_EQ(back.source_ir_id, 5u);
}

// Each record with distinct nonzero fields: it comes back whole, and its pad bytes stay zero.
TEST(EagerSectionRecord, RoundTripsLeavePadsZero) {
  // The offsets in pads are bytes that belong to no field. Decoding cannot reveal a stray value
  // there, so they are checked on the encoded record.
  const auto check = [](const auto& row, std::size_t size, std::vector<std::size_t> pads) {
    using Row = std::remove_cvref_t<decltype(row)>;
    const std::vector<std::uint8_t> record = encoded(row, size);
    EXPECT_EQ(decoded<Row>(record), row) << size;
    for (std::size_t at : pads) EXPECT_EQ(record[at], 0) << size << " byte " << at;
  };
  // Values such as 0x300000000 have a zero low half and need more than 32 bits, so a field cut to
  // 32 bits would come back as 0. Here the fields take 4 + 4 + 8 + 4 + 1 = 21 bytes, leaving 21 to
  // 23 as padding.
  check(EagerValueSlotRow{1, 2, 0x300000000ull, 4, 3}, 24, {21, 22, 23});
  check(EagerMomentumSlotRow{1, 2, 0x300000000ull, 4}, 24, {20, 21, 22, 23});
  check(EagerInvocationRow{1, 2, 3, 4, 5, 6, 7, 2, 0x800000000ull, 9, 10}, 56, {29, 30, 31, 52, 53, 54, 55});
  check(EagerHelicitySelectorRow{1, 2, 3, 4, 1, 1}, 24, {18, 19, 20, 21, 22, 23});
  // Padding is not confined to the end of a record: here it follows the first 32-bit field, and in
  // the retained column row it appears in two places.
  check(EagerReductionGroupRow{1, 2, 3, 4, 5, 6, 7}, 48, {4, 5, 6, 7});
  check(EagerReductionEntryRow{3, kEagerMissingId, 1, 2, 3, kEagerMissingId}, 24, {1, 2, 3});
  check(EagerRetainedColumn{1, 2, 3, 5, 6, 7, 8}, 40, {13, 14, 15, 20, 21, 22, 23});
  check(EagerRange{0x100000000ull, 5}, 16, {});
}

// ---------------------------------------------------------------------------------------------
// The single-record members.

EagerPlanMetadata sample_metadata() {
  EagerPlanMetadata metadata;
  std::uint64_t next = 1;
  // The pointers are listed in the order in which the counts are stored, and the round-trip test
  // relies on that to work out offsets. A new count has to be inserted at the same place as in the
  // record.
  for (std::uint64_t* count : {&metadata.retained_column_count, &metadata.current_component_count,
                               &metadata.value_component_count, &metadata.momentum_component_count,
                               &metadata.color_contraction_entry_start, &metadata.color_contraction_entry_count,
                               &metadata.string_count, &metadata.exact_ir_count, &metadata.semantic_limitation_count,
                               &metadata.retained_table_count, &metadata.current_count, &metadata.value_count,
                               &metadata.momentum_count, &metadata.source_count, &metadata.stage_count,
                               &metadata.invocation_count, &metadata.closure_count,
                               &metadata.direct_coefficient_count, &metadata.helicity_selector_count,
                               &metadata.color_selector_count, &metadata.exact_factor_count}) {
    *count = next++ << 32;
  }
  return metadata;
}

// A section view over `record` (a member body) with `record_count` records.
EagerSectionView body_view(const std::vector<std::uint8_t>& record, std::uint64_t record_count) {
  // The view borrows the record, which must outlive it. Record size and kind are fixed to the
  // metadata values even when a 160-byte inspection record is passed, so these decoders must go by
  // the record count and the payload length.
  return {record_count, record.size(), 224, EagerSectionKind::Metadata, record};
}

TEST(EagerSectionMetadata, RoundTripsThe224ByteRecord) {
  const EagerPlanMetadata metadata = sample_metadata();
  const std::vector<std::uint8_t> record = encoded(metadata, 224);
  EXPECT_EQ(u32_at(record, 0), 1u);
  EXPECT_EQ(load_u16_le(record.data() + 4), 1u);
  // Seven identity IDs fill bytes 8 to 35, each equal to its own index, and their number, 7,
  // follows at 36.
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(u32_at(record, 8 + 4 * i), i);
  EXPECT_EQ(u32_at(record, 36), 7u);
  // The 21 counts occupy bytes 40 to 207: the first is 1 << 32 at 40 and the last is 21 << 32 at
  // 200. The remaining 16 bytes up to 224 are reserved.
  for (std::uint64_t i = 0; i < 21; ++i) EXPECT_EQ(u64_at(record, 40 + 8 * i), (i + 1) << 32) << i;
  EXPECT_EQ(decode_eager_plan_metadata(body_view(record, 1)), metadata);
}

TEST(EagerSectionMetadata, RefusesInTheReadersOrder) {
  const std::vector<std::uint8_t> good = encoded(sample_metadata(), 224);
  struct Case {
    const char* name;
    // An edit can change the body, the record count or both, which is how a case carries two
    // faults at once.
    std::function<void(std::vector<std::uint8_t>&, std::uint64_t&)> edit;
    Outcome expected;
  };
  // Cases with two faults fix which one is reported. No records with an empty body gives the count
  // error, not the truncation error. Revision 2 with a reserved byte set gives the schema error.
  // An identity count of 6 with byte 223 set gives the identity error, so the trailing bytes are
  // looked at last.
  const std::vector<Case> cases = {
      {"two records", [](auto&, auto& n) { n = 2; }, integrity("eager metadata has 2 records, expected 1")},
      {"zero records with a short body",
       [](auto& r, auto& n) {
         n = 0;
         r.clear();
       },
       integrity("eager metadata has 0 records, expected 1")},
      {"223 bytes", [](auto& r, auto&) { r.pop_back(); }, integrity("truncated eager fixed-width record")},
      {"schema 2", [](auto& r, auto&) { r[0] = 2; }, compatibility("unsupported eager plan-v3 serialization schema")},
      {"revision 2 and reserved set",
       [](auto& r, auto&) {
         r[4] = 2;
         r[6] = 1;
       },
       compatibility("unsupported eager plan-v3 serialization schema")},
      {"reserved byte 7", [](auto& r, auto&) { r[7] = 1; }, integrity("metadata reserved bytes must be zero")},
      {"identity ids swapped",
       [](auto& r, auto&) {
         r[8] = 1;
         r[12] = 0;
       },
       integrity("eager metadata identity catalog mapping is not canonical")},
      {"identity count 6 and trailing set",
       [](auto& r, auto&) {
         r[36] = 6;
         r[223] = 1;
       },
       integrity("eager metadata identity catalog mapping is not canonical")},
      {"trailing byte 208", [](auto& r, auto&) { r[208] = 1; },
       integrity("metadata trailing reserved bytes must be zero")},
  };
  for (const Case& c : cases) {
    // Works on a fresh copy, so that an edit that shortens or clears the record does not affect
    // later cases.
    std::vector<std::uint8_t> record = good;
    std::uint64_t count = 1;
    c.edit(record, count);
    // The view is created after the edit because it takes its length and address from the vector,
    // both of which an edit may change.
    EXPECT_EQ(outcome_of([&] { decode_eager_plan_metadata(body_view(record, count)); }), c.expected) << c.name;
  }
}

// Offsets follow from 20 counts of eight bytes each: index 4 is at 32, index 13 at 104 and index
// 19 at 152, ending at 160.
TEST(EagerSectionInspection, RoundTripsAndRefuses) {
  EagerInspectionCounts counts;
  counts.current_count = 1;
  counts.parameter_count = 0x500000000ull;
  counts.selector_membership_count = 14;
  counts.retained_table_count = 20;
  const std::vector<std::uint8_t> record = encoded(counts, 160);
  EXPECT_EQ(u64_at(record, 32), 0x500000000ull);
  EXPECT_EQ(u64_at(record, 104), 14u);
  EXPECT_EQ(u64_at(record, 152), 20u);
  EXPECT_EQ(decode_eager_inspection_counts(body_view(record, 1)), counts);

  // The body is complete here, so the stated record count of 0 is the fault by itself.
  EXPECT_EQ(outcome_of([&] { decode_eager_inspection_counts(body_view(record, 0)); }),
            integrity("eager inspection summary has 0 records, expected 1"));
  // One byte short, 159 of 160, with a correct record count, so the length check has to catch it.
  const std::vector<std::uint8_t> short_record(record.begin(), record.end() - 1);
  EXPECT_EQ(outcome_of([&] { decode_eager_inspection_counts(body_view(short_record, 1)); }),
            integrity("truncated eager fixed-width record"));
}

}  // namespace
}  // namespace trindle::test
