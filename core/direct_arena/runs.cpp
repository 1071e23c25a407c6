/*
 * Calls already bound kernels in the order a schedule lists them and adds their costs to a
 * profile. A run enters through the sector function, which picks the full schedule or that of a
 * single sector, zeroes the amplitude components listed for that sector, and then runs the current
 * stages followed by the amplitude list. The runner itself hands nothing from one kernel to the
 * next, so the order of the lists has to respect the data dependencies between them. A failure
 * ends the run at once and keeps the counts added so far.
 */
#include "direct_arena/runs.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "common/error.hpp"

namespace trindle {

namespace {

constexpr std::uint64_t kRunsU32Max = std::numeric_limits<std::uint32_t>::max();

// The range is half open, so a point count equal to the stride still fits. A nonzero status from
// the kernel becomes an Evaluation failure that carries its display name.
void run_native_kernel(BoundNativeKernel& kernel, std::uint32_t points) {
  if (points == 0) fail(ErrorKind::InvalidArgument, "native compiled DirectApplication point count must be positive");
  if (points > kernel.stride) {
    fail(ErrorKind::InvalidArgument, "native compiled DirectApplication point range {}..{} exceeds physical stride {}", 0,
         points, kernel.stride);
  }
  const std::int32_t status = kernel.application.call(kernel.input_planes, kernel.scalar_inputs, kernel.output_planes, 0, points);
  if (status != 0) {
    fail(ErrorKind::Evaluation, "native compiled DirectApplication {} returned status {}", kernel.application.display_name,
         status);
  }
}

// `broadcasts` holds one row of `stride` equal doubles per broadcast source, in the same order.
// Rows whose source has changed since the last refill are rewritten before the plane table runs.
void run_ostrel_kernel(BoundOstrelKernel& kernel, std::uint32_t points) {
  if (points == 0) fail(ErrorKind::InvalidArgument, "compiled Direct-Arena point count must be positive");
  if (points > kernel.stride) {
    fail(ErrorKind::InvalidArgument, "compiled Direct-Arena point range {}..{} exceeds physical stride {}", 0, points,
         kernel.stride);
  }
  double* plane = kernel.broadcasts.data();
  for (CompiledScalarBroadcast& broadcast : kernel.broadcast_sources) {
    if (!broadcast.literal) {
      const double value = *broadcast.source;
      // Compares bit patterns, not values: with `!=` a NaN would be refilled on every run, and a
      // change from 0.0 to -0.0 would go unnoticed.
      if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(broadcast.last_value)) {
        // Fills the whole stride and not just `points`, so a later run over more points can reuse
        // the row while the value stays the same.
        std::fill(plane, plane + kernel.stride, value);
        broadcast.last_value = value;
        add_saturating(kernel.broadcast_bytes, std::uint64_t{kernel.stride} * 8);
      }
    }
    // Literal rows are skipped over too; otherwise the next source would be written into the wrong
    // row.
    plane += kernel.stride;
  }
  try {
    run_ostrel_plane_table(kernel.leaf.application, kernel.table, points);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Evaluation, "compiled plane application {} failed: {}", kernel.leaf.application.label, error.message());
  }
}

}  // namespace

void run_compiled_kernel_list(std::span<BoundCompiledKernel> kernels, std::uint32_t point_count,
                              std::span<const std::uint64_t> indices, DirectArenaProfile& profile) {
  for (const std::uint64_t index : indices) {
    TRINDLE_INVARIANT(index < kernels.size(), "compiled Direct-Arena schedule index");
    BoundCompiledKernel& kernel = kernels[index];
    if (auto* native = std::get_if<BoundNativeKernel>(&kernel)) {
      run_native_kernel(*native, point_count);
    } else {
      BoundOstrelKernel& ostrel = std::get<BoundOstrelKernel>(kernel);
      run_ostrel_kernel(ostrel, point_count);
      // Unlike the saturating counters below, this one treats overflow as an Internal failure.
      if (__builtin_add_overflow(profile.scalar_broadcast_refresh_bytes, ostrel.broadcast_bytes,
                                 &profile.scalar_broadcast_refresh_bytes)) {
        fail(ErrorKind::Internal, "compiled scalar broadcast traffic counter overflows u64");
      }
      // The bytes now belong to the profile; without the reset the next run would count them
      // again.
      ostrel.broadcast_bytes = 0;
    }
    // Reached only when the kernel succeeded, so a failed call is not counted here.
    add_saturating(profile.call_count, 1);
    add_saturating(profile.kernel_launch_count, 1);
    add_saturating(profile.points_processed, point_count);
  }
}

void check_no_forbidden_direct_traffic(CompiledBoundStages& kernels, const CompiledRunSchedule& schedule,
                                       std::uint32_t point_count, DirectArenaProfile& profile) {
  const std::size_t stages = std::min(kernels.stages.size(), schedule.stages.size());
  for (std::size_t i = 0; i < stages; ++i) {
    run_compiled_kernel_list(kernels.stages[i], point_count, schedule.stages[i], profile);
  }
  run_compiled_kernel_list(kernels.amplitude, point_count, schedule.amplitude, profile);
  // The check reads the profile, so it has to follow both the stage lists and the amplitude list.
  check_forbidden_direct_traffic(profile);
}

namespace {

const CompiledSectorSchedule& sector_schedule(const CompiledSectorSchedules& sectors, std::int64_t sector) {
  const auto found = sectors.find(sector);
  if (found == sectors.end()) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena has no cold-bound schedule for materialized sector {}", sector);
  }
  return found->second;
}

}  // namespace

std::uint32_t checked_tile_points(const DirectArenaWorkspace& workspace, std::uint64_t point_count) {
  if (point_count > kRunsU32Max) fail(ErrorKind::InvalidArgument, "compiled point count exceeds u32");
  if (point_count == 0 || point_count != workspace.active_point_count()) {
    fail(ErrorKind::InvalidArgument, "compiled Direct-Arena point count does not match the active tile");
  }
  return static_cast<std::uint32_t>(point_count);
}

void execute_compiled_direct_arena_sector(CompiledBoundStages& kernels, const CompiledRunSchedule& full_schedule,
                                          DirectArenaWorkspace& workspace, DirectArenaProfile& profile,
                                          const CompiledSectorSchedules& sectors,
                                          const std::set<std::int64_t>* selection, std::uint64_t point_count) {
  if (selection == nullptr || selection->size() >= 2) {
    if (selection != nullptr) {
      // Called only for its failure on an unknown sector; the schedule found is not used, because
      // several sectors share the full one.
      for (const std::int64_t sector : *selection) sector_schedule(sectors, sector);
    }
    const std::uint32_t points = checked_tile_points(workspace, point_count);
    check_no_forbidden_direct_traffic(kernels, full_schedule, points, profile);
    return;
  }
  if (selection->empty()) fail(ErrorKind::InvalidArgument, "compiled Direct-Arena color selection cannot be empty");
  const CompiledSectorSchedule& sector = sector_schedule(sectors, *selection->begin());
  DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  const std::vector<std::uint64_t>& clears = sector.amplitude_clears;
  // Joins consecutive components into one clear. For clears 2, 3, 4, 7 the first pass gives start
  // 2 and length 3, the second start 7 and length 1. This relies on the list being ascending.
  for (std::size_t k = 0; k < clears.size();) {
    std::size_t end = k + 1;
    while (end < clears.size() && clears[end] == clears[end - 1] + 1) ++end;
    const std::uint64_t start = clears[k];
    const std::uint64_t length = end - k;
    if (start > kRunsU32Max) fail(ErrorKind::Integrity, "compiled amplitude clear start exceeds u32");
    if (length > kRunsU32Max) fail(ErrorKind::Integrity, "compiled amplitude clear length exceeds u32");
    clear_direct_plane_range(planes.amplitude_real, planes.amplitude_imag, workspace.amplitude_component_count(),
                             workspace.point_pitch(), workspace.active_point_count(), static_cast<std::uint32_t>(start),
                             static_cast<std::uint32_t>(length), "amplitude arena");
    // 16 bytes are one real and one imaginary double per point: 3 components over 256 points add
    // 12288 bytes.
    add_saturating(profile.amplitude_clear_bytes, length * workspace.active_point_count() * 16);
    k = end;
  }
  const std::uint32_t points = checked_tile_points(workspace, point_count);
  check_no_forbidden_direct_traffic(kernels, sector.schedule, points, profile);
}

}  // namespace trindle
