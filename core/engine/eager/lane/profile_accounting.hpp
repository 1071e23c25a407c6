// The accounting of the eager lane's profiled evaluations: the durations of the Direct-Arena's phase
// record summed as durations and read as seconds, the check that the record's phases stay within
// its total, and the per-point totals of resolved values.
//
// The phase record is the arena's `EagerDirectProfile` (direct_arena/eager/eager_run.hpp). Messages show
// it as an `EagerExecutionProfile`, whose fields are, in this order, the arena's:
//   initialize                tile_preparation
//   gather                    input_setup
//   kernel_call               invocations
//   invocation_scatter        finalization_copies
//   finalization              finalizations
//   closure                   closures
//   reduction                 reduction
//   copy_out                  output_copy
//   total                     wall_time
//   backend_call_count        kernel_calls
//   internal_scratch_bytes    kernel_staging_bytes
//   internal_broadcast_bytes  parameter_binding_bytes
#pragma once

#include <cstdint>
#include <vector>

namespace trindle {

struct EagerDirectDuration;
struct EagerDirectProfile;
struct ResolvedValues;

// a + b, carrying at 10^9 nanoseconds; the largest duration (2^64 - 1 seconds and 999999999
// nanoseconds) when the sum does not fit.
EagerDirectDuration eager_duration_sum(const EagerDirectDuration& a, const EagerDirectDuration& b) noexcept;

// Whole seconds plus nanoseconds / 10^9.
double eager_duration_seconds(const EagerDirectDuration& duration) noexcept;

// Fails unless the record's eight phases (tile preparation, input setup, invocations, finalization
// copies, finalizations, closures, reduction, output copy), added as durations in that order, come
// to at most its total plus one nanosecond: Internal "eager runtime profile phases account for
// {:.9}s, exceeding the aggregate {:.9}s: {:?}", with the sum and the total in seconds and the
// record in its debug form, "EagerExecutionProfile { initialize: 0.000000001s, ..., total: ...,
// backend_call_count: 0, ... }": each field by its name above, in that order, a duration as whole
// seconds, a point and nine digits of nanoseconds followed by "s".
void check_profile_phase_total(const EagerDirectProfile& profile);

// The totals of the consecutive blocks of H × C values (H and C the counts of selected helicity and
// colour positions), each summed in order from -0: one total per complete block, a shorter tail
// left out. With H × C = 0, one zero per point.
std::vector<double> sum_value_blocks(const ResolvedValues& resolved);

}  // namespace trindle
