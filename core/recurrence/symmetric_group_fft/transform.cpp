/*
 * Runs the transform: checks the arguments and the plan, gathers the input into coset order, and
 * combines the transforms of smaller groups into larger ones, one degree at a time. The level
 * steps alternate between the workspace's permutation buffer and the caller's output, with a final
 * copy if the result ends in the former. A single lane of degree 3 takes a precompiled sparse
 * matrix instead, which was itself measured by running the recursive route. The arithmetic is done
 * by kernels chosen for the active instruction set; they receive raw doubles, so shapes, indices
 * and overlaps have to be settled here first.
 */
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "recurrence/symmetric_group_fft/fft_lane_kernels.hpp"
#include "arena_plan/lane_isa.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {
namespace {

using FftValue = std::complex<double>;

// The standard lets an array of std::complex<double> be read as doubles, real part before
// imaginary part. Counts handed to the kernels therefore double: one complex value is a width of
// 2.
const double* fft_doubles(std::span<const FftValue> values) { return reinterpret_cast<const double*>(values.data()); }
double* fft_doubles(std::span<FftValue> values) { return reinterpret_cast<double*>(values.data()); }

// True when two value ranges share memory.
bool fft_ranges_overlap(std::span<const FftValue> a, std::span<const FftValue> b) {
  if (a.empty() || b.empty()) return false;
  // The built-in < on pointers into different arrays has no specified result, whereas std::less
  // gives a total order. The ranges are half-open, so buffers that merely touch do not overlap.
  const std::less<const FftValue*> before;
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

// What one level step relies on of the plan and of its buffers (sizes in complex values).
void check_level_step(const YoungLevel& level, const YoungLevel& child_level, std::span<const FftValue> source,
                      std::span<const FftValue> destination, std::span<const FftValue> block, std::size_t order,
                      std::size_t lanes) {
  constexpr std::string_view kShape = "symmetric-group FFT level step shape";
  const std::size_t k = level.degree;
  const std::size_t chunk = level.coefficient_count;
  const std::size_t sub_chunk = child_level.coefficient_count;
  std::size_t expected_chunk = 0, values = 0;
  // The order of the conditions matters: `chunk` is known to be non-zero before the remainder is
  // taken, and `values` is filled before the sizes are compared with it. For order 6 and k = 2, a
  // chunk has 2 coefficients made from 2 sub-chunks of 1, and the step handles 3 chunks.
  TRINDLE_INVARIANT(k >= 1 && child_level.degree + 1 == k && checked_mul(k, sub_chunk, expected_chunk) &&
                        chunk == expected_chunk && chunk != 0 && order % chunk == 0 &&
                        checked_mul(order, lanes, values) && source.size() == values &&
                        destination.size() == values,
                    kShape);
  // The step reads one buffer while writing the others, so all three must be disjoint.
  TRINDLE_INVARIANT(!fft_ranges_overlap(source, destination) && !fft_ranges_overlap(source, block) &&
                        !fft_ranges_overlap(destination, block),
                    "symmetric-group FFT level step buffers");
  for (const YoungIrrep& irrep : level.irreps) {
    const std::size_t d = irrep.dimension;
    std::size_t square = 0, end = 0, scratch = 0, generators = 0;
    // Besides lying within the chunk, the irrep's d x d block must fit the scratch for all lanes:
    // d = 2 with 4 lanes needs 16 complex values.
    TRINDLE_INVARIANT(d != 0 && checked_mul(d, d, square) && checked_add(irrep.coefficient_offset, square, end) &&
                          end <= chunk && checked_mul(square, lanes, scratch) && scratch <= block.size(),
                      "symmetric-group FFT irrep block");
    TRINDLE_INVARIANT(checked_mul(k - 1, d, generators) && irrep.generators.size() == generators,
                      "symmetric-group FFT generator table");
    for (std::size_t j = 0; j + 1 < k; ++j) {
      const YoungGeneratorEntry* entries = irrep.generators.data() + j * d;
      for (std::size_t t = 0; t < d; ++t) {
        const std::size_t partner = entries[t].partner;
        // Partners must point at each other, or at themselves where there is no off-diagonal part.
        // This makes every generator a set of independent pairs and single rows.
        TRINDLE_INVARIANT(partner < d && entries[partner].partner == t, "symmetric-group FFT generator partner");
      }
    }
    // Requiring each branch to start where the previous one ended, and the last to end at d,
    // proves that the children's rows cover the irrep without gaps or overlaps.
    std::size_t covered = 0;
    for (const YoungBranch& branch : irrep.branches) {
      TRINDLE_INVARIANT(branch.child < child_level.irreps.size(), "symmetric-group FFT branch child");
      const YoungIrrep& child = child_level.irreps[branch.child];
      const std::size_t child_d = child.dimension;
      std::size_t child_square = 0, child_end = 0, rows_end = 0;
      // The branches' rows follow each other from row 0.
      TRINDLE_INVARIANT(checked_mul(child_d, child_d, child_square) &&
                            checked_add(child.coefficient_offset, child_square, child_end) && child_end <= sub_chunk &&
                            branch.basis_offset == covered && checked_add(branch.basis_offset, child_d, rows_end) &&
                            rows_end <= d && checked_add(covered, child_d, covered),
                        "symmetric-group FFT branch block");
    }
    TRINDLE_INVARIANT(covered == d, "symmetric-group FFT branch block");
  }
}

// The recursive transform: gather into coset order, then one level step per degree 2..n.
// Arguments are checked by the caller; the plan's invariants are checked here, before anything
// is written.
void run_recursive_transform(const SymmetricGroupFftPlan& plan, std::size_t lanes, std::span<const FftValue> input,
                             std::span<FftValue> output, SymmetricGroupFftWorkspace& workspace) {
  const std::size_t n = plan.degree;
  // The product cannot overflow here: `transform` has already checked it, and the degree-3
  // compilation uses one lane.
  const std::size_t values = lanes * plan.order;
  TRINDLE_INVARIANT(plan.levels.size() == n + 1 && plan.reorder.size() == plan.order &&
                        workspace.permutation_buffer.size() >= values,
                    "symmetric-group FFT plan shape");
  // The gather below indexes the input with these ranks, so the largest one bounds every read.
  std::uint32_t largest_rank = 0;
  for (const std::uint32_t rank : plan.reorder) largest_rank = std::max(largest_rank, rank);
  TRINDLE_INVARIANT(largest_rank < plan.order, "symmetric-group FFT reorder map");
  const std::span<FftValue> gathered = std::span(workspace.permutation_buffer).first(values);
  const std::span<FftValue> block = workspace.block_workspace;
  TRINDLE_INVARIANT(!fft_ranges_overlap(input, gathered) && !fft_ranges_overlap(input, block) &&
                        !fft_ranges_overlap(output, gathered) && !fft_ranges_overlap(output, block),
                    "symmetric-group FFT buffers outside the workspace");
  // All levels are checked before the first write, so a bad plan leaves the output untouched. The
  // steps later swap source and destination, but the size and overlap conditions are symmetric in
  // the two, so one arrangement covers both.
  for (std::size_t k = 2; k <= n; ++k) {
    check_level_step(plan.levels[k], plan.levels[k - 1], gathered, output, block, plan.order, lanes);
  }

  // Position i receives all lanes of the permutation with rank reorder[i]; for degree 3 the input
  // values are taken in the order 5, 3, 4, 1, 2, 0. This route reads `input` only here, before
  // anything is written to `output`.
  for (std::size_t i = 0; i < plan.order; ++i) {
    std::memcpy(&gathered[i * lanes], &input[std::size_t{plan.reorder[i]} * lanes], lanes * sizeof(FftValue));
  }
  const FftLaneKernels& kernels = fft_lane_kernels(active_lane_isa());
  std::span<FftValue> source = gathered, destination = output;
  // Starts true for degrees 0 and 1, which run no level step: their single value per lane is
  // already the transform and still has to reach the output.
  bool last_in_gathered = true;
  for (std::size_t k = 2; k <= n; ++k) {
    if (lanes == 1) {
      kernels.level_step_one(plan.levels[k], plan.levels[k - 1], fft_doubles(source), fft_doubles(destination),
                             fft_doubles(block), plan.order);
    } else {
      kernels.level_step_lanes(plan.levels[k], plan.levels[k - 1], fft_doubles(source), fft_doubles(destination),
                               fft_doubles(block), plan.order, 2 * lanes);
    }
    // Has to be recorded before the swap, while `destination` still names the buffer just written.
    last_in_gathered = destination.data() == gathered.data();
    std::swap(source, destination);
  }
  // Even degrees from 2 up finish in the output. Odd degrees finish in the workspace: for n = 3
  // the first step writes the output and the second writes back to the gathered buffer.
  if (last_in_gathered) std::memcpy(output.data(), gathered.data(), values * sizeof(FftValue));
}

// Shared by both public level steps. Unlike the full transform, it has no earlier validation to
// lean on and checks its one level on every call.
void run_level_step(const YoungLevel& level, const YoungLevel& child_level, std::span<const FftValue> source,
                    std::span<FftValue> destination, std::span<FftValue> block, std::size_t order,
                    std::size_t lanes) {
  check_level_step(level, child_level, source, destination, block, order, lanes);
  const FftLaneKernels& kernels = fft_lane_kernels(active_lane_isa());
  if (lanes == 1) {
    kernels.level_step_one(level, child_level, fft_doubles(source), fft_doubles(destination), fft_doubles(block),
                           order);
  } else {
    kernels.level_step_lanes(level, child_level, fft_doubles(source), fft_doubles(destination), fft_doubles(block),
                             order, 2 * lanes);
  }
}

}  // namespace

// Sizes both buffers for the full lane count at once, so that a transform allocates nothing
// itself. A degree-3 plan with 4 lanes gets 6 * 4 = 24 permutation values and 2 * 2 * 4 = 16 block
// values. The block dimension is the maximum over the plan's levels, so one block buffer serves
// each step.
SymmetricGroupFftWorkspace::SymmetricGroupFftWorkspace(const SymmetricGroupFftPlan& plan, std::size_t lanes) {
  if (lanes == 0) fail(ErrorKind::InvalidArgument, "symmetric-group FFT lane count must be positive");
  std::size_t permutation_values = 0, square = 0, block_values = 0;
  if (!checked_mul(plan.order, lanes, permutation_values)) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT workspace buffer size overflows usize");
  }
  if (!checked_mul(plan.max_block_dimension, plan.max_block_dimension, square) ||
      !checked_mul(square, lanes, block_values)) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT block workspace size overflows usize");
  }
  if (const std::string_view reason = try_reserve([&] { permutation_buffer.assign(permutation_values, {}); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "{} allocation failed: {}", "FFT permutation buffer", reason);
  }
  if (const std::string_view reason = try_reserve([&] { block_workspace.assign(block_values, {}); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "{} allocation failed: {}", "FFT block workspace", reason);
  }
  // Kept so that `transform` can reject a workspace made for another degree or for fewer lanes.
  degree = plan.degree;
  order = plan.order;
  lane_capacity = lanes;
}

void SymmetricGroupFftPlan::transform(std::size_t lanes, std::span<const std::complex<double>> input,
                                      std::span<std::complex<double>> output,
                                      SymmetricGroupFftWorkspace& workspace) const {
  if (lanes == 0) fail(ErrorKind::InvalidArgument, "symmetric-group FFT lane count must be positive");
  std::size_t values = 0;
  if (!checked_mul(lanes, order, values)) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT value count overflows usize");
  }
  if (input.size() != values || output.size() != values) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT expected {} input and output values, got {} and {}", values,
         input.size(), output.size());
  }
  // Only degree and order are compared, so a workspace can be used with any plan of the same
  // degree.
  if (workspace.degree != degree || workspace.order != order) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT workspace does not match the plan");
  }
  // Fewer lanes than the capacity are fine: the transform then uses only the front of the buffers.
  if (lanes > workspace.lane_capacity) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT requested {} active lanes from workspace capacity {}", lanes,
         workspace.lane_capacity);
  }
  if (lanes == 1 && compiled_s3) {
    const CompiledS3Transform& compiled = *compiled_s3;
    // Offsets that start at 0, never decrease and end at the term count keep every row's range
    // inside `terms`. Together with inputs below 6, this bounds each index the kernel follows.
    bool rows_valid = order == 6 && compiled.row_offsets[0] == 0 && compiled.row_offsets[6] == compiled.terms.size();
    for (std::size_t k = 0; k < 6; ++k) {
      rows_valid = rows_valid && compiled.row_offsets[k] <= compiled.row_offsets[k + 1];
    }
    for (const CompiledS3Term& term : compiled.terms) rows_valid = rows_valid && term.input < 6;
    TRINDLE_INVARIANT(rows_valid, "compiled scalar S3 Fourier transform");
    fft_lane_kernels(active_lane_isa()).compiled_s3(compiled, fft_doubles(input), fft_doubles(output));
    return;
  }
  run_recursive_transform(*this, lanes, input, output, workspace);
}

CompiledS3Transform compile_scalar_s3_transform(const SymmetricGroupFftPlan& plan) {
  TRINDLE_INVARIANT(plan.degree == 3 && plan.order == 6, "compiled scalar S3 Fourier transform degree");
  std::vector<FftValue> input(6), output(6);
  SymmetricGroupFftWorkspace workspace(plan, 1);
  double matrix[6][6] = {};
  // Feeds one unit impulse per permutation. By linearity the output for impulse g is column g of
  // the transform's matrix, so six runs recover all of it.
  for (std::size_t g = 0; g < 6; ++g) {
    input[g] = 1.0;
    run_recursive_transform(plan, 1, input, output, workspace);
    // Cleared again so that the next run sees a single non-zero input.
    input[g] = 0.0;
    for (std::size_t k = 0; k < 6; ++k) {
      // The sparse form stores real coefficients only, so an imaginary part of any size would be
      // lost and is refused instead.
      if (output[k].imag() != 0.0 || !std::isfinite(output[k].real())) {
        fail(ErrorKind::Internal, "compiled scalar S3 Fourier transform is not finite and real");
      }
      matrix[k][g] = output[k].real();
    }
  }
  CompiledS3Transform compiled;
  for (std::size_t k = 0; k < 6; ++k) {
    for (std::size_t g = 0; g < 6; ++g) {
      // Only exact zeros are left out; a tiny rounding residue would stay as a term, so the
      // compiled matrix drops nothing the recursive route computed.
      if (matrix[k][g] == 0.0) continue;
      // Row offsets are 8 bits wide. A 6 x 6 matrix has at most 36 terms, far below the limit.
      if (compiled.terms.size() == 255) {
        fail(ErrorKind::Internal, "compiled scalar S3 Fourier transform term count exceeds u8");
      }
      compiled.terms.push_back({static_cast<std::uint8_t>(g), matrix[k][g]});
    }
    // Each row's end is also the next row's start, so an empty row simply repeats the offset.
    // Entry 0 keeps its initial 0.
    compiled.row_offsets[k + 1] = static_cast<std::uint8_t>(compiled.terms.size());
  }
  return compiled;
}

void symmetric_group_fft_level_step(const YoungLevel& level, const YoungLevel& child_level,
                                    std::span<const std::complex<double>> source,
                                    std::span<std::complex<double>> destination,
                                    std::span<std::complex<double>> block_workspace, std::size_t order) {
  run_level_step(level, child_level, source, destination, block_workspace, order, 1);
}

void symmetric_group_fft_level_step_lanes(const YoungLevel& level, const YoungLevel& child_level,
                                          std::span<const std::complex<double>> source,
                                          std::span<std::complex<double>> destination,
                                          std::span<std::complex<double>> block_workspace, std::size_t order,
                                          std::size_t lanes) {
  // A lane count of 1 reaches the same one-lane kernel as the function above.
  run_level_step(level, child_level, source, destination, block_workspace, order, lanes);
}

}  // namespace trindle
