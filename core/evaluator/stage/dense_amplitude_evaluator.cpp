/*
 * Evaluates a batch of points through a stage's evaluator, in full or for selected chunks, and
 * leaves the values in the stage's amplitude outputs. Plain and profiled entry points share one
 * routine per mode, and a null profile pointer turns timing off. With an output permutation the
 * evaluator fills an intermediate buffer that is then scattered into place; without one it writes
 * the amplitude outputs directly. The buffers belong to the stage and are reused, so two calls
 * must not run on the same stage at once.
 */
#include "evaluator/stage/dense_amplitude_evaluator.hpp"

#include "common/error.hpp"

namespace trindle {
namespace {

// The caller supplies the message, so a stage without an evaluator is refused in terms of the
// operation that was requested.
BackendEvaluator& dense_evaluator_of(DenseAmplitudeEvaluator& stage, const char* refusal) {
  if (!stage.amplitude_evaluator) throw TrindleError::integrity(refusal);
  return *stage.amplitude_evaluator;
}

// The evaluator outputs through the permutation into the amplitude outputs; timed and counted
// into `profile` when there is one.
void remap_dense_outputs(DenseAmplitudeEvaluator& stage, std::uint64_t points, StageEvaluationProfile* profile) {
  // Without a permutation the evaluator has already written the amplitude outputs, and the
  // profile's assignment fields keep their initial values.
  if (!stage.output_permutation) return;
  ElapsedSum remap;
  ProfileInterval interval(profile != nullptr);
  remap_amplitude_outputs(points, *stage.output_permutation, stage.evaluator_outputs, stage.amplitude_outputs);
  if (profile != nullptr) {
    interval.add_to(remap);
    profile->output_assignment_seconds = remap.seconds();
    profile->output_assignment_component_count = points * stage.output_count;
  }
}

void run_dense_amplitude_evaluator(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                   std::span<const EvaluatorComplex> state, const char* refusal,
                                   StageEvaluationProfile* profile) {
  BackendEvaluator& evaluator = dense_evaluator_of(stage, refusal);
  std::span<const EvaluatorComplex> parameters = state;
  if (stage.parameter_gather) {
    // The point count divides the state size below, so zero must be refused first. Without a
    // gather map this check is not reached.
    if (points == 0) throw TrindleError::invalid_argument("generic amplitude batch size is zero");
    ElapsedSum pack;
    ProfileInterval interval(profile != nullptr);
    // Taken before the gather so that growth of the reused buffer can be seen afterwards; a batch
    // that fits reports 0 reallocations.
    const std::size_t capacity = stage.packed_parameters.capacity();
    // The quotient is the number of state components per point: 12 values over 4 points give 3.
    parameters = gather_mapped_inputs(state, points, state.size() / points, *stage.parameter_gather,
                                      stage.parameter_copy_runs, stage.packed_parameters);
    if (profile != nullptr) {
      interval.add_to(pack);
      profile->input_pack_seconds = pack.seconds();
      profile->input_copy_component_count = stage.packed_parameters.size();
      profile->scratch_reallocation_count = stage.packed_parameters.capacity() != capacity ? 1 : 0;
    }
  }
  // This choice must follow the same condition as the remap step, which reads the intermediate
  // buffer exactly when a permutation exists.
  std::vector<EvaluatorComplex>& target = stage.output_permutation ? stage.evaluator_outputs : stage.amplitude_outputs;
  if (profile != nullptr) {
    profile->backend = evaluator.evaluate_mapped_profiled(points, parameters, target);
  } else {
    evaluator.evaluate_mapped(points, parameters, target);
  }
  remap_dense_outputs(stage, points, profile);
}

void run_selected_dense_amplitude_chunks(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                         std::span<const EvaluatorComplex> state,
                                         std::span<const std::uint64_t> active_chunks, const char* refusal,
                                         StageEvaluationProfile* profile) {
  BackendEvaluator& evaluator = dense_evaluator_of(stage, refusal);
  std::vector<EvaluatorComplex>& target = stage.output_permutation ? stage.evaluator_outputs : stage.amplitude_outputs;
  // Here the gather map is handed on with the unpacked state instead of being applied first, so
  // the stage's packed parameter buffer is not used.
  const IndexMapView gather = index_map_view(stage.parameter_gather);
  if (profile != nullptr) {
    profile->backend = AmplitudeEvaluator::evaluate_chunks_profiled(evaluator, points, state, gather,
                                                                    stage.parameter_copy_runs, target, active_chunks);
    // Packing happens inside the chunk evaluation, so its time is copied from the backend's own
    // measurement.
    profile->input_pack_seconds = profile->backend.leaf_input_pack_seconds;
  } else {
    AmplitudeEvaluator::evaluate_chunks(evaluator, points, state, gather, stage.parameter_copy_runs, target,
                                        active_chunks);
  }
  remap_dense_outputs(stage, points, profile);
}

}  // namespace

void execute_dense_amplitude_evaluator(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                       std::span<const EvaluatorComplex> state) {
  run_dense_amplitude_evaluator(stage, points, state,
                                "compiled plane-arena reducer cannot execute a dense amplitude evaluator", nullptr);
}

void execute_selected_dense_amplitude_chunks(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                             std::span<const EvaluatorComplex> state,
                                             std::span<const std::uint64_t> active_chunks) {
  run_selected_dense_amplitude_chunks(
      stage, points, state, active_chunks,
      "compiled plane-arena reducer cannot execute selected dense amplitude chunks", nullptr);
}

StageEvaluationProfile profile_dense_amplitude_evaluator(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                                         std::span<const EvaluatorComplex> state) {
  StageEvaluationProfile profile;
  run_dense_amplitude_evaluator(stage, points, state,
                                "compiled plane-arena reducer cannot profile a dense amplitude evaluator", &profile);
  return profile;
}

StageEvaluationProfile profile_selected_dense_amplitude_chunks(DenseAmplitudeEvaluator& stage, std::uint64_t points,
                                                               std::span<const EvaluatorComplex> state,
                                                               std::span<const std::uint64_t> active_chunks) {
  StageEvaluationProfile profile;
  run_selected_dense_amplitude_chunks(
      stage, points, state, active_chunks,
      "compiled plane-arena reducer cannot profile selected dense amplitude chunks", &profile);
  return profile;
}

// Scatters each point's row: source component k goes to position map[k]. With the map {2, 0, 1}, a
// row {a, b, c} becomes {b, c, a}. The source must not view the destination vector, which is
// overwritten before the source is read.
void remap_amplitude_outputs(std::uint64_t points, std::span<const std::uint64_t> map,
                             std::span<const EvaluatorComplex> evaluator_outputs,
                             std::vector<EvaluatorComplex>& amplitude_outputs) {
  const std::uint64_t width = map.size();
  std::uint64_t length = 0;
  if (!checked_mul(points, width, length)) throw TrindleError::invalid_argument("amplitude output length overflows");
  if (evaluator_outputs.size() != length) {
    throw TrindleError::integrity("amplitude evaluator output mapping has an inconsistent buffer length");
  }
  // Bounds the writes below. It tests range, not uniqueness, so the map must already be a true
  // permutation: a repeated index would leave another position at zero.
  for (const std::uint64_t component : map) TRINDLE_INVARIANT(component < width, "amplitude output permutation");
  // Sets the exact size for this batch, keeping the existing allocation when it is large enough.
  // Zero points give an empty result.
  amplitude_outputs.assign(length, EvaluatorComplex());
  for (std::uint64_t p = 0; p < points; ++p) {
    const EvaluatorComplex* from = evaluator_outputs.data() + p * width;
    EvaluatorComplex* to = amplitude_outputs.data() + p * width;
    for (std::uint64_t k = 0; k < width; ++k) to[map[k]] = from[k];
  }
}

}  // namespace trindle
