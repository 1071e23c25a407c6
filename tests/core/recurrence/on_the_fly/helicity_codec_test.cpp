/*
 * Checks how a public helicity ordinal maps to one helicity per slot, and how long that axis is.
 * The ordinal is a mixed-radix number whose radices are the lengths of the slots' helicity lists,
 * and the decoder takes the axis count as an argument beside the slots. Refusals are compared by
 * error kind and full message, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ranges>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/helicity_codec.hpp"
#include "support/outcome.hpp"

namespace trindle::helicity_codec_test {

using Helicities = std::vector<std::int32_t>;

TEST(HelicityOrdinalCodec, SlotZeroIsTheMostSignificantDigit) {
  struct Case {
    std::vector<Helicities> slots;
    std::uint64_t ordinal;
    Helicities helicities;
  };
  const std::vector<Helicities> two = {{-1, 1}, {-1, 1}};
  const std::vector<Helicities> mixed = {{-1, 1}, {0}, {-1, 0, 1}};
  // The radices of mixed are 2, 1, 3, so ordinal 5 gives 5 / 3 = 1 for slot 0, 0 for the one-entry
  // slot and 2 for the last: helicities 1, 0, 1. An empty slot list still accepts ordinal 0.
  const std::vector<Case> cases = {
      {two, 0, {-1, -1}}, {two, 1, {-1, 1}}, {two, 2, {1, -1}}, {two, 3, {1, 1}},
      {mixed, 2, {-1, 0, 1}}, {mixed, 3, {1, 0, -1}}, {mixed, 5, {1, 0, 1}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots.size() << " slots, ordinal " << c.ordinal);
    EXPECT_EQ(public_helicity_from_ordinal(c.slots, public_helicity_count(c.slots), c.ordinal), c.helicities);
  }
  EXPECT_EQ(public_helicity_count(mixed), 6U);
}

TEST(HelicityOrdinalCodec, ReadsTheHelicityListsThroughAProjection) {
  struct SlotRecord {
    std::uint32_t label = 0;
    Helicities helicities;
  };
  // Digits index each list as stored, not by value: ordinal 1 has digits 0 and 1, and entry 1 of
  // the second list is -1.
  const std::vector<SlotRecord> table = {{1, {-1, 1}}, {2, {1, -1}}};
  const auto slots = table | std::views::transform(&SlotRecord::helicities);
  ASSERT_EQ(public_helicity_count(slots), 4U);
  EXPECT_EQ(public_helicity_from_ordinal(slots, 4, 1), (Helicities{-1, -1}));
}

TEST(HelicityOrdinalCodec, RefusesOrdinalsPastTheAxisAndOverflowingCounts) {
  const std::vector<Helicities> two = {{-1, 1}, {-1, 1}};
  EXPECT_EQ(test::outcome_of([&] { public_helicity_from_ordinal(two, 4, 4); }),
            test::failure(ErrorKind::Selector, "on-the-fly selector: public helicity ordinal is out of bounds"));

  // Sixty-four slots of two helicities give 2^64, one more than a 64-bit count can hold.
  const std::vector<Helicities> wide(64, Helicities{-1, 1});
  EXPECT_EQ(test::outcome_of([&] { public_helicity_count(wide); }),
            test::failure(ErrorKind::Selector, "on-the-fly selector: public helicity count exceeds usize"));

  const std::vector<Helicities> empty_slot = {{-1, 1}, {}};
  EXPECT_EQ(test::outcome_of([&] { public_helicity_count(empty_slot); }),
            test::failure(ErrorKind::Internal, "public slot helicity list: internal invariant violated"));
  // Ordinal 1 is below the count of 2 passed in, so the refusal has to come from the empty list
  // and not from the bounds check.
  EXPECT_EQ(test::outcome_of([&] { public_helicity_from_ordinal(empty_slot, 2, 1); }),
            test::failure(ErrorKind::Internal, "public slot helicity list: internal invariant violated"));
}

}  // namespace trindle::helicity_codec_test
