// Eager evaluation on the Direct-Arena, single-threaded, on plans of eager_bench_plan's shape:
//
// 1. `eager_direct_evaluate` of 65,536 points (tile 64) of a plan of 32 currents of width 4 (4
//    sources, then 2 stages of 14), 64 invocations of one native DirectTable kernel (3 complex
//    inputs, 4 outputs), every current finalized and copied to a value, 14 direct closures into 2
//    amplitudes and a colour contraction, against a hand-written loop doing the same loads, the
//    same arithmetic with the same factors row by row, the same copies, closures, reduction and
//    copy-out on the same component-major arrays, over split real and imaginary planes of a
//    64-point tile. Goal: the engine at least 0.7 of the hand loop's points per second.
// 2. Loading the inputs of every tile (`load_eager_direct_initial_state`) and copying the
//    amplitudes out (`copy_eager_direct_tile_amplitudes`) against memcpy of the same bytes from
//    and to the same batch rows. Goal: at least 0.5 of memcpy's bytes per second.
// 3. The invocation rows of plane applications (the plan's kernel as an OstRel plane
//    application; 2 stages of 32 invocations, each into a current of its own) over one tile:
//    rows through the scratch (factor 2) against rows written in place (factor 1). Goal: at most
//    1.3x. Two attachments per row, which always go through the scratch, are shown beside them.
// 4. A second call with the same parameters: the growth of the arena's parameter binding bytes
//    (goal 0) and the allocations per call after the first (goal 0).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "common/error.hpp"
#include "direct_arena/eager/eager_arena.hpp"
#include "direct_arena/eager/eager_calls.hpp"
#include "direct_arena/eager/eager_evaluation.hpp"
#include "support/eager_bench_plan.hpp"
#include "support/eager_kernel_entries.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;
using cplx = std::complex<double>;

constexpr std::uint64_t kPoints = 65536;
constexpr std::uint32_t kTile = 64;
constexpr std::uint64_t kByteBudget = std::uint64_t{1} << 32;
constexpr double kGs = 0.75;  // model parameter 0

// An arena of a bench plan with its batch: deterministic inputs in [-1, 1) on every row.
struct EagerSetup {
  test::EagerBenchPlan plan;
  EagerDirectEvaluationState state;
  std::uint64_t points = 0;
};

std::unique_ptr<EagerSetup> make_setup(const test::EagerBenchPlanShape& shape, bool plane_application,
                                       std::uint64_t points) {
  auto setup = std::make_unique<EagerSetup>();
  setup->plan = test::eager_bench_plan(shape);
  setup->points = points;
  const test::EagerPlanFixture& fixture = setup->plan.fixture;
  std::vector<PreparedEagerDirectKernelEntry> entries;
  if (plane_application) {
    for (const EagerPreparedKernel& spec : fixture.kernels) entries.push_back(test::ostrel_eager_entry(spec));
  } else {
    entries = test::native_eager_entries(fixture.kernels);
    if (entries.empty()) fail(ErrorKind::Internal, "no C compiler for the native DirectTable library");
  }
  EagerDirectEvaluationState& state = setup->state;
  state.arena.emplace(eager_direct_invocation_arena_build(fixture.plan, fixture.kernels, entries,
                                                          fixture.parameter_count, kTile, kByteBudget));
  const EagerDirectPlan& plan = state.arena->plan;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) * 0x1p-52 - 1.0;
  };
  state.initial_values.resize(points * plan.value_layout.total);
  for (cplx& value : state.initial_values) value = {next(), next()};
  state.momenta.resize(points * plan.momentum_layout.total);
  for (double& value : state.momenta) value = next();
  state.parameters.assign(plan.model_parameter_count, cplx(kGs, 0.0));
  state.amplitudes.resize(points * plan.amplitude_count);
  state.reduced.resize(points);
  return setup;
}

// The evaluation plan on native tables with varied factors, over the whole batch; its arena also
// serves the load, copy-out and repeated-call figures.
EagerSetup& evaluation_setup() {
  static const std::unique_ptr<EagerSetup> setup =
      make_setup({.sources = 4, .stages = 2, .currents = 14, .invocations = 32, .attachments = 1,
                  .uniform_factor = std::nullopt},
                 false, kPoints);
  return *setup;
}

// The plane-application plans, one tile each: every row in place (factor 1), every row through the
// scratch (factor 2), and two attachments per row.
EagerSetup& plane_setup(int variant) {
  const auto make = [](std::uint32_t attachments, cplx factor) {
    return make_setup({.sources = 4, .stages = 2, .currents = 32, .invocations = 32, .attachments = attachments,
                       .uniform_factor = factor},
                      true, kTile);
  };
  static const std::unique_ptr<EagerSetup> in_place = make(1, 1.0);
  static const std::unique_ptr<EagerSetup> factor_two = make(1, 2.0);
  static const std::unique_ptr<EagerSetup> two_attachments = make(2, 1.0);
  return variant == 0 ? *in_place : variant == 1 ? *factor_two : *two_attachments;
}

// ---------------------------------------------------------------------------------------------
// The hand-written loop: the plan's rows over split planes of one tile, component rows of
// kTile values each.

class HandLoop {
 public:
  explicit HandLoop(const test::EagerBenchRows& rows)
      : rows_(rows),
        value_count_(rows.sources + static_cast<std::uint32_t>(rows.stages.size()) * rows.currents),
        value_re_(std::size_t{value_count_} * rows.width * kTile),
        value_im_(value_re_.size()),
        current_re_(std::size_t{rows.currents} * rows.width * kTile),
        current_im_(current_re_.size()),
        momenta_(std::size_t{rows.momentum_components} * kTile),
        amplitude_re_(std::size_t{rows.amplitudes} * kTile),
        amplitude_im_(amplitude_re_.size()),
        group_re_(rows.groups.size() * kTile),
        group_im_(group_re_.size()) {}

  // The value of every point into `reduced`; the sources are the first value rows of the batch.
  void evaluate(const cplx* initial_values, const double* momenta, double gs, std::uint64_t points, double* reduced) {
    const std::uint32_t width = rows_.width;
    for (std::uint64_t first = 0; first < points; first += kTile) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kTile, points - first));
      for (std::uint32_t row = 0; row < rows_.sources * width; ++row) {
        const cplx* in = initial_values + row * points + first;
        double* re = &value_re_[row * kTile];
        double* im = &value_im_[row * kTile];
        for (std::size_t p = 0; p < n; ++p) {
          re[p] = in[p].real();
          im[p] = in[p].imag();
        }
      }
      // The momenta are loaded as the engine loads them, though no row of this plan reads them.
      for (std::uint32_t row = 0; row < rows_.momentum_components; ++row) {
        std::memcpy(&momenta_[row * kTile], momenta + row * points + first, n * sizeof(double));
      }

      for (std::size_t s = 0; s < rows_.stages.size(); ++s) {
        for (const test::EagerBenchRows::Invocation& row : rows_.stages[s]) {
          const std::size_t left = std::size_t{row.left} * width * kTile;
          const std::size_t right = std::size_t{row.right} * width * kTile;
          for (const test::EagerBenchRows::Attachment& attachment : row.attachments) {
            const double scale = row.coupled ? gs : 1.0;
            const std::size_t out = std::size_t{attachment.current} * width * kTile;
            const double fr = attachment.factor.real() * scale;
            const double fi = attachment.factor.imag() * scale;
            const double* a = &value_re_[left];
            const double* b = &value_re_[right];
            const double* c = &value_re_[left + kTile];  // left component 1
            const double* a_im = &value_im_[left];
            const double* b_im = &value_im_[right];
            const double* c_im = &value_im_[left + kTile];
            if (attachment.accumulate) {
              invoke<true>(a, a_im, b, b_im, c, c_im, fr, fi, &current_re_[out], &current_im_[out], n);
            } else {
              invoke<false>(a, a_im, b, b_im, c, c_im, fr, fi, &current_re_[out], &current_im_[out], n);
            }
          }
        }
        // Every current into its value (whole rows: the points past n are never read).
        const std::size_t stage_values = (rows_.sources + s * rows_.currents) * width * kTile;
        for (std::size_t row = 0; row < std::size_t{rows_.currents} * width; ++row) {
          std::memcpy(&value_re_[stage_values + row * kTile], &current_re_[row * kTile], kTile * sizeof(double));
          std::memcpy(&value_im_[stage_values + row * kTile], &current_im_[row * kTile], kTile * sizeof(double));
        }
      }

      for (const test::EagerBenchRows::Closure& closure : rows_.closures) {
        if (closure.accumulate) {
          close<true>(closure, n);
        } else {
          close<false>(closure, n);
        }
      }
      reduce(reduced + first, n);
    }
  }

 private:
  // Output k = x[k % 3] x[(k + 1) % 3] + x[(k + 2) % 3] of x0 = a, x1 = b, x2 = c, times f, into the
  // current's 4 rows. Out of line, so that the compiler keeps the planes apart and vectorises.
  template <bool kAccumulate>
  [[gnu::noinline]] static void invoke(const double* __restrict ar, const double* __restrict ai,
                                       const double* __restrict br, const double* __restrict bi,
                                       const double* __restrict cr, const double* __restrict ci, double fr, double fi,
                                       double* __restrict dr, double* __restrict di, std::uint32_t n) {
    const auto put = [&](std::size_t k, std::size_t p, double re, double im) {
      const double sr = fr * re - fi * im;
      const double si = fr * im + fi * re;
      if constexpr (kAccumulate) {
        dr[k * kTile + p] += sr;
        di[k * kTile + p] += si;
      } else {
        dr[k * kTile + p] = sr;
        di[k * kTile + p] = si;
      }
    };
    for (std::size_t p = 0; p < n; ++p) {
      const double a_r = ar[p], a_i = ai[p], b_r = br[p], b_i = bi[p], c_r = cr[p], c_i = ci[p];
      const double o0r = a_r * b_r - a_i * b_i + c_r;
      const double o0i = a_r * b_i + a_i * b_r + c_i;
      put(0, p, o0r, o0i);
      put(1, p, b_r * c_r - b_i * c_i + a_r, b_r * c_i + b_i * c_r + a_i);
      put(2, p, c_r * a_r - c_i * a_i + b_r, c_r * a_i + c_i * a_r + b_i);
      put(3, p, o0r, o0i);
    }
  }

  // factor x the sum over k of (c_k x L_k) x R_k into the closure's amplitude.
  template <bool kAccumulate>
  void close(const test::EagerBenchRows::Closure& closure, std::uint32_t n) {
    const std::uint32_t width = rows_.width;
    const double* __restrict lr = &value_re_[std::size_t{closure.left} * width * kTile];
    const double* __restrict li = &value_im_[std::size_t{closure.left} * width * kTile];
    const double* __restrict rr = &value_re_[std::size_t{closure.right} * width * kTile];
    const double* __restrict ri = &value_im_[std::size_t{closure.right} * width * kTile];
    double* __restrict out_re = &amplitude_re_[std::size_t{closure.amplitude} * kTile];
    double* __restrict out_im = &amplitude_im_[std::size_t{closure.amplitude} * kTile];
    const double fr = closure.factor.real();
    const double fi = closure.factor.imag();
    double cr[4], ci[4];
    for (std::size_t k = 0; k < 4; ++k) {
      cr[k] = closure.coefficients[k].real();
      ci[k] = closure.coefficients[k].imag();
    }
    for (std::size_t p = 0; p < n; ++p) {
      double sr = 0.0;
      double si = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        const double c_r = cr[k];
        const double c_i = ci[k];
        const double l_r = lr[k * kTile + p], l_i = li[k * kTile + p];
        const double r_r = rr[k * kTile + p], r_i = ri[k * kTile + p];
        const double t_r = c_r * l_r - c_i * l_i;
        const double t_i = c_r * l_i + c_i * l_r;
        sr += t_r * r_r - t_i * r_i;
        si += t_r * r_i + t_i * r_r;
      }
      const double re = fr * sr - fi * si;
      const double im = fr * si + fi * sr;
      if constexpr (kAccumulate) {
        out_re[p] += re;
        out_im[p] += im;
      } else {
        out_re[p] = re;
        out_im[p] = im;
      }
    }
  }

  // The group sums, then the weighted pairs, into the batch's values.
  void reduce(double* __restrict reduced, std::uint32_t n) {
    for (std::size_t g = 0; g < rows_.groups.size(); ++g) {
      double* __restrict sum_re = &group_re_[g * kTile];
      double* __restrict sum_im = &group_im_[g * kTile];
      const std::vector<std::uint32_t>& members = rows_.groups[g];
      std::memcpy(sum_re, &amplitude_re_[std::size_t{members[0]} * kTile], kTile * sizeof(double));
      std::memcpy(sum_im, &amplitude_im_[std::size_t{members[0]} * kTile], kTile * sizeof(double));
      for (std::size_t i = 1; i < members.size(); ++i) {
        const double* __restrict re = &amplitude_re_[std::size_t{members[i]} * kTile];
        const double* __restrict im = &amplitude_im_[std::size_t{members[i]} * kTile];
        for (std::size_t p = 0; p < n; ++p) {
          sum_re[p] += re[p];
          sum_im[p] += im[p];
        }
      }
    }
    for (std::size_t q = 0; q < rows_.pairs.size(); ++q) {
      const test::EagerBenchRows::Pair& pair = rows_.pairs[q];
      const double* __restrict lr = &group_re_[pair.left * kTile];
      const double* __restrict li = &group_im_[pair.left * kTile];
      const double* __restrict rr = &group_re_[pair.right * kTile];
      const double* __restrict ri = &group_im_[pair.right * kTile];
      const double wr = pair.coefficient.real();
      const double wi = pair.coefficient.imag();
      const auto term = [&](std::size_t p) {
        const double t_r = wr * lr[p] - wi * li[p];
        const double t_i = wr * li[p] + wi * lr[p];
        return t_r * rr[p] + t_i * ri[p];
      };
      if (q == 0) {
        for (std::size_t p = 0; p < n; ++p) reduced[p] = term(p);
      } else {
        for (std::size_t p = 0; p < n; ++p) reduced[p] += term(p);
      }
    }
  }

  const test::EagerBenchRows& rows_;
  std::uint32_t value_count_;
  std::vector<double> value_re_, value_im_;
  std::vector<double> current_re_, current_im_;
  std::vector<double> momenta_;
  std::vector<double> amplitude_re_, amplitude_im_;
  std::vector<double> group_re_, group_im_;
};

// The tiles of a batch.
template <typename Tile>
void for_each_tile(std::uint64_t points, std::uint32_t tile, Tile&& body) {
  for (std::uint64_t first = 0; first < points; first += tile) {
    body(first, static_cast<std::uint32_t>(std::min<std::uint64_t>(tile, points - first)));
  }
}

// The bytes a tile load and an amplitude copy-out move, as memcpy does them: every initial-value
// row and momentum row of the tile, then every amplitude row.
struct TileTraffic {
  std::vector<std::uint64_t> initial_rows;  // batch component rows
  std::uint64_t momentum_rows = 0;
  std::uint64_t amplitude_rows = 0;
  std::uint64_t bytes(std::uint64_t points) const {
    return points * (16 * initial_rows.size() + 8 * momentum_rows + 16 * amplitude_rows);
  }
};

TileTraffic tile_traffic(const EagerDirectInvocationArena& arena) {
  TileTraffic traffic;
  for (const std::uint32_t slot : arena.initial_value_slots) {
    const ComponentRange range = arena.value_slots[slot];
    for (std::uint64_t c = 0; c < range.width; ++c) traffic.initial_rows.push_back(range.offset + c);
  }
  traffic.momentum_rows = arena.plan.momentum_layout.total;
  traffic.amplitude_rows = arena.plan.amplitude_count;
  return traffic;
}

// ---------------------------------------------------------------------------------------------
// Benchmarks.

void BM_EngineEvaluate(benchmark::State& state) {
  EagerSetup& setup = evaluation_setup();
  for (auto _ : state) {
    eager_direct_evaluate(setup.state, setup.points);
    benchmark::DoNotOptimize(setup.state.reduced.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * setup.points));
}

void BM_HandLoop(benchmark::State& state) {
  EagerSetup& setup = evaluation_setup();
  HandLoop hand(setup.plan.rows);
  std::vector<double> reduced(setup.points);
  for (auto _ : state) {
    hand.evaluate(setup.state.initial_values.data(), setup.state.momenta.data(), kGs, setup.points, reduced.data());
    benchmark::DoNotOptimize(reduced.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * setup.points));
}

void BM_EngineLoadAndCopyOut(benchmark::State& state) {
  EagerSetup& setup = evaluation_setup();
  EagerDirectInvocationArena& arena = *setup.state.arena;
  const std::uint64_t points = setup.points;
  const std::uint64_t amplitudes = arena.plan.amplitude_count;
  const std::uint32_t tile = arena.table.workspace.tile_capacity();
  for (auto _ : state) {
    for_each_tile(points, tile, [&](std::uint64_t first, std::uint32_t n) {
      load_eager_direct_initial_state(arena, points, {.first = first}, n, setup.state.initial_values,
                                      setup.state.momenta);
      copy_eager_direct_tile_amplitudes(arena.table.workspace, amplitudes, points, first, n, setup.state.amplitudes);
    });
    benchmark::DoNotOptimize(setup.state.amplitudes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tile_traffic(arena).bytes(points)));
}

void BM_MemcpyLoadAndCopyOut(benchmark::State& state) {
  EagerSetup& setup = evaluation_setup();
  const EagerDirectInvocationArena& arena = *setup.state.arena;
  const std::uint64_t points = setup.points;
  const std::uint32_t tile = arena.table.workspace.tile_capacity();
  const TileTraffic traffic = tile_traffic(arena);
  // A tile's worth of rows to copy into and out of.
  std::vector<cplx> initial(traffic.initial_rows.size() * tile);
  std::vector<double> momenta(traffic.momentum_rows * tile);
  std::vector<cplx> amplitudes(traffic.amplitude_rows * tile, cplx(1.0, 2.0));
  const cplx* batch_initial = setup.state.initial_values.data();
  const double* batch_momenta = setup.state.momenta.data();
  cplx* batch_amplitudes = setup.state.amplitudes.data();
  for (auto _ : state) {
    for_each_tile(points, tile, [&](std::uint64_t first, std::uint32_t n) {
      for (std::size_t r = 0; r < traffic.initial_rows.size(); ++r) {
        std::memcpy(&initial[r * tile], batch_initial + traffic.initial_rows[r] * points + first, n * sizeof(cplx));
      }
      for (std::uint64_t r = 0; r < traffic.momentum_rows; ++r) {
        std::memcpy(&momenta[r * tile], batch_momenta + r * points + first, n * sizeof(double));
      }
      benchmark::DoNotOptimize(initial.data());
      benchmark::DoNotOptimize(momenta.data());
      for (std::uint64_t a = 0; a < traffic.amplitude_rows; ++a) {
        std::memcpy(batch_amplitudes + a * points + first, &amplitudes[a * tile], n * sizeof(cplx));
      }
    });
    benchmark::DoNotOptimize(batch_amplitudes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traffic.bytes(points)));
}

// Every stage's invocation calls over one prepared tile.
void run_plane_rows(benchmark::State& state, int variant) {
  EagerSetup& setup = plane_setup(variant);
  EagerDirectInvocationArena& arena = *setup.state.arena;
  const auto n = static_cast<std::uint32_t>(setup.points);
  for (auto _ : state) {
    for (const EagerDirectStageSchedule& stage : arena.schedule.stages) {
      run_eager_direct_calls(stage.invocation_calls, arena.table, n);
    }
    benchmark::ClobberMemory();
  }
  std::uint64_t rows = 0;
  for (const EagerDirectStageSchedule& stage : arena.schedule.stages) {
    for (const EagerDirectCall& call : stage.invocation_calls) rows += call.rows.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_PlaneRowsInPlace(benchmark::State& state) { run_plane_rows(state, 0); }
void BM_PlaneRowsScratchFactorTwo(benchmark::State& state) { run_plane_rows(state, 1); }
void BM_PlaneRowsScratchTwoAttachments(benchmark::State& state) { run_plane_rows(state, 2); }

BENCHMARK(BM_EngineEvaluate)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineLoadAndCopyOut)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_MemcpyLoadAndCopyOut)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlaneRowsInPlace)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlaneRowsScratchFactorTwo)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlaneRowsScratchTwoAttachments)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// What the engine's first calls show before anything is timed: that it agrees with the hand loop,
// and what a repeated call with the same parameters binds and allocates.
struct RepeatFigures {
  double max_difference = 0.0;  // relative to max(1, |hand|)
  std::uint64_t first_binding_bytes = 0;
  std::uint64_t second_binding_bytes = 0;
  double allocations_per_call = 0.0;
};

RepeatFigures first_calls() {
  EagerSetup& setup = evaluation_setup();
  EagerDirectInvocationArena& arena = *setup.state.arena;
  RepeatFigures figures;
  const std::uint64_t before = arena.parameter_binding_bytes;
  eager_direct_evaluate(setup.state, setup.points);
  figures.first_binding_bytes = arena.parameter_binding_bytes - before;
  // Ten more calls with the same parameters, the second call's binding on its own.
  constexpr int kCalls = 10;
  const std::uint64_t allocated = bench::allocations();
  eager_direct_evaluate(setup.state, setup.points);
  figures.second_binding_bytes = arena.parameter_binding_bytes - before - figures.first_binding_bytes;
  for (int call = 1; call < kCalls; ++call) eager_direct_evaluate(setup.state, setup.points);
  figures.allocations_per_call = static_cast<double>(bench::allocations() - allocated) / kCalls;

  HandLoop hand(setup.plan.rows);
  std::vector<double> reduced(setup.points);
  hand.evaluate(setup.state.initial_values.data(), setup.state.momenta.data(), kGs, setup.points, reduced.data());
  for (std::uint64_t p = 0; p < setup.points; ++p) {
    const double difference = std::abs(setup.state.reduced[p] - reduced[p]) / std::max(1.0, std::abs(reduced[p]));
    figures.max_difference = std::max(figures.max_difference, difference);
  }
  // The plane-application plans run once, so their tiles hold their own values.
  for (int variant = 0; variant < 3; ++variant) {
    EagerSetup& plane = plane_setup(variant);
    eager_direct_evaluate(plane.state, plane.points);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  RepeatFigures repeat;
  try {
    repeat = first_calls();
  } catch (const std::exception& error) {
    std::printf("the eager evaluation failed: %s\n", error.what());
    return 1;
  }
  const EagerSetup& setup = evaluation_setup();
  const EagerDirectInvocationArena& arena = *setup.state.arena;
  std::printf("plan: %zu currents of width 4, %zu invocations, %zu closures, %llu points, tile %u; "
              "%u physical current components\n",
              setup.plan.fixture.plan.currents.size(), setup.plan.fixture.plan.invocations.size(),
              setup.plan.fixture.plan.closures.size(), static_cast<unsigned long long>(setup.points),
              arena.table.workspace.tile_capacity(), arena.layout.physical_component_count);
  std::printf("engine against the hand loop: largest relative difference of the reduced values %.3g\n",
              repeat.max_difference);
  std::fflush(stdout);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto engine = reporter.time_of("BM_EngineEvaluate");
  const auto hand = reporter.time_of("BM_HandLoop");
  if (engine && hand) {
    std::printf("eager_direct_evaluate / hand loop, points per second: %.2f (goal: at least 0.7)\n", *hand / *engine);
  }
  const auto load = reporter.time_of("BM_EngineLoadAndCopyOut");
  const auto copy = reporter.time_of("BM_MemcpyLoadAndCopyOut");
  if (load && copy) {
    std::printf("input loading and amplitude copy-out / memcpy of the same bytes, bytes per second: %.2f "
                "(goal: at least 0.5)\n",
                *copy / *load);
  }
  const auto in_place = reporter.time_of("BM_PlaneRowsInPlace");
  const auto factor_two = reporter.time_of("BM_PlaneRowsScratchFactorTwo");
  const auto two_attachments = reporter.time_of("BM_PlaneRowsScratchTwoAttachments");
  if (in_place && factor_two) {
    std::printf("plane-application rows through the scratch (factor 2) / in place: %.2f (goal: at most 1.3)\n",
                *factor_two / *in_place);
  }
  if (in_place && two_attachments) {
    std::printf("two attachments per row (through the scratch) / in place: %.2f\n", *two_attachments / *in_place);
  }
  std::printf("second call with the same parameters: parameter binding bytes +%llu (goal: 0; the first call bound "
              "%llu); allocations per call after the first: %.1f (goal: 0)\n",
              static_cast<unsigned long long>(repeat.second_binding_bytes),
              static_cast<unsigned long long>(repeat.first_binding_bytes), repeat.allocations_per_call);
  benchmark::Shutdown();
  return 0;
}
