// External wavefunctions over a batch of 4096 points of the six-leg process u ū → t t̄ g Z: the
// incoming quarks crossed (negated momenta, two-component massless spinors), the top pair as
// massive four-component spinors, the gluon as a massless and the Z as a massive polarization
// vector. Every point's wavefunctions go into one preallocated plane. Items are points; the
// per-kernel lines give kernel calls per second over the same momenta.
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "wavefunctions/external_wavefunctions.hpp"

namespace {

using namespace trindle;
using Complex = std::complex<double>;
using Momentum = std::array<double, 4>;

// With 20 components of 16 bytes per point, 4096 points fill an output plane of 1.25 MiB.
constexpr std::size_t kPoints = 4096;
constexpr std::size_t kLegs = 6;
// Components per point: 2 + 2 + 4 + 4 + 4 + 4.
constexpr std::size_t kComponentsPerPoint = 20;
// The kernels must be given the same mass that built the leg's energy, so both places use these
// constants.
constexpr double kTopMass = 173.0;
constexpr double kZMass = 91.1876;

// The generator starts from a fixed state, so the benchmarks, and repeated runs, work on the same
// momenta. Adding or reordering a draw changes the values that follow it.
struct Batch {
  std::vector<Momentum> momenta;  // point-major, kLegs per point

  Batch() : momenta(kPoints * kLegs) {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    // A linear congruential step, where unsigned wrap-around is the reduction modulo 2^64. The top
    // 53 bits, scaled by 2^-53, give a double in [0, 1) that is exactly representable.
    const auto uniform = [&state] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    // A momentum of magnitude p in a direction uniform over the sphere, which is why cos_theta is
    // uniform rather than the angle. The energy follows from the mass: m = 173 and p = 50 give
    // about 180.08.
    const auto on_shell = [&](double m, double p) {
      const double cos_theta = 2.0 * uniform() - 1.0, phi = 6.283185307179586 * uniform();
      // cos_theta stays within [-1, 1], so the root never sees a negative number.
      const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
      return Momentum{std::sqrt(m * m + p * p), p * sin_theta * std::cos(phi), p * sin_theta * std::sin(phi),
                      p * cos_theta};
    };
    // Legs are drawn independently and each is on shell by itself; the momenta of a point are not
    // made to sum to zero, and each kernel takes only one of them.
    for (std::size_t point = 0; point < kPoints; ++point) {
      Momentum* legs = &momenta[point * kLegs];
      const double beam = 500.0 + 500.0 * uniform();
      // The beams run along the z axis with energy equal to |pz|, so they are exactly massless.
      // Writing -0.0 keeps the sign that negating a zero component gives.
      legs[0] = {-beam, -0.0, -0.0, -beam};  // incoming u, crossed
      legs[1] = {-beam, -0.0, -0.0, beam};   // incoming ū, crossed
      legs[2] = on_shell(kTopMass, 50.0 + 300.0 * uniform());
      legs[3] = on_shell(kTopMass, 50.0 + 300.0 * uniform());
      legs[4] = on_shell(0.0, 10.0 + 200.0 * uniform());
      legs[5] = on_shell(kZMass, 10.0 + 200.0 * uniform());
    }
  }
};

// Built on the first call and shared afterwards. The benchmarks fetch it before their timing loop,
// so generating the momenta is not measured.
const Batch& batch() {
  static const Batch instance;
  return instance;
}

void BM_SixLegPoints(benchmark::State& state) {
  const std::vector<Momentum>& momenta = batch().momenta;
  std::vector<Complex> plane(kPoints * kComponentsPerPoint);
  for (auto _ : state) {
    for (std::size_t point = 0; point < kPoints; ++point) {
      const Momentum* legs = &momenta[point * kLegs];
      // The offsets below are running sums of the widths, 0, 2, 4, 8, 12 and 16, and the last
      // vector ends at 20, the start of the next point.
      Complex* out = &plane[point * kComponentsPerPoint];
      massless_particle_spinor(legs[0], -1, 1, std::span<Complex, 2>(out, 2));
      massless_antiparticle_spinor(legs[1], 1, -1, std::span<Complex, 2>(out + 2, 2));
      massive_particle_spinor(legs[2], 1, kTopMass, std::span<Complex, 4>(out + 4, 4));
      massive_antiparticle_spinor(legs[3], -1, kTopMass, std::span<Complex, 4>(out + 8, 4));
      massless_polarization_vector(legs[4], 1, std::span<Complex, 4>(out + 12, 4));
      massive_polarization_vector(legs[5], 0, kZMass, std::span<Complex, 4>(out + 16, 4));
    }
    // Exposing the pointer and then clobbering memory makes the compiler treat the stores as
    // observed; otherwise it could drop them.
    benchmark::DoNotOptimize(plane.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_SixLegPoints);

// One kernel over one leg of every point.
template <typename Kernel>
void run_kernel(benchmark::State& state, std::size_t leg, std::size_t width, Kernel kernel) {
  const std::vector<Momentum>& momenta = batch().momenta;
  std::vector<Complex> plane(kPoints * width);
  for (auto _ : state) {
    // Leg 4 of point 2 is momentum 2 x 6 + 4 = 16. The kernel may write at most `width`
    // components, or it would run into the next point and, at the last one, past the plane.
    for (std::size_t point = 0; point < kPoints; ++point) kernel(momenta[point * kLegs + leg], &plane[point * width]);
    benchmark::DoNotOptimize(plane.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_MasslessSpinor(benchmark::State& state) {
  run_kernel(state, 0, 2, [](const Momentum& p, Complex* out) {
    massless_particle_spinor(p, -1, 1, std::span<Complex, 2>(out, 2));
  });
}
void BM_MassiveSpinor(benchmark::State& state) {
  // Leg 2 was generated with kTopMass, the mass passed here.
  run_kernel(state, 2, 4, [](const Momentum& p, Complex* out) {
    massive_particle_spinor(p, 1, kTopMass, std::span<Complex, 4>(out, 4));
  });
}
void BM_MasslessVector(benchmark::State& state) {
  run_kernel(state, 4, 4, [](const Momentum& p, Complex* out) {
    massless_polarization_vector(p, 1, std::span<Complex, 4>(out, 4));
  });
}
void BM_MassiveVector(benchmark::State& state) {
  run_kernel(state, 5, 4, [](const Momentum& p, Complex* out) {
    massive_polarization_vector(p, 0, kZMass, std::span<Complex, 4>(out, 4));
  });
}
void BM_MassiveSpin2(benchmark::State& state) {
  run_kernel(state, 5, 16, [](const Momentum& p, Complex* out) {
    const Spin2Tensor t = spin2_polarization_tensor(p, 0, kZMass);
    // The kernel returns its tensor by value, so this copy into the plane is part of the measured
    // time. The width of 16 has to cover t.size().
    for (std::size_t j = 0; j < t.size(); ++j) out[j] = t[j];
  });
}
BENCHMARK(BM_MasslessSpinor);
BENCHMARK(BM_MassiveSpinor);
BENCHMARK(BM_MasslessVector);
BENCHMARK(BM_MassiveVector);
BENCHMARK(BM_MassiveSpin2);

}  // namespace

BENCHMARK_MAIN();
