// A stage evaluator over 4096 points, in the same run as its leaf called directly:
//   - a stage of one JIT leaf (20 inputs, 12 outputs, the host's lane width) through
//     `StageEvaluator::evaluate` (lane packing from the state, the lane entry and the write-back
//     into the state), against the leaf's lane entry alone on blocks packed beforehand; goal:
//     speed ratio at least 0.8;
//   - a stage of one native leaf (the same formula compiled as C) through `StageEvaluator::evaluate`,
//     against a plain loop calling "{F}_complexf64" on the same rows; goal: at least 0.9.
// The stage state is 32 values wide: parameters in columns 0..19 (the stage's momentum-layout
// map), outputs written to columns 20..31. Ratios are printed after the runs, from the fastest of
// the repetitions of each.

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fmt/core.h>

#include <benchmark/benchmark.h>

#include "timing_reporter.hpp"

#include "common/error.hpp"
#include "records/stage_evaluators.hpp"
#include "evaluator/backend/backend_evaluator.hpp"
#include "evaluator/compiled.hpp"
#include "native/native_library.hpp"
#include "evaluator/stage/stage_evaluator.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/c_shared_library.hpp"

namespace {

namespace fs = std::filesystem;
using cplx = std::complex<double>;

// Times one formula through a stage evaluator and through its bare kernel, once for a JIT leaf and
// once for a compiled C leaf. The four timed loops share one fixture, built on first use: it fills
// the state matrix and a compact copy of the same points, then prepares the JIT half and the
// native half separately, so that a failure in one half still lets the other run. The two program
// generators take their operand indices from the same two helper functions, which keeps the
// kernels' arithmetic equal. After the runs, main divides the times that the reporter kept.
constexpr std::size_t kPoints = 4096;
constexpr std::size_t kInputs = 20;
constexpr std::size_t kOutputs = 12;
// Has to stay kInputs + kOutputs (20 + 12): the output slot in stage_layout maps outputs 0 to 12
// onto columns kInputs to kStateWidth, and both ranges must be 12 long.
constexpr std::size_t kStateWidth = 32;
constexpr std::size_t kSteps = 6;

// Output k: t = x[k] x[k + 1], then kSteps times t = t x[k + 2j + 3] + x[k + 3j + 5] (indices
// modulo the inputs): 2 kSteps + 1 complex operations per output.
std::size_t step_factor(std::size_t k, std::size_t j) { return (k + 2 * j + 3) % kInputs; }
// Worked case for k = 11, j = 5: the factor index is (11 + 10 + 3) % 20 = 4 and the addend index
// (11 + 15 + 5) % 20 = 11. The modulo keeps both inside the 20 inputs.
std::size_t step_addend(std::size_t k, std::size_t j) { return (k + 3 * j + 5) % kInputs; }

// Writes the formula as instruction text for the JIT loader. Temporaries are numbered upwards and
// not reused: an output takes 1 for the first product, 6 for the step products and 5 for the sums
// that are not final, so output k starts at temporary 12k.
std::string stage_program() {
  std::string instructions;
  std::size_t temp = 0;
  for (std::size_t k = 0; k < kOutputs; ++k) {
    if (k != 0) instructions += ",\n";
    std::size_t t = temp++;
    instructions += fmt::format("(mul, (temp, {}), [(param, {}), (param, {})], 2)", t, k, (k + 1) % kInputs);
    for (std::size_t j = 0; j < kSteps; ++j) {
      const std::size_t product = temp++;
      instructions += fmt::format(", (mul, (temp, {}), [(temp, {}), (param, {})], 2)", product, t, step_factor(k, j));
      const bool last = j + 1 == kSteps;
      // The final sum goes straight to the output slot. Earlier sums name the next free temporary
      // without claiming it yet; the increment after the instruction claims that same number and
      // makes it the new t. For k = 0 the first step multiplies into temporary 1 and adds into
      // temporary 2.
      const std::string target = last ? fmt::format("(out, {})", k) : fmt::format("(temp, {})", temp);
      instructions += fmt::format(", (add, {}, [(temp, {}), (param, {})], 2)", target, product, step_addend(k, j));
      if (!last) t = temp++;
    }
  }
  return fmt::format("( [ {} ], 0, [ ] )", instructions);
}

// Writes the same formula as C on interleaved doubles: complex input p sits at x[2p] (real) and
// x[2p + 1] (imaginary), and the outputs are laid out the same way.
std::string stage_c_source() {
  std::string body;
  for (std::size_t k = 0; k < kOutputs; ++k) {
    // For k = 0 this gives tr = x[0] * x[2] - x[1] * x[3] and ti = x[0] * x[3] + x[1] * x[2]. The
    // doubled braces are fmt escapes; the C block opened here is closed after the output
    // assignment, so each output can declare its own tr and ti.
    body += fmt::format("  {{ double tr = x[{0}] * x[{1}] - x[{2}] * x[{3}], ti = x[{0}] * x[{3}] + x[{2}] * x[{1}];\n",
                        2 * k, 2 * ((k + 1) % kInputs), 2 * k + 1, 2 * ((k + 1) % kInputs) + 1);
    for (std::size_t j = 0; j < kSteps; ++j) {
      const std::size_t f = step_factor(k, j);
      const std::size_t a = step_addend(k, j);
      // The product goes into pr and pi first because both parts need the old tr and ti; writing
      // tr directly would spoil the imaginary part.
      body += fmt::format("    {{ double pr = tr * x[{0}] - ti * x[{1}], pi = tr * x[{1}] + ti * x[{0}];\n"
                          "      tr = pr + x[{2}]; ti = pi + x[{3}]; }}\n",
                          2 * f, 2 * f + 1, 2 * a, 2 * a + 1);
    }
    body += fmt::format("    out[{}] = tr; out[{}] = ti; }}\n", 2 * k, 2 * k + 1);
  }
  // The "stage" prefix must match the name given to load_compiled_evaluator_symbols and to dlsym
  // in build_fixture. The kernel reports a buffer length of 0 and ignores its buffer, which is why
  // the plain loop may pass a null one.
  return "#include <stddef.h>\n"
         "size_t stage_get_buffer_len(void) { return 0; }\n"
         "void stage_complexf64(const double* x, double* buffer, double* out) {\n  (void)buffer;\n" +
         body + "}\n";
}

// Reads in binary mode so that library bytes arrive unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library built from the C form of the formula; empty with `failure` set when it cannot be.
std::string build_stage_library(std::string& failure) {
  if (!trindle::test::have_c_compiler()) {
    failure = "no C compiler (cc)";
    return {};
  }
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in place,
  // so the pattern has to be a writable string, and it holds the real directory name afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trindle-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure = "mkdtemp failed";
    return {};
  }
  const fs::path directory = pattern;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // source before the compiler opens it.
  std::ofstream(directory / "stage.c") << stage_c_source();
  const bool built =
      trindle::test::compile_c_shared_library(directory / "stage.c", directory / "stage.so", directory / "stage.log");
  // The library, or the log on failure, must be read before the directory is removed below; from
  // then on the library exists only as these bytes.
  std::string bytes = built ? read_whole_file(directory / "stage.so") : std::string();
  if (!built) failure = "could not compile the stage kernel:\n" + read_whole_file(directory / "stage.log");
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  return bytes;
}

// The stage manifest: parameters from columns 0..19, outputs to columns 20..31.
trindle::GenericSerializedStageEvaluatorManifest stage_layout() {
  trindle::GenericSerializedStageEvaluatorManifest stage;
  stage.evaluator_label = "bench";
  stage.parameter_layout = std::string(trindle::kStageLocalValueMomentumLayout);
  stage.parameter_count = kInputs;
  for (std::size_t p = 0; p < kInputs; ++p) {
    trindle::GenericStageInputComponentManifest component;
    component.global_component = p;
    component.parameter_index = p;
    stage.input_components.push_back(component);
  }
  trindle::GenericStageOutputSlotManifest slot;
  // Both ranges are half-open: outputs 0 up to 12 land in columns 20 up to 32, clear of the
  // parameter columns.
  slot.output_start = 0;
  slot.output_stop = kOutputs;
  slot.component_start = kInputs;
  slot.component_stop = kStateWidth;
  stage.output_slots.push_back(slot);
  return stage;
}

// Wraps a single leaf as a backend and binds it to stage_layout. The JIT and native leaves both
// pass through here, so their stages differ in the leaf alone.
trindle::StageEvaluator stage_of(trindle::EvaluatorLeaf leaf) {
  std::vector<trindle::EvaluatorLeaf> leaves;
  leaves.push_back(std::move(leaf));
  trindle::BackendEvaluator backend(std::move(leaves), {std::nullopt}, {{}}, kInputs, kOutputs);
  return trindle::bind_stage_evaluator(stage_layout(), std::move(backend));
}

// Holds what the four benchmarks read and write, so that packing, compiling and loading stay
// outside the timed loops.
struct StageFixture {
  std::optional<trindle::StageEvaluator> jit_stage;
  // Not owned: points into the leaf held by jit_stage, and is usable only while that stage lives.
  const trindle::JitApplication* jit = nullptr;
  std::vector<double> lane_parameters;
  std::vector<double> lane_outputs;
  std::uint64_t blocks = 0;

  std::shared_ptr<const trindle::PinnedNativeLibrary> library;
  std::optional<trindle::StageEvaluator> native_stage;
  // Address inside the loaded library, so it is valid only while `library` keeps that library
  // loaded.
  trindle::CompiledComplexF64Entry* direct = nullptr;
  std::vector<cplx> rows;
  std::vector<cplx> row_outputs;

  // Shared by both stage benchmarks. They write columns 20 to 31 and read columns 0 to 19, so
  // repeated iterations see the same parameters.
  std::vector<cplx> state;
  std::string jit_failure;
  std::string native_failure;
};

StageFixture build_fixture() {
  StageFixture f;
  f.state.resize(kPoints * kStateWidth);
  f.rows.resize(kPoints * kInputs);
  for (std::size_t p = 0; p < kPoints; ++p) {
    for (std::size_t k = 0; k < kInputs; ++k) {
      // The real part cycles through 97 values from 0.9 to 0.9096 (point 100 gets 0.9003) and the
      // imaginary part runs from -0.3 to -0.11. The modulus stays below 1, so the repeated
      // multiply-adds remain bounded and do not drift into overflow.
      const cplx z(0.9 + 0.0001 * static_cast<double>(p % 97), -0.3 + 0.01 * static_cast<double>(k));
      f.state[p * kStateWidth + k] = z;
      f.rows[p * kInputs + k] = z;
    }
  }
  f.row_outputs.resize(kPoints * kOutputs);

  try {
    trindle::JitApplication application = trindle::JitApplication::load(
        trindle::test::jit_image(stage_program(), kInputs), "bench.osb", trindle::test::jit_manifest(kInputs, kOutputs));
    auto leaf = std::make_unique<const trindle::LoadedJitLeaf>(std::move(application));
    // Taken before the leaf is moved into the stage. The leaf is on the heap, so handing over its
    // owning pointer does not change this address.
    f.jit = &leaf->application();
    const std::uint64_t lanes = f.jit->lanes();
    f.jit_stage.emplace(stage_of(trindle::EvaluatorLeaf{trindle::EvaluatorLeaf::Jit(std::move(leaf)), kInputs, kOutputs}));
    // With fewer than two lanes there is nothing to compare against, so the message makes both JIT
    // benchmarks skip, although the stage itself was built.
    if (lanes < 2) {
      f.jit_failure = "the application has no lane entry";
    } else {
      f.blocks = trindle::pack_aosoa_parameters(f.rows, kPoints, kInputs, kInputs, lanes, std::nullopt, f.lane_parameters);
      f.lane_outputs.resize(trindle::aosoa_buffer_length(kPoints, kOutputs, lanes, "output"));
    }
  } catch (const trindle::TrindleError& error) {
    f.jit_failure = error.message();
  }

  const std::string bytes = build_stage_library(f.native_failure);
  // Returning here leaves native_stage empty, which is the condition the two native benchmarks
  // test before running.
  if (bytes.empty()) return f;
  try {
    f.library = trindle::load_native_library_snapshot(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "bench/stage.so");
    f.native_stage.emplace(stage_of(trindle::EvaluatorLeaf{
        trindle::load_compiled_evaluator_symbols(f.library, "stage", kInputs, kOutputs), kInputs, kOutputs}));
  } catch (const trindle::TrindleError& error) {
    f.native_failure = error.message();
    return f;
  }
  f.direct = reinterpret_cast<trindle::CompiledComplexF64Entry*>(::dlsym(f.library->handle(), "stage_complexf64"));
  return f;
}

// Built once, on the first call. The library calls a benchmark function several times while it
// settles the iteration count and for the repetitions, and these calls all reuse this object.
StageFixture& fixture() {
  static StageFixture f = build_fixture();
  return f;
}

void BM_JitStage(benchmark::State& state) {
  StageFixture& f = fixture();
  if (!f.jit_failure.empty()) {
    state.SkipWithError(f.jit_failure.c_str());
    return;
  }
  for (auto _ : state) {
    f.jit_stage->evaluate(kPoints, kStateWidth, f.state);
    // Makes the compiler treat the written state as observed, so the stores cannot be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_JitLaneEntry(benchmark::State& state) {
  StageFixture& f = fixture();
  if (!f.jit_failure.empty()) {
    state.SkipWithError(f.jit_failure.c_str());
    return;
  }
  for (auto _ : state) {
    // Works on blocks packed in build_fixture, so neither packing nor write-back is part of this
    // time.
    f.jit->evaluate_chunks(f.blocks, f.lane_parameters, f.lane_outputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_NativeStage(benchmark::State& state) {
  StageFixture& f = fixture();
  if (!f.native_stage) {
    state.SkipWithError(f.native_failure.c_str());
    return;
  }
  for (auto _ : state) {
    f.native_stage->evaluate(kPoints, kStateWidth, f.state);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_NativeLoop(benchmark::State& state) {
  StageFixture& f = fixture();
  if (!f.native_stage) {
    state.SkipWithError(f.native_failure.c_str());
    return;
  }
  // A local copy spares the loop from reloading the pointer from the fixture after each opaque
  // call.
  trindle::CompiledComplexF64Entry* const entry = f.direct;
  for (auto _ : state) {
    const cplx* in = f.rows.data();
    cplx* out = f.row_outputs.data();
    for (std::size_t p = 0; p < kPoints; ++p) {
      // The C kernel takes plain doubles; std::complex<double> is guaranteed to be laid out as
      // real then imaginary, which matches its indexing.
      entry(in, nullptr, out);
      in += kInputs;
      out += kOutputs;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

BENCHMARK(BM_JitStage)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_JitLaneEntry)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_NativeStage)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_NativeLoop)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Direct time over stage time, so higher is better: 8 us direct against 10 us staged gives 0.8.
  // If either time is absent, for instance because its benchmark was filtered out, no line is
  // printed.
  const auto print_ratio = [&](const char* what, const char* stage, const char* direct, double goal) {
    const auto staged = reporter.time_of(stage);
    const auto alone = reporter.time_of(direct);
    if (staged && alone) {
      std::printf("%s over %zu points, speed ratio (direct time / stage time): %.3f (goal: at least %.1f)\n", what,
                  kPoints, *alone / *staged, goal);
    }
  };
  print_ratio("JIT stage against its lane entry", "BM_JitStage", "BM_JitLaneEntry", 0.8);
  print_ratio("native stage against a plain loop", "BM_NativeStage", "BM_NativeLoop", 0.9);
  benchmark::Shutdown();
  return 0;
}
