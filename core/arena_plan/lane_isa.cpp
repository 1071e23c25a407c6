/*
 * Picks the instruction set for the lane kernels from the processor's widest set, a process-wide
 * override and a per-thread flag. The override wins over detection; the flag then only lowers
 * AVX-512 to AVX2 for one-point queries. Both scope classes put back the value they found, so
 * nested instances must end in reverse order of creation.
 */
#include "arena_plan/lane_isa.hpp"

#include <atomic>

#include "common/error.hpp"

namespace trindle {
namespace {

// The override of a ScopedLaneIsa: -1 for none, else the set's value.
std::atomic<int> g_lane_isa_override{-1};

LaneIsa widest_host_lane_isa() noexcept {
  __builtin_cpu_init();
  // AVX2 and FMA are required too, so a higher set implies the lower ones, which the ordered
  // comparison in `lane_isa_available` relies on.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return LaneIsa::avx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return LaneIsa::avx2;
  return LaneIsa::baseline;
}

LaneIsa host_lane_isa() noexcept {
  static const LaneIsa widest = widest_host_lane_isa();
  return widest;
}

// The set in force, inline for both entries below: a point alone asks for it once per kernel call.
inline LaneIsa lane_isa_in_force() noexcept {
  // Relaxed suffices: the integer is the whole message and publishes no other data.
  const int forced = g_lane_isa_override.load(std::memory_order_relaxed);
  return forced < 0 ? host_lane_isa() : static_cast<LaneIsa>(forced);
}

}  // namespace

bool lane_isa_available(LaneIsa isa) noexcept {
  return static_cast<int>(isa) <= static_cast<int>(host_lane_isa());
}

LaneIsa active_lane_isa() noexcept { return lane_isa_in_force(); }

namespace {
thread_local bool t_narrow_point = false;
}  // namespace

LaneIsa one_point_lane_isa() noexcept {
  const LaneIsa isa = lane_isa_in_force();
  // A forced AVX-512 is narrowed as well.
  return isa == LaneIsa::avx512 && t_narrow_point ? LaneIsa::avx2 : isa;
}

NarrowPointScope::NarrowPointScope(bool narrow) noexcept : previous_(t_narrow_point) { t_narrow_point = narrow; }

NarrowPointScope::~NarrowPointScope() { t_narrow_point = previous_; }

ScopedLaneIsa::ScopedLaneIsa(LaneIsa isa) {
  TRINDLE_INVARIANT(lane_isa_available(isa), "forced lane instruction set");
  const int before = g_lane_isa_override.exchange(static_cast<int>(isa));
  // With no earlier override `previous_` stays empty, and the destructor stores -1 again.
  if (before >= 0) previous_ = static_cast<LaneIsa>(before);
}

ScopedLaneIsa::~ScopedLaneIsa() {
  g_lane_isa_override.store(previous_ ? static_cast<int>(*previous_) : -1);
}

}  // namespace trindle
