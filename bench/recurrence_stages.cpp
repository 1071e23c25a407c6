// The stages of one construction lane from a prepared source phase: g^5 to g^8 in one colour
// ordering with every helicity, and the all-flow union of g^5 to g^7 (every ordering, each word
// ending at one anchor), with telemetry on, and the largest of each family again with telemetry off.
// Prints ns per candidate parent pair visited and per contribution. Goals: ns per pair grows at most
// 1.3x from the smallest to the largest n of each family; telemetry costs at most 5%.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/construct/stage_construction.hpp"
#include "support/construction_driver.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

struct StageCase {
  std::string name;
  test::PreparedConstruction prepared;  // after the source phase and the structure
  PendingConstructionState sources;     // the pending state the stages start from
  std::uint64_t pairs = 0;              // visited per run
  std::uint64_t contributions = 0;      // attempted per run
};

std::map<std::string, StageCase>& cases() {
  static std::map<std::string, StageCase> built;
  return built;
}

void add_case(const std::string& name, RecurrenceBuilderInput input, test::ModelOptions options) {
  StageCase c{name, test::prepare_construction(std::move(input), options), {}};
  test::run_source_phase_and_structure(c.prepared);
  c.sources = c.prepared.state;
  for (const StageConstructionDiagnostics& d : test::run_stages(c.prepared)) {
    c.pairs += d.parent_pair_count;
    c.contributions += d.contribution_attempt_count;
  }
  cases().emplace(name, std::move(c));
}

void run_case(benchmark::State& state, StageCase& c, bool telemetry) {
  for (auto _ : state) {
    state.PauseTiming();
    c.prepared.state = c.sources;
    c.prepared.reflection_certificates.clear();
    c.prepared.telemetry = {};
    state.ResumeTiming();
    benchmark::DoNotOptimize(test::run_stages(c.prepared, {.telemetry = telemetry}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::vector<std::string> ordering;
  std::vector<std::string> union_family;
  for (std::uint32_t n = 5; n <= 8; ++n) {
    ordering.push_back("one-ordering/g" + std::to_string(n));
    add_case(ordering.back(), test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay, 1),
             {.prepared_closures = true, .resolved_spins = true});
  }
  for (std::uint32_t n = 5; n <= 7; ++n) {
    union_family.push_back("all-flow-union/g" + std::to_string(n));
    add_case(union_family.back(), test::gluon_builder_input(n, RecurrenceStrategy::AllFlowUnion, std::nullopt, true),
             {.prepared_closures = true});
  }
  for (auto& [name, c] : cases()) {
    benchmark::RegisterBenchmark(name.c_str(), [&c = c](benchmark::State& s) { run_case(s, c, true); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::string& name : {ordering.back(), union_family.back()}) {
    benchmark::RegisterBenchmark((name + "/telemetry-off").c_str(),
                                 [&c = cases().at(name)](benchmark::State& s) { run_case(s, c, false); })
        ->Unit(benchmark::kMillisecond);
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto per_pair = [&](const std::string& name) -> std::optional<double> {
    const auto time = reporter.time_of(name);
    if (!time) return std::nullopt;
    const StageCase& c = cases().at(name);
    std::printf("%-24s %10llu pairs %10llu contributions: %7.1f ns per pair, %7.1f ns per contribution\n",
                name.c_str(), static_cast<unsigned long long>(c.pairs),
                static_cast<unsigned long long>(c.contributions), *time * 1e9 / static_cast<double>(c.pairs),
                *time * 1e9 / static_cast<double>(c.contributions));
    return *time * 1e9 / static_cast<double>(c.pairs);
  };
  for (const auto* family : {&ordering, &union_family}) {
    std::optional<double> first;
    std::optional<double> last;
    for (const std::string& name : *family) {
      const auto value = per_pair(name);
      if (!first) first = value;
      last = value;
    }
    if (first && last) {
      std::printf("%s: ns per pair, largest over smallest n: %.2f (goal: at most 1.3)\n",
                  family->front().substr(0, family->front().find('/')).c_str(), *last / *first);
    }
  }
  for (const std::string& name : {ordering.back(), union_family.back()}) {
    trindle::bench::print_ratio(reporter, name, name + "/telemetry-off", (name + ": telemetry on / off").c_str(), 1.05);
  }
  benchmark::Shutdown();
  return 0;
}
