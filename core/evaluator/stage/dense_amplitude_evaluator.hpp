// Dense amplitude evaluators: the evaluator of a generic amplitude stage run over the stage state
// that the stage evaluators filled, giving one row of amplitude components per point. A compiled
// plane-arena reducer stage has no dense evaluator, and every operation here refuses it.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "evaluator/backend/backend_evaluator.hpp"
#include "evaluator/stage/stage_evaluator.hpp"

namespace trindle {

// The part of an amplitude stage that the dense evaluation reads and writes. The buffers are
// kept between calls; the amplitude outputs are the result of the last call that succeeded.
struct DenseAmplitudeEvaluator {
  // Absent exactly for a compiled plane-arena reducer stage.
  std::optional<BackendEvaluator> amplitude_evaluator;
  // The state components of the evaluator's parameter row (the stage-local parameter gather),
  // with their copy runs; without it the state row is the parameter row.
  std::optional<std::vector<std::uint64_t>> parameter_gather;
  std::vector<IndexRun> parameter_copy_runs;
  std::vector<EvaluatorComplex> packed_parameters;
  // For evaluator output k, the amplitude component it carries; absent for the identity.
  std::optional<std::vector<std::uint64_t>> output_permutation;
  std::vector<EvaluatorComplex> evaluator_outputs;
  std::vector<EvaluatorComplex> amplitude_outputs;
  // Amplitude components per point.
  std::uint64_t output_count = 0;
};

// Every leaf: the parameter rows packed from the state through the gather (InvalidArgument
// "generic amplitude batch size is zero" for no points; the state width is the length divided by
// the points, rounded down), evaluated, and moved through the output permutation. Integrity
// "compiled plane-arena reducer cannot execute a dense amplitude evaluator" without an evaluator.
void execute_dense_amplitude_evaluator(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                       std::span<const EvaluatorComplex> state);
// Only the listed leaves, reading the state directly (`AmplitudeEvaluator::evaluate_chunks`); the
// other components are zero. Integrity "compiled plane-arena reducer cannot execute selected
// dense amplitude chunks" without an evaluator.
void execute_selected_dense_amplitude_chunks(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                             std::span<const EvaluatorComplex> state,
                                             std::span<const std::uint64_t> active_chunks);
// The same, timed and counted: input pack seconds, output remap seconds, input copy and output
// remap component counts in the stage fields. Integrity "compiled plane-arena reducer cannot
// profile a dense amplitude evaluator" and "compiled plane-arena reducer cannot profile selected
// dense amplitude chunks" without an evaluator.
StageEvaluationProfile profile_dense_amplitude_evaluator(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                                         std::span<const EvaluatorComplex> state);
StageEvaluationProfile profile_selected_dense_amplitude_chunks(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                                               std::span<const EvaluatorComplex> state,
                                                               std::span<const std::uint64_t> active_chunks);

// The amplitude outputs become points x c zeros, c the map's length, but for
// amplitude[p x c + map[k]] = evaluator[p x c + k]. InvalidArgument "amplitude output length
// overflows"; Integrity "amplitude evaluator output mapping has an inconsistent buffer length"
// unless the evaluator outputs are points x c long.
void remap_amplitude_outputs(std::uint64_t points, std::span<const std::uint64_t> map,
                             std::span<const EvaluatorComplex> evaluator_outputs,
                             std::vector<EvaluatorComplex>& amplitude_outputs);

}  // namespace trindle
