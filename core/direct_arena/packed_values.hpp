// The values of the vector intrinsics for a single point on the packed layout (point pitch 1),
// where an object's components lie side by side, shared by the row executors, the fused fanout
// kernels and the interaction stage kernel. Each lane runs the operations of intrinsic_values.hpp
// for its component, in the same order, never contracted, so a value has the bits it has among
// many points.
//
// The split forms keep real and imaginary parts in registers apart, an object's four components in
// four lanes: a 4-lane (AVX2) register holds one object, an 8-lane (AVX-512) register two side by
// side. They are written once for both widths with the compiler's vector operators (lane by lane
// the scalar operators) and are compiled for no set until inlined into the kernels of one, so they
// take and give registers through references (a register passed by value to a function compiled
// for no set would change the calling convention). Under AVX-512 a lone vector's four components
// are the lanes of one register, real parts in the low half and imaginary parts in the high half
// ([re 0..3 | im 0..3]), and a tensor's six components six lanes of a register of real parts and one
// of imaginary parts; under AVX2 a vector is one pair of registers and a tensor two (`Avx2Object`).
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"

namespace trindle::packed_point {

// N doubles, and N lane indices, in one register.
template <int N>
struct Split {
  typedef double Lanes __attribute__((vector_size(8 * N)));
  typedef std::int64_t Index __attribute__((vector_size(8 * N)));
};
template <int N>
using Lanes = typename Split<N>::Lanes;

template <int N>
consteval std::array<std::int64_t, N> object_lane_indices(const int (&pattern)[4], int block) {
  std::array<std::int64_t, N> indices{};
  for (int l = 0; l < N; ++l) indices[l] = pattern[l % 4] + l / 4 * block;
  return indices;
}

// The lane indices of each object: (A, B, C, D) for the first, offset by `Block` for the second.
template <int N, int A, int B, int C, int D, int Block>
inline constexpr typename Split<N>::Index kObjectLanes =
    std::bit_cast<typename Split<N>::Index>(object_lane_indices<N>({A, B, C, D}, Block));

// intrinsic::multiply(k, x_c) for the components x_c = (re[c], im[c]).
template <int N>
[[gnu::always_inline]] inline void multiply(const intrinsic::Complex& k, Lanes<N>& re, Lanes<N>& im) noexcept {
  const Lanes<N> r = k.re * re - k.im * im;
  im = k.re * im + k.im * re;
  re = r;
}

// The cases of intrinsic::apply_factor: 1, -1, real, imaginary, general.
enum class FactorCase { one, minus_one, real, imaginary, general };

inline FactorCase factor_case(const intrinsic::Complex& f) noexcept {
  if (f.im == 0.0) return f.re == 1.0 ? FactorCase::one : f.re == -1.0 ? FactorCase::minus_one : FactorCase::real;
  return f.re == 0.0 ? FactorCase::imaginary : FactorCase::general;
}

// intrinsic::apply_factor on each component (re[c], im[c]) for a factor f of case `Case`.
template <FactorCase Case, int N>
[[gnu::always_inline]] inline void apply_factor_case(const intrinsic::Complex& f, Lanes<N>& re,
                                                     Lanes<N>& im) noexcept {
  if constexpr (Case == FactorCase::minus_one) {
    re = -re;
    im = -im;
  } else if constexpr (Case == FactorCase::real) {
    re = re * f.re;
    im = im * f.re;
  } else if constexpr (Case == FactorCase::imaginary) {
    const Lanes<N> r = -(im * f.im);
    im = re * f.im;
    re = r;
  } else if constexpr (Case == FactorCase::general) {
    const Lanes<N> r = re * f.re - im * f.im;
    im = im * f.re + re * f.im;
    re = r;
  }
}

// The same, the factor's case decided once.
template <int N>
[[gnu::always_inline]] inline void apply_factor(const intrinsic::Complex& f, Lanes<N>& re, Lanes<N>& im) noexcept {
  switch (factor_case(f)) {
    case FactorCase::one: return;
    case FactorCase::minus_one: return apply_factor_case<FactorCase::minus_one, N>(f, re, im);
    case FactorCase::real: return apply_factor_case<FactorCase::real, N>(f, re, im);
    case FactorCase::imaginary: return apply_factor_case<FactorCase::imaginary, N>(f, re, im);
    case FactorCase::general: return apply_factor_case<FactorCase::general, N>(f, re, im);
  }
}

// Per object: lanes 0 and 1 get ((x0 - x1) - x2) - x3 of x and of y.
template <int N>
[[gnu::always_inline]] inline void object_sums(const Lanes<N>& x, const Lanes<N>& y, Lanes<N>& sums) noexcept {
  const Lanes<N> even = __builtin_shuffle(x, y, kObjectLanes<N, 0, N, 2, N + 2, 4>);
  const Lanes<N> odd = __builtin_shuffle(x, y, kObjectLanes<N, 1, N + 1, 3, N + 3, 4>);
  constexpr auto high = kObjectLanes<N, 2, 3, 2, 3, 4>;
  sums = ((even - odd) - __builtin_shuffle(even, high)) - __builtin_shuffle(odd, high);
}

// The colour-ordered three-vector J = 2 [(e1.k2) e2 - (e2.k1) e1] + (k1 - k2)(e1.e2) of each object's
// e1 and e2 with its momenta k1 and k2.
template <int N>
[[gnu::always_inline]] inline void split_three_vector(const Lanes<N>& e1r, const Lanes<N>& e1i, const Lanes<N>& e2r,
                                                      const Lanes<N>& e2i, const Lanes<N>& k1, const Lanes<N>& k2,
                                                      Lanes<N>& vr, Lanes<N>& vi) noexcept {
  Lanes<N> dot, e, f;
  object_sums<N>(e1r * e2r - e1i * e2i, e1r * e2i + e1i * e2r, dot);
  object_sums<N>(e1r * k2, e1i * k2, e);
  object_sums<N>(e2r * k1, e2i * k1, f);
  constexpr auto first = kObjectLanes<N, 0, 0, 0, 0, 4>, second = kObjectLanes<N, 1, 1, 1, 1, 4>;
  const Lanes<N> e_re = __builtin_shuffle(e, first), e_im = __builtin_shuffle(e, second);
  const Lanes<N> f_re = __builtin_shuffle(f, first), f_im = __builtin_shuffle(f, second);
  const Lanes<N> w_re = (e_re * e2r - e_im * e2i) - (f_re * e1r - f_im * e1i);
  const Lanes<N> w_im = (e_re * e2i + e_im * e2r) - (f_re * e1i + f_im * e1r);
  const Lanes<N> difference = k1 - k2;
  vr = __builtin_shuffle(dot, first) * difference + 2.0 * w_re;
  vi = __builtin_shuffle(dot, second) * difference + 2.0 * w_im;
}

// T[t_j] V[v_j] of each object's output j: the tensor component at lane t_j = (T0 .. T3) of the
// registers a and b side by side (the second object's N lanes further), the vector component v_j =
// (V0 .. V3) of the object's own vector.
template <int N, int T0, int T1, int T2, int T3, int V0, int V1, int V2, int V3>
[[gnu::always_inline]] inline void tensor_vector_terms(const Lanes<N>& ar, const Lanes<N>& ai, const Lanes<N>& br,
                                                       const Lanes<N>& bi, const Lanes<N>& vr, const Lanes<N>& vi,
                                                       Lanes<N>& re, Lanes<N>& im) noexcept {
  constexpr auto t = kObjectLanes<N, T0, T1, T2, T3, N>;
  constexpr auto v = kObjectLanes<N, V0, V1, V2, V3, 4>;
  const Lanes<N> tr = __builtin_shuffle(ar, br, t), ti = __builtin_shuffle(ai, bi, t);
  const Lanes<N> xr = __builtin_shuffle(vr, v), xi = __builtin_shuffle(vi, v);
  re = tr * xr - ti * xi;
  im = tr * xi + ti * xr;
}

// The antisymmetric tensor contracted with each object's vector (vr, vi): J_j = (T[a_j] V[a'_j] +-
// T[b_j] V[b'_j]) +- T[c_j] V[c'_j]. With 8 lanes (a) holds the first object's tensor in lanes 0 .. 5
// and (b) the second's; with 4 lanes (a) holds components 0 .. 3 of the one tensor and (b) 4 and 5.
template <int N>
[[gnu::always_inline]] inline void split_tensor_vector(const Lanes<N>& ar, const Lanes<N>& ai, const Lanes<N>& br,
                                                       const Lanes<N>& bi, const Lanes<N>& vr, const Lanes<N>& vi,
                                                       Lanes<N>& jr, Lanes<N>& ji) noexcept {
  Lanes<N> re[3], im[3];
  tensor_vector_terms<N, 0, 0, 1, 2, 1, 0, 0, 0>(ar, ai, br, bi, vr, vi, re[0], im[0]);
  tensor_vector_terms<N, 1, 3, 3, 4, 2, 2, 1, 1>(ar, ai, br, bi, vr, vi, re[1], im[1]);
  tensor_vector_terms<N, 2, 4, 5, 5, 3, 3, 3, 2>(ar, ai, br, bi, vr, vi, re[2], im[2]);
  // The second sign is a minus for outputs 2 and 3, the third for output 3.
  constexpr auto second = kObjectLanes<N, 0, 1, N + 2, N + 3, 4>, third = kObjectLanes<N, 0, 1, 2, N + 3, 4>;
  const Lanes<N> ab_re = __builtin_shuffle(re[0] + re[1], re[0] - re[1], second);
  const Lanes<N> ab_im = __builtin_shuffle(im[0] + im[1], im[0] - im[1], second);
  jr = __builtin_shuffle(ab_re + re[2], ab_re - re[2], third);
  ji = __builtin_shuffle(ab_im + im[2], ab_im - im[2], third);
}

// W(mu nu) = X^mu Y^nu - X^nu Y^mu per lane, from X and Y at each lane's mu and nu.
template <int N>
[[gnu::always_inline]] inline void wedge_terms(const Lanes<N>& xrm, const Lanes<N>& xim, const Lanes<N>& xrn,
                                               const Lanes<N>& xin, const Lanes<N>& yrm, const Lanes<N>& yim,
                                               const Lanes<N>& yrn, const Lanes<N>& yin, Lanes<N>& wr,
                                               Lanes<N>& wi) noexcept {
  wr = (xrm * yrn - xim * yin) - (xrn * yrm - xin * yim);
  wi = (xrm * yin + xim * yrn) - (xrn * yim + xin * yrm);
}

// The Weyl-vector intrinsic of each object's spinor psi (pr, pi; components in lanes 0 and 1) and
// vector V (vr, vi; components in lanes 0 .. 3): output component c in lane c (lanes 2 and 3 carry
// copies, never stored). Each output is the difference (Weyl a) or sum (Weyl b) of two complex
// products X psi_p and Y psi_q, X and Y among V0 -+ V3 and V1 +- i V2, with the operations of
// intrinsic::weyl_vector_value: for Weyl a, chi0 = i[(V0 - V3) psi0 - (V1 + i V2) psi1] and chi1 =
// i[(V0 + V3) psi1 - (V1 - i V2) psi0]; for Weyl b, chi0 = i[(V0 + V3) psi0 + (V1 + i V2) psi1] and
// chi1 = i[(V1 - i V2) psi0 + (V0 - V3) psi1].
template <int N, bool WeylB>
[[gnu::always_inline]] inline void split_weyl_vector(const Lanes<N>& pr, const Lanes<N>& pi, const Lanes<N>& vr,
                                                     const Lanes<N>& vi, Lanes<N>& cr, Lanes<N>& ci) noexcept {
  constexpr auto v0 = kObjectLanes<N, 0, 0, 0, 0, 4>, v1 = kObjectLanes<N, 1, 1, 1, 1, 4>;
  constexpr auto v2 = kObjectLanes<N, 2, 2, 2, 2, 4>, v3 = kObjectLanes<N, 3, 3, 3, 3, 4>;
  const Lanes<N> v0r = __builtin_shuffle(vr, v0), v0i = __builtin_shuffle(vi, v0);
  const Lanes<N> v1r = __builtin_shuffle(vr, v1), v1i = __builtin_shuffle(vi, v1);
  const Lanes<N> v2r = __builtin_shuffle(vr, v2), v2i = __builtin_shuffle(vi, v2);
  const Lanes<N> v3r = __builtin_shuffle(vr, v3), v3i = __builtin_shuffle(vi, v3);
  const Lanes<N> minus_re = v0r - v3r, minus_im = v0i - v3i, plus_re = v0r + v3r, plus_im = v0i + v3i;
  const Lanes<N> up_re = v1r - v2i, up_im = v1i + v2r, down_re = v1r + v2i, down_im = v1i - v2r;
  // Lane 0 takes its factor from the first operand, lane 1 from the second.
  constexpr auto first_second = kObjectLanes<N, 0, N + 1, 0, N + 1, 4>;
  Lanes<N> xr, xi, yr, yi, pr_x, pi_x, pr_y, pi_y;
  if constexpr (!WeylB) {
    xr = __builtin_shuffle(minus_re, plus_re, first_second), xi = __builtin_shuffle(minus_im, plus_im, first_second);
    yr = __builtin_shuffle(up_re, down_re, first_second), yi = __builtin_shuffle(up_im, down_im, first_second);
    constexpr auto same = kObjectLanes<N, 0, 1, 0, 1, 4>, swapped = kObjectLanes<N, 1, 0, 1, 0, 4>;
    pr_x = __builtin_shuffle(pr, same), pi_x = __builtin_shuffle(pi, same);
    pr_y = __builtin_shuffle(pr, swapped), pi_y = __builtin_shuffle(pi, swapped);
  } else {
    xr = __builtin_shuffle(plus_re, down_re, first_second), xi = __builtin_shuffle(plus_im, down_im, first_second);
    yr = __builtin_shuffle(up_re, minus_re, first_second), yi = __builtin_shuffle(up_im, minus_im, first_second);
    constexpr auto zero = kObjectLanes<N, 0, 0, 0, 0, 4>, one = kObjectLanes<N, 1, 1, 1, 1, 4>;
    pr_x = __builtin_shuffle(pr, zero), pi_x = __builtin_shuffle(pi, zero);
    pr_y = __builtin_shuffle(pr, one), pi_y = __builtin_shuffle(pi, one);
  }
  const Lanes<N> x_re = xr * pr_x - xi * pi_x, x_im = xr * pi_x + xi * pr_x;
  const Lanes<N> y_re = yr * pr_y - yi * pi_y, y_im = yr * pi_y + yi * pr_y;
  const Lanes<N> a_re = WeylB ? x_re + y_re : x_re - y_re;
  const Lanes<N> a_im = WeylB ? x_im + y_im : x_im - y_im;
  // i (x + i y) = -y + i x.
  cr = -a_im;
  ci = a_re;
}

// [re[0..3] | im[0..3]]. (The zero-masked forms: the plain ones start from an undefined register.)
TRINDLE_DIRECT_AVX512 inline __m512d load_pair(const double* re, const double* im) noexcept {
  return _mm512_mask_broadcast_f64x4(_mm512_maskz_broadcast_f64x4(0x0F, _mm256_loadu_pd(re)), 0xF0,
                                     _mm256_loadu_pd(im));
}

// Four values in both halves.
TRINDLE_DIRECT_AVX512 inline __m512d load_twice(const double* values) noexcept {
  return _mm512_maskz_broadcast_f64x4(0xFF, _mm256_loadu_pd(values));
}

// Lane index[l] of x in lane l.
TRINDLE_DIRECT_AVX512 inline __m512d permute(__m512i index, __m512d x) noexcept {
  return _mm512_maskz_permutexvar_pd(0xFF, index, x);
}

// [x.hi | x.lo].
TRINDLE_DIRECT_AVX512 inline __m512d swap_halves(__m512d x) noexcept {
  return _mm512_maskz_shuffle_f64x2(0xFF, x, x, 0x4E);
}

// [a.lo - b.lo | a.hi + b.hi].
TRINDLE_DIRECT_AVX512 inline __m512d sub_add(__m512d a, __m512d b) noexcept {
  return _mm512_mask_sub_pd(_mm512_add_pd(a, b), 0x0F, a, b);
}

// The complex products x_j y_j of x = [xr | xi] and y = [yr | yi] as [xr yr - xi yi | xr yi + xi yr],
// given ys = [yi | yr].
TRINDLE_DIRECT_AVX512 inline __m512d complex_products(__m512d xr, __m512d xi, __m512d y, __m512d ys) noexcept {
  return sub_add(_mm512_mul_pd(xr, y), _mm512_mul_pd(xi, ys));
}

// The complex constant k times each component of v = [re | im]: intrinsic::multiply(k, v_j).
TRINDLE_DIRECT_AVX512 inline __m512d scaled(double k_re, double k_im, __m512d v) noexcept {
  return complex_products(_mm512_set1_pd(k_re), _mm512_set1_pd(k_im), v, swap_halves(v));
}

// Lane `l` of x in every lane.
TRINDLE_DIRECT_AVX512 inline __m512d lane(__m512d x, int l) noexcept { return permute(_mm512_set1_epi64(l), x); }

// The colour-ordered three-vector J = 2 [(e1.k2) e2 - (e2.k1) e1] + (k1 - k2)(e1.e2) of e1 = a and
// e2 = b, with the momenta k1 and k2 in both halves.
TRINDLE_DIRECT_AVX512 inline __m512d three_vector(__m512d a, __m512d b, __m512d k1, __m512d k2) noexcept {
  const __m512d as = swap_halves(a), bs = swap_halves(b);
  // The terms of e1.e2 ([real | imaginary]), e1.k2 and e2.k1 ([with the real | imaginary parts]).
  const __m512d p = _mm512_mul_pd(a, b), q = _mm512_mul_pd(a, bs);
  const __m512d t = sub_add(_mm512_maskz_shuffle_f64x2(0xFF, p, q, 0x44), _mm512_maskz_shuffle_f64x2(0xFF, p, q, 0xEE));
  const __m512d e = _mm512_mul_pd(a, k2), f = _mm512_mul_pd(b, k1);
  // Term mu of the six sums in lanes 0 .. 5, then the sums, subtracting term by term.
  __m512d terms[4];
  for (int mu = 0; mu < 4; ++mu) {
    const __m512d te = _mm512_permutex2var_pd(t, _mm512_setr_epi64(mu, 4 + mu, 8 + mu, 12 + mu, 0, 0, 0, 0), e);
    terms[mu] = _mm512_mask_permutexvar_pd(te, 0x30, _mm512_setr_epi64(0, 0, 0, 0, mu, 4 + mu, 0, 0), f);
  }
  const __m512d sums = _mm512_sub_pd(_mm512_sub_pd(_mm512_sub_pd(terms[0], terms[1]), terms[2]), terms[3]);
  // (e1.k2) e2 - (e2.k1) e1, then (e1.e2)(k1 - k2) + 2 [...].
  const __m512d first = complex_products(lane(sums, 2), lane(sums, 3), b, bs);
  const __m512d second = complex_products(lane(sums, 4), lane(sums, 5), a, as);
  const __m512d dot = permute(_mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1), sums);
  return _mm512_add_pd(_mm512_mul_pd(dot, _mm512_sub_pd(k1, k2)),
                       _mm512_mul_pd(_mm512_set1_pd(2.0), _mm512_sub_pd(first, second)));
}

// Two objects side by side in the split form: the components of the first in lanes 0 .. 3 of a
// register, of the second in lanes 4 .. 7.

// The colour-ordered three-vector of two pairs (e1, e2) with their momenta k1, k2 side by side.
TRINDLE_DIRECT_AVX512 inline void three_vector_two(__m512d e1r, __m512d e1i, __m512d e2r, __m512d e2i, __m512d k1,
                                                   __m512d k2, __m512d& vr, __m512d& vi) noexcept {
  split_three_vector<8>(e1r, e1i, e2r, e2i, k1, k2, vr, vi);
}

// Two tensors (tra, tia in lanes 0 .. 5; trb, tib likewise) contracted with the vectors (vr, vi) side
// by side.
TRINDLE_DIRECT_AVX512 inline void tensor_vector_two(__m512d tra, __m512d tia, __m512d trb, __m512d tib, __m512d vr,
                                                    __m512d vi, __m512d& jr, __m512d& ji) noexcept {
  split_tensor_vector<8>(tra, tia, trb, tib, vr, vi, jr, ji);
}

// The six tensor components (01, 02, 03, 12, 13, 23) of a plane in lanes 0 .. 5.
TRINDLE_DIRECT_AVX512 inline __m512d load_six(const double* values) noexcept {
  return _mm512_maskz_loadu_pd(0x3F, values);
}

// T[t_j] V[v_j] per output j, [real | imaginary], from the tensor's parts and v = [vr | vi].
TRINDLE_DIRECT_AVX512 inline __m512d tensor_vector_term(__m512d tr, __m512d ti, __m512d v, __m512i t, __m512i vv,
                                                        __m512i vs) noexcept {
  return complex_products(permute(t, tr), permute(t, ti), permute(vv, v), permute(vs, v));
}

// The antisymmetric tensor (tr, ti) contracted with v: J_j = (T[a_j] V[a'_j] +- T[b_j] V[b'_j]) +-
// T[c_j] V[c'_j], as [real | imaginary].
TRINDLE_DIRECT_AVX512 inline __m512d tensor_vector(__m512d tr, __m512d ti, __m512d v) noexcept {
  const __m512d a = tensor_vector_term(tr, ti, v, _mm512_setr_epi64(0, 0, 1, 2, 0, 0, 1, 2),
                                       _mm512_setr_epi64(1, 0, 0, 0, 5, 4, 4, 4), _mm512_setr_epi64(5, 4, 4, 4, 1, 0, 0, 0));
  const __m512d b = tensor_vector_term(tr, ti, v, _mm512_setr_epi64(1, 3, 3, 4, 1, 3, 3, 4),
                                       _mm512_setr_epi64(2, 2, 1, 1, 6, 6, 5, 5), _mm512_setr_epi64(6, 6, 5, 5, 2, 2, 1, 1));
  const __m512d c = tensor_vector_term(tr, ti, v, _mm512_setr_epi64(2, 4, 5, 5, 2, 4, 5, 5),
                                       _mm512_setr_epi64(3, 3, 3, 2, 7, 7, 7, 6), _mm512_setr_epi64(7, 7, 7, 6, 3, 3, 3, 2));
  const __m512d ab = _mm512_mask_sub_pd(_mm512_add_pd(a, b), 0xCC, a, b);
  return _mm512_mask_sub_pd(_mm512_add_pd(ab, c), 0x88, ab, c);
}

// W(mu nu) = X^mu Y^nu - X^nu Y^mu of x and y ([re | im] each), component c in lane c of `wr` and
// `wi`.
TRINDLE_DIRECT_AVX512 inline void wedge(__m512d x, __m512d y, __m512d& wr, __m512d& wi) noexcept {
  // Component c = (mu, nu): (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
  const __m512i mu = _mm512_setr_epi64(0, 0, 0, 1, 1, 2, 0, 0), nu = _mm512_setr_epi64(1, 2, 3, 2, 3, 3, 0, 0);
  const __m512i four = _mm512_set1_epi64(4);
  const __m512i mu_im = _mm512_add_epi64(mu, four), nu_im = _mm512_add_epi64(nu, four);
  const __m512d xrm = permute(mu, x), xim = permute(mu_im, x);
  const __m512d xrn = permute(nu, x), xin = permute(nu_im, x);
  const __m512d yrm = permute(mu, y), yim = permute(mu_im, y);
  const __m512d yrn = permute(nu, y), yin = permute(nu_im, y);
  wedge_terms<8>(xrm, xim, xrn, xin, yrm, yim, yrn, yin, wr, wi);
}

// -x, each lane's sign flipped as the unary minus flips it.
TRINDLE_DIRECT_AVX512 inline __m512d negated(__m512d x, __mmask8 lanes) noexcept {
  const __m512i bits = _mm512_castpd_si512(x);
  return _mm512_castsi512_pd(_mm512_mask_xor_epi64(bits, lanes, bits, _mm512_set1_epi64(INT64_MIN)));
}

// intrinsic::apply_factor on each component of x = [re | im], the factor's case decided once.
TRINDLE_DIRECT_AVX512 inline __m512d apply_factor(const intrinsic::Complex& f, __m512d x) noexcept {
  if (f.im == 0.0) {
    if (f.re == 1.0) return x;
    if (f.re == -1.0) return negated(x, 0xFF);
    return _mm512_mul_pd(x, _mm512_set1_pd(f.re));
  }
  const __m512d xs = swap_halves(x);
  if (f.re == 0.0) return negated(_mm512_mul_pd(xs, _mm512_set1_pd(f.im)), 0x0F);
  return sub_add(_mm512_mul_pd(x, _mm512_set1_pd(f.re)), _mm512_mul_pd(xs, _mm512_set1_pd(f.im)));
}

// AVX2: an object of D components in registers of real parts and of imaginary parts, four
// components a register: a vector in one pair, a tensor in two, its components 4 and 5 in the low
// lanes of the second. The high lanes of that register are never stored and never read into a
// stored lane: they are zero in a loaded tensor and hold components 4 and 5 again in a wedge.
template <int D>
struct Avx2Object {
  static constexpr int kRegisters = (D + 3) / 4;
  __m256d re[kRegisters];
  __m256d im[kRegisters];
};
using Avx2Vector = Avx2Object<4>;
using Avx2Tensor = Avx2Object<6>;

// The D components at `re` and `im`, reading nothing past them.
template <int D>
TRINDLE_DIRECT_AVX2 inline void load_object(const double* re, const double* im, Avx2Object<D>& x) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) {
    if (D - 4 * r >= 4) {
      x.re[r] = _mm256_loadu_pd(re + 4 * r);
      x.im[r] = _mm256_loadu_pd(im + 4 * r);
    } else {
      static_assert(D % 4 == 0 || D % 4 == 2);
      x.re[r] = _mm256_zextpd128_pd256(_mm_loadu_pd(re + 4 * r));
      x.im[r] = _mm256_zextpd128_pd256(_mm_loadu_pd(im + 4 * r));
    }
  }
}

// Writes x at `re` and `im`, or adds it to what they hold (current + x), touching nothing past them.
template <int D>
TRINDLE_DIRECT_AVX2 inline void store_object(double* re, double* im, const Avx2Object<D>& x, bool overwrite) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) {
    double* out_re = re + 4 * r;
    double* out_im = im + 4 * r;
    if (D - 4 * r >= 4) {
      _mm256_storeu_pd(out_re, overwrite ? x.re[r] : _mm256_add_pd(_mm256_loadu_pd(out_re), x.re[r]));
      _mm256_storeu_pd(out_im, overwrite ? x.im[r] : _mm256_add_pd(_mm256_loadu_pd(out_im), x.im[r]));
    } else {
      const __m128d low_re = _mm256_castpd256_pd128(x.re[r]), low_im = _mm256_castpd256_pd128(x.im[r]);
      _mm_storeu_pd(out_re, overwrite ? low_re : _mm_add_pd(_mm_loadu_pd(out_re), low_re));
      _mm_storeu_pd(out_im, overwrite ? low_im : _mm_add_pd(_mm_loadu_pd(out_im), low_im));
    }
  }
}

// sum + term, component by component.
template <int D>
TRINDLE_DIRECT_AVX2 inline void add_to(Avx2Object<D>& sum, const Avx2Object<D>& term) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) {
    sum.re[r] = _mm256_add_pd(sum.re[r], term.re[r]);
    sum.im[r] = _mm256_add_pd(sum.im[r], term.im[r]);
  }
}

// intrinsic::multiply(k, x_c) and intrinsic::apply_factor(f, x_c) on every component.
template <int D>
TRINDLE_DIRECT_AVX2 inline void multiply(const intrinsic::Complex& k, Avx2Object<D>& x) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) multiply<4>(k, x.re[r], x.im[r]);
}
template <int D>
TRINDLE_DIRECT_AVX2 inline void apply_factor(const intrinsic::Complex& f, Avx2Object<D>& x) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) apply_factor<4>(f, x.re[r], x.im[r]);
}
// x times a factor f of case `Case`, as a new object.
template <FactorCase Case, int D>
TRINDLE_DIRECT_AVX2 inline Avx2Object<D> factored(const intrinsic::Complex& f, Avx2Object<D> x) noexcept {
  for (int r = 0; r < Avx2Object<D>::kRegisters; ++r) {
    Lanes<4> re = x.re[r], im = x.im[r];
    apply_factor_case<Case, 4>(f, re, im);
    x.re[r] = re, x.im[r] = im;
  }
  return x;
}

// The colour-ordered three-vector of e1 and e2 with the momenta at k1 and k2.
TRINDLE_DIRECT_AVX2 inline void three_vector(const Avx2Vector& e1, const Avx2Vector& e2, const double* k1,
                                             const double* k2, Avx2Vector& v) noexcept {
  split_three_vector<4>(e1.re[0], e1.im[0], e2.re[0], e2.im[0], _mm256_loadu_pd(k1), _mm256_loadu_pd(k2), v.re[0],
                        v.im[0]);
}

// The antisymmetric tensor t contracted with v.
TRINDLE_DIRECT_AVX2 inline void tensor_vector(const Avx2Tensor& t, const Avx2Vector& v, Avx2Vector& j) noexcept {
  split_tensor_vector<4>(t.re[0], t.im[0], t.re[1], t.im[1], v.re[0], v.im[0], j.re[0], j.im[0]);
}

// Four components of the wedge of x and y, lane l the component (mu_l, nu_l).
template <int Mu0, int Mu1, int Mu2, int Mu3, int Nu0, int Nu1, int Nu2, int Nu3>
TRINDLE_DIRECT_AVX2 inline void wedge_components(const Avx2Vector& x, const Avx2Vector& y, __m256d& wr,
                                                 __m256d& wi) noexcept {
  constexpr auto mu = kObjectLanes<4, Mu0, Mu1, Mu2, Mu3, 4>, nu = kObjectLanes<4, Nu0, Nu1, Nu2, Nu3, 4>;
  wedge_terms<4>(__builtin_shuffle(x.re[0], mu), __builtin_shuffle(x.im[0], mu), __builtin_shuffle(x.re[0], nu),
                 __builtin_shuffle(x.im[0], nu), __builtin_shuffle(y.re[0], mu), __builtin_shuffle(y.im[0], mu),
                 __builtin_shuffle(y.re[0], nu), __builtin_shuffle(y.im[0], nu), wr, wi);
}

// W(mu nu) = X^mu Y^nu - X^nu Y^mu, components (0,1) (0,2) (0,3) (1,2) then (1,3) (2,3).
TRINDLE_DIRECT_AVX2 inline void wedge(const Avx2Vector& x, const Avx2Vector& y, Avx2Tensor& w) noexcept {
  wedge_components<0, 0, 0, 1, 1, 2, 3, 2>(x, y, w.re[0], w.im[0]);
  wedge_components<1, 2, 1, 2, 3, 3, 3, 3>(x, y, w.re[1], w.im[1]);
}

}  // namespace trindle::packed_point
