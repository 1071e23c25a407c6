// Building an eager invocation arena (validation, liveness and packing, kernel binding, the
// all-groups schedule with its call tables, the tile's workspace) against one plain pass that
// reads every row of the plan and writes as many 32-bit table words as the schedule holds, in the
// same run, on a generated plan of 100,000 invocations and 20,000 currents. Goal: the build at most
// 10x the plain pass. The validation alone, and a selected schedule for half the coherent groups,
// are reported beside it.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "direct_arena/eager/eager_arena.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/eager_plan_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Measures arena building, plan validation and a partial schedule on one shared generated plan,
// with a simple read-and-write pass as the yardstick. The plan, its kernel entries and a reference
// arena live in function-local statics that are created on first use and then only read. main
// touches the arena before running the benchmarks, which keeps that setup out of their times. The
// reference arena's schedule also fixes how many words the yardstick writes. At the end main
// divides the reported times.
struct Inputs {
  test::EagerPlanFixture fixture = test::generated_eager_plan();
  // Must stay declared after fixture: members are initialized in declaration order, and this one
  // reads fixture.kernels.
  std::vector<PreparedEagerDirectKernelEntry> entries = test::native_eager_entries(fixture.kernels);
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Shared by the timed benchmark and the reference arena, so both are built with identical
// arguments.
EagerDirectInvocationArena build_arena() {
  const Inputs& in = inputs();
  return eager_direct_invocation_arena_build(in.fixture.plan, in.fixture.kernels, in.entries,
                                             in.fixture.parameter_count, 64, std::uint64_t{1} << 34);
}

// Reference arena for sizes and schedule input; BM_BuildArena does not use it but builds a new one
// per iteration.
const EagerDirectInvocationArena& arena() {
  static const EagerDirectInvocationArena built = build_arena();
  return built;
}

// Adds the byte sizes of both tables of every invocation, finalization and closure call, then
// converts to 32-bit words: tables of 24 and 8 bytes count as 8 words.
std::uint64_t table_words(const EagerDirectSchedule& schedule) {
  std::uint64_t bytes = 0;
  const auto add = [&](const EagerDirectCall& call) { bytes += call.invocation_table.size() + call.attachment_table.size(); };
  for (const EagerDirectStageSchedule& stage : schedule.stages) {
    for (const EagerDirectCall& call : stage.invocation_calls) add(call);
    for (const EagerDirectCall& call : stage.finalization_calls) add(call);
  }
  for (const EagerDirectCall& call : schedule.closure_calls) add(call);
  return bytes / 4;
}

// The field lambda chooses which columns of a row are read. The sum has no meaning of its own; it
// only makes the result depend on every row.
template <typename Rows, typename Field>
std::uint64_t sum_rows(const Rows& rows, Field field) {
  std::uint64_t sum = 0;
  for (const auto& row : rows) sum += field(row);
  return sum;
}

// Every row read once, and the schedule's table words written.
std::uint64_t plain_pass(const EagerPlanV3& plan, std::vector<std::uint32_t>& words) {
  std::uint64_t sum = 0;
  sum += sum_rows(plan.currents, [](const auto& r) { return r.component_offset + r.component_count; });
  sum += sum_rows(plan.values, [](const auto& r) { return r.component_offset + r.current_id; });
  sum += sum_rows(plan.momenta, [](const auto& r) { return r.component_offset + r.component_count; });
  sum += sum_rows(plan.couplings, [](const auto& r) { return r.constant_factor_id + r.real_parameter_id; });
  sum += sum_rows(plan.stages, [](const auto& r) { return r.invocation_count + r.attachment_count; });
  sum += sum_rows(plan.invocations, [](const auto& r) {
    return r.kernel_id + r.left_value_slot_id + r.right_value_slot_id + r.attachment_start + r.selector_domain_id;
  });
  sum += sum_rows(plan.attachments, [](const auto& r) { return r.result_current_id + r.selector_domain_id; });
  sum += sum_rows(plan.finalizations, [](const auto& r) { return r.current_id + r.propagated_value_slot_id; });
  sum += sum_rows(plan.closures, [](const auto& r) { return r.amplitude_index + r.left_value_slot_id; });
  sum += sum_rows(plan.selector_domains, [](const auto& r) { return r.member_start + r.member_count; });
  sum += sum_rows(plan.reduction_groups, [](const auto& r) { return r.coherent_group_id; });
  // Each stored word depends on the sum, which ties the writes to the reads before them. The cast
  // keeps the low 32 bits, so wraparound does no harm.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(sum + i);
  return sum;
}

void BM_BuildArena(benchmark::State& state) {
  for (auto _ : state) {
    EagerDirectInvocationArena built = build_arena();
    benchmark::DoNotOptimize(built.schedule.stages.data());
    // Moving the arena into an inner scope lets its contents be released while the clock is
    // stopped, so the figure covers building rather than teardown.
    state.PauseTiming();
    { EagerDirectInvocationArena released = std::move(built); }
    state.ResumeTiming();
  }
}

void BM_ValidatePlan(benchmark::State& state) {
  const test::EagerPlanFixture& fixture = inputs().fixture;
  for (auto _ : state) {
    EagerDirectPlan plan = validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count);
    benchmark::DoNotOptimize(plan.stages.data());
    state.PauseTiming();
    { EagerDirectPlan released = std::move(plan); }
    state.ResumeTiming();
  }
}

void BM_PlainPass(benchmark::State& state) {
  const EagerPlanV3& plan = inputs().fixture.plan;
  for (auto _ : state) {
    // Allocated anew in each iteration, so the pass also pays for obtaining its output memory.
    std::vector<std::uint32_t> words(table_words(arena().schedule));
    benchmark::DoNotOptimize(plain_pass(plan, words));
    benchmark::DoNotOptimize(words.data());
  }
}

void BM_SelectedSchedule(benchmark::State& state) {
  const EagerDirectInvocationArena& built = arena();
  const std::vector<std::uint32_t>& groups = built.plan.coherent_group_ids;
  // Takes the leading half of the group ids, rounded down: 5 groups select the first 2. The copy
  // is made once, outside the timed loop.
  const std::vector<std::uint32_t> half(groups.begin(), groups.begin() + groups.size() / 2);
  for (auto _ : state) {
    EagerDirectSchedule schedule = build_eager_direct_schedule(built.schedule_source(), std::span(half));
    benchmark::DoNotOptimize(schedule.factors.data());
  }
}

BENCHMARK(BM_BuildArena)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ValidatePlan)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SelectedSchedule)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Forces the inputs and the reference arena into existence now; otherwise the first benchmark to
  // need them would include their construction in its time.
  const EagerDirectInvocationArena& built = arena();
  std::printf("generated plan: %zu invocations, %u slots, %u physical components, %llu table words, %zu factors\n",
              inputs().fixture.plan.invocations.size(), built.bounds.end, built.layout.physical_component_count,
              static_cast<unsigned long long>(table_words(built.schedule)), built.schedule.factors.size());
  // Pushes the summary out before the long run starts.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto build = reporter.time_of("BM_BuildArena");
  const auto validate = reporter.time_of("BM_ValidatePlan");
  const auto plain = reporter.time_of("BM_PlainPass");
  if (build && plain) std::printf("arena build / plain pass: %.2f (goal: at most 10)\n", *build / *plain);
  // Splits the build ratio into two parts on the same scale. With 80 for the build, 30 for
  // validation and 10 for the plain pass, it prints 3.00 and 5.00, which add up to the 8.00 above.
  if (build && validate && plain) {
    std::printf("of which validation: %.2f; the build beyond it: %.2f\n", *validate / *plain, (*build - *validate) / *plain);
  }
  benchmark::Shutdown();
  return 0;
}
