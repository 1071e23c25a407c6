// What a profiled recurrence call reports: the lane's cumulative execution counters at one moment,
// the durations a call measures itself, and the profile record built from both. A call snapshots
// the counters before it fills the parameter planes and after its last tile; the record carries
// the saturating difference.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/native_profile/native_profile.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "evaluator/backend/profile_clock.hpp"

namespace trindle {

struct DirectRuntimeProfile;
struct ProcessExecutorPool;

// The values of a resolved recurrence evaluation: value (p, h, c) at ((p × H) + h) × C + c over
// the points, the selected helicity positions and the selected colour positions (both ascending),
// with the point count.
using ResolvedRecurrenceOutput = ResolvedValues;

// Calls and rows of one row-group role.
struct RecurrenceRoleCounts {
  std::uint64_t calls = 0;
  std::uint64_t rows = 0;

  bool operator==(const RecurrenceRoleCounts&) const = default;
};

// The lane's cumulative execution counters at one moment, or the difference of two moments. Counts
// saturate at 2^64 - 1; durations are wall time.
struct RecurrenceCounterSnapshot {
  std::uint64_t calls = 0;  // every role's calls together (union source fills count as source calls)
  std::uint64_t rows = 0;   // every role's rows together
  std::uint64_t momentum_scalar_values = 0;
  std::uint64_t schedule_executions = 0;
  std::uint64_t replay_schedule_executions = 0;
  std::uint64_t replay_output_values = 0;
  std::uint64_t union_source_rows = 0;
  std::uint64_t union_schedule_executions = 0;
  std::array<RecurrenceRoleCounts, 4> roles{};  // source, contribution, finalization, closure
  // Direct-Arena traffic a production run never records: packet, gather, scatter and remap (five
  // counters), and legacy pack and scatter boundary traffic. The direct runtime has no such paths,
  // so its snapshots hold zeros here.
  std::array<std::uint64_t, 5> forbidden_traffic{};
  std::array<std::uint64_t, 2> legacy_boundary_traffic{};
  // Bytes of scratch and broadcast traffic of the executor pool's JIT plane applications.
  std::uint64_t jit_scratch_traffic = 0;
  std::uint64_t jit_broadcast_traffic = 0;

  std::chrono::nanoseconds momentum_form_fill{};
  std::chrono::nanoseconds union_source_fill{};
  std::chrono::nanoseconds schedule{};  // inclusive of the role kernels
  std::chrono::nanoseconds replay_output_mapping{};
  std::array<std::chrono::nanoseconds, 4> role_kernels{};  // source, contribution, finalization, closure

  bool operator==(const RecurrenceCounterSnapshot&) const = default;
};

// The durations a recurrence call measures around its own steps.
struct RecurrenceCallTimes {
  ElapsedSum wall;
  ElapsedSum model_parameter_setup;
  ElapsedSum momentum_fill;  // the external-momentum tiles
  ElapsedSum accumulation;   // colour reduction and output accumulation
};

// The counters of a direct runtime's profiled runs with the JIT traffic of `pool` (may be null).
RecurrenceCounterSnapshot recurrence_counter_snapshot(const DirectRuntimeProfile& profile,
                                                      const ProcessExecutorPool* pool);

// The recurrence record of a call: the four measured durations and the counter difference, every
// other figure zero. The momentum setup is the external-momentum fill plus the momentum-form fill,
// summed before conversion to seconds.
NativeProfile recurrence_lane_profile_report(const RecurrenceCallTimes& times, const RecurrenceCounterSnapshot& delta);

// The report of `after` - `before`, field by field, each difference floored at zero.
NativeProfile recurrence_profile_delta(const RecurrenceCallTimes& times, const RecurrenceCounterSnapshot& before,
                                       const RecurrenceCounterSnapshot& after);

}  // namespace trindle
