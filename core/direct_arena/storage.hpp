// Direct-Arena storage: zero-filled binary64 buffers whose first usable element lies on a 64-byte
// boundary, the workspace of one point tile (current and amplitude planes, split complex), the
// tile storage that pairs a workspace with its momentum buffer, and the clear of a component range
// of a split plane pair.
//
// Layout: component k of point p is element k x pitch + p; the pitch is the tile capacity rounded
// up to a multiple of 8 (or 1 for a packed single point), so every component row of a plane starts
// on a 64-byte boundary.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "arena_plan/abi.hpp"

namespace trindle {

// One owned, zero-filled region of binary64 values. The 64-byte start is obtained by reserving 7
// spare elements and skipping to the first aligned one; an empty buffer owns nothing.
class DirectArenaBuffer {
 public:
  DirectArenaBuffer() = default;

  std::span<double> as_mut_slice() noexcept { return {storage_.get() == nullptr ? nullptr : storage_.get() + offset_, length_}; }
  std::span<const double> as_slice() const noexcept {
    return {storage_.get() == nullptr ? nullptr : storage_.get() + offset_, length_};
  }
  double* data() noexcept { return as_mut_slice().data(); }
  const double* data() const noexcept { return as_slice().data(); }
  std::uint64_t length() const noexcept { return length_; }
  std::uint64_t allocated() const noexcept { return allocated_; }
  std::uint64_t offset() const noexcept { return offset_; }
  bool empty() const noexcept { return length_ == 0; }
  // The bytes this buffer asked for: allocated elements x 8.
  std::uint64_t allocated_bytes() const noexcept { return allocated_ * 8; }

 private:
  friend DirectArenaBuffer allocate_direct_arena_buffer(std::uint64_t length, std::string_view label);
  struct FreeBlock {
    void operator()(double* block) const noexcept { std::free(block); }
  };
  std::unique_ptr<double, FreeBlock> storage_;
  std::uint64_t allocated_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

// The elements a nonempty buffer asks for beyond its length, to start on a 64-byte boundary.
inline constexpr std::uint64_t kDirectArenaBufferSpare = 7;

// The bytes the four planes of a workspace ask for beyond their lengths: the spare elements of each
// nonempty plane (two current planes with current components, two amplitude planes with amplitude
// components), at most 224.
constexpr std::uint64_t direct_arena_workspace_spare_bytes(std::uint32_t current_components,
                                                           std::uint32_t amplitude_components) noexcept {
  return 2 * 8 * kDirectArenaBufferSpare * ((current_components > 0 ? 1 : 0) + (amplitude_components > 0 ? 1 : 0));
}

// A buffer of `length` usable zeros; `label` names the plane in messages. InvalidArgument "{}
// arena length overflows usize" above 2^64 - 8; Internal "could not allocate Direct-Arena {}
// storage: {}", "Direct-Arena allocation cannot provide binary64 alignment" and "aligned
// Direct-Arena range exceeds its allocation".
DirectArenaBuffer allocate_direct_arena_buffer(std::uint64_t length, std::string_view label);

// Adds one buffer's request to running totals (InvalidArgument "Direct-Arena allocation request
// count overflows u64", "Direct-Arena requested byte count overflows u64"); empty buffers count
// nothing.
void add_direct_arena_request(const DirectArenaBuffer& buffer, std::uint64_t& requests, std::uint64_t& bytes);
void add_direct_arena_requests(std::uint64_t more_requests, std::uint64_t more_bytes, std::uint64_t& requests,
                               std::uint64_t& bytes);

// The pitch of a tile: the capacity rounded up to a multiple of 8; InvalidArgument "aligned
// Direct-Arena point stride exceeds u32" when that does not fit.
std::uint32_t direct_arena_pitch(std::uint32_t tile_capacity);

struct DirectArenaTileStorage;

// The current and amplitude planes of one point tile.
class DirectArenaWorkspace {
 public:
  DirectArenaWorkspace() = default;

  // InvalidArgument "Direct-Arena workspace tile capacity must be positive", the pitch's error,
  // then the allocation errors of the four planes ("current real", "current imaginary",
  // "amplitude real", "amplitude imaginary").
  static DirectArenaWorkspace create(std::uint32_t current_components, std::uint32_t amplitude_components,
                                     std::uint32_t tile_capacity);
  static DirectArenaWorkspace allocate_planes(std::uint32_t current_components, std::uint32_t amplitude_components,
                                              std::uint32_t tile_capacity, std::uint32_t pitch);

  // Makes the first `points` slots of each row the active tile; InvalidArgument "Direct-Arena
  // workspace point count {} is outside 1..={}" leaves the workspace unchanged.
  void activate(std::uint32_t points);

  struct Planes {
    std::span<double> current_real, current_imag, amplitude_real, amplitude_imag;
  };
  Planes planes_mut() noexcept {
    return {current_real_.as_mut_slice(), current_imag_.as_mut_slice(), amplitude_real_.as_mut_slice(),
            amplitude_imag_.as_mut_slice()};
  }

  struct ConstPlanes {
    std::span<const double> current_real, current_imag, amplitude_real, amplitude_imag;
  };
  ConstPlanes planes() const noexcept {
    return {current_real_.as_slice(), current_imag_.as_slice(), amplitude_real_.as_slice(), amplitude_imag_.as_slice()};
  }

  // The checked view of the whole planes; InvalidArgument "Direct-Arena workspace view requires an
  // active tile" before any activation.
  DirectWorkspaceView view();

  // A workspace and momentum buffer for one tile, proven to pass every executor-view check together
  // with `parameters` and `factors`.
  static DirectArenaTileStorage ensure_tile(std::uint32_t current_components, std::uint32_t amplitude_components,
                                            std::uint32_t momentum_scalars_per_point, std::uint32_t momentum_planes,
                                            std::uint16_t lorentz_components, std::uint32_t tile_capacity,
                                            bool packed_singleton, const DirectSplitPlanes& parameters,
                                            const DirectSplitPlanes& factors);

  std::uint64_t allocation_request_count() const noexcept { return allocation_requests_; }
  std::uint64_t requested_byte_count() const noexcept { return requested_bytes_; }
  std::uint32_t current_component_count() const noexcept { return current_components_; }
  std::uint32_t amplitude_component_count() const noexcept { return amplitude_components_; }
  std::uint32_t tile_capacity() const noexcept { return tile_capacity_; }
  std::uint32_t point_pitch() const noexcept { return pitch_; }
  std::uint32_t active_point_count() const noexcept { return active_points_; }

 private:
  DirectArenaBuffer current_real_;
  DirectArenaBuffer current_imag_;
  DirectArenaBuffer amplitude_real_;
  DirectArenaBuffer amplitude_imag_;
  std::uint64_t allocation_requests_ = 0;
  std::uint64_t requested_bytes_ = 0;
  std::uint32_t current_components_ = 0;
  std::uint32_t amplitude_components_ = 0;
  std::uint32_t tile_capacity_ = 0;
  std::uint32_t pitch_ = 0;
  std::uint32_t active_points_ = 0;
};

// A workspace together with the momentum buffer of the same tile.
struct DirectArenaTileStorage {
  DirectArenaWorkspace workspace;
  DirectArenaBuffer momentum;
};

// Sets components [first, first + count) of both planes to +0.0 for the first `active` points.
// InvalidArgument, naming `label`: "direct {} clear requires an active count within its physical
// pitch", "direct {} clear range must contain a component", "direct {} split storage has an
// inconsistent length", "direct {} clear range is out of bounds".
void clear_direct_plane_range(std::span<double> real, std::span<double> imag, std::uint32_t component_count,
                              std::uint32_t pitch, std::uint32_t active, std::uint32_t first, std::uint32_t count,
                              std::string_view label);

}  // namespace trindle
