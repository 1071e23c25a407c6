/*
 * Turns a colour contraction's entries into the transformed reduction that its factorization
 * metadata describes. build_runtime_color_factorization picks the route: the Walsh route
 * transforms the first row of each coset pair into diagonal terms, while the symmetric-group route
 * Fourier-transforms blocks of kernel rows into channels and carries the remaining entries along
 * as residuals. For a channel paired with itself, the latter also asks
 * factor_symmetric_group_kernel_block for low-rank factors; these are optional, and a refusal just
 * leaves the dense block in use. Non-finite coefficients and asymmetric diagonal kernels end in
 * codec errors.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "recurrence/color_contraction/canonical_color_matrix.hpp"
#include "recurrence/color_contraction/codec_error.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {
namespace {

// The unnormalised Walsh-Hadamard transform in place: butterflies over half-widths 1, 2, 4, ...
void walsh_hadamard(std::span<double> row) {
  // The length must be a power of two, or i + half would run past the end. For {1, 2, 3, 4}, half
  // 1 gives {3, -1, 7, -1} and half 2 gives {10, -2, -4, 0}.
  for (std::size_t half = 1; half < row.size(); half *= 2) {
    for (std::size_t start = 0; start < row.size(); start += 2 * half) {
      for (std::size_t i = start; i < start + half; ++i) {
        const double x = row[i], y = row[i + half];
        row[i] = x + y;
        row[i + half] = x - y;
      }
    }
  }
}

WalshColorReduction build_walsh_reduction(std::uint32_t local_group_count,
                                          std::span<const ColorContractionEntry> entries,
                                          const ColorFactorization& factorization) {
  const bool klein_four = factorization.kind == ColorFactorizationKind::klein_four_walsh;
  TRINDLE_INVARIANT(factorization.rank < 32, "Walsh factorization rank");
  const std::size_t order = std::size_t{1} << factorization.rank;
  const std::size_t coset_count = factorization.coset_count;
  TRINDLE_INVARIANT(factorization.coset_indices.size() == coset_count * order &&
                        local_group_count == factorization.coset_indices.size(),
                    "Walsh factorization shape");
  WalshColorReduction reduction;
  reduction.order = order;
  reduction.normalization = klein_four ? 0.5 : 1.0;
  reduction.cosets.reserve(coset_count);
  for (std::size_t c = 0; c < coset_count; ++c) {
    const auto first = factorization.coset_indices.begin() + static_cast<std::ptrdiff_t>(c * order);
    reduction.cosets.emplace_back(first, first + static_cast<std::ptrdiff_t>(order));
  }

  // Only a coset pair with a nonzero element in its first row has a nonzero transformed row.
  const CanonicalColorMatrix matrix(entries);
  const WalshCosetPlaces places(factorization.coset_indices, order);
  std::vector<std::uint64_t> pairs;
  for (const ColorContractionEntry& entry : entries) {
    if (matrix.at(entry.left_group, entry.right_group) == 0.0) continue;
    // The key holds the lower coset in its high half, so both orientations of a pair share one
    // key. An entry counts when its member of the lower coset sits at position 0: a left group in
    // coset 3 and a right group at position 0 of coset 1 give the key (1, 3). Within one coset
    // either side may qualify.
    const std::uint64_t cl = places.coset[entry.left_group], cr = places.coset[entry.right_group];
    if (cl <= cr && places.position[entry.left_group] == 0) pairs.push_back(cl << 32 | cr);
    if (cr <= cl && places.position[entry.right_group] == 0) pairs.push_back(cr << 32 | cl);
  }
  // Sorting brings duplicates together for unique and also puts the terms in ascending coset-pair
  // order, whatever the order of the entries.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  // The 1/order of the transform is folded into the coefficients here, except for Klein four,
  // which keeps a scale of 1 and carries a normalization of 0.5 in the reduction.
  const double scale = klein_four ? 1.0 : 1.0 / static_cast<double>(order);
  std::vector<double> row(order);
  for (const std::uint64_t pair : pairs) {
    const std::size_t c1 = pair >> 32, c2 = pair & 0xFFFFFFFFu;
    const std::vector<std::uint32_t>& a = reduction.cosets[c1];
    const std::vector<std::uint32_t>& b = reduction.cosets[c2];
    // One row stands for the whole coset block, which holds when the block's values depend only on
    // the XOR of the two positions; the Walsh-Hadamard transform then makes the block diagonal.
    for (std::size_t l = 0; l < order; ++l) row[l] = matrix.at(a[0], b[l]);
    walsh_hadamard(row);
    for (std::size_t l = 0; l < order; ++l) {
      double v = row[l] * scale;
      // Pairs are kept with c1 <= c2, so an off-diagonal term also stands for its mirror image.
      // With order 4, a transformed value of 6 becomes 6 × 0.25 = 1.5 within a coset and 3 between
      // two cosets.
      if (c1 != c2) v = v * 2.0;
      if (v == 0.0) continue;
      if (!std::isfinite(v)) fail_color_codec("runtime factorized color coefficient is not finite");
      // The block is diagonal after the transform, so position l of one coset couples only to
      // position l of the other.
      reduction.terms.push_back({{v, 0.0}, a[l], b[l]});
    }
  }
  return reduction;
}

SymmetricGroupColorReduction build_symmetric_group_reduction(std::uint32_t local_group_count,
                                                             std::span<const ColorContractionEntry> entries,
                                                             const ColorFactorization& factorization) {
  const std::size_t degree = factorization.rank;
  std::shared_ptr<const SymmetricGroupFftPlan> plan;
  try {
    plan = std::make_shared<const SymmetricGroupFftPlan>(SymmetricGroupFftPlan::build(degree));
  } catch (const TrindleError& error) {
    fail_color_codec("could not construct the authenticated symmetric-group FFT plan: {}", error.message());
  }
  std::uint64_t order = 1;
  for (std::uint64_t k = 2; k <= degree; ++k) order *= k;
  if (plan->order != order) fail_color_codec("symmetric-group FFT order disagrees with factorization metadata");
  const std::size_t channels = factorization.coset_count;
  std::size_t pairs = 0, kernel_rows = 0;
  // The product is checked before it is halved and is even, so halving is exact: 3 channels give
  // 12 / 2 = 6 pairs, and with order 24 the first 144 entries are kernel rows.
  TRINDLE_INVARIANT(checked_mul(channels, channels + 1, pairs) && checked_mul(pairs / 2, order, kernel_rows) &&
                        entries.size() >= kernel_rows,
                    "symmetric-group kernel rows");
  pairs /= 2;

  std::vector<std::size_t> inverse(order);
  try {
    for (std::size_t t = 0; t < order; ++t) inverse[t] = plan->inverse_lexicographic_index(t);
  } catch (const TrindleError& error) {
    fail_color_codec("could not invert a symmetric-group relative index: {}", error.message());
  }
  std::optional<SymmetricGroupFftWorkspace> workspace;
  try {
    workspace.emplace(*plan, 1);
  } catch (const TrindleError& error) {
    fail_color_codec("could not allocate the authenticated symmetric-group FFT workspace: {}", error.message());
  }

  std::vector<SymmetricGroupChannel> built;
  SymmetricGroupKernelFactorLists factor_lists;
  bool any_factor = false;
  std::vector<std::complex<double>> input(order), output(order);
  std::size_t first_row = 0;
  for (std::size_t a = 0; a < channels; ++a) {
    // Kernel rows are stored pair after pair, b running fastest from a. first_row advances in the
    // loop header so that the continue for a zero kernel still steps past its rows.
    for (std::size_t b = a; b < channels; ++b, first_row += order) {
      const std::span<const ColorContractionEntry> rows = entries.subspan(first_row, order);
      if (a == b) {
        for (std::size_t j = 0; j < order; ++j) {
          // The comparison is exact, with no tolerance. Equal weights at an element and its
          // inverse are what make a real kernel's blocks symmetric, as a channel paired with
          // itself needs.
          if (rows[j].real_weight != rows[inverse[j]].real_weight) {
            fail_color_codec("symmetric-group diagonal kernel violates inverse Hermiticity");
          }
        }
      }
      // The input is k(s^-1), not k(s), because the contraction expects the transform of the
      // inverted kernel.
      for (std::size_t j = 0; j < order; ++j) input[j] = {rows[inverse[j]].real_weight, 0.0};
      try {
        plan->transform(1, input, output, *workspace);
      } catch (const TrindleError& error) {
        fail_color_codec("could not transform an authenticated symmetric-group kernel: {}", error.message());
      }
      bool zero = true;
      for (const std::complex<double>& value : output) {
        // Only the real parts are stored in the channel, so a nonzero imaginary part, however
        // small, is refused instead of dropped.
        if (value.imag() != 0.0 || !std::isfinite(value.real())) {
          fail_color_codec("symmetric-group kernel transform did not produce finite real Young blocks");
        }
        zero = zero && value.real() == 0.0;
      }
      // Skips the channel and its factor list together, which keeps built and factor_lists index
      // for index in step, as the contraction's lookup requires.
      if (zero) continue;
      SymmetricGroupChannel channel;
      channel.kernel.reserve(order);
      for (const std::complex<double>& value : output) channel.kernel.push_back(value.real());
      // The pair (b, a) is never built, so (a, b) counts twice.
      channel.weight = a == b ? 1.0 : 2.0;
      channel.left_channel = static_cast<std::uint32_t>(a);
      channel.right_channel = static_cast<std::uint32_t>(b);
      std::vector<std::optional<SymmetricGroupKernelFactor>> factors;
      if (a == b) {
        bool found = false;
        for (const YoungIrrep& irrep : plan->top_irreps()) {
          // One slot per top irrep, in plan order and empty where no factor was found, because the
          // contraction looks factors up by irrep index. If no slot is filled, the list is cleared
          // to mark the channel as dense.
          factors.push_back(factor_symmetric_group_kernel_block(channel.kernel, irrep.dimension,
                                                                irrep.coefficient_offset));
          found = found || factors.back().has_value();
        }
        if (!found) factors.clear();
      }
      any_factor = any_factor || !factors.empty();
      factor_lists.push_back(std::move(factors));
      built.push_back(std::move(channel));
    }
  }

  std::vector<SymmetricGroupResidualEntry> residuals;
  for (const ColorContractionEntry& entry : entries.subspan(kernel_rows)) {
    // Symmetry factors are multiplied in here, so a residual carries its final weight; entries
    // whose product is zero are dropped.
    const std::complex<double> weight{entry.real_weight * entry.symmetry_factor,
                                      entry.imaginary_weight * entry.symmetry_factor};
    if (weight == std::complex<double>{}) continue;
    residuals.push_back({weight, entry.left_group, entry.right_group});
  }

  SymmetricGroupColorReduction reduction;
  reduction.plan = std::move(plan);
  reduction.channels = std::make_shared<const std::vector<SymmetricGroupChannel>>(std::move(built));
  reduction.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>(std::move(residuals));
  reduction.order = order;
  // This counts the cosets, including those whose kernels were all zero, so it can differ from the
  // size of the channels list.
  reduction.channel_count = channels;
  reduction.local_group_count = local_group_count;
  // Without any factor the pointer stays null, which the contraction reads as dense blocks
  // throughout.
  if (any_factor) {
    reduction.kernel_factors = std::make_shared<const SymmetricGroupKernelFactorLists>(std::move(factor_lists));
  }
  reduction.degree = static_cast<std::uint32_t>(degree);
  return reduction;
}

}  // namespace

RuntimeColorFactorization build_runtime_color_factorization(std::uint32_t local_group_count,
                                                            std::span<const ColorContractionEntry> entries,
                                                            const ColorFactorization& factorization) {
  if (factorization.kind == ColorFactorizationKind::symmetric_group_fourier) {
    return build_symmetric_group_reduction(local_group_count, entries, factorization);
  }
  // Every kind other than symmetric_group_fourier takes this route.
  return build_walsh_reduction(local_group_count, entries, factorization);
}

// Looks for columns L with L Lᵀ equal to the symmetrised block within a tolerance, by pivoted
// Cholesky. Symmetrising loses nothing for a channel paired with itself, whose real Gram values
// are symmetric. An empty result means that the block is not finite, not positive semidefinite
// within the tolerance, or needs too many columns to be accepted.
std::optional<SymmetricGroupKernelFactor> factor_symmetric_group_kernel_block(std::span<const double> kernel,
                                                                               std::size_t d, std::size_t offset) {
  if (d == 0 || d >= (std::size_t{1} << 32)) return std::nullopt;
  std::size_t square = 0, end = 0;
  TRINDLE_INVARIANT(checked_mul(d, d, square) && checked_add(offset, square, end) && end <= kernel.size(),
                    "symmetric-group kernel block");
  // S, the symmetrised block, row-major; the block's element [i][j] is at offset + j * d + i.
  std::vector<double> s(square);
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t j = 0; j < d; ++j) {
      // Each half is scaled before the addition, so two large finite values cannot overflow in
      // their sum.
      const double value =
          i == j ? kernel[offset + i * d + i] : 0.5 * kernel[offset + j * d + i] + 0.5 * kernel[offset + i * d + j];
      if (!std::isfinite(value)) return std::nullopt;
      s[i * d + j] = value;
    }
  }
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < d; ++i) largest = std::max(largest, s[i * d + i]);
  if (!std::isfinite(largest) || largest < 0.0) return std::nullopt;
  // The tolerance scales with the block's size and largest diagonal value. An all-zero diagonal
  // makes it 0; the loop below then adds no column, and the final check accepts the block only if
  // it is entirely zero.
  const double tolerance = static_cast<double>(d) * 0x1p-46 * largest;
  if (!std::isfinite(tolerance)) return std::nullopt;
  std::vector<double> residual(d);
  for (std::size_t i = 0; i < d; ++i) {
    residual[i] = s[i * d + i];
    if (residual[i] < -tolerance) return std::nullopt;
    residual[i] = std::max(residual[i], 0.0);
  }

  // Greedy pivoted Cholesky; rows[i * budget + q] is column q's value at index i.
  const std::size_t budget = 9 * (d + 1) / 20 + 1;
  // The row stride leaves room for one column beyond the limit, because a column is written before
  // the limit is tested: d = 20 allows 9 columns and has space for 10.
  std::vector<double> rows(d * budget, 0.0);
  std::vector<bool> pivoted(d, false);
  std::size_t columns = 0;
  for (;;) {
    std::size_t pivot = d;
    for (std::size_t i = 0; i < d; ++i) {
      if (pivoted[i]) continue;
      if (residual[i] < -tolerance) return std::nullopt;
      // The strict comparison gives ties to the lowest index, so the choice of pivot is
      // deterministic.
      if (pivot == d || residual[i] > residual[pivot]) pivot = i;
    }
    // Stops when all indices are pivoted or what remains on the diagonal is within the tolerance;
    // the columns found so far are then the whole factor.
    if (pivot == d || residual[pivot] <= tolerance) break;
    const double root = std::sqrt(residual[pivot]);
    if (residual[pivot] == 0.0 || !std::isfinite(root)) return std::nullopt;
    const std::size_t q = columns;
    rows[pivot * budget + q] = root;
    for (std::size_t i = 0; i < d; ++i) {
      if (pivoted[i] || i == pivot) continue;
      // Takes the pivot row of S and subtracts what earlier columns already explain. For S = {4,
      // 2; 2, 1} the first pivot is 0 with root 2, index 1 gets 2 / 2 = 1 and its residual falls
      // to 1 - 1 = 0, so one column {2, 1} suffices.
      double t = s[pivot * d + i];
      for (std::size_t earlier = 0; earlier < q; ++earlier) {
        t = std::fma(-rows[i * budget + earlier], rows[pivot * budget + earlier], t);
      }
      const double value = t / root;
      if (!std::isfinite(value)) return std::nullopt;
      rows[i * budget + q] = value;
    }
    pivoted[pivot] = true;
    residual[pivot] = 0.0;
    for (std::size_t i = 0; i < d; ++i) {
      if (pivoted[i]) continue;
      const double c = rows[i * budget + q];
      const double left = std::fma(-c, c, residual[i]);
      // A residual clearly below zero shows that the block is not positive semidefinite; a
      // slightly negative one is taken as rounding and clamped to 0.
      if (left < -tolerance || !std::isfinite(left)) return std::nullopt;
      residual[i] = std::max(left, 0.0);
    }
    columns = q + 1;
    // Accepts at most 9 (d + 1) / 20 columns. For d = 2 one column passes (20 <= 27) and two fail
    // (40 > 27); for d = 1 even one fails (20 > 18), so a nonzero 1 × 1 block stays dense.
    if (20 * columns > 9 * (d + 1)) return std::nullopt;
  }

  // The pivot loop tracks only diagonal residuals, so the full product is compared with S here.
  // For S = {0, 1; 1, 0} no column is found and the diagonal looks finished, but the off-diagonal
  // difference of 1 exceeds the tolerance of 0.
  for (std::size_t a = 0; a < d; ++a) {
    for (std::size_t i = 0; i < d; ++i) {
      double sum = 0.0;
      for (std::size_t q = 0; q < columns; ++q) sum += rows[i * budget + q] * rows[a * budget + q];
      const double difference = std::fabs(s[a * d + i] - sum);
      if (!std::isfinite(difference) || difference > tolerance) return std::nullopt;
    }
  }
  SymmetricGroupKernelFactor factor;
  factor.columns = columns;
  factor.values.resize(d * columns);
  // Repacks the working rows into contiguous columns of d values, dropping the unused stride, to
  // give the d × columns layout the factor kernels read.
  for (std::size_t q = 0; q < columns; ++q) {
    for (std::size_t i = 0; i < d; ++i) factor.values[q * d + i] = rows[i * budget + q];
  }
  return factor;
}

}  // namespace trindle
