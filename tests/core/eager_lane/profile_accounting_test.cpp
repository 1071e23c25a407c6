/*
 * Checks two pieces of profile and value accounting: the phase times of a run against its total,
 * and the reduction of a value array to one total per point. The first part feeds hand-built
 * profiles to the phase check and then tests the carrying and saturating duration sum on its own.
 * The second part compares totals by bit pattern, so the sign of a zero and the order of the
 * additions both count. Cases sit at the edges: one nanosecond of slack, the largest duration,
 * empty blocks and leftover values.
 */
#include "engine/eager/lane/profile_accounting.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/eager/eager_run.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// With seconds at this value there is no room for a carry, so one nanosecond past 999'999'999 must
// saturate instead of wrapping.
constexpr std::uint64_t kAccountingMaxSeconds = std::numeric_limits<std::uint64_t>::max();

// Phases of 1 to 7 ns and a copy-out of 2.999999972 s: 3 s in all, each phase telling its place.
EagerDirectProfile accounting_profile(EagerDirectDuration total) {
  EagerDirectProfile profile;
  profile.tile_preparation = {0, 1};
  profile.input_setup = {0, 2};
  profile.invocations = {0, 3};
  profile.finalization_copies = {0, 4};
  profile.finalizations = {0, 5};
  profile.closures = {0, 6};
  profile.reduction = {0, 7};
  // The seven phases above add to 28 ns, and 28 + 999'999'972 is exactly 10^9, so the sum reaches
  // 3 s only through a carry.
  profile.output_copy = {2, 999'999'972};
  profile.wall_time = total;
  // Distinct counts let the expected message show which counter is printed under which label.
  profile.kernel_calls = 11;
  profile.kernel_staging_bytes = 12;
  profile.parameter_binding_bytes = 13;
  return profile;
}

TEST(EagerProfileAccounting, PhasesMayExceedTheTotalByOneNanosecond) {
  EXPECT_EQ(test::outcome_of([] { check_profile_phase_total(accounting_profile({2, 999'999'999})); }), test::ok());
  EXPECT_EQ(test::outcome_of([] { check_profile_phase_total(accounting_profile({3, 0})); }), test::ok());
  // Two nanoseconds short is refused. The message uses labels of its own, so the 1 to 7 ns values
  // tie each label to a field: tile_preparation appears as initialize, finalization_copies as
  // invocation_scatter.
  EXPECT_EQ(test::outcome_of([] { check_profile_phase_total(accounting_profile({2, 999'999'998})); }),
            test::failure(ErrorKind::Internal,
                          "eager runtime profile phases account for 3.000000000s, exceeding the aggregate 2.999999998s: "
                          "EagerExecutionProfile { initialize: 0.000000001s, gather: 0.000000002s, kernel_call: "
                          "0.000000003s, invocation_scatter: 0.000000004s, finalization: 0.000000005s, closure: "
                          "0.000000006s, reduction: 0.000000007s, copy_out: 2.999999972s, total: 2.999999998s, "
                          "backend_call_count: 11, internal_scratch_bytes: 12, internal_broadcast_bytes: 13 }"));

  // Compared as durations: 2 ns past 10^9 s are lost in binary64 seconds, not here.
  EagerDirectProfile long_run;
  // Neighbouring doubles near 10^9 are about 1.2e-7 apart, so both sides print the same seconds
  // although the check tells them apart.
  long_run.wall_time = {1'000'000'000, 0};
  long_run.reduction = {1'000'000'000, 2};
  const test::Outcome outcome = test::outcome_of([&] { check_profile_phase_total(long_run); });
  EXPECT_EQ(outcome.kind, "Internal");
  EXPECT_TRUE(outcome.message.starts_with("eager runtime profile phases account for 1000000000.000000000s, exceeding "
                                          "the aggregate 1000000000.000000000s: EagerExecutionProfile { "))
      << outcome.message;

  // The largest total tolerates the largest sum.
  EagerDirectProfile longest;
  // One nanosecond more than this total cannot be represented; a limit that wrapped to zero would
  // refuse a sum equal to the total.
  longest.wall_time = {kAccountingMaxSeconds, 999'999'999};
  longest.closures = {kAccountingMaxSeconds, 999'999'999};
  EXPECT_EQ(test::outcome_of([&] { check_profile_phase_total(longest); }), test::ok());
}

TEST(EagerProfileAccounting, DurationsCarryAndSaturate) {
  const struct {
    EagerDirectDuration a, b, sum;
  } cases[] = {
      {{1, 600'000'000}, {2, 500'000'000}, {4, 100'000'000}},
      {{0, 999'999'999}, {0, 1}, {1, 0}},
      {{kAccountingMaxSeconds, 0}, {0, 999'999'999}, {kAccountingMaxSeconds, 999'999'999}},
      {{kAccountingMaxSeconds, 1}, {0, 999'999'999}, {kAccountingMaxSeconds, 999'999'999}},
      {{kAccountingMaxSeconds, 0}, {1, 0}, {kAccountingMaxSeconds, 999'999'999}},
  };
  // In the first case 600'000'000 + 500'000'000 ns carries one second, giving 4 s and 100'000'000
  // ns. On overflow both fields go to their maximum, even when no nanoseconds were added, as in
  // the last case.
  for (const auto& c : cases) {
    const EagerDirectDuration sum = eager_duration_sum(c.a, c.b);
    EXPECT_EQ(sum, c.sum) << c.a.seconds << "s " << c.a.nanoseconds << "ns + " << c.b.seconds << "s " << c.b.nanoseconds
                          << "ns -> " << sum.seconds << "s " << sum.nanoseconds << "ns";
  }
  EXPECT_EQ(eager_duration_seconds({2, 500'000'000}), 2.5);
}

// Plain double comparison treats -0.0 and 0.0 as equal; bit patterns keep them apart.
std::vector<std::uint64_t> accounting_bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

TEST(EagerProfileAccounting, SumsCompleteBlocksInOrderFromNegativeZero) {
  std::vector<double> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(i);
  std::vector<double> thirteen = twelve;
  thirteen.push_back(100.0);
  // Each point owns helicities * colors consecutive values: with 2 * 3, values 1 to 6 give 21 and
  // 7 to 12 give 57. The thirteenth value starts no complete block and is left out. Empty blocks
  // give +0.0, while a block of only -0.0 keeps its sign, which a sum started at +0.0 would lose.
  const struct {
    const char* name;
    std::uint64_t helicities, colors, points;
    std::vector<double> values, totals;
  } cases[] = {
      {"no helicity", 0, 2, 3, {}, {0.0, 0.0, 0.0}},
      {"no colour", 2, 0, 2, {}, {0.0, 0.0}},
      {"blocks of six", 2, 3, 2, twelve, {21.0, 57.0}},
      {"an incomplete tail", 2, 3, 2, thirteen, {21.0, 57.0}},
      {"negative zeros", 1, 2, 2, {-0.0, -0.0, 0.0, -0.0}, {-0.0, 0.0}},
      {"in order", 3, 1, 1, {1.0, 1e16, -1e16}, {0.0}},  // 1 + 1e16 rounds to 1e16
  };
  for (const auto& c : cases) {
    ResolvedValues resolved;
    resolved.values = c.values;
    // A case varies just the number of positions; the positions themselves are all zero.
    resolved.helicity_positions.assign(c.helicities, 0);
    resolved.color_positions.assign(c.colors, 0);
    resolved.point_count = c.points;
    EXPECT_EQ(accounting_bits(sum_value_blocks(resolved)), accounting_bits(c.totals)) << c.name;
  }
}

}  // namespace
}  // namespace trindle
