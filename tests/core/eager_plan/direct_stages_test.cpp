/*
 * Checks how a plan's execution rows become resolved stages, at two levels. build_stages and
 * check_kernel_inputs are called directly on small hand-made data, so a fault reaches them without
 * passing earlier checks, while the reference plan goes through validate_eager_plan_v3 as a whole.
 * The hand-made plan carries both the rows and the derived layouts, factors and kernels, and the
 * two halves have to agree. The refusal tests share a pattern: build a fresh plan, apply one
 * change, compare the outcome's kind and message.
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

using eager_direct::build_stages;
using eager_direct::check_kernel_inputs;
using test::artifact;
using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;

constexpr std::uint32_t kNone = kEagerMissingId;

// Packs the widths end to end: a range starts at the total so far, then the total grows by its
// width. Widths 1, 1, 2, 3 give {0, 1}, {1, 1}, {2, 2}, {4, 3} and a total of 7.
EagerComponentLayout stage_test_layout(const std::vector<std::uint64_t>& widths) {
  EagerComponentLayout layout;
  for (const std::uint64_t width : widths) {
    layout.ranges.push_back({layout.total, width});
    layout.total += width;
  }
  return layout;
}

EagerPreparedKernel stage_test_kernel(std::uint32_t id, EagerKernelContract role, std::uint32_t arity,
                                      std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs) {
  EagerPreparedKernel kernel;
  kernel.kernel_id = id;
  kernel.contract = role;
  kernel.output_arity = arity;
  kernel.inputs = std::move(inputs);
  return kernel;
}

// build_stages takes both halves: the rows, and the layouts, factor values and kernels that go
// with them. Nothing here recomputes the second from the first, so a change to the number of
// currents has to be made in both.
struct StageTestPlan {
  EagerPlanV3 plan;
  EagerPlanDerivations derivations;
};

// One stage over source currents 0 and 1 (width 1): kernels 7 then 3 attach to current 2 (width
// 2), finalized into slots 2 and 3 through propagator 2; current 3 (width 3) is finalized into
// slot 4 with no attachment. Factors: 1, 2, 3, i.
StageTestPlan stage_test_plan() {
  StageTestPlan t;
  EagerPlanV3& plan = t.plan;
  plan.currents.resize(4);
  // Columns: slot, current, offset, width, kind. Current 2 has slot 2 of kind 2 for its
  // unpropagated value and slot 3 of kind 3 for the propagated one.
  plan.values = {{0, 0, 0, 1, 1}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 2, 4, 2, 3}, {4, 3, 6, 3, 2}};
  plan.couplings.resize(1);
  plan.stages = {{1, 2, 0, 2, 0, 2, 0, 2}};
  // Row 1 has no coupling, so its output-factor source must be 0. The last column here and in the
  // attachments, and the last two of the finalizations, are selector domains; 5 to 12 are all
  // different, so a mix-up shows in the expected stage.
  plan.invocations = {{0, 7, 0, 1, 0, 1, 0, 1, 0, 1, 5}, {1, 3, 1, 0, 1, 0, kNone, 0, 1, 1, 6}};
  // Row 0 takes the four factors 1, 2, 3 and i; row 1 names factor 0 four times, so its combined
  // factor is 1.
  plan.attachments = {{0, 2, 0, 1, 2, 3, 7}, {1, 2, 0, 0, 0, 0, 8}};
  // Kernel and propagated slot come together: row 0 has both, row 1 has neither, which leaves it
  // with a plain copy.
  plan.finalizations = {{2, 2, 2, 3, 2, 9, 10}, {kNone, 3, 4, kNone, 3, 11, 12}};

  EagerPlanDerivations& d = t.derivations;
  d.current_layout = stage_test_layout({1, 1, 2, 3});
  d.value_layout = stage_test_layout({1, 1, 2, 2, 3});
  d.momentum_layout = stage_test_layout({4, 4, 4, 4});
  d.factor_values = {{1, 0}, {2, 0}, {3, 0}, {0, 1}};
  d.model_parameter_count = 2;
  // Kernels 7 and 2 read the last index allowed in their current and momentum operands, such as
  // component 3 of a momentum of 4, so a bound that is one too tight would refuse them.
  for (EagerPreparedKernel kernel :
       {stage_test_kernel(7, EagerKernelContract::Vertex, 2, {{0, 0}, {1, 0}, {2, 3}, {3, 3}, {4, 0}, {6, 1}}),
        stage_test_kernel(3, EagerKernelContract::Vertex, 2, {{0, 0}}),
        stage_test_kernel(2, EagerKernelContract::Propagator, 2, {{0, 1}, {2, 3}, {6, 1}})}) {
    d.kernels.emplace(kernel.kernel_id, kernel);
  }
  return t;
}

TEST(EagerDirectStages, ResolvesAStage) {
  const StageTestPlan t = stage_test_plan();
  const eager_direct::StagePhase phase = build_stages(t.plan, t.derivations);

  EagerDirectStage expected;
  expected.stage_index = 1;
  // Sorted by kernel: the kernel-3 invocation (row 1) writes current 2 first.
  expected.invocations = {
      {6, 1, 1, 3, 1, 0, 1, 0, kNone, 0, {1, 1}, {0, 1}, {4, 4}, {0, 4}, 2},
      {5, 0, 1, 7, 0, 1, 0, 1, 0, 1, {0, 1}, {1, 1}, {0, 4}, {4, 4}, 1},
  };
  // 1 × 2 × 3 / i = −6i; both attachments write current 2 at the start of the workspace.
  expected.attachments = {{7, {0, -6}, 2, {0, 2}, 1}, {8, {1, 0}, 2, {0, 2}, 0}};
  // Sources are workspace ranges, targets are value-slot ranges: current 2 goes to slot 2 at {2,
  // 2}, current 3 to slot 4 at {6, 3}. Domain 12, of the absent propagated output, turns up
  // nowhere.
  expected.copies = {{9, {0, 2}, {2, 2}}, {11, {2, 3}, {6, 3}}};
  expected.finalizations = {{{4, 2}, 10, {0, 2}, {8, 4}, 2, 2, 2, 3, 2}};
  expected.unattached_currents = {{2, 3}};
  expected.unattached_current_ids = {3};
  // The source currents take no workspace. Current 2 needs 2 components and current 3 needs 3,
  // although nothing attaches to it, because its copy reads from there.
  expected.workspace_width = 5;
  ASSERT_EQ(phase.stages.size(), 1u);
  EXPECT_EQ(phase.stages[0], expected);
  // One flag per value slot. Slots 0 and 1 hold sources and stay 0; the two copies account for
  // slots 2 and 4, the finalization for slot 3.
  EXPECT_EQ(phase.stored_values, (std::vector<std::uint8_t>{0, 0, 1, 1, 1}));
}

// Cases the whole validation cannot reach: they are refused earlier there, or need a shape the
// reference plan lacks.
TEST(EagerDirectStages, RefusesTheHandMadeStage) {
  const struct {
    const char* change;
    std::function<void(StageTestPlan&)> apply;
    Outcome outcome;
  } cases[] = {
      {"unpropagated slot wider than its current",
       [](StageTestPlan& t) { t.plan.finalizations[0].unpropagated_value_slot_id = 4; },
       artifact("eager finalization 0 output width does not match current width")},
      {"attachment left without invocation",
       [](StageTestPlan& t) {
         // Removing the row and lowering the count together keeps the stage's invocation range
         // valid, so the attachment left over is the only fault.
         t.plan.invocations.pop_back();
         t.plan.stages[0].invocation_count = 1;
       },
       artifact("eager invocation ranges do not cover the stage attachment table")},
      {"attached current finalized nowhere in the stage",
       [](StageTestPlan& t) {
         t.plan.currents.resize(5);
         // Current 4 gets width 2, like current 2, so the width checks pass and only the sets
         // differ: 2 is attached but not finalized.
         t.derivations.current_layout = stage_test_layout({1, 1, 2, 3, 2});
         t.plan.finalizations[0].current_id = 4;
       },
       artifact("eager stage 1 attached and finalized current sets differ")},
      {"attachment current beyond the currents",
       [](StageTestPlan& t) { t.plan.attachments[1].result_current_id = 4; },
       failure(ErrorKind::Internal, "eager attachment current: internal invariant violated")},
  };
  for (const auto& c : cases) {
    StageTestPlan t = stage_test_plan();
    c.apply(t);
    EXPECT_EQ(outcome_of([&] { build_stages(t.plan, t.derivations); }), c.outcome) << c.change;
  }
}

TEST(EagerDirectStages, KernelInputsByRole) {
  using enum EagerKernelContract;
  // The role limits the descriptors as well as the bounds do: a Finalization kernel is refused the
  // second current at index 0, and a Closure kernel the second momentum at index 0, though the
  // bounds would admit both.
  const struct {
    EagerPreparedKernel kernel;
    Outcome outcome;
  } cases[] = {
      // Bounds (2, 3, 4, 4) and 2 model parameters; the coupling parts carry no index.
      {stage_test_kernel(1, Vertex, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 9}, {5, 9}, {6, 1}}), ok()},
      {stage_test_kernel(1, Vertex, 1, {{0, 2}}),
       artifact("eager Vertex kernel 1 cannot use input descriptor FirstCurrentComponent(2)")},
      {stage_test_kernel(1, Vertex, 1, {{6, 2}}),
       artifact("eager Vertex kernel 1 cannot use input descriptor ModelParameter(2)")},
      {stage_test_kernel(1, Vertex, 1, {{7, 0}}),
       artifact("eager Vertex kernel 1 cannot use input descriptor InputRole7(0)")},
      {stage_test_kernel(2, Propagator, 1, {{0, 1}, {2, 3}, {6, 0}}), ok()},
      {stage_test_kernel(2, Propagator, 1, {{0, 0}, {1, 0}}),
       artifact("eager Finalization kernel 2 cannot use input descriptor SecondCurrentComponent(0)")},
      {stage_test_kernel(2, Propagator, 1, {{4, 0}}),
       artifact("eager Finalization kernel 2 cannot use input descriptor CouplingReal")},
      {stage_test_kernel(3, Closure, 1, {{0, 1}, {1, 2}, {4, 0}, {5, 0}, {6, 1}}), ok()},
      {stage_test_kernel(3, Closure, 1, {{3, 0}}),
       artifact("eager Closure kernel 3 cannot use input descriptor SecondMomentumComponent(0)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_kernel_inputs(c.kernel, 2, 3, 4, 4, 2); }), c.outcome)
        << eager_kernel_role_name(c.kernel.contract) << " " << c.kernel.inputs.size();
  }
}

// A factor row appended to the plan, for a value the reference lacks.
std::uint32_t stage_extra_factor(EagerPlanV3& plan, std::complex<double> value) {
  // Copies the last row so that fields such as the source stay valid; the table must not be empty.
  // The new ID equals the table size, which keeps the IDs dense.
  EagerExactFactorRow row = plan.exact_factors.back();
  row.factor_id = static_cast<std::uint32_t>(plan.exact_factors.size());
  row.real = value.real();
  row.imag = value.imag();
  plan.exact_factors.push_back(row);
  return row.factor_id;
}

// Returns a reference into the fixture, so edits change the pack under test. The pack is searched
// because IDs are not positions in it; an unknown ID throws rather than letting a case run
// unchanged.
EagerPreparedKernel& reference_stage_kernel(test::EagerPlanFixture& f, std::uint32_t id) {
  for (EagerPreparedKernel& kernel : f.kernels) {
    if (kernel.kernel_id == id) return kernel;
  }
  throw std::out_of_range("no reference kernel " + std::to_string(id));
}

TEST(EagerDirectStages, ReferencePlanStages) {
  const test::EagerPlanFixture f = test::reference_eager_plan();
  const EagerDirectPlan direct = validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count);
  ASSERT_EQ(direct.stages.size(), 2u);

  // Kernels 7 then 3 attach to current 3: sorted, kernel 3 stores and kernel 7 adds.
  const EagerDirectStage& first = direct.stages[0];
  ASSERT_EQ(first.invocations.size(), 2u);
  EXPECT_EQ(first.invocations[0].kernel_id, 3u);
  EXPECT_EQ(first.invocations[0].attachment_start, 1u);
  EXPECT_EQ(first.invocations[1].kernel_id, 7u);
  ASSERT_EQ(first.attachments.size(), 2u);
  EXPECT_EQ(first.attachments[0].factor, std::complex<double>(0, -6));
  EXPECT_EQ(first.attachments[0].accumulate, 1);
  EXPECT_EQ(first.attachments[1].accumulate, 0);
  EXPECT_TRUE(first.unattached_currents.empty());

  // Current 5, whose group's representative factor is zero, is finalized without attachment.
  const EagerDirectStage& second = direct.stages[1];
  EXPECT_EQ(second.stage_index, 2u);
  ASSERT_EQ(second.invocations.size(), 1u);
  // Bounds count from the stage's own attachment table: this is the plan's third attachment, yet
  // its range is 0 to 1.
  EXPECT_EQ(second.invocations[0].attachment_start, 0u);
  EXPECT_EQ(second.invocations[0].attachment_end, 1u);
  EXPECT_EQ(second.attachments[0].current, (ComponentRange{0, 4}));
  EXPECT_EQ(second.unattached_currents, (std::vector<ComponentRange>{{4, 4}}));
  EXPECT_EQ(second.unattached_current_ids, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(second.workspace_width, 8u);
}

// The reference plan with one change, validated whole.
TEST(EagerDirectStages, RefusesTheChangedReferencePlan) {
  using Plan = test::EagerPlanFixture;
  // A change has to get past the phases before the stages to reach the check it names.
  // Representative factors 0, 1e200 and 1e-170 share one message: squared, the last two become
  // 1e400, which is infinite as a double, and 1e-340, which is zero.
  const struct {
    const char* change;
    std::function<void(Plan&)> apply;
    Outcome outcome;
  } cases[] = {
      // Tiling and stage order.
      {"stage indices 2, 2", [](Plan& f) { f.plan.stages[0].stage_index = 2; },
       artifact("eager stage indices must be strictly increasing")},
      {"second stage starts one invocation late", [](Plan& f) { f.plan.stages[0].invocation_count = 1; },
       artifact("eager stage 1 ranges are not contiguous")},
      {"last finalization in no stage", [](Plan& f) { f.plan.stages[1].finalization_count = 1; },
       artifact("eager stage ranges do not cover execution tables")},
      // Invocations.
      {"unknown kernel", [](Plan& f) { f.plan.invocations[0].kernel_id = 99; },
       artifact("eager invocation references unknown kernel 99")},
      {"closure kernel invoked",
       [](Plan& f) {
         // The closure that used kernel 8 now names a kernel absent from the pack, but closures
         // are resolved after the stages, so the wrong role is reported first.
         reference_stage_kernel(f, 8).kernel_id = 4;
         f.plan.invocations[0].kernel_id = 4;
       },
       artifact("eager invocation kernel 4 has role Closure, expected Vertex")},
      {"unknown left momentum", [](Plan& f) { f.plan.invocations[0].left_momentum_slot_id = 9; },
       artifact("eager invocation left momentum references unknown slot 9")},
      {"coupling beyond the table", [](Plan& f) { f.plan.invocations[0].coupling_id = 2; },
       artifact("eager invocation coupling index 2 is outside 0..2")},
      {"output factor from a missing coupling", [](Plan& f) { f.plan.invocations[1].output_factor_source = 1; },
       artifact("eager invocation has an invalid output-factor source")},
      {"coupling-reading kernel without coupling (refused by the arena instead)",
       [](Plan& f) {
         f.plan.invocations[0].coupling_id = kNone;
         // The source has to be cleared too: with no coupling, source 1 is refused, as in the case
         // above.
         f.plan.invocations[0].output_factor_source = 0;
       },
       ok()},
      {"vertex input beyond the left value",
       [](Plan& f) { reference_stage_kernel(f, 7).inputs.push_back({0, 2}); },
       artifact("eager Vertex kernel 7 cannot use input descriptor FirstCurrentComponent(2)")},
      {"empty attachment range",
       [](Plan& f) {
         f.plan.invocations[1].attachment_count = 0;
         // Domain 0 is the empty one, which fits a row without attachments and gets it past the
         // earlier domain proof.
         f.plan.invocations[1].selector_domain_id = 0;
       },
       artifact("eager invocation 1 has an empty or noncontiguous attachment range")},
      {"kernel narrower than its current", [](Plan& f) { reference_stage_kernel(f, 3).output_arity = 2; },
       artifact("eager invocation kernel 3 output width does not match current 3")},
      // Attachment factors.
      {"missing normalization factor", [](Plan& f) { f.plan.attachments[0].normalization_factor_id = kNone; },
       artifact("eager attachment normalization factor uses the reserved missing ID")},
      {"representative 0",
       [](Plan& f) { f.plan.attachments[0].representative_factor_id = stage_extra_factor(f.plan, 0.0); },
       artifact("eager attachment representative evaluation factor is zero")},
      {"representative 1e200, |R|² overflows",
       [](Plan& f) { f.plan.attachments[0].representative_factor_id = stage_extra_factor(f.plan, 1e200); },
       artifact("eager attachment representative evaluation factor is zero")},
      {"representative 1e-170, |R|² underflows",
       [](Plan& f) { f.plan.attachments[0].representative_factor_id = stage_extra_factor(f.plan, 1e-170); },
       artifact("eager attachment representative evaluation factor is zero")},
      {"colour × evaluation overflows",
       [](Plan& f) {
         f.plan.attachments[0].color_factor_id = stage_extra_factor(f.plan, 1e300);
         // Each 1e300 is finite and passes the factor table's check; the product, 1e600, is not.
         f.plan.attachments[0].evaluation_factor_id = f.plan.attachments[0].color_factor_id;
       },
       artifact("eager attachment combined factor is not finite")},
      // Finalizations.
      {"current finalized in both stages", [](Plan& f) { f.plan.finalizations[2].current_id = 3; },
       artifact("eager current 3 is finalized more than once")},
      {"both outputs one slot",
       [](Plan& f) {
         f.plan.finalizations[0].unpropagated_value_slot_id = 4;
         // Slot 4 is already this row's propagated output; the unpropagated domain is set to match
         // that slot, so the domain proof passes and the alias is what fails.
         f.plan.finalizations[0].unpropagated_selector_domain_id = 3;
       },
       artifact("eager finalization 0 aliases its outputs")},
      {"slot stored by two finalizations",
       [](Plan& f) {
         // Slot 3 was stored in the first stage and this row runs in the second, so the record of
         // stored slots spans stages.
         f.plan.finalizations[2].unpropagated_value_slot_id = 3;
         f.plan.finalizations[2].unpropagated_selector_domain_id = 1;
       },
       artifact("eager value slot 3 is stored more than once")},
      {"unpropagated slot of kind 3", [](Plan& f) { f.plan.values[5].kind = 3; },
       artifact("eager unpropagated finalization value has the wrong value-slot kind")},
      {"neither output",
       [](Plan& f) {
         // Row 2 of the plan is reported as finalization 1 because the message counts within the
         // stage, whose first row is plan row 1.
         f.plan.finalizations[2].unpropagated_value_slot_id = kNone;
         f.plan.finalizations[2].unpropagated_selector_domain_id = 0;
       },
       artifact("eager finalization 1 stores no current value")},
      {"unknown finalization momentum", [](Plan& f) { f.plan.finalizations[0].momentum_slot_id = 9; },
       artifact("eager finalization momentum references unknown slot 9")},
      {"vertex kernel finalizes", [](Plan& f) { f.plan.finalizations[0].kernel_id = 7; },
       artifact("eager finalization kernel 7 has role Vertex, expected Finalization")},
      {"kernel without propagated output", [](Plan& f) { f.plan.finalizations[2].kernel_id = 5; },
       artifact("eager finalization 1 applies a kernel without an output")},
      {"propagator reads a second current", [](Plan& f) { reference_stage_kernel(f, 5).inputs.push_back({1, 0}); },
       artifact("eager Finalization kernel 5 cannot use input descriptor SecondCurrentComponent(0)")},
      {"propagator narrower than its current", [](Plan& f) { reference_stage_kernel(f, 5).output_arity = 2; },
       artifact("eager finalization kernel 5 output width does not match current width")},
      {"propagated output without kernel", [](Plan& f) { f.plan.finalizations[0].kernel_id = kNone; },
       artifact("eager finalization 0 has a propagated output but no kernel")},
  };
  for (const auto& c : cases) {
    Plan f = test::reference_eager_plan();
    c.apply(f);
    EXPECT_EQ(outcome_of([&] { validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count); }), c.outcome)
        << c.change;
  }
}

}  // namespace
}  // namespace trindle
