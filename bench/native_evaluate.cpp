// Evaluating 4096 points through a native compiled evaluator, against calling the same C function
// directly in a loop. The library is compiled at start-up from the C source below with the
// system C compiler and loaded through a private snapshot, as an artifact's library would be.
// `evaluate_points` adds its checks once per batch and one indirect call per point, exactly as
// the direct loop does: the goal is a time ratio of at most 1.05, printed after the runs (the
// fastest of the repetitions of each).

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include "timing_reporter.hpp"

#include "common/error.hpp"
#include "evaluator/compiled.hpp"
#include "native/native_library.hpp"
#include "support/c_shared_library.hpp"

namespace {

namespace fs = std::filesystem;
using cplx = std::complex<double>;

constexpr std::size_t kPoints = 4096;

// A small stage kernel: two complex inputs, one output, a running sum in its scratch.
constexpr char kKernelSource[] = R"(
#include <stddef.h>
size_t kernel_get_buffer_len(void) { return 2; }
void kernel_complexf64(const double* in, double* buffer, double* out) {
  double re = in[0] * in[2] - in[1] * in[3];
  double im = in[0] * in[3] + in[1] * in[2];
  buffer[0] = re * re - im * im + in[0];
  buffer[1] = 2.0 * re * im + in[1];
  buffer[2] += 1.0;
  out[0] = buffer[0] * re - buffer[1] * im + buffer[2];
  out[1] = buffer[0] * im + buffer[1] * re;
}
)";

// Everything both benchmarks share. Set-up does not throw on the failures it expects: it leaves
// `evaluator` empty and puts the reason in `failure`, and both benchmarks test for that first.
struct NativeEvaluateFixture {
  std::shared_ptr<const trindle::PinnedNativeLibrary> library;
  std::optional<trindle::NativeCompiledEvaluator> evaluator;
  // Points into the code of `library`, so it is valid only while the library stays loaded.
  trindle::CompiledComplexF64Entry* direct = nullptr;
  std::vector<cplx> direct_scratch;
  std::vector<cplx> input;
  std::vector<cplx> output;
  std::string failure;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

NativeEvaluateFixture build_fixture() {
  NativeEvaluateFixture f;
  if (!trindle::test::have_c_compiler()) {
    f.failure = "no C compiler (cc)";
    return f;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trindle-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    f.failure = "mkdtemp failed";
    return f;
  }
  const fs::path directory = pattern;
  const fs::path source = directory / "kernel.c";
  const fs::path library = directory / "kernel.so";
  // The temporary stream is closed at the end of this statement, so the source is complete on disk
  // before the compiler starts.
  std::ofstream(source) << kKernelSource;
  const bool built = trindle::test::compile_c_shared_library(source, library, directory / "kernel.log");
  // The library, and on failure the log, must be read before the directory is removed below; from
  // then on only the bytes in memory are used.
  const std::string bytes = built ? read_whole_file(library) : std::string();
  if (!built) f.failure = "could not compile the kernel:\n" + read_whole_file(directory / "kernel.log");
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  if (!built) return f;

  try {
    f.library = trindle::load_native_library_snapshot(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "bench/kernel.so");
    // "kernel" is the common prefix of the two C functions. The 2 and 1 are complex counts per
    // point: the kernel reads in[0] to in[3] and writes out[0] and out[1].
    f.evaluator.emplace(trindle::load_compiled_evaluator_symbols(f.library, "kernel", 2, 1));
  } catch (const trindle::TrindleError& error) {
    f.failure = error.message();
    return f;
  }
  // Looked up in the same loaded library, so both benchmarks run the same machine code and differ
  // only in how they call it.
  f.direct = reinterpret_cast<trindle::CompiledComplexF64Entry*>(::dlsym(f.library->handle(), "kernel_complexf64"));
  const auto buffer_len =
      reinterpret_cast<trindle::CompiledBufferLenEntry*>(::dlsym(f.library->handle(), "kernel_get_buffer_len"));
  // The length is in complex numbers: the kernel's 2 gives four doubles, of which it uses three.
  // They start at zero because buffer[2] is added to, not overwritten.
  f.direct_scratch.assign(buffer_len(), cplx());
  f.input.resize(2 * kPoints);
  // Two inputs per point make 8192 values, all simple functions of the position: i = 1000 gives
  // 1.0 + 0.5i.
  for (std::size_t i = 0; i < f.input.size(); ++i) f.input[i] = cplx(0.001 * i, 1.0 - 0.0005 * i);
  f.output.resize(kPoints);
  return f;
}

NativeEvaluateFixture& fixture() {
  static NativeEvaluateFixture f = build_fixture();
  return f;
}

void BM_EvaluatePoints(benchmark::State& state) {
  NativeEvaluateFixture& f = fixture();
  if (!f.evaluator) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  for (auto _ : state) {
    f.evaluator->evaluate_points(kPoints, f.input, f.output);
    // Makes the compiler treat the outputs as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_DirectLoop(benchmark::State& state) {
  NativeEvaluateFixture& f = fixture();
  if (!f.evaluator) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  // Held in a local so that the loop need not fetch the pointer from the fixture for each point.
  trindle::CompiledComplexF64Entry* const entry = f.direct;
  for (auto _ : state) {
    // Every iteration starts again at the first point; the scratch carries its running sum on.
    const cplx* in = f.input.data();
    cplx* out = f.output.data();
    cplx* scratch = f.direct_scratch.data();
    for (std::size_t p = 0; p < kPoints; ++p) {
      entry(in, scratch, out);
      in += 2;
      out += 1;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// Both run with the same settings, and repetitions reduce the influence of a disturbed run on the
// ratio.
BENCHMARK(BM_EvaluatePoints)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_DirectLoop)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto evaluated = reporter.time_of("BM_EvaluatePoints");
  const auto direct = reporter.time_of("BM_DirectLoop");
  if (evaluated && direct) {
    // Above 1 means that evaluate_points is the slower: 1.03 stands for 3% more time than the
    // direct loop.
    std::printf("evaluate_points / direct loop time over %zu points: %.3f (goal: at most 1.05)\n", kPoints,
                *evaluated / *direct);
  }
  benchmark::Shutdown();
  return 0;
}
