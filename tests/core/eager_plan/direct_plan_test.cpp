// The resolved form of an eager plan: every figure of the reference plan's `EagerDirectPlan`, and
// the coupling phase that opens `build_eager_direct_plan`.
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/plan/direct_plan.hpp"
#include "eager/plan/direct_plan_phases.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::EagerPlanFixture;
using test::Outcome;
using test::outcome_of;
using test::reference_eager_plan;

// Stands for "no ID" in a plan row. Fields that need an ID refuse it with a message of its own,
// while a coupling's two parameter fields accept it and carry it into the resolved plan.
constexpr std::uint32_t kPlanMissing = kEagerMissingId;
const std::complex<double> kPlanI{0.0, 1.0};

EagerDirectPlan validated_plan(const EagerPlanFixture& fixture) {
  return validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count);
}

Outcome validated_plan_outcome(const EagerPlanFixture& fixture) {
  return outcome_of([&] { validated_plan(fixture); });
}

TEST(EagerDirectPlanBuild, ResolvesTheReferencePlan) {
  const EagerPlanFixture fixture = reference_eager_plan();
  const EagerDirectPlan direct = validated_plan(fixture);

  // Sources of 2 components, then currents 3, 4 and 5 of 4; slots follow their currents' widths.
  EXPECT_EQ(direct.current_layout, (EagerComponentLayout{{{0, 2}, {2, 2}, {4, 2}, {6, 4}, {10, 4}, {14, 4}}, 18}));
  // Current 3 owns two slots, 3 at offset 6 and 4 at offset 10, so there are seven slots for six
  // currents, and the slots of currents 4 and 5 lie 4 components beyond their places in the
  // current layout.
  EXPECT_EQ(direct.value_layout,
            (EagerComponentLayout{{{0, 2}, {2, 2}, {4, 2}, {6, 4}, {10, 4}, {14, 4}, {18, 4}}, 22}));
  EXPECT_EQ(direct.momentum_layout, (EagerComponentLayout{{{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}}, 20}));

  // A plan row names its constant by factor ID; the resolved coupling holds the factor's value,
  // here 3 and 0.25 + 0.5i, followed by the parameter indices, which stay indices.
  EXPECT_EQ(direct.couplings, (std::vector<EagerDirectCoupling>{{3.0, 0, 1}, {{0.25, 0.5}, kPlanMissing, kPlanMissing}}));

  ASSERT_EQ(direct.stages.size(), 2u);
  EagerDirectStage first;
  first.stage_index = 1;
  // Sorted by kernel: the kernel-3 invocation (row 1) comes first and stores current 3; the
  // kernel-7 attachment (2 × 3 / i = -6i) then adds.
  first.invocations = {
      {3, 1, 1, 3, 0, 1, 0, 1, kPlanMissing, 0, {0, 2}, {2, 2}, {0, 4}, {4, 4}, 2},
      {3, 0, 1, 7, 0, 1, 0, 1, 0, 1, {0, 2}, {2, 2}, {0, 4}, {4, 4}, 1},
  };
  // Attachments keep the plan's order although the invocations were sorted. The last field says
  // whether to add (1) or store (0), so here the second row stores and has to run before the
  // first.
  first.attachments = {{3, -6.0 * kPlanI, 3, {0, 4}, 1}, {3, 0.5, 3, {0, 4}, 0}};
  // Workspace range {0, 4} is read twice: copied as it is to slot 3 at {6, 4}, and used by the
  // finalization below, where kernel 5 writes slot 4 at {10, 4}.
  first.copies = {{1, {0, 4}, {6, 4}}};
  first.finalizations = {{{10, 4}, 3, {0, 4}, {12, 4}, 5, 3, 3, 4, 3}};
  first.workspace_width = 4;
  EXPECT_EQ(direct.stages[0], first);

  EagerDirectStage second;
  second.stage_index = 2;
  // Reads slot 4 at {10, 4}, which the first stage's finalization stores, together with source
  // slot 2 at {4, 2}, so this stage cannot run before the first.
  second.invocations = {{2, 0, 1, 3, 4, 2, 3, 2, kPlanMissing, 0, {10, 4}, {4, 2}, {12, 4}, {8, 4}, 1}};
  second.attachments = {{2, -1.0, 4, {0, 4}, 0}};  // -1 × 2 / 2
  // Current 5 follows current 4 in the workspace; no attachment writes it.
  second.copies = {{2, {0, 4}, {14, 4}}, {2, {4, 4}, {18, 4}}};
  second.unattached_currents = {{4, 4}};
  second.unattached_current_ids = {5};
  second.workspace_width = 8;
  EXPECT_EQ(direct.stages[1], second);

  // Kernel 8 (amplitude 1) before kernel 9 (amplitude 0); the direct closure adds to amplitude 0.
  EXPECT_EQ(direct.kernel_closures, (std::vector<EagerDirectKernelClosure>{
                                        {2, 2.0, 8, 5, 6, 1, 1, 1, {14, 4}, {18, 4}, 0},
                                        {1, 0.5 * kPlanI, 9, 4, 2, 0, 0, 2, {10, 4}, {4, 2}, 0},
                                    }));
  // The ranges {6, 4} and {10, 4} are slots 3 and 4, so this closure joins the copied and the
  // propagated value of current 3 without a kernel.
  const EagerDirectCoefficientClosure direct_closure{
      {2.0, kPlanI, -1.0, 0.5}, 1, -1.0, kPlanMissing, 3, 4, 0, kPlanMissing, 0, {6, 4}, {10, 4}, 1};
  EXPECT_EQ(direct.coefficient_closures, std::vector<EagerDirectCoefficientClosure>{direct_closure});

  EXPECT_EQ(direct.reduction_groups, (std::vector<EagerDirectReductionGroup>{{{0}, 0}, {{1}, 1}}));
  // 3; 0.5 × 2; (0.25 + 0.5i) × i.
  EXPECT_EQ(direct.color_contractions,
            (std::vector<EagerDirectColorContraction>{{3.0, 0, 0}, {1.0, 0, 1}, {{-0.5, 0.25}, 1, 1}}));
  // None of these three source ranges is a copy or finalization target in the stages above, so
  // they have to be filled before the first stage runs.
  EXPECT_EQ(direct.initial_values, (std::vector<ComponentRange>{{0, 2}, {2, 2}, {4, 2}}));
  EXPECT_TRUE(direct.unwritten_amplitudes.empty());
  // Selector domain IDs elsewhere in the plan are positions in this table: 3 in the first stage's
  // invocations means both coherent groups, 2 in the second stage's means group 1 alone.
  EXPECT_EQ(direct.selector_domains, (std::vector<std::vector<std::uint32_t>>{{}, {0}, {1}, {0, 1}}));
  EXPECT_EQ(direct.coherent_group_ids, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(direct.model_parameter_count, 2u);
  EXPECT_EQ(direct.amplitude_count, 2u);
  ASSERT_EQ(direct.kernels.size(), 5u);
  for (const EagerPreparedKernel& kernel : fixture.kernels) EXPECT_EQ(direct.kernels.at(kernel.kernel_id), kernel);
  EXPECT_EQ(direct.kernels.begin()->first, 3u);
}

TEST(EagerDirectPlanBuild, CouplingChecks) {
  const struct {
    const char* change;
    std::function<void(EagerPlanFixture&)> mutate;
    Outcome outcome;
  } cases[] = {
      {"coupling IDs 0, 1, 3",
       [](EagerPlanFixture& f) {
         f.plan.couplings.push_back({3, kPlanMissing, kPlanMissing, 0});
       },
       artifact("eager plan-v3 coupling IDs are not dense")},
      {"no constant", [](EagerPlanFixture& f) { f.plan.couplings[1].constant_factor_id = kPlanMissing; },
       artifact("eager coupling constant uses the reserved missing ID")},
      {"constant beyond the factors", [](EagerPlanFixture& f) { f.plan.couplings[1].constant_factor_id = 7; },
       artifact("eager coupling constant index 7 is outside 0..7")},
      {"real parameter 3 of 3",
       [](EagerPlanFixture& f) {
         // Raising the count to 3 shows that the bound follows the fixture's count. The upper end
         // in these messages is exclusive, so 3 is the first index refused.
         f.plan.couplings[0].real_parameter_id = 3;
         f.parameter_count = 3;
       },
       artifact("eager coupling 0 real parameter index 3 is outside 0..3")},
      {"imaginary parameter 2 of 2", [](EagerPlanFixture& f) { f.plan.couplings[1].imaginary_parameter_id = 2; },
       artifact("eager coupling 1 imaginary parameter index 2 is outside 0..2")},
  };
  for (const auto& c : cases) {
    EagerPlanFixture fixture = reference_eager_plan();
    c.mutate(fixture);
    EXPECT_EQ(validated_plan_outcome(fixture), c.outcome) << c.change;
  }
}

// Each row breaks one phase and the next together: the earlier phase reports.
TEST(EagerDirectPlanBuild, PhasesRunInOrder) {
  const auto break_couplings = [](EagerPlanFixture& f) { f.plan.couplings[1].constant_factor_id = kPlanMissing; };
  const auto break_reductions = [](EagerPlanFixture& f) {
    f.plan.reduction_groups[0].helicity_weight_factor_id = kPlanMissing;
  };
  // Domain 3 exists, so the ID itself is valid; it is refused because it is not the domain that
  // the closure's dependencies give.
  const auto break_proofs = [](EagerPlanFixture& f) { f.plan.closures[0].selector_domain_id = 3; };
  const auto break_stages = [](EagerPlanFixture& f) { f.plan.stages[1].stage_index = 1; };
  const auto break_closures = [](EagerPlanFixture& f) { f.plan.closures[2].normalization_factor_id = kPlanMissing; };
  // The rows form a chain: what is broken second in one row is broken first in the next, which
  // shows that the later fault is reported once the earlier one is gone. The last row has nothing
  // after it, so its second step is empty.
  const struct {
    std::function<void(EagerPlanFixture&)> first;
    std::function<void(EagerPlanFixture&)> second;
    Outcome outcome;
  } cases[] = {
      {break_couplings, break_reductions, artifact("eager coupling constant uses the reserved missing ID")},
      {break_reductions, break_proofs, artifact("eager reduction helicity weight uses the reserved missing ID")},
      {break_proofs, break_stages, artifact("eager closure 0 selector domain does not match its dependency closure")},
      {break_stages, break_closures, artifact("eager stage indices must be strictly increasing")},
      {break_closures, [](EagerPlanFixture&) {},
       artifact("eager closure normalization factor uses the reserved missing ID")},
  };
  for (const auto& c : cases) {
    EagerPlanFixture fixture = reference_eager_plan();
    c.first(fixture);
    c.second(fixture);
    EXPECT_EQ(validated_plan_outcome(fixture), c.outcome);
  }
}

// The generator behind the validation benchmark, at a small size: 6 groups over 3 levels give the
// intervals of 1 to 4 groups at each position (18 of them) and the empty domain, padded to 25.
TEST(EagerDirectPlanBuild, GeneratedPlansValidate) {
  const test::EagerPlanShape shape{.currents = 8 + 40, .invocations = 80, .coherent_groups = 6, .domains = 25,
                                   .levels = 3, .sources = 8};
  const EagerPlanFixture fixture = test::generated_eager_plan(shape);
  const EagerDirectPlan direct = validated_plan(fixture);
  EXPECT_EQ(fixture.plan.currents.size(), 48u);
  EXPECT_EQ(fixture.plan.attachments.size(), 160u);
  EXPECT_EQ(direct.stages.size(), 3u);
  EXPECT_EQ(direct.amplitude_count, 6u);
  // 18 intervals and the empty domain make 19; the other 6 are padding and must differ from these,
  // since a repeated domain is refused.
  EXPECT_EQ(direct.selector_domains.size(), 25u);
  EXPECT_TRUE(direct.selector_domains[0].empty());
}

TEST(EagerDirectPlanBuild, SharedHelpers) {
  using eager_direct::checked_range_end;
  using eager_direct::layout_range;
  const EagerComponentLayout layout{{{0, 2}, {2, 4}}, 6};
  EXPECT_EQ(layout_range(layout, 1, "eager test slot"), (ComponentRange{2, 4}));
  EXPECT_EQ(outcome_of([&] { layout_range(layout, kPlanMissing, "eager test slot"); }),
            artifact("eager test slot uses the reserved missing ID"));
  EXPECT_EQ(outcome_of([&] { layout_range(layout, 2, "eager test slot"); }),
            artifact("eager test slot references unknown slot 2"));

  EXPECT_EQ(checked_range_end(3, 2, 5, "eager test rows"), 5u);
  EXPECT_EQ(outcome_of([&] { checked_range_end(3, 3, 5, "eager test rows"); }),
            artifact("eager test rows range exceeds its table"));
  // 1 + UINT64_MAX wraps to 0, which would pass a plain comparison with the table size, so
  // overflow has to be checked apart from the bound.
  EXPECT_EQ(outcome_of([&] { checked_range_end(1, UINT64_MAX, UINT64_MAX, "eager test rows"); }),
            artifact("eager test rows range overflows usize"));

  // Both parts are finite, so the number is accepted; a test on the squared magnitude would
  // overflow and refuse it.
  EXPECT_TRUE(eager_direct::finite({1e308, -1e308}));
  EXPECT_FALSE(eager_direct::finite({0.0, std::numeric_limits<double>::infinity()}));
  EXPECT_FALSE(eager_direct::finite({std::numeric_limits<double>::quiet_NaN(), 0.0}));
}

TEST(EagerDirectPlanBuild, GuaranteedFiguresAreStillChecked) {
  const EagerPlanFixture fixture = reference_eager_plan();
  // Calls the builder directly with empty derivations, which validation would have filled. A value
  // layout that does not fit the plan ends as an internal error, not as a fault of the artifact.
  EXPECT_EQ(outcome_of([&] { build_eager_direct_plan(fixture.plan, EagerPlanDerivations{}); }),
            test::failure(ErrorKind::Internal, "eager value layout: internal invariant violated"));
  EagerPlanFixture unknown_input = reference_eager_plan();
  // Role 7 lies past the roles 0 to 6 that kernels use. Whole validation stops on it before the
  // stage phase's check_kernel_inputs, which would report it as an artifact error.
  unknown_input.kernels[1].inputs.push_back({7, 0});
  EXPECT_EQ(validated_plan_outcome(unknown_input),
            test::failure(ErrorKind::Internal, "eager kernel input kind: internal invariant violated"));
}

// Without parameters the coupling keeps just its constant 3; the missing IDs pass the index check
// and stay in the result.
TEST(EagerDirectPlanBuild, CouplingParametersAreOptional) {
  EagerPlanFixture fixture = reference_eager_plan();
  fixture.plan.couplings[0].real_parameter_id = kPlanMissing;
  fixture.plan.couplings[0].imaginary_parameter_id = kPlanMissing;
  const EagerDirectPlan direct = validated_plan(fixture);
  EXPECT_EQ(direct.couplings[0], (EagerDirectCoupling{3.0, kPlanMissing, kPlanMissing}));
}

}  // namespace
}  // namespace trindle
