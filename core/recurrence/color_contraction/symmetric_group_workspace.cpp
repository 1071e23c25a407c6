/*
 * Sizes, allocates and grows the scratch buffers of a colour reduction.
 * symmetric_group_lane_capacity works out how many lanes fit the byte budget, the constructor
 * allocates for an exact lane count, and ensure_lanes joins the two when a tile needs more room.
 * The constructor does not look at the budget itself, so code that builds a workspace directly has
 * to get its lane count from symmetric_group_lane_capacity to stay within it.
 */
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"

#include <algorithm>
#include <complex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "recurrence/color_contraction/codec_error.hpp"

namespace trindle {
namespace {

// 16 bytes per complex value and 8 for the reduced value must not overflow.
constexpr std::size_t kLaneValueLimit = std::size_t{1} << 60;

const SymmetricGroupFftPlan& reduction_plan(const SymmetricGroupColorReduction& reduction) {
  TRINDLE_INVARIANT(reduction.plan != nullptr, "symmetric-group colour reduction plan");
  return *reduction.plan;
}

// Running out of memory in assign comes back from try_reserve as a reason, empty on success, and
// is reported as an Internal error that names the buffer.
template <typename T>
std::vector<T> zeroed_workspace_buffer(std::size_t count, std::string_view what) {
  std::vector<T> buffer;
  if (const std::string_view reason = try_reserve([&] { buffer.assign(count, T{}); }); !reason.empty()) {
    fail(ErrorKind::Internal, "symmetric-group {} workspace allocation failed: {}", what, reason);
  }
  return buffer;
}

// Checks the sizes of a workspace of `lanes` lanes, then allocates its gathered values.
std::vector<std::complex<double>> gathered_workspace_buffer(const SymmetricGroupColorReduction& reduction,
                                                            std::size_t lanes) {
  if (lanes == 0) fail(ErrorKind::InvalidArgument, "symmetric-group color workspace lane capacity must be positive");
  std::size_t gathered = 0, channel_values = 0, transformed = 0;
  if (!checked_mul(reduction.local_group_count, lanes, gathered)) {
    fail_color_codec("symmetric-group gathered workspace size overflows usize");
  }
  if (!checked_mul(reduction.channel_count, reduction.order, channel_values) ||
      !checked_mul(channel_values, lanes, transformed)) {
    fail_color_codec("symmetric-group transformed workspace size overflows usize");
  }
  return zeroed_workspace_buffer<std::complex<double>>(gathered, "gathered");
}

}  // namespace

// Counts the complex values one lane needs: channel transforms, gathered groups, one further group
// order and one square block. With order 6, 1 channel, 8 local groups and block dimension 2 that
// is 6 + 8 + 6 + 4 = 24 values, or 16 * 24 + 8 = 392 bytes, so 1369568 lanes fit and a request for
// 64 gets 64.
std::size_t symmetric_group_lane_capacity(const SymmetricGroupColorReduction& reduction, std::size_t requested) {
  if (requested == 0) fail(ErrorKind::InvalidArgument, "symmetric-group requested lane capacity must be positive");
  const std::size_t block_dimension = reduction_plan(reduction).max_block_dimension;
  std::size_t values = 0, block = 0;
  if (!checked_mul(reduction.order, reduction.channel_count, values)) {
    fail_color_codec("symmetric-group transformed lane size overflows usize");
  }
  if (!checked_add(values, reduction.local_group_count, values) || !checked_add(values, reduction.order, values) ||
      !checked_mul(block_dimension, block_dimension, block) || !checked_add(values, block, values)) {
    fail_color_codec("symmetric-group lane workspace size overflows usize");
  }
  // Below 2^60 values, 16 * values + 8 still fits in 64 bits, so the division that follows sees
  // the true size.
  if (values >= kLaneValueLimit) fail_color_codec("symmetric-group lane workspace bytes overflow usize");
  // When a single lane is larger than the budget the quotient is 0, and the maximum raises it to
  // 1.
  const std::size_t lanes = std::max<std::size_t>(kSymmetricGroupWorkspaceBudgetBytes / (16 * values + 8), 1);
  return std::min(lanes, requested);
}

// Members are initialised in the order of their declaration, so gathered must stay the first: its
// helper rejects zero lanes and overflowing sizes before the unchecked product for transformed is
// formed.
SymmetricGroupWorkspace::SymmetricGroupWorkspace(const SymmetricGroupColorReduction& reduction, std::size_t lanes)
    : gathered(gathered_workspace_buffer(reduction, lanes)),
      transformed(zeroed_workspace_buffer<std::complex<double>>(reduction.channel_count * reduction.order * lanes,
                                                                "transformed")),
      reduced(zeroed_workspace_buffer<double>(lanes, "reduced")),
      fft(reduction_plan(reduction), lanes),
      order(reduction.order),
      channel_count(reduction.channel_count),
      local_group_count(reduction.local_group_count),
      lane_capacity(lanes),
      degree(reduction.degree) {}

// The early return compares lane counts alone; begin_reduction tests afterwards that a kept
// workspace has the right shape.
void SymmetricGroupWorkspace::ensure_lanes(const SymmetricGroupColorReduction& reduction, std::size_t lanes) {
  if (lanes <= lane_capacity) return;
  if (symmetric_group_lane_capacity(reduction, lanes) < lanes) {
    fail(ErrorKind::InvalidArgument, "symmetric-group color tile of {} lanes exceeds the {}-byte workspace budget",
         lanes, kSymmetricGroupWorkspaceBudgetBytes);
  }
  // The replacement is complete before the old buffers are released, so a failed allocation
  // changes nothing, but both sets exist for a moment. Gathered values and sums are not carried
  // over.
  SymmetricGroupWorkspace replacement(reduction, lanes);
  *this = std::move(replacement);
}

// The span points into reduced, so it dangles once ensure_lanes replaces the buffers or the
// workspace is destroyed.
std::span<const double> SymmetricGroupWorkspace::reduced_lane_view(std::size_t lanes) const {
  if (lanes == 0 || lanes > lane_capacity) {
    fail(ErrorKind::InvalidArgument, "symmetric-group reduced lane view is outside its workspace");
  }
  TRINDLE_INVARIANT(lanes <= reduced.size(), "symmetric-group reduced lane view");
  return std::span<const double>(reduced).first(lanes);
}

}  // namespace trindle
