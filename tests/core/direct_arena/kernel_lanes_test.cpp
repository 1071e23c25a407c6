// The wide kernels against the baseline: on generated gluon plans, every lane instruction set the
// host runs leaves bit-identical current and amplitude planes, over tiles of row groups and through
// the single-point flattened steps.
#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/lane_isa.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "recurrence/direct_plan/direct_backend.hpp"
#include "support/gluon_direct_plan.hpp"

namespace trindle {
namespace {

// 13 points: whole steps of 2, 4 and 8 points and a remainder under each set.
constexpr std::uint32_t kLaneTestPoints = 13;
constexpr std::uint32_t kLaneTestPitch = 16;

// A generated gluon plan, bound, with the tiles of kLaneTestPitch points that the backend's
// runs need (the fanout's private rows and unit factor included).
struct LaneTestGluon {
  test::GluonKernelPack pack;
  DirectRecurrencePlan plan;
  DirectExecutorBinding binding;
  DirectBackend backend;
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta, factor_re, factor_im;

  static std::vector<std::int32_t> helicities(std::uint32_t legs) {
    std::vector<std::int32_t> states(legs, 1);
    states[0] = states[legs - 1] = -1;
    return states;
  }

  explicit LaneTestGluon(std::uint32_t legs)
      : plan(DirectRecurrencePlan::from_parts(test::gluon_direct_plan_parts(helicities(legs)))),
        binding(pack.bind(plan)),
        backend(assemble_direct_backend(plan, binding)) {
    current_re.assign((std::uint64_t{plan.current_arena_components()} + backend.fanout.private_row_count) *
                          kLaneTestPitch,
                      0.0);
    current_im = current_re;
    amplitude_re.assign(kLaneTestPitch, 0.0);
    amplitude_im = amplitude_re;
    momenta.assign(plan.momentum_forms().size() * 4 * kLaneTestPitch, 0.0);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    for (std::uint32_t p = 0; p < kLaneTestPoints; ++p) {
      std::vector<std::array<double, 4>> legs_momenta(legs);
      for (auto& leg : legs_momenta) leg = {3.0 + next(), next(), next(), next()};
      test::fill_gluon_momentum_forms(plan, legs_momenta, kLaneTestPitch, p, momenta);
    }
    test::gluon_factor_planes(factor_re, factor_im);
  }

  std::vector<double> planes() const {
    std::vector<double> all = current_re;
    for (const auto* plane : {&current_im, &amplitude_re, &amplitude_im}) {
      all.insert(all.end(), plane->begin(), plane->end());
    }
    return all;
  }
};

// Every plane that all the plan's row groups, called one by one over kLaneTestPoints points,
// leave under one lane instruction set.
std::vector<double> gluon_row_planes_under(std::uint32_t legs, LaneIsa isa) {
  const ScopedLaneIsa scoped(isa);
  LaneTestGluon g(legs);
  const DirectWorkspaceView workspace{g.current_re.data(),   g.current_im.data(),   g.current_re.size(),
                                      g.amplitude_re.data(), g.amplitude_im.data(), g.amplitude_re.size(),
                                      kLaneTestPitch};
  const DirectMomentumView momentum_view{g.momenta.data(), g.momenta.size(),
                                         static_cast<std::uint32_t>(g.plan.momentum_forms().size()), 4,
                                         kLaneTestPitch};
  const DirectSplitPlanes factors{g.factor_re.data(), g.factor_im.data(),
                                  static_cast<std::uint32_t>(g.factor_re.size())};
  EXPECT_EQ(test::call_plan_row_groups(g.plan, g.binding, kLaneTestPoints, workspace, momentum_view, {}, factors), 0);
  return g.planes();
}

// The same for one point through the backend's flattened steps (interaction stages and fused
// fanout included).
std::vector<double> gluon_flat_planes_under(std::uint32_t legs, LaneIsa isa) {
  const ScopedLaneIsa scoped(isa);
  LaneTestGluon g(legs);
  EXPECT_FALSE(g.backend.stages.empty()) << legs << " legs";
  const DirectBackendArena arena{g.current_re, g.current_im, g.amplitude_re, g.amplitude_im, g.momenta, {}, {},
                                 g.factor_re,  g.factor_im,
                                 static_cast<std::uint32_t>(g.plan.momentum_forms().size()), kLaneTestPitch, 4};
  g.backend.execute(g.plan, g.binding, arena, 1);
  return g.planes();
}

TEST(DirectKernelLanes, EveryAvailableSetGivesTheBaselineBitsOnGluonPlans) {
  using PlanesUnder = std::vector<double> (*)(std::uint32_t, LaneIsa);
  for (const PlanesUnder run : {gluon_row_planes_under, gluon_flat_planes_under}) {
    for (const std::uint32_t legs : {4u, 5u, 6u}) {
      const std::vector<double> baseline = run(legs, LaneIsa::baseline);
      ASSERT_NE(baseline[baseline.size() - 2 * kLaneTestPitch], 0.0) << legs << " legs: no amplitude";
      for (const LaneIsa isa : {LaneIsa::avx2, LaneIsa::avx512}) {
        if (!lane_isa_available(isa)) continue;
        const std::vector<double> wide = run(legs, isa);
        ASSERT_EQ(wide.size(), baseline.size());
        EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), wide.size() * sizeof(double)), 0)
            << legs << " legs, lane set " << static_cast<int>(isa);
      }
    }
  }
}

// A narrow point takes AVX2 in place of AVX-512 and leaves the other sets as they are, on its own
// thread only; scopes nest.
TEST(DirectKernelLanes, ANarrowPointTakesAvx2InPlaceOfAvx512OnItsThread) {
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    SCOPED_TRACE(static_cast<int>(isa));
    const LaneIsa narrowed = isa == LaneIsa::avx512 ? LaneIsa::avx2 : isa;
    EXPECT_EQ(one_point_lane_isa(), isa);
    {
      const NarrowPointScope narrow(true);
      EXPECT_EQ(one_point_lane_isa(), narrowed);
      LaneIsa elsewhere = LaneIsa::baseline;
      std::thread([&] { elsewhere = one_point_lane_isa(); }).join();
      EXPECT_EQ(elsewhere, isa);
      {
        const NarrowPointScope wide(false);
        EXPECT_EQ(one_point_lane_isa(), isa);
      }
      EXPECT_EQ(one_point_lane_isa(), narrowed);
    }
    EXPECT_EQ(one_point_lane_isa(), isa);
  }
}

}  // namespace
}  // namespace trindle
