/*
 * Checks the validation of eager direct-table widths: accepted input and output counts give a spec
 * of plane counts and row strides, and rejected ones fail with an exact kind and message.
 */
#include "direct_arena/eager/eager_table.hpp"

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;

TEST(EagerDirectTableWidths, SpecAndLimits) {
  // Three inputs give 2 * 3 = 6 planes and a stride of 8 * 3 + 8 = 32; two outputs give 4 and 24.
  EXPECT_EQ(check_eager_direct_table_widths(3, 2), (EagerDirectTableSpec{6, 4, 3, 2, 32, 24}));
  // Two planes per value plus two words must fit 30 bits: 2^29 - 2 values do, 2^29 - 1 do not.
  const std::uint32_t widest = (1u << 29) - 2;
  // This stride is 2^32 - 8, so the expected value does not wrap in 32 bits.
  EXPECT_EQ(check_eager_direct_table_widths(widest, 1).invocation_row_stride, 8 * widest + 8);
  // Doubling 0x80000000 already exceeds 32 bits, a width overflow; 0x7FFFFFFF doubles to 2^32 - 2,
  // which fits, so only its row overflows.
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, Failure> cases[] = {
      {{0, 1}, {"InvalidArgument", "eager direct-table input and output widths must be positive"}},
      {{1, 0}, {"InvalidArgument", "eager direct-table input and output widths must be positive"}},
      {{0x80000000, 1}, {"InvalidArgument", "eager direct-table input width overflows"}},
      {{1, 0xFFFFFFFF}, {"InvalidArgument", "eager direct-table output width overflows"}},
      {{0x7FFFFFFF, 1}, {"InvalidArgument", "eager direct-table invocation row overflows"}},
      {{widest + 1, 1}, {"InvalidArgument", "eager direct-table invocation row overflows"}},
      {{1, widest + 1}, {"InvalidArgument", "eager direct-table attachment row overflows"}},
  };
  for (const auto& [counts, expected] : cases) {
    EXPECT_EQ(failure_of([&] { check_eager_direct_table_widths(counts.first, counts.second); }), expected);
  }
}

}  // namespace
}  // namespace trindle
