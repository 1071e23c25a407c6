// The inner loops of the Fourier-domain colour contraction, once per lane instruction set.
// Arguments are trusted: the public entry points check every shape first. `x`, `x_left` and
// `x_right` point at the first coefficient of one irrep's block in a channel's transformed values
// (complex values as two doubles, lanes innermost), `kernel` at the same block of the channel's
// kernel and `factor_columns` at the columns of a kernel factor; `reduced` holds one value per
// lane.
//
// The entry products serve the dense entry walk of a contracted-colour recurrence lane: amplitudes
// of destination rows (points innermost), products added straight to the caller's output rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "arena_plan/lane_isa.hpp"

namespace trindle {

// One logical entry of a dense colour matrix as the entry walk applies it: the amplitude rows of
// its left and right destinations and its weights with the symmetry factor σ already applied.
struct ColorEntryRows {
  const double* left_real = nullptr;
  const double* left_imaginary = nullptr;
  const double* right_real = nullptr;
  const double* right_imaginary = nullptr;
  double real_weight = 0.0;       // wr × σ
  double imaginary_weight = 0.0;  // −(wi × σ)
};

// The same entry at a single point: the offsets of its left and right amplitudes in the arrays of
// their real and of their imaginary parts (planar copies, or the amplitudes themselves with the
// imaginary array one double after the real one), and its weights as above.
struct ColorEntryOffsets {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  double real_weight = 0.0;
  double imaginary_weight = 0.0;
};

// The runs of entries a point alone computes side by side: run k of such runs reads each of its
// amplitudes k places after the first run's.
inline constexpr std::size_t kSideBySideRuns = 8;

struct ContractLaneKernels {
  // Two different channels: factor * sum over (a, j, k) of K[a d + j] Re(x_left[a d + k] conj(x_right[j d + k])).
  void (*pair_block)(const double* x_left, const double* x_right, const double* kernel, std::size_t d,
                     double factor, std::size_t lanes, double* reduced);
  // A channel paired with itself, the kernel folded onto the upper triangle; more than one lane.
  void (*diagonal_block_lanes)(const double* x, const double* kernel, std::size_t d, double factor,
                               std::size_t lanes, double* reduced);
  // The same for one lane, in 4 x 4 tiles of Gram values.
  void (*diagonal_block_one)(const double* x, const double* kernel, std::size_t d, double factor, double* reduced);
  // A channel paired with itself through `columns` factor columns, one lane.
  void (*factor_block_one)(const double* x, const double* factor_columns, std::size_t d, std::size_t columns,
                           double factor, double* reduced);
  // The two above for each of `lanes` lanes, as if it were the only one: each lane's sum has the
  // bits the one-lane form gives it.
  void (*diagonal_block_alone_lanes)(const double* x, const double* kernel, std::size_t d, double factor,
                                     std::size_t lanes, double* reduced);
  void (*factor_block_alone_lanes)(const double* x, const double* factor_columns, std::size_t d,
                                   std::size_t columns, double factor, std::size_t lanes, double* reduced);
  // Residual pairs contracted directly: reduced[l] += Re(c x_a conj(x_b)) over the entries, with
  // x_t the gathered value of local group t (at t * lanes + l).
  void (*residual_pairs)(const SymmetricGroupResidualEntry* entries, std::size_t count, const double* gathered,
                         std::size_t lanes, double* reduced);
  // Dense colour entries, in order: for every point p below `points`, with a, b the left and c, d
  // the right row's real and imaginary values, t1 = fma(a, c, b d), t2 = fma(b, c, (-a) d) and
  // v = fma(real_weight, t1, t2 imaginary_weight), then outputs[j][p * step] += factors[j] * v for
  // j = 0 .. output_count - 1. The amplitude rows never overlap the output rows; output rows may
  // coincide (each addition is then its own, in this order).
  void (*entry_products)(const ColorEntryRows* entries, std::size_t count, std::size_t points,
                         const double* factors, double* const* outputs, std::size_t output_count, std::size_t step);
  // The same at a single point into one output: a, b at the left offset and c, d at the right one
  // of `real` and `imaginary`, then *output += factor * v, entry after entry.
  void (*entry_products_one_point)(const ColorEntryOffsets* entries, std::size_t count, const double* real,
                                   const double* imaginary, double factor, double* output);
  // The terms of `kSideBySideRuns` runs of the same entries, run k reading each amplitude at its
  // offset + k: values[e × kSideBySideRuns + k] = factors[k] × v of entry e in run k, v as above.
  // The caller adds them, run after run and entry after entry, as `entry_products_one_point` does.
  void (*entry_terms_side_by_side)(const ColorEntryOffsets* entries, std::size_t count, const double* real,
                                   const double* imaginary, const double* factors, double* values);
};

extern const ContractLaneKernels kContractLaneKernelsBaseline;
extern const ContractLaneKernels kContractLaneKernelsAvx2;
extern const ContractLaneKernels kContractLaneKernelsAvx512;

inline const ContractLaneKernels& contract_lane_kernels(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return kContractLaneKernelsAvx512;
    case LaneIsa::avx2: return kContractLaneKernelsAvx2;
    case LaneIsa::baseline: break;
  }
  return kContractLaneKernelsBaseline;
}

}  // namespace trindle
