// The calling convention of compiled plane kernels: a kernel evaluates one point (the scalar
// kernel) or a chunk of lane-width points (the vector kernel) of a table of planes, each plane a
// contiguous array of binary64 values, one per point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace trindle {

// One raw plane (16 bytes): the address of point 0 and the length in binary64 values. A plane
// table lists the input planes, then the output planes; a complex value has a real and an
// imaginary plane, real first.
struct PlaneDescriptor {
  double* data = nullptr;
  std::uint64_t length = 0;
};
static_assert(std::is_standard_layout_v<PlaneDescriptor> && sizeof(PlaneDescriptor) == 16 &&
              offsetof(PlaneDescriptor, length) == 8);

// (a null pointer, the first kernel argument, the point index, the second kernel argument); 0 for
// success. The two arguments are opaque to whoever drives the kernel: plane kernels take the
// plane descriptors first and the sealed application's parameter block second.
extern "C" {
typedef std::int32_t PlaneKernelEntry(void* reserved, const void* first, std::uint64_t point, const void* second);
}
using PlaneKernelFn = PlaneKernelEntry*;

}  // namespace trindle
