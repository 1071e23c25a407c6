// A leading-colour call of many points, run in tiles that fit the caches. The call is one unit:
// the family it constructed becomes the retained one only once every tile has succeeded.
#include <algorithm>
#include <cmath>
#include <exception>

#include "common/error.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"

namespace trindle {

#ifdef TRINDLE_TEST_HOOKS
namespace lc_tile_testing {
namespace {
TileHook tile_hook = nullptr;
}  // namespace
void set_tile_hook(TileHook hook) noexcept { tile_hook = hook; }
}  // namespace lc_tile_testing
#endif

EvenTiles even_tiles(std::uint32_t points, std::uint32_t tile_points) noexcept {
  TRINDLE_INVARIANT(points > 0 && tile_points > 0, "even tiles of an empty call");
  if (points <= tile_points) return {1, points, 0};  // one tile, without a division
  const std::uint32_t count = points / tile_points + (points % tile_points != 0 ? 1 : 0);
  return {count, points / count, points % count};
}

void OnTheFlyLane::execute_lc_tiles(std::span<const double> momenta, std::uint32_t points,
                                    std::span<const double> parameters, double normalization,
                                    std::span<double> output, std::uint32_t tile_points) {
  if (output.size() != points || !std::isfinite(normalization) || normalization < 0.0) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly total output shape or normalization is invalid");
  }
  if (points == 0) throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly evaluation requires at least one point");
  if (lc_tile_record() == nullptr) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly evaluation requires prepared LC queries");
  }
  // A family-less record executes nothing: its call is one tile whatever its size.
  const bool has_family = lc_tile_record()->has_family != 0;
  const EvenTiles tiles = even_tiles(points, has_family ? tile_points : points);
  const bool had_pending = pending_lc_record_.has_value();
  try {
    // The call's momenta are checked whole; each tile then takes its own points' values.
    const std::size_t point_values =
        tiles.count == 1
            ? 0
            : point_major_momentum_count(seed_.external_permutation.size(), momenta.size(), points) / points;
    for (std::uint32_t tile = 0; tile < tiles.count; ++tile) {
#ifdef TRINDLE_TEST_HOOKS
      if (lc_tile_testing::tile_hook != nullptr) lc_tile_testing::tile_hook(tile);
#endif
      const std::uint32_t first = tiles.first_point(tile), count = tiles.points_of(tile);
      const std::span<const double> tile_momenta =
          tiles.count == 1 ? momenta : momenta.subspan(first * point_values, count * point_values);
      run_lc_family_tile(tile_momenta, count, parameters, nullptr, QueryFamilyCommit::by_caller);
      const std::span<double> totals = output.subspan(first, count);
      std::ranges::fill(totals, 0.0);
      const LcFamilyRecord* record = lc_tile_record();
      TRINDLE_INVARIANT(record != nullptr, "successful on-the-fly execution lost its prepared family");
      accumulate_lc_totals(record->request_weights, record->amplitude_projection, amplitude_workspace_, count, totals,
                           normalization);
    }
    if (has_family && arena_->pending) arena_->commit_pending();
    promote_pending_lc_family();
  } catch (...) {
    if (had_pending) discard_pending_lc_family();
    throw;
  }
}

}  // namespace trindle
