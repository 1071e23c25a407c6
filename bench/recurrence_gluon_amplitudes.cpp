// Colour-ordered n-gluon amplitudes through the direct recurrence runtime, n = 4 to 8: one MHV
// helicity and one ordering replayed from its representative, tiles of 256 points, 65,536 points
// per pass. Reported per n: points per second, flops per point counted from the plan's rows with
// the per-intrinsic table below (written from the kernel formulas: real add, subtract or multiply
// 1, complex multiply 6, complex add 2; sources are not counted), counted flops per second against
// the single-core peak of a plain FMA loop measured in the same run, and the scaling over 1, 2, 4
// and 8 threads, each with its own runtime over a copy of the same decoded plan and the shared
// executor binding. The all-helicity plans (all-flow union over every ordering and helicity, and
// contracted colour) are timed the same way. Heap allocations per tile after the first are counted.
//
// Goals: at n = 6 to 8, counted flops per second at least 0.10 of the single-core peak; 8 threads
// at least 6x the one-thread points per second; no allocation per tile after the first.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "gluon_plans.hpp"
#include "artifact/target.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "support/gluon_direct_plan.hpp"

namespace {

using namespace trindle;
using GluonClock = std::chrono::steady_clock;

constexpr std::uint32_t kGluonBenchTile = 256;
constexpr std::uint32_t kGluonBenchPoints = 65536;

// ---------------------------------------------------------------------------------------------
// The peak: independent FMA chains of the widest vector the processor offers.

constexpr int kFmaChains = 16;

__attribute__((target("avx512f"))) double fma_chains_avx512(std::uint64_t rounds) {
  __m512d acc[kFmaChains];
  for (int c = 0; c < kFmaChains; ++c) acc[c] = _mm512_set1_pd(1.0 + c * 1e-3);
  const __m512d a = _mm512_set1_pd(0.999999), b = _mm512_set1_pd(1e-9);
  for (std::uint64_t r = 0; r < rounds; ++r) {
    for (int c = 0; c < kFmaChains; ++c) acc[c] = _mm512_fmadd_pd(acc[c], a, b);
  }
  alignas(64) double lanes[8];
  double sum = 0.0;
  for (int c = 0; c < kFmaChains; ++c) {
    _mm512_store_pd(lanes, acc[c]);
    for (const double lane : lanes) sum += lane;
  }
  return sum;
}

__attribute__((target("avx2,fma"))) double fma_chains_avx2(std::uint64_t rounds) {
  __m256d acc[kFmaChains];
  for (int c = 0; c < kFmaChains; ++c) acc[c] = _mm256_set1_pd(1.0 + c * 1e-3);
  const __m256d a = _mm256_set1_pd(0.999999), b = _mm256_set1_pd(1e-9);
  for (std::uint64_t r = 0; r < rounds; ++r) {
    for (int c = 0; c < kFmaChains; ++c) acc[c] = _mm256_fmadd_pd(acc[c], a, b);
  }
  alignas(32) double lanes[4];
  double sum = 0.0;
  for (int c = 0; c < kFmaChains; ++c) {
    _mm256_store_pd(lanes, acc[c]);
    sum += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  return sum;
}

double fma_chains_scalar(std::uint64_t rounds) {
  double acc[kFmaChains];
  for (int c = 0; c < kFmaChains; ++c) acc[c] = 1.0 + c * 1e-3;
  for (std::uint64_t r = 0; r < rounds; ++r) {
    for (int c = 0; c < kFmaChains; ++c) acc[c] = std::fma(acc[c], 0.999999, 1e-9);
  }
  double sum = 0.0;
  for (const double value : acc) sum += value;
  return sum;
}

struct FmaPeak {
  double flops_per_second = 0.0;
  const char* vector = "";
};

// At least 0.2 s of the chains; two flops per lane and FMA.
FmaPeak measure_fma_peak() {
  const std::vector<std::string> features = detect_host_cpu_features();
  const auto has = [&](const char* name) { return std::find(features.begin(), features.end(), name) != features.end(); };
  int lanes = 1;
  double (*chains)(std::uint64_t) = fma_chains_scalar;
  FmaPeak peak{0.0, "scalar"};
  if (has("avx512f")) {
    lanes = 8, chains = fma_chains_avx512, peak.vector = "AVX-512";
  } else if (has("avx2") && has("fma")) {
    lanes = 4, chains = fma_chains_avx2, peak.vector = "AVX2";
  }
  std::uint64_t rounds = 1 << 20;
  double sink = 0.0;
  for (;;) {
    const auto start = GluonClock::now();
    sink += chains(rounds);
    const double seconds = std::chrono::duration<double>(GluonClock::now() - start).count();
    if (seconds >= 0.2) {
      peak.flops_per_second = static_cast<double>(rounds) * kFmaChains * lanes * 2 / seconds;
      break;
    }
    rounds *= 2;
  }
  benchmark::DoNotOptimize(sink);
  return peak;
}

// ---------------------------------------------------------------------------------------------
// Flops per point counted from the rows.

// Per row and point, by executor of the gluon kernel pack (0 sources, 1 three-vertex, 2 wedge,
// 3 contact, 4 propagator, 5 closure reduce):
//   three-vertex: e1.e2 (4 complex multiplies, 3 complex subtractions: 30), e1.k2 and e2.k1 (8
//     real multiplies and 6 subtractions each: 28), per component k1 - k2 (1), two complex
//     multiplies and a complex subtraction (14), the product with e1.e2, twice the bracket and their
//     sum (6): 84; the scale i/sqrt(2) (4 complex multiplies: 24), the accumulation (4 complex
//     adds: 8): 174;
//   wedge: per tensor component two complex multiplies and a complex subtraction (14): 84; the
//     accumulation (6 complex adds: 12): 96;
//   contact: per vector component three complex multiplies and two complex adds (22): 88; the
//     scale i/2 (24), the accumulation (8): 120;
//   propagator: p^2 (4 multiplies, 3 subtractions: 7), the reciprocal (1), -i/p^2 times 4 complex
//     components (2 multiplies each: 8): 16;
//   closure: per component the factor product, the parent product and the weighted product (18)
//     and the sum (2): 80; the accumulation (2): 82.
constexpr double kGluonRowFlops[6] = {0.0, 174.0, 96.0, 120.0, 16.0, 82.0};

double counted_flops_per_point(std::span<const DirectRowGroup> groups) {
  double flops = 0.0;
  for (const DirectRowGroup& group : groups) {
    if (group.executor < 6) flops += kGluonRowFlops[group.executor] * group.row_count;
  }
  return flops;
}

// ---------------------------------------------------------------------------------------------
// Kinematics.

// Point-major all-outgoing momenta: two beams along z, n - 2 massless outgoing legs.
std::vector<double> gluon_bench_momenta(std::uint32_t legs, std::uint32_t points, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> out;
  out.reserve(std::uint64_t{points} * legs * 4);
  std::vector<std::array<double, 4>> leg(legs);
  for (std::uint32_t p = 0; p < points; ++p) {
    std::array<double, 4> sum{};
    for (std::uint32_t k = 2; k + 1 < legs; ++k) {
      const double energy = 0.5 + 2.0 * unit(random), c = 2.0 * unit(random) - 1.0, phi = 6.2831853 * unit(random);
      const double s = std::sqrt(1.0 - c * c);
      leg[k] = {energy, energy * s * std::cos(phi), energy * s * std::sin(phi), energy * c};
      for (int mu = 0; mu < 4; ++mu) sum[mu] += leg[k][mu];
    }
    const double b = sum[0] + 1.0, transverse = sum[1] * sum[1] + sum[2] * sum[2];
    const double a = (transverse / (2 * b - sum[0] + sum[3]) + sum[0] + sum[3]) / 2;
    leg[0] = {-a, 0.0, 0.0, -a};
    leg[1] = {-b, 0.0, 0.0, b};
    leg[legs - 1] = {a + b - sum[0], -sum[1], -sum[2], a - b - sum[3]};
    for (const auto& momentum : leg) out.insert(out.end(), momentum.begin(), momentum.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Runs.

using bench::GluonRoad;

struct GluonBenchPlan {
  GluonRoad road = GluonRoad::Replay;
  std::uint32_t legs = 0;
  const OnTheFlySourceDomainBinding* domains = nullptr;
  DirectRecurrencePlan plan;
  DirectExecutorBinding binding;
};

DirectRecurrenceRuntime gluon_bench_runtime(const GluonBenchPlan& bench) {
  std::optional<DirectUnionSourceDispatcher> dispatcher;
  if (bench.road == GluonRoad::Union) {
    dispatcher = DirectUnionSourceDispatcher{execute_union_source_fill,
                                             const_cast<OnTheFlySourceDomainBinding*>(bench.domains)};
  }
  return DirectRecurrenceRuntime::create(bench.plan, bench.binding, 4, dispatcher);
}

struct GluonPassResult {
  double seconds = 0.0;
  std::uint64_t allocations_after_first_tile = 0;
  double checksum = 0.0;
};

// One pass over `momenta` in tiles; the union road runs every helicity on every tile.
GluonPassResult gluon_bench_pass(const GluonBenchPlan& bench, DirectRecurrenceRuntime& runtime,
                                 std::span<const double> momenta, std::uint32_t points) {
  const std::uint64_t stride = std::uint64_t{bench.legs} * 4;
  const std::uint32_t tile = std::min(kGluonBenchTile, runtime.point_tile());
  GluonPassResult result;
  std::optional<DirectReplaySelector> selector;
  std::vector<DirectUnionHelicitySelector> helicities;
  if (bench.road == GluonRoad::Replay) selector = runtime.bind_replay_selector(0);
  if (bench.road == GluonRoad::Union) {
    for (std::uint32_t h = 0; h < (1U << bench.legs); ++h) helicities.push_back(bind_union_helicity_selector(runtime, h));
  }
  std::uint64_t after_first = 0;
  const auto start = GluonClock::now();
  for (std::uint32_t first = 0; first < points; first += tile) {
    const std::uint32_t count = std::min(tile, points - first);
    const std::span<const double> slice = momenta.subspan(first * stride, count * stride);
    DirectRecurrenceOutput out;
    if (bench.road == GluonRoad::Replay) {
      fill_external_momenta(runtime, *selector, count, slice);
      out = evaluate_replay(runtime, *selector, count);
    } else if (bench.road == GluonRoad::Union) {
      for (const DirectUnionHelicitySelector& helicity : helicities) {
        out = run_union_source_fill_unprofiled(runtime, helicity, count, slice);
      }
    } else {
      out = run_direct_plan_contracted_unprofiled(runtime, count, slice);
    }
    result.checksum += out.amplitude_real[0];
    if (first == 0) after_first = bench::allocations();
  }
  result.seconds = std::chrono::duration<double>(GluonClock::now() - start).count();
  result.allocations_after_first_tile = bench::allocations() - after_first;
  return result;
}

// Points per second over `threads` threads, each with its own runtime and the whole point set.
double gluon_bench_threads(const GluonBenchPlan& bench, std::span<const double> momenta, std::uint32_t points,
                           unsigned threads) {
  std::vector<DirectRecurrenceRuntime> runtimes;
  for (unsigned t = 0; t < threads; ++t) runtimes.push_back(gluon_bench_runtime(bench));
  std::barrier start(static_cast<std::ptrdiff_t>(threads) + 1);
  std::vector<std::thread> workers;
  std::atomic<double> sink{0.0};
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      const GluonPassResult result = gluon_bench_pass(bench, runtimes[t], momenta, points);
      sink.store(result.checksum, std::memory_order_relaxed);
    });
  }
  const auto begin = GluonClock::now();
  start.arrive_and_wait();
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(GluonClock::now() - begin).count();
  benchmark::DoNotOptimize(sink.load());
  return static_cast<double>(points) * threads / seconds;
}

GluonBenchPlan gluon_bench_plan(GluonRoad road, std::uint32_t legs, const test::GluonKernelPack& pack,
                                const OnTheFlySourceDomainBinding* domains) {
  DirectRecurrencePlan plan = bench::gluon_road_plan(road, legs, kGluonBenchTile);
  DirectExecutorBinding binding = pack.bind(plan);
  return {road, legs, domains, std::move(plan), std::move(binding)};
}

void report_gluon_road(const char* name, GluonRoad road, std::uint32_t legs, std::uint32_t points,
                       const test::GluonKernelPack& pack, const FmaPeak& peak) {
  const OnTheFlySourceDomainBinding domains = test::gluon_union_source_domains(legs);
  const GluonBenchPlan bench = gluon_bench_plan(road, legs, pack, &domains);
  const std::vector<double> momenta = gluon_bench_momenta(legs, points, 1234 + legs);
  DirectRecurrenceRuntime runtime = gluon_bench_runtime(bench);
  // Flops per point: the replayed representative's rows, or the whole plan once per helicity run.
  const double runs_per_point = road == GluonRoad::Union ? static_cast<double>(1U << legs) : 1.0;
  const double flops = counted_flops_per_point(bench.plan.row_groups()) * runs_per_point;
  gluon_bench_pass(bench, runtime, momenta, std::min(points, 4 * kGluonBenchTile));  // warm-up
  GluonPassResult best;
  for (int repeat = 0; repeat < 3; ++repeat) {
    const GluonPassResult result = gluon_bench_pass(bench, runtime, momenta, points);
    if (repeat == 0 || result.seconds < best.seconds) best = result;
  }
  const double rate = points / best.seconds;
  std::printf("%-10s n=%u  rows %7zu  tile %4u  %11.0f points/s  %9.0f flops/point  %6.2f Gflop/s  %.3f of peak"
              "  allocations after the first tile: %llu\n",
              name, legs, static_cast<std::size_t>(bench.plan.contributions().size() + bench.plan.finalizations().size() +
                                                   bench.plan.closures().size()),
              std::min(kGluonBenchTile, runtime.point_tile()), rate, flops, rate * flops * 1e-9,
              rate * flops / peak.flops_per_second, static_cast<unsigned long long>(best.allocations_after_first_tile));
  double one = 0.0;
  std::printf("           threads:");
  for (const unsigned threads : {1u, 2u, 4u, 8u}) {
    const double total = gluon_bench_threads(bench, momenta, points, threads);
    if (threads == 1) one = total;
    std::printf("  %u: %.0f points/s (%.2fx)", threads, total, total / one);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const FmaPeak peak = measure_fma_peak();
  std::printf("single-core peak: %.2f Gflop/s (%s FMA, %d independent chains)\n", peak.flops_per_second * 1e-9,
              peak.vector, kFmaChains);
  std::printf("one MHV helicity, one ordering, tiles of %u points, %u points per pass\n", kGluonBenchTile,
              kGluonBenchPoints);
  const test::GluonKernelPack pack;
  for (std::uint32_t legs = 4; legs <= 8; ++legs) {
    report_gluon_road("replay", GluonRoad::Replay, legs, kGluonBenchPoints, pack, peak);
  }
  std::printf("all-helicity plans (every ordering; union: every helicity per tile):\n");
  for (std::uint32_t legs = 4; legs <= 5; ++legs) {
    report_gluon_road("union", GluonRoad::Union, legs, kGluonBenchPoints / 16, pack, peak);
    report_gluon_road("contracted", GluonRoad::Contracted, legs, kGluonBenchPoints / 16, pack, peak);
  }
  std::printf("goals: counted flops at least 0.10 of peak at n = 6 to 8; 8 threads at least 6x one thread; "
              "no allocation per tile after the first\n");
  return 0;
}
