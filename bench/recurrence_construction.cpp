// Whole constructions with construct_recurrence_program: g^4 to g^8 in topology replay, g^4 to g^7
// in the all-flow union, and q qbar + (n - 2) gluons for n = 4 to 7 in topology replay and
// contracted colour, telemetry on; the largest gluon and quark cases again with telemetry off.
// Prints, per process and n, the time, the eight timed construction slots, the program's table
// sizes, the candidate parent pairs and the growth t(n)/t(n - 1) against the pairs'. Goals: time
// grows at most 1.5x faster than the candidate pairs; telemetry costs at most 5%; constructing
// g^7 and q qbar g^5 (topology replay) takes at most 20x the default lowering of the same program.
// And the colour projection with its certificate body, on one-sector g^5 to g^8 programs whose
// closure complements are doubled by twin colour states (so that they project): linear in the live
// contributions, the time growing at most 1.15x as fast as they do (2.3x for twice as many).
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/construct/color_projection_certificate.hpp"
#include "recurrence/construct/program_construction.hpp"
#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/construction_driver.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// The template is validated on the first call and kept until the program ends, so the
// constructions and lowerings that call this share one model. add_case calls it before the
// benchmarks run, which keeps validation out of the timed loops.
const RecurrenceTemplate& model() {
  static const RecurrenceTemplate t = validate_recurrence_template_input(
      test::template_input_of(test::colour_ordered_model_template({.prepared_closures = true, .resolved_spins = true})));
  return t;
}

// One process with the figures the final report needs. The telemetry and the three sizes come from
// the single untimed run in add_case, and the times come from the reporter. The program itself is
// not kept.
struct ConstructionCase {
  std::string family;
  std::uint32_t n = 0;
  std::unique_ptr<RecurrenceProcess> process;
  ConstructionTelemetry telemetry;  // of one run with telemetry on
  std::size_t currents = 0;
  std::size_t contributions = 0;
  std::size_t closure_terms = 0;
};

// The registered benchmarks hold references to elements of this map until they run. A std::map
// keeps its elements in place when others are inserted, which a vector would not guarantee.
std::map<std::string, ConstructionCase>& cases() {
  static std::map<std::string, ConstructionCase> built;
  return built;
}

// Returns the name that serves both as the key in cases() and as the benchmark's name, so the
// report can look up one from the other: family "g-topology-replay" with n = 5 gives
// "g-topology-replay/n5". A name added twice would keep its first case, since emplace does not
// replace.
std::string add_case(const std::string& family, std::uint32_t n, RecurrenceBuilderInput input) {
  ConstructionCase c{family, n, std::make_unique<RecurrenceProcess>(parse_recurrence_builder_input(std::move(input))), {}};
  // This run must come before the move into the map below. The process stays at the same address
  // through that move, because only the pointer to it changes hands.
  const ConstructionResult result = construct_recurrence_program(*c.process, model(), nullptr, true);
  c.telemetry = result.telemetry;
  c.currents = result.program.currents.size();
  c.contributions = result.program.contributions.size();
  c.closure_terms = result.program.closure_terms.size();
  const std::string name = family + "/n" + std::to_string(n);
  cases().emplace(name, std::move(c));
  return name;
}

// Each result is a temporary that dies inside the loop body, so the measured time includes
// releasing the constructed program as well as building it.
void run_case(benchmark::State& state, const ConstructionCase& c, bool telemetry) {
  for (auto _ : state) benchmark::DoNotOptimize(construct_recurrence_program(*c.process, model(), nullptr, telemetry));
}

// The default lowering of the case's program, on the model's bindings mapped to the gluon pack.
void run_lowering(benchmark::State& state, const ConstructionCase& c) {
  // The program is constructed once, before the loop, and without telemetry, so that only the
  // lowering is timed.
  const RecurrenceProgram program = construct_recurrence_program(*c.process, model(), nullptr, false).program;
  Sha256Digest catalog{};
  catalog.fill(3);
  // The mapping is made with the same catalog digest that the lowering call receives below; change
  // the two together.
  const PreparedDirectTemplateMapping mapping = test::constructed_gluon_mapping(model().view(), catalog);
  Sha256Digest schedule{};
  schedule.fill(5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lower_direct_plan_default(program, model().view(), mapping, schedule,
                                                       model().view().prepared_pack_digest, catalog, 4, 64));
  }
}

// A projecting program: one sector of g^n, its closure complements doubled by twins.
struct ProjectionCase {
  // The projection reads its currents and colour states from here, so this has to stay alive
  // together with the closures that were derived from it.
  test::PreparedConstruction prepared;
  PendingClosureMap closures;
  // The size measure that the time growth is held against, counted once by add_projection_case.
  std::uint64_t live_contributions = 0;
};

// Filled while benchmarks are being registered: the one for n = 5 already holds a reference when n
// = 6 is inserted. That is sound because insertion into a std::map leaves existing elements where
// they are.
std::map<std::uint32_t, ProjectionCase>& projection_cases() {
  static std::map<std::uint32_t, ProjectionCase> built;
  return built;
}

// Runs the construction phases in order up to the closures, doubles the closure complements and
// projects once as a check. Each phase works on what the earlier ones left in c.prepared, so the
// calls cannot be reordered.
void add_projection_case(std::uint32_t n) {
  ProjectionCase c{test::prepare_construction(test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay, 1),
                                              {.prepared_closures = true, .resolved_spins = true}),
                   {}, 0};
  test::run_source_phase_and_structure(c.prepared);
  const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c.prepared, {.telemetry = false});
  // The closure phase takes the diagnostics returned by the stages, so they have to be kept in a
  // variable until this call.
  const ClosurePhaseResult phase = test::run_closure_phase(c.prepared, {.telemetry = false, .stages = stages});
  std::map<std::uint32_t, std::uint32_t> twins;
  c.closures = test::double_closure_complements(c.prepared, phase.closures, twins);
  const std::optional<ColorProjection> projection = project_pending_color_classes(c.prepared.state.currents, c.closures);
  // This check is what lets run_projection dereference its result without testing it. Nothing
  // catches the exception, so a program that does not project ends the whole benchmark before any
  // timing.
  if (!projection) throw std::runtime_error("the doubled program does not project");
  // A current counts as live when the projection gives it a class. Its id is also its index in the
  // currents, and all of its contributions are added: two live currents with 3 and 5 contributions
  // give 8.
  for (const auto& [id, klass] : projection->current_to_class) c.live_contributions += c.prepared.state.currents[id].contributions.size();
  projection_cases().emplace(n, std::move(c));
}

// Times the projection and the encoding of its certificate body together, on inputs that stay the
// same from one iteration to the next.
void run_projection(benchmark::State& state, const ProjectionCase& c) {
  const std::span<const PendingCurrent> currents = c.prepared.state.currents;
  for (auto _ : state) {
    const std::optional<ColorProjection> projection = project_pending_color_classes(currents, c.closures);
    benchmark::DoNotOptimize(
        encode_color_projection_body(currents, c.prepared.state.color_states.states(), *projection, {}));
  }
}

}  // namespace

// Builds all cases first, registers benchmarks that refer to them, runs them, and only then reads
// the times back by name to print growth and ratios. The names used at registration and in the
// report must therefore match exactly.
int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::map<std::string, std::vector<std::string>> families;
  // Names are appended in ascending n. The choice of the largest case by back() and the growth
  // between neighbours in the report both depend on this order.
  for (std::uint32_t n = 4; n <= 8; ++n) {
    families["g-topology-replay"].push_back(
        add_case("g-topology-replay", n, test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay)));
  }
  for (std::uint32_t n = 4; n <= 7; ++n) {
    families["g-all-flow-union"].push_back(
        add_case("g-all-flow-union", n, test::gluon_builder_input(n, RecurrenceStrategy::AllFlowUnion)));
    // The quark pair counts as two of the n legs, so n = 4 has 2 gluons and n = 7 has 5.
    families["qq-topology-replay"].push_back(
        add_case("qq-topology-replay", n, test::quark_gluon_builder_input(n - 2, RecurrenceStrategy::TopologyReplay)));
    families["qq-contracted-color-union"].push_back(add_case(
        "qq-contracted-color-union", n, test::quark_gluon_builder_input(n - 2, RecurrenceStrategy::ContractedColorUnion)));
  }
  for (auto& [name, c] : cases()) {
    // The capture refers to the map's element and not to a loop variable, so it is still valid
    // when the benchmark runs after the loop has ended.
    benchmark::RegisterBenchmark(name.c_str(), [&c = c](benchmark::State& s) { run_case(s, c, true); })
        ->Unit(benchmark::kMillisecond);
  }
  // These are n = 8 for the gluons and n = 7 for the quarks. Their runs with telemetry on are
  // already registered under the plain names, so only the other side is added here.
  const std::vector<std::string> largest{families["g-topology-replay"].back(), families["qq-topology-replay"].back()};
  for (const std::string& name : largest) {
    benchmark::RegisterBenchmark((name + "/telemetry-off").c_str(),
                                 [&c = cases().at(name)](benchmark::State& s) { run_case(s, c, false); })
        ->Unit(benchmark::kMillisecond);
  }
  // The gluon family starts at n = 4, so index 3 is g^7. Starting the family at another n would
  // silently select a different process.
  const std::vector<std::string> lowered{families["g-topology-replay"][3], families["qq-topology-replay"].back()};
  for (const std::string& name : lowered) {
    benchmark::RegisterBenchmark((name + "/lowering").c_str(),
                                 [&c = cases().at(name)](benchmark::State& s) { run_lowering(s, c); })
        ->Unit(benchmark::kMillisecond);
  }
  for (std::uint32_t n = 5; n <= 8; ++n) {
    add_projection_case(n);
    benchmark::RegisterBenchmark(("color-projection/n" + std::to_string(n)).c_str(),
                                 [&c = projection_cases().at(n)](benchmark::State& s) { run_projection(s, c); })
        ->Unit(benchmark::kMillisecond);
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  using Slot = ConstructionTelemetrySlot;
  for (const auto& [family, names] : families) {
    std::optional<double> previous_time;
    std::uint64_t previous_pairs = 0;
    double worst = 0;
    for (const std::string& name : names) {
      const ConstructionCase& c = cases().at(name);
      // A case without a time, for instance one left out by a benchmark filter, is skipped. The
      // previous time and pair count then both stay at the last measured n, so the next ratio
      // still compares the same two sizes.
      const auto time = reporter.time_of(name);
      if (!time) continue;
      const std::uint64_t pairs = c.telemetry[Slot::CandidateParentPairVisitedCount];
      std::printf("%-32s %9.2f ms  currents %7zu contributions %8zu closures %6zu pairs %10llu\n", name.c_str(),
                  *time * 1e3, c.currents, c.contributions, c.closure_terms, static_cast<unsigned long long>(pairs));
      std::printf("%32s", "slots (ms):");
      // The duration slots come first in the telemetry and hold nanoseconds: 2,500,000 prints as
      // 2.50 ms. They belong to the one run in add_case, so their sum need not match the
      // benchmark's time.
      for (std::size_t s = 0; s < kConstructionDurationSlotCount; ++s) {
        std::printf(" %s %.2f", std::string(kConstructionTelemetrySlotNames[s]).c_str(),
                    static_cast<double>(c.telemetry.slots[s]) * 1e-6);
      }
      std::printf("\n");
      // The first measured case has nothing to compare with, and a zero pair count would make the
      // ratio meaningless. As an example, a time going from 10 to 45 ms while pairs go from 1,000
      // to 4,000 gives 4.5 / 4.0, a ratio of 1.125.
      if (previous_time && previous_pairs > 0 && pairs > 0) {
        const double growth = *time / *previous_time;
        const double pair_growth = static_cast<double>(pairs) / static_cast<double>(previous_pairs);
        std::printf("%32s t(n)/t(n-1) %.2f, pairs %.2f, ratio %.2f\n", "", growth, pair_growth, growth / pair_growth);
        worst = std::max(worst, growth / pair_growth);
      }
      previous_time = time;
      previous_pairs = pairs;
    }
    // With fewer than two measured cases no step was compared, and the printed value is 0.00.
    std::printf("%s: time growth over candidate-pair growth, largest step: %.2f (goal: at most 1.5)\n", family.c_str(),
                worst);
  }
  for (const std::string& name : largest) {
    trindle::bench::print_ratio(reporter, name, name + "/telemetry-off", (name + ": telemetry on / off").c_str(), 1.05);
  }
  // The construction side is the run with telemetry on, so its cost is included in this ratio.
  for (const std::string& name : lowered) {
    trindle::bench::print_ratio(reporter, name, name + "/lowering", (name + ": construction / lowering").c_str(), 20.0);
  }
  std::optional<double> previous_time;
  std::uint64_t previous_contributions = 0;
  double worst = 0;
  // The map is ordered by n, so each step compares a program with the next smaller one measured.
  for (const auto& [n, c] : projection_cases()) {
    const auto time = reporter.time_of("color-projection/n" + std::to_string(n));
    if (!time) continue;
    std::printf("color-projection/n%u %9.2f ms  live contributions %9llu: %.1f ns each\n", n, *time * 1e3,
                static_cast<unsigned long long>(c.live_contributions),
                *time * 1e9 / static_cast<double>(c.live_contributions));
    if (previous_time) {
      // If the time goes from 20 to 44 ms while the contributions double, the step is 2.2 / 2 =
      // 1.10, within the goal.
      worst = std::max(worst, (*time / *previous_time) /
                                  (static_cast<double>(c.live_contributions) / static_cast<double>(previous_contributions)));
    }
    previous_time = time;
    previous_contributions = c.live_contributions;
  }
  std::printf("color projection: time growth over live-contribution growth, largest step: %.2f (goal: at most 1.15)\n",
              worst);
  benchmark::Shutdown();
  return 0;
}
