/*
 * Checks the small helpers that on-the-fly query construction builds on, each through its exact
 * results and its exact error messages. The digest streams are compared with a plain SHA-256 over
 * bytes written out by hand, which pins the message layout and not just its repeatability. The
 * narrowing and permutation checks are tried at their boundaries, including the empty permutation.
 * The stage walk carries state: each call continues where the previous hit on the same walk ended,
 * so the order of the calls in that test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "support/outcome.hpp"

namespace trindle::on_the_fly_support_test {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters alone, without a terminating zero. The zero byte that follows a tag has to
// be added explicitly, which lets the test form the message both with and without it.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(OnTheFlyTagAbsorbers, BeginWithTheirTagAndItsZeroByteThenTheFieldsLittleEndian) {
  struct Case {
    std::string name;
    // A function that returns a new stream, so every case starts from a state that has absorbed
    // its tag and nothing else.
    SemanticDigestStream (*begin)();
    std::string_view tag;
  };
  const std::vector<Case> cases = {
      {"owner", hash_on_the_fly_owner_tag, schema::kOnTheFlyOwnerDigestTag},
      {"structural trace", hash_structural_trace_tag, schema::kOnTheFlyStructuralTraceDigestTag},
      {"structural proof", hash_structural_proof_tag, schema::kOnTheFlyStructuralProofDigestTag},
  };
  // A list of two u32 and one u64: its count as 8 bytes, then every integer low byte first.
  const Bytes fields = {0x02, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
                        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  // All cases absorb the same fields, so only the tags can keep their digests apart. The size
  // check at the end would fail if two tags were equal.
  std::set<Sha256Digest> digests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SemanticDigestStream stream = c.begin();
    const std::uint32_t list[] = {7, 0x01020304U};
    stream.u32_list(list);
    stream.u64(0x0102030405060708ULL);
    const Sha256Digest digest = stream.finish_semantic().bytes();
    // After the tag and its zero byte come 24 bytes: 8 for the count, 4 for each of the two list
    // entries and 8 for the last integer. Any extra framing in the stream would change the digest.
    EXPECT_EQ(digest, sha256(joined(joined(text_bytes(c.tag), {0x00}), fields)));
    // The tag without its zero byte is a different message.
    EXPECT_NE(digest, sha256(joined(text_bytes(c.tag), fields)));
    digests.insert(digest);
  }
  EXPECT_EQ(digests.size(), cases.size());
}

TEST(OnTheFlyU32, NarrowsBelowTwoToTheThirtyTwoAndNamesTheLabelOtherwise) {
  EXPECT_EQ(on_the_fly_u32(0, "query-local current count"), 0U);
  // This is 2^32 - 1, the largest value that fits. The next one, 4294967296, would become 0 in a
  // plain cast, so it has to be refused.
  EXPECT_EQ(on_the_fly_u32(4294967295ULL, "query-local current count"), 4294967295U);
  EXPECT_EQ(test::outcome_of([] { on_the_fly_u32(4294967296ULL, "query-local current count"); }),
            test::invalid_argument("on-the-fly recurrence: query-local current count exceeds u32"));
}

TEST(ValidatePermutation, AcceptsBijectionsOfTheExpectedLengthOnly) {
  struct Case {
    std::vector<std::uint32_t> permutation;
    std::uint64_t expected_length;
    test::Outcome outcome;
  };
  // {0, 0, 2} has the right length but repeats 0, and {0, 1, 3} has an entry outside 0 to 2; both
  // get the same message. A wrong length has its own message with both numbers. An empty
  // permutation is valid exactly when length 0 is expected.
  const std::vector<Case> cases = {
      {{1, 0, 2}, 3, test::ok()},
      {{}, 0, test::ok()},
      {{0, 0, 2}, 3, test::invalid_argument("on-the-fly recurrence: external source permutation is not a bijection")},
      {{0, 1, 3}, 3, test::invalid_argument("on-the-fly recurrence: external source permutation is not a bijection")},
      {{0, 1}, 3,
       test::invalid_argument("on-the-fly recurrence: external source permutation has length 2, expected 3")},
      {{}, 1, test::invalid_argument("on-the-fly recurrence: external source permutation has length 0, expected 1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.permutation));
    const auto validate = [&] {
      validate_permutation(c.permutation, c.expected_length, "external source permutation");
    };
    EXPECT_EQ(test::outcome_of(validate), c.outcome);
  }
}

// The walk needs nothing from a current but its stage, so this type has no other field.
struct StagedCurrent {
  std::uint32_t stage = 0;
};

TEST(NextSelectedCurrentAtStage, ContinuesAfterEachHitInAscendingOrderUntilExhausted) {
  // Stages by ID: 0, 1, 1, 2, 1, 0.
  const std::vector<StagedCurrent> currents = {{0}, {1}, {1}, {2}, {1}, {0}};
  const std::set<std::uint32_t> selected = {1, 3, 4, 5};

  auto walk = walk_selected_currents(selected);
  // The walk hits 1, passes 3 because its stage is 2, hits 4, then passes 5 and runs out. Asking
  // again after that still gives nothing and is no error.
  EXPECT_EQ(next_selected_current_at_stage(walk, currents, 1), 1U);
  EXPECT_EQ(next_selected_current_at_stage(walk, currents, 1), 4U);
  EXPECT_EQ(next_selected_current_at_stage(walk, currents, 1), std::nullopt);
  EXPECT_EQ(next_selected_current_at_stage(walk, currents, 1), std::nullopt);

  // Current 0 has stage 0 but is not selected; a walk stays where its last hit left it.
  auto by_stage = walk_selected_currents(selected);
  // The hit on 3 has already passed 1. The next call, for stage 0, looks at 4, whose stage is 1,
  // and then finds 5.
  EXPECT_EQ(next_selected_current_at_stage(by_stage, currents, 2), 3U);
  EXPECT_EQ(next_selected_current_at_stage(by_stage, currents, 0), 5U);

  auto none = walk_selected_currents(selected);
  EXPECT_EQ(next_selected_current_at_stage(none, currents, 7), std::nullopt);

  // Current 2 has stage 1, so a search for stage 0 moves on to 6, which is one past the last of
  // the six currents. A selected ID outside the table is an internal error and is not skipped. The
  // selection may be a vector as well as a set.
  const std::vector<std::uint32_t> beyond_table = {2, 6};
  auto broken = walk_selected_currents(beyond_table);
  EXPECT_EQ(test::outcome_of([&] { next_selected_current_at_stage(broken, currents, 0); }),
            test::failure(ErrorKind::Internal, "selected on-the-fly current ID: internal invariant violated"));
}

}  // namespace trindle::on_the_fly_support_test
