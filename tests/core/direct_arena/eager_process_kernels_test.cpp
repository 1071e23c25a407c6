// The phi^3 and QED kernels of support/eager_process_kernels.hpp: their pack read back as the
// plans' kernel specs, their evaluator entry points, and the decoded process plans run on the eager
// Direct-Arena with them at random physical 2 -> 2 points, the inputs filled here from the plan
// identity's source records and momentum slots, against the textbook squared amplitudes.
#include "support/eager_process_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/eager/eager_evaluation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "native/native_library.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/two_to_two_points.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace eager_process_kernels_test {
namespace {

using cplx = std::complex<double>;
using test::LegMomentum;
using PhysicalPoint = test::TwoToTwoPoint;

constexpr double kTolerance = 1e-10;

bool close(double got, double expected) { return std::abs(got - expected) <= kTolerance * std::abs(expected); }

double square(const LegMomentum& a, const LegMomentum& b, double sign) { return test::invariant_square(a, b, sign); }

std::vector<PhysicalPoint> random_points(std::size_t count, double mass, std::uint64_t seed) {
  return test::random_two_to_two_points(count, mass, seed);
}

// The four-component massless spinor of helicity h at k: the two-component kernel's half for the
// chirality that pairs with h (h at positive energy, -h otherwise), at components 0, 1 for
// chirality +1 and 2, 3 for -1.
std::array<cplx, 4> dirac_spinor(const LegMomentum& k, std::int32_t h, ParticleOrientation orientation) {
  const std::int32_t chirality = k[0] > 0.0 ? h : -h;
  std::array<cplx, 2> half;
  if (orientation == ParticleOrientation::Particle) {
    massless_particle_spinor(k, h, chirality, half);
  } else {
    massless_antiparticle_spinor(k, h, chirality, half);
  }
  std::array<cplx, 4> out{};
  const std::size_t first = chirality > 0 ? 0 : 2;
  out[first] = half[0];
  out[first + 1] = half[1];
  return out;
}

// The batch inputs of `points`, as the identity lays them out: each momentum slot the sum of its
// legs (labels from 1), an initial-state leg's momentum negated; each source the wavefunction of
// its leg (its input momentum slot) at its recorded helicity, the momentum crossed as its record
// says (the scalar's wavefunction is 1).
void fill_batch(EagerDirectEvaluationState& state, const EagerPlanIdentity& identity,
                const std::vector<PhysicalPoint>& points) {
  const std::uint64_t n = points.size();
  state.initial_values.assign(n * state.arena->plan.value_layout.total, 0.0);
  state.momenta.assign(n * state.arena->plan.momentum_layout.total, 0.0);
  state.amplitudes.assign(n * state.arena->plan.amplitude_count, 0.0);
  state.reduced.assign(n, 0.0);
  for (std::uint64_t p = 0; p < n; ++p) {
    for (const GenericMomentumSlotManifest& slot : identity.momentum_slots) {
      for (const std::uint64_t label : slot.external_labels) {
        const double sign = identity.momentum_leg_negated.at(label - 1) != 0 ? -1.0 : 1.0;
        for (std::uint64_t c = 0; c < 4; ++c) {
          state.momenta[(slot.component_start + c) * n + p] += sign * points[p].at(label - 1)[c];
        }
      }
    }
    for (const GenericSourceRecordManifest& source : identity.sources) {
      LegMomentum k = points[p].at(source.input_momentum_slot);
      if (source.applied_crossing.momentum_transform == MomentumTransform::NegateFourMomentum) {
        for (double& component : k) component = -component;
      }
      std::vector<cplx> wavefunction = {1.0};
      if (source.dimension == 4) {
        const std::array<cplx, 4> spinor = dirac_spinor(k, source.source_helicity, source.source_orientation);
        wavefunction.assign(spinor.begin(), spinor.end());
      }
      ASSERT_EQ(wavefunction.size(), source.dimension) << "source " << source.source_id;
      for (std::uint64_t c = 0; c < source.dimension; ++c) {
        state.initial_values[(source.value_slot.component_start + c) * n + p] = wavefunction[c];
      }
    }
  }
}

// A decoded process, its identity and an evaluation state on its kernels.
struct ProcessRun {
  test::DecodedEagerProcess process;
  EagerPlanIdentity identity;
  EagerDirectEvaluationState state;

  ProcessRun(test::DecodedEagerProcess decoded, const test::EagerProcessKernels& kernels, std::vector<cplx> parameters)
      : process(std::move(decoded)),
        identity(resolve_eager_plan_identity(process.plan, process.manifest, process.physics)),
        state(test::eager_process_evaluation_state(process, kernels, std::move(parameters), 4)) {}

  // The amplitudes of every point, point by point.
  std::vector<std::vector<cplx>> evaluate(const std::vector<PhysicalPoint>& points) {
    fill_batch(state, identity, points);
    eager_direct_evaluate_amplitudes(state, points.size());
    const std::uint64_t count = state.arena->plan.amplitude_count;
    std::vector<std::vector<cplx>> out(points.size());
    for (std::uint64_t p = 0; p < points.size(); ++p) {
      for (std::uint64_t a = 0; a < count; ++a) out[p].push_back(state.amplitudes[a * points.size() + p]);
    }
    return out;
  }
};

}  // namespace

TEST(EagerProcessKernels, PackReadsBackAsThePlanKernels) {
  for (const test::EagerProcessKernels& kernels : {test::phi3_process_kernels(), test::ee_mumu_process_kernels()}) {
    const PreparedKernelPackManifest pack = test::parsed_pack(kernels.pack);
    ASSERT_EQ(pack.kernels.size(), kernels.specs.size());
    for (std::size_t k = 0; k < pack.kernels.size(); ++k) {
      EXPECT_EQ(parse_prepared_kernel_contract_kind(pack.kernels[k], {}), kernels.specs[k]) << "kernel " << k;
    }
    if (test::have_c_compiler()) {
      EXPECT_EQ(kernels.entries.size(), kernels.specs.size());
    }
  }
}

// The body runs in the evaluator entry point as in the DirectTable: the phi^3 kernels on complex
// values everywhere, the coupling formed as gr + i gi.
TEST(EagerProcessKernels, EvaluatorEntryPointsRunTheirBodies) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the kernel library";
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  using Entry = void(const double*, double*, double*);
  const auto entry = [&](const char* name) {
    return reinterpret_cast<Entry*>(lookup_native_symbol(kernels.library->handle(), name).address);
  };
  const cplx l{0.3, -1.1}, r{-0.7, 0.4}, gr{1.3, 0.2}, gi{-0.6, 0.5}, m{0.45, 0.1};
  const cplx p[4] = {{2.1, 0.3}, {0.4, -0.2}, {-0.9, 0.1}, {1.2, 0.0}};
  const cplx i{0.0, 1.0};
  const auto run = [](Entry* function, const std::vector<cplx>& inputs) {
    std::vector<double> in, buffer, out(2);
    for (const cplx& x : inputs) in.insert(in.end(), {x.real(), x.imag()});
    function(in.data(), buffer.data(), out.data());
    return cplx{out[0], out[1]};
  };
  const cplx vertex = run(entry("kernel_0_complexf64"), {l, r, gr, gi});
  const cplx propagator = run(entry("kernel_1_complexf64"), {l, p[0], p[1], p[2], p[3], m});
  const cplx expected_vertex = -i * (gr + i * gi) * l * r;
  const cplx expected_propagator = i * l / (p[0] * p[0] - p[1] * p[1] - p[2] * p[2] - p[3] * p[3] - m * m);
  EXPECT_LE(std::abs(vertex - expected_vertex), kTolerance * std::abs(expected_vertex));
  EXPECT_LE(std::abs(propagator - expected_propagator), kTolerance * std::abs(expected_propagator));
}

// |M|^2 = g^4 (1/(s - m^2) + 1/(t - m^2) + 1/(u - m^2))^2, with a coupling and a mass other than
// the defaults.
TEST(EagerProcessKernels, Phi3AmplitudeIsTheSumOfItsThreeChannels) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  const double g = 1.3, m = 0.7;
  std::vector<cplx> parameters(2);
  parameters[test::phi3::kParameterG] = g;
  parameters[test::phi3::kParameterM] = m;
  ProcessRun run(test::decoded_phi3_process(), test::phi3_process_kernels(), parameters);
  const std::vector<PhysicalPoint> points = random_points(6, m, 31);
  const std::vector<std::vector<cplx>> amplitudes = run.evaluate(points);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const PhysicalPoint& k = points[p];
    const double s = square(k[0], k[1], 1.0), t = square(k[0], k[2], -1.0), u = square(k[1], k[2], -1.0);
    const double channels = 1.0 / (s - m * m) + 1.0 / (t - m * m) + 1.0 / (u - m * m);
    const double expected = std::pow(g, 4) * channels * channels;
    ASSERT_EQ(amplitudes[p].size(), 1u);
    EXPECT_PRED2(close, std::norm(amplitudes[p][0]), expected) << "point " << p;
    EXPECT_PRED2(close, run.state.reduced[p], expected) << "point " << p;
  }
}

// Of the 16 helicity cells exactly the four with h1 = -h2 and h3 = -h4 are nonzero, two of them
// 4 e^4 t^2 / s^2 and two 4 e^4 u^2 / s^2; their sum is 8 e^4 (t^2 + u^2) / s^2.
TEST(EagerProcessKernels, EeMuMuHelicityCellsAndSpinSum) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library";
  namespace qed = test::ee_mumu;
  const double e = 0.31;
  std::vector<cplx> parameters(1);
  parameters[qed::kParameterE] = e;
  ProcessRun run(test::decoded_ee_mumu_process(), test::ee_mumu_process_kernels(), parameters);
  const std::vector<PhysicalPoint> points = random_points(6, 0.0, 47);
  const std::vector<std::vector<cplx>> amplitudes = run.evaluate(points);
  const double e4 = std::pow(e, 4);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const PhysicalPoint& k = points[p];
    const double s = square(k[0], k[1], 1.0), t = square(k[1], k[3], -1.0), u = square(k[1], k[2], -1.0);
    const double sum_expected = 8.0 * e4 * (t * t + u * u) / (s * s);
    ASSERT_EQ(amplitudes[p].size(), qed::kConfigurationCount);
    double sum = 0.0;
    std::vector<double> nonzero;
    std::vector<std::uint32_t> nonzero_cells;
    for (std::uint32_t r = 0; r < qed::kConfigurationCount; ++r) {
      const double cell = std::norm(amplitudes[p][r]);
      sum += cell;
      if (cell > 1e-20 * sum_expected) {
        nonzero.push_back(cell);
        nonzero_cells.push_back(r);
      }
    }
    std::vector<std::uint32_t> conserving;
    for (std::uint32_t r = 0; r < qed::kConfigurationCount; ++r) {
      if (qed::helicity(r, 1) == -qed::helicity(r, 2) && qed::helicity(r, 3) == -qed::helicity(r, 4)) {
        conserving.push_back(r);
      }
    }
    EXPECT_EQ(nonzero_cells, conserving) << "point " << p;
    std::vector<double> expected = {4.0 * e4 * t * t / (s * s), 4.0 * e4 * t * t / (s * s), 4.0 * e4 * u * u / (s * s),
                                    4.0 * e4 * u * u / (s * s)};
    std::sort(expected.begin(), expected.end());
    std::sort(nonzero.begin(), nonzero.end());
    ASSERT_EQ(nonzero.size(), expected.size()) << "point " << p;
    for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_PRED2(close, nonzero[c], expected[c]) << "point " << p;
    EXPECT_PRED2(close, sum, sum_expected) << "point " << p;
    EXPECT_PRED2(close, run.state.reduced[p], sum_expected) << "point " << p;
  }
}

}  // namespace eager_process_kernels_test
}  // namespace trindle
