// The sequence catalogs: the whole-catalog checks, the lookup by id over section bodies, and the two
// loaders reading their members from a container.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "eager/container/format.hpp"
#include "eager/container/sequences.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The decoder puts this label at the start of its error messages, so the expected texts below
// begin with it.
constexpr const char* kLabel = "color u32 sequence";

// The bodies of a catalog's two members, with the record counts their headers declare (by default
// the counts the bodies hold).
struct Catalog {
  std::vector<std::uint8_t> ranges;
  std::vector<std::uint8_t> values;
  // Kept apart from the bodies so that a test can make the declared count and the stored bytes
  // disagree.
  std::uint64_t range_rows = 0;
  std::uint64_t value_rows = 0;

  // Each range takes 16 bytes, its start and then its count as little-endian u64, and each value
  // takes 4 bytes.
  Catalog(const std::vector<EagerRange>& range_list, const std::vector<std::uint32_t>& value_list)
      : range_rows(range_list.size()), value_rows(value_list.size()) {
    for (const EagerRange& range : range_list) {
      append_le(ranges, range.start);
      append_le(ranges, range.count);
    }
    for (const std::uint32_t value : value_list) append_le(values, value);
  }

  // The view borrows the vector, so the Catalog must outlive it and must not be resized while the
  // view is in use.
  EagerSectionView ranges_section() const {
    return {range_rows, ranges.size(), 16, EagerSectionKind::Metadata, ByteSpan(ranges)};
  }
  EagerSectionView values_section() const {
    return {value_rows, values.size(), 4, EagerSectionKind::Metadata, ByteSpan(values)};
  }
  EagerU32Sequences u32(const EagerSequenceIds& ids) const {
    return decode_eager_u32_sequences(kLabel, ranges_section(), values_section(), ids);
  }
  // Reads the same 4-byte values as signed numbers, under another label.
  EagerI32Sequences i32(const EagerSequenceIds& ids) const {
    return decode_eager_i32_sequences("helicity i32 sequence", ranges_section(), values_section(), ids);
  }
  // Drops the decoded sequences and keeps only success or the error, for tests that compare
  // messages.
  Outcome outcome(const EagerSequenceIds& ids) const {
    return outcome_of([&] { u32(ids); });
  }
};

// Sequences 0: {10, 11}, 1: {}, 2: {all ones, 13, 14}.
Catalog three_sequences() { return Catalog({{0, 2}, {2, 0}, {2, 3}}, {10, 11, 0xFFFFFFFFu, 13, 14}); }

// No id is requested, so an error here can come only from the checks on the catalog as a whole.
TEST(EagerSequencesCatalog, WholeCatalogChecksRunForAnEmptyIdSet) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  Catalog short_body = three_sequences();
  // The body still holds three ranges of 16 bytes, one fewer than is now declared.
  short_body.range_rows = 4;
  Catalog one_range_more = three_sequences();
  // 48 + 15 = 63 bytes still make three whole records, which agrees with the declared three, so
  // the leftover bytes are accepted.
  one_range_more.ranges.resize(one_range_more.ranges.size() + 15);  // a partial fourth record

  struct Case {
    const char* what;
    Catalog catalog;
    Outcome outcome;
  };
  // Ranges must start at 0, each must begin where the one before it ended, and the last must end
  // at the declared value count. In the last case the sum 2^64 - 1 + 1 would wrap to 0 and match
  // the empty value list, so the overflow has to be caught by itself.
  const std::vector<Case> cases = {
      {"well formed", three_sequences(), ok()},
      {"no ranges, no values", Catalog({}, {}), ok()},
      {"declared one range more than the body holds", short_body,
       integrity("color u32 sequence range row count changed unexpectedly")},
      {"a partial record after the ranges", one_range_more, ok()},
      {"first range at 1", Catalog({{1, 2}}, {1, 2, 3}), integrity("color u32 sequence ranges are not contiguous")},
      {"a gap", Catalog({{0, 1}, {2, 1}}, {1, 2, 3}), integrity("color u32 sequence ranges are not contiguous")},
      {"an overlap", Catalog({{0, 2}, {1, 1}}, {1, 2, 3}), integrity("color u32 sequence ranges are not contiguous")},
      {"a cover one short", Catalog({{0, 1}, {1, 1}}, {1, 2, 3}),
       integrity("color u32 sequence ranges do not cover their value catalog")},
      {"a cover one long", Catalog({{0, 2}, {2, 2}}, {1, 2, 3}),
       integrity("color u32 sequence ranges do not cover their value catalog")},
      {"ranges past 2^64", Catalog({{0, max}, {max, 1}}, {}), artifact("color u32 sequence range exceeds u64")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.catalog.outcome({}), c.outcome) << c.what;
}

// An empty catalog is valid as long as nothing is asked of it. Even id 0 is outside it.
TEST(EagerSequencesCatalog, EmptyIdSetAndEmptyCatalog) {
  EXPECT_TRUE(three_sequences().u32({}).empty());
  const Catalog empty({}, {});
  EXPECT_TRUE(empty.u32({}).empty());
  EXPECT_EQ(empty.outcome({0}), integrity("color u32 sequence 0 is outside a catalog of length 0"));
}

// The result holds the requested ids and no others. An empty sequence still gets an entry, so it
// can be told from an id that was not requested, and one id out of range fails the whole call even
// if the others exist.
TEST(EagerSequencesLookup, ReturnsExactlyTheRequestedIds) {
  const Catalog catalog = three_sequences();
  EXPECT_EQ(catalog.u32({0, 2}), (EagerU32Sequences{{0, {10, 11}}, {2, {0xFFFFFFFFu, 13, 14}}}));
  EXPECT_EQ(catalog.u32({1}), (EagerU32Sequences{{1, {}}}));
  EXPECT_EQ(catalog.outcome({2, 3}), integrity("color u32 sequence 3 is outside a catalog of length 3"));
}

// The same four 0xFF bytes give 4294967295 through the unsigned decoder and -1 through the signed
// one.
TEST(EagerSequencesLookup, AllOnesBySignedness) {
  const Catalog catalog = three_sequences();
  EXPECT_EQ(catalog.u32({2}).at(2)[0], 4294967295u);
  EXPECT_EQ(catalog.i32({2}).at(2), (std::vector<std::int32_t>{-1, 13, 14}));
}

TEST(EagerSequencesLookup, RangesPastTheBodies) {
  // The ranges cover the declared value count, but the values body is one element shorter.
  Catalog short_values = three_sequences();
  // The body shrinks from 20 to 16 bytes while five values stay declared. Sequence 2 needs bytes 8
  // to 19 and fails, but 0 and 1 end at byte 8, so the values body is checked per requested
  // sequence.
  short_values.values.resize(short_values.values.size() - 4);
  EXPECT_EQ(short_values.outcome({0, 1}), ok());
  EXPECT_EQ(short_values.outcome({2}), integrity("color u32 sequence 2 value range is out of bounds"));

  // Element offsets whose byte offsets would not fit 64 bits.
  const std::uint64_t limit = (std::uint64_t{1} << 62) - 1;
  // With 4-byte values, sequence 1 ends at byte 4 * (2^62 - 1) = 2^64 - 4, which fits in 64 bits
  // but lies past the empty body. Sequence 2 ends one element later, at 2^64, which does not fit,
  // so it gets the overflow error instead.
  Catalog huge({{0, 0}, {0, limit}, {limit, 1}}, {});
  // The declared count has to equal the end of the last range, or the cover check would fail
  // before the lookup is reached.
  huge.value_rows = limit + 1;
  EXPECT_EQ(huge.outcome({0}), ok());
  EXPECT_EQ(huge.outcome({1}), integrity("color u32 sequence 1 value range is out of bounds"));
  EXPECT_EQ(huge.outcome({2}), artifact("color u32 sequence byte range overflows"));
}

// A container holding both catalogs as sections.
class EagerSequencesContainer : public ::testing::Test {
 protected:
  // Builds a member body: the encoded header, then the records. The count comes from a division,
  // so the body should be a whole number of records.
  static std::vector<std::uint8_t> section(std::uint32_t record_size, const std::vector<std::uint8_t>& body,
                                           EagerSectionKind kind = EagerSectionKind::Metadata) {
    const auto header =
        encode_eager_section_header(make_eager_section_header(kind, record_size, body.size() / record_size));
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  // Publishes the four members and opens the resulting bytes as a second file. The parameter
  // changes the kind of the u32 values member alone, which gives a container with one wrong shape.
  KolvexContainer open(EagerSectionKind u32_values_kind = EagerSectionKind::Metadata) {
    const Catalog u32 = three_sequences();
    // The constructor takes unsigned values, so negative ones are given by their bits: 0xFFFFFFFF
    // is -1 and 0xFFFFFFFE is -2.
    const Catalog i32({{0, 1}, {1, 2}}, {0xFFFFFFFFu, 1, 0xFFFFFFFEu});
    // The member sources below are spans over these vectors, so the bytes are kept in the fixture
    // and must not change until publishing is done.
    members_ = {section(16, u32.ranges), section(4, u32.values, u32_values_kind), section(16, i32.ranges),
                section(4, i32.values)};
    const char* paths[] = {"catalogs/u32-sequences/ranges.bin", "catalogs/u32-sequences/values.bin",
                           "catalogs/i32-sequences/ranges.bin", "catalogs/i32-sequences/values.bin"};
    std::vector<KolvexMember> members;
    for (std::size_t i = 0; i < 4; ++i) {
      members.emplace_back(paths[i], KolvexMemberKind::EagerRuntimeTable, KolvexBytesSource{ByteSpan(members_[i])});
    }
    const std::string bytes = test::publish_bytes(dir_ / "eager-runtime.kolvex", std::move(members));
    return test::open_bytes(dir_ / "opened.kolvex", bytes);
  }

  test::TempDir dir_;
  std::vector<std::vector<std::uint8_t>> members_;
};

TEST_F(EagerSequencesContainer, LoadsBothCatalogs) {
  const KolvexContainer container = open();
  EXPECT_EQ(load_eager_u32_sequences(container, {0, 2}),
            (EagerU32Sequences{{0, {10, 11}}, {2, {4294967295u, 13, 14}}}));
  EXPECT_EQ(load_eager_i32_sequences(container, {0, 1}), (EagerI32Sequences{{0, {-1}}, {1, {1, -2}}}));
  // The i32 catalog has two sequences, so 2 is the first id outside it. The message carries the
  // loader's own label.
  EXPECT_EQ(outcome_of([&] { load_eager_i32_sequences(container, {2}); }),
            integrity("helicity i32 sequence 2 is outside a catalog of length 2"));
}

// The error about the section's shape reaches the caller unchanged, even though no id is
// requested, so the members are opened with their shapes checked whatever the id set is.
TEST_F(EagerSequencesContainer, LookupErrorsPassThrough) {
  const KolvexContainer container = open(EagerSectionKind::CurrentLayout);
  EXPECT_EQ(outcome_of([&] { load_eager_u32_sequences(container, {}); }),
            test::compatibility("eager KOLVEX member catalogs/u32-sequences/values.bin has shape (CurrentLayout, 4), "
                                "expected (Metadata, 4)"));
}

}  // namespace
}  // namespace trindle
