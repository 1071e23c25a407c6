// Evaluating an eager arena over a batch, tile by tile: couplings and model parameters bound once
// (and again only where they changed), each tile's initial values, momenta and factors loaded, the
// schedule run, the amplitudes reduced to one value per point and copied out. The four entries
// evaluate all points, all points with their amplitudes, points with their own selector groups, and
// all points or one group list with a profile.
//
// Batch buffers are component-major over the batch: component c of point p is element c x N + p;
// complex values are (real, imaginary) pairs.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/eager/eager_arena.hpp"
#include "direct_arena/eager/eager_run.hpp"

namespace trindle {

// What an evaluation reads and writes; the eager lane owns it and fills its inputs.
struct EagerDirectEvaluationState {
  std::optional<EagerDirectInvocationArena> arena;  // none without a Direct-Arena scheduler
  std::vector<std::complex<double>> initial_values;  // N x the plan's initial-value components
  std::vector<double> momenta;                       // N x the plan's momentum scalars
  std::vector<std::complex<double>> parameters;      // one per model parameter
  std::vector<std::complex<double>> amplitudes;      // N x the amplitude count
  std::vector<double> reduced;                       // N
};

// ---------------------------------------------------------------------------------------------
// Whole batches.

// One reduced value per point into `state.reduced`.
void eager_direct_evaluate(EagerDirectEvaluationState& state, std::uint64_t points);
// The same, and every amplitude of every point into `state.amplitudes`.
void eager_direct_evaluate_amplitudes(EagerDirectEvaluationState& state, std::uint64_t points);

// The batch's shape against the arena (all InvalidArgument): "eager direct evaluation requires at
// least one point", "eager direct point count exceeds u32", "eager direct {initial values|momenta}
// length overflows", "eager direct {} has length {}, expected {}", "eager direct model parameters
// have an invalid shape or value", "eager direct amplitude length overflows", "eager direct
// amplitudes have length {}, expected {}", "eager direct reduced output has the wrong length".
// Absent buffers are not checked.
void validate_eager_direct_inputs(const EagerDirectInvocationArena& arena, std::uint64_t points,
                                  std::uint64_t initial_values, std::uint64_t momenta,
                                  std::span<const std::complex<double>> parameters,
                                  std::optional<std::uint64_t> amplitudes, std::optional<std::uint64_t> reduced);

// The tile's value per point, into `arena.tile_reduced[0, n)`: every reduction group's amplitude
// sum, then the weighted pairs.
void reduce_eager_direct_tile(EagerDirectInvocationArena& arena, std::uint32_t n);

// Amplitude components 0 to count - 1 of the tile's n points into the batch buffer at `first`.
void copy_eager_direct_tile_amplitudes(const DirectArenaWorkspace& workspace, std::uint64_t count,
                                       std::uint64_t points, std::uint64_t first, std::uint32_t n,
                                       std::span<std::complex<double>> amplitudes);
// The listed components only, in list order.
void copy_eager_direct_amplitudes_out(const DirectArenaWorkspace& workspace, std::span<const std::uint64_t> components,
                                      std::uint64_t points, std::uint64_t first, std::uint32_t n,
                                      std::span<std::complex<double>> amplitudes);

// ---------------------------------------------------------------------------------------------
// The steps of a tile.

// Writes the couplings and model parameters across the whole pitch, skipping what did not change
// since the last binding (compared bit for bit), and counts the bytes written.
void bind_eager_direct_couplings(EagerDirectInvocationArena& arena, std::span<const std::complex<double>> parameters);

// The tile's initial values and momenta: tile slot i takes the batch values of point
// `point_of(i)` (the tile's first point plus i for a whole tile, the gathered point otherwise).
struct EagerDirectTilePoints {
  std::uint64_t first = 0;                      // without a gather
  std::span<const std::uint64_t> gathered = {};  // when not empty, the batch point of each slot
  std::uint64_t point(std::uint32_t slot) const noexcept { return gathered.empty() ? first + slot : gathered[slot]; }
};
void load_eager_direct_initial_state(EagerDirectInvocationArena& arena, std::uint64_t points,
                                     const EagerDirectTilePoints& tile, std::uint32_t n,
                                     std::span<const std::complex<double>> initial_values,
                                     std::span<const double> momenta);

// The factor values of `specs` from the couplings and the model parameters.
void load_eager_direct_factors(const EagerDirectInvocationArena& arena, std::span<const EagerDirectFactorSpec> specs,
                               EagerDirectTableWorkspace& table, std::span<const std::complex<double>> parameters);

// Activates n points, clears the amplitude rows, loads the tile and the factors and runs
// `schedule`.
void prepare_eager_direct_tile(EagerDirectInvocationArena& arena, std::uint32_t n);
void run_eager_direct_tile(EagerDirectInvocationArena& arena, const EagerDirectSchedule& schedule,
                           std::uint64_t points, const EagerDirectTilePoints& tile, std::uint32_t n,
                           std::span<const std::complex<double>> initial_values, std::span<const double> momenta,
                           std::span<const std::complex<double>> parameters);

// ---------------------------------------------------------------------------------------------
// Selections and profiles.

// Per-point selector groups: point p's groups are groups[offsets[p], offsets[p + 1]), with their
// weights; its value is the weighted sum over the reduction pairs among them, 0 without groups.
void eager_direct_evaluate_selected(EagerDirectEvaluationState& state, std::span<const std::uint64_t> offsets,
                                    std::span<const std::uint32_t> groups, std::span<const double> weights,
                                    std::uint64_t points);

// A profiled evaluation of all points (reduced values and amplitudes) or, with active groups, of the
// selected schedule (its amplitude members only, no reduction).
EagerDirectProfile eager_direct_evaluate_profiled(EagerDirectEvaluationState& state,
                                                  const std::optional<std::span<const std::uint32_t>>& active,
                                                  std::uint64_t points);

// Makes the arena's selected schedule cache hold the schedule of `active`, building it when the
// cached list differs.
void ensure_eager_direct_selected_schedule(EagerDirectInvocationArena& arena, std::span<const std::uint32_t> active);

}  // namespace trindle
