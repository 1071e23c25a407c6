/*
 * Computes one vertex value per run and scatters it to many destinations, so rows with the same
 * parents do not repeat the vertex arithmetic. A public kernel picks an intrinsic struct and
 * enters run_fused_fanout, which checks the momenta, resolves the scale and chooses the scalar,
 * AVX2 or AVX-512 form. That form walks the runs: it checks the references, computes the scaled
 * value of the first row, then for each bundle multiplies by its factor and stores or adds the
 * result row by row. Parents and destinations live in the same current planes, so runs, bundles
 * and rows take effect in array order, and a later run can read what an earlier one wrote.
 */
#include "direct_arena/fused_fanout.hpp"

#include <immintrin.h>

#include <array>
#include <complex>
#include <type_traits>

#include "common/error.hpp"
#include "arena_plan/interaction_routines.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "direct_arena/packed_values.hpp"

namespace trindle {
namespace {

// The value of a representative row at point 0, by intrinsic; P0, P1 and D component counts.
struct FusedThreeVector {
  // These counts drive the bounds checks and load loops for the parents (P0, P1) and the store
  // width and lane mask for the result (D), so they must match what the value functions read and
  // fill.
  static constexpr int P0 = 4, P1 = 4, D = 4;
  // Turns on both the momentum checks and the momentum loads; where it is false the momentum view
  // is neither validated nor dereferenced.
  static constexpr bool kMomenta = true;
  // The same on the packed layout, [re | im] of the four components.
  TRINDLE_DIRECT_AVX512 static void packed_value(const double* re, const double* im, const DirectContributionRow& row,
                                                 const double* momenta, __m512d& vr, __m512d& vi) noexcept {
    using namespace packed_point;
    // load_pair puts four real and four imaginary parts in one register, and load_twice repeats
    // the four real momentum components in both halves, so each half is multiplied by the same
    // momentum. The index is widened to 64 bits before the multiplication by 4, so it cannot wrap
    // in a narrower type.
    vr = three_vector(load_pair(re + row.parent0, im + row.parent0), load_pair(re + row.parent1, im + row.parent1),
                      load_twice(momenta + 4 * std::uint64_t{row.momentum0}),
                      load_twice(momenta + 4 * std::uint64_t{row.momentum1}));
    // The result arrives as [re | im], but the store expects the imaginary parts in the low lanes
    // of vi. After the swap vr is [re | im] and vi is [im | re]; the upper halves are leftovers
    // that the four-lane store mask drops.
    vi = swap_halves(vr);
  }
  // Under AVX2, one pair of registers.
  TRINDLE_DIRECT_AVX2 static void avx2_value(const double* re, const double* im, const DirectContributionRow& row,
                                             const double* momenta, packed_point::Avx2Vector& v) noexcept {
    using namespace packed_point;
    Avx2Vector e1, e2;
    load_object<4>(re + row.parent0, im + row.parent0, e1);
    load_object<4>(re + row.parent1, im + row.parent1, e2);
    three_vector(e1, e2, momenta + 4 * std::uint64_t{row.momentum0}, momenta + 4 * std::uint64_t{row.momentum1}, v);
  }
  // Scalar form for a single lane, hence the trailing dimension of 1. It forms three contractions
  // (parent 0 with parent 1, parent 0 with k2, parent 1 with k1) and hands them with the vectors
  // to the shared current routine.
  static void value(const double (&ar)[P0][1], const double (&ai)[P0][1], const double (&br)[P1][1],
                    const double (&bi)[P1][1], const double (&k1)[4][1], const double (&k2)[4][1],
                    intrinsic::Complex (&v)[D]) noexcept {
    double dot_re[1], dot_im[1], e_re[1], e_im[1], f_re[1], f_im[1];
    intrinsic::complex_dot<1>(ar, ai, br, bi, dot_re, dot_im);
    // The momenta are crossed: each parent is contracted with the momentum of the other one.
    // Exchanging k1 and k2 here would change the vertex.
    intrinsic::momentum_dot<1>(ar, ai, k2, e_re, e_im);
    intrinsic::momentum_dot<1>(br, bi, k1, f_re, f_im);
    const std::complex<double> dot(dot_re[0], dot_im[0]), second(e_re[0], e_im[0]), first(f_re[0], f_im[0]);
    const std::array<double, 4> k1_value{k1[0][0], k1[1][0], k1[2][0], k1[3][0]};
    const std::array<double, 4> k2_value{k2[0][0], k2[1][0], k2[2][0], k2[3][0]};
    std::array<std::complex<double>, 4> e1, e2, out;
    for (int mu = 0; mu < 4; ++mu) {
      e1[mu] = {ar[mu][0], ai[mu][0]};
      e2[mu] = {br[mu][0], bi[mu][0]};
    }
    // The initializer is positional. `second` (parent 0 with k2) stands before e2, and `first`
    // (parent 1 with k1) stands before e1, so each contraction is paired with the vector that did
    // not enter it.
    color_ordered_three_vector_current(out, {dot, k1_value, k2_value, second, e2, first, e1});
    for (int mu = 0; mu < 4; ++mu) v[mu] = {out[mu].real(), out[mu].imag()};
  }
};

// Parent 0 has six components and parent 1 has four, so the two parents are not interchangeable:
// the row's parent0 must be the six-component object.
struct FusedTensorVector {
  static constexpr int P0 = 6, P1 = 4, D = 4;
  static constexpr bool kMomenta = false;
  // The momentum pointer is unnamed because this vertex has no momentum dependence; it is kept so
  // that all intrinsics can be called the same way.
  TRINDLE_DIRECT_AVX512 static void packed_value(const double* re, const double* im, const DirectContributionRow& row,
                                                 const double*, __m512d& vr, __m512d& vi) noexcept {
    using namespace packed_point;
    // Six complex components are twelve doubles and do not fit one eight-lane register, so the
    // tensor's real and imaginary parts are loaded separately, while the vector still fits as [re
    // | im].
    vr = tensor_vector(load_six(re + row.parent0), load_six(im + row.parent0),
                       load_pair(re + row.parent1, im + row.parent1));
    // As for the three-vector, the result is [re | im], and the swap brings the imaginary parts
    // into the low four lanes that get stored.
    vi = swap_halves(vr);
  }
  TRINDLE_DIRECT_AVX2 static void avx2_value(const double* re, const double* im, const DirectContributionRow& row,
                                             const double*, packed_point::Avx2Vector& v) noexcept {
    using namespace packed_point;
    Avx2Tensor t;
    Avx2Vector x;
    load_object<6>(re + row.parent0, im + row.parent0, t);
    load_object<4>(re + row.parent1, im + row.parent1, x);
    tensor_vector(t, x, v);
  }
  // The caller passes zero-filled momentum arrays, which are ignored here.
  static void value(const double (&ar)[P0][1], const double (&ai)[P0][1], const double (&br)[P1][1],
                    const double (&bi)[P1][1], const double (&)[4][1], const double (&)[4][1],
                    intrinsic::Complex (&v)[D]) noexcept {
    double vr[D][1], vi[D][1];
    intrinsic::tensor_vector_value<1>(ar, ai, br, bi, vr, vi);
    for (int d = 0; d < D; ++d) v[d] = {vr[d][0], vi[d][0]};
  }
};

// Takes two four-component parents to a six-component result, so D is larger than P0 and P1: a
// destination needs room for six components although each parent supplies four.
struct FusedWedge {
  static constexpr int P0 = 4, P1 = 4, D = 6;
  static constexpr bool kMomenta = false;
  TRINDLE_DIRECT_AVX512 static void packed_value(const double* re, const double* im, const DirectContributionRow& row,
                                                 const double*, __m512d& vr, __m512d& vi) noexcept {
    using namespace packed_point;
    // Six real and six imaginary parts need a register each, so wedge fills vr and vi directly and
    // no half swap follows.
    wedge(load_pair(re + row.parent0, im + row.parent0), load_pair(re + row.parent1, im + row.parent1), vr, vi);
  }
  TRINDLE_DIRECT_AVX2 static void avx2_value(const double* re, const double* im, const DirectContributionRow& row,
                                             const double*, packed_point::Avx2Tensor& w) noexcept {
    using namespace packed_point;
    Avx2Vector x, y;
    load_object<4>(re + row.parent0, im + row.parent0, x);
    load_object<4>(re + row.parent1, im + row.parent1, y);
    wedge(x, y, w);
  }
  static void value(const double (&ar)[P0][1], const double (&ai)[P0][1], const double (&br)[P1][1],
                    const double (&bi)[P1][1], const double (&)[4][1], const double (&)[4][1],
                    intrinsic::Complex (&v)[D]) noexcept {
    double vr[D][1], vi[D][1];
    intrinsic::wedge_value<1>(ar, ai, br, bi, vr, vi);
    for (int d = 0; d < D; ++d) v[d] = {vr[d][0], vi[d][0]};
  }
};

// Components [base, base + count) at point 0 lie inside a plane of `length` elements.
inline bool fused_components_inside(std::uint64_t base, std::uint64_t count, std::uint64_t pitch,
                                    std::uint64_t length) noexcept {
  // `end` is the index of the last component, not one past it, so the comparison is strict. With
  // base 8, count 4 and pitch 3 it is 11 * 3 = 33, and length must be at least 34. Indices grow
  // with the component, so testing the last one covers the others; a product that overflows counts
  // as outside.
  std::uint64_t end = 0;
  return !__builtin_mul_overflow(base + count - 1, pitch, &end) && end < length;
}

// Bad run, bundle and factor references end here as integrity errors, whereas unusable momenta or
// an unusable scale are reported by run_fused_fanout as evaluation errors.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_fused(const char* text) { throw TrindleError::integrity(text); }

// The half-open range start .. start + count inside `length` entries, with the kernels' messages;
// inline, the failures out of line, as it runs once per run and once per bundle.
[[gnu::always_inline]] inline void check_fused_range(std::uint64_t start, std::uint64_t count, std::uint64_t length,
                                                     const char* overflow, const char* outside) {
  std::uint64_t end = 0;
  // Overflow is tested first, since a wrapped sum could look like a small valid end. The end is
  // exclusive: start 5 and count 3 pass for length 8, count 4 gives 9 and fails. An empty range
  // starting exactly at length passes.
  if (!checked_add(start, count, end)) [[unlikely]] refuse_fused(overflow);
  if (end > length) [[unlikely]] refuse_fused(outside);
}

// A run's value: the D components of the vertex at point 0, each scaled, then times a bundle's
// factor, in one of three forms. On the packed layout (pitch 1) the components are the lanes of
// registers of real parts and of imaginary parts (one of each under AVX-512, four components a
// register under AVX2), each lane computed by the operations of the scalar value in the same order.
struct ScalarForm {};
// These empty types are tags: the tag selects the scaled_run_value overload, and the type that
// returns then selects the matching factor and write overloads.
struct Avx512Form {};
struct Avx2Form {};

// Holds the components one by one, so it works for any pitch; the pitch enters only when they are
// read or written.
template <int D>
struct ScalarRunValue {
  intrinsic::Complex c[D];
};

// Component d sits in lane d of both registers. Only the low D lanes carry the result; the rest
// may hold leftovers and must not reach memory.
struct PackedRunValue {
  __m512d re;
  __m512d im;
};

// The value written or added at the components from `destination`.
template <int D>
void write_run_value(const DirectWorkspaceView& workspace, std::uint64_t destination, std::uint64_t pitch,
                     const ScalarRunValue<D>& value, bool overwrite) noexcept {
  for (int d = 0; d < D; ++d) {
    // Component d of an object lies `pitch` elements after component d - 1, and point 0 is the
    // first element of each such stretch. Destination 8 with pitch 3 gives indices 24, 27, 30 and
    // so on.
    const std::uint64_t index = (destination + std::uint64_t(d)) * pitch;
    if (overwrite) {
      workspace.current_re[index] = value.c[d].re;
      workspace.current_im[index] = value.c[d].im;
    } else {
      // Rows that share a destination accumulate here in row order, so an overwriting row must
      // come before the rows meant to add to it.
      workspace.current_re[index] = workspace.current_re[index] + value.c[d].re;
      workspace.current_im[index] = workspace.current_im[index] + value.c[d].im;
    }
  }
}

// The pitch is unnamed because this overload serves pitch 1, where the components of a destination
// are contiguous.
template <int D>
TRINDLE_DIRECT_AVX512 inline void write_run_value(const DirectWorkspaceView& workspace, std::uint64_t destination,
                                                  std::uint64_t, const PackedRunValue& value, bool overwrite) noexcept {
  // One bit per component: 0x0F for D = 4 and 0x3F for D = 6. The masked loads and stores leave
  // the other lanes' memory alone, so the next object in the plane is not disturbed and nothing
  // past the plane's end is touched.
  constexpr __mmask8 kLanes = (1u << D) - 1;
  double* re = workspace.current_re + destination;
  double* im = workspace.current_im + destination;
  __m512d out_re = value.re, out_im = value.im;
  if (!overwrite) {
    // The old value is the first operand and the new one the second, the same order as in the
    // scalar form.
    out_re = _mm512_add_pd(_mm512_maskz_loadu_pd(kLanes, re), out_re);
    out_im = _mm512_add_pd(_mm512_maskz_loadu_pd(kLanes, im), out_im);
  }
  _mm512_mask_storeu_pd(re, kLanes, out_re);
  _mm512_mask_storeu_pd(im, kLanes, out_im);
}

template <int D>
TRINDLE_DIRECT_AVX2 inline void write_run_value(const DirectWorkspaceView& workspace, std::uint64_t destination,
                                                std::uint64_t, const packed_point::Avx2Object<D>& value,
                                                bool overwrite) noexcept {
  packed_point::store_object(workspace.current_re + destination, workspace.current_im + destination, value, overwrite);
}

// Returns a new value and leaves `scaled` as it was, because the next bundle of the run multiplies
// the same scaled value by its own factor.
template <int D>
ScalarRunValue<D> times_factor(const intrinsic::Complex& f, const ScalarRunValue<D>& scaled) noexcept {
  ScalarRunValue<D> value;
  for (int d = 0; d < D; ++d) value.c[d] = intrinsic::apply_factor(f, scaled.c[d]);
  return value;
}

TRINDLE_DIRECT_AVX512 inline PackedRunValue times_factor(const intrinsic::Complex& f,
                                                         const PackedRunValue& scaled) noexcept {
  // apply_factor works in place, so it gets a copy; changing the run's value would carry one
  // bundle's factor into the next.
  PackedRunValue value = scaled;
  packed_point::apply_factor<8>(f, value.re, value.im);
  return value;
}

// The writes of one bundle, `write` called with its factor times the run's value.
template <class Value, class Write>
[[gnu::always_inline]] inline void with_bundle_factor(const intrinsic::Complex& f, const Value& scaled,
                                                      const Write& write) {
  // The product is formed once per bundle and then reused by `write` for each of its rows.
  write(times_factor(f, scaled));
}

// Under AVX2 each case of the factor rule has writes of its own: joined, the cases left the value
// on the stack, to be read back row by row.
template <int D, class Write>
TRINDLE_DIRECT_AVX2 inline void with_bundle_factor(const intrinsic::Complex& f,
                                                   const packed_point::Avx2Object<D>& scaled, const Write& write) {
  using packed_point::FactorCase;
  using packed_point::factored;
  // Exactly one case calls `write`. For a factor of one the scaled value is passed on directly
  // with no multiplication; the other cases build a new value and leave `scaled` intact for later
  // bundles.
  switch (packed_point::factor_case(f)) {
    case FactorCase::one: return write(scaled);
    case FactorCase::minus_one: return write(factored<FactorCase::minus_one>(f, scaled));
    case FactorCase::real: return write(factored<FactorCase::real>(f, scaled));
    case FactorCase::imaginary: return write(factored<FactorCase::imaginary>(f, scaled));
    case FactorCase::general: return write(factored<FactorCase::general>(f, scaled));
  }
}

// The scaled value of a run's representative row.
template <class Intrinsic>
ScalarRunValue<Intrinsic::D> scaled_run_value(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                              const DirectContributionRow& representative, std::uint64_t pitch,
                                              const intrinsic::Complex& s, ScalarForm) noexcept {
  constexpr int P0 = Intrinsic::P0, P1 = Intrinsic::P1, D = Intrinsic::D;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  // The momenta start at zero because they are passed to the intrinsic even when the block below
  // does not load them.
  double ar[P0][1], ai[P0][1], br[P1][1], bi[P1][1], k1[4][1] = {}, k2[4][1] = {};
  for (int c = 0; c < P0; ++c) {
    ar[c][0] = re[(representative.parent0 + std::uint64_t(c)) * pitch];
    ai[c][0] = im[(representative.parent0 + std::uint64_t(c)) * pitch];
  }
  for (int c = 0; c < P1; ++c) {
    br[c][0] = re[(representative.parent1 + std::uint64_t(c)) * pitch];
    bi[c][0] = im[(representative.parent1 + std::uint64_t(c)) * pitch];
  }
  if constexpr (Intrinsic::kMomenta) {
    for (int mu = 0; mu < 4; ++mu) {
      // Each momentum occupies four consecutive component planes. Momentum index 3 with pitch 1
      // gives elements 12 to 15.
      k1[mu][0] = momenta.momenta[(4 * std::uint64_t{representative.momentum0} + mu) * pitch];
      k2[mu][0] = momenta.momenta[(4 * std::uint64_t{representative.momentum1} + mu) * pitch];
    }
  }
  ScalarRunValue<D> scaled;
  Intrinsic::value(ar, ai, br, bi, k1, k2, scaled.c);
  // The scale is applied once here, before any bundle factor. Moving it into the factor would
  // repeat the work per bundle and could change the rounding.
  for (int d = 0; d < D; ++d) scaled.c[d] = intrinsic::multiply(s, scaled.c[d]);
  return scaled;
}

// Relies on pitch 1, so the pitch argument is unnamed and the row's indices are used directly as
// offsets into the planes.
template <class Intrinsic>
TRINDLE_DIRECT_AVX512 inline PackedRunValue scaled_run_value(const DirectWorkspaceView& workspace,
                                                             const DirectMomentumView& momenta,
                                                             const DirectContributionRow& representative,
                                                             std::uint64_t, const intrinsic::Complex& s,
                                                             Avx512Form) noexcept {
  PackedRunValue scaled;
  Intrinsic::packed_value(workspace.current_re, workspace.current_im, representative, momenta.momenta, scaled.re,
                          scaled.im);
  // All eight lanes are multiplied, including those beyond D; that is harmless because the masked
  // store discards them.
  packed_point::multiply<8>(s, scaled.re, scaled.im);
  return scaled;
}

// Returns an object sized by the intrinsic's result, which lets overload resolution pick the AVX2
// factor and store functions.
template <class Intrinsic>
TRINDLE_DIRECT_AVX2 inline packed_point::Avx2Object<Intrinsic::D> scaled_run_value(
    const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
    const DirectContributionRow& representative, std::uint64_t, const intrinsic::Complex& s, Avx2Form) noexcept {
  packed_point::Avx2Object<Intrinsic::D> scaled;
  Intrinsic::avx2_value(workspace.current_re, workspace.current_im, representative, momenta.momenta, scaled);
  packed_point::multiply(s, scaled);
  return scaled;
}

// The runs of a fanout after the call's checks, with the value and write forms of `Form`.
template <class Intrinsic, class Form>
[[gnu::always_inline]] inline void fused_fanout_runs(const DirectWorkspaceView& workspace,
                                                     const DirectMomentumView& momenta,
                                                     const DirectSplitPlanes& factors, const FusedFanoutView& fanout,
                                                     const intrinsic::Complex& s) {
  constexpr int P0 = Intrinsic::P0, P1 = Intrinsic::P1, D = Intrinsic::D;
  // The packed forms run a single point on the packed layout: their checks take the pitch 1 as a
  // constant.
  const std::uint64_t pitch = std::is_same_v<Form, ScalarForm> ? workspace.point_pitch : 1;
  for (std::uint64_t r = 0; r < fanout.run_count; ++r) {
    const FusedFanoutRun& run = fanout.runs[r];
    // This check must come before fanout.rows is indexed by row_start. It does not suffice alone,
    // since an empty range may start at the very end of the rows; the next check refuses that
    // case.
    check_fused_range(run.row_start, run.row_count, fanout.row_count, "fused fanout row range overflows usize",
                      "fused fanout row range is out of bounds");
    if (run.row_count == 0) [[unlikely]] refuse_fused("fused fanout run has no representative row");
    check_fused_range(run.bundle_start, run.bundle_count, fanout.bundle_count,
                      "fused fanout bundle range overflows usize", "fused fanout bundle range is out of bounds");
    // A run without bundles has nowhere to write, so its parents are neither checked nor read. Its
    // row range must still be valid and non-empty.
    if (run.bundle_count == 0) continue;

    const DirectContributionRow& representative = fanout.rows[run.row_start];
    // Only the representative's parents are checked and read. The other rows of the run are taken
    // to share them, and nothing here compares them.
    TRINDLE_INVARIANT(fused_components_inside(representative.parent0, P0, pitch, workspace.current_len) &&
                          fused_components_inside(representative.parent1, P1, pitch, workspace.current_len),
                      "fused fanout parent components");
    if constexpr (Intrinsic::kMomenta) {
      // Both the plane index and the last scalar it reaches are checked, because the reads are
      // limited by the scalar count as well as by the number of momenta.
      TRINDLE_INVARIANT(representative.momentum0 < momenta.momentum_plane_count &&
                            representative.momentum1 < momenta.momentum_plane_count &&
                            fused_components_inside(4 * std::uint64_t{representative.momentum0}, 4, pitch,
                                                    momenta.scalar_count) &&
                            fused_components_inside(4 * std::uint64_t{representative.momentum1}, 4, pitch,
                                                    momenta.scalar_count),
                        "fused fanout momentum planes");
    }
    // The value is held locally before the first write of the run, so a destination that overlaps
    // a parent cannot alter what later rows and bundles receive.
    const auto scaled = scaled_run_value<Intrinsic>(workspace, momenta, representative, pitch, s, Form{});

    // The sum cannot wrap, as the bundle range was checked above.
    for (std::uint64_t b = run.bundle_start; b < run.bundle_start + run.bundle_count; ++b) {
      const FusedFanoutBundle& bundle = fanout.bundles[b];
      // The absent marker gets its own message and is tested before the bounds check. There is no
      // implied factor of one: a bundle must name its factor.
      if (bundle.exact_factor == kDirectRowAbsent) [[unlikely]] {
        refuse_fused("fused contribution fanout requires an explicit destination factor");
      }
      // This runs before the rows are looked at, so even a bundle with no rows needs a valid
      // factor.
      if (bundle.exact_factor >= factors.count || factors.re == nullptr || factors.im == nullptr) [[unlikely]] {
        refuse_fused("fused contribution fanout factor is out of bounds");
      }
      const intrinsic::Complex f{factors.re[bundle.exact_factor], factors.im[bundle.exact_factor]};
      // The rows are checked against the whole group, not against the run's own row range. An
      // empty bundle passes and writes nothing.
      check_fused_range(bundle.row_start, bundle.row_count, fanout.row_count,
                        "fused fanout bundle row range overflows usize",
                        "fused fanout bundle row range is out of bounds");
      // `value` is generic because its type depends on the form. The AVX2 factor switch
      // instantiates this body for each of its cases.
      with_bundle_factor(f, scaled, [&](const auto& value) __attribute__((always_inline)) {
        for (std::uint64_t k = bundle.row_start; k < bundle.row_start + bundle.row_count; ++k) {
          const DirectContributionRow& row = fanout.rows[k];
          // Checked row by row just before the write, so rows handled earlier have already been
          // stored when a later one fails.
          TRINDLE_INVARIANT(fused_components_inside(row.destination, D, pitch, workspace.current_len),
                            "fused fanout destination components");
          write_run_value<D>(workspace, row.destination, pitch, value,
                             (row.flags & kDirectContributionOverwrite) != 0);
        }
      });
    }
  }
}

// The shared body is force-inlined into this function, so its AVX-512 calls sit inside a function
// marked for that instruction set. Call it only after the dispatch has reported AVX-512 and the
// pitch is known to be 1.
template <class Intrinsic>
TRINDLE_DIRECT_AVX512 void avx512_fused_fanout_runs(const DirectWorkspaceView& workspace,
                                                    const DirectMomentumView& momenta,
                                                    const DirectSplitPlanes& factors, const FusedFanoutView& fanout,
                                                    const intrinsic::Complex& s) {
  fused_fanout_runs<Intrinsic, Avx512Form>(workspace, momenta, factors, fanout, s);
}

// The AVX2 counterpart, with the same requirement: AVX2 reported by the dispatch, and pitch 1.
template <class Intrinsic>
TRINDLE_DIRECT_AVX2 void avx2_fused_fanout_runs(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                                const DirectSplitPlanes& factors, const FusedFanoutView& fanout,
                                                const intrinsic::Complex& s) {
  fused_fanout_runs<Intrinsic, Avx2Form>(workspace, momenta, factors, fanout, s);
}

template <class Intrinsic>
void run_fused_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                      const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                      const DirectSplitPlanes& factors, const FusedFanoutView& fanout) {
  if constexpr (Intrinsic::kMomenta) {
    // The pitch of the current planes is also used to index the momenta, so the two strides must
    // agree; four components are required because the loads take four planes per momentum.
    if (momenta.momenta == nullptr || momenta.lorentz_component_count != 4 ||
        momenta.point_pitch != workspace.point_pitch) {
      throw TrindleError::evaluation("color-ordered fused fanout requires four-component momenta at the arena point "
                                     "stride");
    }
  }
  std::complex<double> effective;
  // The scale is resolved before the test for an empty fanout, so an unavailable scale is reported
  // even when there are no runs.
  if (resolve_intrinsic_scale(scale, parameters, effective) != kDirectStatusOk) {
    throw TrindleError::evaluation("fused contribution fanout scale is unavailable");
  }
  if (fanout.run_count == 0) return;
  // Rows or bundles may be null when their count is zero, since the range checks then admit no
  // access to them. Runs must be non-null because at least one exists at this point.
  TRINDLE_INVARIANT(workspace.current_re != nullptr && workspace.current_im != nullptr && fanout.runs != nullptr &&
                        (fanout.rows != nullptr || fanout.row_count == 0) &&
                        (fanout.bundles != nullptr || fanout.bundle_count == 0),
                    "fused fanout arena");
  const intrinsic::Complex s{effective.real(), effective.imag()};
  // With a larger pitch the components of an object are not adjacent, so the register loads would
  // pick up other points. Those workspaces, and machines without a lane instruction set, fall
  // through to the scalar form.
  if (workspace.point_pitch == 1) {
    switch (one_point_lane_isa()) {
      case LaneIsa::avx512: return avx512_fused_fanout_runs<Intrinsic>(workspace, momenta, factors, fanout, s);
      case LaneIsa::avx2: return avx2_fused_fanout_runs<Intrinsic>(workspace, momenta, factors, fanout, s);
      case LaneIsa::baseline: break;
    }
  }
  fused_fanout_runs<Intrinsic, ScalarForm>(workspace, momenta, factors, fanout, s);
}

}  // namespace

// The one kernel here that needs momenta: it refuses a missing, wrongly sized or differently
// strided momentum view before doing anything else.
void fused_color_ordered_three_vector_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                                             const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                             const DirectSplitPlanes& factors, const FusedFanoutView& fanout) {
  run_fused_fanout<FusedThreeVector>(scale, workspace, momenta, parameters, factors, fanout);
}

// Accepts the momenta to keep the common kernel signature but does not check or read their data.
// Each row needs a six-component parent0 and a four-component parent1.
void fused_antisymmetric_tensor_vector_fanout(const DirectIntrinsicScale& scale,
                                              const DirectWorkspaceView& workspace,
                                              const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                              const DirectSplitPlanes& factors, const FusedFanoutView& fanout) {
  run_fused_fanout<FusedTensorVector>(scale, workspace, momenta, parameters, factors, fanout);
}

// Also ignores the momenta. It writes six components per destination, so destinations must be laid
// out for six although the parents have four.
void fused_vector_wedge_vector_fanout(const DirectIntrinsicScale& scale, const DirectWorkspaceView& workspace,
                                      const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                      const DirectSplitPlanes& factors, const FusedFanoutView& fanout) {
  run_fused_fanout<FusedWedge>(scale, workspace, momenta, parameters, factors, fanout);
}

}  // namespace trindle
