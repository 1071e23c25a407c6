// The direct lowering's phases (liveness, selector domains, momentum forms, exact factors, row
// drafts, sorting, proof groups, current rows, row groups, destinations, helicities) over a
// generated program of N contributions: sixteen legs, N propagated currents each joining two legs
// with its own factor, each closed with a third leg into its own destination. Lowering is linear
// up to the ordered maps: the run at 2N should take about twice the run at N.
#include <benchmark/benchmark.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"

namespace {

using namespace trindle;
using namespace trindle::test;

RecurrenceProgram generated_lowering_program(std::uint32_t contributions) {
  constexpr std::uint32_t legs = 16;
  LoweringProgramBuilder builder(RecurrenceStrategy::TopologyReplay, 1);
  for (std::uint32_t slot = 0; slot < legs; ++slot) builder.source(slot);
  for (std::uint32_t k = 0; k < contributions; ++k) {
    const std::uint32_t a = k % legs;
    const std::uint32_t b = (a + 1 + (k / legs) % (legs - 2)) % legs;
    std::uint32_t third = (std::max(a, b) + 1) % legs;
    while (third == a || third == b) third = (third + 1) % legs;
    const std::uint32_t joined = builder.propagated({{a, b}}, lowering_exact(1 + k % 97, k % 5));
    builder.closure({joined, third}, builder.destination(0));
  }
  std::vector<RecurrenceSourceState> states;
  std::vector<std::int32_t> public_values;
  for (std::uint32_t slot = 0; slot < legs; ++slot) {
    states.push_back({slot, 0});
    public_values.push_back(1);
  }
  builder.resolved_helicity(std::move(states), std::move(public_values));
  return builder.build();
}

void BM_DirectLoweringPhases(benchmark::State& state) {
  const RecurrenceProgram program = generated_lowering_program(static_cast<std::uint32_t>(state.range(0)));
  const LoweringTemplate tmpl;
  const RecurrenceTemplateView view = tmpl.view();
  const PreparedDirectTemplateMapping mapping = lowering_mapping();
  for (auto _ : state) {
    LoweredPhases out = run_lowering_phases(program, view, mapping);
    benchmark::DoNotOptimize(out.row_groups.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DirectLoweringPhases)->Arg(100000)->Arg(200000)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
