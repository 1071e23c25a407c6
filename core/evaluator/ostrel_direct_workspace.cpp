// The workspaces of recurrence plane executors: scratch and broadcast planes, the broadcast
// cache and the row tables.
#include <bit>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "evaluator/ostrel_direct.hpp"

namespace trindle {
namespace {

// Allocation of a workspace buffer: Internal "could not allocate recurrence {}: {}".
template <typename Allocate>
void allocate_workspace_buffer(std::string_view what, Allocate&& allocate) {
  // An empty string from the callable's run means success; otherwise it holds the reason that ends
  // up in the message.
  const std::string_view failure = allocation_failure(allocate);
  if (!failure.empty()) fail(ErrorKind::Internal, "could not allocate recurrence {}: {}", what, failure);
}

}  // namespace

// Captures addresses, lengths, pitch and momentum shape but no plane contents, so rewriting
// currents or amplitudes in place gives an equal identity, while a moved or resized arena gives a
// different one.
PlaneArenaIdentity PlaneArenaIdentity::of(const DirectWorkspaceView& workspace,
                                          const DirectMomentumView& momenta) noexcept {
  return PlaneArenaIdentity{workspace.current_re,    workspace.current_im,    workspace.current_len,
                            workspace.amplitude_re,  workspace.amplitude_im,  workspace.amplitude_len,
                            momenta.momenta,         momenta.scalar_count,    workspace.point_pitch,
                            momenta.momentum_plane_count, momenta.lorentz_component_count};
}

void ensure_plane_workspace(PlaneExecutorWorkspace& workspace, std::uint64_t pitch, std::uint64_t output_planes,
                            std::uint64_t broadcast_slots) {
  std::uint64_t scratch_length = 0;
  std::uint64_t broadcast_length = 0;
  if (!checked_mul(output_planes, pitch, scratch_length)) fail(ErrorKind::Internal, "recurrence scratch size overflows");
  if (!checked_mul(broadcast_slots, pitch, broadcast_length)) {
    fail(ErrorKind::Internal, "recurrence broadcast size overflows");
  }
  // A matching size returns early without zeroing, so scratch keeps its old values and the
  // broadcast cache keeps its hits.
  if (workspace.sized_pitch == pitch && workspace.scratch.size() == scratch_length &&
      workspace.broadcast.size() == broadcast_length) {
    return;
  }
  // Row tables go first, so a failed allocation below leaves the workspace unbound but with its
  // old buffers and pitch still matching each other.
  clear_row_tables(workspace);
  std::vector<double> scratch;
  std::vector<double> broadcast;
  std::vector<BroadcastCacheEntry> cache;
  allocate_workspace_buffer("scratch planes", [&] { scratch.assign(scratch_length, 0.0); });
  allocate_workspace_buffer("broadcast planes", [&] { broadcast.assign(broadcast_length, 0.0); });
  allocate_workspace_buffer("broadcast cache", [&] { cache.assign(broadcast_slots, BroadcastCacheEntry{}); });
  // Nothing is replaced until all three allocations have succeeded. The cache is new along with
  // the zeroed planes, so no entry describes a value from the old buffer.
  workspace.scratch = std::move(scratch);
  workspace.broadcast = std::move(broadcast);
  workspace.cache = std::move(cache);
  workspace.sized_pitch = pitch;
}

// Fills one broadcast plane with a value, or reuses it if the cache shows it already there; the
// flag returned tells whether the plane was written. The pointer stays good until
// ensure_plane_workspace next replaces the buffers.
BroadcastWrite write_broadcast_slot(PlaneExecutorWorkspace& workspace, std::uint64_t slot, double value) {
  const std::uint64_t pitch = workspace.sized_pitch;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // With pitch 8, slot 3 covers doubles 24 to 32, so the buffer must hold at least 32.
  if (!checked_mul(slot, pitch, start) || !checked_add(start, pitch, end) || end > workspace.broadcast.size()) {
    fail(ErrorKind::Internal, "broadcast plane is outside its persistent workspace");
  }
  if (slot >= workspace.cache.size()) fail(ErrorKind::Internal, "broadcast cache slot is outside its workspace");
  double* plane = workspace.broadcast.data() + start;
  BroadcastCacheEntry& entry = workspace.cache[slot];
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Comparing bits rather than doubles makes 0.0 and -0.0 distinct and lets a repeated NaN hit the
  // cache.
  if (entry.set == 1 && entry.bits == bits) return {plane, false};
  std::fill(plane, plane + pitch, value);
  entry = BroadcastCacheEntry{1, bits};
  return {plane, true};
}

// A parameter is looked up by the projection's own index, an exact factor by the index passed in,
// and a literal needs neither catalog.
double scalar_projection_value(const RecurrenceScalarProjection& projection, std::uint32_t exact_factor,
                               const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  switch (projection.kind) {
    case RecurrenceScalarProjection::Kind::Parameter: {
      if (projection.index >= parameters.count) {
        fail(ErrorKind::Integrity, "recurrence model parameter is outside its split-complex catalog");
      }
      const double* part = projection.imaginary ? parameters.im : parameters.re;
      if (part == nullptr) fail(ErrorKind::Integrity, "recurrence model parameter catalog has a null pointer");
      return part[projection.index];
    }
    case RecurrenceScalarProjection::Kind::ExactFactor:
      if (exact_factor >= factors.count || factors.re == nullptr || factors.im == nullptr) {
        fail(ErrorKind::Integrity, "recurrence exact factor is outside its split-complex catalog");
      }
      return projection.imaginary ? factors.im[exact_factor] : factors.re[exact_factor];
    case RecurrenceScalarProjection::Kind::Literal:
      return projection.value;
  }
  fail_invariant("recurrence scalar projection kind");
}

// Leaves the planes, their cache and the pitch alone, so rebinding need not allocate them again.
void clear_row_tables(PlaneExecutorWorkspace& workspace) noexcept {
  workspace.row_tables.clear();
  workspace.bound = false;
  workspace.descriptor_bytes = 0;
}

}  // namespace trindle
