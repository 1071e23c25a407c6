/*
 * Adds durations exactly as integer seconds and nanoseconds, checks a profile's phases against its
 * wall time with those sums, and totals resolved values block by block. The comparison stays in
 * integers, so rounding to double affects only the numbers printed in the failure message.
 */
#include "engine/eager/lane/profile_accounting.hpp"

#include <limits>
#include <span>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "common/error.hpp"
#include "direct_arena/eager/eager_run.hpp"
#include "engine/native_runtime/native_runtime.hpp"  // ResolvedValues, resolved_totals

namespace trindle {
namespace {

constexpr std::uint64_t kAccountingNanosecondsPerSecond = 1'000'000'000;
constexpr EagerDirectDuration kAccountingLargestDuration{std::numeric_limits<std::uint64_t>::max(),
                                                         kAccountingNanosecondsPerSecond - 1};

// Comparing seconds first is right only while nanoseconds stay below 10^9, as eager_duration_sum
// leaves them.
bool accounting_exceeds(const EagerDirectDuration& a, const EagerDirectDuration& b) noexcept {
  return std::tie(a.seconds, a.nanoseconds) > std::tie(b.seconds, b.nanoseconds);
}

// Exact: whole seconds, then the nanoseconds as nine digits.
std::string accounting_duration_text(const EagerDirectDuration& d) {
  return fmt::format("{}.{:09}s", d.seconds, d.nanoseconds);
}

std::string accounting_profile_text(const EagerDirectProfile& p) {
  return fmt::format(
      "EagerExecutionProfile {{ initialize: {}, gather: {}, kernel_call: {}, invocation_scatter: {}, finalization: {}, "
      "closure: {}, reduction: {}, copy_out: {}, total: {}, backend_call_count: {}, internal_scratch_bytes: {}, "
      "internal_broadcast_bytes: {} }}",
      accounting_duration_text(p.tile_preparation), accounting_duration_text(p.input_setup),
      accounting_duration_text(p.invocations), accounting_duration_text(p.finalization_copies),
      accounting_duration_text(p.finalizations), accounting_duration_text(p.closures),
      accounting_duration_text(p.reduction), accounting_duration_text(p.output_copy),
      accounting_duration_text(p.wall_time), p.kernel_calls, p.kernel_staging_bytes, p.parameter_binding_bytes);
}

}  // namespace

EagerDirectDuration eager_duration_sum(const EagerDirectDuration& a, const EagerDirectDuration& b) noexcept {
  // Widened to 64 bits before adding. For 1.6 s + 2.7 s the nanoseconds give 1,300,000,000, which
  // carries one second and leaves 4 s and 300,000,000 ns.
  const std::uint64_t nanoseconds = std::uint64_t{a.nanoseconds} + b.nanoseconds;
  std::uint64_t seconds = 0;
  if (!checked_add(a.seconds, b.seconds, seconds) ||
      !checked_add(seconds, nanoseconds / kAccountingNanosecondsPerSecond, seconds)) {
    return kAccountingLargestDuration;
  }
  return {seconds, static_cast<std::uint32_t>(nanoseconds % kAccountingNanosecondsPerSecond)};
}

double eager_duration_seconds(const EagerDirectDuration& duration) noexcept {
  // A double cannot keep single nanoseconds for long durations: near 10^8 seconds its steps are
  // about 15 ns.
  return static_cast<double>(duration.seconds) + static_cast<double>(duration.nanoseconds) / 1e9;
}

void check_profile_phase_total(const EagerDirectProfile& profile) {
  EagerDirectDuration phases;
  for (const EagerDirectDuration* phase :
       {&profile.tile_preparation, &profile.input_setup, &profile.invocations, &profile.finalization_copies,
        &profile.finalizations, &profile.closures, &profile.reduction, &profile.output_copy}) {
    phases = eager_duration_sum(phases, *phase);
  }
  // With a wall time of 1 s, phases of 1.000000001 s pass and 1.000000002 s fail. Phases that add
  // up to less than the wall time are accepted.
  const EagerDirectDuration tolerance = eager_duration_sum(profile.wall_time, EagerDirectDuration{0, 1});
  if (accounting_exceeds(phases, tolerance)) {
    fail(ErrorKind::Internal, "eager runtime profile phases account for {:.9f}s, exceeding the aggregate {:.9f}s: {}",
         eager_duration_seconds(phases), eager_duration_seconds(profile.wall_time), accounting_profile_text(profile));
  }
}

std::vector<double> sum_value_blocks(const ResolvedValues& resolved) {
  const std::uint64_t helicities = resolved.helicity_positions.size();
  const std::uint64_t colors = resolved.color_positions.size();
  // A product past 2^64 - 1 is more values than any block list holds: no complete block.
  const std::uint64_t block = saturating_mul(helicities, colors);
  // Handled first because the division below needs a nonzero block.
  if (block == 0) return std::vector<double>(resolved.point_count, 0.0);
  // Rounds down to whole blocks: 14 values in blocks of 4 give 14 / 4 × 4 = 12, so the last two
  // are dropped.
  const std::uint64_t complete = resolved.values.size() / block * block;
  // With fewer values than one block the result is empty, whatever the point count.
  if (complete == 0) return {};
  return resolved_totals(std::span<const double>(resolved.values).first(complete), helicities, colors);
}

}  // namespace trindle
