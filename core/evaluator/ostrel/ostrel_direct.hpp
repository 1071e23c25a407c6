// Driving compiled plane kernels over the points of a plane table.
#pragma once

#include <cstdint>

#include "evaluator/ostrel/plane_kernel.hpp"

namespace trindle {

// How a run ended: completed, or failed at `point` with the kernel's nonzero `status`.
struct PlaneKernelRun {
  bool failed = false;
  std::uint64_t point = 0;
  std::int32_t status = 0;
};

// Runs points 0 to `count` - 1. With a vector kernel and `lanes` of at least 2, every whole chunk
// of `lanes` points is one vector call; a chunk whose vector call fails is run again point by
// point with the scalar kernel, to find the failing point, and the run goes on when none fails.
// The points after the last whole chunk, and every point when there is no vector kernel or too
// few points, run with the scalar kernel in ascending order. The first failing scalar call ends
// the run. A failure thrown out of a kernel is caught: Evaluation "OstRel panicked while
// executing a plane kernel: {}" with its text.
PlaneKernelRun run_plane_kernel_points(PlaneKernelFn scalar, PlaneKernelFn vector, std::uint64_t lanes,
                                       const void* first, const void* second, std::uint64_t count);

}  // namespace trindle
