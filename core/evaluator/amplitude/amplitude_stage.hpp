// The amplitude stage of a compiled execution level: the per-root weights of the colour-summed
// sum, the coherent amplitude groups, the colour treatment of the roots, the optional colour
// topology replay gather, and the dense amplitude evaluator with its stage-local parameter gather
// and output permutation. Built once at load; every later reduction reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/physics/lc_topology_replay.hpp"  // CoherentAmplitudeGroup
#include "evaluator/amplitude/color_topology_replay_gather.hpp"
#include "evaluator/amplitude/contraction_blocks.hpp"
#include "evaluator/amplitude/symmetric_group_binding.hpp"
#include "evaluator/stage/dense_amplitude_evaluator.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct GenericAmplitudeStageManifest;
struct GenericSerializedStageEvaluatorManifest;
struct RecurrenceColorContraction;

// The colour treatment of the amplitude roots.
struct AmplitudeReducer {
  // The level has no amplitude stage; never built here.
  struct Absent {};
  // No colour matrix: squared roots, or squared coherent group sums, weighted and added.
  struct LeadingColorDiagonal {};
  // A colour contraction over the coherent groups.
  struct ContractionEntries {
    GenericColorContraction contraction;
  };
  // Colour contracted through the symmetric-group Fourier transform.
  struct SymmetricGroupFft {
    SymmetricGroupColorContraction contraction;  // the payload and its coherent destinations
    // The payload's runtime reduction; null is an invalid state.
    std::shared_ptr<const SymmetricGroupColorReduction> reducer;
    std::uint64_t transform_length = 0;  // N
    std::uint64_t block_count = 0;       // B
    std::uint64_t local_group_count = 0; // L
    std::uint64_t coherent_group_count = 0;
    std::optional<SymmetricGroupWorkspace> workspace;
  };

  std::variant<Absent, LeadingColorDiagonal, ContractionEntries, SymmetricGroupFft> value;
};

struct GenericAmplitudeStage {
  AmplitudeReducer reducer;
  std::optional<ColorTopologyReplayGather> replay_gather;
  // One per root, root position i being amplitude component i.
  std::vector<double> raw_sum_weights;             // the root's `helicity_weight`
  std::vector<double> all_sector_raw_sum_weights;  // its `all_sector_weight`, else its `helicity_weight`
  std::vector<std::optional<std::int64_t>> color_sector_ids;
  // Empty unless grouped: undeclared roots as singletons in root order, then the declared groups in
  // ascending id order.
  std::vector<CoherentAmplitudeGroup> coherent_groups;
  bool grouped = false;
  std::uint64_t output_count = 0;
  DenseAmplitudeEvaluator dense;
  // Reduction scratch: the roots and weights a sector selection keeps, by the last call.
  std::vector<std::pair<std::uint64_t, double>> selected_terms;
};

// The stage of an amplitude stage manifest and its serialized evaluator, its amplitude evaluator
// left absent. `symmetric_group_payload`, when given, is the decoded convolution-kernel payload of
// the level: it is bound to the colour contraction metadata and the coherent groups
// (`bind_symmetric_group_color_contraction`) and the stage reduces through its symmetric-group
// transform, without a workspace yet; a stage with a colour topology replay refuses it
// (Compatibility "compiled symmetric-group FFT diagnostic does not support colour-topology
// replay"). Errors of the contraction, the binding, the replay gather and the root and output
// checks pass on; a failed build releases the payload and everything built.
GenericAmplitudeStage build_amplitude_evaluators(const GenericAmplitudeStageManifest& stage,
                                                 const GenericSerializedStageEvaluatorManifest& evaluator,
                                                 std::shared_ptr<const RecurrenceColorContraction> symmetric_group_payload);

// `build_amplitude_evaluators` without a payload, with the evaluator's leaf loaded
// (`load_canonical_evaluator_leaf`).
GenericAmplitudeStage build_stage_amplitude_evaluators(const GenericAmplitudeStageManifest& stage,
                                                       const GenericSerializedStageEvaluatorManifest& evaluator,
                                                       const EvaluatorPayloadRoot& root);

// The f64 scalars the compiled Direct-Arena route reserves for the stage's reductions, given the
// resolved-reduction scalar count and the optional routed-reduction counts. Integrity on overflow
// and for a symmetric-group stage without its runtime reducer.
std::uint64_t compiled_reduction_scalar_footprint(const GenericAmplitudeStage& stage, std::uint64_t resolved_scalars,
                                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> routed);

// Loads the evaluator's leaf (`load_canonical_evaluator_leaf`) as the stage's amplitude evaluator,
// replacing any earlier one.
void load_amplitude_evaluator_leaf(GenericAmplitudeStage& stage, const GenericSerializedStageEvaluatorManifest& evaluator,
                                   const EvaluatorPayloadRoot& root);

// Allocates the symmetric-group workspace of a symmetric-group stage for exactly `tile_lanes` lanes,
// replacing an earlier one; nothing for the other reducers. Integrity without the runtime reducer,
// Compatibility "compiled symmetric-group FFT reduction tile exceeds its workspace budget" when the
// budget holds fewer lanes; the workspace's own errors pass on.
void prepare_symmetric_group_workspace(GenericAmplitudeStage& stage, std::uint64_t tile_lanes);

}  // namespace trindle
