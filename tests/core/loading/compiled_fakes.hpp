// Stand-ins for the stage evaluators, amplitude assembly, Direct-Arena sources and replay
// resolution that the compiled runtime load calls: each records what it was handed, returns a
// small object saying so, and can be told to fail.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/load/compiled_runtime.hpp"

namespace trindle::test {

// A test sets the public fields of `FakeCompiledStageServices`, hands it to the code that loads a
// compiled runtime, and afterwards reads back the call log and the objects it returned. Each
// service method first passes through `called`, which logs the operation and may throw, and only
// then builds its result. The results hold settings taken from the service at that moment, or
// counts and flags drawn from the arguments. Only the evaluator leaf does arithmetic, with a
// formula simple enough to predict by hand. The fields must therefore be set before the call that
// reads them.
class FakeAmplitudeEvaluators : public CompiledAmplitudeEvaluators {
 public:
  std::optional<std::vector<LcLabelPermutation>> gather;
  bool color_replay = false;
  std::uint64_t roots = 0;
  bool diagnostic = false;
  bool workspace_prepared = false;
  std::vector<CoherentAmplitudeGroup> groups;
  bool symmetric_group_fft = false;

  // An unset `gather` and a set but empty list stay distinct for the caller.
  std::optional<std::vector<LcLabelPermutation>> color_replay_gather_mappings() const override { return gather; }
  bool has_amplitude_color_replay() const override { return color_replay; }
  // The span views `groups`, so it holds only while this object lives and the vector is not
  // resized.
  std::span<const CoherentAmplitudeGroup> coherent_groups() const override { return groups; }
  bool reduces_through_symmetric_group_fft() const override { return symmetric_group_fft; }
};

// Output k of every point is (k + 0.5 + the sum of the point's real inputs, -1); counts its calls.
struct FakeEvaluatorLeaf : CompiledEvaluatorLeaf {
  std::uint64_t outputs = 0;
  int calls = 0;
  std::string failure;  // when set, evaluation fails with Evaluation `failure`

  std::uint64_t output_count() const override { return outputs; }
  // Inputs and outputs are laid out point after point, and `out` must have room for `point_count *
  // outputs` values. With 2 points, inputs 1, 2, 3, 4 and 2 outputs, the width is 2; point 1 sums
  // to 7, so `out[2]` is 7.5 - i and `out[3]` is 8.5 - i.
  void evaluate_mapped(std::uint64_t point_count, std::span<const std::complex<double>> inputs,
                       std::span<std::complex<double>> out) override {
    // Counted before the failure check, so a call that throws is counted too.
    ++calls;
    if (!failure.empty()) throw TrindleError::evaluation(failure);
    // Zero points would divide by zero here; with width 0 the loop below writes nothing.
    const std::size_t width = point_count == 0 ? 0 : inputs.size() / point_count;
    for (std::uint64_t p = 0; p < point_count; ++p) {
      double sum = 0.0;
      for (std::size_t i = 0; i < width; ++i) sum += inputs[p * width + i].real();
      for (std::uint64_t k = 0; k < outputs; ++k) out[p * outputs + k] = {static_cast<double>(k) + 0.5 + sum, -1.0};
    }
  }
};

struct FakeReducer : SymmetricGroupRuntimeReducer {
  std::uint64_t footprint = 0;
  CompiledReplayBounds bounds;
  // Stays 0 whatever `footprint` and `bounds` hold; those two are only kept for a test to inspect.
  std::uint64_t reduction_scalar_values_per_point() const override { return 0; }
};

struct FakeDirectArenaSources : CompiledDirectArenaSources {
  std::uint64_t stages = 0;
  std::uint64_t sources = 0;
  std::uint64_t model_parameters = 0;
  bool reducer = false;
};

struct FakeSourceOwnership : CompiledSourceOwnership {
  IdList amplitude_chunks;
};

class FakeCompiledStageServices : public CompiledStageServices {
 public:
  // What the fakes give.
  std::optional<std::vector<LcLabelPermutation>> gather;
  bool amplitude_color_replay = false;
  std::vector<CoherentAmplitudeGroup> coherent_groups;
  // Read when a leaf is loaded, so a later change leaves earlier leaves as they were.
  std::uint64_t leaf_outputs = 4;
  // Must equal the method's name exactly, as each method passes it to `called`.
  std::string failing;  // the operation that fails with Evaluation "fake {operation} failure"

  // What they were handed, in call order.
  std::vector<std::string> calls;
  // Entry i here and entry i of `footprints` come from the same reducer request; a request told to
  // fail adds to neither, though `calls` still lists it.
  std::vector<CompiledReplayBounds> reducer_bounds;
  std::vector<std::uint64_t> footprints;

  std::unique_ptr<CompiledAmplitudeEvaluators> build_amplitude_evaluators(
      const GenericAmplitudeStageManifest& stage, const GenericStageEvaluatorArtifactsManifest&,
      std::shared_ptr<const RecurrenceColorContraction> diagnostic) override {
    called("build_amplitude_evaluators");
    auto evaluators = std::make_unique<FakeAmplitudeEvaluators>();
    evaluators->gather = gather;
    evaluators->color_replay = amplitude_color_replay;
    evaluators->roots = stage.roots.size();
    // Only the presence of the contraction is noted; its contents are not looked at.
    evaluators->diagnostic = diagnostic != nullptr;
    evaluators->groups = coherent_groups;
    return evaluators;
  }

  std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest&,
                                                                      const EvaluatorPayloadRoot&) override {
    // This makes the loading itself fail; to fail at evaluation, a test sets `failure` on the
    // returned leaf.
    called("load_canonical_evaluator_leaf");
    auto leaf = std::make_unique<FakeEvaluatorLeaf>();
    leaf->outputs = leaf_outputs;
    return leaf;
  }

  std::shared_ptr<const SymmetricGroupRuntimeReducer> symmetric_group_runtime_reducer(
      const CompiledAmplitudeEvaluators&, std::uint64_t footprint, std::uint64_t bound_a, std::uint64_t bound_b) override {
    called("symmetric_group_runtime_reducer");
    reducer_bounds.push_back({bound_a, bound_b});
    footprints.push_back(footprint);
    auto reducer = std::make_shared<FakeReducer>();
    reducer->footprint = footprint;
    reducer->bounds = {bound_a, bound_b};
    return reducer;
  }

  std::unique_ptr<CompiledDirectArenaSources> build_compiled_direct_arena_sources(
      const CompiledDirectArenaSourceInputs& inputs) override {
    called("build_compiled_direct_arena_sources");
    auto sources = std::make_unique<FakeDirectArenaSources>();
    sources->stages = inputs.stages.size();
    sources->sources = inputs.sources.size();
    sources->model_parameters = inputs.model_parameter_count;
    sources->reducer = inputs.reducer != nullptr;
    return sources;
  }

  void prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators& evaluators, const CompiledDirectArenaSources&) override {
    called("prepare_symmetric_group_workspace");
    // The cast is unchecked, so `evaluators` must be a `FakeAmplitudeEvaluators`, as
    // `build_amplitude_evaluators` makes. A failure requested for this operation throws earlier
    // and leaves the flag false.
    static_cast<FakeAmplitudeEvaluators&>(evaluators).workspace_prepared = true;
  }

  std::unique_ptr<CompiledSourceOwnership> check_compiled_direct_source_ownership(
      const CompiledDirectArenaSources&, const ColorSelectorSchedule& schedule) override {
    called("check_compiled_direct_source_ownership");
    auto ownership = std::make_unique<FakeSourceOwnership>();
    ownership->amplitude_chunks = schedule.amplitude_chunks;
    return ownership;
  }

 private:
  // Logs before it throws, so a failed operation is the last entry in `calls` at that point.
  void called(const std::string& operation) {
    calls.push_back(operation);
    if (operation == failing) throw TrindleError::evaluation("fake " + operation + " failure");
  }
};

}  // namespace trindle::test
