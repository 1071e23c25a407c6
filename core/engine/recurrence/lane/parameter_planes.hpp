// The two per-call inputs of a direct recurrence plan besides its sources: the model parameters
// as split-complex planes in prepared parameter order, and the external four-momenta of one point
// tile, point-major, in the lane's momentum workspace.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "momentum/momenta.hpp"
#include "engine/recurrence/load/runtime_parameters.hpp"

namespace trindle {

// Sets every prepared parameter to its default, then overlays the runtime values through the
// projection, in entry order (a later entry for the same place wins). Every check comes before
// the first write: Integrity "prepared parameter workspace has the wrong size" (either plane not
// one value per default), "runtime parameter projection is outside its prepared layout".
void fill_parameter_planes(std::span<const std::array<double, 2>> prepared_defaults,
                           std::span<const RecurrenceProjectionEntry> projection,
                           std::span<const double> runtime_values, std::span<double> real,
                           std::span<double> imaginary);

// The same values as (real, imaginary) pairs, one per prepared parameter.
std::vector<std::pair<double, double>> build_parameter_planes(std::span<const std::array<double, 2>> prepared_defaults,
                                                              std::span<const RecurrenceProjectionEntry> projection,
                                                              std::span<const double> runtime_values);

// Grows `workspace` (new values 0, never shrinking) to hold `points` points of `legs` legs and
// returns the value count points × legs × 4. InvalidArgument "recurrence point tile exceeds its
// persistent workspace" (points above `tile_capacity`), "recurrence external-momentum tile length
// overflows" (points × legs overflowing or at least 2^62); Internal "recurrence external-momentum
// workspace allocation failed: {}".
std::uint64_t ensure_external_momentum_workspace(std::vector<double>& workspace, std::uint64_t points,
                                                 std::uint64_t legs, std::uint64_t tile_capacity);

// Copies the momenta of one tile into `workspace`: leg j of tile point p at (p × legs + j) × 4,
// through the view's input crossing when it has one. Returns the tile's point count.
// InvalidArgument "recurrence input has {} external momenta, expected {}"; the workspace's
// errors; Integrity "validated recurrence momentum view is missing an external leg".
std::uint64_t fill_external_momentum_tile(std::vector<double>& workspace, std::uint64_t legs,
                                          std::uint64_t tile_capacity, const ValidatedMomentumView& tile);

}  // namespace trindle
