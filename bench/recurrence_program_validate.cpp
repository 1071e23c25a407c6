// Validating a constructed recurrence program (`RecurrenceProgram::validate`), against copying the
// same tables in the same run: the generated contracted-colour gluon program of about a million
// contributions, and the next larger one (about twice the contributions). Goals: validation at most
// 3 times the copy; the doubled program at most 2.2 times the time.
#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// The smaller program has this many gluons and the larger one has one more, so 16 and 17.
// `generated_program` also counts its array index from this value.
constexpr std::uint32_t kBenchGluons = 16;

// The first call builds both programs, whichever one it asks for, and they then live until the
// process ends. `gluons` must be `kBenchGluons` or `kBenchGluons + 1`: 16 - 16 picks entry 0 and
// 17 - 16 entry 1, and there is no third entry.
const RecurrenceProgram& generated_program(std::uint32_t gluons) {
  static const RecurrenceProgram programs[] = {
      test::gluon_lowering_case(kBenchGluons, RecurrenceStrategy::ContractedColorUnion).program,
      test::gluon_lowering_case(kBenchGluons + 1, RecurrenceStrategy::ContractedColorUnion).program};
  return programs[gluons - kBenchGluons];
}

void validate(benchmark::State& state, std::uint32_t gluons) {
  const RecurrenceProgram& program = generated_program(gluons);
  for (auto _ : state) {
    program.validate();
    // Makes the compiler assume that memory may have changed, so it cannot treat the tables as
    // constant and fold repeated validations into one.
    benchmark::ClobberMemory();
  }
}

void BM_CopyTables(benchmark::State& state) {
  const RecurrenceProgram& program = generated_program(kBenchGluons);
  for (auto _ : state) {
    RecurrenceProgram copy = program;
    benchmark::DoNotOptimize(copy.contributions.data());
    // Moving the tables into `released` lets its destructor free them while the clock is stopped,
    // so the figure is for the copy and not the release. `copy` itself is destroyed at the end of
    // the loop body, after timing has resumed.
    state.PauseTiming();
    { RecurrenceProgram released = std::move(copy); }
    state.ResumeTiming();
  }
}

void BM_Validate(benchmark::State& state) { validate(state, kBenchGluons); }
void BM_ValidateDoubled(benchmark::State& state) { validate(state, kBenchGluons + 1); }
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ValidateDoubled)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CopyTables)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Printing the sizes also builds both programs here, ahead of the benchmarks.
  for (const std::uint32_t gluons : {kBenchGluons, kBenchGluons + 1}) {
    const RecurrenceProgram& program = generated_program(gluons);
    std::printf("%u gluons: %zu currents, %zu contributions, %zu closure terms\n", gluons, program.currents.size(),
                program.contributions.size(), program.closure_terms.size());
  }
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "BM_Validate", "BM_CopyTables", "validate / copy of the same tables", 3);
  trindle::bench::print_ratio(reporter, "BM_ValidateDoubled", "BM_Validate", "validate, doubled program / program", 2.2);
  // Gives the growth in input beside the growth in time, since the goal of 2.2 assumes that one
  // more gluon gives about twice the contributions.
  std::printf("(the doubled program has %.2f times the contributions)\n",
              static_cast<double>(generated_program(kBenchGluons + 1).contributions.size()) /
                  static_cast<double>(generated_program(kBenchGluons).contributions.size()));
  benchmark::Shutdown();
  return 0;
}
