// The in-process Direct-Arena executors, each against a hand-written loop of the same plane
// arithmetic over the same planes in the same run:
//   - 4,096 rows of each contribution intrinsic on a 32-point tile (goal: at least 0.8 of the
//     loop's row-points per second);
//   - identity finalization and closure reduction, 4,096 rows on the same tile (goal: 0.85);
//   - at one point, a fused run of 16 rows sharing their parents against the row executor on the
//     same rows (goal: at least 3 times faster);
//   - 8 threads, each on its own arena with the shared rows and contexts, against one (goal: at
//     least 5 times the one-thread throughput), by wall time and by CPU time per thread.
// Items are row-points. After the runs the ratios are printed, with the number of heap
// allocations one call of every executor made (goal: none).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "direct_arena/fused_fanout.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "arena_plan/direct_rows.hpp"
#include "allocation_counter.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Times the library's row executors and plain C++ loops on equal arenas and equal row lists, then
// prints the ratios. A BenchArena owns the split real and imaginary planes and lends them out as
// views; the row builders choose indices that stay inside those planes. Each plain_ function
// repeats an executor's arithmetic one point at a time, and kContributionBenches pairs the two for
// registration and for printing. main runs the registered benchmarks first, then the thread
// scaling test, and last counts allocations over one call of each executor.
constexpr std::uint32_t kTilePoints = 32;
constexpr std::uint32_t kBenchRows = 4096;
// Must cover the highest component the rows reach: 1015 for a six-component destination, 1019 for
// finalizations and closures.
constexpr std::uint32_t kArenaComponents = 1024;

struct BenchArena {
  // Distance between component planes: component c at point j lies at index c * pitch + j.
  std::uint32_t pitch;
  std::uint32_t points;  // the tile's point count, known at run time as the executors know it
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta;
  // Only entry 0 of the parameters enters the coefficient that plain_scale computes.
  std::vector<double> parameter_re{0.8, -0.2}, parameter_im{0.1, 0.4}, factor_re, factor_im;

  // The imaginary planes take their size from the real ones, which works because members are
  // initialized in the order of declaration. Keep the real plane declared first.
  BenchArena(std::uint32_t pitch_value, std::uint32_t components, std::uint32_t amplitudes, std::uint32_t planes)
      : pitch(pitch_value),
        points(pitch_value),
        current_re(std::size_t{components} * pitch_value),
        current_im(current_re.size()),
        amplitude_re(std::size_t{amplitudes} * pitch_value),
        amplitude_im(amplitude_re.size()),
        momenta(std::size_t{planes} * 4 * pitch_value),
        factor_re(64),
        factor_im(64) {
    // A fixed seed gives two arenas of the same shape identical contents, so an executor and its
    // plain loop start from the same numbers.
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    const auto next = [&state] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // The shift keeps the top 53 bits, which a double holds exactly; scaling by 2 to the power
      // -53 gives [0, 1), and the subtraction moves that to [-0.5, 0.5).
      return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
    };
    for (auto* plane : {&current_re, &current_im, &amplitude_re, &amplitude_im, &momenta, &factor_re, &factor_im}) {
      for (double& x : *plane) x = next();
    }
    // Unit factors keep repeated in-place passes away from overflow and subnormals.
    for (std::size_t f = 0; f < factor_re.size(); ++f) {
      // The modulus is stored first because the next line changes factor_re before it divides
      // factor_im.
      const double modulus = std::hypot(factor_re[f], factor_im[f]);
      factor_re[f] /= modulus, factor_im[f] /= modulus;
    }
    // Time-like momenta keep the propagators finite.
    for (std::size_t i = 0; i < momenta.size(); i += 4 * std::size_t{pitch}) {
      // i steps over whole momenta, so only component 0 is raised, to [3.5, 4.5). The square is
      // then at least 3.5 * 3.5 - 3 * 0.25 = 11.5, well away from zero.
      for (std::uint32_t j = 0; j < pitch; ++j) momenta[i + j] += 4.0;
    }
  }

  // The views hold raw pointers into the vectors, so they are valid only while the arena lives and
  // its vectors keep their storage.
  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(),
            amplitude_im.data(), amplitude_re.size(), pitch};
  }
  DirectMomentumView momentum_view() {
    // The number of momenta follows from the size: 2048 values at pitch 32 make 2048 / (4 * 32) =
    // 16.
    return {momenta.data(), momenta.size(), static_cast<std::uint32_t>(momenta.size() / (4 * pitch)), 4, pitch};
  }
  DirectSplitPlanes parameters() { return {parameter_re.data(), parameter_im.data(), 2}; }
  DirectSplitPlanes factors() { return {factor_re.data(), factor_im.data(), 64}; }
};

// The executors receive this as their context, while the plain loops read its constants through
// plain_scale; both sides thus use the same coefficient.
const DirectIntrinsicScale kBenchScale{1, 0, 0.6, -0.3};

// 4,096 rows: parents in the first 512 components, destinations in the upper half; alternating
// flags.
std::vector<DirectContributionRow> bench_contribution_rows() {
  std::vector<DirectContributionRow> rows(kBenchRows);
  for (std::uint32_t r = 0; r < kBenchRows; ++r) {
    // Parents start at 498 at most, so even six components end at 503, below the destinations,
    // which start at 512. No row therefore reads what another has written, and the parents stay
    // the same from pass to pass. Even rows add to their destination and odd rows overwrite it.
    rows[r] = {(r * 6) % 500, (r * 10 + 3) % 500, r % 16, (r + 5) % 16, 512 + (r * 6) % 500, r % 64, 0, r & 1};
  }
  return rows;
}

std::vector<DirectFinalizationRow> bench_finalization_rows() {
  std::vector<DirectFinalizationRow> rows(kBenchRows);
  // Bases are multiples of 4 up to 1016, so a row never leaves the 1024 components. They repeat
  // after 255 rows, so each component is rescaled many times in one pass.
  for (std::uint32_t r = 0; r < kBenchRows; ++r) rows[r] = {(r * 4) % 1020, 4, 0, r % 16, r % 64, 0, 0};
  return rows;
}

std::vector<DirectClosureRow> bench_closure_rows() {
  std::vector<DirectClosureRow> rows(kBenchRows);
  for (std::uint32_t r = 0; r < kBenchRows; ++r) {
    // Both parents start at 1016 at most and span 4 components. Component factors start at r % 60,
    // so the last one read is 59 + 3 = 62, inside the 64 factors; destinations stay inside the 8
    // amplitudes.
    rows[r] = {(r * 4) % 1020, (r * 4 + 8) % 1020, 0, 0, r % 8, r % 64, r % 60, 4, 0, 0, 0};
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Hand-written loops: point by point, the same operations, over the tile's point count.

struct PlainComplex {
  // Real and imaginary parts as a pair, used for values gathered from the split planes.
  double re, im;
};
inline PlainComplex plain_mul(PlainComplex a, PlainComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

PlainComplex plain_scale(const BenchArena& a) {
  // With parameter 0.8 + 0.1i and constant 0.6 - 0.3i the coefficient is 0.51 - 0.18i.
  return plain_mul({a.parameter_re[0], a.parameter_im[0]}, {kBenchScale.constant_re, kBenchScale.constant_im});
}

// Shared frame of the contribution loops: P0 and P1 are the component counts of the parents, D
// that of the destination, and value computes the D results of one point from the gathered
// operands. The frame applies the coefficient and then stores or adds.
template <int P0, int P1, int D, typename Value>
void plain_contributions(BenchArena& a, const std::vector<DirectContributionRow>& rows, Value value) {
  const std::uint64_t p = a.pitch, points = a.points;
  const PlainComplex s = plain_scale(a);
  for (const DirectContributionRow& row : rows) {
    // Scale and row factor do not depend on the point, so their product is formed once per row.
    const PlainComplex k = plain_mul(s, {a.factor_re[row.exact_factor], a.factor_im[row.exact_factor]});
    for (std::uint64_t j = 0; j < points; ++j) {
      PlainComplex x[P0], y[P1], v[D];
      double k1[4], k2[4];
      // All operands of a point are copied to locals before anything is written, so value never
      // sees a partly updated destination.
      for (int c = 0; c < P0; ++c) x[c] = {a.current_re[(row.parent0 + c) * p + j], a.current_im[(row.parent0 + c) * p + j]};
      for (int c = 0; c < P1; ++c) y[c] = {a.current_re[(row.parent1 + c) * p + j], a.current_im[(row.parent1 + c) * p + j]};
      for (int mu = 0; mu < 4; ++mu) {
        k1[mu] = a.momenta[(4 * row.momentum0 + mu) * p + j];
        k2[mu] = a.momenta[(4 * row.momentum1 + mu) * p + j];
      }
      value(x, y, k1, k2, v);
      for (int d = 0; d < D; ++d) {
        const PlainComplex out = plain_mul(k, v[d]);
        double& re = a.current_re[(row.destination + d) * p + j];
        double& im = a.current_im[(row.destination + d) * p + j];
        // Bit 0 of the flags means overwrite, which discards the old destination; without it the
        // row accumulates.
        if (row.flags & 1) {
          re = out.re, im = out.im;
        } else {
          re += out.re, im += out.im;
        }
      }
    }
  }
}

// Product of two four-vectors with signs (+, -, -, -) and no complex conjugation: the vector (1,
// 0, 0, 1) with itself gives 1 - 1 = 0.
PlainComplex plain_dot(const PlainComplex* a, const PlainComplex* b) {
  PlainComplex s = plain_mul(a[0], b[0]);
  for (int mu = 1; mu < 4; ++mu) {
    const PlainComplex t = plain_mul(a[mu], b[mu]);
    s = {s.re - t.re, s.im - t.im};
  }
  return s;
}
// The same signs as plain_dot with a real second vector, which saves the products with a zero
// imaginary part.
PlainComplex plain_kdot(const PlainComplex* e, const double* k) {
  return {((e[0].re * k[0] - e[1].re * k[1]) - e[2].re * k[2]) - e[3].re * k[3],
          ((e[0].im * k[0] - e[1].im * k[1]) - e[2].im * k[2]) - e[3].im * k[3]};
}

void plain_three_vector(BenchArena& a, const std::vector<DirectContributionRow>& rows) {
  plain_contributions<4, 4, 4>(a, rows, [](const PlainComplex* e1, const PlainComplex* e2, const double* k1,
                                           const double* k2, PlainComplex* v) {
    // The result is (e1.e2)(k1 - k2) + 2 (e1.k2) e2 - 2 (e2.k1) e1. Exchanging the two parents
    // with their momenta flips its sign, so the order of parents in a row matters.
    const PlainComplex dot = plain_dot(e1, e2), e = plain_kdot(e1, k2), f = plain_kdot(e2, k1);
    for (int mu = 0; mu < 4; ++mu) {
      const double diff = k1[mu] - k2[mu];
      const PlainComplex a1 = plain_mul(e, e2[mu]), a2 = plain_mul(f, e1[mu]);
      v[mu] = {dot.re * diff + 2.0 * (a1.re - a2.re), dot.im * diff + 2.0 * (a1.im - a2.im)};
    }
  });
}

void plain_tensor_vector(BenchArena& a, const std::vector<DirectContributionRow>& rows) {
  plain_contributions<6, 4, 4>(a, rows, [](const PlainComplex* t, const PlainComplex* x, const double*, const double*,
                                           PlainComplex* v) {
    const auto m = [&](int i, int j) { return plain_mul(t[i], x[j]); };
    const auto add = [](PlainComplex a, PlainComplex b) { return PlainComplex{a.re + b.re, a.im + b.im}; };
    const auto sub = [](PlainComplex a, PlainComplex b) { return PlainComplex{a.re - b.re, a.im - b.im}; };
    // The six tensor components are the index pairs 01, 02, 03, 12, 13, 23, the order plain_wedge
    // writes. The minus signs come from antisymmetry together with the (+, -, -, -) metric: v[2]
    // needs component 21, which is the negative of the stored 12.
    v[0] = add(add(m(0, 1), m(1, 2)), m(2, 3));
    v[1] = add(add(m(0, 0), m(3, 2)), m(4, 3));
    v[2] = add(sub(m(1, 0), m(3, 1)), m(5, 3));
    v[3] = sub(sub(m(2, 0), m(4, 1)), m(5, 2));
  });
}

void plain_wedge(BenchArena& a, const std::vector<DirectContributionRow>& rows) {
  plain_contributions<4, 4, 6>(a, rows, [](const PlainComplex* x, const PlainComplex* y, const double*, const double*,
                                           PlainComplex* v) {
    // Component c belongs to the index pair (kMu[c], kNu[c]); for c = 4 that is (1, 3), giving x1
    // y3 - x3 y1. Two equal inputs give zero.
    static constexpr int kMu[6] = {0, 0, 0, 1, 1, 2}, kNu[6] = {1, 2, 3, 2, 3, 3};
    for (int c = 0; c < 6; ++c) {
      const PlainComplex a1 = plain_mul(x[kMu[c]], y[kNu[c]]), a2 = plain_mul(x[kNu[c]], y[kMu[c]]);
      v[c] = {a1.re - a2.re, a1.im - a2.im};
    }
  });
}

// One body for both Weyl kinds, chosen at compile time, so the point loop has no branch for it.
template <bool WeylB>
void plain_weyl(BenchArena& a, const std::vector<DirectContributionRow>& rows) {
  plain_contributions<2, 4, 2>(a, rows, [](const PlainComplex* psi, const PlainComplex* v, const double*,
                                           const double*, PlainComplex* chi) {
    // These are v0 - v3 and v0 + v3, the diagonal entries of the 2 by 2 matrix that acts on the
    // spinor.
    const PlainComplex minus{v[0].re - v[3].re, v[0].im - v[3].im}, plus{v[0].re + v[3].re, v[0].im + v[3].im};
    // These are v1 + i v2 and v1 - i v2, written out in real parts; the vector is complex, so the
    // two are not conjugates of each other in general.
    const PlainComplex up{v[1].re - v[2].im, v[1].im + v[2].re}, down{v[1].re + v[2].im, v[1].im - v[2].re};
    PlainComplex x, y;
    // The first kind swaps the diagonal entries and subtracts the off-diagonal terms; the second
    // keeps plus in the first row and adds them.
    if constexpr (!WeylB) {
      const PlainComplex a1 = plain_mul(minus, psi[0]), a2 = plain_mul(up, psi[1]);
      const PlainComplex b1 = plain_mul(plus, psi[1]), b2 = plain_mul(down, psi[0]);
      x = {a1.re - a2.re, a1.im - a2.im}, y = {b1.re - b2.re, b1.im - b2.im};
    } else {
      const PlainComplex a1 = plain_mul(plus, psi[0]), a2 = plain_mul(up, psi[1]);
      const PlainComplex b1 = plain_mul(down, psi[0]), b2 = plain_mul(minus, psi[1]);
      x = {a1.re + a2.re, a1.im + a2.im}, y = {b1.re + b2.re, b1.im + b2.im};
    }
    // Multiplies both results by i: (re, im) becomes (-im, re).
    chi[0] = {-x.im, x.re};
    chi[1] = {-y.im, y.re};
  });
}

// Multiplies each component of a row by the row's factor in place. The factors have modulus one,
// so repeated passes turn the values without making them grow.
void plain_identity(BenchArena& a, const std::vector<DirectFinalizationRow>& rows) {
  const std::uint64_t p = a.pitch, points = a.points;
  for (const DirectFinalizationRow& row : rows) {
    const double f_re = a.factor_re[row.exact_factor], f_im = a.factor_im[row.exact_factor];
    for (std::uint64_t c = row.component_base; c < row.component_base + row.component_count; ++c) {
      for (std::uint64_t j = 0; j < points; ++j) {
        // Both parts are read before either is written, because the imaginary part needs the old
        // real part.
        const double x_re = a.current_re[c * p + j], x_im = a.current_im[c * p + j];
        a.current_re[c * p + j] = f_re * x_re - f_im * x_im;
        a.current_im[c * p + j] = f_re * x_im + f_im * x_re;
      }
    }
  }
}

// Adds to one amplitude the sum over components of component factor times parent0 times parent1,
// all multiplied by the row's exact factor. The amplitude is only added to, never cleared, so it
// carries over from pass to pass.
void plain_closure(BenchArena& a, const std::vector<DirectClosureRow>& rows) {
  const std::uint64_t p = a.pitch, points = a.points;
  for (const DirectClosureRow& row : rows) {
    const PlainComplex f{a.factor_re[row.exact_factor], a.factor_im[row.exact_factor]};
    for (std::uint64_t c = 0; c < row.component_count; ++c) {
      // The two factors are combined outside the point loop, once per component.
      const PlainComplex k = plain_mul({a.factor_re[row.component_factor_start + c], a.factor_im[row.component_factor_start + c]}, f);
      for (std::uint64_t j = 0; j < points; ++j) {
        const PlainComplex x{a.current_re[(row.parent0 + c) * p + j], a.current_im[(row.parent0 + c) * p + j]};
        const PlainComplex y{a.current_re[(row.parent1 + c) * p + j], a.current_im[(row.parent1 + c) * p + j]};
        const PlainComplex t = plain_mul(k, plain_mul(x, y));
        a.amplitude_re[row.destination * p + j] += t.re;
        a.amplitude_im[row.destination * p + j] += t.im;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Benchmarks.

struct ExecutorBench {
  // Suffix of both registered names and the label in the printed table, so it must be unique
  // within the array.
  const char* name;
  DirectExecutorFn executor;
  void (*plain)(BenchArena&, const std::vector<DirectContributionRow>&);
};

// The registered benchmarks keep pointers to these entries, so the array needs static storage.
const ExecutorBench kContributionBenches[] = {
    {"three_vector", execute_color_ordered_three_vector_rows, plain_three_vector},
    {"tensor_vector", execute_antisymmetric_tensor_vector_rows, plain_tensor_vector},
    {"wedge", execute_vector_wedge_vector_rows, plain_wedge},
    {"weyl_a", execute_weyl_vector_to_weyl_a_rows, plain_weyl<false>},
    {"weyl_b", execute_weyl_vector_to_weyl_b_rows, plain_weyl<true>},
};

std::int32_t run_contribution_executor(DirectExecutorFn executor, BenchArena& arena,
                                       const std::vector<DirectContributionRow>& rows) {
  // The executor takes its context as a pointer to non-const, hence the cast. kBenchScale is
  // itself const, so an executor must only read it. The point count is fixed at kTilePoints, so
  // the arena's pitch must be at least 32.
  return executor(const_cast<DirectIntrinsicScale*>(&kBenchScale), rows.data(), rows.size(), kTilePoints,
                  arena.workspace(), arena.momentum_view(), arena.parameters(), arena.factors());
}

void BM_ContributionExecutor(benchmark::State& state, const ExecutorBench* bench) {
  // The 8 amplitudes and 16 momenta match the ranges the row builders use.
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_contribution_rows();
  for (auto _ : state) {
    // A status other than zero marks the run as failed, so it does not count as a timing.
    if (run_contribution_executor(bench->executor, arena, rows) != 0) state.SkipWithError("status");
    // Makes the compiler treat the planes as read, so the stores of a pass cannot be removed.
    benchmark::ClobberMemory();
  }
  // One iteration counts 4096 * 32 = 131,072 row-points, whatever the number of components.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

void BM_ContributionPlain(benchmark::State& state, const ExecutorBench* bench) {
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_contribution_rows();
  for (auto _ : state) {
    bench->plain(arena, rows);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

void BM_IdentityExecutor(benchmark::State& state) {
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_finalization_rows();
  for (auto _ : state) {
    // Identity finalization takes its factor from the row and needs no context, hence the null
    // pointer.
    execute_identity_finalize_in_place_rows(nullptr, rows.data(), rows.size(), kTilePoints, arena.workspace(),
                                            arena.momentum_view(), arena.parameters(), arena.factors());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

void BM_IdentityPlain(benchmark::State& state) {
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_finalization_rows();
  for (auto _ : state) {
    plain_identity(arena, rows);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

void BM_ClosureExecutor(benchmark::State& state) {
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_closure_rows();
  for (auto _ : state) {
    execute_closure_reduce_rows(nullptr, rows.data(), rows.size(), kTilePoints, arena.workspace(),
                                arena.momentum_view(), arena.parameters(), arena.factors());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

void BM_ClosurePlain(benchmark::State& state) {
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto rows = bench_closure_rows();
  for (auto _ : state) {
    plain_closure(arena, rows);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBenchRows * kTilePoints);
}

// One point: 16 rows sharing their parents, in one run of one bundle per distinct factor (four).
struct FanoutBench {
  // One point, 128 components, one amplitude and two momenta; the rows use components 0 to 71.
  BenchArena arena{1, 128, 1, 2};
  std::vector<DirectContributionRow> rows;
  // One run that covers all 16 rows and all 4 bundles.
  std::vector<FusedFanoutRun> runs{{0, 0, 16, 0, 4}};
  // Bundle b covers rows 4b to 4b + 3 and names factor b. This must agree with the r / 4 in the
  // constructor, or the fused run and the row executor would compute different things.
  std::vector<FusedFanoutBundle> bundles{{0, 4, 0}, {4, 4, 1}, {8, 4, 2}, {12, 4, 3}};

  FanoutBench() {
    // All rows read parents 0 and 4 with momenta 0 and 1, and write separate blocks of four: row 0
    // fills 8 to 11, row 15 fills 68 to 71. Flag 1 makes them overwrite, so values do not build up
    // over iterations.
    for (std::uint32_t r = 0; r < 16; ++r) rows.push_back({0, 4, 0, 1, 8 + 4 * r, r / 4, 0, 1});
  }
};

void BM_FusedFanoutRun(benchmark::State& state) {
  FanoutBench f;
  // Built once outside the loop; it points into f, which must outlive it.
  const FusedFanoutView view{f.rows.data(), f.rows.size(), f.runs.data(), 1, f.bundles.data(), f.bundles.size()};
  for (auto _ : state) {
    fused_color_ordered_three_vector_fanout(kBenchScale, f.arena.workspace(), f.arena.momentum_view(),
                                            f.arena.parameters(), f.arena.factors(), view);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}

void BM_FusedFanoutRowExecutor(benchmark::State& state) {
  FanoutBench f;
  for (auto _ : state) {
    // Uses the same rows and an arena with the same contents as the fused run, at a point count of
    // 1.
    execute_color_ordered_three_vector_rows(const_cast<DirectIntrinsicScale*>(&kBenchScale), f.rows.data(), 16, 1,
                                            f.arena.workspace(), f.arena.momentum_view(), f.arena.parameters(),
                                            f.arena.factors());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}

// Wall seconds, and CPU seconds summed over the threads, of `passes` passes of the three-vector
// rows on each of `threads` arenas at once. On a busy machine the wall figure understates what the
// threads would reach on free cores; the CPU figure shows whether they slow each other down.
struct ThreadedTimes {
  double wall = 0.0;
  double cpu = 0.0;
};

// Reads the CPU clock of the calling thread only, so both readings of an interval must come from
// the same thread.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

ThreadedTimes threaded_seconds(unsigned threads, int passes) {
  const auto rows = bench_contribution_rows();
  std::vector<BenchArena> arenas;
  // The arenas are all made before the first worker starts, so the vector never moves them while a
  // worker uses one.
  for (unsigned t = 0; t < threads; ++t) arenas.emplace_back(kTilePoints, kArenaComponents, 8, 16);
  std::vector<double> cpu(threads, 0.0);
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while workers are running; the rest is
    // shared by reference and outlives the joins.
    workers.emplace_back([&, t] {
      // Each worker reports in and then waits for go, so the threads start their passes together
      // and thread creation stays out of the wall time.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Taken after the wait, so the time spent spinning is not counted.
      const double start = thread_cpu_seconds();
      for (int pass = 0; pass < passes; ++pass) {
        run_contribution_executor(execute_color_ordered_three_vector_rows, arenas[t], rows);
      }
      // Each worker writes its own slot, and the slots are read only after the joins, so no lock
      // is needed.
      cpu[t] = thread_cpu_seconds() - start;
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  // Read before go is set, so no work can happen ahead of the clock.
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  // The wall time ends when the slowest worker has finished.
  for (auto& worker : workers) worker.join();
  ThreadedTimes times;
  times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const double seconds : cpu) times.cpu += seconds;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Each ratio takes the fastest of five runs of either side, which keeps it steady on a busy
  // machine.
  std::vector<benchmark::internal::Benchmark*> registered;
  for (const ExecutorBench& bench : kContributionBenches) {
    registered.push_back(benchmark::RegisterBenchmark(
        (std::string("BM_ContributionExecutor/") + bench.name).c_str(), BM_ContributionExecutor, &bench));
    registered.push_back(benchmark::RegisterBenchmark((std::string("BM_ContributionPlain/") + bench.name).c_str(),
                                                      BM_ContributionPlain, &bench));
  }
  registered.push_back(benchmark::RegisterBenchmark("BM_IdentityExecutor", BM_IdentityExecutor));
  registered.push_back(benchmark::RegisterBenchmark("BM_IdentityPlain", BM_IdentityPlain));
  registered.push_back(benchmark::RegisterBenchmark("BM_ClosureExecutor", BM_ClosureExecutor));
  registered.push_back(benchmark::RegisterBenchmark("BM_ClosurePlain", BM_ClosurePlain));
  registered.push_back(benchmark::RegisterBenchmark("BM_FusedFanoutRun", BM_FusedFanoutRun));
  registered.push_back(benchmark::RegisterBenchmark("BM_FusedFanoutRowExecutor", BM_FusedFanoutRowExecutor));
  for (benchmark::internal::Benchmark* b : registered) b->Repetitions(5)->MinTime(0.1);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Both sides process the same items, so plain time over executor time is the executor's relative
  // throughput: 4 ms against 5 ms gives 0.8. A benchmark that has no recorded time gives NaN.
  const auto ratio = [&](const std::string& plain, const std::string& executor) -> double {
    const auto p = reporter.time_of(plain), e = reporter.time_of(executor);
    return p && e ? *p / *e : std::nan("");
  };
  std::printf("\nexecutor throughput / hand-written loop (4096 rows x %u points):\n", kTilePoints);
  for (const ExecutorBench& bench : kContributionBenches) {
    std::printf("  %-14s %.3f (goal: at least 0.8)\n", bench.name,
                ratio(std::string("BM_ContributionPlain/") + bench.name,
                      std::string("BM_ContributionExecutor/") + bench.name));
  }
  std::printf("  %-14s %.3f (goal: at least 0.85)\n", "identity", ratio("BM_IdentityPlain", "BM_IdentityExecutor"));
  std::printf("  %-14s %.3f (goal: at least 0.85)\n", "closure", ratio("BM_ClosurePlain", "BM_ClosureExecutor"));
  // Here the row executor takes the place of the plain loop, so a value above 1 means the fused
  // run is faster.
  std::printf("fused run of 16 rows / row executor speed-up at one point: %.2f (goal: at least 3)\n",
              ratio("BM_FusedFanoutRowExecutor", "BM_FusedFanoutRun"));

  const unsigned threads = 8;
  const int passes = 200;
  ThreadedTimes one = threaded_seconds(1, passes), many = threaded_seconds(threads, passes);
  // With the first measurement this makes three of each kind. The minima of wall and CPU time are
  // taken separately and may come from different repeats.
  for (int repeat = 0; repeat < 2; ++repeat) {
    const ThreadedTimes one_again = threaded_seconds(1, passes), many_again = threaded_seconds(threads, passes);
    one = {std::min(one.wall, one_again.wall), std::min(one.cpu, one_again.cpu)};
    many = {std::min(many.wall, many_again.wall), std::min(many.cpu, many_again.cpu)};
  }
  // Eight threads do eight times the work of one, hence the factor: 1.0 s for one and 1.6 s for
  // eight give 8 * 1.0 / 1.6 = 5.
  std::printf("%u threads / one thread throughput: %.2f (goal: at least 5; %u hardware threads)\n", threads,
              threads * one.wall / many.wall, std::thread::hardware_concurrency());
  // The summed CPU time is first divided into an average per thread. If the threads do not slow
  // each other down, that average equals the one-thread time and the result is 8; 1.0 s against a
  // sum of 10 s gives 6.4.
  std::printf("  the same from CPU time per thread (what free cores would give): %.2f\n",
              threads * one.cpu / (many.cpu / threads));

  // Heap allocations of one call of every executor.
  BenchArena arena(kTilePoints, kArenaComponents, 8, 16);
  const auto contributions = bench_contribution_rows();
  const auto finalizations = bench_finalization_rows();
  const auto closures = bench_closure_rows();
  FanoutBench fanout;
  const FusedFanoutView view{fanout.rows.data(), 16, fanout.runs.data(), 1, fanout.bundles.data(), 4};
  // Read after the arenas, row lists and view exist, so their own allocations are left out of the
  // difference.
  const std::uint64_t before = trindle::bench::allocations();
  for (const ExecutorBench& bench : kContributionBenches) run_contribution_executor(bench.executor, arena, contributions);
  // The vector propagator has no timed benchmark here; this call only includes it in the
  // allocation count.
  for (DirectExecutorFn executor : {execute_identity_finalize_in_place_rows, execute_vector_propagator_feynman_rows}) {
    executor(nullptr, finalizations.data(), finalizations.size(), kTilePoints, arena.workspace(),
             arena.momentum_view(), arena.parameters(), arena.factors());
  }
  execute_closure_reduce_rows(nullptr, closures.data(), closures.size(), kTilePoints, arena.workspace(),
                              arena.momentum_view(), arena.parameters(), arena.factors());
  fused_color_ordered_three_vector_fanout(kBenchScale, fanout.arena.workspace(), fanout.arena.momentum_view(),
                                          fanout.arena.parameters(), fanout.arena.factors(), view);
  // The second count is an argument, so it is read before printf starts and anything printf
  // allocates is not included.
  std::printf("heap allocations in one call of each executor: %llu (goal: 0)\n",
              static_cast<unsigned long long>(trindle::bench::allocations() - before));
  benchmark::Shutdown();
  return 0;
}
