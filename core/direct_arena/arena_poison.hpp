// Where a run begins to write a current arena. A test build can fill the arena there first, so
// that a test sees whether a run's values depend on what the arena held before it; the engine
// itself leaves the arena as it is.
#pragma once

#include <optional>
#include <span>

namespace trindle {

// Called once per run, before its sources are filled, with the run's whole current planes.
void begin_current_arena_run(std::span<double> real, std::span<double> imag) noexcept;

#ifdef TRINDLE_TEST_HOOKS
namespace current_arena_testing {
// Test seam: the value every entry of a current arena takes as a run begins, or none to leave the
// arena as it is. Tests only; not for concurrent use.
void set_fill(std::optional<double> value) noexcept;
}  // namespace current_arena_testing
#endif

}  // namespace trindle
