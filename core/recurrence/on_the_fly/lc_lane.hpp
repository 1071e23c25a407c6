// The per-tile services of the leading-colour lane: momenta repacked from the caller's point-major
// layout into the family's source-major one, and the weighted squared amplitudes of a prepared
// selection summed into one total per point.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/recurrence/lane/recurrence_profile.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"

namespace trindle {

// The number of momentum values of `points` points of `sources` legs, point-major, which
// `values` must be. InvalidArgument "on-the-fly momentum shape exceeds usize", "on-the-fly
// point-major momenta contain {} scalars, expected {}".
std::size_t point_major_momentum_count(std::uint64_t sources, std::size_t values, std::uint32_t points);

// Writes the momenta of `points` points, point-major ((p x L + leg) x 4 + c for L = the
// permutation's size), source-major into `workspace`: source s, component c, point p at
// (4 s + c) x points + p, source s read from leg `gather`[s]. Grows the workspace when needed
// (never shrinks it) and returns the number of values written, points x L x 4. InvalidArgument
// "on-the-fly momentum shape exceeds usize", "on-the-fly point-major momenta contain {} scalars,
// expected {}", "on-the-fly momentum workspace allocation failed: {}", "on-the-fly point-major
// momentum index exceeds usize", "on-the-fly source-major momentum index exceeds usize"; a gather
// index outside the legs is refused as an internal fault.
std::size_t pack_on_the_fly_point_major_momenta(std::span<const std::uint32_t> gather, std::span<const double> momenta,
                                                std::uint32_t points, std::vector<double>& workspace);

// The tiles of a call of `points` points (at least one) with at most `tile_points` points each (at
// least one): as few as can be, their sizes differing by at most one, the larger ones first. So no
// tile is of one point where the call allows wider ones (a tile of one point runs the family's
// one-point forms, which group their sums differently).
struct EvenTiles {
  std::uint32_t count = 0;   // the number of tiles
  std::uint32_t points = 0;  // the points of a smaller tile
  std::uint32_t larger = 0;  // how many tiles, the first ones, hold one point more

  std::uint32_t first_point(std::uint32_t tile) const noexcept { return tile * points + std::min(tile, larger); }
  std::uint32_t points_of(std::uint32_t tile) const noexcept { return points + (tile < larger ? 1 : 0); }
};
EvenTiles even_tiles(std::uint32_t points, std::uint32_t tile_points) noexcept;

#ifdef TRINDLE_TEST_HOOKS
namespace lc_tile_testing {
// Test seam: when set, a leading-colour evaluation in tiles calls it with each tile's index before
// the tile runs, so that a test can fail a later tile by throwing. Tests only.
using TileHook = void (*)(std::uint32_t tile);
void set_tile_hook(TileHook hook) noexcept;
}  // namespace lc_tile_testing
#endif

// Each request's total weight: the sum of its target weights in their order, from -0.0 (so -0.0
// for none).
std::vector<double> lc_request_weights(std::span<const LcQueryRequest> requests);

// Adds to `output` (one total per point), for each request with an amplitude destination d, its
// total weight (`request_weights`, one per request) x `normalization` x |A|^2 of amplitude
// d x points + p, request after request.
// Integrity "on-the-fly amplitude projection has the wrong request count"; InvalidArgument
// "on-the-fly amplitude destination offset exceeds usize", "on-the-fly amplitude range exceeds
// usize"; Integrity "on-the-fly amplitude destination is absent" (beyond `amplitudes`).
void accumulate_lc_totals(std::span<const double> request_weights, std::span<const AmplitudeProjectionSlot> projection,
                          std::span<const std::complex<double>> amplitudes, std::uint32_t points,
                          std::span<double> output, double normalization);

// The threads of the pool a batch preparation of `queries` queries constructs them on, 1 meaning
// no pool: the caller's thread for one effective thread or at most one query, else the smaller of
// the two.
std::uint64_t batch_query_construction_threads(std::uint64_t queries, std::uint64_t effective) noexcept;

// The profile record of one measured tile of either colour treatment: the parameter binding,
// momentum packing, reduction and wall times, the tile's execution time as its schedule time with
// `schedule_executions`, the per-role call and row counts (source, contribution, finalization,
// closure) and the momentum scalars it read.
NativeProfile on_the_fly_tile_profile(std::chrono::nanoseconds binding, std::chrono::nanoseconds packing,
                                      std::chrono::nanoseconds execution, std::chrono::nanoseconds reduction,
                                      std::chrono::nanoseconds wall, const std::array<RecurrenceRoleCounts, 4>& roles,
                                      std::uint64_t schedule_executions, std::uint64_t momentum_values);

}  // namespace trindle
