// One selected helicity of the 6-gluon contracted fixture (symmetric-group colour payload) through
// the persisted route of its helicity-selector companion against the general contracted route,
// in the same run, on the same 65,536 points: the general route is the lane of the same process
// written without the companion, which evaluates a one-helicity selection over the primary plan.
// Both runtimes are loaded from artifacts of the recurrence artifact generator. The helicity is
// h48 (legs 4 and 5 positive), whose crossed legs 2 and 3 are the negative ones.
//
// The general route runs one pass (some 80 s on one core) after a warm-up on one lane tile; the
// persisted route three after a first pass, its values compared with the general route's.
//
// Beside them: the heap allocations of a call (the family released first, so that the call
// begins with a cold prepare, and on the retained family) with one lane tile of points and with
// 65,536 points, whose difference is what the tiles after the first allocate; the time of
// `prepare` on the retained family against a 4,096-point call of the persisted route.
//
// Goals: the persisted route at least 3x the general route's speed; no allocation after the
// first tile; `prepare` on a retained family under 1% of a 4,096-point call.
//
// When the persisted route fails (a lane without a family builder refuses it), its cases report
// the failure and are skipped, and the general route is timed alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "common/error.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "support/parton_kinematics.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kPersistedBenchGluons = 6;
constexpr std::uint32_t kPersistedBenchPoints = 65536;
constexpr std::uint32_t kPersistedBenchPreparePoints = 4096;
constexpr std::uint64_t kPersistedBenchSeed = 2027;
const std::string kPersistedBenchHelicity = "h48";

// The 6-gluon contracted process with and without its companion, loaded, and the points.
struct PersistedRouteBench {
  test::TempDir dir;
  std::unique_ptr<NativeRuntime> persisted;
  std::unique_ptr<NativeRuntime> general;
  std::vector<double> momenta;  // physical: point-major, incoming legs of positive energy
  std::vector<std::string> helicity{kPersistedBenchHelicity};
  // The general route's values of every point, once its case ran.
  std::vector<double> general_values;
  // Why the persisted route failed its first call, when it did.
  std::optional<std::string> failure;

  PersistedRouteBench() {
    test::RecurrenceArtifactSpec fixture;
    fixture.gluons = kPersistedBenchGluons;
    fixture.strategy = test::GluonRecurrenceStrategy::Contracted;
    fixture.color_payload = test::GluonColorPayload::SymmetricGroup;
    test::write_recurrence_artifact(dir / "general", fixture);
    fixture.helicity_selector_companion = true;
    test::write_recurrence_artifact(dir / "companion", fixture);
    general = load_native_runtime(dir / "general", std::nullopt);
    persisted = load_native_runtime(dir / "companion", std::nullopt);

    momenta = test::parton_physical_momenta(
        test::parton_points(kPersistedBenchGluons, kPersistedBenchPoints, kPersistedBenchSeed));
    try {
      std::vector<double> first(1);
      evaluate(*persisted, 1, first);
    } catch (const TrindleError& error) {
      failure = error.what();
    }
  }

  EvaluateRequest request(std::uint64_t points) const {
    EvaluateRequest out;
    out.momenta = std::span<const double>(momenta).first(points * kPersistedBenchGluons * 4);
    out.point_count = points;
    out.helicities = std::span<const std::string>(helicity);
    return out;
  }

  void evaluate(NativeRuntime& runtime, std::uint64_t points, std::span<double> values) const {
    runtime.evaluate(request(points), values.first(points));
  }

  DirectRecurrenceLane& persisted_lane() const {
    return dynamic_cast<RuntimeRecurrenceLane&>(persisted->recurrence_lane()).lane();
  }
};

PersistedRouteBench& persisted_route_bench() {
  static PersistedRouteBench bench;
  return bench;
}

bool skip_failed(benchmark::State& state, const PersistedRouteBench& bench) {
  if (!bench.failure) return false;
  state.SkipWithError(("the persisted route failed: " + *bench.failure).c_str());
  return true;
}

// The heap allocations of one call of `points` points, after `clear` when `cold`.
std::uint64_t persisted_call_allocations(PersistedRouteBench& bench, std::uint64_t points, bool cold,
                                         std::span<double> values) {
  if (cold) bench.persisted->clear();
  const std::uint64_t before = bench::allocations();
  bench.evaluate(*bench.persisted, points, values);
  return bench::allocations() - before;
}

void BM_PersistedRoute(benchmark::State& state) {
  PersistedRouteBench& bench = persisted_route_bench();
  if (skip_failed(state, bench)) return;
  std::vector<double> persisted(kPersistedBenchPoints);
  bench.evaluate(*bench.persisted, kPersistedBenchPoints, persisted);
  for (auto _ : state) {
    bench.evaluate(*bench.persisted, kPersistedBenchPoints, persisted);
    benchmark::DoNotOptimize(persisted.data());
  }
  // The values against the general route's (the goal: relative 1e-12), when its case ran.
  if (!bench.general_values.empty()) {
    double worst = 0.0;
    for (std::size_t p = 0; p < persisted.size(); ++p) {
      worst = std::max(worst, std::abs(persisted[p] - bench.general_values[p]) / std::abs(bench.general_values[p]));
    }
    state.counters["max_relative_difference"] = worst;
  }

  const std::uint64_t tile = bench.persisted_lane().point_tile();
  const std::uint64_t cold_tile = persisted_call_allocations(bench, tile, true, persisted);
  const std::uint64_t cold_all = persisted_call_allocations(bench, kPersistedBenchPoints, true, persisted);
  const std::uint64_t warm_tile = persisted_call_allocations(bench, tile, false, persisted);
  const std::uint64_t warm_all = persisted_call_allocations(bench, kPersistedBenchPoints, false, persisted);
  state.counters["lane_tile_points"] = static_cast<double>(tile);
  state.counters["cold_call_allocs"] = static_cast<double>(cold_all);
  state.counters["cold_allocs_after_first_tile"] = static_cast<double>(cold_all) - static_cast<double>(cold_tile);
  state.counters["warm_call_allocs"] = static_cast<double>(warm_all);
  state.counters["warm_allocs_after_first_tile"] = static_cast<double>(warm_all) - static_cast<double>(warm_tile);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPersistedBenchPoints);
}

// Warmed up on one lane tile only: a pass over every point takes minutes.
void BM_GeneralContractedRoute(benchmark::State& state) {
  PersistedRouteBench& bench = persisted_route_bench();
  std::vector<double> values(kPersistedBenchPoints);
  const std::uint64_t tile = dynamic_cast<RuntimeRecurrenceLane&>(bench.general->recurrence_lane()).lane().point_tile();
  bench.evaluate(*bench.general, std::min<std::uint64_t>(tile, kPersistedBenchPoints), values);
  for (auto _ : state) {
    bench.evaluate(*bench.general, kPersistedBenchPoints, values);
    benchmark::DoNotOptimize(values.data());
  }
  bench.general_values = std::move(values);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPersistedBenchPoints);
}

// A call of 4,096 points through the persisted route, on the retained family.
void BM_PersistedCall4096(benchmark::State& state) {
  PersistedRouteBench& bench = persisted_route_bench();
  if (skip_failed(state, bench)) return;
  std::vector<double> values(kPersistedBenchPreparePoints);
  bench.evaluate(*bench.persisted, kPersistedBenchPreparePoints, values);
  for (auto _ : state) {
    bench.evaluate(*bench.persisted, kPersistedBenchPreparePoints, values);
    benchmark::DoNotOptimize(values.data());
  }
}

// `prepare` of the retained family: the helicity and the tile of the last call.
void BM_RetainedPrepare(benchmark::State& state) {
  PersistedRouteBench& bench = persisted_route_bench();
  if (skip_failed(state, bench)) return;
  std::vector<double> values(kPersistedBenchPreparePoints);
  bench.evaluate(*bench.persisted, kPersistedBenchPreparePoints, values);
  DirectRecurrenceLane& lane = bench.persisted_lane();
  PersistedHelicityState& persisted = *lane.persisted_helicity();
  const PersistedHelicityCompanion& companion = lane.companion()->companion;
  const std::uint32_t resolved = persisted.family->resolved_helicity();
  const std::uint32_t points = persisted.last_tile_points;
  const std::uint64_t before = bench::allocations();
  for (auto _ : state) {
    PersistedHelicityFamily::prepare(persisted, companion.plan, companion.dispatch, resolved, points);
    benchmark::DoNotOptimize(persisted.family.get());
  }
  state.counters["allocs"] = static_cast<double>(bench::allocations() - before);
  state.counters["retained"] = persisted.success ? 1.0 : 0.0;
}

// The general route first: the persisted case compares its values with the general route's.
BENCHMARK(BM_GeneralContractedRoute)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PersistedRoute)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PersistedCall4096)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_RetainedPrepare)->Unit(benchmark::kNanosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto persisted = reporter.time_of("BM_PersistedRoute");
  const auto general = reporter.time_of("BM_GeneralContractedRoute");
  const auto call = reporter.time_of("BM_PersistedCall4096");
  const auto prepare = reporter.time_of("BM_RetainedPrepare");
  if (persisted && general) {
    std::printf("general / persisted route: %.2fx (goal: at least 3x)\n", *general / *persisted);
  } else {
    std::printf("general / persisted route: not measured (the persisted route failed or was filtered out)\n");
  }
  if (call && prepare) {
    std::printf("retained prepare / 4,096-point call: %.3g%% (goal: under 1%%)\n", 100.0 * *prepare / *call);
  }
  benchmark::Shutdown();
  return 0;
}
