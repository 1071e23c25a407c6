// The colour sum of transformed channels in the Fourier domain of S_n. Each channel (h, u) of a
// reduction adds, per lane, w * sum over irreps lambda of (d/N) Re tr(K(lambda)^T F_u(lambda)^H
// F_h(lambda)): the Plancherel form of sum_(s,t) conj(x_h(s)) k(s^-1 t) x_u(t) when K is the
// transform of s -> k(s^-1). The caller has transformed every channel block of the workspace for
// `lanes` lanes, channel g's coefficient q of lane l at g * S + q * lanes + l, and zeroed or
// pre-filled the reduced values; the contraction only adds into them.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"

namespace trindle {

// Adds every channel's contribution to the first `lanes` reduced values. `channel_stride` is S,
// the length of one channel's transformed block (order x lanes).
void symmetric_group_fourier_contract(const SymmetricGroupColorReduction& reduction,
                                      SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                      std::size_t channel_stride);

// The same, contracting a channel paired with itself through the factors of its kernel blocks
// where they exist, when one lane is reduced.
void symmetric_group_fourier_contract_with_factors(const SymmetricGroupColorReduction& reduction,
                                                   SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                                   std::size_t channel_stride,
                                                   const SymmetricGroupKernelFactorLists& factors);

// Every lane's contraction as the two above give it for a single lane (through the kernel factors
// where the reduction has them), the lanes laid out as for the first: each lane's sum has the bits
// it has when that lane is reduced alone.
void symmetric_group_fourier_contract_lanes_alone(const SymmetricGroupColorReduction& reduction,
                                                  SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                                  std::size_t channel_stride);

// The folded contraction of one irrep block (dimension d, offset o) of a channel paired with
// itself: `channel_block` is the channel's S transformed values, `kernel` its N kernel values;
// adds factor times the block's colour sum into the first `lanes` values of `reduced`.
void symmetric_group_diagonal_block_contract(std::span<const std::complex<double>> channel_block,
                                             std::size_t channel_stride, std::span<const double> kernel,
                                             std::size_t d, std::size_t offset, double factor, std::size_t lanes,
                                             std::span<double> reduced);

}  // namespace trindle
