// The profiled totals of a recurrence lane against its plain evaluation, in the same run: the
// 6-gluon topology-replay lane (one MHV helicity replayed onto all 120 orderings) on 65,536
// points in tiles of 256. The profile runs the same plan through the profiled direct runs, reads
// the clock around each tile's momentum fill and accumulation and snapshots the lane's counters
// twice. Each pass is timed after a first call; best of several passes.
//
// Goal: evaluate time / profile time at least 0.95.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "gluon_lane_metadata.hpp"
#include "gluon_plans.hpp"
#include "support/gluon_direct_plan.hpp"

namespace {

using namespace trindle;
using ProfileBenchClock = std::chrono::steady_clock;

constexpr std::uint32_t kProfileBenchGluons = 6;
constexpr std::uint32_t kProfileBenchPoints = 65536;
constexpr std::uint32_t kProfileBenchTile = 256;
constexpr int kProfileBenchPasses = 5;

DirectRecurrenceLane profile_bench_lane(const test::GluonKernelPack& pack, std::uint32_t flows) {
  DirectRecurrencePlan plan = bench::gluon_road_plan(bench::GluonRoad::Replay, kProfileBenchGluons, kProfileBenchTile);
  DirectExecutorBinding binding = pack.bind(plan);
  auto pool = std::make_shared<ProcessExecutorPool>();
  pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, nullptr, std::move(binding)}, std::move(pool)};
  std::vector<std::uint32_t> flow_ids(flows);
  std::iota(flow_ids.begin(), flow_ids.end(), 0U);
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {}, {}, std::move(flow_ids), {bench::gluon_mhv_mask(kProfileBenchGluons)},
                                     std::nullopt, std::nullopt);
}

// Per point, the legs' massless momenta, of random energies and directions (the currents need
// finite propagators only, not momentum conservation).
std::vector<PointLegs> profile_bench_points() {
  std::mt19937_64 engine(20251);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  std::vector<PointLegs> points(kProfileBenchPoints, PointLegs(kProfileBenchGluons));
  for (PointLegs& legs : points) {
    for (FourMomentum& leg : legs) {
      const double e = 0.5 + draw(engine);
      const double cos_theta = 2.0 * draw(engine) - 1.0;
      const double phi = 6.283185307179586 * draw(engine);
      const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
      leg = {e, e * sin_theta * std::cos(phi), e * sin_theta * std::sin(phi), e * cos_theta};
    }
  }
  return points;
}

double profile_bench_best(const std::function<void()>& pass) {
  double best = 0.0;
  for (int i = 0; i < kProfileBenchPasses; ++i) {
    const auto start = ProfileBenchClock::now();
    pass();
    const double seconds = std::chrono::duration<double>(ProfileBenchClock::now() - start).count();
    best = i == 0 ? seconds : std::min(best, seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const test::GluonKernelPack pack;
  const auto flows = static_cast<std::uint32_t>(test::gluon_orderings(kProfileBenchGluons).size());
  DirectRecurrenceLane lane = profile_bench_lane(pack, flows);
  const ResolvedPhysicsMetadata metadata = bench::gluon_lane_metadata(kProfileBenchGluons, false);
  const std::vector<PointLegs> points = profile_bench_points();
  const ValidatedMomentumView view = check_point_leg_count(points, kProfileBenchGluons);
  const RecurrenceCallInputs call{&metadata, {}, 1.0};

  std::vector<double> plain(kProfileBenchPoints);
  ProfiledTotals profiled;
  const auto evaluate_pass = [&] { lane.evaluate(call, view, std::nullopt, std::nullopt, plain); };
  const auto profile_pass = [&] { profiled = lane.profile_totals(call, points); };
  evaluate_pass();  // the first calls size what the lane keeps
  profile_pass();
  const double evaluate_seconds = profile_bench_best(evaluate_pass);
  const double profile_seconds = profile_bench_best(profile_pass);
  double deviation = 0.0;
  for (std::uint32_t p = 0; p < kProfileBenchPoints; ++p) {
    deviation = std::max(deviation, std::abs(profiled.totals[p] - plain[p]) / std::abs(plain[p]));
  }
  benchmark::DoNotOptimize(plain.data());
  const double ratio = evaluate_seconds / profile_seconds;
  std::printf("recurrence profile vs evaluate, %u-gluon topology replay (%u flows), %u points, tile %llu, best of %d"
              " passes after a first call\n",
              kProfileBenchGluons, flows, kProfileBenchPoints, static_cast<unsigned long long>(lane.point_tile()),
              kProfileBenchPasses);
  std::printf("evaluate %10.0f points/s  profile %10.0f points/s  ratio %.3f (goal >= 0.95: %s)"
              "  max relative difference %.1e\n",
              kProfileBenchPoints / evaluate_seconds, kProfileBenchPoints / profile_seconds, ratio,
              ratio >= 0.95 ? "met" : "MISSED", deviation);
  std::printf("profile: schedule %.4f s of wall %.4f s, accumulation %.4f s, momentum fill %.4f s + forms %.4f s\n",
              profiled.profile.recurrence_schedule_time_s, profiled.profile.wall_time_s,
              profiled.profile.reduction_time_s, profiled.profile.momentum_input_setup_time_s,
              profiled.profile.recurrence_momentum_fill_time_s);
  return 0;
}
