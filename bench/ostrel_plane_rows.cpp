// Recurrence plane executors over a Direct-Arena: 10,000 contribution rows over tiles of 256
// points, each row running a vertex P-kernel (the colour-ordered three-vector current of two
// four-component parent currents and their momenta) and adding its outputs, times the row's
// exact factor, into the destination current. The same plane arithmetic is written as a plain
// C++ loop over the same arena: the formula is written once, as a template, instantiated with
// doubles for the loop and with a recording type for the instruction program that the layer
// compiles, so both compute the same operations in the same order. This program is compiled with
// -O2. The goal is a time ratio of at most 1.5, printed after the runs (the fastest of the
// repetitions of each), with the largest difference between the two arenas after one pass each.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "ostrel_formula.hpp"
#include "timing_reporter.hpp"

#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "arena_plan/direct_rows.hpp"
#include "arena_plan/executor_status.hpp"

namespace {

using trindle::DirectContributionRow;

constexpr std::uint32_t kRowPoints = 256;
constexpr std::uint32_t kRowCount = 10000;
constexpr std::uint32_t kParentCurrents = 60;      // four components each
constexpr std::uint32_t kDestinationCurrents = 4;  // after the parents
constexpr std::uint32_t kCurrentComponents = 4 * (kParentCurrents + kDestinationCurrents);
constexpr std::uint32_t kMomentumForms = 16;
constexpr std::uint32_t kFactors = 8;

// The vertex: with D = e1.e2, E = e1.k2, F = e2.k1 (Minkowski products, no conjugation), output
// component m is 2 (e2_m E - e1_m F) + (k1 - k2)_m D. Subtraction is a product with -1, so that
// the recording type needs only sums, products and constants. `constant(v)` is the real constant v.
template <typename C, typename Constant>
inline void three_vector_current(const C* e1, const C* e2, const C* k1, const C* k2, C* out, Constant&& constant) {
  const C minus = constant(-1.0);
  const C two = constant(2.0);
  auto dot = [&](const C* a, const C* b) {
    C sum = a[0] * b[0];
    for (int m = 1; m < 4; ++m) sum = sum + (a[m] * b[m]) * minus;
    return sum;
  };
  const C d = dot(e1, e2);
  const C e = dot(e1, k2);
  const C f = dot(e2, k1);
  for (int m = 0; m < 4; ++m) {
    out[m] = (e2[m] * e + (e1[m] * f) * minus) * two + (k1[m] + k2[m] * minus) * d;
  }
}

using trindle::bench::PlainComplex;
using trindle::bench::ProgramRecording;
using trindle::bench::RecordedValue;

// Inputs in binding order: e1 (4), e2 (4), k1 (4), k2 (4) complex values; outputs 4.
std::string vertex_program() {
  ProgramRecording program;
  std::vector<RecordedValue> x;
  for (std::size_t i = 0; i < 16; ++i) x.push_back(program.input(i));
  RecordedValue out[4];
  three_vector_current(x.data(), x.data() + 4, x.data() + 8, x.data() + 12, out,
                       [&](double v) { return program.constant(fmt::format("{}", static_cast<int>(v))); });
  for (std::size_t m = 0; m < 4; ++m) program.output(m, out[m]);
  return program.program();
}

// The executor: parents and momenta as planes, the momenta's imaginary parts a broadcast zero.
std::unique_ptr<trindle::RecurrencePlaneExecutor> load_vertex_executor() {
  using PB = trindle::RecurrenceParameterBinding;
  using PP = trindle::RecurrencePlaneProjection;
  using SP = trindle::RecurrenceScalarProjection;
  std::vector<PB> bindings;
  std::vector<PP> planes;
  for (std::uint8_t parent = 0; parent < 2; ++parent) {
    for (std::uint16_t m = 0; m < 4; ++m) {
      for (const bool imaginary : {false, true}) {
        bindings.push_back({PB::Kind::Plane, static_cast<std::uint32_t>(planes.size())});
        planes.push_back({PP::Kind::ParentCurrent, parent, m, imaginary});
      }
    }
  }
  for (std::uint8_t operand = 0; operand < 2; ++operand) {
    for (std::uint16_t m = 0; m < 4; ++m) {
      bindings.push_back({PB::Kind::Plane, static_cast<std::uint32_t>(planes.size())});
      planes.push_back({PP::Kind::Momentum, operand, m, false});
      bindings.push_back({PB::Kind::Scalar, 2});
    }
  }
  std::vector<std::uint32_t> aliases;
  for (std::uint16_t m = 0; m < 4; ++m) {
    for (const bool imaginary : {false, true}) {
      aliases.push_back(static_cast<std::uint32_t>(planes.size()));
      planes.push_back({PP::Kind::DestinationCurrent, 0, m, imaginary});
    }
  }
  const std::vector<SP> scalars = {{SP::Kind::ExactFactor, false, 0, 0.0},
                                   {SP::Kind::ExactFactor, true, 0, 0.0},
                                   {SP::Kind::Literal, false, 0, 0.0}};
  const std::vector<std::uint8_t> image = trindle::compile_ostrel_plane_application(vertex_program(), 16, 4, 2, false);
  return trindle::load_recurrence_plane_application(image, "vertex", "velmorra-ostrel-plane-application-v2", 2, false,
                                                    trindle::DirectExecutorRole::Contribution, bindings, planes,
                                                    scalars, aliases);
}

// The arena, 64-byte aligned planes of the tile.
struct RowArena {
  std::vector<double> current_re = std::vector<double>(std::size_t{kCurrentComponents} * kRowPoints);
  std::vector<double> current_im = std::vector<double>(std::size_t{kCurrentComponents} * kRowPoints);
  std::vector<double> momenta = std::vector<double>(std::size_t{kMomentumForms} * 4 * kRowPoints);
  std::vector<double> factor_re = std::vector<double>(kFactors);
  std::vector<double> factor_im = std::vector<double>(kFactors);

  RowArena() {
    for (std::size_t k = 0; k < current_re.size(); ++k) {
      current_re[k] = std::sin(0.37 * static_cast<double>(k)) * 0.5;
      current_im[k] = std::cos(0.23 * static_cast<double>(k)) * 0.5;
    }
    for (std::size_t k = 0; k < momenta.size(); ++k) momenta[k] = std::sin(0.11 * static_cast<double>(k) + 1.0);
    for (std::uint32_t f = 0; f < kFactors; ++f) {
      factor_re[f] = 0.25 * (f + 1);
      factor_im[f] = f % 2 == 0 ? -0.125 * f : 0.0;
    }
  }

  trindle::DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), nullptr, nullptr, 0, kRowPoints};
  }
  trindle::DirectMomentumView momentum_view() {
    return {momenta.data(), momenta.size(), kMomentumForms, 4, kRowPoints};
  }
  trindle::DirectSplitPlanes factors() {
    return {factor_re.data(), factor_im.data(), kFactors};
  }
};

std::vector<DirectContributionRow> vertex_rows() {
  std::vector<DirectContributionRow> rows(kRowCount);
  for (std::uint32_t r = 0; r < kRowCount; ++r) {
    rows[r] = {4 * (r % kParentCurrents),
               4 * ((7 * r + 1) % kParentCurrents),
               r % kMomentumForms,
               (5 * r + 3) % kMomentumForms,
               4 * (kParentCurrents + r % kDestinationCurrents),
               r % kFactors,
               0,
               0};
  }
  return rows;
}

struct RowFixture {
  std::unique_ptr<trindle::RecurrencePlaneExecutor> executor = load_vertex_executor();
  std::vector<DirectContributionRow> rows = vertex_rows();
  RowArena layer_arena;
  RowArena plain_arena;
};

RowFixture& row_fixture() {
  static RowFixture f;
  return f;
}

void run_layer_rows(RowFixture& f) {
  RowArena& a = f.layer_arena;
  const std::int32_t status = trindle::run_contribution_plane_rows(
      f.executor.get(), f.rows.data(), f.rows.size(), kRowPoints, a.workspace(), a.momentum_view(),
      trindle::DirectSplitPlanes{}, a.factors());
  if (status != 0) {
    const auto error = trindle::take_direct_executor_error();
    std::fprintf(stderr, "executor failed with status %d: %s\n", status, error ? error->message().c_str() : "");
    std::abort();
  }
}

void run_plain_rows(RowFixture& f) {
  RowArena& a = f.plain_arena;
  const auto constant = [](double v) { return PlainComplex{v, 0.0}; };
  for (const DirectContributionRow& row : f.rows) {
    const double fr = a.factor_re[row.exact_factor];
    const double fi = a.factor_im[row.exact_factor];
    const std::size_t p0 = std::size_t{row.parent0} * kRowPoints;
    const std::size_t p1 = std::size_t{row.parent1} * kRowPoints;
    const std::size_t d0 = std::size_t{row.destination} * kRowPoints;
    const double* k1 = a.momenta.data() + std::size_t{row.momentum0} * 4 * kRowPoints;
    const double* k2 = a.momenta.data() + std::size_t{row.momentum1} * 4 * kRowPoints;
    for (std::uint32_t p = 0; p < kRowPoints; ++p) {
      PlainComplex e1[4], e2[4], q1[4], q2[4], out[4];
      for (int m = 0; m < 4; ++m) {
        e1[m] = {a.current_re[p0 + m * kRowPoints + p], a.current_im[p0 + m * kRowPoints + p]};
        e2[m] = {a.current_re[p1 + m * kRowPoints + p], a.current_im[p1 + m * kRowPoints + p]};
        q1[m] = {k1[m * kRowPoints + p], 0.0};
        q2[m] = {k2[m * kRowPoints + p], 0.0};
      }
      three_vector_current(e1, e2, q1, q2, out, constant);
      for (int m = 0; m < 4; ++m) {
        a.current_re[d0 + m * kRowPoints + p] += fr * out[m].re - fi * out[m].im;
        a.current_im[d0 + m * kRowPoints + p] += fi * out[m].re + fr * out[m].im;
      }
    }
  }
}

void BM_PlaneExecutorRows(benchmark::State& state) {
  RowFixture& f = row_fixture();
  for (auto _ : state) {
    run_layer_rows(f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRowCount);
}

void BM_PlainRows(benchmark::State& state) {
  RowFixture& f = row_fixture();
  for (auto _ : state) {
    run_plain_rows(f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRowCount);
}

BENCHMARK(BM_PlaneExecutorRows)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PlainRows)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto layer = reporter.time_of("BM_PlaneExecutorRows");
  const auto plain = reporter.time_of("BM_PlainRows");
  if (layer && plain) {
    // One pass each from the same arena.
    RowFixture& f = row_fixture();
    f.layer_arena = RowArena();
    f.plain_arena = RowArena();
    f.executor->invalidate_row_tables();
    run_layer_rows(f);
    run_plain_rows(f);
    double largest = 0;
    for (std::size_t k = 0; k < f.layer_arena.current_re.size(); ++k) {
      largest = std::max({largest, std::fabs(f.layer_arena.current_re[k] - f.plain_arena.current_re[k]),
                          std::fabs(f.layer_arena.current_im[k] - f.plain_arena.current_im[k])});
    }
    std::printf("largest difference from the plain loop: %g\n", largest);
    std::printf("plane executor / plain loop time over %u rows of %u points: %.3f (goal: at most 1.5)\n", kRowCount,
                kRowPoints, *layer / *plain);
  }
  benchmark::Shutdown();
  return 0;
}
