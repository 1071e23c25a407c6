// Running the kernel calls of an eager schedule over the active tile of an arena: a native
// DirectTable receives the whole call at once through its call view; a plane application is
// driven row by row through raw plane descriptors, writing in place when a row has one unit-factor
// overwrite group, otherwise into the scratch, from which its outputs are scaled and distributed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "direct_arena/eager/eager_table.hpp"

namespace trindle {

// What a native DirectTable is called with (88 bytes, the layout the libraries are built against).
struct EagerDirectCallView {
  const std::uint8_t* invocation_table;
  std::uint32_t invocation_row_count;
  std::uint32_t invocation_row_stride;  // bytes
  const std::uint8_t* attachment_table;
  std::uint32_t attachment_row_count;
  std::uint32_t attachment_row_stride;  // bytes
  const EagerDirectPlaneDescriptor* planes;
  std::uint32_t plane_count;
  std::uint32_t scalar_count;
  const std::uint64_t* scalars;  // null without scalars
  const double* factor_real;
  const double* factor_imag;
  std::uint32_t factor_count;
  std::uint32_t reserved;  // 0
  std::uint32_t point_count;
  std::uint32_t padding;
};
static_assert(sizeof(EagerDirectCallView) == 88 && offsetof(EagerDirectCallView, planes) == 32 &&
              offsetof(EagerDirectCallView, factor_count) == 72 && offsetof(EagerDirectCallView, point_count) == 80);

// Runs `calls` in order over points 0 to `points` - 1 of the tile; the first failure ends the list,
// the effects of the calls and rows before it stay. Errors as documented in the implementation.
void run_eager_direct_calls(std::span<const EagerDirectCall> calls, EagerDirectTableWorkspace& table,
                            std::uint32_t points);

}  // namespace trindle
