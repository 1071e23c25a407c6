/*
 * Turns compiled kernel leaves into bound kernels whose plane and scalar bindings are resolved
 * against the workspace, momentum and parameter views. The leaf's type picks one of two paths.
 * Both validate the views, map logical current planes to physical ones, refuse aliasing outputs,
 * and then resolve inputs and outputs in binding order. The OstRel path spreads each scalar over a
 * full row and ends in a descriptor table; the native path keeps separate input, scalar and output
 * lists. An OstRel kernel holds raw pointers into the context's storage, which must stay in place
 * while the kernel is used.
 */
#include "direct_arena/binding.hpp"

#include <cmath>
#include <unordered_set>

#include "common/caught_failure.hpp"
#include "common/error.hpp"

namespace trindle {

namespace {

// Packs arena, part and plane index into separate bit ranges, so two keys are equal only for the
// same plane. Arena byte 1, part byte 1 and plane 5 give 0x10100000005.
std::uint64_t bound_plane_key(const DirectPlaneRef& plane) noexcept {
  return std::uint64_t{static_cast<std::uint8_t>(plane.arena)} << 40 |
         std::uint64_t{static_cast<std::uint8_t>(plane.part)} << 32 | plane.plane;
}

// The outputs with current planes made physical, none aliasing an earlier output or an input.
std::vector<DirectPlaneRef> map_bound_outputs(std::span<const DirectPlaneRef> outputs,
                                              std::span<const DirectPlaneRef> mapped_inputs,
                                              std::span<const std::uint32_t> physical, bool native) {
  // The inputs must be mapped already: a logical index compared with a physical output index would
  // miss real overlaps or report false ones.
  std::unordered_set<std::uint64_t> inputs;
  for (const DirectPlaneRef& input : mapped_inputs) inputs.insert(bound_plane_key(input));
  std::unordered_set<std::uint64_t> earlier;
  std::vector<DirectPlaneRef> mapped;
  mapped.reserve(outputs.size());
  const std::string_view prefix = native ? "native compiled" : "compiled P-kernel";
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    DirectPlaneRef plane = outputs[i];
    if (plane.arena == DirectArenaKind::Current) {
      if (plane.plane >= physical.size() || physical[plane.plane] == kNoPhysicalCurrent) {
        fail(ErrorKind::Integrity, "{} current binding {} has no physical mapping", native ? "native compiled" : "compiled",
             plane.plane);
      }
      plane.plane = physical[plane.plane];
    }
    // The key is taken after mapping because distinct logical planes can share a physical one.
    // With physical = {4, 4}, current outputs 0 and 1 of the same part both become plane 4, and
    // the second is refused.
    const std::uint64_t key = bound_plane_key(plane);
    if (!earlier.insert(key).second) {
      fail(ErrorKind::Integrity, "{} mapped output binding {} aliases an earlier output", prefix, i);
    }
    if (inputs.contains(key)) fail(ErrorKind::Integrity, "{} mapped output binding {} aliases an input plane", prefix, i);
    mapped.push_back(plane);
  }
  return mapped;
}

template <typename T>
void reserve_or_fail(std::vector<T>& values, std::size_t count, std::string_view what) {
  // Only std::bad_alloc is turned into an Internal error naming the storage; other exceptions pass
  // through.
  try {
    values.reserve(count);
  } catch (const std::bad_alloc&) {
    fail(ErrorKind::Internal, "could not allocate {}: {}", what, caught_failure_text(std::current_exception()));
  }
}

double* output_plane_address(const DirectPlaneRef& plane, const DirectWorkspaceView& workspace) {
  // Physical already: an empty map resolves the index as it is.
  return resolve_compiled_current_binding(plane, {}, workspace);
}

BoundOstrelKernel bind_ostrel_kernel(const CompiledBindingContext& context, CompiledPlaneApplication leaf) {
  validate_direct_executor_views(context.workspace, context.momenta, context.parameters, DirectSplitPlanes{});
  const std::uint32_t pitch = context.workspace.point_pitch;
  BoundOstrelKernel kernel(std::move(leaf));
  // The leaf parameter has been moved from, so the bindings are read through the kernel's own copy
  // from here on.
  const CompiledPlaneApplication& bound = kernel.leaf;
  kernel.stride = pitch;
  // Used only for the alias check. The input addresses below are resolved from the unmapped
  // bindings with the same map, so no index is mapped twice.
  const std::vector<DirectPlaneRef> mapped_inputs = remap_compiled_current_bindings(bound.plane_sources, context.physical_planes);
  kernel.mapped_outputs = map_bound_outputs(bound.output_bindings, mapped_inputs, context.physical_planes, false);
  // Zero inputs receive a bare pointer to this plane, so it must cover a whole pitch.
  if (context.shared_zero_plane.size() != pitch) {
    fail(ErrorKind::Integrity, "compiled shared zero plane has length {}, expected {}", context.shared_zero_plane.size(), pitch);
  }
  for (const double value : context.shared_zero_plane) {
    // Written as a negated equality so that NaN is refused too; negative zero passes.
    if (!(value == 0.0)) fail(ErrorKind::Integrity, "compiled shared zero plane contains a nonzero value");
  }
  const std::size_t scalars = bound.other_sources.size();
  std::uint64_t broadcast_length = 0;
  if (!checked_mul(scalars, pitch, broadcast_length)) {
    fail(ErrorKind::Integrity, "compiled scalar broadcast storage overflows usize");
  }
  // One row of pitch values per scalar: 3 scalars at pitch 8 take 24. The descriptors below store
  // addresses inside this buffer, so it must not be replaced once they are built.
  kernel.broadcasts = allocate_direct_arena_buffer(broadcast_length, "compiled scalar broadcasts");
  reserve_or_fail(kernel.broadcast_sources, scalars, "compiled scalar broadcast metadata");
  double* broadcast = kernel.broadcasts.data();
  for (std::size_t i = 0; i < scalars; ++i, broadcast += pitch) {
    CompiledScalarBroadcast entry;
    if (const auto* literal = std::get_if<NativeLiteralScalar>(&bound.other_sources[i])) {
      entry.literal = true;
      entry.last_value = literal->value;
    } else {
      const auto& parameter = std::get<NativeParameterScalar>(bound.other_sources[i]);
      if (parameter.index >= context.parameters.count) {
        fail(ErrorKind::Integrity, "compiled parameter binding {} is out of bounds", parameter.index);
      }
      // The entry keeps the parameter's address as well as the value its row was filled with. A
      // literal's entry has no source set here.
      entry.source = (parameter.table == DirectPlanePart::Real ? context.parameters.re : context.parameters.im) + parameter.index;
      entry.last_value = *entry.source;
    }
    std::fill(broadcast, broadcast + pitch, entry.last_value);
    kernel.broadcast_sources.push_back(entry);
  }
  // Each plane source adds one address, whatever its kind, so positions here match those in
  // plane_sources.
  reserve_or_fail(kernel.input_planes, bound.plane_sources.size(), "compiled input-plane catalog");
  const NativeZeroPlaneRegion zero{context.shared_zero_plane.data(), 0, context.shared_zero_plane.size()};
  for (const NativeInputBinding& input : bound.plane_sources) {
    if (const auto* plane = std::get_if<DirectPlaneRef>(&input)) {
      kernel.input_planes.push_back(resolve_compiled_current_binding(*plane, context.physical_planes, context.workspace));
    } else if (const auto* momentum = std::get_if<NativeMomentumInput>(&input)) {
      if (momentum->momentum >= context.momenta.momentum_plane_count ||
          momentum->component >= context.momenta.lorentz_component_count) {
        fail(ErrorKind::Integrity, "compiled momentum binding ({}, {}) is out of bounds", momentum->momentum,
             momentum->component);
      }
      std::uint32_t row = 0;
      // Rows run through the components of one momentum before the next: momentum 2, component 1
      // of 4 is row 9, which at pitch 8 starts 72 values in. The row must fit u32; the offset is
      // computed in 64 bits.
      if (__builtin_mul_overflow(momentum->momentum, std::uint32_t{context.momenta.lorentz_component_count}, &row) ||
          __builtin_add_overflow(row, std::uint32_t{momentum->component}, &row)) {
        fail(ErrorKind::Integrity, "compiled momentum component overflows u32");
      }
      kernel.input_planes.push_back(context.momenta.momenta + std::uint64_t{row} * pitch);
    } else {
      // Borrowed from the context, unlike the native path, where the kernel owns its zero plane.
      kernel.input_planes.push_back(zero.base);
    }
  }
  reserve_or_fail(kernel.descriptors, bound.input_bindings.size() + kernel.mapped_outputs.size(), "compiled P-kernel descriptors");
  const auto push_descriptor = [&](const double* plane) {
    // Null is tested first because it would pass the alignment test.
    if (plane == nullptr) fail(ErrorKind::InvalidArgument, "a non-empty OstRel plane has a null data pointer");
    if (reinterpret_cast<std::uintptr_t>(plane) % alignof(double) != 0) {
      fail(ErrorKind::InvalidArgument, "a OstRel plane data pointer is not aligned for f64");
    }
    // The kernels only read input planes; the descriptor type is shared with outputs.
    kernel.descriptors.push_back(PlaneDescriptor{const_cast<double*>(plane), pitch});
  };
  // List 0 selects an input plane, any other list a broadcast row: index 2 at pitch 8 starts at
  // value 16.
  for (const CompiledPlaneInputSlot& slot : bound.input_bindings) {
    push_descriptor(slot.source_list == 0 ? kernel.input_planes[slot.index]
                                          : kernel.broadcasts.data() + std::uint64_t{slot.index} * pitch);
  }
  // Outputs follow the inputs in the same descriptor list, and the table is bound only once that
  // list is complete.
  for (const DirectPlaneRef& output : kernel.mapped_outputs) push_descriptor(output_plane_address(output, context.workspace));
  kernel.table = bind_ostrel_plane_table(bound.application, kernel.descriptors);
  return kernel;
}

BoundNativeKernel bind_native_kernel(const CompiledBindingContext& context, NativeDirectApplication application) {
  validate_direct_executor_views(context.workspace, context.momenta, context.parameters, DirectSplitPlanes{});
  const std::uint32_t pitch = context.workspace.point_pitch;
  BoundNativeKernel kernel;
  kernel.stride = pitch;
  kernel.mapped_inputs = remap_native_current_bindings(application.inputs, context.physical_planes);
  const std::vector<DirectPlaneRef> mapped_outputs =
      map_bound_outputs(application.outputs, kernel.mapped_inputs, context.physical_planes, true);
  kernel.zero_plane = allocate_direct_arena_buffer(pitch, "native compiled zero plane");
  try {
    // One slot per scalar, parameters included, so a literal sits at its scalar's own index: a
    // parameter followed by the literal 2.5 gives {0.0, 2.5}.
    kernel.literals.assign(application.scalars.size(), 0.0);
  } catch (const std::bad_alloc&) {
    fail(ErrorKind::Internal, "could not allocate native compiled literal storage: {}",
         caught_failure_text(std::current_exception()));
  }
  for (std::size_t i = 0; i < application.scalars.size(); ++i) {
    if (const auto* literal = std::get_if<NativeLiteralScalar>(&application.scalars[i])) {
      if (!std::isfinite(literal->value)) fail(ErrorKind::Integrity, "native compiled DirectApplication literal must be finite");
      kernel.literals[i] = literal->value;
    }
  }
  const NativeZeroPlaneRegion zero{kernel.zero_plane.data(), 0, kernel.zero_plane.length()};
  kernel.input_planes.reserve(application.inputs.size());
  for (const NativeInputBinding& input : application.inputs) {
    kernel.input_planes.push_back(
        resolve_native_input_binding(input, context.workspace, context.momenta, zero, context.physical_planes));
  }
  kernel.output_planes.reserve(mapped_outputs.size());
  for (const DirectPlaneRef& output : mapped_outputs) {
    // The empty map leaves the index alone, since these outputs are already physical. Mapping
    // again could pick another plane: with {2, 0, 1}, logical 0 becomes 2, and a second pass would
    // make it 1.
    kernel.output_planes.push_back(resolve_native_current_binding(output, {}, context.workspace));
  }
  kernel.scalar_inputs.reserve(application.scalars.size());
  for (std::size_t i = 0; i < application.scalars.size(); ++i) {
    kernel.scalar_inputs.push_back(resolve_native_scalar_input(application.scalars[i], i, kernel.literals, context.parameters));
  }
  const NativeDirectRoleCounts counts = native_direct_plane_role_counts(
      kernel.input_planes.size(), kernel.scalar_inputs.size(), kernel.output_planes.size());
  // The lists just built must agree with the counts the application carries, otherwise the binding
  // fails as Internal.
  if (counts.input_planes != application.counts.input_planes || counts.scalar_inputs != application.counts.scalar_inputs ||
      counts.output_planes != application.counts.output_planes) {
    fail(ErrorKind::Internal, "native compiled descriptor counts changed while binding persistent storage");
  }
  // Moved last, because the steps above still read its bindings and counts.
  kernel.application = std::move(application);
  return kernel;
}

}  // namespace

BoundCompiledKernel bind_compiled_kernel_storage(const CompiledBindingContext& context, CompiledArenaLeaf leaf) {
  if (auto* ostrel = std::get_if<OstrelPlaneLeaf>(&leaf)) return bind_ostrel_kernel(context, std::move(ostrel->application));
  // A leaf that holds neither type makes std::get throw std::bad_variant_access.
  return bind_native_kernel(context, std::move(std::get<NativeDirectLeaf>(leaf).application));
}

std::vector<BoundCompiledKernel> bind_compiled_kernel_entry(const CompiledBindingContext& context,
                                                            std::vector<CompiledArenaLeaf> leaves) {
  std::vector<BoundCompiledKernel> kernels;
  kernels.reserve(leaves.size());
  // Kernel i comes from leaf i. Each leaf is consumed, and the first failure throws, destroying
  // the kernels bound so far.
  for (CompiledArenaLeaf& leaf : leaves) kernels.push_back(bind_compiled_kernel_storage(context, std::move(leaf)));
  return kernels;
}

// Reports the arena buffer allocated while binding: the broadcast rows of an OstRel kernel or the
// zero plane of a native one. The shared zero plane belongs to the context and is not reported
// here.
void add_bound_kernel_requests(const BoundCompiledKernel& kernel, std::uint64_t& requests, std::uint64_t& bytes) {
  if (const auto* ostrel = std::get_if<BoundOstrelKernel>(&kernel)) {
    add_direct_arena_request(ostrel->broadcasts, requests, bytes);
  } else {
    add_direct_arena_request(std::get<BoundNativeKernel>(kernel).zero_plane, requests, bytes);
  }
}

}  // namespace trindle
