// The structural validation of an eager plan (`validate_eager_plan_v3`, every phase up to the
// resolved plan) against one plain pass that reads every row of the plan once, in the same run, on
// a generated plan of 20,000 currents, 100,000 invocations, 200,000 attachments, 1,000 coherent
// groups and 5,000 selector domains. Goal: validation at most 8x the plain pass. The selector-proof
// phase is also timed alone.
#include <cstdint>
#include <cstdio>
#include <utility>

#include <benchmark/benchmark.h>

#include "eager/plan/direct_plan.hpp"
#include "eager/plan/direct_plan_phases.hpp"
#include "support/eager_plan_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Builds the plan on the first call and hands out the same const fixture afterwards. The
// function-local static lets main and the benchmarks share one plan, so the printed sizes describe
// what is timed and the ratios compare work on identical data.
const test::EagerPlanFixture& generated() {
  static const test::EagerPlanFixture fixture = test::generated_eager_plan();
  return fixture;
}

// Adds field(row) over one table into a 64-bit total that wraps on overflow; an empty table gives
// 0. The total has no meaning of its own and exists so that the reads have a result that is used.
template <typename Rows, typename Field>
std::uint64_t sum_rows(const Rows& rows, Field field) {
  std::uint64_t sum = 0;
  for (const auto& row : rows) sum += field(row);
  return sum;
}

// Every row read once: a field or two of each, summed.
std::uint64_t plain_pass(const EagerPlanV3& plan) {
  std::uint64_t sum = 0;
  sum += sum_rows(plan.currents, [](const auto& r) { return r.component_offset + r.component_count + r.flags; });
  sum += sum_rows(plan.values, [](const auto& r) { return r.component_offset + r.current_id + r.kind; });
  sum += sum_rows(plan.momenta, [](const auto& r) { return r.component_offset + r.component_count; });
  sum += sum_rows(plan.parameters, [](const auto& r) { return r.parameter_id; });
  sum += sum_rows(plan.couplings, [](const auto& r) { return r.constant_factor_id + r.real_parameter_id; });
  sum += sum_rows(plan.stages, [](const auto& r) { return r.invocation_count + r.attachment_count; });
  sum += sum_rows(plan.invocations, [](const auto& r) {
    return r.kernel_id + r.left_value_slot_id + r.right_value_slot_id + r.attachment_start + r.selector_domain_id;
  });
  sum += sum_rows(plan.attachments, [](const auto& r) {
    return r.result_current_id + r.color_factor_id + r.representative_factor_id + r.selector_domain_id;
  });
  sum += sum_rows(plan.finalizations, [](const auto& r) {
    return r.current_id + r.propagated_value_slot_id + r.propagated_selector_domain_id;
  });
  sum += sum_rows(plan.closures, [](const auto& r) { return r.amplitude_index + r.left_value_slot_id + r.kernel_id; });
  sum += sum_rows(plan.direct_coefficients, [](const auto& r) { return r.factor_id; });
  sum += sum_rows(plan.selector_domains, [](const auto& r) { return r.member_start + r.member_count; });
  // The rows of this table are plain 32-bit integers, not structs, so the row is its own field.
  sum += sum_rows(plan.selector_memberships, [](std::uint32_t r) { return r; });
  sum += sum_rows(plan.reduction_groups, [](const auto& r) { return r.coherent_group_id + r.amplitude_entry_start; });
  sum += sum_rows(plan.reduction_entries, [](const auto& r) { return r.entry_kind + r.first; });
  sum += sum_rows(plan.exact_factors, [](const auto& r) { return static_cast<std::uint64_t>(r.real + r.imag); });
  return sum;
}

void BM_ValidateEagerPlan(benchmark::State& state) {
  const test::EagerPlanFixture& fixture = generated();
  for (auto _ : state) {
    EagerDirectPlan direct = validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count);
    // Makes the result observable, so the compiler cannot treat the validated plan as unused.
    benchmark::DoNotOptimize(direct.stages.data());
    // The clock stops while the plan is released. Moving it into a variable of an inner scope
    // frees its tables at that closing brace; left in `direct`, they would be freed at the end of
    // the loop body, after timing has resumed.
    state.PauseTiming();
    { EagerDirectPlan released = std::move(direct); }
    state.ResumeTiming();
  }
}

void BM_PlainPass(benchmark::State& state) {
  const EagerPlanV3& plan = generated().plan;
  // Passing the sum to DoNotOptimize keeps the whole pass alive; without a use of it the compiler
  // could drop the reads and the baseline would shrink to nothing.
  for (auto _ : state) benchmark::DoNotOptimize(plain_pass(plan));
}

// The derivations and reduction groups the proofs start from, taken from a validated plan.
struct ProofInputs {
  EagerPlanDerivations derivations;
  std::vector<EagerDirectReductionGroup> reduction_groups;
};

// Validates the shared plan once more and takes the result apart by moves, which is possible
// because this `direct` is local and not needed afterwards. The caller fetches the inputs before
// its timing loop, so this validation does not count towards the proofs.
const ProofInputs& proof_inputs() {
  static const ProofInputs inputs = [] {
    const test::EagerPlanFixture& fixture = generated();
    EagerDirectPlan direct = validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count);
    ProofInputs out;
    EagerPlanDerivations& d = out.derivations;
    d.value_layout = std::move(direct.value_layout);
    d.momentum_layout = std::move(direct.momentum_layout);
    d.current_layout = std::move(direct.current_layout);
    // The factor values are rebuilt from the source plan's rows instead of being moved out of the
    // validated plan. They are appended in row order, so entry i belongs to exact-factor row i.
    for (const EagerExactFactorRow& row : fixture.plan.exact_factors) d.factor_values.emplace_back(row.real, row.imag);
    d.selector_domains = std::move(direct.selector_domains);
    d.coherent_group_ids = std::move(direct.coherent_group_ids);
    d.kernels = std::move(direct.kernels);
    d.model_parameter_count = direct.model_parameter_count;
    d.amplitude_count = direct.amplitude_count;
    out.reduction_groups = std::move(direct.reduction_groups);
    return out;
  }();
  return inputs;
}

void BM_SelectorProofs(benchmark::State& state) {
  const EagerPlanV3& plan = generated().plan;
  const ProofInputs& inputs = proof_inputs();
  // Plan and inputs are both const here, so each iteration proves the same data without a fresh
  // copy.
  for (auto _ : state) eager_direct::prove_selector_domains(plan, inputs.derivations, inputs.reduction_groups);
}

// Each benchmark is registered under its function's name, and main looks the times up by those
// same strings. Renaming a function means changing its lookup too.
BENCHMARK(BM_ValidateEagerPlan)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SelectorProofs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // The first use of the fixture, so the plan is generated here, before any benchmark starts.
  const EagerPlanV3& plan = generated().plan;
  std::printf("generated plan: %zu currents, %zu invocations, %zu attachments, %zu coherent groups, %zu domains\n",
              plan.currents.size(), plan.invocations.size(), plan.attachments.size(), plan.reduction_groups.size(),
              plan.selector_domains.size());
  // Pushes the size line out before the long run, since stdout may be buffered when it is
  // redirected.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto validate = reporter.time_of("BM_ValidateEagerPlan");
  const auto plain = reporter.time_of("BM_PlainPass");
  const auto proofs = reporter.time_of("BM_SelectorProofs");
  // A time is missing when its benchmark did not run, for example under a filter, and the ratio is
  // then left out. With 0.040 s against 0.008 s it prints 5.00, within the goal.
  if (validate && plain) {
    std::printf("validate_eager_plan_v3 / plain pass: %.2f (goal: at most 8)\n", *validate / *plain);
  }
  if (proofs && validate) {
    // The times are in seconds, hence the factor 1e3: proofs of 0.002 s in a validation of 0.040 s
    // print as 2.000 ms and 5.0%.
    std::printf("selector proofs alone: %.3f ms, %.1f%% of the validation\n", *proofs * 1e3, 100.0 * *proofs / *validate);
  }
  benchmark::Shutdown();
  return 0;
}
