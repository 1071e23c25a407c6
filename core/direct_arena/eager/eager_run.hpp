// Running an eager schedule over the active tile: stage by stage the invocation calls, the
// current copies and the finalization calls, then the closure calls and the in-process
// contractions; and the profile record of a timed evaluation.
#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <span>

#include "direct_arena/eager/eager_schedule.hpp"
#include "direct_arena/eager/eager_table.hpp"

namespace trindle {

// A duration as whole seconds and nanoseconds below 10^9.
struct EagerDirectDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  // Adds the time from `start` to `end` (nothing when `end` is earlier), normalised.
  void add(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) noexcept;
  bool operator==(const EagerDirectDuration&) const = default;
};

// The record of one profiled evaluation: kernel calls (saturating), the growth of the scratch
// traffic and parameter-binding counters, and the time of each phase.
struct EagerDirectProfile {
  std::uint64_t kernel_calls = 0;
  std::uint64_t kernel_staging_bytes = 0;
  std::uint64_t parameter_binding_bytes = 0;
  EagerDirectDuration tile_preparation;
  EagerDirectDuration input_setup;
  EagerDirectDuration invocations;
  EagerDirectDuration finalization_copies;
  EagerDirectDuration finalizations;
  EagerDirectDuration closures;
  EagerDirectDuration reduction;
  EagerDirectDuration output_copy;
  EagerDirectDuration wall_time;
};

// Runs `schedule` over points 0 to `points` - 1; each stage first zeroes its unattached currents.
// Only kernel calls fail; their error is returned at once.
void run_eager_direct_schedule(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                               std::span<std::complex<double>> group_scratch, std::uint32_t points);

// The same, adding the calls to `profile.kernel_calls` and the time of each phase to its field.
void run_eager_direct_schedule_profiled(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                                        std::span<std::complex<double>> group_scratch, std::uint32_t points,
                                        EagerDirectProfile& profile);

// Copies each copy's component rows, for the first `points` slots.
void apply_eager_direct_copies(std::span<const EagerDirectCurrentCopy> copies, DirectArenaWorkspace& workspace,
                               std::uint32_t points);

// Zeroes each range's component rows of both current planes, for the first `points` slots.
void zero_eager_direct_currents(std::span<const EagerDirectZeroedCurrent> currents, DirectArenaWorkspace& workspace,
                                std::uint32_t points);

// Closes each contraction into its amplitude component, the group scratch's first `points` values
// serving as its accumulator.
void run_eager_direct_contractions(std::span<const EagerDirectContraction> contractions,
                                   DirectArenaWorkspace& workspace, std::span<std::complex<double>> group_scratch,
                                   std::uint32_t points);

}  // namespace trindle
