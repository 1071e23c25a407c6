// What the runtime's operations share: their refusals, and the saturating counters and wall-time
// sums of the profiled twins.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "recurrence/direct_runtime/direct_runtime.hpp"

namespace trindle::direct_runtime_detail {

using RuntimeClock = std::chrono::steady_clock;

// InvalidArgument "direct recurrence execution runtime: {}".
[[noreturn]] inline void fail_runtime(std::string message) {
  throw err_direct_recurrence_execution_runtime(std::move(message));
}

inline void add_saturating(std::uint64_t& total, std::uint64_t more) noexcept {
  if (__builtin_add_overflow(total, more, &total)) total = std::numeric_limits<std::uint64_t>::max();
}

// Adds the time since `since` (saturating).
inline void add_elapsed(std::chrono::nanoseconds& total, RuntimeClock::time_point since) noexcept {
  const auto elapsed = std::max(std::chrono::nanoseconds{0},
                                std::chrono::duration_cast<std::chrono::nanoseconds>(RuntimeClock::now() - since));
  total = elapsed > std::chrono::nanoseconds::max() - total ? std::chrono::nanoseconds::max() : total + elapsed;
}

// The clock for a profiled twin, nothing for its plain form.
template <bool kProfiled>
RuntimeClock::time_point profiled_now() noexcept {
  if constexpr (kProfiled) return RuntimeClock::now();
  return {};
}

}  // namespace trindle::direct_runtime_detail
