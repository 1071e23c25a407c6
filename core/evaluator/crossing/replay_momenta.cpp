/*
 * Builds momenta with permuted legs for topology replay: each result starts as the whole point,
 * then the paired legs are overwritten from the unpermuted source. One function handles points
 * already split into legs under several permutations; the other writes a single permutation of a
 * view into a flat, reusable buffer, copying in bulk where the layout allows. Both check the label
 * pairs before indexing with them and guard the result size against overflow. The gatherer instead
 * steps through one point's legs unpermuted and stores its error rather than throwing.
 */
#include "evaluator/crossing/replay_momenta.hpp"

#include <algorithm>

namespace trindle {
namespace {

// The permutation's pairs in range and with distinct representative labels (sector labels may
// repeat); the range is tested before the repetition, pair by pair. A permutation has at most one
// pair per leg, so the earlier pairs are searched in place rather than marked in a table.
void check_replay_label_pairs(const LcLabelPermutation& permutation, std::uint64_t leg_count) {
  for (auto pair = permutation.begin(); pair != permutation.end(); ++pair) {
    if (pair->first >= leg_count || pair->second >= leg_count) {
      throw TrindleError::invalid_argument("LC topology replay label permutation references an out-of-range external leg");
    }
    // Two pairs writing the same leg would make the result depend on pair order. With three legs,
    // (0, 1) and (2, 1) pass, while (0, 1) and (0, 2) are refused at the second pair.
    const auto same_representative = [&](const auto& earlier) { return earlier.first == pair->first; };
    if (std::any_of(permutation.begin(), pair, same_representative)) {
      throw TrindleError::invalid_argument("LC topology replay label permutation contains a duplicate representative label");
    }
  }
}

}  // namespace

TrindleError err_topology_replay_batch_overflow() {
  return TrindleError::invalid_argument("LC topology replay batch overflows");
}

TrindleError err_topology_replay_unknown_mapping() {
  return TrindleError::integrity("LC topology replay references an unknown mapping");
}

std::vector<PointLegs> topology_replay_permute_point_momenta(std::span<const PointLegs> points, std::uint64_t leg_count,
                                                             std::span<const LcLabelPermutation> permutations) {
  std::uint64_t total = 0;
  if (!checked_mul(points.size(), permutations.size(), total)) throw err_topology_replay_batch_overflow();
  std::vector<PointLegs> out;
  out.reserve(total);
  for (const LcLabelPermutation& permutation : permutations) {
    check_replay_label_pairs(permutation, leg_count);
    for (const PointLegs& point : points) {
      // The pair check bounds labels by `leg_count` only, so this test is what keeps the indexing
      // below inside the point.
      if (point.size() != leg_count) {
        fail(ErrorKind::InvalidArgument, "LC topology replay point has {} external legs, expected {}", point.size(), leg_count);
      }
      PointLegs& permuted = out.emplace_back(point);
      // Reads come from `point`, not `permuted`: for the swap (0, 1), (1, 0) the second pair needs
      // the original leg 0.
      for (const auto& [r, s] : permutation) permuted[r] = point[s];
    }
  }
  return out;
}

void topology_replay_permute_momenta(std::vector<double>& out, const ValidatedMomentumView& view, std::uint64_t leg_count,
                                     const LcLabelPermutation& permutation) {
  if (view.leg_count() != leg_count) {
    fail(ErrorKind::InvalidArgument, "LC topology replay input has {} external legs, expected {}", view.leg_count(), leg_count);
  }
  check_replay_label_pairs(permutation, leg_count);
  std::uint64_t point_width = 0;
  std::uint64_t length = 0;
  if (!checked_mul(leg_count, 4, point_width) || !checked_mul(view.point_count(), point_width, length)) {
    throw err_topology_replay_batch_overflow();
  }
  // The argument checks are done by now, so their failures leave `out` untouched; an Integrity
  // failure further down can leave it partly filled. The view's values must not live in `out`,
  // since resizing may move them.
  out.resize(length);
  if (view.form() == ValidatedMomentumView::Form::Contiguous && !view.crossing_map()) {
    // Plain contiguous momenta hold every leg: the batch is copied whole and the moved legs are
    // then read from the caller's values.
    const std::span<const double> values = view.values();
    TRINDLE_INVARIANT(values.size() >= length, "contiguous topology replay momenta");
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    for (std::uint64_t p = 0; p < view.point_count(); ++p) {
      const double* source = values.data() + p * point_width;
      double* row = out.data() + p * point_width;
      // Each leg is four values wide: pair (0, 2) copies source values 8 to 11 over row values 0
      // to 3.
      for (const auto& [r, s] : permutation) std::copy(source + s * 4, source + s * 4 + 4, row + r * 4);
    }
    return;
  }
  for (std::uint64_t p = 0; p < view.point_count(); ++p) {
    const PointMomenta momenta(view, p);
    double* row = out.data() + p * point_width;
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

std::optional<FourMomentum> TopologyReplayLegGather::next() {
  // A stored error is final: later calls return none too, so a caller must look at `error()` to
  // tell a failure from the end.
  if (error_ || leg_ >= leg_count_) return std::nullopt;
  if (!momenta_.holds(leg_)) {
    error_ = TrindleError::integrity("validated momentum view is missing an external leg during topology replay");
    return std::nullopt;
  }
  return momenta_[leg_++];
}

}  // namespace trindle
