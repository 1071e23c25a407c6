// Small compiled Direct-Arena stages built in code: scalar sources and serialized stages whose
// one leaf is the square-sum plane application (out0 = x0 x x1 + (1/4 - i), out1 = x1^2), its
// image written as a plain payload file under a payload root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/payloads.hpp"
#include "records/plan_source_records.hpp"
#include "records/stage_evaluators.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "json/record.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// A scalar external source of leg `leg` owning canonical component `component`.
inline GenericSourceRecordManifest arena_scalar_source(std::uint64_t id, std::uint64_t component, std::uint64_t leg) {
  GenericSourceRecordManifest source;
  source.source_id = id;
  source.current_id = id;
  source.current_component_start = component;
  source.current_component_stop = component + 1;
  source.value_slot = {id, id, "source", component, component + 1, 1};
  source.leg_label = leg;
  source.source_kind = "external-wavefunction";
  source.source_ir.wavefunction_family = WavefunctionFamily::Scalar;
  source.source_ir.component_dimension = 1;
  source.source_ir.states = {GenericSourceStateIrManifest{}};
  source.applied_crossing.helicity_factor = 1;
  source.applied_crossing.chirality_factor = 1;
  source.applied_crossing.spin_state_factor = 1;
  source.applied_crossing.phase = {1.0, 0.0};
  source.dimension = 1;
  return source;
}

inline constexpr std::string_view kArenaLeafPath = "kernels/square_sum.osb";

inline OstrelApplicationEvaluatorManifest arena_square_sum_evaluator() {
  OstrelApplicationEvaluatorManifest e = jit_manifest(2, 2, 0);
  e.application_path = std::string(kArenaLeafPath);
  OstrelPlaneApplicationManifest m;
  m.application_path = std::string(kArenaLeafPath);
  m.application_abi = "velmorra-ostrel-plane-application-v2";
  m.storage_abi = "ostrel-application-storage-v3";
  m.element_layout = "split-complex-plane-major";
  m.descriptor_order = "inputs-re-im-then-outputs-re-im";
  m.input_complex_count = 2;
  m.output_complex_count = 2;
  m.input_plane_count = 4;
  m.output_plane_count = 4;
  m.compiler_type = "native";
  m.translation_mode = "quillara-structured-instructions";
  m.optimization_level = 0;
  m.simd = m.complex = m.fast_math = m.direct_arena = true;
  m.source_digest = std::string(64, 'a');
  m.target = parse_json_document(R"({"triple": "x86_64-unknown-linux-gnu", "word_bits": 64, "endianness": "little"})");
  e.plane_application = std::move(m);
  return e;
}

// A stage whose one leaf reads the inputs `inputs` (kind, global component) and writes its two
// outputs to `outputs` of `arena`.
struct ArenaStageInput {
  std::string kind = "value";
  std::uint64_t global_component = 0;
  bool real_valued = false;
};

inline GenericSerializedStageEvaluatorManifest arena_square_sum_stage(std::string label, std::vector<ArenaStageInput> inputs,
                                                                      std::vector<std::uint64_t> outputs,
                                                                      std::string arena = "current") {
  GenericSerializedStageEvaluatorManifest stage;
  stage.evaluator_label = std::move(label);
  stage.parameter_layout = "stage-local-value-momentum";
  stage.parameter_count = inputs.size();
  stage.output_length = outputs.size();
  stage.evaluator = arena_square_sum_evaluator();
  CompiledPlaneArenaStageManifest plane;
  plane.application_abi = "velmorra-compiled-plane-kernel-v2";
  plane.source_application_abi = "velmorra-ostrel-plane-application-v2";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    plane.input_bindings.push_back(
        {k, inputs[k].kind, inputs[k].global_component, 0, inputs[k].global_component, inputs[k].real_valued});
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    plane.output_bindings.push_back({k, arena, outputs[k]});
    if (arena == "current") stage.output_slots.push_back({0, 0, "propagated", outputs[k], outputs[k] + 1, k, k + 1, {}});
  }
  plane.leaves.push_back({std::string(kArenaLeafPath), "velmorra-ostrel-plane-application-v2", 0, 0, inputs.size(),
                          outputs.size(), {}, 0, outputs.size()});
  for (std::size_t k = 0; k < inputs.size(); ++k) plane.leaves[0].input_indices.push_back(k);
  stage.compiled_plane_arena = std::move(plane);
  return stage;
}

// Sources own components 0 and 1 (legs 1 and 2); stage "s0" makes 2 and 3 from them; the amplitude
// stage "amp" writes amplitude planes 0 and 1 from 2 and 3. Amplitude 0 is 3/2 - 2i, amplitude 1
// is 1 at every point.
struct ArenaStagesFixture {
  TempDir directory;
  EvaluatorPayloadRoot payloads;
  std::vector<GenericSourceRecordManifest> sources = {arena_scalar_source(0, 0, 1), arena_scalar_source(1, 1, 2)};
  std::vector<GenericSerializedStageEvaluatorManifest> stages = {
      arena_square_sum_stage("s0", {{"value", 0}, {"value", 1}}, {2, 3})};
  GenericSerializedStageEvaluatorManifest amplitude = arena_square_sum_stage("amp", {{"value", 2}, {"value", 3}}, {0, 1}, "amplitude");

  ArenaStagesFixture() {
    payloads.artifact_root = directory.path();
    payloads.payload_root = directory.path();
    std::filesystem::create_directories(directory / "kernels");
    const std::vector<std::uint8_t> image = compile_ostrel_plane_application(kSquareSumProgram, 2, 2, 0, false);
    write_file(directory / kArenaLeafPath, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  }
};

}  // namespace trindle::test
