// What a resolved evaluation through the persisted-helicity route counts, and the counter record
// its profile is built from.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/recurrence/lane/recurrence_profile.hpp"

namespace trindle {

// The sums over a call's tiles, each saturating at 2^32 - 1 (the momentum scalar values at
// 2^64 - 1): tiles, the family's source selections, and calls and rows per role.
struct PersistedCallCounts {
  std::uint32_t tiles = 0;
  std::uint32_t source_selections = 0;
  std::uint32_t contribution_calls = 0;
  std::uint32_t contribution_rows = 0;
  std::uint32_t finalization_calls = 0;
  std::uint32_t finalization_rows = 0;
  std::uint32_t closure_calls = 0;
  std::uint32_t closure_rows = 0;
  std::uint64_t momentum_scalar_values = 0;
};

// The record of a persisted call: every tile is one schedule execution and one source call over
// the family's source selections; all calls and all rows are the sums over the roles, sources
// included; `execution` is the inclusive schedule time. Every other figure is zero.
RecurrenceCounterSnapshot persisted_counter_record(const PersistedCallCounts& counts, std::chrono::nanoseconds execution);

}  // namespace trindle
