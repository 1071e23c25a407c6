// The five contribution intrinsics as row executors.
#include <complex>
#include <cstdint>

#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "recurrence/direct_plan/direct_rows.hpp"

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
inline bool contribution_momentum_fits(std::uint32_t plane, const DirectMomentumView& momenta,
                                       std::uint64_t points) noexcept {
  std::uint64_t end = 0;
  return plane < momenta.momentum_plane_count &&
         !__builtin_mul_overflow(4 * std::uint64_t{plane} + 3, std::uint64_t{momenta.point_pitch}, &end) &&
         !__builtin_add_overflow(end, points, &end) && end <= momenta.scalar_count;
}

template <class Intrinsic>
std::int32_t run_contribution_rows(void* context, const void* rows, std::uint64_t row_count,
                                   std::uint64_t point_count, const DirectWorkspaceView& workspace,
                                   const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                   const DirectSplitPlanes& factors) noexcept {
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
  const LaneIsa isa = active_lane_isa();
  const ContributionRowPoints add_points = select_contribution_row_points<Intrinsic, false>(isa);
  const ContributionRowPoints write_points = select_contribution_row_points<Intrinsic, true>(isa);
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    if (row->parent1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
    if constexpr (Intrinsic::kMomenta) {
      if (row->momentum0 == kDirectRowAbsent || row->momentum1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
    }
    if (row->exact_factor >= factors.count) return kDirectStatusOutOfRange;
    const std::uint64_t length = workspace.current_len;
    if (!contribution_components_fit(row->parent0, Intrinsic::P0, pitch, point_count, length) ||
        !contribution_components_fit(row->parent1, Intrinsic::P1, pitch, point_count, length) ||
        !contribution_components_fit(row->destination, Intrinsic::D, pitch, point_count, length)) {
      return kDirectStatusOutOfRange;
    }
    if constexpr (Intrinsic::kMomenta) {
      if (!contribution_momentum_fits(row->momentum0, momenta, point_count) ||
          !contribution_momentum_fits(row->momentum1, momenta, point_count)) {
        return kDirectStatusOutOfRange;
      }
    }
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
  return kDirectStatusOk;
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

}  // namespace trindle
