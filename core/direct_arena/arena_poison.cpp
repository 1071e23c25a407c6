/*
 * In a build with TRINDLE_TEST_HOOKS, overwrites both current planes with a chosen value as a run
 * begins; in other builds the call does nothing.
 */
#include "direct_arena/arena_poison.hpp"

#include <algorithm>

namespace trindle {

#ifdef TRINDLE_TEST_HOOKS
namespace current_arena_testing {
namespace {
std::optional<double> fill;
}  // namespace
void set_fill(std::optional<double> value) noexcept { fill = value; }
}  // namespace current_arena_testing

void begin_current_arena_run(std::span<double> real, std::span<double> imag) noexcept {
  // With no value set, the planes keep their contents.
  if (!current_arena_testing::fill) return;
  std::fill(real.begin(), real.end(), *current_arena_testing::fill);
  std::fill(imag.begin(), imag.end(), *current_arena_testing::fill);
}
#else
void begin_current_arena_run(std::span<double>, std::span<double>) noexcept {}
#endif

}  // namespace trindle
