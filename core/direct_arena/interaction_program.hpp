// The colour-ordered interaction stage kernel: for a single-point tile, one call evaluates a whole
// stage of colour-ordered vector recursion with auxiliary antisymmetric tensor currents. Each entry
// of the stage's program joins a left and a right parent (a vector part and optionally tensor
// parts): the colour-ordered three-vector vertex and tensor-vector contractions feed vector
// outputs, wedges of the two vectors feed tensor outputs. A terminal stage contracts its vector
// results with a closing vector into scalars, and its terminal closures add them into the
// amplitude arena. Everything is read and written at point 0 (index component x pitch).
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "direct_arena/intrinsic_executors.hpp"

namespace trindle {

// The scales of a stage: colour (always), vector-wedge (when the program has tensor outputs) and
// tensor-vector (always).
struct InteractionBundle {
  const DirectIntrinsicScale* color = nullptr;
  const DirectIntrinsicScale* vector_wedge = nullptr;
  const DirectIntrinsicScale* tensor_vector = nullptr;
};

// One entry. Kinds: 2 vector parents only; 3 one tensor part, the right tensor, meeting the right
// vector when the orientation bit is set, else the left; 0 and 1 both tensor parts, the left
// tensor meeting the right vector for kind 1 and the left for kind 0, the right tensor as for
// kind 3. Vector outputs are the targets [vector_output_start, vector_output_end), tensor outputs
// [tensor_output_start, tensor_output_end).
struct InteractionEntry {
  std::uint32_t left_tensor = 0;
  std::uint8_t kind = 2;
  std::uint32_t right_tensor = 0;
  std::uint8_t orientation = 0;
  std::uint32_t left_vector = 0;
  std::uint32_t right_vector = 0;
  std::uint32_t left_momentum = 0;
  std::uint32_t right_momentum = 0;
  std::uint32_t vector_output_start = 0;
  std::uint32_t vector_output_end = 0;
  std::uint32_t tensor_output_start = 0;
  std::uint32_t tensor_output_end = 0;
};

// A vector output: 4 components at `destination` (1 in a terminal stage); the vertex part takes
// `vertex_factor`, the first and second contraction parts `first_factor` and `second_factor`.
struct InteractionVectorTarget {
  std::uint32_t destination = 0;
  std::uint32_t vertex_factor = 0;
  std::uint32_t first_factor = 0;
  std::uint32_t second_factor = 0;
  std::uint8_t overwrite = 0;
};

// A tensor output: the 6 scaled wedge components times `factor` at `destination`.
struct InteractionTensorTarget {
  std::uint32_t destination = 0;
  std::uint32_t factor = 0;
  std::uint8_t overwrite = 0;
};

// The closing leg of a terminal stage: current components A .. A + 3 and factors B .. B + 3.
struct InteractionClosingVector {
  std::uint32_t current_base = 0;
  std::uint32_t factor_base = 0;
};

// Eight neighbouring entries of a program as a single-point kernel may run them side by side,
// entry `first_entry` + l in lane l, planned by `plan_interaction_lanes`: each entry's vectors,
// momenta, the tensors of its contraction parts, its one vector target's destination and factors.
// Part 1 is the right tensor of kind 3 and the left tensor of kinds 0 and 1, part 2 the right
// tensor of kinds 0 and 1; a lane without a part has tensor 0 and factor 0 for it. The arrays are
// pairs of eight-lane rows, as the kernel checks them.
struct InteractionLaneGroup {
  std::uint32_t vectors[2][8];       // left, right
  std::uint32_t tensors[2][8];       // parts 1, 2
  std::uint32_t momenta[2][8];       // left, right
  std::uint32_t target[2][8];        // the destination, the vertex factor
  std::uint32_t part_factors[2][8];  // parts 1, 2
  std::uint64_t first_entry = 0;
  std::uint8_t has_part[2] = {};     // lane masks of parts 1 and 2
  std::uint8_t meets_e2[2] = {};     // lanes whose part 1 or 2 contracts the right vector
  std::uint8_t overwrite = 0;        // lanes whose target is overwritten
  std::uint8_t uniform_factor = 0;   // bit p: the lanes with part p (0 the vertex) share one factor index
};

// A stage's compiled program; indices are covered by the required counts, which the stage builder
// checked (the kernel checks them again once per entry, or once per lane group: Internal "{}:
// internal invariant violated").
struct InteractionProgram {
  std::vector<InteractionEntry> entries;
  std::vector<InteractionVectorTarget> vector_targets;
  std::vector<InteractionTensorTarget> tensor_targets;  // empty: the program has no tensor outputs
  std::optional<InteractionClosingVector> closing_vector;
  std::uint32_t required_components = 0;
  std::uint32_t required_momentum_planes = 0;
  std::uint32_t required_parameters = 0;
  std::uint32_t required_factors = 0;
  std::uint8_t reversed_order = 0;
  // In entry order, the lane groups `plan_interaction_lanes` found; none unless planned.
  std::vector<InteractionLaneGroup> lane_groups;
};

// Whether no entry of `program` reads (as a vector or a tensor) a component that one of its vector
// targets writes.
bool entries_read_no_vector_target(const InteractionProgram& program);

// Plans the lane groups of a program whose entries and targets are final (the stage builder's):
// when no entry reads a target, every run of eight neighbouring entries that pass the kernel's
// checks and have one vector target each, taken greedily from the first entry; else none. A
// single-point kernel may then compute a group's entries before their writes, which keep the
// program's order.
void plan_interaction_lanes(InteractionProgram& program);

// One terminal closure: factor x current[source_component] is added to amplitude `destination`.
struct TerminalInteractionClosure {
  std::uint32_t source_component = 0;
  std::uint32_t destination = 0;
  std::uint32_t factor = 0;
};

// The entry. Validation before any write (Evaluation): "direct interaction bundle has a null
// intrinsic context", "direct interaction current arena is unavailable", "direct interaction
// current arena is too short", "direct interaction momentum arena overflows", "direct interaction
// momentum arena does not cover its cold program", "direct interaction parameter catalog does not
// cover its cold program", "direct interaction factor catalog does not cover its cold program",
// "interaction color scale is unavailable", "interaction tensor-vector scale is unavailable",
// "interaction vector-wedge scale is unavailable". Then per entry, its writes after the checks of
// its ranges (Integrity): "interaction output range is out of bounds", "interaction tensor-output
// range is out of bounds", "interaction tensor outputs have no wedge evaluation". Outputs of
// earlier entries stay written.
void run_color_ordered_interaction_program(const InteractionBundle& bundle, const DirectWorkspaceView& workspace,
                                           const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                           const DirectSplitPlanes& factors, const InteractionProgram& program);

// The path of programs without tensor outputs and without closing vector, after the validation of
// the entry, with the resolved colour and tensor-vector scales.
void run_color_ordered_interaction_fanout(std::complex<double> color_scale, std::complex<double> tensor_vector_scale,
                                          const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                          const DirectSplitPlanes& factors, const InteractionProgram& program);

// Adds the terminal closures of a stage into the amplitude arena, after the stage's program ran.
// Evaluation "terminal interaction closure arenas are unavailable", "terminal interaction amplitude
// arena is too short".
void apply_terminal_interaction_closures(const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                                         std::span<const TerminalInteractionClosure> closures,
                                         std::uint32_t amplitude_components);

// The interaction-program kernel as executor catalogs hold it.
using InteractionProgramKernel = void (*)(const InteractionBundle& bundle, const DirectWorkspaceView& workspace,
                                          const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                          const DirectSplitPlanes& factors, const InteractionProgram& program);

}  // namespace trindle
