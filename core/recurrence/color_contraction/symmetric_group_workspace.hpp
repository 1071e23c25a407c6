// Per-lane scratch of symmetric-group colour reduction, bounded by a 512 MiB budget: the gathered
// amplitudes of every local colour group, their Fourier transforms per channel, the transform's
// own workspace and one reduced real value per lane. Buffers are allocated zeroed once and reused;
// a workspace grows when a tile needs more lanes and never shrinks.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {

// The memory one workspace may hold, except that one lane is always allowed.
inline constexpr std::size_t kSymmetricGroupWorkspaceBudgetBytes = 536870912;

// The lane count to allocate for `requested` lanes: at most `requested`, at least 1, within the
// budget. InvalidArgument for 0 lanes; size overflows are colour-contraction codec errors.
std::size_t symmetric_group_lane_capacity(const SymmetricGroupColorReduction& reduction, std::size_t requested);

class SymmetricGroupWorkspace {
 public:
  // A workspace for `lanes` lanes of `reduction`.
  SymmetricGroupWorkspace(const SymmetricGroupColorReduction& reduction, std::size_t lanes);

  // Makes the workspace hold at least `lanes` lanes, replacing it when it is smaller. A tile
  // beyond the budget is refused (InvalidArgument); on any failure the workspace stays as it was.
  void ensure_lanes(const SymmetricGroupColorReduction& reduction, std::size_t lanes);

  // The first `lanes` reduced values; InvalidArgument for 0 lanes or more than the capacity.
  std::span<const double> reduced_lane_view(std::size_t lanes) const;

  // Local group t's value of lane l at t * L + l, L the active lane count of the tile.
  std::vector<std::complex<double>> gathered;
  // Channel block g's coefficient q of lane l at g * order * L + q * L + l.
  std::vector<std::complex<double>> transformed;
  std::vector<double> reduced;  // the colour sum of each lane
  SymmetricGroupFftWorkspace fft;
  std::size_t order = 0;
  std::size_t channel_count = 0;
  std::size_t local_group_count = 0;
  std::size_t lane_capacity = 0;
  std::uint32_t degree = 0;
};

}  // namespace trindle
