// Stand-ins for the stage evaluators, amplitude assembly, Direct-Arena sources and replay
// resolution that the compiled runtime load calls: each records what it was handed, returns a
// small object saying so, and can be told to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/manifest/execution_manifest.hpp"
#include "engine/runtime_load/compiled_runtime.hpp"

namespace trindle::test {

class FakeAmplitudeEvaluators : public CompiledAmplitudeEvaluators {
 public:
  std::optional<std::vector<LcLabelPermutation>> gather;
  bool color_replay = false;
  std::uint64_t roots = 0;
  bool diagnostic = false;
  bool workspace_prepared = false;

  std::optional<std::vector<LcLabelPermutation>> color_replay_gather_mappings() const override { return gather; }
  bool has_amplitude_color_replay() const override { return color_replay; }
};

struct FakeEvaluatorLeaf : CompiledEvaluatorLeaf {
  std::uint64_t outputs = 0;
};

struct FakeReducer : SymmetricGroupRuntimeReducer {
  std::uint64_t footprint = 0;
  CompiledReplayBounds bounds;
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
  LcTopologyReplaySelection selection{{1}, 1, 1};
  std::string failing;  // the operation that fails with Evaluation "fake {operation} failure"

  // What they were handed, in call order.
  std::vector<std::string> calls;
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
    evaluators->diagnostic = diagnostic != nullptr;
    return evaluators;
  }

  LcTopologyReplaySelection resolve_lc_topology_replay_selection(const CompiledRuntimeState&,
                                                                 const CompiledAmplitudeEvaluators&,
                                                                 const ResolvedPhysicsMetadata&) override {
    called("resolve_lc_topology_replay_selection");
    return selection;
  }

  std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest&,
                                                                      const EvaluatorPayloadRoot&) override {
    called("load_canonical_evaluator_leaf");
    return std::make_unique<FakeEvaluatorLeaf>();
  }

  // Each output's real slot becomes its output index + 0.5 and its imaginary slot -1.
  void evaluate_derived_model_parameters(const CompiledEvaluatorLeaf&, std::span<const std::uint64_t>,
                                         std::span<const GenericDerivedParameterOutputManifest> outputs,
                                         std::vector<double>& values) override {
    called("evaluate_derived_model_parameters");
    for (const GenericDerivedParameterOutputManifest& output : outputs) {
      if (output.real_parameter_index >= values.size() || output.imag_parameter_index >= values.size()) {
        fail(ErrorKind::InvalidArgument, "derived model-parameter slot of output {} is out of range", output.output_index);
      }
      values[output.real_parameter_index] = static_cast<double>(output.output_index) + 0.5;
      values[output.imag_parameter_index] = -1.0;
    }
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
  void called(const std::string& operation) {
    calls.push_back(operation);
    if (operation == failing) throw TrindleError::evaluation("fake " + operation + " failure");
  }
};

}  // namespace trindle::test
