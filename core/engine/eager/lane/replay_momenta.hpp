// The relabelled batches of the eager lane's replay routes. A replay evaluates the representative
// topology once per replay mapping, with the external legs relabelled by the mapping's label
// permutation: in a replayed row, leg `r` of each pair (r, s) carries the momentum that the
// physical point has at leg `s`; the other legs keep their own. Every write reads the unpermuted
// point, so a later pair never sees what an earlier one wrote, and an empty permutation is the
// identity.
//
// Rows are mapping-major: with M mapping ids and P points, row j × P + p is mapping ids[j] applied
// to point p. The mapping ids index the permutation table of the active replay; their order is the
// order of the rows.
//
// Both builders check each mapping before writing its rows: the id must be below the table's
// length (Integrity "LC topology replay references an unknown mapping"), then each pair in order
// must name legs below the leg count (InvalidArgument "LC topology replay label permutation
// references an out-of-range external leg") with a representative label no earlier pair used
// ("LC topology replay label permutation contains a duplicate representative label"); a sector
// label may repeat. The first error ends the call; rows written before it stay in the buffers,
// which the next call overwrites. The buffers are lane scratch: their storage is kept across calls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "momentum/momenta.hpp"
#include "records/topology_replay_contract.hpp"  // LcLabelPermutation

namespace trindle {

// The replayed rows of every point of `view` as one contiguous batch in `replay_momenta`:
// ids × points rows of `leg_count` legs of four values, component k of leg l of row r at
// r × 4 × leg_count + 4 × l + k, so that the buffer reads as an ordinary contiguous batch. Legs are
// read as the view gives them (through its input crossing, signs included). With no points the ids
// are still looked up and their permutations checked; with no ids nothing is.
//
// Before any mapping: InvalidArgument "LC topology replay input has {} external legs, expected {}"
// (the view's leg count, `leg_count`), then "LC topology replay batch overflows" when 4 ×
// leg_count, points × ids or the whole buffer does not fit 64 bits. Per mapping, the checks above;
// then Integrity "validated momentum view is missing an external leg during topology replay" for a
// leg of a point that the view does not hold, "validated momentum view is missing a permuted
// external leg" for one that a pair reads.
void build_permuted_replay_momenta(std::vector<double>& replay_momenta, const ValidatedMomentumView& view,
                                   std::uint64_t leg_count, std::span<const std::uint64_t> mapping_ids,
                                   std::span<const LcLabelPermutation> permutations);

// The replayed rows of the first `point_count` entries of `points` (which must hold at least that
// many) as leg lists: `replay_leg_lists` is resized to ids × points entries, each row a copy of its
// point with the pairs applied, written into the row's kept storage. `replay_leg_marks` (resized to
// `leg_count` bytes) marks the representative labels of one permutation while it is checked.
// Returns the row count.
//
// InvalidArgument "LC topology replay batch overflows" when points × ids does not fit 64 bits;
// per mapping the checks above, then for each point InvalidArgument "LC topology replay point has
// {} external legs, expected {}" (its leg count, `leg_count`) unless it has exactly `leg_count`
// legs.
std::uint64_t build_permuted_replay_leg_lists(std::vector<PointLegs>& replay_leg_lists,
                                              std::vector<std::uint8_t>& replay_leg_marks,
                                              std::span<const PointLegs> points, std::uint64_t point_count,
                                              std::uint64_t leg_count, std::span<const std::uint64_t> mapping_ids,
                                              std::span<const LcLabelPermutation> permutations);

}  // namespace trindle
