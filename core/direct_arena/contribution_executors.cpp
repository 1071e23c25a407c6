// The five contribution intrinsics as row executors.
#include <immintrin.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "direct_arena/packed_values.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {
namespace {

// The shapes and per-point values of the intrinsics: parent 0 has P0 components, parent 1 P1, the
// destination D; only the colour-ordered vertex reads momenta. Points go kLanes at a time (the
// width measured fastest for the intrinsic: pairs, or one by one for the tensor contraction), the
// rest one by one; the wide kernels take 4 (AVX2) or 8 (AVX-512) points per step for every
// intrinsic, then at most one step of each narrower power of two.
struct ThreeVectorRows {
  static constexpr int P0 = 4, P1 = 4, D = 4, kLanes = 2;
  static constexpr bool kMomenta = true;
  template <int B>
  [[gnu::always_inline]]
  static void value(const double (&ar)[P0][B], const double (&ai)[P0][B], const double (&br)[P1][B],
                    const double (&bi)[P1][B], const double (&k1)[4][B], const double (&k2)[4][B],
                    double (&vr)[D][B], double (&vi)[D][B]) noexcept {
    intrinsic::three_vector_value<B>(ar, ai, br, bi, k1, k2, vr, vi);
  }
};

struct TensorVectorRows {
  static constexpr int P0 = 6, P1 = 4, D = 4, kLanes = 1;
  static constexpr bool kMomenta = false;
  template <int B>
  [[gnu::always_inline]]
  static void value(const double (&ar)[P0][B], const double (&ai)[P0][B], const double (&br)[P1][B],
                    const double (&bi)[P1][B], const double (&)[4][B], const double (&)[4][B], double (&vr)[D][B],
                    double (&vi)[D][B]) noexcept {
    intrinsic::tensor_vector_value<B>(ar, ai, br, bi, vr, vi);
  }
};

struct WedgeRows {
  static constexpr int P0 = 4, P1 = 4, D = 6, kLanes = 2;
  static constexpr bool kMomenta = false;
  template <int B>
  [[gnu::always_inline]]
  static void value(const double (&ar)[P0][B], const double (&ai)[P0][B], const double (&br)[P1][B],
                    const double (&bi)[P1][B], const double (&)[4][B], const double (&)[4][B], double (&vr)[D][B],
                    double (&vi)[D][B]) noexcept {
    intrinsic::wedge_value<B>(ar, ai, br, bi, vr, vi);
  }
};

template <bool WeylB>
struct WeylVectorRows {
  static constexpr int P0 = 2, P1 = 4, D = 2, kLanes = 2;
  static constexpr bool kMomenta = false;
  template <int B>
  [[gnu::always_inline]]
  static void value(const double (&ar)[P0][B], const double (&ai)[P0][B], const double (&br)[P1][B],
                    const double (&bi)[P1][B], const double (&)[4][B], const double (&)[4][B], double (&vr)[D][B],
                    double (&vi)[D][B]) noexcept {
    intrinsic::weyl_vector_value<B, WeylB>(ar, ai, br, bi, vr, vi);
  }
};

// Where one row reads and writes: the first component of each parent and of the destination in
// both current planes, and the first Lorentz component of each momentum.
struct ContributionRowPlanes {
  const double* parent0_re;
  const double* parent0_im;
  const double* parent1_re;
  const double* parent1_im;
  double* destination_re;
  double* destination_im;
  const double* momentum0;
  const double* momentum1;
};

// Points j .. j + B - 1 of one row: every operand is loaded before anything is stored, so a
// destination that shares components with a parent still sees the parent's old values.
template <class Intrinsic, bool Overwrite, int B>
[[gnu::always_inline]]
inline void contribution_points(const ContributionRowPlanes& row, std::uint64_t pitch, std::uint64_t j, double k_re,
                                double k_im) noexcept {
  constexpr int P0 = Intrinsic::P0, P1 = Intrinsic::P1, D = Intrinsic::D;
  double ar[P0][B], ai[P0][B], br[P1][B], bi[P1][B], k1[4][B] = {}, k2[4][B] = {};
  for (int c = 0; c < P0; ++c) {
    for (int l = 0; l < B; ++l) {
      ar[c][l] = row.parent0_re[c * pitch + j + l];
      ai[c][l] = row.parent0_im[c * pitch + j + l];
    }
  }
  for (int c = 0; c < P1; ++c) {
    for (int l = 0; l < B; ++l) {
      br[c][l] = row.parent1_re[c * pitch + j + l];
      bi[c][l] = row.parent1_im[c * pitch + j + l];
    }
  }
  if constexpr (Intrinsic::kMomenta) {
    for (int mu = 0; mu < 4; ++mu) {
      for (int l = 0; l < B; ++l) {
        k1[mu][l] = row.momentum0[mu * pitch + j + l];
        k2[mu][l] = row.momentum1[mu * pitch + j + l];
      }
    }
  }
  double vr[D][B], vi[D][B];
  Intrinsic::template value<B>(ar, ai, br, bi, k1, k2, vr, vi);
  for (int d = 0; d < D; ++d) {
    for (int l = 0; l < B; ++l) {
      const double out_re = k_re * vr[d][l] - k_im * vi[d][l];
      const double out_im = k_re * vi[d][l] + k_im * vr[d][l];
      double& re = row.destination_re[d * pitch + j + l];
      double& im = row.destination_im[d * pitch + j + l];
      if constexpr (Overwrite) {
        re = out_re;
        im = out_im;
      } else {
        re = re + out_re;
        im = im + out_im;
      }
    }
  }
}

// Steps of B points, then at most one step of each narrower power of two.
template <class Intrinsic, bool Overwrite, int B>
[[gnu::always_inline]] inline void contribution_lanes(const ContributionRowPlanes& row, std::uint64_t pitch,
                                                      std::uint64_t point_count, double k_re, double k_im) noexcept {
  std::uint64_t j = 0;
  for (; j + B <= point_count; j += B) contribution_points<Intrinsic, Overwrite, B>(row, pitch, j, k_re, k_im);
  if constexpr (B >= 8) {
    if (j + 4 <= point_count) contribution_points<Intrinsic, Overwrite, 4>(row, pitch, j, k_re, k_im), j += 4;
  }
  if constexpr (B >= 4) {
    if (j + 2 <= point_count) contribution_points<Intrinsic, Overwrite, 2>(row, pitch, j, k_re, k_im), j += 2;
  }
  if constexpr (B >= 2) {
    if (j < point_count) contribution_points<Intrinsic, Overwrite, 1>(row, pitch, j, k_re, k_im);
  }
}

// The points of one row, per lane instruction set.
using ContributionRowPoints = void (*)(const ContributionRowPlanes& row, std::uint64_t pitch,
                                       std::uint64_t point_count, double k_re, double k_im) noexcept;

template <class Intrinsic, bool Overwrite>
void contribution_row_points(const ContributionRowPlanes& row, std::uint64_t pitch, std::uint64_t point_count,
                             double k_re, double k_im) noexcept {
  contribution_lanes<Intrinsic, Overwrite, Intrinsic::kLanes>(row, pitch, point_count, k_re, k_im);
}

template <class Intrinsic, bool Overwrite>
TRINDLE_DIRECT_AVX2 void contribution_row_points_avx2(const ContributionRowPlanes& row, std::uint64_t pitch,
                                                      std::uint64_t point_count, double k_re, double k_im) noexcept {
  contribution_lanes<Intrinsic, Overwrite, 4>(row, pitch, point_count, k_re, k_im);
}

template <class Intrinsic, bool Overwrite>
TRINDLE_DIRECT_AVX512 void contribution_row_points_avx512(const ContributionRowPlanes& row, std::uint64_t pitch,
                                                          std::uint64_t point_count, double k_re,
                                                          double k_im) noexcept {
  contribution_lanes<Intrinsic, Overwrite, 8>(row, pitch, point_count, k_re, k_im);
}

template <class Intrinsic, bool Overwrite>
ContributionRowPoints select_contribution_row_points(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return contribution_row_points_avx512<Intrinsic, Overwrite>;
    case LaneIsa::avx2: return contribution_row_points_avx2<Intrinsic, Overwrite>;
    case LaneIsa::baseline: break;
  }
  return contribution_row_points<Intrinsic, Overwrite>;
}

// (base + count - 1) x pitch + points <= length, without overflow.
inline bool contribution_components_fit(std::uint32_t base, std::uint32_t count, std::uint64_t pitch,
                                        std::uint64_t points, std::uint64_t length) noexcept {
  std::uint64_t end = 0;
  return !__builtin_mul_overflow(std::uint64_t{base} + count - 1, pitch, &end) &&
         !__builtin_add_overflow(end, points, &end) && end <= length;
}

// Plane m below the plane count and (4m + 3) x pitch + points <= the scalar count.
inline bool contribution_momentum_fits(std::uint32_t plane, const DirectMomentumView& momenta, std::uint64_t pitch,
                                       std::uint64_t points) noexcept {
  std::uint64_t end = 0;
  return plane < momenta.momentum_plane_count && !__builtin_mul_overflow(4 * std::uint64_t{plane} + 3, pitch, &end) &&
         !__builtin_add_overflow(end, points, &end) && end <= momenta.scalar_count;
}

// The checks of one row at `point_count` points on planes of `pitch` (the workspace's and the
// momenta's); kDirectStatusOk when it may run.
template <class Intrinsic>
[[gnu::always_inline]] inline std::int32_t check_contribution_row_at(const DirectContributionRow& row,
                                                                     std::uint64_t point_count, std::uint64_t pitch,
                                                                     const DirectWorkspaceView& workspace,
                                                                     const DirectMomentumView& momenta,
                                                                     const DirectSplitPlanes& factors) noexcept {
  if (row.parent1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
  if constexpr (Intrinsic::kMomenta) {
    if (row.momentum0 == kDirectRowAbsent || row.momentum1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
  }
  if (row.exact_factor >= factors.count) return kDirectStatusOutOfRange;
  const std::uint64_t length = workspace.current_len;
  if (!contribution_components_fit(row.parent0, Intrinsic::P0, pitch, point_count, length) ||
      !contribution_components_fit(row.parent1, Intrinsic::P1, pitch, point_count, length) ||
      !contribution_components_fit(row.destination, Intrinsic::D, pitch, point_count, length)) {
    return kDirectStatusOutOfRange;
  }
  if constexpr (Intrinsic::kMomenta) {
    if (!contribution_momentum_fits(row.momentum0, momenta, pitch, point_count) ||
        !contribution_momentum_fits(row.momentum1, momenta, pitch, point_count)) {
      return kDirectStatusOutOfRange;
    }
  }
  return kDirectStatusOk;
}

template <class Intrinsic>
[[gnu::always_inline]] inline std::int32_t check_contribution_row(const DirectContributionRow& row,
                                                                  std::uint64_t point_count,
                                                                  const DirectWorkspaceView& workspace,
                                                                  const DirectMomentumView& momenta,
                                                                  const DirectSplitPlanes& factors) noexcept {
  return check_contribution_row_at<Intrinsic>(row, point_count, workspace.point_pitch, workspace, momenta, factors);
}

// Row `next` may run side by side with `row`, the row before it: it passes its checks (when the
// rows run checked) and reads nothing that `row` writes.
template <class Intrinsic, bool Checked>
[[gnu::always_inline]] inline bool may_pair(const DirectContributionRow& row, const DirectContributionRow& next,
                                            const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                            const DirectSplitPlanes& factors) noexcept {
  return (!Checked || check_contribution_row_at<Intrinsic>(next, 1, 1, workspace, momenta, factors) ==
                          kDirectStatusOk) &&
         !intrinsic::components_overlap(row.destination, Intrinsic::D, next.parent0, Intrinsic::P0) &&
         !intrinsic::components_overlap(row.destination, Intrinsic::D, next.parent1, Intrinsic::P1);
}

// Point 0 of W rows side by side, lane l computing row l with the operations it has alone (the
// intrinsics never mix lanes), then the rows storing in row order, so that rows sharing a
// destination add up as they do one by one: a single point has no lanes of points to fill, so its
// rows fill them. The steps below check the W rows and work out their coefficients (false, with
// nothing written, when a row fails its checks or reads a component an earlier row of the W
// writes: those rows then run one by one), gather the operands per instruction set, and compute
// and store.
template <class Intrinsic, int W>
[[gnu::always_inline]] inline bool one_point_rows_may_run(const DirectContributionRow* rows,
                                                          const DirectWorkspaceView& workspace,
                                                          const DirectMomentumView& momenta,
                                                          const DirectSplitPlanes& factors, double scale_re,
                                                          double scale_im, double (&k_re)[W],
                                                          double (&k_im)[W]) noexcept {
  constexpr int P0 = Intrinsic::P0, P1 = Intrinsic::P1, D = Intrinsic::D;
  for (int l = 0; l < W; ++l) {
    const DirectContributionRow& row = rows[l];
    if (check_contribution_row<Intrinsic>(row, 1, workspace, momenta, factors) != kDirectStatusOk) return false;
    const double f_re = factors.re[row.exact_factor], f_im = factors.im[row.exact_factor];
    k_re[l] = scale_re * f_re - scale_im * f_im;
    k_im[l] = scale_re * f_im + scale_im * f_re;
  }
  bool reads_earlier = false;
  for (int j = 1; j < W; ++j) {
    for (int i = 0; i < j; ++i) {
      reads_earlier |= intrinsic::components_overlap(rows[i].destination, D, rows[j].parent0, P0) ||
                       intrinsic::components_overlap(rows[i].destination, D, rows[j].parent1, P1);
    }
  }
  return !reads_earlier;
}

template <class Intrinsic, int W>
struct OnePointOperands {
  double ar[Intrinsic::P0][W], ai[Intrinsic::P0][W], br[Intrinsic::P1][W], bi[Intrinsic::P1][W];
  double k1[4][W] = {}, k2[4][W] = {};
};

template <class Intrinsic, int W>
[[gnu::always_inline]] inline void one_point_rows_store(const DirectContributionRow* rows,
                                                        const DirectWorkspaceView& workspace,
                                                        const OnePointOperands<Intrinsic, W>& x,
                                                        const double (&k_re)[W], const double (&k_im)[W]) noexcept {
  constexpr int D = Intrinsic::D;
  double vr[D][W], vi[D][W];
  Intrinsic::template value<W>(x.ar, x.ai, x.br, x.bi, x.k1, x.k2, vr, vi);
  double out_re[D][W], out_im[D][W];
  for (int d = 0; d < D; ++d) {
    for (int l = 0; l < W; ++l) {
      out_re[d][l] = k_re[l] * vr[d][l] - k_im[l] * vi[d][l];
      out_im[d][l] = k_re[l] * vi[d][l] + k_im[l] * vr[d][l];
    }
  }
  const std::uint64_t pitch = workspace.point_pitch;
  for (int l = 0; l < W; ++l) {
    double* re = workspace.current_re + std::uint64_t{rows[l].destination} * pitch;
    double* im = workspace.current_im + std::uint64_t{rows[l].destination} * pitch;
    if ((rows[l].flags & kDirectContributionOverwrite) != 0) {
      for (int d = 0; d < D; ++d) {
        re[d * pitch] = out_re[d][l];
        im[d * pitch] = out_im[d][l];
      }
    } else {
      for (int d = 0; d < D; ++d) {
        re[d * pitch] = re[d * pitch] + out_re[d][l];
        im[d * pitch] = im[d * pitch] + out_im[d][l];
      }
    }
  }
}

// The u32 field at `offset` bytes into each of the rows, as 64-bit lanes times `pitch`.
TRINDLE_DIRECT_AVX512 inline __m512i row_offsets_avx512(const DirectContributionRow* rows, std::size_t offset,
                                                        std::uint64_t pitch) noexcept {
  constexpr int kStride = sizeof(DirectContributionRow) / sizeof(std::uint32_t);
  const __m256i lanes = _mm256_setr_epi32(0, kStride, 2 * kStride, 3 * kStride, 4 * kStride, 5 * kStride,
                                          6 * kStride, 7 * kStride);
  const auto* base = reinterpret_cast<const int*>(reinterpret_cast<const char*>(rows) + offset);
  // The zero-masked forms: the plain ones start from an undefined register, which the compiler
  // reports as read uninitialized.
  const __m512i field = _mm512_maskz_cvtepu32_epi64(0xFF, _mm256_i32gather_epi32(base, lanes, 4));
  return _mm512_maskz_mul_epu32(0xFF, field, _mm512_set1_epi64(static_cast<long long>(pitch)));
}

// Element offset[l] of `base` in lane l (zero-masked, as above).
TRINDLE_DIRECT_AVX512 inline __m512d gather_avx512(__m512i offsets, const double* base) noexcept {
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, offsets, base, 8);
}

TRINDLE_DIRECT_AVX2 inline __m256i row_offsets_avx2(const DirectContributionRow* rows, std::size_t offset,
                                                    std::uint64_t pitch) noexcept {
  constexpr int kStride = sizeof(DirectContributionRow) / sizeof(std::uint32_t);
  const __m128i lanes = _mm_setr_epi32(0, kStride, 2 * kStride, 3 * kStride);
  const auto* base = reinterpret_cast<const int*>(reinterpret_cast<const char*>(rows) + offset);
  const __m256i field = _mm256_cvtepu32_epi64(_mm_i32gather_epi32(base, lanes, 4));
  return _mm256_mul_epu32(field, _mm256_set1_epi64x(static_cast<long long>(pitch)));
}

using ContributionRowsAtOnePoint = bool (*)(const DirectContributionRow* rows, const DirectWorkspaceView& workspace,
                                            const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
                                            double scale_re, double scale_im) noexcept;

template <class Intrinsic>
TRINDLE_DIRECT_AVX512 bool contribution_rows_at_one_point_avx512(const DirectContributionRow* rows,
                                                                 const DirectWorkspaceView& workspace,
                                                                 const DirectMomentumView& momenta,
                                                                 const DirectSplitPlanes& factors, double scale_re,
                                                                 double scale_im) noexcept {
  constexpr int W = 8;
  double k_re[W], k_im[W];
  if (!one_point_rows_may_run<Intrinsic, W>(rows, workspace, momenta, factors, scale_re, scale_im, k_re, k_im)) {
    return false;
  }
  const std::uint64_t pitch = workspace.point_pitch;
  OnePointOperands<Intrinsic, W> x;
  const __m512i parent0 = row_offsets_avx512(rows, offsetof(DirectContributionRow, parent0), pitch);
  const __m512i parent1 = row_offsets_avx512(rows, offsetof(DirectContributionRow, parent1), pitch);
  for (int c = 0; c < Intrinsic::P0; ++c) {
    _mm512_storeu_pd(x.ar[c], gather_avx512(parent0, workspace.current_re + c * pitch));
    _mm512_storeu_pd(x.ai[c], gather_avx512(parent0, workspace.current_im + c * pitch));
  }
  for (int c = 0; c < Intrinsic::P1; ++c) {
    _mm512_storeu_pd(x.br[c], gather_avx512(parent1, workspace.current_re + c * pitch));
    _mm512_storeu_pd(x.bi[c], gather_avx512(parent1, workspace.current_im + c * pitch));
  }
  if constexpr (Intrinsic::kMomenta) {
    // Momentum m starts at plane 4m.
    const __m512i m0 = row_offsets_avx512(rows, offsetof(DirectContributionRow, momentum0), 4 * pitch);
    const __m512i m1 = row_offsets_avx512(rows, offsetof(DirectContributionRow, momentum1), 4 * pitch);
    for (int mu = 0; mu < 4; ++mu) {
      _mm512_storeu_pd(x.k1[mu], gather_avx512(m0, momenta.momenta + mu * pitch));
      _mm512_storeu_pd(x.k2[mu], gather_avx512(m1, momenta.momenta + mu * pitch));
    }
  }
  one_point_rows_store<Intrinsic, W>(rows, workspace, x, k_re, k_im);
  return true;
}

template <class Intrinsic>
TRINDLE_DIRECT_AVX2 bool contribution_rows_at_one_point_avx2(const DirectContributionRow* rows,
                                                             const DirectWorkspaceView& workspace,
                                                             const DirectMomentumView& momenta,
                                                             const DirectSplitPlanes& factors, double scale_re,
                                                             double scale_im) noexcept {
  constexpr int W = 4;
  double k_re[W], k_im[W];
  if (!one_point_rows_may_run<Intrinsic, W>(rows, workspace, momenta, factors, scale_re, scale_im, k_re, k_im)) {
    return false;
  }
  const std::uint64_t pitch = workspace.point_pitch;
  OnePointOperands<Intrinsic, W> x;
  const __m256i parent0 = row_offsets_avx2(rows, offsetof(DirectContributionRow, parent0), pitch);
  const __m256i parent1 = row_offsets_avx2(rows, offsetof(DirectContributionRow, parent1), pitch);
  for (int c = 0; c < Intrinsic::P0; ++c) {
    _mm256_storeu_pd(x.ar[c], _mm256_i64gather_pd(workspace.current_re + c * pitch, parent0, 8));
    _mm256_storeu_pd(x.ai[c], _mm256_i64gather_pd(workspace.current_im + c * pitch, parent0, 8));
  }
  for (int c = 0; c < Intrinsic::P1; ++c) {
    _mm256_storeu_pd(x.br[c], _mm256_i64gather_pd(workspace.current_re + c * pitch, parent1, 8));
    _mm256_storeu_pd(x.bi[c], _mm256_i64gather_pd(workspace.current_im + c * pitch, parent1, 8));
  }
  if constexpr (Intrinsic::kMomenta) {
    // Momentum m starts at plane 4m.
    const __m256i m0 = row_offsets_avx2(rows, offsetof(DirectContributionRow, momentum0), 4 * pitch);
    const __m256i m1 = row_offsets_avx2(rows, offsetof(DirectContributionRow, momentum1), 4 * pitch);
    for (int mu = 0; mu < 4; ++mu) {
      _mm256_storeu_pd(x.k1[mu], _mm256_i64gather_pd(momenta.momenta + mu * pitch, m0, 8));
      _mm256_storeu_pd(x.k2[mu], _mm256_i64gather_pd(momenta.momenta + mu * pitch, m1, 8));
    }
  }
  one_point_rows_store<Intrinsic, W>(rows, workspace, x, k_re, k_im);
  return true;
}

// The rows of a point alone on the packed layout in order, each by `Set::run_one`, or two side by
// side by `Set::run_pair` where the set pairs the intrinsic's rows and `may_pair` allows; the status
// of the first row that fails its checks (the rows before it stay applied), else kDirectStatusOk.
template <class Set, class Intrinsic, bool Checked>
[[gnu::always_inline]] inline std::int32_t run_packed_rows_as(const DirectContributionRow* rows,
                                                              std::uint64_t row_count,
                                                              const DirectWorkspaceView& workspace,
                                                              const DirectMomentumView& momenta,
                                                              const DirectSplitPlanes& factors, double scale_re,
                                                              double scale_im) noexcept {
  for (std::uint64_t r = 0; r < row_count; ++r) {
    const DirectContributionRow& row = rows[r];
    if constexpr (Checked) {
      const std::int32_t status = check_contribution_row_at<Intrinsic>(row, 1, 1, workspace, momenta, factors);
      if (status != kDirectStatusOk) return status;
    }
    if constexpr (Set::template kPairs<Intrinsic>) {
      if (r + 1 < row_count && may_pair<Intrinsic, Checked>(row, rows[r + 1], workspace, momenta, factors)) {
        Set::template run_pair<Intrinsic>(row, rows[r + 1], workspace, momenta.momenta, factors, scale_re, scale_im);
        ++r;
        continue;
      }
    }
    const double f_re = factors.re[row.exact_factor], f_im = factors.im[row.exact_factor];
    const double k_re = scale_re * f_re - scale_im * f_im;
    const double k_im = scale_re * f_im + scale_im * f_re;
    Set::template RowOf<Intrinsic>::run(row, workspace, momenta.momenta, k_re, k_im);
  }
  return kDirectStatusOk;
}

// The same over all the rows, a few at a time, so that checking the next rows overlaps with
// computing these and the rows are still at hand when they run: a chunk whose rows all pass their
// checks (`Set::all_rows_pass`; every chunk where `rows_pass`, the caller having found that all
// the rows do) runs without a check per row, a failing row's chunk row by row.
template <class Set, class Intrinsic>
[[gnu::always_inline]] inline std::int32_t run_packed_rows(const DirectContributionRow* rows, std::uint64_t row_count,
                                                           const DirectWorkspaceView& workspace,
                                                           const DirectMomentumView& momenta,
                                                           const DirectSplitPlanes& factors, double scale_re,
                                                           double scale_im, bool rows_pass) noexcept {
  constexpr std::uint64_t kChunk = 32;
  for (std::uint64_t start = 0; start < row_count; start += kChunk) {
    const DirectContributionRow* chunk = rows + start;
    const std::uint64_t count = std::min(kChunk, row_count - start);
    const std::int32_t status =
        rows_pass || Set::template all_rows_pass<Intrinsic>(chunk, count, workspace, momenta, factors)
            ? run_packed_rows_as<Set, Intrinsic, false>(chunk, count, workspace, momenta, factors, scale_re, scale_im)
            : run_packed_rows_as<Set, Intrinsic, true>(chunk, count, workspace, momenta, factors, scale_re, scale_im);
    if (status != kDirectStatusOk) return status;
  }
  return kDirectStatusOk;
}

// A single point on the packed layout (pitch 1): a row's components lie side by side, so the rows
// run one at a time in order, each with its components as the lanes of AVX-512 registers (real
// parts in the low half, imaginary parts in the high half where both fit; a Weyl row's spinor and
// vector apart, as under AVX2 below). Every output is
// computed by the operations, in the order, that it has among many points (sums of Lorentz
// components included, component by component), so the bits are the same; rows run in order, so
// each sees what the rows before it wrote.
namespace packed {

using packed_point::load_pair;
using packed_point::permute;

// A row's four output components written to or added into its destination.
TRINDLE_DIRECT_AVX512 inline void store_half(const DirectWorkspaceView& w, const DirectContributionRow& row,
                                             __m256d out_re, __m256d out_im) noexcept {
  double* re = w.current_re + row.destination;
  double* im = w.current_im + row.destination;
  if ((row.flags & kDirectContributionOverwrite) == 0) {
    out_re = _mm256_add_pd(_mm256_loadu_pd(re), out_re);
    out_im = _mm256_add_pd(_mm256_loadu_pd(im), out_im);
  }
  _mm256_storeu_pd(re, out_re);
  _mm256_storeu_pd(im, out_im);
}

// A row's four components v = [re | im] scaled by k and stored as above.
TRINDLE_DIRECT_AVX512 inline void store_four(const DirectWorkspaceView& w, const DirectContributionRow& row, __m512d v,
                                             double k_re, double k_im) noexcept {
  const __m512d out = packed_point::scaled(k_re, k_im, v);
  store_half(w, row, _mm512_maskz_extractf64x4_pd(0x0F, out, 0), _mm512_maskz_extractf64x4_pd(0x0F, out, 1));
}

// Which row kernel an intrinsic has on the packed layout; none for the Weyl intrinsics.
template <class Intrinsic>
struct Row {
  static constexpr bool kAvailable = false;
};

template <>
struct Row<ThreeVectorRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX512 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w,
                                        const double* momenta, double k_re, double k_im) noexcept {
    const __m512d a = load_pair(w.current_re + row.parent0, w.current_im + row.parent0);  // e1
    const __m512d b = load_pair(w.current_re + row.parent1, w.current_im + row.parent1);  // e2
    const __m512d k1 = packed_point::load_twice(momenta + 4 * std::uint64_t{row.momentum0});
    const __m512d k2 = packed_point::load_twice(momenta + 4 * std::uint64_t{row.momentum1});
    store_four(w, row, packed_point::three_vector(a, b, k1, k2), k_re, k_im);
  }

  // Two rows a and b side by side, the Lorentz components of a in lanes 0 .. 3 and of b in 4 .. 7,
  // real and imaginary parts apart, with the coefficients kr + i ki likewise; b reads nothing that a
  // writes. Both values, then a's store and b's, in that order.
  TRINDLE_DIRECT_AVX512 static void run_two(const DirectContributionRow& a, const DirectContributionRow& b,
                                            const DirectWorkspaceView& w, const double* momenta, __m512d kr,
                                            __m512d ki) noexcept {
    const double* re = w.current_re;
    const double* im = w.current_im;
    const __m512d e1r = load_pair(re + a.parent0, re + b.parent0), e1i = load_pair(im + a.parent0, im + b.parent0);
    const __m512d e2r = load_pair(re + a.parent1, re + b.parent1), e2i = load_pair(im + a.parent1, im + b.parent1);
    const __m512d k1 = load_pair(momenta + 4 * std::uint64_t{a.momentum0}, momenta + 4 * std::uint64_t{b.momentum0});
    const __m512d k2 = load_pair(momenta + 4 * std::uint64_t{a.momentum1}, momenta + 4 * std::uint64_t{b.momentum1});
    __m512d vr, vi;
    packed_point::three_vector_two(e1r, e1i, e2r, e2i, k1, k2, vr, vi);
    const __m512d out_re = _mm512_sub_pd(_mm512_mul_pd(kr, vr), _mm512_mul_pd(ki, vi));
    const __m512d out_im = _mm512_add_pd(_mm512_mul_pd(kr, vi), _mm512_mul_pd(ki, vr));
    store_half(w, a, _mm512_maskz_extractf64x4_pd(0x0F, out_re, 0), _mm512_maskz_extractf64x4_pd(0x0F, out_im, 0));
    store_half(w, b, _mm512_maskz_extractf64x4_pd(0x0F, out_re, 1), _mm512_maskz_extractf64x4_pd(0x0F, out_im, 1));
  }
};

template <>
struct Row<TensorVectorRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX512 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                        double k_re, double k_im) noexcept {
    const __m512d j = packed_point::tensor_vector(packed_point::load_six(w.current_re + row.parent0),
                                                  packed_point::load_six(w.current_im + row.parent0),
                                                  load_pair(w.current_re + row.parent1, w.current_im + row.parent1));
    store_four(w, row, j, k_re, k_im);
  }

  // Two rows a and b side by side, the outputs of a in lanes 0 .. 3 and of b in 4 .. 7, real and
  // imaginary parts apart, with the coefficients kr + i ki likewise; b reads nothing that a writes.
  // Both values, then a's store and b's. Inlined into the rows' loop: a call per pair of rows costs
  // a measurable share of a single point.
  TRINDLE_DIRECT_AVX512 [[gnu::always_inline]] static inline void run_two(const DirectContributionRow& a,
                                                                         const DirectContributionRow& b,
                                                                         const DirectWorkspaceView& w, const double*,
                                                                         __m512d kr, __m512d ki) noexcept {
    const double* re = w.current_re;
    const double* im = w.current_im;
    const __m512d tra = _mm512_maskz_loadu_pd(0x3F, re + a.parent0), trb = _mm512_maskz_loadu_pd(0x3F, re + b.parent0);
    const __m512d tia = _mm512_maskz_loadu_pd(0x3F, im + a.parent0), tib = _mm512_maskz_loadu_pd(0x3F, im + b.parent0);
    const __m512d vr = load_pair(re + a.parent1, re + b.parent1), vi = load_pair(im + a.parent1, im + b.parent1);
    __m512d jr, ji;
    packed_point::tensor_vector_two(tra, tia, trb, tib, vr, vi, jr, ji);
    const __m512d out_re = _mm512_sub_pd(_mm512_mul_pd(kr, jr), _mm512_mul_pd(ki, ji));
    const __m512d out_im = _mm512_add_pd(_mm512_mul_pd(kr, ji), _mm512_mul_pd(ki, jr));
    store_half(w, a, _mm512_maskz_extractf64x4_pd(0x0F, out_re, 0), _mm512_maskz_extractf64x4_pd(0x0F, out_im, 0));
    store_half(w, b, _mm512_maskz_extractf64x4_pd(0x0F, out_re, 1), _mm512_maskz_extractf64x4_pd(0x0F, out_im, 1));
  }
};

template <>
struct Row<WedgeRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX512 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                        double k_re, double k_im) noexcept {
    __m512d wr, wi;
    packed_point::wedge(load_pair(w.current_re + row.parent0, w.current_im + row.parent0),
                        load_pair(w.current_re + row.parent1, w.current_im + row.parent1), wr, wi);
    const __m512d kr = _mm512_set1_pd(k_re), ki = _mm512_set1_pd(k_im);
    __m512d out_re = _mm512_sub_pd(_mm512_mul_pd(kr, wr), _mm512_mul_pd(ki, wi));
    __m512d out_im = _mm512_add_pd(_mm512_mul_pd(kr, wi), _mm512_mul_pd(ki, wr));
    double* re = w.current_re + row.destination;
    double* im = w.current_im + row.destination;
    if ((row.flags & kDirectContributionOverwrite) == 0) {
      out_re = _mm512_add_pd(_mm512_maskz_loadu_pd(0x3F, re), out_re);
      out_im = _mm512_add_pd(_mm512_maskz_loadu_pd(0x3F, im), out_im);
    }
    _mm512_mask_storeu_pd(re, 0x3F, out_re);
    _mm512_mask_storeu_pd(im, 0x3F, out_im);
  }
};

// A Weyl row's two output components scaled by k_re + i k_im (lanes 0 and 1 of `cr`, `ci`) and
// written to or added into its destination.
TRINDLE_DIRECT_AVX2 inline void store_two(const DirectWorkspaceView& w, const DirectContributionRow& row, __m128d cr,
                                          __m128d ci, __m128d kr, __m128d ki) noexcept {
  __m128d out_re = _mm_sub_pd(_mm_mul_pd(kr, cr), _mm_mul_pd(ki, ci));
  __m128d out_im = _mm_add_pd(_mm_mul_pd(kr, ci), _mm_mul_pd(ki, cr));
  double* re = w.current_re + row.destination;
  double* im = w.current_im + row.destination;
  if ((row.flags & kDirectContributionOverwrite) == 0) {
    out_re = _mm_add_pd(_mm_loadu_pd(re), out_re);
    out_im = _mm_add_pd(_mm_loadu_pd(im), out_im);
  }
  _mm_storeu_pd(re, out_re);
  _mm_storeu_pd(im, out_im);
}

// One Weyl row: the spinor's two components and the vector's four in the lanes of four-lane
// registers.
template <bool WeylB>
TRINDLE_DIRECT_AVX2 inline void weyl_row(const DirectContributionRow& row, const DirectWorkspaceView& w, double k_re,
                                         double k_im) noexcept {
  const __m256d pr = _mm256_zextpd128_pd256(_mm_loadu_pd(w.current_re + row.parent0));
  const __m256d pi = _mm256_zextpd128_pd256(_mm_loadu_pd(w.current_im + row.parent0));
  const __m256d vr = _mm256_loadu_pd(w.current_re + row.parent1), vi = _mm256_loadu_pd(w.current_im + row.parent1);
  packed_point::Lanes<4> cr, ci;
  packed_point::split_weyl_vector<4, WeylB>(pr, pi, vr, vi, cr, ci);
  store_two(w, row, _mm256_castpd256_pd128(cr), _mm256_castpd256_pd128(ci), _mm_set1_pd(k_re), _mm_set1_pd(k_im));
}

template <bool WeylB>
struct Row<WeylVectorRows<WeylB>> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX512 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                        double k_re, double k_im) noexcept {
    weyl_row<WeylB>(row, w, k_re, k_im);
  }

  // Two rows a and b side by side, a's components in lanes 0 .. 3 and b's in 4 .. 7, with the
  // coefficients kr + i ki likewise; b reads nothing that a writes. Both values, then a's store and
  // b's.
  TRINDLE_DIRECT_AVX512 [[gnu::always_inline]] static inline void run_two(const DirectContributionRow& a,
                                                                         const DirectContributionRow& b,
                                                                         const DirectWorkspaceView& w, const double*,
                                                                         __m512d kr, __m512d ki) noexcept {
    const double* re = w.current_re;
    const double* im = w.current_im;
    const __m512d pr = load_spinors(re + a.parent0, re + b.parent0), pi = load_spinors(im + a.parent0, im + b.parent0);
    const __m512d vr = load_pair(re + a.parent1, re + b.parent1), vi = load_pair(im + a.parent1, im + b.parent1);
    packed_point::Lanes<8> cr, ci;
    packed_point::split_weyl_vector<8, WeylB>(pr, pi, vr, vi, cr, ci);
    store_two(w, a, low_two(cr, 0), low_two(ci, 0), low_two(kr, 0), low_two(ki, 0));
    store_two(w, b, low_two(cr, 1), low_two(ci, 1), low_two(kr, 1), low_two(ki, 1));
  }

 private:
  // The two components at x in lanes 0 and 1, those at y in lanes 4 and 5, the other lanes zero.
  TRINDLE_DIRECT_AVX512 static inline __m512d load_spinors(const double* x, const double* y) noexcept {
    return _mm512_mask_broadcast_f64x4(_mm512_maskz_broadcast_f64x4(0x0F, _mm256_zextpd128_pd256(_mm_loadu_pd(x))),
                                       0xF0, _mm256_zextpd128_pd256(_mm_loadu_pd(y)));
  }
  // Lanes 0 and 1 of half `half` of x.
  TRINDLE_DIRECT_AVX512 static inline __m128d low_two(__m512d x, int half) noexcept {
    return _mm256_castpd256_pd128(half == 0 ? _mm512_maskz_extractf64x4_pd(0x0F, x, 0)
                                            : _mm512_maskz_extractf64x4_pd(0x0F, x, 1));
  }
};

// Factor plane values of rows a and b: a's in lanes 0 .. 3, b's in 4 .. 7.
TRINDLE_DIRECT_AVX512 inline __m512d factor_pair(const double* plane, const DirectContributionRow& a,
                                                 const DirectContributionRow& b) noexcept {
  return _mm512_mask_broadcastsd_pd(_mm512_set1_pd(plane[a.exact_factor]), 0xF0, _mm_load_sd(plane + b.exact_factor));
}

// The AVX-512 forms for `run_packed_rows`.
struct Set {
  template <class Intrinsic>
  using RowOf = Row<Intrinsic>;
  template <class Intrinsic>
  static constexpr bool kPairs = requires { &Row<Intrinsic>::run_two; };

  // Every row passes its checks: a row whose every field is the largest the rows have in that field
  // passes them (each check bounds a field from above, and an absent index is the largest value).
  template <class Intrinsic>
  TRINDLE_DIRECT_AVX512 static bool all_rows_pass(const DirectContributionRow* rows, std::uint64_t row_count,
                                                  const DirectWorkspaceView& workspace,
                                                  const DirectMomentumView& momenta,
                                                  const DirectSplitPlanes& factors) noexcept {
    static_assert(sizeof(DirectContributionRow) == 32);
    __m512i largest = _mm512_setzero_si512();
    std::uint64_t r = 0;
    for (; r + 2 <= row_count; r += 2) {
      largest = _mm512_maskz_max_epu32(0xFFFF, largest, _mm512_loadu_si512(rows + r));
    }
    if (r < row_count) {
      largest = _mm512_maskz_max_epu32(0xFFFF, largest, _mm512_maskz_loadu_epi32(0x00FF, rows + r));
    }
    const __m256i both = _mm256_max_epu32(_mm512_maskz_extracti64x4_epi64(0x0F, largest, 0),
                                          _mm512_maskz_extracti64x4_epi64(0x0F, largest, 1));
    DirectContributionRow bound;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&bound), both);
    return check_contribution_row_at<Intrinsic>(bound, 1, 1, workspace, momenta, factors) == kDirectStatusOk;
  }

  // The coefficients of both rows side by side, each by the operations of one alone.
  template <class Intrinsic>
  TRINDLE_DIRECT_AVX512 static void run_pair(const DirectContributionRow& row, const DirectContributionRow& next,
                                             const DirectWorkspaceView& w, const double* momenta,
                                             const DirectSplitPlanes& factors, double scale_re,
                                             double scale_im) noexcept {
    const __m512d fr = factor_pair(factors.re, row, next), fi = factor_pair(factors.im, row, next);
    Row<Intrinsic>::run_two(row, next, w, momenta, scale_re * fr - scale_im * fi, scale_re * fi + scale_im * fr);
  }
};

// Flattened: the set's pair kernels inline into the rows' loop (a call per pair of rows costs a
// measurable share of a point alone).
template <class Intrinsic>
TRINDLE_DIRECT_AVX512 [[gnu::flatten]] std::int32_t run_rows(const DirectContributionRow* rows,
                                                             std::uint64_t row_count,
                                                             const DirectWorkspaceView& workspace,
                                                             const DirectMomentumView& momenta,
                                                             const DirectSplitPlanes& factors, double scale_re,
                                                             double scale_im, bool rows_pass) noexcept {
  return run_packed_rows<Set, Intrinsic>(rows, row_count, workspace, momenta, factors, scale_re, scale_im, rows_pass);
}

}  // namespace packed

// The same under AVX2: each row alone, a vector's four components the lanes of one pair of
// registers, a tensor's six those of two (`Avx2Object`), a Weyl spinor's two the low lanes of one.
namespace packed_avx2 {

using packed_point::Avx2Object;
using packed_point::load_object;
using packed_point::store_object;

template <class Intrinsic>
struct Row {
  static constexpr bool kAvailable = false;
};

// The value v of a row's intrinsic, scaled by k and written to or added into its destination.
template <int D>
TRINDLE_DIRECT_AVX2 inline void store_scaled(const DirectWorkspaceView& w, const DirectContributionRow& row,
                                             Avx2Object<D>& v, double k_re, double k_im) noexcept {
  packed_point::multiply<D>({k_re, k_im}, v);
  store_object(w.current_re + row.destination, w.current_im + row.destination, v,
               (row.flags & kDirectContributionOverwrite) != 0);
}

template <>
struct Row<ThreeVectorRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX2 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w,
                                      const double* momenta, double k_re, double k_im) noexcept {
    Avx2Object<4> e1, e2, v;
    load_object(w.current_re + row.parent0, w.current_im + row.parent0, e1);
    load_object(w.current_re + row.parent1, w.current_im + row.parent1, e2);
    packed_point::three_vector(e1, e2, momenta + 4 * std::uint64_t{row.momentum0},
                               momenta + 4 * std::uint64_t{row.momentum1}, v);
    store_scaled(w, row, v, k_re, k_im);
  }
};

template <>
struct Row<TensorVectorRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX2 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                      double k_re, double k_im) noexcept {
    Avx2Object<6> t;
    Avx2Object<4> x, j;
    load_object(w.current_re + row.parent0, w.current_im + row.parent0, t);
    load_object(w.current_re + row.parent1, w.current_im + row.parent1, x);
    packed_point::tensor_vector(t, x, j);
    store_scaled(w, row, j, k_re, k_im);
  }
};

template <>
struct Row<WedgeRows> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX2 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                      double k_re, double k_im) noexcept {
    Avx2Object<4> x, y;
    Avx2Object<6> wedge;
    load_object(w.current_re + row.parent0, w.current_im + row.parent0, x);
    load_object(w.current_re + row.parent1, w.current_im + row.parent1, y);
    packed_point::wedge(x, y, wedge);
    store_scaled(w, row, wedge, k_re, k_im);
  }
};

template <bool WeylB>
struct Row<WeylVectorRows<WeylB>> {
  static constexpr bool kAvailable = true;
  TRINDLE_DIRECT_AVX2 static void run(const DirectContributionRow& row, const DirectWorkspaceView& w, const double*,
                                      double k_re, double k_im) noexcept {
    packed::weyl_row<WeylB>(row, w, k_re, k_im);
  }

  // Two rows a and b side by side, a's two output components in lanes 0 and 1 and b's in 2 and 3,
  // with the coefficients kr + i ki likewise; b reads nothing that a writes. Each lane by the
  // operations of `split_weyl_vector`; both values, then a's store and b's.
  TRINDLE_DIRECT_AVX2 [[gnu::always_inline]] static inline void run_two(const DirectContributionRow& a,
                                                                       const DirectContributionRow& b,
                                                                       const DirectWorkspaceView& w, const double*,
                                                                       __m256d kr, __m256d ki) noexcept {
    const double* re = w.current_re;
    const double* im = w.current_im;
    const __m256d pr = pairs(re + a.parent0, re + b.parent0), pi = pairs(im + a.parent0, im + b.parent0);
    // Component c of each row's vector in both of the row's lanes.
    __m256d vr[4], vi[4];
    spread(re + a.parent1, re + b.parent1, vr);
    spread(im + a.parent1, im + b.parent1, vi);
    const __m256d minus_re = _mm256_sub_pd(vr[0], vr[3]), minus_im = _mm256_sub_pd(vi[0], vi[3]);
    const __m256d plus_re = _mm256_add_pd(vr[0], vr[3]), plus_im = _mm256_add_pd(vi[0], vi[3]);
    const __m256d up_re = _mm256_sub_pd(vr[1], vi[2]), up_im = _mm256_add_pd(vi[1], vr[2]);
    const __m256d down_re = _mm256_add_pd(vr[1], vi[2]), down_im = _mm256_sub_pd(vi[1], vr[2]);
    // The row's first lane takes its factor from the first operand, its second from the second.
    constexpr int kFirstSecond = 0b1010;
    __m256d xr, xi, yr, yi, pr_x, pi_x, pr_y, pi_y;
    if constexpr (!WeylB) {
      xr = _mm256_blend_pd(minus_re, plus_re, kFirstSecond), xi = _mm256_blend_pd(minus_im, plus_im, kFirstSecond);
      yr = _mm256_blend_pd(up_re, down_re, kFirstSecond), yi = _mm256_blend_pd(up_im, down_im, kFirstSecond);
      pr_x = pr, pi_x = pi;
      pr_y = _mm256_permute_pd(pr, 0b0101), pi_y = _mm256_permute_pd(pi, 0b0101);
    } else {
      xr = _mm256_blend_pd(plus_re, down_re, kFirstSecond), xi = _mm256_blend_pd(plus_im, down_im, kFirstSecond);
      yr = _mm256_blend_pd(up_re, minus_re, kFirstSecond), yi = _mm256_blend_pd(up_im, minus_im, kFirstSecond);
      pr_x = _mm256_permute_pd(pr, 0b0000), pi_x = _mm256_permute_pd(pi, 0b0000);
      pr_y = _mm256_permute_pd(pr, 0b1111), pi_y = _mm256_permute_pd(pi, 0b1111);
    }
    const __m256d x_re = _mm256_sub_pd(_mm256_mul_pd(xr, pr_x), _mm256_mul_pd(xi, pi_x));
    const __m256d x_im = _mm256_add_pd(_mm256_mul_pd(xr, pi_x), _mm256_mul_pd(xi, pr_x));
    const __m256d y_re = _mm256_sub_pd(_mm256_mul_pd(yr, pr_y), _mm256_mul_pd(yi, pi_y));
    const __m256d y_im = _mm256_add_pd(_mm256_mul_pd(yr, pi_y), _mm256_mul_pd(yi, pr_y));
    const __m256d a_re = WeylB ? _mm256_add_pd(x_re, y_re) : _mm256_sub_pd(x_re, y_re);
    const __m256d a_im = WeylB ? _mm256_add_pd(x_im, y_im) : _mm256_sub_pd(x_im, y_im);
    // i (x + i y) = -y + i x.
    const __m256d cr = _mm256_xor_pd(a_im, _mm256_set1_pd(-0.0)), ci = a_re;
    const __m256d out_re = _mm256_sub_pd(_mm256_mul_pd(kr, cr), _mm256_mul_pd(ki, ci));
    const __m256d out_im = _mm256_add_pd(_mm256_mul_pd(kr, ci), _mm256_mul_pd(ki, cr));
    store_pair(w, a, _mm256_castpd256_pd128(out_re), _mm256_castpd256_pd128(out_im));
    store_pair(w, b, _mm256_extractf128_pd(out_re, 1), _mm256_extractf128_pd(out_im, 1));
  }

 private:
  // x[0..1] in lanes 0 and 1, y[0..1] in lanes 2 and 3.
  TRINDLE_DIRECT_AVX2 static inline __m256d pairs(const double* x, const double* y) noexcept {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x)), _mm_loadu_pd(y), 1);
  }
  // Component c of the vectors at x and y in lanes 0, 1 and 2, 3 of v[c].
  TRINDLE_DIRECT_AVX2 static inline void spread(const double* x, const double* y, __m256d (&v)[4]) noexcept {
    const __m256d vx = _mm256_loadu_pd(x), vy = _mm256_loadu_pd(y);
    const __m256d low = _mm256_permute2f128_pd(vx, vy, 0x20), high = _mm256_permute2f128_pd(vx, vy, 0x31);
    v[0] = _mm256_permute_pd(low, 0b0000), v[1] = _mm256_permute_pd(low, 0b1111);
    v[2] = _mm256_permute_pd(high, 0b0000), v[3] = _mm256_permute_pd(high, 0b1111);
  }
  // A row's two output components written to or added into its destination.
  TRINDLE_DIRECT_AVX2 static inline void store_pair(const DirectWorkspaceView& w, const DirectContributionRow& row,
                                                    __m128d out_re, __m128d out_im) noexcept {
    double* re = w.current_re + row.destination;
    double* im = w.current_im + row.destination;
    if ((row.flags & kDirectContributionOverwrite) == 0) {
      out_re = _mm_add_pd(_mm_loadu_pd(re), out_re);
      out_im = _mm_add_pd(_mm_loadu_pd(im), out_im);
    }
    _mm_storeu_pd(re, out_re);
    _mm_storeu_pd(im, out_im);
  }
};

// Factor plane values of rows a and b: a's in lanes 0 and 1, b's in 2 and 3.
TRINDLE_DIRECT_AVX2 inline __m256d factor_pair(const double* plane, const DirectContributionRow& a,
                                               const DirectContributionRow& b) noexcept {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set1_pd(plane[a.exact_factor])),
                              _mm_set1_pd(plane[b.exact_factor]), 1);
}

// The AVX2 forms for `run_packed_rows`.
struct Set {
  template <class Intrinsic>
  using RowOf = Row<Intrinsic>;
  template <class Intrinsic>
  static constexpr bool kPairs = requires { &Row<Intrinsic>::run_two; };

  // Every row passes its checks: a row whose every field is the largest the rows have in that field
  // passes them (each check bounds a field from above, and an absent index is the largest value).
  template <class Intrinsic>
  TRINDLE_DIRECT_AVX2 static bool all_rows_pass(const DirectContributionRow* rows, std::uint64_t row_count,
                                                const DirectWorkspaceView& workspace,
                                                const DirectMomentumView& momenta,
                                                const DirectSplitPlanes& factors) noexcept {
    static_assert(sizeof(DirectContributionRow) == 32);
    __m256i largest = _mm256_setzero_si256();
    for (std::uint64_t r = 0; r < row_count; ++r) {
      largest = _mm256_max_epu32(largest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + r)));
    }
    DirectContributionRow bound;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&bound), largest);
    return check_contribution_row_at<Intrinsic>(bound, 1, 1, workspace, momenta, factors) == kDirectStatusOk;
  }

  // The coefficients of both rows side by side, each by the operations of one alone.
  template <class Intrinsic>
  TRINDLE_DIRECT_AVX2 static void run_pair(const DirectContributionRow& row, const DirectContributionRow& next,
                                           const DirectWorkspaceView& w, const double* momenta,
                                           const DirectSplitPlanes& factors, double scale_re,
                                           double scale_im) noexcept {
    const __m256d fr = factor_pair(factors.re, row, next), fi = factor_pair(factors.im, row, next);
    Row<Intrinsic>::run_two(row, next, w, momenta, scale_re * fr - scale_im * fi, scale_re * fi + scale_im * fr);
  }
};

template <class Intrinsic>
TRINDLE_DIRECT_AVX2 [[gnu::flatten]] std::int32_t run_rows(const DirectContributionRow* rows, std::uint64_t row_count,
                                                           const DirectWorkspaceView& workspace,
                                                           const DirectMomentumView& momenta,
                                                           const DirectSplitPlanes& factors, double scale_re,
                                                           double scale_im, bool rows_pass) noexcept {
  return run_packed_rows<Set, Intrinsic>(rows, row_count, workspace, momenta, factors, scale_re, scale_im, rows_pass);
}

}  // namespace packed_avx2

// The same on the baseline set: each row alone at point 0 by the operations of
// `contribution_points` at pitch 1, the checks of a few rows at a time made on their largest fields.
namespace packed_scalar {

using packed_point::Lanes;

// One Weyl row: the spinor's two components and each output component the two lanes of the
// baseline set's registers, output c in lane c, by the operations of `split_weyl_vector`.
template <bool WeylB>
[[gnu::always_inline]] inline void weyl_row(const DirectContributionRow& row, const DirectWorkspaceView& w,
                                            double k_re, double k_im) noexcept {
  const auto pair = [](const double* at) {
    Lanes<2> x;
    __builtin_memcpy(&x, at, sizeof x);
    return x;
  };
  const double* re = w.current_re;
  const double* im = w.current_im;
  const Lanes<2> pr = pair(re + row.parent0), pi = pair(im + row.parent0);
  const Lanes<2> vr01 = pair(re + row.parent1), vr23 = pair(re + row.parent1 + 2);
  const Lanes<2> vi01 = pair(im + row.parent1), vi23 = pair(im + row.parent1 + 2);
  using Index = packed_point::Split<2>::Index;
  constexpr Index low = {0, 0}, high = {1, 1}, swapped = {1, 0}, first_second = {0, 3};
  const Lanes<2> v0r = __builtin_shuffle(vr01, low), v0i = __builtin_shuffle(vi01, low);
  const Lanes<2> v1r = __builtin_shuffle(vr01, high), v1i = __builtin_shuffle(vi01, high);
  const Lanes<2> v2r = __builtin_shuffle(vr23, low), v2i = __builtin_shuffle(vi23, low);
  const Lanes<2> v3r = __builtin_shuffle(vr23, high), v3i = __builtin_shuffle(vi23, high);
  const Lanes<2> minus_re = v0r - v3r, minus_im = v0i - v3i, plus_re = v0r + v3r, plus_im = v0i + v3i;
  const Lanes<2> up_re = v1r - v2i, up_im = v1i + v2r, down_re = v1r + v2i, down_im = v1i - v2r;
  Lanes<2> xr, xi, yr, yi, pr_x, pi_x, pr_y, pi_y;
  if constexpr (!WeylB) {
    xr = __builtin_shuffle(minus_re, plus_re, first_second), xi = __builtin_shuffle(minus_im, plus_im, first_second);
    yr = __builtin_shuffle(up_re, down_re, first_second), yi = __builtin_shuffle(up_im, down_im, first_second);
    pr_x = pr, pi_x = pi;
    pr_y = __builtin_shuffle(pr, swapped), pi_y = __builtin_shuffle(pi, swapped);
  } else {
    xr = __builtin_shuffle(plus_re, down_re, first_second), xi = __builtin_shuffle(plus_im, down_im, first_second);
    yr = __builtin_shuffle(up_re, minus_re, first_second), yi = __builtin_shuffle(up_im, minus_im, first_second);
    pr_x = __builtin_shuffle(pr, low), pi_x = __builtin_shuffle(pi, low);
    pr_y = __builtin_shuffle(pr, high), pi_y = __builtin_shuffle(pi, high);
  }
  const Lanes<2> x_re = xr * pr_x - xi * pi_x, x_im = xr * pi_x + xi * pr_x;
  const Lanes<2> y_re = yr * pr_y - yi * pi_y, y_im = yr * pi_y + yi * pr_y;
  const Lanes<2> a_re = WeylB ? x_re + y_re : x_re - y_re;
  const Lanes<2> a_im = WeylB ? x_im + y_im : x_im - y_im;
  // i (x + i y) = -y + i x, then scaled by k as `contribution_points` scales.
  const Lanes<2> cr = -a_im, ci = a_re;
  Lanes<2> out_re = k_re * cr - k_im * ci, out_im = k_re * ci + k_im * cr;
  double* d_re = w.current_re + row.destination;
  double* d_im = w.current_im + row.destination;
  if ((row.flags & kDirectContributionOverwrite) == 0) {
    out_re = pair(d_re) + out_re;
    out_im = pair(d_im) + out_im;
  }
  __builtin_memcpy(d_re, &out_re, sizeof out_re);
  __builtin_memcpy(d_im, &out_im, sizeof out_im);
}

template <class Intrinsic>
inline constexpr bool kWeylRows = false;
template <bool WeylB>
inline constexpr bool kWeylRows<WeylVectorRows<WeylB>> = true;

template <class Intrinsic>
bool all_rows_pass(const DirectContributionRow* rows, std::uint64_t row_count, const DirectWorkspaceView& workspace,
                   const DirectMomentumView& momenta, const DirectSplitPlanes& factors) noexcept {
  return check_contribution_row_at<Intrinsic>(contribution_rows_bound({rows, row_count}), 1, 1, workspace, momenta,
                                              factors) == kDirectStatusOk;
}

// The baseline forms for `run_packed_rows`.
struct Set {
  template <class Intrinsic>
  static constexpr bool kPairs = false;

  template <class Intrinsic>
  static bool all_rows_pass(const DirectContributionRow* rows, std::uint64_t row_count,
                            const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                            const DirectSplitPlanes& factors) noexcept {
    return packed_scalar::all_rows_pass<Intrinsic>(rows, row_count, workspace, momenta, factors);
  }
  template <class Intrinsic>
  struct RowOf {
    [[gnu::always_inline]] static void run(const DirectContributionRow& row, const DirectWorkspaceView& w,
                                           const double* momenta, double k_re, double k_im) noexcept;
  };
};

template <class Intrinsic>
[[gnu::always_inline]] inline void Set::RowOf<Intrinsic>::run(const DirectContributionRow& row,
                                                              const DirectWorkspaceView& w, const double* momenta,
                                                              double k_re, double k_im) noexcept {
  if constexpr (kWeylRows<Intrinsic>) {
    weyl_row<std::is_same_v<Intrinsic, WeylVectorRows<true>>>(row, w, k_re, k_im);
  } else {
    ContributionRowPlanes planes{w.current_re + row.parent0,     w.current_im + row.parent0,
                                 w.current_re + row.parent1,     w.current_im + row.parent1,
                                 w.current_re + row.destination, w.current_im + row.destination,
                                 nullptr,                        nullptr};
    if constexpr (Intrinsic::kMomenta) {
      planes.momentum0 = momenta + 4 * std::uint64_t{row.momentum0};
      planes.momentum1 = momenta + 4 * std::uint64_t{row.momentum1};
    }
    if ((row.flags & kDirectContributionOverwrite) != 0) {
      contribution_points<Intrinsic, true, 1>(planes, 1, 0, k_re, k_im);
    } else {
      contribution_points<Intrinsic, false, 1>(planes, 1, 0, k_re, k_im);
    }
  }
}

template <class Intrinsic>
std::int32_t run_rows(const DirectContributionRow* rows, std::uint64_t row_count, const DirectWorkspaceView& workspace,
                      const DirectMomentumView& momenta, const DirectSplitPlanes& factors, double scale_re,
                      double scale_im, bool rows_pass) noexcept {
  return run_packed_rows<Set, Intrinsic>(rows, row_count, workspace, momenta, factors, scale_re, scale_im, rows_pass);
}

}  // namespace packed_scalar

// The rows a one-point step takes per lane instruction set, and its kernel; none on the baseline.
struct OnePointRowStep {
  std::uint64_t rows = 0;
  ContributionRowsAtOnePoint run = nullptr;
};

template <class Intrinsic>
OnePointRowStep select_one_point_row_step(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return {8, contribution_rows_at_one_point_avx512<Intrinsic>};
    case LaneIsa::avx2: return {4, contribution_rows_at_one_point_avx2<Intrinsic>};
    case LaneIsa::baseline: break;
  }
  return {};
}

// `bound`, where given, is the rows' field-wise largest row: a point alone on the packed layout
// then checks it once in place of each chunk's rows.
template <class Intrinsic>
std::int32_t run_contribution_rows_bounded(void* context, const void* rows, std::uint64_t row_count,
                                           std::uint64_t point_count, const DirectWorkspaceView& workspace,
                                           const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                           const DirectSplitPlanes& factors,
                                           const DirectContributionRow* bound) noexcept {
  if (context == nullptr) return kDirectStatusNullContext;
  if (row_count == 0 || rows == nullptr || point_count == 0) return kDirectStatusInvalidCall;
  if (point_count > workspace.point_pitch || workspace.current_re == nullptr || workspace.current_im == nullptr) {
    return kDirectStatusInvalidCall;
  }
  if constexpr (Intrinsic::kMomenta) {
    if (momenta.momenta == nullptr || momenta.lorentz_component_count != 4 ||
        momenta.point_pitch != workspace.point_pitch) {
      return kDirectStatusInvalidCall;
    }
  }
  if (factors.re == nullptr || factors.im == nullptr) return kDirectStatusInvalidCall;
  std::complex<double> scale;
  if (resolve_intrinsic_scale(*static_cast<const DirectIntrinsicScale*>(context), parameters, scale) != 0) {
    return kDirectStatusOutOfRange;
  }
  const std::uint64_t pitch = workspace.point_pitch;
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  if (point_count == 1 && pitch == 1) {
    const LaneIsa packed_isa = one_point_lane_isa();
    const bool rows_pass =
        bound != nullptr && check_contribution_row_at<Intrinsic>(*bound, 1, 1, workspace, momenta, factors) ==
                                kDirectStatusOk;
    if constexpr (packed::Row<Intrinsic>::kAvailable) {
      if (packed_isa == LaneIsa::avx512) {
        return packed::run_rows<Intrinsic>(row, row_count, workspace, momenta, factors, scale.real(), scale.imag(),
                                             rows_pass);
      }
    }
    if constexpr (packed_avx2::Row<Intrinsic>::kAvailable) {
      if (packed_isa == LaneIsa::avx2) {
        return packed_avx2::run_rows<Intrinsic>(row, row_count, workspace, momenta, factors, scale.real(),
                                                scale.imag(), rows_pass);
      }
    }
    if (packed_isa == LaneIsa::baseline) {
      return packed_scalar::run_rows<Intrinsic>(row, row_count, workspace, momenta, factors, scale.real(),
                                                scale.imag(), rows_pass);
    }
  }
  const LaneIsa isa = active_lane_isa();
  const ContributionRowPoints add_points = select_contribution_row_points<Intrinsic, false>(isa);
  const ContributionRowPoints write_points = select_contribution_row_points<Intrinsic, true>(isa);
  // The step's lane offsets are 32-bit fields times a 32-bit multiple of the pitch.
  const bool one_point = point_count == 1 && pitch <= std::numeric_limits<std::uint32_t>::max() / 4;
  const OnePointRowStep step = one_point ? select_one_point_row_step<Intrinsic>(isa) : OnePointRowStep{};
  for (std::uint64_t r = 0; r < row_count;) {
    if (step.run != nullptr && row_count - r >= step.rows &&
        step.run(row, workspace, momenta, factors, scale.real(), scale.imag())) {
      r += step.rows;
      row += step.rows;
      continue;
    }
    // One by one: every row without a one-point step, else the step's rows.
    const std::uint64_t end = step.run != nullptr ? std::min(row_count, r + step.rows) : row_count;
    for (; r < end; ++r, ++row) {
      const std::int32_t status = check_contribution_row<Intrinsic>(*row, point_count, workspace, momenta, factors);
      if (status != kDirectStatusOk) return status;
      const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
      const double k_re = scale.real() * f_re - scale.imag() * f_im;
      const double k_im = scale.real() * f_im + scale.imag() * f_re;
      ContributionRowPlanes planes{workspace.current_re + row->parent0 * pitch,
                                   workspace.current_im + row->parent0 * pitch,
                                   workspace.current_re + row->parent1 * pitch,
                                   workspace.current_im + row->parent1 * pitch,
                                   workspace.current_re + row->destination * pitch,
                                   workspace.current_im + row->destination * pitch,
                                   nullptr,
                                   nullptr};
      if constexpr (Intrinsic::kMomenta) {
        planes.momentum0 = momenta.momenta + 4 * std::uint64_t{row->momentum0} * pitch;
        planes.momentum1 = momenta.momenta + 4 * std::uint64_t{row->momentum1} * pitch;
      }
      const bool overwrite = (row->flags & kDirectContributionOverwrite) != 0;
      (overwrite ? write_points : add_points)(planes, pitch, point_count, k_re, k_im);
    }
  }
  return kDirectStatusOk;
}

template <class Intrinsic>
std::int32_t run_contribution_rows(void* context, const void* rows, std::uint64_t row_count,
                                   std::uint64_t point_count, const DirectWorkspaceView& workspace,
                                   const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                   const DirectSplitPlanes& factors) noexcept {
  return run_contribution_rows_bounded<Intrinsic>(context, rows, row_count, point_count, workspace, momenta, parameters,
                                                  factors, nullptr);
}

template <class Intrinsic>
std::int32_t run_contribution_rows_at_one_point(void* context, const void* rows, std::uint64_t row_count,
                                                const void* bound, const DirectWorkspaceView& workspace,
                                                const DirectMomentumView& momenta,
                                                const DirectSplitPlanes& parameters,
                                                const DirectSplitPlanes& factors) noexcept {
  return run_contribution_rows_bounded<Intrinsic>(context, rows, row_count, 1, workspace, momenta, parameters, factors,
                                                  static_cast<const DirectContributionRow*>(bound));
}

}  // namespace

std::int32_t resolve_intrinsic_scale(const DirectIntrinsicScale& scale, const DirectSplitPlanes& parameters,
                                     std::complex<double>& effective) noexcept {
  if (scale.kind != 1) {
    effective = {scale.constant_re, scale.constant_im};
    return kDirectStatusOk;
  }
  if (parameters.re == nullptr || parameters.im == nullptr || scale.parameter_index >= parameters.count) {
    return kDirectStatusOutOfRange;
  }
  const double p_re = parameters.re[scale.parameter_index], p_im = parameters.im[scale.parameter_index];
  effective = {p_re * scale.constant_re - p_im * scale.constant_im, p_re * scale.constant_im + p_im * scale.constant_re};
  return kDirectStatusOk;
}

extern "C" {

std::int32_t execute_color_ordered_three_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                                     std::uint64_t point_count, DirectWorkspaceView workspace,
                                                     DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                     DirectSplitPlanes factors) noexcept {
  return run_contribution_rows<ThreeVectorRows>(context, rows, row_count, point_count, workspace, momenta, parameters,
                                                factors);
}

std::int32_t execute_antisymmetric_tensor_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                                      std::uint64_t point_count, DirectWorkspaceView workspace,
                                                      DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                      DirectSplitPlanes factors) noexcept {
  return run_contribution_rows<TensorVectorRows>(context, rows, row_count, point_count, workspace, momenta,
                                                 parameters, factors);
}

std::int32_t execute_vector_wedge_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                              std::uint64_t point_count, DirectWorkspaceView workspace,
                                              DirectMomentumView momenta, DirectSplitPlanes parameters,
                                              DirectSplitPlanes factors) noexcept {
  return run_contribution_rows<WedgeRows>(context, rows, row_count, point_count, workspace, momenta, parameters,
                                          factors);
}

std::int32_t execute_weyl_vector_to_weyl_a_rows(void* context, const void* rows, std::uint64_t row_count,
                                                std::uint64_t point_count, DirectWorkspaceView workspace,
                                                DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                DirectSplitPlanes factors) noexcept {
  return run_contribution_rows<WeylVectorRows<false>>(context, rows, row_count, point_count, workspace, momenta,
                                                      parameters, factors);
}

std::int32_t execute_weyl_vector_to_weyl_b_rows(void* context, const void* rows, std::uint64_t row_count,
                                                std::uint64_t point_count, DirectWorkspaceView workspace,
                                                DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                DirectSplitPlanes factors) noexcept {
  return run_contribution_rows<WeylVectorRows<true>>(context, rows, row_count, point_count, workspace, momenta,
                                                     parameters, factors);
}

}  // extern "C"

namespace {

// `pick(std::type_identity<Intrinsic>{})` for the intrinsic of a built-in contribution entry;
// nothing for any other entry.
template <class Pick>
auto with_contribution_intrinsic(DirectExecutorFn entry, Pick pick) noexcept
    -> decltype(pick(std::type_identity<ThreeVectorRows>{})) {
  if (entry == &execute_color_ordered_three_vector_rows) return pick(std::type_identity<ThreeVectorRows>{});
  if (entry == &execute_antisymmetric_tensor_vector_rows) return pick(std::type_identity<TensorVectorRows>{});
  if (entry == &execute_vector_wedge_vector_rows) return pick(std::type_identity<WedgeRows>{});
  if (entry == &execute_weyl_vector_to_weyl_a_rows) return pick(std::type_identity<WeylVectorRows<false>>{});
  if (entry == &execute_weyl_vector_to_weyl_b_rows) return pick(std::type_identity<WeylVectorRows<true>>{});
  return nullptr;
}

}  // namespace

DirectExecutorByReference contribution_executor_by_reference(DirectExecutorFn entry) noexcept {
  return with_contribution_intrinsic(entry, []<class Intrinsic>(std::type_identity<Intrinsic>) noexcept {
    return DirectExecutorByReference{&run_contribution_rows<Intrinsic>};
  });
}

DirectRowsAtOnePoint contribution_executor_at_one_point(DirectExecutorFn entry) noexcept {
  return with_contribution_intrinsic(entry, []<class Intrinsic>(std::type_identity<Intrinsic>) noexcept {
    return DirectRowsAtOnePoint{&run_contribution_rows_at_one_point<Intrinsic>};
  });
}

DirectContributionRow contribution_rows_bound(std::span<const DirectContributionRow> rows) noexcept {
  DirectContributionRow bound{0, 0, 0, 0, 0, 0, 0, 0};
  for (const DirectContributionRow& row : rows) {
    bound.parent0 = std::max(bound.parent0, row.parent0);
    bound.parent1 = std::max(bound.parent1, row.parent1);
    bound.momentum0 = std::max(bound.momentum0, row.momentum0);
    bound.momentum1 = std::max(bound.momentum1, row.momentum1);
    bound.destination = std::max(bound.destination, row.destination);
    bound.exact_factor = std::max(bound.exact_factor, row.exact_factor);
    bound.selector_domain = std::max(bound.selector_domain, row.selector_domain);
    bound.flags = std::max(bound.flags, row.flags);
  }
  return bound;
}

}  // namespace trindle
