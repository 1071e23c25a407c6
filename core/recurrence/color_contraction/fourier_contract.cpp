/*
 * Adds each channel's colour sum to the lanes' reduced values, one irrep block at a time, through
 * the kernels of the active instruction set. The workspace entry points all run contract_channels,
 * which checks shapes first because the kernels do not, then takes the pair, factor or folded
 * diagonal form for each block. They differ in the factor lists they pass and in whether lanes are
 * computed as if alone. symmetric_group_diagonal_block_contract handles a single block with its
 * own checks and no factors. The reduced values are never cleared here.
 */
#include "recurrence/color_contraction/fourier_contract.hpp"

#include <algorithm>
#include <complex>
#include <span>

#include "common/error.hpp"
#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "arena_plan/lane_isa.hpp"

namespace trindle {
namespace {

// The standard lets an array of std::complex<double> be read as doubles: value k has its real part
// at 2k and its imaginary part at 2k + 1, the layout the kernels expect.
const double* contract_doubles(const std::complex<double>* values) {
  return reinterpret_cast<const double*>(values);
}

// True when `factor` holds its columns for a block of dimension d.
bool usable_kernel_factor(const std::optional<SymmetricGroupKernelFactor>& factor, std::size_t d) {
  // A missing factor, or one whose size is not d × columns, is no error: the caller falls back to
  // the dense diagonal kernel for that block.
  std::size_t values = 0;
  return factor.has_value() && checked_mul(d, factor->columns, values) && factor->values.size() == values;
}

// The block offset o and dimension d of every top irrep lie inside the N coefficients.
void check_top_irrep_blocks(std::span<const YoungIrrep> irreps, std::size_t order) {
  for (const YoungIrrep& irrep : irreps) {
    // A block takes d × d coefficients: d = 3 at offset 1 ends at 1 + 9 = 10, which fits an order
    // of 24.
    std::size_t square = 0, end = 0;
    TRINDLE_INVARIANT(checked_mul(irrep.dimension, irrep.dimension, square) &&
                          checked_add(irrep.coefficient_offset, square, end) && end <= order,
                      "symmetric-group contraction irrep block");
  }
}

// The contraction of `lanes` lanes whose transformed channel blocks lie in `transformed` (S =
// `stride` values per block) into `reduced`; with `alone`, each lane as if it were the only one.
void contract_channels(const SymmetricGroupColorReduction& reduction, std::span<const std::complex<double>> transformed,
                       std::span<double> reduced, std::size_t lanes, std::size_t stride,
                       const SymmetricGroupKernelFactorLists* factors, bool alone = false) {
  TRINDLE_INVARIANT(reduction.plan != nullptr && reduction.channels != nullptr &&
                        reduction.plan->order == reduction.order,
                    "symmetric-group contraction reduction");
  const std::size_t order = reduction.order;
  const std::span<const YoungIrrep> irreps = reduction.plan->top_irreps();
  check_top_irrep_blocks(irreps, order);
  std::size_t block_values = 0;
  // The stride may exceed order × lanes, leaving unused values after a channel's block, but it may
  // not be shorter, or neighbouring channels would overlap.
  TRINDLE_INVARIANT(checked_mul(order, lanes, block_values) && block_values <= stride && lanes <= reduced.size(),
                    "symmetric-group contraction lanes");
  const std::vector<SymmetricGroupChannel>& channels = *reduction.channels;
  for (const SymmetricGroupChannel& channel : channels) {
    std::size_t end = 0;
    TRINDLE_INVARIANT(channel.kernel.size() == order, "symmetric-group channel kernel length");
    // The larger channel index decides how much must be present: for channels 0 and 2 with a
    // stride of 48, transformed needs (2 + 1) × 48 = 144 values.
    TRINDLE_INVARIANT(checked_add(std::max(channel.left_channel, channel.right_channel), 1, end) &&
                          checked_mul(end, stride, end) && end <= transformed.size(),
                      "symmetric-group channel block");
  }

  const ContractLaneKernels& kernels = contract_lane_kernels(active_lane_isa());
  const double inverse_order = 1.0 / static_cast<double>(order);
  double* sums = reduced.data();
  for (std::size_t index = 0; index < channels.size(); ++index) {
    const SymmetricGroupChannel& channel = channels[index];
    const std::complex<double>* left = transformed.data() + channel.left_channel * stride;
    const std::complex<double>* right = transformed.data() + channel.right_channel * stride;
    // Factor lists are matched to channels by index, and an empty list means the channel has no
    // factors. Several lanes reduced together ignore the lists, as there is no factor kernel for
    // that form.
    const bool factored = factors != nullptr && (lanes == 1 || alone) && channel.left_channel == channel.right_channel &&
                          index < factors->size() && !(*factors)[index].empty();
    for (std::size_t m = 0; m < irreps.size(); ++m) {
      const std::size_t d = irreps[m].dimension, offset = irreps[m].coefficient_offset;
      // The Plancherel weight d / N times the channel's own weight: d = 2, N = 6 and weight 2 give
      // about 0.667.
      const double factor = (static_cast<double>(d) * inverse_order) * channel.weight;
      // Lanes are innermost, so the block starts at offset × lanes in the transformed values. The
      // kernel is shared by the lanes and is indexed by offset alone.
      const double* x = contract_doubles(left + offset * lanes);
      const double* kernel = channel.kernel.data() + offset;
      // The diagonal kernels fold the kernel onto one triangle, which works because the real part
      // of a channel's Gram matrix with itself is symmetric. Two different channels lack that
      // symmetry and need the full pair form.
      if (channel.left_channel != channel.right_channel) {
        kernels.pair_block(x, contract_doubles(right + offset * lanes), kernel, d, factor, lanes, sums);
      } else if (factored && m < (*factors)[index].size() && usable_kernel_factor((*factors)[index][m], d)) {
        const SymmetricGroupKernelFactor& kernel_factor = *(*factors)[index][m];
        if (lanes == 1) {
          kernels.factor_block_one(x, kernel_factor.values.data(), d, kernel_factor.columns, factor, sums);
        } else {
          kernels.factor_block_alone_lanes(x, kernel_factor.values.data(), d, kernel_factor.columns, factor, lanes,
                                           sums);
        }
      } else if (lanes == 1) {
        kernels.diagonal_block_one(x, kernel, d, factor, sums);
      } else if (alone) {
        // Separate from the branch below because summing lanes together may round differently;
        // this form keeps the bits of a one-lane run.
        kernels.diagonal_block_alone_lanes(x, kernel, d, factor, lanes, sums);
      } else {
        kernels.diagonal_block_lanes(x, kernel, d, factor, lanes, sums);
      }
    }
  }
}

}  // namespace

void symmetric_group_fourier_contract(const SymmetricGroupColorReduction& reduction,
                                      SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                      std::size_t channel_stride) {
  contract_channels(reduction, workspace.transformed, workspace.reduced, lanes, channel_stride, nullptr);
}

void symmetric_group_fourier_contract_with_factors(const SymmetricGroupColorReduction& reduction,
                                                   SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                                   std::size_t channel_stride,
                                                   const SymmetricGroupKernelFactorLists& factors) {
  contract_channels(reduction, workspace.transformed, workspace.reduced, lanes, channel_stride, &factors);
}

void symmetric_group_fourier_contract_lanes_alone(const SymmetricGroupColorReduction& reduction,
                                                  SymmetricGroupWorkspace& workspace, std::size_t lanes,
                                                  std::size_t channel_stride) {
  // When the reduction has no kernel factors, get() yields null and each diagonal block takes the
  // dense form.
  contract_channels(reduction, workspace.transformed, workspace.reduced, lanes, channel_stride,
                    reduction.kernel_factors.get(), true);
}

void symmetric_group_diagonal_block_contract(std::span<const std::complex<double>> channel_block,
                                             std::size_t channel_stride, std::span<const double> kernel,
                                             std::size_t d, std::size_t offset, double factor, std::size_t lanes,
                                             std::span<double> reduced) {
  std::size_t square = 0, end = 0, values = 0;
  // The block's end is scaled by the lane count before it is held against the stride: d = 2 at
  // offset 1 ends at 5, so 4 lanes need a stride of at least 20.
  TRINDLE_INVARIANT(checked_mul(d, d, square) && checked_add(offset, square, end) && end <= kernel.size() &&
                        checked_mul(end, lanes, values) && values <= channel_stride &&
                        channel_stride <= channel_block.size() && lanes <= reduced.size(),
                    "symmetric-group diagonal block");
  const ContractLaneKernels& kernels = contract_lane_kernels(active_lane_isa());
  const double* x = contract_doubles(channel_block.data() + offset * lanes);
  if (lanes == 1) {
    kernels.diagonal_block_one(x, kernel.data() + offset, d, factor, reduced.data());
  } else {
    kernels.diagonal_block_lanes(x, kernel.data() + offset, d, factor, lanes, reduced.data());
  }
}

}  // namespace trindle
