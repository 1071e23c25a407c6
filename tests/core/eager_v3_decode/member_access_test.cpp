// Member access of the eager container decode: column members read back, record fields and
// reserved bytes bounded, counts compared.
#include "engine/eager/decode/member_access.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "eager/container/publish.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// These tests pin the low-level readers that the eager decode builds on. Whole columns are written
// from the reference plan, published, reopened under the published hash and compared with the
// plan's own vectors. Fixed-width reads, zero-byte checks and count helpers run on small literal
// inputs at their exact limits. Refusals are compared as outcomes, so both the error kind and the
// message text are part of what is held.
TEST(EagerMemberAccess, ColumnsComeBackInRowOrder) {
  TempDir dir;
  const EagerPlanV3 plan = reference_eager_plan().plan;
  const PublishedEagerContainer published = publish_eager_runtime_container(plan, dir / "c.kolvex");
  const KolvexContainer container =
      open_kolvex_container(open_read(dir / "c.kolvex"), dir / "c.kolvex", published.file_sha256);
  EXPECT_EQ(read_eager_u32_column(container, "selectors/memberships.bin", EagerSectionKind::SelectorMemberships),
            plan.selector_memberships);
  EXPECT_EQ(read_eager_u64_column(container, "catalogs/bitsets/words.bin"), plan.bitsets.words);
  EXPECT_EQ(read_eager_i32_column(container), plan.i32_sequences.values);
  // The stored width of 4 matches here, so the section kind alone must be enough to refuse the
  // member.
  EXPECT_EQ(outcome_of([&] {
              read_eager_u32_column(container, "selectors/memberships.bin", EagerSectionKind::Metadata);
            }),
            compatibility("eager KOLVEX member selectors/memberships.bin has shape (SelectorMemberships, 4), expected (Metadata, 4)"));
}

TEST(EagerMemberAccess, RecordFieldsAndReservedBytesStayInsideTheRecord) {
  const std::vector<std::uint8_t> record = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 7, 0};
  EXPECT_EQ(read_record_u32(record, 8), 0x70000u);
  // Little-endian: bytes 4 to 11 are 02 00 00 00 00 00 07 00, and the read ends exactly at the
  // record's twelfth byte.
  EXPECT_EQ(read_record_u64(record, 4), 0x0007'0000'0000'0002ull);
  const Outcome truncated = integrity("truncated eager fixed-width record");
  EXPECT_EQ(outcome_of([&] { read_record_u32(record, 9); }), truncated);
  // Adding the field width of 4 to this offset would wrap round to 3, which looks in range, so a
  // plain sum is no bound.
  EXPECT_EQ(outcome_of([&] { read_record_u32(record, std::numeric_limits<std::uint64_t>::max()); }), truncated);
  EXPECT_EQ(outcome_of([&] { read_record_u64(record, 5); }), truncated);
  EXPECT_EQ(outcome_of([&] { read_record_u64(record, std::numeric_limits<std::uint64_t>::max() - 7); }),
            integrity("eager fixed-width record offset overflow"));

  // The end is exclusive: bytes 1 to 3 are zero, while byte 4 holds 2 and must not be looked at.
  EXPECT_EQ(outcome_of([&] { check_zero_bytes(record, 1, 4, "padding"); }), ok());
  EXPECT_EQ(outcome_of([&] { check_zero_bytes(record, 8, 12, "padding"); }), integrity("padding must be zero"));
  // A range whose end lies before its start is refused, not taken as empty.
  EXPECT_EQ(outcome_of([&] { check_zero_bytes(record, 4, 3, "padding"); }), integrity("truncated padding"));
  EXPECT_EQ(outcome_of([&] { check_zero_bytes(record, 11, 13, "padding"); }), integrity("truncated padding"));
}

TEST(EagerMemberAccess, CountsAreComparedAndNarrowed) {
  EXPECT_EQ(outcome_of([] { check_declared_count("string catalog", 3, 3); }), ok());
  EXPECT_EQ(outcome_of([] { check_declared_count("string catalog", 2, 3); }),
            integrity("string catalog count 2 does not match declared count 3"));
  // The largest u32 still passes; the next value is the first one refused.
  EXPECT_EQ(narrow_count_to_u32(0xFFFFFFFFull, "parameter count"), 0xFFFFFFFFu);
  EXPECT_EQ(outcome_of([] { narrow_count_to_u32(0x1'0000'0000ull, "parameter count"); }),
            failure(ErrorKind::Artifact, "parameter count exceeds u32"));
}

}  // namespace
}  // namespace trindle::test
