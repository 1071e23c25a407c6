// Building the on-the-fly template tables (`build_on_the_fly_template_tables`) of the colour-ordered
// model template with resolved spins and its six-gluon seed, over the validated template and its
// decoded catalogs, against validating the same template input (`validate_recurrence_template_input`),
// in the same run. Only the calls are timed: the input copy that validation consumes and the
// destruction of either result are not. Goal: building the tables at most 2x the validation.
#include <chrono>
#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/template_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct TablesBenchInput {
  RecurrenceTemplateInput input = test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true}));
  RecurrenceTemplate validated = validate_recurrence_template_input(input);
  TemplateCatalogView catalogs = decode_template_catalogs(validated.view());
  OnTheFlyProcessSeed seed = test::OnTheFlyTablesFixture().gluon_seed(6);
};

const TablesBenchInput& bench_input() {
  static const TablesBenchInput built;
  return built;
}

using BenchClock = std::chrono::steady_clock;

void BM_BuildTemplateTables(benchmark::State& state) {
  const TablesBenchInput& in = bench_input();
  for (auto _ : state) {
    const BenchClock::time_point start = BenchClock::now();
    OnTheFlyTemplateTables tables = build_on_the_fly_template_tables(in.validated.view(), in.catalogs, in.seed);
    const BenchClock::time_point end = BenchClock::now();
    benchmark::DoNotOptimize(tables);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_ValidateTemplate(benchmark::State& state) {
  const TablesBenchInput& in = bench_input();
  for (auto _ : state) {
    RecurrenceTemplateInput copy = in.input;
    const BenchClock::time_point start = BenchClock::now();
    RecurrenceTemplate validated = validate_recurrence_template_input(std::move(copy));
    const BenchClock::time_point end = BenchClock::now();
    benchmark::DoNotOptimize(validated);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

BENCHMARK(BM_BuildTemplateTables)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ValidateTemplate)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const TablesBenchInput& in = bench_input();
  const OnTheFlyTemplateTables tables = build_on_the_fly_template_tables(in.validated.view(), in.catalogs, in.seed);
  std::printf("model template: %zu transitions, %zu closures, %zu propagators; six-gluon seed: %zu source contracts\n",
              in.input.transitions.size(), in.input.closures.size(), in.input.propagators.size(),
              tables.source_contracts.size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "BM_BuildTemplateTables", "BM_ValidateTemplate",
                              "building the template tables / validating the template", 2);
  benchmark::Shutdown();
  return 0;
}
