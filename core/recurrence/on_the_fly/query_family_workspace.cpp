/*
 * Turns a dense family record into the numeric planes it is evaluated on, and moves data in and
 * out of them tile by tile. Exact factors become doubles once, at build time; `begin_tile` then
 * derives the momentum forms and clears the amplitudes, while parameters are bound on their own.
 * `query_family_views` hands the planes to the executors at the tile's stride, and
 * `copy_query_family_outputs` packs the amplitudes afterwards. Two strides run through it all:
 * `plane_stride`, fixed at allocation, and `point_stride`, chosen per tile and never larger. New
 * input sets `executed_point_count` to zero, which keeps old amplitudes from being copied as
 * current ones.
 */
#include "recurrence/on_the_fly/query_family_workspace.hpp"

#include <algorithm>
#include <emmintrin.h>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace query_family_workspace_rules {

// The text is passed as an argument, not as the format, so braces in it stay literal. Messages
// that carry numbers call `fail` directly.
[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// The two planes of a split pair as one read-only view.
DirectSplitPlanes split_planes(const DirectArenaBuffer& real, const DirectArenaBuffer& imaginary) {
  // One count stands for both planes, so their lengths must agree, and the bound makes the
  // narrowing to u32 below lossless.
  TRINDLE_INVARIANT(real.length() == imaginary.length() && real.length() <= std::numeric_limits<std::uint32_t>::max(),
                    "query-family split planes");
  return {real.data(), imaginary.data(), static_cast<std::uint32_t>(real.length())};
}

// The rows `plane` holds at the planes' stride: `built` (the count the workspace was built with)
// while the plane still holds that many, else its length over the stride.
std::uint64_t plane_rows(const DirectArenaBuffer& plane, std::uint64_t built, std::uint32_t stride) noexcept {
  // With `built` 3 and stride 8, a length of 24 gives 3 without dividing, and a length of 40 gives
  // 5. The stride must be nonzero, which both callers establish first.
  return built * stride == plane.length() ? built : plane.length() / stride;
}

// Compares addresses and counts, not the values behind them.
bool same_planes(const DirectSplitPlanes& a, const DirectSplitPlanes& b) noexcept {
  return a.re == b.re && a.im == b.im && a.count == b.count;
}

// Equality here means the same memory seen in the same shape. New numbers written into the planes
// leave it true; a moved plane, another length or another point pitch makes it false, and the
// views are then validated again.
bool same_views(const QueryFamilyViews& a, const QueryFamilyViews& b) noexcept {
  const DirectWorkspaceView& w = a.workspace;
  const DirectWorkspaceView& v = b.workspace;
  const DirectMomentumView& m = a.momenta;
  const DirectMomentumView& n = b.momenta;
  return w.current_re == v.current_re && w.current_im == v.current_im && w.current_len == v.current_len &&
         w.amplitude_re == v.amplitude_re && w.amplitude_im == v.amplitude_im && w.amplitude_len == v.amplitude_len &&
         w.point_pitch == v.point_pitch && m.momenta == n.momenta && m.scalar_count == n.scalar_count &&
         m.momentum_plane_count == n.momentum_plane_count && m.lorentz_component_count == n.lorentz_component_count &&
         m.point_pitch == n.point_pitch && same_planes(a.parameters, b.parameters) &&
         same_planes(a.factors, b.factors);
}

}  // namespace query_family_workspace_rules

// Allocates each plane at full capacity, so later tiles of up to `point_capacity` points reuse
// them. Only the factor planes get their values from the record here; momenta and amplitudes are
// written by `begin_tile`, parameters by `bind_query_family_parameters`.
QueryFamilyWorkspace build_query_family_workspace(const DenseQueryFamilyRecord& record, std::uint32_t point_capacity,
                                                  bool single_point) {
  using namespace query_family_workspace_rules;
  const std::uint64_t forms = record.momentum_forms.size();
  const std::uint64_t factors = record.exact_factors.size();
  // A parameter count of zero is not refused: a family may do without parameters, but not without
  // sources, forms, factors, currents or destinations.
  if (record.external_momentum_count == 0 || point_capacity == 0 || record.lorentz_component_count == 0 ||
      forms == 0 || factors == 0 || record.component_count == 0 || record.amplitude_destination_count == 0) {
    refuse(ErrorKind::Integrity, "query-family has an empty authenticated workspace shape");
  }
  // Stride 1 needs both a capacity of one point and the single-point layout. A capacity of one
  // without that layout still gets the padded arena pitch.
  const std::uint32_t stride = point_capacity == 1 && single_point ? 1 : direct_arena_pitch(point_capacity);
  const std::uint32_t form_count = on_the_fly_u32(forms, "query-family momentum-form count");
  const std::uint32_t momentum_rows =
      on_the_fly_u32(std::uint64_t{form_count} * record.lorentz_component_count, "query-family momentum plane count");

  QueryFamilyWorkspace w;
  w.factor_real = allocate_direct_arena_buffer(factors, "query-family factor real");
  w.factor_imaginary = allocate_direct_arena_buffer(factors, "query-family factor imaginary");
  double* factor_real = w.factor_real.data();
  double* factor_imaginary = w.factor_imaginary.data();
  for (std::uint64_t i = 0; i < factors; ++i) {
    const ExactComplexRational& factor = record.exact_factors[i];
    // Numerator and denominator are converted separately and then divided, so 3/4 becomes 0.75. An
    // overflowing conversion or a zero denominator shows up as an infinity or NaN, which the test
    // below refuses.
    const double real = static_cast<double>(factor.real.numerator) / static_cast<double>(factor.real.denominator);
    const double imaginary = static_cast<double>(factor.imag.numerator) / static_cast<double>(factor.imag.denominator);
    if (!std::isfinite(real) || !std::isfinite(imaginary)) {
      refuse(ErrorKind::InvalidArgument, "query-family exact factor cannot be represented as finite binary64");
    }
    factor_real[i] = real;
    factor_imaginary[i] = imaginary;
  }
  // u32 rows times a u32 stride always fit in 64 bits.
  const std::uint64_t current_length = std::uint64_t{record.component_count} * stride;
  const std::uint64_t amplitude_length = std::uint64_t{record.amplitude_destination_count} * stride;
  w.current_real = allocate_direct_arena_buffer(current_length, "query-family current real");
  w.current_imaginary = allocate_direct_arena_buffer(current_length, "query-family current imaginary");
  w.amplitude_real = allocate_direct_arena_buffer(amplitude_length, "query-family amplitude real");
  w.amplitude_imaginary = allocate_direct_arena_buffer(amplitude_length, "query-family amplitude imaginary");
  w.momenta = allocate_direct_arena_buffer(std::uint64_t{momentum_rows} * stride, "query-family momenta");
  // Parameters hold one value for all points, not a row per point, so no stride enters their
  // length.
  w.parameter_real = allocate_direct_arena_buffer(record.parameter_count, "query-family parameter real");
  w.parameter_imaginary = allocate_direct_arena_buffer(record.parameter_count, "query-family parameter imaginary");
  w.point_capacity = point_capacity;
  // Until a run records its point count, `copy_query_family_outputs` refuses any nonzero number of
  // points.
  w.executed_point_count = 0;
  w.external_source_count = record.external_momentum_count;
  w.momentum_form_count = form_count;
  // Both strides start equal. Later only `point_stride` changes; `plane_stride` must keep the
  // allocated value, because row counts are recovered from plane lengths with it.
  w.point_stride = stride;
  w.plane_stride = stride;
  w.current_rows = record.component_count;
  w.amplitude_rows = record.amplitude_destination_count;
  w.momentum_rows = momentum_rows;
  w.lorentz_components = record.lorentz_component_count;
  w.single_point_layout = single_point;
  return w;
}

// Input is ordered by source, then component, then point, with no padding. Each form's row is the
// sum over its terms of coefficient times source momentum, stored by form, then component, at
// `point_stride`.
void QueryFamilyWorkspace::begin_tile(std::span<const MomentumForm> forms, std::span<const double> tile_momenta,
                                      std::uint32_t active_points) {
  using namespace query_family_workspace_rules;
  // Cleared before any check, so that a refused tile cannot leave the previous tile's outputs
  // readable.
  executed_point_count = 0;
  if (active_points == 0 || active_points > point_capacity) {
    refuse(ErrorKind::InvalidArgument, "query-family active point count is outside the workspace");
  }
  // The tile's rows sit side by side at the start of the planes, as in a workspace sized for its
  // points: a small tile in large planes touches no more memory than it needs.
  point_stride = active_points == 1 && single_point_layout ? 1 : direct_arena_pitch(active_points);
  const std::uint64_t sources = external_source_count;
  const std::uint64_t components = lorentz_components;
  const std::uint64_t points = active_points;
  std::uint64_t expected = 0;
  // A u32 times a u16 stays below 2^48, so only the product with the points can overflow. For 5
  // sources, 4 components and 8 points, 160 scalars are expected.
  if (!checked_mul(sources * components, points, expected)) {
    refuse(ErrorKind::InvalidArgument, "query-family external momentum shape exceeds usize");
  }
  if (tile_momenta.size() != expected) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family received {} momentum scalars, expected {}",
         tile_momenta.size(), expected);
  }
  // The momentum plane holds exactly the workspace's forms; other forms are not this family's.
  TRINDLE_INVARIANT(forms.size() == momentum_form_count &&
                        momenta.length() == std::uint64_t{momentum_form_count} * components * plane_stride,
                    "query-family momentum forms");
  double* plane = momenta.data();
  const double* input = tile_momenta.data();
  // The source slot becomes an index into `tile_momenta`, so a slot beyond the last source would
  // read past its end.
  const auto check_source = [sources](const RecurrenceMomentumTerm& term) {
    if (term.source >= sources) refuse(ErrorKind::Integrity, "query-family momentum source slot is out of bounds");
  };
  for (std::uint64_t f = 0; f < forms.size(); ++f) {
    const MomentumForm& terms = forms[f];
    if (components == 4 && points == 1) {
      // A point alone: its four sums as the lanes of two registers, each in term order. Each term's
      // source is checked before it is read; nothing of the form is stored before every one is.
      __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
      for (const RecurrenceMomentumTerm& term : terms) {
        check_source(term);
        const __m128d coefficient = _mm_set1_pd(static_cast<double>(term.coefficient));
        // With one point, the four components of a source are adjacent: source 2 is read from
        // scalars 8 to 11, in two unaligned loads.
        const double* source = input + std::uint64_t{term.source} * 4;
        low = _mm_add_pd(low, _mm_mul_pd(coefficient, _mm_loadu_pd(source)));
        high = _mm_add_pd(high, _mm_mul_pd(coefficient, _mm_loadu_pd(source + 2)));
      }
      // The components belong to four separate rows, hence four single stores. At stride 8, form 1
      // starts at 32 and writes 32, 40, 48 and 56; at stride 1 the four lie side by side.
      double* row = plane + f * 4 * point_stride;
      _mm_storel_pd(row, low);
      _mm_storeh_pd(row + point_stride, low);
      _mm_storel_pd(row + 2 * point_stride, high);
      _mm_storeh_pd(row + 3 * point_stride, high);
      continue;
    }
    // Checked once per form, ahead of the point loops, which then read without testing. A refusal
    // here may follow forms already written, but the zeroed point count marks the tile as not
    // executed.
    for (const RecurrenceMomentumTerm& term : terms) check_source(term);
    if (components == 4) {
      // The four components' sums are independent: they run side by side, each in term order.
      double* row = plane + f * 4 * point_stride;
      for (std::uint64_t p = 0; p < points; ++p) {
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (const RecurrenceMomentumTerm& term : terms) {
          const double coefficient = static_cast<double>(term.coefficient);
          // With 3 points, source 1 and point 2 start at 1 * 4 * 3 + 2 = 14; the next component of
          // the same point is 3 further on, at 17.
          const double* source = input + std::uint64_t{term.source} * 4 * points + p;
          for (std::uint64_t c = 0; c < 4; ++c) sum[c] += coefficient * source[c * points];
        }
        for (std::uint64_t c = 0; c < 4; ++c) row[c * point_stride + p] = sum[c];
      }
      continue;
    }
    // Any other component count takes this path, with the same layout and the same term order, one
    // component at a time.
    for (std::uint64_t c = 0; c < components; ++c) {
      double* row = plane + (f * components + c) * point_stride;
      for (std::uint64_t p = 0; p < points; ++p) {
        double sum = 0.0;
        for (const RecurrenceMomentumTerm& term : terms) {
          sum += static_cast<double>(term.coefficient) * input[(term.source * components + c) * points + p];
        }
        row[p] = sum;
      }
    }
  }
  double* real = amplitude_real.data();
  double* imaginary = amplitude_imaginary.data();
  // The row count comes from the stride the plane was allocated with, not the tile's. The zero
  // test keeps `plane_rows` from dividing by zero.
  const std::uint64_t rows = plane_stride == 0 ? 0 : plane_rows(amplitude_real, amplitude_rows, plane_stride);
  if (point_stride == points) {
    // The tile's rows lie end to end (a packed point, or a full stride of points): one run.
    std::fill_n(real, rows * points, 0.0);
    std::fill_n(imaginary, rows * points, 0.0);
    return;
  }
  // Only active points are cleared. With stride 8 and 5 points, row 1 clears 8 to 12 and leaves
  // the padding at 13 to 15 untouched.
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t p = 0; p < points; ++p) {
      real[r * point_stride + p] = 0.0;
      imaginary[r * point_stride + p] = 0.0;
    }
  }
}

// Parameters are replaced in place, so their addresses, and with them the cached view validation,
// stay good. Outputs of an earlier run stop being copyable even if the binding is refused.
void bind_query_family_parameters(QueryFamilyWorkspace& workspace, std::span<const std::complex<double>> values) {
  using namespace query_family_workspace_rules;
  workspace.executed_point_count = 0;
  if (values.size() != workspace.parameter_real.length()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family received {} parameters, expected {}",
         values.size(), workspace.parameter_real.length());
  }
  double* real = workspace.parameter_real.data();
  double* imaginary = workspace.parameter_imaginary.data();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Checked value by value while copying: when value i is refused, those before it are already
    // replaced, so the whole list has to be bound again.
    if (!std::isfinite(values[i].real()) || !std::isfinite(values[i].imag())) {
      refuse(ErrorKind::InvalidArgument, "query-family parameter value is not finite");
    }
    real[i] = values[i].real();
    imaginary[i] = values[i].imag();
  }
}

QueryFamilyViews query_family_views(QueryFamilyWorkspace& workspace) {
  using namespace query_family_workspace_rules;
  // Every plane holds whole rows of the planes' stride; the tile's rows take its own stride.
  TRINDLE_INVARIANT(workspace.plane_stride != 0 && workspace.point_stride != 0 &&
                        workspace.point_stride <= workspace.plane_stride,
                    "query-family tile stride");
  // The length covers the rows at the tile's stride, not the whole plane: 96 values at plane
  // stride 16 are 6 rows, and at tile stride 8 the view spans 48.
  const auto tile_length = [&](const DirectArenaBuffer& plane, std::uint64_t rows) {
    return plane_rows(plane, rows, workspace.plane_stride) * workspace.point_stride;
  };
  const QueryFamilyViews views{
      {workspace.current_real.data(), workspace.current_imaginary.data(),
       tile_length(workspace.current_real, workspace.current_rows), workspace.amplitude_real.data(),
       workspace.amplitude_imaginary.data(), tile_length(workspace.amplitude_real, workspace.amplitude_rows),
       workspace.point_stride},
      {workspace.momenta.data(), tile_length(workspace.momenta, workspace.momentum_rows),
       workspace.momentum_form_count, workspace.lorentz_components, workspace.point_stride},
      split_planes(workspace.parameter_real, workspace.parameter_imaginary),
      split_planes(workspace.factor_real, workspace.factor_imaginary)};
  // Successive tiles with the same stride and planes skip validation here.
  if (workspace.views_validated && same_views(views, workspace.validated_views)) return views;
  // Dropped before validating, so that a validation that throws does not leave the workspace
  // marked as validated.
  workspace.views_validated = false;
  validate_direct_executor_views(views.workspace, views.momenta, views.parameters, views.factors);
  workspace.validated_views = views;
  workspace.views_validated = true;
  return views;
}

// Zero points pass with an empty output, whereas zero rows are refused. The product of two u32
// values cannot overflow 64 bits.
void check_query_family_output_shape(std::uint32_t amplitude_rows, std::uint32_t points, std::uint64_t output_length) {
  if (amplitude_rows == 0) {
    query_family_workspace_rules::refuse(ErrorKind::Integrity, "query-family output shape is empty");
  }
  const std::uint64_t expected = std::uint64_t{amplitude_rows} * points;
  if (output_length != expected) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family output has {} complex values, expected {}",
         output_length, expected);
  }
}

// Writes amplitudes row by row without padding: point p of row r lands at r * points + p.
void copy_query_family_outputs(const QueryFamilyWorkspace& workspace, std::uint32_t amplitude_rows,
                               std::uint32_t points, std::span<std::complex<double>> output) {
  using namespace query_family_workspace_rules;
  // Both `begin_tile` and a parameter binding zero the recorded count, so copying has to come
  // after the run and before either of them. The row test also keeps `amplitude_rows - 1` below
  // from wrapping.
  if (amplitude_rows == 0 || points != workspace.executed_point_count) {
    refuse(ErrorKind::Integrity, "query-family outputs do not belong to the last successful execution");
  }
  check_query_family_output_shape(amplitude_rows, points, output.size());
  const std::span<const double> real = workspace.amplitude_real.as_slice();
  const std::span<const double> imaginary = workspace.amplitude_imaginary.as_slice();
  // The last row's last point in both planes: then every value is there, checked once.
  const std::uint64_t end = std::uint64_t{amplitude_rows - 1} * workspace.point_stride + points;
  // With the stride within u32, `end` cannot have wrapped, so comparing it with the plane sizes is
  // meaningful.
  if (workspace.point_stride <= std::numeric_limits<std::uint32_t>::max() && end <= real.size() &&
      end <= imaginary.size()) {
    // Here `end` equals rows times points, which is exactly the output length checked above.
    if (workspace.point_stride == points) {
      // The rows lie end to end (a packed point, or a full stride of points): one run.
      for (std::uint64_t i = 0; i < end; ++i) output[i] = {real[i], imaginary[i]};
      return;
    }
    for (std::uint64_t r = 0; r < amplitude_rows; ++r) {
      // With stride 8 and 5 points, row 1 is read from 8 to 12 and written to 5 to 9.
      const double* re = real.data() + r * workspace.point_stride;
      const double* im = imaginary.data() + r * workspace.point_stride;
      std::complex<double>* out = output.data() + r * points;
      for (std::uint64_t p = 0; p < points; ++p) out[p] = {re[p], im[p]};
    }
    return;
  }
  // Reached when the single bounds test did not hold. Each index is tested on its own, so the
  // error names the plane that ran short, the real one first; values before the absent one have
  // already been written to `output`.
  for (std::uint64_t r = 0; r < amplitude_rows; ++r) {
    for (std::uint64_t p = 0; p < points; ++p) {
      const std::uint64_t index = r * workspace.point_stride + p;
      if (index >= real.size()) refuse(ErrorKind::Integrity, "query-family amplitude real value is absent");
      if (index >= imaginary.size()) refuse(ErrorKind::Integrity, "query-family amplitude imaginary value is absent");
      output[r * points + p] = {real[index], imaginary[index]};
    }
  }
}

}  // namespace trindle
