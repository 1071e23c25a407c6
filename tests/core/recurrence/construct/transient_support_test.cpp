/*
 * Checks sets of source slots that are stored as a two-word mask for domains up to 128 and as a
 * list of 64-bit words above that. The tests build supports from slot lists, validate hand-made
 * payloads, and combine supports of one domain by disjointness test and union. They also fix the
 * sort order and show that the inline form needs no heap. The last test keeps a list of supports
 * whose positions equal current IDs, and follows it through appending and through reconciliation
 * with a list of pending currents.
 */
#include "recurrence/construct/transient_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recurrence/construct/pending_state.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// Taking a vector lets the tests pass braced slot lists.
TransientSupport transient_test_support(std::size_t domain, std::vector<std::uint32_t> slots) {
  return build_transient_support(domain, slots);
}

TEST(TransientSupport, BuildsInlineUpTo128SlotsAndWideAbove) {
  // Slot 0 is bit 0 of the low word and slot 127 is bit 127 - 64 = 63 of the high word, the last
  // one the inline form can hold.
  const TransientSupport top = transient_test_support(128, {127, 0});
  EXPECT_EQ(top.representation(), TransientSupport::Representation::Inline);
  EXPECT_EQ(top.low(), 1u);
  EXPECT_EQ(top.high(), std::uint64_t{1} << 63);

  // A domain of 129 needs three words. Slot 64 is bit 0 of word 1 and slot 128 is bit 0 of word 2,
  // which gives {0, 1, 1}.
  const TransientSupport wide = transient_test_support(129, {128, 64});
  EXPECT_EQ(wide.representation(), TransientSupport::Representation::Wide);
  EXPECT_EQ(std::vector<std::uint64_t>(wide.words().begin(), wide.words().end()),
            (std::vector<std::uint64_t>{0, 1, 1}));

  struct Case {
    std::size_t domain;
    std::vector<std::uint32_t> slots;
    test::Outcome outcome;
  };
  // Slots are checked one by one in list order, so the first bad entry decides the message: {1, 1,
  // 7} stops at the second 1, before the absent 7, while {7, 1, 1} stops at 7. Domain 200 repeats
  // the duplicate check on the wide form.
  const Case cases[] = {
      {0, {}, ok()},
      {0, {0}, invalid_argument("transient support references an absent source slot")},
      {129, {129}, invalid_argument("transient support references an absent source slot")},
      {5, {1, 1, 7}, invalid_argument("transient support contains a duplicate source slot")},
      {5, {7, 1, 1}, invalid_argument("transient support references an absent source slot")},
      {200, {150, 150}, invalid_argument("transient support contains a duplicate source slot")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { transient_test_support(c.domain, c.slots); }), c.outcome) << c.domain;
  }
}

TEST(TransientSupport, ValidationRefusesEveryBrokenPayload) {
  const std::uint64_t all = ~std::uint64_t{0};
  struct Case {
    const char* what;
    TransientSupport support;
    test::Outcome outcome;
  };
  // The payloads are built outside the checked call, so the refusals come from validation and not
  // from the two factories. Inline slot 100 is bit 36 of the high word, the first one outside a
  // domain of 100. In the wide form of 129, last word 1 means slot 128 and passes, while 2 means
  // slot 129 and is padding. A domain of 192 fills three words exactly and has no padding to
  // check.
  const Case cases[] = {
      {"inline, every slot of 128", TransientSupport::inline_mask(128, all, all), ok()},
      {"inline over 129", TransientSupport::inline_mask(129, 0, 0),
       invalid_argument("inline transient support exceeds its source domain")},
      {"inline bit at N = 0", TransientSupport::inline_mask(0, 1, 0),
       invalid_argument("inline transient support has bits outside its source domain")},
      {"inline bit 63 of 63", TransientSupport::inline_mask(63, std::uint64_t{1} << 63, 0),
       invalid_argument("inline transient support has bits outside its source domain")},
      {"inline bit 64 of 64", TransientSupport::inline_mask(64, all, 1),
       invalid_argument("inline transient support has bits outside its source domain")},
      {"inline bit 100 of 100", TransientSupport::inline_mask(100, 0, std::uint64_t{1} << 36),
       invalid_argument("inline transient support has bits outside its source domain")},
      {"wide of 128", TransientSupport::wide(128, {0, 0}),
       invalid_argument("wide transient support does not require wide storage")},
      {"wide of 129 in two words", TransientSupport::wide(129, {0, 0}),
       invalid_argument("wide transient support word count disagrees with its source domain")},
      {"wide of 129, slot 129 set", TransientSupport::wide(129, {0, 0, 2}),
       invalid_argument("wide transient support has padding bits outside its source domain")},
      {"wide of 129, slot 128 set", TransientSupport::wide(129, {0, 0, 1}), ok()},
      {"wide of 192, full last word", TransientSupport::wide(192, {0, 0, all}), ok()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { validate_transient_support(c.support); }), c.outcome) << c.what;
  }
}

TEST(TransientSupport, DisjointnessAndUnionNeedOneDomain) {
  // A function pointer keeps the vector parameter type, so braced slot lists still convert.
  const auto of = transient_test_support;
  EXPECT_TRUE(transient_supports_disjoint(of(5, {0, 4}), of(5, {1})));
  EXPECT_FALSE(transient_supports_disjoint(of(200, {3, 150}), of(200, {150})));
  EXPECT_EQ(merge_transient_support(of(128, {0, 127}), of(128, {64})), of(128, {0, 64, 127}));
  EXPECT_EQ(merge_transient_support(of(200, {199}), of(200, {0, 70})), of(200, {0, 70, 199}));

  const test::Outcome inconsistent = invalid_argument("transient support keys use inconsistent source domains");
  EXPECT_EQ(outcome_of([&] { transient_supports_disjoint(of(5, {0}), of(6, {1})); }), inconsistent);
  EXPECT_EQ(outcome_of([&] { merge_transient_support(of(5, {0}), of(6, {1})); }), inconsistent);
  // The union refuses a shared slot, here 150, instead of absorbing it, because two parents may
  // not cover the same source.
  EXPECT_EQ(outcome_of([&] { merge_transient_support(of(200, {0, 150}), of(200, {150})); }),
            invalid_argument("recurrence parents have overlapping source support"));
  // Both domains are 2, so only the payload is at fault: mask 4 is slot 2. This shows that the
  // operands are validated before they are compared.
  EXPECT_EQ(outcome_of([&] { transient_supports_disjoint(TransientSupport::inline_mask(2, 4, 0), of(2, {})); }),
            invalid_argument("inline transient support has bits outside its source domain"));
}

// In a domain of 4 the masks are 1, 2, 3 and 4, so {0, 1} sorts below {2}. At 128 the high word
// weighs more, and {64} is above {0}. The wide form compares word 0 first, so at 192 {64}, with
// word 0 equal to 0, is below {0}, with word 0 equal to 1.
TEST(TransientSupport, OrdersByRepresentationDomainThenPayload) {
  // Each support is below the next one.
  const TransientSupport ascending[] = {
      transient_test_support(4, {0}),
      transient_test_support(4, {1}),
      transient_test_support(4, {0, 1}),
      transient_test_support(4, {2}),
      transient_test_support(128, {0}),
      transient_test_support(128, {64}),  // the mask as one 128-bit number
      transient_test_support(192, {64}),  // wide: word 0 first
      transient_test_support(192, {0}),
      transient_test_support(200, {0}),
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_GT(ascending[i + 1], ascending[i]) << i;
  }
  EXPECT_EQ(transient_test_support(192, {5, 130}), transient_test_support(192, {130, 5}));
}

TEST(TransientSupport, InlineSupportsAllocateNothing) {
  // The slot vectors and the hash are made before the measured block, so that their own
  // allocations do not count.
  const std::vector<std::uint32_t> left = {0, 64, 127};
  const std::vector<std::uint32_t> right = {1, 65};
  const ConstructionKeyedHash<TransientSupport> hash{ConstructionHashKeys::draw()};
  std::size_t sink = 0;
  EXPECT_EQ(test::heap_peak_of([&] {
              const TransientSupport a = build_transient_support(128, left);
              const TransientSupport b = build_transient_support(128, right);
              const TransientSupport joined = merge_transient_support(a, b);
              // Gathering the results in a variable that is read afterwards keeps the measured
              // calls from being discarded as unused.
              sink += transient_supports_disjoint(a, b) + (a < b) + (joined == a) + hash(joined);
            }),
            0u);
  EXPECT_NE(sink, 0u);
}

// Pending currents whose keys cover the given slot lists.
std::vector<PendingCurrent> transient_test_currents(const std::vector<std::vector<std::uint32_t>>& supports) {
  std::vector<PendingCurrent> currents;
  for (const std::vector<std::uint32_t>& slots : supports) {
    RecurrenceKey key = RecurrenceKey::create(Sha256Digest{}, true, 0, 0, slots, {},
                                              HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{},
                                              std::nullopt);
    currents.push_back(PendingCurrent{std::nullopt, std::nullopt, std::move(key), std::nullopt, {}, {}});
  }
  return currents;
}

TEST(TransientCurrentSupports, StayDenseByCurrentId) {
  const std::vector<PendingCurrent> currents = transient_test_currents({{0}, {1}, {0, 1}, {2}});
  TransientCurrentSupports supports = build_transient_current_supports(3, currents);
  ASSERT_EQ(supports.supports.size(), 4u);
  EXPECT_EQ(supports.supports[2], transient_test_support(3, {0, 1}));

  const test::Outcome not_dense = invalid_argument("transient current support keys are not dense by current ID");
  // Four supports hold IDs 0 to 3, so the next ID must be 4: 5 would leave a gap and 3 would
  // repeat one. The refused calls leave the list as it was, since 4 is accepted right after them.
  EXPECT_EQ(outcome_of([&] { push_transient_current_support(supports, 5, transient_test_support(3, {})); }), not_dense);
  EXPECT_EQ(outcome_of([&] { push_transient_current_support(supports, 3, transient_test_support(3, {})); }), not_dense);
  push_transient_current_support(supports, 4, transient_test_support(3, {1, 2}));
  EXPECT_EQ(supports.supports.size(), 5u);

  const test::Outcome boundary =
      invalid_argument("transient current support reconciliation has an invalid stage boundary");
  // The boundary 3 lies beyond the end 2. In the next case the list holds one support, so a
  // boundary of 2 lies beyond what it has.
  EXPECT_EQ(outcome_of([&] { reconcile_transient_current_support(supports, 3, currents, 2); }), boundary);
  TransientCurrentSupports short_list{{transient_test_support(3, {0})}, 3};
  EXPECT_EQ(outcome_of([&] { reconcile_transient_current_support(short_list, 2, currents, 4); }), boundary);

  // The list held five supports, and the one pushed by hand under ID 4 has no current behind it.
  // Afterwards the list ends at the given count of 4.
  reconcile_transient_current_support(supports, 2, currents, 4);
  ASSERT_EQ(supports.supports.size(), 4u);
  EXPECT_EQ(supports.supports[3], transient_test_support(3, {2}));
  // The last current covers slot 2, which a domain of 2 does not contain.
  EXPECT_EQ(outcome_of([&] { build_transient_current_supports(2, currents); }),
            invalid_argument("transient support references an absent source slot"));
}

}  // namespace
}  // namespace trindle
