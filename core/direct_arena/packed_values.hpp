// The values of the vector intrinsics for a single point on the packed layout (point pitch 1),
// where an object's components lie side by side: a vector's four Lorentz components are the lanes
// of one AVX-512 register, real parts in the low half and imaginary parts in the high half
// ([re 0..3 | im 0..3]); a tensor's six components are six lanes of a register of real parts and
// one of imaginary parts. Each lane runs the operations of intrinsic_values.hpp for its component,
// in the same order, never contracted, so a value has the bits it has among many points. Shared by
// the row executors and the interaction stage kernel.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"

namespace trindle::packed_point {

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

// Two objects side by side: the components of the first in lanes 0 .. 3 of a register, of the
// second in lanes 4 .. 7, real and imaginary parts in registers apart.

// Per 256-bit half: lanes 0 and 1 get ((x0 - x1) - x2) - x3 of x and of y.
TRINDLE_DIRECT_AVX512 inline __m512d sums_of_two(__m512d x, __m512d y) noexcept {
  const __m512d even = _mm512_maskz_unpacklo_pd(0xFF, x, y), odd = _mm512_maskz_unpackhi_pd(0xFF, x, y);
  const __m512d first = _mm512_sub_pd(even, odd);
  return _mm512_sub_pd(_mm512_sub_pd(first, _mm512_maskz_permutex_pd(0xFF, even, 0xEE)),
                       _mm512_maskz_permutex_pd(0xFF, odd, 0xEE));
}

// Lane 0 (`half_lane0`) or lane 1 (`half_lane1`) of each half in the whole half.
TRINDLE_DIRECT_AVX512 inline __m512d half_lane0(__m512d x) noexcept { return _mm512_maskz_permutex_pd(0xFF, x, 0x00); }
TRINDLE_DIRECT_AVX512 inline __m512d half_lane1(__m512d x) noexcept { return _mm512_maskz_permutex_pd(0xFF, x, 0x55); }

// The colour-ordered three-vector of two pairs (e1, e2) with their momenta k1, k2 side by side.
TRINDLE_DIRECT_AVX512 inline void three_vector_two(__m512d e1r, __m512d e1i, __m512d e2r, __m512d e2i, __m512d k1,
                                                   __m512d k2, __m512d& vr, __m512d& vi) noexcept {
  const __m512d dot = sums_of_two(_mm512_sub_pd(_mm512_mul_pd(e1r, e2r), _mm512_mul_pd(e1i, e2i)),
                                  _mm512_add_pd(_mm512_mul_pd(e1r, e2i), _mm512_mul_pd(e1i, e2r)));
  const __m512d e = sums_of_two(_mm512_mul_pd(e1r, k2), _mm512_mul_pd(e1i, k2));
  const __m512d f = sums_of_two(_mm512_mul_pd(e2r, k1), _mm512_mul_pd(e2i, k1));
  const __m512d e_re = half_lane0(e), e_im = half_lane1(e), f_re = half_lane0(f), f_im = half_lane1(f);
  const __m512d w_re = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(e_re, e2r), _mm512_mul_pd(e_im, e2i)),
                                     _mm512_sub_pd(_mm512_mul_pd(f_re, e1r), _mm512_mul_pd(f_im, e1i)));
  const __m512d w_im = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(e_re, e2i), _mm512_mul_pd(e_im, e2r)),
                                     _mm512_add_pd(_mm512_mul_pd(f_re, e1i), _mm512_mul_pd(f_im, e1r)));
  const __m512d difference = _mm512_sub_pd(k1, k2), two = _mm512_set1_pd(2.0);
  vr = _mm512_add_pd(_mm512_mul_pd(half_lane0(dot), difference), _mm512_mul_pd(two, w_re));
  vi = _mm512_add_pd(_mm512_mul_pd(half_lane1(dot), difference), _mm512_mul_pd(two, w_im));
}

// Two tensors (tra, tia in lanes 0 .. 5; trb, tib likewise) contracted with the vectors (vr, vi) side
// by side: J_j = (first +- second) +- third, the signs by output.
TRINDLE_DIRECT_AVX512 inline void tensor_vector_two(__m512d tra, __m512d tia, __m512d trb, __m512d tib, __m512d vr,
                                                    __m512d vi, __m512d& jr, __m512d& ji) noexcept {
  __m512d term_re[3], term_im[3];
  const __m512i t[3] = {_mm512_setr_epi64(0, 0, 1, 2, 8, 8, 9, 10), _mm512_setr_epi64(1, 3, 3, 4, 9, 11, 11, 12),
                        _mm512_setr_epi64(2, 4, 5, 5, 10, 12, 13, 13)};
  const __m512i v[3] = {_mm512_setr_epi64(1, 0, 0, 0, 5, 4, 4, 4), _mm512_setr_epi64(2, 2, 1, 1, 6, 6, 5, 5),
                        _mm512_setr_epi64(3, 3, 3, 2, 7, 7, 7, 6)};
  for (int n = 0; n < 3; ++n) {
    const __m512d tr = _mm512_permutex2var_pd(tra, t[n], trb), ti = _mm512_permutex2var_pd(tia, t[n], tib);
    const __m512d xr = permute(v[n], vr), xi = permute(v[n], vi);
    term_re[n] = _mm512_sub_pd(_mm512_mul_pd(tr, xr), _mm512_mul_pd(ti, xi));
    term_im[n] = _mm512_add_pd(_mm512_mul_pd(tr, xi), _mm512_mul_pd(ti, xr));
  }
  const __m512d ab_re = _mm512_mask_sub_pd(_mm512_add_pd(term_re[0], term_re[1]), 0xCC, term_re[0], term_re[1]);
  const __m512d ab_im = _mm512_mask_sub_pd(_mm512_add_pd(term_im[0], term_im[1]), 0xCC, term_im[0], term_im[1]);
  jr = _mm512_mask_sub_pd(_mm512_add_pd(ab_re, term_re[2]), 0x88, ab_re, term_re[2]);
  ji = _mm512_mask_sub_pd(_mm512_add_pd(ab_im, term_im[2]), 0x88, ab_im, term_im[2]);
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
  wr = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(xrm, yrn), _mm512_mul_pd(xim, yin)),
                     _mm512_sub_pd(_mm512_mul_pd(xrn, yrm), _mm512_mul_pd(xin, yim)));
  wi = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(xrm, yin), _mm512_mul_pd(xim, yrn)),
                     _mm512_add_pd(_mm512_mul_pd(xrn, yim), _mm512_mul_pd(xin, yrm)));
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

// The same on split planes: intrinsic::apply_factor on each component (re[c], im[c]).
TRINDLE_DIRECT_AVX512 inline void apply_factor(const intrinsic::Complex& f, __m512d& re, __m512d& im) noexcept {
  if (f.im == 0.0) {
    if (f.re == 1.0) return;
    if (f.re == -1.0) {
      re = negated(re, 0xFF);
      im = negated(im, 0xFF);
      return;
    }
    re = _mm512_mul_pd(re, _mm512_set1_pd(f.re));
    im = _mm512_mul_pd(im, _mm512_set1_pd(f.re));
    return;
  }
  const __m512d fr = _mm512_set1_pd(f.re), fi = _mm512_set1_pd(f.im);
  if (f.re == 0.0) {
    const __m512d r = negated(_mm512_mul_pd(im, fi), 0xFF);
    im = _mm512_mul_pd(re, fi);
    re = r;
    return;
  }
  const __m512d r = _mm512_sub_pd(_mm512_mul_pd(re, fr), _mm512_mul_pd(im, fi));
  im = _mm512_add_pd(_mm512_mul_pd(im, fr), _mm512_mul_pd(re, fi));
  re = r;
}

// intrinsic::multiply(k, x_c) for the components x_c = (re[c], im[c]) on split planes.
TRINDLE_DIRECT_AVX512 inline void multiply(const intrinsic::Complex& k, __m512d& re, __m512d& im) noexcept {
  const __m512d kr = _mm512_set1_pd(k.re), ki = _mm512_set1_pd(k.im);
  const __m512d r = _mm512_sub_pd(_mm512_mul_pd(kr, re), _mm512_mul_pd(ki, im));
  im = _mm512_add_pd(_mm512_mul_pd(kr, im), _mm512_mul_pd(ki, re));
  re = r;
}

}  // namespace trindle::packed_point
