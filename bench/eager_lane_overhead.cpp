// The eager lane's plain route against its own steps called directly, in one run, on the
// e+ e- -> mu+ mu- lane (native QED kernels of the tests' making) over 65,536 random points:
// - (a) `DirectEagerLane::evaluate`: the entry's checks, the input fill, the parameter workspace,
//   the eager Direct-Arena and the scaling;
// - (b) the same steps by hand on a second evaluation state: `EagerLaneInputs::fill_inputs`,
//   `DirectEagerLane::prepare_workspace`, `eager_direct_evaluate` and one scaling pass.
// - (c) `DirectEagerLane::resolve_amplitude_buffer` without selections: the same run keeping
//   every amplitude, then the values per point, helicity and colour component.
// - on the colour-replay plan of the tests' colour-ordered φ³ (native φ³ kernels, M = 2 mappings):
//   (d) the lane's colour replay, (e) the plain route of the same plan on a lane without replay.
// Goals: (b) / (a) at least 0.95 (the lane adds at most about 5%); (c) / (a) at most 1.3;
// (d) / (M (e)) at most 1.15. Without a C compiler the benchmarks are skipped.
#include <complex>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "direct_arena/eager/eager_evaluation.hpp"
#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/lane/input_fill.hpp"
#include "momentum/momenta.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/two_to_two_points.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kPoints = 65'536;

// The bench `T`, made on first use; none (the benchmark skipped) when it cannot be made or has no
// C compiler for its native kernels.
template <typename T>
T* made_once(benchmark::State& bench_state) {
  try {
    static T bench;
    if (bench.kernels.entries.empty()) {
      bench_state.SkipWithError("no C compiler for the native kernels");
      return nullptr;
    }
    return &bench;
  } catch (const std::exception& error) {
    bench_state.SkipWithError(error.what());
    return nullptr;
  }
}

// The lane, a second evaluation state with input planes of its own, and the batch.
struct LaneBench {
  LaneBench()
      : kernels(test::ee_mumu_process_kernels()),
        fixture(test::decoded_ee_mumu_process(), kernels),
        flat(test::flat_momenta(test::random_two_to_two_points(kPoints, 0.0, 2026))),
        view(MomentumBatch::validated_view(flat, kPoints, 4, std::nullopt)),
        output(kPoints) {
    std::vector<std::complex<double>> parameters(fixture.runtime_parameters.begin(), fixture.runtime_parameters.end());
    state = test::eager_process_evaluation_state(fixture.process, kernels, parameters);
    for (std::uint64_t p = 0; p < fixture.runtime_parameters.size(); ++p) projection.push_back({p, std::nullopt, p});
  }

  test::EagerProcessKernels kernels;
  test::LaneFixture fixture;
  std::vector<double> flat;
  ValidatedMomentumView view;
  std::vector<double> output;
  EagerDirectEvaluationState state;
  EagerLaneInputs inputs;
  std::vector<EagerParameterProjection> projection;
};

// The colour-replay plan's lanes, with and without the replay, and the batch.
struct ReplayBench {
  ReplayBench()
      : kernels(test::phi3_process_kernels()),
        replay(test::decoded_colored_phi3_color_replay(), kernels),
        plain(test::decoded_colored_phi3_color_replay(), kernels),
        flat(test::flat_momenta(test::random_two_to_two_points(kPoints, 0.5, 2027))),
        view(MomentumBatch::validated_view(flat, kPoints, 4, std::nullopt)),
        output(kPoints) {
    replay.attach_replay(test::LaneReplay::Color);
    mappings = replay.identity.color_topology_replay_contract.label_permutations.size();
  }

  test::EagerProcessKernels kernels;
  test::LaneFixture replay;
  test::LaneFixture plain;
  std::vector<double> flat;
  ValidatedMomentumView view;
  std::vector<double> output;
  std::size_t mappings = 0;
};


std::optional<std::size_t> replay_mappings;

// (d) The colour replay; (e) the plain route of the same plan.
void BM_ColorReplay(benchmark::State& bench_state) {
  ReplayBench* b = made_once<ReplayBench>(bench_state);
  if (b == nullptr) return;
  replay_mappings = b->mappings;
  const EagerCallInputs call = b->replay.call();
  for (auto _ : bench_state) {
    b->replay.lane->evaluate(call, b->view, b->output);
    benchmark::DoNotOptimize(b->output.data());
  }
}

void BM_ReplayPlanPlain(benchmark::State& bench_state) {
  ReplayBench* b = made_once<ReplayBench>(bench_state);
  if (b == nullptr) return;
  const EagerCallInputs call = b->plain.call();
  for (auto _ : bench_state) {
    b->plain.lane->evaluate(call, b->view, b->output);
    benchmark::DoNotOptimize(b->output.data());
  }
}


// (a) The lane's plain route.
void BM_LaneEvaluate(benchmark::State& bench_state) {
  LaneBench* b = made_once<LaneBench>(bench_state);
  if (b == nullptr) return;
  const EagerCallInputs call = b->fixture.call();
  for (auto _ : bench_state) {
    b->fixture.lane->evaluate(call, b->view, b->output);
    benchmark::DoNotOptimize(b->output.data());
  }
}

// (b) The steps by hand.
void BM_StepsDirect(benchmark::State& bench_state) {
  LaneBench* b = made_once<LaneBench>(bench_state);
  if (b == nullptr) return;
  const EagerCallInputs call = b->fixture.call();
  const test::LaneFixture& fixture = b->fixture;
  const EagerRuntimeInputView runtime = eager_runtime_input_view(fixture.identity);
  for (auto _ : bench_state) {
    b->inputs.fill_inputs(runtime, b->view);
    DirectEagerLane::prepare_workspace(b->projection, b->projection.size(), call.runtime_parameters, b->state.parameters);
    b->state.initial_values.swap(b->inputs.value_workspace);
    b->state.momenta.swap(b->inputs.momentum_input);
    b->state.reduced.resize(kPoints);
    eager_direct_evaluate(b->state, kPoints);
    b->state.initial_values.swap(b->inputs.value_workspace);
    b->state.momenta.swap(b->inputs.momentum_input);
    for (std::uint64_t p = 0; p < kPoints; ++p) b->output[p] = b->state.reduced[p] * call.global_scale_factor;
    benchmark::DoNotOptimize(b->output.data());
  }
}

// (c) The resolved values of every helicity and colour component.
void BM_LaneResolve(benchmark::State& bench_state) {
  LaneBench* b = made_once<LaneBench>(bench_state);
  if (b == nullptr) return;
  const EagerCallInputs call = b->fixture.call();
  ResolvedValues resolved;
  for (auto _ : bench_state) {
    b->fixture.lane->resolve_amplitude_buffer(call, b->view, nullptr, nullptr, resolved);
    benchmark::DoNotOptimize(resolved.values.data());
  }
}

BENCHMARK(BM_LaneEvaluate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LaneResolve)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StepsDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColorReplay)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReplayPlanPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto lane = reporter.time_of("BM_LaneEvaluate");
  const auto direct = reporter.time_of("BM_StepsDirect");
  const auto resolve = reporter.time_of("BM_LaneResolve");
  const auto color_replay = reporter.time_of("BM_ColorReplay");
  const auto replay_plain = reporter.time_of("BM_ReplayPlanPlain");
  if (lane) std::printf("  %-34s %9.2f ms\n", "(a) lane evaluate", *lane * 1e3);
  if (direct) std::printf("  %-34s %9.2f ms\n", "(b) steps called directly", *direct * 1e3);
  if (resolve) std::printf("  %-34s %9.2f ms\n", "(c) lane resolved values", *resolve * 1e3);
  if (lane && direct) {
    std::printf("(b) / (a): %.2f ms / %.2f ms = %.3f (goal: at least 0.95)\n", *direct * 1e3, *lane * 1e3,
                *direct / *lane);
  }
  if (lane && resolve) {
    std::printf("(c) / (a): %.2f ms / %.2f ms = %.3f (goal: at most 1.3)\n", *resolve * 1e3, *lane * 1e3,
                *resolve / *lane);
  }
  if (color_replay) std::printf("  %-34s %9.2f ms\n", "(d) colour replay", *color_replay * 1e3);
  if (replay_plain) std::printf("  %-34s %9.2f ms\n", "(e) its plan, plain route", *replay_plain * 1e3);
  if (color_replay && replay_plain && replay_mappings) {
    const double m = static_cast<double>(*replay_mappings);
    std::printf("(d) / (M (e)), M = %zu: %.2f ms / %.2f ms = %.3f (goal: at most 1.15)\n", *replay_mappings,
                *color_replay * 1e3, m * *replay_plain * 1e3, *color_replay / (m * *replay_plain));
  }
  benchmark::Shutdown();
  return 0;
}
