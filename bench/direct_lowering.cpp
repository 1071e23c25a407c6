// The direct lowering of the generated 8-gluon all-helicity programs, each against plan
// construction (`from_parts`) of the parts it produces, timed in the same run:
//   lower_default/8     the topology-replay program (256 helicities), default options;
//   dispatch_entry/8    the all-flow-union program with its helicity dispatch;
//   from_parts/...      building and validating the plan from the lowered parts alone.
// Goals: the default lowering at most 3 times its plan construction, the helicity-dispatch entry at
// most 4 times.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;
using namespace trindle::test;

// Times two lowering paths on generated programs and prints each one's cost as a multiple of
// rebuilding a plan from already lowered parts. main prepares both programs and their parts before
// anything is timed, then registers benchmarks that hold pointers to those locals, so they must
// outlive the run. Once the run ends, the reporter is asked for times by registered name and the
// ratios are formed.
constexpr std::uint32_t kBenchGluons = 8;

// The program is built beforehand, so an iteration covers lowering it and destroying the resulting
// plan. DoNotOptimize keeps the otherwise unused result from being discarded.
void BM_LowerDefault(benchmark::State& state, const GluonLoweringCase* gluon) {
  for (auto _ : state) {
    DirectRecurrencePlan plan = gluon->in.plan(gluon->program);
    benchmark::DoNotOptimize(plan.runtime_layout_digest().data());
  }
}

void BM_DispatchEntry(benchmark::State& state, const GluonLoweringCase* gluon) {
  for (auto _ : state) {
    LoweredHelicityDispatchPlan lowered = gluon->in.dispatch_plan(gluon->program);
    benchmark::DoNotOptimize(lowered.dispatch.split_row_groups.data());
  }
}

void BM_FromParts(benchmark::State& state, const DirectRecurrencePlanParts* parts) {
  for (auto _ : state) {
    state.PauseTiming();
    // from_parts takes its parts by move, so each iteration needs a fresh copy; the clock is
    // stopped while it is made.
    DirectRecurrencePlanParts copy = *parts;
    state.ResumeTiming();
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(copy));
    benchmark::DoNotOptimize(plan.runtime_layout_digest().data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const GluonLoweringCase replay = gluon_lowering_case(kBenchGluons, RecurrenceStrategy::TopologyReplay);
  const GluonLoweringCase all_flow = gluon_lowering_case(kBenchGluons, RecurrenceStrategy::AllFlowUnion);
  const DirectRecurrencePlanParts replay_parts = replay.in.parts(replay.program).parts;
  const DirectRecurrencePlanParts all_flow_parts = all_flow.in.parts(all_flow.program).parts;
  std::printf("topology-replay: %zu currents, %zu contributions, %zu closures; all-flow-union: %zu currents, %zu "
              "contributions, %llu helicities\n",
              replay_parts.currents.size(), replay_parts.contributions.size(), replay_parts.closures.size(),
              all_flow_parts.currents.size(), all_flow_parts.contributions.size(),
              static_cast<unsigned long long>(all_flow_parts.retained_helicities));

  // These names are also the lookup keys given to ratio below, so a rename has to be made in both
  // places.
  benchmark::RegisterBenchmark("lower_default/8", BM_LowerDefault, &replay)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("from_parts/replay/8", BM_FromParts, &replay_parts)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("dispatch_entry/8", BM_DispatchEntry, &all_flow)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("from_parts/all_flow/8", BM_FromParts, &all_flow_parts)->Unit(benchmark::kMicrosecond);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Yields a quotient only when both times exist, so a missing measurement skips its printed line
  // instead of dereferencing an empty optional. With 600 for the lowering and 240 for construction
  // it gives 2.50.
  const auto ratio = [&](const char* lowering, const char* construction) -> std::optional<double> {
    const auto a = reporter.time_of(lowering);
    const auto b = reporter.time_of(construction);
    if (!a || !b) return std::nullopt;
    return *a / *b;
  };
  if (const auto r = ratio("lower_default/8", "from_parts/replay/8")) {
    std::printf("default lowering / plan construction: %.2f (goal: at most 3)\n", *r);
  }
  if (const auto r = ratio("dispatch_entry/8", "from_parts/all_flow/8")) {
    std::printf("helicity-dispatch entry / plan construction: %.2f (goal: at most 4)\n", *r);
  }
  benchmark::Shutdown();
  return 0;
}
