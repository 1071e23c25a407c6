// Contracted colour of one channel over S_n, degrees 4 to 7, for 1 and 64 lanes, all on the same
// inputs (a kernel k with k(s) = k(s^-1), written as a one-channel convolution-kernel payload and
// decoded):
//   fourier  the channel block placed into the workspace, transformed and contracted in the
//            Fourier domain;
//   reducer  `symmetric_group_color_reduce` fed from Direct-Arena destination planes (gather,
//            transform, contract);
//   dense    a straightforward dense contraction of the same colour matrix M(s, t) = k(s^-1 o t),
//            real, folded to its upper triangle, lanes innermost, compiled with the same flags;
//   entries  the entry-iterator sum over the same matrix in repeated storage (two components).
// Results are compared before the runs; after them the dense / Fourier and dense / reducer time
// ratios are printed (goals: at least 4 at degree 7, at least 1 at degree 6). Also timed: the
// plan build at degrees 8 and 10, decode plus factorization of one-channel payloads of degrees 7
// and 10, and the decode throughput of a 256 MiB expanded payload.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing_reporter.hpp"

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/fourier_contract.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace {

using namespace trindle;
using Amplitude = std::complex<double>;

constexpr std::size_t kLaneCounts[] = {1, 64};
constexpr std::int64_t kKernelDenominator = 8;  // kernel values are integers in -8..8 over 8

// The permutations of degree n (test::PermutationRanks) with the rank of each one's inverse.
struct BenchPermutations {
  test::PermutationRanks ranks;
  std::vector<std::size_t> inverse;

  explicit BenchPermutations(std::size_t n) : ranks(static_cast<int>(n)) {
    for (std::size_t q = 0; q < ranks.size(); ++q) inverse.push_back(ranks.rank(test::inverse_of(ranks.at(q))));
  }
};

// Random kernel numerators (over 8) with k(s) = k(s^-1).
std::vector<std::int64_t> kernel_numerators(const BenchPermutations& permutations, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> pick(-kKernelDenominator, kKernelDenominator);
  std::vector<std::int64_t> k(permutations.inverse.size());
  for (std::size_t q = 0; q < k.size(); ++q) {
    k[q] = permutations.inverse[q] < q ? k[permutations.inverse[q]] : pick(random);
  }
  return k;
}

// A one-channel, one-component convolution-kernel payload of degree n; the 17 possible kernel
// values share their exact factors.
test::PayloadBytes convolution_payload_bytes(std::size_t n, const std::vector<std::int64_t>& k) {
  test::ColorPayloadSpec spec;
  spec.storage = 3;
  test::color_payload_grid(spec, static_cast<std::uint32_t>(k.size()), 1);
  spec.factorization_kind = 3;
  spec.factorization_rank = static_cast<std::uint32_t>(n);
  spec.coset_count = 1;
  spec.coset_indices.resize(k.size());
  std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0u);
  for (std::int64_t v = -kKernelDenominator; v <= kKernelDenominator; ++v) {
    spec.exact_factors.push_back({v, kKernelDenominator, 0, 1});
  }
  spec.entries.reserve(k.size());
  for (std::size_t p = 0; p < k.size(); ++p) {
    spec.entries.push_back({0, static_cast<std::uint32_t>(p), static_cast<double>(k[p]) / kKernelDenominator, 0.0, 1.0,
                            static_cast<std::uint32_t>(k[p] + kKernelDenominator)});
  }
  return spec.encode();
}

// One channel of degree n: the decoded reduction, the dense folded matrix, the same matrix in
// repeated storage, and random amplitudes both as channel blocks and on destination planes.
struct ColourCase {
  std::size_t degree = 0;
  std::size_t order = 0;
  RecurrenceColorContraction contraction;  // convolution kernels
  const SymmetricGroupColorReduction* reduction = nullptr;
  std::vector<double> folded;  // upper triangle of M, row-major: (s, t >= s)
  std::optional<RecurrenceColorContraction> repeated;
  std::map<std::size_t, std::vector<Amplitude>> amplitudes;  // by lane count, lanes innermost
  std::map<std::size_t, std::vector<double>> real_planes, imaginary_planes;  // by lane count

  ColourCase(std::size_t n, bool with_repeated) : degree(n) {
    const BenchPermutations permutations(n);
    order = permutations.ranks.size();
    const std::vector<std::int64_t> k = kernel_numerators(permutations, n);
    contraction = decode_color_contraction_payload(convolution_payload_bytes(n, k));
    reduction = &std::get<SymmetricGroupColorReduction>(*contraction.runtime_factorization);

    // M(s, t) = k(s^-1 o t), folded: the diagonal once, the mirrored pairs summed.
    test::ColorPayloadSpec spec;
    if (with_repeated) {
      spec.storage = 2;
      test::color_payload_grid(spec, static_cast<std::uint32_t>(order), 2);
      for (std::int64_t v = -2 * kKernelDenominator; v <= 2 * kKernelDenominator; ++v) {
        spec.exact_factors.push_back({v, kKernelDenominator, 0, 1});
      }
    }
    folded.resize(order * (order + 1) / 2);
    std::size_t at = 0;
    for (std::size_t s = 0; s < order; ++s) {
      const test::OneLine& inverse_s = permutations.ranks.at(permutations.inverse[s]);
      for (std::size_t t = s; t < order; ++t) {
        const std::int64_t m = k[permutations.ranks.rank(test::compose(inverse_s, permutations.ranks.at(t)))];
        const std::int64_t numerator = s == t ? m : 2 * m;
        folded[at++] = static_cast<double>(numerator) / kKernelDenominator;
        if (with_repeated) {
          const double symmetry = s == t ? 1.0 : 2.0;
          spec.entries.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(t),
                                  static_cast<double>(numerator) / kKernelDenominator / symmetry, 0.0, symmetry,
                                  static_cast<std::uint32_t>(numerator + 2 * kKernelDenominator)});
        }
      }
    }
    if (with_repeated) repeated = decode_color_contraction_payload(spec.encode());

    std::mt19937_64 random(100 + n);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const std::size_t lanes : kLaneCounts) {
      std::vector<Amplitude>& x = amplitudes[lanes];
      x.resize(order * lanes);
      for (Amplitude& value : x) value = {uniform(random), uniform(random)};
      // Local group t's amplitude on its destination's tile.
      std::vector<double>& real = real_planes[lanes];
      std::vector<double>& imaginary = imaginary_planes[lanes];
      real.assign(contraction.destination_count * lanes, 0.0);
      imaginary.assign(contraction.destination_count * lanes, 0.0);
      for (std::size_t t = 0; t < order; ++t) {
        const std::size_t d = contraction.ordered_destinations[t];
        for (std::size_t l = 0; l < lanes; ++l) {
          real[d * lanes + l] = x[t * lanes + l].real();
          imaginary[d * lanes + l] = x[t * lanes + l].imag();
        }
      }
    }
  }

  AmplitudeDestinationPlanes planes(std::size_t lanes) const {
    return {real_planes.at(lanes), imaginary_planes.at(lanes), lanes, lanes, contraction.destination_count};
  }
};

ColourCase& colour_case(std::size_t degree) {
  static std::map<std::size_t, std::unique_ptr<ColourCase>> cases;
  std::unique_ptr<ColourCase>& slot = cases[degree];
  if (!slot) slot = std::make_unique<ColourCase>(degree, degree <= 6);
  return *slot;
}

// The Fourier colour sum of one tile: the channel block placed into the workspace, transformed
// and contracted into the reduced values.
void fourier_colour_sum(const ColourCase& c, std::size_t lanes, SymmetricGroupWorkspace& workspace) {
  const SymmetricGroupColorReduction& reduction = *c.reduction;
  const std::vector<Amplitude>& x = c.amplitudes.at(lanes);
  std::copy(x.begin(), x.end(), workspace.gathered.begin());
  std::fill_n(workspace.reduced.begin(), lanes, 0.0);
  const std::size_t stride = c.order * lanes;
  reduction.plan->transform(lanes, std::span(workspace.gathered).first(stride),
                            std::span(workspace.transformed).first(stride), workspace.fft);
  if (reduction.kernel_factors) {
    symmetric_group_fourier_contract_with_factors(reduction, workspace, lanes, stride, *reduction.kernel_factors);
  } else {
    symmetric_group_fourier_contract(reduction, workspace, lanes, stride);
  }
}

void reducer_colour_sum(const ColourCase& c, std::size_t lanes, SymmetricGroupWorkspace& workspace) {
  const AmplitudeDestinationPlanes planes = c.planes(lanes);
  symmetric_group_color_reduce(*c.reduction, workspace, lanes, {c.contraction, 0, planes});
}

// The dense colour sum over the folded upper triangle, lanes innermost.
void dense_colour_sum(const ColourCase& c, std::size_t lanes, std::vector<double>& reduced) {
  const std::vector<Amplitude>& x = c.amplitudes.at(lanes);
  std::fill(reduced.begin(), reduced.end(), 0.0);
  const double* m = c.folded.data();
  for (std::size_t s = 0; s < c.order; ++s) {
    const Amplitude* xs = &x[s * lanes];
    for (std::size_t t = s; t < c.order; ++t) {
      const double coefficient = *m++;
      const Amplitude* xt = &x[t * lanes];
      for (std::size_t l = 0; l < lanes; ++l) {
        reduced[l] += coefficient * (xs[l].real() * xt[l].real() + xs[l].imag() * xt[l].imag());
      }
    }
  }
}

// The entry-iterator sum over repeated storage, both components, lanes innermost: sums[c * lanes
// + l]. Component 1's amplitudes are those of component 0 (destinations of the grid).
void entry_colour_sums(const ColourCase& c, std::size_t lanes, std::vector<double>& sums) {
  const RecurrenceColorContraction& repeated = *c.repeated;
  const std::vector<Amplitude>& x = c.amplitudes.at(lanes);
  std::fill(sums.begin(), sums.end(), 0.0);
  RecurrenceColorContractionEntries entries(repeated, 0, repeated.logical_entry_count);
  while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
    const std::size_t component = repeated.group_components[entry->left_group];
    const double wr = entry->real_weight * entry->symmetry_factor;
    const double wi = entry->imaginary_weight * entry->symmetry_factor;
    const Amplitude* xl = &x[(entry->left_group % c.order) * lanes];
    const Amplitude* xr = &x[(entry->right_group % c.order) * lanes];
    double* out = &sums[component * lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
      const double re = xl[l].real() * xr[l].real() + xl[l].imag() * xr[l].imag();
      const double im = xl[l].real() * xr[l].imag() - xl[l].imag() * xr[l].real();
      out[l] += wr * re - wi * im;
    }
  }
}

void BM_FourierColourSum(benchmark::State& state, std::size_t degree, std::size_t lanes) {
  const ColourCase& c = colour_case(degree);
  SymmetricGroupWorkspace workspace(*c.reduction, lanes);
  for (auto _ : state) {
    fourier_colour_sum(c, lanes, workspace);
    benchmark::DoNotOptimize(workspace.reduced.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lanes));
}

void BM_ReducerColourSum(benchmark::State& state, std::size_t degree, std::size_t lanes) {
  const ColourCase& c = colour_case(degree);
  SymmetricGroupWorkspace workspace(*c.reduction, lanes);
  for (auto _ : state) {
    reducer_colour_sum(c, lanes, workspace);
    benchmark::DoNotOptimize(workspace.reduced.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lanes));
}

void BM_DenseColourSum(benchmark::State& state, std::size_t degree, std::size_t lanes) {
  const ColourCase& c = colour_case(degree);
  std::vector<double> reduced(lanes);
  for (auto _ : state) {
    dense_colour_sum(c, lanes, reduced);
    benchmark::DoNotOptimize(reduced.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lanes));
}

void BM_EntryColourSums(benchmark::State& state, std::size_t degree, std::size_t lanes) {
  const ColourCase& c = colour_case(degree);
  std::vector<double> sums(2 * lanes);
  for (auto _ : state) {
    entry_colour_sums(c, lanes, sums);
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * lanes));
}

void BM_PlanBuild(benchmark::State& state, std::size_t degree) {
  for (auto _ : state) {
    SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(degree);
    benchmark::DoNotOptimize(plan.reorder.data());
  }
}

void BM_DecodeConvolution(benchmark::State& state, std::size_t degree) {
  const BenchPermutations permutations(degree);
  const test::PayloadBytes bytes = convolution_payload_bytes(degree, kernel_numerators(permutations, degree));
  for (auto _ : state) {
    RecurrenceColorContraction decoded = decode_color_contraction_payload(bytes);
    benchmark::DoNotOptimize(decoded.ordered_destinations.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// An expanded payload of about 256 MiB: every pair of 3861 groups of one component.
void BM_DecodeExpanded(benchmark::State& state) {
  constexpr std::uint32_t kGroups = 3861;
  test::ColorPayloadSpec spec;
  spec.storage = 1;
  test::color_payload_grid(spec, kGroups, 1);
  spec.local_group_count = 0;
  spec.exact_factors.push_back({1, 2, 0, 1});
  spec.entries.reserve(std::size_t{kGroups} * (kGroups + 1) / 2);
  for (std::uint32_t s = 0; s < kGroups; ++s) {
    for (std::uint32_t t = s; t < kGroups; ++t) {
      spec.entries.push_back({s, t, s == t ? 0.5 : 0.25, 0.0, s == t ? 1.0 : 2.0, 0});
    }
  }
  const test::PayloadBytes bytes = spec.encode();
  spec = {};
  for (auto _ : state) {
    RecurrenceColorContraction decoded = decode_color_contraction_payload(bytes);
    benchmark::DoNotOptimize(decoded.entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["payload_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

std::string case_name(const char* what, std::size_t degree, std::size_t lanes) {
  return std::string(what) + "/degree:" + std::to_string(degree) + "/lanes:" + std::to_string(lanes);
}

double largest_relative_difference(std::span<const double> a, std::span<const double> dense) {
  double worst = 0.0;
  for (std::size_t l = 0; l < dense.size(); ++l) {
    worst = std::max(worst, std::abs(a[l] - dense[l]) / std::max(std::abs(dense[l]), 1.0));
  }
  return worst;
}

// Every sum on the same inputs: the largest difference from the dense one, relative to its scale.
void compare_results() {
  for (std::size_t degree = 4; degree <= 7; ++degree) {
    const ColourCase& c = colour_case(degree);
    for (const std::size_t lanes : kLaneCounts) {
      std::vector<double> dense(lanes);
      dense_colour_sum(c, lanes, dense);
      SymmetricGroupWorkspace workspace(*c.reduction, lanes);
      fourier_colour_sum(c, lanes, workspace);
      const double fourier = largest_relative_difference(std::span(workspace.reduced).first(lanes), dense);
      reducer_colour_sum(c, lanes, workspace);
      const double reducer = largest_relative_difference(workspace.reduced_lane_view(lanes), dense);
      std::printf("degree %zu, %2zu lanes: differences from the dense sum: Fourier %.2e, reducer %.2e", degree, lanes,
                  fourier, reducer);
      if (c.repeated) {
        std::vector<double> sums(2 * lanes);
        entry_colour_sums(c, lanes, sums);
        std::printf(", entries %.2e / %.2e", largest_relative_difference(std::span(sums).first(lanes), dense),
                    largest_relative_difference(std::span(sums).subspan(lanes), dense));
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  compare_results();
  for (std::size_t degree = 4; degree <= 7; ++degree) {
    for (const std::size_t lanes : kLaneCounts) {
      benchmark::RegisterBenchmark(case_name("fourier", degree, lanes).c_str(), BM_FourierColourSum, degree, lanes)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(case_name("reducer", degree, lanes).c_str(), BM_ReducerColourSum, degree, lanes)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(case_name("dense", degree, lanes).c_str(), BM_DenseColourSum, degree, lanes)
          ->Unit(benchmark::kMicrosecond);
      if (degree <= 6) {
        benchmark::RegisterBenchmark(case_name("entries", degree, lanes).c_str(), BM_EntryColourSums, degree, lanes)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  for (const std::size_t degree : {8u, 10u}) {
    benchmark::RegisterBenchmark(("plan_build/degree:" + std::to_string(degree)).c_str(), BM_PlanBuild, degree)
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::size_t degree : {7u, 10u}) {
    benchmark::RegisterBenchmark(("decode_convolution/degree:" + std::to_string(degree)).c_str(), BM_DecodeConvolution,
                                 degree)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("decode_expanded/256MiB", BM_DecodeExpanded)->Unit(benchmark::kMillisecond);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (std::size_t degree = 4; degree <= 7; ++degree) {
    for (const std::size_t lanes : kLaneCounts) {
      const auto dense = reporter.time_of(case_name("dense", degree, lanes));
      const auto fourier = reporter.time_of(case_name("fourier", degree, lanes));
      const auto reducer = reporter.time_of(case_name("reducer", degree, lanes));
      if (dense && fourier && reducer) {
        const char* goal = degree == 7 ? " (goal: at least 4)" : degree == 6 ? " (goal: at least 1)" : "";
        std::printf("degree %zu, %2zu lanes: dense / Fourier time %.2f, dense / reducer time %.2f%s\n", degree, lanes,
                    *dense / *fourier, *dense / *reducer, goal);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
