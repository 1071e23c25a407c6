/*
 * Checks how the closures of an eager plan are turned into direct closures, and which malformed
 * closures are refused. A small hand-made plan goes straight into build_closures, so that factors,
 * value ranges and write order can be compared in full; a reference plan goes through
 * validate_eager_plan_v3 as a whole. Closures with a kernel come out sorted by kernel and write
 * before those with coefficients. That order decides which closure sets an amplitude and which
 * adds to it, and so the accumulate flags expected throughout.
 */
#include <complex>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eager/plan/direct_plan_phases.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using eager_direct::build_closures;
using eager_direct::plan_amplitude_writes;
using test::artifact;
using test::outcome_of;

constexpr std::uint32_t kNoId = kEagerMissingId;

// The four arguments of build_closures, kept together so that a test can change one and pass the
// rest on. They must agree with each other: plan rows refer by index to the value layout, factors
// and couplings held in the other members.
struct ClosureTestPlan {
  EagerPlanV3 plan;
  EagerPlanDerivations derivations;
  std::vector<EagerDirectCoupling> couplings;
  // One flag per value slot. A slot with 0 has to appear among the initial values.
  std::vector<std::uint8_t> stored_values;
};

// Produces one component, as a closure kernel must. Each input pair is a descriptor kind followed
// by a component index; {2, 0}, for example, is reported as FirstMomentumComponent(0) in a refusal
// further down.
EagerPreparedKernel closure_test_kernel(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs) {
  EagerPreparedKernel kernel;
  kernel.kernel_id = id;
  kernel.contract = EagerKernelContract::Closure;
  kernel.output_arity = 1;
  kernel.inputs = std::move(inputs);
  return kernel;
}

// Four value slots of width 2, slots 0 and 3 stored by finalizations. Amplitude 0 gets a
// coefficient closure (listed first) and a kernel-9 closure; amplitude 1 a kernel-4 closure.
// Factors: 1, 2, 3, i; coupling 0 has constant factor 1.
ClosureTestPlan closure_test_plan() {
  ClosureTestPlan t;
  EagerPlanV3& plan = t.plan;
  plan.values.resize(4);
  plan.couplings = {{0, kNoId, kNoId, 1}};
  // The last number of each row is a factor ID: 1 and 3 stand for the values 2 and i, which are
  // the coefficients expected in the result.
  plan.direct_coefficients = {{0, 0, 1}, {0, 1, 3}};
  // The last number of each row (4, 5, 6) comes back unchanged in the built closures, which shows
  // which row a result came from after sorting.
  plan.closures = {
      {0, kNoId, 0, 1, 0, 0, kNoId, 0, 0, 2, 1, 0, 2, 4},
      {1, 9, 2, 3, 0, 0, 0, 1, 2, 1, 3, 0, 0, 5},
      {2, 4, 0, 3, 1, 1, 0, 1, 0, 0, 0, 0, 0, 6},
  };
  EagerPlanDerivations& d = t.derivations;
  // Each pair is a start and a width, so slot n covers components 2n and 2n + 1, and the four
  // slots fill the total of 8.
  d.value_layout = {{{0, 2}, {2, 2}, {4, 2}, {6, 2}}, 8};
  d.factor_values = {{1, 0}, {2, 0}, {3, 0}, {0, 1}};
  d.model_parameter_count = 1;
  d.amplitude_count = 2;
  // Component indices stay at 0 or 1 because the values are two wide.
  d.kernels.emplace(9, closure_test_kernel(9, {{0, 1}, {1, 0}, {4, 0}, {5, 0}, {6, 0}}));
  d.kernels.emplace(4, closure_test_kernel(4, {{0, 0}}));
  // Coupling 0 in resolved form: its factor ID 1 has become the value 2. It has to match the row
  // in plan.couplings.
  t.couplings = {{{2, 0}, kNoId, kNoId}};
  t.stored_values = {1, 0, 0, 1};
  return t;
}

TEST(EagerDirectClosures, ResolvesKernelAndCoefficientClosures) {
  const ClosureTestPlan t = closure_test_plan();
  // The kernel-9 closure combines factors 2 and i into 2i, and its slots 2 and 3 become the ranges
  // {4, 2} and {6, 2}. The kernel-4 closure has factor 1 and moves to the front, although it is
  // listed last.
  const eager_direct::ClosurePhase phase = build_closures(t.plan, t.derivations, t.couplings, t.stored_values);

  // Sorted by kernel; kernel closures write before coefficient closures, so the coefficient
  // closure listed first adds into amplitude 0.
  const std::vector<EagerDirectKernelClosure> kernel_closures = {
      {6, {1, 0}, 4, 0, 3, 1, 0, 0, {0, 2}, {6, 2}, 0},
      {5, {0, 2}, 9, 2, 3, 0, 0, 2, {4, 2}, {6, 2}, 0},
  };
  EXPECT_EQ(phase.kernel_closures, kernel_closures);
  const EagerDirectCoefficientClosure coefficient_closure{
      {{2, 0}, {0, 1}}, 4, {3, 0}, kNoId, 0, 1, 0, kNoId, 0, {0, 2}, {2, 2}, 1};
  EXPECT_EQ(phase.coefficient_closures, std::vector<EagerDirectCoefficientClosure>{coefficient_closure});
  // Slots 1 and 2 are the ones without a stored flag. Their ranges touch but stay separate, one
  // per slot.
  EXPECT_EQ(phase.initial_values, (std::vector<ComponentRange>{{2, 2}, {4, 2}}));
  // The plan has two amplitudes, and both are written by some closure.
  EXPECT_TRUE(phase.unwritten_amplitudes.empty());
}

TEST(EagerDirectClosures, AmplitudeWritesInWriteOrder) {
  ClosureTestPlan t = closure_test_plan();
  // Not const, because plan_amplitude_writes sets the accumulate flags of the closures it is
  // given.
  eager_direct::ClosurePhase phase = build_closures(t.plan, t.derivations, t.couplings, t.stored_values);
  // Amplitudes 1, 3 and 0 written, in that order, out of five.
  phase.kernel_closures[1].amplitude_index = 3;
  // Returns the amplitudes that no closure writes, in ascending order.
  EXPECT_EQ(plan_amplitude_writes(phase.kernel_closures, phase.coefficient_closures, 5),
            (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(phase.kernel_closures[0].accumulate, 0);
  EXPECT_EQ(phase.kernel_closures[1].accumulate, 0);
  // This flag was 1 after build_closures, when the kernel-9 closure wrote amplitude 0 first. With
  // that closure moved to amplitude 3 this one is the first writer, so the flag must be cleared
  // and not just left alone.
  EXPECT_EQ(phase.coefficient_closures[0].accumulate, 0);
}

TEST(EagerDirectClosures, GuaranteedAmplitudeIsStillChecked) {
  ClosureTestPlan t = closure_test_plan();
  // One past the end: with an amplitude count of 2, the valid indices are 0 and 1. The error kind
  // is Internal, not the artifact error that the malformed plans below produce.
  t.plan.closures[2].amplitude_index = 2;
  EXPECT_EQ(outcome_of([&] { build_closures(t.plan, t.derivations, t.couplings, t.stored_values); }),
            test::failure(ErrorKind::Internal, "eager closure amplitude: internal invariant violated"));
}

TEST(EagerDirectClosures, ReferencePlanClosures) {
  const test::EagerPlanFixture f = test::reference_eager_plan();
  // Runs the whole validation, so the closures are built from derivations worked out from the plan
  // instead of hand-written ones.
  const EagerDirectPlan direct = validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count);
  // Closure 2 (kernel 8) sorts before closure 0 (kernel 9); the direct closure adds to amplitude 0.
  ASSERT_EQ(direct.kernel_closures.size(), 2u);
  EXPECT_EQ(direct.kernel_closures[0].kernel_id, 8u);
  EXPECT_EQ(direct.kernel_closures[0].factor, std::complex<double>(2, 0));
  EXPECT_EQ(direct.kernel_closures[1].kernel_id, 9u);
  EXPECT_EQ(direct.kernel_closures[1].factor, std::complex<double>(0, 0.5));
  // ASSERT, not EXPECT, since the lines below index element 0 and must not run on an empty vector.
  ASSERT_EQ(direct.coefficient_closures.size(), 1u);
  EXPECT_EQ(direct.coefficient_closures[0].factor, std::complex<double>(-1, 0));
  EXPECT_EQ(direct.coefficient_closures[0].coefficients,
            (std::vector<std::complex<double>>{{2, 0}, {0, 1}, {-1, 0}, {0.5, 0}}));
  EXPECT_EQ(direct.coefficient_closures[0].accumulate, 1);
  // Only finalization outputs are stored: the three source slots start from initial values.
  EXPECT_EQ(direct.initial_values, (std::vector<ComponentRange>{{0, 2}, {2, 2}, {4, 2}}));
  EXPECT_TRUE(direct.unwritten_amplitudes.empty());
}

// The reference plan with one change, validated whole.
TEST(EagerDirectClosures, RefusesTheChangedReferencePlan) {
  using Plan = test::EagerPlanFixture;
  // The explicit return type matters: a deduced one would return a copy, and edits to the kernel
  // would never reach the plan.
  const auto kernel_of = [](Plan& f, std::uint32_t id) -> EagerPreparedKernel& {
    for (EagerPreparedKernel& kernel : f.kernels) {
      if (kernel.kernel_id == id) return kernel;
    }
    // Thrown while the case is being applied, outside outcome_of, so a wrong ID here cannot pass
    // for a refusal of the plan.
    throw std::out_of_range("no reference kernel " + std::to_string(id));
  };
  // Appends a factor of 1e300 and returns its ID. The row starts as a copy of the last one, which
  // keeps its other fields valid, and takes the old table size as ID, so the ID equals its
  // position.
  const auto huge = [](Plan& f) {
    EagerExactFactorRow row = f.plan.exact_factors.back();
    row.factor_id = static_cast<std::uint32_t>(f.plan.exact_factors.size());
    row.real = 1e300;
    f.plan.exact_factors.push_back(row);
    return row.factor_id;
  };
  // Each case makes one change and names the exact refusal. Bounds in the messages exclude the
  // upper end: index 2 is outside 0..2 because the table has couplings 0 and 1.
  const struct {
    const char* change;
    std::function<void(Plan&)> apply;
    test::Outcome outcome;
  } cases[] = {
      // Kernel closures (closure 0: kernel 9 on coupling 0; closure 2: kernel 8 on coupling 1).
      {"missing coupling factor", [](Plan& f) { f.plan.closures[0].coupling_factor_id = kNoId; },
       artifact("eager closure coupling factor uses the reserved missing ID")},
      {"kernel closure with coefficients", [](Plan& f) { f.plan.closures[0].direct_coefficient_count = 1; },
       artifact("eager kernel closure 0 also has direct coefficients")},
      {"unknown closure kernel", [](Plan& f) { f.plan.closures[2].kernel_id = 6; },
       artifact("eager closure references unknown kernel 6")},
      {"vertex kernel closes", [](Plan& f) { f.plan.closures[0].kernel_id = 7; },
       artifact("eager closure kernel 7 has role Vertex, expected Closure")},
      {"kernel closure without coupling", [](Plan& f) { f.plan.closures[0].coupling_id = kNoId; },
       artifact("eager closure coupling uses the reserved missing ID")},
      {"coupling beyond the table", [](Plan& f) { f.plan.closures[0].coupling_id = 2; },
       artifact("eager closure coupling index 2 is outside 0..2")},
      {"coupling factor 6 against the row's 5", [](Plan& f) { f.plan.closures[2].coupling_id = 0; },
       artifact("eager closure coupling factor disagrees with its coupling row")},
      {"output-factor source 3", [](Plan& f) { f.plan.closures[0].output_factor_source = 3; },
       artifact("eager closure has an invalid output-factor source")},
      {"closure kernel reads a momentum", [=](Plan& f) { kernel_of(f, 9).inputs.push_back({2, 0}); },
       artifact("eager Closure kernel 9 cannot use input descriptor FirstMomentumComponent(0)")},
      {"closure kernel of arity 2", [=](Plan& f) { kernel_of(f, 9).output_arity = 2; },
       artifact("eager closure kernel 9 must produce one component")},
      {"colour × normalization overflows",
       [=](Plan& f) {
         // Each factor is finite by itself, but 1e300 times 1e300 is far above the largest double,
         // about 1.8e308, so only the check on the product can catch it.
         f.plan.closures[0].color_factor_id = huge(f);
         f.plan.closures[0].normalization_factor_id = f.plan.closures[0].color_factor_id;
       },
       artifact("eager closure combined factor is not finite")},
      // The direct closure (closure 1: four coefficients over values of width 4).
      {"coefficients beyond the table", [](Plan& f) { f.plan.closures[1].direct_coefficient_start = 1; },
       artifact("eager direct closure coefficients range exceeds its table")},
      {"direct closure with a coupling", [](Plan& f) { f.plan.closures[1].coupling_id = 1; },
       artifact("eager direct closure 1 has inconsistent kernel metadata")},
      {"direct closure without coefficients", [](Plan& f) { f.plan.closures[1].direct_coefficient_count = 0; },
       artifact("eager direct closure 1 has inconsistent kernel metadata")},
      {"three coefficients for four components", [](Plan& f) { f.plan.closures[1].direct_coefficient_count = 3; },
       artifact("eager direct closure 1 component widths do not match")},
      {"components 0, 1, 3, 2",
       [](Plan& f) {
         // Swaps the last two indices. The count is still four, so the width check passes and the
         // order is what fails.
         f.plan.direct_coefficients[2].component_index = 3;
         f.plan.direct_coefficients[3].component_index = 2;
       },
       artifact("eager direct closure 1 coefficients are not component ordered")},
      {"missing coefficient factor", [](Plan& f) { f.plan.direct_coefficients[1].factor_id = kNoId; },
       artifact("eager direct closure coefficient uses the reserved missing ID")},
  };
  for (const auto& c : cases) {
    // A fresh plan for each case, so that changes do not add up from one case to the next.
    Plan f = test::reference_eager_plan();
    c.apply(f);
    EXPECT_EQ(outcome_of([&] { validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count); }), c.outcome)
        << c.change;
  }
}

}  // namespace
}  // namespace trindle
