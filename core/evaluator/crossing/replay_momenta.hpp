// The permuted momenta of LC topology replay: a materialized colour sector evaluated at momenta
// whose legs are permuted by a label permutation stands for the physical sector the permutation
// reaches. A permuted point starts as a copy of the point; each pair (r, s) of the permutation
// then gives leg r the momentum of leg s of the unpermuted point. Legs are zero-based.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "momentum/momenta.hpp"
#include "records/topology_replay_contract.hpp"

namespace trindle {

// InvalidArgument "LC topology replay batch overflows".
TrindleError err_topology_replay_batch_overflow();
// Integrity "LC topology replay references an unknown mapping".
TrindleError err_topology_replay_unknown_mapping();

// Every point permuted by every permutation, all points of the first permutation first. Each
// permutation's pairs are checked before its points: InvalidArgument "LC topology replay label
// permutation references an out-of-range external leg", "LC topology replay label permutation
// contains a duplicate representative label"; then each point must have `leg_count` legs ("LC
// topology replay point has {} external legs, expected {}").
std::vector<PointLegs> topology_replay_permute_point_momenta(std::span<const PointLegs> points, std::uint64_t leg_count,
                                                             std::span<const LcLabelPermutation> permutations);

// The permuted momenta of every point of `view`, point-major, into `out`, which ends with exactly
// points × legs × 4 values and keeps its storage between calls. `permutation` is not the identity
// (callers evaluate the identity on the view itself). InvalidArgument "LC topology replay input has
// {} external legs, expected {}", the two pair messages above, "LC topology replay batch
// overflows"; Integrity "validated momentum view is missing an external leg during topology
// replay", "validated momentum view is missing a permuted external leg".
void topology_replay_permute_momenta(std::vector<double>& out, const ValidatedMomentumView& view, std::uint64_t leg_count,
                                     const LcLabelPermutation& permutation);

// The legs of one point of a view, in leg order, one per step; a leg that the view does not hold
// ends the steps with Integrity "validated momentum view is missing an external leg during
// topology replay" in `error()`.
class TopologyReplayLegGather {
 public:
  TopologyReplayLegGather(const ValidatedMomentumView& view, std::uint64_t point)
      : momenta_(view, point), leg_count_(view.leg_count()) {}

  // The next leg's momentum, or none at the end (or after an error).
  std::optional<FourMomentum> next();
  const std::optional<TrindleError>& error() const noexcept { return error_; }

 private:
  PointMomenta momenta_;
  std::uint64_t leg_count_ = 0;
  std::uint64_t leg_ = 0;
  std::optional<TrindleError> error_;
};

}  // namespace trindle
