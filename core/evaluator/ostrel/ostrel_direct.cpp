/*
 * Runs a scalar and an optional vector kernel over a range of points in ascending order, sharing
 * one result that the scalar lambda fills in. A vector status is never reported itself, so a
 * failing point and its status come from a scalar call.
 */
#include "evaluator/ostrel/ostrel_direct.hpp"

#include <exception>

#include "common/caught_failure.hpp"
#include "common/error.hpp"

namespace trindle {

PlaneKernelRun run_plane_kernel_points(PlaneKernelFn scalar, PlaneKernelFn vector, std::uint64_t lanes,
                                       const void* first, const void* second, std::uint64_t count) {
  PlaneKernelRun run;
  // Points [from, to) with the scalar kernel; false once one fails.
  auto scalar_points = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t point = from; point < to; ++point) {
      const std::int32_t status = scalar(nullptr, first, point, second);
      if (status != 0) {
        run = {true, point, status};
        return false;
      }
    }
    return true;
  };
  try {
    if (lanes < 2 || vector == nullptr || count < lanes) {
      scalar_points(0, count);
      return run;
    }
    std::uint64_t start = 0;
    // Subtracting cannot wrap, because start never passes count. With 10 points and 4 lanes,
    // chunks start at 0 and 4, and points 8 and 9 remain.
    for (; count - start >= lanes; start += lanes) {
      if (vector(nullptr, first, start, second) != 0 && !scalar_points(start, start + lanes)) return run;
    }
    scalar_points(start, count);
    return run;
  } catch (...) {
    fail(ErrorKind::Evaluation, "OstRel panicked while executing a plane kernel: {}",
         caught_failure_text(std::current_exception()));
  }
}

}  // namespace trindle
