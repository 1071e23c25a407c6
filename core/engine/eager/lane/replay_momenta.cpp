#include "engine/eager/lane/replay_momenta.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "evaluator/crossing/replay_momenta.hpp"

namespace trindle {
namespace {

// Permutation `id` of the table.
const LcLabelPermutation& replay_label_permutation(std::span<const LcLabelPermutation> permutations,
                                                   std::uint64_t id) {
  if (id >= permutations.size()) throw err_topology_replay_unknown_mapping();
  return permutations[id];
}

// The compiled route's pair checks (range, then repetition among the earlier pairs), which it runs
// on a permutation before its points: given no points, they are all it does.
void replay_check_label_pairs(const LcLabelPermutation& permutation, std::uint64_t leg_count) {
  topology_replay_permute_point_momenta({}, leg_count, std::span<const LcLabelPermutation>(&permutation, 1));
}

// The same checks, with the representative labels marked in `marks` (one byte per leg) instead of
// searched among the earlier pairs.
void replay_check_marked_label_pairs(const LcLabelPermutation& permutation, std::uint64_t leg_count,
                                     std::vector<std::uint8_t>& marks) {
  std::fill(marks.begin(), marks.end(), std::uint8_t{0});
  for (const auto& [representative, sector] : permutation) {
    if (representative >= leg_count || sector >= leg_count) {
      throw TrindleError::invalid_argument("LC topology replay label permutation references an out-of-range external leg");
    }
    if (marks[representative] != 0) {
      throw TrindleError::invalid_argument("LC topology replay label permutation contains a duplicate representative label");
    }
    marks[representative] = 1;
  }
}

}  // namespace

void build_permuted_replay_momenta(std::vector<double>& replay_momenta, const ValidatedMomentumView& view,
                                   std::uint64_t leg_count, std::span<const std::uint64_t> mapping_ids,
                                   std::span<const LcLabelPermutation> permutations) {
  if (view.leg_count() != leg_count) {
    fail(ErrorKind::InvalidArgument, "LC topology replay input has {} external legs, expected {}", view.leg_count(),
         leg_count);
  }
  const std::uint64_t points = view.point_count();
  std::uint64_t row_width = 0, rows = 0, length = 0;
  if (!checked_mul(leg_count, 4, row_width) || !checked_mul(points, mapping_ids.size(), rows) ||
      !checked_mul(rows, row_width, length)) {
    throw err_topology_replay_batch_overflow();
  }
  replay_momenta.resize(length);
  // The values of one mapping's rows; below `length` whenever there is a mapping.
  const std::uint64_t block = mapping_ids.empty() ? 0 : length / mapping_ids.size();
  const bool plain = view.form() == ValidatedMomentumView::Form::Contiguous && !view.crossing_map();
  for (std::uint64_t j = 0; j < mapping_ids.size(); ++j) {
    const LcLabelPermutation& permutation = replay_label_permutation(permutations, mapping_ids[j]);
    replay_check_label_pairs(permutation, leg_count);
    double* const mapping_rows = replay_momenta.data() + j * block;
    if (plain) {
      // Plain contiguous momenta hold every leg in row layout already: the mapping's rows start as
      // a copy of the whole batch and the moved legs are then read from the caller's values.
      const std::span<const double> values = view.values();
      TRINDLE_INVARIANT(values.size() >= block, "contiguous eager replay momenta");
      std::copy_n(values.data(), block, mapping_rows);
      for (std::uint64_t p = 0; p < points; ++p) {
        const double* source = values.data() + p * row_width;
        double* row = mapping_rows + p * row_width;
        for (const auto& [r, s] : permutation) std::copy_n(source + s * 4, 4, row + r * 4);
      }
      continue;
    }
    for (std::uint64_t p = 0; p < points; ++p) {
      const PointMomenta momenta(view, p);
      double* row = mapping_rows + p * row_width;
      for (std::uint64_t l = 0; l < leg_count; ++l) {
        if (!momenta.holds(l)) {
          throw TrindleError::integrity("validated momentum view is missing an external leg during topology replay");
        }
        const FourMomentum leg = momenta[l];
        std::copy(leg.begin(), leg.end(), row + l * 4);
      }
      for (const auto& [r, s] : permutation) {
        if (!momenta.holds(s)) throw TrindleError::integrity("validated momentum view is missing a permuted external leg");
        const FourMomentum leg = momenta[s];
        std::copy(leg.begin(), leg.end(), row + r * 4);
      }
    }
  }
}

std::uint64_t build_permuted_replay_leg_lists(std::vector<PointLegs>& replay_leg_lists,
                                              std::vector<std::uint8_t>& replay_leg_marks,
                                              std::span<const PointLegs> points, std::uint64_t point_count,
                                              std::uint64_t leg_count, std::span<const std::uint64_t> mapping_ids,
                                              std::span<const LcLabelPermutation> permutations) {
  std::uint64_t rows = 0;
  if (!checked_mul(point_count, mapping_ids.size(), rows)) throw err_topology_replay_batch_overflow();
  TRINDLE_INVARIANT(point_count <= points.size(), "eager replay point leg lists");
  replay_leg_lists.resize(rows);
  replay_leg_marks.resize(leg_count);
  for (std::uint64_t j = 0; j < mapping_ids.size(); ++j) {
    const LcLabelPermutation& permutation = replay_label_permutation(permutations, mapping_ids[j]);
    replay_check_marked_label_pairs(permutation, leg_count, replay_leg_marks);
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const PointLegs& point = points[p];
      if (point.size() != leg_count) {
        fail(ErrorKind::InvalidArgument, "LC topology replay point has {} external legs, expected {}", point.size(),
             leg_count);
      }
      PointLegs& row = replay_leg_lists[j * point_count + p];
      row = point;  // into the row's own storage
      for (const auto& [r, s] : permutation) row[r] = point[s];
    }
  }
  return rows;
}

}  // namespace trindle
