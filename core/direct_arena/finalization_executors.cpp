// The finalization intrinsics (identity and propagators, in place) and the closure reduction.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "direct_arena/packed_values.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {
namespace {

#ifndef NDEBUG
std::atomic<std::uint64_t> finalization_nonfinite_outputs{0};

// Counts the non-finite parts among `count` components of B points just written.
template <int B>
void count_nonfinite_outputs(const double (&re)[4][B], const double (&im)[4][B], int count) noexcept {
  std::uint64_t found = 0;
  for (int c = 0; c < count; ++c) {
    for (int l = 0; l < B; ++l) found += (std::isfinite(re[c][l]) ? 0 : 1) + (std::isfinite(im[c][l]) ? 0 : 1);
  }
  if (found != 0) finalization_nonfinite_outputs.fetch_add(found, std::memory_order_relaxed);
}
#endif

// (base + count - 1) x pitch + points <= length, without overflow.
inline bool finalization_components_fit(std::uint64_t base, std::uint64_t count, std::uint64_t pitch,
                                        std::uint64_t points, std::uint64_t length) noexcept {
  std::uint64_t end = 0;
  return !__builtin_mul_overflow(base + count - 1, pitch, &end) && !__builtin_add_overflow(end, points, &end) &&
         end <= length;
}

// The checks every finalization makes of its call (status 2).
inline bool finalization_call_valid(const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                                    const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors) noexcept {
  return row_count != 0 && rows != nullptr && point_count != 0 && point_count <= workspace.point_pitch &&
         workspace.current_re != nullptr && workspace.current_im != nullptr && factors.re != nullptr &&
         factors.im != nullptr;
}

// The propagators' momentum: 4 Lorentz components at the workspace pitch.
inline bool finalization_momenta_valid(const DirectMomentumView& momenta,
                                       const DirectWorkspaceView& workspace) noexcept {
  return momenta.momenta != nullptr && momenta.lorentz_component_count == 4 &&
         momenta.point_pitch == workspace.point_pitch;
}

// x <- f x over `points` values of one component whose real and imaginary ranges are disjoint.
inline void identity_scale_disjoint(double* __restrict re, double* __restrict im, std::uint64_t points, double f_re,
                                    double f_im) noexcept {
  for (std::uint64_t j = 0; j < points; ++j) {
    const double x_re = re[j], x_im = im[j];
    re[j] = f_re * x_re - f_im * x_im;
    im[j] = f_re * x_im + f_im * x_re;
  }
}

// The same, point by point, for ranges that overlap.
void identity_scale_overlapping(double* re, double* im, std::uint64_t points, double f_re, double f_im) noexcept {
  for (std::uint64_t j = 0; j < points; ++j) {
    const double x_re = re[j], x_im = im[j];
    re[j] = f_re * x_re - f_im * x_im;
    im[j] = f_re * x_im + f_im * x_re;
  }
}

enum class Propagator { Vector, WeylA, WeylB };

// Points j .. j + B - 1 of one propagator row, in place.
template <Propagator Kind, int B>
[[gnu::always_inline]]
inline void propagator_points(double* re, double* im, const double* momentum, std::uint64_t pitch, std::uint64_t j,
                              double f_re, double f_im) noexcept {
  constexpr int N = Kind == Propagator::Vector ? 4 : 2;
  double p[4][B], x_re[4][B], x_im[4][B], out_re[4][B], out_im[4][B];
  for (int mu = 0; mu < 4; ++mu) {
    for (int l = 0; l < B; ++l) p[mu][l] = momentum[mu * pitch + j + l];
  }
  for (int c = 0; c < N; ++c) {
    for (int l = 0; l < B; ++l) {
      x_re[c][l] = re[c * pitch + j + l];
      x_im[c][l] = im[c * pitch + j + l];
    }
  }
  for (int l = 0; l < B; ++l) {
    const double square = ((p[0][l] * p[0][l] - p[1][l] * p[1][l]) - p[2][l] * p[2][l]) - p[3][l] * p[3][l];
    const double inv = 1.0 / square;
    if constexpr (Kind == Propagator::Vector) {
      // k = -i f / p^2.
      const double k_re = f_im * inv, k_im = -f_re * inv;
      for (int c = 0; c < 4; ++c) {
        out_re[c][l] = k_re * x_re[c][l] - k_im * x_im[c][l];
        out_im[c][l] = k_re * x_im[c][l] + k_im * x_re[c][l];
      }
    } else {
      const double k_re = f_re * inv, k_im = f_im * inv;
      const double minus = p[0][l] - p[3][l], plus = p[0][l] + p[3][l];
      double a_re, a_im, b_re, b_im;
      if constexpr (Kind == Propagator::WeylA) {
        // a = (p0 - p3) psi0 - (p1 + i p2) psi1, b = (p0 + p3) psi1 - (p1 - i p2) psi0.
        a_re = minus * x_re[0][l] - (p[1][l] * x_re[1][l] - p[2][l] * x_im[1][l]);
        a_im = minus * x_im[0][l] - (p[1][l] * x_im[1][l] + p[2][l] * x_re[1][l]);
        b_re = plus * x_re[1][l] - (p[1][l] * x_re[0][l] + p[2][l] * x_im[0][l]);
        b_im = plus * x_im[1][l] - (p[1][l] * x_im[0][l] - p[2][l] * x_re[0][l]);
      } else {
        // a = (p0 + p3) psi0 + (p1 + i p2) psi1, b = (p1 - i p2) psi0 + (p0 - p3) psi1.
        a_re = plus * x_re[0][l] + (p[1][l] * x_re[1][l] - p[2][l] * x_im[1][l]);
        a_im = plus * x_im[0][l] + (p[1][l] * x_im[1][l] + p[2][l] * x_re[1][l]);
        b_re = (p[1][l] * x_re[0][l] + p[2][l] * x_im[0][l]) + minus * x_re[1][l];
        b_im = (p[1][l] * x_im[0][l] - p[2][l] * x_re[0][l]) + minus * x_im[1][l];
      }
      // k x i a, with i (x + i y) = -y + i x.
      out_re[0][l] = k_re * -a_im - k_im * a_re;
      out_im[0][l] = k_re * a_re + k_im * -a_im;
      out_re[1][l] = k_re * -b_im - k_im * b_re;
      out_im[1][l] = k_re * b_re + k_im * -b_im;
    }
  }
  for (int c = 0; c < N; ++c) {
    for (int l = 0; l < B; ++l) {
      re[c * pitch + j + l] = out_re[c][l];
      im[c * pitch + j + l] = out_im[c][l];
    }
  }
#ifndef NDEBUG
  count_nonfinite_outputs<B>(out_re, out_im, N);
#endif
}

// The points of one propagator row, B at a time, then at most one step of each narrower power of
// two, per lane instruction set.
template <Propagator Kind, int B>
[[gnu::always_inline]] inline void propagator_lanes(double* re, double* im, const double* momentum,
                                                    std::uint64_t pitch, std::uint64_t point_count, double f_re,
                                                    double f_im) noexcept {
  std::uint64_t j = 0;
  for (; j + B <= point_count; j += B) propagator_points<Kind, B>(re, im, momentum, pitch, j, f_re, f_im);
  if constexpr (B >= 8) {
    if (j + 4 <= point_count) propagator_points<Kind, 4>(re, im, momentum, pitch, j, f_re, f_im), j += 4;
  }
  if constexpr (B >= 4) {
    if (j + 2 <= point_count) propagator_points<Kind, 2>(re, im, momentum, pitch, j, f_re, f_im), j += 2;
  }
  if (j < point_count) propagator_points<Kind, 1>(re, im, momentum, pitch, j, f_re, f_im);
}

using PropagatorRowPoints = void (*)(double* re, double* im, const double* momentum, std::uint64_t pitch,
                                     std::uint64_t point_count, double f_re, double f_im) noexcept;

template <Propagator Kind>
void propagator_row_points(double* re, double* im, const double* momentum, std::uint64_t pitch,
                           std::uint64_t point_count, double f_re, double f_im) noexcept {
  propagator_lanes<Kind, 2>(re, im, momentum, pitch, point_count, f_re, f_im);
}

template <Propagator Kind>
TRINDLE_DIRECT_AVX2 void propagator_row_points_avx2(double* re, double* im, const double* momentum,
                                                    std::uint64_t pitch, std::uint64_t point_count, double f_re,
                                                    double f_im) noexcept {
  propagator_lanes<Kind, 4>(re, im, momentum, pitch, point_count, f_re, f_im);
}

template <Propagator Kind>
TRINDLE_DIRECT_AVX512 void propagator_row_points_avx512(double* re, double* im, const double* momentum,
                                                        std::uint64_t pitch, std::uint64_t point_count, double f_re,
                                                        double f_im) noexcept {
  propagator_lanes<Kind, 8>(re, im, momentum, pitch, point_count, f_re, f_im);
}

template <Propagator Kind>
PropagatorRowPoints select_propagator_row_points(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return propagator_row_points_avx512<Kind>;
    case LaneIsa::avx2: return propagator_row_points_avx2<Kind>;
    case LaneIsa::baseline: break;
  }
  return propagator_row_points<Kind>;
}

// The checks of one propagator row at `point_count` points of the workspace's pitch (which a
// single point on the packed layout passes as the constant 1); kDirectStatusOk when it may run.
template <Propagator Kind>
[[gnu::always_inline]] inline std::int32_t check_propagator_row(const DirectFinalizationRow& row, std::uint64_t pitch,
                                                                std::uint64_t point_count,
                                                                const DirectWorkspaceView& workspace,
                                                                const DirectMomentumView& momenta,
                                                                const DirectSplitPlanes& factors) noexcept {
  constexpr std::uint16_t kComponents = Kind == Propagator::Vector ? 4 : 2;
  if (row.component_count != kComponents || row.exact_factor >= factors.count) return kDirectStatusOutOfRange;
  if (row.component_base == kDirectRowAbsent ||
      !finalization_components_fit(row.component_base, kComponents, pitch, point_count, workspace.current_len)) {
    return kDirectStatusOutOfRange;
  }
  const std::uint32_t plane = row.momentum_form;
  if (plane >= momenta.momentum_plane_count ||
      !finalization_components_fit(4 * std::uint64_t{plane}, 4, pitch, point_count, momenta.scalar_count)) {
    return kDirectStatusOutOfRange;
  }
  return kDirectStatusOk;
}

// [x[0..3] | y[0..3]]. (The zero-masked form: the plain one starts from an undefined register.)
TRINDLE_DIRECT_AVX512 inline __m512d load_halves(const double* x, const double* y) noexcept {
  return _mm512_mask_broadcast_f64x4(_mm512_maskz_broadcast_f64x4(0x0F, _mm256_loadu_pd(x)), 0xF0, _mm256_loadu_pd(y));
}

// A vector propagator row at a single point on the packed layout: its checks (unless the caller
// found that it passes them), then its coefficient k = -i f / p^2, by the operations of
// `propagator_points`.
[[gnu::always_inline]] inline std::int32_t packed_vector_propagator_coefficient(const DirectFinalizationRow& row,
                                                                              const DirectWorkspaceView& workspace,
                                                                              const DirectMomentumView& momenta,
                                                                              const DirectSplitPlanes& factors,
                                                                              bool row_passes, double& k_re,
                                                                              double& k_im) noexcept {
  if (!row_passes) {
    const std::int32_t status = check_propagator_row<Propagator::Vector>(row, 1, 1, workspace, momenta, factors);
    if (status != kDirectStatusOk) return status;
  }
  const double* p = momenta.momenta + 4 * std::uint64_t{row.momentum_form};
  const double f_re = factors.re[row.exact_factor], f_im = factors.im[row.exact_factor];
  const double square = ((p[0] * p[0] - p[1] * p[1]) - p[2] * p[2]) - p[3] * p[3];
  const double inv = 1.0 / square;
  k_re = f_im * inv, k_im = -f_re * inv;
  return kDirectStatusOk;
}

// The four components a packed row wrote, counted as a debug build counts every output.
[[gnu::always_inline]] inline void count_packed_vector_outputs([[maybe_unused]] const double* re,
                                                               [[maybe_unused]] const double* im) noexcept {
#ifndef NDEBUG
  double out_re[4][1], out_im[4][1];
  for (int c = 0; c < 4; ++c) out_re[c][0] = re[c], out_im[c][0] = im[c];
  count_nonfinite_outputs<1>(out_re, out_im, 4);
#endif
}

// Vector propagator rows at a single point on the packed layout (pitch 1): per row its checks
// (none where `rows_pass`, the caller having found that every row passes them) and coefficient,
// then `Scale::scale` multiplies the row's four components, which lie side by side, by it as the
// lanes of registers, each output by the operations of `propagator_points`.
template <class Scale>
[[gnu::always_inline]] inline std::int32_t packed_vector_propagator_rows(const DirectFinalizationRow* rows,
                                                                         std::uint64_t row_count,
                                                                         const DirectWorkspaceView& workspace,
                                                                         const DirectMomentumView& momenta,
                                                                         const DirectSplitPlanes& factors,
                                                                         bool rows_pass) noexcept {
  for (std::uint64_t r = 0; r < row_count; ++r) {
    const DirectFinalizationRow& row = rows[r];
    double k_re = 0.0, k_im = 0.0;
    const std::int32_t status =
        packed_vector_propagator_coefficient(row, workspace, momenta, factors, rows_pass, k_re, k_im);
    if (status != kDirectStatusOk) return status;
    double* re = workspace.current_re + row.component_base;
    double* im = workspace.current_im + row.component_base;
    Scale::scale(re, im, k_re, k_im);
    count_packed_vector_outputs(re, im);
  }
  return kDirectStatusOk;
}

// AVX-512: the four components as one register, [real | imaginary] parts.
struct Avx512VectorScale {
  TRINDLE_DIRECT_AVX512 static void scale(double* re, double* im, double k_re, double k_im) noexcept {
    const __m512d x = load_halves(re, im);
    const __m512d m = _mm512_mul_pd(_mm512_set1_pd(k_re), x);
    const __m512d n = _mm512_mul_pd(_mm512_set1_pd(k_im), _mm512_maskz_shuffle_f64x2(0xFF, x, x, 0x4E));
    // [k_re x_re - k_im x_im | k_re x_im + k_im x_re].
    const __m512d out = _mm512_mask_sub_pd(_mm512_add_pd(m, n), 0x0F, m, n);
    _mm256_storeu_pd(re, _mm512_maskz_extractf64x4_pd(0x0F, out, 0));
    _mm256_storeu_pd(im, _mm512_maskz_extractf64x4_pd(0x0F, out, 1));
  }
};

// AVX2: the real parts in one register, the imaginary parts in another.
struct Avx2VectorScale {
  TRINDLE_DIRECT_AVX2 static void scale(double* re, double* im, double k_re, double k_im) noexcept {
    const __m256d kr = _mm256_set1_pd(k_re), ki = _mm256_set1_pd(k_im);
    const __m256d xr = _mm256_loadu_pd(re), xi = _mm256_loadu_pd(im);
    _mm256_storeu_pd(re, _mm256_sub_pd(_mm256_mul_pd(kr, xr), _mm256_mul_pd(ki, xi)));
    _mm256_storeu_pd(im, _mm256_add_pd(_mm256_mul_pd(kr, xi), _mm256_mul_pd(ki, xr)));
  }
};

// The baseline set (SSE2): two components a register.
struct Sse2VectorScale {
  static void scale(double* re, double* im, double k_re, double k_im) noexcept {
    const __m128d kr = _mm_set1_pd(k_re), ki = _mm_set1_pd(k_im);
    for (int half = 0; half < 4; half += 2) {
      const __m128d xr = _mm_loadu_pd(re + half), xi = _mm_loadu_pd(im + half);
      _mm_storeu_pd(re + half, _mm_sub_pd(_mm_mul_pd(kr, xr), _mm_mul_pd(ki, xi)));
      _mm_storeu_pd(im + half, _mm_add_pd(_mm_mul_pd(kr, xi), _mm_mul_pd(ki, xr)));
    }
  }
};

TRINDLE_DIRECT_AVX512 std::int32_t vector_propagator_rows_packed(const DirectFinalizationRow* rows,
                                                                 std::uint64_t row_count,
                                                                 const DirectWorkspaceView& workspace,
                                                                 const DirectMomentumView& momenta,
                                                                 const DirectSplitPlanes& factors,
                                                                 bool rows_pass) noexcept {
  return packed_vector_propagator_rows<Avx512VectorScale>(rows, row_count, workspace, momenta, factors, rows_pass);
}

TRINDLE_DIRECT_AVX2 std::int32_t vector_propagator_rows_packed_avx2(const DirectFinalizationRow* rows,
                                                                    std::uint64_t row_count,
                                                                    const DirectWorkspaceView& workspace,
                                                                    const DirectMomentumView& momenta,
                                                                    const DirectSplitPlanes& factors,
                                                                    bool rows_pass) noexcept {
  return packed_vector_propagator_rows<Avx2VectorScale>(rows, row_count, workspace, momenta, factors, rows_pass);
}

std::int32_t vector_propagator_rows_packed_sse2(const DirectFinalizationRow* rows, std::uint64_t row_count,
                                                const DirectWorkspaceView& workspace,
                                                const DirectMomentumView& momenta,
                                                const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  return packed_vector_propagator_rows<Sse2VectorScale>(rows, row_count, workspace, momenta, factors, rows_pass);
}

// A Weyl propagator row at a single point on the packed layout, in place: its two output
// components the lanes of two-lane registers, each lane by the operations of `propagator_points`
// (for output 1 the roles of the spinor's components swap and the sign of the p2 terms turns).
template <Propagator Kind>
[[gnu::always_inline]] inline void packed_weyl_propagator(double* re, double* im, const double* p, double f_re,
                                                          double f_im) noexcept {
  using packed_point::Lanes;
  using Index = packed_point::Split<2>::Index;
  constexpr Index swapped = {1, 0}, first_second = {0, 3};
  const auto pair = [](const double* at) {
    Lanes<2> x;
    __builtin_memcpy(&x, at, sizeof x);
    return x;
  };
  const double square = ((p[0] * p[0] - p[1] * p[1]) - p[2] * p[2]) - p[3] * p[3];
  const double inv = 1.0 / square;
  const double k_re = f_re * inv, k_im = f_im * inv;
  const double minus = p[0] - p[3], plus = p[0] + p[3];
  const Lanes<2> xr = pair(re), xi = pair(im);  // the spinor: X of output c is component c
  const Lanes<2> yr = __builtin_shuffle(xr, swapped), yi = __builtin_shuffle(xi, swapped);  // and Y the other
  // p1 Y -+ i p2 Y: the minus for output 0, the plus for output 1, in both parts.
  const Lanes<2> t1r = p[1] * yr, t2r = p[2] * yi, t1i = p[1] * yi, t2i = p[2] * yr;
  const Lanes<2> inner_re = __builtin_shuffle(t1r - t2r, t1r + t2r, first_second);
  const Lanes<2> inner_im = __builtin_shuffle(t1i + t2i, t1i - t2i, first_second);
  Lanes<2> a_re, a_im;
  if constexpr (Kind == Propagator::WeylA) {
    // Output 0: (p0 - p3) psi0 - inner, output 1: (p0 + p3) psi1 - inner.
    const Lanes<2> s = {minus, plus};
    a_re = s * xr - inner_re, a_im = s * xi - inner_im;
  } else {
    // Output 0: (p0 + p3) psi0 + inner, output 1: inner + (p0 - p3) psi1 (the same sum).
    const Lanes<2> s = {plus, minus};
    a_re = s * xr + inner_re, a_im = s * xi + inner_im;
  }
  // k x i a, with i (x + i y) = -y + i x.
  const Lanes<2> out_re = k_re * -a_im - k_im * a_re, out_im = k_re * a_re + k_im * -a_im;
  __builtin_memcpy(re, &out_re, sizeof out_re);
  __builtin_memcpy(im, &out_im, sizeof out_im);
#ifndef NDEBUG
  double counted_re[4][1] = {{out_re[0]}, {out_re[1]}}, counted_im[4][1] = {{out_im[0]}, {out_im[1]}};
  count_nonfinite_outputs<1>(counted_re, counted_im, 2);
#endif
}

// [a, a + n) and [b, b + m) share an element.
inline bool planes_overlap(const double* a, std::uint64_t n, const double* b, std::uint64_t m) noexcept {
  return std::less<const double*>()(a, b + m) && std::less<const double*>()(b, a + n);
}

// Weyl propagator rows at a single point on the packed layout, with real and imaginary planes
// apart: per row its checks (none where `rows_pass`), then its two components as lanes.
template <Propagator Kind>
[[gnu::always_inline]] inline std::int32_t weyl_propagator_rows_at_one_point(const DirectFinalizationRow* row,
                                                                             std::uint64_t row_count,
                                                                             const DirectWorkspaceView& workspace,
                                                                             const DirectMomentumView& momenta,
                                                                             const DirectSplitPlanes& factors,
                                                                             bool rows_pass) noexcept {
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    if (!rows_pass) {
      const std::int32_t status = check_propagator_row<Kind>(*row, 1, 1, workspace, momenta, factors);
      if (status != kDirectStatusOk) return status;
    }
    packed_weyl_propagator<Kind>(workspace.current_re + row->component_base,
                                 workspace.current_im + row->component_base,
                                 momenta.momenta + 4 * std::uint64_t{row->momentum_form},
                                 factors.re[row->exact_factor], factors.im[row->exact_factor]);
  }
  return kDirectStatusOk;
}

template <Propagator Kind>
std::int32_t weyl_propagator_rows_packed(const DirectFinalizationRow* rows, std::uint64_t row_count,
                                         const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                         const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  return weyl_propagator_rows_at_one_point<Kind>(rows, row_count, workspace, momenta, factors, rows_pass);
}

// The same operations in the three-operand encoding, where the host has AVX2: fewer copies.
template <Propagator Kind>
TRINDLE_DIRECT_AVX2 std::int32_t weyl_propagator_rows_packed_vex(const DirectFinalizationRow* rows,
                                                                 std::uint64_t row_count,
                                                                 const DirectWorkspaceView& workspace,
                                                                 const DirectMomentumView& momenta,
                                                                 const DirectSplitPlanes& factors,
                                                                 bool rows_pass) noexcept {
  return weyl_propagator_rows_at_one_point<Kind>(rows, row_count, workspace, momenta, factors, rows_pass);
}

// `bound`, where given, is the rows' field-wise largest row (`finalization_rows_bound`): a point
// alone on the packed layout then checks it once in place of each row.
template <Propagator Kind>
std::int32_t run_propagator_rows(const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                                 const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                 const DirectSplitPlanes& factors,
                                 const DirectFinalizationRow* bound = nullptr) noexcept {
  if (!finalization_call_valid(rows, row_count, point_count, workspace, factors) ||
      !finalization_momenta_valid(momenta, workspace)) {
    return kDirectStatusInvalidCall;
  }
  const std::uint64_t pitch = workspace.point_pitch;
  const auto* row = static_cast<const DirectFinalizationRow*>(rows);
  const std::uint64_t length = workspace.current_len;
  if (point_count == 1 && pitch == 1 && !planes_overlap(workspace.current_re, length, workspace.current_im, length)) {
    const bool rows_pass =
        bound != nullptr && check_propagator_row<Kind>(*bound, 1, 1, workspace, momenta, factors) == kDirectStatusOk;
    if constexpr (Kind == Propagator::Vector) {
      // The real and imaginary planes apart: a row stores all its real parts before its imaginary
      // parts, where one point at a time stores them component by component.
      const LaneIsa packed_isa = one_point_lane_isa();
      const auto packed_rows = packed_isa == LaneIsa::avx512 ? vector_propagator_rows_packed
                               : packed_isa == LaneIsa::avx2 ? vector_propagator_rows_packed_avx2
                                                             : vector_propagator_rows_packed_sse2;
      return packed_rows(row, row_count, workspace, momenta, factors, rows_pass);
    } else {
      return one_point_lane_isa() == LaneIsa::baseline
                 ? weyl_propagator_rows_packed<Kind>(row, row_count, workspace, momenta, factors, rows_pass)
                 : weyl_propagator_rows_packed_vex<Kind>(row, row_count, workspace, momenta, factors, rows_pass);
    }
  }
  const PropagatorRowPoints row_points = select_propagator_row_points<Kind>(active_lane_isa());
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    const std::int32_t status = check_propagator_row<Kind>(*row, pitch, point_count, workspace, momenta, factors);
    if (status != kDirectStatusOk) return status;
    const std::uint32_t plane = row->momentum_form;
    double* re = workspace.current_re + row->component_base * pitch;
    double* im = workspace.current_im + row->component_base * pitch;
    const double* momentum = momenta.momenta + 4 * std::uint64_t{plane} * pitch;
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    if (point_count == 1) {
      // A single point in place, with the operations of any lane: the call costs more than they do.
      if constexpr (Kind != Propagator::Vector) {
        // On the packed layout, with real and imaginary planes apart, the two components as lanes.
        if (pitch == 1 && !planes_overlap(re, 2, im, 2)) {
          packed_weyl_propagator<Kind>(re, im, momentum, f_re, f_im);
          continue;
        }
      }
      propagator_points<Kind, 1>(re, im, momentum, pitch, 0, f_re, f_im);
      continue;
    }
    row_points(re, im, momentum, pitch, point_count, f_re, f_im);
  }
  return kDirectStatusOk;
}

// amplitude += k x (a x b) over the points of one closure component.
template <int B>
[[gnu::always_inline]] inline void closure_component_lanes(double* amp_re, double* amp_im, const double* a_re,
                                                           const double* a_im, const double* b_re,
                                                           const double* b_im, std::uint64_t points, double k_re,
                                                           double k_im) noexcept {
  std::uint64_t j = 0;
  const auto block = [&](std::uint64_t at, auto lanes) __attribute__((always_inline)) {
    constexpr int L = decltype(lanes)::value;
    double t_re[L], t_im[L];
    for (int l = 0; l < L; ++l) {
      const double ab_re = a_re[at + l] * b_re[at + l] - a_im[at + l] * b_im[at + l];
      const double ab_im = a_re[at + l] * b_im[at + l] + a_im[at + l] * b_re[at + l];
      t_re[l] = k_re * ab_re - k_im * ab_im;
      t_im[l] = k_re * ab_im + k_im * ab_re;
    }
    for (int l = 0; l < L; ++l) {
      amp_re[at + l] = amp_re[at + l] + t_re[l];
      amp_im[at + l] = amp_im[at + l] + t_im[l];
    }
  };
  for (; j + B <= points; j += B) block(j, std::integral_constant<int, B>{});
  if constexpr (B >= 8) {
    if (j + 4 <= points) block(j, std::integral_constant<int, 4>{}), j += 4;
  }
  if constexpr (B >= 4) {
    if (j + 2 <= points) block(j, std::integral_constant<int, 2>{}), j += 2;
  }
  if (j < points) block(j, std::integral_constant<int, 1>{});
}

using ClosureComponentPoints = void (*)(double* amp_re, double* amp_im, const double* a_re, const double* a_im,
                                        const double* b_re, const double* b_im, std::uint64_t points, double k_re,
                                        double k_im) noexcept;

void closure_add_component(double* amp_re, double* amp_im, const double* a_re, const double* a_im, const double* b_re,
                           const double* b_im, std::uint64_t points, double k_re, double k_im) noexcept {
  closure_component_lanes<2>(amp_re, amp_im, a_re, a_im, b_re, b_im, points, k_re, k_im);
}

TRINDLE_DIRECT_AVX2 void closure_add_component_avx2(double* amp_re, double* amp_im, const double* a_re,
                                                    const double* a_im, const double* b_re, const double* b_im,
                                                    std::uint64_t points, double k_re, double k_im) noexcept {
  closure_component_lanes<4>(amp_re, amp_im, a_re, a_im, b_re, b_im, points, k_re, k_im);
}

TRINDLE_DIRECT_AVX512 void closure_add_component_avx512(double* amp_re, double* amp_im, const double* a_re,
                                                        const double* a_im, const double* b_re, const double* b_im,
                                                        std::uint64_t points, double k_re, double k_im) noexcept {
  closure_component_lanes<8>(amp_re, amp_im, a_re, a_im, b_re, b_im, points, k_re, k_im);
}

// The products t_c of a closure row's components added into its amplitude one after another, the
// sum kept in a register.
[[gnu::always_inline]] inline void add_component_products(double* amp_re, double* amp_im, const double* t_re,
                                                          const double* t_im, std::uint32_t count) noexcept {
  double sum_re = *amp_re, sum_im = *amp_im;
  for (std::uint32_t c = 0; c < count; ++c) {
    sum_re = sum_re + t_re[c];
    sum_im = sum_im + t_im[c];
  }
  *amp_re = sum_re;
  *amp_im = sum_im;
}

// A single point on the packed layout (pitch 1): the `count` (1 to 8) components of a closure row
// lie side by side, so their products k_c (a_c b_c) are computed as the lanes of AVX-512 registers,
// each lane with the operations of `closure_component_lanes`, and then added into the amplitude one
// component after another, as there. The amplitude stays in a register across the components, so
// its planes must not overlap the current planes.
TRINDLE_DIRECT_AVX512 void closure_add_packed_components(double* amp_re, double* amp_im, const double* a_re,
                                                         const double* a_im, const double* b_re, const double* b_im,
                                                         const double* g_re, const double* g_im, std::uint32_t count,
                                                         double f_re, double f_im) noexcept {
  const __mmask8 lanes = static_cast<__mmask8>((1U << count) - 1);
  const __m512d fr = _mm512_set1_pd(f_re), fi = _mm512_set1_pd(f_im);
  const __m512d gr = _mm512_maskz_loadu_pd(lanes, g_re), gi = _mm512_maskz_loadu_pd(lanes, g_im);
  const __m512d k_re = _mm512_sub_pd(_mm512_mul_pd(gr, fr), _mm512_mul_pd(gi, fi));
  const __m512d k_im = _mm512_add_pd(_mm512_mul_pd(gi, fr), _mm512_mul_pd(gr, fi));
  const __m512d ar = _mm512_maskz_loadu_pd(lanes, a_re), ai = _mm512_maskz_loadu_pd(lanes, a_im);
  const __m512d br = _mm512_maskz_loadu_pd(lanes, b_re), bi = _mm512_maskz_loadu_pd(lanes, b_im);
  const __m512d ab_re = _mm512_sub_pd(_mm512_mul_pd(ar, br), _mm512_mul_pd(ai, bi));
  const __m512d ab_im = _mm512_add_pd(_mm512_mul_pd(ar, bi), _mm512_mul_pd(ai, br));
  alignas(64) double t_re[8], t_im[8];
  _mm512_store_pd(t_re, _mm512_sub_pd(_mm512_mul_pd(k_re, ab_re), _mm512_mul_pd(k_im, ab_im)));
  _mm512_store_pd(t_im, _mm512_add_pd(_mm512_mul_pd(k_re, ab_im), _mm512_mul_pd(k_im, ab_re)));
  add_component_products(amp_re, amp_im, t_re, t_im, count);
}

// The same under AVX2, four components a register.
TRINDLE_DIRECT_AVX2 void closure_add_packed_components_avx2(double* amp_re, double* amp_im, const double* a_re,
                                                           const double* a_im, const double* b_re, const double* b_im,
                                                           const double* g_re, const double* g_im,
                                                           std::uint32_t count, double f_re, double f_im) noexcept {
  const __m256d fr = _mm256_set1_pd(f_re), fi = _mm256_set1_pd(f_im);
  alignas(32) double t_re[8], t_im[8];
  for (std::uint32_t at = 0; at < count; at += 4) {
    const std::uint32_t here = std::min<std::uint32_t>(count - at, 4);
    const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(here), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256d gr = _mm256_maskload_pd(g_re + at, lanes), gi = _mm256_maskload_pd(g_im + at, lanes);
    const __m256d k_re = _mm256_sub_pd(_mm256_mul_pd(gr, fr), _mm256_mul_pd(gi, fi));
    const __m256d k_im = _mm256_add_pd(_mm256_mul_pd(gi, fr), _mm256_mul_pd(gr, fi));
    const __m256d ar = _mm256_maskload_pd(a_re + at, lanes), ai = _mm256_maskload_pd(a_im + at, lanes);
    const __m256d br = _mm256_maskload_pd(b_re + at, lanes), bi = _mm256_maskload_pd(b_im + at, lanes);
    const __m256d ab_re = _mm256_sub_pd(_mm256_mul_pd(ar, br), _mm256_mul_pd(ai, bi));
    const __m256d ab_im = _mm256_add_pd(_mm256_mul_pd(ar, bi), _mm256_mul_pd(ai, br));
    _mm256_store_pd(t_re + at, _mm256_sub_pd(_mm256_mul_pd(k_re, ab_re), _mm256_mul_pd(k_im, ab_im)));
    _mm256_store_pd(t_im + at, _mm256_add_pd(_mm256_mul_pd(k_re, ab_im), _mm256_mul_pd(k_im, ab_re)));
  }
  add_component_products(amp_re, amp_im, t_re, t_im, count);
}

// The products k_c (a_c b_c) of two closure components, k_c = g_c f, by the operations of
// `closure_component_lanes`.
[[gnu::always_inline]] inline void closure_products_sse2(__m128d gr, __m128d gi, __m128d fr, __m128d fi, __m128d ar,
                                                         __m128d ai, __m128d br, __m128d bi, __m128d& t_re,
                                                         __m128d& t_im) noexcept {
  const __m128d k_re = _mm_sub_pd(_mm_mul_pd(gr, fr), _mm_mul_pd(gi, fi));
  const __m128d k_im = _mm_add_pd(_mm_mul_pd(gi, fr), _mm_mul_pd(gr, fi));
  const __m128d ab_re = _mm_sub_pd(_mm_mul_pd(ar, br), _mm_mul_pd(ai, bi));
  const __m128d ab_im = _mm_add_pd(_mm_mul_pd(ar, bi), _mm_mul_pd(ai, br));
  t_re = _mm_sub_pd(_mm_mul_pd(k_re, ab_re), _mm_mul_pd(k_im, ab_im));
  t_im = _mm_add_pd(_mm_mul_pd(k_re, ab_im), _mm_mul_pd(k_im, ab_re));
}

// The same on the baseline set (SSE2), two components a register.
void closure_add_packed_components_sse2(double* amp_re, double* amp_im, const double* a_re, const double* a_im,
                                        const double* b_re, const double* b_im, const double* g_re,
                                        const double* g_im, std::uint32_t count, double f_re, double f_im) noexcept {
  const __m128d fr = _mm_set1_pd(f_re), fi = _mm_set1_pd(f_im);
  alignas(16) double t_re[8], t_im[8];
  for (std::uint32_t at = 0; at < count; at += 2) {
    // The last component of an odd count alone, the lane above it zero.
    const bool two = count - at >= 2;
    const auto load = [&](const double* p) { return two ? _mm_loadu_pd(p + at) : _mm_load_sd(p + at); };
    __m128d products_re, products_im;
    closure_products_sse2(load(g_re), load(g_im), fr, fi, load(a_re), load(a_im), load(b_re), load(b_im), products_re,
                          products_im);
    _mm_store_pd(t_re + at, products_re);
    _mm_store_pd(t_im + at, products_im);
  }
  add_component_products(amp_re, amp_im, t_re, t_im, count);
}

// Amplitudes d .. d + 3 plus the components in `terms` one after another, each term [real parts |
// imaginary parts] of the four.
template <int N>
TRINDLE_DIRECT_AVX512 inline void add_to_four_amplitudes(const DirectWorkspaceView& workspace, std::uint64_t d,
                                                         const __m512d (&terms)[N]) noexcept {
  double* amp_re = workspace.amplitude_re + d;
  double* amp_im = workspace.amplitude_im + d;
  __m512d sum = load_halves(amp_re, amp_im);
  for (const __m512d term : terms) sum = _mm512_add_pd(sum, term);
  _mm256_storeu_pd(amp_re, _mm512_maskz_extractf64x4_pd(0x0F, sum, 0));
  _mm256_storeu_pd(amp_im, _mm512_maskz_extractf64x4_pd(0x0F, sum, 1));
}

// A row of the ones side by side below passes every check of the call (as every row does where
// `rows_pass`, the caller having found it), has `count` components and adds into the amplitude
// after the previous row's.
inline bool closure_row_fits(const DirectClosureRow& row, std::uint32_t count, std::uint64_t destination,
                             const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                             bool rows_pass) noexcept {
  return row.component_count == count && row.destination == destination &&
         (rows_pass ||
          (row.parent1 != kDirectRowAbsent && row.exact_factor < factors.count &&
           std::uint64_t{row.component_factor_start} + count <= factors.count &&
           std::uint64_t{row.parent0} + count <= workspace.current_len &&
           std::uint64_t{row.parent1} + count <= workspace.current_len));
}

// `n` rows of `count` components from q, into amplitudes d .. d + n - 1 (inside the amplitude planes).
inline bool closure_rows_fit(const DirectClosureRow* q, int n, std::uint32_t count,
                             const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                             bool rows_pass) noexcept {
  const std::uint64_t d = q[0].destination;
  if (!rows_pass && d + n > workspace.amplitude_len) return false;
  for (int r = 0; r < n; ++r) {
    if (!closure_row_fits(q[r], count, d + r, workspace, factors, rows_pass)) return false;
  }
  return true;
}

// The two values at base + (the field of row r) in lanes 2r and 2r + 1, for the four rows at q.
TRINDLE_DIRECT_AVX512 inline __m512d load_four_pairs(const double* base, const DirectClosureRow* q,
                                                     std::uint32_t DirectClosureRow::*field) noexcept {
  // (Broadcasts of four single-precision lanes: the two-double form needs AVX512DQ.)
  const auto pair = [&](int r) { return _mm_castpd_ps(_mm_loadu_pd(base + q[r].*field)); };
  __m512 v = _mm512_maskz_broadcast_f32x4(0x000F, pair(0));
  v = _mm512_mask_broadcast_f32x4(v, 0x00F0, pair(1));
  v = _mm512_mask_broadcast_f32x4(v, 0x0F00, pair(2));
  return _mm512_castps_pd(_mm512_mask_broadcast_f32x4(v, 0xF000, pair(3)));
}

// x[0..1] in lanes 0 and 1, y[0..1] in lanes 2 and 3.
TRINDLE_DIRECT_AVX2 inline __m256d load_two_pairs(const double* x, const double* y) noexcept {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x)), _mm_loadu_pd(y), 1);
}

// x in lanes 0 and 1, y in lanes 2 and 3.
TRINDLE_DIRECT_AVX2 inline __m256d both_halves(double x, double y) noexcept {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set1_pd(x)), _mm_set1_pd(y), 1);
}

// A single point on the packed layout: four closure rows of two components each into four
// amplitudes that lie side by side, the rows' component products k_c (a_c b_c) as the lanes of one
// register (row r in lanes 2r and 2r + 1), by the operations of `closure_component_lanes`; the four
// amplitudes (real parts in the low half, imaginary parts in the high half) then add component 0
// of their row, then component 1, as one row at a time does. False, with nothing written, when a
// row fails its checks or the rows do not have that shape. The amplitude planes must overlap
// neither each other nor the current planes.
TRINDLE_DIRECT_AVX512 bool closure_add_four_pairs(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                                                  const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  if (!closure_rows_fit(q, 4, 2, workspace, factors, rows_pass)) return false;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  constexpr auto kParent0 = &DirectClosureRow::parent0, kParent1 = &DirectClosureRow::parent1;
  constexpr auto kComponentFactors = &DirectClosureRow::component_factor_start;
  __m512d fr = _mm512_set1_pd(factors.re[q[0].exact_factor]), fi = _mm512_set1_pd(factors.im[q[0].exact_factor]);
  for (int r = 1; r < 4; ++r) {
    const auto lanes = static_cast<__mmask8>(0x03 << (2 * r));
    fr = _mm512_mask_broadcastsd_pd(fr, lanes, _mm_load_sd(factors.re + q[r].exact_factor));
    fi = _mm512_mask_broadcastsd_pd(fi, lanes, _mm_load_sd(factors.im + q[r].exact_factor));
  }
  const __m512d gr = load_four_pairs(factors.re, q, kComponentFactors);
  const __m512d gi = load_four_pairs(factors.im, q, kComponentFactors);
  const __m512d k_re = _mm512_sub_pd(_mm512_mul_pd(gr, fr), _mm512_mul_pd(gi, fi));
  const __m512d k_im = _mm512_add_pd(_mm512_mul_pd(gi, fr), _mm512_mul_pd(gr, fi));
  const __m512d ar = load_four_pairs(re, q, kParent0), ai = load_four_pairs(im, q, kParent0);
  const __m512d br = load_four_pairs(re, q, kParent1), bi = load_four_pairs(im, q, kParent1);
  const __m512d ab_re = _mm512_sub_pd(_mm512_mul_pd(ar, br), _mm512_mul_pd(ai, bi));
  const __m512d ab_im = _mm512_add_pd(_mm512_mul_pd(ar, bi), _mm512_mul_pd(ai, br));
  const __m512d t_re = _mm512_sub_pd(_mm512_mul_pd(k_re, ab_re), _mm512_mul_pd(k_im, ab_im));
  const __m512d t_im = _mm512_add_pd(_mm512_mul_pd(k_re, ab_im), _mm512_mul_pd(k_im, ab_re));
  // [real parts | imaginary parts] of component 0, and of component 1, of the four rows.
  const __m512d c0 = _mm512_permutex2var_pd(t_re, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), t_im);
  const __m512d c1 = _mm512_permutex2var_pd(t_re, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), t_im);
  const __m512d components[] = {c0, c1};
  add_to_four_amplitudes(workspace, q[0].destination, components);
  return true;
}

// Under AVX2, the component products k_c (a_c b_c) of two closure rows x and y of two components
// (x's in lanes 0 and 1, y's in 2 and 3, by the operations of `closure_component_lanes`), reordered
// to [component 0 of both rows | component 1 of both rows].
TRINDLE_DIRECT_AVX2 inline void closure_two_pair_products(const DirectClosureRow& x, const DirectClosureRow& y,
                                                          const DirectWorkspaceView& workspace,
                                                          const DirectSplitPlanes& factors, __m256d& t_re,
                                                          __m256d& t_im) noexcept {
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  // Each row's factor in both its lanes.
  const __m256d f_re = both_halves(factors.re[x.exact_factor], factors.re[y.exact_factor]);
  const __m256d f_im = both_halves(factors.im[x.exact_factor], factors.im[y.exact_factor]);
  const __m256d gr = load_two_pairs(factors.re + x.component_factor_start, factors.re + y.component_factor_start);
  const __m256d gi = load_two_pairs(factors.im + x.component_factor_start, factors.im + y.component_factor_start);
  const __m256d k_re = _mm256_sub_pd(_mm256_mul_pd(gr, f_re), _mm256_mul_pd(gi, f_im));
  const __m256d k_im = _mm256_add_pd(_mm256_mul_pd(gi, f_re), _mm256_mul_pd(gr, f_im));
  const __m256d ar = load_two_pairs(re + x.parent0, re + y.parent0), ai = load_two_pairs(im + x.parent0, im + y.parent0);
  const __m256d br = load_two_pairs(re + x.parent1, re + y.parent1), bi = load_two_pairs(im + x.parent1, im + y.parent1);
  const __m256d ab_re = _mm256_sub_pd(_mm256_mul_pd(ar, br), _mm256_mul_pd(ai, bi));
  const __m256d ab_im = _mm256_add_pd(_mm256_mul_pd(ar, bi), _mm256_mul_pd(ai, br));
  t_re = _mm256_permute4x64_pd(_mm256_sub_pd(_mm256_mul_pd(k_re, ab_re), _mm256_mul_pd(k_im, ab_im)), 0xD8);
  t_im = _mm256_permute4x64_pd(_mm256_add_pd(_mm256_mul_pd(k_re, ab_im), _mm256_mul_pd(k_im, ab_re)), 0xD8);
}

// `closure_add_four_pairs` under AVX2 for two rows: row r's products in lanes 2r and 2r + 1 of a
// register of real parts and one of imaginary parts, the two amplitudes a pair of two-lane registers.
TRINDLE_DIRECT_AVX2 bool closure_add_two_pairs(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                                               const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  if (!closure_rows_fit(q, 2, 2, workspace, factors, rows_pass)) return false;
  __m256d t_re, t_im;
  closure_two_pair_products(q[0], q[1], workspace, factors, t_re, t_im);
  double* amp_re = workspace.amplitude_re + q[0].destination;
  double* amp_im = workspace.amplitude_im + q[0].destination;
  _mm_storeu_pd(amp_re, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(amp_re), _mm256_castpd256_pd128(t_re)),
                                   _mm256_extractf128_pd(t_re, 1)));
  _mm_storeu_pd(amp_im, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(amp_im), _mm256_castpd256_pd128(t_im)),
                                   _mm256_extractf128_pd(t_im, 1)));
  return true;
}

// The same for four rows: rows 0 and 1 in one register of each kind, rows 2 and 3 in another, the
// four amplitudes one register of real parts and one of imaginary parts.
TRINDLE_DIRECT_AVX2 bool closure_add_four_pairs_avx2(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                                                     const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  if (!closure_rows_fit(q, 4, 2, workspace, factors, rows_pass)) return false;
  // [component 0 of rows 2h and 2h + 1 | component 1 of both], h = 0 and 1.
  __m256d t_re[2], t_im[2];
  closure_two_pair_products(q[0], q[1], workspace, factors, t_re[0], t_im[0]);
  closure_two_pair_products(q[2], q[3], workspace, factors, t_re[1], t_im[1]);
  // Component 0, then component 1, of the four rows, in the four amplitudes' order.
  double* amp_re = workspace.amplitude_re + q[0].destination;
  double* amp_im = workspace.amplitude_im + q[0].destination;
  const __m256d first_re = _mm256_permute2f128_pd(t_re[0], t_re[1], 0x20);
  const __m256d second_re = _mm256_permute2f128_pd(t_re[0], t_re[1], 0x31);
  const __m256d first_im = _mm256_permute2f128_pd(t_im[0], t_im[1], 0x20);
  const __m256d second_im = _mm256_permute2f128_pd(t_im[0], t_im[1], 0x31);
  _mm256_storeu_pd(amp_re, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(amp_re), first_re), second_re));
  _mm256_storeu_pd(amp_im, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(amp_im), first_im), second_im));
  return true;
}

// A single point on the packed layout: four closure rows of four components each into four
// amplitudes that lie side by side, as when every row closes into an amplitude of its own. The
// component products k_c (a_c b_c) of two rows share a register (one row per half), by the
// operations of `closure_component_lanes`; the four amplitudes (real parts in the low half,
// imaginary parts in the high half) then add component 0 of their row, then 1, 2 and 3, as one
// row at a time does. False, with nothing written, when a row fails its checks or the rows do not
// have that shape: they then run one at a time. The amplitude planes must overlap neither each
// other nor the current planes.
TRINDLE_DIRECT_AVX512 bool closure_add_four_rows(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                                                 const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  if (!closure_rows_fit(q, 4, 4, workspace, factors, rows_pass)) return false;
  const std::uint64_t d = q[0].destination;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  // t_c of rows 2p and 2p + 1, [real | imaginary] parts apart.
  __m512d t_re[2], t_im[2];
  for (int p = 0; p < 2; ++p) {
    const DirectClosureRow& x = q[2 * p];
    const DirectClosureRow& y = q[2 * p + 1];
    const __m512d fr = _mm512_mask_blend_pd(0xF0, _mm512_set1_pd(factors.re[x.exact_factor]),
                                            _mm512_set1_pd(factors.re[y.exact_factor]));
    const __m512d fi = _mm512_mask_blend_pd(0xF0, _mm512_set1_pd(factors.im[x.exact_factor]),
                                            _mm512_set1_pd(factors.im[y.exact_factor]));
    const __m512d gr = load_halves(factors.re + x.component_factor_start, factors.re + y.component_factor_start);
    const __m512d gi = load_halves(factors.im + x.component_factor_start, factors.im + y.component_factor_start);
    const __m512d k_re = _mm512_sub_pd(_mm512_mul_pd(gr, fr), _mm512_mul_pd(gi, fi));
    const __m512d k_im = _mm512_add_pd(_mm512_mul_pd(gi, fr), _mm512_mul_pd(gr, fi));
    const __m512d ar = load_halves(re + x.parent0, re + y.parent0), ai = load_halves(im + x.parent0, im + y.parent0);
    const __m512d br = load_halves(re + x.parent1, re + y.parent1), bi = load_halves(im + x.parent1, im + y.parent1);
    const __m512d ab_re = _mm512_sub_pd(_mm512_mul_pd(ar, br), _mm512_mul_pd(ai, bi));
    const __m512d ab_im = _mm512_add_pd(_mm512_mul_pd(ar, bi), _mm512_mul_pd(ai, br));
    t_re[p] = _mm512_sub_pd(_mm512_mul_pd(k_re, ab_re), _mm512_mul_pd(k_im, ab_im));
    t_im[p] = _mm512_add_pd(_mm512_mul_pd(k_re, ab_im), _mm512_mul_pd(k_im, ab_re));
  }
  // Component c of the four rows, c and c + 1 side by side: [c of rows 0 .. 3 | c + 1 of rows 0 .. 3].
  const __m512i even = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13), odd = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
  const __m512d re01 = _mm512_permutex2var_pd(t_re[0], even, t_re[1]);
  const __m512d re23 = _mm512_permutex2var_pd(t_re[0], odd, t_re[1]);
  const __m512d im01 = _mm512_permutex2var_pd(t_im[0], even, t_im[1]);
  const __m512d im23 = _mm512_permutex2var_pd(t_im[0], odd, t_im[1]);
  // [real parts | imaginary parts] of component c of the four rows.
  const __m512d c0 = _mm512_maskz_shuffle_f64x2(0xFF, re01, im01, 0x44);
  const __m512d c1 = _mm512_maskz_shuffle_f64x2(0xFF, re01, im01, 0xEE);
  const __m512d c2 = _mm512_maskz_shuffle_f64x2(0xFF, re23, im23, 0x44);
  const __m512d c3 = _mm512_maskz_shuffle_f64x2(0xFF, re23, im23, 0xEE);
  const __m512d components[] = {c0, c1, c2, c3};
  add_to_four_amplitudes(workspace, d, components);
  return true;
}

// The same under AVX2: four closure rows of four components each into four amplitudes side by
// side, each row's products k_c (a_c b_c) the lanes of a register of real parts and one of
// imaginary parts; the four amplitudes then add component 0 of their row, then 1, 2 and 3.
TRINDLE_DIRECT_AVX2 bool closure_add_four_rows_avx2(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                                                    const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  if (!closure_rows_fit(q, 4, 4, workspace, factors, rows_pass)) return false;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  __m256d t_re[4], t_im[4];
  for (int r = 0; r < 4; ++r) {
    const DirectClosureRow& row = q[r];
    const __m256d fr = _mm256_set1_pd(factors.re[row.exact_factor]), fi = _mm256_set1_pd(factors.im[row.exact_factor]);
    const __m256d gr = _mm256_loadu_pd(factors.re + row.component_factor_start);
    const __m256d gi = _mm256_loadu_pd(factors.im + row.component_factor_start);
    const __m256d k_re = _mm256_sub_pd(_mm256_mul_pd(gr, fr), _mm256_mul_pd(gi, fi));
    const __m256d k_im = _mm256_add_pd(_mm256_mul_pd(gi, fr), _mm256_mul_pd(gr, fi));
    const __m256d ar = _mm256_loadu_pd(re + row.parent0), ai = _mm256_loadu_pd(im + row.parent0);
    const __m256d br = _mm256_loadu_pd(re + row.parent1), bi = _mm256_loadu_pd(im + row.parent1);
    const __m256d ab_re = _mm256_sub_pd(_mm256_mul_pd(ar, br), _mm256_mul_pd(ai, bi));
    const __m256d ab_im = _mm256_add_pd(_mm256_mul_pd(ar, bi), _mm256_mul_pd(ai, br));
    t_re[r] = _mm256_sub_pd(_mm256_mul_pd(k_re, ab_re), _mm256_mul_pd(k_im, ab_im));
    t_im[r] = _mm256_add_pd(_mm256_mul_pd(k_re, ab_im), _mm256_mul_pd(k_im, ab_re));
  }
  double* amp_re = workspace.amplitude_re + q[0].destination;
  double* amp_im = workspace.amplitude_im + q[0].destination;
  const auto add_components = [](double* amp, __m256d (&t)[4]) TRINDLE_DIRECT_AVX2 {
    // Component c of the four rows in the lanes of one register (a 4 x 4 transpose).
    const __m256d lo01 = _mm256_unpacklo_pd(t[0], t[1]), hi01 = _mm256_unpackhi_pd(t[0], t[1]);
    const __m256d lo23 = _mm256_unpacklo_pd(t[2], t[3]), hi23 = _mm256_unpackhi_pd(t[2], t[3]);
    const __m256d c0 = _mm256_permute2f128_pd(lo01, lo23, 0x20), c1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    const __m256d c2 = _mm256_permute2f128_pd(lo01, lo23, 0x31), c3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    _mm256_storeu_pd(amp, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(amp), c0), c1), c2),
                                        c3));
  };
  add_components(amp_re, t_re);
  add_components(amp_im, t_im);
  return true;
}

// The same on the baseline set (SSE2) for two closure rows of `Count` (2 or 4) components each into
// two amplitudes side by side: each row's products k_c (a_c b_c) two components to a register, by
// the operations of `closure_component_lanes`; the two amplitudes (a register of real parts and one
// of imaginary parts) then add component 0 of their row, then 1 and on, as one row at a time does.
// False, with nothing written, when a row fails its checks or the rows do not have that shape. The
// amplitude planes must overlap neither each other nor the current planes.
template <int Count>
bool closure_add_two_rows_sse2(const DirectClosureRow* q, const DirectWorkspaceView& workspace,
                               const DirectSplitPlanes& factors, bool rows_pass) noexcept {
  static_assert(Count == 2 || Count == 4);
  constexpr int kHalves = Count / 2;
  if (!closure_rows_fit(q, 2, Count, workspace, factors, rows_pass)) return false;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  __m128d t_re[2][kHalves], t_im[2][kHalves];
  for (int r = 0; r < 2; ++r) {
    const DirectClosureRow& row = q[r];
    const __m128d fr = _mm_set1_pd(factors.re[row.exact_factor]), fi = _mm_set1_pd(factors.im[row.exact_factor]);
    for (int h = 0; h < kHalves; ++h) {
      const std::uint64_t g = std::uint64_t{row.component_factor_start} + 2 * h;
      const std::uint64_t a = std::uint64_t{row.parent0} + 2 * h, b = std::uint64_t{row.parent1} + 2 * h;
      closure_products_sse2(_mm_loadu_pd(factors.re + g), _mm_loadu_pd(factors.im + g), fr, fi, _mm_loadu_pd(re + a),
                            _mm_loadu_pd(im + a), _mm_loadu_pd(re + b), _mm_loadu_pd(im + b), t_re[r][h], t_im[r][h]);
    }
  }
  double* amp_re = workspace.amplitude_re + q[0].destination;
  double* amp_im = workspace.amplitude_im + q[0].destination;
  __m128d sum_re = _mm_loadu_pd(amp_re), sum_im = _mm_loadu_pd(amp_im);
  for (int h = 0; h < kHalves; ++h) {
    // Component 2h of the two rows, then component 2h + 1.
    sum_re = _mm_add_pd(_mm_add_pd(sum_re, _mm_unpacklo_pd(t_re[0][h], t_re[1][h])),
                        _mm_unpackhi_pd(t_re[0][h], t_re[1][h]));
    sum_im = _mm_add_pd(_mm_add_pd(sum_im, _mm_unpacklo_pd(t_im[0][h], t_im[1][h])),
                        _mm_unpackhi_pd(t_im[0][h], t_im[1][h]));
  }
  _mm_storeu_pd(amp_re, sum_re);
  _mm_storeu_pd(amp_im, sum_im);
  return true;
}

ClosureComponentPoints select_closure_component_points(LaneIsa isa) noexcept {
  switch (isa) {
    case LaneIsa::avx512: return closure_add_component_avx512;
    case LaneIsa::avx2: return closure_add_component_avx2;
    case LaneIsa::baseline: break;
  }
  return closure_add_component;
}

std::int32_t identity_finalize_rows(void*, const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                                    const DirectWorkspaceView& workspace, const DirectMomentumView&,
                                    const DirectSplitPlanes&, const DirectSplitPlanes& factors) noexcept {
  if (!finalization_call_valid(rows, row_count, point_count, workspace, factors)) return kDirectStatusInvalidCall;
  const std::uint64_t pitch = workspace.point_pitch;
  // Components c with c x pitch + points <= length; the planes of one component overlap exactly
  // when the planes' starts lie closer than the point count.
  const std::uint64_t fitting = workspace.current_len < point_count ? 0 : (workspace.current_len - point_count) / pitch + 1;
  const bool disjoint = workspace.current_re + point_count <= workspace.current_im ||
                        workspace.current_im + point_count <= workspace.current_re;
  const auto* row = static_cast<const DirectFinalizationRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    if (row->component_count == 0 || row->exact_factor >= factors.count) return kDirectStatusOutOfRange;
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    const std::uint64_t end = std::uint64_t{row->component_base} + row->component_count;
    const std::uint64_t scaled_end = std::min(end, std::max<std::uint64_t>(fitting, row->component_base));
    for (std::uint64_t c = row->component_base; c < scaled_end; ++c) {
      if (disjoint) {
        identity_scale_disjoint(workspace.current_re + c * pitch, workspace.current_im + c * pitch, point_count, f_re,
                                f_im);
      } else {
        identity_scale_overlapping(workspace.current_re + c * pitch, workspace.current_im + c * pitch, point_count,
                                   f_re, f_im);
      }
    }
    if (scaled_end < end) return kDirectStatusOutOfRange;
  }
  return kDirectStatusOk;
}

// `bound`, where given, is what the rows reach (`closure_rows_bound`): a point alone on the packed
// layout then checks it once in place of each row's bounds.
std::int32_t run_closure_rows(const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                              const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                              const DirectClosureRowsBound* bound) noexcept {
  if (point_count == 0 || point_count > workspace.point_pitch || (rows == nullptr && row_count != 0) ||
      workspace.current_re == nullptr || workspace.current_im == nullptr || workspace.amplitude_re == nullptr ||
      workspace.amplitude_im == nullptr || factors.re == nullptr || factors.im == nullptr) {
    return kDirectStatusInvalidCall;
  }
  const std::uint64_t pitch = workspace.point_pitch;
  const LaneIsa isa = point_count == 1 && pitch == 1 ? one_point_lane_isa() : active_lane_isa();
  const ClosureComponentPoints component_points = select_closure_component_points(isa);
  const std::uint64_t length = workspace.current_len, amplitudes = workspace.amplitude_len;
  const bool packed = point_count == 1 && pitch == 1 &&
                      !planes_overlap(workspace.amplitude_re, amplitudes, workspace.current_re, length) &&
                      !planes_overlap(workspace.amplitude_re, amplitudes, workspace.current_im, length) &&
                      !planes_overlap(workspace.amplitude_im, amplitudes, workspace.current_re, length) &&
                      !planes_overlap(workspace.amplitude_im, amplitudes, workspace.current_im, length);
  const bool amplitudes_apart =
      packed && !planes_overlap(workspace.amplitude_re, amplitudes, workspace.amplitude_im, amplitudes);
  const bool rows_pass = packed && bound != nullptr && bound->complete && bound->parent_end <= length &&
                         bound->factor_end <= factors.count && bound->amplitude_end <= amplitudes;
  const auto packed_components = isa == LaneIsa::avx512 ? closure_add_packed_components
                                 : isa == LaneIsa::avx2   ? closure_add_packed_components_avx2
                                                          : closure_add_packed_components_sse2;
  const auto* row = static_cast<const DirectClosureRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    if (amplitudes_apart) {
      // Rows side by side where they have the shape: four rows of four components or of two
      // under AVX-512, four rows of four or of two, or two rows of two, under AVX2, and two rows of
      // four or of two on the baseline set.
      const std::uint64_t left = row_count - r;
      const bool four = row->component_count == 4;  // (the forms check it again with the rest)
      const std::uint64_t taken =
          isa == LaneIsa::avx512
              ? (left >= 4 && ((four && closure_add_four_rows(row, workspace, factors, rows_pass)) ||
                               (!four && closure_add_four_pairs(row, workspace, factors, rows_pass)))
                     ? 4
                     : 0)
          : isa == LaneIsa::baseline
              ? (left >= 2 && (four ? closure_add_two_rows_sse2<4>(row, workspace, factors, rows_pass)
                                    : closure_add_two_rows_sse2<2>(row, workspace, factors, rows_pass))
                     ? 2
                     : 0)
          : left >= 4 && four && closure_add_four_rows_avx2(row, workspace, factors, rows_pass)   ? 4
          : left >= 4 && !four && closure_add_four_pairs_avx2(row, workspace, factors, rows_pass) ? 4
          : left >= 2 && !four && closure_add_two_pairs(row, workspace, factors, rows_pass)       ? 2
                                                                                                   : 0;
      if (taken != 0) {
        r += taken - 1;
        row += taken - 1;
        continue;
      }
    }
    if (row->parent1 == kDirectRowAbsent || row->component_count == 0 || row->exact_factor >= factors.count) {
      return kDirectStatusInvalidCall;
    }
    std::uint32_t factor_end = 0;
    if (__builtin_add_overflow(row->component_factor_start, std::uint32_t{row->component_count}, &factor_end) ||
        factor_end > factors.count) {
      return kDirectStatusOutOfRange;
    }
    if (std::uint64_t{row->destination} * pitch + point_count > workspace.amplitude_len) return kDirectStatusOutOfRange;
    double* amp_re = workspace.amplitude_re + row->destination * pitch;
    double* amp_im = workspace.amplitude_im + row->destination * pitch;
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    // A row whose components all fit, at most 8; a row with a component outside runs one
    // component at a time below, adding the components before it.
    if (packed && row->component_count <= 8 && std::uint64_t{row->parent0} + row->component_count <= length &&
        std::uint64_t{row->parent1} + row->component_count <= length) {
      packed_components(amp_re, amp_im, workspace.current_re + row->parent0, workspace.current_im + row->parent0,
                        workspace.current_re + row->parent1, workspace.current_im + row->parent1,
                        factors.re + row->component_factor_start, factors.im + row->component_factor_start,
                        row->component_count, f_re, f_im);
      continue;
    }
    for (std::uint32_t c = 0; c < row->component_count; ++c) {
      const std::uint64_t a = std::uint64_t{row->parent0} + c, b = std::uint64_t{row->parent1} + c;
      if (!finalization_components_fit(a, 1, pitch, point_count, workspace.current_len) ||
          !finalization_components_fit(b, 1, pitch, point_count, workspace.current_len)) {
        return kDirectStatusOutOfRange;
      }
      const double g_re = factors.re[row->component_factor_start + c];
      const double g_im = factors.im[row->component_factor_start + c];
      const double k_re = g_re * f_re - g_im * f_im, k_im = g_im * f_re + g_re * f_im;
      if (point_count == 1) {
        // A single point in place, with the operations of any lane: the call costs more than they do.
        closure_component_lanes<1>(amp_re, amp_im, workspace.current_re + a * pitch, workspace.current_im + a * pitch,
                                   workspace.current_re + b * pitch, workspace.current_im + b * pitch, 1, k_re, k_im);
        continue;
      }
      component_points(amp_re, amp_im, workspace.current_re + a * pitch, workspace.current_im + a * pitch,
                       workspace.current_re + b * pitch, workspace.current_im + b * pitch, point_count, k_re, k_im);
    }
  }
  return kDirectStatusOk;
}

std::int32_t closure_reduce_rows(void*, const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                                 const DirectWorkspaceView& workspace, const DirectMomentumView&,
                                 const DirectSplitPlanes&, const DirectSplitPlanes& factors) noexcept {
  return run_closure_rows(rows, row_count, point_count, workspace, factors, nullptr);
}

std::int32_t closure_rows_at_one_point(void*, const void* rows, std::uint64_t row_count, const void* bound,
                                       const DirectWorkspaceView& workspace, const DirectMomentumView&,
                                       const DirectSplitPlanes&, const DirectSplitPlanes& factors) noexcept {
  return run_closure_rows(rows, row_count, 1, workspace, factors, static_cast<const DirectClosureRowsBound*>(bound));
}

template <Propagator P>
std::int32_t propagator_rows(void*, const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                             const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                             const DirectSplitPlanes&, const DirectSplitPlanes& factors) noexcept {
  return run_propagator_rows<P>(rows, row_count, point_count, workspace, momenta, factors);
}

template <Propagator P>
std::int32_t propagator_rows_at_one_point(void*, const void* rows, std::uint64_t row_count, const void* bound,
                                          const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                          const DirectSplitPlanes&, const DirectSplitPlanes& factors) noexcept {
  return run_propagator_rows<P>(rows, row_count, 1, workspace, momenta, factors,
                                static_cast<const DirectFinalizationRow*>(bound));
}

}  // namespace

std::uint64_t direct_nonfinite_output_count() noexcept {
#ifndef NDEBUG
  return finalization_nonfinite_outputs.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

extern "C" {

std::int32_t execute_identity_finalize_in_place_rows(void* context, const void* rows, std::uint64_t row_count,
                                                     std::uint64_t point_count, DirectWorkspaceView workspace,
                                                     DirectMomentumView momenta, DirectSplitPlanes parameters,
                                                     DirectSplitPlanes factors) noexcept {
  return identity_finalize_rows(context, rows, row_count, point_count, workspace, momenta, parameters, factors);
}

std::int32_t execute_weyl_propagator_a_rows(void*, const void* rows, std::uint64_t row_count,
                                            std::uint64_t point_count, DirectWorkspaceView workspace,
                                            DirectMomentumView momenta, DirectSplitPlanes,
                                            DirectSplitPlanes factors) noexcept {
  return run_propagator_rows<Propagator::WeylA>(rows, row_count, point_count, workspace, momenta, factors);
}

std::int32_t execute_weyl_propagator_b_rows(void*, const void* rows, std::uint64_t row_count,
                                            std::uint64_t point_count, DirectWorkspaceView workspace,
                                            DirectMomentumView momenta, DirectSplitPlanes,
                                            DirectSplitPlanes factors) noexcept {
  return run_propagator_rows<Propagator::WeylB>(rows, row_count, point_count, workspace, momenta, factors);
}

std::int32_t execute_vector_propagator_feynman_rows(void*, const void* rows, std::uint64_t row_count,
                                                    std::uint64_t point_count, DirectWorkspaceView workspace,
                                                    DirectMomentumView momenta, DirectSplitPlanes,
                                                    DirectSplitPlanes factors) noexcept {
  return run_propagator_rows<Propagator::Vector>(rows, row_count, point_count, workspace, momenta, factors);
}

std::int32_t execute_closure_reduce_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept {
  return closure_reduce_rows(context, rows, row_count, point_count, workspace, momenta, parameters, factors);
}

}  // extern "C"

DirectExecutorByReference finalization_executor_by_reference(DirectExecutorFn entry) noexcept {
  if (entry == &execute_identity_finalize_in_place_rows) return &identity_finalize_rows;
  if (entry == &execute_weyl_propagator_a_rows) return &propagator_rows<Propagator::WeylA>;
  if (entry == &execute_weyl_propagator_b_rows) return &propagator_rows<Propagator::WeylB>;
  if (entry == &execute_vector_propagator_feynman_rows) return &propagator_rows<Propagator::Vector>;
  if (entry == &execute_closure_reduce_rows) return &closure_reduce_rows;
  return nullptr;
}

DirectRowsAtOnePoint finalization_executor_at_one_point(DirectExecutorFn entry) noexcept {
  if (entry == &execute_weyl_propagator_a_rows) return &propagator_rows_at_one_point<Propagator::WeylA>;
  if (entry == &execute_weyl_propagator_b_rows) return &propagator_rows_at_one_point<Propagator::WeylB>;
  if (entry == &execute_vector_propagator_feynman_rows) return &propagator_rows_at_one_point<Propagator::Vector>;
  if (entry == &execute_closure_reduce_rows) return &closure_rows_at_one_point;
  return nullptr;
}

DirectClosureRowsBound closure_rows_bound(std::span<const DirectClosureRow> rows) noexcept {
  DirectClosureRowsBound bound;
  for (const DirectClosureRow& row : rows) {
    const std::uint64_t count = row.component_count;
    bound.complete = bound.complete && row.parent1 != kDirectRowAbsent && count != 0;
    bound.parent_end = std::max({bound.parent_end, row.parent0 + count, row.parent1 + count});
    bound.factor_end =
        std::max({bound.factor_end, row.component_factor_start + count, row.exact_factor + std::uint64_t{1}});
    bound.amplitude_end = std::max(bound.amplitude_end, row.destination + std::uint64_t{1});
  }
  return bound;
}

DirectFinalizationRow finalization_rows_bound(std::span<const DirectFinalizationRow> rows) noexcept {
  DirectFinalizationRow bound;
  if (rows.empty()) return bound;
  bound.component_count = rows.front().component_count;
  for (const DirectFinalizationRow& row : rows) {
    bound.component_base = std::max(bound.component_base, row.component_base);
    if (row.component_count != bound.component_count) bound.component_count = 0;
    bound.reserved = std::max(bound.reserved, row.reserved);
    bound.momentum_form = std::max(bound.momentum_form, row.momentum_form);
    bound.exact_factor = std::max(bound.exact_factor, row.exact_factor);
    bound.selector_domain = std::max(bound.selector_domain, row.selector_domain);
    bound.flags = std::max(bound.flags, row.flags);
  }
  return bound;
}

}  // namespace trindle
