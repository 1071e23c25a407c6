// The per-point values of the in-process intrinsics, shared by the row executors, the fused fanout
// kernels and the interaction stage kernel. Each value is computed for B points at once ("lanes"):
// operands are [component][lane] arrays of real and imaginary parts, and every lane runs the same
// operations in the same order as a single point would, so that a point's result does not depend
// on how many points are computed beside it. Minkowski products are (+ - - -) without conjugation.
#pragma once

#include <cstdint>

namespace trindle::intrinsic {

// A complex binary64 value; products are written out, never left to the library.
struct Complex {
  double re = 0.0;
  double im = 0.0;
};

inline Complex multiply(const Complex& a, const Complex& b) noexcept {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The factor-application rule: x unchanged for exactly 1, negated for exactly -1, scaled by the
// real part for any other real factor, multiplied by i f_im for a purely imaginary factor, the full
// product otherwise. A NaN part compares unequal to everything.
inline Complex apply_factor(const Complex& f, const Complex& x) noexcept {
  if (f.im == 0.0) {
    if (f.re == 1.0) return x;
    if (f.re == -1.0) return {-x.re, -x.im};
    return {x.re * f.re, x.im * f.re};
  }
  if (f.re == 0.0) return {-(x.im * f.im), x.re * f.im};
  return {x.re * f.re - x.im * f.im, x.im * f.re + x.re * f.im};
}

// Components [a, a + na) and [b, b + nb) share one.
constexpr bool components_overlap(std::uint64_t a, std::uint64_t na, std::uint64_t b, std::uint64_t nb) noexcept {
  return a < b + nb && b < a + na;
}

// e1.e2 of two complex vectors.
template <int B>
[[gnu::always_inline]]
inline void complex_dot(const double (&ar)[4][B], const double (&ai)[4][B], const double (&br)[4][B],
                        const double (&bi)[4][B], double (&re)[B], double (&im)[B]) noexcept {
  for (int l = 0; l < B; ++l) {
    re[l] = (((ar[0][l] * br[0][l] - ai[0][l] * bi[0][l]) - (ar[1][l] * br[1][l] - ai[1][l] * bi[1][l])) -
             (ar[2][l] * br[2][l] - ai[2][l] * bi[2][l])) -
            (ar[3][l] * br[3][l] - ai[3][l] * bi[3][l]);
    im[l] = (((ar[0][l] * bi[0][l] + ai[0][l] * br[0][l]) - (ar[1][l] * bi[1][l] + ai[1][l] * br[1][l])) -
             (ar[2][l] * bi[2][l] + ai[2][l] * br[2][l])) -
            (ar[3][l] * bi[3][l] + ai[3][l] * br[3][l]);
  }
}

// e.k of a complex vector with a real momentum.
template <int B>
[[gnu::always_inline]]
inline void momentum_dot(const double (&er)[4][B], const double (&ei)[4][B], const double (&k)[4][B],
                         double (&re)[B], double (&im)[B]) noexcept {
  for (int l = 0; l < B; ++l) {
    re[l] = ((er[0][l] * k[0][l] - er[1][l] * k[1][l]) - er[2][l] * k[2][l]) - er[3][l] * k[3][l];
    im[l] = ((ei[0][l] * k[0][l] - ei[1][l] * k[1][l]) - ei[2][l] * k[2][l]) - ei[3][l] * k[3][l];
  }
}

// The colour-ordered three-vector: J = 2 [(e1.k2) e2 - (e2.k1) e1] + (k1 - k2)(e1.e2).
template <int B>
[[gnu::always_inline]]
inline void three_vector_value(const double (&e1r)[4][B], const double (&e1i)[4][B], const double (&e2r)[4][B],
                               const double (&e2i)[4][B], const double (&k1)[4][B], const double (&k2)[4][B],
                               double (&vr)[4][B], double (&vi)[4][B]) noexcept {
  double dot_re[B], dot_im[B], e_re[B], e_im[B], f_re[B], f_im[B];
  complex_dot<B>(e1r, e1i, e2r, e2i, dot_re, dot_im);
  momentum_dot<B>(e1r, e1i, k2, e_re, e_im);
  momentum_dot<B>(e2r, e2i, k1, f_re, f_im);
  for (int mu = 0; mu < 4; ++mu) {
    for (int l = 0; l < B; ++l) {
      const double difference = k1[mu][l] - k2[mu][l];
      const double re = (e_re[l] * e2r[mu][l] - e_im[l] * e2i[mu][l]) - (f_re[l] * e1r[mu][l] - f_im[l] * e1i[mu][l]);
      const double im = (e_re[l] * e2i[mu][l] + e_im[l] * e2r[mu][l]) - (f_re[l] * e1i[mu][l] + f_im[l] * e1r[mu][l]);
      vr[mu][l] = dot_re[l] * difference + 2.0 * re;
      vi[mu][l] = dot_im[l] * difference + 2.0 * im;
    }
  }
}

// t x v, complex.
#define TRINDLE_CMUL_RE(ar, ai, br, bi) ((ar) * (br) - (ai) * (bi))
#define TRINDLE_CMUL_IM(ar, ai, br, bi) ((ar) * (bi) + (ai) * (br))

// The antisymmetric tensor (01, 02, 03, 12, 13, 23) contracted with a vector:
// J0 = T01 V1 + T02 V2 + T03 V3, J1 = T01 V0 + T12 V2 + T13 V3, J2 = T02 V0 - T12 V1 + T23 V3,
// J3 = T03 V0 - T13 V1 - T23 V2.
template <int B>
[[gnu::always_inline]]
inline void tensor_vector_value(const double (&tr)[6][B], const double (&ti)[6][B], const double (&v_r)[4][B],
                                const double (&v_i)[4][B], double (&jr)[4][B], double (&ji)[4][B]) noexcept {
  for (int l = 0; l < B; ++l) {
#define TRINDLE_TV(t, v) TRINDLE_CMUL_RE(tr[t][l], ti[t][l], v_r[v][l], v_i[v][l])
#define TRINDLE_TVI(t, v) TRINDLE_CMUL_IM(tr[t][l], ti[t][l], v_r[v][l], v_i[v][l])
    jr[0][l] = (TRINDLE_TV(0, 1) + TRINDLE_TV(1, 2)) + TRINDLE_TV(2, 3);
    ji[0][l] = (TRINDLE_TVI(0, 1) + TRINDLE_TVI(1, 2)) + TRINDLE_TVI(2, 3);
    jr[1][l] = (TRINDLE_TV(0, 0) + TRINDLE_TV(3, 2)) + TRINDLE_TV(4, 3);
    ji[1][l] = (TRINDLE_TVI(0, 0) + TRINDLE_TVI(3, 2)) + TRINDLE_TVI(4, 3);
    jr[2][l] = (TRINDLE_TV(1, 0) - TRINDLE_TV(3, 1)) + TRINDLE_TV(5, 3);
    ji[2][l] = (TRINDLE_TVI(1, 0) - TRINDLE_TVI(3, 1)) + TRINDLE_TVI(5, 3);
    jr[3][l] = (TRINDLE_TV(2, 0) - TRINDLE_TV(4, 1)) - TRINDLE_TV(5, 2);
    ji[3][l] = (TRINDLE_TVI(2, 0) - TRINDLE_TVI(4, 1)) - TRINDLE_TVI(5, 2);
#undef TRINDLE_TV
#undef TRINDLE_TVI
  }
}

// The pairs (mu, nu) of the antisymmetric tensor components, in storage order.
inline constexpr int kWedgeFirst[6] = {0, 0, 0, 1, 1, 2};
inline constexpr int kWedgeSecond[6] = {1, 2, 3, 2, 3, 3};

// W(mu nu) = X^mu Y^nu - X^nu Y^mu.
template <int B>
[[gnu::always_inline]]
inline void wedge_value(const double (&xr)[4][B], const double (&xi)[4][B], const double (&yr)[4][B],
                        const double (&yi)[4][B], double (&wr)[6][B], double (&wi)[6][B]) noexcept {
  for (int c = 0; c < 6; ++c) {
    const int mu = kWedgeFirst[c], nu = kWedgeSecond[c];
    for (int l = 0; l < B; ++l) {
      wr[c][l] = TRINDLE_CMUL_RE(xr[mu][l], xi[mu][l], yr[nu][l], yi[nu][l]) -
                 TRINDLE_CMUL_RE(xr[nu][l], xi[nu][l], yr[mu][l], yi[mu][l]);
      wi[c][l] = TRINDLE_CMUL_IM(xr[mu][l], xi[mu][l], yr[nu][l], yi[nu][l]) -
                 TRINDLE_CMUL_IM(xr[nu][l], xi[nu][l], yr[mu][l], yi[mu][l]);
    }
  }
}

// Weyl a: chi0 = i[(V0 - V3) psi0 - (V1 + i V2) psi1], chi1 = i[(V0 + V3) psi1 - (V1 - i V2) psi0].
// Weyl b: chi0 = i[(V0 + V3) psi0 + (V1 + i V2) psi1], chi1 = i[(V1 - i V2) psi0 + (V0 - V3) psi1].
template <int B, bool WeylB>
[[gnu::always_inline]]
inline void weyl_vector_value(const double (&pr)[2][B], const double (&pi)[2][B], const double (&v_r)[4][B],
                              const double (&v_i)[4][B], double (&cr)[2][B], double (&ci)[2][B]) noexcept {
  for (int l = 0; l < B; ++l) {
    const double minus_re = v_r[0][l] - v_r[3][l], minus_im = v_i[0][l] - v_i[3][l];  // V0 - V3
    const double plus_re = v_r[0][l] + v_r[3][l], plus_im = v_i[0][l] + v_i[3][l];    // V0 + V3
    const double up_re = v_r[1][l] - v_i[2][l], up_im = v_i[1][l] + v_r[2][l];        // V1 + i V2
    const double down_re = v_r[1][l] + v_i[2][l], down_im = v_i[1][l] - v_r[2][l];    // V1 - i V2
    double a_re, a_im, b_re, b_im;
    if constexpr (!WeylB) {
      a_re = TRINDLE_CMUL_RE(minus_re, minus_im, pr[0][l], pi[0][l]) - TRINDLE_CMUL_RE(up_re, up_im, pr[1][l], pi[1][l]);
      a_im = TRINDLE_CMUL_IM(minus_re, minus_im, pr[0][l], pi[0][l]) - TRINDLE_CMUL_IM(up_re, up_im, pr[1][l], pi[1][l]);
      b_re = TRINDLE_CMUL_RE(plus_re, plus_im, pr[1][l], pi[1][l]) -
             TRINDLE_CMUL_RE(down_re, down_im, pr[0][l], pi[0][l]);
      b_im = TRINDLE_CMUL_IM(plus_re, plus_im, pr[1][l], pi[1][l]) -
             TRINDLE_CMUL_IM(down_re, down_im, pr[0][l], pi[0][l]);
    } else {
      a_re = TRINDLE_CMUL_RE(plus_re, plus_im, pr[0][l], pi[0][l]) + TRINDLE_CMUL_RE(up_re, up_im, pr[1][l], pi[1][l]);
      a_im = TRINDLE_CMUL_IM(plus_re, plus_im, pr[0][l], pi[0][l]) + TRINDLE_CMUL_IM(up_re, up_im, pr[1][l], pi[1][l]);
      b_re = TRINDLE_CMUL_RE(down_re, down_im, pr[0][l], pi[0][l]) +
             TRINDLE_CMUL_RE(minus_re, minus_im, pr[1][l], pi[1][l]);
      b_im = TRINDLE_CMUL_IM(down_re, down_im, pr[0][l], pi[0][l]) +
             TRINDLE_CMUL_IM(minus_re, minus_im, pr[1][l], pi[1][l]);
    }
    // i (x + i y) = -y + i x.
    cr[0][l] = -a_im;
    ci[0][l] = a_re;
    cr[1][l] = -b_im;
    ci[1][l] = b_re;
  }
}

#undef TRINDLE_CMUL_RE
#undef TRINDLE_CMUL_IM

}  // namespace trindle::intrinsic
