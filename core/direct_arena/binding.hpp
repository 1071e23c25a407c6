// The storage binding of compiled Direct-Arena leaves: each leaf's inputs and outputs become plane
// addresses in the persistent storage of its prototype, so that running a leaf needs no lookups.
// Scalar inputs of plane applications are broadcast into planes of their own; native leaves get
// their literal values and a zero plane.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "direct_arena/prototype.hpp"
#include "direct_arena/storage.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {

// What every leaf of one prototype is bound against.
struct CompiledBindingContext {
  DirectWorkspaceView workspace;
  DirectMomentumView momenta;
  DirectSplitPlanes parameters;
  std::span<const double> shared_zero_plane;
  std::span<const std::uint32_t> physical_planes;  // per canonical current component; kNoPhysicalCurrent for none
};

// One broadcast scalar plane: its value source (none for a literal) and the value it holds.
struct CompiledScalarBroadcast {
  bool literal = false;
  const double* source = nullptr;
  double last_value = 0.0;
};

struct BoundOstrelKernel {
  explicit BoundOstrelKernel(CompiledPlaneApplication leaf) noexcept : leaf(std::move(leaf)) {}

  CompiledPlaneApplication leaf;
  std::vector<const double*> input_planes;  // one per entry of the leaf's plane list
  DirectArenaBuffer broadcasts;             // one pitch-long plane per scalar
  std::vector<CompiledScalarBroadcast> broadcast_sources;
  std::vector<PlaneDescriptor> descriptors;  // one per input slot, then one per output plane
  OstrelPlaneTable table;
  std::vector<DirectPlaneRef> mapped_outputs;
  std::uint32_t stride = 0;
  std::uint64_t broadcast_bytes = 0;  // refresh traffic not yet moved into the profile
};

struct BoundNativeKernel {
  NativeDirectApplication application;
  std::vector<DirectPlaneRef> mapped_inputs;
  DirectArenaBuffer zero_plane;
  std::vector<double> literals;  // one slot per scalar input; used by the literal ones
  std::vector<const double*> input_planes;
  std::vector<const double*> scalar_inputs;
  std::vector<double*> output_planes;
  std::uint32_t stride = 0;
};

using BoundCompiledKernel = std::variant<BoundOstrelKernel, BoundNativeKernel>;

// Binds one leaf (taken from its prototype). Integrity for bindings without storage or aliasing
// outputs, InvalidArgument for pointer shapes, Internal for allocation failures.
BoundCompiledKernel bind_compiled_kernel_storage(const CompiledBindingContext& context, CompiledArenaLeaf leaf);

// Every leaf of a stage, in order; the first error ends it.
std::vector<BoundCompiledKernel> bind_compiled_kernel_entry(const CompiledBindingContext& context,
                                                            std::vector<CompiledArenaLeaf> leaves);

// The requests and bytes of a kernel's own storage (broadcast and zero planes).
void add_bound_kernel_requests(const BoundCompiledKernel& kernel, std::uint64_t& requests, std::uint64_t& bytes);

}  // namespace trindle
