// Colour reduction of a tile through a convolution-kernel contraction: for one component (one
// resolved helicity), the amplitudes of every local colour group are gathered from the
// Direct-Arena destination planes into the workspace, the residual pairs are contracted directly,
// every channel block is transformed over S_n and the channel pairs are contracted in the Fourier
// domain. The colour sum of each lane is then in the workspace's reduced values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"

namespace trindle {

// The amplitude planes of a tile: destination d's value for point l is real[d * stride + l] +
// i imaginary[d * stride + l], l < tile.
struct AmplitudeDestinationPlanes {
  std::span<const double> real;
  std::span<const double> imaginary;
  std::size_t tile = 0;
  std::size_t stride = 0;
  std::size_t destination_count = 0;
};

// The same planes with the caller's per-destination records, of which only `resolved_helicity`
// (u32) is read; in selected-helicity mode every destination read must belong to the selected
// helicity.
template <typename Record>
struct HelicityAmplitudeDestinationPlanes {
  std::optional<std::uint32_t> selected_helicity;
  std::span<const double> real;
  std::span<const double> imaginary;
  std::span<const Record> records;
  std::uint32_t tile = 0;
  std::uint32_t stride = 0;
  std::uint32_t destination_count = 0;
};

// Where the amplitudes of one component are.
template <typename Planes>
struct SymmetricGroupReductionSource {
  const RecurrenceColorContraction& contraction;
  std::uint32_t component = 0;
  const Planes& destinations;
};

// Reduces points 0 .. lanes-1 of the tile. Argument and shape failures (a lane count of 0 or
// beyond the budget: InvalidArgument; a workspace made for another reduction: Integrity) come
// before any amplitude is read; a missing or short destination plane is Integrity and leaves the
// reduced values unusable.
void symmetric_group_color_reduce(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                                  std::size_t lanes,
                                  const SymmetricGroupReductionSource<AmplitudeDestinationPlanes>& source);

template <typename Record>
void symmetric_group_color_reduce_for_helicity(
    const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace, std::size_t lanes,
    const SymmetricGroupReductionSource<HelicityAmplitudeDestinationPlanes<Record>>& source);

namespace symmetric_group_reduce_detail {

// Steps before the gather: the workspace grown and checked, the reduced values zeroed.
void begin_reduction(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                     std::size_t lanes);
// The destination of local group `local` of `component`.
std::uint32_t local_group_destination(const RecurrenceColorContraction& contraction, std::uint32_t component,
                                      std::size_t local);
// Copies the lanes of destination `destination` into local group `local`'s gathered values.
void gather_destination(SymmetricGroupWorkspace& workspace, std::size_t local, std::size_t lanes,
                        std::span<const double> real, std::span<const double> imaginary, std::uint64_t destination,
                        std::uint64_t stride, std::uint64_t tile);
[[noreturn]] void fail_absent_real_destination();
// Residual pairs, channel transforms and the Fourier-domain contraction.
void finish_reduction(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                      std::size_t lanes);
// The same for lanes that are each reduced alone: every lane's reduced value has the bits that a
// reduction of that lane as the only one gives (the transforms and contraction of a single lane).
// The lanes' residual pairs and transforms run together where a lane has the same bits among
// others, the contraction lane by lane through the single-lane forms. The gathered values are
// overwritten.
void finish_reduction_lanes_alone(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                                  std::size_t lanes);

}  // namespace symmetric_group_reduce_detail

template <typename Record>
void symmetric_group_color_reduce_for_helicity(
    const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace, std::size_t lanes,
    const SymmetricGroupReductionSource<HelicityAmplitudeDestinationPlanes<Record>>& source) {
  namespace detail = symmetric_group_reduce_detail;
  detail::begin_reduction(reduction, workspace, lanes);
  const HelicityAmplitudeDestinationPlanes<Record>& planes = source.destinations;
  for (std::size_t local = 0; local < reduction.local_group_count; ++local) {
    const std::uint32_t destination = detail::local_group_destination(source.contraction, source.component, local);
    if (destination >= planes.destination_count || destination >= planes.records.size() ||
        (planes.selected_helicity && planes.records[destination].resolved_helicity != *planes.selected_helicity)) {
      detail::fail_absent_real_destination();
    }
    detail::gather_destination(workspace, local, lanes, planes.real, planes.imaginary, destination, planes.stride,
                               planes.tile);
  }
  detail::finish_reduction(reduction, workspace, lanes);
}

}  // namespace trindle
