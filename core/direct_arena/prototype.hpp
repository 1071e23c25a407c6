// The stage prototypes of a compiled Direct-Arena: one serialized stage evaluator turned into an
// ordered list of executable leaves (plane applications or native DirectApplications) whose
// inputs and outputs name canonical arena planes, with one liveness record per leaf.
//
// Input global components number the canonical current components first and the momentum scalars
// after them; momentum scalar k is Lorentz component k mod 4 of momentum k / 4.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "evaluator/native_compiled_direct.hpp"
#include "evaluator/ostrel_compiled_direct.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct CompiledPlaneInputBindingManifest;
struct GenericSerializedStageEvaluatorManifest;

// A plane application leaf with its slot, plane, scalar and output lists (its
// `CompiledPlaneApplication`), and the scalar planes it keeps per tile.
struct OstrelPlaneLeaf {
  CompiledPlaneApplication application;
  std::uint64_t persistent_scalar_count = 0;
};

// A native DirectApplication leaf; its input, scalar and output lists are the application's.
struct NativeDirectLeaf {
  NativeDirectApplication application;
};

using CompiledArenaLeaf = std::variant<OstrelPlaneLeaf, NativeDirectLeaf>;

// What a leaf reads and writes, for the schedule checks and the liveness planning.
struct CompiledLeafLiveness {
  std::vector<std::uint64_t> live_inputs;        // canonical current components read, ascending, unique
  std::vector<std::uint64_t> current_outputs;    // in output order; empty for the amplitude stage
  std::vector<std::uint64_t> amplitude_outputs;  // in output order; empty for current stages
  std::uint64_t leaf_local_footprint = 0;        // 2 x (inputs + outputs) planes
  std::uint64_t persistent_scalar_count = 0;

  bool operator==(const CompiledLeafLiveness&) const = default;
};

struct CompiledStagePrototype {
  std::vector<CompiledArenaLeaf> leaves;
  std::vector<CompiledLeafLiveness> liveness;  // one per leaf, same order
};

// The shape of the arena a stage is built against.
struct CompiledArenaShape {
  std::uint64_t current_components = 0;
  std::uint64_t momentum_scalars = 0;
  std::uint64_t amplitude_components = 0;
  // Canonical current components that neither a source nor a stage writes: they read as zero.
  const std::set<std::uint64_t>* zero_components = nullptr;
};

// The input lists of one leaf: its planes and scalars, and for a plane application the slot of each
// of its real and imaginary inputs. A native leaf binds one plane (or scalar) for a real-valued
// input, a plane application always two.
struct CompiledLeafInputs {
  std::vector<NativeInputBinding> planes;
  std::vector<NativeScalarInput> scalars;
  std::vector<CompiledPlaneInputSlot> slots;  // plane applications only
};
CompiledLeafInputs bind_native_leaf_inputs(std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                           const CompiledArenaShape& shape);
CompiledLeafInputs bind_ostrel_leaf_inputs(std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                           const CompiledArenaShape& shape);

// One stage turned into leaves bound to canonical planes; `amplitude` for the amplitude stage.
// Integrity and Compatibility failures name the stage by its `evaluator_label`.
CompiledStagePrototype build_compiled_direct_arena_prototype(const GenericSerializedStageEvaluatorManifest& stage,
                                                             bool amplitude, const CompiledArenaShape& shape,
                                                             const EvaluatorPayloadRoot& payloads);

}  // namespace trindle
