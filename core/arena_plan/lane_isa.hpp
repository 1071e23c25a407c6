// The instruction sets the lane kernels of the colour algebra are compiled for. Each kernel exists
// once per set, built from one source with the same operations in the same order and never
// contracted, so every set gives the same bits; the widest one the processor runs is chosen at
// run time.
#pragma once

#include <cstdint>
#include <optional>

namespace trindle {

enum class LaneIsa : std::uint8_t {
  baseline = 0,  // x86-64 with SSE2; fused multiply-adds through the math library
  avx2 = 1,      // AVX2 and FMA
  avx512 = 2,    // AVX-512 F, DQ and VL, with 512-bit vectors
};

// True when this processor runs kernels built for `isa`.
bool lane_isa_available(LaneIsa isa) noexcept;

// The set the kernels use: the widest available one, unless a `ScopedLaneIsa` says otherwise.
LaneIsa active_lane_isa() noexcept;

// The set the single-point row kernels of a point alone use on this thread: the active set, but
// AVX2 in place of AVX-512 while a `NarrowPointScope` asks for it. The two give the same bits. A
// point alone whose work has no 512-bit kernel that fills its lanes (an interaction stage) runs
// faster on 256-bit instructions: its scattered 512-bit ones lower the core's clock for all of it.
LaneIsa one_point_lane_isa() noexcept;

// While an instance made with `narrow` set lives, `one_point_lane_isa` gives AVX2 in place of
// AVX-512 on this thread. Instances nest; each restores what it replaced.
class NarrowPointScope {
 public:
  explicit NarrowPointScope(bool narrow) noexcept;
  ~NarrowPointScope();
  NarrowPointScope(const NarrowPointScope&) = delete;
  NarrowPointScope& operator=(const NarrowPointScope&) = delete;

 private:
  bool previous_;
};

// Test seam: while an instance lives, `active_lane_isa` returns `isa` (which must be available),
// process-wide. Instances nest; each restores what it replaced.
class ScopedLaneIsa {
 public:
  explicit ScopedLaneIsa(LaneIsa isa);
  ~ScopedLaneIsa();
  ScopedLaneIsa(const ScopedLaneIsa&) = delete;
  ScopedLaneIsa& operator=(const ScopedLaneIsa&) = delete;

 private:
  std::optional<LaneIsa> previous_;
};

}  // namespace trindle
