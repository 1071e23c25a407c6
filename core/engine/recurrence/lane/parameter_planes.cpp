/*
 * Prepares the numeric inputs of a recurrence run: parameter planes built from defaults and
 * runtime values, and a flat momentum tile. Both fills check sizes before they write, the
 * parameters against their prepared layout and the momenta through the shared workspace routine,
 * which also bounds the tile length. The momentum fill then takes one of three paths: separate
 * points, a flat block copied whole, or a flat block whose legs are reordered and scaled by a
 * crossing map. The workspace belongs to the caller and is reused from tile to tile.
 */
#include "engine/recurrence/lane/parameter_planes.hpp"

#include <algorithm>
#include <new>

#include "common/error.hpp"

namespace trindle {

void fill_parameter_planes(std::span<const std::array<double, 2>> prepared_defaults,
                           std::span<const RecurrenceProjectionEntry> projection,
                           std::span<const double> runtime_values, std::span<double> real,
                           std::span<double> imaginary) {
  const std::size_t count = prepared_defaults.size();
  if (real.size() != count || imaginary.size() != count) {
    fail(ErrorKind::Integrity, "prepared parameter workspace has the wrong size");
  }
  for (const RecurrenceProjectionEntry& entry : projection) {
    // `component` picks the plane, 0 for real and 1 for imaginary, so anything above 1 has no
    // place to go.
    if (entry.prepared_parameter_id >= count || entry.runtime_slot >= runtime_values.size() || entry.component > 1) {
      fail(ErrorKind::Integrity, "runtime parameter projection is outside its prepared layout");
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    real[i] = prepared_defaults[i][0];
    imaginary[i] = prepared_defaults[i][1];
  }
  // Must follow the defaults loop, which would otherwise overwrite the runtime values. An entry
  // replaces one component only; the other keeps its default.
  for (const RecurrenceProjectionEntry& entry : projection) {
    std::span<double> plane = entry.component == 0 ? real : imaginary;
    plane[entry.prepared_parameter_id] = runtime_values[entry.runtime_slot];
  }
}

std::vector<std::pair<double, double>> build_parameter_planes(std::span<const std::array<double, 2>> prepared_defaults,
                                                              std::span<const RecurrenceProjectionEntry> projection,
                                                              std::span<const double> runtime_values) {
  std::vector<double> real(prepared_defaults.size(), 0.0);
  std::vector<double> imaginary(prepared_defaults.size(), 0.0);
  fill_parameter_planes(prepared_defaults, projection, runtime_values, real, imaginary);
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(real.size());
  for (std::size_t i = 0; i < real.size(); ++i) pairs.emplace_back(real[i], imaginary[i]);
  return pairs;
}

std::uint64_t ensure_external_momentum_workspace(std::vector<double>& workspace, std::uint64_t points,
                                                 std::uint64_t legs, std::uint64_t tile_capacity) {
  if (points > tile_capacity) {
    fail(ErrorKind::InvalidArgument, "recurrence point tile exceeds its persistent workspace");
  }
  // Keeps the multiplication by 4 below within 64 bits: (2^62 - 1) × 4 is 2^64 - 4.
  constexpr std::uint64_t kMomentumTileLegLimit = (std::uint64_t{1} << 62) - 1;
  std::uint64_t point_legs = 0;
  if (!checked_mul(points, legs, point_legs) || point_legs > kMomentumTileLegLimit) {
    fail(ErrorKind::InvalidArgument, "recurrence external-momentum tile length overflows");
  }
  const std::uint64_t values = point_legs * 4;
  // A workspace that is already long enough keeps its size and its old contents, so values past
  // the returned count may belong to an earlier tile.
  if (workspace.size() < values) {
    try {
      workspace.resize(values, 0.0);
    } catch (const std::exception& error) {
      // `resize` can throw for lack of memory or for exceeding the vector's maximum length; both
      // arrive here as `std::exception`.
      fail(ErrorKind::Internal, "recurrence external-momentum workspace allocation failed: {}", error.what());
    }
  }
  return values;
}

std::uint64_t fill_external_momentum_tile(std::vector<double>& workspace, std::uint64_t legs,
                                          std::uint64_t tile_capacity, const ValidatedMomentumView& tile) {
  if (tile.leg_count() != legs) {
    fail(ErrorKind::InvalidArgument, "recurrence input has {} external momenta, expected {}", tile.leg_count(), legs);
  }
  const std::uint64_t points = tile.point_count();
  ensure_external_momentum_workspace(workspace, points, legs, tile_capacity);
  double* out = workspace.data();
  // Separate points are copied as they stand; the crossing map is consulted only for the flat form
  // below.
  if (tile.form() == ValidatedMomentumView::Form::PerPoint) {
    const std::span<const PointLegs> entries = tile.entries();
    TRINDLE_INVARIANT(entries.size() >= points, "recurrence momentum tile");
    for (std::uint64_t p = 0; p < points; ++p) {
      const PointLegs& point = entries[p];
      if (point.size() < legs) fail(ErrorKind::Integrity, "validated recurrence momentum view is missing an external leg");
      for (std::uint64_t j = 0; j < legs; ++j) std::copy_n(point[j].data(), 4, out + (p * legs + j) * 4);
    }
    return points;
  }
  const std::span<const double> values = tile.values();
  // The product cannot wrap, because the workspace call above has already bounded points × legs.
  TRINDLE_INVARIANT(values.size() >= points * legs * 4, "recurrence momentum tile");
  const OptionalCrossingMap& crossing = tile.crossing_map();
  if (!crossing) {
    std::copy_n(values.data(), points * legs * 4, out);
    return points;
  }
  TRINDLE_INVARIANT(crossing->size() == legs, "recurrence momentum tile");
  // Sources are checked once, ahead of the copy, since each is used as an index for every point.
  for (const InputCrossingEntry& entry : *crossing) TRINDLE_INVARIANT(entry.source < legs, "recurrence momentum tile");
  for (std::uint64_t p = 0; p < points; ++p) {
    for (std::uint64_t j = 0; j < legs; ++j) {
      const InputCrossingEntry& entry = (*crossing)[j];
      // With 2 legs, point 1 and leg 0 crossing from source 1 with factor -1, values 12 to 15 are
      // negated into places 8 to 11.
      const double* from = values.data() + (p * legs + entry.source) * 4;
      double* to = out + (p * legs + j) * 4;
      for (int c = 0; c < 4; ++c) to[c] = from[c] * entry.factor;
    }
  }
  return points;
}

}  // namespace trindle
