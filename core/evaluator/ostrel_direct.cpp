/*
 * Loads plane applications for recurrence executors, checks their bindings and runs plane kernels
 * over points. Loading goes from the declared header through the stored image to the binding
 * lists, and builds the broadcast catalogs last, because they index by bindings already checked.
 * The header and list checks are separate functions, so a record can also be checked without its
 * application. A loaded executor is handed on as a role, a pointer and the row function for that
 * role, so it must outlive that entry. The kernel runner is independent of loading and reports the
 * first failing point.
 */
#include "evaluator/ostrel_direct.hpp"

#include <exception>
#include <limits>
#include <span>

#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {
namespace {

[[noreturn]] void fail_recurrence_binding_shape(std::string_view message) { fail(ErrorKind::Integrity, "{}", message); }

bool is_exact_factor_part(const RecurrenceScalarProjection& projection, bool imaginary) noexcept {
  return projection.kind == RecurrenceScalarProjection::Kind::ExactFactor && projection.imaginary == imaginary;
}

// What the load refuses before it reads the application: a source role, another ABI, an odd
// binding or output count.
void check_plane_record_header(std::string_view declared_abi, DirectExecutorRole role, std::size_t binding_count,
                               std::size_t alias_count) {
  // The role is tested before the ABI, so a source record is refused as such whatever ABI it
  // declares.
  if (role == DirectExecutorRole::Source) {
    fail(ErrorKind::Compatibility,
         "recurrence source executors are Trindle SourceIR intrinsics, not OstRel plane applications");
  }
  if (declared_abi != kOstrelPlaneApplicationAbi) {
    fail(ErrorKind::Compatibility,
         "unsupported recurrence OstRel plane-application ABI {}; regenerate the prepared model with this VelMorra "
         "version",
         declared_abi);
  }
  // Real and imaginary planes come in pairs, and the loader is given half of each count.
  if (binding_count % 2 != 0 || alias_count % 2 != 0) {
    fail(ErrorKind::Integrity, "recurrence OstRel split-complex binding has an odd plane count");
  }
}

// The binding lists must fit the role, whatever application they bind.
void check_plane_binding_lists(DirectExecutorRole role, std::span<const RecurrenceParameterBinding> parameter_bindings,
                               std::span<const RecurrencePlaneProjection> plane_projections,
                               std::span<const RecurrenceScalarProjection> scalars,
                               std::span<const std::uint32_t> output_aliases) {
  using Plane = RecurrencePlaneProjection::Kind;
  // The size test must come first, as it guards the two element reads after it.
  if (scalars.size() < 2 || !is_exact_factor_part(scalars[0], false) || !is_exact_factor_part(scalars[1], true)) {
    fail_recurrence_binding_shape("recurrence scalar sources 0 and 1 must be the exact factor real and imaginary values");
  }
  for (const RecurrenceParameterBinding& binding : parameter_bindings) {
    // `index` has two meanings: for a plane binding it selects a plane projection, for any other
    // kind a scalar projection. Each is checked against its own list, and
    // build_broadcast_catalogs() later relies on this when it indexes without a check.
    if (binding.kind == RecurrenceParameterBinding::Kind::Plane) {
      if (binding.index >= plane_projections.size()) {
        fail_recurrence_binding_shape("recurrence P-kernel input plane projection is out of bounds");
      }
    } else if (binding.index >= scalars.size()) {
      fail_recurrence_binding_shape("recurrence P-kernel broadcast projection is out of bounds");
    }
  }
  // Closure writes amplitudes; the other roles that reach this point write currents.
  const Plane destination = role == DirectExecutorRole::Closure ? Plane::DestinationAmplitude : Plane::DestinationCurrent;
  for (std::size_t k = 0; k < output_aliases.size(); ++k) {
    const std::uint32_t alias = output_aliases[k];
    if (alias >= plane_projections.size()) {
      fail_recurrence_binding_shape("recurrence P-kernel destination projection is out of bounds");
    }
    const RecurrencePlaneProjection& projection = plane_projections[alias];
    // Outputs alternate between real and imaginary: positions 0 and 2 must map to real planes, 1
    // and 3 to imaginary ones.
    if (projection.kind != destination || projection.imaginary != (k % 2 == 1)) {
      fail_recurrence_binding_shape("recurrence P-kernel output does not map to the expected split-complex destination");
    }
  }
  // The loop above looks at one output at a time; this one ties the two halves together. With
  // aliases {4, 5}, projections 4 and 5 must name the same component, or the halves of one value
  // would go to different places.
  for (std::size_t j = 0; j + 1 < output_aliases.size(); j += 2) {
    const RecurrencePlaneProjection& re = plane_projections[output_aliases[j]];
    const RecurrencePlaneProjection& im = plane_projections[output_aliases[j + 1]];
    if (re.kind != im.kind || re.imaginary || !im.imaginary || re.component != im.component) {
      fail_recurrence_binding_shape("recurrence P-kernel output pair maps to different destination components");
    }
  }
}

// The binding lists must fit the application and the role.
void check_plane_binding_shape(const RecurrencePlaneExecutor& executor) {
  const OstrelPlaneApplication& application = executor.application;
  // The sizes are compared with the application first, so a list of the wrong length is reported
  // as a shape mismatch before its entries are examined.
  if (executor.parameter_bindings.size() != application.input_plane_count() ||
      executor.output_aliases.size() != application.output_plane_count()) {
    fail_recurrence_binding_shape("recurrence plane binding shape does not match its OstRel P-kernel");
  }
  check_plane_binding_lists(executor.role, executor.parameter_bindings, executor.plane_projections,
                            executor.scalar_projections, executor.output_aliases);
}

// Allocation inside loading: Internal "could not allocate recurrence {}: {}".
template <typename Allocate>
void allocate_recurrence_catalog(std::string_view what, Allocate&& allocate) {
  // An empty text means the allocation succeeded; any other text becomes part of the error
  // message.
  const std::string_view failure = allocation_failure(allocate);
  if (!failure.empty()) fail(ErrorKind::Internal, "could not allocate recurrence {}: {}", what, failure);
}

// Numbers the broadcast slots in order of first use and lists those of exact factors.
void build_broadcast_catalogs(RecurrencePlaneExecutor& executor) {
  std::vector<std::optional<std::uint32_t>> slot_of;
  allocate_recurrence_catalog("scalar slot map", [&] { slot_of.assign(executor.scalar_projections.size(), {}); });
  allocate_recurrence_catalog("broadcast scalar catalog", [&] { executor.broadcast_catalog.clear(); });
  allocate_recurrence_catalog("broadcast binding map",
                              [&] { executor.broadcast_binding_map.reserve(executor.parameter_bindings.size()); });
  for (const RecurrenceParameterBinding& binding : executor.parameter_bindings) {
    if (binding.kind == RecurrenceParameterBinding::Kind::Plane) {
      // A plane binding gets an empty entry, which keeps the map parallel to `parameter_bindings`.
      executor.broadcast_binding_map.emplace_back();
      continue;
    }
    // A reference, so the number assigned below is remembered for later bindings of the same
    // projection.
    std::optional<std::uint32_t>& slot = slot_of[binding.index];
    if (!slot) {
      // The new slot number is the current size, so the size must fit 32 bits before the cast.
      if (executor.broadcast_catalog.size() > std::numeric_limits<std::uint32_t>::max()) {
        fail(ErrorKind::Integrity, "recurrence persistent broadcast plane count exceeds u32");
      }
      slot = static_cast<std::uint32_t>(executor.broadcast_catalog.size());
      allocate_recurrence_catalog("broadcast scalar catalog",
                                  [&] { executor.broadcast_catalog.push_back(binding.index); });
    }
    executor.broadcast_binding_map.push_back(slot);
  }
  allocate_recurrence_catalog("exact-factor broadcast catalog", [&] { executor.exact_factor_slots.clear(); });
  // Walks slots, not projections, so an exact factor that no binding uses is left out and the list
  // comes out in ascending slot order.
  for (std::size_t slot = 0; slot < executor.broadcast_catalog.size(); ++slot) {
    const std::uint32_t projection = executor.broadcast_catalog[slot];
    if (projection >= executor.scalar_projections.size()) {
      fail(ErrorKind::Integrity, "recurrence scalar projection is out of bounds");
    }
    if (executor.scalar_projections[projection].kind == RecurrenceScalarProjection::Kind::ExactFactor) {
      allocate_recurrence_catalog("exact-factor broadcast catalog",
                                  [&] { executor.exact_factor_slots.push_back(static_cast<std::uint32_t>(slot)); });
    }
  }
  executor.broadcast_binding_map.shrink_to_fit();
  executor.broadcast_catalog.shrink_to_fit();
  executor.exact_factor_slots.shrink_to_fit();
}

}  // namespace

// Runs whole blocks with the vector kernel and the rest with the scalar one: for 10 points and 4
// lanes, the vector kernel starts at 0 and 4, and the scalar kernel does points 8 and 9. Without a
// vector kernel, with fewer than 2 lanes, or with fewer points than lanes, every point is scalar.
// The default result is returned when no point fails.
PlaneKernelRun run_plane_kernel_points(PlaneKernelFn scalar, PlaneKernelFn vector, std::uint64_t lanes,
                                       const void* first, const void* second, std::uint64_t count) {
  PlaneKernelRun run;
  // Points [from, to) with the scalar kernel; false once one fails.
  auto scalar_points = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t point = from; point < to; ++point) {
      const std::int32_t status = scalar(nullptr, first, point, second);
      if (status != 0) {
        run = {true, point, status};
        return false;
      }
    }
    return true;
  };
  try {
    if (lanes < 2 || vector == nullptr || count < lanes) {
      scalar_points(0, count);
      return run;
    }
    std::uint64_t start = 0;
    // `start` never passes `count`, so the unsigned difference cannot wrap, whereas `start +
    // lanes` could near the top of the range.
    for (; count - start >= lanes; start += lanes) {
      // A nonzero vector status does not name the point, so the block is run again point by point.
      // If a scalar call fails, its point and status are the result; if none does, the run goes on
      // with the next block.
      if (vector(nullptr, first, start, second) != 0 && !scalar_points(start, start + lanes)) return run;
    }
    scalar_points(start, count);
    return run;
  } catch (...) {
    // Any exception from a kernel becomes an Evaluation error, unlike a nonzero status, which is
    // returned in the result.
    fail(ErrorKind::Evaluation, "OstRel panicked while executing a plane kernel: {}",
         caught_failure_text(std::current_exception()));
  }
}

std::unique_ptr<RecurrencePlaneExecutor> load_recurrence_plane_application(
    ByteSpan bytes, std::string_view display_name, std::string_view declared_abi, std::uint32_t template_level,
    bool compression, DirectExecutorRole role, std::vector<RecurrenceParameterBinding> parameter_bindings,
    std::vector<RecurrencePlaneProjection> plane_projections,
    std::vector<RecurrenceScalarProjection> scalar_projections, std::vector<std::uint32_t> output_aliases) {
  check_plane_record_header(declared_abi, role, parameter_bindings.size(), output_aliases.size());
  // The counts are taken from the lists here, before the lists are moved into the executor below.
  auto executor = std::make_unique<RecurrencePlaneExecutor>(load_storage_v3_plane_application(
      bytes, std::string(display_name), parameter_bindings.size() / 2, output_aliases.size() / 2, true));
  const OstrelPlaneApplication& application = executor->application;
  if (application.optimization_level != template_level) {
    fail(ErrorKind::Integrity,
         "recurrence OstRel plane application {} stores optimization level {}, but its authenticated template "
         "declares optimization level {}; regenerate the prepared model",
         display_name, application.optimization_level, template_level);
  }
  if (application.compression != compression) {
    fail(ErrorKind::Integrity,
         "recurrence OstRel plane application {} stores compression {}, but its authenticated prepared-kernel "
         "manifest declares compression {}; regenerate the prepared model",
         display_name, application.compression, compression);
  }
  executor->role = role;
  executor->parameter_bindings = std::move(parameter_bindings);
  executor->plane_projections = std::move(plane_projections);
  executor->scalar_projections = std::move(scalar_projections);
  executor->output_aliases = std::move(output_aliases);
  // This must follow the moves, since it reads the lists from the executor, and must precede the
  // catalogs, which use the binding indices unchecked.
  check_plane_binding_shape(*executor);
  build_broadcast_catalogs(*executor);
  executor->parameter_bindings.shrink_to_fit();
  executor->plane_projections.shrink_to_fit();
  executor->scalar_projections.shrink_to_fit();
  executor->output_aliases.shrink_to_fit();
  return executor;
}

void check_recurrence_plane_record(std::string_view declared_abi, DirectExecutorRole role,
                                   const JitBindingLists& lists) {
  // With no application at hand, the list lengths are tested only for being even; comparing them
  // with the plane counts is left to the load.
  check_plane_record_header(declared_abi, role, lists.parameter_bindings.size(), lists.output_aliases.size());
  check_plane_binding_lists(role, lists.parameter_bindings, lists.plane_projections, lists.scalar_projections,
                            lists.output_aliases);
}

PlaneExecutorEntry plane_executor_entry(RecurrencePlaneExecutor& executor) noexcept {
  DirectExecutorFn function = nullptr;
  switch (executor.role) {
    case DirectExecutorRole::Contribution: function = &run_contribution_plane_rows; break;
    case DirectExecutorRole::Finalization: function = &run_finalization_plane_rows; break;
    case DirectExecutorRole::Closure: function = &run_closure_plane_rows; break;
    // Loading refuses this role, so a loaded executor does not leave the function null.
    case DirectExecutorRole::Source: break;  // never loaded
  }
  return PlaneExecutorEntry{executor.role, &executor, function};
}

void RecurrencePlaneExecutor::invalidate_row_tables() {
  // Both tables are tested before either is cleared, so a refused call leaves the two unchanged.
  if (single_point.in_use || multi_point.in_use) {
    fail(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call");
  }
  clear_row_tables(single_point);
  clear_row_tables(multi_point);
}

}  // namespace trindle
