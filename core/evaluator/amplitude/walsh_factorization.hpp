// The Walsh factorization of a repeated colour-contraction block: its local groups cut into cosets
// of an elementary Abelian 2-group acting by XOR on positions within a coset. When the colour
// matrix restricted to every pair of cosets depends only on the XOR of the positions, each such
// block is diagonal in the Walsh-Hadamard basis, and the colour sum runs on transformed group
// amplitudes with one coefficient per (coset pair, character).
//
// The colour matrix is held sparsely, one value per entry, so a block of many local groups costs
// memory and time in proportion to its entries, never to the square of its groups.
#pragma once

#include <cstdint>
#include <span>

#include "records/color_contraction.hpp"
#include "evaluator/amplitude/contraction_blocks.hpp"

namespace trindle {

// Checks the declared cosets against the block's L local groups and the entries (between local
// groups, both below L) against the cosets, and computes the terms. InvalidArgument, the first
// failure ending the build.
GenericWalshFactorization factorize_walsh_color_block(const GenericFactorizedColorContractionBlockManifest& block,
                                                      std::uint64_t local_group_count,
                                                      std::span<const GenericContractionEntry> entries);

// The unnormalized Walsh-Hadamard transform in place (length a power of two): value l becomes
// Σ_k (−1)^popcount(l AND k) · input k, by butterflies of half-width 1, 2, 4, ...
void walsh_hadamard_transform(std::span<double> values) noexcept;

}  // namespace trindle
