// Eager runtimes loaded from whole artifacts of the tests' making (support/eager_artifact_writer.hpp)
// and evaluated through `NativeRuntime::evaluate`, 65,536 random physical 2 -> 2 points per call:
// - e+ e- -> mu+ mu-, its QED kernels compiled -O2 into a "cpp" pack, every helicity: (a) the
//   runtime against (b) a straight-line loop written by hand in the same run, computing the same
//   value from the same wavefunctions (`massless_particle_spinor`, `massless_antiparticle_spinor`)
//   and Feynman rules: per point the eight spinors, the e and mu currents x gamma^mu y of every
//   helicity pair in the chiral basis of support/eager_process_kernels.hpp, the s-channel photon
//   exchange M = e^2 / s (j_e . j_mu) of the 16 helicity configurations (up to a phase), and
//   the sum of |M|^2 times the runtime's normalization factor. The two agree to 1e-10 relative at
//   every point before anything is timed, or the program aborts.
// - φ³, its kernels in a "cpp" pack (compiled -O2) and in a "jit" pack: (c) and (d) the runtime.
// - (e) to (g): `load_native_runtime` of each of the three artifacts.
// Goal: (a) reaches at least 0.4 of (b)'s points per second (counter "of_hand" of (a), and the
// closing line). Rates and ratios are of wall time. Without a C compiler the benchmarks are skipped.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"
#include "support/two_to_two_points.hpp"
#include "timing_reporter.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace {

using namespace trindle;
namespace fs = std::filesystem;
using cplx = std::complex<double>;
using Dirac = std::array<cplx, 4>;
using Momentum = std::array<double, 4>;

constexpr std::uint64_t kPoints = 65'536;
constexpr double kAgreement = 1e-10;
constexpr double kCouplingE = 0.5;  // the artifact's default of "e"

// ---------------------------------------------------------------------------------------------
// The hand-written e+ e- -> mu+ mu- loop.

// The massless spinor of helicity h at k, as the runtime's sources fill it: the two components of
// the chirality that pairs with h (h at positive energy, -h at the crossed, negative one) at
// components 0, 1 for chirality +1 and 2, 3 for -1. The particle kernel gives the row spinors
// (ubar, and vbar when crossed), the antiparticle kernel the column spinors (v, and u).
Dirac hand_spinor(const Momentum& k, std::int32_t h, bool particle) {
  const std::int32_t chirality = k[0] > 0.0 ? h : -h;
  std::array<cplx, 2> half;
  if (particle) {
    massless_particle_spinor(k, h, chirality, half);
  } else {
    massless_antiparticle_spinor(k, h, chirality, half);
  }
  Dirac out{};
  const std::size_t first = chirality > 0 ? 0 : 2;
  out[first] = half[0];
  out[first + 1] = half[1];
  return out;
}

// x gamma^mu y = x_a sigma^mu y_R + x_b sigma-bar^mu y_L, x = (x_a, x_b), y = (y_L, y_R), with
// x sigma^mu y = (x0 y0 + x1 y1, x0 y1 + x1 y0, -i x0 y1 + i x1 y0, x0 y0 - x1 y1) and sigma-bar
// the last three negated.
std::array<cplx, 4> hand_current(const Dirac& x, const Dirac& y) {
  const cplx i{0.0, 1.0};
  const cplx r0 = x[0] * y[2] + x[1] * y[3], r1 = x[0] * y[3] + x[1] * y[2];
  const cplx r2 = -i * x[0] * y[3] + i * x[1] * y[2], r3 = x[0] * y[2] - x[1] * y[3];
  const cplx l0 = x[2] * y[0] + x[3] * y[1], l1 = x[2] * y[1] + x[3] * y[0];
  const cplx l2 = -i * x[2] * y[1] + i * x[3] * y[0], l3 = x[2] * y[0] - x[3] * y[1];
  return {r0 + l0, r1 - l1, r2 - l2, r3 - l3};
}

// Spin-summed |M|^2 times `normalization` at every point of the flat batch (legs e+, e-, mu+,
// mu-, components E, px, py, pz), into `output`.
void hand_ee_mumu(std::span<const double> flat, double normalization, std::span<double> output) {
  const double e2 = kCouplingE * kCouplingE;
  for (std::size_t p = 0; p < output.size(); ++p) {
    const double* k = flat.data() + 16 * p;
    const Momentum crossed_1 = {-k[0], -k[1], -k[2], -k[3]}, crossed_2 = {-k[4], -k[5], -k[6], -k[7]};
    const Momentum p3 = {k[8], k[9], k[10], k[11]}, p4 = {k[12], k[13], k[14], k[15]};
    std::array<Dirac, 2> vbar, u, v, ubar;
    for (int s = 0; s < 2; ++s) {
      const std::int32_t h = 2 * s - 1;
      vbar[s] = hand_spinor(crossed_1, h, true);
      u[s] = hand_spinor(crossed_2, h, false);
      v[s] = hand_spinor(p3, h, false);
      ubar[s] = hand_spinor(p4, h, true);
    }
    std::array<std::array<cplx, 4>, 4> electron, muon;
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        electron[2 * a + b] = hand_current(vbar[a], u[b]);
        muon[2 * a + b] = hand_current(ubar[b], v[a]);
      }
    }
    const double q0 = k[0] + k[4], q1 = k[1] + k[5], q2 = k[2] + k[6], q3 = k[3] + k[7];
    const double s = q0 * q0 - q1 * q1 - q2 * q2 - q3 * q3;
    double sum = 0.0;
    for (const std::array<cplx, 4>& j : electron) {
      for (const std::array<cplx, 4>& m : muon) {
        sum += std::norm(j[0] * m[0] - j[1] * m[1] - j[2] * m[2] - j[3] * m[3]);
      }
    }
    const double factor = e2 / s;
    output[p] = normalization * factor * factor * sum;
  }
}

// ---------------------------------------------------------------------------------------------
// The artifacts and their runtimes.

// One written artifact, its runtime and a batch of its points.
struct LoadedArtifact {
  fs::path root;
  std::unique_ptr<NativeRuntime> runtime;
  std::vector<double> flat;
  EvaluateRequest request;
  std::vector<double> output;

  LoadedArtifact(fs::path written_root, double mass, std::uint64_t seed)
      : root(std::move(written_root)),
        runtime(load_native_runtime(root, std::nullopt)),
        flat(test::flat_momenta(test::random_two_to_two_points(kPoints, mass, seed))),
        output(kPoints) {
    request.momenta = flat;
    request.point_count = kPoints;
  }
};

fs::path write_artifact(const fs::path& root, test::EagerLoweringInputBuilder input,
                        const std::vector<EagerPreparedKernel>& kernels, test::EagerArtifactSpec spec,
                        const std::string& backend, const std::vector<test::PackKernelSpec>& pack) {
  spec.pack = test::write_prepared_kernel_pack(backend, pack, "-O2");
  return test::write_eager_artifact(root, std::move(input), kernels, spec).root;
}

// The three artifacts, written once; the e+ e- -> mu+ mu- runtime checked against the hand loop.
struct Artifacts {
  Artifacts()
      : ee_mumu(write_artifact(dir / "ee_mumu", test::ee_mumu_eager_lowering_input(), test::ee_mumu_eager_kernel_specs(),
                               test::ee_mumu_eager_artifact_spec(), "cpp", test::ee_mumu_pack_kernels()),
                0.0, 2026),
        phi3_cpp(write_artifact(dir / "phi3_cpp", test::phi3_eager_lowering_input(), test::phi3_eager_kernel_specs(),
                                test::phi3_eager_artifact_spec(), "cpp", test::phi3_pack_kernels()),
                 0.5, 2027),
        phi3_jit(write_artifact(dir / "phi3_jit", test::phi3_eager_lowering_input(), test::phi3_eager_kernel_specs(),
                                test::phi3_eager_artifact_spec(), "jit", test::phi3_jit_pack_kernels()),
                 0.5, 2027),
        hand_output(kPoints) {
    check_hand_loop();
  }

  // Aborts unless the hand loop gives the runtime's values at every point.
  void check_hand_loop() {
    ee_mumu.runtime->evaluate(ee_mumu.request, ee_mumu.output);
    hand_ee_mumu(ee_mumu.flat, ee_mumu.runtime->normalization_factor(), hand_output);
    for (std::uint64_t p = 0; p < kPoints; ++p) {
      const double runtime = ee_mumu.output[p], hand = hand_output[p];
      if (!(std::abs(runtime - hand) <= kAgreement * std::abs(runtime))) {
        std::fprintf(stderr,
                     "bench_eager_physical: the hand loop disagrees with the runtime at point %llu: %.17g against "
                     "%.17g (normalization %.17g)\n",
                     static_cast<unsigned long long>(p), hand, runtime, ee_mumu.runtime->normalization_factor());
        std::abort();
      }
    }
  }

  test::TempDir dir;
  LoadedArtifact ee_mumu;
  LoadedArtifact phi3_cpp;
  LoadedArtifact phi3_jit;
  std::vector<double> hand_output;
};

// The artifacts, made on first use; none (the benchmark skipped) without a C compiler or when
// they cannot be made.
Artifacts* artifacts(benchmark::State& bench_state) {
  if (!test::have_c_compiler()) {
    bench_state.SkipWithError("no C compiler for the native kernels");
    return nullptr;
  }
  try {
    static Artifacts made;
    return &made;
  } catch (const std::exception& error) {
    bench_state.SkipWithError(error.what());
    return nullptr;
  }
}

void count_points(benchmark::State& bench_state) {
  bench_state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

// Seconds per call of the fastest run of the hand loop, for the runtime's "of_hand" counter.
std::optional<double> hand_seconds_per_call;

// (b) The hand loop.
void BM_EeMumuHand(benchmark::State& bench_state) {
  Artifacts* a = artifacts(bench_state);
  if (a == nullptr) return;
  const double normalization = a->ee_mumu.runtime->normalization_factor();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench_state) {
    hand_ee_mumu(a->ee_mumu.flat, normalization, a->hand_output);
    benchmark::DoNotOptimize(a->hand_output.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double seconds = elapsed.count() / static_cast<double>(bench_state.iterations());
  hand_seconds_per_call = hand_seconds_per_call ? std::min(*hand_seconds_per_call, seconds) : seconds;
  count_points(bench_state);
}

// (a) The runtime.
void BM_EeMumuRuntime(benchmark::State& bench_state) {
  Artifacts* a = artifacts(bench_state);
  if (a == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench_state) {
    a->ee_mumu.runtime->evaluate(a->ee_mumu.request, a->ee_mumu.output);
    benchmark::DoNotOptimize(a->ee_mumu.output.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  count_points(bench_state);
  if (hand_seconds_per_call) {
    const double runtime_seconds = elapsed.count() / static_cast<double>(bench_state.iterations());
    bench_state.counters["of_hand"] = *hand_seconds_per_call / runtime_seconds;
  }
}

// (c), (d) φ³.
void evaluate_phi3(benchmark::State& bench_state, LoadedArtifact Artifacts::* artifact) {
  Artifacts* a = artifacts(bench_state);
  if (a == nullptr) return;
  LoadedArtifact& loaded = a->*artifact;
  for (auto _ : bench_state) {
    loaded.runtime->evaluate(loaded.request, loaded.output);
    benchmark::DoNotOptimize(loaded.output.data());
    benchmark::ClobberMemory();
  }
  count_points(bench_state);
}

void BM_Phi3CppRuntime(benchmark::State& bench_state) { evaluate_phi3(bench_state, &Artifacts::phi3_cpp); }
void BM_Phi3JitRuntime(benchmark::State& bench_state) { evaluate_phi3(bench_state, &Artifacts::phi3_jit); }

// (e) to (g) The load alone, the runtime's release left out of the time.
void load(benchmark::State& bench_state, LoadedArtifact Artifacts::* artifact) {
  Artifacts* a = artifacts(bench_state);
  if (a == nullptr) return;
  const fs::path& root = (a->*artifact).root;
  for (auto _ : bench_state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<NativeRuntime> runtime = load_native_runtime(root, std::nullopt);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    bench_state.SetIterationTime(elapsed.count());
    benchmark::DoNotOptimize(runtime.get());
  }
}

void BM_LoadEeMumuCpp(benchmark::State& bench_state) { load(bench_state, &Artifacts::ee_mumu); }
void BM_LoadPhi3Cpp(benchmark::State& bench_state) { load(bench_state, &Artifacts::phi3_cpp); }
void BM_LoadPhi3Jit(benchmark::State& bench_state) { load(bench_state, &Artifacts::phi3_jit); }

BENCHMARK(BM_EeMumuHand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EeMumuRuntime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Phi3CppRuntime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Phi3JitRuntime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadEeMumuCpp)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_LoadPhi3Cpp)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_LoadPhi3Jit)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void print_rate(const char* label, std::optional<double> seconds) {
  if (seconds) std::printf("  %-34s %9.2f ms  %7.2f Mpoints/s\n", label, *seconds * 1e3, kPoints / *seconds * 1e-6);
}

void print_load(const char* label, std::optional<double> seconds) {
  if (seconds) std::printf("  %-34s %9.2f ms\n", label, *seconds * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto runtime = reporter.time_of("BM_EeMumuRuntime");
  const auto hand = reporter.time_of("BM_EeMumuHand");
  print_rate("(a) e+ e- -> mu+ mu- runtime", runtime);
  print_rate("(b) e+ e- -> mu+ mu- by hand", hand);
  print_rate("(c) phi^3 runtime, cpp", reporter.time_of("BM_Phi3CppRuntime"));
  print_rate("(d) phi^3 runtime, jit", reporter.time_of("BM_Phi3JitRuntime"));
  print_load("(e) load e+ e- -> mu+ mu-, cpp", reporter.time_of("BM_LoadEeMumuCpp"));
  print_load("(f) load phi^3, cpp", reporter.time_of("BM_LoadPhi3Cpp"));
  print_load("(g) load phi^3, jit", reporter.time_of("BM_LoadPhi3Jit"));
  if (runtime && hand) {
    std::printf("(a) / (b) in points per second: %.2f ms / %.2f ms = %.3f (goal: at least 0.4)\n", *hand * 1e3,
                *runtime * 1e3, *hand / *runtime);
  }
  benchmark::Shutdown();
  return 0;
}
