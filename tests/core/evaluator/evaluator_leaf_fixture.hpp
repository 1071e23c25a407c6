// Evaluator leaves for the backend, stage and amplitude evaluator suites: native leaves of a tiny C
// library compiled by the test, JIT leaves compiled by the expression compiler layer behind a
// scripted application whose lane status a test sets, and their formulas.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/payloads.hpp"
#include "records/evaluator_manifest.hpp"
#include "evaluator/backend/backend_evaluator.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// Two evaluator functions:
//   mix (3 inputs, 2 outputs): (a b + c, a - c), keeping a b in its scratch;
//   lift (1 input, 2 outputs): (a a, a + 1).
inline constexpr char kLeafLibrarySource[] = R"(
#include <stddef.h>
size_t mix_get_buffer_len(void) { return 1; }
void mix_complexf64(const double* in, double* buffer, double* out) {
  buffer[0] = in[0] * in[2] - in[1] * in[3];
  buffer[1] = in[0] * in[3] + in[1] * in[2];
  out[0] = buffer[0] + in[4];
  out[1] = buffer[1] + in[5];
  out[2] = in[0] - in[4];
  out[3] = in[1] - in[5];
}
size_t lift_get_buffer_len(void) { return 0; }
void lift_complexf64(const double* in, double* buffer, double* out) {
  (void)buffer;
  out[0] = in[0] * in[0] - in[1] * in[1];
  out[1] = in[0] * in[1] + in[1] * in[0];
  out[2] = in[0] + 1.0;
  out[3] = in[1];
}
)";

inline std::vector<cplx> mix_formula(cplx a, cplx b, cplx c) { return {a * b + c, a - c}; }
inline std::vector<cplx> lift_formula(cplx a) { return {a * a, a + 1.0}; }

// The library, loaded once per process; null without a C compiler.
inline std::shared_ptr<const PinnedNativeLibrary> leaf_library() {
  static const std::shared_ptr<const PinnedNativeLibrary> library =
      load_compiled_library(kLeafLibrarySource, "lib/leaves.so");
  return library;
}

inline EvaluatorLeaf native_leaf(std::string_view function, std::uint64_t inputs, std::uint64_t outputs) {
  return EvaluatorLeaf{load_compiled_evaluator_symbols(leaf_library(), function, inputs, outputs), inputs, outputs};
}

// The chain program of `inputs` and `outputs`: output k is x[k % I] x[(k + 1) % I] + x[(k + 2) % I].
inline std::string chain_program(std::uint64_t inputs, std::uint64_t outputs) {
  std::string instructions;
  for (std::uint64_t k = 0; k < outputs; ++k) {
    if (k != 0) instructions += ", ";
    instructions += fmt::format("(mul, (temp, {0}), [(param, {1}), (param, {2})], 2), "
                                "(add, (out, {0}), [(temp, {0}), (param, {3})], 2)",
                                k, k % inputs, (k + 1) % inputs, (k + 2) % inputs);
  }
  return fmt::format("( [ {} ], 0, [ ] )", instructions);
}

inline std::vector<cplx> chain_formula(std::span<const cplx> x, std::uint64_t outputs) {
  const std::size_t n = x.size();
  std::vector<cplx> out;
  for (std::uint64_t k = 0; k < outputs; ++k) out.push_back(x[k % n] * x[(k + 1) % n] + x[(k + 2) % n]);
  return out;
}

// A compiled application behind a JIT leaf whose lane runs a test can make report a nonzero
// status (the lane outputs are then spoiled with NaN), and whose calls are counted.
class ScriptedJitLeaf final : public JitLeafApplication {
 public:
  explicit ScriptedJitLeaf(JitApplication application) : application_(std::move(application)) {}

  // The status the lane calls report, from lane call number `failing_lane_call` on (counting from 0).
  std::int32_t lane_status = 0;
  int failing_lane_call = 0;
  mutable int lane_calls = 0;
  mutable int row_calls = 0;

  const std::string& name() const noexcept override { return application_.application_path(); }
  std::uint64_t input_len() const noexcept override { return application_.input_len(); }
  std::uint64_t output_len() const noexcept override { return application_.output_len(); }
  std::uint32_t lanes() const noexcept override { return application_.lanes(); }
  bool row_parallel() const noexcept override { return application_.row_parallel(); }
  bool evaluate_chunks(std::uint64_t chunks, std::span<const double> parameters,
                       std::span<double> outputs) const override {
    const bool fails = lane_status != 0 && lane_calls >= failing_lane_call;
    ++lane_calls;
    if (!fails) return application_.evaluate_chunks(chunks, parameters, outputs);
    for (double& value : outputs) value = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  void evaluate_rows(std::uint64_t points, std::span<const std::complex<double>> parameters,
                     std::span<std::complex<double>> outputs) const override {
    ++row_calls;
    application_.evaluate_rows(points, parameters, outputs);
  }

 private:
  JitApplication application_;
};

// A JIT leaf of the chain program, and the scripted application behind it.
inline std::pair<EvaluatorLeaf, ScriptedJitLeaf*> chain_jit_leaf(std::uint64_t inputs, std::uint64_t outputs,
                                                                 bool threads = false) {
  std::uint32_t word = ostrel::Config::defaults().option_word();
  if (threads) word |= ostrel::options::kUseThreads;
  auto application = std::make_unique<ScriptedJitLeaf>(
      JitApplication::load(jit_image(chain_program(inputs, outputs), inputs, word), "chain.osb",
                           jit_manifest(inputs, outputs)));
  ScriptedJitLeaf* scripted = application.get();
  return {EvaluatorLeaf{EvaluatorLeaf::Jit(std::move(application)), inputs, outputs}, scripted};
}

// A backend of `leaves`, each reading the listed parameter columns (none: the whole row in order),
// with the copy runs of their maps; its output length is the sum of the leaves'.
inline BackendEvaluator backend_of(std::vector<EvaluatorLeaf> leaves,
                                   std::vector<std::optional<std::vector<std::uint64_t>>> maps,
                                   std::uint64_t inputs) {
  std::vector<std::vector<IndexRun>> runs;
  for (const auto& map : maps) runs.push_back(map ? compress_index_runs(*map) : std::vector<IndexRun>());
  std::uint64_t outputs = 0;
  for (const EvaluatorLeaf& leaf : leaves) outputs += leaf.output_len;
  return BackendEvaluator(std::move(leaves), std::move(maps), std::move(runs), inputs, outputs);
}

inline BackendEvaluator single_leaf_backend(EvaluatorLeaf leaf) {
  const std::uint64_t inputs = leaf.input_len;
  std::vector<EvaluatorLeaf> leaves;
  leaves.push_back(std::move(leaf));
  return backend_of(std::move(leaves), {std::nullopt}, inputs);
}

// Random point-major rows of `width` complex values, parts in [-2, 2].
inline std::vector<cplx> leaf_fixture_rows(std::size_t points, std::size_t width, std::uint64_t seed) {
  const ComplexPlanes planes = random_planes(width, points, seed);
  std::vector<cplx> rows(points * width);
  for (std::size_t p = 0; p < points; ++p) {
    for (std::size_t k = 0; k < width; ++k) rows[p * width + k] = planes.get(k, p);
  }
  return rows;
}

// An artifact declaring the leaf library as "lib/leaves.so" and the chain program of 3 inputs and 2
// outputs as "apps/chain.osb", with manifests of their evaluators.
class LeafArtifact {
 public:
  LeafArtifact() : artifact_(directory_ / "art") {
    if (const std::optional<std::string> library = compiled_library(kLeafLibrarySource)) {
      artifact_.put("lib/leaves.so", *library);
    }
    const std::vector<std::uint8_t> image = jit_image(chain_program(3, 2), 3);
    artifact_.put("apps/chain.osb", std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    opened_ = artifact_.open();
    root_ = resolve_evaluator_payload_root(opened_, opened_.root);
  }

  const EvaluatorPayloadRoot& root() const noexcept { return root_; }

  static EvaluatorManifest native(std::string function, std::uint64_t inputs, std::uint64_t outputs) {
    EvaluatorManifest::CompiledComplex leaf;
    leaf.runtime_capability = "quillara.compiled-cpp.complex-f64.v1";
    leaf.function_name = std::move(function);
    leaf.input_len = inputs;
    leaf.output_len = outputs;
    leaf.library_path = "lib/leaves.so";
    leaf.number_type = "complex";
    return EvaluatorManifest(leaf);
  }
  static EvaluatorManifest ostrel() {
    OstrelApplicationEvaluatorManifest leaf = jit_manifest(3, 2);
    leaf.application_path = "apps/chain.osb";
    return EvaluatorManifest(leaf);
  }
  static EvaluatorManifest chunked(std::vector<EvaluatorManifest> chunks, std::vector<std::string> capabilities,
                                   std::optional<std::uint64_t> inputs = std::nullopt,
                                   std::optional<std::vector<std::vector<std::uint64_t>>> maps = std::nullopt) {
    EvaluatorManifest::Chunked node;
    node.chunks = std::move(chunks);
    node.required_runtime_capabilities = std::move(capabilities);
    node.input_len = inputs;
    node.chunk_input_indices = std::move(maps);
    return EvaluatorManifest(node);
  }

 private:
  TempDir directory_;
  EvaluatorArtifact artifact_;
  VerifiedArtifact opened_;
  EvaluatorPayloadRoot root_;
};

}  // namespace trindle::test
