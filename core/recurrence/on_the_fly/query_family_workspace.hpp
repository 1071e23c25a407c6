// The Direct-Arena workspace of a query family: the planes its source, contribution, finalization
// and closure executors run on for one tile of points, with the family's exact factors in binary64,
// the bound model parameters and the tile's momenta.
//
// Every plane is a zero-filled, 64-byte aligned binary64 buffer, split complex where complex. Row
// planes hold row r at point p at r x stride + p: the current rows (the family's components), the
// amplitude rows (its destinations) and the momentum rows, one per (momentum form f, Lorentz
// component c) at f x C + c. The planes are sized for the capacity rounded up to a multiple of 8,
// or for 1 point in a one-point workspace on the single-point layout. A tile runs at the stride of
// its own points, its rows side by side at the start of the planes as in a workspace sized for
// them: 1 for one point on the single-point layout, else its point count rounded up to a multiple
// of 8. A workspace is never resized; a larger capacity takes a new one.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below, unless said
// otherwise.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "arena_plan/abi.hpp"
#include "direct_arena/storage.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"

namespace trindle {

// The views the executors run on, over the rows of the planes at the tile's stride, checked by
// validate_direct_executor_views (whose errors pass unchanged).
struct QueryFamilyViews {
  DirectWorkspaceView workspace;
  DirectMomentumView momenta;
  DirectSplitPlanes parameters;
  DirectSplitPlanes factors;
};

struct QueryFamilyWorkspace {
  DirectArenaBuffer current_real;
  DirectArenaBuffer current_imaginary;
  DirectArenaBuffer amplitude_real;
  DirectArenaBuffer amplitude_imaginary;
  DirectArenaBuffer momenta;
  DirectArenaBuffer parameter_real;
  DirectArenaBuffer parameter_imaginary;
  DirectArenaBuffer factor_real;
  DirectArenaBuffer factor_imaginary;
  std::uint32_t point_capacity = 0;
  std::uint32_t executed_point_count = 0;  // of the last successful execution; 0 for none
  std::uint32_t external_source_count = 0;
  std::uint32_t momentum_form_count = 0;
  std::uint32_t point_stride = 0;  // of the tile in force, as the views and outputs take it
  std::uint32_t plane_stride = 0;  // the stride the planes are sized for
  // The rows of the current, amplitude and momentum planes at the planes' stride, as built.
  std::uint64_t current_rows = 0;
  std::uint64_t amplitude_rows = 0;
  std::uint64_t momentum_rows = 0;
  std::uint16_t lorentz_components = 0;
  bool single_point_layout = false;
  // The views last validated, and whether there are any: views equal to them pass the validation
  // again without it being run (it reads nothing but the views).
  QueryFamilyViews validated_views{};
  bool views_validated = false;

  // Prepares a tile of `active_points` points: forgets the last execution, takes the tile's stride,
  // evaluates every form of `forms` (the family's momentum forms, one per momentum row) at every
  // active point, each term's coefficient times its source's momentum added to +0.0 in term order,
  // and clears the active points of every amplitude row. `tile_momenta` holds source s, component c, point p at
  // (s x C + c) x active_points + p. InvalidArgument "query-family active point count is outside the
  // workspace" (0 or above the capacity), "query-family external momentum shape exceeds usize",
  // "query-family received {} momentum scalars, expected {}"; Integrity "query-family momentum
  // source slot is out of bounds" (a form is checked before it is evaluated).
  void begin_tile(std::span<const MomentumForm> forms, std::span<const double> tile_momenta,
                  std::uint32_t active_points);
};

// The workspace of `record` for `point_capacity` points, its factor planes filled (each part the
// binary64 quotient of its numerator and denominator, both rounded to nearest first). Integrity
// "query-family has an empty authenticated workspace shape" (no external momenta, capacity, Lorentz
// components, momentum forms, exact factors, components or amplitude destinations; no parameters
// is fine); InvalidArgument "aligned Direct-Arena point stride exceeds u32" (no prefix),
// "query-family momentum-form count exceeds u32", "query-family momentum plane count exceeds u32",
// "query-family exact factor cannot be represented as finite binary64"; then the allocation errors,
// which name the plane.
QueryFamilyWorkspace build_query_family_workspace(const DenseQueryFamilyRecord& record, std::uint32_t point_capacity,
                                                  bool single_point);

// Forgets the last execution and writes `values` into the parameter planes. InvalidArgument
// "query-family received {} parameters, expected {}", "query-family parameter value is not finite"
// (the values before it stay written).
void bind_query_family_parameters(QueryFamilyWorkspace& workspace, std::span<const std::complex<double>> values);

QueryFamilyViews query_family_views(QueryFamilyWorkspace& workspace);

// Integrity "query-family output shape is empty" for no amplitude rows; InvalidArgument
// "query-family output has {} complex values, expected {}" unless the output holds rows x points.
void check_query_family_output_shape(std::uint32_t amplitude_rows, std::uint32_t points, std::uint64_t output_length);

// Copies the amplitudes of the last successful execution, row-major: row r at point p to
// output[r x points + p]. Integrity "query-family outputs do not belong to the last successful
// execution" (no rows, or another point count than executed); the shape check; Integrity
// "query-family amplitude real value is absent", "query-family amplitude imaginary value is
// absent" for a row past the planes.
void copy_query_family_outputs(const QueryFamilyWorkspace& workspace, std::uint32_t amplitude_rows,
                               std::uint32_t points, std::span<std::complex<double>> output);

}  // namespace trindle
