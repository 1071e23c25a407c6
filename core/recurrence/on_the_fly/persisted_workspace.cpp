/*
 * Allocates the planes of one persisted helicity family, fills them tile by tile and hands out
 * views over them. The factory checks the shape, sizes the planes and writes the exact factors,
 * which no later call here changes. For each tile the two loaders write parameters and momenta,
 * then `fill_momentum_forms` wraps the planes as checked executor views. `load_momenta` also
 * prepares the current and amplitude planes, so it has to run before executors write results into
 * them. Both loaders reset the active point count to 0, and it rises again only through
 * `set_active_point_count`.
 */
#include "recurrence/on_the_fly/persisted_workspace.hpp"

#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "direct_arena/arena_poison.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kWorkspaceU32Max = std::numeric_limits<std::uint32_t>::max();

// The two planes of a split pair as one read-only view.
DirectSplitPlanes workspace_split_planes(const DirectArenaBuffer& real, const DirectArenaBuffer& imag) {
  // The view carries one u32 length for both planes, so they must agree and fit before the
  // narrowing cast below.
  TRINDLE_INVARIANT(real.length() == imag.length() && real.length() <= kWorkspaceU32Max,
                    "persisted helicity workspace");
  return {real.data(), imag.data(), static_cast<std::uint32_t>(real.length())};
}

}  // namespace

std::unique_ptr<DirectPersistedHelicityWorkspace> DirectPersistedHelicityWorkspace::for_layout(
    const PersistedHelicityLayout& layout, std::uint32_t capacity, bool single_point) {
  const std::uint64_t forms = layout.momentum_forms.size();
  const std::uint64_t factors = layout.exact_factors.size();
  // Tested before the pitch is derived, so `direct_arena_pitch` is never asked for a capacity of
  // 0. The parameter count is left out because a layout may have no parameters.
  if (layout.external_source_count == 0 || layout.lorentz_components == 0 || layout.current_arena_components == 0 ||
      layout.amplitude_destination_count == 0 || forms == 0 || capacity == 0 || factors == 0) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted helicity family has an empty workspace shape");
  }
  // With `single_point` set, capacity 1 gives pitch 1; without it, capacity 1 gives 8. Capacity 5
  // gives 8 either way.
  const std::uint32_t pitch = capacity == 1 && single_point ? 1 : direct_arena_pitch(capacity);
  if (forms > kWorkspaceU32Max) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity momentum-form count exceeds u32");
  }
  // The form count is already known to fit u32 here, which keeps this product within u64. For
  // example, 3 forms of 4 components need 12 rows.
  const std::uint64_t momentum_rows = forms * layout.lorentz_components;
  if (momentum_rows > kWorkspaceU32Max) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity momentum-plane count exceeds u32");
  }

  // The constructor is private, so `make_unique` cannot reach it. Ownership starts before the
  // first allocation, so an exception from a later one releases the planes already made.
  std::unique_ptr<DirectPersistedHelicityWorkspace> workspace(new DirectPersistedHelicityWorkspace());
  DirectPersistedHelicityWorkspace& w = *workspace;
  w.factor_real_ = allocate_direct_arena_buffer(factors, "persisted helicity factor real");
  w.factor_imag_ = allocate_direct_arena_buffer(factors, "persisted helicity factor imaginary");
  double* factor_real = w.factor_real_.data();
  double* factor_imag = w.factor_imag_.data();
  for (std::uint64_t i = 0; i < factors; ++i) {
    const ExactComplexRational& factor = layout.exact_factors[i];
    factor_real[i] = static_cast<double>(factor.real.numerator) / static_cast<double>(factor.real.denominator);
    factor_imag[i] = static_cast<double>(factor.imag.numerator) / static_cast<double>(factor.imag.denominator);
  }
  // Lengths in u64: C, A and M x L are u32 and the pitch below 2^32, so the products fit.
  w.current_real_ = allocate_direct_arena_buffer(std::uint64_t{layout.current_arena_components} * pitch,
                                                 "persisted helicity current real");
  w.current_imag_ = allocate_direct_arena_buffer(std::uint64_t{layout.current_arena_components} * pitch,
                                                 "persisted helicity current imaginary");
  w.amplitude_real_ = allocate_direct_arena_buffer(std::uint64_t{layout.amplitude_destination_count} * pitch,
                                                   "persisted helicity amplitude real");
  w.amplitude_imag_ = allocate_direct_arena_buffer(std::uint64_t{layout.amplitude_destination_count} * pitch,
                                                   "persisted helicity amplitude imaginary");
  w.momenta_ = allocate_direct_arena_buffer(momentum_rows * pitch, "persisted helicity momenta");
  w.parameter_real_ = allocate_direct_arena_buffer(layout.parameter_count, "persisted helicity parameter real");
  w.parameter_imag_ = allocate_direct_arena_buffer(layout.parameter_count, "persisted helicity parameter imaginary");
  w.capacity_ = capacity;
  w.active_points_ = 0;
  w.pitch_ = pitch;
  w.amplitude_rows_ = layout.amplitude_destination_count;
  w.momentum_forms_ = static_cast<std::uint32_t>(forms);
  w.lorentz_components_ = layout.lorentz_components;
  return workspace;
}

void DirectPersistedHelicityWorkspace::load_parameters(std::span<const std::array<double, 2>> values) {
  // Cleared before any check, so a refused load leaves no tile counted as active.
  active_points_ = 0;
  if (values.size() != parameter_real_.length()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: persisted helicity received {} parameters, expected {}",
         values.size(), parameter_real_.length());
  }
  double* real = parameter_real_.data();
  double* imag = parameter_imag_.data();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Both parts are tested before either is stored, so a refused entry leaves its own slot as it
    // was.
    if (!std::isfinite(values[i][0]) || !std::isfinite(values[i][1])) {
      fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity parameter value is not finite");
    }
    real[i] = values[i][0];
    imag[i] = values[i][1];
  }
}

// Evaluates every momentum form as a linear combination of the external momenta. The input is
// ordered by point, then source, then component, while the output has one row per form and
// component with the points side by side, so the loops also transpose the data.
void DirectPersistedHelicityWorkspace::load_momenta(const PersistedHelicityLayout& layout,
                                                    std::span<const double> momenta, std::uint32_t points) {
  active_points_ = 0;
  if (points == 0 || points > capacity_) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity point count is outside its workspace");
  }
  const std::uint64_t sources = layout.external_source_count;
  const std::uint64_t lorentz = layout.lorentz_components;
  std::uint64_t expected = 0;
  if (!checked_mul(sources * lorentz, points, expected)) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted helicity external momentum shape exceeds usize");
  }
  // The size must match exactly: 2 points of 4 sources with 4 components need 32 scalars.
  if (momenta.size() != expected) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: persisted helicity received {} momentum scalars, expected {}",
         momenta.size(), expected);
  }
  // The loops below index by the layout's counts, but the plane was sized from the layout given at
  // creation. A layout with more forms or components would write past its end.
  TRINDLE_INVARIANT(layout.momentum_forms.size() == momentum_forms_ && layout.lorentz_components == lorentz_components_,
                    "persisted helicity workspace");
  double* plane = momenta_.data();
  const double* input = momenta.data();
  for (std::uint64_t f = 0; f < layout.momentum_forms.size(); ++f) {
    const std::vector<DirectMomentumTerm>& terms = layout.momentum_forms[f];
    // Every source slot of the form is checked before its sums, so the inner loop can index the
    // input without a test. Forms handled earlier have already been written when a later one is
    // refused.
    for (const DirectMomentumTerm& term : terms) {
      if (term.source >= sources) {
        fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted momentum source slot is out of bounds");
      }
    }
    for (std::uint64_t c = 0; c < lorentz; ++c) {
      // With 4 components and pitch 8, form 2, component 1 is row 9 and starts at offset 72.
      double* row = plane + (f * lorentz + c) * pitch_;
      // Columns from `points` up to the pitch are not written and keep their earlier content, so
      // readers must stay within the tile's points.
      for (std::uint64_t p = 0; p < points; ++p) {
        double sum = 0.0;
        for (const DirectMomentumTerm& term : terms) {
          // For coefficients +1 on source 0 and -1 on source 1, with 4 sources and 4 components,
          // component 2 of point 1 is input[18] - input[22]. A form without terms yields 0.
          sum += static_cast<double>(term.coefficient) * input[(p * sources + term.source) * lorentz + c];
        }
        row[p] = sum;
      }
    }
  }
  // Receives the whole current planes, padding columns included, rather than just the tile's
  // columns.
  begin_current_arena_run(current_real_.as_mut_slice(), current_imag_.as_mut_slice());
  double* amplitude_real = amplitude_real_.data();
  double* amplitude_imag = amplitude_imag_.data();
  // Without this, a destination row that no executor writes would still show the previous tile's
  // amplitude.
  for (std::uint64_t a = 0; a < amplitude_rows_; ++a) {
    for (std::uint64_t p = 0; p < points; ++p) {
      amplitude_real[a * pitch_ + p] = 0.0;
      amplitude_imag[a * pitch_ + p] = 0.0;
    }
  }
}

PersistedExecutorViews DirectPersistedHelicityWorkspace::fill_momentum_forms(std::uint64_t momentum_form_count,
                                                                             std::uint16_t lorentz_components) {
  if (momentum_form_count > kWorkspaceU32Max) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted momentum-form count exceeds u32");
  }
  PersistedExecutorViews views;
  // The form and component counts come from the caller, while the length is that of the allocated
  // plane.
  views.momenta = {momenta_.data(), momenta_.length(), static_cast<std::uint32_t>(momentum_form_count),
                   lorentz_components, pitch_};
  views.workspace = planes().workspace;
  views.parameters = workspace_split_planes(parameter_real_, parameter_imag_);
  views.factors = workspace_split_planes(factor_real_, factor_imag_);
  // Runs last because it takes all four views together.
  validate_direct_executor_views(views.workspace, views.momenta, views.parameters, views.factors);
  return views;
}

// The returned views point into buffers this workspace owns and must not be used after it is
// destroyed or replaced by a larger one.
PersistedHelicityPlanes DirectPersistedHelicityWorkspace::planes() {
  PersistedHelicityPlanes planes;
  planes.workspace = {current_real_.data(),   current_imag_.data(),   current_real_.length(),
                      amplitude_real_.data(), amplitude_imag_.data(), amplitude_real_.length(),
                      pitch_};
  planes.factors = workspace_split_planes(factor_real_, factor_imag_);
  return planes;
}

// The point count is ignored and the full planes are returned. A reader finds destination a at
// point p under a x pitch + p and must itself stop at the tile's point count.
PersistedTileOutputs DirectPersistedHelicityWorkspace::amplitudes(std::uint32_t) const {
  return {amplitude_real_.as_slice(), amplitude_imag_.as_slice(), pitch_, amplitude_rows_};
}

}  // namespace trindle
