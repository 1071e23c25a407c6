// Running eager kernel calls over a tile. Errors, in the order they are checked:
//   InvalidArgument "eager direct-table point count must be positive" (before any call) and
//   "eager direct-table point range {}..{} exceeds active tile {}" (before each call);
//   a native table's status: 1 Internal "eager Direct-Arena callable {} has an invalid context",
//   2 Integrity "eager Direct-Arena callable {} rejected its authenticated call view", 3
//   Evaluation "eager Direct-Arena callable {} failed during generated execution", any other
//   Evaluation "eager Direct-Arena callable {} returned unknown status {}" (printed signed);
//   per plane-application row, InvalidArgument "a non-empty OstRel plane has a null data pointer",
//   "a OstRel plane data pointer is not aligned for f64", "OstRel plane count overflows usize",
//   "OstRel raw descriptor shape changed after cold validation" and "OstRel raw descriptor range
//   exceeds its validated plane capacity" (no descriptors, or any of them shorter than the
//   points), then the kernel's Evaluation failure.
// What the schedule guarantees (plane ids, factor indices, id and group ranges, destinations
// covering the points) is checked once per call or row as an invariant.
#include "direct_arena/eager/eager_calls.hpp"

#include <bit>
#include <cstddef>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kEagerUnitFactorRealBits = 0x3FF0000000000000;  // the bits of 1.0

// ---------------------------------------------------------------------------------------------
// Native DirectTables.

void check_eager_table_status(const std::string& name, std::int32_t status) {
  switch (static_cast<std::uint32_t>(status)) {
    case 0:
      return;
    case 1:
      fail(ErrorKind::Internal, "eager Direct-Arena callable {} has an invalid context", name);
    case 2:
      fail(ErrorKind::Integrity, "eager Direct-Arena callable {} rejected its authenticated call view", name);
    case 3:
      fail(ErrorKind::Evaluation, "eager Direct-Arena callable {} failed during generated execution", name);
    default:
      fail(ErrorKind::Evaluation, "eager Direct-Arena callable {} returned unknown status {}", name, status);
  }
}

void run_eager_native_table(const EagerDirectCall& call, const EagerDirectCallable& callable,
                            const EagerNativeTableCallable& native, const EagerDirectTableWorkspace& table,
                            std::uint32_t points) {
  const EagerDirectTableSpec& spec = callable.spec;
  TRINDLE_INVARIANT(native.function != nullptr, "eager native DirectTable has a function");
  TRINDLE_INVARIANT(call.rows.size() <= std::numeric_limits<std::uint32_t>::max() &&
                        call.groups.size() <= std::numeric_limits<std::uint32_t>::max() &&
                        call.rows.size() * spec.invocation_row_stride <= call.invocation_table.size() &&
                        call.groups.size() * spec.attachment_row_stride <= call.attachment_table.size(),
                    "eager call tables hold their rows");
  EagerDirectCallView view{};  // reserved and padding 0
  view.invocation_table = call.invocation_table.data();
  view.invocation_row_count = static_cast<std::uint32_t>(call.rows.size());
  view.invocation_row_stride = spec.invocation_row_stride;
  view.attachment_table = call.attachment_table.data();
  view.attachment_row_count = static_cast<std::uint32_t>(call.groups.size());
  view.attachment_row_stride = spec.attachment_row_stride;
  view.planes = table.plane_table.data();
  view.plane_count = static_cast<std::uint32_t>(table.plane_table.size());
  view.scalar_count = static_cast<std::uint32_t>(table.scalar_catalog.size());
  view.scalars = table.scalar_catalog.empty() ? nullptr : table.scalar_catalog.data();
  view.factor_real = table.factor_re.data();
  view.factor_imag = table.factor_im.data();
  view.factor_count = static_cast<std::uint32_t>(table.factor_re.size());
  view.point_count = points;
  check_eager_table_status(callable.name, native.function(&view));
}

// ---------------------------------------------------------------------------------------------
// Plane applications.

// Where a null plane of no values points: aligned, never read.
double* eager_empty_plane_address() noexcept { return reinterpret_cast<double*>(alignof(double)); }

EagerDirectPlaneDescriptor eager_kernel_plane(EagerDirectPlaneDescriptor plane) {
  if (plane.data == nullptr) {
    if (plane.length != 0) fail(ErrorKind::InvalidArgument, "a non-empty OstRel plane has a null data pointer");
    plane.data = eager_empty_plane_address();
  }
  if (reinterpret_cast<std::uintptr_t>(plane.data) % alignof(double) != 0) {
    fail(ErrorKind::InvalidArgument, "a OstRel plane data pointer is not aligned for f64");
  }
  return plane;
}

bool is_exact_unit_factor(double re, double im) noexcept {
  return std::bit_cast<std::uint64_t>(re) == kEagerUnitFactorRealBits && std::bit_cast<std::uint64_t>(im) == 0;
}

// d = f s (stored) or d += f s (accumulated) over points [0, points): four at a time while four
// remain (a step the compiler turns into vector operations), then one at a time, with the same
// operations in the same order on both paths.
template <bool kAccumulate>
[[gnu::noinline]] void distribute_scaled_pair(double fr, double fi, const double* __restrict sr,
                                              const double* __restrict si, double* __restrict dr,
                                              double* __restrict di, std::uint32_t points) noexcept {
  const std::size_t count = points;
  const std::size_t whole = count & ~std::size_t{3};
  for (std::size_t p = 0; p < whole; p += 4) {
    double re[4];
    double im[4];
    for (std::size_t l = 0; l < 4; ++l) {
      re[l] = fr * sr[p + l] - fi * si[p + l];
      im[l] = fr * si[p + l] + fi * sr[p + l];
    }
    for (std::size_t l = 0; l < 4; ++l) {
      if constexpr (kAccumulate) {
        dr[p + l] += re[l];
        di[p + l] += im[l];
      } else {
        dr[p + l] = re[l];
        di[p + l] = im[l];
      }
    }
  }
  for (std::size_t p = whole; p < count; ++p) {
    const double re = fr * sr[p] - fi * si[p];
    const double im = fr * si[p] + fi * sr[p];
    if constexpr (kAccumulate) {
      dr[p] += re;
      di[p] += im;
    } else {
      dr[p] = re;
      di[p] = im;
    }
  }
}

// The destination plane `id` of a group; the schedule sized it for the tile.
double* eager_destination_plane(const EagerDirectTableWorkspace& table, std::uint32_t id, std::uint32_t points) {
  TRINDLE_INVARIANT(id < table.plane_table.size(), "eager destination plane id within the plane table");
  const EagerDirectPlaneDescriptor& plane = table.plane_table[id];
  TRINDLE_INVARIANT(plane.data != nullptr && plane.length >= points, "eager destination plane covers the points");
  return plane.data;
}

void run_eager_plane_application(const EagerDirectCall& call, const EagerDirectCallable& callable,
                                 const OstrelPlaneApplication& application, EagerDirectTableWorkspace& table,
                                 std::uint32_t points) {
  if (call.rows.empty()) return;
  const std::uint64_t inputs = callable.spec.input_planes;
  const std::uint64_t outputs = callable.spec.output_planes;
  TRINDLE_INVARIANT(call.input_planes_per_row == inputs && call.output_planes_per_group == outputs,
                    "eager call rows decoded for their callable");
  TRINDLE_INVARIANT(application.scalar_entry != nullptr, "OstRel plane application has a scalar kernel");
  std::uint64_t values = 0;
  std::uint64_t expected = 0;
  const bool shape_fits = checked_add(application.input_count, application.output_count, values) &&
                          checked_mul(values, application.planes_per_value(), expected);
  const std::uint64_t pitch = table.workspace.point_pitch();
  const std::uint64_t plane_count = table.plane_table.size();
  if (outputs > 0) {
    std::uint64_t scratch = 0;
    TRINDLE_INVARIANT(checked_mul(outputs, pitch, scratch) && scratch <= table.scratch_output.size() &&
                          pitch >= points,
                      "eager scratch output holds the outputs of a tile");
  }
  // One row's traffic through the scratch: S, then S per group.
  const std::uint64_t staged = saturating_mul(saturating_mul(outputs, points), sizeof(double));

  std::vector<EagerDirectPlaneDescriptor>& descriptors = table.descriptor_buffer;
  descriptors.reserve(inputs + outputs);  // reserved when the arena was built; never shrinks
  for (const EagerDirectRow& row : call.rows) {
    descriptors.clear();
    TRINDLE_INVARIANT(row.input_start <= call.input_plane_ids.size() &&
                          call.input_plane_ids.size() - row.input_start >= inputs,
                      "eager row input ids within the call");
    TRINDLE_INVARIANT(std::uint64_t{row.first_group} + row.group_count <= call.groups.size(),
                      "eager row groups within the call");
    const std::uint32_t* const input_ids = call.input_plane_ids.data() + row.input_start;
    for (std::uint64_t j = 0; j < inputs; ++j) {
      TRINDLE_INVARIANT(input_ids[j] < plane_count, "eager input plane id within the plane table");
      descriptors.push_back(eager_kernel_plane(table.plane_table[input_ids[j]]));
    }

    const EagerDirectOutputGroup* const groups = call.groups.data() + row.first_group;
    for (std::uint32_t g = 0; g < row.group_count; ++g) {
      TRINDLE_INVARIANT(groups[g].factor_index < table.factor_re.size() &&
                            groups[g].factor_index < table.factor_im.size(),
                        "eager group factor within the factor table");
      TRINDLE_INVARIANT(groups[g].output_start <= call.output_plane_ids.size() &&
                            call.output_plane_ids.size() - groups[g].output_start >= outputs,
                        "eager group output ids within the call");
    }
    const bool in_place =
        row.group_count == 1 && groups[0].accumulate == 0 &&
        is_exact_unit_factor(table.factor_re[groups[0].factor_index], table.factor_im[groups[0].factor_index]);
    if (in_place) {
      const std::uint32_t* const output_ids = call.output_plane_ids.data() + groups[0].output_start;
      for (std::uint64_t k = 0; k < outputs; ++k) {
        TRINDLE_INVARIANT(output_ids[k] < plane_count, "eager destination plane id within the plane table");
        descriptors.push_back(eager_kernel_plane(table.plane_table[output_ids[k]]));
      }
    } else if (outputs > 0) {
      double* const scratch = table.scratch_output.data();
      if (reinterpret_cast<std::uintptr_t>(scratch) % alignof(double) != 0) {
        fail(ErrorKind::InvalidArgument, "a OstRel plane data pointer is not aligned for f64");
      }
      for (std::uint64_t k = 0; k < outputs; ++k) descriptors.push_back({scratch + k * pitch, pitch});
    }

    if (!shape_fits) fail(ErrorKind::InvalidArgument, "OstRel plane count overflows usize");
    if (descriptors.size() != expected) {
      fail(ErrorKind::InvalidArgument, "OstRel raw descriptor shape changed after cold validation");
    }
    // Every plane the kernel touches must hold the points, not only the first.
    bool covered = !descriptors.empty();
    for (const EagerDirectPlaneDescriptor& plane : descriptors) covered = covered && plane.length >= points;
    if (!covered) fail(ErrorKind::InvalidArgument, "OstRel raw descriptor range exceeds its validated plane capacity");

    // The schedule keeps a row's inputs apart from its destinations, so blocks of points may run.
    run_ostrel_plane_kernels(application, descriptors.data(), points, true);
    descriptors.clear();
    if (in_place) continue;

    table.scratch_traffic = saturating_add(table.scratch_traffic, staged);
    table.scratch_traffic = saturating_add(table.scratch_traffic, saturating_mul(staged, row.group_count));
    for (std::uint32_t g = 0; g < row.group_count; ++g) {
      const EagerDirectOutputGroup& group = groups[g];
      const double fr = table.factor_re[group.factor_index];
      const double fi = table.factor_im[group.factor_index];
      const std::uint32_t* const output_ids = call.output_plane_ids.data() + group.output_start;
      for (std::uint64_t q = 0; 2 * q + 1 < outputs; ++q) {
        const double* const source = table.scratch_output.data() + 2 * q * pitch;
        double* const real = eager_destination_plane(table, output_ids[2 * q], points);
        double* const imag = eager_destination_plane(table, output_ids[2 * q + 1], points);
        if (group.accumulate == 1) {
          distribute_scaled_pair<true>(fr, fi, source, source + pitch, real, imag, points);
        } else {
          distribute_scaled_pair<false>(fr, fi, source, source + pitch, real, imag, points);
        }
      }
    }
  }
}

}  // namespace

void run_eager_direct_calls(std::span<const EagerDirectCall> calls, EagerDirectTableWorkspace& table,
                            std::uint32_t points) {
  if (calls.empty()) return;
  if (points == 0) fail(ErrorKind::InvalidArgument, "eager direct-table point count must be positive");
  for (const EagerDirectCall& call : calls) {
    const std::uint32_t active = table.workspace.active_point_count();
    if (active < points) {
      fail(ErrorKind::InvalidArgument, "eager direct-table point range {}..{} exceeds active tile {}", 0, points,
           active);
    }
    TRINDLE_INVARIANT(call.callable != nullptr, "eager call bound to a callable");
    const EagerDirectCallable& callable = *call.callable;
    if (const auto* native = std::get_if<EagerNativeTableCallable>(&callable.kernel)) {
      run_eager_native_table(call, callable, *native, table, points);
    } else {
      const auto& plane = std::get<EagerOstrelPlaneCallable>(callable.kernel);
      TRINDLE_INVARIANT(plane.application != nullptr, "eager plane callable holds its application");
      run_eager_plane_application(call, callable, *plane.application, table, points);
    }
  }
}

}  // namespace trindle
