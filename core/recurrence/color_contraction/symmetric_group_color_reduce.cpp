/*
 * Turns the amplitudes of one tile into a colour sum per lane, in stages that must run in order.
 * begin_reduction sizes and checks the workspace and clears the sums, a gather loop fills the
 * gathered buffer one local group at a time, and a finishing routine contracts residual pairs,
 * transforms the channel blocks and contracts those in the Fourier domain. The stages hand data on
 * through the workspace, whose complex buffers have the active lane count as innermost extent, so
 * each stage needs the same `lanes`. The two finishing routines differ in how they group lanes for
 * the transform and the contraction.
 */
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"

#include <algorithm>
#include <complex>
#include <span>

#include "common/error.hpp"
#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "recurrence/color_contraction/fourier_contract.hpp"
#include "arena_plan/lane_isa.hpp"

namespace trindle {
namespace symmetric_group_reduce_detail {

// Growing comes first because the later stages index the buffers by `lanes`. A count of 0 passes
// through ensure_lanes, being no larger than the capacity, and is refused by the check after it.
void begin_reduction(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                     std::size_t lanes) {
  workspace.ensure_lanes(reduction, lanes);
  if (lanes == 0 || lanes > workspace.lane_capacity) {
    fail(ErrorKind::InvalidArgument, "symmetric-group color reduction exceeds its positive lane capacity");
  }
  // A workspace that was just replaced takes its shape from this reduction, so a mismatch shows up
  // on one that was already large enough and was kept.
  if (workspace.degree != reduction.degree || workspace.order != reduction.order ||
      workspace.channel_count != reduction.channel_count ||
      workspace.local_group_count != reduction.local_group_count) {
    fail(ErrorKind::Integrity, "symmetric-group color workspace does not match its contraction plan");
  }
  std::size_t gathered = 0;
  TRINDLE_INVARIANT(checked_mul(reduction.local_group_count, lanes, gathered) &&
                        gathered <= workspace.gathered.size() && lanes <= workspace.reduced.size(),
                    "symmetric-group color workspace buffers");
  // The workspace is reused between tiles, so the sums of the last tile must go before new
  // contributions arrive. Entries past `lanes` keep what an earlier, wider tile left there.
  std::fill_n(workspace.reduced.begin(), lanes, 0.0);
}

// The table holds component_count entries per local group, row after row: with 4 components, local
// group 2 of component 1 is at 2 * 4 + 1 = 9. The arithmetic is checked so that a wrapped product
// cannot pass the bound test.
std::uint32_t local_group_destination(const RecurrenceColorContraction& contraction, std::uint32_t component,
                                      std::size_t local) {
  std::uint64_t position = 0;
  if (!checked_mul(local, contraction.component_count, position) || !checked_add(position, component, position) ||
      position >= contraction.ordered_destinations.size()) {
    fail(ErrorKind::Integrity, "symmetric-group recurrence local group has no amplitude destination");
  }
  return contraction.ordered_destinations[position];
}

void fail_absent_real_destination() {
  fail(ErrorKind::Integrity, "symmetric-group recurrence real amplitude destination is absent");
}

// Destination 3 with stride 8 and tile 5 covers elements 24 to 28, so both planes need at least 29
// values, even if fewer lanes are read. With 4 lanes, local group 2 is written from gathered[8].
// The bound of gathered is not tested here, so begin_reduction must have run for the same lane
// count.
void gather_destination(SymmetricGroupWorkspace& workspace, std::size_t local, std::size_t lanes,
                        std::span<const double> real, std::span<const double> imaginary, std::uint64_t destination,
                        std::uint64_t stride, std::uint64_t tile) {
  std::uint64_t base = 0, end = 0;
  if (!checked_mul(destination, stride, base) || !checked_add(base, tile, end) || end > real.size()) {
    fail_absent_real_destination();
  }
  if (end > imaginary.size()) {
    fail(ErrorKind::Integrity, "symmetric-group recurrence imaginary amplitude destination is absent");
  }
  if (lanes > tile) fail(ErrorKind::Integrity, "symmetric-group recurrence real amplitude tile is too short");
  std::complex<double>* out = workspace.gathered.data() + local * lanes;
  for (std::size_t l = 0; l < lanes; ++l) out[l] = {real[base + l], imaginary[base + l]};
}

namespace {

// The checks of finish_reduction and its residual pairs; returns the channel stride S.
std::size_t add_residual_pairs(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                               std::size_t lanes) {
  TRINDLE_INVARIANT(reduction.plan != nullptr && reduction.residual_entries != nullptr,
                    "symmetric-group colour reduction");
  const std::vector<SymmetricGroupResidualEntry>& residuals = *reduction.residual_entries;
  // The kernel below works on raw pointers, so the group indices have to be checked before the
  // call.
  for (const SymmetricGroupResidualEntry& entry : residuals) {
    TRINDLE_INVARIANT(entry.left_local_group < reduction.local_group_count &&
                          entry.right_local_group < reduction.local_group_count,
                      "symmetric-group residual entry");
  }
  // One channel block takes order * lanes values: 6 permutations and 4 lanes give 24, so block 1
  // starts at element 24 of both gathered and transformed.
  const std::size_t stride = reduction.order * lanes;
  std::size_t channel_groups = 0, channel_values = 0;
  TRINDLE_INVARIANT(checked_mul(reduction.channel_count, reduction.order, channel_groups) &&
                        channel_groups <= reduction.local_group_count &&
                        checked_mul(channel_groups, lanes, channel_values) &&
                        channel_values <= workspace.transformed.size(),
                    "symmetric-group channel blocks");

  // Residual pairs use the untransformed amplitudes, so they run while gathered still holds them.
  // The cast relies on the standard's guarantee that an array of std::complex<double> can be read
  // as alternating real and imaginary doubles.
  contract_lane_kernels(active_lane_isa())
      .residual_pairs(residuals.data(), residuals.size(), reinterpret_cast<const double*>(workspace.gathered.data()),
                      lanes, workspace.reduced.data());
  return stride;
}

}  // namespace

void finish_reduction(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                      std::size_t lanes) {
  const std::size_t stride = add_residual_pairs(reduction, workspace, lanes);
  const std::span<const std::complex<double>> gathered = workspace.gathered;
  // Blocks read and write disjoint ranges but share workspace.fft, so they are transformed one
  // after another.
  for (std::size_t g = 0; g < reduction.channel_count; ++g) {
    reduction.plan->transform(lanes, gathered.subspan(g * stride, stride),
                              std::span(workspace.transformed).subspan(g * stride, stride), workspace.fft);
  }
  if (reduction.kernel_factors) {
    symmetric_group_fourier_contract_with_factors(reduction, workspace, lanes, stride, *reduction.kernel_factors);
  } else {
    symmetric_group_fourier_contract(reduction, workspace, lanes, stride);
  }
}

void finish_reduction_lanes_alone(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                                  std::size_t lanes) {
  const std::size_t stride = add_residual_pairs(reduction, workspace, lanes);
  const std::size_t order = reduction.order, blocks = reduction.channel_count;
  const SymmetricGroupFftPlan& plan = *reduction.plan;
  const std::span<const std::complex<double>> gathered = workspace.gathered;
  const std::span<std::complex<double>> transformed = workspace.transformed;
  if (plan.compiled_s3) {
    // The single-lane transform has a form of its own: each lane of each block through it.
    constexpr std::size_t kOrder = 6;
    TRINDLE_INVARIANT(order == kOrder, "compiled scalar S3 Fourier transform degree");
    std::complex<double> input[kOrder], output[kOrder];
    for (std::size_t g = 0; g < blocks; ++g) {
      for (std::size_t l = 0; l < lanes; ++l) {
        // Lanes are interleaved within a block, while a one-lane transform takes its 6 values side
        // by side, so each lane is copied out and back. With 4 lanes the stride is 24, and value 2
        // of lane 3 in block 1 is element 24 + 8 + 3 = 35.
        for (std::size_t q = 0; q < kOrder; ++q) input[q] = gathered[g * stride + q * lanes + l];
        plan.transform(1, input, output, workspace.fft);
        for (std::size_t q = 0; q < kOrder; ++q) transformed[g * stride + q * lanes + l] = output[q];
      }
    }
  } else {
    // Every lane of a transform has the bits it has alone.
    for (std::size_t g = 0; g < blocks; ++g) {
      plan.transform(lanes, gathered.subspan(g * stride, stride), transformed.subspan(g * stride, stride),
                     workspace.fft);
    }
  }
  // Both branches leave transformed in the same layout, so the contraction does not depend on
  // which one ran.
  symmetric_group_fourier_contract_lanes_alone(reduction, workspace, lanes, stride);
}

}  // namespace symmetric_group_reduce_detail

void symmetric_group_color_reduce(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                                  std::size_t lanes,
                                  const SymmetricGroupReductionSource<AmplitudeDestinationPlanes>& source) {
  namespace detail = symmetric_group_reduce_detail;
  detail::begin_reduction(reduction, workspace, lanes);
  const AmplitudeDestinationPlanes& planes = source.destinations;
  // The loop covers the local groups after the channel blocks too, because residual pairs may
  // refer to them. An error partway skips finish_reduction and leaves the sums at zero.
  for (std::size_t local = 0; local < reduction.local_group_count; ++local) {
    const std::uint32_t destination = detail::local_group_destination(source.contraction, source.component, local);
    if (destination >= planes.destination_count) detail::fail_absent_real_destination();
    detail::gather_destination(workspace, local, lanes, planes.real, planes.imaginary, destination, planes.stride,
                               planes.tile);
  }
  detail::finish_reduction(reduction, workspace, lanes);
}

}  // namespace trindle
