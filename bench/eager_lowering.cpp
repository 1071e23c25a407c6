// Two measures of the eager build road, in one run.
//
// The intake of the eager lowering input (`parse_eager_lowering_input`, the cross-table validation
// included) against one plain pass that copies every consumed column of the view into a vector of
// its own, on a generated input of 200,000 interactions in 16 coherent groups, and the intake again
// on an input twice as large. Goals: the intake at most 4x the plain pass; twice the input at most
// 2.3x the time. The validation is also timed alone.
//
// Each phase of the build road that `lower_and_publish_eager` chains (the intake, the lowering
// `lower_eager_plan_v3`, the selector-work census `lower_eager_selectors`, the publication
// `publish_eager_runtime_container` into a temporary directory, removed at the end, and the load's
// checks on the container before it is renamed into place, `check_eager_container_loads`) on a
// generated input of 200,000 interactions, 4,000 coherent groups, 64 helicity and 8 colour
// selectors, and on the same input doubled (400,000 interactions, 8,000 coherent groups, twice the
// currents and roots) with the selectors kept at 64 and 8. Goal: intake + lowering + publication +
// load checks of the doubled input at most 2.3x that of the single one. The census, whose work is
// selectors x (invocations + attachments) by design, is outside that goal; its time is reported for
// both sizes. What the load checks add to the rest of the road is reported too.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/fd.hpp"
#include "eager/container/publish.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/lowering/selector_work.hpp"
#include "eager/lowering/validate.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "engine/eager/publish/publication_check.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/temp_dir.hpp"
#include "eager_generated_input.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;


using InputShape = bench::GeneratedEagerShape;

// The intake's inputs: one helicity and one colour selector per coherent group.
constexpr InputShape kIntakeSingle{200'000, 16, 16, 16, 1};
constexpr InputShape kIntakeTwice{400'000, 16, 16, 16, 1};
// The build road's inputs: the doubled one has twice the interactions, currents, roots and coherent
// groups, and the same selectors.
constexpr InputShape kRoadSingle{200'000, 4'000, 64, 8, 4};
constexpr InputShape kRoadTwice{400'000, 8'000, 64, 8, 4};

// A generated input, the view of it and its consumed columns. The view borrows from the builder
// (its key and name too, which a move would not carry along), so all of it is made in place.
struct Generated {
  explicit Generated(const InputShape& shape);
  Generated(const Generated&) = delete;
  Generated& operator=(const Generated&) = delete;

  test::EagerLoweringInputBuilder builder;
  EagerLoweringInputView view;
  std::vector<RetainedColumnSlice> consumed;  // every consumed column, for the plain pass
};

Generated::Generated(const InputShape& shape) : builder(bench::generated_eager_input(shape)) {
  for (const EagerLoweringSchemaTable& table : builder.layout()) {
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      if (!column.consumed) continue;
      const auto slice = [&]<typename Value>(Value*) {
        return RetainedColumnSlice(std::span<const Value>(builder.column<Value>(table.name, column.name)));
      };
      if (column.dtype == "|u1") consumed.push_back(slice(static_cast<std::uint8_t*>(nullptr)));
      if (column.dtype == "<u4") consumed.push_back(slice(static_cast<std::uint32_t*>(nullptr)));
      if (column.dtype == "<u8") consumed.push_back(slice(static_cast<std::uint64_t*>(nullptr)));
      if (column.dtype == "<i4") consumed.push_back(slice(static_cast<std::int32_t*>(nullptr)));
      if (column.dtype == "<f8") consumed.push_back(slice(static_cast<double*>(nullptr)));
    }
  }
  view = builder.view();
}

const Generated& generated(std::uint32_t interactions) {
  static const Generated single(kIntakeSingle);
  static const Generated twice(kIntakeTwice);
  return interactions == 200'000 ? single : twice;
}

void parse_generated(benchmark::State& state, const Generated& g) {
  for (auto _ : state) {
    EagerLoweringInput input = parse_eager_lowering_input(g.view);
    benchmark::DoNotOptimize(input.interactions.data());
    state.PauseTiming();
    { EagerLoweringInput released = std::move(input); }
    state.ResumeTiming();
  }
}

void BM_ParseEagerLoweringInput(benchmark::State& state) { parse_generated(state, generated(200'000)); }
void BM_ParseTwiceTheInput(benchmark::State& state) { parse_generated(state, generated(400'000)); }

// The cross-table validation alone, on the record the intake made.
void BM_ValidateEagerLoweringInput(benchmark::State& state) {
  static const EagerLoweringInput input = parse_eager_lowering_input(generated(200'000).view);
  for (auto _ : state) eager_lowering::validate_eager_lowering_input(input);
}

// Each consumed column copied into a vector of its own.
void BM_CopyConsumedColumns(benchmark::State& state) {
  const Generated& g = generated(200'000);
  for (auto _ : state) {
    std::vector<RetainedColumnValues> copies;
    copies.reserve(g.consumed.size());
    for (const RetainedColumnSlice& slice : g.consumed) {
      std::visit([&](auto values) {
        using Value = typename decltype(values)::value_type;
        copies.emplace_back(std::vector<std::remove_const_t<Value>>(values.begin(), values.end()));
      }, slice);
    }
    benchmark::DoNotOptimize(copies.data());
    state.PauseTiming();
    { std::vector<RetainedColumnValues> released = std::move(copies); }
    state.ResumeTiming();
  }
}

// The build road's temporary directory, removed when the program ends.
const test::TempDir& road_directory() {
  static const test::TempDir directory;
  return directory;
}

// A build-road input and what the whole road (`lower_and_publish_eager`) made of it once, before
// any timing: the plan the census and the publication are timed on, the census counts and the
// publication's figures.
struct Road {
  Road(const InputShape& shape, std::string_view label)
      : shape(shape),
        input(shape),
        destination(road_directory() / fmt::format("eager-runtime-{}.kolvex", label)),
        outcome(lower_and_publish_eager(input.view, destination)) {}

  InputShape shape;
  Generated input;
  std::filesystem::path destination;
  EagerLoweringOutcome outcome;
};

// Both made on first use, which is after the intake's benchmarks: made before them, they would
// change the heap those benchmarks start from.
const Road& road(bool twice) {
  static const Road single(kRoadSingle, "single");
  static const Road doubled(kRoadTwice, "twice");
  return twice ? doubled : single;
}

// The road of one size for a benchmark, or none when the generated input fails on it.
const Road* road_of(benchmark::State& state, bool twice) {
  try {
    return &road(twice);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void BM_RoadParse(benchmark::State& state, bool twice) {
  if (const Road* r = road_of(state, twice)) parse_generated(state, r->input);
}

// The lowering consumes its input: each one is parsed outside the timing; releasing what the
// lowering leaves of it is part of the call.
void BM_RoadLower(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    EagerLoweringInput input = parse_eager_lowering_input(r->input.view);
    state.ResumeTiming();
    EagerPlanV3 plan = lower_eager_plan_v3(std::move(input));
    benchmark::DoNotOptimize(plan.invocations.data());
    state.PauseTiming();
    { EagerPlanV3 released = std::move(plan); }
    state.ResumeTiming();
  }
}

void BM_RoadCensus(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    const EagerV3SelectorWork work = lower_eager_selectors(r->outcome.plan);
    benchmark::DoNotOptimize(work);
  }
}

// Each publication replaces the container of the one before.
void BM_RoadPublish(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    const PublishedEagerContainer published = publish_eager_runtime_container(r->outcome.plan, r->destination);
    benchmark::DoNotOptimize(published.file_sha256.data());
  }
}

// The load's checks, on the container the road published.
void BM_RoadCheck(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    check_eager_container_loads(open_no_follow(r->destination), r->destination, r->outcome.publication,
                                r->outcome.plan);
  }
}

BENCHMARK(BM_ParseEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CopyConsumedColumns)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseTwiceTheInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ValidateEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadParse, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadParse, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadLower, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadLower, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadPublish, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadPublish, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCheck, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCheck, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCensus, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCensus, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void print_road_input(const char* label, const Road& r) {
  const EagerPlanV3& plan = r.outcome.plan;
  const EagerV3SelectorWork& work = r.outcome.selector_work;
  std::printf("build road, %s input: %u interactions, %u coherent groups, %u helicity and %u colour selectors; "
              "plan: %zu currents, %zu invocations, %zu attachments, %zu selector domains; container %.1f MB\n",
              label, r.shape.interactions, r.shape.coherent_groups, r.shape.helicity_selectors,
              r.shape.color_selectors, plan.currents.size(), plan.invocations.size(), plan.attachments.size(),
              plan.selector_domains.size(), static_cast<double>(r.outcome.publication.container_length) / 1e6);
  std::printf("  census: largest colour selector keeps %llu currents, %llu evaluations, %llu attachments; "
              "largest helicity selector %llu, %llu, %llu\n",
              static_cast<unsigned long long>(work.selected_flow_current_count),
              static_cast<unsigned long long>(work.selected_flow_evaluation_count),
              static_cast<unsigned long long>(work.selected_flow_attachment_count),
              static_cast<unsigned long long>(work.all_flow_current_count),
              static_cast<unsigned long long>(work.all_flow_evaluation_count),
              static_cast<unsigned long long>(work.all_flow_attachment_count));
}

// The inputs and what the road made of them, the phases, each for both inputs, then the goal on
// their sum; nothing when no road benchmark ran.
void print_road(const trindle::bench::TimingReporter& reporter) {
  bool ran = false;
  for (const char* name : {"BM_RoadParse", "BM_RoadLower", "BM_RoadPublish", "BM_RoadCheck", "BM_RoadCensus"}) {
    ran = ran || reporter.time_of(fmt::format("{}/single", name)) || reporter.time_of(fmt::format("{}/twice", name));
  }
  if (!ran) return;
  print_road_input("single", road(false));
  print_road_input("doubled", road(true));
  struct Phase {
    const char* label;
    const char* benchmark;
    bool in_goal;
  };
  constexpr Phase kPhases[] = {{"parse", "BM_RoadParse", true},
                               {"lower", "BM_RoadLower", true},
                               {"publish", "BM_RoadPublish", true},
                               {"load checks", "BM_RoadCheck", true},
                               {"census (outside the goal)", "BM_RoadCensus", false}};
  double single_total = 0.0;
  double twice_total = 0.0;
  bool complete = true;
  std::printf("build road phase               single      twice  twice/single\n");
  for (const Phase& phase : kPhases) {
    const auto single = reporter.time_of(fmt::format("{}/single", phase.benchmark));
    const auto twice = reporter.time_of(fmt::format("{}/twice", phase.benchmark));
    if (!single || !twice) {
      complete = complete && !phase.in_goal;
      continue;
    }
    std::printf("  %-26s %8.2f ms %8.2f ms  %5.2f\n", phase.label, *single * 1e3, *twice * 1e3, *twice / *single);
    if (phase.in_goal) single_total += *single, twice_total += *twice;
  }
  if (complete) {
    std::printf("build road (parse + lower + publish + load checks) twice / single: %.2f ms / %.2f ms = %.2f "
                "(goal: at most 2.3)\n",
                twice_total * 1e3, single_total * 1e3, twice_total / single_total);
    for (const char* size : {"single", "twice"}) {
      const double check = *reporter.time_of(fmt::format("BM_RoadCheck/{}", size));
      const double road = (std::string_view(size) == "single" ? single_total : twice_total) - check;
      std::printf("load checks / (parse + lower + publish), %s input: %.2f ms / %.2f ms = %.0f%%\n", size,
                  check * 1e3, road * 1e3, 100.0 * check / road);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every large block is mapped afresh and returned when freed, as in the one-shot build of an
  // artifact, whatever ran before: without this the allocator's adaptive thresholds decide, by
  // the history of the run, whether a size's blocks come back from the heap or fault in anew.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto single = reporter.time_of("BM_ParseEagerLoweringInput");
  const auto twice = reporter.time_of("BM_ParseTwiceTheInput");
  const auto copy = reporter.time_of("BM_CopyConsumedColumns");
  if (single && copy) std::printf("parse / copy of the consumed columns: %.2f (goal: at most 4)\n", *single / *copy);
  const auto validate = reporter.time_of("BM_ValidateEagerLoweringInput");
  if (single && validate) {
    std::printf("cross-table validation alone: %.2f ms, %.1f%% of the parse\n", *validate * 1e3,
                100.0 * *validate / *single);
  }
  if (single && twice) std::printf("parse of twice the input / parse: %.2f (goal: at most 2.3)\n", *twice / *single);
  print_road(reporter);
  benchmark::Shutdown();
  return 0;
}
