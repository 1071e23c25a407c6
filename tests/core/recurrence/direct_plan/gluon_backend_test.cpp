// The direct backend over generated colour-ordered n-gluon plans bound to the in-process
// intrinsics: its amplitudes against a walk of the same executors written here, its twins, and a
// native closure executor in place of the in-process one.
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/native_direct_arena.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "recurrence/direct_plan/direct_backend.hpp"
#include "support/gluon_direct_plan.hpp"

namespace trindle {
namespace {

using GluonCx = std::complex<double>;
using GluonLeg = std::array<double, 4>;
// Values are stored plane by plane, so component c of point p sits at c * 16 + p. The tests run at
// most 9 points, which leaves unused lanes at the end of each plane.
constexpr std::uint32_t kGluonTestPitch = 16;

// All-outgoing massless momenta summing to zero: n - 2 seeded legs of positive energy, and two
// legs balancing them, back to back in their rest frame.
std::vector<GluonLeg> gluon_kinematics(std::uint32_t legs, std::uint64_t seed) {
  // At least four legs are needed: a single seeded leg is massless, so the mass below would be 0
  // and gamma would divide by it. The cosines drawn must lie within [-1, 1] for the square roots
  // to be real.
  test::ArenaRandom random(seed);
  std::vector<GluonLeg> out;
  GluonLeg total{};
  for (std::uint32_t leg = 0; leg + 2 < legs; ++leg) {
    // The declarators are evaluated left to right, so energy, cos_theta and phi take successive
    // draws. Reordering them would change the momenta that a seed gives.
    const double energy = 1.5 + random.next(), cos_theta = random.next(), phi = 3.0 * random.next();
    const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
    out.push_back({energy, energy * sin_theta * std::cos(phi), energy * sin_theta * std::sin(phi), energy * cos_theta});
    for (int mu = 0; mu < 4; ++mu) total[mu] += out.back()[mu];
  }
  // The last two legs carry the whole total between them, so in its rest frame each has half the
  // invariant mass as its energy.
  const double mass = std::sqrt(test::minkowski(total, total).real());
  const double half = mass / 2, cos_theta = random.next(), phi = 3.0 * random.next();
  const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
  const std::array<double, 3> direction{sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta};
  const std::array<double, 3> beta{total[1] / total[0], total[2] / total[0], total[3] / total[0]};
  const double beta2 = beta[0] * beta[0] + beta[1] * beta[1] + beta[2] * beta[2];
  const double gamma = total[0] / mass;
  // The pair adds up to minus the total. The bp terms cancel between the two signs, which leaves
  // energy 2 * gamma * half = gamma * mass = total[0] and momentum total[0] * beta, both negated
  // when the leg is stored.
  for (const double sign : {1.0, -1.0}) {
    // The rest-frame leg (half, sign half direction) boosted along the total, then reversed.
    double p[3] = {sign * half * direction[0], sign * half * direction[1], sign * half * direction[2]};
    const double bp = beta[0] * p[0] + beta[1] * p[1] + beta[2] * p[2];
    // Only the part of p along beta is stretched by gamma, and the rest-frame energy adds gamma *
    // half along beta. The division by beta2 requires that the seeded legs do not sum to zero
    // momentum.
    const double scale = (gamma - 1.0) * bp / beta2 + gamma * half;
    out.push_back({-gamma * (half + bp), -(p[0] + scale * beta[0]), -(p[1] + scale * beta[1]),
                   -(p[2] + scale * beta[2])});
  }
  return out;
}

// Outgoing helicity labels (+ ... +) or (- - + ... +); the two legs of negative energy carry the
// crossed spin states of their labels.
std::vector<std::int32_t> gluon_helicities(std::uint32_t legs, bool all_plus) {
  std::vector<std::int32_t> helicities(legs, 1);
  if (!all_plus) helicities[0] = helicities[1] = -1;
  // This comes after the label choice, so the last two entries are -1 in both cases. Five legs
  // give (-1, -1, 1, -1, -1), or (1, 1, 1, -1, -1) with all_plus.
  helicities[legs - 2] = helicities[legs - 1] = -1;
  return helicities;
}

// A generated plan, bound to the kernel pack, with a tile of kGluonTestPitch points.
struct GluonBackendFixture {
  // Members are initialised in declaration order. The binding is made from pack and plan, and the
  // backend from plan and binding, so these four must keep this order.
  test::GluonKernelPack pack;
  DirectRecurrencePlan plan;
  DirectExecutorBinding binding;
  DirectBackend backend;
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta, factor_re, factor_im;

  GluonBackendFixture(std::uint32_t legs, bool all_plus = false)
      : plan(DirectRecurrencePlan::from_parts(test::gluon_direct_plan_parts(gluon_helicities(legs, all_plus)))),
        binding(pack.bind(plan)),
        backend(assemble_direct_backend(plan, binding)) {
    // The backend's fan-out has private rows on top of the plan's own components, so the current
    // planes are sized for both.
    const std::uint64_t components = plan.current_arena_components() + backend.fanout.private_row_count;
    current_re.assign(components * kGluonTestPitch, 0.0);
    current_im = current_re;
    amplitude_re.assign(kGluonTestPitch, 0.0);
    amplitude_im = amplitude_re;
    test::gluon_factor_planes(factor_re, factor_im);
    for (std::uint32_t p = 0; p < kGluonTestPitch; ++p) {
      // Each point has its own seed, so the lanes hold different momenta and a mix-up between
      // points shows in the amplitudes. Two fixtures with the same number of legs get the same
      // momenta whatever their helicities.
      test::fill_gluon_momentum_forms(plan, gluon_kinematics(legs, 100 + p), kGluonTestPitch, p, momenta);
    }
  }

  // The pitch comes before the 4 here, while the DirectMomentumView in reference() takes the 4
  // first. Copying the order from one to the other would pass a pitch of 4.
  DirectBackendArena arena() {
    return {current_re, current_im, amplitude_re, amplitude_im, momenta, {}, {}, factor_re, factor_im,
            static_cast<std::uint32_t>(plan.momentum_forms().size()), kGluonTestPitch, 4};
  }
  // Closures add to their amplitude, so a run that starts from old values would count them again.
  // Momenta and factors are inputs and keep their values.
  void reset() {
    std::fill(current_re.begin(), current_re.end(), 0.0);
    std::fill(current_im.begin(), current_im.end(), 0.0);
    std::fill(amplitude_re.begin(), amplitude_re.end(), 0.0);
    std::fill(amplitude_im.begin(), amplitude_im.end(), 0.0);
  }
  std::vector<GluonCx> amplitudes(std::uint32_t points) const {
    std::vector<GluonCx> out;
    for (std::uint32_t p = 0; p < points; ++p) out.emplace_back(amplitude_re[p], amplitude_im[p]);
    return out;
  }

  // The reset makes repeated calls independent, so one fixture can serve several point counts and
  // alternate with reference(). Both write the same planes, which is why results are returned as a
  // separate vector.
  std::vector<GluonCx> execute(std::uint32_t points) {
    reset();
    backend.execute(plan, binding, arena(), points);
    return amplitudes(points);
  }

  // The reference: each row group's executor called by hand on its rows, in plan order.
  std::vector<GluonCx> reference(std::uint32_t points) {
    reset();
    const DirectWorkspaceView workspace{current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(),
                                        amplitude_im.data(), amplitude_re.size(), kGluonTestPitch};
    const DirectMomentumView momentum_view{momenta.data(), momenta.size(),
                                           static_cast<std::uint32_t>(plan.momentum_forms().size()), 4,
                                           kGluonTestPitch};
    const DirectSplitPlanes factors{factor_re.data(), factor_im.data(), static_cast<std::uint32_t>(factor_re.size())};
    // A fatal ASSERT cannot be used here, because it returns void from the enclosing function and
    // this one returns a vector.
    EXPECT_EQ(test::call_plan_row_groups(plan, binding, points, workspace, momentum_view, {}, factors), 0);
    return amplitudes(points);
  }
};

// The bound is relative to the expected value, so it holds for amplitudes of any size. The check
// for a nonzero expected value keeps two all-zero results from passing as agreement.
void expect_same_gluon_amplitudes(const std::vector<GluonCx>& actual, const std::vector<GluonCx>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t p = 0; p < actual.size(); ++p) {
    EXPECT_GT(std::abs(expected[p]), 0.0) << p;
    EXPECT_LE(std::abs(actual[p] - expected[p]), 1e-12 * std::abs(expected[p])) << p;
  }
}

TEST(GluonBackend, GeneratedPlansValidateAndAllPlusAmplitudesVanish) {
  for (std::uint32_t legs = 4; legs <= 8; ++legs) {
    SCOPED_TRACE(legs);
    GluonBackendFixture mhv(legs);
    GluonBackendFixture all_plus(legs, true);
    // The vanishing amplitudes are sums that cancel only up to rounding, so they need a scale to
    // be judged against. The fixture with two minus labels gives one at the same momenta.
    const std::vector<GluonCx> size = mhv.execute(3);
    const std::vector<GluonCx> vanishing = all_plus.execute(3);
    for (std::uint32_t p = 0; p < 3; ++p) EXPECT_LT(std::abs(vanishing[p]), 1e-10 * std::abs(size[p])) << p;
  }
}

TEST(GluonBackend, AmplitudesEqualTheReferenceWalkAndTheTwinsAgree) {
  for (std::uint32_t legs = 4; legs <= 6; ++legs) {
    SCOPED_TRACE(legs);
    GluonBackendFixture fixture(legs);
    // The colour-ordered and contact groups of stage 2 fuse into an interaction stage.
    ASSERT_FALSE(fixture.backend.stages.empty());
    for (const std::uint32_t points : {1u, 2u, 3u, 9u}) {
      SCOPED_TRACE(points);
      const std::vector<GluonCx> expected = fixture.reference(points);
      const std::vector<GluonCx> executed = fixture.execute(points);
      expect_same_gluon_amplitudes(executed, expected);

      // The twin: the same values, and per role what running the groups one by one counts.
      fixture.reset();
      DirectBackendCounters counters;
      DirectBackendTimers timers;
      DirectBackendTraffic traffic;
      // The profiled twin is called directly and not through execute(), so the planes have to be
      // reset by hand before it.
      fixture.backend.execute_profiled(fixture.plan, fixture.binding, fixture.plan.row_groups(), fixture.arena(),
                                       points, counters, timers, traffic);
      expect_same_gluon_amplitudes(fixture.amplitudes(points), expected);
      std::array<DirectRoleCounters, 4> tally{};
      // The expected counts come from the plan's row groups alone. Groups that were fused into a
      // stage must therefore still be counted under their own role, with their own rows.
      for (const DirectRowGroup& group : fixture.plan.row_groups()) {
        ++tally[static_cast<std::size_t>(group.role)].groups;
        tally[static_cast<std::size_t>(group.role)].rows += group.row_count;
      }
      for (std::size_t role = 0; role < 4; ++role) {
        EXPECT_EQ(counters.roles[role].groups, tally[role].groups) << role;
        EXPECT_EQ(counters.roles[role].rows, tally[role].rows) << role;
        EXPECT_GE(timers.roles[role].count(), 0) << role;
      }
    }
    // One point: the flattened steps (with the stage) and the row-group walk agree.
    fixture.reset();
    fixture.backend.execute_walk(fixture.plan, fixture.binding, fixture.arena(), 1);
    expect_same_gluon_amplitudes(fixture.amplitudes(1), fixture.execute(1));
  }
}

// C source of a closure kernel, compiled after the view types it uses. Rows arrive as void
// pointers, so closure_row_t must match the plan's closure rows field by field: seven 32-bit, two
// 16-bit and two 32-bit values, 40 bytes. Each row sums component factor * exact factor * parent0
// * parent1 in complex arithmetic and adds the sum to its amplitude. The casts to uint64_t keep
// component * pitch from wrapping at 32 bits.
constexpr const char* kGluonNativeClosureBody = R"(
typedef struct {
  uint32_t parent0, parent1, momentum0, momentum1, destination, exact_factor, component_factor_start;
  uint16_t component_count, reserved;
  uint32_t selector_domain, flags;
} closure_row_t;

int32_t velmorra_recurrence_direct_closure_k00000005_v1(void* context, const void* rows, uint64_t row_count,
                                                        uint64_t points, workspace_t w, momenta_t m, split_t parameters,
                                                        split_t f) {
  const closure_row_t* row = (const closure_row_t*)rows;
  for (uint64_t r = 0; r < row_count; ++r, ++row) {
    for (uint64_t p = 0; p < points; ++p) {
      double sum_re = 0.0, sum_im = 0.0;
      for (uint32_t j = 0; j < row->component_count; ++j) {
        const double g_re = f.re[row->component_factor_start + j], g_im = f.im[row->component_factor_start + j];
        const double k_re = g_re * f.re[row->exact_factor] - g_im * f.im[row->exact_factor];
        const double k_im = g_re * f.im[row->exact_factor] + g_im * f.re[row->exact_factor];
        const uint64_t a = (row->parent0 + j) * (uint64_t)w.pitch + p, b = (row->parent1 + j) * (uint64_t)w.pitch + p;
        const double ab_re = w.current_re[a] * w.current_re[b] - w.current_im[a] * w.current_im[b];
        const double ab_im = w.current_re[a] * w.current_im[b] + w.current_im[a] * w.current_re[b];
        sum_re += k_re * ab_re - k_im * ab_im;
        sum_im += k_re * ab_im + k_im * ab_re;
      }
      const uint64_t d = row->destination * (uint64_t)w.pitch + p;
      w.amplitude_re[d] += sum_re;
      w.amplitude_im[d] += sum_im;
    }
  }
  return 0;
}
)";

TEST(GluonBackend, ANativeClosureLibraryGivesTheSamePlanes) {
  const std::shared_ptr<const PinnedNativeLibrary> library = test::load_compiled_library(
      std::string(test::kDirectArenaCViews) + kGluonNativeClosureBody, "kernels/gluon_closure.so");
  // Without a library there is nothing to compare, so the test is skipped and not failed.
  if (!library) GTEST_SKIP() << "no C compiler";
  const NativeDirectArenaExecutor native = resolve_native_direct_arena_executor(
      library, DirectExecutorRole::Closure, 5, "velmorra_recurrence_direct_closure_k00000005_v1", {});
  GluonBackendFixture in_process(5);
  GluonBackendFixture by_library(5);
  // Handle 5 is the closure executor that the symbol above is resolved for. Its context is null,
  // which suits the kernel because it never reads it. The backend was assembled from the old
  // handles, so it is assembled again afterwards.
  by_library.binding.handles[5] = {DirectExecutorRole::Closure, nullptr, native.entry};
  by_library.backend = assemble_direct_backend(by_library.plan, by_library.binding);
  for (const std::uint32_t points : {1u, 3u}) {
    expect_same_gluon_amplitudes(by_library.execute(points), in_process.execute(points));
    // Only the closure differs between the fixtures, so the currents must match bit for bit, while
    // the amplitudes are compared within a tolerance.
    EXPECT_EQ(by_library.current_re, in_process.current_re);
  }
}

}  // namespace
}  // namespace trindle
