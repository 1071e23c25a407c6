/*
 * Checks that the byte sources behind the eager sections deliver the same bytes however the reads
 * are cut. A record source encodes rows of fixed size, a segment source joins spans of numbers,
 * and a section source puts a 64-byte header before a body and holds that body to a declared
 * length. They are read through the same read call, where 0 for a non-empty buffer means the end,
 * and drain collects their output at a chosen step. The last test sends a section source through
 * the container writer and reads it back.
 */
#include "eager/container/sources.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/format.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads `source` to its end in reads of at most `step` bytes.
Bytes drain(KolvexReader& source, std::size_t step) {
  // The step must be above zero: a read into an empty buffer returns 0, which this loop takes for
  // the end. Reads may be shorter than the buffer, so only the first n bytes are kept.
  Bytes out;
  std::vector<std::uint8_t> buffer(step);
  for (;;) {
    const std::size_t n = source.read(buffer);
    if (n == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// The two rows differ in each field, so a swapped or repeated record shows up in the bytes.
std::vector<EagerStageRow> two_stages() {
  return {{1, 1, 0, 2, 0, 3, 0, 1}, {2, 2, 2, 5, 3, 6, 1, 2}};
}

// Encodes each row whole into its own 56-byte buffer, as the reference for split reads. It uses
// the same encoder as the sources, so these comparisons check the splitting and joining, not the
// field layout.
Bytes records_of(const std::vector<EagerStageRow>& rows) {
  Bytes out;
  for (const EagerStageRow& row : rows) {
    Bytes record(56);
    encode_eager_record(row, record);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

TEST(EagerSourceRecord, ResumesInsideASplitRecord) {
  const std::vector<EagerStageRow> rows = two_stages();
  const Bytes expected = records_of(rows);
  EagerRecordSource<EagerStageRow> source(rows, encode_eager_record, 56);
  EXPECT_EQ(source.total_length(), 112u);

  // Filled with a marker, so that bytes a read counts but does not write would show in the
  // comparison.
  Bytes buffer(100, 0xEE);
  // A read into an empty span returns 0 without ending the source: the next read still delivers
  // from the first byte.
  EXPECT_EQ(source.read(std::span<std::uint8_t>()), 0u);
  ASSERT_EQ(source.read(buffer), 100u);
  EXPECT_EQ(buffer, Bytes(expected.begin(), expected.begin() + 100));
  ASSERT_EQ(source.read(buffer), 12u);  // bytes 44..55 of the second record
  // Only the first 12 bytes are new. The rest of the buffer still holds data from the read before.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), Bytes(expected.begin() + 100, expected.end()));
  EXPECT_EQ(source.read(buffer), 0u);
  // The end is stable: reading again after it gives 0 again.
  EXPECT_EQ(source.read(buffer), 0u);
}

TEST(EagerSourceRecord, ReadSizeDoesNotChangeTheBytes) {
  std::vector<EagerClosureRow> rows(3);
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    rows[i].root_id = i;
    rows[i].direct_coefficient_start = 0x0102030405060708ull * (i + 1);
    rows[i].direct_coefficient_count = i + 7;
    rows[i].selector_domain_id = 100 + i;
  }
  EagerRecordSource<EagerClosureRow> whole(rows, encode_eager_record, 64);
  const Bytes large = drain(whole, 4096);
  ASSERT_EQ(large.size(), 192u);
  // One byte at a time, a step that does not divide the record, exactly one 64-byte record, and
  // one byte more than a record.
  for (const std::size_t step : {1u, 7u, 64u, 65u}) {
    EagerRecordSource<EagerClosureRow> source(rows, encode_eager_record, 64);
    EXPECT_EQ(drain(source, step), large) << step;
  }
  // The second record starts at byte 64 and the field at offset 44 within it, so at byte 108,
  // which is not a multiple of 8. Row 1 was given twice the base value.
  EXPECT_EQ(load_u64_le(large.data() + 64 + 44), 0x0102030405060708ull * 2);
}

// -2 is 0xFFFFFFFE, so its low byte FE comes first. The steps of 3 bytes also split the 4-byte
// records.
TEST(EagerSourceRecord, ScalarEncodersWriteLittleEndian) {
  const std::vector<std::int32_t> values = {-2, 0x01020304};
  EagerRecordSource<std::int32_t> i32(values, encode_i32_record, 4);
  EXPECT_EQ(drain(i32, 3), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}));
  const std::vector<std::uint64_t> words = {0x0102030405060708ull};
  EagerRecordSource<std::uint64_t> u64(words, encode_u64_record, 8);
  EXPECT_EQ(drain(u64, 16), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(EagerSourceSegment, SkipsEmptySegments) {
  const std::vector<std::uint32_t> first = {1, 2};
  const std::vector<std::uint32_t> second = {3};
  // Empty segments stand at the front and between full ones. A source that returned 0 at one of
  // them would look finished to drain, and the values after it would be lost.
  const std::vector<std::span<const std::uint32_t>> segments = {{}, first, {}, second};
  const Bytes expected = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  for (const std::size_t step : {1u, 3u, 12u, 100u}) {
    EagerSegmentSource<std::uint32_t> source(segments);
    EXPECT_EQ(drain(source, step), expected) << step;
    Bytes buffer(8);
    EXPECT_EQ(source.read(buffer), 0u);
  }
  // No segments at all, as opposed to segments that are all empty: the source is at its end from
  // the start.
  EagerSegmentSource<std::uint32_t> nothing(std::span<const std::span<const std::uint32_t>>{});
  EXPECT_EQ(drain(nothing, 8), Bytes{});
}

TEST(EagerSourceSegment, DeliversDoubleBitsUnchanged) {
  // Negative zero and a signalling NaN, held as u64 from start to end. No double operation touches
  // them, and so nothing can turn the NaN into a quiet one.
  const std::vector<std::uint64_t> bits = {std::bit_cast<std::uint64_t>(-0.0), 0x7FF4'0000'0000'0001ull};
  const std::vector<std::span<const std::uint64_t>> segments = {bits};
  EagerSegmentSource<std::uint64_t> source(segments);
  const Bytes out = drain(source, 5);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(load_u64_le(out.data()), 0x8000'0000'0000'0000ull);
  EXPECT_EQ(load_u64_le(out.data() + 8), 0x7FF4'0000'0000'0001ull);
}

// The declared number is compared with the sum of the segment lengths, here 2 + 0 + 1 = 3.
TEST(EagerSourceSegment, DeclaredCountMustMatchTheSegments) {
  const std::vector<std::uint8_t> a = {1, 2};
  const std::vector<std::uint8_t> b = {3};
  const std::vector<std::span<const std::uint8_t>> segments = {a, {}, b};
  EXPECT_EQ(outcome_of([&] { check_eager_segment_count<std::uint8_t>(3, segments); }), ok());
  EXPECT_EQ(outcome_of([&] { check_eager_segment_count<std::uint8_t>(4, segments); }),
            failure(ErrorKind::Serialization, "segmented primitive count mismatch: declared 4, encoded 3"));
}

// ---------------------------------------------------------------------------------------------
// Sections.

std::array<std::uint8_t, 64> stage_header(std::uint64_t records) {
  return encode_eager_section_header(make_eager_section_header(EagerSectionKind::Stages, 56, records));
}

// The declared row count sets both the header and the body length, independently of the rows
// given, so a test can declare more or fewer than there are.
EagerSectionSource stage_section(const std::vector<EagerStageRow>& rows, std::uint64_t declared_rows) {
  // The encoder name stands for several functions, and make_unique could not deduce which one is
  // meant. The typed variable picks the one for stage rows.
  const EagerRecordSource<EagerStageRow>::Encoder encode = encode_eager_record;
  return EagerSectionSource(std::make_unique<EagerRecordSource<EagerStageRow>>(rows, encode, 56),
                            stage_header(declared_rows), declared_rows * 56);
}

TEST(EagerSourceSection, HeaderThenBodyInOneRead) {
  const std::vector<EagerStageRow> rows = two_stages();
  const auto header = stage_header(2);
  Bytes expected(header.begin(), header.end());
  const Bytes body = records_of(rows);
  expected.insert(expected.end(), body.begin(), body.end());

  EagerSectionSource source = stage_section(rows, 2);
  Bytes buffer(100);
  ASSERT_EQ(source.read(buffer), 100u);  // 64 header bytes and the first 36 body bytes
  EXPECT_EQ(buffer, Bytes(expected.begin(), expected.begin() + 100));
  // The second call goes on where the first stopped and gives the remaining 76 of 64 + 112 = 176
  // bytes.
  EXPECT_EQ(drain(source, 1000), Bytes(expected.begin() + 100, expected.end()));

  // The steps lie around the header length of 64, so reads end just before, at and just after the
  // change from header to body.
  for (const std::size_t step : {1u, 10u, 63u, 64u, 65u}) {
    EagerSectionSource stepped = stage_section(rows, 2);
    EXPECT_EQ(drain(stepped, step), expected) << step;
  }
}

TEST(EagerSourceSection, EmptyTableGivesTheHeaderOnly) {
  const std::vector<EagerStageRow> none;
  EagerSectionSource source = stage_section(none, 0);
  Bytes buffer(10);
  EXPECT_EQ(source.read(buffer), 10u);
  const Bytes rest = drain(source, 1000);
  // 64 header bytes less the 10 already read.
  EXPECT_EQ(rest.size(), 54u);
  EXPECT_EQ(source.read(buffer), 0u);
}

TEST(EagerSourceSection, BodyIsHeldToItsDeclaredLength) {
  const std::vector<EagerStageRow> rows = two_stages();
  // One row declared, two available: cut after the first record without error.
  EagerSectionSource longer = stage_section(rows, 1);
  EXPECT_EQ(drain(longer, 1000).size(), 64u + 56u);

  // Three rows declared, two available.
  EagerSectionSource shorter = stage_section(rows, 3);
  Bytes buffer(1000);
  // The bytes that exist are delivered first, 176 of the 232 promised. The error comes with the
  // next read, when the body has ended and 56 bytes are still owed.
  EXPECT_EQ(shorter.read(buffer), 64u + 112u);
  EXPECT_EQ(outcome_of([&] { shorter.read(buffer); }),
            failure(ErrorKind::Serialization, "eager section payload ended before its declared length"));
}

// Published through the kolvex writer and read back as a section.
TEST(EagerSourceSection, PublishesAndReadsBack) {
  TempDir dir;
  const std::vector<EagerStageRow> rows = two_stages();
  EagerSectionSource good = stage_section(rows, 2);
  std::vector<KolvexMember> members;
  members.emplace_back("tables/stages.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{good});
  const std::string file = publish_bytes(dir / "eager-runtime.kolvex", std::move(members));
  const KolvexContainer container = open_bytes(dir / "copy.kolvex", file);
  const EagerSectionView view = eager_container_section(container, "tables/stages.bin", EagerSectionKind::Stages, 56);
  EXPECT_EQ(view.record_count, 2u);
  EXPECT_EQ(Bytes(view.payload.begin(), view.payload.end()), records_of(rows));

  // The header promises a third row that the body cannot supply, so the failure happens while the
  // writer is reading the member. The writer reports it as an artifact error that names the member
  // and keeps the source's message at the end.
  EagerSectionSource shorter = stage_section(rows, 3);
  std::vector<KolvexMember> failing;
  failing.emplace_back("tables/stages.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{shorter});
  EXPECT_EQ(outcome_of([&] { kolvex_publish_container(dir / "failed.kolvex", std::move(failing)); }),
            artifact("could not read kolvex member tables/stages.bin: eager section payload ended before its "
                     "declared length"));
}

}  // namespace
}  // namespace trindle::test
