/*
 * Builds the aligned, zeroed memory that direct-arena executors write into and clears parts of it
 * between uses. A pitch is derived from the tile capacity, and each plane's length is its
 * component count times that pitch. The plane buffers are allocated one by one and their requests
 * summed into the workspace's totals. A new workspace has no active points, so activation must
 * come before a view can be taken. The combined tile path performs these steps itself, adds a
 * momentum buffer with the same pitch, and validates the resulting views together.
 */
#include "direct_arena/storage.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/error.hpp"

namespace trindle {

DirectArenaBuffer allocate_direct_arena_buffer(std::uint64_t length, std::string_view label) {
  DirectArenaBuffer buffer;
  if (length == 0) return buffer;
  // Checked before the addition below, which would otherwise wrap to a tiny allocation for a huge
  // length.
  if (length > std::numeric_limits<std::uint64_t>::max() - kDirectArenaBufferSpare) {
    fail(ErrorKind::InvalidArgument, "{} arena length overflows usize", label);
  }
  const std::uint64_t allocated = length + kDirectArenaBufferSpare;
  // Keeps the byte count within ptrdiff_t, so the later multiplication by 8 in allocated_bytes()
  // cannot overflow either.
  if (allocated > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 8) {
    fail(ErrorKind::Internal, "could not allocate Direct-Arena {} storage: {}", label,
         "memory allocation failed because the computed capacity exceeded the collection's maximum");
  }
  // calloc hands out zero bits for every element, the spare ones included.
  double* block = static_cast<double*>(std::calloc(allocated, sizeof(double)));
  if (block == nullptr) {
    fail(ErrorKind::Internal, "could not allocate Direct-Arena {} storage: {}", label,
         "memory allocation failed because the memory allocator returned an error");
  }
  // Ownership passes to the buffer before the remaining checks, so an exception from either of
  // them still frees the block.
  buffer.storage_.reset(block);
  const auto base = reinterpret_cast<std::uintptr_t>(block);
  // The offset below counts whole doubles, so it can reach a 64-byte boundary only from a base
  // that is a multiple of 8.
  if (base % 8 != 0) fail(ErrorKind::Internal, "Direct-Arena allocation cannot provide binary64 alignment");
  // Unsigned negation gives the distance up to the next boundary. For a base 16 bytes past one, (0
  // - 16) / 8 leaves 6 modulo 8, and 16 + 6 x 8 = 64. An aligned base gives 0, and the largest
  // result is 7, which the spare elements cover.
  const std::uint64_t offset = ((0 - base) / 8) % 8;
  if (offset + length > allocated) fail(ErrorKind::Internal, "aligned Direct-Arena range exceeds its allocation");
  buffer.allocated_ = allocated;
  buffer.offset_ = offset;
  buffer.length_ = length;
  return buffer;
}

void add_direct_arena_requests(std::uint64_t more_requests, std::uint64_t more_bytes, std::uint64_t& requests,
                               std::uint64_t& bytes) {
  // The request count is updated before the byte total is tested, so after a byte overflow the
  // count already includes the new requests.
  if (!checked_add(requests, more_requests, requests)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena allocation request count overflows u64");
  }
  if (!checked_add(bytes, more_bytes, bytes)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena requested byte count overflows u64");
  }
}

void add_direct_arena_request(const DirectArenaBuffer& buffer, std::uint64_t& requests, std::uint64_t& bytes) {
  if (buffer.empty()) return;
  // Bytes include the spare elements: a buffer of 8 usable values counts as one request of 15 x 8
  // = 120 bytes.
  add_direct_arena_requests(1, buffer.allocated_bytes(), requests, bytes);
}

std::uint32_t direct_arena_pitch(std::uint32_t tile_capacity) {
  if (tile_capacity % 8 == 0) return tile_capacity;
  // The sum is formed in 64 bits so that it can exceed u32 and be detected. Capacity 13 gives 8 +
  // 8 = 16, while 4294967289 gives 2^32 and is refused.
  const std::uint64_t pitch = std::uint64_t{tile_capacity & ~std::uint32_t{7}} + 8;
  if (pitch > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "aligned Direct-Arena point stride exceeds u32");
  }
  return static_cast<std::uint32_t>(pitch);
}

namespace {

[[noreturn]] void fail_direct_tile_capacity() {
  fail(ErrorKind::InvalidArgument, "Direct-Arena workspace tile capacity must be positive");
}

}  // namespace

DirectArenaWorkspace DirectArenaWorkspace::create(std::uint32_t current_components, std::uint32_t amplitude_components,
                                                  std::uint32_t tile_capacity) {
  // Zero must be refused here because the pitch function accepts it as a multiple of 8 and would
  // return 0, giving empty planes.
  if (tile_capacity == 0) fail_direct_tile_capacity();
  return allocate_planes(current_components, amplitude_components, tile_capacity, direct_arena_pitch(tile_capacity));
}

// Takes the pitch as given and checks neither it nor the capacity, which lets the packed case use
// pitch 1. Callers must pass a pitch no smaller than the capacity, or the points of one component
// would run into the next.
DirectArenaWorkspace DirectArenaWorkspace::allocate_planes(std::uint32_t current_components,
                                                           std::uint32_t amplitude_components,
                                                           std::uint32_t tile_capacity, std::uint32_t pitch) {
  DirectArenaWorkspace workspace;
  // Widening one factor is enough: the product of two 32-bit values always fits in 64 bits.
  const std::uint64_t current_length = std::uint64_t{current_components} * pitch;
  const std::uint64_t amplitude_length = std::uint64_t{amplitude_components} * pitch;
  workspace.current_real_ = allocate_direct_arena_buffer(current_length, "current real");
  workspace.current_imag_ = allocate_direct_arena_buffer(current_length, "current imaginary");
  workspace.amplitude_real_ = allocate_direct_arena_buffer(amplitude_length, "amplitude real");
  workspace.amplitude_imag_ = allocate_direct_arena_buffer(amplitude_length, "amplitude imaginary");
  for (const DirectArenaBuffer* plane : {&workspace.current_real_, &workspace.current_imag_,
                                         &workspace.amplitude_real_, &workspace.amplitude_imag_}) {
    add_direct_arena_request(*plane, workspace.allocation_requests_, workspace.requested_bytes_);
  }
  workspace.current_components_ = current_components;
  workspace.amplitude_components_ = amplitude_components;
  workspace.tile_capacity_ = tile_capacity;
  workspace.pitch_ = pitch;
  workspace.active_points_ = 0;
  return workspace;
}

void DirectArenaWorkspace::activate(std::uint32_t points) {
  // One comparison rejects both ends of the range: 0 - 1 wraps to 4294967295, which is never below
  // a 32-bit capacity. With capacity 8, 8 points pass as 7 and 9 points fail as 8.
  if (static_cast<std::uint32_t>(points - 1) >= tile_capacity_) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena workspace point count {} is outside 1..={}", points,
         tile_capacity_);
  }
  active_points_ = points;
}

// The view covers the full planes and does not carry the active count. Its pointers refer to
// buffers the workspace owns, so it must not outlive them.
DirectWorkspaceView DirectArenaWorkspace::view() {
  if (active_points_ == 0) fail(ErrorKind::InvalidArgument, "Direct-Arena workspace view requires an active tile");
  DirectWorkspaceView view;
  view.current_re = current_real_.data();
  view.current_im = current_imag_.data();
  view.current_len = current_real_.length();
  view.amplitude_re = amplitude_real_.data();
  view.amplitude_im = amplitude_imag_.data();
  view.amplitude_len = amplitude_real_.length();
  view.point_pitch = pitch_;
  view.validate();
  return view;
}

DirectArenaTileStorage DirectArenaWorkspace::ensure_tile(std::uint32_t current_components,
                                                         std::uint32_t amplitude_components,
                                                         std::uint32_t momentum_scalars_per_point,
                                                         std::uint32_t momentum_planes,
                                                         std::uint16_t lorentz_components, std::uint32_t tile_capacity,
                                                         bool packed_singleton, const DirectSplitPlanes& parameters,
                                                         const DirectSplitPlanes& factors) {
  DirectArenaTileStorage storage;
  std::uint32_t tile = 1;
  if (packed_singleton) {
    // A packed single point ignores the tile_capacity argument, even when it is zero, and stores
    // its components contiguously.
    storage.workspace = allocate_planes(current_components, amplitude_components, 1, 1);
  } else {
    if (tile_capacity == 0) fail_direct_tile_capacity();
    storage.workspace =
        allocate_planes(current_components, amplitude_components, tile_capacity, direct_arena_pitch(tile_capacity));
    tile = tile_capacity;
  }
  // The view taken below needs an active tile, so the full capacity is activated. The returned
  // storage keeps that setting until activate is called again.
  storage.workspace.activate(tile);
  const std::uint32_t pitch = storage.workspace.point_pitch();
  // Momentum shares the workspace's pitch, so a point has the same position within a row in both.
  // This buffer is not included in the workspace's request totals.
  storage.momentum = allocate_direct_arena_buffer(std::uint64_t{momentum_scalars_per_point} * pitch,
                                                  packed_singleton ? "packed singleton momentum" : "momentum");
  const DirectWorkspaceView workspace = storage.workspace.view();
  DirectMomentumView momenta;
  momenta.momenta = storage.momentum.data();
  momenta.scalar_count = storage.momentum.length();
  momenta.momentum_plane_count = momentum_planes;
  momenta.lorentz_component_count = lorentz_components;
  momenta.point_pitch = pitch;
  validate_direct_executor_views(workspace, momenta, parameters, factors);
  return storage;
}

void clear_direct_plane_range(std::span<double> real, std::span<double> imag, std::uint32_t component_count,
                              std::uint32_t pitch, std::uint32_t active, std::uint32_t first, std::uint32_t count,
                              std::string_view label) {
  if (active == 0 || active > pitch) {
    fail(ErrorKind::InvalidArgument, "direct {} clear requires an active count within its physical pitch", label);
  }
  if (count == 0) fail(ErrorKind::InvalidArgument, "direct {} clear range must contain a component", label);
  const std::uint64_t length = std::uint64_t{component_count} * pitch;
  if (real.size() != length || imag.size() != length) {
    fail(ErrorKind::InvalidArgument, "direct {} split storage has an inconsistent length", label);
  }
  std::uint32_t end = 0;
  // The overflow test matters because first = 4294967295 with count = 1 would wrap to an end of 0
  // and pass the bound.
  if (__builtin_add_overflow(first, count, &end) || end > component_count) {
    fail(ErrorKind::InvalidArgument, "direct {} clear range is out of bounds", label);
  }
  const std::size_t bytes = std::size_t{active} * sizeof(double);
  double* re = real.data() + std::uint64_t{first} * pitch;
  double* im = imag.data() + std::uint64_t{first} * pitch;
  // With every slot active the rows have no gaps, so one memset per plane covers the whole range.
  // All-zero bytes are +0.0 in binary64.
  if (active == pitch) {
    const std::size_t all = std::size_t{count} * pitch * sizeof(double);
    std::memset(re, 0, all);
    std::memset(im, 0, all);
    return;
  }
  // Only the active slots of each row are cleared, and the rest keep their old values. With pitch
  // 8, active 5, first 2 and count 2, elements 16 to 20 and 24 to 28 become zero.
  for (std::uint32_t k = 0; k < count; ++k, re += pitch, im += pitch) {
    std::memset(re, 0, bytes);
    std::memset(im, 0, bytes);
  }
}

}  // namespace trindle
