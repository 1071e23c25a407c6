// The end-to-end fixture of the compiled Direct-Arena: the runtime loading's toy process on the plane
// arena, its evaluator and plane applications compiled from two small programs. Written once: the
// engine's end-to-end tests use it, and other suites have it written into a directory of theirs by
// running the test `CompiledArenaToyGenerator.WritesTheFixtureWhereAsked` with
// TRINDLE_COMPILED_ARENA_TOY_DIR set (add TRINDLE_COMPILED_ARENA_TOY_NATIVE=1 for the native root).
//
// Stage 1 (7 inputs: two source values, the four components of the incoming pair's momentum, MH):
// the unpropagated value x0 x1 and the propagated value x0 x1 x MH x E. The amplitude root (the
// unpropagated value, the sources of legs 3 and 4, the propagated value): their product over 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "evaluator/ostrel/compile_entry.hpp"
#include "loading/toy_artifact.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/c_shared_library.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

inline constexpr std::string_view kArenaToyStageProgram =
    "( [ (mul, (out, 0), [(param, 0), (param, 1)], 2), "
    "(mul, (out, 1), [(param, 0), (param, 1), (param, 6), (param, 2)], 4) ], 2, [ 1/2 ] )";
inline constexpr std::string_view kArenaToyAmplitudeProgram =
    "( [ (mul, (out, 0), [(param, 0), (param, 1), (param, 2), (param, 3), (const, 0)], 5) ], 1, [ 1/2 ] )";

// The amplitude root as a native library (built with `cc`): the same product as a compiled
// evaluator function (for the generic stages) and as a plane-native DirectApplication (for the
// Direct-Arena), in the same order of operations.
inline constexpr std::string_view kArenaToyAmplitudeLibrarySource = R"(
#include <stddef.h>
#include <stdint.h>
typedef struct { double re, im; } value_t;
static value_t times(value_t a, value_t b) {
  value_t r = {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  return r;
}
static value_t root(value_t a, value_t b, value_t c, value_t d) {
  const value_t half = {0.5, 0.0};
  return times(times(times(times(a, b), c), d), half);
}
size_t amp_get_buffer_len(void) { return 1; }
void amp_complexf64(const value_t* in, value_t* buffer, value_t* out) { out[0] = root(in[0], in[1], in[2], in[3]); }
typedef struct { uint32_t abi, size, semantics, inputs, scalars, outputs, lanes, reserved; } metadata_t;
metadata_t amp_direct_application_v1_metadata(void) { metadata_t m = {1, 32, 63, 8, 0, 2, 2, 0}; return m; }
int32_t amp_direct_application_v1(const double* const* in, uint32_t n_in, const double* const* sc, uint32_t n_sc,
                                  double* const* out, uint32_t n_out, uint32_t first, uint32_t end) {
  for (uint32_t p = first; p < end; ++p) {
    value_t v[4];
    for (int k = 0; k < 4; ++k) { v[k].re = in[2 * k][p]; v[k].im = in[2 * k + 1][p]; }
    const value_t r = root(v[0], v[1], v[2], v[3]);
    out[0][p] = r.re;
    out[1][p] = r.im;
  }
  return 0;
}
)";

// The amplitude stage of the toy with every value read, its one leaf the native library.
inline std::string arena_toy_native_amplitude_json() {
  const std::vector<toy::detail::ToyStageInput> inputs = {
      {"value", 4, 0, 4, 0, false}, {"value", 2, 0, 2, 1, false}, {"value", 3, 0, 3, 2, false}, {"value", 4, 0, 5, 3, false}};
  std::vector<std::string> bindings;
  for (const auto& input : inputs) bindings.push_back(toy::detail::input_binding_json(input));
  return fmt::format(R"({{"stage_index": 0, "stage_kind": "amplitude-roots", "subset_size": null,
    "evaluator_label": "amplitude roots", "parameter_layout": "stage-local-value-momentum", "output_length": 1,
    "output_slots": [{{"value_slot_id": -1, "current_id": -1, "variant": "amplitude-root", "component_start": 0,
      "component_stop": 1, "output_start": 0, "output_stop": 1}}],
    "input_value_slot_ids": [4, 2, 3, 5], "output_value_slot_ids": [], "interaction_ids": [],
    "input_components": [{}], "parameter_count": 4, "value_parameter_count": 4, "momentum_parameter_count": 0,
    "model_parameter_count": 0, "real_valued_inputs": [], "expression_ready": true, "blockers": [],
    "evaluator": {{"kind": "compiled-complex-evaluator", "runtime_capability": "quillara.compiled-cpp.complex-f64.v1",
      "function_name": "amp", "input_len": 4, "output_len": 1, "library_path": "amplitude.so",
      "evaluator_state_path": null, "number_type": "complex",
      "native_direct_application": {{"application_abi": "velmorra-native-compiled-direct-application-v1",
        "function_name": "amp", "source_path": "amplitude.c", "library_path": "amplitude.so",
        "target": {{"triple": "x86_64-unknown-linux-gnu", "cpu_features": []}},
        "evaluator_state_sha256": "{}", "instruction_count": 4, "temporary_count": 1, "input_plane_count": 8,
        "scalar_input_count": 0, "output_plane_count": 2, "simd_lane_width": 2, "logical_stack_bytes": 64,
        "output_semantics": "factor-free-overwrite"}}}},
    "compiled_plane_arena": {{"schema_version": 1, "kind": "compiled-plane-arena-stage",
      "application_abi": "velmorra-native-compiled-direct-application-v1",
      "source_application_abi": "velmorra-native-compiled-direct-application-v1",
      "element_layout": "split-complex-component-major", "output_operation": "overwrite", "output_factor": "identity",
      "input_output_aliasing": "forbidden", "output_output_aliasing": "forbidden", "input_bindings": [{}],
      "output_bindings": [{{"output_index": 0, "arena": "amplitude", "component": 0}}],
      "leaves": [{{"application_path": "amplitude.so",
        "source_application_abi": "velmorra-native-compiled-direct-application-v1", "optimization_level": 3,
        "direct_codegen_optimization_level": 3, "input_len": 4, "output_len": 1, "input_indices": [0, 1, 2, 3],
        "output_start": 0, "output_stop": 1}}]}}}})",
                     toy::detail::joined_inputs(inputs), std::string(64, 'c'), fmt::join(bindings, ", "));
}

// Writes the toy artifact under `root` (an existing, resolved directory); with `native_amplitude`
// the amplitude root is the native library's, which needs a C compiler (false without one).
inline bool write_compiled_arena_toy(const std::filesystem::path& root, bool native_amplitude = false) {
  toy::ToyManifestShape shape;
  shape.plane_arena = true;
  shape.amplitude_reads_every_value = true;
  toy::ToyArtifact artifact = toy::toy_artifact(shape);
  if (native_amplitude) {
    const std::filesystem::path source = root / "amplitude.c", library = root / "amplitude.so";
    write_file(source, kArenaToyAmplitudeLibrarySource);
    const bool built = have_c_compiler() && compile_c_shared_library(source, library, root / "amplitude.log");
    std::filesystem::remove(source);
    std::filesystem::remove(root / "amplitude.log");
    if (!built) return false;
    const std::string bytes = read_file(library);
    std::filesystem::remove(library);
    for (toy::ToyPayload& payload : artifact.payloads) {
      if (payload.path.ends_with("execution.json")) {
        const std::string ostrel = toy::detail::amplitude_evaluator_json(shape);
        const std::size_t at = payload.bytes.find(ostrel);
        if (at == std::string::npos) return false;
        payload.bytes.replace(at, ostrel.size(), arena_toy_native_amplitude_json());
        const std::string both = toy::detail::capabilities_json(shape);
        for (std::size_t from = payload.bytes.find(both); from != std::string::npos; from = payload.bytes.find(both, from + 1)) {
          payload.bytes.insert(from + both.size(), R"(, "quillara.compiled-cpp.complex-f64.v1")");
        }
      }
    }
    artifact.processes.back().capabilities.push_back("quillara.compiled-cpp.complex-f64.v1");
    artifact.runtime_capabilities = artifact.processes.back().capabilities;
    std::erase_if(artifact.payloads, [](const toy::ToyPayload& p) { return p.path.ends_with("amplitude.app") || p.path.ends_with("amplitude.plane"); });
    artifact.payloads.push_back({"processes/hh_hh/amplitude.so", "evaluator-state", bytes, std::string(toy::kProcessId),
                                 "application/octet-stream", true, true});
    artifact.payloads.push_back({"processes/hh_hh/amplitude.c", "evaluator-state", std::string(kArenaToyAmplitudeLibrarySource),
                                 std::string(toy::kProcessId), "text/x-c", false, true});
  }
  const std::uint32_t word = ostrel::Config::defaults().option_word() | (2u << ostrel::options::kOptLevelShift);
  const auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string stage(kArenaToyStageProgram), amplitude(kArenaToyAmplitudeProgram);
  for (toy::ToyPayload& payload : artifact.payloads) {
    if (payload.path.ends_with("stage1.app")) payload.bytes = text(jit_image(stage, 7, word));
    if (payload.path.ends_with("stage1.plane")) payload.bytes = text(compile_ostrel_plane_application(stage, 7, 2, 2, false));
    if (payload.path.ends_with("amplitude.app")) payload.bytes = text(jit_image(amplitude, 4, word));
    if (payload.path.ends_with("amplitude.plane")) {
      payload.bytes = text(compile_ostrel_plane_application(amplitude, 4, 1, 2, false));
    }
  }
  artifact.write(root);
  return true;
}

}  // namespace trindle::test
