// An expression kernel of the size artifacts carry (8 complex inputs, 4 outputs, 204 complex
// multiply-adds over shared subexpressions) evaluated over 4096 points by the expression compiler
// layer (compiled through the build-time compile entry, read back from its image and sealed, as a
// loader would), against the same formula written as a plain C++ loop over the same planes. The
// formula is written once, as a template: instantiated with doubles it is the plain loop;
// instantiated with a recording type it writes the instruction program that the layer compiles.
// This program is compiled with -O2.
//
// The layer runs the kernel three ways over the same 4096 points: its block kernel, a plane
// application over a bound plane table (the lane-chunked driver), and a JIT application over AoSoA
// chunks of its lane width. The goal for each is a time ratio of at most 2.0 to the plain loop,
// printed after the runs (the fastest of the repetitions of each), with the largest difference
// between the two. A JIT application compiled with threads evaluates 65,536 rows on 8 threads of
// the work-stealing pool and on one; the goal is a speed-up of at least 5.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <tbb/task_arena.h>

#include "ostrel/ostrel_test_support.hpp"
#include "ostrel_formula.hpp"
#include "timing_reporter.hpp"

#include "evaluator/ostrel.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace {

constexpr std::size_t kPoints = 4096;
constexpr std::size_t kParallelRows = 65536;
constexpr int kParallelThreads = 8;
constexpr std::size_t kInputs = 8;
constexpr std::size_t kOutputs = 4;
constexpr std::size_t kPairs = kInputs * (kInputs - 1) / 2;

// The pairs i < j of inputs, in order.
constexpr std::size_t pair_first(std::size_t p) {
  std::size_t i = 0;
  while (p >= kInputs - 1 - i) p -= kInputs - 1 - i++;
  return i;
}
constexpr std::size_t pair_second(std::size_t p) {
  const std::size_t i = pair_first(p);
  for (std::size_t k = 0; k < i; ++k) p -= kInputs - 1 - k;
  return i + 1 + p;
}

// Calls f(std::integral_constant<std::size_t, I>) for I = 0 .. N - 1: the formula is written with
// loops but unrolled at compile time, straight-line code with constant indices, as generated code
// would be.
template <std::size_t N, typename F>
inline void static_for(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>{}), ...); }(
      std::make_index_sequence<N>{});
}

// The formula. `constant(n, d)` gives the complex constant n/10 - (d/20)i.
template <typename C, typename Constant>
inline void amplitude_formula(const C* x, C* out, Constant&& constant) {
  // Pair products, shared by everything below: 28 multiply-adds.
  C s[kPairs];
  static_for<kPairs>([&](auto p) {
    constexpr std::size_t i = pair_first(p), j = pair_second(p);
    s[p] = x[i] * x[j] + constant(i + 1, j + 1);
  });
  // Chained propagator-like combinations: 2 x 28.
  C t[kPairs];
  C u[kPairs];
  static_for<kPairs>([&](auto p) { t[p] = s[p] * s[(p + 1) % kPairs] + x[p % kInputs]; });
  static_for<kPairs>([&](auto p) { u[p] = t[p] * x[(p + 3) % kInputs] + s[(p + 5) % kPairs]; });
  // Four contractions over all combinations: 4 x 28.
  C acc[kOutputs];
  static_for<kOutputs>([&](auto o) {
    acc[o] = constant(o + 1, 1);
    static_for<kPairs>([&](auto p) { acc[o] = u[p] * s[(p + 7 * o) % kPairs] + acc[o]; });
  });
  // Outputs: 2 x 4.
  static_for<kOutputs>([&](auto o) {
    const C mixed = acc[o] * acc[(o + 1) % kOutputs] + t[o];
    out[o] = mixed * constant(1, o + 2) + u[o];
  });
}

using trindle::bench::PlainComplex;
using trindle::bench::ProgramRecording;
using trindle::bench::RecordedValue;

std::string amplitude_program() {
  ProgramRecording program;
  std::vector<RecordedValue> x;
  for (std::size_t i = 0; i < kInputs; ++i) x.push_back(program.input(i));
  RecordedValue out[kOutputs];
  amplitude_formula(x.data(), out, [&](std::size_t n, std::size_t d) {
    return program.constant(fmt::format("{}/10-{}\U0001D456/20", n, d));
  });
  for (std::size_t o = 0; o < kOutputs; ++o) program.output(o, out[o]);
  return program.program();
}

struct KernelFixture {
  std::optional<trindle::ostrel::SealedApplication> sealed;
  std::vector<std::vector<double>> inputs;          // real and imaginary plane of each input
  std::vector<std::vector<double>> layer_outputs;   // and of each output
  std::vector<std::vector<double>> plain_outputs;
  std::vector<trindle::PlaneDescriptor> table;
  std::size_t image_bytes = 0;
  // The plane application over the same planes.
  std::optional<trindle::OstrelPlaneApplication> plane;
  std::optional<trindle::OstrelPlaneTable> plane_table;
  // The JIT application and the same points in its AoSoA chunks.
  std::optional<trindle::JitApplication> jit;
  std::vector<double> chunk_parameters;
  std::vector<double> chunk_outputs;
  // The threaded JIT application and its rows.
  std::optional<trindle::JitApplication> threaded;
  std::vector<std::complex<double>> row_parameters;
  std::vector<std::complex<double>> row_outputs;
};

KernelFixture build_fixture() {
  KernelFixture f;
  const std::vector<std::uint8_t> image =
      trindle::compile_ostrel_plane_application(amplitude_program(), kInputs, kOutputs, 2, false);
  f.image_bytes = image.size();
  trindle::ByteSpan cursor(image);
  f.sealed = trindle::decode_ostrel_application(cursor, std::make_shared<const trindle::ostrel::FunctionTable>()).seal();
  f.inputs.assign(2 * kInputs, std::vector<double>(kPoints));
  for (std::size_t k = 0; k < f.inputs.size(); ++k) {
    for (std::size_t p = 0; p < kPoints; ++p) f.inputs[k][p] = std::sin(0.37 * static_cast<double>(p) + 1.3 * k) * 0.9;
  }
  f.layer_outputs.assign(2 * kOutputs, std::vector<double>(kPoints));
  f.plain_outputs.assign(2 * kOutputs, std::vector<double>(kPoints));
  for (auto* planes : {&f.inputs, &f.layer_outputs}) {
    for (std::vector<double>& plane : *planes) f.table.push_back({plane.data(), plane.size()});
  }
  f.plane = trindle::load_storage_v3_plane_application(image, "bench", kInputs, kOutputs, true);
  f.plane_table = trindle::bind_ostrel_plane_table(*f.plane, f.table);

  // The evaluator form of the program, level 2, as a stage evaluator's application.
  const std::uint32_t level_two = trindle::ostrel::Config::defaults().option_word() | 0x200;
  f.jit = trindle::JitApplication::load(trindle::test::jit_image(amplitude_program(), kInputs, level_two), "bench",
                                        trindle::test::jit_manifest(kInputs, kOutputs, 2));
  const std::size_t lanes = f.jit->lanes();
  f.chunk_parameters.resize(kPoints * kInputs * 2);
  f.chunk_outputs.resize(kPoints * kOutputs * 2);
  for (std::size_t p = 0; p < kPoints; ++p) {
    const std::size_t chunk = p / lanes;
    const std::size_t lane = p % lanes;
    for (std::size_t i = 0; i < kInputs; ++i) {
      double* block = f.chunk_parameters.data() + (chunk * kInputs + i) * 2 * lanes;
      block[lane] = f.inputs[2 * i][p];
      block[lanes + lane] = f.inputs[2 * i + 1][p];
    }
  }
  f.threaded = trindle::JitApplication::load(
      trindle::test::jit_image(amplitude_program(), kInputs, level_two | trindle::ostrel::options::kUseThreads),
      "bench", trindle::test::jit_manifest(kInputs, kOutputs, 2));
  f.row_parameters.resize(kParallelRows * kInputs);
  f.row_outputs.resize(kParallelRows * kOutputs);
  for (std::size_t p = 0; p < kParallelRows; ++p) {
    for (std::size_t i = 0; i < kInputs; ++i) {
      f.row_parameters[p * kInputs + i] = {f.inputs[2 * i][p % kPoints], f.inputs[2 * i + 1][p % kPoints]};
    }
  }
  return f;
}

KernelFixture& fixture() {
  static KernelFixture f = build_fixture();
  return f;
}

void run_plain_loop(KernelFixture& f) {
  const auto constant = [](std::size_t n, std::size_t d) {
    return PlainComplex{static_cast<double>(n) / 10.0, -static_cast<double>(d) / 20.0};
  };
  for (std::size_t p = 0; p < kPoints; ++p) {
    PlainComplex x[kInputs];
    for (std::size_t i = 0; i < kInputs; ++i) x[i] = {f.inputs[2 * i][p], f.inputs[2 * i + 1][p]};
    PlainComplex out[kOutputs];
    amplitude_formula(x, out, constant);
    for (std::size_t o = 0; o < kOutputs; ++o) {
      f.plain_outputs[2 * o][p] = out[o].re;
      f.plain_outputs[2 * o + 1][p] = out[o].im;
    }
  }
}

void BM_OstrelLayer(benchmark::State& state) {
  KernelFixture& f = fixture();
  for (auto _ : state) {
    f.sealed->evaluate_planes(f.table.data(), 0, kPoints);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_PlainLoop(benchmark::State& state) {
  KernelFixture& f = fixture();
  for (auto _ : state) {
    run_plain_loop(f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_PlaneTable(benchmark::State& state) {
  KernelFixture& f = fixture();
  for (auto _ : state) {
    trindle::run_ostrel_plane_table(*f.plane, *f.plane_table, kPoints);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_AosoaChunks(benchmark::State& state) {
  KernelFixture& f = fixture();
  const std::uint64_t chunks = kPoints / f.jit->lanes();
  for (auto _ : state) {
    f.jit->evaluate_chunks(chunks, f.chunk_parameters, f.chunk_outputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// Rows of the threaded application inside an arena of `threads` threads.
void evaluate_parallel_rows(KernelFixture& f, int threads) {
  tbb::task_arena arena(threads);
  arena.execute([&] { f.threaded->evaluate_rows(kParallelRows, f.row_parameters, f.row_outputs); });
}

void BM_RowsOneThread(benchmark::State& state) {
  KernelFixture& f = fixture();
  for (auto _ : state) {
    evaluate_parallel_rows(f, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kParallelRows));
}

void BM_RowsEightThreads(benchmark::State& state) {
  KernelFixture& f = fixture();
  for (auto _ : state) {
    evaluate_parallel_rows(f, kParallelThreads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kParallelRows));
}

BENCHMARK(BM_OstrelLayer)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PlaneTable)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_AosoaChunks)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PlainLoop)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_RowsOneThread)->MinTime(0.5)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RowsEightThreads)->MinTime(0.5)->Repetitions(3)->UseRealTime();

// The largest difference between the plain loop's outputs and planes of the same layout.
double largest_difference(const KernelFixture& f, const std::vector<std::vector<double>>& planes) {
  double largest = 0;
  for (std::size_t k = 0; k < f.plain_outputs.size(); ++k) {
    for (std::size_t p = 0; p < kPoints; ++p) largest = std::max(largest, std::fabs(planes[k][p] - f.plain_outputs[k][p]));
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto plain = reporter.time_of("BM_PlainLoop");
  KernelFixture& f = fixture();
  run_plain_loop(f);
  const struct {
    const char* name;
    const char* label;
  } layer_rows[] = {{"BM_OstrelLayer", "block kernel"}, {"BM_PlaneTable", "plane table"}, {"BM_AosoaChunks", "AoSoA chunks"}};
  for (const auto& row : layer_rows) {
    const auto layer = reporter.time_of(row.name);
    if (!layer || !plain) continue;
    std::vector<std::vector<double>> planes(2 * kOutputs, std::vector<double>(kPoints));
    if (std::string_view(row.name) == "BM_AosoaChunks") {
      const std::size_t lanes = f.jit->lanes();
      f.jit->evaluate_chunks(kPoints / lanes, f.chunk_parameters, f.chunk_outputs);
      for (std::size_t p = 0; p < kPoints; ++p) {
        for (std::size_t o = 0; o < kOutputs; ++o) {
          const double* block = f.chunk_outputs.data() + ((p / lanes) * kOutputs + o) * 2 * lanes;
          planes[2 * o][p] = block[p % lanes];
          planes[2 * o + 1][p] = block[lanes + p % lanes];
        }
      }
    } else {
      if (std::string_view(row.name) == "BM_PlaneTable") {
        trindle::run_ostrel_plane_table(*f.plane, *f.plane_table, kPoints);
      } else {
        f.sealed->evaluate_planes(f.table.data(), 0, kPoints);
      }
      planes = f.layer_outputs;
    }
    std::printf("%s: largest difference from the plain loop: %g\n", row.label, largest_difference(f, planes));
    std::printf("%s / plain loop time over %zu points: %.3f (goal: at most 2.0)\n", row.label, kPoints,
                *layer / *plain);
  }
  std::printf("image: %zu bytes; lane width %u\n", f.image_bytes, f.jit->lanes());
  const auto one = reporter.time_of("BM_RowsOneThread");
  const auto eight = reporter.time_of("BM_RowsEightThreads");
  if (one && eight) {
    std::printf("row-parallel speed-up on %d threads over %zu rows: %.2f (goal: at least 5; %u hardware threads)\n",
                kParallelThreads, kParallelRows, *one / *eight, std::thread::hardware_concurrency());
  }
  benchmark::Shutdown();
  return 0;
}
