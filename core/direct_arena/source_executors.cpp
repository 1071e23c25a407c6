/*
 * Fills the current planes of a workspace with external wavefunctions, each scaled by a complex
 * factor. A source is handled by finding its state, checking its indices against the views,
 * reading the momentum at a point, evaluating the wavefunction and storing real and imaginary
 * parts in separate planes. Row sources write factor times wavefunction directly, while the union
 * fill and the cold-bound evaluator spread the components through embeddings. Row sources at one
 * point can also be resolved ahead, so that a run compares the largest extents once instead of
 * checking each row. The executors report status codes and the cold-bound evaluator throws;
 * neither undoes what it wrote before a failure.
 */
#include "direct_arena/source_executors.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <span>
#include <utility>

#include "common/error.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "arena_plan/cold_bound_union_source_error.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {
namespace {

using SourceWavefunction = std::array<std::complex<double>, 16>;

// RefusedSpin2 comes only from source_wavefunction, at evaluation; the other refusals come only
// from source_state_supported, before any momentum is read.
enum class SourceWave : std::uint8_t { Ok, SelfConjugateWeyl, SelfConjugateDirac, RefusedSpin2, UnknownKind };

// Whether a state's kind and orientation have a wavefunction at all: known kinds, and particle or
// antiparticle orientation for the fermions.
SourceWave source_state_supported(std::uint8_t kind, std::uint8_t orientation) noexcept {
  // Must run before source_wavefunction, whose default branch treats whatever is not 0 to 3 as
  // spin 2. Kind 5 would otherwise be evaluated as a tensor.
  if (kind > 4) return SourceWave::UnknownKind;
  // source_wavefunction tests only for orientation 0 and takes the rest as antiparticle, so an
  // orientation of 2 has to be stopped here. The same holds for kind 2; the remaining kinds ignore
  // orientation.
  if (kind == 1 && orientation > 1) return SourceWave::SelfConjugateWeyl;
  if (kind == 2 && orientation > 1) return SourceWave::SelfConjugateDirac;
  return SourceWave::Ok;
}

// The wavefunction of a supported state at momentum p; only a refused spin-2 helicity fails.
// `w` holds at least the kind's components.
SourceWave source_wavefunction(std::uint8_t kind, std::uint8_t orientation, std::int32_t helicity,
                               std::int32_t chirality, double mass, const std::array<double, 4>& p,
                               std::span<std::complex<double>> w) noexcept {
  // Each branch fills just the first components of `w`: 1, 2, 4, 4 and 16 for kinds 0 to 4.
  // Chirality matters only for kind 1, and kinds 0 and 1 do not use the mass.
  switch (kind) {
    case 0:
      w[0] = {1.0, 0.0};
      return SourceWave::Ok;
    case 1:
      if (orientation == 0) {
        massless_particle_spinor(p, helicity, chirality, std::span<std::complex<double>, 2>(w.data(), 2));
      } else {
        massless_antiparticle_spinor(p, helicity, chirality, std::span<std::complex<double>, 2>(w.data(), 2));
      }
      return SourceWave::Ok;
    case 2:
      if (orientation == 0) {
        massive_particle_spinor(p, helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      } else {
        massive_antiparticle_spinor(p, helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      }
      return SourceWave::Ok;
    case 3:
      // An exact comparison: only a mass of zero takes the massless form, and a tiny non-zero mass
      // still goes to the massive routine.
      if (mass != 0.0) {
        massive_polarization_vector(p, helicity, mass, std::span<std::complex<double>, 4>(w.data(), 4));
      } else {
        massless_polarization_vector(p, helicity, std::span<std::complex<double>, 4>(w.data(), 4));
      }
      return SourceWave::Ok;
    default:
      // The function is noexcept, so an exception leaving it would end the program; it becomes a
      // status here. The copy writes 16 components, so a 4-component buffer must not reach this
      // branch.
      try {
        const SourceWavefunction tensor = spin2_polarization_tensor(p, helicity, mass);
        std::copy(tensor.begin(), tensor.end(), w.begin());
      } catch (...) {
        return SourceWave::RefusedSpin2;
      }
      return SourceWave::Ok;
  }
}

// Reads without a bounds check, so callers first establish that the plane fits. With pitch 8,
// plane 2 and point 3 the base is 4 x 2 x 8 + 3 = 67, and the four components sit at 67, 75, 83
// and 91.
std::array<double, 4> source_momentum(const DirectMomentumView& momenta, std::uint32_t plane,
                                      std::uint64_t point) noexcept {
  const double* base = momenta.momenta + 4 * std::uint64_t{plane} * momenta.point_pitch + point;
  const std::uint64_t pitch = momenta.point_pitch;
  return {base[0], base[pitch], base[2 * pitch], base[3 * pitch]};
}

// (first + count) x pitch <= length, without overflow.
bool source_planes_fit(std::uint64_t first, std::uint64_t count, std::uint64_t pitch, std::uint64_t length) noexcept {
  // `end` holds first the plane sum and then its product with the pitch. Planes 3 to 6 (first 3,
  // count 4) at pitch 8 need a length of at least 56. A wrapped sum or product counts as not
  // fitting.
  std::uint64_t end = 0;
  return !__builtin_add_overflow(first, count, &end) && !__builtin_mul_overflow(end, pitch, &end) && end <= length;
}

// The mass of a state (0, or the real part of its model parameter), or false when the parameter
// is missing.
bool source_mass(std::uint32_t mass_tag, std::uint32_t parameter, const DirectSplitPlanes& parameters,
                 double& mass) noexcept {
  // A tag other than 1 never touches the parameter planes, so they may be null or empty for
  // massless states. With tag 1 the null test is needed here, because source_views_valid does not
  // look at the parameters.
  if (mass_tag != 1) {
    mass = 0.0;
    return true;
  }
  if (parameter >= parameters.count || parameters.re == nullptr) return false;
  mass = parameters.re[parameter];
  return true;
}

// The common call checks of the two source executors (status 2).
bool source_views_valid(std::uint64_t point_count, const DirectWorkspaceView& workspace,
                        const DirectMomentumView& momenta, const DirectSplitPlanes& factors) noexcept {
  // One pitch strides both currents and momenta, so the two views must agree on it. The pitch may
  // exceed the point count, leaving unused room in each plane. A zero point count passes here; the
  // entries that take a count refuse it themselves.
  return point_count <= workspace.point_pitch && momenta.point_pitch == workspace.point_pitch &&
         momenta.lorentz_component_count == 4 && workspace.current_re != nullptr &&
         workspace.current_im != nullptr && momenta.momenta != nullptr && factors.re != nullptr &&
         factors.im != nullptr;
}

// f x w over the N components at `destination`, point j, with the rounding of the scaled writes
// of the interaction routines. In bounds: the row's checks bound (destination + N) x pitch by the
// planes' length, and j by the pitch.
template <std::uint32_t N>
inline void write_source_components(const DirectWorkspaceView& workspace, std::uint32_t destination,
                                    std::uint64_t j, const std::complex<double>* w, double f_re,
                                    double f_im) noexcept {
  // Component c at point j lives at c x pitch + j, so consecutive components of one point are a
  // pitch apart.
  const std::uint64_t pitch = workspace.point_pitch;
  double* re = workspace.current_re + std::uint64_t{destination} * pitch + j;
  double* im = workspace.current_im + std::uint64_t{destination} * pitch + j;
  if constexpr (N % 2 == 0) {
    // The two ranges overlap exactly when each starts before the other ends, and then the scalar
    // loop below is used. std::less orders pointers into different arrays, where a plain < gives
    // an unspecified result. An odd N has no whole pairs, so N = 1 leaves this branch out.
    if (pitch == 1 && !(std::less<const double*>()(re, im + N) && std::less<const double*>()(im, re + N))) {
      // The components side by side (and the real and imaginary ones apart, so that the order of
      // the stores does not matter): two at a time, as the lanes of two-lane registers.
      const __m128d kr = _mm_set1_pd(f_re), ki = _mm_set1_pd(f_im);
      // The standard lets an array of std::complex<double> be read as doubles with real and
      // imaginary parts alternating, so component k starts at double 2k.
      const double* values = reinterpret_cast<const double*>(w);
      for (std::uint32_t k = 0; k < N; k += 2) {
        const __m128d a = _mm_loadu_pd(values + 2 * k), b = _mm_loadu_pd(values + 2 * k + 2);
        // Turns (re0, im0) and (re1, im1) into (re0, re1) and (im0, im1), so that each register
        // holds one kind of part for two components.
        const __m128d x_re = _mm_unpacklo_pd(a, b), x_im = _mm_unpackhi_pd(a, b);
        _mm_storeu_pd(re + k, _mm_sub_pd(_mm_mul_pd(kr, x_re), _mm_mul_pd(ki, x_im)));
        _mm_storeu_pd(im + k, _mm_add_pd(_mm_mul_pd(kr, x_im), _mm_mul_pd(ki, x_re)));
      }
      return;
    }
  }
  // The same products and sums as in the paired path. For f = 2 + 3i and w = 1 + 4i the real part
  // is 2 - 12 = -10 and the imaginary part 8 + 3 = 11.
  for (std::uint32_t k = 0; k < N; ++k) {
    re[k * pitch] = f_re * w[k].real() - f_im * w[k].imag();
    im[k * pitch] = f_re * w[k].imag() + f_im * w[k].real();
  }
}

// The same for the n components of a kind's wavefunction (1, 2, 4 or 16).
inline void write_source_value(const DirectWorkspaceView& workspace, std::uint32_t destination, std::uint32_t n,
                               std::uint64_t j, std::span<const std::complex<double>> w, double f_re,
                               double f_im) noexcept {
  // Makes the count a compile-time constant for the loops. A count other than 1, 2 or 4 writes 16
  // components, so `n` must be the one for which the destination planes were checked, and zero
  // must be refused earlier.
  switch (n) {
    case 1: return write_source_components<1>(workspace, destination, j, w.data(), f_re, f_im);
    case 2: return write_source_components<2>(workspace, destination, j, w.data(), f_re, f_im);
    case 4: return write_source_components<4>(workspace, destination, j, w.data(), f_re, f_im);
    default: return write_source_components<16>(workspace, destination, j, w.data(), f_re, f_im);
  }
}

// The `point_count` points of one source row whose state passed its checks, in a wavefunction of
// N components (4 for every kind but spin 2): kDirectStatusOk, or the first failing status.
template <std::size_t N>
std::int32_t source_row_points(const DirectSourceRow& row, const DirectSourceStateDescriptor& state, std::uint32_t n,
                               double mass, double f_re, double f_im, std::uint64_t point_count,
                               const DirectWorkspaceView& workspace, const DirectMomentumView& momenta) noexcept {
  // Left unset: the state's wavefunction writes every component the row then reads.
  alignas(std::complex<double>) std::byte storage[N * sizeof(std::complex<double>)];
  // An array of std::complex would be zeroed by its default constructor; raw bytes skip that for
  // each row. N must cover the kind, since source_wavefunction writes through `w` without knowing
  // its size.
  const std::span<std::complex<double>, N> w(std::launder(reinterpret_cast<std::complex<double>*>(storage)), N);
  for (std::uint64_t j = 0; j < point_count; ++j) {
    const std::array<double, 4> p = source_momentum(momenta, row.momentum_form, j);
    if (source_wavefunction(state.wavefunction_kind, state.orientation, state.helicity, state.chirality, mass, p, w) !=
        SourceWave::Ok) {
      // Points before j have already been written when a spin-2 helicity is refused.
      return kDirectStatusUnsupported;
    }
    write_source_value(workspace, row.destination, n, j, w, f_re, f_im);
  }
  return kDirectStatusOk;
}

// The plain four-product formula, without the recovery of NaN and infinity that the std::complex
// operator may add. For example (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
std::complex<double> source_complex_product(const std::complex<double>& a, const std::complex<double>& b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

// Takes ownership of the templates and requires the states of each to be strictly ascending by
// key. Comparing neighbours is enough for the whole list, and equal keys fail as well, so a key
// names at most one state in its template. An empty template passes.
OnTheFlySourceDomainBinding::OnTheFlySourceDomainBinding(std::vector<std::vector<DirectSourceStateRecord>> templates)
    : templates_(std::move(templates)) {
  // Reads the member and not the parameter, which has been moved from by now.
  for (const auto& states : templates_) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      TRINDLE_INVARIANT(i == 0 || source_state_key_less(states[i - 1].key, states[i].key),
                        "source-domain binding states");
    }
  }
}

namespace {

// A row's checks before it runs at `pitch`, in order (its state in its template, the state's kind,
// its indices and planes, the kind's support): kDirectStatusOk with the state, its component count
// and its mass, or the status that refuses the row.
[[gnu::always_inline]] inline std::int32_t check_source_row(
    const OnTheFlySourceDomainBinding& binding, const DirectSourceRow& row, std::uint64_t pitch,
    const DirectWorkspaceView& workspace, const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
    const DirectSplitPlanes& factors, DirectSourceStateDescriptor& state, std::uint32_t& n, double& mass) noexcept {
  // The index has to be checked before `states` is asked for that template. The order of all these
  // checks also decides which status a row with several faults reports.
  if (row.template_index >= binding.template_count()) return kDirectStatusOutOfRange;
  const auto states = binding.states(row.template_index);
  state = find_source_state_descriptor(states.data(), states.size(), DirectSourceStateKey::spin_state(row.spin_state));
  if (!state.found()) return kDirectStatusOutOfRange;
  n = source_wavefunction_components(state.wavefunction_kind);
  // A zero count has to stop here: write_source_value would take it for 16, and the plane check
  // below would pass it with no room for any component.
  if (n == 0) return kDirectStatusUnsupported;
  mass = 0.0;
  // The plane check uses the n just found: destination 6 with 4 components at pitch 8 needs (6 +
  // 4) x 8 = 80 scalars. A momentum form must lie below the plane count and also within the
  // scalars of the view, because the two are separate fields.
  if (row.momentum_form >= momenta.momentum_plane_count || row.exact_factor >= factors.count ||
      !source_planes_fit(row.destination, n, pitch, workspace.current_len) ||
      !source_planes_fit(4 * std::uint64_t{row.momentum_form}, 4, pitch, momenta.scalar_count) ||
      !source_mass(state.mass_tag, state.mass_parameter, parameters, mass)) {
    return kDirectStatusOutOfRange;
  }
  if (source_state_supported(state.wavefunction_kind, state.orientation) != SourceWave::Ok) {
    return kDirectStatusUnsupported;
  }
  return kDirectStatusOk;
}

// The rows of a point alone on the packed layout (pitch 1), as `source_rows` runs them: the same
// checks, at pitch 1, then each row's wavefunction at its momentum's four components, written.
std::int32_t source_rows_one_point(const OnTheFlySourceDomainBinding& binding, const DirectSourceRow* row,
                                   std::uint64_t row_count, const DirectWorkspaceView& workspace,
                                   const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                   const DirectSplitPlanes& factors) noexcept {
  // Left unset: a state's wavefunction writes every component the row then reads.
  alignas(std::complex<double>) std::byte storage[16 * sizeof(std::complex<double>)];
  // One buffer of the widest kind serves all rows. A row reads only its own n components, so what
  // a wider row left behind is not seen.
  const std::span<std::complex<double>, 16> w(std::launder(reinterpret_cast<std::complex<double>*>(storage)), 16);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    DirectSourceStateDescriptor state;
    std::uint32_t n = 0;
    double mass = 0.0;
    // Each row is checked just before it runs, so a refused row leaves the earlier rows written
    // and the later ones untouched.
    if (const std::int32_t status =
            check_source_row(binding, *row, 1, workspace, momenta, parameters, factors, state, n, mass);
        status != kDirectStatusOk) {
      return status;
    }
    // At pitch 1 the four components of a momentum are adjacent: form 2 occupies scalars 8 to 11.
    // This is source_momentum with pitch 1 and point 0.
    const double* k = momenta.momenta + 4 * std::uint64_t{row->momentum_form};
    const std::array<double, 4> p{k[0], k[1], k[2], k[3]};
    if (source_wavefunction(state.wavefunction_kind, state.orientation, state.helicity, state.chirality, mass, p, w) !=
        SourceWave::Ok) {
      return kDirectStatusUnsupported;
    }
    write_source_value(workspace, row->destination, n, 0, w, factors.re[row->exact_factor],
                       factors.im[row->exact_factor]);
  }
  return kDirectStatusOk;
}

// The shared body of the row executor. It works row by row and covers all points of a row before
// moving on, so state lookup and checks happen once per row and not once per point.
std::int32_t source_rows(void* context, const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                         const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                         const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) noexcept {
  if (context == nullptr) return kDirectStatusNullContext;
  if (rows == nullptr || row_count == 0 || point_count == 0 ||
      !source_views_valid(point_count, workspace, momenta, factors)) {
    return kDirectStatusInvalidCall;
  }
  // The cast is unchecked: the context must point to an OnTheFlySourceDomainBinding, and `rows` to
  // `row_count` consecutive DirectSourceRow values. The binding is only read.
  const auto& binding = *static_cast<const OnTheFlySourceDomainBinding*>(context);
  const std::uint64_t pitch = workspace.point_pitch;
  const auto* row = static_cast<const DirectSourceRow*>(rows);
  // Both conditions are needed. A single point in a workspace of larger pitch has its components
  // spread apart and takes the general loop.
  if (point_count == 1 && pitch == 1) {
    return source_rows_one_point(binding, row, row_count, workspace, momenta, parameters, factors);
  }
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    DirectSourceStateDescriptor state;
    std::uint32_t n = 0;
    double mass = 0.0;
    if (const std::int32_t status =
            check_source_row(binding, *row, pitch, workspace, momenta, parameters, factors, state, n, mass);
        status != kDirectStatusOk) {
      return status;
    }
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    // Only spin 2 has more than 4 components, so other rows work in a buffer of 4 values instead
    // of 16.
    const std::int32_t status =
        n > 4 ? source_row_points<16>(*row, state, n, mass, f_re, f_im, point_count, workspace, momenta)
              : source_row_points<4>(*row, state, n, mass, f_re, f_im, point_count, workspace, momenta);
    if (status != kDirectStatusOk) return status;
  }
  return kDirectStatusOk;
}

}  // namespace

extern "C" {

// The entry with C linkage takes its views by value and passes them on by reference.
// source_executor_by_reference maps it to source_rows, so a caller can go there directly without
// copying the views.
std::int32_t execute_source_rows(void* context, const void* rows, std::uint64_t row_count,
                                 std::uint64_t point_count, DirectWorkspaceView workspace,
                                 DirectMomentumView momenta, DirectSplitPlanes parameters,
                                 DirectSplitPlanes factors) noexcept {
  return source_rows(context, rows, row_count, point_count, workspace, momenta, parameters, factors);
}

// Fills one source per external slot: the selection names a variant, the variant names a row and a
// runtime variant, and those two find the state in the row's template. The parameter `source_rows`
// hides the function of that name inside this body. A failure leaves the slots before it written.
std::int32_t execute_union_source_fill(void* context, const DirectSourceRow* source_rows, std::uint32_t row_count,
                                       const DirectSourceDispatchVariant* variants, std::uint32_t variant_count,
                                       const DirectSourceEmbedding* embeddings, DirectWorkspaceView workspace,
                                       DirectMomentumView momenta, DirectSplitPlanes parameters,
                                       DirectSplitPlanes factors, std::uint32_t embedding_count,
                                       const DirectResolvedSourceSelection* selections,
                                       std::uint32_t selection_count, std::uint32_t point_count) noexcept {
  if (context == nullptr) return kDirectStatusNullContext;
  if (source_rows == nullptr || variants == nullptr || embeddings == nullptr || selections == nullptr ||
      point_count == 0 || selection_count == 0 || embedding_count == 0 || variant_count == 0 || row_count == 0 ||
      !source_views_valid(point_count, workspace, momenta, factors)) {
    return kDirectStatusInvalidCall;
  }
  const auto& binding = *static_cast<const OnTheFlySourceDomainBinding*>(context);
  const std::uint64_t pitch = workspace.point_pitch;
  // Holds 16 values, enough for spin 2, and is reused for every slot and point.
  SourceWavefunction w{};
  for (std::uint32_t t = 0; t < selection_count; ++t) {
    const DirectResolvedSourceSelection& selection = selections[t];
    // Selections must list the slots 0, 1, 2 and so on in order, without gap or repeat; the row
    // chosen for a slot must name that same slot.
    if (selection.slot != t) return kDirectStatusInvalidCall;
    if (selection.variant >= variant_count) return kDirectStatusOutOfRange;
    const DirectSourceDispatchVariant& variant = variants[selection.variant];
    if (variant.source_row >= row_count) return kDirectStatusOutOfRange;
    const DirectSourceRow& row = source_rows[variant.source_row];
    if (row.external_slot != t) return kDirectStatusOutOfRange;

    if (row.template_index != variant.domain || row.momentum_form >= momenta.momentum_plane_count ||
        row.exact_factor >= factors.count || variant.crossing_factor >= factors.count) {
      return kDirectStatusOutOfRange;
    }
    // The row's own factor is not multiplied in below, where only the embedding factors and the
    // crossing factor enter. Anything but exactly 1 + 0i would therefore be lost, and is refused.
    if (factors.re[row.exact_factor] != 1.0 || factors.im[row.exact_factor] != 0.0) return kDirectStatusUnsupported;

    if (row.template_index >= binding.template_count()) return kDirectStatusOutOfRange;
    const auto states = binding.states(row.template_index);
    // Here the state is keyed by the row's index and the runtime variant, whereas the row executor
    // looks it up by spin state.
    const DirectSourceStateDescriptor state =
        find_source_state_descriptor(states.data(), states.size(),
                                     DirectSourceStateKey::runtime_variant(variant.source_row, variant.runtime_variant));
    if (!state.found()) return kDirectStatusOutOfRange;
    const std::uint32_t n = source_wavefunction_components(state.wavefunction_kind);
    // The binding and the variant table each describe the state, and they must agree on the
    // crossed spin state and on the number of components.
    if (state.crossed_spin_state != variant.crossed_spin_state || n != variant.projection_count) {
      return kDirectStatusUnsupported;
    }

    std::uint64_t embedding_end = 0;
    double mass = 0.0;
    // The planes written are counted by embeddings and not by n, because a 2-component spinor may
    // be spread over 4 planes with two of them zero. Embeddings starting at 10 with count 4 end at
    // 14, which must not exceed the table's size.
    if (__builtin_add_overflow(variant.embedding_start, std::uint64_t{variant.embedding_count}, &embedding_end) ||
        embedding_end > embedding_count ||
        !source_planes_fit(row.destination, variant.embedding_count, pitch, workspace.current_len) ||
        !source_planes_fit(4 * std::uint64_t{row.momentum_form}, 4, pitch, momenta.scalar_count) ||
        !source_mass(state.mass_tag, state.mass_parameter, parameters, mass)) {
      return kDirectStatusOutOfRange;
    }
    // A state and a variant that both claim zero components pass the comparison above, so n is
    // tested on its own.
    if (n == 0 || source_state_supported(state.wavefunction_kind, state.orientation) != SourceWave::Ok) {
      return kDirectStatusUnsupported;
    }
    const std::span<const DirectSourceEmbedding> variant_embeddings(embeddings + variant.embedding_start,
                                                                    variant.embedding_count);
    // Read once per slot, since it is the same for all points and embeddings of the variant.
    const std::complex<double> crossing(factors.re[variant.crossing_factor], factors.im[variant.crossing_factor]);
    for (std::uint32_t j = 0; j < point_count; ++j) {
      const std::array<double, 4> p = source_momentum(momenta, row.momentum_form, j);
      if (source_wavefunction(state.wavefunction_kind, state.orientation, state.helicity, state.chirality, mass, p,
                              w) != SourceWave::Ok) {
        return kDirectStatusUnsupported;
      }
      // The span is cut to n values, so an embedding that names a component past them is refused
      // instead of reading leftovers of another slot. A non-zero status is returned unchanged.
      if (const std::uint8_t status = write_union_embedding_components(
              workspace, row.destination, j, variant_embeddings, factors, crossing,
              std::span<const std::complex<double>>(w.data(), n))) {
        return status;
      }
    }
  }
  return kDirectStatusOk;
}

}  // extern "C"

// Recognises just the one entry by its address; null tells the caller to keep using the function
// it has.
DirectExecutorByReference source_executor_by_reference(DirectExecutorFn entry) noexcept {
  return entry == &execute_source_rows ? &source_rows : nullptr;
}

// Does the lookups that depend only on the rows and the binding, ahead of any run. `states` and
// `components` run parallel to `rows`. The first row that cannot be resolved ends the work early,
// and the run then takes the checked path, which reports the status.
OnePointSourceRows resolve_source_rows_at_one_point(const OnTheFlySourceDomainBinding& binding,
                                                    std::span<const DirectSourceRow> rows) {
  OnePointSourceRows resolved;
  resolved.rows.assign(rows.begin(), rows.end());
  resolved.states.reserve(rows.size());
  resolved.components.reserve(rows.size());
  for (const DirectSourceRow& row : rows) {
    if (row.template_index >= binding.template_count()) return resolved;
    const auto states = binding.states(row.template_index);
    const DirectSourceStateDescriptor state =
        find_source_state_descriptor(states.data(), states.size(), DirectSourceStateKey::spin_state(row.spin_state));
    const std::uint32_t n = state.found() ? source_wavefunction_components(state.wavefunction_kind) : 0;
    if (n == 0 || source_state_supported(state.wavefunction_kind, state.orientation) != SourceWave::Ok) return resolved;
    resolved.states.push_back(state);
    resolved.components.push_back(n);
    // Keeps the largest end over all rows, so that one comparison covers them. A row at 0 with 4
    // components and one at 6 with 2 give max(4, 8) = 8 planes.
    resolved.destination_end = std::max(resolved.destination_end, std::uint64_t{row.destination} + n);
    resolved.momentum_form_end = std::max(resolved.momentum_form_end, std::uint64_t{row.momentum_form} + 1);
    resolved.factor_end = std::max(resolved.factor_end, std::uint64_t{row.exact_factor} + 1);
  }
  // Set only once every row has passed, because until then `states` and `components` may be
  // shorter than `rows`.
  resolved.resolved = true;
  return resolved;
}

// Runs the resolved rows at a single point. The binding must be the one the rows were resolved
// with: the fast path takes the stored states and does not consult it again.
std::int32_t run_source_rows_at_one_point(const OnTheFlySourceDomainBinding& binding,
                                          const OnePointSourceRows& resolved, const DirectWorkspaceView& workspace,
                                          const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                          const DirectSplitPlanes& factors) noexcept {
  const std::uint64_t row_count = resolved.rows.size();
  // What every row's checks bound, checked once (a row's checks pass where the largest pass).
  const bool reached = resolved.resolved && row_count != 0 && source_views_valid(1, workspace, momenta, factors) &&
                       workspace.point_pitch == 1 && resolved.destination_end <= workspace.current_len &&
                       resolved.momentum_form_end <= momenta.momentum_plane_count &&
                       4 * resolved.momentum_form_end <= momenta.scalar_count && resolved.factor_end <= factors.count;
  // Whatever fails the joint test goes through source_rows, which finds the exact status or, for a
  // pitch above 1, still does the work. An empty row list ends there as an invalid call. The
  // const_cast only satisfies the void pointer; source_rows casts back to const.
  if (!reached) {
    return source_rows(const_cast<OnTheFlySourceDomainBinding*>(&binding), resolved.rows.data(), row_count, 1,
                       workspace, momenta, parameters, factors);
  }
  // Left unset: a state's wavefunction writes every component the row then reads.
  alignas(std::complex<double>) std::byte storage[16 * sizeof(std::complex<double>)];
  const std::span<std::complex<double>, 16> w(std::launder(reinterpret_cast<std::complex<double>*>(storage)), 16);
  for (std::uint64_t r = 0; r < row_count; ++r) {
    const DirectSourceRow& row = resolved.rows[r];
    const DirectSourceStateDescriptor& state = resolved.states[r];
    double mass = 0.0;
    // The mass is looked up at each run because parameter values may differ between runs. Its
    // index is not among the extents compared above, so it is checked here, after earlier rows
    // have been written.
    if (!source_mass(state.mass_tag, state.mass_parameter, parameters, mass)) return kDirectStatusOutOfRange;
    const double* k = momenta.momenta + 4 * std::uint64_t{row.momentum_form};
    const std::array<double, 4> p{k[0], k[1], k[2], k[3]};
    if (source_wavefunction(state.wavefunction_kind, state.orientation, state.helicity, state.chirality, mass, p, w) !=
        SourceWave::Ok) {
      return kDirectStatusUnsupported;
    }
    write_source_value(workspace, row.destination, resolved.components[r], 0, w, factors.re[row.exact_factor],
                       factors.im[row.exact_factor]);
  }
  return kDirectStatusOk;
}

// Writes one plane per embedding at a single point, returning 0 on success and 4 on the first
// embedding that fails a check. Components before the failing one stay written.
std::uint8_t write_union_embedding_components(const DirectWorkspaceView& workspace, std::uint32_t destination,
                                              std::uint32_t point, std::span<const DirectSourceEmbedding> embeddings,
                                              const DirectSplitPlanes& factors, std::complex<double> crossing,
                                              std::span<const std::complex<double>> wavefunction) noexcept {
  for (std::size_t e = 0; e < embeddings.size(); ++e) {
    const DirectSourceEmbedding& embedding = embeddings[e];
    // The embeddings must be dense and in order, entry e describing plane destination + e. The
    // factor index is checked even for an entry without a source component.
    if (embedding.full_component != e || embedding.factor >= factors.count || factors.re == nullptr ||
        factors.im == nullptr) {
      return 4;
    }
    std::uint64_t index = 0;
    // Computes (destination + e) x pitch + point with overflow checks: destination 5, e = 2, pitch
    // 8 and point 3 give 59. The bound is tested here as well, so a direct caller needs no check
    // of its own.
    if (__builtin_mul_overflow(std::uint64_t{destination} + e, std::uint64_t{workspace.point_pitch}, &index) ||
        __builtin_add_overflow(index, std::uint64_t{point}, &index) || index >= workspace.current_len) {
      return 4;
    }
    // Starts at zero, and an absent source component stores that zero, so the plane does not keep
    // a value from an earlier fill.
    std::complex<double> value;
    if (embedding.source_component != kDirectRowAbsent) {
      if (embedding.source_component >= wavefunction.size()) return 4;
      const std::complex<double> g(factors.re[embedding.factor], factors.im[embedding.factor]);
      // Floating-point products are not associative, so the grouping (factor x crossing) x
      // component fixes the last bits of the result.
      value = source_complex_product(source_complex_product(g, crossing), wavefunction[embedding.source_component]);
    }
    workspace.current_re[index] = value.real();
    workspace.current_im[index] = value.imag();
  }
  return 0;
}

// Checks once everything that depends only on the bound tables, so that `evaluate` can index them
// without further tests. The counts stored here are also the exact shape that later views must
// have.
ColdBoundUnionSourceEvaluator::ColdBoundUnionSourceEvaluator(std::uint32_t current_components,
                                                             std::uint32_t momentum_planes, std::uint32_t parameters,
                                                             std::vector<ColdBoundSourceEntry> entries,
                                                             std::vector<ColdBoundSourceEmbedding> embeddings)
    : current_components_(current_components),
      momentum_planes_(momentum_planes),
      parameters_(parameters),
      entries_(std::move(entries)),
      embeddings_(std::move(embeddings)) {
  for (const ColdBoundSourceEntry& entry : entries_) {
    const std::uint32_t n = source_wavefunction_components(entry.wavefunction_kind);
    // Added in 64 bits, so a large start plus count cannot wrap round and pass the comparison.
    const std::uint64_t embedding_end = std::uint64_t{entry.embedding_start} + entry.embedding_count;
    TRINDLE_INVARIANT(n != 0 && entry.momentum_plane < momentum_planes_ &&
                          (entry.mass_tag != 1 || entry.mass_parameter < parameters_) &&
                          embedding_end <= embeddings_.size() &&
                          std::uint64_t{entry.destination} + entry.embedding_count <= current_components_,
                      "cold-bound union source entry");
    // `evaluate` indexes the wavefunction buffer with this number unchecked. A component at or
    // past n would read a value the current state did not write.
    for (std::uint64_t e = entry.embedding_start; e < embedding_end; ++e) {
      const std::uint32_t source = embeddings_[e].source_component;
      TRINDLE_INVARIANT(source == kDirectRowAbsent || source < n, "cold-bound union source embedding");
    }
  }
}

// Evaluates all entries for the first `point_count` points. The shape is settled before anything
// is written, but an unsupported orientation or a refused spin-2 state throws midway, with earlier
// entries already stored.
void ColdBoundUnionSourceEvaluator::evaluate(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                             const DirectSplitPlanes& parameters, std::uint32_t point_count) const {
  const std::uint64_t pitch = workspace.point_pitch;
  std::uint64_t momentum_scalars = 0;
  // The expected length of the momentum view, 4 components per plane at the given pitch: 3 planes
  // at pitch 8 make 96 scalars.
  if (!checked_mul(std::uint64_t{momentum_planes_} * 4, pitch, momentum_scalars)) {
    throw err_cold_bound_union_source("momentum arena shape overflows u64");
  }
  // Lengths and counts must match exactly, not merely suffice, since the constructor's checks hold
  // for these counts alone. The parameter plane may be null only when no parameters were bound.
  if (point_count == 0 || point_count > pitch || workspace.current_re == nullptr ||
      workspace.current_im == nullptr || workspace.current_len != pitch * current_components_ ||
      momenta.momenta == nullptr || momenta.point_pitch != pitch || momenta.lorentz_component_count != 4 ||
      momenta.momentum_plane_count != momentum_planes_ || momenta.scalar_count != momentum_scalars ||
      parameters.count != parameters_ || (parameters_ != 0 && parameters.re == nullptr)) {
    throw err_cold_bound_union_source("warm Direct-Arena views disagree with the cold-bound shape");
  }
  SourceWavefunction w{};
  for (const ColdBoundSourceEntry& entry : entries_) {
    switch (source_state_supported(entry.wavefunction_kind, entry.orientation)) {
      case SourceWave::SelfConjugateWeyl: throw err_cold_bound_union_source("Weyl source has self-conjugate orientation");
      case SourceWave::SelfConjugateDirac:
        throw err_cold_bound_union_source("Dirac source has self-conjugate orientation");
      default: break;
    }
    // Read at each call, so new parameter values take effect without rebuilding the evaluator. The
    // constructor has bounded the index for tag 1.
    const double mass = entry.mass_tag == 1 ? parameters.re[entry.mass_parameter] : 0.0;
    const std::span<const ColdBoundSourceEmbedding> bound(embeddings_.data() + entry.embedding_start,
                                                          entry.embedding_count);
    for (std::uint32_t j = 0; j < point_count; ++j) {
      const std::array<double, 4> p = source_momentum(momenta, entry.momentum_plane, j);
      if (source_wavefunction(entry.wavefunction_kind, entry.orientation, entry.helicity, entry.chirality, mass, p,
                              w) != SourceWave::Ok) {
        throw TrindleError::evaluation("cold-bound recurrence spin-2 source evaluation failed");
      }
      for (std::size_t e = 0; e < bound.size(); ++e) {
        std::complex<double> value;
        if (bound[e].source_component != kDirectRowAbsent) {
          // The factor is stored by value in the embedding and is the only multiplier here; unlike
          // the union fill, no separate crossing factor enters.
          value = source_complex_product(bound[e].factor, w[bound[e].source_component]);
        }
        // Stays below current_len: the constructor keeps the component under
        // `current_components_`, j is below the pitch, and the length equals their product.
        const std::uint64_t index = (entry.destination + e) * pitch + j;
        workspace.current_re[index] = value.real();
        workspace.current_im[index] = value.imag();
      }
    }
  }
}

}  // namespace trindle
