// The runtime form of a convolution-kernel colour contraction: the colour matrix of C channels of
// n! local groups each (one group per permutation of S_n) is a convolution on S_n between every
// two channels, so it is held as the Fourier transforms of its kernels, plus the residual pairs
// that no channel covers. Built when a payload is decoded; immutable afterwards, the plan and the
// arrays shared by atomic reference count between every thread that reduces with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <complex>
#include <memory>
#include <optional>
#include <vector>

#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {

// One pair of channels with a nonzero transformed kernel.
struct SymmetricGroupChannel {
  // The n! real Fourier coefficients of the kernel, in the transform's output layout.
  std::vector<double> kernel;
  double weight = 1.0;  // 1.0 for a channel paired with itself, 2.0 otherwise
  std::uint32_t left_channel = 0;
  std::uint32_t right_channel = 0;
};

// A colour-matrix pair outside every channel, contracted directly.
struct SymmetricGroupResidualEntry {
  std::complex<double> weight;  // weight times symmetry factor, both parts
  std::uint32_t left_local_group = 0;
  std::uint32_t right_local_group = 0;
};

// Low-rank columns F of one diagonal kernel block, F F^T close to the symmetrised block.
struct SymmetricGroupKernelFactor {
  std::vector<double> values;  // `columns` columns of length d, column q at q * d .. q * d + d - 1
  std::size_t columns = 0;
};

// Per channel, one optional factor per irrep of the plan's top level (an empty list when none of
// the channel's irreps has one).
using SymmetricGroupKernelFactorLists = std::vector<std::vector<std::optional<SymmetricGroupKernelFactor>>>;

struct SymmetricGroupColorReduction {
  std::shared_ptr<const SymmetricGroupFftPlan> plan;
  std::shared_ptr<const std::vector<SymmetricGroupChannel>> channels;
  std::shared_ptr<const std::vector<SymmetricGroupResidualEntry>> residual_entries;
  std::size_t order = 0;              // G = n!
  std::size_t channel_count = 0;      // C
  std::size_t local_group_count = 0;  // L; the first C * G local groups are the channels' blocks
  // Absent (null) when no channel has a factor.
  std::shared_ptr<const SymmetricGroupKernelFactorLists> kernel_factors;
  std::uint32_t degree = 0;
};

}  // namespace trindle
